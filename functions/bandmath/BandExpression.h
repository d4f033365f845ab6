// The band-arithmetic function's expression method: an infix expression over band references
// ("B" or "b" and the 1-based band number), numbers, "+", "-", "*", "/", the unary minus and
// parentheses, compiled once into a postfix program and evaluated block by block on whole planes
// of 32-bit floats, one pass per operator.
//
// Compiling checks everything a read would trip over: a text outside the grammar, a band number
// outside the input's bands, an expression that does not reduce to one value and one without a
// band reference are all refused, so that every compiled program evaluates: a Bind that took
// them would report success for a function whose every read fails.
//
// Evaluation: "/" gives 0 where the divisor is zero (NaN divides and gives NaN); the operations
// on two numbers are folded into one number; results are 32-bit floats. Every pixel of a plane
// is computed (the passes stay branch-free); which of them count is the caller's mask.
#pragma once

#include "interfaces/raster.h"

#include <string>
#include <vector>

class BandExpression {
public:
    // *compiled: the program of infix over an input of bandCount bands. E_INVALIDARG for a NULL,
    // empty or malformed text (one beginning with "_" included), or one whose band references
    // lie outside 1 .. bandCount; *reason (when given) then says what is wrong.
    static HRESULT Compile(LPCWSTR infix, LONG bandCount, BandExpression* compiled, std::wstring* reason = nullptr);

    // The 0-based input bands the expression references, each once, in order of first reference:
    // plane i of the evaluation is input band Bands()[i].
    const std::vector<LONG>& Bands() const { return m_bandMap; }

    // The work arrays free for reuse while one expression is evaluated, last in first out.
    using WorkArrayPool = std::vector<std::vector<float>>;

    // Evaluates over planes (one per entry of Bands(), count pixels each) and answers the result
    // plane: one of planes, or result->data() when an operator made it (*result then takes over
    // that work array). workArrayPool is empty on return, so that no array outlives the block
    // size it was made for.
    const float* EvaluateExpression(const std::vector<const float*>& planes, LONG count,
                                    WorkArrayPool* workArrayPool, std::vector<float>* result) const;

    // Writes result[n] into out for every pixel n set in mask, converted to outputType: unsigned
    // 8-bit (and the sub-byte types) and unsigned 16-bit take r + 0.5 truncated, signed 16-bit
    // floor(r + 0.5), each keeping the low-order bits of its intermediate integer
    // (integer_store); the floats take r. E_NOTIMPL, nothing written, for any other type.
    static HRESULT Store(const float* result, rstPixelType outputType, void* out, const BYTE* mask, LONG count);

private:
    enum class Kind { Plane, Number, Add, Subtract, Multiply, Divide, Negate };
    struct Step {
        Kind kind = Kind::Number;
        LONG plane = 0;       // Kind::Plane: the evaluation plane
        float number = 0.0f;  // Kind::Number
    };

    // A value of the evaluation stack: a plane of count values, or one number for every pixel.
    // workArray holds the plane when an operator made it, and goes back to the pool once used.
    struct Operand {
        const float* plane = nullptr;
        float number = 0.0f;
        std::vector<float> workArray;
    };

    // Applies one operator step to the top of stack: one pass over count pixels, or one number
    // when every operand is a number.
    static void Operate(std::vector<Operand>* stack, Kind op, LONG count, WorkArrayPool* workArrayPool);

    std::vector<LONG> m_bandMap;
    std::vector<Step> m_postfixExpression;
};
