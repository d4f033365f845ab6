// The item footprints of a mosaic painted into a block, in the colour of a symbol.
#include "functions/mosaic/MosaicFunction.h"

#include "platform/framework/BString.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/PixelBlockPlanes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One byte of each 32-bit value: band[i] = byte `offset` of values[i] in memory order.
void UnpackRGB(BYTE* band, const ULONG* values, size_t count, size_t offset)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(values) + offset;
    for (size_t i = 0; i < count; ++i)
        band[i] = bytes[4 * i];
}

// The validity mask of the values: a pixel is valid where a footprint was painted (non-zero).
// The bits past the last pixel stay set, as the blocks keep them.
void UnpackMask(BYTE* mask, const ULONG* values, size_t count)
{
    std::memset(mask, 0, (count + 7) / 8);
    for (size_t i = 0; i < count; ++i)
        if (values[i] != 0)
            mask[i >> 3] |= static_cast<BYTE>(0x80u >> (i & 7));
    if (count % 8 != 0)
        mask[count >> 3] |= static_cast<BYTE>(0xFFu >> (count % 8));
}

}  // namespace

HRESULT MosaicFunction::DrawFootprints(IEnvelope* envelope, ISymbol* symbol, IPixelBlock* block)
{
    if (!envelope || !block)
        return E_INVALIDARG;
    ComPtr<IPixelBlock3> planes;
    if (const HRESULT hr = RequireInterface(block, &planes); FAILED(hr))
        return hr;
    return GuardedCall([&] {
        BlockShape shape;
        if (FAILED(GetBlockShape(planes.Get(), &shape)) || shape.type != PT_UCHAR)
            return S_FALSE;
        if (!m_footprintRasterizer)
            CreateObjectInto(CLSID_FootprintRasterizer, m_footprintRasterizer);
        ISymbol* paint = symbol ? symbol : m_settings.footprintSymbol.Get();
        if (!m_footprintRasterizer || !paint)
            return S_FALSE;
        // The catalog of this binding, whichever catalog the rasterizer last painted.
        ThrowIfFailed(m_footprintRasterizer->putref_FeatureClass(QueryTo<IFeatureClass>(m_catalog.Get()).Get()));
        ThrowIfFailed(m_footprintRasterizer->putref_Symbol(paint));
        ThrowIfFailed(
            m_footprintRasterizer->put_DefinitionExpression(BString(m_settings.definitionExpression.c_str())));
        const size_t count = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
        std::vector<ULONG> values(count);
        if (m_footprintRasterizer->Rasterize(envelope, shape.width, shape.height, values.data()) != S_OK)
            return S_OK;
        std::vector<BYTE> mask((count + 7) / 8);
        UnpackMask(mask.data(), values.data(), count);
        for (LONG band = 0; band < shape.planes; ++band) {
            PlaneView view;
            ThrowIfFailed(GetPlaneView(planes.Get(), band, &view));
            // Band i of P takes byte P - 1 - i of a value (0 the least significant): blue, green,
            // red of 0xAARRGGBB land in the last three bands. Bands before the last four have no
            // byte of their own and stay 0.
            const LONG offset = shape.planes - 1 - band;
            if (offset < 4)
                UnpackRGB(static_cast<BYTE*>(view.pixels), values.data(), count, static_cast<size_t>(offset));
            else
                std::fill_n(static_cast<BYTE*>(view.pixels), count, BYTE{0});
            std::copy(mask.begin(), mask.end(), view.mask);
        }
        return S_OK;
    });
}

HRESULT MosaicFunction::Rasterize(IPixelBlock* block)
{
    if (!m_settings.drawFootprint)
        return S_FALSE;
    return DrawFootprints(m_queryEnvelope.Get(), m_settings.footprintSymbol.Get(), block);
}
