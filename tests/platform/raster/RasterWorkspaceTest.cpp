// The raster workspace over folders: one workspace per folder and one dataset per open file,
// names that persist and open again, failures as codes, new files saved and read back by GDAL,
// in-memory datasets, rasters made of bands of several datasets, and band statistics.
#include "interfaces/system.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterLimits.h"
#include "platform/raster/RasterWorkspace.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Results stay within 0 to 96, so they fit the byte, Int16 and float types alike and can't meet
// the negative NoData used with them. Neighbouring bands differ by 50 before the remainder is
// taken, so a swapped band shows: Pattern(1, 3, 2) is 15 + 6 + 50 = 71, while band 0 gives 21 at
// the same pixel.
double Pattern(int band, int x, int y)
{
    return (x * 5 + y * 3 + band * 50) % 97;
}

// Size and band count stay at TiffSpec's defaults, which the tests below take to be 40 by 30
// pixels and three bands. With a NoData value, the pixels where x + y is a multiple of 9 hold it,
// such as (4, 5), in every band alike. The lambda captures the parameters by reference, so it must
// not outlive this call.
void WriteImage(const TempFolder& folder, const std::string& name, std::optional<double> noData = std::nullopt)
{
    TiffSpec layout;
    layout.type = GDT_Int16;
    layout.noData = noData;
    layout.value = [&](int b, int x, int y) { return noData && (x + y) % 9 == 0 ? *noData : Pattern(b, x, y); };
    WriteTiff(folder.File(name), layout);
}

TEST(RasterWorkspace, OneWorkspacePerFolderAndOneDatasetPerOpenFile)
{
    TempFolder folder;
    WriteImage(folder, "a.tif");
    ComPtr<IWorkspace> first = OpenWorkspace(folder.WidePath());
    // The path is spelled differently but names the same folder, so the workspace must be found by
    // its resolved path, not by the text it was asked with.
    ComPtr<IWorkspace> second = OpenWorkspace(folder.WidePath() + L"/./");
    EXPECT_EQ(first.Get(), second.Get());

    auto workspace = first.As<IRasterWorkspace>();
    ComPtr<IRasterDataset> a, again, absolute;
    // All three pointers are held at once, because an open can only share a dataset that somebody
    // still keeps alive. The third open shows that a full path is accepted as a name and leads to
    // the same dataset.
    ASSERT_EQ(S_OK, workspace->OpenRasterDataset(BString(L"a.tif"), a.Put()));
    ASSERT_EQ(S_OK, workspace->OpenRasterDataset(BString(L"a.tif"), again.Put()));
    ASSERT_EQ(S_OK, workspace->OpenRasterDataset(BString((folder.WidePath() + L"/a.tif").c_str()), absolute.Put()));
    EXPECT_EQ(a.Get(), again.Get());
    EXPECT_EQ(a.Get(), absolute.Get());

    // The list holds no reference: once released, the next open makes a new dataset.
    auto impl = first.As<IRasterWorkspaceImpl>();
    const std::wstring path = folder.WidePath() + L"/a.tif";
    // Each of the three counts as a reference, so all must be dropped before the dataset goes; one
    // left over would make the search below find it.
    a = nullptr, again = nullptr, absolute = nullptr;
    ComPtr<IRasterDataset> found;
    // S_FALSE is a success code, so the exact value is compared: not finding the dataset is an
    // answer here, not an error.
    EXPECT_EQ(S_FALSE, impl->FindDataset(BString(path.c_str()), found.Put()));
    EXPECT_FALSE(found);
}

TEST(RasterWorkspace, ADatasetNamePersistsAndOpensTheSameFile)
{
    TempFolder folder;
    WriteImage(folder, "named.tif");
    ComPtr<IRasterDataset> dataset = OpenRasterFile(folder, L"named.tif");
    ComPtr<IName> name;
    ASSERT_EQ(S_OK, dataset.As<IDataset>()->get_FullName(name.Put()));

    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), 1));
    ASSERT_EQ(S_OK, SaveObject(name.Get(), stream.Get(), FALSE));
    LARGE_INTEGER start{};
    // Saving leaves the stream positioned behind the written bytes. Without going back to the
    // start, the load would find nothing to read.
    ASSERT_EQ(S_OK, stream->Seek(start, STREAM_SEEK_SET, nullptr));
    ComPtr<IName> loaded;
    ASSERT_EQ(S_OK, LoadObject(loaded.PutVoid(), IID_IName, stream.Get()));

    BString text;
    ASSERT_EQ(S_OK, loaded->get_NameString(&text));
    EXPECT_EQ(folder.WidePath() + L"/named.tif", std::wstring(text));
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, OpenDataset(loaded.Get(), opened.Put()));
    // COM promises a stable pointer for an object only through IUnknown, so both sides are
    // compared as that interface. The dataset is still held from the first open, which is why
    // opening the loaded name must give the same object and not an equal one.
    EXPECT_EQ(QueryTo<IUnknown>(dataset.Get()).Get(), opened.Get());
}

// A raster dataset name set to a sensor product's kind lists the product's sub-datasets as its
// subset names, for a metadata file or a product folder; any other name has none.
TEST(RasterWorkspace, ADatasetNameOfASensorProductListsItsSubDatasets)
{
    TempFolder folder;
    // Each key becomes a subset name, slashes included, except ParentTemplate, which yields none.
    // The stream is a temporary, so the file is flushed and closed at the end of the statement.
    // The TIFF files named as values are never created: listing the names doesn't need them.
    std::ofstream(folder.File("meta.met")) << "a/b/Pan=pan.tif\nParentTemplate=T\nms=ms.tif\n";
    std::filesystem::create_directory(folder.File("prod"));
    std::ofstream(folder.File("prod/b.met")) << "Multispectral=../ms.tif\n";
    auto workspace = Create<IWorkspaceName>(CLSID_WorkspaceName);
    ASSERT_EQ(S_OK, workspace->put_PathName(BString(folder.WidePath().c_str())));

    // One dataset name, the kind it is given, and what asking for its subsets must answer.
    struct Case {
        const wchar_t* name;
        // Zero leaves the name at the kind it was created with, as the loop then skips the setter.
        LONG kind;
        HRESULT answer;
        std::vector<std::wstring> names;
    };
    // Subset names start with the metadata file's own name. For a folder that is the file found
    // inside it, so "prod" gives "b.met/Multispectral" without the folder's name. The last case
    // shows that the kind decides and not the file, since the same meta.met lists nothing without
    // it.
    const Case cases[] = {
        {L"meta.met", c_rasterDatasetKindSensorProduct, S_OK, {L"meta.met/a/b/Pan", L"meta.met/ms"}},
        {L"prod", c_rasterDatasetKindSensorProduct, S_OK, {L"b.met/Multispectral"}},
        {L"missing.met", c_rasterDatasetKindSensorProduct, E_INVALIDARG, {}},
        {L"meta.met", 0, E_NOTIMPL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name) + " of kind " + std::to_string(c.kind));
        auto name = Create<IDatasetName>(CLSID_RasterDatasetName);
        ASSERT_EQ(S_OK, name->put_Name(BString(c.name)));
        ASSERT_EQ(S_OK, name->putref_WorkspaceName(workspace.Get()));
        if (c.kind) {
            ASSERT_EQ(S_OK, name.As<IRasterDatasetNameImpl>()->put_DatasetKind(c.kind));
        }
        ComPtr<IUnknown> subsets;
        ASSERT_EQ(c.answer, name->get_SubsetNames(subsets.Put()));
        auto listed = subsets.As<IEnumDatasetName>();
        // The enumerator must come exactly when the call succeeds; a failure may not hand out an
        // empty list.
        EXPECT_EQ(c.answer == S_OK, static_cast<bool>(listed));
        std::vector<std::wstring> names;
        // The check of listed comes first in the condition, so the failing cases skip the loop and
        // compare an empty list with their empty expectation. Order counts too, since the vectors
        // are compared element by element.
        for (ComPtr<IDatasetName> subset; listed && listed->Next(subset.Put()) == S_OK;) {
            BString text;
            subset->get_Name(&text);
            names.emplace_back(text);
        }
        EXPECT_EQ(c.names, names);
    }
}

// A quick open leaves out the visit of every block that makes sure a GeoTIFF is whole: the first
// read makes it instead. A plain open is never handed a file that was opened quickly.
TEST(RasterWorkspace, AQuickOpenLeavesTheCheckThatTheFileIsWholeToItsFirstRead)
{
    TempFolder folder;
    WriteImage(folder, "whole.tif");
    WriteImage(folder, "cut.tif");
    // Half the bytes are gone, but what a quick open looks at is still there, as the successful
    // quick open below shows. The damage is noticed only when blocks are visited.
    std::filesystem::resize_file(folder.File("cut.tif"), std::filesystem::file_size(folder.File("cut.tif")) / 2);
    // Returns the code of Open so that the caller can expect a failure. The checks inside are
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a lambda
    // that returns one.
    const auto open = [&](const wchar_t* file, bool quick, IUnknown** opened) {
        ComPtr<IName> name;
        EXPECT_EQ(S_OK, RasterDatasetName::Make(folder.WidePath() + L"/" + file, name.Put()));
        // The flag belongs to the name and has to be set before Open, which acts on it.
        EXPECT_EQ(S_OK, name.As<IQuickOpenSupport>()->put_QuickOpen(quick ? VARIANT_TRUE : VARIANT_FALSE));
        return name->Open(opened);
    };
    // Reads the 8 by 8 pixels at the upper left corner, which is enough to be the dataset's first
    // read.
    const auto firstBlock = [](IUnknown* dataset) {
        return ReadRasterBlock(FullRaster(QueryTo<IRasterDataset>(dataset).Get()).Get(), 0, 0, 8, 8);
    };

    ComPtr<IUnknown> plain, quick;
    // The order matters. The plain open fails first with nothing else open; it must then fail
    // again while the quickly opened dataset is held, which shows that it isn't given that one.
    // The quick dataset's first read reports the same code the plain open did.
    EXPECT_EQ(TOVI_E_UNSUPPORTED_RASTER, open(L"cut.tif", false, plain.Put()));
    ASSERT_EQ(S_OK, open(L"cut.tif", true, quick.Put()));
    EXPECT_EQ(TOVI_E_UNSUPPORTED_RASTER, open(L"cut.tif", false, plain.Put()));
    EXPECT_EQ(TOVI_E_UNSUPPORTED_RASTER, firstBlock(quick.Get()).hr);

    ComPtr<IUnknown> whole, listed, handed;
    ASSERT_EQ(S_OK, open(L"whole.tif", true, whole.Put()));
    const ReadBlockResult read = firstBlock(whole.Get());
    ASSERT_EQ(S_OK, read.hr);
    // Values are stored row by row, so in a block 8 wide the pixel (3, 2) is at 2 * 8 + 3 = 19.
    // Index 1 is the second band, and the value expected is 71.
    EXPECT_EQ(Pattern(1, 3, 2), read.values[1][2 * 8 + 3]);
    // By now the quick dataset has been read successfully, yet a plain open still makes a dataset
    // of its own. Both stay held, so the pointers can't be equal by reuse of memory.
    ASSERT_EQ(S_OK, open(L"whole.tif", false, listed.Put()));
    EXPECT_NE(whole.Get(), listed.Get());
    // A file open already is handed out as it is, to quick opens too.
    ASSERT_EQ(S_OK, open(L"whole.tif", true, handed.Put()));
    EXPECT_EQ(listed.Get(), handed.Get());
}

// Documents that travel with their files keep dataset folders relative to their own folder.
TEST(RasterWorkspace, ADatasetNameWritesItsFolderRelativeToItsBasePathAndReadsItBackAgainstTheWorkingDirectory)
{
    // The last case below expects "../" and the folder's name as the way from one folder to the
    // other, which holds only because both temporary folders have the same parent.
    TempFolder folder, elsewhere;
    WriteImage(folder, "named.tif");
    ComPtr<IName> name;
    ASSERT_EQ(S_OK, OpenRasterFile(folder, L"named.tif").As<IDataset>()->get_FullName(name.Put()));
    // This is another interface of the same name object, so a base path set here takes effect when
    // name is written. Each case replaces the base path of the one before.
    auto relative = name.As<IRelativePathSupport>();
    ASSERT_TRUE(relative);
    const std::filesystem::path folderPath(folder.Path());

    struct Case {
        // The folder the written path is relative to; when empty, the full path is written.
        std::wstring basePath;
        std::wstring writtenFolder;  // the PathName element written
        std::wstring readFrom;       // the working directory of the reader
    };
    // For a folder /t/x, the base /t/x/ gives ".", the base /t gives "x", and a sibling of x gives
    // "../x". The reader's working directory is the base path in each relative case. In the
    // absolute case it is an unrelated folder, which must make no difference.
    const Case cases[] = {
        {L"", folder.WidePath(), elsewhere.WidePath()},
        {folder.WidePath() + L"/", L".", folder.WidePath()},
        {folderPath.parent_path().wstring(), folderPath.filename().wstring(), folderPath.parent_path().wstring()},
        {elsewhere.WidePath(), L"../" + folderPath.filename().wstring(), elsewhere.WidePath()},
    };
    // The working directory belongs to the whole process, so it is remembered here and put back
    // after every read.
    const std::filesystem::path saved = std::filesystem::current_path();
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, relative->put_BasePath(c.basePath.c_str()));
        BString xml;
        ASSERT_EQ(S_OK, SaveAsXmlString(name.Get(), L"Name", &xml));
        const std::wstring text(xml);
        // The closing bracket before and the end tag after pin the element's whole text. Without
        // them "." or a bare folder name would also match inside a longer path.
        EXPECT_NE(std::wstring::npos, text.find(L">" + c.writtenFolder + L"</PathName>")) << text;

        std::filesystem::current_path(std::filesystem::path(c.readFrom));
        ComPtr<IUnknown> loaded;
        const HRESULT hr = ReadXmlDocument(xml, &loaded);
        // Restored before the result is checked, because a failing ASSERT leaves the test at once
        // and would keep later tests in the wrong directory.
        std::filesystem::current_path(saved);
        ASSERT_EQ(S_OK, hr) << text;
        BString path;
        ASSERT_EQ(S_OK, loaded.As<IName>()->get_NameString(&path));
        EXPECT_EQ(folder.WidePath() + L"/named.tif", std::wstring(path)) << text;
    }
}

// Runs check in a child process that has given up the rights of the superuser (rights on files
// mean nothing to root); answers its verdict.
bool AsUnprivileged(const std::function<bool()>& check)
{
    // Without root's rights, the file permissions already count, so the check runs in this
    // process.
    if (geteuid() != 0)
        return check();
    // A process that gives up root through setuid can't get it back, so only a child does it and
    // the test process keeps its rights. The child's copy of memory is separate: nothing that
    // check stores reaches the parent, only the exit code does.
    const pid_t child = fork();
    if (child == 0) {
        // The group has to change first, since after setuid the process may no longer change it.
        // The chain stops at the first failure, so check never runs with root's rights still in
        // place.
        const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && check();
        // Ends the child without running destructors or exit handlers. A normal return would go on
        // with the test in a second process and remove the temporary folder while the parent still
        // uses it.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal, such as a crash inside check, counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RasterWorkspace, FailuresAreAnsweredAsCodes)
{
    TempFolder folder;
    std::ofstream(folder.File("garbage.tif")) << "not a raster at all";
    std::ofstream(folder.File("notes.txt")) << "plain text";
    ComPtr<IWorkspace> workspace = OpenWorkspace(folder.WidePath());
    auto raster = workspace.As<IRasterWorkspace>();
    struct Case {
        const char* sentence;
        const wchar_t* name;
        HRESULT expected;
    };
    // The garbage file has a raster's extension but no raster's content, and the text file has
    // neither; both get the same code. A file that isn't there has a code of its own, and an empty
    // name is refused as an argument.
    for (const Case c : {Case{"a missing file", L"missing.tif", TOVI_E_DATASET_NOT_FOUND},
                         Case{"a file GDAL cannot read", L"garbage.tif", TOVI_E_UNSUPPORTED_RASTER},
                         Case{"a text file", L"notes.txt", TOVI_E_UNSUPPORTED_RASTER},
                         Case{"an empty name", L"", E_INVALIDARG}}) {
        SCOPED_TRACE(c.sentence);
        ComPtr<IRasterDataset> dataset;
        EXPECT_EQ(c.expected, raster->OpenRasterDataset(BString(c.name), dataset.Put()));
        // A failed open must also leave the result null, so callers can test either the code or
        // the pointer.
        EXPECT_FALSE(dataset);
    }
    OpenWorkspace(folder.WidePath() + L"/no-such-folder", TOVI_E_WORKSPACE_NOT_FOUND);
    // A path that exists but is a file answers like a missing folder.
    OpenWorkspace(folder.WidePath() + L"/notes.txt", TOVI_E_WORKSPACE_NOT_FOUND);
}

TEST(RasterWorkspace, AFolderOrFileWithoutRightsIsAFailure)
{
    TempFolder folder;
    const std::string locked = folder.File("locked");
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
    WriteImage(folder, "private.tif");
    ASSERT_EQ(0, chmod(folder.File("private.tif").c_str(), 0600));
    // The outer folder stays open to everyone. Otherwise the child would already fail there, and
    // neither the locked folder nor the private file would be what was tested.
    ASSERT_EQ(0, chmod(folder.Path().c_str(), 0755));
    // Widened character by character, which is right for ASCII paths.
    const std::wstring lockedPath(locked.begin(), locked.end());
    const std::wstring folderPath = folder.WidePath();
    // The lambda may run in the forked child, where a failed EXPECT would not reach the parent's
    // report. It therefore gathers its findings into one bool instead of checking them itself.
    EXPECT_TRUE(AsUnprivileged([&] {
        ComPtr<IWorkspaceFactory> factory;
        CoCreateInstance(CLSID_RasterWorkspaceFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWorkspaceFactory,
                         factory.PutVoid());
        ComPtr<IWorkspace> workspace;
        const bool lockedFails = factory->OpenFromFile(BString(lockedPath.c_str()), 0, workspace.Put()) ==
                                     TOVI_E_WORKSPACE_NOT_FOUND &&
                                 !workspace;
        ComPtr<IRasterDataset> dataset;
        // The folder itself must open, which shows that the failure comes from the file's rights
        // alone. The && also keeps the workspace from being used unless it was opened. Any failure
        // code is accepted for the file.
        const bool fileFails = factory->OpenFromFile(BString(folderPath.c_str()), 0, workspace.Put()) == S_OK &&
                               FAILED(workspace.As<IRasterWorkspace>()->OpenRasterDataset(BString(L"private.tif"),
                                                                                         dataset.Put())) &&
                               !dataset;
        return lockedFails && fileFails;
    }));
}

// Saved files read back by GDAL hold the values and NoData of the rasters they were saved from.
TEST(RasterWorkspace, ARasterSavedAsGeoTiffReadsBackEqualInGdal)
{
    TempFolder folder;
    // The NoData value of -5 lies outside the pattern's range, so no real pixel can be taken for
    // it.
    WriteImage(folder, "source.tif", -5.0);
    ComPtr<IRaster> raster = FullRaster(OpenRasterFile(folder, L"source.tif").Get());
    ComPtr<IWorkspace> workspace = OpenWorkspace(folder.WidePath());
    ComPtr<IDataset> saved;
    ASSERT_EQ(S_OK, raster.As<ISaveAs>()->SaveAs(BString(L"copy.tif"), workspace.Get(), BString(L"TIFF"), saved.Put()));
    saved = nullptr;  // closes the file

    // Both files are read with GDAL directly, so an error made the same way in the platform's
    // reading and writing can't hide itself.
    for (int b = 0; b < 3; ++b) {
        const GdalBand source = ReadWithGdal(folder.File("source.tif"), b);
        const GdalBand copy = ReadWithGdal(folder.File("copy.tif"), b);
        EXPECT_EQ(source.values, copy.values);
        EXPECT_EQ(source.noData, copy.noData);
        EXPECT_EQ(GMF_NODATA, copy.maskFlags) << "no mask beside the NoData";
        EXPECT_EQ(std::vector<double>(source.transform, source.transform + 6),
                  std::vector<double>(copy.transform, copy.transform + 6));
    }

    // Saving over an existing file is refused.
    EXPECT_EQ(TOVI_E_DATASET_EXISTS,
              raster.As<ISaveAs>()->SaveAs(BString(L"copy.tif"), workspace.Get(), BString(L"GTiff"), saved.Put()));
}

TEST(RasterWorkspace, AnInMemoryDatasetTakesWrittenBlocksAndSavesThemAsAFile)
{
    TempFolder folder;
    ComPtr<IWorkspace> workspace = OpenWorkspace(folder.WidePath());
    ComPtr<IPoint> origin;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IPoint, origin.PutVoid()));
    // The point is the lower left corner of the grid, as the transform checked at the end shows.
    origin->PutCoords(500.0, 100.0);
    ComPtr<IRasterDataset> memory;
    // The empty name goes with the in-memory format. The grid is 6 columns by 4 rows of cells 2
    // wide and 3 high, with two float bands.
    ASSERT_EQ(S_OK, workspace.As<IRasterWorkspace2>()->CreateRasterDataset(
                        BString(L""), BString(L"MEM"), origin.Get(), 6, 4, 2.0, 3.0, 2, PT_FLOAT, nullptr,
                        VARIANT_FALSE, memory.Put()));
    ComPtr<IRaster> raster = FullRaster(memory.Get());

    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(MakePoint(3, 2).Get(), block.Put()));
    auto block3 = block.As<IPixelBlock3>();
    Fill(block3.Get(), 0, {1, 2, 3, 4, 5, 6});
    Fill(block3.Get(), 1, {10, 20, 30, 40, 50, 60});
    // The block is 3 by 2 and its upper left pixel lands on column 2, row 1. It covers columns 2
    // to 4 of rows 1 and 2, and the rest of the raster keeps its zeros.
    ASSERT_EQ(S_OK, raster.As<IRasterEdit>()->Write(MakePoint(2, 1).Get(), block.Get()));

    const ReadBlockResult read = ReadRasterBlock(raster.Get(), 0, 0, 6, 4);
    ASSERT_EQ(S_OK, read.hr);
    // Row by row, six values each: 1, 2, 3 stand at indexes 8 to 10 in row 1, and 4, 5, 6 at 14 to
    // 16 in row 2.
    const std::vector<double> expected0{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected0, read.values[0]);
    // Column 4 of row 1 is the block's third pixel, which holds 30 in the second band.
    EXPECT_EQ(30.0, read.values[1][1 * 6 + 4]);

    ComPtr<IDataset> saved;
    ASSERT_EQ(S_OK, raster.As<ISaveAs>()->SaveAs(BString(L"memory.tif"), workspace.Get(), BString(L"GTiff"), saved.Put()));
    // The dataset has to be released before GDAL reads the file, so that everything written is on
    // disk.
    saved = nullptr;
    const GdalBand file = ReadWithGdal(folder.File("memory.tif"), 0);
    EXPECT_EQ(expected0, file.values);
    const std::vector<double> transform(file.transform, file.transform + 6);
    // GDAL's transform starts from the upper left corner: the top is 100 + 4 rows * 3 = 112, and
    // the row step is negative because rows run downwards.
    EXPECT_EQ((std::vector<double>{500.0, 2.0, 0.0, 112.0, 0.0, -3.0}), transform);
}

// A block written over part of a file: each valid pixel converted into the band's type (clamped,
// rounded half away from zero), each invalid one the band's NoData, or, in a band without NoData,
// the value the file held (0 where nothing was written yet) and invalid in the file's mask;
// cells past the grid's edge dropped.
TEST(RasterWorkspace, AWrittenBlockConvertsValidPixelsAndFillsOrKeepsInvalidOnes)
{
    // The block covers columns 12 to 32 and rows 2 to 4 of a grid that ends at column 29 and row
    // 3. Its last three columns and its last row therefore fall outside.
    constexpr int c_width = 30, c_height = 4, c_blockWidth = 21, c_blockHeight = 3, c_x0 = 12, c_y0 = 2;
    // At (1, 0) the value is -25.2, which becomes 0. At (10, 0) it is 112.5, which becomes 113,
    // where rounding to even would give 112.
    const auto value = [](int x, int y) { return x * 15.3 - 40.5 + y; };  // below 0, halves, above 255
    // Mixes scattered invalid pixels with a long run of them: row 1 is invalid from column 10 to
    // its end.
    const auto invalid = [](int x, int y) { return (x * 3 + y) % 7 == 0 || (y == 1 && x > 9); };
    // A NoData band over written values, then a band without NoData over written values and over a
    // file nothing was written to.
    for (const auto& [noData, backgroundWritten] :
         {std::pair{std::optional<double>(9.0), true}, std::pair{std::optional<double>(), true},
          std::pair{std::optional<double>(), false}}) {
        SCOPED_TRACE(noData ? "band with NoData" : "band without NoData");
        SCOPED_TRACE(backgroundWritten ? "over written values" : "over a new file");
        // What the file holds before the block is written: 7 to 11 by position, or 0 in a new
        // file. The flag is copied into a capture of its own because C++17 doesn't let a lambda
        // capture a structured binding.
        const auto before = [written = backgroundWritten](int x, int y) { return written ? 7.0 + (x + 2 * y) % 5 : 0.0; };
        TempFolder folder;
        {
            ComPtr<IPoint> origin;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IPoint, origin.PutVoid()));
            ComPtr<IRasterDataset> dataset;
            // The VARIANT_TRUE keeps the file after the dataset is released, which the reading
            // below needs; with VARIANT_FALSE it would go with its dataset.
            ASSERT_EQ(S_OK, OpenWorkspace(folder.WidePath()).As<IRasterWorkspace2>()->CreateRasterDataset(
                                BString(L"target.tif"), BString(L"GTiff"), origin.Get(), c_width, c_height, 1.0, 1.0,
                                1, PT_UCHAR, nullptr, VARIANT_TRUE, dataset.Put()));
            // NoData is set before the first pixel is written, so both writes already see it.
            if (noData) {
                ComPtr<IRasterBand> band;
                ASSERT_EQ(S_OK, dataset.As<IRasterBandCollection>()->Item(0, band.Put()));
                ASSERT_EQ(S_OK, band.As<IRasterProps>()->put_NoDataValue(Variant(*noData)));
            }
            auto background = MakeBlock(1, c_width, c_height, PT_UCHAR);
            std::vector<double> held;
            for (int y = 0; y < c_height; ++y)
                for (int x = 0; x < c_width; ++x)
                    held.push_back(before(x, y));
            Fill(background.Get(), 0, held);
            if (backgroundWritten) {
                ASSERT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(MakePoint(0, 0).Get(), background.Get()));
            }

            auto block = MakeBlock(1, c_blockWidth, c_blockHeight, PT_DOUBLE);
            std::vector<double> values;
            std::vector<int> valid;
            for (int y = 0; y < c_blockHeight; ++y)
                for (int x = 0; x < c_blockWidth; ++x) {
                    values.push_back(value(x, y));
                    valid.push_back(invalid(x, y) ? 0 : 1);
                }
            Fill(block.Get(), 0, values);
            SetValidity(block.Get(), 0, valid);
            // Same call as for the background, now with invalid pixels and a window that leaves
            // the grid; it must still answer S_OK.
            ASSERT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(MakePoint(c_x0, c_y0).Get(), block.Get()));
        }
        // The dataset went out of scope with the block above, so the file is closed and complete
        // when GDAL opens it.
        const GdalBand file = ReadWithGdal(folder.File("target.tif"), 0);
        for (int y = 0; y < c_height; ++y)
            for (int x = 0; x < c_width; ++x) {
                // Position inside the block, negative to its left or above it. No upper limit is
                // checked, since the grid ends first: bx reaches 17 of 21 columns and by reaches 1
                // of 3 rows.
                const int bx = x - c_x0, by = y - c_y0;
                double expected = before(x, y);
                if (bx >= 0 && by >= 0 && !invalid(bx, by))
                    expected = std::clamp(std::round(value(bx, by)), 0.0, 255.0);
                else if (bx >= 0 && by >= 0)
                    expected = noData.value_or(before(x, y));
                EXPECT_EQ(expected, file.At(x, y)) << "at " << x << ", " << y;
                const bool masked = bx >= 0 && by >= 0 && invalid(bx, by);
                // Only a band without NoData needs a mask of its own. It must read 255 at every
                // pixel outside the block too, not just at the valid ones written.
                if (!noData) {
                    EXPECT_EQ(masked ? 0 : 255, file.mask[static_cast<size_t>(y) * c_width + x])
                        << "at " << x << ", " << y;
                }
            }
        // The flags are compared exactly, so a NoData band with an additional mask would fail.
        EXPECT_EQ(noData ? GMF_NODATA : GMF_PER_DATASET, file.maskFlags);
    }
}

// A file of several blocks whose mask appears only at its second write: the block written before
// it, the blocks a window reaches in part and the blocks nothing wrote all read valid, and only
// the invalid pixels written read invalid, also where a later window overlaps masked blocks, and
// whether a block's mask went to the file whole or through GDAL's cache.
TEST(RasterWorkspace, AMaskMadeLateIsValidWhereverNoInvalidPixelWasWritten)
{
    constexpr int c_width = 800, c_height = 300;
    // A rectangle of the grid in pixels, with its right and lower edges exclusive.
    struct Window {
        int x, y, width, height;
    };
    // The first window fills block (0, 0) with valid pixels; the next two straddle blocks; then a
    // whole block and the corner block at the edge nothing reached before, and a window inside
    // that whole block once it is in the file.
    const std::vector<Window> windows{{0, 0, 256, 256},   {300, 10, 100, 250},  {200, 240, 120, 40},
                                      {512, 0, 256, 256}, {768, 256, 32, 44}, {600, 100, 50, 50}};
    // Nothing left of column 300 is invalid, so the first window is entirely valid and the second
    // is the first to need a mask. Its pixel (300, 15) is one such, as 315 is a multiple of 9.
    const auto invalid = [](int x, int y) { return x >= 300 && (x + y) % 9 == 0; };
    TempFolder folder;
    {
        ComPtr<IPoint> origin;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IPoint, origin.PutVoid()));
        ComPtr<IRasterDataset> dataset;
        ASSERT_EQ(S_OK, OpenWorkspace(folder.WidePath()).As<IRasterWorkspace2>()->CreateRasterDataset(
                            BString(L"late.tif"), BString(L"GTiff"), origin.Get(), c_width, c_height, 1.0, 1.0, 1,
                            PT_FLOAT, nullptr, VARIANT_TRUE, dataset.Put()));
        // All windows go through one open dataset, in this order, because the state left by
        // earlier writes is what is tested.
        for (const Window& w : windows) {
            auto block = MakeBlock(1, w.width, w.height, PT_FLOAT);
            std::vector<double> values;
            std::vector<int> valid;
            for (int y = w.y; y < w.y + w.height; ++y)
                for (int x = w.x; x < w.x + w.width; ++x) {
                    // Unique for each pixel, since x stays below 1000, so a value from a wrong
                    // place can't pass. The largest, 299799, is still exact in a float.
                    values.push_back(x + y * 1000.0);
                    valid.push_back(invalid(x, y) ? 0 : 1);
                }
            Fill(block.Get(), 0, values);
            SetValidity(block.Get(), 0, valid);
            ASSERT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(MakePoint(w.x, w.y).Get(), block.Get()));
        }
    }
    const GdalBand file = ReadWithGdal(folder.File("late.tif"), 0);
    ASSERT_EQ(GMF_PER_DATASET, file.maskFlags);
    const auto written = [&](int x, int y) {
        return std::any_of(windows.begin(), windows.end(), [&](const Window& w) {
            return x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height;
        });
    };
    // Mismatches are counted and only the first is named, as 240000 pixels could otherwise each
    // report a failure.
    int wrong = 0;
    std::string first;
    for (int y = 0; y < c_height; ++y)
        for (int x = 0; x < c_width; ++x) {
            // Being invalid by the formula isn't enough. Pixel (306, 0) fits it, but no window
            // reaches it, so its mask must read 255.
            const bool masked = written(x, y) && invalid(x, y);
            const size_t n = static_cast<size_t>(y) * c_width + x;
            // Values are compared only where a valid pixel was written; for the others the mask
            // alone is checked.
            if (file.mask[n] != (masked ? 0 : 255) || (written(x, y) && !masked && file.values[n] != x + y * 1000.0))
                if (wrong++ == 0)
                    first = std::to_string(x) + ", " + std::to_string(y);
        }
    EXPECT_EQ(0, wrong) << "first at " << first;
}

// A raster whose pixels are masked without NoData reads them invalid, and a copy saved of it
// keeps them invalid in its own mask.
TEST(RasterWorkspace, AMaskedRasterReadsAndSavesItsMaskedPixelsInvalid)
{
    TempFolder folder;
    WriteImage(folder, "source.tif");
    // Scattered pixels plus the whole right edge from column 34 on.
    const auto masked = [](int x, int y) { return (x + 2 * y) % 5 == 0 || x > 33; };
    {
        GDALDatasetH handle = GDALOpen(folder.File("source.tif").c_str(), GA_Update);
        ASSERT_NE(nullptr, handle);
        // Makes GDAL put the mask inside the TIFF instead of in a file beside it. The setting
        // holds for the whole thread, so it is cleared as soon as the mask exists.
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        ASSERT_EQ(CE_None, GDALCreateDatasetMaskBand(handle, GMF_PER_DATASET));
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
        std::vector<unsigned char> mask;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                mask.push_back(masked(x, y) ? 0 : 255);
        // One mask serves the whole dataset, so writing it through the first band covers all
        // three. GDAL counts bands from 1.
        ASSERT_EQ(CE_None, GDALRasterIO(GDALGetMaskBand(GDALGetRasterBand(handle, 1)), GF_Write, 0, 0, 40, 30,
                                        mask.data(), 40, 30, GDT_Byte, 0, 0));
        // Closing writes the mask out before the platform opens the same file.
        GDALClose(handle);
    }
    ComPtr<IRaster> raster = FullRaster(OpenRasterFile(folder, L"source.tif").Get());
    const ReadBlockResult read = ReadRasterBlock(raster.Get(), 0, 0, 40, 30);
    ASSERT_EQ(S_OK, read.hr);
    // The one mask has to show up in the validity of every band.
    for (int b = 0; b < 3; ++b)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                EXPECT_EQ(masked(x, y) ? 0 : 1, read.valid[b][y * 40 + x]) << b << " at " << x << ", " << y;

    ComPtr<IDataset> saved;
    ASSERT_EQ(S_OK, raster.As<ISaveAs>()->SaveAs(BString(L"copy.tif"), OpenWorkspace(folder.WidePath()).Get(),
                                                 BString(L"TIFF"), saved.Put()));
    saved = nullptr;
    const GdalBand source = ReadWithGdal(folder.File("source.tif"), 0);
    for (int b = 0; b < 3; ++b) {
        const GdalBand copy = ReadWithGdal(folder.File("copy.tif"), b);
        EXPECT_EQ(GMF_PER_DATASET, copy.maskFlags);
        EXPECT_EQ(source.mask, copy.mask);
        // The copy may not replace its mask by an invented NoData value.
        EXPECT_FALSE(copy.noData);
    }
}

TEST(RasterWorkspace, ATemporaryFileGoesWithItsDataset)
{
    TempFolder folder;
    ComPtr<IWorkspace> workspace = OpenWorkspace(folder.WidePath());
    ComPtr<IPoint> origin;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IPoint, origin.PutVoid()));
    origin->PutCoords(0.0, 0.0);
    ComPtr<IRasterDataset> dataset;
    ASSERT_EQ(S_OK, workspace.As<IRasterWorkspace2>()->CreateRasterDataset(
                        BString(L"scratch.tif"), BString(L"GTiff"), origin.Get(), 8, 8, 1.0, 1.0, 1, PT_USHORT,
                        nullptr, VARIANT_FALSE, dataset.Put()));
    // The file is there from the moment of creation, before any pixel is written.
    EXPECT_TRUE(std::filesystem::exists(folder.File("scratch.tif")));
    // The workspace is still held here, so it is the release of the dataset that removes the file.
    dataset = nullptr;
    EXPECT_FALSE(std::filesystem::exists(folder.File("scratch.tif")));
}

TEST(RasterWorkspace, ARasterOfBandsOfTwoDatasetsReadsEachFromItsOwn)
{
    TempFolder folder;
    WriteImage(folder, "one.tif");
    WriteImage(folder, "two.tif");
    ComPtr<IRasterBandCollection> one = OpenRasterFile(folder, L"one.tif").As<IRasterBandCollection>();
    ComPtr<IRasterBandCollection> two = OpenRasterFile(folder, L"two.tif").As<IRasterBandCollection>();
    ComPtr<IRasterBandCollection> generic;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_GenericRaster, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterBandCollection,
                                     generic.PutVoid()));
    // The bands are appended out of order and alternate between the datasets, so a plane's place
    // in the new raster differs from its band's index in the file.
    for (auto [collection, index] : {std::pair{one.Get(), 2}, std::pair{two.Get(), 0}, std::pair{one.Get(), 1}}) {
        ComPtr<IRasterBand> band;
        ASSERT_EQ(S_OK, collection->Item(index, band.Put()));
        ASSERT_EQ(S_OK, generic->AppendBand(band.Get()));
    }
    const ReadBlockResult block = ReadRasterBlock(generic.As<IRaster>().Get(), 4, 5, 7, 6);
    ASSERT_EQ(S_OK, block.hr);
    // Must follow the order of the appends above. The first pixel of plane 0 is pixel (4, 5) of
    // band 2: 20 + 15 + 100 = 135, which leaves 38.
    const int sourceBands[3] = {2, 0, 1};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(Pattern(sourceBands[p], 4 + x, 5 + y), block.values[p][y * 7 + x]);
}

// A raster takes no more bands than a raster may have: bands that would take it past are refused
// before any is added (a raster stacking the bands of many inputs stops at the first too many).
TEST(RasterWorkspace, ARasterTakesNoMoreBandsThanARasterMayHave)
{
    TempFolder folder;
    WriteImage(folder, "one.tif");
    ComPtr<IRasterBandCollection> one = OpenRasterFile(folder, L"one.tif").As<IRasterBandCollection>();
    ComPtr<IRasterBandCollection> generic;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_GenericRaster, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterBandCollection,
                                     generic.PutVoid()));
    ComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, one->Item(0, band.Put()));
    ASSERT_EQ(S_OK, generic->AppendBand(band.Get()));
    LONG count = 1;
    // Appending the raster to itself doubles it, which gets near the limit in few steps. The
    // condition lets a doubling happen only if the result still fits, so the loop ends with more
    // than half the limit. With a limit of 1000 it would end at 512, and the next doubling would
    // be too many.
    while (count <= c_maxBandCount / 2) {
        ASSERT_EQ(S_OK, generic->AppendBands(generic.Get()));
        count *= 2;
    }
    EXPECT_EQ(E_INVALIDARG, generic->AppendBands(generic.Get()));
    // The count is unchanged, so the refused call added nothing, not even the bands that would
    // still have fitted.
    LONG kept = 0;
    generic->get_Count(&kept);
    EXPECT_EQ(count, kept);
    // Fills the raster to exactly the limit, which is itself allowed; only the band after it is
    // refused. The same band may be appended any number of times.
    for (; count < c_maxBandCount; ++count)
        ASSERT_EQ(S_OK, generic->AppendBand(band.Get()));
    EXPECT_EQ(E_INVALIDARG, generic->AppendBand(band.Get()));
    generic->get_Count(&kept);
    EXPECT_EQ(c_maxBandCount, kept);
}

// What the function helper relies on: a clone keeps its own frame, another raster can take a
// raster's frame, and a raster of one band reads that band on the same frame.
TEST(RasterWorkspace, ClonesFramesAndBandRastersStayApart)
{
    TempFolder folder;
    WriteImage(folder, "frame.tif");
    ComPtr<IRaster> original = FullRaster(OpenRasterFile(folder, L"frame.tif").Get());
    ComPtr<IClone> copy;
    ASSERT_EQ(S_OK, original.As<IClone>()->Clone(copy.Put()));
    auto clone = copy.As<IRaster>();
    VARIANT_BOOL equal = VARIANT_FALSE;
    ASSERT_EQ(S_OK, copy->IsEqual(original.As<IClone>().Get(), &equal));
    EXPECT_EQ(VARIANT_TRUE, equal);

    // The clone looks at the file's lower right quarter, twice finer.
    PutFrame(clone.Get(), c_originX + 200.0, c_originY - 300.0, c_originX + 400.0, c_originY - 150.0, 40, 30);
    LONG width = 0;
    QueryTo<IRasterProps>(original.Get())->get_Width(&width);
    EXPECT_EQ(40, width);
    // The clone's new frame has the same 40 columns, so the width alone proves little. The last
    // pixel does: it must still be the file's own corner, 195 + 87 + 50 = 332, which leaves 41.
    const ReadBlockResult full = ReadRasterBlock(original.Get(), 0, 0, 40, 30);
    EXPECT_EQ(Pattern(1, 39, 29), full.values[1][29 * 40 + 39]);

    ComPtr<IRaster> follower;
    ASSERT_EQ(S_OK, QueryTo<IRasterImpl>(original.Get())->CreateBandRaster(1, follower.Put()));
    // Takes over the clone's frame while the band stays the one chosen when the raster was
    // created.
    ASSERT_EQ(S_OK, QueryTo<IRasterImpl>(follower.Get())->Init(clone.Get()));
    const ReadBlockResult quarter = ReadRasterBlock(follower.Get(), 0, 0, 40, 30);
    ASSERT_EQ(S_OK, quarter.hr);
    ASSERT_EQ(1u, quarter.values.size());
    // The frame spans 20 by 15 file pixels with 40 by 30 of its own, so each file pixel fills a
    // square of two by two. Columns 0 and 1 both read file column 20, and column 39 reads column
    // 39. The single plane has index 0 though it holds band 1.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(Pattern(1, 20 + x / 2, 15 + y / 2), quarter.values[0][y * 40 + x]);
}

TEST(RasterWorkspace, BandStatisticsAndHistogramEqualAnIndependentComputation)
{
    TempFolder folder;
    TiffSpec layout;
    layout.bands = 1;
    layout.type = GDT_Float32;
    layout.noData = -1.0;
    // NoData falls where x * y leaves 3 when divided by 7, such as (1, 3). The other values run on
    // both sides of zero, so the NoData value lies amid the real ones and would go unnoticed in
    // the minimum if it were counted.
    layout.value = [](int, int x, int y) { return (x * y) % 7 == 3 ? -1.0 : std::cos(x * 0.3) * 40.0 + y * 0.75; };
    WriteTiff(folder.File("stats.tif"), layout);
    ComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, OpenRasterFile(folder, L"stats.tif").As<IRasterBandCollection>()->Item(0, band.Put()));
    // Starts as true, so a call that doesn't set it can't pass for the expected false.
    VARIANT_BOOL has = VARIANT_TRUE;
    ASSERT_EQ(S_OK, band->HasStatistics(&has));
    EXPECT_EQ(VARIANT_FALSE, has);
    ASSERT_EQ(S_OK, band->ComputeStatsAndHist());

    // The expected values are rounded to float first, because that is what the file stores.
    // Unrounded doubles would give a slightly different minimum, maximum and binning.
    std::vector<double> values;
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x)
            if (layout.value(0, x, y) != -1.0)
                values.push_back(static_cast<float>(layout.value(0, x, y)));
    const double minimum = *std::min_element(values.begin(), values.end());
    const double maximum = *std::max_element(values.begin(), values.end());
    double mean = 0.0, squares = 0.0;
    for (double v : values)
        mean += v / values.size();
    for (double v : values)
        squares += (v - mean) * (v - mean);
    // The range from minimum to maximum is cut into 256 equal bins. The maximum itself computes to
    // 256, one past the end, and is put into the last bin.
    std::vector<double> counts(256, 0.0);
    for (double v : values)
        counts[std::min(255, static_cast<int>((v - minimum) / (maximum - minimum) * 256))] += 1.0;

    ComPtr<IRasterStatistics> statistics;
    ASSERT_EQ(S_OK, band->get_Statistics(statistics.Put()));
    double gotMinimum = 0.0, gotMaximum = 0.0, gotMean = 0.0, gotDeviation = 0.0;
    statistics->get_Minimum(&gotMinimum);
    statistics->get_Maximum(&gotMaximum);
    statistics->get_Mean(&gotMean);
    statistics->get_StandardDeviation(&gotDeviation);
    // Minimum and maximum are single pixels and must match almost to the bit. Mean and deviation
    // are sums whose rounding depends on the order of adding, so they get a tolerance.
    EXPECT_DOUBLE_EQ(minimum, gotMinimum);
    EXPECT_DOUBLE_EQ(maximum, gotMaximum);
    EXPECT_NEAR(mean, gotMean, 1e-9);
    // Divides by the number of valid pixels, not by one less.
    EXPECT_NEAR(std::sqrt(squares / values.size()), gotDeviation, 1e-9);

    ComPtr<IRasterHistogram> histogram;
    ASSERT_EQ(S_OK, QueryTo<IRasterBandImpl>(band.Get())->get_Histogram(histogram.Put()));
    VARIANT gotCounts;
    ASSERT_EQ(S_OK, histogram->get_Counts(&gotCounts));
    // Reads the array's storage directly, as doubles. The vector built from it has the array's own
    // length, so the comparison also checks that there are 256 bins.
    double* data = static_cast<double*>(gotCounts.parray->pvData);
    EXPECT_EQ(counts, std::vector<double>(data, data + gotCounts.parray->rgsabound[0].cElements));
    // A plain VARIANT has no destructor, so the array must be freed by hand, and only after its
    // values have been copied out.
    VariantClear(&gotCounts);
}

}  // namespace
