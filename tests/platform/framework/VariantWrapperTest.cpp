/*
 * Checks Variant, a VARIANT with one extra pointer that caches its text form, and then the buffer
 * ownership of String816. Failed constructions and conversions throw an HRESULT, so those tests
 * catch it and record a failure if nothing is thrown. AsText fills the cache; copying, assigning
 * and taking the address free it, and the tests watch this through Cache. The object test counts
 * references to show that copies share an object and release it at the end of their scope.
 */
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {
// A virtual function or another data member would change the size and break this.
static_assert(sizeof(Variant) == sizeof(VARIANT) + sizeof(void*), "a VARIANT followed by the cache pointer");

TEST(VariantWrapper, LongAndTypeConstructor)
{
    // Comparing all 8 bytes also catches leftovers above a short value. The 5 becomes
    // VARIANT_TRUE, 0xFFFF in the low 16 bits with zeros above; E_FAIL is not sign-extended; and
    // VT_NULL drops the 9 altogether.
    const struct {
        LONG value;
        VARTYPE type;
        LONGLONG bits;  // the 8 value bytes
    } cases[] = {{5, VT_BOOL, VARIANT_TRUE & 0xFFFF}, {0, VT_BOOL, 0},  {7, VT_I4, 7},
                 {E_FAIL, VT_ERROR, 0x80004005}, {9, VT_NULL, 0}};
    for (const auto& c : cases) {
        Variant value(c.value, c.type);
        EXPECT_EQ(value.vt, c.type) << c.value;
        EXPECT_EQ(value.llVal, c.bits) << c.type;
    }
    for (VARTYPE refused : {VT_R8, VT_I2, VT_BSTR, VT_EMPTY}) {
        try {
            Variant value(1, refused);
            ADD_FAILURE() << "no exception for type " << refused;
        } catch (HRESULT hr) {
            EXPECT_EQ(hr, E_INVALIDARG);
        }
    }
}

TEST(VariantWrapper, ConversionsToNumbersLeaveTheValue)
{
    EXPECT_EQ(static_cast<double>(Variant(2.75)), 2.75);
    Variant seven(7, VT_I4);
    EXPECT_EQ(static_cast<double>(seven), 7.0);
    EXPECT_EQ(seven.vt, VT_I4);
    // 2.5 converts to 2, so halves are not simply rounded up.
    EXPECT_EQ(static_cast<LONG>(Variant(2.5)), 2);
    EXPECT_EQ(static_cast<LONG>(Variant(L" 12 ")), 12);
    Variant words(L"no number");
    try {
        static_cast<void>(static_cast<double>(words));
        ADD_FAILURE() << "no exception";
    } catch (HRESULT hr) {
        EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
    }
    // The failed conversion must leave the text in place.
    EXPECT_EQ(words.vt, VT_BSTR);
    try {
        // 3e9 is above the LONG maximum of 2147483647, which is reported as an overflow, not
        // wrapped.
        static_cast<void>(static_cast<LONG>(Variant(3e9)));
        ADD_FAILURE() << "no exception";
    } catch (HRESULT hr) {
        EXPECT_EQ(hr, DISP_E_OVERFLOW);
    }
}

TEST(VariantWrapper, CopyingFreesTheSourceCacheAndKeepsEqualValues)
{
    Variant source(L"text");
    EXPECT_STREQ(source.AsText(), L"text");
    ASSERT_NE(source.Cache(), nullptr);
    // Copying changes the source too: its cache is freed, though its value stays. The copy gets
    // its own string buffer, so each can free its own.
    Variant copy(source);
    EXPECT_EQ(source.Cache(), nullptr);
    EXPECT_STREQ(copy.bstrVal, L"text");
    EXPECT_NE(copy.bstrVal, source.bstrVal);

    Variant target(1.5);
    // Fills both caches first, so the assignment has one to free on each side.
    target.AsText();
    source.AsText();
    target = source;
    EXPECT_EQ(target.Cache(), nullptr);
    EXPECT_EQ(source.Cache(), nullptr);
    EXPECT_STREQ(target.bstrVal, L"text");
}

TEST(VariantWrapper, SelfAssignmentKeepsTheValue)
{
    Variant value(L"kept");
    Variant& alias = value;
    // An assignment that cleared the target before reading the source would lose the text here.
    value = alias;
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_STREQ(value.bstrVal, L"kept");
}

TEST(VariantWrapper, AddressFreesTheCacheWithoutClearing)
{
    Variant value(42, VT_I4);
    EXPECT_STREQ(value.AsText(), L"42");
    // The overloaded & frees the cache, because a caller could change the value through the
    // pointer and leave the cached text out of date. std::addressof in the next check bypasses the
    // overload and gives the plain address.
    VARIANT* raw = &value;
    EXPECT_EQ(raw, static_cast<VARIANT*>(std::addressof(value)));
    EXPECT_EQ(value.Cache(), nullptr);
    EXPECT_EQ(raw->vt, VT_I4);
    EXPECT_EQ(raw->lVal, 42);
}

TEST(VariantWrapper, ClearAndChangeType)
{
    Variant value(5, VT_I4);
    value.ChangeType(VT_BSTR);
    EXPECT_STREQ(value.bstrVal, L"5");
    // True is stored as VARIANT_TRUE, which is -1, so it converts to -1.0. With a second argument,
    // ChangeType converts that variant into this one and replaces the "5".
    Variant other(true);
    value.ChangeType(VT_R8, &other);
    EXPECT_EQ(value.dblVal, -1.0);
    value.Clear();
    EXPECT_EQ(value.vt, VT_EMPTY);
    try {
        value.ChangeType(VT_UNKNOWN);
        ADD_FAILURE() << "no exception";
    } catch (HRESULT hr) {
        EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
    }
}

TEST(VariantWrapper, ObjectsAreReferenced)
{
    CountedObject object;
    {
        Variant value(static_cast<IUnknown*>(&object));
        EXPECT_EQ(object.references, 2);
        Variant copy(value);
        EXPECT_EQ(object.references, 3);
    }
    EXPECT_EQ(object.references, 1);
}

TEST(VariantWrapper, IntegerAndNumericTypes)
{
    // Booleans, dates and error codes are stored as numbers but do not count as numeric. VT_BYREF
    // is ignored in the decision, while VT_ARRAY rules a type out.
    const struct {
        VARTYPE type;
        bool integer, numeric;
    } cases[] = {{VT_I1, true, true},        {VT_I2, true, true},       {VT_I4, true, true},
                 {VT_I8, true, true},        {VT_INT, true, true},      {VT_UI1, true, true},
                 {VT_UI2, true, true},       {VT_UI4, true, true},      {VT_UI8, true, true},
                 {VT_UINT, true, true},      {VT_R4, false, true},      {VT_R8, false, true},
                 {VT_BOOL, false, false},    {VT_DATE, false, false},   {VT_BSTR, false, false},
                 {VT_EMPTY, false, false},   {VT_ERROR, false, false},  {VT_I4 | VT_BYREF, true, true},
                 {VT_ARRAY | VT_I4, false, false}};
    for (const auto& c : cases) {
        Variant value;
        value.vt = c.type;  // only the type is looked at
        EXPECT_EQ(value.IsInteger(), c.integer) << c.type;
        EXPECT_EQ(value.IsNumeric(), c.numeric) << c.type;
        // Reset before the destructor runs, since a type such as VT_BSTR or VT_ARRAY would make it
        // treat a value that was never set as something to free.
        value.vt = VT_EMPTY;
    }
}

TEST(String816, DeletesOnlyTheBufferItOwns)
{
    char borrowed8[] = "borrowed";
    wchar_t borrowedWide[] = L"borrowed";
    // The flag owns8 selects the buffer that the destructor deletes. The other pointer refers to a
    // local array, which must not be passed to delete.
    auto* owning8 = new String816;
    owning8->text8 = new char[4]{"abc"};
    owning8->textWide = borrowedWide;
    owning8->owns8 = true;
    delete owning8;  // the sanitizer build reports a bad free or a leak if the wrong one goes
    // Here owns8 keeps its default, and the wide buffer is the one to be deleted.
    auto* owningWide = new String816;
    owningWide->text8 = borrowed8;
    owningWide->textWide = new wchar_t[4]{L"abc"};
    delete owningWide;
}
}  // namespace
