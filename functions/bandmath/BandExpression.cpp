#include "functions/bandmath/BandExpression.h"

#include "platform/framework/BString.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/ExpressionText.h"
#include "model/ValidPixels.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/KernelTargets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace {

// An operand of the evaluation: a plane of count values, or one number for every pixel.
struct Operand {
    const float* plane = nullptr;
    float number = 0.0f;
    LONG workArray = -1;  // the work array holding plane, -1 for an input plane or a number
};

float Divide(float x, float y) { return y == 0.0f ? 0.0f : x / y; }

// out[n] = op(x[n], y[n]) with either side a plane or a number: four loops of one shape each,
// so that every one vectorises.
template <class Op>
TOVI_KERNEL_TARGETS void Combine(const Operand& x, const Operand& y, float* __restrict out, LONG count, Op op)
{
    if (x.plane && y.plane)
        for (LONG n = 0; n < count; ++n)
            out[n] = op(x.plane[n], y.plane[n]);
    else if (x.plane)
        for (LONG n = 0; n < count; ++n)
            out[n] = op(x.plane[n], y.number);
    else
        for (LONG n = 0; n < count; ++n)
            out[n] = op(x.number, y.plane[n]);
}

TOVI_KERNEL_TARGETS void Negate(const float* __restrict plane, float* __restrict out, LONG count)
{
    for (LONG n = 0; n < count; ++n)
        out[n] = -plane[n];
}

template <class TOut>
TOVI_KERNEL_TARGETS void StoreResult(const float* __restrict result, TOut* __restrict out, const BYTE* mask, LONG count)
{
    valid_pixels::ForValid(mask, count, [&](LONG n) {
        if constexpr (std::is_same_v<TOut, std::int16_t>)
            out[n] = integer_store::StoreTruncated<TOut>(std::floor(result[n] + 0.5f));
        else if constexpr (std::is_integral_v<TOut>)
            out[n] = integer_store::StoreTruncated<TOut>(static_cast<double>(result[n]) + 0.5);
        else
            out[n] = static_cast<TOut>(result[n]);
    });
}

}  // namespace

HRESULT BandExpression::Store(const float* result, rstPixelType outputType, void* out, const BYTE* mask, LONG count)
{
    if (outputType == PT_CHAR || outputType == PT_ULONG || outputType == PT_LONG)
        return E_NOTIMPL;
    return VisitRealPixelType(ElementType(outputType), [&](auto tag) -> HRESULT {
        if constexpr (decltype(tag)::code < PT_UCHAR)
            return E_NOTIMPL;  // folded into unsigned 8-bit by ElementType
        else
            StoreResult(result, static_cast<typename decltype(tag)::Value*>(out), mask, count);
        return S_OK;
    });
}

HRESULT BandExpression::Compile(LPCWSTR infix, LONG bandCount, BandExpression* compiled, std::wstring* reason)
{
    auto refuse = [&](const std::wstring& why) {
        if (reason)
            *reason = why;
        return E_INVALIDARG;
    };
    if (!compiled)
        return E_INVALIDARG;
    if (!infix || !*infix)
        return refuse(L"the band expression is empty");
    BString postfix;
    if (infix[0] == L'_' || FAILED(ConvertToPostfix(infix, &postfix)))
        return refuse(L"the band expression is no arithmetic of numbers and band references: " + std::wstring(infix));

    BandExpression made;
    LONG depth = 0;
    for (const String& token : DelimitedList(postfix, L" ", false)) {
        const wchar_t* text = token;
        Step step;
        short isOperator = 0;
        IsOperator(static_cast<char>(text[0] & 0xFF), &isOperator);
        if (text[0] < 0x80 && isOperator && text[1] == 0) {
            const int operands = text[0] == L'_' ? 1 : 2;
            if (depth < operands)
                return refuse(L"an operator of the band expression lacks an operand");
            depth -= operands - 1;
            switch (text[0]) {
            case L'+': step.kind = Kind::Add; break;
            case L'-': step.kind = Kind::Subtract; break;
            case L'*': step.kind = Kind::Multiply; break;
            case L'/': step.kind = Kind::Divide; break;
            default: step.kind = Kind::Negate; break;
            }
        } else if (text[0] == L'B' || text[0] == L'b') {
            double number = 0;
            if (!StringToValue(text + 1, &number) || !(number >= 1 && number < bandCount + 1.0))
                return refuse(std::wstring(L"the band reference ") + text + L" names no band of the " +
                              std::to_wstring(bandCount) + L" of the input");
            const LONG band = static_cast<LONG>(number) - 1;
            const auto known = std::find(made.m_bandMap.begin(), made.m_bandMap.end(), band);
            step.kind = Kind::Plane;
            step.plane = static_cast<LONG>(known - made.m_bandMap.begin());
            if (known == made.m_bandMap.end())
                made.m_bandMap.push_back(band);
            ++depth;
        } else {
            double number = 0;
            if (!StringToValue(text, &number))
                return refuse(std::wstring(L"the band expression names ") + text + L", neither a band nor a number");
            step.number = static_cast<float>(number);
            ++depth;
        }
        made.m_postfixExpression.push_back(step);
    }
    if (depth != 1)
        return refuse(L"the band expression does not reduce to one value");
    if (made.m_bandMap.empty())
        return refuse(L"the band expression references no band");
    *compiled = std::move(made);
    return S_OK;
}

const float* BandExpression::Evaluate(const std::vector<const float*>& planes, LONG count,
                                      std::vector<std::vector<float>>* workArrayPool) const
{
    std::vector<Operand> stack;
    std::vector<LONG> free;
    for (LONG i = static_cast<LONG>(workArrayPool->size()) - 1; i >= 0; --i)
        free.push_back(i);
    // A free work array for the result of one operator; the result never shares an array with
    // its operands, so that the passes read and write distinct memory.
    auto checkOutFromCache = [&]() -> LONG {
        if (free.empty()) {
            workArrayPool->emplace_back();
            free.push_back(static_cast<LONG>(workArrayPool->size()) - 1);
        }
        const LONG index = free.back();
        free.pop_back();
        (*workArrayPool)[index].resize(static_cast<size_t>(count));
        return index;
    };
    auto checkIntoCache = [&](const Operand& used) {
        if (used.workArray >= 0)
            free.push_back(used.workArray);
    };
    for (const Step& step : m_postfixExpression) {
        if (step.kind == Kind::Plane) {
            stack.push_back({planes[step.plane], 0.0f, -1});
            continue;
        }
        if (step.kind == Kind::Number) {
            stack.push_back({nullptr, step.number, -1});
            continue;
        }
        const Operand y = stack.back();
        stack.pop_back();
        if (step.kind == Kind::Negate) {
            if (!y.plane) {
                stack.push_back({nullptr, -y.number, -1});
                continue;
            }
            const LONG index = checkOutFromCache();
            Negate(y.plane, (*workArrayPool)[index].data(), count);
            checkIntoCache(y);
            stack.push_back({(*workArrayPool)[index].data(), 0.0f, index});
            continue;
        }
        const Operand x = stack.back();
        stack.pop_back();
        auto apply = [&](float a, float b) {
            switch (step.kind) {
            case Kind::Add: return a + b;
            case Kind::Subtract: return a - b;
            case Kind::Multiply: return a * b;
            default: return Divide(a, b);
            }
        };
        if (!x.plane && !y.plane) {
            stack.push_back({nullptr, apply(x.number, y.number), -1});
            continue;
        }
        const LONG index = checkOutFromCache();
        float* out = (*workArrayPool)[index].data();
        switch (step.kind) {
        case Kind::Add: Combine(x, y, out, count, [](float a, float b) { return a + b; }); break;
        case Kind::Subtract: Combine(x, y, out, count, [](float a, float b) { return a - b; }); break;
        case Kind::Multiply: Combine(x, y, out, count, [](float a, float b) { return a * b; }); break;
        default: Combine(x, y, out, count, Divide); break;
        }
        checkIntoCache(x);
        checkIntoCache(y);
        stack.push_back({out, 0.0f, index});
    }
    return stack.back().plane;
}
