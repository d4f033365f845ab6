// The local-operation function (CLSID_LocalRFx) and its arguments (CLSID_LocalRFxArgs): one
// operation, chosen by its code, applied pixel by pixel to one, two or three operands. The raster
// calculator compiles every operation node of an expression into one of these.
//
// Arguments: "Rasters", an IArray of the operands in order; each is a raster, dataset, name or
// variable (followed to its value) that opens as a raster, or a Scalar holding a number.
// "Operation", the code (VT_I4). "RasterInfo", the output description used when no operand is a
// raster (a RasterInfo or a variable whose value is one).
//
// Grid: the first raster operand's; every other raster operand is read on that grid. When every
// operand is a Scalar, the grid of "RasterInfo", and a block is filled once with the one value.
// Bands: the first raster operand's count; another raster operand has as many bands or one band,
// which then serves every band.
//
// Values: computed in double precision from the operands' values. The output pixel type is the
// function's own when one was put, else 64-bit float; the output's NoData value is the lowest
// value of that type (invalid pixels are carried by the validity masks, and by that value in
// files).
//
// Validity: a pixel is invalid where any operand is invalid, and where the result is not a finite
// number (division by zero, the square root of a negative number, the logarithm of 0 or less,
// acos(2), an overflowing exp or power), except for three operations:
//   isnull(a)        valid everywhere: 1 where a is invalid, 0 where it is valid;
//   con(c, t, f)     invalid where c is; else t where c != 0 and f where c == 0, with the
//                    validity of the operand chosen;
//   setnull(c, v)    invalid where c is invalid or c != 0; else v with v's validity.
//
// Operations (the code, then what it computes; a, b, c the operands in order). Comparisons and
// Boolean operations give 0 or 1; a Boolean operand is true when it is not 0. Angles in radians.
//   1 a + b          2 a - b          3 a * b          23 a / b         44 fmod(a, b)
//   5 pow(a, b)      45 -a            10 |a|           4 sqrt(a)        53 a * a
//   25 e^a           26 10^a          27 2^a           35 ln(a)         36 log10(a)
//   37 log2(a)       21 cos           51 sin           56 tan           6 acos
//   7 asin           8 atan           61 atan2(a, b)   22 cosh          52 sinh
//   57 tanh          60 asinh         62 acosh         63 atanh         24 a == b
//   46 a != b        28 a > b         29 a >= b        33 a < b         34 a <= b
//   17 a and b       19 a or b        20 a xor b       18 not a         30 trunc(a)
//   32 a (as a floating value)        48 floor(a)      49 ceil(a)       67 max(a, b)
//   70 min(a, b)     31 isnull(a)     50 setnull(c, v) 78 con(c, t, f)
//
// Bind answers E_INVALIDARG for arguments without "Rasters", an unknown code, an operand count
// other than the code's, an operand that is neither a number nor a raster, band counts that do
// not fit, or no raster operand and no "RasterInfo". Streams: the function's base data then
// int16 version 1; the arguments' base data.
#pragma once

#include "platform/win/com.h"
#include "platform/win/winbase.h"

namespace local_operation {

enum Code : LONG {
    Plus = 1, Minus = 2, Times = 3, SquareRoot = 4, Power = 5, ACos = 6, ASin = 7, ATan = 8, Abs = 10,
    BooleanAnd = 17, BooleanNot = 18, BooleanOr = 19, BooleanXOr = 20, Cos = 21, CosH = 22, Divide = 23,
    EqualTo = 24, Exp = 25, Exp10 = 26, Exp2 = 27, GreaterThan = 28, GreaterThanEqual = 29, Int = 30, IsNull = 31,
    Float = 32, LessThan = 33, LessThanEqual = 34, Ln = 35, Log10 = 36, Log2 = 37, Mod = 44, Negate = 45,
    NotEqual = 46, RoundDown = 48, RoundUp = 49, SetNull = 50, Sin = 51, SinH = 52, Square = 53, Tan = 56,
    TanH = 57, ASinH = 60, ATan2 = 61, ACosH = 62, ATanH = 63, Max = 67, Min = 70, Con = 78,
};

// The number of operands of an operation; 0 for a code that names none.
TOVI_PLATFORM_API int OperandCount(LONG code);

// One pixel of an operation, with the validity rules above: values and validity of the operands
// in, value and validity out. The block kernels give the same results; tests use this as the
// reference of a single pixel.
TOVI_PLATFORM_API bool ComputePixel(LONG code, const double* values, const bool* valid, double* result);

}  // namespace local_operation
