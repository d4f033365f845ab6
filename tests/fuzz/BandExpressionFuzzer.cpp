// Arbitrary bytes as the band-arithmetic expression text (UTF-8): compiled for an input of eight
// bands and, when it compiles, evaluated over a small block and stored into each output type.
#include "functions/bandmath/BandExpression.h"
#include "platform/win/winbase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(data), size);
    BandExpression expression;
    if (FAILED(BandExpression::Compile(text.c_str(), 8, &expression)))
        return 0;
    constexpr LONG c_count = 11;
    std::vector<std::vector<float>> bands;
    std::vector<const float*> planes;
    for (size_t b = 0; b < expression.Bands().size(); ++b) {
        bands.emplace_back(c_count);
        for (LONG n = 0; n < c_count; ++n)
            bands.back()[n] = static_cast<float>(n) - static_cast<float>(b) * 3.5f;
    }
    for (const auto& band : bands)
        planes.push_back(band.data());
    BandExpression::WorkArrayPool pool;
    std::vector<float> resultArray;
    const float* result = expression.EvaluateExpression(planes, c_count, &pool, &resultArray);
    const BYTE mask[2] = {0xF7, 0xC0};
    double out[c_count];
    for (rstPixelType type : {PT_U1, PT_UCHAR, PT_USHORT, PT_SHORT, PT_FLOAT, PT_DOUBLE, PT_LONG})
        BandExpression::Store(result, type, out, mask, c_count);
    return 0;
}
