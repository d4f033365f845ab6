/*
 * Checks the argument array through its COM interfaces: filling it from another array, its
 * identity with the plain array it aggregates, cloning, and its stream and XML forms. ArrayOf
 * wraps numbers as scalar objects, and ElementsOf and NumbersOf read an array back through IArray,
 * so the tests compare contents as plain vectors. The stream tests either save and reload an array
 * or build the bytes by hand, then look at both the result code and what the array holds after a
 * failure.
 */
#include "model/ArgumentArray.h"

#include "platform/framework/Variant.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/DatasetFakes.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// A source array whose element at failing cannot be delivered.
class PartlyReadableArray final : public PlatformObject<PartlyReadableArray, IArray> {
public:
    std::vector<ComPtr<IUnknown>> elements;
    LONG failing = -1;
    // When set, replaces the real element count, so that a test can report a count that the
    // elements do not bear out, such as -1.
    std::optional<LONG> countAnswered;

    HRESULT get_Count(LONG* count) override
    {
        *count = countAnswered.value_or(static_cast<LONG>(elements.size()));
        return S_OK;
    }
    HRESULT get_Element(LONG index, IUnknown** element) override
    {
        if (index == failing)
            return E_FAIL;
        // The index is not checked, so a caller has to stay within elements. A null entry is
        // delivered as null with S_OK, which sets it apart from the failing index.
        elements[index].CopyTo(element);
        return S_OK;
    }
    HRESULT Add(IUnknown*) override { return E_NOTIMPL; }
    HRESULT Insert(LONG, IUnknown*) override { return E_NOTIMPL; }
    HRESULT Remove(LONG) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
};

ComPtr<IUnknown> NumberObject(double value)
{
    auto scalar = Create<IScalar>(CLSID_Scalar);
    scalar->put_Value(Variant(value));
    return scalar.As<IUnknown>();
}

// Gives -1 for an object that is no scalar or whose value is not a double, so -1 is no use as a
// test number.
double NumberIn(IUnknown* object)
{
    auto scalar = QueryTo<IScalar>(object);
    Variant value;
    if (scalar)
        scalar->get_Value(&value);
    return value.vt == VT_R8 ? value.dblVal : -1;
}

// The object must answer IArray and report a count of zero or more, because the count sizes the
// vector directly. An element that cannot be read stays null in its place, so positions still
// match the array's.
std::vector<ComPtr<IUnknown>> ElementsOf(IUnknown* object)
{
    auto array = QueryTo<IArray>(object);
    LONG count = 0;
    array->get_Count(&count);
    std::vector<ComPtr<IUnknown>> elements(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        array->get_Element(i, elements[static_cast<size_t>(i)].Put());
    return elements;
}

// The numbers of an array of scalars, in order.
std::vector<double> NumbersOf(IUnknown* object)
{
    std::vector<double> numbers;
    for (const auto& element : ElementsOf(object))
        numbers.push_back(NumberIn(element.Get()));
    return numbers;
}

ComPtr<IArgumentArray> ArrayOf(std::initializer_list<double> numbers)
{
    auto array = Create<IArgumentArray>(CLSID_ArgumentArray);
    for (double number : numbers)
        array.As<IArray>()->Add(NumberObject(number).Get());
    return array;
}

TEST(ArgumentArray, InitKeepsDatasetsByNameAndSkipsWhatTheSourceCannotDeliver)
{
    auto name = MakeFake<FakeName>();
    auto named = MakeFake<FakeDataset>();
    named->name = ComPtr<IName>(name.Get());
    auto nameless = MakeFake<FakeDataset>();
    auto other = NumberObject(1);

    auto source = MakeFake<PartlyReadableArray>();
    source->elements = {ComPtr<IUnknown>(static_cast<IDataset*>(named.Get())), other,
                        ComPtr<IUnknown>(static_cast<IDataset*>(nameless.Get())), NumberObject(2), nullptr};
    // Index 3 is the scalar 2. It is left out rather than kept as null, so the five source entries
    // become four and the null entry moves from position 4 to 3.
    source->failing = 3;

    auto array = ArrayOf({9, 8});
    EXPECT_EQ(array->Init(source.Get()), S_OK);
    auto elements = ElementsOf(array.Get());
    // Four and not six: the 9 and 8 held before are replaced, not added to.
    ASSERT_EQ(elements.size(), 4u);
    // The dataset's place is taken by its name object. Both sides are compared as IUnknown, the
    // one interface whose pointer identifies a COM object.
    EXPECT_EQ(elements[0], QueryTo<IUnknown>(static_cast<IName*>(name.Get())));
    EXPECT_EQ(elements[1], other);
    EXPECT_FALSE(elements[2]);  // a dataset without a name
    EXPECT_FALSE(elements[3]);  // the NULL entry itself

    EXPECT_EQ(array->Init(nullptr), E_INVALIDARG);
    source->elements.clear();
    // An empty source is answered with S_FALSE and changes nothing, so the four elements from the
    // first Init are still there.
    EXPECT_EQ(array->Init(source.Get()), S_FALSE);
    EXPECT_EQ(ElementsOf(array.Get()).size(), 4u);
    // A count below zero names no element: the array is emptied.
    source->countAnswered = -1;
    EXPECT_EQ(array->Init(source.Get()), S_OK);
    EXPECT_EQ(ElementsOf(array.Get()).size(), 0u);

    // Filled from itself, the array keeps its elements.
    auto self = ArrayOf({1, 2});
    // Source and target are the same object here, so emptying the target before reading the source
    // would lose both elements.
    EXPECT_EQ(self->Init(self.As<IArray>().Get()), S_OK);
    EXPECT_EQ(NumbersOf(self.Get()), (std::vector<double>{1, 2}));
}

TEST(ArgumentArray, AggregatedArrayAndArgumentArrayAnswerEachOther)
{
    auto array = ArrayOf({1});
    auto plain = array.As<IArray>();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.As<IArgumentArray>(), array);
    // COM requires one IUnknown for all interfaces of an object, so the aggregated array has to
    // hand out the outer object's.
    EXPECT_EQ(plain.As<IUnknown>(), array.As<IUnknown>());
    EXPECT_TRUE(array.As<IClone>());
    EXPECT_TRUE(array.As<IDocumentVersionSupportGEN>());
    EXPECT_TRUE(array.As<ISupportErrorInfo>());

    ComPtr<IClone> copy;
    ASSERT_EQ(array.As<IClone>()->Clone(copy.Put()), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    EXPECT_EQ(array.As<IClone>()->IsEqual(copy.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    EXPECT_EQ(NumbersOf(copy.Get()), (std::vector<double>{1}));
}

TEST(ArgumentArray, StreamFormReadsBackAndLoadAppends)
{
    auto array = ArrayOf({1, 2});
    array.As<IArray>()->Add(nullptr);
    auto copy = RoundTrip(array.Get());
    EXPECT_EQ(ElementsOf(copy.Get()).size(), 3u);
    // Data cut short anywhere fails; what such a Load keeps is the next test's.
    // (The record's first 20 bytes are the CLSID and the length.)
    const std::vector<BYTE> record = RecordOf(array.Get());
    // Starts with no data at all (length 20) and stops one byte short of the full record, which
    // RoundTrip has already read successfully.
    for (size_t length = 20; length < record.size(); ++length)
        EXPECT_TRUE(FAILED(LoadData(CLSID_ArgumentArray, {record.begin() + 20, record.begin() + length}))) << length;

    // Assign loads the source's form after what the target already holds.
    auto target = ArrayOf({7});
    ASSERT_EQ(target.As<IClone>()->Assign(ArrayOf({1, 2}).As<IClone>().Get()), S_OK);
    EXPECT_EQ(NumbersOf(target.Get()), (std::vector<double>{7, 1, 2}));

    // Older documents get the table's -1 and the whole content, which reads back (with
    // elements that such documents can hold).
    auto platformOnly = Create<IArgumentArray>(CLSID_ArgumentArray);
    platformOnly.As<IArray>()->Add(Create<IUnknown>(CLSID_StrArray).Get());
    platformOnly.As<IArray>()->Add(nullptr);
    for (auto document : {toviGravonVersion0, toviGravonVersion3, toviGravonVersion4, toviGravonVersion7}) {
        auto stream = StreamOf({});
        stream->put_DocumentVersion(document);
        ASSERT_EQ(platformOnly.As<IPersistStream>()->Save(stream.Get(), FALSE), S_OK);
        short version = 0;
        // Saving leaves the position at the end, so the stream is rewound to read the version that
        // opens the form.
        stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        AfStreamReadValue(stream.Get(), &version);
        // Versions 0 and 3 get -1, versions 4 and 7 get 1.
        EXPECT_EQ(version, document >= toviGravonVersion4 ? 1 : -1) << document;
    }
    auto old = StreamOf({});
    old->put_DocumentVersion(toviGravonVersion3);
    ASSERT_EQ(platformOnly.As<IPersistStream>()->Save(old.Get(), FALSE), S_OK);
    auto loaded = Create<IArgumentArray>(CLSID_ArgumentArray);
    old->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(loaded.As<IPersistStream>()->Load(old.Get()), S_OK);
    auto elements = ElementsOf(loaded.Get());
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_TRUE(QueryTo<IStringArray>(elements[0].Get()));
    EXPECT_FALSE(elements[1]);
}

TEST(ArgumentArray, RefusesNewerAndShortStreamsKeepingWhatWasReadBefore)
{
    // Two empty texts for the element naming, which stands between the version and the element
    // count.
    const Bytes head = Bytes().AddText(L"").AddText(L"");
    struct Row {
        const char* sentence;
        std::vector<BYTE> data;
        // The numbers in the array after the failed Load, beginning with the 3 it held before.
        std::vector<double> kept;
    };
    // The first row is refused for its version, although its count of 0 asks for no elements. The
    // second promises 0x7FFFFFFF elements but carries one, so 5 is appended before the data runs
    // out, leaving 3 and 5. The third names a class that cannot be created, so nothing is
    // appended.
    const Row rows[] = {
        {"a newer version", Bytes().Add(short{2}).Append(head.Get()).Add(LONG{0}).Get(), {3}},
        {"a huge count over one record",
         Bytes().Add(short{1}).Append(head.Get()).Add(LONG{0x7FFFFFFF}).Append(RecordOf(NumberObject(5).Get())).Get(),
         {3, 5}},
        {"a record of an unknown class",
         Bytes().Add(short{1}).Append(head.Get()).Add(LONG{1}).Add(CLSID_StreamTestNode).Add(LONG{0}).Get(), {3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sentence);
        auto array = ArrayOf({3});
        auto stream = StreamOf(row.data);
        EXPECT_TRUE(FAILED(array.As<IPersistStream>()->Load(stream.Get())));
        EXPECT_EQ(NumbersOf(array.Get()), row.kept);
    }

    // The element naming is taken as it is read, before the elements.
    auto array = ArrayOf({3});
    // The data ends where the element count should follow, so Load fails after it has read both
    // texts.
    auto stream = StreamOf(Bytes().Add(short{1}).AddText(L"Kind").AddText(L"urn:stored").Get());
    EXPECT_TRUE(FAILED(array.As<IPersistStream>()->Load(stream.Get())));
    BString typeName;
    array.As<IXMLArray>()->get_ElementTypeName(&typeName);
    EXPECT_EQ(std::wstring(typeName), L"Kind");
}

TEST(ArgumentArray, XmlFormTypesTheElementsAsArguments)
{
    auto array = ArrayOf({1, 2});
    BString xml;
    ASSERT_EQ(SaveAsXmlString(array.Get(), L"Arguments", &xml), S_OK);
    const std::wstring text(xml);
    EXPECT_NE(text.find(L"<Argument"), std::wstring::npos) << text;

    ComPtr<IUnknown> read;
    // The reader is given the text alone, so the document itself has to say which class to create.
    ASSERT_EQ(ReadXmlDocument(xml, &read), S_OK);
    EXPECT_EQ(NumbersOf(read.Get()), (std::vector<double>{1, 2}));
}

}  // namespace
