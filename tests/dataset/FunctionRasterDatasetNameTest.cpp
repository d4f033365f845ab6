// The function raster dataset name: full-name rules, opening (the dataset already open under the
// name, the definition, the file), its stream and XML forms, and what it passes to the dataset it
// names.
#include "dataset/FunctionRasterDatasetName.h"
#include "interfaces/xml.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/RasterPaths.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/platform/framework/XmlDocument.h"
#include "tests/support/ArrayStandIns.h"

#include <cmath>

// Exercises the function raster dataset name through COM interfaces, against a small GeoTIFF that
// the fixture writes afresh for a test. The usual path is to fill a name with an identity function
// and arguments, optionally pass it through a stream or XML copy, open it, and compare the pixels
// with the formula that wrote the image. The helpers ahead of the fixture create names, read their
// full names and make stream copies; the hand-built streams further down stand for the older
// versions. Order matters in several tests, because asking a name for its full name can generate
// one, and because an open dataset is shared with later opens of the same name.
TOVI_DECLARE_CLSID(StreamOnlyValue, "3F1C9E52-6A47-4D0B-8E21-7B5C0A9D3E61")

namespace {

// An object with a stream form and no XML form of its own: the XML forms carry it in a wrapper.
class StreamOnlyValue final : public PlatformObject<StreamOnlyValue, IPersistStream> {
public:
    // This is the whole persistent state: Load and Save move just this one LONG, so the stream
    // form has no version or length around it.
    LONG number = 0;
    HRESULT GetClassID(CLSID* clsid) override { return (*clsid = CLSID_StreamOnlyValue), S_OK; }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override { return AfStreamReadValue(stream, &number); }
    HRESULT Save(IStream* stream, BOOL) override { return AfStreamWriteValue(stream, number); }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
};

// The comma expression runs the registration while statics are initialized, ahead of the tests,
// and then yields true whatever the call returned. Without it a reader that holds nothing but the
// class identifier could not create a StreamOnlyValue.
const bool g_nameClassesRegistered =
    (TOVIRegisterPlatformClass(CLSID_StreamOnlyValue, &PlatformClassFactory<StreamOnlyValue>::GetClassObject), true);

// Passes the length along with the pointer. The tests need UTF-8 for std::filesystem paths and for
// trace messages, while the names themselves deal in wide strings.
std::string Utf8(const std::wstring& text) { return WideToUtf8(text.c_str(), text.size()); }

// Reading is not passive: a name that has no full name yet gets one generated by this call and
// keeps it. Tests that compare names before and after an operation therefore call this first.
std::wstring FullNameOf(IFunctionRasterDatasetName* name)
{
    BString text;
    EXPECT_EQ(S_OK, name->get_FullName(&text));
    // A null BSTR becomes an empty string here, since building a std::wstring from a null pointer
    // is undefined.
    return text ? std::wstring(text) : std::wstring();
}

ComPtr<IFunctionRasterDatasetName> NewName() { return Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName); }

// Saves the name at the newest document version and loads it into a new name.
ComPtr<IFunctionRasterDatasetName> StreamCopy(IUnknown* name)
{
    // Save leaves the stream position behind the last byte, so the stream has to be rewound before
    // Load can read it. Each call yields a separate object with its own definition, even though
    // the full name stored in it is the same.
    auto stream = StreamAt(toviGravonVersionNewest);
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(name)->Save(stream.Get(), FALSE));
    auto copy = NewName();
    EXPECT_EQ(S_OK, copy.As<IPersistStream>()->Load(Rewound(stream.Get())));
    return copy;
}

class FunctionRasterDatasetNameTest : public testing::Test {
protected:
    // The single float band holds x * 0.5 - y, for example 3 * 0.5 - 2 = -0.5 at x = 3, y = 2.
    // Halves are exact in floating point, and a changing value in both directions shows up swapped
    // or shifted coordinates. The image has no NoData value, so the formula holds at each pixel.
    void SetUp() override
    {
        WriteGeoTiff(m_folder, TiffSpec{L"image.tif", 20, 10, 1, PT_FLOAT, 0.0, 0.0, 1.0, std::nullopt,
                                        [](LONG, LONG x, LONG y) { return x * 0.5 - y; }});
        m_image = OpenGeoTiff(m_folder, L"image.tif");
    }

    // A name holding the identity function over the image.
    ComPtr<IFunctionRasterDatasetName> DefinitionName()
    {
        // The arguments are the open image dataset itself, not a name of it, and no full name is
        // given. A test that needs a particular path has to call put_FullName; otherwise the first
        // request for the full name generates one.
        auto name = NewName();
        name->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
        name->putref_Arguments(m_image.As<IUnknown>().Get());
        name->put_BrowseName(BString(L"Shown"));
        return name;
    }

    // Reads the dataset through its default raster and compares the one plane with the formula
    // used in SetUp; the two formulas must be changed together. A failing ASSERT leaves only this
    // helper, so the calling test carries on after it.
    static void ExpectImagePixels(IUnknown* dataset)
    {
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset>(dataset)->CreateDefaultRaster(raster.Put()));
        const auto planes = ReadRaster(raster.Get(), 8);
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [](LONG x, LONG y) { return x * 0.5 - y; });
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_image;
};

}  // namespace

// Checks how a given path turns into a full name, then that a refused path changes nothing. The
// files need not exist; the folder must.
TEST_F(FunctionRasterDatasetNameTest, FullNameKeepsDatasetFileExtensionsAndNeedsAnExistingFolder)
{
    // The input and the two results expected from it: the file part of the full name, and the
    // short name from IDatasetName.
    struct Case {
        const wchar_t* given;
        const wchar_t* fullName;
        const wchar_t* name;
    };
    // No extension gets ".afr" added, so "x" gives "x.afr". A foreign extension is replaced, so
    // "x.tif" gives "x.afr" and not "x.tif.afr". The two dataset extensions stay in the letter
    // case given, as "x.AMD" and "y.Afr" show.
    for (const Case& c : {Case{L"x", L"x.afr", L"x.afr"}, Case{L"x.AMD", L"x.AMD", L"x.AMD"},
                          Case{L"x.tif", L"x.afr", L"x.afr"}, Case{L"y.Afr", L"y.Afr", L"y.Afr"}}) {
        SCOPED_TRACE(Utf8(c.given));
        auto name = NewName();
        ASSERT_EQ(S_OK, name->put_FullName(BString(m_folder.File(c.given).c_str())));
        EXPECT_EQ(m_folder.File(c.fullName), FullNameOf(name.Get()));
        BString shortName;
        name.As<IDatasetName>()->get_Name(&shortName);
        EXPECT_STREQ(c.name, shortName);
        ComPtr<IWorkspaceName> workspaceName;
        ASSERT_EQ(S_OK, name.As<IDatasetName>()->get_WorkspaceName(workspaceName.Put()));
        ASSERT_TRUE(workspaceName);
        BString folder;
        workspaceName->get_PathName(&folder);
        // The workspace name may spell the folder differently from the test, for instance with a
        // trailing separator or through a link. Canonical paths compare the folder itself rather
        // than its spelling.
        EXPECT_EQ(std::filesystem::canonical(Utf8(m_folder.Path())), std::filesystem::canonical(Utf8(folder.operator BSTR())));
    }

    auto name = NewName();
    ASSERT_EQ(S_OK, name->put_FullName(BString(m_folder.File(L"kept.afr").c_str())));
    // Both a missing folder and a null path are refused with E_FAIL, and the earlier "kept.afr"
    // must survive both calls, which the last line checks.
    EXPECT_EQ(E_FAIL, name->put_FullName(BString(m_folder.File(L"no-such-folder/x.afr").c_str())));
    EXPECT_EQ(E_FAIL, name->put_FullName(nullptr));
    EXPECT_EQ(m_folder.File(L"kept.afr"), FullNameOf(name.Get()));
}

// A generated full name must be unique between names, stable for the name that asked, carry a
// dataset file extension, and lie in a folder that exists, so that the dataset can be opened under
// it.
TEST_F(FunctionRasterDatasetNameTest, NameWithoutFullNameGetsAFreshOneInAnExistingFolder)
{
    auto first = NewName();
    auto second = NewName();
    const std::wstring a = FullNameOf(first.Get());
    const std::wstring b = FullNameOf(second.Get());
    EXPECT_NE(a, b);
    // Asking again must return the stored text. If each call generated a new one, a name could not
    // find the dataset already open under it.
    EXPECT_EQ(a, FullNameOf(first.Get()));
    for (const std::wstring& path : {a, b}) {
        EXPECT_TRUE(IsFunctionDatasetFile(path.c_str())) << Utf8(path);
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(Utf8(path)).parent_path())) << Utf8(path);
    }
}

// Follows one name through repeated opens: first from its definition, then from the dataset
// already open, then through a stream copy, and finally once the references taken here are
// released.
TEST_F(FunctionRasterDatasetNameTest, OpenHandsOutTheOpenDatasetAndBindsTheDefinitionBeforeAnyFile)
{
    auto name = DefinitionName();
    // A file under the full name is never read while the name holds a definition.
    ASSERT_EQ(S_OK, name->put_FullName(BString(m_folder.File(L"view.afr").c_str())));
    // The content is a TIFF under a dataset extension, which does not open as a dataset file. An
    // Open that read the file instead of the definition would therefore fail and not just return
    // other pixels.
    std::filesystem::copy_file(Utf8(m_folder.File(L"image.tif")), Utf8(m_folder.File(L"view.afr")));

    ComPtr<IUnknown> first;
    ASSERT_EQ(S_OK, name.As<IName>()->Open(first.Put()));
    ExpectImagePixels(first.Get());
    BString browseName;
    QueryTo<IDataset>(first.Get())->get_BrowseName(&browseName);
    EXPECT_STREQ(L"Shown", browseName);

    ComPtr<IUnknown> second;
    ASSERT_EQ(S_OK, name.As<IName>()->Open(second.Put()));
    // Compares object identity: the second Open must return the very dataset the first one made,
    // not an equal one.
    EXPECT_EQ(first.Get(), second.Get());
    // A copy read from a stream holds a definition of its own: it opens its own dataset, never
    // the one open under the full name stored with it.
    ComPtr<IUnknown> third;
    ASSERT_EQ(S_OK, StreamCopy(name.Get()).As<IName>()->Open(third.Put()));
    EXPECT_NE(first.Get(), third.Get());
    ExpectImagePixels(third.Get());

    // With the test's three references gone, the name must still be able to produce a working
    // dataset, so the definition has to stay in the name after an Open.
    first.Reset();
    second.Reset();
    third.Reset();
    ComPtr<IUnknown> fresh;
    ASSERT_EQ(S_OK, name.As<IName>()->Open(fresh.Put()));
    ExpectImagePixels(fresh.Get());
}

// The name here has a full name but no function or arguments, so the path is its one source for a
// dataset. A path with no file behind it must then fail.
TEST_F(FunctionRasterDatasetNameTest, NameWithoutDefinitionOpensTheFileAndFailsWithoutOne)
{
    auto saved = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), m_image.Get());
    ASSERT_EQ(S_OK, saved.As<IFunctionRasterDatasetImpl>()->SaveTo(L"view.afr", m_folder.Workspace().Get()));

    auto name = NewName();
    ASSERT_EQ(S_OK, name->put_FullName(BString(m_folder.File(L"view.afr").c_str())));
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, name.As<IName>()->Open(opened.Put()));
    ExpectImagePixels(opened.Get());

    auto missing = NewName();
    ASSERT_EQ(S_OK, missing->put_FullName(BString(m_folder.File(L"missing.afr").c_str())));
    // A marker address that is never dereferenced. It shows that a failing Open leaves the out
    // pointer alone instead of clearing it. A raw pointer is used because a ComPtr would try to
    // release the marker.
    IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_TRUE(FAILED(missing.As<IName>()->Open(&untouched)));
    EXPECT_EQ(reinterpret_cast<IUnknown*>(0x1), untouched);
}

// Setting the function or arguments on a name is passed on to the dataset that this name opened.
// The link belongs to the name object: an equal full name alone must not be enough to reach the
// dataset.
TEST_F(FunctionRasterDatasetNameTest, FunctionAndArgumentsReachOnlyTheDatasetOpenedThroughThisName)
{
    auto name = DefinitionName();
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, name.As<IName>()->Open(opened.Put()));
    auto dataset = opened.As<IFunctionRasterDataset>();

    // A copy shares the full name, but changing it leaves the open dataset alone.
    auto copy = StreamCopy(name.Get());
    auto other = Create<IRasterFunction>(CLSID_IdentityFunction);
    ASSERT_EQ(S_OK, copy->putref_Function(other.Get()));
    ComPtr<IRasterFunction> current;
    dataset->get_Function(current.Put());
    // The copy is changed first, while the dataset still has its first function. Done after the
    // next step, this check could not tell whose change arrived, since both set the same function
    // object.
    EXPECT_NE(other.Get(), current.Get());

    ASSERT_EQ(S_OK, name->putref_Function(other.Get()));
    dataset->get_Function(current.Put());
    EXPECT_EQ(other.Get(), current.Get());
    auto otherArguments = Create<IUnknown>(CLSID_PropertySet);
    ASSERT_EQ(S_OK, name->putref_Arguments(otherArguments.Get()));
    ComPtr<IUnknown> arguments;
    dataset->get_Arguments(arguments.Put());
    EXPECT_EQ(otherArguments.Get(), arguments.Get());
}

// Fills in the definition, the browse name, the properties, the name string and the category, then
// compares saved bytes. Comparing bytes also covers fields for which the test calls no getter.
TEST_F(FunctionRasterDatasetNameTest, StreamFormKeepsEveryFieldAndArgumentArrays)
{
    auto name = DefinitionName();
    // The extension ".amd" is chosen because a load that rebuilt the full name with the default
    // extension would turn it into ".afr".
    ASSERT_EQ(S_OK, name->put_FullName(BString(m_folder.File(L"view.amd").c_str())));
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    properties->SetProperty(L"Answer", Variant(LONG{42}, VT_I4));
    name->putref_Properties(properties.Get());
    name.As<IName>()->put_NameString(BString(L"name string"));
    name.As<IDatasetName>()->put_Category(BString(L"Category"));

    auto copy = StreamCopy(name.Get());
    // The copy saves the same bytes, so it holds every field; ".amd" is kept.
    auto original = StreamAt(toviGravonVersionNewest);
    auto again = StreamAt(toviGravonVersionNewest);
    name.As<IPersistStream>()->Save(original.Get(), FALSE);
    copy.As<IPersistStream>()->Save(again.Get(), FALSE);
    EXPECT_EQ(BytesOf(original.Get()), BytesOf(again.Get()));
    EXPECT_EQ(m_folder.File(L"view.amd"), FullNameOf(copy.Get()));
    ComPtr<IRasterFunction> function;
    copy->get_Function(function.Put());
    EXPECT_TRUE(function);
    BString browseName;
    copy->get_BrowseName(&browseName);
    EXPECT_STREQ(L"Shown", browseName);

    // An argument array comes back as an array of the same elements; an empty one as itself.
    for (LONG count : {3, 0}) {
        SCOPED_TRACE(count);
        auto array = Create<IArray>(CLSID_Array);
        for (LONG i = 0; i < count; ++i) {
            auto element = Create<IPropertySet>(CLSID_PropertySet);
            element->SetProperty(L"Index", Variant(i, VT_I4));
            array->Add(element.Get());
        }
        name->putref_Arguments(array.Get());
        ComPtr<IUnknown> arguments;
        // The copy is a temporary that is destroyed at the end of this statement; the arguments
        // live on through the reference that get_Arguments handed out.
        StreamCopy(name.Get())->get_Arguments(arguments.Put());
        auto loaded = arguments.As<IArray>();
        ASSERT_TRUE(loaded);
        // Starts at -1 so that a get_Count that writes nothing cannot pass for the empty array in
        // the second round.
        LONG loadedCount = -1;
        loaded->get_Count(&loadedCount);
        ASSERT_EQ(count, loadedCount);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            loaded->get_Element(i, element.Put());
            Variant index;
            QueryTo<IPropertySet>(element.Get())->GetProperty(L"Index", &index);
            // Each element carries its own position, so elements lost, doubled or put in another
            // order are noticed, not just a wrong count.
            EXPECT_EQ(i, index.lVal);
        }
    }
}

namespace {

// A name stream of version, field by field: what each version holds, with a full name that
// does not name a dataset file and a definition of the identity function over the image.
std::vector<BYTE> NameStream(short version, IRasterDataset* image, const std::wstring& folder)
{
    // Writes the fields in the order the name reads them, with no tags or lengths between them at
    // this level, so one field too many or too few shifts what follows. Version 3, for example,
    // has the table link, the zero before the arguments, properties and an envelope; version 5 has
    // the zero and properties but neither link nor envelope; version 7 adds the browse name and
    // metadata.
    auto stream = StreamAt(toviGravonVersionNewest);
    ComPtr<IName> imageName;
    QueryTo<IDataset>(image)->get_FullName(imageName.Put());
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    properties->SetProperty(L"Answer", Variant(LONG{42}, VT_I4));
    ComPtr<IWorkspaceName> workspaceName;
    Create<IWorkspaceFactory2>(CLSID_RasterWorkspaceFactory)->GetWorkspaceName(BString(folder.c_str()), workspaceName.Put());
    // Versions 0 to 3 carry extra fields in two places: a text before the full name, and a number
    // with an object after it. Both places must use the same condition.
    const bool tableLink = version <= 3;
    EXPECT_EQ(S_OK, AfStreamWriteValue(stream.Get(), version));
    for (const wchar_t* text : {L"view.tif", L"", L"Raster Dataset"})
        EXPECT_EQ(S_OK, String(text).Write(stream.Get()));
    EXPECT_EQ(S_OK, SaveObject(workspaceName.Get(), stream.Get(), FALSE));
    if (tableLink) {
        EXPECT_EQ(S_OK, String(L"RASTER").Write(stream.Get()));
    }
    // The path ends in ".tif" on purpose: loading has to turn it into ".afr", by the same rule
    // that put_FullName applies.
    EXPECT_EQ(S_OK, String((folder + L"/view.tif").c_str()).Write(stream.Get()));
    if (tableLink) {
        EXPECT_EQ(S_OK, AfStreamWriteValue(stream.Get(), LONG{17}));
        EXPECT_EQ(S_OK, SaveObject(imageName.Get(), stream.Get(), FALSE));
    }
    EXPECT_EQ(S_OK, SaveObject(Create<IUnknown>(CLSID_IdentityFunction).Get(), stream.Get(), FALSE));
    // Version 2 is the first to put this zero ahead of the arguments object; versions 0 and 1 go
    // straight from the function to the arguments.
    if (version >= 2) {
        EXPECT_EQ(S_OK, AfStreamWriteValue(stream.Get(), LONG{0}));
    }
    EXPECT_EQ(S_OK, SaveObject(imageName.Get(), stream.Get(), FALSE));
    if (version >= 3) {
        EXPECT_EQ(S_OK, SaveObject(properties.Get(), stream.Get(), FALSE));
    }
    // The envelope exists in versions 3 and 4 alone. It is the one field here bounded on both
    // sides, so a reader that tests just a lower bound would go wrong from version 5 on.
    if (version == 3 || version == 4) {
        EXPECT_EQ(S_OK, SaveObject(Create<IUnknown>(CLSID_Envelope).Get(), stream.Get(), FALSE));
    }
    if (version >= 6) {
        EXPECT_EQ(S_OK, String(L"Read back").Write(stream.Get()));
    }
    if (version >= 7) {
        EXPECT_EQ(S_OK, String(L"<metadata/>").Write(stream.Get()));
    }
    return BytesOf(stream.Get());
}

}  // namespace

// Runs versions 0 to 7 through load, getters and open, then damages a version 3 stream. Opening
// matters as much as loading, because a misplaced field could load quietly and leave the wrong
// arguments.
TEST_F(FunctionRasterDatasetNameTest, EveryStreamVersionLoadsAndOpensAndNewerOnesAreRefused)
{
    for (short version = 0; version <= 7; ++version) {
        SCOPED_TRACE(version);
        const std::vector<BYTE> bytes = NameStream(version, m_image.Get(), m_folder.Path());
        auto name = NewName();
        ASSERT_EQ(S_OK, name.As<IPersistStream>()->Load(StreamOfBytes(bytes).Get()));
        // The full name of a folder of files names a dataset file again.
        EXPECT_EQ(m_folder.File(L"view.afr"), FullNameOf(name.Get()));
        ComPtr<IPropertySet> properties;
        name->get_Properties(properties.Put());
        // Before version 3 the stream holds no properties, and the name must then report none
        // instead of an empty set.
        EXPECT_EQ(version >= 3, static_cast<bool>(properties));
        BString browseName;
        name->get_BrowseName(&browseName);
        EXPECT_STREQ(version >= 6 ? L"Read back" : L"", browseName);
        ComPtr<IUnknown> opened;
        ASSERT_EQ(S_OK, name.As<IName>()->Open(opened.Put()));
        ExpectImagePixels(opened.Get());
    }

    // Every cut of a stream fails; so do versions the name does not know.
    const std::vector<BYTE> bytes = NameStream(3, m_image.Get(), m_folder.Path());
    // Runs from the empty stream up to one byte short of the whole, so even a missing last byte
    // has to be noticed.
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_TRUE(FAILED(NewName().As<IPersistStream>()->Load(
            StreamOfBytes(std::vector<BYTE>(bytes.begin(), bytes.begin() + length)).Get())))
            << "cut at " << length;
    // The version is a short in the first two bytes, low byte first: 8 becomes 08 00 and -1
    // becomes FF FF. The other bytes stay as they were in a readable stream, so the version is
    // what gets refused. The value -1 checks that a negative version does not slip past an upper
    // bound.
    for (short version : {short{8}, short{-1}}) {
        std::vector<BYTE> newer = bytes;
        newer[0] = static_cast<BYTE>(version & 0xFF);
        newer[1] = static_cast<BYTE>((version >> 8) & 0xFF);
        EXPECT_EQ(E_FAIL, NewName().As<IPersistStream>()->Load(StreamOfBytes(newer).Get())) << version;
    }
}

// Documents at version 3 cannot hold this kind of name, so a caller asks for a replacement. The
// replacement is an ordinary raster dataset name found in the arguments, or null with S_OK when
// there is none.
TEST_F(FunctionRasterDatasetNameTest, DocumentsBeforeVersionFourTakeTheFirstOrdinaryDatasetName)
{
    auto name = DefinitionName();
    auto old = StreamAt(toviGravonVersion3);
    EXPECT_EQ(E_FAIL, name.As<IPersistStream>()->Save(old.Get(), FALSE));
    // Starts as true, so the expected false must really have been written by the call.
    VARIANT_BOOL supported = VARIANT_TRUE;
    name.As<IDocumentVersionSupport>()->IsSupportedAtVersion(toviGravonVersion3, &supported);
    EXPECT_EQ(VARIANT_FALSE, supported);

    ComPtr<IName> imageName;
    ASSERT_EQ(S_OK, m_image.As<IDataset>()->get_FullName(imageName.Put()));
    auto arguments = Create<IArray>(CLSID_Array);
    // A function raster dataset name without arguments comes first, so the search has to go past
    // it to reach the image's name.
    arguments->Add(NewName().Get());
    arguments->Add(imageName.Get());
    name->putref_Arguments(arguments.Get());
    ComPtr<IUnknown> converted;
    ASSERT_EQ(S_OK, name.As<IDocumentVersionSupport>()->ConvertToSupportedObject(toviGravonVersion3, converted.Put()));
    EXPECT_EQ(imageName.As<IUnknown>().Get(), converted.Get());

    // The name refers to this same array, so removing an element takes effect without another
    // putref_Arguments. What remains is the function raster dataset name, which offers no
    // replacement.
    arguments->Remove(1);
    ASSERT_EQ(S_OK, name.As<IDocumentVersionSupport>()->ConvertToSupportedObject(toviGravonVersion3, converted.Put()));
    EXPECT_FALSE(converted);

    // An ordinary name is found inside the arguments of a nested function raster dataset name too.
    auto nested = NewName();
    nested->putref_Arguments(imageName.Get());
    name->putref_Arguments(nested.Get());
    ASSERT_EQ(S_OK, name.As<IDocumentVersionSupport>()->ConvertToSupportedObject(toviGravonVersion3, converted.Put()));
    EXPECT_EQ(imageName.As<IUnknown>().Get(), converted.Get());

    // A band name is a dataset name too, but names no raster dataset: it is passed over.
    auto bandName = Create<IDatasetName>(CLSID_RasterBandName);
    arguments->RemoveAll();
    arguments->Add(bandName.Get());
    arguments->Add(imageName.Get());
    // The arguments have to be set again here, because the nested name replaced the array a few
    // lines above.
    name->putref_Arguments(arguments.Get());
    ASSERT_EQ(S_OK, name.As<IDocumentVersionSupport>()->ConvertToSupportedObject(toviGravonVersion3, converted.Put()));
    EXPECT_EQ(imageName.As<IUnknown>().Get(), converted.Get());
    arguments->Remove(1);
    ASSERT_EQ(S_OK, name.As<IDocumentVersionSupport>()->ConvertToSupportedObject(toviGravonVersion3, converted.Put()));
    EXPECT_FALSE(converted);
}

// Sends a definition through XML with arguments that can be saved to a stream but not as XML, and
// checks that the reader returns the original kind of object.
TEST_F(FunctionRasterDatasetNameTest, XmlFormCarriesTheDefinitionAndUnwrapsArguments)
{
    auto name = DefinitionName();
    ComPtr<IUnknown> arguments;
    ASSERT_EQ(S_OK, StreamOnlyValue::CreateInstance(IID_IUnknown, arguments.PutVoid()));
    name->putref_Arguments(arguments.Get());
    name->put_FullName(BString(m_folder.File(L"view.afr").c_str()));

    BString xml;
    ASSERT_EQ(S_OK, SaveAsXmlString(name.Get(), L"Name", &xml));
    ComPtr<IUnknown> copy;
    ASSERT_EQ(S_OK, ReadXmlDocument(xml, &copy)) << static_cast<BSTR>(xml);
    auto copied = copy.As<IFunctionRasterDatasetName>();
    ASSERT_TRUE(copied);
    ComPtr<IRasterFunction> function;
    copied->get_Function(function.Put());
    EXPECT_TRUE(function);
    ComPtr<IUnknown> copiedArguments;
    copied->get_Arguments(copiedArguments.Put());
    auto value = QueryTo<IPersistStream>(copiedArguments.Get());
    ASSERT_TRUE(value);
    CLSID clsid = GUID_NULL;
    value->GetClassID(&clsid);
    // A wrapper left around the value would answer with another class identifier, so this shows
    // that the wrapper was taken off while reading.
    EXPECT_EQ(CLSID_StreamOnlyValue, clsid);
    // The full name is no part of the XML form.
    EXPECT_NE(m_folder.File(L"view.afr"), FullNameOf(copied.Get()));

    // The two directions refuse null with different codes, E_INVALIDARG for writing and E_POINTER
    // for reading; callers may tell them apart.
    EXPECT_EQ(E_INVALIDARG, name.As<IXMLSerialize>()->Serialize(nullptr));
    EXPECT_EQ(E_POINTER, name.As<IXMLSerialize>()->Deserialize(nullptr));
}

// A save must report arguments it cannot convert instead of writing a form without them. Both the
// stream form and the XML form are tried for each case.
TEST_F(FunctionRasterDatasetNameTest, ArgumentsThatCannotBeReadFailEveryForm)
{
    ComPtr<IUnknown> unreadable;
    ASSERT_EQ(S_OK, UnreadableArray::CreateInstance(IID_IUnknown, unreadable.PutVoid()));
    // In the stream form an element of the argument array is converted on its own.
    auto holding = Create<IArray>(CLSID_Array);
    // The readable image goes in first, so the save gets past one good element and fails on the
    // second, which shows that a later element's failure is not lost.
    holding->Add(m_image.As<IUnknown>().Get());
    holding->Add(unreadable.Get());
    const struct {
        const char* what;
        ComPtr<IUnknown> arguments;
    } cases[] = {{"an unreadable argument", unreadable}, {"an unreadable element", holding.As<IUnknown>()}};
    for (const auto& c : cases) {
        auto name = DefinitionName();
        name->putref_Arguments(c.arguments.Get());
        EXPECT_TRUE(FAILED(name.As<IPersistStream>()->Save(StreamAt(toviGravonVersionNewest).Get(), FALSE))) << c.what;
        BString xml;
        EXPECT_TRUE(FAILED(SaveAsXmlString(name.Get(), L"Name", &xml))) << c.what;
    }
}

// A definition read back whose folder has gone opens in the folder of generated names, under a
// name of its own as every definition read back does.
TEST_F(FunctionRasterDatasetNameTest, NameWhoseFolderHasGoneMovesIntoTheFolderOfGeneratedNames)
{
    auto name = DefinitionName();
    std::vector<BYTE> bytes;
    {
        // The folder lives just as long as this block. The full name must be set and saved inside
        // it, since put_FullName refuses a folder that does not exist; afterwards only the bytes
        // remain.
        TestFolder gone;
        ASSERT_EQ(S_OK, name->put_FullName(BString(gone.File(L"moved.afr").c_str())));
        auto stream = StreamAt(toviGravonVersionNewest);
        ASSERT_EQ(S_OK, name.As<IPersistStream>()->Save(stream.Get(), FALSE));
        bytes = BytesOf(stream.Get());
    }
    auto loaded = NewName();
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(StreamOfBytes(bytes).Get()));
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, loaded.As<IName>()->Open(opened.Put()));
    ExpectImagePixels(opened.Get());
    // Read after Open, so this is the name the dataset was opened under. A brand new name supplies
    // the folder to compare with, which avoids writing that folder's path into the test.
    const std::wstring moved = FullNameOf(loaded.Get());
    EXPECT_EQ(std::filesystem::path(Utf8(FullNameOf(NewName().Get()))).parent_path(),
              std::filesystem::path(Utf8(moved)).parent_path());
}

// Quick opening reaches the names a function raster dataset name holds, also through a name
// nested in its arguments, and is switched off the same way.
TEST_F(FunctionRasterDatasetNameTest, QuickOpeningReachesTheNamesHeldInsideTheDefinition)
{
    ComPtr<IName> imageName;
    ASSERT_EQ(S_OK, m_image.As<IDataset>()->get_FullName(imageName.Put()));
    // The image's name sits two levels down, in the arguments of inner, which is itself the
    // argument of outer. The visit starts at outer and must pass through both.
    auto inner = NewName(), outer = NewName();
    inner->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
    inner->putref_Arguments(imageName.Get());
    outer->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
    outer->putref_Arguments(inner.Get());
    // Switching on, off and on again shows that the visit sets the state both ways and not just
    // once. The last round leaves quick opening on for the Open that follows.
    for (const bool enable : {true, false, true}) {
        QuickOpenEnabler enabler(enable);
        ASSERT_EQ(S_OK, ForeachDatasetName(outer.Get(), &enabler));
        VARIANT_BOOL quick = VARIANT_FALSE;
        ASSERT_EQ(S_OK, imageName.As<IQuickOpenSupport>()->get_QuickOpen(&quick));
        EXPECT_EQ(enable ? VARIANT_TRUE : VARIANT_FALSE, quick);
    }
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, outer.As<IName>()->Open(opened.Put()));
    ExpectImagePixels(opened.Get());

    // Names that hold each other are each entered once.
    inner->putref_Arguments(outer.Get());
    QuickOpenEnabler enabler(false);
    EXPECT_EQ(S_OK, ForeachDatasetName(outer.Get(), &enabler));
    // The two names now hold references to each other, and reference counts alone would never free
    // them. Clearing one side breaks the circle.
    inner->putref_Arguments(nullptr);
}

TEST(FunctionRasterDatasetName, AnswersItsCategoryAndTypeAndRefusesNullOutPointers)
{
    auto name = NewName();
    BString category;
    name.As<IDatasetName>()->get_Category(&category);
    EXPECT_STREQ(L"Raster Dataset", category);
    // Starts as the table type so that a get_Type that writes nothing would fail the check.
    toviDatasetType type = toviDTTable;
    name.As<IDatasetName>()->get_Type(&type);
    EXPECT_EQ(toviDTRasterDataset, type);
    EXPECT_EQ(E_POINTER, name->get_FullName(nullptr));
    EXPECT_EQ(E_POINTER, name.As<IRasterDatasetNameEx>()->get_CompleteName(nullptr));
    EXPECT_EQ(E_POINTER, name->get_Function(nullptr));
    EXPECT_EQ(E_POINTER, name->get_Arguments(nullptr));
    EXPECT_EQ(E_POINTER, name->get_Properties(nullptr));
    EXPECT_EQ(E_POINTER, name->get_BrowseName(nullptr));
    EXPECT_EQ(E_POINTER, name.As<IName>()->Open(nullptr));
    EXPECT_EQ(E_POINTER, name.As<IPersistStream>()->Load(nullptr));
    EXPECT_EQ(E_POINTER, name.As<IPersistStream>()->Save(nullptr, FALSE));
}

// The identity is the stored text with no rules applied. Unlike get_FullName it generates nothing,
// and unlike put_FullName it neither splits the path nor looks for a folder.
TEST_F(FunctionRasterDatasetNameTest, IdentityIsTheFullNameAsItStands)
{
    auto name = NewName();
    auto link = name.As<IRasterDatasetNameEx>();
    BString identity;
    ASSERT_EQ(S_OK, link->get_Identity(&identity));
    // This must be checked before anything asks for the full name, since that request would
    // generate one and the identity would no longer be empty.
    EXPECT_EQ(0u, identity.Length()) << "nothing is generated";
    const std::wstring path = m_folder.File(L"named.afr");
    ASSERT_EQ(S_OK, link->put_Identity(BString(path.c_str())));
    BString shortName;
    name.As<IDatasetName>()->get_Name(&shortName);
    // The short name becomes the whole path here, whereas put_FullName would have left just
    // "named.afr".
    EXPECT_EQ(path, std::wstring(shortName)) << "the name becomes the text as well";
    EXPECT_EQ(path, FullNameOf(name.Get()));
    ComPtr<IUnknown> opened;
    EXPECT_EQ(E_FAIL, name.As<IName>()->Open(opened.Put())) << "no workspace was opened for it";

    // A function raster dataset has no raster name: a caller's text is given NULL.
    EXPECT_EQ(S_OK, link->put_RasterName(BString(L"ignored")));
    BSTR rasterName = SysAllocString(L"left over");
    // get_RasterName overwrites the pointer without freeing the old text, so a second pointer
    // keeps it for SysFreeString at the end.
    BSTR given = rasterName;
    EXPECT_EQ(S_OK, link->get_RasterName(&rasterName));
    EXPECT_EQ(nullptr, rasterName);
    SysFreeString(given);
}

// RenameTo copies deeply: the outer name and the function raster dataset name in its arguments
// both get new full names, while the originals keep theirs.
TEST_F(FunctionRasterDatasetNameTest, RenameToCopiesTheNameUnderFreshFullNames)
{
    auto inner = DefinitionName();
    auto outer = NewName();
    outer->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
    outer->putref_Arguments(inner.As<IUnknown>().Get());
    // Reading both paths now makes the originals generate and store them. Read after RenameTo,
    // they would show nothing about whether the call had changed them.
    const std::wstring outerPath = FullNameOf(outer.Get()), innerPath = FullNameOf(inner.Get());

    ComPtr<IName> renamed;
    ASSERT_EQ(S_OK, outer.As<IRasterDatasetNameEx>()->RenameTo(renamed.Put()));
    auto copy = renamed.As<IFunctionRasterDatasetName>();
    ASSERT_TRUE(copy);
    EXPECT_NE(static_cast<IUnknown*>(outer.Get()), copy.As<IUnknown>().Get());
    EXPECT_NE(outerPath, FullNameOf(copy.Get()));
    EXPECT_EQ(outerPath, FullNameOf(outer.Get())) << "this name keeps its full name";
    ComPtr<IUnknown> copiedArguments;
    copy->get_Arguments(copiedArguments.Put());
    auto copiedInner = copiedArguments.As<IFunctionRasterDatasetName>();
    ASSERT_TRUE(copiedInner);
    EXPECT_NE(innerPath, FullNameOf(copiedInner.Get())) << "the names in its definition are renamed too";
    EXPECT_EQ(innerPath, FullNameOf(inner.Get()));
    EXPECT_EQ(E_POINTER, outer.As<IRasterDatasetNameEx>()->RenameTo(nullptr));
}

TEST(FunctionRasterDatasetName, MetadataCanBeEditedAndFolderWorkspacesGiveNoNativeType)
{
    auto name = NewName();
    VARIANT_BOOL canEdit = VARIANT_FALSE;
    EXPECT_EQ(S_OK, name.As<IMetadataEdit>()->get_CanEditMetadata(&canEdit));
    EXPECT_EQ(VARIANT_TRUE, canEdit);
    ComPtr<INativeType> type;
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED must still check the
    // pointer, which stays null.
    EXPECT_EQ(S_FALSE, name.As<INativeTypeInfo>()->get_NativeType(type.Put()));
    EXPECT_FALSE(type);
    EXPECT_EQ(E_POINTER, name.As<INativeTypeInfo>()->get_NativeType(nullptr));
}
