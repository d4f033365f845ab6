/*
 * Compiles a band expression into postfix steps and evaluates it a whole plane at a time. Compile
 * counts operands as it translates, so the step list it hands out keeps the evaluation stack from
 * underflowing and leaves one value on it. EvaluateExpression replays those steps, pushing planes
 * and numbers and leaving the operators to Operate, which draws its output arrays from the shared
 * work array pool. Store is a separate last step that converts the float result to the output type
 * under the mask.
 */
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

// Negative zero compares equal to zero, so it gives 0 as well. Number folding and the plane passes
// both divide here, which keeps their answers alike.
float Divide(float x, float y) { return y == 0.0f ? 0.0f : x / y; }

// out[n] = op(x[n], y[n]) with either side a plane or a number: four loops of one shape each,
// so that every one vectorises.
template <class Operand, class Op>
TOVI_KERNEL_TARGETS void Combine(const Operand& x, const Operand& y, float* __restrict out, LONG count, Op op)
{
    // The last branch takes y for a plane without testing it. Operate folds two numbers before it
    // gets here; without that, y.plane would be null in the loop.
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
    // Signed 16-bit needs the floor because truncation goes toward zero: -2.7 becomes floor(-2.2)
    // = -3, where truncating -2.2 would give -2.
    valid_pixels::ForValid(mask, count, [&](LONG n) {
        if constexpr (std::is_same_v<TOut, std::int16_t>)
            out[n] = integer_store::StoreTruncated<TOut>(std::floor(result[n] + 0.5f));
        else if constexpr (std::is_integral_v<TOut>)
            out[n] = integer_store::StoreTruncated<TOut>(static_cast<double>(result[n]) + 0.5);
        else
            out[n] = static_cast<TOut>(result[n]);
    });
}

// A free work array of count values: the last one given back, or a new one.
std::vector<float> CheckOutFromCache(BandExpression::WorkArrayPool* pool, LONG count)
{
    // A reused array still holds old values, so the caller must write all count entries.
    std::vector<float> array;
    if (!pool->empty()) {
        array = std::move(pool->back());
        pool->pop_back();
    }
    array.resize(static_cast<size_t>(count));
    return array;
}

// Gives a used work array back for the next operator; input planes and numbers own none.
void CheckIntoCache(BandExpression::WorkArrayPool* pool, std::vector<float>&& workArray)
{
    // An empty array in the pool would be handed out later in place of one with memory to reuse.
    if (!workArray.empty())
        pool->push_back(std::move(workArray));
}

void DestroyCache(BandExpression::WorkArrayPool* pool)
{
    pool->clear();
    pool->shrink_to_fit();
}

}  // namespace

HRESULT BandExpression::Store(const float* result, rstPixelType outputType, void* out, const BYTE* mask, LONG count)
{
    // The test inside the visitor drops only codes below PT_UCHAR, so these three must be turned
    // away here or StoreResult would write them.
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
    // The underscore is the postfix mark of the unary minus, as the operand count below shows, so
    // a text that starts with one is refused before conversion.
    if (infix[0] == L'_' || FAILED(ConvertToPostfix(infix, &postfix)))
        return refuse(L"the band expression is no arithmetic of numbers and band references: " + std::wstring(infix));

    // Built aside and moved out only at the end, so a refused text leaves *compiled as it was.
    BandExpression made;
    // Height the evaluation stack will have after each step: "B1 B2 -" runs 1, 2, 1.
    LONG depth = 0;
    for (const String& token : DelimitedList(postfix, L" ", false)) {
        const wchar_t* text = token;
        Step step;
        short isOperator = 0;
        IsOperator(static_cast<char>(text[0] & 0xFF), &isOperator);
        // Only the low byte was tested, so the 0x80 bound keeps out characters such as U+012B,
        // whose low byte is that of "+". A longer token that starts with an operator character
        // goes on to the number test.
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
            // The negated comparison refuses NaN too, and the range check comes before the cast to
            // LONG. With 3 bands, B3 passes while B0 and B4 are refused.
            if (!StringToValue(text + 1, &number) || !(number >= 1 && number < bandCount + 1.0))
                return refuse(std::wstring(L"the band reference ") + text + L" names no band of the " +
                              std::to_wstring(bandCount) + L" of the input");
            const LONG band = static_cast<LONG>(number) - 1;
            const auto known = std::find(made.m_bandMap.begin(), made.m_bandMap.end(), band);
            step.kind = Kind::Plane;
            // For a new band this distance equals the current size, the slot the push_back fills;
            // it is taken first because push_back may invalidate the iterator. "B3 - B1 + B3"
            // gives the map {2, 0} and planes 0, 1, 0.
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
    // With numbers alone everything folds, and EvaluateExpression would answer a null plane.
    if (made.m_bandMap.empty())
        return refuse(L"the band expression references no band");
    *compiled = std::move(made);
    return S_OK;
}

void BandExpression::Operate(std::vector<Operand>* stack, Kind op, LONG count, WorkArrayPool* workArrayPool)
{
    // The right operand was pushed last and so comes off first; swapping the two pops would turn
    // B1 - B2 into B2 - B1.
    Operand y = std::move(stack->back());
    stack->pop_back();
    if (op == Kind::Negate) {
        if (!y.plane) {
            stack->push_back({nullptr, -y.number, {}});
            return;
        }
        // The result never shares an array with its operands, so that the passes read and write
        // distinct memory: the operands go back to the pool only after the pass.
        std::vector<float> array = CheckOutFromCache(workArrayPool, count);
        float* out = array.data();
        Negate(y.plane, out, count);
        CheckIntoCache(workArrayPool, std::move(y.workArray));
        stack->push_back({out, 0.0f, std::move(array)});
        return;
    }
    Operand x = std::move(stack->back());
    stack->pop_back();
    if (!x.plane && !y.plane) {
        float folded = 0.0f;
        switch (op) {
        case Kind::Add: folded = x.number + y.number; break;
        case Kind::Subtract: folded = x.number - y.number; break;
        case Kind::Multiply: folded = x.number * y.number; break;
        default: folded = Divide(x.number, y.number); break;
        }
        stack->push_back({nullptr, folded, {}});
        return;
    }
    std::vector<float> array = CheckOutFromCache(workArrayPool, count);
    // Moving a vector keeps its buffer, so this pointer stays good once the array moves into the
    // pushed operand.
    float* out = array.data();
    switch (op) {
    case Kind::Add: Combine(x, y, out, count, [](float a, float b) { return a + b; }); break;
    case Kind::Subtract: Combine(x, y, out, count, [](float a, float b) { return a - b; }); break;
    case Kind::Multiply: Combine(x, y, out, count, [](float a, float b) { return a * b; }); break;
    default: Combine(x, y, out, count, Divide); break;
    }
    CheckIntoCache(workArrayPool, std::move(x.workArray));
    CheckIntoCache(workArrayPool, std::move(y.workArray));
    stack->push_back({out, 0.0f, std::move(array)});
}

const float* BandExpression::EvaluateExpression(const std::vector<const float*>& planes, LONG count,
                                                WorkArrayPool* workArrayPool, std::vector<float>* result) const
{
    // In a chain such as B1 + B2 + B3 + B4 the second operator needs a second array while the
    // first is still being read, and the third reuses the first, so two arrays serve any length.
    std::vector<Operand> stack;
    for (const Step& step : m_postfixExpression) {
        if (step.kind == Kind::Plane)
            stack.push_back({planes[step.plane], 0.0f, {}});
        else if (step.kind == Kind::Number)
            stack.push_back({nullptr, step.number, {}});
        else
            Operate(&stack, step.kind, count, workArrayPool);
    }
    Operand& last = stack.back();
    // For a lone band reference this is the caller's own input plane and *result stays untouched,
    // so that plane must outlive the use of the answer.
    const float* plane = last.plane;
    if (!last.workArray.empty()) {
        *result = std::move(last.workArray);
        plane = result->data();
    }
    // The result array has already moved to *result, so emptying the pool does not free it.
    DestroyCache(workArrayPool);
    return plane;
}
