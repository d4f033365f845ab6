// A dataset file whose table function names the database of its attribute table: a host opening the
// file reads that database and writes nothing to it, whoever's it is, and still edits a database of
// its own. Each step runs in a process of its own (tests/support/FreshProcess.h).
#include "interfaces/gdb.h"
#include "interfaces/remap.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/FreshProcess.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr LONG c_side = 8;

using TableDatabasesFromOthers = FreshProcessTest;

std::vector<char> Bytes(const std::wstring& path)
{
    std::ifstream file(WideToUtf8(path), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::vector<char>& bytes)
{
    std::ofstream(WideToUtf8(path), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The UTF-32 units a stream holds text in.
std::vector<char> StreamText(const std::wstring& text)
{
    std::vector<char> bytes;
    for (wchar_t c : text)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((static_cast<uint32_t>(c) >> shift) & 0xFF));
    return bytes;
}

// A copy of file with every stored text from replaced by to, which has as many characters.
void PatchText(const std::wstring& file, const std::wstring& copy, const std::wstring& from, const std::wstring& to)
{
    std::vector<char> bytes = Bytes(file);
    const std::vector<char> needle = StreamText(from), replacement = StreamText(to);
    int replaced = 0;
    for (auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), needle.begin(), needle.end()), ++replaced)
        std::copy(replacement.begin(), replacement.end(), at);
    EXPECT_GT(replaced, 0) << WideToUtf8(from);
    WriteBytes(copy, bytes);
}

ComPtr<IFeatureWorkspace> TableWorkspace(const TestFolder& folder, const wchar_t* file)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_TableWorkspaceFactory);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(S_OK, factory->OpenFromFile(BString(folder.File(file).c_str()), 0, workspace.Put()));
    return workspace.As<IFeatureWorkspace>();
}

// The host's database "table.db" with a table of three classes.
ComPtr<ITable> ClassTable(const TestFolder& folder)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_TableWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    EXPECT_EQ(S_OK, factory->Create(BString(folder.Path().c_str()), BString(L"table.db"), nullptr, 0, name.Put()));
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto field = Create<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(L"Value"));
    field->put_Type(toviFieldTypeInteger);
    fields->AddField(field.As<IField>().Get());
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, TableWorkspace(folder, L"table.db")
                        ->CreateTable(BString(L"Classes"), fields.As<IFields>().Get(), nullptr, nullptr, nullptr,
                                      table.Put()));
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Insert(VARIANT_TRUE, cursor.Put()));
    for (LONG value = 0; value < 3; ++value) {
        ComPtr<IRowBuffer> buffer;
        table->CreateRowBuffer(buffer.Put());
        buffer->put_Value(1, Variant(value, VT_I4));
        Variant oid;
        EXPECT_EQ(S_OK, cursor->InsertRow(buffer.Get(), &oid));
    }
    return table;
}

// The table function over a raster of classes, its attribute table the host's table, saved as
// "chain.afr".
std::string SaveChain(const TestFolder& folder)
{
    WriteGeoTiff(folder, TiffSpec{L"classes.tif", c_side, c_side, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                                  [](LONG, LONG x, LONG) { return x % 3; }});
    auto arguments = CreateByProgID<ITableFunctionArguments>(L"TableFunctionArguments");
    arguments->putref_Raster(IdentityOf(OpenGeoTiff(folder, L"classes.tif")).Get());
    arguments->putref_AttributeTable(IdentityOf(ClassTable(folder)).Get());
    auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
    HRESULT hr = dataset->Init(CreateByProgID<IRasterFunction>(L"TableFunction").Get(), IdentityOf(arguments).Get());
    if (SUCCEEDED(hr))
        hr = dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"chain.afr", folder.Workspace().Get());
    return UnlessAnswered("saving the chain", hr, hr == S_OK);
}

// The rows of the attribute table of the dataset file opens to (-1 when there is none).
LONG AttributeRows(const TestFolder& folder, const wchar_t* file)
{
    auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    ComPtr<IRasterBand> band;
    if (FAILED(dataset->OpenFromFile(folder.File(file).c_str())) ||
        FAILED(QueryTo<IRasterBandCollection>(dataset.Get())->Item(0, band.Put())))
        return -1;
    ComPtr<ITable> table;
    LONG rows = -1;
    if (SUCCEEDED(band->get_AttributeTable(table.Put())) && table)
        table->RowCount(nullptr, &rows);
    return rows;
}

// Opens the chain, then edits the database it read through the factory, as its owner does.
std::string OpenChainThenEditItsDatabase(const TestFolder& folder)
{
    std::string failures = AttributeRows(folder, L"chain.afr") == 3 ? "" : "the chain's table does not read\n";
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto field = Create<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(L"Note"));
    field->put_Type(toviFieldTypeString);
    fields->AddField(field.As<IField>().Get());
    ComPtr<ITable> table;
    const HRESULT hr = TableWorkspace(folder, L"table.db")
                           ->CreateTable(BString(L"Notes"), fields.As<IFields>().Get(), nullptr, nullptr, nullptr,
                                         table.Put());
    return failures + UnlessAnswered("CreateTable in the host's own database", hr, hr == S_OK);
}

// A database of someone else's: one table of its own. (Made once: the steps' processes pass here
// again.)
void WriteForeignDatabase(const std::wstring& path)
{
    if (std::filesystem::exists(WideToUtf8(path)))
        return;
    sqlite3* database = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(WideToUtf8(path).c_str(), &database));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(database, "CREATE TABLE Mine (a INTEGER); INSERT INTO Mine VALUES (1)", nullptr,
                                      nullptr, nullptr));
    sqlite3_close(database);
}

}  // namespace

// The chain reads its own database without writing to it; patched to name a database of someone
// else's, or an empty file, it opens or fails but leaves that file byte for byte as it was; and the
// host edits its own database after opening the chain.
TEST_F(TableDatabasesFromOthers, ADatabaseAChainNamesIsReadAndNeverWritten)
{
    const TestFolder folder(c_stepFolderVariable);
    ASSERT_IN_FRESH_PROCESS(SaveChain(folder));
    WriteForeignDatabase(folder.File(L"other.db"));
    if (!std::filesystem::exists(WideToUtf8(folder.File(L"empty.db"))))
        WriteBytes(folder.File(L"empty.db"), {});
    PatchText(folder.File(L"chain.afr"), folder.File(L"other.afr"), L"table.db", L"other.db");
    PatchText(folder.File(L"chain.afr"), folder.File(L"empty.afr"), L"table.db", L"empty.db");

    const std::vector<char> own = Bytes(folder.File(L"table.db"));
    EXPECT_IN_FRESH_PROCESS([&] { EXPECT_EQ(3, AttributeRows(folder, L"chain.afr")); }());
    EXPECT_EQ(own, Bytes(folder.File(L"table.db")));

    for (const wchar_t* database : {L"other.db", L"empty.db"}) {
        const std::wstring path = folder.File(database);
        const std::vector<char> before = Bytes(path);
        const std::wstring chain = std::wstring(database, 5) + L".afr";
        // Whatever the chain makes of it (its saved copy of the rows may stand in).
        EXPECT_IN_FRESH_PROCESS((AttributeRows(folder, chain.c_str()), std::string()));
        EXPECT_EQ(before, Bytes(path)) << WideToUtf8(database);
    }

    EXPECT_IN_FRESH_PROCESS(OpenChainThenEditItsDatabase(folder));
}
