// Tables of every value of the integer pixel types of at most 16 bits, for the per-pixel maps
// where one lookup is cheaper than the arithmetic (stretches, curves), and the walk over the real
// planes of a block that such maps filter in place.
#pragma once

#include "platform/framework/ComCall.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <cstddef>
#include <limits>
#include <vector>

namespace value_table {

// Whether a table of every value of Tag's storage type is worth building.
template <class Tag>
constexpr bool c_tabulated = Tag::isInteger && sizeof(typename Tag::Value) <= 2;

// The table of map(v), stored in Tag's type, for every value v of Tag's storage type, lowest first.
template <class Tag, class Map>
std::vector<std::byte> Tabulate(Map&& map)
{
    using Value = typename Tag::Value;
    constexpr long long lowest = std::numeric_limits<Value>::min();
    constexpr long long highest = std::numeric_limits<Value>::max();
    std::vector<std::byte> table(static_cast<size_t>(highest - lowest + 1) * sizeof(Value));
    Value* entries = reinterpret_cast<Value*>(table.data());
    for (long long v = lowest; v <= highest; ++v)
        entries[v - lowest] = StorePixel<Tag>(map(static_cast<double>(v)));
    return table;
}

// Replaces each of count values by its entry of a table made by Tabulate<Tag>.
template <class Tag>
void LookUp(const std::vector<std::byte>& table, void* pixels, size_t count)
{
    using Value = typename Tag::Value;
    constexpr long long lowest = std::numeric_limits<Value>::min();
    const Value* entries = reinterpret_cast<const Value*>(table.data());
    Value* values = static_cast<Value*>(pixels);
    for (size_t n = 0; n < count; ++n)
        values[n] = entries[static_cast<long long>(values[n]) - lowest];
}

// Calls each(plane, view, tag) for every plane of block, tag the PixelTag of the plane's type.
// E_INVALIDARG for a block that is not a platform block, E_NOTIMPL for a complex plane; the
// block's failures and those each throws are answered.
template <class Each>
HRESULT ForEachRealPlane(IPixelBlock* block, Each&& each)
{
    auto block3 = QueryTo<IPixelBlock3>(block);
    if (!block3)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(block3.Get(), &shape));
        for (LONG plane = 0; plane < shape.planes; ++plane) {
            PlaneView view;
            ThrowIfFailed(GetPlaneView(block3.Get(), plane, &view));
            ThrowIfFailed(VisitRealPixelType(view.type, [&](auto tag) {
                each(plane, view, tag);
                return S_OK;
            }));
        }
        return S_OK;
    });
}

}  // namespace value_table
