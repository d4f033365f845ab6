/*
 * Mixes the valid pixels of a source block into a working block, each by its own weight. Init
 * fixes the band count and the size of the target, and SetItem precomputes m_weights for one item
 * from its footprint and the current blend width, so put_BlendWidth has to come before SetItem to
 * affect that item. Combine looks the weights up through WeightAt and updates pixels and mask bits
 * together.
 */
#include "platform/raster/BlendMosaicker.h"

#include "platform/framework/ComCall.h"
#include "platform/geometry/OgrGeometry.h"
#include "platform/raster/MosaicOperatorLoop.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformClass.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <memory>

HRESULT BlendMosaicker::Init(LONG bandCount, LONG width, LONG height)
{
    if (bandCount < 1 || width < 1 || height < 1)
        return E_INVALIDARG;
    m_bands = bandCount;
    m_width = width;
    m_height = height;
    return S_OK;
}

// The band is checked against Init's count but not stored; before Init the count is 0, so any band
// is refused.
HRESULT BlendMosaicker::put_Band(LONG band) { return band < 0 || band >= m_bands ? E_INVALIDARG : S_OK; }

HRESULT BlendMosaicker::put_BlendWidth(LONG width)
{
    if (width < 0)
        return E_INVALIDARG;
    m_blendWidth = width;
    return S_OK;
}

HRESULT BlendMosaicker::put_BlendType(LONG type)
{
    m_blendType = type;
    return S_OK;
}

HRESULT BlendMosaicker::SetItem(LONG width, LONG height, IEnvelope* extent, IGeometry* footprint)
{
    if (width < 1 || height < 1 || !extent)
        return E_INVALIDARG;
    return GuardedCall([&] {
        m_itemWidth = width;
        m_itemHeight = height;
        // The old weights go before the early returns below, so an item without a footprint or
        // blend width gets weight 1 everywhere instead of the previous item's weights.
        m_weights.clear();
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (!footprint || m_blendWidth < 1 || FAILED(footprint->get_IsEmpty(&empty)) || empty)
            return S_OK;
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
        const double cellX = (xMax - xMin) / width, cellY = (yMax - yMin) / height;
        const std::unique_ptr<OGRGeometry> shape = ogr_geometry::OgrOf(footprint);
        const std::unique_ptr<OGRGeometry> edge(shape->Boundary());
        // Without a boundary or a positive cell width no distance in cells can be formed, and the
        // weights stay empty. The negated test also catches NaN.
        if (!edge || !(cellX > 0.0))
            return S_OK;
        // Cells whose centre lies outside the shape are skipped by the loop and keep this 0.
        m_weights.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0);
        OGRPoint centre;
        for (LONG y = 0; y < height; ++y) {
            for (LONG x = 0; x < width; ++x) {
                centre.setX(xMin + (x + 0.5) * cellX);
                // Row 0 is the top row, so y falls from yMax: with yMax = 100 and cellY = 10 its
                // centre is at 95.
                centre.setY(yMax - (y + 0.5) * cellY);
                if (!shape->Contains(&centre))
                    continue;
                const double cells = edge->Distance(&centre) / cellX;
                // For a blend width of 4, a centre half a cell from the edge gets 0.25, and one
                // 3.5 cells or more inside gets 1.
                m_weights[static_cast<size_t>(y) * width + x] = std::min(1.0, (cells + 0.5) / m_blendWidth);
            }
        }
        return S_OK;
    });
}

double BlendMosaicker::WeightAt(LONG x, LONG y, LONG sourceWidth, LONG sourceHeight) const
{
    // Weights are stored by item pixel, so they apply only to a source block that has the item's
    // size.
    if (m_weights.empty() || sourceWidth != m_itemWidth || sourceHeight != m_itemHeight)
        return 1.0;
    return m_weights[static_cast<size_t>(y) * sourceWidth + x];
}

HRESULT BlendMosaicker::Combine(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight, LONG targetWidth,
                                LONG targetHeight, rstPixelType type, const void* sourcePixels,
                                const BYTE* sourceMask, void* targetPixels, BYTE* targetMask)
{
    if (m_bands == 0)
        return E_PENDING;
    if (targetWidth != m_width || targetHeight != m_height || sourceWidth < 0 || sourceHeight < 0 || !sourcePixels ||
        !sourceMask || !targetPixels || !targetMask)
        return E_INVALIDARG;
    return VisitRealPixelType(type, [&](auto tag) {
        using Tag = decltype(tag);
        using T = typename Tag::Value;
        const auto* source = static_cast<const T*>(sourcePixels);
        auto* target = static_cast<T*>(targetPixels);
        ForEachValidSourcePixel(column, row, sourceWidth, sourceHeight, targetWidth, targetHeight, sourceMask,
                                [&](LONG x, LONG y, size_t s, size_t t, BYTE bit) {
                                    // With weight 0.25, source 200 over a valid target of 100
                                    // gives 125. An invalid target has nothing to mix with and
                                    // takes the source unweighted, while weight 0 leaves it
                                    // invalid.
                                    const double weight = WeightAt(x, y, sourceWidth, sourceHeight);
                                    if (targetMask[t >> 3] & bit)
                                        target[t] = StorePixel<Tag>(weight * static_cast<double>(source[s]) +
                                                                    (1.0 - weight) * static_cast<double>(target[t]));
                                    else if (weight > 0.0)
                                        target[t] = source[s];
                                    else
                                        return;
                                    targetMask[t >> 3] |= bit;
                                });
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_BlendMosaicker, BlendMosaicker)
