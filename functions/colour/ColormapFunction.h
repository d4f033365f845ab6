// The colormap function: a single-band raster published as thematic data with a colormap. The
// output is the input's band with its values (float and complex types narrowed to signed 32-bit
// integers), reporting DataType "Thematic" and carrying the colormap its arguments resolve:
// the explicit "Colormap", else a predefined "ColormapName" (PredefinedColormaps.h), else the
// "ColorRamp" made into 256 colours. Everything else of the description stays the input's.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on).
// The arguments persist through their base: the explicit colormap, the name, the ramp and the
// path of the last colormap file loaded; a colormap built from a name or ramp is kept as
// "Colormap" beside its source.
#pragma once

#include "functions/colour/ColormapToRGBFunction.h"
#include "functions/colour/PredefinedColormaps.h"
#include "interfaces/colour.h"
#include "model/ArgumentTable.h"

class ColormapFunction final : public ColourFunction<ColormapFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ColormapFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ColormapFunction)

    // E_INVALIDARG for arguments without IColormapFunctionArguments, an input of other than one
    // band, or no colormap to resolve; the helper's failure else. A failure keeps the previous
    // binding.
    HRESULT BindOwn(IUnknown* arguments);
};

class ColormapFunctionArguments;
using ColormapFunctionArgumentsBase =
    TableArgumentsClass<ColormapFunctionArguments, ArgumentsAnswers<IColormapFunctionArguments>,
                        IColormapFunctionArguments>;

#define TOVI_COLORMAP_ARGUMENT_ROWS(X)                                                                             \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    /* "Gray" while no name is set (a name not set selects no colormap, though). */                                \
    X(c_colormapName, Own, , , .name = L"ColormapName", .kind = ArgumentKind::Text, .defaultText = L"Gray",        \
      .readFromJSON = false)                                                                                       \
    X(c_colorRamp, Own, , , .name = L"ColorRamp", .kind = ArgumentKind::Object, .readFromJSON = false)             \
    X(c_colormap, Own, , , .name = L"Colormap", .kind = ArgumentKind::Object, .readFromJSON = false)               \
    X(c_colormapFile, Own, , , .name = L"ColormapFile", .kind = ArgumentKind::Text, .resolves = false,             \
      .readFromJSON = false)

class ColormapFunctionArguments final : public ColormapFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ColormapFunction;
    TOVI_ARGUMENT_TABLE(TOVI_COLORMAP_ARGUMENT_ROWS)

    explicit ColormapFunctionArguments(IUnknown* outer) : ColormapFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(ColormapFunctionArguments)

    // "Gray" when no name is set (a name not set selects no colormap, though).
    HRESULT get_ColormapName(BSTR* name) override;
    // Each of the name, the ramp and a loaded file starts a new colour source: the others, the
    // explicit colormap and the resolved one are removed first.
    HRESULT put_ColormapName(LPCWSTR name) override;
    // The colormap resolved from the sources (NULL when none resolves), with S_OK.
    HRESULT get_Colormap(IRasterColormap** colormap) override;
    // Kept as the resolved colormap and as "Colormap"; the other sources stay.
    HRESULT putref_Colormap(IRasterColormap* colormap) override;
    HRESULT get_ColorRamp(IColorRamp** ramp) override;
    HRESULT putref_ColorRamp(IColorRamp* ramp) override;
    // A colormap file (IRasterColormap3::LoadFromFile); its failure leaves the arguments as they were.
    HRESULT LoadFrom(LPCWSTR path) override;

    // The table's rows, then a "ColormapFile" variable naming a field of the row loads the file
    // whose path the field holds, and records the path when it loaded. S_OK.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
    // "Raster" (its failure answered at once), then a "ColormapName" that is not empty, a
    // "ColorRamp" named in the style gallery (any letter case; none found changes nothing), and a
    // "Colormap" array, in that order, each through its setter.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

    // The builders: each hands the colormap it made to putref_Colormap and answers that.
    // 256 colours of the ramp (S_FALSE, nothing made, without one; E_FAIL when it cannot build).
    HRESULT CreateColormap(IColorRamp* ramp);
    // One opaque colour per row, rows written as 0xRRGGBB.
    HRESULT CreateColormap(const std::uint32_t* rows, LONG count);
    // Entries up to the last stop's index, each stop's colour ramped to the next one's.
    HRESULT CreateMultiPartColorRamp(const colour::ColorStop* stops, LONG count);
    HRESULT CreateRandomColormap();
    HRESULT CreateGrayColormap();
    HRESULT CreateElevationColormap();
    HRESULT CreateNDVIColormap();
    HRESULT CreateNDVIColormap2();
    HRESULT CreateNDVIColormap3();

private:
    HRESULT Clear();
    // The resolution: the held colormap, "Colormap", the name (any letter case), the ramp. S_FALSE
    // when none gives one.
    HRESULT CreateColormap();
    HRESULT PutColors(const std::vector<std::uint32_t>& colors);

    ComPtr<IRasterColormap> m_colormap;
};
