/*
 * Checks the scalar object, a COM holder for one VARIANT: what it keeps, how it is written to
 * streams and XML, and where the arithmetic arguments hand one out. Two helpers carry the tests,
 * one making a scalar from a value and one reading the value back, and both check the result
 * codes. Stream tests compare round trips and also feed records built by hand, so the order of
 * version and value is fixed by the tests.
 */
#include "model/Scalar.h"

#include "interfaces/local.h"
#include "tests/platform/framework/PersistenceChecks.h"

namespace {

// Returns an owning Variant, so a string or object in it is released when the caller's copy goes.
Variant ScalarValue(IScalar* scalar)
{
    Variant value;
    EXPECT_EQ(scalar->get_Value(&value), S_OK);
    return value;
}

ComPtr<IScalar> ScalarOf(const Variant& value)
{
    auto scalar = Create<IScalar>(CLSID_Scalar);
    EXPECT_EQ(scalar->put_Value(value), S_OK);
    return scalar;
}

// The holder copies strings, shares objects and reads through references, so later changes by the
// caller to its own variable do not reach it.
TEST(Scalar, KeepsAnyValueAndHandsOutCopies)
{
    auto empty = Create<IScalar>(CLSID_Scalar);
    EXPECT_EQ(ScalarValue(empty.Get()).vt, VT_EMPTY);
    EXPECT_EQ(empty->get_Value(nullptr), E_POINTER);

    auto text = ScalarOf(Variant(L"seven"));
    Variant first = ScalarValue(text.Get());
    ASSERT_EQ(first.vt, VT_BSTR);
    EXPECT_STREQ(first.bstrVal, L"seven");
    // The second copy lives until the end of this statement, so both strings exist at once and
    // different addresses really mean separate copies.
    EXPECT_NE(first.bstrVal, ScalarValue(text.Get()).bstrVal);

    // An object value is shared, not copied.
    auto inner = Create<IUnknown>(CLSID_Scalar);
    auto holder = ScalarOf(Variant(inner.Get()));
    Variant object = ScalarValue(holder.Get());
    ASSERT_EQ(object.vt, VT_UNKNOWN);
    EXPECT_EQ(QueryTo<IUnknown>(object.punkVal), inner);

    // A value put from the scalar's own value survives.
    EXPECT_EQ(text->put_Value(first), S_OK);
    EXPECT_STREQ(ScalarValue(text.Get()).bstrVal, L"seven");

    // A value given by reference is kept as the value, not as the caller's variable.
    double number = 4.0;
    VARIANT byReference;
    // VT_BYREF means that the VARIANT carries a pointer to the caller's double and not the number.
    // The scalar must read it during the put: number becomes 5.0 afterwards, and the held value
    // has to stay 4.0 with the plain type VT_R8.
    byReference.vt = VT_BYREF | VT_R8;
    byReference.pdblVal = &number;
    auto referenced = Create<IScalar>(CLSID_Scalar);
    ASSERT_EQ(referenced->put_Value(byReference), S_OK);
    number = 5.0;
    Variant held = ScalarValue(referenced.Get());
    ASSERT_EQ(held.vt, VT_R8);
    EXPECT_EQ(held.dblVal, 4.0);
}

TEST(Scalar, StreamFormIsTheVersionThenTheValue)
{
    // A new scalar: version 1 and an empty VARIANT.
    EXPECT_EQ(RecordOf(Create<IUnknown>(CLSID_Scalar).Get()).size(), 20u + 2u + 2u);
    // The round trip compares types, from an empty value to a nested scalar; the hand-built
    // records further down check a number as well.
    for (const Variant& value : {Variant(), Variant(2.5), Variant(L"text"), Variant(Create<IUnknown>(CLSID_Scalar).Get())}) {
        auto scalar = ScalarOf(value);
        Variant read = ScalarValue(RoundTripAs<IScalar>(scalar.Get()).Get());
        EXPECT_EQ(read.vt, value.vt);
    }
    ExpectTruncatedDataFails(ScalarOf(Variant(2.5)).Get());

    // Documents from version 4 on accept a scalar. A refused save must also leave the stream
    // empty, so the caller is not left with half a record.
    for (auto document : {toviGravonVersion3, toviGravonVersion4, toviGravonVersion5, toviGravonVersion7}) {
        auto stream = StreamOf({});
        stream->put_DocumentVersion(document);
        const bool held = document >= toviGravonVersion4;
        EXPECT_EQ(ScalarOf(Variant(1.0)).As<IPersistStream>()->Save(stream.Get(), FALSE), held ? S_OK : E_FAIL);
        const std::vector<BYTE> data = ContentOf(stream.Get());
        // The first byte is the low half of the two-byte version, 1. An empty stream is mapped to
        // 0, so data[0] is not read where nothing was written.
        EXPECT_EQ(data.empty() ? 0 : data[0], held ? 1 : 0) << document;
    }

    // The value part of a record: the VARIANT type as a short, then the double. The loop puts a
    // version in front of it.
    const Bytes doubleValue = Bytes().Add(static_cast<short>(VT_R8)).Add(4.0);
    struct Row {
        short version;
        HRESULT expected;
    };
    // A version above 1 is refused, while 0 and -1 are read like 1: the check is for newer
    // versions, not for an exact match.
    for (const Row& row : {Row{2, E_FAIL}, Row{1, S_OK}, Row{0, S_OK}, Row{-1, S_OK}}) {
        SCOPED_TRACE(row.version);
        auto scalar = ScalarOf(Variant(1.0));
        auto stream = StreamOf(Bytes().Add(row.version).Append(doubleValue.Get()).Get());
        EXPECT_EQ(scalar.As<IPersistStream>()->Load(stream.Get()), row.expected);
        // The scalar held 1.0 before the load, so 1.0 after the refused version 2 shows that a
        // failed load keeps the old value.
        EXPECT_EQ(ScalarValue(scalar.Get()).dblVal, row.expected == S_OK ? 4.0 : 1.0);
    }
}

TEST(Scalar, XmlFormCarriesTheValue)
{
    for (const Variant& value : {Variant(2.5), Variant(L"text"), Variant(true)}) {
        Variant read = ScalarValue(XmlRoundTrip(ScalarOf(value).Get()).As<IScalar>().Get());
        EXPECT_EQ(read.vt, value.vt);
    }
    BString xml;
    ASSERT_EQ(SaveAsXmlString(ScalarOf(Variant(2.5)).Get(), L"Value", &xml), S_OK);
    EXPECT_NE(std::wstring(xml).find(L"Scalar"), std::wstring::npos);
}

// get_Raster2 hands out an object, so a bare number has to be wrapped in a scalar. A variable is
// followed first: both rows must end in the same 3.5. With nothing stored the answer is S_FALSE
// and no object.
TEST(Scalar, ArithmeticArgumentsHandANumberOutAsAScalar)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    ComPtr<IUnknown> second;
    EXPECT_EQ(arguments->get_Raster2(second.Put()), S_FALSE);
    EXPECT_FALSE(second);

    // Directly, and through a variable that holds the number.
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Value(Variant(3.5));
    for (const Variant& value : {Variant(3.5), Variant(variable.As<IUnknown>().Get())}) {
        arguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", value);
        ASSERT_EQ(arguments->get_Raster2(second.Put()), S_OK);
        auto scalar = QueryTo<IScalar>(second.Get());
        ASSERT_TRUE(scalar);
        Variant number = ScalarValue(scalar.Get());
        EXPECT_TRUE(number.vt == VT_R8 && number.dblVal == 3.5);
    }
}

}  // namespace
