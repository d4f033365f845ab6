// The shaded-relief function: an elevation raster rendered as three unsigned 8-bit bands red,
// green, blue, coloured by elevation and lit by a hillshade. It computes no pixel itself: Bind
// builds a chain of functions, each in its own function raster dataset, and reads the last:
//
//   1. the hillshade of the elevation (its first band);
//   2. a min-max stretch of the elevation to 0 .. 255, 3. the colormap of the arguments' colour
//      ramp (256 colours) or colormap on it, 4. that colormap as red, green and blue
//      (3 and 4 only without an "RGB" raster, which is the colour source when given; 2 is
//      linked either way and then left unread);
//   5. the colours as hue, saturation and value;
//   6. hue and saturation of 5 with the hillshade of 1 as value;
//   7. that back to red, green and blue.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on);
// the chain is built again by every Bind. The arguments persist through their base alone.
#pragma once

#include "functions/terrain/TerrainArguments.h"
#include "interfaces/colour.h"
#include "interfaces/surface.h"
#include "runtime/ClassIds.h"

class ShadedReliefFunction final
    : public FunctionClass<ShadedReliefFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                         IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ShadedReliefFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ShadedReliefFunction)

    // E_INVALIDARG for arguments without IShadedReliefFunctionArguments, a "Raster" that opens as
    // no raster or has no band, or, without an "RGB" raster, neither a colour ramp that makes its
    // colours nor a colormap; E_POINTER when a function of the chain cannot be made; the failing
    // link's Bind failure else. A failure keeps the previous binding.
    HRESULT BindOwn(IUnknown* arguments);
};

class ShadedReliefFunctionArguments;
using ShadedReliefFunctionArgumentsBase =
    ScalingTableArguments<ShadedReliefFunctionArguments,
                          ArgumentsAnswers<IShadedReliefFunctionArguments, ISlopeScalingArguments>,
                          IShadedReliefFunctionArguments>;

// "Raster" (a JSON form without it is not read), "ZFactor", "Azimuth", "Altitude", "RGB", the
// colour keys and the scaling settings, which are not resolved and are read from JSON after the
// light and before the colours.
#define TOVI_SHADED_RELIEF_ARGUMENT_ROWS(X)                                                                        \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_zFactor, Number, ZFactor, double, terrain::c_zFactor)                                                      \
    X(c_azimuth, Number, Azimuth, double, terrain::c_azimuth)                                                      \
    X(c_altitude, Number, Altitude, double, terrain::c_altitude)                                                   \
    X(c_rgb, Object, RGB, IUnknown, .name = L"RGB", .kind = ArgumentKind::Object, .readFromJSON = false)           \
    X(c_colorRamp, Own, , , .name = L"ColorRamp", .kind = ArgumentKind::Object, .readFromJSON = false)             \
    X(c_colormap, Own, , , .name = L"Colormap", .kind = ArgumentKind::Object, .readFromJSON = false)               \
    X(c_colormapFile, Own, , , .name = L"ColormapFile", .kind = ArgumentKind::Text, .resolves = false,             \
      .readFromJSON = false)                                                                                       \
    X(c_psPower, Own, , , terrain::Unresolved(terrain::c_psPower))                                                 \
    X(c_psFactor, Own, , , terrain::Unresolved(terrain::c_psFactor))                                               \
    X(c_removeEdgeEffect, Own, , , terrain::Unresolved(terrain::c_removeEdgeEffect))                               \
    X(c_slopeType, Own, , , terrain::Unresolved(terrain::c_slopeType))

class ShadedReliefFunctionArguments final : public ShadedReliefFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ShadedReliefFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SHADED_RELIEF_ARGUMENT_ROWS)
    // The rows list the light in the order of its JSON members; variables are looked up in this
    // one.
    static constexpr ArgumentRow c_resolveOrder[] = {c_raster, c_zFactor, c_altitude, c_azimuth};

    explicit ShadedReliefFunctionArguments(IUnknown* outer)
        : ShadedReliefFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(ShadedReliefFunctionArguments)
    // Errors name the function the arguments are for.
    TOVI_CLASS_PROGID(ShadedReliefFunction)

    // NULL with S_OK when none is stored.
    HRESULT get_ColorRamp(IColorRamp** ramp) override;
    HRESULT get_Colormap(IRasterColormap** colormap) override;
    // Each removes "Colormap", "ColorRamp" and "ColormapFile" first.
    HRESULT putref_ColorRamp(IColorRamp* ramp) override;
    HRESULT putref_Colormap(IRasterColormap* colormap) override;

    // The table's rows, then a "ColormapFile" variable naming a field of the row loads the file
    // whose path the field holds, and records the path when it loaded. S_OK.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
    // The table's rows ("Raster", its failure answered at once, and the light), the scaling
    // settings, a "ColorRamp" named in the style gallery (any letter case), then a "Colormap"
    // array, which wins over the ramp. E_POINTER when a ramp is named and there is no gallery to
    // look it up in; what was read before stays.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

private:
    HRESULT ClearColourKeys();
    // The colormap of a colormap file put as the colour source; the loader's failure changes
    // nothing.
    HRESULT LoadColormap(LPCWSTR path);
};
