#include "platform/raster/MeanMosaicker.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/MosaicOperatorLoop.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

HRESULT MeanMosaicker::Init(LONG bandCount, LONG width, LONG height)
{
    if (bandCount < 1 || width < 1 || height < 1)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // The buffers of the read before are taken again; a sum counts only where its count is
        // above 0, so the counts alone start afresh.
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        m_bands.resize(static_cast<size_t>(bandCount));
        for (Accumulator& band : m_bands) {
            band.sums.resize(pixels);
            band.counts.assign(pixels, 0);
        }
        m_width = width;
        m_height = height;
        m_band = 0;
        return S_OK;
    });
}

HRESULT MeanMosaicker::put_Band(LONG band)
{
    if (band < 0 || band >= static_cast<LONG>(m_bands.size()))
        return E_INVALIDARG;
    m_band = band;
    return S_OK;
}

namespace {

// StorePixel of a mean, in a form the compiler vectorises for integer types: no NaN comes of a
// sum of integers over a count above 0, the clamp is a min and a max, and the truncation is
// trunc (a vector instruction) rather than a conversion through 64 bits (none in vectors). The
// same value as StorePixel.
template <class Tag>
TOVI_KERNEL_INLINE typename Tag::Value StoreMean(double mean)
{
    if constexpr (Tag::isInteger) {
        mean = std::min(std::max(mean, static_cast<double>(Tag::lowest)), static_cast<double>(Tag::highest));
        const double truncated = std::trunc(mean);
        const double remainder = mean - truncated;
        const double up = remainder >= 0.5 ? 1.0 : 0.0, down = remainder <= -0.5 ? -1.0 : 0.0;
        return static_cast<typename Tag::Value>(truncated + up + down);
    } else {
        return StorePixel<Tag>(mean);
    }
}

// Every pixel of a row is summed and its mean computed; where the source is invalid the select
// keeps what was there, so the loop runs without a branch. A value already valid in the target
// when the first source arrives seeds the sum.
template <class Tag>
TOVI_KERNEL_TARGETS void MeanRows(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight, LONG targetWidth,
                                  LONG targetHeight, const typename Tag::Value* source, const BYTE* sourceMask,
                                  typename Tag::Value* target, BYTE* targetMask, double* sums,
                                  std::int32_t* counts)
{
    using T = typename Tag::Value;
    ForEachOverlapRow(column, row, sourceWidth, sourceHeight, targetWidth, targetHeight, sourceMask, targetMask,
                      [&](size_t s, size_t t, size_t count, const BYTE* sourceCells, BYTE* targetCells)
                          TOVI_KERNEL_LAMBDA {
                              const T* __restrict in = source + s;
                              T* __restrict out = target + t;
                              double* __restrict sum = sums + t;
                              std::int32_t* __restrict n = counts + t;
                              for (size_t i = 0; i < count; ++i) {
                                  // Every value is computed and stored whether the source is
                                  // valid or not: an invalid one adds -0.0 and no count, which
                                  // leaves sum and count as they were, bit for bit. A store
                                  // of a select between the new and the old value would become
                                  // a masked store, which costs more than the plain one.
                                  const double kept = sum[i];
                                  const std::int32_t counted = n[i];
                                  const T held = out[i];
                                  const bool valid = sourceCells[i] != 0;
                                  const bool seed = valid & (counted == 0) & (targetCells[i] != 0);
                                  const double first =
                                      seed ? static_cast<double>(held) : (counted == 0 ? 0.0 : kept);
                                  const double value = static_cast<double>(in[i]);
                                  const double total = first + (valid ? value : -0.0);
                                  const std::int32_t combined = (seed ? 1 : counted) + (valid ? 1 : 0);
                                  const T mean =
                                      StoreMean<Tag>(total / static_cast<double>(std::max(combined, 1)));
                                  sum[i] = total;
                                  n[i] = combined;
                                  out[i] = valid ? mean : held;
                                  targetCells[i] |= sourceCells[i];
                              }
                          });
}

}  // namespace

HRESULT MeanMosaicker::Combine(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight, LONG targetWidth,
                               LONG targetHeight, rstPixelType type, const void* sourcePixels,
                               const BYTE* sourceMask, void* targetPixels, BYTE* targetMask)
{
    if (m_bands.empty())
        return E_PENDING;
    if (targetWidth != m_width || targetHeight != m_height || sourceWidth < 0 || sourceHeight < 0 || !sourcePixels ||
        !sourceMask || !targetPixels || !targetMask)
        return E_INVALIDARG;
    Accumulator& band = m_bands[static_cast<size_t>(m_band)];
    return VisitRealPixelType(type, [&](auto tag) {
        using Tag = decltype(tag);
        using T = typename Tag::Value;
        MeanRows<Tag>(column, row, sourceWidth, sourceHeight, targetWidth, targetHeight,
                      static_cast<const T*>(sourcePixels), sourceMask, static_cast<T*>(targetPixels), targetMask,
                      band.sums.data(), band.counts.data());
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_MeanMosaicker, MeanMosaicker)
