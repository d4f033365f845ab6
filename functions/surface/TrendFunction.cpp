#include "functions/surface/TrendFunction.h"

#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <cmath>

namespace {

constexpr LONG c_planeCoefficients = 5;
constexpr LONG c_curveCoefficients = 3;

// v held within Tag's range (NaN at its minimum), integers rounded half up.
template <class Tag>
typename Tag::Value Held(double v)
{
    if (!(v > Tag::lowest))
        v = Tag::lowest;
    if (v > Tag::highest)
        v = Tag::highest;
    if constexpr (Tag::isInteger)
        v = std::floor(v + 0.5);
    return static_cast<typename Tag::Value>(v);
}

template <class Tag>
void Apply(typename Tag::Value* pixels, const BYTE* mask, const TrendFunction::Terms& terms)
{
    const LONG width = static_cast<LONG>(terms.columns.size());
    const LONG height = static_cast<LONG>(terms.rows.size());
    for (LONG j = 0; j < height; ++j) {
        typename Tag::Value* row = pixels + static_cast<size_t>(j) * width;
        const double rowTerm = terms.rows[j];
        for (LONG i = 0; i < width; ++i) {
            const size_t n = static_cast<size_t>(j) * width + i;
            if (mask[n >> 3] & (0x80 >> (n & 7)))
                row[i] = Held<Tag>(static_cast<double>(row[i]) + terms.columns[i] + rowTerm + terms.constant);
        }
    }
}

// The numbers of an array, or none.
std::vector<double> Values(IDoubleArray* array)
{
    std::vector<double> values;
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return values;
    values.resize(static_cast<size_t>(std::max<LONG>(count, 0)));
    for (LONG i = 0; i < count; ++i)
        ThrowIfFailed(array->get_Element(i, &values[static_cast<size_t>(i)]));
    return values;
}

}  // namespace

TrendFunction::TrendFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{}) {}

HRESULT TrendFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<ITrendFunctionArguments>(arguments, [&](ITrendFunctionArguments* trend) -> HRESULT {
        ComPtr<IUnknown> input;
        ComPtr<IRaster> raster;
        trend->get_Raster(input.Put());
        BasicFunction::Open(input.Get(), raster.Put());
        if (!raster)
            return E_INVALIDARG;
        ComPtr<IDoubleArray> plane, curve;
        trend->get_PlaneParameters(plane.Put());
        trend->get_CurveParameters(curve.Put());
        if (!plane && !curve)
            return E_INVALIDARG;
        // Arrays too short for the input's bands are refused before the helper takes the new
        // input: a refusal after it would leave the old coefficients over the new input's pixels.
        ComPtr<IRasterBandCollection> inputBands;
        ThrowIfFailed(RequireInterface(raster.Get(), &inputBands));
        LONG bands = 0, width = 0;
        ThrowIfFailed(inputBands->get_Count(&bands));
        std::vector<double> coefficients = Values(plane ? plane.Get() : curve.Get());
        const LONG perBand = plane ? c_planeCoefficients : c_curveCoefficients;
        if (static_cast<LONG>(coefficients.size()) < perBand * bands)
            return E_INVALIDARG;
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterInfo> info;
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(info->get_Width(&width));
        m_plane = plane != nullptr;
        m_coefficients = std::move(coefficients);
        m_bandCount = bands;
        m_inputWidth = width;
        // Bound like every function (get_Valid true): a trend bound and read that called itself
        // invalid would turn its callers away from pixels it serves.
        return S_OK;
    });
}

void TrendFunction::BandTerms(LONG band, double firstColumn, double firstRow, Terms* terms) const
{
    const double* k = m_coefficients.data() + band * (m_plane ? c_planeCoefficients : c_curveCoefficients);
    for (size_t i = 0; i < terms->columns.size(); ++i) {
        const double column = firstColumn + static_cast<double>(i);
        if (m_plane) {
            terms->columns[i] = (column - k[3]) * k[0];
        } else {
            const double t = 2.0 * (k[2] - column) / m_inputWidth;
            terms->columns[i] = k[1] <= 1.0 ? k[0] * t : k[0] * std::pow(t, k[1]);
        }
    }
    // A curve has neither a row term nor a constant: -0.0 leaves every sum exactly as it is
    // (0.0 would turn a pixel of -0 into +0).
    for (size_t j = 0; j < terms->rows.size(); ++j)
        terms->rows[j] = m_plane ? (firstRow + static_cast<double>(j) - k[4]) * k[1] : -0.0;
    terms->constant = m_plane ? k[2] : -0.0;
}

// The input band each plane of a read takes: the bands the raster being read selects, every band
// in order when it selects none. Empty when one of them is no band of the input.
std::vector<LONG> TrendFunction::InputBands(ILongArray* selection) const
{
    std::vector<LONG> bands;
    LONG count = m_bandCount;
    if (selection)
        ThrowIfFailed(selection->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        LONG band = i;
        if (selection)
            ThrowIfFailed(selection->get_Element(i, &band));
        if (band < 0 || band >= m_bandCount)
            return {};
        bands.push_back(band);
    }
    return bands;
}

HRESULT TrendFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Without a raster being read the input is read as it is, on its own grid.
    return GuardedRead(topLeft, raster, block, true, {}, [&]() -> HRESULT {
        if (m_bandCount <= 0)
            return S_FALSE;
        LONG planes = 0;
        ThrowIfFailed(block->get_Planes(&planes));
        ComPtr<IRaster> selected;
        ComPtr<ILongArray> selection;
        HRESULT hr = m_helper->CreateRaster(nullptr, raster, selection.Put(), selected.Put());
        if (FAILED(hr))
            return hr;
        // Each plane takes the coefficients of the input band it is read from, not those of its
        // place in the block: a raster that shows the bands in another order would otherwise add
        // one band's trend to another band's pixels. A block of the bands a raster selects is
        // filled too: answered as an empty read, it would reach the reader of one band as the
        // block the dataset made for it, zeros marked valid. A block of any other band count is
        // an empty read.
        const std::vector<LONG> bands = InputBands(selection.Get());
        if (static_cast<LONG>(bands.size()) != planes || (planes != m_bandCount && !selection))
            return S_FALSE;
        if (FAILED(hr = m_helper->Read(topLeft, selected.Get(), raster, block)))
            return hr;
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        ThrowIfFailed(RequireInterface(block, &output));
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        double column = 0, row = 0;
        ThrowIfFailed(topLeft->QueryCoords(&column, &row));
        // Pixel positions of the block's first column and row, as whole numbers.
        const double firstColumn = std::trunc(column + 0.5), firstRow = std::trunc(row + 0.5);
        Terms terms{std::vector<double>(shape.width), std::vector<double>(shape.height)};
        for (LONG b = 0; b < shape.planes; ++b) {
            PlaneView plane;
            ThrowIfFailed(GetPlaneView(output.Get(), b, &plane));
            BandTerms(bands[static_cast<size_t>(b)], firstColumn, firstRow, &terms);
            // Each plane in its own type: a caller's block of mixed types would have a narrower
            // plane read with another band's element size.
            const rstPixelType type = plane.type <= PT_U4 && plane.type >= PT_U1 ? PT_UCHAR : plane.type;
            VisitRealPixelType(type, [&](auto tag) {
                Apply<decltype(tag)>(static_cast<typename decltype(tag)::Value*>(plane.pixels), plane.mask, terms);
                return S_OK;
            });
        }
        return S_OK;
    });
}
