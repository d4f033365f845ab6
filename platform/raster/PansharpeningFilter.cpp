/*
 * Sharpens the bands of a pixel block with a finer pan image, in place. Filter checks the block
 * against the frame, has a FramedReader fetch the pan (and, for weighted Brovey, the infrared
 * image) on that same frame, then works through the pixels in chunks. Each chunk goes from pixel
 * type to float, through PixelFactors, which derives one factor per pixel from all bands, and
 * through Combine, which applies it to each band and stores the result. The masks are merged last.
 * The setters supply the type, weights and images that Filter uses, and TransformBandMeans applies
 * matching formulas to band means.
 */
#include "platform/raster/PansharpeningFilter.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Values of 8 and 16 bits convert exactly, but a 32-bit integer beyond 2^24 is rounded to the
// nearest float, so 16777217 becomes 16777216.
template <class T>
TOVI_KERNEL_TARGETS void ToFloat(const T* __restrict in, float* __restrict out, LONG count)
{
    for (LONG n = 0; n < count; ++n)
        out[n] = static_cast<float>(in[n]);
}

// The factor (or, for the additive methods, the offset) each band is combined with: one value
// per pixel, computed from the bands, the pan and the infrared values.
struct Method {
    toviPansharpeningType type;
    // Normalised weights in the order red, green, blue, infrared, narrowed from the doubles that
    // PutWeights keeps.
    std::array<float, 4> weights;
    LONG bands;
};

// Simple mean has no case here: its factor row is left unwritten, and Combine does not read it for
// that type.
TOVI_KERNEL_TARGETS void PixelFactors(const Method& method, const float* const* m, const float* __restrict pan,
                                      const float* __restrict infrared, float* __restrict factor, LONG count)
{
    const LONG bands = method.bands;
    switch (method.type) {
    case toviPansharpeningIHS:
        // The shift moves the mean of the first three bands onto the pan: bands 60, 90, 120 have
        // mean 90, so pan 120 gives a factor of 30 and the bands become 90, 120, 150. A fourth
        // band gets the same shift without counting in the mean.
        for (LONG n = 0; n < count; ++n)
            factor[n] = pan[n] - (m[0][n] + m[1][n] + m[2][n]) / 3.0f;
        break;
    case toviPansharpeningBrovey:
        for (LONG n = 0; n < count; ++n) {
            float sum = 0.0f;
            for (LONG k = 0; k < bands; ++k)
                sum += m[k][n];
            // Bands 50, 100, 150 have mean 100, so pan 120 gives a factor of 1.2 and the bands
            // become 60, 120, 180.
            const float mean = sum / static_cast<float>(bands);
            // Written as a test for greater than zero so that a NaN mean also ends up with factor
            // 0 instead of spreading.
            factor[n] = mean > 0.0f ? pan[n] / mean : 0.0f;
        }
        break;
    case toviPansharpeningWeightedBrovey:
        for (LONG n = 0; n < count; ++n) {
            float pseudo = 0.0f;
            for (LONG k = 0; k < bands && k < 3; ++k)
                pseudo += method.weights[k] * m[k][n];
            // The fourth weight goes to the separate infrared image when there is one, and only
            // otherwise to the block's fourth band. With weights 0.166, 0.167, 0.167, 0.5, three
            // bands of 100 and infrared 200 the weighted sum is 50 + 100 = 150, so pan 300 gives a
            // factor of 2.
            if (infrared)
                pseudo += method.weights[3] * infrared[n];
            else if (bands > 3)
                pseudo += method.weights[3] * m[3][n];
            factor[n] = pseudo > 0.0f ? pan[n] / pseudo : 0.0f;
        }
        break;
    default: break;
    }
}

// A computed value into a pixel, saturated and rounded half away from zero as StorePixel does,
// in float for the 8- and 16-bit types (exact there) so that the loops vectorise; NaN gives 0.
template <class Tag>
inline typename Tag::Value StoreSaturated(float v)
{
    using Value = typename Tag::Value;
    if constexpr (Tag::isInteger && sizeof(Value) <= 2) {
        // The limits are applied before the conversion to int, because converting a float that int
        // cannot hold is undefined. NaN is caught by v == v first, since it would pass through max
        // and min unchanged.
        const float clamped =
            v == v ? std::min(std::max(v, static_cast<float>(Tag::lowest)), static_cast<float>(Tag::highest)) : 0.0f;
        // Adding a half with the value's own sign and then truncating rounds away from zero: 41.5
        // becomes 42 and -2.5 becomes -3. At an upper limit of 255 the sum 255.5 truncates back to
        // 255, so the half cannot push a value out of range.
        return static_cast<Value>(static_cast<int>(std::trunc(clamped + std::copysign(0.5f, clamped))));
    } else {
        return StorePixel<Tag>(v);
    }
}

// The factor is added for IHS and multiplied for both Brovey types. Only simple mean reads pan
// here, as the other types already have it in the factor.
template <class Tag>
TOVI_KERNEL_TARGETS void Combine(toviPansharpeningType type, const float* __restrict band,
                                 const float* __restrict factor, const float* __restrict pan,
                                 typename Tag::Value* __restrict out, LONG count)
{
    switch (type) {
    case toviPansharpeningIHS:
        for (LONG n = 0; n < count; ++n)
            out[n] = StoreSaturated<Tag>(band[n] + factor[n]);
        break;
    case toviPansharpeningBrovey:
    case toviPansharpeningWeightedBrovey:
        for (LONG n = 0; n < count; ++n)
            out[n] = StoreSaturated<Tag>(band[n] * factor[n]);
        break;
    case toviPansharpeningSimpleMean:
        // For an integer type, band 80 and pan 121 give 100.5, which is stored as 101.
        for (LONG n = 0; n < count; ++n)
            out[n] = StoreSaturated<Tag>((band[n] + pan[n]) * 0.5f);
        break;
    default: break;
    }
}

// Pixels sharpened a chunk at a time, so that their float copies stay in the cache.
constexpr size_t c_chunk = 2048;

// The scratch of one chunk: the bands as floats, then the factors.
constexpr size_t c_scratchFloats = 5 * c_chunk;

// Pixels [first, first + count) of every band of views sharpened in place, count at most c_chunk;
// pan and infrared (NULL: none) start at pixel first.
void SharpenChunk(const Method& method, const std::array<PlaneView, 4>& views, size_t first, size_t count,
                  const float* pan, const float* infrared, float* scratch)
{
    const LONG n = static_cast<LONG>(count);
    std::array<const float*, 4> rows{};
    for (LONG k = 0; k < method.bands; ++k) {
        // The scratch is five rows of c_chunk floats: band k starts at k * 2048 and the factors at
        // 8192, whatever the number of bands, so the rows never overlap.
        float* row = scratch + k * c_chunk;
        VisitRealPixelType(views[k].type, [&](auto tag) {
            ToFloat(static_cast<const typename decltype(tag)::Value*>(views[k].pixels) + first, row, n);
            return S_OK;
        });
        rows[k] = row;
    }
    float* factor = scratch + 4 * c_chunk;
    // The factors need the original values of all bands, so every band is copied to scratch before
    // this call and the block is overwritten only afterwards.
    PixelFactors(method, rows.data(), pan, infrared, factor, n);
    for (LONG k = 0; k < method.bands; ++k) {
        VisitRealPixelType(views[k].type, [&](auto tag) {
            Combine<decltype(tag)>(method.type, rows[k], factor, pan,
                                   static_cast<typename decltype(tag)::Value*>(views[k].pixels) + first, n);
            return S_OK;
        });
    }
}

// The type setter stores whatever it is given, so Filter uses this test to leave the block
// unchanged for other values.
bool IsKnownType(toviPansharpeningType type)
{
    return type == toviPansharpeningIHS || type == toviPansharpeningBrovey || type == toviPansharpeningWeightedBrovey ||
           type == toviPansharpeningSimpleMean;
}

}  // namespace

// Works in three steps that are redone only as needed: clone and frame the source, make a block,
// read into it. The returned mask points into the kept block, so it holds only until the next Read
// or until this reader is replaced.
HRESULT PansharpeningFilter::FramedReader::Read(const PixelFilterFrame& frame, std::vector<float>* values,
                                                const BYTE** mask)
{
    std::array<double, 4> e{};
    const LONG width = frame.width, height = frame.height, w = frame.blockWidth, h = frame.blockHeight;
    if (FAILED(frame.extent->QueryCoords(&e[0], &e[1], &e[2], &e[3])))
        return E_FAIL;
    // The extent is compared exactly, so the slightest change in a coordinate makes a new clone.
    if (!framed || e != extent || width != this->width || height != this->height) {
        // The frame is put on a clone so that the caller's raster keeps its own extent, size and
        // resampling.
        ComPtr<IClone> copy;
        auto clonable = QueryTo<IClone>(source.Get());
        if (!clonable || FAILED(clonable->Clone(copy.Put())))
            return E_FAIL;
        framed = copy.As<IRaster>();
        auto props = QueryTo<IRasterProps>(framed.Get());
        if (!props)
            return E_FAIL;
        props->put_Extent(frame.extent.Get());
        props->put_Width(width);
        props->put_Height(height);
        framed->put_ResampleMethod(RSP_BilinearInterpolation);
        extent = e;
        this->width = width;
        this->height = height;
        // The old block was created by the previous clone, so it is dropped even when the block
        // size stays the same.
        block.Reset();
    }
    if (!block || w != blockWidth || h != blockHeight) {
        ComPtr<IPnt> size;
        CreateRunningObject(CLSID_Pnt, IID_IPnt, size.PutVoid());
        if (!size)
            return E_OUTOFMEMORY;
        size->SetCoords(w, h);
        // Emptied before the new one is requested, so that after a failure the next call finds no
        // block and tries again. The new size is recorded only on success.
        block.Reset();
        HRESULT hr = framed->CreatePixelBlock(size.Get(), block.Put());
        if (FAILED(hr))
            return hr;
        blockWidth = w;
        blockHeight = h;
    }
    HRESULT hr = framed->Read(frame.topLeft.Get(), block.Get());
    if (FAILED(hr))
        return hr;
    PlaneView view;
    // Only plane 0 is used; further bands of the pan or infrared raster are ignored.
    if (FAILED(hr = GetPlaneView(block.As<IPixelBlock3>().Get(), 0, &view)))
        return hr;
    values->resize(view.PixelCount());
    VisitRealPixelType(view.type, [&](auto tag) {
        ToFloat(static_cast<const typename decltype(tag)::Value*>(view.pixels), values->data(),
                static_cast<LONG>(view.PixelCount()));
        return S_OK;
    });
    *mask = view.mask;
    return S_OK;
}

HRESULT PansharpeningFilter::put_PansharpeningType(toviPansharpeningType type)
{
    m_type = type;
    return S_OK;
}

HRESULT PansharpeningFilter::get_PansharpeningType(toviPansharpeningType* type)
{
    return GetOut(m_type, type);
}

HRESULT PansharpeningFilter::PutWeights(double red, double green, double blue, double infrared)
{
    const double sum = red + green + blue + infrared;
    // The negated comparison rejects NaN as well as zero, since a NaN in any weight makes the sum
    // NaN. Rejected weights leave the previous ones in force.
    if (!(sum > 0.0) || red < 0 || green < 0 || blue < 0 || infrared < 0)
        return E_INVALIDARG;
    // Weights 1, 1, 1, 3 have sum 6 and are kept as 1/6, 1/6, 1/6 and 0.5.
    m_weights = {red / sum, green / sum, blue / sum, infrared / sum};
    return S_OK;
}

HRESULT PansharpeningFilter::putref_PanImage(IRaster* pan)
{
    // The whole reader is replaced, because a clone left from the old pan would still match an
    // unchanged frame and go on being read. With a NULL pan, Filter succeeds and leaves the block
    // alone.
    m_pan = FramedReader{};
    m_pan.source = ComPtr<IRaster>(pan);
    return S_OK;
}

HRESULT PansharpeningFilter::putref_InfraredImage(IRaster* infrared)
{
    // Starts afresh for the same reason as the pan. A NULL image hands the fourth weight back to a
    // fourth band.
    m_infrared = FramedReader{};
    m_infrared.source = ComPtr<IRaster>(infrared);
    return S_OK;
}

HRESULT PansharpeningFilter::put_MaximumPansharpeningCellsize(double cellSize)
{
    m_maximumCellSize = cellSize;
    return S_OK;
}

HRESULT PansharpeningFilter::get_MaximumPansharpeningCellsize(double* cellSize)
{
    return GetOut(m_maximumCellSize, cellSize);
}

HRESULT PansharpeningFilter::get_PanImage(IRaster** pan)
{
    return GetOutObject(m_pan.source, pan);
}

HRESULT PansharpeningFilter::TransformBandMeans(double panMean, double* mean0, double* mean1, double* mean2,
                                                double* mean3)
{
    if (!mean0 || !mean1 || !mean2)
        return E_POINTER;
    double* means[4] = {mean0, mean1, mean2, mean3};
    const LONG bands = mean3 ? 4 : 3;
    // The means the sharpened bands have when the pan and the bands vary together (the ratio
    // methods are exact for bands proportional to the pan, the additive ones always).
    double sum = 0.0, weighted = 0.0;
    // The totals and the intensity are taken before the next loop, which overwrites the means they
    // come from.
    for (LONG k = 0; k < bands; ++k) {
        sum += *means[k];
        weighted += m_weights[k] * *means[k];
    }
    const double intensity = (*mean0 + *mean1 + *mean2) / 3.0;
    for (LONG k = 0; k < bands; ++k) {
        double& m = *means[k];
        switch (m_type) {
        case toviPansharpeningIHS: m += panMean - intensity; break;
        // Means 50, 100, 150 with pan mean 120 give 300 / 3 = 100 and so 60, 120, 180, as
        // PixelFactors and Combine would for single pixels.
        case toviPansharpeningBrovey: m = sum > 0.0 ? m * panMean / (sum / bands) : 0.0; break;
        case toviPansharpeningWeightedBrovey: m = weighted > 0.0 ? m * panMean / weighted : 0.0; break;
        case toviPansharpeningSimpleMean: m = (m + panMean) / 2.0; break;
        default: break;
        }
    }
    return S_OK;
}

HRESULT PansharpeningFilter::Filter(IPnt*, IPixelBlock* block)
{
    // Any result but S_OK ends the call here, success codes included, with the block untouched.
    if (const HRESULT placed = m_frame.Places(block); placed != S_OK)
        return placed;
    if (!m_pan.source || !IsKnownType(m_type))
        return S_OK;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(QueryInto(block, &planes));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        // The view and row arrays have four slots, and the IHS factor reads three bands
        // unconditionally.
        if (shape.planes < 1 || shape.planes > 4 || (m_type == toviPansharpeningIHS && shape.planes < 3))
            return E_INVALIDARG;
        const BYTE* panMask = nullptr;
        const BYTE* infraredMask = nullptr;
        // Both images are read before any pixel is written, so a failed read leaves the block's
        // values as they were.
        ThrowIfFailed(m_pan.Read(m_frame, &m_panValues, &panMask));
        // For the other methods the infrared image is neither read nor allowed to affect the mask.
        const bool withInfrared = m_infrared.source && m_type == toviPansharpeningWeightedBrovey;
        if (withInfrared)
            ThrowIfFailed(m_infrared.Read(m_frame, &m_infraredValues, &infraredMask));

        std::array<PlaneView, 4> views;
        for (LONG k = 0; k < shape.planes; ++k)
            ThrowIfFailed(GetPlaneView(planes.Get(), k, &views[k]));
        const Method method{m_type,
                            {static_cast<float>(m_weights[0]), static_cast<float>(m_weights[1]),
                             static_cast<float>(m_weights[2]), static_cast<float>(m_weights[3])},
                            shape.planes};
        const size_t count = views[0].PixelCount();
        m_scratch.resize(c_scratchFloats);
        // A block of 5000 pixels is handled as chunks of 2048, 2048 and 904. The pan and infrared
        // pointers advance with first, while the scratch is reused from its start.
        for (size_t first = 0; first < count; first += c_chunk)
            SharpenChunk(method, views, first, std::min(c_chunk, count - first), m_panValues.data() + first,
                         withInfrared ? m_infraredValues.data() + first : nullptr, m_scratch.data());

        // Valid where every band, the pan and the infrared image are.
        m_valid.assign(panMask, panMask + views[0].MaskBytes());
        if (withInfrared)
            BasicFunction::IntersectMask(m_valid.data(), infraredMask, static_cast<LONG>(m_valid.size()));
        for (LONG k = 0; k < shape.planes; ++k)
            BasicFunction::IntersectMask(m_valid.data(), views[k].mask, static_cast<LONG>(m_valid.size()));
        // Copied back in a loop of its own, once every band has been merged; otherwise the earlier
        // bands would miss pixels that are invalid only in later ones.
        for (LONG k = 0; k < shape.planes; ++k)
            std::memcpy(views[k].mask, m_valid.data(), m_valid.size());
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_PansharpeningFilter, PansharpeningFilter)
