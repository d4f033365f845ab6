#include "platform/raster/MeanMosaicker.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/MosaicOperatorLoop.h"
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
        ForEachValidSourcePixel(column, row, sourceWidth, sourceHeight, targetWidth, targetHeight, sourceMask,
                                [&](LONG, LONG, size_t s, size_t t, BYTE bit) {
                                    if (band.counts[t] == 0 && (targetMask[t >> 3] & bit)) {
                                        band.sums[t] = static_cast<double>(target[t]);
                                        band.counts[t] = 1;
                                    }
                                    band.sums[t] += static_cast<double>(source[s]);
                                    ++band.counts[t];
                                    target[t] = StorePixel<Tag>(band.sums[t] / band.counts[t]);
                                    targetMask[t >> 3] |= bit;
                                });
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_MeanMosaicker, MeanMosaicker)
