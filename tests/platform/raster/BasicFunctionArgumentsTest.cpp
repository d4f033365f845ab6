// The arguments base: the named value list and its faces, typed reads, persistence in streams,
// XML and JSON, and raster values read from JSON.
#include "platform/framework/BString.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/FunctionTestObjects.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tests build a fresh arguments object each, drive it through its interfaces and compare
// HRESULTs and stored values, so none depends on another having run. The helpers here turn COM
// arrays and variants into values that the gtest macros can compare. FilledArguments supplies one
// mixed list that the stream, XML and JSON tests send out and read back, and those that cannot
// hold NULL text remove that entry first. Where an input must be refused, the test looks at the
// names afterwards as well as at the error, because a failed read has to leave the old list as it
// was.
std::vector<std::wstring> NamesOf(IRasterFunctionArguments* arguments)
{
    ComPtr<IStringArray> names;
    EXPECT_EQ(arguments->get_Names(names.Put()), S_OK);
    LONG count = 0;
    names->get_Count(&count);
    std::vector<std::wstring> result;
    for (LONG i = 0; i < count; ++i) {
        BString name;
        names->get_Element(i, &name);
        result.emplace_back(name);
    }
    return result;
}

// Drops the HRESULT on purpose: an absent name comes back as VT_EMPTY, which callers compare
// directly.
Variant ArgumentValue(IRasterFunctionArguments* arguments, LPCWSTR name)
{
    Variant value;
    arguments->GetValue(name, &value);
    return value;
}

// A parse failure is recorded with the offending text but does not stop the test, since gtest's
// ASSERT macros cannot be used in a function that returns a value.
ComPtr<IJSONObject> Json(const wchar_t* text)
{
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(json->Parse(text), S_OK) << text;
    return json;
}

// Every call makes a new object, so two arrays with equal numbers are still different objects to a
// comparison by identity.
ComPtr<IDoubleArray> DoubleArrayOf(std::initializer_list<double> values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double value : values)
        array->Add(value);
    return array;
}

}  // namespace

TEST(BasicFunctionArgumentsTest, ValuesKeepTheirFirstPlaceAndSpellingAndBothFacesShareThem)
{
    auto arguments = NewArguments();
    ASSERT_EQ(arguments->PutValue(L"Raster", Variant(L"a")), S_OK);
    ASSERT_EQ(arguments->PutValue(L"Method", Variant(2, VT_I4)), S_OK);
    ASSERT_EQ(arguments->PutValue(L"RASTER", Variant(L"b")), S_OK);  // replaced in place
    // The same object seen through its other interface. Weight is set here and then read back
    // among the names of the first interface, which works only if both use one list.
    auto properties = arguments.As<IPropertySet>();
    ASSERT_EQ(properties->SetProperty(L"Weight", Variant(0.5)), S_OK);

    EXPECT_EQ(NamesOf(arguments.Get()), (std::vector<std::wstring>{L"Raster", L"Method", L"Weight"}));
    // Lookup ignores case: "raster" finds the entry spelled "Raster", which now holds the value
    // put under "RASTER".
    EXPECT_STREQ(ArgumentValue(arguments.Get(), L"raster").bstrVal, L"b");
    ComPtr<IVariantArray> values;
    ASSERT_EQ(arguments->get_Values(values.Put()), S_OK);
    // Index 1 is still Method because the second put of Raster reused place 0. Had it been removed
    // and appended, Method would have moved to 0.
    Variant second;
    values->get_Element(1, &second);
    EXPECT_EQ(second.lVal, 2);

    // Starts as 7 so that the VT_EMPTY check shows GetValue clearing its output for an absent
    // name, not just leaving it alone.
    Variant missing(7, VT_I4);
    EXPECT_EQ(arguments->GetValue(L"Nothing", &missing), S_FALSE);
    EXPECT_EQ(missing.vt, VT_EMPTY);
    EXPECT_EQ(arguments->PutValue(L"", Variant(1, VT_I4)), E_INVALIDARG);
    EXPECT_EQ(arguments->Remove(L"method"), S_OK);
    EXPECT_EQ(arguments->Remove(L"method"), S_FALSE);
    // Three names were stored and Method was removed, which leaves 2; the refused empty name must
    // not have added an entry.
    LONG count = 0;
    EXPECT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(arguments->RemoveAll(), S_OK);
    EXPECT_TRUE(NamesOf(arguments.Get()).empty());
}

TEST(BasicFunctionArgumentsTest, TypedReadsConvertTheStoredValueOrAnswerTheDefaultWithoutSOk)
{
    auto arguments = NewArguments();
    arguments->PutValue(L"Count", Variant(3, VT_I4));
    arguments->PutValue(L"Text", Variant(L"abc"));
    arguments->PutValue(L"Flag", Variant(true));
    // The temporary pointer lets go of the array at the end of this statement, so the list has to
    // hold its own reference for the object reads further down to succeed.
    arguments->PutValue(L"Object", Variant(static_cast<IUnknown*>(DoubleArrayOf({1}).Get())));

    LONG longValue = 0;
    short shortValue = 0;
    double doubleValue = 0;
    EXPECT_EQ(arguments->GetValue(L"Count", &longValue, 9), S_OK);
    EXPECT_EQ(longValue, 3);
    EXPECT_EQ(arguments->GetValue(L"Flag", &shortValue, 0), S_OK);
    // VARIANT_TRUE is -1, not 1, and the read as a short keeps that value.
    EXPECT_EQ(shortValue, -1);
    EXPECT_EQ(arguments->GetValue(L"Count", &doubleValue, 0.0), S_OK);
    EXPECT_EQ(doubleValue, 3.0);
    EXPECT_EQ(arguments->GetValue(L"Absent", &longValue, 9), S_FALSE);
    EXPECT_EQ(longValue, 9);
    // The text is present but is no number, so the default is written along with the error. The
    // default is 8 here because longValue already holds 9 from the read before.
    EXPECT_EQ(arguments->GetValue(L"Text", &longValue, 8), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(longValue, 8);

    BString text;
    EXPECT_EQ(arguments->GetValue(L"Count", &text), S_OK);
    EXPECT_STREQ(text, L"3");
    // The string still holds "3" at this point; without a default, an absent name must reset it to
    // null.
    EXPECT_EQ(arguments->GetValue(L"Absent", &text), S_FALSE);
    EXPECT_EQ(static_cast<BSTR>(text), nullptr);
    // A supplied default does not turn the result into S_OK, so a caller can still tell it from a
    // stored value.
    EXPECT_EQ(arguments->GetValue(L"Absent", &text, L"fallback"), S_FALSE);
    EXPECT_STREQ(text, L"fallback");

    ComPtr<IDoubleArray> doubles;
    ComPtr<ILongArray> longs;
    EXPECT_EQ(arguments->GetValue(L"Object", doubles.Put()), S_OK);
    EXPECT_TRUE(doubles);
    // Two failures are kept apart: an object lacking the requested interface gives E_NOINTERFACE,
    // while a stored value that is no object, such as Count below, gives DISP_E_TYPEMISMATCH.
    EXPECT_EQ(arguments->GetValue(L"Object", longs.Put()), E_NOINTERFACE);
    EXPECT_FALSE(longs);
    EXPECT_EQ(arguments->GetValue(L"Absent", doubles.Put()), S_FALSE);
    EXPECT_FALSE(doubles);
    EXPECT_EQ(arguments->GetValue(L"Count", doubles.Put()), DISP_E_TYPEMISMATCH);
}

TEST(BasicFunctionArgumentsTest, DereferencedValuesFollowVariablesAndStopAtACycle)
{
    auto arguments = NewArguments();
    auto inner = NewVariable(L"inner", Variant(5, VT_I4));
    // The inner cast names one interface whose IUnknown base is to be used; a class that
    // implements several COM interfaces has several such bases. Chain thus leads from outer to
    // inner to the number 5.
    auto outer = NewVariable(L"outer", Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(inner.Get()))));
    auto looping = NewVariable(L"loop");
    // Set after creation because the variable has to exist before it can be its own value.
    // Following it never reaches a plain value, so the read must detect the loop and answer
    // E_FAIL.
    looping->value = Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(looping.Get())));
    arguments->PutValue(L"Chain", Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(outer.Get()))));
    arguments->PutValue(L"Plain", Variant(L"x"));
    arguments->PutValue(L"Loop", Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(looping.Get()))));

    Variant value;
    EXPECT_EQ(arguments->GetDereferencedValue(L"Chain", &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 5);
    // Emptied between reads so that no check can pass on a value left from the previous one.
    value.Clear();
    EXPECT_EQ(arguments->GetDereferencedValue(L"Plain", &value), S_OK);
    EXPECT_STREQ(value.bstrVal, L"x");
    value.Clear();
    EXPECT_EQ(arguments->GetDereferencedValue(L"Absent", &value), S_FALSE);
    EXPECT_EQ(arguments->GetDereferencedValue(L"Loop", &value), E_FAIL);
    looping->value.Clear();  // break the reference cycle
}

TEST(BasicFunctionArgumentsTest, DefaultsOfTheBase)
{
    auto arguments = NewArguments();
    BasicFunctionArguments& base = *arguments.Get();
    ULARGE_INTEGER size{};
    // A marker value: the base answers S_OK without writing a size, so 77 has to survive the call.
    size.QuadPart = 77;
    VARIANT_BOOL supported = VARIANT_TRUE;
    BString type;
    // For IsDirty, S_OK means "changed since last saved" and S_FALSE means unchanged, so the base
    // reports itself as dirty.
    EXPECT_EQ(base.IsDirty(), S_OK);
    EXPECT_EQ(base.GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 77u);
    // The qualified name bypasses virtual dispatch, so the base's own body runs even if the test
    // class overrides the method.
    EXPECT_EQ(base.BasicFunctionArguments::get_TypeName(&type), E_NOTIMPL);
    EXPECT_EQ(base.BasicFunctionArguments::Serialize(static_cast<IXMLSerializeData*>(nullptr)), E_NOTIMPL);
    EXPECT_EQ(base.Resolve(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(base.Update(nullptr, nullptr, nullptr), E_NOTIMPL);
    // The flag holds the opposite of the expected answer before each of the two calls, so both
    // answers must really be written. Support begins at version 4.
    EXPECT_EQ(base.IsSupportedAtVersion(toviGravonVersion3, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_FALSE);
    EXPECT_EQ(base.IsSupportedAtVersion(toviGravonVersion4, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_TRUE);
}

// Values of every stream kind, an object among them.
ComPtr<TestFunctionArguments> FilledArguments()
{
    auto arguments = NewArguments();
    arguments->PutValue(L"Long", Variant(-4, VT_I4));
    arguments->PutValue(L"Double", Variant(2.5));
    arguments->PutValue(L"Text", Variant(L"grey"));
    // The cast gives the null pointer a text type, so the variant is built as text without a
    // string.
    arguments->PutValue(L"NullText", Variant(static_cast<const wchar_t*>(nullptr)));
    arguments->PutValue(L"Flag", Variant(true));
    arguments->PutValue(L"Weights", Variant(static_cast<IUnknown*>(DoubleArrayOf({0.25, 0.75}).Get())));
    return arguments;
}

TEST(BasicFunctionArgumentsTest, StreamFormRoundTripsAndRefusesDataCutShort)
{
    auto arguments = FilledArguments();
    ComPtr<IUnknown> copy = RoundTrip(arguments.As<IUnknown>().Get());
    ASSERT_TRUE(copy);
    ComPtr<IPropertySet> copied = copy.As<IPropertySet>();
    // Starts true so that the expected false has to come from IsEqual.
    VARIANT_BOOL equal = VARIANT_TRUE;
    EXPECT_EQ(arguments->IsEqual(copied.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);  // the weights are another object now
    ExpectTruncatedDataFails(arguments.As<IUnknown>().Get());
}

TEST(BasicFunctionArgumentsTest, HostileStreamsFailWithoutChangingTheValues)
{
    const std::vector<BYTE> data = RecordOf(FilledArguments().As<IUnknown>().Get());
    // Load is called on the object directly, so the 20 bytes that precede the object's own data in
    // the record are dropped.
    const std::vector<BYTE> own(data.begin() + 20, data.end());
    struct Case {
        const char* sentence;
        std::vector<BYTE> bytes;
    };
    // Overwrites bytes in place and keeps the length. The offsets follow the layout that the last
    // case writes out by hand: a SHORT version at 0, another SHORT at 2, the LONG count at 4 and
    // the first name from 8.
    auto patched = [&](size_t offset, std::vector<BYTE> bytes) {
        std::vector<BYTE> result = own;
        std::copy(bytes.begin(), bytes.end(), result.begin() + static_cast<long>(offset));
        return result;
    };
    // Numbers are stored low byte first: {2, 0} is version 2, FF FF FF 7F is a count of 2147483647
    // and four FF bytes are -1. In the last case "a" and "A" collide because names ignore case.
    const Case cases[] = {
        {"a newer version", patched(0, {2, 0})},
        {"a count beyond the data", patched(4, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"a negative count", patched(4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"a name counted beyond the data", patched(8, {0xFF, 0xFF, 0, 0})},
        {"two values of one name", Bytes()
                                       .Add<SHORT>(1)
                                       .Add<SHORT>(1)
                                       .Add<LONG>(2)
                                       .AddText(L"a")
                                       .Add<SHORT>(VT_I4)
                                       .Add<LONG>(1)
                                       .AddText(L"A")
                                       .Add<SHORT>(VT_I4)
                                       .Add<LONG>(2)
                                       .Get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto target = NewArguments();
        // An entry present before the failed Load; finding it alone afterwards shows that no
        // partly read values were taken over.
        target->PutValue(L"Kept", Variant(1, VT_I4));
        auto stream = StreamOf(c.bytes);
        EXPECT_TRUE(FAILED(target->Load(stream.Get())));
        EXPECT_EQ(NamesOf(target.Get()), std::vector<std::wstring>{L"Kept"});
    }
}

TEST(BasicFunctionArgumentsTest, XmlFormRoundTripsObjectsWithOrWithoutAnXmlFormOfTheirOwn)
{
    auto arguments = FilledArguments();
    arguments->Remove(L"NullText");  // XML tells no NULL text from an empty one
    arguments->PutValue(L"Node", Variant(MakeNode(7, L"seven").Get()));  // stream form only
    ComPtr<IUnknown> copy = XmlRoundTrip(arguments.As<IUnknown>().Get());
    ASSERT_TRUE(copy);
    Variant node = ArgumentValue(copy.As<IRasterFunctionArguments>().Get(), L"Node");
    // The node has no XML form, so it can come back only if the XML carries its stream form. These
    // two ASSERTs also keep a null pointer from being dereferenced below.
    ASSERT_EQ(node.vt, VT_UNKNOWN);
    ASSERT_NE(AsNode(node.punkVal), nullptr);
    EXPECT_EQ(AsNode(node.punkVal)->number, 7);
}

TEST(BasicFunctionArgumentsTest, XmlWhoseKeysAndValuesDoNotPairUpIsRefused)
{
    auto arguments = NewArguments();
    arguments->PutValue(L"A", Variant(1, VT_I4));
    BString xml;
    ASSERT_EQ(SaveAsXmlString(arguments.As<IUnknown>().Get(), L"Value", &xml), S_OK);
    std::wstring text(xml);
    const size_t key = text.find(L"<Key");
    const size_t end = text.find(L"</Key>");
    ASSERT_NE(key, std::wstring::npos);
    // Cuts from "<Key" through the closing tag, whose six characters are the + 6. One value is
    // left without its key.
    text.erase(key, end + 6 - key);
    ComPtr<IUnknown> read;
    EXPECT_EQ(ReadXmlDocument(text.c_str(), &read), E_FAIL);
}

TEST(BasicFunctionArgumentsTest, JsonFormRoundTripsPlainValuesArraysAndTypedObjects)
{
    auto arguments = FilledArguments();
    arguments->Remove(L"NullText");  // JSON has no NULL text
    auto longs = Create<ILongArray>(CLSID_LongArray);
    longs->Add(1);
    longs->Add(-2);
    auto texts = Create<IStringArray>(CLSID_StrArray);
    texts->Add(L"red");
    // Arguments stored inside arguments, so an object has to be written with its type and made
    // again on reading.
    auto nested = NewArguments();
    nested->PutValue(L"Inner", Variant(3, VT_I4));
    arguments->PutValue(L"Longs", Variant(static_cast<IUnknown*>(longs.Get())));
    arguments->PutValue(L"Texts", Variant(static_cast<IUnknown*>(texts.Get())));
    arguments->PutValue(L"Nested", Variant(nested.As<IUnknown>().Get()));

    ComPtr<IJSONObject> json;
    ASSERT_EQ(arguments->ToJSON(json.Put()), S_OK);
    // The copy is read from the text, not from the JSON object in memory, so writing and parsing
    // the text are covered too.
    BString text;
    json->ToJSONString(nullptr, &text);
    auto copy = NewArguments();
    ASSERT_EQ(copy->FromJSON(Json(text).Get(), nullptr), S_OK) << static_cast<BSTR>(text);
    // Compares the saved bytes because IsEqual would answer false for copied objects. The bytes
    // also hold the order, names and variant types, so a Long that came back as a Double would
    // show.
    EXPECT_EQ(RecordOf(copy.As<IUnknown>().Get()), RecordOf(arguments.As<IUnknown>().Get())) << static_cast<BSTR>(text);
}

TEST(BasicFunctionArgumentsTest, JsonThatDoesNotReadChangesNothing)
{
    auto arguments = NewArguments();
    arguments->PutValue(L"Kept", Variant(1, VT_I4));
    EXPECT_EQ(arguments->FromJSON(nullptr, nullptr), E_INVALIDARG);
    // A reads without trouble before B fails on its unknown type, yet A must not appear among the
    // names either: the read takes over everything or nothing.
    EXPECT_TRUE(FAILED(arguments->FromJSON(Json(L"{\"A\": 1, \"B\": {\"type\": \"NoSuchType\"}}").Get(), nullptr)));
    EXPECT_EQ(NamesOf(arguments.Get()), std::vector<std::wstring>{L"Kept"});
}

TEST(BasicFunctionArgumentsTest, RasterValuesReadFromJsonByTheirFlags)
{
    struct Case {
        const char* sentence;
        const wchar_t* json;
        LONG arrays;
        LONG keepObjects;
        LONG absentIsOk;
        HRESULT result;
        VARTYPE stored;  // VT_EMPTY: nothing stored
    };
    // Each flag is shown by a pair of rows with the same JSON and the flag at 0 and then at 1. The
    // last two columns give the result and what is stored, so a refusal must also leave nothing
    // behind.
    const Case cases[] = {
        {"a missing member is S_FALSE", L"{}", 0, 0, 0, S_FALSE, VT_EMPTY},
        {"a missing member may be no failure", L"{}", 0, 0, 1, S_OK, VT_EMPTY},
        {"the input mark stays a text", L"{\"Raster\": \"$$\"}", 0, 0, 0, S_OK, VT_BSTR},
        {"a typed object is made and read", L"{\"Raster\": {\"type\": \"TestFunctionArguments\"}}", 0, 0, 0, S_OK,
         VT_UNKNOWN},
        {"an untyped object is refused", L"{\"Raster\": {\"url\": \"x\"}}", 0, 0, 0, E_INVALIDARG, VT_EMPTY},
        {"an untyped object may be kept", L"{\"Raster\": {\"url\": \"x\"}}", 0, 1, 0, S_OK, VT_UNKNOWN},
        {"an array is refused", L"{\"Raster\": [{\"type\": \"TestFunctionArguments\"}]}", 0, 0, 0, E_INVALIDARG,
         VT_EMPTY},
        {"an array may be an array of rasters", L"{\"Raster\": [{\"type\": \"TestFunctionArguments\"}]}", 1, 0, 0, S_OK,
         VT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto arguments = NewArguments();
        EXPECT_EQ(arguments->UpdateRasterValue(L"Raster", Json(c.json).Get(), nullptr, c.arrays, c.keepObjects,
                                               c.absentIsOk),
                  c.result);
        EXPECT_EQ(ArgumentValue(arguments.Get(), L"Raster").vt, c.stored);
    }
    // The table sees only VT_UNKNOWN for an array of rasters; this part shows that the object is
    // an IArray with one element.
    auto arguments = NewArguments();
    arguments->UpdateRasterValue(L"Raster", Json(L"{\"Raster\": [{\"type\": \"TestFunctionArguments\"}]}").Get(), nullptr,
                                 1, 0, 0);
    ComPtr<IArray> rasters;
    ASSERT_EQ(arguments->GetValue(L"Raster", rasters.Put()), S_OK);
    LONG count = 0;
    rasters->get_Count(&count);
    EXPECT_EQ(count, 1);
}

TEST(BasicFunctionArgumentsTest, TheBaseJsonReaderTakesTheRasterFirstAndTheRestAsValues)
{
    auto arguments = NewArguments();
    // Method comes first in the JSON but second in the list, because the named raster member is
    // read before the others. It must not be added again as a plain value. The 1 admits the array.
    EXPECT_EQ(arguments->FromJSON(Json(L"{\"Method\": 2, \"Rasters\": [{\"type\": \"TestFunctionArguments\"}]}").Get(),
                                  nullptr, L"Rasters", 1, 0),
              S_OK);
    EXPECT_EQ(NamesOf(arguments.Get()), (std::vector<std::wstring>{L"Rasters", L"Method"}));
    // Allowing arrays does not admit an untyped object: with the last flag at 0 it is refused, as
    // in the table above.
    EXPECT_EQ(arguments->FromJSON(Json(L"{\"Rasters\": {\"url\": \"x\"}}").Get(), nullptr, L"Rasters", 1, 0),
              E_INVALIDARG);
}
