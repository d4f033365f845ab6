#include "platform/raster/MeanMosaicker.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>

HRESULT MeanMosaicker::Init(LONG bandCount, LONG width, LONG height)
{
    if (bandCount < 1 || width < 1 || height < 1)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        m_bands.assign(static_cast<size_t>(bandCount), Accumulator{});
        for (Accumulator& band : m_bands) {
            band.sums.assign(pixels, 0.0);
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
        const auto* source = static_cast<const T*>(sourcePixels);
        auto* target = static_cast<T*>(targetPixels);
        const LONG x0 = std::max(0, -column), x1 = std::min(sourceWidth, targetWidth - column);
        const LONG y0 = std::max(0, -row), y1 = std::min(sourceHeight, targetHeight - row);
        for (LONG y = y0; y < y1; ++y) {
            for (LONG x = x0; x < x1; ++x) {
                const size_t s = static_cast<size_t>(y) * sourceWidth + x;
                if (!(sourceMask[s >> 3] & (0x80u >> (s & 7))))
                    continue;
                const size_t t = static_cast<size_t>(y + row) * targetWidth + x + column;
                const BYTE bit = static_cast<BYTE>(0x80u >> (t & 7));
                if (band.counts[t] == 0 && (targetMask[t >> 3] & bit)) {
                    band.sums[t] = static_cast<double>(target[t]);
                    band.counts[t] = 1;
                }
                band.sums[t] += static_cast<double>(source[s]);
                ++band.counts[t];
                const double mean = band.sums[t] / band.counts[t];
                target[t] = StorePixel<Tag>(mean);
                targetMask[t >> 3] |= bit;
            }
        }
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_MeanMosaicker, MeanMosaicker)
