// The colours of a raster's colormap as the colour functions look pixel values up in them:
// colour k belongs to value offset + k, and the lookup repeats with the period of the colour
// count m (with 10 colours and offset 0, value 12 takes colour 2). Values below the offset take
// the colour their difference names modulo m, brought into 0 .. m - 1 (never an index outside
// the colours); an unsigned 32-bit value takes the unsigned difference, wrapped modulo 2^32
// before the remainder. A colormap without colours counts as none.
//
// For inputs of at most 16 bits the lookup is done once per value into a table indexed by the
// value itself, which a block then reads with one load per pixel.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/raster.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace colour {

struct ColormapColors {
    std::vector<std::uint32_t> colors;
    LONG offset = 0;

    bool Empty() const { return colors.empty(); }

    template <class TIn>
    std::uint32_t Of(TIn v) const
    {
        const auto m = static_cast<std::int64_t>(colors.size());
        if constexpr (std::is_same_v<TIn, std::uint32_t>) {
            const std::uint32_t difference = v - static_cast<std::uint32_t>(offset);
            return colors[static_cast<size_t>(difference % static_cast<std::uint32_t>(m))];
        } else {
            const std::int64_t k = (static_cast<std::int64_t>(v) - offset) % m;
            return colors[static_cast<size_t>(k < 0 ? k + m : k)];
        }
    }
};

// The colours and value offset of raster's colormap; S_FALSE, *out emptied, when it has none;
// E_POINTER after the query's line for a raster that cannot be asked for one.
HRESULT ReadColormap(IRaster* raster, ColormapColors* out);

// Every value of the 8- or 16-bit TIn mapped through transform(colour), indexed by the value's
// bits as an unsigned number.
template <class TIn, class Transform>
std::vector<std::uint32_t> ValueTable(const ColormapColors& colors, Transform&& transform)
{
    static_assert(sizeof(TIn) <= 2);
    using Unsigned = std::make_unsigned_t<TIn>;
    std::vector<std::uint32_t> table(size_t{1} << (8 * sizeof(TIn)));
    for (size_t bits = 0; bits < table.size(); ++bits)
        table[bits] = transform(colors.Of(static_cast<TIn>(static_cast<Unsigned>(bits))));
    return table;
}

template <class TIn>
inline size_t TableIndex(TIn v)
{
    return static_cast<std::make_unsigned_t<TIn>>(v);
}

}  // namespace colour
