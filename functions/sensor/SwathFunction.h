// The swath function: a variable of a multidimensional file whose pixels are placed by latitude
// and longitude arrays (two-dimensional, one location per pixel; or one-dimensional, a longitude
// per column and a latitude per row), gridded onto a regular WGS 84 grid.
//
// Bind opens the variable and the whole file, finds the location variables, scale, offset, fill
// value and spacings in the file's "MULTIDIMENSION" metadata ("<variable>#<item>"), reads the
// locations and values once (in either layout: a variable that cannot be read whole is refused at
// Bind rather than bound to reads that would all fail), and derives the grid: cell size the smaller of the longitude step
// along rows and the latitude step along columns (the mean of the extreme steps of a
// two-dimensional layout, the smallest step of a one-dimensional one; absolute steps: a signed
// step would make the cell size of a swath stored east to west negative and refuse it), extent the
// locations' bounds, search radius the larger maximum spacing (twice it for every method but
// nearest). A "RasterInfo" argument's positive cell size and extent win. The reader options the
// function asks for hold for its own opens only.
//
// Read grids a block: nearest (the nearest sample within the radius; the earlier one on a tie)
// and inverse distance (weights 1/d^2 within the radius; a sample on a pixel centre gives its
// value) scatter each sample onto the pixels within the radius, through a bucket index of the
// samples so that a block visits only the samples near it, in their swath order; bilinear blends
// the four corners of every quad of neighbouring samples over the pixels of the block it covers
// (also a quad reaching over the block's edge, so that block seams get values);
// natural neighbour and linear query one triangulated surface of every sample over the whole
// output. Values are v * scale factor + add offset for every method; a sample that is invalid
// gives no value, and a quad with an invalid corner none. Bilinear too blends scaled values of
// valid samples alone: blending the stored values as they are would give its output in other
// units than the other methods' under the same pixel type and NoData, and would blend the fill
// value into valid pixels beside every gap. A successful Bind makes the function
// valid, as it makes every function (one ready to read that called itself invalid would answer
// its client wrongly).
//
// Stream form: the base data, then int16 version 1 (documents from version 7 on); the arguments
// persist through their base alone.
#pragma once

#include "functions/geometry/InterpolateFunction.h"
#include "functions/sensor/SwathIndex.h"
#include "interfaces/multidimensional.h"
#include "interfaces/swath.h"
#include "model/ArgumentTable.h"
#include "model/ReadUnlessFailed.h"
#include "runtime/ClassIds.h"

#include <vector>

class SwathFunction final
    : public FunctionClass<SwathFunction,
                           Answers<IRasterFunction2, ILeafRasterFunction, IRasterizingRasterFunction,
                                   IRasterKeyProperties, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                   IXMLVersionSupport>,
                           ILeafRasterFunction, IRasterizingRasterFunction>,
      public InterpolateFunction {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, -1, 1};

    explicit SwathFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SwathFunction)

    // E_INVALIDARG for arguments without ISwathFunctionArguments; chained with an empty source:
    // 0x80043046 an input or file that does not open as a swath, 0x80043045 a method outside 0 to
    // 4, 0x80043047 location rasters missing or of another shape, 0x80043043 no positive finite
    // cell size, 0x80043044 no extent or locations at an infinity or spanning beyond the doubles;
    // E_POINTER, after the debug line, for an input raster that tells no dataset; the opens'
    // failures as they come.
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG for a NULL argument; E_PENDING before a Bind (or after Update, or after a
    // failed Bind); E_NOTIMPL for a sub-byte or complex block. Pixels no sample reaches stay
    // invalid.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // A Bind replaces the input, its locations and its samples step by step: one that fails
    // leaves a swath half of the new input and half of the old, so none is read from.
    FailedBind FailedBindPolicy() const { return FailedBind::Unbinds; }
    // Forgets the input, the locations, the samples and the surface; keeps the grid.
    HRESULT Update() override;

private:
    HRESULT BindSteps(ISwathFunctionArguments* arguments, IUnknown* bound);
    // The input raster, opened again through its workspace unless "Reopen" says no, the method,
    // and the input's complete name.
    HRESULT OpenInput(ISwathFunctionArguments* arguments, IUnknown* bound, IGDALConfigOptionHelper* options,
                      std::wstring* complete);
    HRESULT OpenLocations(IPropertySet* metadata, const std::wstring& variable);
    HRESULT CheckShapes();
    static HRESULT HintExtent(IEnvelope* extent, ISpatialReference* reference);
    // The locations of either layout, with the values, read once per Bind. noData: the values'
    // fill value, or -DBL_MAX without one; a two-dimensional location equal to it has no place.
    HRESULT LoadLocations(double noData);
    // The cell size (the smaller of the mean steps), the extent (the locations' bounds) and the
    // radius, into the "RasterInfo" argument (or a new description) where it gives none.
    HRESULT DefineGrid(ISwathFunctionArguments* arguments, IRasterInfo** info);
    // The cell size candidates of the two-dimensional layout (its extent is the locations' bounds,
    // which DefineGrid takes for either layout), and those of the one-dimensional layout with its
    // spacings.
    void ComputeCellSizeExtent(double* sx, double* sy) const;
    void ComputeSpacing1D(double* sx, double* sy);
    // Builds what the method reads, once per Bind, whatever the size of the block that asks first:
    // passing over a block of a few cells as too small to prepare for would leave it NoData while
    // nothing was prepared, so that its pixels would depend on which block came first.
    HRESULT Prepare(double cellX, double cellY);
    HRESULT Interpolate(const RasterGrid& frame, IPixelBlock* work) const;

    ComPtr<IRaster> m_input;
    ComPtr<IRaster> m_longitudeRaster;
    ComPtr<IRaster> m_latitudeRaster;
    double m_minLongitudeSpacing = 0.0;
    double m_minLatitudeSpacing = 0.0;
    double m_maxLongitudeSpacing = 0.0;
    double m_maxLatitudeSpacing = 0.0;
    LONG m_inputWidth = 0;
    LONG m_inputHeight = 0;
    bool m_oneDimensional = false;
    double m_scaleFactor = 1.0;
    double m_addOffset = 0.0;
    // The samples as Bind read them, scaled; NaN where a location or value is invalid.
    SwathSamples m_samples;
    // What Prepare built: the samples as points in swath order, and their buckets (or quads').
    std::vector<WKSPointZ> m_points;
    BucketIndex m_index;
    // How far a quad's box reaches beyond its centre, at most.
    double m_quadReach = 0.0;
    bool m_prepared = false;
};

class SwathFunctionArguments;
using SwathFunctionArgumentsBase =
    TableArgumentsClass<SwathFunctionArguments, ArgumentsAnswers<ISwathFunctionArguments>, ISwathFunctionArguments>;

#define TOVI_SWATH_ARGUMENT_ROWS(X)                                                                           \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .resolves = false, \
      .readFromJSON = false)                                                                                  \
    /* 0 and S_FALSE while none is stored; a stored value that is no integer is refused (E_INVALIDARG) */    \
    /* and leaves the caller's value as it was. */                                                            \
    X(c_interpolationMethod, NumberSetter, InterpolationMethod, toviInterpolateIrregularDataMethod,           \
      .name = L"InterpolationMethod", .kind = ArgumentKind::Integer, .defaultAnswersFalse = true)             \
    X(c_rasterInfo, Object, RasterInfo, IRasterInfo, .name = L"RasterInfo", .kind = ArgumentKind::RasterInfo, \
      .readFromJSON = false)

class SwathFunctionArguments final : public SwathFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_SwathFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SWATH_ARGUMENT_ROWS)
    static constexpr ArgumentRow c_resolveOrder[] = {c_rasterInfo, c_interpolationMethod};

    explicit SwathFunctionArguments(IUnknown* outer) : SwathFunctionArgumentsBase(outer, toviGravonVersion7) {}
    TOVI_CLASS_IDENTITY(SwathFunctionArguments)
    TOVI_CLASS_PROGID(SwathFunctionArguments)

    HRESULT get_InterpolationMethod(toviInterpolateIrregularDataMethod* method) override
    {
        return ReadUnlessFailed(method, [&](toviInterpolateIrregularDataMethod* read) {
            return GetNumber(c_interpolationMethod, read);
        });
    }
};
