// Pixel-type traits, the saturating store, ranges, and the NoData VARIANT helpers.
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelTypes.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

namespace {

// StorePixel of value into type, read back as a double.
double StoredAs(rstPixelType type, double value)
{
    // No case expects this value, so a visitor that never calls the lambda shows up as a mismatch.
    double result = -12345;
    VisitPixelType(type, [&](auto tag) {
        // The cast to double loses nothing for integers up to 32 bits or for floats, so callers
        // can compare exactly. For a complex type the tag stores one component, not the pair.
        result = static_cast<double>(StorePixel<decltype(tag)>(value));
        return S_OK;
    });
    return result;
}

TEST(PixelTypesTest, StorePixelSaturatesAndRoundsHalfAwayFromZero)
{
    struct Case {
        rstPixelType type;
        double value, expected;
    };
    // 2.5 to 3 tells rounding away from zero from rounding to even, which would give 2. Rounding
    // must not escape the clamp: 65535.5 would round to 65536, which u16 cannot hold, and ends at
    // 65535. Float clamps a finite 1e40 to FLT_MAX but keeps an infinity.
    const Case cases[] = {
        {PT_UCHAR, 2.5, 3},       {PT_UCHAR, 3.5, 4},          {PT_UCHAR, 2.49999, 2},    {PT_UCHAR, -0.5, 0},
        {PT_UCHAR, 1e300, 255},   {PT_UCHAR, -Inf, 0},         {PT_UCHAR, NaN, 0},        {PT_U1, 0.7, 1},
        {PT_U2, 9, 3},            {PT_U4, 14.5, 15},           {PT_CHAR, -2.5, -3},       {PT_CHAR, -200, -128},
        {PT_SHORT, 32767.4, 32767}, {PT_USHORT, 65535.5, 65535}, {PT_ULONG, 4294967295.7, 4294967295.0},
        {PT_ULONG, Inf, 4294967295.0}, {PT_LONG, -2147483648.6, -2147483648.0}, {PT_LONG, NaN, 0},
        {PT_FLOAT, 1e40, FLT_MAX}, {PT_FLOAT, -1e40, -FLT_MAX}, {PT_FLOAT, -Inf, -Inf},
        {PT_DOUBLE, 1e300, 1e300}, {PT_CSHORT, 1.5, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, StoredAs(c.type, c.value)) << "type " << c.type << " value " << c.value;
    // Stands outside the table because the loop's EXPECT_EQ can never match a NaN.
    EXPECT_TRUE(std::isnan(StoredAs(PT_FLOAT, NaN)));
}

TEST(PixelTypesTest, TheVisitorAnswersEveryCodeOnceAndRefusesTheRest)
{
    struct Case {
        LONG type;
        LONG size;
        VARTYPE vt;
        double lowest, highest;
    };
    // Sizes are bytes per whole pixel, while the VARTYPE and range describe one component:
    // PT_COMPLEX is 8 bytes of VT_R4. Types below eight bits still take a whole byte, so only
    // their range tells them from PT_UCHAR. The lowest float is -FLT_MAX, not FLT_MIN, which is a
    // small positive number.
    const Case cases[] = {{PT_U1, 1, VT_UI1, 0, 1},           {PT_U4, 1, VT_UI1, 0, 15},
                          {PT_UCHAR, 1, VT_UI1, 0, 255},      {PT_CHAR, 1, VT_I1, -128, 127},
                          {PT_ULONG, 4, VT_UI4, 0, 4294967295.0}, {PT_FLOAT, 4, VT_R4, -FLT_MAX, FLT_MAX},
                          {PT_DOUBLE, 8, VT_R8, -DBL_MAX, DBL_MAX}, {PT_COMPLEX, 8, VT_R4, -FLT_MAX, FLT_MAX},
                          {PT_DCOMPLEX, 16, VT_R8, -DBL_MAX, DBL_MAX}, {PT_CLONG, 8, VT_I4, -2147483648.0, 2147483647}};
    for (const Case& c : cases) {
        const auto type = static_cast<rstPixelType>(c.type);
        double lowest = 0, highest = 0;
        ASSERT_EQ(S_OK, QueryMinMax(type, &lowest, &highest));
        EXPECT_EQ(c.lowest, lowest) << c.type;
        EXPECT_EQ(c.highest, highest) << c.type;
        EXPECT_EQ(c.size, PixelSize(type)) << c.type;
        EXPECT_EQ(c.vt, PixelTypeToVT(type)) << c.type;
    }
    double lowest, highest;
    EXPECT_EQ(E_INVALIDARG, QueryMinMax(PT_UNKNOWN, &lowest, &highest));
    EXPECT_EQ(E_INVALIDARG, QueryMinMax(static_cast<rstPixelType>(15), &lowest, &highest));
    // The visitor reports an unknown code as E_NOTIMPL, whereas QueryMinMax answers E_INVALIDARG
    // for the same code.
    EXPECT_EQ(E_NOTIMPL, VisitPixelType(static_cast<rstPixelType>(15), [](auto) { return S_OK; }));
    // PT_CSHORT is a valid code, but the real-only visitor turns complex types away.
    EXPECT_EQ(E_NOTIMPL, VisitRealPixelType(PT_CSHORT, [](auto) { return S_OK; }));
    EXPECT_EQ(S_OK, VisitRealPixelType(PT_DOUBLE, [](auto) { return S_OK; }));
    EXPECT_EQ(0, PixelSize(PT_UNKNOWN));
}

TEST(PixelTypesTest, VariantTypesMapToThePixelTypesThatHoldThem)
{
    EXPECT_EQ(PT_UCHAR, VTToPixelType(VT_UI1));
    EXPECT_EQ(PT_SHORT, VTToPixelType(VT_I2));
    EXPECT_EQ(PT_LONG, VTToPixelType(VT_I4));
    EXPECT_EQ(PT_ULONG, VTToPixelType(VT_UI4));
    // The array flag is ignored and the element type decides.
    EXPECT_EQ(PT_FLOAT, VTToPixelType(VT_ARRAY | VT_R4));
    EXPECT_EQ(PT_DOUBLE, VTToPixelType(VT_R8));
    EXPECT_EQ(PT_U1, VTToPixelType(VT_BOOL));
    EXPECT_EQ(PT_UNKNOWN, VTToPixelType(VT_BSTR));
}

// The far end differs by type: the top for u8 (255), but the lowest value for s16 (-32768) and
// float (-FLT_MAX).
TEST(PixelTypesTest, DefaultNoDataIsTheFarEndOfTheTypeInItsOwnVariantType)
{
    Variant noData;
    ASSERT_EQ(S_OK, GetNoDataValue(PT_UCHAR, &noData));
    EXPECT_EQ(VT_UI1, noData.vt);
    EXPECT_EQ(255, noData.bVal);
    ASSERT_EQ(S_OK, GetNoDataValue(PT_SHORT, &noData));
    EXPECT_EQ(VT_I2, noData.vt);
    EXPECT_EQ(-32768, noData.iVal);
    ASSERT_EQ(S_OK, GetNoDataValue(PT_FLOAT, &noData));
    EXPECT_EQ(VT_R4, noData.vt);
    EXPECT_EQ(-FLT_MAX, noData.fltVal);
    EXPECT_EQ(E_INVALIDARG, GetNoDataValue(PT_UNKNOWN, &noData));
}

TEST(PixelTypesTest, GetSafeArrayElementCountsInStorageOrderAcrossDimensionsAndBounds)
{
    // Each bound is a count and then a lower index: three elements from 1 and two from -4, six in
    // all.
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -4}};
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    for (LONG i = 0; i < 6; ++i)
        static_cast<LONG*>(data)[i] = 10 * i;
    SafeArrayUnaccessData(array);
    Variant value;
    value.vt = VT_ARRAY | VT_I4;
    value.parray = array;
    VARIANT reference;
    reference.vt = VT_BYREF | VT_ARRAY | VT_I4;
    // Borrows the address of the array pointer inside value, so value must outlive reference.
    reference.pparray = &value.parray;

    const VARIANT* holders[] = {&value, &reference};
    for (const VARIANT* holder : holders) {
        Variant element;
        // The index counts from zero through storage whatever the lower bounds are: position 4
        // holds 10 * 4 = 40. Position 6 is one past the end.
        ASSERT_EQ(S_OK, GetSafeArrayElement(*holder, 4, &element));
        EXPECT_EQ(VT_I4, element.vt);
        EXPECT_EQ(40, element.lVal);
        EXPECT_EQ(DISP_E_BADINDEX, GetSafeArrayElement(*holder, 6, &element));
        EXPECT_EQ(DISP_E_BADINDEX, GetSafeArrayElement(*holder, -1, &element));
    }
    Variant element;
    EXPECT_EQ(E_INVALIDARG, GetSafeArrayElement(Variant(2.0), 0, &element));

    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    // SafeArrayPutElement stores its own copy of the string, so the temporary BString may go at
    // the end of the statement.
    SafeArrayPutElement(texts, &index, BString(L"band"));
    Variant textArray;
    textArray.vt = VT_ARRAY | VT_BSTR;
    textArray.parray = texts;
    ASSERT_EQ(S_OK, GetSafeArrayElement(textArray, 1, &element));
    EXPECT_EQ(VT_BSTR, element.vt);
    EXPECT_STREQ(L"band", element.bstrVal);
}

TEST(PixelTypesTest, MakeNoDataGivesOneValueOrAnArrayOfTheType)
{
    // Plain numbers own no memory, so they can sit in bare VARIANTs that nobody clears. Their
    // types are mixed on purpose, since each must be converted to the type asked for.
    const VARIANT values[] = {Variant(7.0), Variant(LONG{-1}, VT_I4), Variant(2.6)};
    Variant noData;
    // A count of one gives a plain value rather than an array of one element.
    ASSERT_EQ(S_OK, MakeNoData(values, 1, VT_I2, &noData));
    EXPECT_EQ(VT_I2, noData.vt);
    EXPECT_EQ(7, noData.iVal);

    noData.Clear();
    ASSERT_EQ(S_OK, MakeNoData(values, 3, VT_R4, &noData));
    ASSERT_EQ(VT_ARRAY | VT_R4, noData.vt);
    ASSERT_EQ(3u, noData.parray->rgsabound[0].cElements);
    const float* stored = static_cast<const float*>(noData.parray->pvData);
    EXPECT_EQ(7.0f, stored[0]);
    EXPECT_EQ(-1.0f, stored[1]);
    EXPECT_EQ(2.6f, stored[2]);

    noData.Clear();
    EXPECT_EQ(E_INVALIDARG, MakeNoData(values, 0, VT_R8, &noData));
    EXPECT_EQ(DISP_E_BADVARTYPE, MakeNoData(values, 2, VT_BSTR, &noData));
    // The first value, 7, would fit a byte; the second overflows, and one failing element fails
    // the whole call.
    EXPECT_EQ(DISP_E_OVERFLOW, MakeNoData(values, 2, VT_UI1, &noData)) << "-1 has no unsigned byte";
    // Empty since the Clear above: none of the three failed calls left a value or a half-filled
    // array behind.
    EXPECT_EQ(VT_EMPTY, noData.vt);
}

}  // namespace
