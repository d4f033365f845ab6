// Arbitrary bytes as a calculator expression (UTF-8) over the inputs A, B, nan and a name with
// regular-expression characters: sanitized, converted into tokens and, when that succeeds,
// compiled into a template. Expressions come from users and saved files, so no text may crash,
// hang, exhaust the stack or grow faster than its length.
#include "calculator/RasterCalculator.h"
#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/framework/afcore.h"
#include "platform/win/winbase.h"
#include "runtime/ClassIds.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::vector<std::wstring> c_names = {L"A", L"B", L"nan", L"a]b\\(", L"__defaultrasterinfo__"};

template <class T>
ComPtr<T> Make(REFCLSID clsid)
{
    ComPtr<T> made;
    AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, made.PutVoid());
    return made;
}

void Compile(const std::wstring& text)
{
    auto names = Make<IStringArray>(CLSID_StrArray);
    auto values = Make<IArray>(CLSID_Array);
    if (!names || !values)
        return;
    for (const std::wstring& name : c_names) {
        auto variable = Make<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        if (!variable)
            return;
        variable->put_Name(name.c_str());
        names->Add(name.c_str());
        values->Add(variable.Get());
    }
    ComPtr<IRasterFunctionTemplate> made;
    RasterCalculator().BuildExpressionTemplate(BString(text.c_str()), names.Get(), values.Get(), made.Put());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(data), size);
    std::wstring rewritten = text;
    RasterCalculator::RPNExpression expression;
    if (SUCCEEDED(expression.Construct(rewritten, c_names)))
        Compile(text);
    return 0;
}
