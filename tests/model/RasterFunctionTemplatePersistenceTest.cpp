// The template's stream form at each document version, its XML element form and its documents
// in strings and files, including what hostile input gives.
#include "model/RasterFunctionTemplate.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/platform/framework/ElementList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

ComPtr<IStringArray> StringArrayOf(std::initializer_list<LPCWSTR> texts)
{
    auto array = Create<IStringArray>(CLSID_StrArray);
    for (LPCWSTR text : texts)
        array->Add(text);
    return array;
}

// Takes the getter as a callable, so one helper serves the getters of the template, function and
// relative path interfaces. A NULL BSTR comes back as an empty string, so a field that was never
// set and one set to empty text compare equal. A getter that fails is recorded as a test failure,
// but the test goes on.
std::wstring PersistedText(const std::function<HRESULT(BSTR*)>& get)
{
    BString text;
    EXPECT_EQ(S_OK, get(&text));
    return text ? std::wstring(static_cast<BSTR>(text)) : std::wstring();
}

// Every field of a template that the forms carry, as texts, for comparing two templates.
struct Fields {
    // The function, arguments and properties are left out, since they are objects and not texts or
    // numbers. Held compares those by identity, and OperationOf and FunctionClassOf look inside
    // them.
    std::wstring name, description, help, definition, group, tag, thumbnailEx;
    LONG type = 0;
    LONG thumbnail = 0;
    LONG aliases = 0;

    // The defaulted comparison covers each member, so a field added to the struct takes part in
    // the comparisons as soon as Of fills it.
    bool operator==(const Fields&) const = default;

    static Fields Of(IRasterFunctionTemplate5* t)
    {
        Fields f;
        auto function = QueryTo<IRasterFunction>(t);
        f.name = PersistedText([&](BSTR* s) { return function->get_Name(s); });
        f.description = PersistedText([&](BSTR* s) { return function->get_Description(s); });
        f.help = PersistedText([&](BSTR* s) { return t->get_Help(s); });
        f.definition = PersistedText([&](BSTR* s) { return t->get_DefinitionExpression(s); });
        f.group = PersistedText([&](BSTR* s) { return t->get_GroupFieldName(s); });
        f.tag = PersistedText([&](BSTR* s) { return t->get_TagFieldName(s); });
        f.thumbnailEx = PersistedText([&](BSTR* s) { return t->get_ThumbnailEx(s); });
        toviRasterFunctionTemplateType type{};
        t->get_Type(&type);
        f.type = type;
        Variant thumbnail;
        t->get_Thumbnail(&thumbnail);
        // A thumbnail that is not a VT_I4 becomes -1, which differs from both thumbnails the
        // helpers set (7 and 1).
        f.thumbnail = thumbnail.vt == VT_I4 ? thumbnail.lVal : -1;
        ComPtr<IStringArray> aliases;
        QueryTo<IRasterFunctionVariable>(t)->get_Aliases(aliases.Put());
        // The count starts at -1, so a template without an alias array (-1) can be told from one
        // with an empty array (0). Only the number of aliases is kept, not their texts.
        f.aliases = -1;
        if (aliases)
            aliases->get_Count(&f.aliases);
        return f;
    }
};

// A template whose every field is set: the arithmetic function (times) with its arguments.
ComPtr<IRasterFunctionTemplate5> FullTemplate()
{
    auto t = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    // Times is not the Plus that OperationOf starts from, so a test that reads Times back knows
    // the getter delivered it.
    arguments->put_Operation(toviRasterArithmeticTimes);
    t->putref_Function(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get());
    t->putref_Arguments(arguments.Get());
    auto function = t.As<IRasterFunction>();
    // c_versionOffset is computed from the lengths of this name and description, 1 and 4
    // characters. Changing either text moves the template's version field in the stream and makes
    // the tests that patch bytes hit the wrong place.
    function->put_Name(L"n");
    function->put_Description(L"desc");
    t.As<IRasterFunctionVariable>()->putref_Aliases(StringArrayOf({L"x", L"y"}).Get());
    t->put_Help(L"help");
    // This type is written as 2 in the XML form, and the test of broken documents searches the
    // text for that number. With another type here its replacement would find nothing.
    t->put_Type(toviRasterFunctionTemplateTypeItemGroup);
    t->put_Thumbnail(Variant(7, VT_I4));
    t->put_DefinitionExpression(L"definition");
    t->put_GroupFieldName(L"group");
    t->put_TagFieldName(L"tag");
    t->put_ThumbnailEx(L"thumbnailEx");
    // One property with a known value is enough to follow the set through a save, where it is
    // carried inside the arguments, and back out after a load.
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    properties->SetProperty(L"k", Variant(L"v"));
    t->putref_Properties(properties.Get());
    return t;
}

// A template whose descriptive fields hold "old" values, to see which ones a load replaces.
ComPtr<IRasterFunctionTemplate5> OldTemplate()
{
    // Each value here differs from its counterpart in FullTemplate, such as Item against ItemGroup
    // and thumbnail 1 against 7, so every compared field shows which side it came from. Name,
    // description and aliases stay unset, because each form replaces them.
    auto t = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    t->put_Help(L"old");
    t->put_Type(toviRasterFunctionTemplateTypeItem);
    t->put_Thumbnail(Variant(1, VT_I4));
    t->put_DefinitionExpression(L"old");
    t->put_GroupFieldName(L"old");
    t->put_TagFieldName(L"old");
    t->put_ThumbnailEx(L"old");
    return t;
}

// The objects a template holds, by identity.
struct Held {
    // The pointers hold references, so the objects of a snapshot stay alive after the template
    // lets go of them. A new object therefore cannot take the address of an old one and pass for
    // it.
    ComPtr<IUnknown> function, arguments, properties;

    bool operator==(const Held&) const = default;

    static Held Of(IRasterFunctionTemplate5* t)
    {
        ComPtr<IRasterFunction> function;
        ComPtr<IUnknown> arguments;
        ComPtr<IPropertySet> properties;
        t->get_Function(function.Put());
        t->get_Arguments(arguments.Put());
        t->get_Properties(properties.Put());
        // COM guarantees a stable pointer only for IUnknown, so each object is queried for it
        // before the pointers are stored and compared.
        return {QueryTo<IUnknown>(function.Get()), QueryTo<IUnknown>(arguments.Get()),
                QueryTo<IUnknown>(properties.Get())};
    }
};

// OldTemplate holding a function, arguments and properties of its own.
ComPtr<IRasterFunctionTemplate5> OldTemplateWithObjects()
{
    // Each call creates new objects, so two templates made here never compare equal as Held. A
    // snapshot is only good for the template it was taken from.
    auto t = OldTemplate();
    t->putref_Function(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get());
    t->putref_Arguments(Create<IUnknown>(CLSID_ArithmeticFunctionArguments).Get());
    t->putref_Properties(Create<IPropertySet>(CLSID_PropertySet).Get());
    return t;
}

// Gives -1 when the arguments are missing, are of another kind or refuse to tell their operation,
// so one comparison with the expected operation covers all of these cases.
LONG OperationOf(IRasterFunctionTemplate5* t)
{
    ComPtr<IUnknown> arguments;
    t->get_Arguments(arguments.Put());
    auto arithmetic = QueryTo<IArithmeticFunctionArguments>(arguments.Get());
    toviRasterArithmeticOperation operation = toviRasterArithmeticPlus;
    if (!arithmetic || FAILED(arithmetic->get_Operation(&operation)))
        return -1;
    return operation;
}

// The class is asked through IPersist, the same identity a stream records. GUID_NULL means that no
// class could be had, so a missing function fails the comparison with the expected class instead
// of crashing the test.
CLSID FunctionClassOf(IRasterFunctionTemplate5* t)
{
    ComPtr<IRasterFunction> function;
    t->get_Function(function.Put());
    CLSID clsid = GUID_NULL;
    if (auto persist = function.As<IPersist>())
        persist->GetClassID(&clsid);
    return clsid;
}

// Only S_OK counts as held, so any other code, a success code included, reads as absent. The
// arguments must support IRasterFunctionArguments, since the result of the query is used without a
// check; an array of arguments does not belong here.
bool HoldsArgument(IUnknown* arguments, LPCWSTR name)
{
    Variant value;
    return QueryTo<IRasterFunctionArguments>(arguments)->GetValue(name, &value) == S_OK;
}

// The document version is a property of the stream, not an argument of Save, so the template picks
// its form by asking the stream. FALSE leaves the dirty flag as it is. The bytes are returned even
// when the save failed, which is recorded as a test failure.
std::vector<BYTE> Saved(IRasterFunctionTemplate5* t, toviGravonVersion version)
{
    auto stream = StreamAt(version);
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(t)->Save(stream.Get(), FALSE));
    return BytesOf(stream.Get());
}

// Each call reads from a stream of its own, so one byte vector can be loaded many times. The code
// is returned unchecked because several tests expect a failure.
HRESULT LoadBytes(IRasterFunctionTemplate5* t, const std::vector<BYTE>& bytes)
{
    return QueryTo<IPersistStream>(t)->Load(StreamOfBytes(bytes).Get());
}

// The function base's data ahead of the template's own: int16 version, Name "n",
// Description "desc", int32 pixel type, int16 resampling flag.
constexpr size_t c_versionOffset = 2 + (4 + 4 * 1) + (4 + 4 * 4) + 4 + 2;

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. Nothing
// checks the range: offset + 2 must lie within the vector. The value goes in with the byte order
// of the machine, as ShortAt reads it.
void PutShort(std::vector<BYTE>& bytes, size_t offset, short value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

short ShortAt(const std::vector<BYTE>& bytes, size_t offset)
{
    short value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Each form is loaded over a template full of old values. A field the form lacks then shows as
// "old", which an empty target could not tell from a field that was read as empty.
TEST(RasterFunctionTemplateStreamTest, EachDocumentVersionWritesTheFieldsOfItsStreamVersion)
{
    const struct {
        toviGravonVersion document;
        short stream;
    } cases[] = {{toviGravonVersion4, 2}, {toviGravonVersion5, 3}, {toviGravonVersion6, 4}, {toviGravonVersion7, 4}};
    const Fields full = Fields::Of(FullTemplate().Get());
    const Fields old = Fields::Of(OldTemplate().Get());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "document version " << c.document);
        const auto bytes = Saved(FullTemplate().Get(), c.document);
        // ShortAt does not check its range, so a stream that is too short must end the test here.
        // For the name "n" and the description "desc" the offset is 2 + 8 + 20 + 4 + 2 = 36.
        ASSERT_GT(bytes.size(), c_versionOffset + 2);
        EXPECT_EQ(c.stream, ShortAt(bytes, c_versionOffset));

        auto loaded = OldTemplate();
        ASSERT_EQ(S_OK, LoadBytes(loaded.Get(), bytes));
        const Fields f = Fields::Of(loaded.Get());
        EXPECT_EQ(full.name, f.name);
        EXPECT_EQ(full.description, f.description);
        EXPECT_EQ(full.aliases, f.aliases);
        EXPECT_EQ(CLSID_ArithmeticFunction, FunctionClassOf(loaded.Get()));
        EXPECT_EQ(toviRasterArithmeticTimes, OperationOf(loaded.Get()));
        // Help arrives with stream version 3 and the six fields below that depend on the version
        // arrive with 4. A document of version 5 writes stream version 3, for example, so help
        // becomes "help" while the type stays Item and the thumbnail stays 1.
        EXPECT_EQ(c.stream >= 3 ? full.help : old.help, f.help);
        EXPECT_EQ(c.stream >= 4 ? full.type : old.type, f.type);
        EXPECT_EQ(c.stream >= 4 ? full.thumbnail : old.thumbnail, f.thumbnail);
        EXPECT_EQ(c.stream >= 4 ? full.definition : old.definition, f.definition);
        EXPECT_EQ(c.stream >= 4 ? full.group : old.group, f.group);
        EXPECT_EQ(c.stream >= 4 ? full.tag : old.tag, f.tag);
        EXPECT_EQ(old.thumbnailEx, f.thumbnailEx) << "the stream form has no ThumbnailEx";
    }

    // Document version 3 has no form for the template, so Save must refuse it instead of writing
    // the nearest form.
    auto stream = StreamAt(toviGravonVersion3);
    EXPECT_EQ(E_FAIL, FullTemplate().As<IPersistStream>()->Save(stream.Get(), FALSE));
}

TEST(RasterFunctionTemplateStreamTest, ThePropertiesTravelInsideTheArguments)
{
    auto source = FullTemplate();
    const auto bytes = Saved(source.Get(), toviGravonVersionNewest);
    ComPtr<IUnknown> sourceArguments;
    source->get_Arguments(sourceArguments.Put());
    // The set is found in the source's live arguments after the save, so saving is not free of
    // effects on the object: whoever shares these arguments sees the extra entry too.
    EXPECT_TRUE(HoldsArgument(sourceArguments.Get(), RasterFunctionTemplate::c_PropertiesArgument));

    // The arguments the loading template held before are replaced, not written to.
    auto loaded = OldTemplateWithObjects();
    // The snapshot keeps the old arguments alive past the load, which releases them from the
    // template, so that they can still be searched below.
    const Held replaced = Held::Of(loaded.Get());
    ASSERT_EQ(S_OK, LoadBytes(loaded.Get(), bytes));
    EXPECT_FALSE(HoldsArgument(replaced.arguments.Get(), RasterFunctionTemplate::c_PropertiesArgument));
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    loaded->get_Arguments(arguments.Put());
    loaded->get_Properties(properties.Put());
    // The load takes the set out of the new arguments again and hands it to the template, so the
    // entry is a detail of the stream and does not show up among the loaded arguments.
    EXPECT_FALSE(HoldsArgument(arguments.Get(), RasterFunctionTemplate::c_PropertiesArgument));
    ASSERT_TRUE(properties);
    Variant value;
    EXPECT_EQ(S_OK, properties->GetProperty(L"k", &value));
    EXPECT_STREQ(L"v", value.bstrVal);
}

// The properties travel as a named entry of an arguments object. An array has no named entries, so
// the set that FullTemplate put in is not carried and the loaded template has none.
TEST(RasterFunctionTemplateStreamTest, AnArrayOfArgumentsLoadsAsAnArrayWithoutProperties)
{
    auto source = FullTemplate();
    auto array = Create<IArray>(CLSID_Array);
    for (int i = 0; i < 3; ++i)
        array->Add(Create<IUnknown>(CLSID_ArithmeticFunctionArguments).Get());
    source->putref_Arguments(array.Get());

    auto loaded = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    ASSERT_EQ(S_OK, LoadBytes(loaded.Get(), Saved(source.Get(), toviGravonVersionNewest)));
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    loaded->get_Arguments(arguments.Put());
    loaded->get_Properties(properties.Put());
    auto loadedArray = QueryTo<IArray>(arguments.Get());
    ASSERT_TRUE(loadedArray);
    LONG count = 0;
    loadedArray->get_Count(&count);
    EXPECT_EQ(3, count);
    // The last of the three elements is looked at, because it comes back as arguments only if the
    // records before it were read to their exact ends.
    ComPtr<IUnknown> element;
    loadedArray->get_Element(2, element.Put());
    EXPECT_TRUE(QueryTo<IArithmeticFunctionArguments>(element.Get()));
    EXPECT_FALSE(properties);
}

TEST(RasterFunctionTemplateStreamTest, LaterVersionsUpToFiveLoadAndNewerOnesFail)
{
    auto bytes = Saved(FullTemplate().Get(), toviGravonVersionNewest);
    // The cases below patch the version and nothing else, so they depend on the rest of the bytes
    // having the layout of version 4.
    ASSERT_EQ(4, ShortAt(bytes, c_versionOffset));
    // Version 5 adds one string at the end, which is read and dropped.
    auto later = bytes;
    PutShort(later, c_versionOffset, 5);
    // A string is a 32-bit count of characters followed by 4 bytes for each, without a terminator.
    // "ab" therefore takes 4 + 8 bytes, and copying the whole array would add 4 bytes too many.
    const LONG count = 2;
    const wchar_t text[] = L"ab";
    later.insert(later.end(), reinterpret_cast<const BYTE*>(&count), reinterpret_cast<const BYTE*>(&count) + 4);
    later.insert(later.end(), reinterpret_cast<const BYTE*>(text), reinterpret_cast<const BYTE*>(text) + 8);

    // Version 6 is refused although its bytes are otherwise good. Versions 0 and -3 are read as
    // the first form, which ends before the later fields, so the bytes that remain are left unread
    // and the load still succeeds.
    const struct {
        short version;
        const std::vector<BYTE>* bytes;
        HRESULT expected;
    } cases[] = {{5, &later, S_OK}, {6, &bytes, E_FAIL}, {0, &bytes, S_OK}, {-3, &bytes, S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto patched = *c.bytes;
        PutShort(patched, c_versionOffset, c.version);
        // A new template has no tag, so an empty tag after the load means that the field was not
        // read.
        auto loaded = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
        EXPECT_EQ(c.expected, LoadBytes(loaded.Get(), patched));
        // The tag arrived with version 4; older versions read as the first form, without it.
        if (c.expected == S_OK) {
            EXPECT_EQ(c.version >= 4 ? L"tag" : L"", Fields::Of(loaded.Get()).tag);
        }
    }
}

TEST(RasterFunctionTemplateStreamTest, TruncatedStreamsFailAndLeaveTheTemplateAsItWas)
{
    // Cuts fall inside the base data, before the arguments are taken and after.
    const auto bytes = Saved(FullTemplate().Get(), toviGravonVersionNewest);
    // The step of 3 keeps the number of loads down and still cuts inside numbers and texts as well
    // as between them. Size 0 is tried too, and the full length is never reached, so each load has
    // to fail.
    for (size_t size = 0; size < bytes.size(); size += 3) {
        SCOPED_TRACE(testing::Message() << size << " of " << bytes.size() << " bytes");
        auto loaded = OldTemplateWithObjects();
        const Fields fields = Fields::Of(loaded.Get());
        // Identity is what matters here: a load that fails late must not leave the template with a
        // new function or new arguments, even if they equal the old ones.
        const Held held = Held::Of(loaded.Get());
        EXPECT_TRUE(FAILED(LoadBytes(loaded.Get(), std::vector<BYTE>(bytes.begin(), bytes.begin() + size))));
        EXPECT_TRUE(Fields::Of(loaded.Get()) == fields);
        EXPECT_TRUE(Held::Of(loaded.Get()) == held);
        // The arguments could keep their identity and still have been written to, so they are also
        // searched for the entry that carries the properties.
        EXPECT_FALSE(HoldsArgument(held.arguments.Get(), RasterFunctionTemplate::c_PropertiesArgument));
    }
}

TEST(RasterFunctionTemplateStreamTest, ACountOfArgumentsLoadsRecordsUntilTheFirstThatFails)
{
    // A template without function: the NULL record (20 bytes) follows the name, then the count.
    auto bare = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    bare.As<IRasterFunction>()->put_Name(L"n");
    bare.As<IRasterFunction>()->put_Description(L"desc");
    const auto bareBytes = Saved(bare.Get(), toviGravonVersionNewest);
    // After the 2 bytes of the version comes the name "n" once more, 4 bytes of length and 4 of
    // text, then the NULL function record. The count is thus at 36 + 2 + 8 + 20 = 66.
    const size_t countOffset = c_versionOffset + 2 + (4 + 4) + 20;
    LONG count = -1;
    std::memcpy(&count, bareBytes.data() + countOffset, 4);
    // Reading 0 here proves the offset as well as the form: a template without arguments writes a
    // count of none. If the layout changes, the test stops here instead of patching some other
    // field.
    ASSERT_EQ(0, count);

    // The first record that fails ends the load with its own code: a stream that ends where a
    // record should start is a read fault; past the one NULL record, the description read as a
    // record claims more bytes than are left (E_FAIL).
    const struct {
        LONG count;
        // With the cut the stream ends right after the count, at byte 70, so the first record
        // already finds nothing to read. Without it the records are taken from whatever follows
        // the count.
        bool cutAfterCount;
        HRESULT expected;
    } cases[] = {{1, true, STG_E_READFAULT},
                 {100000, true, STG_E_READFAULT},
                 {0x7fffffff, false, E_FAIL},
                 {100000, false, E_FAIL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.cutAfterCount ? " cut after the count" : ""));
        auto patched = bareBytes;
        std::memcpy(patched.data() + countOffset, &c.count, 4);
        if (c.cutAfterCount)
            patched.resize(countOffset + 4);
        // The largest count ends with the same code as 100000, which shows that the outcome
        // depends on the data that is there and not on the number claimed.
        EXPECT_EQ(c.expected, LoadBytes(Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate).Get(), patched));
    }
}

// ---- XML -----------------------------------------------------------------------------------------

TEST(RasterFunctionTemplateXmlTest, TheElementsWrittenDependOnTheDocumentNamespaceAndOnWhatIsSet)
{
    using Names = std::vector<std::wstring>;
    // These are the elements of the reduced form. The lists are compared as vectors, so the tests
    // fix the order of the elements as well as their presence.
    const Names common = {L"Name", L"Description", L"Function", L"Arguments", L"Aliases"};
    const Names described = {L"Help", L"Type", L"Thumbnail", L"Definition", L"Group", L"Tag", L"ThumbnailEx"};
    Names all = common;
    all.insert(all.end(), described.begin(), described.end());

    ElementList newest;
    // The namespace is written in capitals and still selects the reduced form, so its comparison
    // must ignore case.
    ElementList minimum(L"HTTP://SCHEMAS.TOVI.DEV/GRAVON/1.0");
    ElementList none(L"");
    auto full = FullTemplate().As<IXMLSerialize>();
    ASSERT_EQ(S_OK, full->Serialize(&newest));
    ASSERT_EQ(S_OK, full->Serialize(&minimum));
    ASSERT_EQ(S_OK, full->Serialize(&none));
    EXPECT_EQ(all, newest.Names());
    EXPECT_EQ(common, minimum.Names());
    EXPECT_EQ(all, none.Names());

    ElementList bare;
    ASSERT_EQ(S_OK, Create<IXMLSerialize>(CLSID_RasterFunctionTemplate)->Serialize(&bare));
    // Without arguments and aliases their elements are left out, but Function is written even when
    // there is none. The descriptive elements are written whether or not they were set.
    Names bareNames = {L"Name", L"Description", L"Function"};
    bareNames.insert(bareNames.end(), described.begin(), described.end());
    EXPECT_EQ(bareNames, bare.Names());
    EXPECT_EQ(E_POINTER, full->Serialize(nullptr));
}

TEST(RasterFunctionTemplateXmlTest, DeserializeReadsOnlyTheElementsPresent)
{
    ElementList minimum(c_xml_ns_tovi_10);
    ASSERT_EQ(S_OK, FullTemplate().As<IXMLSerialize>()->Serialize(&minimum));
    auto target = OldTemplate();
    // The list holds the five elements of the reduced form. Loaded over old values, the fields
    // without an element must keep "old" instead of being reset.
    ASSERT_EQ(S_OK, target.As<IXMLSerialize>()->Deserialize(&minimum));
    const Fields f = Fields::Of(target.Get()), full = Fields::Of(FullTemplate().Get()),
                 old = Fields::Of(OldTemplate().Get());
    EXPECT_EQ(full.name, f.name);
    EXPECT_EQ(full.aliases, f.aliases);
    EXPECT_EQ(old.help, f.help);
    EXPECT_EQ(old.type, f.type);
    EXPECT_EQ(old.thumbnail, f.thumbnail);
    EXPECT_EQ(old.definition, f.definition);
    EXPECT_EQ(old.thumbnailEx, f.thumbnailEx);
    EXPECT_EQ(toviRasterArithmeticTimes, OperationOf(target.Get()));
}

TEST(RasterFunctionTemplateXmlTest, DeserializeOfObjectsThatAreNoneOrOfAnotherKind)
{
    auto target = FullTemplate();
    ElementList data;
    // A property set can be read as an object but is no raster function. The call succeeds all the
    // same and drops the arithmetic function the target had, so success does not mean that a
    // function is present.
    data.AddObject(L"Function", Create<IUnknown>(CLSID_PropertySet).Get());
    data.AddObject(L"Aliases", nullptr);
    ASSERT_EQ(S_OK, target.As<IXMLSerialize>()->Deserialize(&data));
    ComPtr<IRasterFunction> function;
    target->get_Function(function.Put());
    EXPECT_FALSE(function) << "an object that is no raster function leaves no function";
    EXPECT_EQ(-1, Fields::Of(target.Get()).aliases) << "a NULL aliases object leaves no aliases";

    // A failing read ends the call with its code; what was read before stays.
    ElementList broken;
    broken.AddString(L"Name", L"read");
    // The bad number lies between a field that is read before it and one that is read after it.
    // The name has changed and the tag still has its value from FullTemplate, so a failed
    // Deserialize leaves a half-read template, unlike a failed stream load.
    broken.AddString(L"Type", L"not a number");
    broken.AddString(L"Tag", L"never read");
    EXPECT_EQ(DISP_E_TYPEMISMATCH, target.As<IXMLSerialize>()->Deserialize(&broken));
    EXPECT_EQ(L"read", Fields::Of(target.Get()).name);
    EXPECT_EQ(L"tag", Fields::Of(target.Get()).tag);
    EXPECT_EQ(E_POINTER, target.As<IXMLSerialize>()->Deserialize(nullptr));
}

TEST(RasterFunctionTemplateXmlTest, AStringDocumentRoundTripsEveryFieldOfItsForm)
{
    BString xml;
    ASSERT_EQ(S_OK, FullTemplate()->SaveToString(&xml));
    // The target starts empty, so each value compared below must have come from the document. That
    // includes ThumbnailEx, which the stream form does not carry.
    auto loaded = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    ASSERT_EQ(S_OK, loaded->LoadFromString(xml));
    const Fields f = Fields::Of(loaded.Get()), full = Fields::Of(FullTemplate().Get());
    EXPECT_EQ(full.name, f.name);
    EXPECT_EQ(full.description, f.description);
    EXPECT_EQ(full.help, f.help);
    EXPECT_EQ(full.type, f.type);
    EXPECT_EQ(full.thumbnail, f.thumbnail);
    EXPECT_EQ(full.definition, f.definition);
    EXPECT_EQ(full.group, f.group);
    EXPECT_EQ(full.tag, f.tag);
    EXPECT_EQ(full.thumbnailEx, f.thumbnailEx);
    EXPECT_EQ(full.aliases, f.aliases);
    EXPECT_EQ(CLSID_ArithmeticFunction, FunctionClassOf(loaded.Get()));
    EXPECT_EQ(toviRasterArithmeticTimes, OperationOf(loaded.Get()));
}

TEST(RasterFunctionTemplateXmlTest, DocumentsThatHoldNoTemplateOrAreBrokenFailAndChangeNothing)
{
    BString function, good;
    // This document is well formed and holds a real object of another class, so it is refused for
    // its kind and not for its syntax.
    ASSERT_EQ(S_OK, SaveAsXmlString(Create<IUnknown>(CLSID_ArithmeticFunction).Get(), L"Function", &function));
    ASSERT_EQ(S_OK, FullTemplate()->SaveToString(&good));
    const std::wstring text(static_cast<BSTR>(good));
    // Replaces the first match only. A text that is not found is reported as a failure at once,
    // since the unchanged document would load well and give a misleading result. The message
    // narrows the characters one by one, which suits the plain ASCII searched for here.
    auto replaced = [&](const std::wstring& from, const std::wstring& to) {
        std::wstring result = text;
        const size_t at = result.find(from);
        EXPECT_NE(std::wstring::npos, at) << "the document has no " << std::string(from.begin(), from.end());
        return at == std::wstring::npos ? result : result.replace(at, from.size(), to);
    };

    // The last three cases give a pixel type as a number above the range, a number below it and an
    // unknown name. They all must end with the same code, so a number is checked against the known
    // types and not merely converted.
    const struct {
        const char* what;
        std::wstring xml;
        HRESULT expected;  // S_OK: any failure
    } cases[] = {
        {"a raster function", std::wstring(static_cast<BSTR>(function)), E_INVALIDARG},
        {"no text", L"", S_OK},
        {"no XML", L"not a document", S_OK},
        {"half a document", text.substr(0, text.size() / 2), S_OK},
        {"a function of no known type", replaced(L"typens:ArithmeticFunction\"", L"typens:NoSuchFunction\""), S_OK},
        {"a type that is no number", replaced(L"<Type xsi:type=\"xs:int\">2<", L"<Type xsi:type=\"xs:int\">two<"), S_OK},
        {"a pixel type beyond the types", replaced(L">Unknown</PixelType>", L">99</PixelType>"), E_INVALIDARG},
        {"a pixel type below the types", replaced(L">Unknown</PixelType>", L">-7</PixelType>"), E_INVALIDARG},
        {"a pixel type of no name", replaced(L">Unknown</PixelType>", L">U7</PixelType>"), E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = OldTemplate();
        const HRESULT hr = target->LoadFromString(c.xml.c_str());
        if (c.expected != S_OK) {
            EXPECT_EQ(c.expected, hr);
        }
        EXPECT_TRUE(FAILED(hr));
        // The good document carries "help" for this field, so "old" shows that nothing was taken
        // over from a document that fails partway through.
        EXPECT_EQ(L"old", Fields::Of(target.Get()).help);
    }
}

// The working directory belongs to the whole process. It is restored in TearDown, which also runs
// when an ASSERT leaves the test early, so later tests do not start in this test's folder.
// TearDown runs before the members are destroyed, so the process has left m_folder by then.
class RasterFunctionTemplateFileTest : public testing::Test {
protected:
    void SetUp() override { m_start = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(m_start); }

    TestFolder m_folder;
    std::filesystem::path m_start;
};

TEST_F(RasterFunctionTemplateFileTest, SavingSetsBasePathsOnlyForTheSaveAndLoadingRestoresTheWorkingDirectory)
{
    auto nested = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    // The nested template sits inside the source's arguments and has a base path of its own, so
    // the test can see what the save does to the objects it reaches through the arguments.
    nested.As<IRelativePathSupport>()->put_BasePath(L"/somewhere/else");
    auto source = FullTemplate();
    auto arguments = Create<IArray>(CLSID_Array);
    arguments->Add(nested.Get());
    source->putref_Arguments(arguments.Get());
    source.As<IRelativePathSupport>()->put_BasePath(L"/own");

    std::filesystem::create_directories(std::filesystem::path(m_folder.Path()) / "sub");
    ASSERT_EQ(S_OK, source->SaveToFile(m_folder.File(L"sub/t.xml").c_str()));
    // The save does not bring back the earlier base path of the nested template, while the source
    // keeps its own. Code that needs a nested base path has to set it again after saving.
    EXPECT_EQ(L"", PersistedText([&](BSTR* s) { return nested.As<IRelativePathSupport>()->get_BasePath(s); }));
    EXPECT_EQ(L"/own", PersistedText([&](BSTR* s) { return source.As<IRelativePathSupport>()->get_BasePath(s); }));

    // Loaded by a path relative to the working directory, which is the same again afterwards.
    std::filesystem::current_path(m_folder.Path());
    auto loaded = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    ASSERT_EQ(S_OK, loaded->LoadFromFile(L"sub/t.xml"));
    EXPECT_EQ(L"tag", Fields::Of(loaded.Get()).tag);
    EXPECT_EQ(std::filesystem::path(m_folder.Path()), std::filesystem::current_path());

    std::filesystem::path broken = std::filesystem::path(m_folder.Path()) / "sub" / "broken.xml";
    // The broken file opens but cannot be parsed, and the absent one cannot even be opened. The
    // load thus fails at two different stages, and both ways out must put the working directory
    // back.
    FILE* file = fopen(broken.c_str(), "w");
    ASSERT_TRUE(file);
    fputs("<RasterFunctionTemplate", file);
    fclose(file);
    for (LPCWSTR path : {L"sub/broken.xml", L"sub/absent.xml"}) {
        EXPECT_TRUE(FAILED(loaded->LoadFromFile(path)));
        EXPECT_EQ(std::filesystem::path(m_folder.Path()), std::filesystem::current_path());
    }
    EXPECT_EQ(E_INVALIDARG, loaded->LoadFromFile(nullptr));
}

}  // namespace
