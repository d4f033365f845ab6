// A table of cached rasters kept in an SQLite file and its name (CLSID_CacheTableName).
//
// A row holds OBJECTID, Name and the file name of its raster in the raster folder beside the
// database ("<database>.rasters"). Only a plain file name is stored or read back: a raster
// value naming a dataset elsewhere is refused on write, and a stored text that is not a plain
// name (edited by hand, or written by something else) reads as an empty raster field, so that
// a row can never lead its reader, or the delete of its cache, outside that folder.
//
// Cursors are snapshots of the rows their filter selected when they were opened; UpdateRow,
// DeleteRow and InsertRow act on the file at once. SQLite serialises writers of other
// processes (with a wait of a few seconds before it gives up with E_FAIL).
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/framework/XmlValue.h"
#include "platform/framework/PersistValue.h"
#include "platform/gdb/SqlQuery.h"
#include "platform/gdb/StoreGuard.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/FileKind.h"
#include "platform/win/winbase.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// How long SQLite keeps retrying on a locked database before the call fails.
constexpr int c_busyMilliseconds = 5000;
// These positions index c_fieldNames and the values of a CacheRow, and match the column order of
// the SELECT in OpenCursor. A new field has to take the same place in all of them.
constexpr LONG c_oidField = 0;
constexpr LONG c_nameField = 1;
constexpr LONG c_rasterField = 2;
constexpr const wchar_t* c_oidFieldName = L"OBJECTID";
const wchar_t* const c_fieldNames[] = {c_oidFieldName, MosaicDB::c_name_NameField, MosaicDB::c_name_RasterField};

std::wstring TextOf(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

// "/data/tiles.db" gives "/data/tiles.db.rasters".
std::wstring RasterFolderOf(const std::wstring& database) { return database + L".rasters"; }

// A file name that stays in its folder.
bool IsPlainFileName(const std::wstring& name)
{
    return !name.empty() && name.find_first_of(L"/\\") == std::wstring::npos && name != L"." && name != L"..";
}

// Compares resolved paths, so different spellings of a folder, with ".." or through a symbolic
// link, count as the same. weakly_canonical also accepts a path whose last parts do not exist, so
// the raster folder need not have been created yet.
bool IsSameFolder(const std::wstring& a, const std::wstring& b)
{
    std::error_code error;
    const auto left = std::filesystem::weakly_canonical(a, error);
    const auto right = std::filesystem::weakly_canonical(b, error);
    return !error && left == right;
}

// Finalizes the statement on every way out, including exceptions; finalizing NULL does nothing. It
// must not be copied, or the handle would be finalized twice.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// Closes the database with its owner. sqlite3_close refuses while statements are open, so each
// Statement has to end before its Connection. A failed open can also leave a handle, which is
// closed here too.
struct Connection {
    sqlite3* handle = nullptr;
    ~Connection() { sqlite3_close(handle); }
};

// A row of the table, or a row buffer (object ID -1) for InsertRow: a copy of the stored values.
class CacheRow final : public PlatformObject<CacheRow, IRow, IRowIdentity> {
public:
    CacheRow(ITable* table, LONG oid) : m_table(table), m_oid(oid) {}
    ~CacheRow() override
    {
        for (VARIANT& value : m_values)
            VariantClear(&value);
    }

    // The object ID comes from m_oid and not from m_values, whose first slot stays empty. *value
    // is initialized without being cleared, so the caller must pass one that holds nothing.
    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        if (index < 0 || index >= static_cast<LONG>(std::size(m_values)))
            return E_INVALIDARG;
        VariantInit(value);
        if (index == c_oidField) {
            value->vt = VT_I4;
            value->lVal = m_oid;
            return S_OK;
        }
        return VariantCopy(value, &m_values[index]);
    }
    HRESULT put_Value(LONG index, VARIANT value) override
    {
        // The object ID is the table's.
        if (index <= c_oidField || index >= static_cast<LONG>(std::size(m_values)))
            return E_INVALIDARG;
        // VariantCopy releases the old value first. The type is not checked here; Store decides
        // what can be written. Nothing reaches the database before Store runs.
        return VariantCopy(&m_values[index], &value);
    }
    HRESULT get_OID(LONG* oid) override { return GetOut(m_oid, oid); }
    HRESULT get_Table(ITable** table) override
    {
        if (!table)
            return E_POINTER;
        m_table.CopyTo(table);
        return S_OK;
    }

    void SetOID(LONG oid) { m_oid = oid; }

private:
    // Keeps the table, and through it the database connection, alive as long as the row.
    ComPtr<ITable> m_table;
    // -1 marks a buffer that has no row in the table; Store refuses to update with it.
    LONG m_oid;
    VARIANT m_values[3] = {};
};

class CacheTable;

// Hands out the rows collected by OpenCursor and passes changes on to the table. Changes do not
// alter the list, so a deleted row can still be handed out and an inserted one does not appear.
class CacheCursor final : public PlatformObject<CacheCursor, ICursor> {
public:
    CacheCursor(CacheTable* table, std::vector<ComPtr<IRow>> rows, bool writable);
    HRESULT NextRow(IRow** row) override;
    HRESULT UpdateRow(IRow* row) override;
    HRESULT DeleteRow() override;
    HRESULT InsertRow(IRowBuffer* row, VARIANT* oid) override;

private:
    // Holds the reference that keeps m_table valid. The plain pointer beside it exists because
    // Store and Delete are not part of ITable.
    ComPtr<ITable> m_owner;
    CacheTable* m_table;
    std::vector<ComPtr<IRow>> m_rows;
    // Index of the row NextRow gives next; the current row, which DeleteRow removes, is the one
    // before it.
    size_t m_next = 0;
    bool m_writable;
};

// Owns the connection and runs all SQL. Cursors and rows hold references to the table, so the
// database closes only after the last of them is released.
class CacheTable final : public PlatformObject<CacheTable, ITable> {
public:
    CacheTable(std::unique_ptr<Connection> connection, std::wstring rasterFolder)
        : m_connection(std::move(connection)), m_rasterFolder(std::move(rasterFolder))
    {
    }

    HRESULT FindField(BSTR name, LONG* index) override
    {
        if (!index)
            return E_POINTER;
        *index = FieldIndex(TextOf(name));
        return S_OK;
    }
    HRESULT get_OIDFieldName(BSTR* name) override { return GetOutText(c_oidFieldName, name); }
    HRESULT CreateRowBuffer(IRowBuffer** row) override
    {
        if (!row)
            return E_POINTER;
        return CacheRow::CreateInstance(IID_IRowBuffer, reinterpret_cast<void**>(row), static_cast<ITable*>(this), -1);
    }
    // The flag is ignored: each row is an object of its own in either case. A cursor opened here
    // refuses changes.
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL, ICursor** cursor) override
    {
        return OpenCursor(filter, false, cursor);
    }
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL, ICursor** cursor) override
    {
        return OpenCursor(filter, true, cursor);
    }
    // A writable cursor without rows: NextRow answers S_FALSE and DeleteRow fails, since there is
    // no current row, but InsertRow works.
    HRESULT Insert(VARIANT_BOOL, ICursor** cursor) override
    {
        if (!cursor)
            return E_POINTER;
        return CacheCursor::CreateInstance(IID_ICursor, reinterpret_cast<void**>(cursor), this,
                                           std::vector<ComPtr<IRow>>(), true);
    }

    // Stores name and raster of row under its object ID, or as a new row whose ID goes to oid.
    HRESULT Store(IRowBuffer* row, LONG* insertedOid)
    {
        if (!row)
            return E_INVALIDARG;
        return GuardedCall([&] {
            // Both values are read and the raster is checked before any SQL runs, so a refused row
            // changes nothing.
            Variant name, raster;
            ThrowIfFailed(row->get_Value(c_nameField, &name));
            ThrowIfFailed(row->get_Value(c_rasterField, &raster));
            std::string rasterFile;
            const bool hasRaster = raster.vt != VT_EMPTY && raster.vt != VT_NULL;
            if (hasRaster)
                ThrowIfFailed(RasterFileOf(raster, &rasterFile));
            Statement statement;
            const char* sql = insertedOid ? "INSERT INTO RasterCache (Name, Raster) VALUES (?1, ?2)"
                                          : "UPDATE RasterCache SET Name = ?1, Raster = ?2 WHERE OBJECTID = ?3";
            ThrowIfFailed(Prepare(sql, &statement));
            // A parameter that is not bound is NULL in SQLite, so a name that is no string, or an
            // empty raster, is stored as NULL. SQLITE_TRANSIENT makes SQLite copy the text, which
            // is needed because the converted string dies at the end of the statement.
            if (name.vt == VT_BSTR)
                sqlite3_bind_text(statement.handle, 1, WideToUtf8(TextOf(name.bstrVal)).c_str(), -1, SQLITE_TRANSIENT);
            if (hasRaster)
                sqlite3_bind_text(statement.handle, 2, rasterFile.c_str(), -1, SQLITE_TRANSIENT);
            // An update finds its target through the object ID of the row passed in, not through a
            // cursor position. A row buffer with ID -1 is refused. An ID that is no longer in the
            // table changes nothing and still gives S_OK.
            if (!insertedOid) {
                LONG oid = -1;
                auto identity = QueryTo<IRowIdentity>(row);
                if (!identity || FAILED(identity->get_OID(&oid)) || oid < 0)
                    return E_INVALIDARG;
                sqlite3_bind_int64(statement.handle, 3, oid);
            }
            if (sqlite3_step(statement.handle) != SQLITE_DONE)
                return E_FAIL;
            // OBJECTID is the table's INTEGER PRIMARY KEY and thus SQLite's rowid, so the last
            // rowid of this connection is the new object ID.
            if (insertedOid)
                *insertedOid = static_cast<LONG>(sqlite3_last_insert_rowid(m_connection->handle));
            return S_OK;
        });
    }

    // Removes only the row and leaves the raster file alone. An ID without a row also gives S_OK,
    // because the statement completes either way.
    HRESULT Delete(LONG oid)
    {
        Statement statement;
        HRESULT hr = Prepare("DELETE FROM RasterCache WHERE OBJECTID = ?1", &statement);
        if (FAILED(hr))
            return hr;
        sqlite3_bind_int64(statement.handle, 1, oid);
        return sqlite3_step(statement.handle) == SQLITE_DONE ? S_OK : E_FAIL;
    }

private:
    // The position of a field, ignoring case, or -1 for an unknown name.
    static LONG FieldIndex(const std::wstring& name)
    {
        for (LONG i = 0; i < static_cast<LONG>(std::size(c_fieldNames)); ++i)
            if (String(name.c_str()).CompareNoCase(c_fieldNames[i]) == 0)
                return i;
        return -1;
    }

    // On failure SQLite sets the handle to NULL, so the Statement can be destroyed as usual.
    HRESULT Prepare(const char* sql, Statement* statement)
    {
        return sqlite3_prepare_v2(m_connection->handle, sql, -1, &statement->handle, nullptr) == SQLITE_OK ? S_OK
                                                                                                            : E_FAIL;
    }

    // The file name of the raster a raster value names; E_INVALIDARG for one outside the folder.
    HRESULT RasterFileOf(const VARIANT& value, std::string* file)
    {
        // Follows the raster value to its dataset name and on to the workspace name. Only the file
        // name is stored, so the folder has to be proved equal to the table's own before it is
        // dropped.
        auto raster = value.vt == VT_UNKNOWN ? QueryTo<IRasterValue>(value.punkVal) : ComPtr<IRasterValue>();
        ComPtr<IName> name;
        if (!raster || FAILED(raster->get_RasterDatasetName(name.Put())) || !name)
            return E_INVALIDARG;
        auto datasetName = QueryTo<IDatasetName>(name.Get());
        ComPtr<IWorkspaceName> workspaceName;
        BString fileName, folder;
        if (!datasetName || FAILED(datasetName->get_Name(&fileName)) ||
            FAILED(datasetName->get_WorkspaceName(workspaceName.Put())) || !workspaceName ||
            FAILED(workspaceName->get_PathName(&folder)))
            return E_INVALIDARG;
        if (!IsPlainFileName(TextOf(fileName)) || !IsSameFolder(TextOf(folder), m_rasterFolder))
            return E_INVALIDARG;
        *file = WideToUtf8(TextOf(fileName));
        return S_OK;
    }

    // The raster value of a stored file name; empty for anything but a plain file name.
    Variant RasterValueOf(sqlite3_stmt* statement)
    {
        Variant value;
        if (sqlite3_column_type(statement, 2) != SQLITE_TEXT)
            return value;
        const std::wstring file = Utf8ToWide(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
        if (!IsPlainFileName(file))
            return value;
        // The reverse of RasterFileOf: a workspace name for the raster folder, a dataset name in
        // it, and a raster value around both. The folder is always this table's, so a database
        // moved together with its raster folder keeps working.
        ComPtr<IWorkspaceName> folder;
        ComPtr<IDatasetName> name;
        ComPtr<IRasterValue> raster;
        ThrowIfFailed(CoCreateInstance(CLSID_WorkspaceName, nullptr, CLSCTX_INPROC_SERVER, IID_IWorkspaceName,
                                       folder.PutVoid()));
        ThrowIfFailed(folder->put_PathName(BString(m_rasterFolder.c_str())));
        ThrowIfFailed(CoCreateInstance(CLSID_RasterDatasetName, nullptr, CLSCTX_INPROC_SERVER, IID_IDatasetName,
                                       name.PutVoid()));
        ThrowIfFailed(name->put_Name(BString(file.c_str())));
        ThrowIfFailed(name->putref_WorkspaceName(folder.Get()));
        ThrowIfFailed(CoCreateInstance(CLSID_RasterValue, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterValue,
                                       raster.PutVoid()));
        ThrowIfFailed(raster->putref_RasterDatasetName(name.As<IName>().Get()));
        // Set only after all calls have succeeded. Detach passes the reference on, and the value
        // releases it.
        value.vt = VT_UNKNOWN;
        value.punkVal = raster.Detach();
        return value;
    }

    // The filter's clause as a query over the table's fields; NULL for every row.
    static HRESULT ParseFilter(IQueryFilter* filter, std::unique_ptr<SqlQuery>* query)
    {
        BString clause;
        // Without a filter or a clause, query stays NULL and Selects accepts every row.
        if (!filter || FAILED(filter->get_WhereClause(&clause)) || TextOf(clause).empty())
            return S_OK;
        auto parsed = std::make_unique<SqlQuery>(static_cast<BSTR>(clause));
        std::vector<std::wstring> columns;
        parsed->QueryExpressionColumns(&columns);
        std::vector<toviFieldType> types;
        for (const std::wstring& column : columns) {
            // An unknown column is refused here, so Selects can use FieldIndex without checking
            // for -1.
            const LONG index = FieldIndex(column);
            if (index < 0)
                return E_INVALIDARG;
            // One type for each column, in the order the query lists them. The raster field counts
            // as a string because a clause compares its stored file name.
            types.push_back(index == c_oidField ? toviFieldTypeOID : toviFieldTypeString);
        }
        parsed->SetColumnTypes(types);
        if (!parsed->IsValid())
            return E_INVALIDARG;
        *query = std::move(parsed);
        return S_OK;
    }

    static bool Selects(const SqlQuery* query, sqlite3_stmt* statement, IRow* row)
    {
        if (!query)
            return true;
        // The values must be in the order of the query's columns, not of the table's fields. For
        // "Name = 'a' AND OBJECTID > 3", each value is looked up through the name of its column.
        std::vector<std::wstring> columns;
        query->QueryExpressionColumns(&columns);
        std::vector<Variant> values(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            const LONG index = FieldIndex(columns[i]);
            // The row holds a raster object here, which a clause cannot compare with text, so the
            // stored text is taken from the statement. The statement must therefore still stand on
            // this row. A NULL raster stays an empty value.
            if (index == c_rasterField && sqlite3_column_type(statement, 2) == SQLITE_TEXT) {
                values[i] = Variant(Utf8ToWide(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2))).c_str());
            } else if (index != c_rasterField) {
                row->get_Value(index, &values[i]);
            }
        }
        // The VARIANT copies share their payload with values, which frees it after the evaluation.
        return query->EvaluateExpression(std::vector<VARIANT>(values.begin(), values.end()));
    }

    // Reads the whole table in order of object ID and keeps the rows the query accepts. The filter
    // runs here and not in SQL, so the clause never becomes part of a statement. The cursor needs
    // no open statement afterwards, and changes can be made while it is in use.
    HRESULT OpenCursor(IQueryFilter* filter, bool writable, ICursor** cursor)
    {
        if (!cursor)
            return E_POINTER;
        *cursor = nullptr;
        return GuardedCall([&] {
            std::unique_ptr<SqlQuery> query;
            HRESULT hr = ParseFilter(filter, &query);
            if (FAILED(hr))
                return hr;
            Statement statement;
            ThrowIfFailed(Prepare("SELECT OBJECTID, Name, Raster FROM RasterCache ORDER BY OBJECTID", &statement));
            std::vector<ComPtr<IRow>> rows;
            // Declared outside the loop, so that the end of the rows can be told from an error
            // below.
            int step;
            while ((step = sqlite3_step(statement.handle)) == SQLITE_ROW) {
                ComPtr<IRow> row;
                ThrowIfFailed(CacheRow::CreateInstance(IID_IRow, row.PutVoid(), static_cast<ITable*>(this),
                                                       static_cast<LONG>(sqlite3_column_int64(statement.handle, 0))));
                if (sqlite3_column_type(statement.handle, 1) == SQLITE_TEXT)
                    ThrowIfFailed(row->put_Value(
                        c_nameField,
                        Variant(Utf8ToWide(reinterpret_cast<const char*>(sqlite3_column_text(statement.handle, 1)))
                                    .c_str())));
                // The raster value is built before the filter is applied, so its cost falls on
                // every row of the table. A failure to build one ends the whole call.
                ThrowIfFailed(row->put_Value(c_rasterField, RasterValueOf(statement.handle)));
                if (Selects(query.get(), statement.handle, row.Get()))
                    rows.push_back(std::move(row));
            }
            // A locked or damaged database ends the loop too; it gives E_FAIL instead of a list
            // that is too short.
            if (step != SQLITE_DONE)
                return E_FAIL;
            return CacheCursor::CreateInstance(IID_ICursor, reinterpret_cast<void**>(cursor), this, std::move(rows),
                                               writable);
        });
    }

    std::unique_ptr<Connection> m_connection;
    std::wstring m_rasterFolder;
};

CacheCursor::CacheCursor(CacheTable* table, std::vector<ComPtr<IRow>> rows, bool writable)
    : m_owner(static_cast<ITable*>(table)), m_table(table), m_rows(std::move(rows)), m_writable(writable)
{
}

HRESULT CacheCursor::NextRow(IRow** row)
{
    if (!row)
        return E_POINTER;
    *row = nullptr;
    // m_next stays put at the end, so repeated calls keep answering S_FALSE and the last row
    // remains the current one.
    if (m_next >= m_rows.size())
        return S_FALSE;
    // The cursor keeps its own reference, because DeleteRow asks this row for its object ID.
    // Caller and cursor share the row object.
    m_rows[m_next++].CopyTo(row);
    return S_OK;
}

// Takes any row that carries an object ID, not just the current one.
HRESULT CacheCursor::UpdateRow(IRow* row)
{
    return m_writable ? m_table->Store(row, nullptr) : E_FAIL;
}

// Deletes the row NextRow gave last, so it fails before the first NextRow. The position does not
// change, and the next NextRow goes on with the following row.
HRESULT CacheCursor::DeleteRow()
{
    if (!m_writable || m_next == 0)
        return E_FAIL;
    LONG oid = -1;
    auto identity = QueryTo<IRowIdentity>(m_rows[m_next - 1].Get());
    if (!identity || FAILED(identity->get_OID(&oid)))
        return E_FAIL;
    return m_table->Delete(oid);
}

// Any object ID in row is ignored, so passing a stored row adds a copy under a new ID. The ID is
// reported only through oid, which may be NULL; row itself keeps the ID it had.
HRESULT CacheCursor::InsertRow(IRowBuffer* row, VARIANT* oid)
{
    if (!m_writable)
        return E_FAIL;
    LONG inserted = -1;
    const HRESULT hr = m_table->Store(row, &inserted);
    if (SUCCEEDED(hr) && oid) {
        // Releases what the caller's VARIANT held, so it has to be initialized before the call.
        VariantClear(oid);
        oid->vt = VT_I4;
        oid->lVal = inserted;
    }
    return hr;
}

// Holds nothing but the path of the database, which is also its name string and its persisted
// form. Open turns it into a table.
class CacheTableName final
    : public PlatformObject<CacheTableName, ITableName, IName, PersistValue<CacheTableName>, XmlValue<CacheTableName>> {
public:
    const CLSID& ClassId() const { return CLSID_CacheTableName; }
    static LPCWSTR XmlType() { return L"CacheTableName"; }

    HRESULT get_PathName(BSTR* path) override { return GetOutText(m_path, path); }
    // Takes the path unchecked; whether it can be used shows in Open.
    HRESULT put_PathName(BSTR path) override
    {
        return GuardedCall([&] {
            m_path = TextOf(path);
            return S_OK;
        });
    }
    HRESULT get_RasterFolder(BSTR* folder) override
    {
        // Fails for an empty path, which would otherwise give the bare suffix ".rasters" as a
        // folder.
        return m_path.empty() ? E_FAIL : GetOutText(RasterFolderOf(m_path), folder);
    }
    HRESULT put_NameString(BSTR text) override { return put_PathName(text); }
    HRESULT get_NameString(BSTR* text) override { return get_PathName(text); }

    HRESULT Open(IUnknown** opened) override
    {
        if (!opened)
            return E_POINTER;
        *opened = nullptr;
        // An empty path has to be refused here, since SQLite would open a temporary database for
        // it.
        if (m_path.empty() || IsSpecialFile(WideToUtf8(m_path)))
            return E_FAIL;
        return GuardedCall([&] {
            auto connection = std::make_unique<Connection>();
            // A missing database is created, so opening a new path succeeds with an empty table.
            // SQLITE_OPEN_NOFOLLOW refuses a path that contains a symbolic link. On failure the
            // unique pointer closes the handle.
            if (sqlite3_open_v2(WideToUtf8(m_path).c_str(), &connection->handle,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                nullptr) != SQLITE_OK)
                return E_FAIL;
            // Set before the first statement, so that creating the table already waits for another
            // process's lock.
            sqlite3_busy_timeout(connection->handle, c_busyMilliseconds);
            store::Defend(connection->handle);
            // Leaves an existing table as it is. Without AUTOINCREMENT SQLite gives a new row the
            // highest ID plus one: after row 3 of three is deleted, the next insert gets 3 again.
            if (sqlite3_exec(connection->handle,
                             "CREATE TABLE IF NOT EXISTS RasterCache "
                             "(OBJECTID INTEGER PRIMARY KEY, Name TEXT, Raster TEXT)",
                             nullptr, nullptr, nullptr) != SQLITE_OK)
                return E_FAIL;
            return CacheTable::CreateInstance(IID_ITable, reinterpret_cast<void**>(opened), std::move(connection),
                                              RasterFolderOf(m_path));
        });
    }

    void SaveData(IStream* stream, BOOL) { persist::WriteText(stream, m_path); }
    void LoadData(IStream* stream) { m_path = persist::ReadText(stream); }
    void WriteXml(IXMLSerializeData* data) { xml_value::Write(data, L"PathName", m_path); }
    void ReadXml(IXMLSerializeData* data)
    {
        // Read into a local first, so the old path stays in place if the read throws.
        std::wstring path;
        xml_value::Read(data, L"PathName", &path);
        m_path = std::move(path);
    }

private:
    std::wstring m_path;
};

}  // namespace

TOVI_PLATFORM_VALUE_CLASS(CLSID_CacheTableName, CacheTableName)
