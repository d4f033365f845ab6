// Arbitrary bytes as a calculator expression (UTF-8), sanitized and converted into tokens over the
// inputs A, B, nan and a name with regular-expression characters.
#include "calculator/RasterCalculator.h"
#include "platform/win/winbase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::wstring> names = {L"A", L"B", L"nan", L"a]b\\(", L"__defaultrasterinfo__"};
    std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(data), size);
    RasterCalculator::RPNExpression expression;
    if (SUCCEEDED(expression.Construct(text, names)))
        expression.Texts();
    return 0;
}
