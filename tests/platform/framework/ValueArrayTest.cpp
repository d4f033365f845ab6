// The platform's arrays: plain-value arrays and the aggregatable object array.
#include "interfaces/values.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

namespace {

ComPtr<ILongArray> LongsOf(std::initializer_list<LONG> values)
{
    auto array = Create<ILongArray>(CLSID_LongArray);
    for (LONG value : values)
        array->Add(value);
    return array;
}

// Copies the array out through its interface, so that a whole array can be compared with a vector
// in one check.
std::vector<LONG> Contents(ILongArray* array)
{
    LONG count = 0;
    array->get_Count(&count);
    std::vector<LONG> values(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        array->get_Element(i, &values[static_cast<size_t>(i)]);
    return values;
}

TEST(ValueArrays, InsertBeforeAPositionAppendAtMinusOneOrTheCountAndRefuseAnyOtherPosition)
{
    struct Row {
        const char* sentence;
        LONG index;
        HRESULT expected;
        std::vector<LONG> after;
    };
    // Each row inserts 9 into {1, 2}. Both -1 and the count of 2 append; a refused index must
    // leave the array as it was.
    const Row rows[] = {
        {"insert at 0 goes first", 0, S_OK, {9, 1, 2}},
        {"insert at 1 goes between", 1, S_OK, {1, 9, 2}},
        {"insert at the count appends", 2, S_OK, {1, 2, 9}},
        {"insert at -1 appends", -1, S_OK, {1, 2, 9}},
        {"insert past the count is refused", 3, E_INVALIDARG, {1, 2}},
        {"insert at -2 is refused", -2, E_INVALIDARG, {1, 2}},
    };
    for (const Row& row : rows) {
        // A new array for each row keeps one insertion from shifting the positions of the next.
        auto array = LongsOf({1, 2});
        EXPECT_EQ(array->Insert(row.index, 9), row.expected) << row.sentence;
        EXPECT_EQ(Contents(array.Get()), row.after) << row.sentence;
    }
}

TEST(ValueArrays, ReadAndRemoveOnlyInsideTheArray)
{
    auto array = LongsOf({4, 5, 6});
    LONG value = 0;
    EXPECT_EQ(array->get_Element(-1, &value), E_INVALIDARG);
    EXPECT_EQ(array->get_Element(3, &value), E_INVALIDARG);
    EXPECT_EQ(array->get_Element(0, nullptr), E_POINTER);
    EXPECT_EQ(array->Remove(3), E_INVALIDARG);
    EXPECT_EQ(array->Remove(1), S_OK);
    EXPECT_EQ(Contents(array.Get()), (std::vector<LONG>{4, 6}));
    // RemoveAll leaves a usable empty array, in which even position 0 is out of range.
    EXPECT_EQ(array->RemoveAll(), S_OK);
    EXPECT_EQ(array->Remove(0), E_INVALIDARG);
    EXPECT_EQ(array->get_Count(nullptr), E_POINTER);
}

TEST(ValueArrays, EachKindKeepsItsValuesThroughAStream)
{
    auto longs = LongsOf({-7, 0, 2147483647});
    auto copiedLongs = RoundTripAs<ILongArray>(longs.Get());
    EXPECT_EQ(Contents(copiedLongs.Get()), (std::vector<LONG>{-7, 0, 2147483647}));

    auto doubles = Create<IDoubleArray>(CLSID_DoubleArray);
    doubles->Add(0.5);
    doubles->Add(-1e300);
    auto copiedDoubles = RoundTripAs<IDoubleArray>(doubles.Get());
    double d = 0;
    ASSERT_EQ(copiedDoubles->get_Element(1, &d), S_OK);
    EXPECT_EQ(d, -1e300);

    auto strings = Create<IStringArray>(CLSID_StrArray);
    strings->Add(L"first");
    // A null string is stored as an entry of its own. After the insertion at 0 the order is
    // zeroth, first, null, so index 2 reads back as empty text.
    strings->Add(nullptr);
    strings->Insert(0, L"zeroth");
    auto copiedStrings = RoundTripAs<IStringArray>(strings.Get());
    BString text;
    ASSERT_EQ(copiedStrings->get_Element(0, &text), S_OK);
    EXPECT_STREQ(text, L"zeroth");
    ASSERT_EQ(copiedStrings->get_Element(2, &text), S_OK);
    EXPECT_STREQ(text, L"");

    auto variants = Create<IVariantArray>(CLSID_VarArray);
    variants->Add(Variant(L"text"));
    variants->Add(Variant(2.5));
    // The third variant holds an object, so saving the variant array has to save the whole long
    // array inside it, and loading has to recreate it.
    variants->Add(Variant(static_cast<IUnknown*>(longs.Get())));
    auto copiedVariants = RoundTripAs<IVariantArray>(variants.Get());
    Variant element;
    ASSERT_EQ(copiedVariants->get_Element(2, &element), S_OK);
    ASSERT_EQ(element.vt, VT_UNKNOWN);
    auto nested = QueryTo<ILongArray>(element.punkVal);
    ASSERT_TRUE(nested);
    EXPECT_EQ(Contents(nested.Get()), (std::vector<LONG>{-7, 0, 2147483647}));

    // All four arrays go through the same two checks: data cut short must fail to load, and the
    // XML form must survive a round trip.
    for (IUnknown* array : {static_cast<IUnknown*>(longs.Get()), static_cast<IUnknown*>(doubles.Get()),
                            static_cast<IUnknown*>(strings.Get()), static_cast<IUnknown*>(variants.Get())}) {
        ExpectTruncatedDataFails(array);
        XmlRoundTrip(array);
    }
}

TEST(VariantArray, KeepsAReferencedValueAsTheValueItself)
{
    auto variants = Create<IVariantArray>(CLSID_VarArray);
    LONG target = 5;
    VARIANT reference;
    VariantInit(&reference);
    // The variant points at target instead of holding a number. Add has to read the 5 at once and
    // store it as a plain VT_I4; if it kept the pointer, the later change to 6 would show through,
    // and the entry would dangle once target was gone.
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &target;
    ASSERT_EQ(variants->Add(reference), S_OK);
    target = 6;
    Variant element;
    ASSERT_EQ(variants->get_Element(0, &element), S_OK);
    EXPECT_EQ(element.vt, VT_I4);
    EXPECT_EQ(element.lVal, 5);
}

TEST(ValueArrays, HostileCountsFailToLoad)
{
    // Each block is six bytes, a 16-bit version and a 32-bit count, with no elements after them.
    // The first claims 2147483647 elements that are not there, so the load must fail with E_FAIL.
    const auto hugeCount = Bytes().Add(SHORT{1}).Add(LONG{0x7FFFFFFF}).Get();
    const auto negativeCount = Bytes().Add(SHORT{1}).Add(LONG{-1}).Get();
    // The count of 0 is valid here, so only the version number 2 can cause the failure.
    const auto laterVersion = Bytes().Add(SHORT{2}).Add(LONG{0}).Get();
    for (const CLSID& clsid : {CLSID_LongArray, CLSID_DoubleArray, CLSID_VarArray, CLSID_StrArray, CLSID_Array}) {
        EXPECT_EQ(LoadData(clsid, hugeCount), E_FAIL);
        EXPECT_EQ(LoadData(clsid, negativeCount), E_FAIL);
        EXPECT_EQ(LoadData(clsid, laterVersion), E_FAIL);
    }
}

}  // namespace

// An interface that the inner array does not know. Getting it from an array pointer therefore
// proves that the query went to the outer object.
TOVI_DECLARE_IID(IOuterOnly, "5C0B3E59-7D4A-4E8C-A0F2-6B1D3C9E7A21")
struct IOuterOnly : IUnknown {
    using InterfaceBase = IUnknown;
};

namespace {

// ---- Array ------------------------------------------------------------------------------------

// An object that aggregates a platform Array: it answers IOuterOnly itself and hands every other
// interface to the inner array.
class Outer final : public IOuterOnly {
public:
    // COM lets an aggregated object be created only through IID_IUnknown, and the pointer returned
    // is the inner object's own IUnknown, which does not delegate. The members have their initial
    // values before this body runs, so the array may already call back into this object. The
    // result is stored for the test to check.
    Outer() { created = CoCreateInstance(CLSID_Array, this, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()); }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // IUnknown must be answered here and not by the inner array, because the outer object is
        // the identity of the whole pair.
        if (iid == IID_IUnknown || iid == IID_IOuterOnly) {
            *out = static_cast<IOuterOnly*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    // Only counts and never deletes, as the test keeps this object on the stack.
    ULONG Release() override { return static_cast<ULONG>(--references); }

    LONG references = 1;
    HRESULT created = E_FAIL;
    // Declared last and so destroyed first, while the reference count that the inner array may
    // still use exists.
    ComPtr<IUnknown> inner;
};

TEST(Array, AnAggregatedArrayDelegatesToItsOuterObjectAndAnswersNoClone)
{
    Outer outer;
    ASSERT_EQ(outer.created, S_OK);
    // Taken after creation, so that later counts are compared with whatever the aggregation left.
    const LONG start = outer.references;
    {
        // The inner scope releases all these pointers before the final count is compared with the
        // start.
        ComPtr<IArray> array;
        ASSERT_EQ(outer.QueryInterface(IID_IArray, array.PutVoid()), S_OK);
        EXPECT_EQ(outer.references, start + 1);  // the array's reference counts on the outer object
        ComPtr<IOuterOnly> back;
        EXPECT_EQ(array->QueryInterface(IID_IOuterOnly, back.PutVoid()), S_OK);
        // COM identity: asking any interface of an object for IUnknown must give the same pointer,
        // here the outer object's.
        ComPtr<IUnknown> identity;
        ASSERT_EQ(array->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(static_cast<IOuterOnly*>(&outer)));
        ComPtr<IClone> clone;
        EXPECT_EQ(array->QueryInterface(IID_IClone, clone.PutVoid()), E_NOINTERFACE);
        EXPECT_EQ(array->Add(nullptr), S_OK);
    }
    EXPECT_EQ(outer.references, start);

    ComPtr<IArray> refused;
    // Asking for anything but IUnknown while passing an outer object is refused, and the output
    // stays null.
    EXPECT_EQ(CoCreateInstance(CLSID_Array, &outer, CLSCTX_INPROC_SERVER, IID_IArray, refused.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(refused);
}

TEST(Array, HoldsObjectsAndNullEntriesThroughReplaceAndAStream)
{
    auto array = Create<IArray2>(CLSID_Array);
    auto first = LongsOf({1});
    auto second = LongsOf({2});
    ASSERT_EQ(array->Add(first.Get()), S_OK);
    ASSERT_EQ(array->Add(nullptr), S_OK);
    ASSERT_EQ(array->Replace(1, second.Get()), S_OK);
    // The array goes from {first, null} to {first, second} by Replace, then to {null, first,
    // second}. Replace does not append, so index 3, equal to the count, is refused.
    ASSERT_EQ(array->Insert(0, nullptr), S_OK);
    EXPECT_EQ(array->Replace(3, first.Get()), E_INVALIDARG);

    auto copy = RoundTripAs<IArray>(array.Get());
    LONG count = 0;
    copy->get_Count(&count);
    ASSERT_EQ(count, 3);
    ComPtr<IUnknown> element;
    ASSERT_EQ(copy->get_Element(0, element.Put()), S_OK);
    EXPECT_FALSE(element);
    ASSERT_EQ(copy->get_Element(2, element.Put()), S_OK);
    EXPECT_EQ(Contents(element.As<ILongArray>().Get()), (std::vector<LONG>{2}));
    EXPECT_EQ(copy->get_Element(3, element.Put()), E_INVALIDARG);
    ExpectTruncatedDataFails(array.Get());
    XmlRoundTrip(array.Get());
}

}  // namespace
