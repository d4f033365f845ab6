/*
 * Exercises the cached raster function through its COM interfaces, with the cache kept either as a
 * GeoTIFF in a folder or as a row of a SQLite table whose raster file lies beside it. The fixtures
 * bind the function to a small input whose reads are counted, so the counter tells whether pixels
 * came from the cache or from the input. The common course is bind, RefreshCache, bind again,
 * compare pixels, then ClearCache; each test binds a function before refreshing it or asking for
 * staleness. Results are also checked from outside, with GDAL, SQLite and the file system.
 * Hand-made COM objects play the unusual tables, names, geometries and rasters.
 */
#include "functions/adapters/CachedRasterFunction.h"

#include "interfaces/extent.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/ToviOSDir.h"
#include "platform/raster/CacheLocation.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/AFClone.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/functions/adapters/AdapterTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/FileFaults.h"
#include "tests/support/GeometryStandIns.h"

#include <gdal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A 3-band 8-bit GeoTIFF of 300 x 200 cells of 10 m whose values name band and cell.
TiffSpec Input()
{
    TiffSpec tiff;
    tiff.name = L"input.tif";
    tiff.columns = 300;
    tiff.rows = 200;
    tiff.bandCount = 3;
    // The remainder keeps values between 0 and 250, which fit 8 bits. Cell (10, 20) holds 70, 120
    // and 170 in the three bands, so a mixed-up band, column or row shows in a comparison.
    tiff.value = [](LONG b, LONG x, LONG y) { return double((x + 3 * y + 50 * b) % 251); };
    return tiff;
}

// Turns a folder path into the name object that the arguments take as cache location. The path
// need not be a usable folder: one test passes a path below a plain file, and the conversion is
// expected to succeed there too.
ComPtr<IName> FolderLocation(const std::wstring& path)
{
    ComPtr<IName> location;
    EXPECT_EQ(S_OK, ConvertCachePathToLocation(path.c_str(), location.Put()));
    return location;
}

// A chain over the input GeoTIFF (an identity function over a raster that counts its reads)
// wrapped in a cached function whose cache is "cache.tif" in folder "caches" of the test folder.
struct CachedChain {
    // Counts the reads of the raster under the chain; tests set it to zero just before the reads
    // they measure. It says nothing once a test has put another raster into the arguments.
    std::shared_ptr<int> inputReads;
    ComPtr<IFunctionRasterDataset2> chain;
    ComPtr<ICachedRasterFunctionArguments> arguments;
    // Created unbound; Bind() joins it to the arguments. The same object is kept over several
    // binds, so what a refresh leaves in it is there at the next one.
    ComPtr<IRasterFunction2> function;
    std::wstring cacheFolder;

    // Opens input.tif, so the test must have written that file into the folder before it makes a
    // chain.
    explicit CachedChain(const TestFolder& folder, const wchar_t* baseName = L"cache")
    {
        auto input = OpenGeoTiff(folder, L"input.tif");
        auto raster = CountedRaster(input.Get(), &inputReads);
        chain = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), raster.Get());
        arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        arguments->putref_Raster(chain.Get());
        arguments->put_CacheBaseName(BString(baseName));
        cacheFolder = folder.File(L"caches");
        arguments.As<IRasterCacheArguments>()->putref_CacheLocation(FolderLocation(cacheFolder).Get());
        function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
    }

    // Fits the default base name; a chain made with another one gets a file of that other name.
    std::wstring CacheFile() const { return cacheFolder + L"/cache.tif"; }

    // The cached function bound again, through a new function raster dataset: its full raster.
    ComPtr<IRaster> Bind()
    {
        // The arguments are handed over at this point, so a test may change them after
        // construction and bind to have the change taken up.
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        return raster;
    }

    VARIANT_BOOL Stale()
    {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that succeeds without
        // writing its result fails the comparison in the test.
        VARIANT_BOOL stale = 7;
        EXPECT_EQ(S_OK, function->get_IsCacheStale(&stale));
        return stale;
    }
};

// Compares the three bands with the formula of Input(), whichever source served the pixels; the
// caller looks at the read counter to learn which it was. The fatal check on the number of bands
// ends just this helper, not the test, and protects the indexing below it.
void ExpectInputPixels(IRaster* raster)
{
    const TiffSpec tiff = Input();
    auto planes = ReadRaster(raster, 128);
    ASSERT_EQ(3u, planes.size());
    for (LONG b = 0; b < 3; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) { return tiff.value(b, x, y); });
}

// Sets access and modification time to the same whole second. Tests use it to give a file another
// time stamp without changing a single pixel.
void Touch(const std::wstring& file, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, Narrow(file).c_str(), times, 0));
}

// Makes the location of a cache table from the path of its database. The file need not exist yet:
// the first refresh creates it.
ComPtr<IName> TableLocation(const std::wstring& database)
{
    auto name = Create<ITableName>(CLSID_CacheTableName);
    name->put_PathName(BString(database.c_str()));
    return name.As<IName>();
}

// The rows of a cache table as stored: name and raster text ("NULL" for none), read and edited
// beside the library, as another writer of the file would.
struct CacheTableFile {
    std::string path;
    // Open from construction to destruction, so a test can hold it across several refreshes and
    // clears and look at the rows in between.
    sqlite3* db = nullptr;
    explicit CacheTableFile(const std::wstring& file) : path(Narrow(file))
    {
        // sqlite3_open creates a missing database, so this object is made once the library has
        // written its table.
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    }
    ~CacheTableFile() { sqlite3_close(db); }
    std::vector<std::pair<std::string, std::string>> Rows()
    {
        std::vector<std::pair<std::string, std::string>> rows;
        // A lambda without captures converts to the C callback that sqlite3_exec wants; the vector
        // travels through the void pointer, and returning 0 asks for the next row. A SQL NULL
        // arrives as a null pointer, from which no std::string can be made, hence the text in its
        // place.
        sqlite3_exec(
            db, "SELECT Name, Raster FROM RasterCache ORDER BY OBJECTID",
            [](void* out, int, char** values, char**) {
                static_cast<decltype(rows)*>(out)->emplace_back(values[0] ? values[0] : "NULL",
                                                                values[1] ? values[1] : "NULL");
                return 0;
            },
            &rows, nullptr);
        return rows;
    }
    void Execute(const std::string& sql) { EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)); }
};

// The chain of CachedChain with its cache kept as a row of the table "caches.db".
struct TableCachedChain : CachedChain {
    std::wstring database;
    // The base class first sets the folder location, then this body replaces it with the table.
    // cacheFolder and CacheFile() still speak of the folder, so tests of the table use database
    // and RasterFile().
    TableCachedChain(const TestFolder& folder, const wchar_t* baseName = L"cache")
        : CachedChain(folder, baseName), database(folder.File(L"caches.db"))
    {
        arguments.As<IRasterCacheArguments>()->putref_CacheLocation(TableLocation(database).Get());
    }
    // For a database caches.db the raster files lie in the folder caches.db.rasters beside it.
    std::wstring RasterFile() const { return database + L".rasters/cache.tif"; }
};

// A cache table of another maker with a raster field but no name field, kept in database (its
// raster folder beside it, as the platform's tables keep theirs).
class TableWithoutNameField final : public PlatformObject<TableWithoutNameField, IName, ITableName, ITable> {
public:
    explicit TableWithoutNameField(std::wstring database) : m_database(std::move(database)) {}

    HRESULT put_NameString(BSTR) override { return E_NOTIMPL; }
    HRESULT get_NameString(BSTR*) override { return E_NOTIMPL; }
    // Location and table are one object: opening hands out this same object as ITable, with a
    // reference that the caller has to release.
    HRESULT Open(IUnknown** opened) override
    {
        *opened = static_cast<ITable*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT get_PathName(BSTR* path) override
    {
        *path = SysAllocString(m_database.c_str());
        return S_OK;
    }
    HRESULT put_PathName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_RasterFolder(BSTR* folder) override
    {
        *folder = SysAllocString((m_database + L".rasters").c_str());
        return S_OK;
    }
    // Answers 1 for the raster field and -1, not found, for other names, the cache's name field
    // among them. The call succeeds either way, so a caller has to look at the index.
    HRESULT FindField(BSTR name, LONG* index) override
    {
        *index = std::wstring(name) == MosaicDB::c_name_RasterField ? 1 : -1;
        return S_OK;
    }
    HRESULT get_OIDFieldName(BSTR* name) override
    {
        *name = SysAllocString(L"OBJECTID");
        return S_OK;
    }
    HRESULT Update(IQueryFilter*, VARIANT_BOOL, ICursor**) override { return E_NOTIMPL; }

private:
    std::wstring m_database;
};

// A platform cache table seen through a location of another maker, whose row another process
// points at a file that is not there as soon as the row has been written.
class TableRowRepointed final : public PlatformObject<TableRowRepointed, IName, ITableName> {
public:
    // m_inner is declared before m_database and so is initialised first: TableLocation sees the
    // path before it is moved into m_database. Swapping the two members would hand it a moved-from
    // string.
    explicit TableRowRepointed(std::wstring database) : m_inner(TableLocation(database)), m_database(std::move(database)) {}

    HRESULT put_NameString(BSTR text) override { return m_inner->put_NameString(text); }
    HRESULT get_NameString(BSTR* text) override { return m_inner->get_NameString(text); }
    HRESULT Open(IUnknown** opened) override
    {
        // While there is no database file it must stay that way, since CacheTableFile would create
        // an empty one in which the UPDATE fails. Once the file exists, each Open repoints the
        // rows before the table is handed out, so an Open that follows the writing of the cache
        // row finds gone.tif in it.
        if (fs::exists(Narrow(m_database)))
            CacheTableFile(m_database).Execute("UPDATE RasterCache SET Raster = 'gone.tif'");
        return m_inner->Open(opened);
    }
    HRESULT get_PathName(BSTR* path) override { return m_inner.As<ITableName>()->get_PathName(path); }
    HRESULT put_PathName(BSTR path) override { return m_inner.As<ITableName>()->put_PathName(path); }
    HRESULT get_RasterFolder(BSTR* folder) override { return m_inner.As<ITableName>()->get_RasterFolder(folder); }

private:
    ComPtr<IName> m_inner;
    std::wstring m_database;
};

// The arguments of a LAS dataset's raster, as the platform's function holds them: only what the
// cache refresh asks of them.
class LasArguments final : public PlatformObject<LasArguments, ILasDatasetToRasterFunctionArguments> {
public:
    // The answer is fixed for the object's life; the test makes one object for each of the two
    // answers.
    explicit LasArguments(bool isVolatile) : m_volatile(isVolatile) {}
    HRESULT get_IsVolatile(VARIANT_BOOL* isVolatile) override
    {
        *isVolatile = m_volatile ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

private:
    bool m_volatile;
};

// A raster that tells nothing of its frame (no IRasterProps).
class RasterWithoutFrame final : public PlatformObject<RasterWithoutFrame, IRaster> {
public:
    // The methods just refuse. What the test needs is the missing IRasterProps, which a query for
    // it reports as E_NOINTERFACE.
    HRESULT CreatePixelBlock(IPnt*, IPixelBlock**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_ResampleMethod(rstResamplingTypes*) override { return E_NOTIMPL; }
    HRESULT put_ResampleMethod(rstResamplingTypes) override { return E_NOTIMPL; }
};

}  // namespace

// Takes a table cache through its life: built, read, rebuilt while fresh, found stale, rebuilt
// again and cleared. There is one row throughout until the clear, which removes the raster file
// along with it.
TEST(CachedRasterFunction, KeepsItsCacheAsATableRow)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    TableCachedChain cached(folder);
    ComPtr<IRaster> raster = cached.Bind();
    EXPECT_EQ(VARIANT_TRUE, cached.Stale());

    ASSERT_EQ(S_OK, cached.function->RefreshCache());
    // A second connection to the same database, kept open through the refreshes below, so the rows
    // are seen as they are in the file and not as the library remembers them.
    CacheTableFile table(cached.database);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Rows{{"cache", "cache.tif"}}), table.Rows()) << "a managed name has no extension";
    ComPtr<IStringArray> files;
    ASSERT_EQ(S_OK, cached.function->GetFiles(nullptr, files.Put()));
    // A table cache lists no files, whereas a folder cache reports the path of its GeoTIFF.
    // Starting at -1 keeps an unwritten count from passing as 0.
    LONG count = -1;
    files->get_Count(&count);
    EXPECT_EQ(0, count);

    *cached.inputReads = 0;
    // This bind picks up the cache that the refresh left, so the counter reset above stays at 0
    // while the pixels are compared.
    raster = cached.Bind();
    ExpectInputPixels(raster.Get());
    EXPECT_EQ(0, *cached.inputReads);

    // Fresh or stale, a table's cache is rebuilt, its row updated in place.
    const auto written = fs::last_write_time(Narrow(cached.RasterFile()));
    EXPECT_EQ(S_OK, cached.function->RefreshCache());
    EXPECT_NE(written, fs::last_write_time(Narrow(cached.RasterFile())));
    EXPECT_EQ((Rows{{"cache", "cache.tif"}}), table.Rows());
    EXPECT_EQ(VARIANT_FALSE, cached.Stale());
    // Changes the time stamp and no pixel; after the next bind that is enough to make the cache
    // stale.
    Touch(folder.File(L"input.tif"), 1000000000);
    raster = cached.Bind();
    EXPECT_EQ(VARIANT_TRUE, cached.Stale());
    ASSERT_EQ(S_OK, cached.function->RefreshCache());
    EXPECT_EQ(VARIANT_FALSE, cached.Stale());
    EXPECT_EQ((Rows{{"cache", "cache.tif"}}), table.Rows());

    EXPECT_EQ(S_OK, cached.function->ClearCache(nullptr));
    EXPECT_TRUE(table.Rows().empty());
    EXPECT_FALSE(fs::exists(Narrow(cached.RasterFile())));
    // Nothing is left to remove, which is answered with S_FALSE and not with an error.
    EXPECT_EQ(S_FALSE, cached.function->ClearCache(nullptr));
}

// A table that cannot hold a cache row is refused before the cache file is written into its
// raster folder, where no row would ever name it.
TEST(CachedRasterFunction, ATableWithoutANameFieldIsRefusedWithNothingWritten)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    TableCachedChain cached(folder);
    auto table = ComPtr<TableWithoutNameField>::Adopt(new TableWithoutNameField(cached.database));
    cached.arguments.As<IRasterCacheArguments>()->putref_CacheLocation(static_cast<IName*>(table.Get()));
    cached.Bind();
    EXPECT_EQ(E_FAIL, cached.function->RefreshCache());
    const std::string rasters = Narrow(cached.database + L".rasters");
    // Either the raster folder was never made or it was left empty; both mean that no cache file
    // was written.
    EXPECT_TRUE(!fs::exists(rasters) || fs::is_empty(rasters));
}

// A row whose raster does not open fails with the open's own code, not a failure of no kind.
TEST(CachedRasterFunction, ACacheRowWhoseRasterDoesNotOpenFailsWithTheOpensCode)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    TableCachedChain cached(folder);
    auto location = ComPtr<TableRowRepointed>::Adopt(new TableRowRepointed(cached.database));
    cached.arguments.As<IRasterCacheArguments>()->putref_CacheLocation(static_cast<IName*>(location.Get()));
    cached.Bind();
    // Kept until the code it has to equal has been found below, by opening the same missing file
    // directly.
    const HRESULT hr = cached.function->RefreshCache();
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // Shows that the row had been written and was then repointed, so the refresh got as far as a
    // row that names gone.tif.
    EXPECT_EQ((Rows{{"cache", "gone.tif"}}), CacheTableFile(cached.database).Rows());

    ComPtr<IUnknown> workspace;
    // A folder location over the table's raster folder gives the workspace from which the missing
    // file can be opened without the table.
    ASSERT_EQ(S_OK, FolderLocation(cached.database + L".rasters")->Open(workspace.Put()));
    ComPtr<IRasterDataset> missing;
    const HRESULT open = QueryTo<IRasterWorkspace>(workspace.Get())->OpenRasterDataset(BString(L"gone.tif"), missing.Put());
    ASSERT_TRUE(FAILED(open));
    // If the open itself failed with plain E_FAIL, the comparison below would also pass for a
    // refresh that drops the open's code.
    ASSERT_NE(E_FAIL, open);
    EXPECT_EQ(open, hr);
}

// A Bind refused after it took the new arguments leaves nothing bound: its reads would go on from
// the source of the binding before, while refreshing would cache the new arguments' input.
TEST(CachedRasterFunction, ABindRefusedAfterItTookItsArgumentsLeavesNothingToRead)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    CachedChain cached(folder);
    ComPtr<IRaster> raster = cached.Bind();
    auto refused = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
    // An array of doubles is no raster, which is what makes this Bind fail.
    refused->putref_Raster(Create<IUnknown>(CLSID_DoubleArray).Get());
    refused.As<IRasterCacheArguments>()->putref_CacheLocation(FolderLocation(cached.cacheFolder).Get());
    EXPECT_TRUE(FAILED(cached.function->Bind(refused.Get())));
    // Starts as true so that a get_Valid that writes nothing fails the test.
    VARIANT_BOOL valid = VARIANT_TRUE;
    cached.function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    // The raster comes from the first, successful bind. Reading for it must now answer E_PENDING
    // instead of giving pixels of the earlier source.
    EXPECT_EQ(E_PENDING, cached.function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(),
                                               MakeBlock(3, 4, 4, PT_UCHAR).As<IPixelBlock>().Get()));
}

TEST(CachedRasterFunction, ACacheTableTakesOnlyRastersOfItsOwnFolder)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    ComPtr<IUnknown> copy;
    // The table is opened through a deep clone of its name, so the clone has to carry the database
    // path with it.
    ASSERT_EQ(S_OK, DeepClone(TableLocation(folder.File(L"caches.db")).Get(), copy.Put()));
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, QueryTo<IName>(copy.Get())->Open(opened.Put()));
    auto table = QueryTo<ITable>(opened.Get());
    ASSERT_TRUE(table);

    ComPtr<IName> inputName;
    ASSERT_EQ(S_OK, OpenGeoTiff(folder, L"input.tif").As<IDataset>()->get_FullName(inputName.Put()));
    auto value = Create<IRasterValue>(CLSID_RasterValue);
    value->putref_RasterDatasetName(inputName.Get());
    ComPtr<ICursor> inserter;
    ComPtr<IRowBuffer> row;
    ASSERT_EQ(S_OK, table->Insert(VARIANT_FALSE, inserter.Put()));
    ASSERT_EQ(S_OK, table->CreateRowBuffer(row.Put()));
    LONG rasterField = -1;
    table->FindField(BString(MosaicDB::c_name_RasterField), &rasterField);
    // The row buffer accepts the value; where the raster lies is checked when the row is inserted.
    ASSERT_EQ(S_OK, row->put_Value(rasterField, Variant(static_cast<IUnknown*>(value.Get()))));
    EXPECT_EQ(E_INVALIDARG, inserter->InsertRow(row.Get(), nullptr));
    EXPECT_TRUE(CacheTableFile(folder.File(L"caches.db")).Rows().empty());
}

// Two caches share one table, and one of the base names is a piece of SQL. Set unescaped between
// quotes in a condition it would read Name = 'x' OR '1'='1' and match each row, so clearing that
// cache would take the other's row with it.
TEST(CachedRasterFunction, ACacheNameSelectsOnlyItsOwnRow)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    TableCachedChain other(folder, L"other");
    TableCachedChain quoted(folder, L"x' OR '1'='1");
    other.Bind();
    quoted.Bind();
    ASSERT_EQ(S_OK, other.function->RefreshCache());
    ASSERT_EQ(S_OK, quoted.function->RefreshCache());
    CacheTableFile table(other.database);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Rows{{"other", "other.tif"}, {"x' OR '1'='1", "x' OR '1'='1.tif"}}), table.Rows());

    EXPECT_EQ(S_OK, quoted.function->ClearCache(nullptr));
    EXPECT_EQ((Rows{{"other", "other.tif"}}), table.Rows());
    *other.inputReads = 0;
    // The other cache must have kept its file as well as its row: its pixels come back without a
    // read of the input.
    ExpectInputPixels(other.Bind().Get());
    EXPECT_EQ(0, *other.inputReads);
}

// Each case spoils the single row of a newly built cache. A bind must then fall back to the input,
// a clear must remove the row without touching a file outside the raster folder, and another
// refresh must give a usable cache.
TEST(CachedRasterFunction, AMalformedCacheRowIsNoCacheAndLeadsNowhereElse)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    const std::string input = Narrow(folder.File(L"input.tif"));
    const struct {
        const char* what;
        std::string raster;  // SQL value put in the raster field
        bool cutFile;
    } cases[] = {
        {"no raster", "NULL", false},
        {"a number", "42", false},
        {"a file that is not there", "'missing.tif'", false},
        {"a path out of the raster folder", "'../input.tif'", false},
        {"an absolute path", "'" + input + "'", false},
        {"its file cut short", "'cache.tif'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableCachedChain cached(folder);
        cached.Bind();
        ASSERT_EQ(S_OK, cached.function->RefreshCache());
        CacheTableFile table(cached.database);
        // The value is pasted in as SQL, so texts carry their own quotes in the case table while
        // NULL and 42 have none. Seen from caches.db.rasters, '../input.tif' is the input file of
        // the test folder. No WHERE is needed because the table holds one row.
        table.Execute("UPDATE RasterCache SET Raster = " + c.raster);
        if (c.cutFile)
            fs::resize_file(Narrow(cached.RasterFile()), fs::file_size(Narrow(cached.RasterFile())) / 2);

        *cached.inputReads = 0;
        ExpectInputPixels(cached.Bind().Get());
        // Where the row names input.tif, following it would give the right pixels too; it is the
        // counter that tells that they came through the chain.
        EXPECT_GT(*cached.inputReads, 0);

        // Cleared without reaching what the row names; refreshed into a sound row again.
        EXPECT_EQ(S_OK, cached.function->ClearCache(nullptr));
        EXPECT_TRUE(table.Rows().empty());
        // Matters for the two cases whose row names this file: a clear that deleted whatever the
        // row names would have removed the input.
        EXPECT_TRUE(fs::is_regular_file(input));
        ASSERT_EQ(S_OK, cached.function->RefreshCache());
        *cached.inputReads = 0;
        ExpectInputPixels(cached.Bind().Get());
        EXPECT_EQ(0, *cached.inputReads);
        // Leaves the shared table empty, so the next round starts with a row of its own.
        EXPECT_EQ(S_OK, cached.function->ClearCache(nullptr));
    }
}

// Refreshes twice with the input unchanged, the second time over a fresh cache. A folder cache is
// then kept as it is, unless the arguments hold LAS dataset arguments that call themselves
// volatile.
TEST(CachedRasterFunction, AFreshCacheIsRebuiltWhereLasDatasetArgumentsSayTheirRasterChangesUnseen)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    for (const bool isVolatile : {false, true}) {
        SCOPED_TRACE(isVolatile);
        CachedChain cached(folder);
        auto las = ComPtr<ILasDatasetToRasterFunctionArguments>::Adopt(new LasArguments(isVolatile));
        ASSERT_EQ(S_OK, cached.arguments.As<IRasterFunctionArguments>()->PutValue(L"Points", Variant(las.Get())));
        cached.Bind();
        ASSERT_EQ(S_OK, cached.function->RefreshCache());
        ASSERT_EQ(VARIANT_FALSE, cached.Stale());
        // The old stamp makes a rewrite visible however soon it follows the first one. In the
        // round that is not volatile it also shows that the cache file's own time does not lead to
        // a rebuild.
        Touch(cached.CacheFile(), 1000000000);
        const auto written = fs::last_write_time(Narrow(cached.CacheFile()));
        ASSERT_EQ(S_OK, cached.function->RefreshCache());
        EXPECT_EQ(isVolatile, written != fs::last_write_time(Narrow(cached.CacheFile())));
    }
}

// The folder counterpart of the table test, with one difference: a refresh over a fresh cache
// leaves the file untouched, where a table's is rebuilt. Each stage starts from the state that the
// one before it left.
TEST(CachedRasterFunction, ReadsItsCacheOnceRefreshedAndRebuildsItWhenTheInputChanges)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    CachedChain cached(folder);

    // Bound before any cache exists: the input is read.
    ComPtr<IRaster> raster = cached.Bind();
    EXPECT_EQ(VARIANT_TRUE, cached.Stale());
    ExpectInputPixels(raster.Get());
    EXPECT_GT(*cached.inputReads, 0);

    ASSERT_EQ(S_OK, cached.function->RefreshCache());
    EXPECT_TRUE(fs::is_regular_file(Narrow(cached.CacheFile())));
    EXPECT_EQ(VARIANT_FALSE, cached.Stale());
    const auto written = fs::last_write_time(Narrow(cached.CacheFile()));

    // Bound again: the cache serves every block, the input is not touched.
    *cached.inputReads = 0;
    raster = cached.Bind();
    ExpectInputPixels(raster.Get());
    EXPECT_EQ(0, *cached.inputReads);

    // A fresh cache is kept as it is.
    EXPECT_EQ(S_OK, cached.function->RefreshCache());
    EXPECT_EQ(written, fs::last_write_time(Narrow(cached.CacheFile())));

    // A new time stamp on the input file makes the cache stale; a refresh builds it again.
    Touch(folder.File(L"input.tif"), 1000000000);
    raster = cached.Bind();
    EXPECT_EQ(VARIANT_TRUE, cached.Stale());
    ASSERT_EQ(S_OK, cached.function->RefreshCache());
    EXPECT_EQ(VARIANT_FALSE, cached.Stale());
    // This raster is kept beyond the clear below, where it has to go over from the cache to the
    // input without a new bind.
    raster = cached.Bind();
    *cached.inputReads = 0;
    ExpectInputPixels(raster.Get());
    EXPECT_EQ(0, *cached.inputReads);

    // Cleared: the file goes and reads go to the input again.
    EXPECT_EQ(S_OK, cached.function->ClearCache(nullptr));
    EXPECT_FALSE(fs::exists(Narrow(cached.CacheFile())));
    EXPECT_EQ(VARIANT_TRUE, cached.Stale()) << "a cache that is gone is not fresh";
    ExpectInputPixels(raster.Get());
    // The counter was still 0 just before the clear, so what it shows here comes from reads made
    // afterwards.
    EXPECT_GT(*cached.inputReads, 0);
    EXPECT_EQ(S_FALSE, cached.function->ClearCache(nullptr));
}

// Cuts the cache file to half its size without telling the function. The next bind must notice and
// read the input, and the next refresh must not keep the file as if it were fresh.
TEST(CachedRasterFunction, ACacheCutShortIsRebuiltNotRead)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    CachedChain cached(folder);
    cached.arguments->put_CompressionType(toviCachedRasterCompressionNone);
    cached.Bind();
    ASSERT_EQ(S_OK, cached.function->RefreshCache());
    fs::resize_file(Narrow(cached.CacheFile()), fs::file_size(Narrow(cached.CacheFile())) / 2);

    *cached.inputReads = 0;
    ComPtr<IRaster> raster = cached.Bind();
    ExpectInputPixels(raster.Get());
    EXPECT_GT(*cached.inputReads, 0) << "the cut file must not serve as the cache";

    // An intact cache with an unchanged input would be kept here; the cut one has to be written
    // anew, or the reads below would go to the input.
    ASSERT_EQ(S_OK, cached.function->RefreshCache());
    raster = cached.Bind();
    *cached.inputReads = 0;
    ExpectInputPixels(raster.Get());
    EXPECT_EQ(0, *cached.inputReads);
}

// Runs four rounds: a folder and a table cache, each once on a full disk and once under a limit on
// file size. A good cache is built, the input is made to look changed, and the refresh that then
// fails must leave cache file and database byte for byte as they were.
TEST(CachedRasterFunction, ARefreshThatCannotBeWrittenLeavesTheOldCacheWhole)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    for (bool table : {false, true})
        for (bool fullDisk : {true, false}) {
            SCOPED_TRACE(std::string(table ? "table" : "folder") + (fullDisk ? " on a full disk" : " past a size limit"));
            FullDiskFolder disk;
            TableCachedChain cached(folder);
            // Uncompressed, the cache (180 KB) is larger than the limit below.
            cached.arguments->put_CompressionType(toviCachedRasterCompressionNone);
            // Moves both possible locations to the small disk. This has to come before
            // RasterFile() and CacheFile() are called below, because they work out their paths
            // from these two members.
            cached.database = disk.WideFile("caches.db");
            cached.cacheFolder = disk.WideFile("caches");
            auto* location = table ? &cached.database : &cached.cacheFolder;
            cached.arguments.As<IRasterCacheArguments>()->putref_CacheLocation(
                (table ? TableLocation(*location) : FolderLocation(*location)).Get());
            const std::string file = Narrow(table ? cached.RasterFile() : cached.CacheFile());
            cached.Bind();
            ASSERT_EQ(S_OK, cached.function->RefreshCache());
            const std::vector<char> oldCache = FileBytes(file);
            const std::vector<char> oldTable = FileBytes(Narrow(cached.database));
            // The rounds share the input file, so two stamps alternate. Round 1 sets 1000000000;
            // round 2 builds its cache from that and sets 1100000000; round 3 builds from the
            // latter and goes back to the first. With a single stamp the folder cache of round 2
            // would still be fresh, and its refresh would keep it without writing anything.
            Touch(folder.File(L"input.tif"), fullDisk ? 1000000000 : 1100000000);
            cached.Bind();

            HRESULT hr;
            if (fullDisk) {
                disk.Fill();
                hr = cached.function->RefreshCache();
            } else {
                // 65,536 bytes against 300 x 200 x 3 = 180,000 bytes of pixels, so the write
                // cannot succeed. The limit is scoped to this block, so it covers the refresh and
                // not the checks that follow.
                FileSizeLimit limit(64 * 1024);
                hr = cached.function->RefreshCache();
            }
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(oldCache, FileBytes(file));
            EXPECT_EQ(oldTable, FileBytes(Narrow(cached.database)));
            GDALDatasetH reopened = GDALOpen(file.c_str(), GA_ReadOnly);
            EXPECT_NE(nullptr, reopened) << "the old cache opens";
            if (reopened)
                GDALClose(reopened);
            // A failed refresh must also clear its own partial output from the folder that holds
            // the cache file.
            EXPECT_TRUE(LeftoverTemporaryFiles(fs::path(file).parent_path().string()).empty());
        }
}

// Two child processes build the same cache at the same time. Whichever finishes last, both must
// report success and the folder must end up with one complete file.
TEST(CachedRasterFunction, TwoProcessesRefreshingAtOnceLeaveOneWholeCache)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    // Made before the fork, so the children find the folder in place and compete for the cache
    // file alone.
    fs::create_directory(Narrow(folder.File(L"caches")));
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child makes its chain after the fork, so the processes do not share an open
            // dataset.
            CachedChain cached(folder);
            cached.arguments->put_CompressionType(toviCachedRasterCompressionNone);
            cached.Bind();
            // _exit ends the child at once, without exit handlers or the destructors of objects
            // copied from the parent; returning would carry on with the test in the child. The
            // exit status brings the result of the refresh to the parent.
            _exit(cached.function->RefreshCache() == S_OK ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Only the cache itself is left in the folder, whole.
    int files = 0;
    // A file of another name counts 100, so one leftover beside cache.tif gives 101, and the sum
    // is 1 just when cache.tif is alone.
    for (const auto& entry : fs::directory_iterator(Narrow(folder.File(L"caches"))))
        files += entry.path().filename() == "cache.tif" ? 1 : 100;
    EXPECT_EQ(1, files);
    // A third chain that never refreshes and keeps the default compression, unlike the children's.
    // Its bind still finds the cache file and reads the pixels from it.
    CachedChain cached(folder);
    ComPtr<IRaster> raster = cached.Bind();
    ExpectInputPixels(raster.Get());
    EXPECT_EQ(0, *cached.inputReads);
}

// The limits are inclusive: the 300 x 200 input passes at exactly 300 and 200, while 299 columns
// or 199 rows refuse it. The refusal comes from RefreshCache, and a refused refresh writes no
// file.
TEST(CachedRasterFunction, RefusesInputsLargerThanTheLimitsAllow)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    const struct {
        LONG columns, rows;
        HRESULT expected;
    } cases[] = {{300, 200, S_OK}, {299, 200, RASTER_E_INPUT_TOO_LARGE}, {300, 199, RASTER_E_INPUT_TOO_LARGE}};
    for (const auto& c : cases) {
        CachedChain cached(folder);
        cached.arguments->put_MaxAllowedInputCols(c.columns);
        cached.arguments->put_MaxAllowedInputRows(c.rows);
        cached.Bind();
        EXPECT_EQ(c.expected, cached.function->RefreshCache()) << c.columns << " x " << c.rows;
        EXPECT_EQ(c.expected == S_OK, fs::exists(Narrow(cached.CacheFile())));
        // The rounds share a folder, so the file written in the first would make the check for no
        // file fail in the next.
        cached.function->ClearCache(nullptr);
    }
}

// Writes a cache for each pairing of input and requested compression and inspects it with GDAL. A
// request for JPEG gives way to DEFLATE where the data does not suit it, and a value outside the
// enumeration ends as DEFLATE too.
TEST(CachedRasterFunction, WritesTiledGeoTiffsCompressedAsTheArgumentsAndDataAllow)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    TiffSpec wide = Input();
    wide.name = L"wide.tif";
    // The values are those of the input, none above 250, so it is the pixel type and not the data
    // range that rules out JPEG.
    wide.pixelType = PT_SHORT;
    WriteGeoTiff(folder, wide);
    TiffSpec classes = Input();
    classes.name = L"classes.tif";
    classes.bandCount = 1;
    classes.pixelType = PT_U4;
    // Gives 0 to 15, the full range of 4 bits.
    classes.value = [](LONG, LONG x, LONG y) { return double((x + y) % 16); };
    WriteGeoTiff(folder, classes);
    const struct {
        const wchar_t* input;
        toviCachedRasterCompressionType asked;
        LONG quality;
        const char* compression;  // GDAL's name, NULL for none
    } cases[] = {
        {L"input.tif", toviCachedRasterCompressionJPEG, 0, "JPEG"},
        {L"wide.tif", toviCachedRasterCompressionJPEG, 90, "DEFLATE"},
        {L"classes.tif", toviCachedRasterCompressionJPEG, 0, "DEFLATE"},  // JPEG would blur 4-bit classes
        {L"input.tif", toviCachedRasterCompressionNone, 0, nullptr},
        {L"input.tif", static_cast<toviCachedRasterCompressionType>(7), 0, "DEFLATE"},
    };
    for (const auto& c : cases) {
        auto input = OpenGeoTiff(folder, c.input);
        auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        arguments->putref_Raster(input.Get());
        arguments->put_CompressionType(c.asked);
        arguments->put_CompressionQuality(c.quality);
        arguments->put_CacheBaseName(BString(L"coded"));
        arguments.As<IRasterCacheArguments>()->putref_CacheLocation(FolderLocation(folder.File(L"coded")).Get());
        auto function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ASSERT_EQ(S_OK, function->RefreshCache());

        GDALDatasetH written = GDALOpen(Narrow(folder.File(L"coded/coded.tif")).c_str(), GA_ReadOnly);
        ASSERT_TRUE(written);
        const char* compression = GDALGetMetadataItem(written, "COMPRESSION", "IMAGE_STRUCTURE");
        // GDAL reports no COMPRESSION item for an uncompressed file, and EXPECT_STREQ takes two
        // null pointers as equal. The string belongs to the dataset, so it is compared before
        // GDALClose.
        EXPECT_STREQ(c.compression, compression);
        int blockWidth = 0, blockHeight = 0;
        GDALGetBlockSize(GDALGetRasterBand(written, 1), &blockWidth, &blockHeight);
        EXPECT_EQ(128, blockWidth);
        EXPECT_EQ(128, blockHeight);
        // The three inputs have the same 300 x 200 cells, so one number of pyramid levels is right
        // for each round, whatever the compression.
        EXPECT_EQ(2, GDALGetOverviewCount(GDALGetRasterBand(written, 1)));
        GDALClose(written);
        EXPECT_EQ(S_OK, function->ClearCache(nullptr));
    }
}

// Bind accepts these locations and names; it is RefreshCache that refuses them. A folder that
// cannot be used and a base name that contains a path are told apart by their codes.
TEST(CachedRasterFunction, FailsWhereTheCacheCannotBePlacedSafely)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    std::ofstream(Narrow(folder.File(L"plain-file"))) << "x";
    fs::create_directory(Narrow(folder.File(L"elsewhere")));
    fs::create_directory_symlink(Narrow(folder.File(L"elsewhere")), Narrow(folder.File(L"link")));
    const struct {
        const char* what;
        std::wstring location;
        const wchar_t* baseName;
        HRESULT expected;
    } cases[] = {
        {"a folder below a file", folder.File(L"plain-file/caches"), L"cache", RASTER_E_CREATE_FOLDER_FAILED},
        {"a link planted at the folder's name", folder.File(L"link"), L"cache", RASTER_E_CREATE_FOLDER_FAILED},
        {"a name climbing out of the folder", folder.File(L"caches"), L"../escaped", E_INVALIDARG},
        {"a name with a folder of its own", folder.File(L"caches"), L"sub/name", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(folder, L"input.tif").Get());
        arguments->put_CacheBaseName(BString(c.baseName));
        arguments.As<IRasterCacheArguments>()->putref_CacheLocation(FolderLocation(c.location).Get());
        auto function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        EXPECT_EQ(c.expected, function->RefreshCache());
    }
    // Taken from the caches folder, ../escaped would have become escaped.tif in the test folder,
    // and the link would have led the cache into elsewhere. Neither place may have received a
    // file.
    EXPECT_FALSE(fs::exists(Narrow(folder.File(L"escaped.tif"))));
    EXPECT_TRUE(fs::is_empty(Narrow(folder.File(L"elsewhere"))));
}

// Checks the grid that Bind works out from the request size. The top edge stays where it is and
// partial columns and rows are rounded up, so the extent can grow to the right and downward: a
// factor of 3 on cells of 10 gives cells of 30, 4 columns and an xmax of 4 x 30 = 120.
TEST(CachedRasterFunction, FitsTheInputToTheRequestedCellSize)
{
    TestFolder folder;
    TiffSpec tiff = Input();
    tiff.columns = 10;
    tiff.rows = 3;
    tiff.cell = 10;  // 100 x 30 map units
    WriteGeoTiff(folder, tiff);
    const struct {
        double size;
        toviRequestSizeType type;
        LONG width, height;
        double xmax, ymin;
        // Cases that leave this out have to bind. For the refused ones just the code is checked,
        // since there is no grid to look at.
        HRESULT bound = S_OK;
    } cases[] = {
        {3, toviRequestSizeFactor, 4, 1, 120, 0},       // 100 / 30 = 3.33 -> 4 columns, 30 / 30 -> 1 row
        {10, toviRequestSizeCellSize, 10, 3, 100, 0},    // on the input's own grid
        {4, toviRequestSizeCellSize, 25, 8, 100, -2},    // 30 / 4 = 7.5 -> 8 rows, the bottom moves down
        {-1, toviRequestSizeCellSize, 10, 3, 100, 0},    // negative: as opened
        {NAN, toviRequestSizeFactor, 10, 3, 100, 0},     // NaN: as opened
        {0, toviRequestSizeFactor, 10, 3, 100, 0},       // 0: as opened, not a division by zero
        {2, static_cast<toviRequestSizeType>(9), 10, 3, 100, 0},  // another type keeps the cell size
        // A cell wider than the extent fits no column: too coarse a request, not too large an input.
        {1e6, toviRequestSizeCellSize, 0, 0, 0, 0, E_INVALIDARG},
        {1e-9, toviRequestSizeCellSize, 0, 0, 0, 0, RASTER_E_INPUT_TOO_LARGE},  // beyond 32-bit sizes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(folder, L"input.tif").Get());
        arguments->put_RequestSize(c.size);
        arguments->put_RequestSizeType(c.type);
        auto function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
        // A cell of 1e-9 would need 100 / 1e-9 = 1e11 columns, far beyond the 2,147,483,647 that a
        // signed 32-bit size can hold.
        ASSERT_EQ(c.bound, function->Bind(arguments.Get()));
        if (c.bound != S_OK)
            continue;
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        LONG width = 0, height = 0;
        info->get_Width(&width);
        info->get_Height(&height);
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        double xmin, ymin, xmax, ymax;
        extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.height, height);
        EXPECT_DOUBLE_EQ(c.xmax, xmax);
        // Measured down from the top edge: with cells of 4, 8 rows cover 32 units, so the bottom
        // is at 30 - 32 = -2.
        EXPECT_DOUBLE_EQ(c.ymin, ymin);
        EXPECT_DOUBLE_EQ(30, ymax);
    }

    // An input that tells no frame cannot be fitted: the query's debug line, and E_POINTER.
    auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
    arguments->putref_Raster(ComPtr<IRaster>::Adopt(new RasterWithoutFrame()).Get());
    auto function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
    HRESULT bound = S_OK;
    // The Bind runs inside the capture so that the debug lines it writes can be counted; the
    // failed query must be reported exactly once.
    const auto lines = CaptureDebugLines([&] { bound = function->Bind(arguments.Get()); });
    EXPECT_EQ(E_POINTER, bound);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)));

    // One that answers its extent or its cell size with success but as none: that object's line,
    // and E_POINTER.
    const struct {
        // Points to the flag that makes the wrapper answer with none, so both rounds share the
        // code below and each sets just the flag of its own case.
        bool helper_test::WrappedRaster::*answersNone;
        const IID& missing;
    } silent[] = {{&helper_test::WrappedRaster::noExtent, IID_IEnvelope},
                  {&helper_test::WrappedRaster::noCellSize, IID_IPnt}};
    for (const auto& c : silent) {
        auto wrapped = helper_test::Wrap(helper_test::FullRaster(OpenGeoTiff(folder, L"input.tif").Get()).Get());
        wrapped.Get()->*c.answersNone = true;
        auto silentArguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        silentArguments->putref_Raster(wrapped.As<IUnknown>().Get());
        auto silentFunction = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
        const auto silentLines = CaptureDebugLines([&] { bound = silentFunction->Bind(silentArguments.Get()); });
        EXPECT_EQ(E_POINTER, bound);
        // Here the wrapper's call succeeds and gives nothing, so the line carries E_POINTER, where
        // the raster without IRasterProps gave E_NOINTERFACE.
        EXPECT_EQ(1, std::count(silentLines.begin(), silentLines.end(), QueryFailedLine(c.missing, E_POINTER)));
    }
}

// The cache is refreshed once; each case then binds a changed copy of the arguments and asks for
// staleness without another refresh. With the base name changed the cache stays fresh, although no
// file other.tif has been made.
TEST(CachedRasterFunction, SignatureFollowsWhatShapesTheCachedPixelsOnly)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    CachedChain cached(folder);
    cached.Bind();
    ASSERT_EQ(S_OK, cached.function->RefreshCache());
    const struct {
        const char* what;
        // Applied to a copy of the refreshed arguments. The last case moves the request size from
        // its default 1.0 by 1e-12, a difference that a text with six decimals would lose.
        std::function<void(ICachedRasterFunctionArguments*)> change;
        VARIANT_BOOL stale;
    } cases[] = {
        {"nothing", [](ICachedRasterFunctionArguments*) {}, VARIANT_FALSE},
        {"the base name", [](ICachedRasterFunctionArguments* a) { a->put_CacheBaseName(BString(L"other")); },
         VARIANT_FALSE},
        {"the clipping geometry",
         [](ICachedRasterFunctionArguments* a) {
             auto extent = Create<IEnvelope>(CLSID_Envelope);
             extent->PutCoords(0, 0, 100, 100);
             a->putref_ClippingGeometry(extent.As<IGeometry>().Get());
         },
         VARIANT_FALSE},
        {"the quality", [](ICachedRasterFunctionArguments* a) { a->put_CompressionQuality(50); }, VARIANT_TRUE},
        {"the request size", [](ICachedRasterFunctionArguments* a) { a->put_RequestSize(1.0 + 1e-12); },
         VARIANT_TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object is filled for each case, so a change does not carry over into the next case
        // or into cached.arguments.
        auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        auto from = cached.arguments.As<IRasterFunctionArguments>();
        ComPtr<IStringArray> names;
        from->get_Names(names.Put());
        LONG count = 0;
        names->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            BString name;
            names->get_Element(i, &name);
            // Made empty before GetValue fills it and cleared after PutValue: the value handed out
            // belongs to the caller, and a text or object left in it would leak.
            VARIANT value;
            VariantInit(&value);
            from->GetValue(name, &value);
            arguments.As<IRasterFunctionArguments>()->PutValue(name, value);
            VariantClear(&value);
        }
        c.change(arguments.Get());
        ASSERT_EQ(S_OK, cached.function->Bind(arguments.Get()));
        EXPECT_EQ(c.stale, cached.Stale());
    }
}

// A dataset of GDAL's in-memory driver has no file whose time stamp could be compared. Its cache
// must still count as fresh after a refresh, or it would be rebuilt each time.
TEST(CachedRasterFunction, ACacheOfAnInputWithoutFilesCanBeFresh)
{
    TestFolder folder;
    TiffSpec tiff = Input();
    tiff.name = L"memory";
    auto input = CreateFilledDataset(folder, tiff, L"MEM");
    auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
    arguments->putref_Raster(input.Get());
    arguments.As<IRasterCacheArguments>()->putref_CacheLocation(FolderLocation(folder.File(L"caches")).Get());
    auto function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ASSERT_EQ(S_OK, function->RefreshCache());
    VARIANT_BOOL stale = VARIANT_TRUE;
    EXPECT_EQ(S_OK, function->get_IsCacheStale(&stale));
    EXPECT_EQ(VARIANT_FALSE, stale);
}

// Saves a refreshed function, loads the stream into a new one and binds that to the same
// arguments. The new function is never refreshed, so it can know the cache as its own just from
// what the stream carried.
TEST(CachedRasterFunction, KeepsItsCacheNameAndSignatureInItsStream)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    CachedChain cached(folder);
    cached.Bind();
    ASSERT_EQ(S_OK, cached.function->RefreshCache());

    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    ASSERT_EQ(S_OK, cached.function.As<IPersistStream>()->Save(stream.Get(), FALSE));
    // Saving leaves the position behind the last byte written, and Load reads from wherever the
    // stream stands.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(stream.Get()));
    BString name;
    // Asked before the new function is bound, so the name has to come from the stream and not from
    // the arguments.
    loaded.As<ICachedRasterFunction>()->get_CachedRasterFileName(&name);
    EXPECT_STREQ(L"cache.tif", name);
    ASSERT_EQ(S_OK, loaded->Bind(cached.arguments.Get()));
    VARIANT_BOOL stale = VARIANT_TRUE;
    EXPECT_EQ(S_OK, loaded->get_IsCacheStale(&stale));
    EXPECT_EQ(VARIANT_FALSE, stale);
    EXPECT_EQ(E_INVALIDARG, loaded->get_IsCacheStale(nullptr));
    ComPtr<IStringArray> files;
    ASSERT_EQ(S_OK, loaded->GetFiles(nullptr, files.Put()));
    BString file;
    files->get_Element(0, &file);
    EXPECT_EQ(cached.CacheFile(), std::wstring(file));
}

namespace {

// The stream form of object with every occurrence of from (as the stream writes a text: UTF-32LE)
// replaced by to, a text of the same length: a file edited by hand.
std::vector<BYTE> EditedForm(IUnknown* object, const std::wstring& from, const std::wstring& to)
{
    auto stream = StreamAt(toviGravonVersionNewest);
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(object)->Save(stream.Get(), FALSE));
    std::vector<BYTE> bytes = BytesOf(stream.Get());
    // Writes each character as four bytes, lowest first: 'c' (0x63) becomes 63 00 00 00. The
    // search below compares these bytes with those of the stream.
    auto utf32 = [](const std::wstring& text) {
        std::vector<BYTE> out;
        for (const wchar_t c : text)
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(static_cast<BYTE>(static_cast<uint32_t>(c) >> shift));
        return out;
    };
    const auto old = utf32(from), made = utf32(to);
    int edits = 0;
    // The copy overwrites in place, so both texts must have the same length or neighbouring bytes
    // would be hit or old ones left over. cachecach.tif and ../victim.tif have 13 characters, 52
    // bytes, each. The search goes on behind each edit, so replaced bytes are not looked at again.
    for (auto at = std::search(bytes.begin(), bytes.end(), old.begin(), old.end()); at != bytes.end();
         at = std::search(at + old.size(), bytes.end(), old.begin(), old.end()), ++edits)
        std::copy(made.begin(), made.end(), at);
    EXPECT_GT(edits, 0) << "nothing to edit";
    return bytes;
}

template <class T>
ComPtr<T> LoadedFromBytes(const CLSID& clsid, const std::vector<BYTE>& bytes)
{
    auto object = Create<T>(clsid);
    // Loading is expected to succeed for edited bytes as well: a name or folder that leads
    // elsewhere is ignored, not answered with a failed Load.
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(object.Get())->Load(StreamOfBytes(bytes).Get()));
    return object;
}

}  // namespace

// A cache file name or folder edited in a saved chain to lead out of the cache's folder is not
// followed: the chain reads its input, and the file it names is neither read, replaced nor deleted.
TEST(CachedRasterFunction, AStoredCacheNameOrFolderLeadingOutOfItsFolderIsIgnored)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    TiffSpec victim = Input();
    victim.name = L"victim.tif";
    // A constant 7 instead of the input's pattern, so pixels read from this file would fail
    // ExpectInputPixels.
    victim.value = [](LONG, LONG, LONG) { return 7.0; };
    WriteGeoTiff(folder, victim);
    const std::string victimFile = Narrow(folder.File(L"victim.tif"));
    // Reads the file anew at each call, as raw bytes, so that a changed content shows even if the
    // file's size is the same.
    auto victimBytes = [&] {
        std::ifstream in(victimFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string original = victimBytes();

    const struct {
        const char* what;
        const wchar_t* baseName;
        const wchar_t* folder;  // below the test folder
        bool editFunction;      // else the arguments are edited
        // Equal in length, as EditedForm needs. Both edits aim at victim.tif in the test folder:
        // the stored name leads there from caches as ../victim.tif, and the folder caches/.. is
        // the test folder itself, where the base name victim gives the same file.
        const wchar_t *from, *to;
    } cases[] = {
        {"a cache name climbing out", L"cachecach", L"caches", true, L"cachecach.tif", L"../victim.tif"},
        {"a folder climbing out", L"victim", L"caches/aa", false, L"caches/aa", L"caches/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(folder, L"input.tif").Get());
        arguments->put_CacheBaseName(BString(c.baseName));
        fs::create_directories(Narrow(folder.File(c.folder)));
        arguments.As<IRasterCacheArguments>()->putref_CacheLocation(FolderLocation(folder.File(c.folder)).Get());
        auto function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ASSERT_EQ(S_OK, function->RefreshCache());

        // One side is edited in each case. An edited function goes with the original arguments;
        // edited arguments go with a new function that has no cache name stored yet.
        auto editedFunction = c.editFunction ? LoadedFromBytes<IRasterFunction2>(
                                                   CLSID_CachedRasterFunction, EditedForm(function.Get(), c.from, c.to))
                                             : Create<IRasterFunction2>(CLSID_CachedRasterFunction);
        auto editedArguments =
            c.editFunction ? arguments
                           : LoadedFromBytes<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments,
                                                                             EditedForm(arguments.Get(), c.from, c.to));
        auto dataset = BindDataset(editedFunction.Get(), editedArguments.Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        ExpectInputPixels(raster.Get());
        BString name;
        editedFunction.As<ICachedRasterFunction>()->get_CachedRasterFileName(&name);
        EXPECT_EQ(std::wstring::npos, std::wstring(name).find(L'/'));

        // Whether these two calls succeed is left open; what counts is that neither the refresh
        // replaces the victim nor the clear deletes it.
        editedFunction->RefreshCache();
        editedFunction->ClearCache(nullptr);
        ASSERT_TRUE(fs::exists(victimFile));
        EXPECT_EQ(original, victimBytes());
    }
}

namespace {

// The statistics and default histogram GDAL keeps for band b of a file, read without computing.
struct KeptStatistics {
    // Both start as failures, so a file that cannot be opened is not taken for one with
    // statistics.
    CPLErr statisticsResult = CE_Failure, histogramResult = CE_Failure;
    double statistics[4] = {};
    double low = 0, high = 0;
    std::vector<GUIntBig> counts;
};

KeptStatistics KeptStatisticsOf(const std::wstring& file, int b)
{
    KeptStatistics kept;
    GDALDatasetH handle = GDALOpen(Narrow(file).c_str(), GA_ReadOnly);
    EXPECT_NE(nullptr, handle);
    if (!handle)
        return kept;
    // b counts from 0, as the planes in these tests do, while GDAL numbers bands from 1.
    GDALRasterBandH band = GDALGetRasterBand(handle, b + 1);
    double* s = kept.statistics;
    // Neither approximate nor forced: GDAL hands back what is already kept and computes nothing,
    // so CE_None proves that the statistics were stored with the file.
    kept.statisticsResult = GDALGetRasterStatistics(band, FALSE, FALSE, &s[0], &s[1], &s[2], &s[3]);
    int binCount = 0;
    GUIntBig* counts = nullptr;
    kept.histogramResult =
        GDALGetDefaultHistogramEx(band, &kept.low, &kept.high, &binCount, &counts, FALSE, nullptr, nullptr);
    // Without a kept histogram the pointer is null and the count 0, which gives an empty list. The
    // array was allocated by GDAL, so VSIFree releases it once it has been copied.
    kept.counts.assign(counts, counts + binCount);
    VSIFree(counts);
    GDALClose(handle);
    return kept;
}

// Has GDAL compute and keep (in the side file) the statistics and histogram of every band.
void KeepStatisticsWithGdal(const std::wstring& file)
{
    // Opened read-only, the TIFF itself stays as it is; what GDAL computes goes to the side file,
    // which is complete once the dataset has been closed.
    GDALDatasetH handle = GDALOpen(Narrow(file).c_str(), GA_ReadOnly);
    ASSERT_NE(nullptr, handle);
    for (int b = 1; b <= GDALGetRasterCount(handle); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(handle, b);
        double s[4];
        ASSERT_EQ(CE_None, GDALComputeRasterStatistics(band, FALSE, &s[0], &s[1], &s[2], &s[3], nullptr, nullptr));
        double low = 0, high = 0;
        int binCount = 0;
        GUIntBig* counts = nullptr;
        // TRUE makes GDAL compute the default histogram if there is none yet, where
        // KeptStatisticsOf passes FALSE to see just what is kept.
        ASSERT_EQ(CE_None, GDALGetDefaultHistogramEx(band, &low, &high, &binCount, &counts, TRUE, nullptr, nullptr));
        VSIFree(counts);
    }
    GDALClose(handle);
}

std::optional<double> FileNoData(const std::wstring& file)
{
    GDALDatasetH handle = GDALOpen(Narrow(file).c_str(), GA_ReadOnly);
    int has = 0;
    // GDAL returns a number even for a band without NoData; it is the flag that tells the two
    // apart.
    const double noData = GDALGetRasterNoDataValue(GDALGetRasterBand(handle, 1), &has);
    GDALClose(handle);
    return has ? std::optional<double>(noData) : std::nullopt;
}

int FileMaskFlags(const std::wstring& file)
{
    GDALDatasetH handle = GDALOpen(Narrow(file).c_str(), GA_ReadOnly);
    // Band 1 answers for the whole file: GMF_PER_DATASET means one mask shared by the bands,
    // GMF_ALL_VALID that no pixel is marked invalid.
    const int flags = GDALGetMaskFlags(GDALGetRasterBand(handle, 1));
    GDALClose(handle);
    return flags;
}

// The input GeoTIFF (no NoData) behind a mask function keeping the pixels whose every band lies
// in [low, high]: the others are invalid in every band and have no NoData to mark them.
ComPtr<IFunctionRasterDataset2> MaskedInput(const TestFolder& folder, double low, double high)
{
    // With the range 0 to 150, cell (0, 0) holds 0, 50 and 100 and is kept, while cell (60, 0)
    // holds 60, 110 and 160 and becomes invalid in each band because of the third. The input never
    // exceeds 250, so the range 0 to 255 masks nothing.
    auto arguments = Create<IMaskFunctionArguments2>(CLSID_MaskFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"input.tif").Get());
    auto ranges = Create<IDoubleArray>(CLSID_DoubleArray);
    ranges->Add(low);
    ranges->Add(high);
    arguments->putref_IncludedRanges(ranges.Get());
    return BindDataset(Create<IRasterFunction>(CLSID_MaskFunction).Get(), arguments.Get());
}

void ExpectSamePixels(const std::vector<Plane>& expected, const std::vector<Plane>& actual)
{
    // Checked first because actual is indexed below by the bands of expected.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t b = 0; b < expected.size(); ++b)
        ExpectPlane(actual[b], [&](LONG x, LONG y) { return expected[b].At(x, y); });
}

std::vector<Plane> ReadDataset(IUnknown* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return ReadRaster(raster.Get(), 128);
}

}  // namespace

// Reads a masked chain once directly and once through its cache and expects the same planes. The
// invalid pixels have to travel in the file's mask, as no NoData value may appear in it, and
// without invalid pixels there must be no mask either.
TEST(CachedRasterFunction, ACacheKeepsMaskedPixelsWithoutNoDataInvalidInAMaskOnlyWhenThereAreAny)
{
    const struct {
        const char* sentence;
        double low, high;
        int maskFlags;
    } cases[] = {
        {"masked pixels are kept in the file's mask", 0, 150, GMF_PER_DATASET},
        {"a raster without masked pixels is written without a mask", 0, 255, GMF_ALL_VALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        TestFolder folder;
        WriteGeoTiff(folder, Input());
        auto masked = MaskedInput(folder, c.low, c.high);
        // Read before the chain is put behind a cache, so these planes are the result the cache
        // has to reproduce.
        const std::vector<Plane> expected = ReadDataset(masked.Get());
        CachedChain cached(folder);
        cached.arguments->putref_Raster(masked.Get());
        cached.Bind();
        ASSERT_EQ(S_OK, cached.function->RefreshCache());
        EXPECT_EQ(std::nullopt, FileNoData(cached.CacheFile()));
        EXPECT_EQ(c.maskFlags, FileMaskFlags(cached.CacheFile()));
        ExpectSamePixels(expected, ReadRaster(cached.Bind().Get(), 128));
    }
}

// The same writer serves any save of a function raster dataset as a file.
TEST(FunctionRasterDatasetSave, AChainSavedAsGeoTiffKeepsItsMaskedPixelsInvalid)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    auto masked = MaskedInput(folder, 0, 150);
    ComPtr<IRasterDataset> saved;
    ASSERT_EQ(S_OK, masked.As<ISaveAs2>()->SaveAsRasterDataset(BString(L"saved.tif"), folder.Workspace().Get(),
                                                               BString(L"TIFF"), nullptr, saved.Put()));
    ExpectSamePixels(ReadDataset(masked.Get()), ReadDataset(saved.Get()));
    // Lets go of the saved dataset before GDAL opens the file on its own to look at the mask.
    saved = nullptr;
    EXPECT_EQ(GMF_PER_DATASET, FileMaskFlags(folder.File(L"saved.tif")));
}

TEST(CachedRasterFunction, ACacheTakesOverTheStatisticsAndHistogramsOfItsInput)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    // Done before the input is opened, so that the dataset finds its statistics already kept.
    KeepStatisticsWithGdal(folder.File(L"input.tif"));
    auto input = OpenGeoTiff(folder, L"input.tif");
    // The table's cache is the dataset its row leads to.
    TableCachedChain inTable(folder);
    inTable.arguments->putref_Raster(input.Get());
    inTable.Bind();
    ASSERT_EQ(S_OK, inTable.function->RefreshCache());
    CachedChain cached(folder);
    cached.arguments->putref_Raster(input.Get());
    cached.Bind();
    ASSERT_EQ(S_OK, cached.function->RefreshCache());

    // Checks two caches of three bands in one loop: b from 0 to 2 is the folder cache, 3 to 5 the
    // table's. For b = 4 the second band of the table's raster file is compared with the second
    // band of the input.
    for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        const KeptStatistics expected = KeptStatisticsOf(folder.File(L"input.tif"), b % 3);
        const KeptStatistics kept = KeptStatisticsOf(b < 3 ? cached.CacheFile() : inTable.RasterFile(), b % 3);
        ASSERT_EQ(CE_None, kept.statisticsResult);
        ASSERT_EQ(CE_None, kept.histogramResult);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(expected.statistics[i], kept.statistics[i]);
        EXPECT_DOUBLE_EQ(expected.low, kept.low);
        EXPECT_DOUBLE_EQ(expected.high, kept.high);
        EXPECT_EQ(expected.counts, kept.counts);
    }
    // The side file holding them goes with the cache.
    EXPECT_EQ(S_OK, cached.function->ClearCache(nullptr));
    EXPECT_TRUE(fs::is_empty(Narrow(cached.cacheFolder)));
}

// A cache of 8- or 16-bit integers with pyramids is read through a clip filter: pixels outside
// the clipping geometry are invalid, whether or not the geometry is in the raster's own spatial
// reference. Other caches are read whole. A geometry that cannot be copied into the spatial
// reference of a read keeps the filter made at Bind; one that is no envelope it names itself
// makes no filter.
TEST(CachedRasterFunction, ACacheOfIntegersWithPyramidsIsReadClippedToItsGeometry)
{
    // The last two are handed over in a wrapper that does not offer IClone; the very last also
    // denies being an IEnvelope.
    enum Geometry { Envelope, EnvelopeInRasterReference, WithoutClone, WithoutCloneOrEnvelope };
    const struct {
        const char* sentence;
        rstPixelType pixelType;
        LONG columns, rows;
        bool clipped;
        Geometry geometry = Envelope;
    } cases[] = {
        {"8-bit with pyramids", PT_UCHAR, 300, 200, true},
        {"float with pyramids", PT_FLOAT, 300, 200, false},
        {"8-bit without pyramids", PT_UCHAR, 60, 40, false},
        {"a geometry in the raster's spatial reference", PT_UCHAR, 300, 200, true, EnvelopeInRasterReference},
        {"a geometry without IClone", PT_UCHAR, 300, 200, true, WithoutClone},
        {"an envelope type without IEnvelope", PT_UCHAR, 300, 200, false, WithoutCloneOrEnvelope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        TestFolder folder;
        TiffSpec tiff = Input();
        tiff.pixelType = c.pixelType;
        tiff.columns = c.columns;
        tiff.rows = c.rows;
        WriteGeoTiff(folder, tiff);
        CachedChain cached(folder);
        // The western half of the raster (cells of 10).
        auto west = Create<IEnvelope>(CLSID_Envelope);
        // With 300 columns the geometry ends at 150 x 10 = 1500, so column 149 is the last one
        // inside and column 150 the first that a clip makes invalid.
        west->PutCoords(0, 0, c.columns / 2 * 10.0, c.rows * 10.0);
        if (c.geometry == EnvelopeInRasterReference)
            west->putref_SpatialReference(SpatialReferenceOf(tiff.spatialReference).Get());
        auto uncloneable = ComPtr<GeometryWithoutClone>::Adopt(new GeometryWithoutClone());
        uncloneable->inner = west;
        uncloneable->answersEnvelope = c.geometry != WithoutCloneOrEnvelope;
        const bool ours = c.geometry == Envelope || c.geometry == EnvelopeInRasterReference;
        cached.arguments->putref_ClippingGeometry(ours ? west.As<IGeometry>().Get() : uncloneable.As<IGeometry>().Get());
        cached.Bind();
        ASSERT_EQ(S_OK, cached.function->RefreshCache());
        const auto planes = ReadRaster(cached.Bind().Get(), 128);
        ASSERT_EQ(3u, planes.size());
        // Where no clip is expected, the eastern half has to hold the input's values, which shows
        // that the cache was written beyond the geometry in those cases.
        ExpectPlane(planes[1], [&](LONG x, LONG y) {
            return c.clipped && x >= c.columns / 2 ? NAN : tiff.value(1, x, y);
        });
        if (!ours) {
            // Confirms that a clone was really asked of the wrapper, so the case went the way it
            // sets out to test.
            EXPECT_LT(0, *uncloneable->cloneAsked);
        }
    }
}

TEST(CachedRasterFunction, ACacheKeepsTheInvalidPixelsOfItsInputInvalid)
{
    const struct {
        const char* sentence;
        rstPixelType filePixelType, readAs;
        double noData, cacheNoData;
    } cases[] = {
        {"a NoData the pixel type holds is kept", PT_UCHAR, PT_UCHAR, 7, 7},
        {"one it cannot hold becomes the type's own", PT_FLOAT, PT_UCHAR, -9999, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        TestFolder folder;
        TiffSpec tiff;
        tiff.name = L"input.tif";
        tiff.columns = 60;
        tiff.rows = 40;
        tiff.pixelType = c.filePixelType;
        tiff.noData = c.noData;
        // Cells whose x + y is a multiple of 17 are NoData: (17, 0) is, while (1, 0) holds 9. The
        // others lie between 8 and 207, so no valid cell can be mistaken for 7, 255 or -9999.
        const auto pixel = [&](LONG x, LONG y) { return (x + y) % 17 == 0 ? c.noData : double(8 + (x + 3 * y) % 200); };
        tiff.value = [&](LONG, LONG x, LONG y) { return pixel(x, y); };
        WriteGeoTiff(folder, tiff);
        ComPtr<IRaster> raster;
        QueryTo<IRasterDataset2>(OpenGeoTiff(folder, L"input.tif").Get())->CreateFullRaster(raster.Put());
        // Changes the type in which the raster delivers its pixels, not the file. In the second
        // case -9999 does not fit 8 bits, so the cache has to mark those cells with 255 instead.
        QueryTo<IRasterProps>(raster.Get())->put_PixelType(c.readAs);

        CachedChain cached(folder);
        cached.arguments->putref_Raster(raster.Get());
        cached.Bind();
        ASSERT_EQ(S_OK, cached.function->RefreshCache());
        EXPECT_EQ(c.cacheNoData, FileNoData(cached.CacheFile()));
        auto planes = ReadRaster(cached.Bind().Get());
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return pixel(x, y) == c.noData ? NAN : pixel(x, y); });
    }
}

TEST(CachedRasterFunctionArguments, HoldTheirDefaultsAndADefaultLocationUnderOrbTmpDir)
{
    TestFolder folder;
    // Set around the creation alone. The location read further down still lies in this folder, so
    // it was settled when the arguments were made, and later code in the process does not see the
    // variable.
    setenv("ORBTMPDIR", Narrow(folder.Path()).c_str(), 1);
    auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
    unsetenv("ORBTMPDIR");
    // The values from here to baseName start with something other than the default expected below,
    // so a getter that writes nothing is found out.
    toviCachedRasterCompressionType compression = toviCachedRasterCompressionNone;
    LONG quality = 0, columns = 0, rows = 0;
    double size = 0;
    toviRequestSizeType type = toviRequestSizeCellSize;
    BString baseName(L"x");
    ComPtr<IGeometry> geometry;
    // The getters that hand on the base's read tell a default from a stored value; the two
    // enumerations answer S_OK either way.
    EXPECT_EQ(S_OK, arguments->get_CompressionType(&compression));
    EXPECT_EQ(S_FALSE, arguments->get_CompressionQuality(&quality));
    EXPECT_EQ(S_FALSE, arguments->get_MaxAllowedInputCols(&columns));
    EXPECT_EQ(S_FALSE, arguments->get_MaxAllowedInputRows(&rows));
    EXPECT_EQ(S_FALSE, arguments->get_RequestSize(&size));
    EXPECT_EQ(S_OK, arguments->get_RequestSizeType(&type));
    EXPECT_EQ(S_FALSE, arguments->get_CacheBaseName(&baseName));
    EXPECT_EQ(toviCachedRasterCompressionLossless, compression);
    EXPECT_EQ(80, quality);
    EXPECT_EQ(200000, columns);
    EXPECT_EQ(200000, rows);
    EXPECT_EQ(1.0, size);
    EXPECT_EQ(toviRequestSizeFactor, type);
    EXPECT_EQ(nullptr, static_cast<BSTR>(baseName));
    EXPECT_EQ(S_FALSE, arguments->get_ClippingGeometry(geometry.Put()));
    // Stores the very values that are the defaults. The getters then answer S_OK, so the code
    // tells whether a value was set, not whether it differs from the default.
    arguments->put_CompressionQuality(80);
    arguments->put_RequestSize(1.0);
    EXPECT_EQ(S_OK, arguments->get_CompressionQuality(&quality));
    EXPECT_EQ(S_OK, arguments->get_RequestSize(&size));

    auto cache = arguments.As<IRasterCacheArguments>();
    ComPtr<IName> location;
    ASSERT_EQ(S_OK, cache->get_CacheLocation(location.Put()));
    BString path;
    location.As<IWorkspaceName>()->get_PathName(&path);
    const fs::path folderPath(Narrow(std::wstring(path)));
    EXPECT_EQ(fs::path(Narrow(folder.Path())), folderPath.parent_path());
    // rfind from position 0 can match just at the start, so a result of 0 means that the name
    // begins with "cache."; the rest of it is left open.
    EXPECT_EQ(0u, folderPath.filename().string().rfind("cache.", 0));
    EXPECT_FALSE(fs::exists(folderPath)) << "the folder is made by the first refresh";

    // A folder text too long to be read whole is not taken: the temporary folder serves.
    setenv("ORBTMPDIR", std::string(5000, 'x').c_str(), 1);
    auto fallback = Create<IRasterCacheArguments>(CLSID_CachedRasterFunctionArguments);
    unsetenv("ORBTMPDIR");
    ComPtr<IName> fallbackLocation;
    ASSERT_EQ(S_OK, fallback->get_CacheLocation(fallbackLocation.Put()));
    BString fallbackPath;
    fallbackLocation.As<IWorkspaceName>()->get_PathName(&fallbackPath);
    EXPECT_EQ(0u, std::wstring(fallbackPath).rfind(ToviOSDir::GetTempPathW().c_str(), 0));

    // Something that is no name is stored, but is no location.
    auto notAName = Create<IEnvelope>(CLSID_Envelope);
    VARIANT value;
    // Borrows the pointer of notAName without taking a reference, which is why no VariantClear
    // follows.
    value.vt = VT_UNKNOWN;
    value.punkVal = notAName.Get();
    arguments.As<IRasterFunctionArguments>()->PutValue(L"CacheLocation", value);
    location.Reset();
    EXPECT_EQ(E_FAIL, cache->get_CacheLocation(location.Put()));
    EXPECT_FALSE(location);
    // A text is no object: the read fails and the caller's pointer is left as it was.
    arguments.As<IRasterFunctionArguments>()->PutValue(L"CacheLocation", Variant(L"/tmp/somewhere"));
    // A non-null address that serves as a marker: it is compared, never used as an object. A
    // getter that cleared or replaced the caller's pointer would fail the last check.
    IName* untouched = reinterpret_cast<IName*>(&value);
    EXPECT_EQ(E_FAIL, cache->get_CacheLocation(&untouched));
    EXPECT_EQ(reinterpret_cast<IName*>(&value), untouched);
}

