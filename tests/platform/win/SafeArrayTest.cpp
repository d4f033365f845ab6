/*
 * Checks the SAFEARRAY functions from creation to destruction. Most tests hold the array in an
 * owning pointer whose deleter also asserts that destruction succeeds, so a lock left behind fails
 * the test. Elements go in and out by index and are also read through the raw data, which shows
 * both the storage order and who owns texts, variants and objects. The remaining tests cover
 * copying, locking, resizing and sizes that do not fit.
 */
#include "platform/win/oleauto.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// Destroys the array when its pointer goes out of scope. unique_ptr does not call it for null, so
// a failed creation causes no second failure here.
struct ArrayDeleter {
    void operator()(SAFEARRAY* array) const { EXPECT_EQ(SafeArrayDestroy(array), S_OK); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// Creates a three-element vector of each supported type and asks for its element size and type.
// Strings and interfaces are stored as pointers, so their size follows the platform.
TEST(SafeArrayFunctions, ElementTypesHaveTheirSizes)
{
    const struct {
        VARTYPE type;
        UINT size;
    } types[] = {{VT_R8, 8},    {VT_R4, 4},   {VT_I4, 4},    {VT_I2, 2},    {VT_I1, 1},      {VT_UI1, 1},
                 {VT_UI2, 2},   {VT_UI4, 4},  {VT_I8, 8},    {VT_UI8, 8},   {VT_INT, 4},     {VT_UINT, 4},
                 {VT_BOOL, 2},  {VT_ERROR, 4}, {VT_DATE, 8},  {VT_BSTR, sizeof(BSTR)},        {VT_VARIANT, 16},
                 {VT_UNKNOWN, sizeof(IUnknown*)}, {VT_DISPATCH, sizeof(IUnknown*)}};
    for (const auto& t : types) {
        ArrayPtr array(SafeArrayCreateVector(t.type, 0, 3));
        ASSERT_TRUE(array) << t.type;
        EXPECT_EQ(SafeArrayGetElemsize(array.get()), t.size) << t.type;
        VARTYPE type = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(array.get(), &type), S_OK);
        EXPECT_EQ(type, t.type);
    }
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (VARTYPE unsupported : {VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(VT_CY), VARTYPE(VT_DECIMAL),
                                VARTYPE(VT_RECORD), VARTYPE(VT_I4 | VT_BYREF)})
        EXPECT_EQ(SafeArrayCreateVector(unsupported, 0, 3), nullptr) << unsupported;
}

// Two dimensions: the first (1..3) varies fastest; bounds are stored last dimension first.
TEST(SafeArrayFunctions, IndicesNameTheFirstDimensionFirst)
{
    // Each bound is a count and a lower bound: {3, 1} covers 1 to 3 and {2, -1} covers -1 to 0.
    // The caller lists the first dimension first, the opposite of the stored order.
    SAFEARRAYBOUND bounds[] = {{3, 1}, {2, -1}};
    ArrayPtr array(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_TRUE(array);
    EXPECT_EQ(SafeArrayGetDim(array.get()), 2u);
    EXPECT_EQ(array->rgsabound[0].lLbound, -1);  // the last dimension
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 2, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 2, &upper), S_OK);
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, 0);

    for (LONG j = -1; j <= 0; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            LONG indices[] = {i, j};
            // Makes each value reveal its indices: {1, -1} gives 9 and {3, 0} gives 30.
            LONG value = 10 * i + j;
            ASSERT_EQ(SafeArrayPutElement(array.get(), indices, &value), S_OK);
        }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array.get(), reinterpret_cast<void**>(&data)), S_OK);
    // The position is (i - 1) + 3 * (j + 1), so {3, 0} is at 2 + 3 = 5, the last place.
    EXPECT_EQ(std::vector<LONG>(data, data + 6), (std::vector<LONG>{9, 19, 29, 10, 20, 30}));
    // Balances the access above; a locked array could not be destroyed by its owner.
    ASSERT_EQ(SafeArrayUnaccessData(array.get()), S_OK);
    LONG indices[] = {3, 0}, value = 0;
    ASSERT_EQ(SafeArrayGetElement(array.get(), indices, &value), S_OK);
    EXPECT_EQ(value, 30);
}

TEST(SafeArrayFunctions, BadIndicesAndDimensionsAreRefused)
{
    SAFEARRAYBOUND bounds[] = {{3, 1}, {2, -1}};
    ArrayPtr array(SafeArrayCreate(VT_R8, 2, bounds));
    double value = 0;
    void* element = &value;
    // Each pair is wrong in one index only, by one step: below and above 1 to 3, then above and
    // below -1 to 0.
    for (auto indices : {std::vector<LONG>{0, -1}, {4, -1}, {1, 1}, {1, -2}}) {
        EXPECT_EQ(SafeArrayGetElement(array.get(), indices.data(), &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(array.get(), indices.data(), &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPtrOfIndex(array.get(), indices.data(), &element), DISP_E_BADINDEX);
    }
    LONG bound;
    // Dimensions count from 1, so 0 and 3 both lie outside a two-dimensional array.
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 3, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
    LONG good[] = {1, -1};
    EXPECT_EQ(SafeArrayGetElement(array.get(), good, nullptr), E_INVALIDARG);
}

TEST(SafeArrayFunctions, TextVariantAndObjectElementsAreCopied)
{
    ArrayPtr texts(SafeArrayCreateVector(VT_BSTR, 0, 2));
    LONG index = 0;
    BSTR source = SysAllocString(L"put");
    // A string is passed as the BSTR itself, not as its address, whereas reading needs the address
    // of a BSTR. The array keeps its own copy, so the source is freed right away.
    ASSERT_EQ(SafeArrayPutElement(texts.get(), &index, source), S_OK);
    SysFreeString(source);
    ASSERT_EQ(SafeArrayPutElement(texts.get(), &index, nullptr), S_OK);  // frees the previous text
    // A value that is not null, to prove that reading an empty element really writes null.
    BSTR fetched = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(SafeArrayGetElement(texts.get(), &index, &fetched), S_OK);
    EXPECT_EQ(fetched, nullptr);
    index = 1;
    source = SysAllocString(L"again");
    ASSERT_EQ(SafeArrayPutElement(texts.get(), &index, source), S_OK);
    ASSERT_EQ(SafeArrayGetElement(texts.get(), &index, &fetched), S_OK);
    // The fetched text is a copy that the caller must free, separately from the source and the
    // element.
    EXPECT_NE(fetched, source);
    EXPECT_STREQ(fetched, L"again");
    SysFreeString(fetched);
    SysFreeString(source);

    ArrayPtr variants(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(L"inside");
    index = 0;
    ASSERT_EQ(SafeArrayPutElement(variants.get(), &index, &value), S_OK);
    // Clearing the original shows that the array holds its own copy of the text inside the
    // variant.
    VariantClear(&value);
    ASSERT_EQ(SafeArrayGetElement(variants.get(), &index, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_STREQ(value.bstrVal, L"inside");
    VariantClear(&value);

    CountedObject first, second;
    {
        ArrayPtr objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
        ASSERT_EQ(SafeArrayPutElement(objects.get(), &index, static_cast<IUnknown*>(&first)), S_OK);
        // Storing the same object again must take one reference and drop one, leaving the count at
        // 2: the object's own and the array's.
        ASSERT_EQ(SafeArrayPutElement(objects.get(), &index, static_cast<IUnknown*>(&first)), S_OK);
        EXPECT_EQ(first.references, 2);
        ASSERT_EQ(SafeArrayPutElement(objects.get(), &index, static_cast<IUnknown*>(&second)), S_OK);
        EXPECT_EQ(first.references, 1);
        IUnknown* fetchedObject = nullptr;
        ASSERT_EQ(SafeArrayGetElement(objects.get(), &index, &fetchedObject), S_OK);
        EXPECT_EQ(fetchedObject, &second);
        // Its own reference, the array's and the one handed out by the read, which the Release
        // below returns.
        EXPECT_EQ(second.references, 3);
        fetchedObject->Release();
    }
    EXPECT_EQ(second.references, 1);  // destroying the array released its element
}

TEST(SafeArrayFunctions, CopyIsDeepAndKeepsTheBounds)
{
    // The first dimension runs from 5 to 6 and the second holds only 7, so {6, 7} is the last
    // element.
    SAFEARRAYBOUND bounds[] = {{2, 5}, {1, 7}};
    ArrayPtr texts(SafeArrayCreate(VT_BSTR, 2, bounds));
    LONG indices[] = {6, 7};
    BSTR text = SysAllocString(L"copied");
    ASSERT_EQ(SafeArrayPutElement(texts.get(), indices, text), S_OK);
    SysFreeString(text);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(texts.get(), &raw), S_OK);
    ArrayPtr copy(raw);
    LONG lower = 0;
    ASSERT_EQ(SafeArrayGetLBound(copy.get(), 2, &lower), S_OK);
    EXPECT_EQ(lower, 7);
    BSTR* original = nullptr;
    BSTR* copied = nullptr;
    // This gives the address of the slot inside each array, without copying. The texts stay owned
    // by the arrays and must not be freed here.
    ASSERT_EQ(SafeArrayPtrOfIndex(texts.get(), indices, reinterpret_cast<void**>(&original)), S_OK);
    ASSERT_EQ(SafeArrayPtrOfIndex(copy.get(), indices, reinterpret_cast<void**>(&copied)), S_OK);
    EXPECT_NE(*copied, *original);
    EXPECT_STREQ(*copied, L"copied");
    // Copying null succeeds and yields null. Overwriting raw loses nothing, since copy already
    // owns that array.
    EXPECT_EQ(SafeArrayCopy(nullptr, &raw), S_OK);
    EXPECT_EQ(raw, nullptr);
}

TEST(SafeArrayFunctions, LockedArraysCannotBeDestroyedOrResized)
{
    // Held as a plain pointer because the first attempt to destroy it must fail; the last call of
    // the test frees it.
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 4);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    // Accessing the data counts as a lock too, so two releases are needed, and a third is an
    // error.
    EXPECT_EQ(array->cLocks, 2u);
    SAFEARRAYBOUND smaller{1, 0};
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(array, &smaller), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(array), S_OK);
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayFunctions, RedimChangesTheLastDimensionAndFreesDroppedElements)
{
    SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 0}};
    ArrayPtr texts(SafeArrayCreate(VT_BSTR, 2, bounds));
    // Fills the second row of all three columns, leaving the first row null.
    for (LONG j = 0; j < 3; ++j) {
        LONG indices[] = {1, j};
        BSTR text = SysAllocString(L"x");
        ASSERT_EQ(SafeArrayPutElement(texts.get(), indices, text), S_OK);
        SysFreeString(text);
    }
    SAFEARRAYBOUND shorter{1, 0};
    ASSERT_EQ(SafeArrayRedim(texts.get(), &shorter), S_OK);  // the sanitizer build sees the freed texts
    // Elements keep their position, not their index: the text stored at {1, 0} is now found at {1,
    // 10}. The new range is 10 to 10 + 4 - 1 = 13, and the added elements are null.
    SAFEARRAYBOUND longer{4, 10};
    ASSERT_EQ(SafeArrayRedim(texts.get(), &longer), S_OK);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(texts.get(), 2, &upper), S_OK);
    EXPECT_EQ(upper, 13);
    LONG kept[] = {1, 10}, added[] = {1, 13};
    BSTR text = nullptr;
    ASSERT_EQ(SafeArrayGetElement(texts.get(), kept, &text), S_OK);
    EXPECT_STREQ(text, L"x");
    SysFreeString(text);
    ASSERT_EQ(SafeArrayGetElement(texts.get(), added, &text), S_OK);
    EXPECT_EQ(text, nullptr);
}

TEST(SafeArrayFunctions, HostileSizesFailCleanly)
{
    // About 2^64 elements of 16 bytes, a total that does not even fit in 64 bits.
    SAFEARRAYBOUND huge[] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32-bit arithmetic and look like an empty
    // array.
    SAFEARRAYBOUND beyondFourBillion[] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, beyondFourBillion), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0x7FFFFFFF, 2), nullptr);  // the upper bound would not fit
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, huge), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);

    SAFEARRAYBOUND bounds[] = {{0x10000, 0}, {1, 0}};
    ArrayPtr array(SafeArrayCreate(VT_UI1, 2, bounds));
    ASSERT_TRUE(array);
    // The array has 0x10000 elements in one column; this many columns would again make 2^32.
    SAFEARRAYBOUND tooLong{0x10000, 0};
    EXPECT_EQ(SafeArrayRedim(array.get(), &tooLong), E_OUTOFMEMORY);
    // Its upper bound would be 0x7FFFFFFF + 1, beyond a LONG. That is an invalid argument, not a
    // lack of memory.
    SAFEARRAYBOUND unreachable{2, 0x7FFFFFFF};
    EXPECT_EQ(SafeArrayRedim(array.get(), &unreachable), E_INVALIDARG);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(array.get(), 2, &upper), S_OK);
    // After both refusals the last dimension still ends at 0, so a failed resize leaves the bounds
    // alone.
    EXPECT_EQ(upper, 0);
}
}  // namespace
