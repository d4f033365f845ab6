// Numeric constants shared by the raster functions, and an ordering of doubles that places NaN.
#pragma once

#include <bit>
#include <cstdint>

struct NumericConstants {
    // A quiet NaN with payload 1 (bytes 01 00 00 00 00 00 F8 7F): the value the functions write
    // for cells without a result. Constant-initialised, so that no static initialiser of any
    // module can read it before it holds its value.
    static constexpr double TheNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});
    static constexpr double TheInfinity = std::bit_cast<double>(std::uint64_t{0x7FF0000000000000});

    struct NaN {
        // Three-way comparison (-1, 0, 1) with NaN equal to NaN and placed after every number
        // when nanLast is set, before every number otherwise; 0.0 equals -0.0.
        static int s_CompareNaNAware(double a, double b, bool nanLast);
    };
};
