/*
 * Checks the VARIANT functions (change type, copy, copy through a reference, clear) against exact
 * result codes and values. Most conversions are rows of one table: each row carries a source, a
 * target type, the expected HRESULT and, for successes, the expected value, and one parameterized
 * body runs them. Small builders make the sources and expectations, and SameValue compares type
 * and content so that a failure prints both sides. The tests after the table cover what a row
 * cannot express: in-place conversion, round trips, reference counts, ownership of strings and
 * arrays, locked arrays and null arguments.
 */
#include "platform/framework/Variant.h"
#include "platform/win/oleauto.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {
// Writes all eight bytes of the value union, whatever the type. On a little-endian machine the low
// bytes come first, so a narrower member reads the number it was given: Of(VT_I4, -1) fills the
// union with FF bytes and lVal reads -1. The unused upper bytes may differ from those a conversion
// leaves, which is why SameValue compares only ValueBytes of them.
Variant Of(VARTYPE type, LONGLONG bits)
{
    Variant value;
    value.vt = type;
    value.llVal = bits;
    return value;
}

// VT_R4 needs its own branch because a float has another bit layout than a double; storing the
// double and reading fltVal would give an unrelated number. Any other type, VT_DATE included, is
// stored as a double, since a DATE is a double in the same place of the union.
Variant Real(VARTYPE type, double number)
{
    Variant value;
    value.vt = type;
    if (type == VT_R4)
        value.fltVal = static_cast<float>(number);
    else
        value.dblVal = number;
    return value;
}

Variant Text(const wchar_t* text) { return Variant(text); }

// These two are the targets of the by-reference rows. A row keeps just their address, so they live
// at namespace scope and stay valid for as long as the tests run.
LONG s_referenced = 12;
Variant s_referencedVariant(L"inner");

// Stores the address without taking ownership, so the target must outlive the result. A null
// target is allowed here and makes the row in which the conversion has to answer E_INVALIDARG.
Variant Reference(VARTYPE type, void* target)
{
    Variant value;
    value.vt = type | VT_BYREF;
    value.byref = target;
    return value;
}

// Tells how many leading bytes of the union carry the value. The default covers the 64-bit
// numbers, doubles and dates, and also VT_EMPTY and VT_NULL, whose eight bytes are therefore
// compared as well. VT_BSTR does not get here because SameValue handles text first; comparing its
// bytes would compare pointers. A narrower type added to the table needs a case here, or unused
// bytes would decide the comparison.
size_t ValueBytes(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
        return 4;
    default:
        return 8;
    }
}

// Compares the type first, because the same bits mean different things under different types and
// the later steps read the union by actual.vt alone. Text is compared by content, other values bit
// by bit. Bitwise comparison is stricter than == for doubles: 0.0 and -0.0 differ, and an expected
// result must be exact to the last bit.
testing::AssertionResult SameValue(const VARIANT& actual, const VARIANT& expected)
{
    if (actual.vt != expected.vt)
        return testing::AssertionFailure() << "type " << actual.vt << " instead of " << expected.vt;
    if (actual.vt == VT_BSTR) {
        // The length comes from the BSTR and not from a terminator, so embedded zero characters
        // take part in the comparison. SysStringLen answers 0 for a null BSTR, which makes a null
        // and an empty string equal here.
        std::wstring a(actual.bstrVal, SysStringLen(actual.bstrVal));
        std::wstring e(expected.bstrVal, SysStringLen(expected.bstrVal));
        if (a != e)
            return testing::AssertionFailure() << "text \"" << testing::PrintToString(a) << "\" instead of \""
                                               << testing::PrintToString(e) << "\"";
        return testing::AssertionSuccess();
    }
    size_t bytes = ValueBytes(actual.vt);
    // Members of the union share one starting address, so the first bytes at llVal are the value
    // of any narrower type. For VT_UI1 a single byte is compared, and whatever lies in the other
    // seven is ignored.
    if (std::memcmp(&actual.llVal, &expected.llVal, bytes) != 0)
        return testing::AssertionFailure() << "value bits " << std::hex << actual.llVal << " instead of "
                                           << expected.llVal;
    return testing::AssertionSuccess();
}

// One row of the table. The result decides which check runs: on a success code the destination
// must match expected, on a failure expected is not read and the rows leave it as {}. The name
// also becomes the test's name through ParamName, so names have to stay distinct.
struct ConversionCase {
    const char* name;
    Variant source;
    VARTYPE target;
    HRESULT result;
    Variant expected;  // compared when the conversion succeeds
};

// GoogleTest finds this overload by argument type and uses it when it prints a parameter; without
// it the listing would show the raw bytes of the struct.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class VariantChangeTypeTable : public testing::TestWithParam<ConversionCase> {};

// The destination starts as a recognizable I4 99. After a failed conversion it must still be
// exactly that, which catches an implementation that clears or overwrites the destination before
// it knows the conversion will work. A new failing row gets this check without further effort.
TEST_P(VariantChangeTypeTable, ConvertsOrFailsLeavingTheDestination)
{
    const ConversionCase& c = GetParam();
    Variant destination = Of(VT_I4, 99);
    // The assertion ends the test on a wrong result code, so the value check below runs only when
    // its branch fits what really happened.
    ASSERT_EQ(VariantChangeType(&destination, &c.source, 0, c.target), c.result);
    if (SUCCEEDED(c.result))
        EXPECT_TRUE(SameValue(destination, c.expected));
    else
        EXPECT_TRUE(SameValue(destination, Of(VT_I4, 99)));
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
// The lowest value cannot be written as a plain literal: the minus sign is applied to
// 9223372036854775808, which does not fit a LONGLONG.
const LONGLONG INT64_LOWEST = std::numeric_limits<LONGLONG>::min();

// Range checks apply after rounding half to even. So 2147483647.5 becomes 2147483648 and overflows
// I4, while -2147483648.5 becomes -2147483648 and just fits. True is stored as 16 bits all set,
// hence I4 -1 and R8 -1, and UI1 255 as the one exception to the rule that -1 overflows an
// unsigned type. Of(VT_UI8, -1) is the UI8 maximum, since its 64 bits are all ones. Keep rows on
// both sides of a limit together when changing one.
INSTANTIATE_TEST_SUITE_P(
    Conversions, VariantChangeTypeTable,
    testing::Values(
        // numbers to text: locale-neutral, shortest round-trip form
        ConversionCase{"I4 5 gives text 5", Of(VT_I4, 5), VT_BSTR, S_OK, Text(L"5")},
        ConversionCase{"R8 2.5 gives text 2.5", Real(VT_R8, 2.5), VT_BSTR, S_OK, Text(L"2.5")},
        ConversionCase{"R8 0.1 gives text 0.1", Real(VT_R8, 0.1), VT_BSTR, S_OK, Text(L"0.1")},
        ConversionCase{"R4 0.1 gives text 0.1", Real(VT_R4, 0.1), VT_BSTR, S_OK, Text(L"0.1")},
        ConversionCase{"lowest I8 gives its digits", Of(VT_I8, INT64_LOWEST), VT_BSTR, S_OK,
                       Text(L"-9223372036854775808")},
        ConversionCase{"UI4 maximum gives its digits", Of(VT_UI4, 0xFFFFFFFF), VT_BSTR, S_OK, Text(L"4294967295")},
        ConversionCase{"true gives True", Variant(true), VT_BSTR, S_OK, Text(L"True")},
        ConversionCase{"false gives False", Variant(false), VT_BSTR, S_OK, Text(L"False")},
        ConversionCase{"DATE gives ISO text", Real(VT_DATE, 45000.5), VT_BSTR, S_OK, Text(L"2023-03-15 12:00:00")},
        ConversionCase{"whole DATE gives the day alone", Real(VT_DATE, -1.0), VT_BSTR, S_OK, Text(L"1899-12-29")},
        ConversionCase{"ERROR does not become text", Of(VT_ERROR, E_FAIL), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        // empty and null
        ConversionCase{"EMPTY gives empty text", Variant(), VT_BSTR, S_OK, Text(L"")},
        ConversionCase{"EMPTY gives 0", Variant(), VT_I4, S_OK, Of(VT_I4, 0)},
        ConversionCase{"EMPTY gives false", Variant(), VT_BOOL, S_OK, Variant(false)},
        ConversionCase{"NULL does not become a number", Variant(0, VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"NULL does not become text", Variant(0, VT_NULL), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"NULL stays NULL", Variant(0, VT_NULL), VT_NULL, S_OK, Variant(0, VT_NULL)},
        // ranges
        ConversionCase{"UI4 above 2147483647 overflows I4", Of(VT_UI4, 2147483648LL), VT_I4, DISP_E_OVERFLOW, {}},
        ConversionCase{"UI4 2147483647 fits I4", Of(VT_UI4, 2147483647), VT_I4, S_OK, Of(VT_I4, 2147483647)},
        ConversionCase{"I4 -1 overflows UI1", Of(VT_I4, -1), VT_UI1, DISP_E_OVERFLOW, {}},
        ConversionCase{"I4 255 fits UI1", Of(VT_I4, 255), VT_UI1, S_OK, Of(VT_UI1, 255)},
        ConversionCase{"I4 256 overflows UI1", Of(VT_I4, 256), VT_UI1, DISP_E_OVERFLOW, {}},
        ConversionCase{"I4 -129 overflows I1", Of(VT_I4, -129), VT_I1, DISP_E_OVERFLOW, {}},
        ConversionCase{"I8 -1 overflows UI8", Of(VT_I8, -1), VT_UI8, DISP_E_OVERFLOW, {}},
        ConversionCase{"UI8 maximum overflows I8", Of(VT_UI8, -1), VT_I8, DISP_E_OVERFLOW, {}},
        ConversionCase{"ERROR becomes I4", Of(VT_ERROR, E_FAIL), VT_I4, S_OK, Of(VT_I4, E_FAIL)},
        ConversionCase{"I4 becomes ERROR", Of(VT_I4, 5), VT_ERROR, S_OK, Of(VT_ERROR, 5)},
        // floating point to integers: half to even
        ConversionCase{"R8 2.5 rounds to 2", Real(VT_R8, 2.5), VT_I4, S_OK, Of(VT_I4, 2)},
        ConversionCase{"R8 3.5 rounds to 4", Real(VT_R8, 3.5), VT_I4, S_OK, Of(VT_I4, 4)},
        ConversionCase{"R8 -2.5 rounds to -2", Real(VT_R8, -2.5), VT_I4, S_OK, Of(VT_I4, -2)},
        ConversionCase{"R8 2.6 rounds to 3", Real(VT_R8, 2.6), VT_I2, S_OK, Of(VT_I2, 3)},
        ConversionCase{"R8 2147483647.5 overflows I4", Real(VT_R8, 2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
        ConversionCase{"R8 -2147483648.5 rounds into I4", Real(VT_R8, -2147483648.5), VT_I4, S_OK,
                       Of(VT_I4, -2147483647LL - 1)},
        ConversionCase{"NaN overflows I4", Real(VT_R8, NaN), VT_I4, DISP_E_OVERFLOW, {}},
        ConversionCase{"R8 2 to the 63 overflows I8", Real(VT_R8, 9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, {}},
        ConversionCase{"R8 1.8e19 fits UI8", Real(VT_R8, 1.8e19), VT_UI8, S_OK, Of(VT_UI8, 18000000000000000000ULL)},
        ConversionCase{"R8 1e300 overflows R4", Real(VT_R8, 1e300), VT_R4, DISP_E_OVERFLOW, {}},
        ConversionCase{"R8 1.5 becomes R4", Real(VT_R8, 1.5), VT_R4, S_OK, Real(VT_R4, 1.5)},
        ConversionCase{"R8 1e7 overflows DATE", Real(VT_R8, 1e7), VT_DATE, DISP_E_OVERFLOW, {}},
        ConversionCase{"I4 becomes DATE", Of(VT_I4, 2), VT_DATE, S_OK, Real(VT_DATE, 2.0)},
        // booleans
        ConversionCase{"true becomes I4 -1", Variant(true), VT_I4, S_OK, Of(VT_I4, -1)},
        ConversionCase{"true becomes UI1 255 as on Windows", Variant(true), VT_UI1, S_OK, Of(VT_UI1, 255)},
        ConversionCase{"true becomes R8 -1", Variant(true), VT_R8, S_OK, Real(VT_R8, -1.0)},
        ConversionCase{"I4 7 becomes true", Of(VT_I4, 7), VT_BOOL, S_OK, Variant(true)},
        ConversionCase{"R8 0 becomes false", Real(VT_R8, 0.0), VT_BOOL, S_OK, Variant(false)},
        // text to numbers
        ConversionCase{"text with spaces becomes I4", Text(L" 42 "), VT_I4, S_OK, Of(VT_I4, 42)},
        ConversionCase{"text 2.5 rounds to I4 2", Text(L"2.5"), VT_I4, S_OK, Of(VT_I4, 2)},
        ConversionCase{"text with exponent becomes R8", Text(L"-1.5e3"), VT_R8, S_OK, Real(VT_R8, -1500.0)},
        ConversionCase{"largest I8 text is exact", Text(L"9223372036854775807"), VT_I8, S_OK,
                       Of(VT_I8, 9223372036854775807LL)},
        ConversionCase{"text -5 overflows UI4", Text(L"-5"), VT_UI4, DISP_E_OVERFLOW, {}},
        ConversionCase{"text 1e400 overflows R8", Text(L"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
        ConversionCase{"words are no number", Text(L"abc"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"empty text is no number", Text(L""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"NULL text is no number", Text(nullptr), VT_I4, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"decimal comma is no number", Text(L"1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"hexadecimal is no number", Text(L"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"inf is no number", Text(L"inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"trailing junk is no number", Text(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"text does not become ERROR", Text(L"5"), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
        // text to booleans and dates
        ConversionCase{"TRUE in any case", Text(L"TRUE"), VT_BOOL, S_OK, Variant(true)},
        ConversionCase{"false in any case", Text(L" False "), VT_BOOL, S_OK, Variant(false)},
        ConversionCase{"a number becomes a boolean", Text(L"2"), VT_BOOL, S_OK, Variant(true)},
        ConversionCase{"yes is no boolean", Text(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"ISO day becomes DATE", Text(L"2023-03-15"), VT_DATE, S_OK, Real(VT_DATE, 45000.0)},
        ConversionCase{"time before day 0 counts away from it", Text(L"1899-12-29 06:00"), VT_DATE, S_OK,
                       Real(VT_DATE, -1.25)},
        ConversionCase{"no 30th of February", Text(L"2023-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"a number becomes DATE", Text(L"2.25"), VT_DATE, S_OK, Real(VT_DATE, 2.25)},
        // objects, arrays, references, bad types
        ConversionCase{"an object is no number", Variant(static_cast<IUnknown*>(nullptr)), VT_I4,
                       DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"an object is no text", Variant(static_cast<IUnknown*>(nullptr)), VT_BSTR,
                       DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"a number is no object", Of(VT_I4, 1), VT_UNKNOWN, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"a reference is read through", Reference(VT_I4, &s_referenced), VT_R8, S_OK,
                       Real(VT_R8, 12.0)},
        ConversionCase{"a VARIANT reference is read through", Reference(VT_VARIANT, &s_referencedVariant),
                       VT_BSTR, S_OK, Text(L"inner")},
        ConversionCase{"a NULL reference is refused", Reference(VT_I4, nullptr), VT_R8, E_INVALIDARG, {}},
        ConversionCase{"an array is no number", Of(VT_ARRAY | VT_I4, 0), VT_I4, DISP_E_TYPEMISMATCH, {}},
        ConversionCase{"a reference is no target", Of(VT_I4, 1), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, {}},
        ConversionCase{"an unknown type is no target", Of(VT_I4, 1), 0x7FF, DISP_E_BADVARTYPE, {}}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return ParamName(info.param.name); });

// Source and destination are the same variable, so the text has to be parsed before it is freed,
// and the result stored only afterwards. The way back gives "7" without the blanks, which shows
// that the text is made anew from the number.
TEST(VariantChangeType, ConvertsInPlaceFreeingTheOldText)
{
    Variant value = Text(L" 7 ");
    ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_I4), S_OK);
    EXPECT_TRUE(SameValue(value, Of(VT_I4, 7)));
    ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(value, Text(L"7")));
}

TEST(VariantChangeType, DatesRoundTripThroughText)
{
    // Day 0 is 1899-12-30, and the fraction is the time of day. 1.5 is noon of 1899-12-31; -1.25
    // is 06:00 on 1899-12-29, because the fraction counts away from zero even for negative days.
    // 36526.75 is 18:00 on 2000-01-01. The last two are the ends of the date range, 9999-12-31 and
    // 0100-01-01.
    for (double date : {0.0, 1.5, -1.25, 36526.75, 2958465.0, -657434.0}) {
        Variant value = Real(VT_DATE, date);
        ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK) << date;
        ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_DATE), S_OK) << date;
        // Allows a few units in the last place, since the time fraction is recomputed from hours,
        // minutes and seconds.
        EXPECT_DOUBLE_EQ(value.date, date);
    }
}

TEST(VariantChangeType, ObjectToItselfAddsAReference)
{
    // Declared before the variants that refer to it, so it is destroyed after they have released
    // it.
    CountedObject object;
    Variant source{static_cast<IUnknown*>(&object)};
    {
        // The inner scope ends the copy's life early. The count is 3 while source and copy both
        // hold the object and 2 once the copy has gone, so one reference was added and the same
        // one given back.
        Variant copy;
        ASSERT_EQ(VariantChangeType(&copy, &source, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(copy.punkVal, &object);
        EXPECT_EQ(object.references, 3);
    }
    EXPECT_EQ(object.references, 2);
}

TEST(VariantCopy, CopiesTextAndArraysDeeplyAndReferencesObjects)
{
    Variant text = Text(L"abc");
    VARIANT copy;
    // A plain VARIANT starts with an undefined type. VariantCopy clears its destination first, so
    // the type must be valid before the first copy.
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_TRUE(SameValue(copy, text));

    // Copying over a value frees the old one (the sanitizer build checks the BSTR is not leaked).
    Variant array;
    array.vt = VT_ARRAY | VT_BSTR;
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    // The array stores its own copy of the string, so the temporary may free its text at the end
    // of this statement. Index 1 is the second element, because the vector's lower bound is 0.
    ASSERT_EQ(SafeArrayPutElement(array.parray, &index, Text(L"second").bstrVal), S_OK);
    ASSERT_EQ(VariantCopy(&copy, &array), S_OK);
    EXPECT_NE(copy.parray, array.parray);
    BSTR element = nullptr;
    // Hands out a fresh BSTR that belongs to the caller, hence the SysFreeString below.
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &element), S_OK);
    EXPECT_STREQ(element, L"second");
    SysFreeString(element);

    CountedObject object;
    Variant holder{static_cast<IUnknown*>(&object)};
    ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
    EXPECT_EQ(object.references, 3);
    // The copy is a plain VARIANT without a destructor, so it has to be cleared by hand. The count
    // falling from 3 to 2 shows that clearing releases the object.
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(object.references, 2);
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

// Clearing the destination first would free the very text that is to be copied, so copying a value
// to itself has to leave it in place.
TEST(VariantCopy, ToItselfKeepsTheValue)
{
    Variant text = Text(L"same");
    ASSERT_EQ(VariantCopy(&text, &text), S_OK);
    EXPECT_TRUE(SameValue(text, Text(L"same")));
}

// A by-reference VARIANT does not own its target. Copying it copies the pointer, and clearing it
// only resets the type; the target is read after both clears and is still the test's to free.
TEST(VariantClear, LeavesTheTargetOfAReferenceAlone)
{
    BSTR target = SysAllocString(L"kept");
    VARIANT reference;
    reference.vt = VT_BSTR | VT_BYREF;
    reference.pbstrVal = &target;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &reference), S_OK);
    EXPECT_EQ(copy.pbstrVal, &target);
    ASSERT_EQ(VariantClear(&reference), S_OK);
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(reference.vt, VT_EMPTY);
    EXPECT_STREQ(target, L"kept");
    SysFreeString(target);
}

// Unlike VariantCopy, this follows the reference: the result is a plain VT_BSTR with its own
// string, not a second pointer to the target.
TEST(VariantCopyInd, CopiesTheValueAReferenceRefersTo)
{
    BSTR target = SysAllocString(L"value");
    VARIANT reference;
    reference.vt = VT_BSTR | VT_BYREF;
    reference.pbstrVal = &target;
    Variant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &reference), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, target);
    EXPECT_STREQ(copy.bstrVal, L"value");
    // In place: the reference becomes its own copy of the value.
    ASSERT_EQ(VariantCopyInd(&reference, &reference), S_OK);
    EXPECT_EQ(reference.vt, VT_BSTR);
    EXPECT_NE(reference.bstrVal, target);
    // After the in-place call the variable owns a string of its own, so two strings need freeing:
    // this one and the untouched target.
    VariantClear(&reference);
    SysFreeString(target);
}

TEST(VariantClearAndCopy, RefuseLockedArraysAndBadTypes)
{
    VARIANT array;
    array.vt = VT_ARRAY | VT_R8;
    array.parray = SafeArrayCreateVector(VT_R8, 0, 3);
    // While the lock is held, clearing must fail and keep the type, so that the array can still be
    // unlocked and then freed by the second clear.
    ASSERT_EQ(SafeArrayLock(array.parray), S_OK);
    EXPECT_EQ(VariantClear(&array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(array.vt, VT_ARRAY | VT_R8);
    ASSERT_EQ(SafeArrayUnlock(array.parray), S_OK);
    EXPECT_EQ(VariantClear(&array), S_OK);

    VARIANT bad, target;
    // Only the type is set, because the calls below have to refuse on the type alone without
    // looking at the value.
    bad.vt = 0x7FF;
    VariantInit(&target);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&target, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&target, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    // The destination has an invalid type here, yet the answer is E_INVALIDARG, so the null source
    // is noticed before the destination is cleared.
    EXPECT_EQ(VariantCopy(&bad, nullptr), E_INVALIDARG);
}
}  // namespace
