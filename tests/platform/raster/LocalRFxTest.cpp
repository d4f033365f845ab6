// The local-operation function's rules for one pixel: values, domain errors and the validity of
// operands, with isnull, con and setnull as the exceptions to "any invalid operand is invalid".
#include "platform/raster/LocalRFx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace local_operation;

struct PixelCase {
    // Shown by SCOPED_TRACE when the row fails.
    std::string what;
    LONG code;
    std::vector<double> values;
    // Runs parallel to values, one flag for each operand.
    std::vector<bool> valid;
    double expected;  // NaN: the pixel is invalid
};

// Some rows turn on a detail. Exp of 1000 exceeds the range of a double. Power of -8 to 1.0 / 3 is
// invalid although -8 has the real cube root -2. In xor, 2 and -1 both count as true, giving 0.
// Con with {1, 7, 9} yields 7 although its third operand is invalid, because only the chosen
// branch matters; with condition 0 the same operands give an invalid pixel.
const PixelCase c_pixelCases[] = {
    {"a sum", Plus, {2, 3}, {true, true}, 5},
    {"an invalid operand", Plus, {2, 3}, {true, false}, NAN},
    {"a division by zero", Divide, {1, 0}, {true, true}, NAN},
    {"zero by zero", Divide, {0, 0}, {true, true}, NAN},
    {"a remainder by zero", Mod, {1, 0}, {true, true}, NAN},
    {"a remainder keeps the dividend's sign", Mod, {-7, 3}, {true, true}, -1},
    {"the root of a negative number", SquareRoot, {-1}, {true}, NAN},
    {"the logarithm of 0", Ln, {0}, {true}, NAN},
    {"the logarithm of a negative number", Log10, {-2}, {true}, NAN},
    {"acos(2)", ACos, {2}, {true}, NAN},
    {"acosh(2) is no cosh(2)", ACosH, {2}, {true}, std::acosh(2.0)},
    {"atanh(0.5) is no tanh(0.5)", ATanH, {0.5}, {true}, std::atanh(0.5)},
    {"atanh(1)", ATanH, {1}, {true}, NAN},
    {"an overflowing exponential", Exp, {1000}, {true}, NAN},
    {"a power without a real value", Power, {-8, 1.0 / 3}, {true, true}, NAN},
    {"xor of two true operands", BooleanXOr, {2, -1}, {true, true}, 0},
    {"not 0", BooleanNot, {0}, {true}, 1},
    {"int truncates toward zero", Int, {-2.7}, {true}, -2},
    {"a comparison", GreaterThanEqual, {2, 2}, {true, true}, 1},
    {"isnull of an invalid operand", IsNull, {5}, {false}, 1},
    {"isnull of a valid operand", IsNull, {5}, {true}, 0},
    {"con takes the true branch", Con, {1, 7, 9}, {true, true, false}, 7},
    {"con takes the false branch's validity", Con, {0, 7, 9}, {true, true, false}, NAN},
    {"con of an invalid condition", Con, {1, 7, 9}, {false, true, true}, NAN},
    {"setnull where the condition holds", SetNull, {1, 4}, {true, true}, NAN},
    {"setnull where it does not", SetNull, {0, 4}, {true, true}, 4},
    {"setnull of an invalid condition", SetNull, {0, 4}, {false, true}, NAN},
};

}  // namespace

TEST(LocalOperation, OnePixelFollowsTheValueAndValidityRules)
{
    for (const PixelCase& row : c_pixelCases) {
        SCOPED_TRACE(row.what);
        // Asserted before computing, so ComputePixel is not handed fewer values than the operation
        // takes.
        ASSERT_EQ(static_cast<int>(row.values.size()), OperandCount(row.code));
        // A plain array, because std::vector<bool> packs its flags and cannot give a bool pointer.
        // Three is the most operands a row has, those of con; a longer row needs a larger array.
        bool valid[3] = {};
        for (size_t i = 0; i < row.valid.size(); ++i)
            valid[i] = row.valid[i];
        double result = 0;
        const bool ok = ComputePixel(row.code, row.values.data(), valid, &result);
        // NaN equals nothing, itself included, so the expected validity is derived with isnan.
        EXPECT_EQ(!std::isnan(row.expected), ok);
        if (ok) {
            // Allows a few units in the last place, and is reached only for valid pixels.
            EXPECT_DOUBLE_EQ(row.expected, result);
        }
    }
    // Codes that name no operation must report no operands.
    EXPECT_EQ(0, OperandCount(-9999));
    EXPECT_EQ(0, OperandCount(9));
}
