/*
 * Converts planes of one block into another block of the same size, value by value, and carries
 * validity along. The two-block Convert is the identity case of the band map one, which first
 * collects views of all the planes involved and then runs ConvertPlane on each pair. There the two
 * pixel types, known only at run time, pick the template instance that does the work.
 */
#include "platform/raster/PixelConvert.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Pixels whose source value is NaN (in any component the target keeps) turn invalid.
template <class To, class From>
void InvalidateNaN(const typename From::Value* in, BYTE* mask, size_t pixels)
{
    constexpr size_t stride = From::components;
    constexpr size_t kept = From::isComplex && To::isComplex ? 2 : 1;
    for (size_t i = 0; i < pixels; ++i) {
        bool nan = false;
        // Only NaN differs from itself.
        for (size_t c = 0; c < kept; ++c)
            nan |= in[i * stride + c] != in[i * stride + c];
        // Bits run from the high end of each byte: pixel 10 is bit 0x80 >> 2 = 0x20 of byte 1.
        if (nan)
            mask[i >> 3] = static_cast<BYTE>(mask[i >> 3] & ~(0x80u >> (i & 7)));
    }
}

HRESULT ConvertPlane(const PlaneView& source, const PlaneView& target)
{
    if (source.pixels == target.pixels)
        return S_OK;
    return VisitPixelType(source.type, [&](auto from) {
        return VisitPixelType(target.type, [&](auto to) {
            using From = decltype(from);
            using To = decltype(to);
            const auto* in = static_cast<const typename From::Value*>(source.pixels);
            ConvertPixels<To, From>(in, static_cast<typename To::Value*>(target.pixels), source.PixelCount());
            // The copy must come before InvalidateNaN, or it would bring back the bits just
            // cleared.
            std::memcpy(target.mask, source.mask, source.MaskBytes());
            if constexpr (!From::isInteger && To::isInteger)
                InvalidateNaN<To, From>(in, target.mask, source.PixelCount());
            return S_OK;
        });
    });
}

}  // namespace

HRESULT Convert(IPixelBlock3* source, const LONG* bandMap, LONG count, IPixelBlock3* target)
{
    if (!source || !target)
        return E_POINTER;
    BlockShape from, to;
    HRESULT hr = GetBlockShape(source, &from);
    if (SUCCEEDED(hr))
        hr = GetBlockShape(target, &to);
    if (FAILED(hr))
        return hr;
    if (from.width != to.width || from.height != to.height || count < 0 || count > to.planes)
        return E_INVALIDARG;

    // Every plane is reached before the first is written.
    struct Pair {
        PlaneView source, target;
    };
    return GuardedCall([&] {
        std::vector<Pair> pairs;
        for (LONG j = 0; j < count; ++j) {
            // With the map {2, -1, 0}, target plane 0 takes source plane 2, plane 1 is left alone
            // and plane 2 takes source plane 0.
            const LONG plane = bandMap ? bandMap[j] : j;
            if (plane < 0)
                continue;
            if (plane >= from.planes)
                return E_INVALIDARG;
            Pair pair;
            ThrowIfFailed(GetPlaneView(source, plane, &pair.source));
            ThrowIfFailed(GetPlaneView(target, j, &pair.target));
            pairs.push_back(pair);
        }
        for (const Pair& pair : pairs)
            ThrowIfFailed(ConvertPlane(pair.source, pair.target));
        return S_OK;
    });
}

HRESULT Convert(IPixelBlock3* source, IPixelBlock3* target)
{
    if (!source || !target)
        return E_POINTER;
    BlockShape from, to;
    HRESULT hr = GetBlockShape(source, &from);
    if (SUCCEEDED(hr))
        hr = GetBlockShape(target, &to);
    if (FAILED(hr))
        return hr;
    // The other overload accepts a source with more planes than count: 4 against 3 would convert
    // three and drop the last unnoticed.
    if (from.planes != to.planes)
        return E_INVALIDARG;
    return Convert(source, nullptr, to.planes, target);
}
