// The persisted forms of the function raster dataset, end to end on a GeoTIFF through the
// identity function: ".afr" files saved into a workspace and opened again (by path and through a
// name), the stream versions it reads, damaged and foreign files, and the XML form.
#include "interfaces/local.h"
#include "interfaces/xml.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/raster/BasicFunction.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/platform/framework/ElementList.h"
#include "tests/platform/framework/XmlDocument.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/FileFaults.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/QueryFailing.h"

#include <cmath>
#include <fstream>

namespace {

// Saves function raster datasets built over a two-band GeoTIFF, opens them again and checks that
// the definition and pixels survived. MakeDataset builds the standard dataset and
// ExpectDefinitionKept is its counterpart, so a value changed in one has to change in the other.
// Around that pair the tests vary the route back (path, name, raw stream, XML) and the state of
// the file (cut, foreign, too new, linked, looping). Datasets are released before a reopen
// wherever the file itself must be read, because a dataset still open under a path may be handed
// out instead.
constexpr double c_persistedNoData = 0.0;

// Marks a pixel as NoData where x * y + band is a multiple of 9, so the two bands have different
// holes: x = 3, y = 3 is NoData in band 0, and x = 2, y = 4 in band 1. Elsewhere x = 2, y = 1
// gives 101 in band 0 and 201 in band 1. In a 37 by 23 image a computed value cannot reach the
// NoData value 0, since even 100 - 36 is 64.
double PersistedValue(LONG band, LONG x, LONG y)
{
    return (x * y + band) % 9 == 0 ? c_persistedNoData : (band + 1) * 100 + x - y;
}

// The pixels as a reader is expected to return them: NaN stands for NoData. The exact comparison
// is sound because PersistedValue returns the constant itself and does not compute it.
double PersistedReference(LONG band, LONG x, LONG y)
{
    const double value = PersistedValue(band, x, y);
    return value == c_persistedNoData ? NAN : value;
}

class FunctionRasterDatasetPersistenceTest : public FreshProcessTest {
protected:
    // Some tests run steps in processes of their own that work in the same folder, so this can run
    // again for a folder that already has the image; it is then left as written.
    void SetUp() override
    {
        WriteGeoTiffUnlessWritten(
            m_folder, TiffSpec{L"image.tif", 37, 23, 2, PT_SHORT, 0.0, 0.0, 5.0, c_persistedNoData, PersistedValue});
        m_image = OpenGeoTiff(m_folder, L"image.tif");
    }

    // The identity function over the image, with a browse name and one property of our own.
    ComPtr<IFunctionRasterDataset2> MakeDataset()
    {
        // Each call builds a separate temporary dataset over the shared m_image. The browse name
        // and the property are there to show later that more than the function and its arguments
        // was stored.
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), m_image.Get());
        auto properties = Create<IPropertySet>(CLSID_PropertySet);
        properties->SetProperty(L"Answer", Variant(LONG{42}, VT_I4));
        dataset->putref_Properties(properties.Get());
        dataset.As<IDataset>()->put_BrowseName(BString(L"My view"));
        return dataset;
    }

    // A dataset made by class identifier and opened from path (nothing when it fails).
    static ComPtr<IRasterDataset> OpenFile(const std::wstring& path, HRESULT expected = S_OK)
    {
        auto dataset = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        // The code is compared exactly, so a different failure from the one expected also counts
        // as an error.
        EXPECT_EQ(expected, dataset->OpenFromFile(path.c_str()));
        return SUCCEEDED(expected) ? dataset : nullptr;
    }

    // The dataset holds the image's pixels, the browse name and the property of MakeDataset.
    static void ExpectDefinitionKept(IUnknown* object)
    {
        // Queries the interfaces it needs from a plain IUnknown, so it serves datasets opened by
        // path and those handed out by a name alike. It compares both bands, so NoData holes mixed
        // up between bands would be noticed.
        auto dataset = QueryTo<IFunctionRasterDataset2>(object);
        ASSERT_TRUE(dataset);
        BString browseName;
        QueryTo<IDataset>(object)->get_BrowseName(&browseName);
        EXPECT_STREQ(L"My view", browseName);
        ComPtr<IPropertySet> properties;
        ASSERT_EQ(S_OK, dataset->get_Properties(properties.Put()));
        Variant answer;
        EXPECT_EQ(S_OK, properties->GetProperty(L"Answer", &answer));
        EXPECT_EQ(VT_I4, answer.vt);
        EXPECT_EQ(42, answer.lVal);
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset>(object)->CreateDefaultRaster(raster.Put()));
        const auto planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(2u, planes.size());
        for (LONG b = 0; b < 2; ++b)
            ExpectPlane(planes[b], [b](LONG x, LONG y) { return PersistedReference(b, x, y); });
    }

    // Temporary means not yet saved: a new dataset answers true, and a successful SaveTo or
    // opening from a file makes it false.
    static VARIANT_BOOL IsTemporary(IUnknown* dataset)
    {
        VARIANT_BOOL temporary = VARIANT_FALSE;
        EXPECT_EQ(S_OK, QueryTo<ITemporaryDataset>(dataset)->IsTemporary(&temporary));
        return temporary;
    }

    // Binary mode keeps the bytes unchanged, and opening truncates a file that exists, so one path
    // can be written again with a shorter content.
    static void WriteFile(const std::wstring& path, const std::vector<BYTE>& bytes)
    {
        std::ofstream file(WideToUtf8(path.c_str(), path.size()), std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A file that cannot be opened gives an empty vector and no error, so callers that depend on
    // the content check its size or what comes of it.
    static std::vector<BYTE> ReadFile(const std::wstring& path)
    {
        std::ifstream file(WideToUtf8(path.c_str(), path.size()), std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(file), {});
    }

    // The variable lets the processes a test starts find this same folder, so a file saved in one
    // of them can be read here and in the next.
    TestFolder m_folder{c_stepFolderVariable};
    ComPtr<IRasterDataset> m_image;
};

}  // namespace

// Covers the usual round trip: save, open by path, open through a name while the file's dataset is
// open and again once it is closed, then open copies under other spellings of the extension.
TEST_F(FunctionRasterDatasetPersistenceTest, SavedFileOpensAgainByPathAndThroughItsName)
{
    auto dataset = MakeDataset();
    EXPECT_EQ(VARIANT_TRUE, IsTemporary(dataset.Get()));
    // The folder part of the name given is not used: the file goes into the workspace's folder.
    auto impl = dataset.As<IFunctionRasterDatasetImpl>();
    ASSERT_EQ(S_OK, impl->SaveTo(L"/elsewhere/chain.afr", m_folder.Workspace().Get()));
    // SaveTo is what turns the temporary dataset into a permanent one; no separate call is needed.
    EXPECT_EQ(VARIANT_FALSE, IsTemporary(dataset.Get()));
    const std::wstring path = m_folder.File(L"chain.afr");
    ASSERT_TRUE(std::filesystem::exists(WideToUtf8(path.c_str(), path.size())));

    auto opened = OpenFile(path);
    ASSERT_TRUE(opened);
    ExpectDefinitionKept(opened.Get());
    EXPECT_EQ(VARIANT_FALSE, IsTemporary(opened.Get()));
    ComPtr<IName> fullName;
    ASSERT_EQ(S_OK, opened.As<IDataset>()->get_FullName(fullName.Put()));
    BString text;
    fullName.As<IFunctionRasterDatasetName>()->get_FullName(&text);
    EXPECT_EQ(path, std::wstring(text));

    // A name of the file hands out the dataset open under it, and reads the file once it closed.
    auto name = Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
    ASSERT_EQ(S_OK, name->put_FullName(BString(path.c_str())));
    ComPtr<IUnknown> again;
    ASSERT_EQ(S_OK, name.As<IName>()->Open(again.Put()));
    // The dataset that was saved is still alive as well, but the object expected here is the one
    // opened from the file.
    EXPECT_EQ(opened.As<IUnknown>().Get(), again.Get());
    // Both references go, as either one would keep the opened dataset alive and the next Open
    // would then prove nothing about reading the file.
    again.Reset();
    opened.Reset();
    ASSERT_EQ(S_OK, name.As<IName>()->Open(again.Put()));
    ExpectDefinitionKept(again.Get());

    // Any letter case of the extension names a dataset file, and so does ".amd".
    for (const wchar_t* copy : {L"chain.AfR", L"chain.amd"}) {
        // The name "chain.AfR" differs from the saved file only in letter case, and copy_file
        // fails on a target that exists, so this step needs a file system that tells the two
        // apart.
        std::filesystem::copy_file(WideToUtf8(path.c_str(), path.size()),
                                   WideToUtf8(m_folder.File(copy).c_str(), m_folder.File(copy).size()));
        auto other = OpenFile(m_folder.File(copy));
        ASSERT_TRUE(other);
        ExpectDefinitionKept(other.Get());
    }
}

// Repeats the round trip with a function that takes two rasters and has settings of its own. The
// pixels read before saving serve as the reference, so the test needs no formula for the
// difference.
TEST_F(FunctionRasterDatasetPersistenceTest, ArithmeticChainReadsTheSamePixelsAfterTheRoundTrip)
{
    // The diagonal is set to the NoData value 255. Other values are remainders of 50, at most 49,
    // so none is mistaken for NoData; x = 8, y = 1 gives 57 % 50 = 7.
    WriteGeoTiff(m_folder, TiffSpec{L"bytes.tif", 30, 20, 1, PT_UCHAR, 40.0, 25.0, 5.0, 255.0,
                                    [](LONG, LONG x, LONG y) { return x == y ? 255.0 : (x * 7 + y) % 50; }});
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    ASSERT_EQ(S_OK, arguments->putref_Raster(m_image.Get()));
    ASSERT_EQ(S_OK, arguments->putref_Raster2(OpenGeoTiff(m_folder, L"bytes.tif").Get()));
    ASSERT_EQ(S_OK, arguments->put_Operation(toviRasterArithmeticMinus));
    ASSERT_EQ(S_OK, arguments->put_ExtentType(toviExtentUnionOf));
    auto chain = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, chain.As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
    const auto before = ReadRaster(raster.Get(), 16);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(S_OK, chain.As<IFunctionRasterDatasetImpl>()->SaveTo(L"difference.afr", m_folder.Workspace().Get()));
    // The raster and the dataset both have to go, otherwise the openers below could be given the
    // original chain instead of one rebuilt from the file.
    raster.Reset();
    chain.Reset();

    // Opened through a name of the file, then by path, each while nothing else holds it open.
    auto name = Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
    ASSERT_EQ(S_OK, name->put_FullName(BString(m_folder.File(L"difference.afr").c_str())));
    // Each opener is called inside the loop, and its dataset is released at the end of that round,
    // so the second one also starts with the file closed.
    const std::function<ComPtr<IRasterDataset>()> openers[] = {
        [&] {
            ComPtr<IUnknown> opened;
            EXPECT_EQ(S_OK, name.As<IName>()->Open(opened.Put()));
            return opened.As<IRasterDataset>();
        },
        [&] { return OpenFile(m_folder.File(L"difference.afr")); }};
    for (const auto& open : openers) {
        auto reopened = open();
        ASSERT_TRUE(reopened);
        ComPtr<IRaster> again;
        ASSERT_EQ(S_OK, reopened->CreateDefaultRaster(again.Put()));
        const auto after = ReadRaster(again.Get(), 16);
        // The count and size are compared first because the check below looks up the old plane
        // with the new plane's coordinates.
        ASSERT_EQ(before.size(), after.size());
        ASSERT_EQ(before[0].width, after[0].width);
        ASSERT_EQ(before[0].height, after[0].height);
        ExpectPlane(after[0], [&](LONG x, LONG y) { return before[0].At(x, y); });
    }
}

// A save that breaks off midway must report failure and leave the previous file byte for byte. Two
// causes are tried, a full disk and a limit on file size, each in a folder of its own.
TEST_F(FunctionRasterDatasetPersistenceTest, ASaveThatCannotBeWrittenWholeLeavesTheOldFileAsItWas)
{
    // The new form is larger than the space left and the file-size limit below.
    auto larger = MakeDataset();
    ComPtr<IPropertySet> properties;
    ASSERT_EQ(S_OK, larger->get_Properties(properties.Put()));
    // At one byte per character the text alone would take 100000 bytes, far beyond the limit of 16
    // * 1024 = 16384, so the write cannot fit.
    properties->SetProperty(L"Notes", Variant(std::wstring(100000, L'n').c_str()));
    for (bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "file-size limit");
        FullDiskFolder disk;
        // Widens the path one character at a time, which is enough for a folder path made of plain
        // ASCII characters.
        const std::wstring folder(disk.Path().begin(), disk.Path().end());
        ComPtr<IWorkspace> workspace;
        ASSERT_EQ(S_OK, Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory)
                            ->OpenFromFile(BString(folder.c_str()), 0, workspace.Put()));
        // The smaller dataset is saved while there is still room, which gives the failing save an
        // old file to preserve. The temporary dataset is gone after this statement, so the later
        // OpenFile reads the disk.
        ASSERT_EQ(S_OK, MakeDataset().As<IFunctionRasterDatasetImpl>()->SaveTo(L"chain.afr", workspace.Get()));
        const std::vector<char> old = FileBytes(disk.File("chain.afr"));
        HRESULT hr;
        if (fullDisk) {
            // Filling has to wait until the old file is written and its bytes are read; from here
            // on there is no room for a new form.
            disk.Fill();
            hr = larger.As<IFunctionRasterDatasetImpl>()->SaveTo(L"chain.afr", workspace.Get());
        } else {
            // The limit ends with this block, so it affects the save alone and not the checks that
            // follow.
            FileSizeLimit limit(16 * 1024);
            hr = larger.As<IFunctionRasterDatasetImpl>()->SaveTo(L"chain.afr", workspace.Get());
        }
        EXPECT_TRUE(FAILED(hr));
        // Identical bytes rule out a truncated or partly overwritten file; opening it afterwards
        // confirms that it is still a whole dataset.
        EXPECT_EQ(old, FileBytes(disk.File("chain.afr")));
        auto opened = OpenFile(disk.WideFile("chain.afr"));
        ASSERT_TRUE(opened);
        ExpectDefinitionKept(opened.Get());
    }
}

// Saving writes the dataset's own file in place of the link. Writing through the link would
// destroy a file the dataset has nothing to do with.
TEST_F(FunctionRasterDatasetPersistenceTest, ASaveOntoALinkReplacesTheLinkAndLeavesItsTargetAlone)
{
    const std::string victim = WideToUtf8(m_folder.File(L"victim.txt").c_str(), m_folder.File(L"victim.txt").size());
    const std::string link = WideToUtf8(m_folder.File(L"chain.afr").c_str(), m_folder.File(L"chain.afr").size());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the link is made.
    std::ofstream(victim) << "someone else's file";
    std::filesystem::create_symlink(victim, link);
    ASSERT_EQ(S_OK, MakeDataset().As<IFunctionRasterDatasetImpl>()->SaveTo(L"chain.afr", m_folder.Workspace().Get()));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // The text "someone else's file" is 19 characters long, so any other size means that the save
    // reached the target.
    EXPECT_EQ(FileBytes(victim).size(), 19u);
    auto opened = OpenFile(m_folder.File(L"chain.afr"));
    ASSERT_TRUE(opened);
    ExpectDefinitionKept(opened.Get());
}

// Puts two edge cases side by side: no workspace at all, which succeeds, and a workspace whose
// folder has vanished, which fails.
TEST_F(FunctionRasterDatasetPersistenceTest, SaveWithoutWorkspaceWritesNothingAndIntoAMissingFolderFails)
{
    auto dataset = MakeDataset();
    auto impl = dataset.As<IFunctionRasterDatasetImpl>();
    ASSERT_EQ(S_OK, impl->SaveTo(L"x.afr", nullptr));
    // Even with nothing written, the successful call ends the dataset's temporary state.
    EXPECT_EQ(VARIANT_FALSE, IsTemporary(dataset.Get()));

    auto other = MakeDataset();
    TestFolder gone;
    // The workspace must be opened while its folder exists; removing the folder afterwards moves
    // the failure into SaveTo itself.
    auto workspace = gone.Workspace();
    std::filesystem::remove_all(WideToUtf8(gone.Path().c_str(), gone.Path().size()));
    EXPECT_TRUE(FAILED(other.As<IFunctionRasterDatasetImpl>()->SaveTo(L"x.afr", workspace.Get())));
    // A failed save must not mark the dataset as permanent, since no file stands behind it.
    EXPECT_EQ(VARIANT_TRUE, IsTemporary(other.Get()));
}

TEST_F(FunctionRasterDatasetPersistenceTest, DamagedNewerAndForeignFilesFailWithoutHarm)
{
    auto dataset = MakeDataset();
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"good.afr", m_folder.Workspace().Get()));
    const std::vector<BYTE> good = ReadFile(m_folder.File(L"good.afr"));
    // Guards the byte edits and the cutting loop below: an empty vector would make the first write
    // out of range and leave the loop with nothing to test.
    ASSERT_GT(good.size(), 40u);

    std::vector<BYTE> newer = good;
    // The version is the first short of the file, low byte first, so 945 becomes B1 03. It is one
    // above 944, the newest version read, and the rest of the file stays valid.
    newer[0] = static_cast<BYTE>(945 & 0xFF);
    newer[1] = static_cast<BYTE>(945 >> 8);
    WriteFile(m_folder.File(L"newer.afr"), newer);
    EXPECT_EQ(E_FAIL, Create<IRasterDataset>(CLSID_FunctionRasterDataset)->OpenFromFile(m_folder.File(L"newer.afr").c_str()));

    std::filesystem::copy_file(WideToUtf8(m_folder.File(L"image.tif").c_str(), m_folder.File(L"image.tif").size()),
                               WideToUtf8(m_folder.File(L"image.afr").c_str(), m_folder.File(L"image.afr").size()));
    // One file exists but holds a TIFF, the other does not exist. Both pass the extension check,
    // so the failure has to come from reading.
    for (const wchar_t* foreign : {L"image.afr", L"missing.afr"}) {
        SCOPED_TRACE(WideToUtf8(foreign, wcslen(foreign)));
        EXPECT_TRUE(FAILED(Create<IRasterDataset>(CLSID_FunctionRasterDataset)->OpenFromFile(m_folder.File(foreign).c_str())));
    }
    // Paths of other kinds name raster products; these name none.
    EXPECT_EQ(E_INVALIDARG, Create<IRasterDataset>(CLSID_FunctionRasterDataset)->OpenFromFile(m_folder.File(L"image.tif").c_str()));
    // What counts is the last extension, so ".afr.bak" is refused with E_INVALIDARG. No such file
    // was written, which shows that the path is judged before any file is opened.
    EXPECT_EQ(E_INVALIDARG, Create<IRasterDataset>(CLSID_FunctionRasterDataset)->OpenFromFile(m_folder.File(L"good.afr.bak").c_str()));

    // Every file cut short fails.
    for (size_t length = 0; length < good.size(); ++length) {
        WriteFile(m_folder.File(L"cut.afr"), std::vector<BYTE>(good.begin(), good.begin() + length));
        auto target = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        EXPECT_TRUE(FAILED(target->OpenFromFile(m_folder.File(L"cut.afr").c_str()))) << "cut at " << length;
    }
}

// A dataset without a function can be saved to a stream without error, but the same bytes as a
// file must not open, since there would be nothing to bind.
TEST_F(FunctionRasterDatasetPersistenceTest, FileWithoutFunctionDoesNotOpen)
{
    auto unbound = Create<IPersistStream>(CLSID_FunctionRasterDataset);
    auto stream = StreamAt(toviGravonVersionNewest);
    ASSERT_EQ(S_OK, unbound->Save(stream.Get(), FALSE));
    WriteFile(m_folder.File(L"empty.afr"), BytesOf(stream.Get()));
    OpenFile(m_folder.File(L"empty.afr"), E_FAIL);
}

// A dataset opened from its file takes a stream that fails to load and stays as it was, its
// permanence included: writing its definition back still reaches its file. It is opened by a
// client of its own, in a process of its own.
TEST_F(FunctionRasterDatasetPersistenceTest, AStreamThatFailsToLoadLeavesAnOpenedFileDatasetPermanent)
{
    const std::wstring path = m_folder.File(L"kept.afr");
    // Runs in a process of its own, so the saved dataset ends with that process and cannot still
    // be open when the next step opens the file.
    auto save = [&] {
        auto dataset = MakeDataset();
        EXPECT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"kept.afr", m_folder.Workspace().Get()));
    };
    auto openAndLoadACutStream = [&](const std::vector<BYTE>& saved) {
        auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
        ASSERT_TRUE(SUCCEEDED(dataset->OpenFromFile(path.c_str())));
        // Half the file starts with a valid version and then breaks off, so loading gets under way
        // before it fails.
        auto cut = StreamOfBytes(std::vector<BYTE>(saved.begin(), saved.begin() + saved.size() / 2));
        EXPECT_TRUE(FAILED(dataset.As<IPersistStream>()->Load(cut.Get())));
        // Starts as true, so the expected false must come from the call.
        VARIANT_BOOL temporary = VARIANT_TRUE;
        dataset.As<ITemporaryDataset>()->IsTemporary(&temporary);
        EXPECT_EQ(VARIANT_FALSE, temporary);
        // With the file removed, only Synchronize can bring it back. That makes the reopen below a
        // real check that the dataset still knew its path and definition.
        std::filesystem::remove(WideToUtf8(path.c_str(), path.size()));
        EXPECT_EQ(S_OK, dataset.As<IFunctionRasterDataset2>()->Synchronize());
    };
    // Stops the test when saving fails, because the steps after it would otherwise work on an
    // empty vector.
    ASSERT_IN_FRESH_PROCESS(save());
    const std::vector<BYTE> saved = ReadFile(path);
    EXPECT_IN_FRESH_PROCESS(openAndLoadACutStream(saved));
    auto reopened = OpenFile(path);
    ASSERT_TRUE(reopened);
    ExpectDefinitionKept(reopened.Get());
}

// Streams of every version the dataset reads, built field by field: the version, the function,
// the arguments (count 0 and the object), the properties, then the statistics block of versions
// before 944 and the browse name from 943 on.
struct VersionCase {
    short version;
    // The value -1 announces a statistics block; other values, such as the 1 in one of the cases,
    // mean that none follows.
    short statisticsFlag;
    // The number of statistics and histogram pairs written. It is used only with a flag of -1, and
    // may differ from the number of bands.
    LONG statisticsCount;
    HRESULT expected;
    // True for readable versions from 943 on. For older ones the name set before loading must
    // remain.
    bool browseNameRead;
};

class FunctionRasterDatasetStreamVersions : public FunctionRasterDatasetPersistenceTest,
                                             public testing::WithParamInterface<VersionCase> {};

// Builds the stream for one case and loads it into an unbound dataset. The refused versions get
// well-formed fields too, so their failure comes from the version number.
TEST_P(FunctionRasterDatasetStreamVersions, ReadAsTheVersionSays)
{
    const VersionCase& c = GetParam();
    auto stream = StreamAt(toviGravonVersionNewest);
    ASSERT_EQ(S_OK, AfStreamWriteValue(stream.Get(), c.version));
    ASSERT_EQ(S_OK, SaveObject(Create<IUnknown>(CLSID_IdentityFunction).Get(), stream.Get(), FALSE));
    ASSERT_EQ(S_OK, AfStreamWriteValue(stream.Get(), LONG{0}));
    ComPtr<IName> imageName;
    ASSERT_EQ(S_OK, m_image.As<IDataset>()->get_FullName(imageName.Put()));
    ASSERT_EQ(S_OK, SaveObject(imageName.Get(), stream.Get(), FALSE));
    ASSERT_EQ(S_OK, SaveObject(nullptr, stream.Get(), FALSE));
    if (c.version < 944) {
        // The flag itself is present in every version below 944, even when no statistics follow;
        // leaving it out would shift the browse name of version 943.
        ASSERT_EQ(S_OK, AfStreamWriteValue(stream.Get(), c.statisticsFlag));
        if (c.statisticsFlag == -1) {
            ASSERT_EQ(S_OK, AfStreamWriteValue(stream.Get(), c.statisticsCount));
            for (LONG band = 0; band < c.statisticsCount; ++band) {
                auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
                // Each band gets its own range, 0 to 5 for band 0 and 10 to 15 for band 1, so
                // statistics given to the wrong band are noticed.
                statistics->put_Minimum(band * 10.0);
                statistics->put_Maximum(band * 10.0 + 5.0);
                ASSERT_EQ(S_OK, SaveObject(statistics.Get(), stream.Get(), FALSE));
                ASSERT_EQ(S_OK, SaveObject(Create<IUnknown>(CLSID_RasterHistogram).Get(), stream.Get(), FALSE));
            }
        }
    }
    if (c.version >= 943) {
        ASSERT_EQ(S_OK, String(L"Read back").Write(stream.Get()));
    }

    auto dataset = Create<IPersistStream>(CLSID_FunctionRasterDataset);
    // This name is set before loading so that a stream without one can be told from a stream that
    // clears it.
    dataset.As<IDataset>()->put_BrowseName(BString(L"Before"));
    ASSERT_EQ(c.expected, dataset->Load(Rewound(stream.Get())));
    if (FAILED(c.expected))
        return;
    // A dataset loaded from a bare stream has no file behind it and counts as temporary, unlike
    // one opened from a file.
    EXPECT_EQ(VARIANT_TRUE, IsTemporary(dataset.Get()));
    BString browseName;
    dataset.As<IDataset>()->get_BrowseName(&browseName);
    EXPECT_STREQ(c.browseNameRead ? L"Read back" : L"Before", browseName);
    // The statistics of an old stream reach the bands they belong to; a pair beyond the last
    // band is read and dropped.
    auto bands = dataset.As<IRasterBandCollection>();
    // The image has two bands. With three pairs written both bands have statistics and the third
    // pair goes nowhere; with one pair, band 1 must have none.
    for (LONG band = 0; band < 2; ++band) {
        ComPtr<IRasterBand> item;
        ASSERT_EQ(S_OK, bands->Item(band, item.Put()));
        ComPtr<IRasterStatistics> statistics;
        item->get_Statistics(statistics.Put());
        const bool expected = c.statisticsFlag == -1 && band < c.statisticsCount;
        ASSERT_EQ(expected, static_cast<bool>(statistics)) << "band " << band;
        if (expected) {
            double maximum = 0;
            statistics->get_Maximum(&maximum);
            EXPECT_EQ(band * 10.0 + 5.0, maximum);
        }
    }
}

// The versions 939 and 945 lie just outside the readable range of 940 to 944, and -1 tests a
// negative number. The two cases of version 942 differ only in having as many pairs as bands or
// one more.
INSTANTIATE_TEST_SUITE_P(
    Versions, FunctionRasterDatasetStreamVersions,
    testing::Values(VersionCase{939, 0, 0, E_FAIL, false}, VersionCase{940, 0, 0, S_OK, false},
                    VersionCase{941, 1, 0, S_OK, false}, VersionCase{942, -1, 2, S_OK, false},
                    VersionCase{942, -1, 3, S_OK, false}, VersionCase{943, -1, 1, S_OK, true},
                    VersionCase{944, 0, 0, S_OK, true}, VersionCase{945, 0, 0, E_FAIL, false},
                    VersionCase{-1, 0, 0, E_FAIL, false}));

// Unlike a function raster dataset name, which offers a name from its arguments, the dataset
// offers no replacement: conversion succeeds with a null object.
TEST_F(FunctionRasterDatasetPersistenceTest, DocumentVersionsBelowFourCannotHoldTheDataset)
{
    auto dataset = MakeDataset();
    auto support = dataset.As<IDocumentVersionSupport>();
    auto old = StreamAt(toviGravonVersion3);
    EXPECT_EQ(E_FAIL, dataset.As<IPersistStream>()->Save(old.Get(), FALSE));
    // The refusal must come before the first write, so that a document being saved is not left
    // with part of a dataset in it.
    EXPECT_TRUE(BytesOf(old.Get()).empty());
    ComPtr<IUnknown> converted;
    EXPECT_EQ(S_OK, support->ConvertToSupportedObject(toviGravonVersion3, converted.Put()));
    EXPECT_FALSE(converted);
}

// Format names are matched without regard to letter case. An unknown or null format is a plain
// "no" with S_OK; only a null out pointer is an error.
TEST_F(FunctionRasterDatasetPersistenceTest, FormatsItCanBeSavedAs)
{
    auto dataset = MakeDataset();
    auto saveAs = dataset.As<ISaveAs>();
    for (const auto& [format, expected] : {std::pair<const wchar_t*, VARIANT_BOOL>{L"AFR", VARIANT_TRUE},
                                           {L"afr", VARIANT_TRUE}, {L"Amd", VARIANT_TRUE}, {L"GTiff", VARIANT_TRUE},
                                           {L"NoSuchFormat", VARIANT_FALSE}, {nullptr, VARIANT_FALSE}}) {
        VARIANT_BOOL can = VARIANT_FALSE;
        EXPECT_EQ(S_OK, saveAs->CanSaveAs(BString(format), &can));
        // The null case needs its own text, because wcslen may not be called on a null pointer.
        EXPECT_EQ(expected, can) << (format ? WideToUtf8(format, wcslen(format)) : "NULL");
    }
    EXPECT_EQ(E_POINTER, saveAs->CanSaveAs(BString(L"AFR"), nullptr));
    BString format;
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->get_DatasetFormat(&format));
    EXPECT_STREQ(L"AFR", format);
}

// Function, arguments and properties come back through XML and the dataset can be read at once.
// The browse name is not part of this form, so the copy must not show it.
TEST_F(FunctionRasterDatasetPersistenceTest, XmlFormBindsAgainWithoutTheBrowseName)
{
    auto dataset = MakeDataset();
    BString xml;
    ASSERT_EQ(S_OK, SaveAsXmlString(dataset.Get(), L"Dataset", &xml));
    ComPtr<IUnknown> copy;
    ASSERT_EQ(S_OK, ReadXmlDocument(xml, &copy)) << static_cast<BSTR>(xml);
    auto copied = copy.As<IFunctionRasterDataset2>();
    ASSERT_TRUE(copied);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, copy.As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(2u, planes.size());
    ExpectPlane(planes[1], [](LONG x, LONG y) { return PersistedReference(1, x, y); });
    ComPtr<IPropertySet> properties;
    copied->get_Properties(properties.Put());
    Variant answer;
    EXPECT_EQ(S_OK, properties->GetProperty(L"Answer", &answer));
    BString browseName;
    copy.As<IDataset>()->get_BrowseName(&browseName);
    EXPECT_STRNE(L"My view", browseName);

    BString namespaceText;
    EXPECT_EQ(S_OK, copy.As<IXMLVersionSupport>()->get_MinNamespaceSupported(&namespaceText));
    EXPECT_STREQ(c_xml_ns_tovi_10, namespaceText);
    EXPECT_EQ(E_POINTER, copy.As<IXMLSerialize>()->Deserialize(nullptr));
}

// Reading the XML form into a bound dataset: a missing function closes it and fails the binding,
// missing properties still bind, and an element that cannot be read leaves the dataset as it was.
TEST_F(FunctionRasterDatasetPersistenceTest, XmlFormReadsWhatItHoldsIntoABoundDataset)
{
    ElementList written;
    ASSERT_EQ(S_OK, MakeDataset().As<IXMLSerialize>()->Serialize(&written));
    // The order is checked as well as the names, since a case below takes the first element to be
    // the function. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    ASSERT_EQ((std::vector<std::wstring>{L"Function", L"Arguments", L"Properties"}), written.Names());
    const struct {
        const char* what;
        const wchar_t* dropped;
        const wchar_t* unreadable;
        HRESULT expected;
        // Tells whether the dataset can still be read afterwards, which is separate from the
        // result: unreadable arguments give an error and yet leave the old binding working.
        bool bound;
        bool functionQueryFails = false;
    } cases[] = {
        {"no function", L"Function", nullptr, E_INVALIDARG, false},
        {"no properties", L"Properties", nullptr, S_OK, true},
        {"arguments holding no object", nullptr, L"Arguments", DISP_E_TYPEMISMATCH, true},
        {"a function whose query fails", nullptr, nullptr, E_INVALIDARG, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ElementList data;
        // Rebuilds the element list for each case, leaving out the dropped element and putting the
        // number 7 where an object was expected. The recorded list itself stays unchanged for the
        // next case.
        for (const auto& [name, value] : written.elements)
            if (!c.dropped || name != c.dropped)
                data.elements.emplace_back(name, c.unreadable && name == c.unreadable ? Variant(LONG{7}, VT_I4) : value);
        if (c.functionQueryFails) {
            Variant& function = data.elements.front().second;
            // Wraps the real function so that a query for IRasterFunction fails with E_FAIL. The
            // reader is then expected to answer E_INVALIDARG, as if the function were missing.
            function = Variant(ComPtr<QueryFailing>::Adopt(new QueryFailing(function.punkVal, IID_IRasterFunction, E_FAIL))
                                   .As<IUnknown>()
                                   .Get());
        }
        auto target = MakeDataset();
        ComPtr<IRasterFunction> before, after;
        target->get_Function(before.Put());
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] { hr = target.As<IXMLSerialize>()->Deserialize(&data); });
        EXPECT_EQ(c.expected, hr);
        if (c.functionQueryFails) {
            // Exactly one line is expected, so a failed query is neither passed over in silence
            // nor reported twice.
            EXPECT_EQ(std::vector{QueryFailedLine(IID_IRasterFunction, E_FAIL)}, lines);
        }
        ComPtr<IRaster> raster;
        EXPECT_EQ(c.bound, SUCCEEDED(target.As<IRasterDataset>()->CreateDefaultRaster(raster.Put())));
        if (FAILED(c.expected)) {
            target->get_Function(after.Put());
            // After a failure the dataset holds either its old function, the same object as
            // before, or none at all; a half-replaced definition would show up here.
            EXPECT_EQ(c.bound ? before.Get() : nullptr, after.Get());
        }
        if (!c.bound)
            continue;
        const auto planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(2u, planes.size());
        ExpectPlane(planes[1], [](LONG x, LONG y) { return PersistedReference(1, x, y); });
    }
}

// Files whose chains name each other, or a file naming itself, fail to open: they would otherwise
// open one another until the stack runs out.
TEST_F(FunctionRasterDatasetPersistenceTest, FilesWhoseChainsNameThemselvesFailToOpen)
{
    // Binds the identity function over the input and saves it. When the input is a name, its file
    // must open at that moment, which decides the order of the calls below.
    auto save = [&](IUnknown* input, const wchar_t* file) {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), input);
        ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(file, m_folder.Workspace().Get()));
    };
    auto nameOf = [&](const wchar_t* file) {
        auto name = Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
        EXPECT_EQ(S_OK, name->put_FullName(BString(m_folder.File(file).c_str())));
        return name;
    };
    // Each file first reads the image, then is saved again over a name of the other (or itself).
    save(m_image.Get(), L"self.afr");
    // The file still reads the image while its name is bound, so binding works; the save then
    // closes the loop. The pair below is built the same way: "first" is pointed at "second" while
    // that one still reads the image, and only the last save makes the loop.
    save(nameOf(L"self.afr").Get(), L"self.afr");
    save(m_image.Get(), L"first.afr");
    save(m_image.Get(), L"second.afr");
    save(nameOf(L"second.afr").Get(), L"first.afr");
    save(nameOf(L"first.afr").Get(), L"second.afr");

    for (const wchar_t* file : {L"self.afr", L"first.afr", L"second.afr"}) {
        auto dataset = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        EXPECT_TRUE(FAILED(dataset->OpenFromFile(m_folder.File(file).c_str()))) << file;
        ComPtr<IRaster> raster;
        // After the failed open the dataset must also be unbound, so asking it for a raster fails
        // instead of starting on the loop.
        EXPECT_TRUE(FAILED(dataset->CreateDefaultRaster(raster.Put()))) << file;
    }
    // A chain of files that name one another in turn without a loop opens.
    save(m_image.Get(), L"bottom.afr");
    save(nameOf(L"bottom.afr").Get(), L"top.afr");
    auto top = OpenFile(m_folder.File(L"top.afr"));
    ASSERT_TRUE(top);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, top->CreateDefaultRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(2u, planes.size());
    ExpectPlane(planes[1], [](LONG x, LONG y) { return PersistedReference(1, x, y); });
}
