/*
 * Serves a database table as a COM table object, with rows, cursors and selections that run SQL
 * statements on a shared SQLite database. A query filter becomes a selection: its where clause
 * runs first on its own and yields object IDs, these and the shape bounds narrow the main
 * statement, and an exact shape test drops further rows during stepping. Search cursors step that
 * statement on demand, while update cursors collect the object IDs first and then read row by row.
 * Row objects and cursors write through one routine that also keeps the shape index in step. They
 * hold a reference to their table, whose cached statements they share.
 */
#include "platform/gdb/StoreTable.h"

#include "platform/gdb/StoreCatalog.h"
#include "platform/gdb/StoreEvents.h"
#include "platform/gdb/StoreFeatures.h"
#include "platform/gdb/StoreGuard.h"
#include "platform/gdb/StoreSpatial.h"
#include "platform/gdb/StoreWorkspace.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformObject.h"

#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace store {

namespace {

class Table;

// Values read from a row buffer, cleared when they go.
struct BufferValues {
    // Slot 0 stays VT_EMPTY, since the reading starts at field 1: the object ID of a buffer is no
    // value to write. The other slots match the positions of the schema's fields.
    std::vector<VARIANT> items;
    BufferValues(IRowBuffer* row, size_t count) : items(count)
    {
        for (size_t i = 1; i < count; ++i)
            ThrowIfFailed(row->get_Value(static_cast<LONG>(i), &items[i]));
    }
    ~BufferValues()
    {
        for (VARIANT& item : items)
            VariantClear(&item);
    }
};

class Table;

// The parameter of a selection's statement that holds the IDs a where clause matched.
constexpr const char* c_matchingIds = ":matching_ids";

void BindMatchingIds(sqlite3_stmt* statement, const std::string& ids)
{
    const int index = sqlite3_bind_parameter_index(statement, c_matchingIds);
    // SQLITE_TRANSIENT makes SQLite copy the text, which it needs here: the string is a local of
    // Select, and the statement is stepped after that has returned.
    if (sqlite3_bind_text64(statement, index, ids.data(), ids.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        throw E_OUTOFMEMORY;
}

// Gives a selection's statement back to its table when the selection is done with it, so that the
// next selection of the same text takes it rather than preparing its own.
struct ReturnStatement {
    // NULL in a default-made Selection, whose statement would just be deleted. Otherwise a plain
    // pointer without a reference, so whoever holds the selection has to keep the table alive for
    // longer.
    const Table* table = nullptr;
    // The exact text the statement was prepared from; a later selection finds the statement by
    // comparing it.
    std::string sql;
    void operator()(Statement* statement) const;
};

// The rows a filter selects: a statement, and the exact spatial test of its shape column.
struct Selection {
    std::unique_ptr<Statement, ReturnStatement> statement;
    std::unique_ptr<ShapeFilter> shapes;
    // Where the shape stands among the statement's columns, which is not the field's position when
    // only IDs are selected: then it is column 1. Read only when shapes is set.
    int shapeColumn = -1;

    // The SQL compares bounds only, so a row can come up whose box meets the query's box though
    // the shapes do not touch. Such rows are stepped over here, which is why callers must go
    // through Next and not step the statement themselves.
    bool Next()
    {
        while (statement->Step())
            if (!shapes || shapes->Meets(statement->Handle(), shapeColumn))
                return true;
        return false;
    }
};

// A row of a table, or a row buffer (object ID -1): its own copy of every field's value.
class Row final : public PlatformObject<Row, IObject, IRowIdentity, IRasterCatalogItem2> {
public:
    Row(Table* table, LONG oid);
    ~Row() override { Clear(); }

    // Only a row of a raster catalog is a raster catalog item.
    HRESULT QueryInterface(REFIID iid, void** out) override;

    HRESULT get_Value(LONG index, VARIANT* value) override;
    HRESULT put_Value(LONG index, VARIANT value) override;
    HRESULT get_OID(LONG* oid) override { return GetOut(m_oid, oid); }
    HRESULT get_Table(ITable** table) override;
    HRESULT Store() override;
    HRESULT Delete() override;

    // IRasterCatalogItem2
    HRESULT get_RasterDataset(IRasterDataset** dataset) override;
    HRESULT get_RasterDatasetName(IName** name) override;

    // Reads the values of the statement's current row (every field, in order).
    void Fill(sqlite3_stmt* statement);
    std::vector<VARIANT>& Values() { return m_values; }
    // A row made by CreateRow: it has its object ID but counts as created only when stored.
    void SetCreated(LONG oid)
    {
        m_oid = oid;
        m_stored = false;
    }

private:
    void Clear();

    // The reference that keeps the table alive; m_table is the same object by its class, and valid
    // for as long as this is held.
    ComPtr<ITable> m_owner;
    Table* m_table;
    LONG m_oid;
    // Decides which event Store fires: OnCreate while false, OnChange once true. It is separate
    // from m_oid because a row from CreateRow has an ID before its first Store.
    bool m_stored;
    // One slot per field. Slot 0 is not used for the object ID, which get_Value answers from
    // m_oid.
    std::vector<VARIANT> m_values;
};

// The table behind its rows and cursors, which read and write through it. One class implements the
// interfaces of plain tables, feature classes and raster catalogs, and QueryInterface refuses
// those that the schema's fields do not support. It caches the insert statement, the statement
// that indexes shapes and the statement of the last selection that ended.
class Table final : public PlatformObject<Table, ITable, IDataset, IStoreTable, IFeatureClass, IGeoDataset,
                                           IFeatureClassManage, IRasterCatalog, IRasterFieldInfo, ITableChanges> {
public:
    // The field positions are looked up in m_schema, not in the parameter, which has been moved
    // from by then. This relies on m_schema being declared before them, as members are initialized
    // in the order of declaration.
    Table(std::shared_ptr<Database> database, Schema schema, IWorkspace* workspace)
        : m_database(std::move(database)), m_schema(std::move(schema)), m_workspace(workspace),
          m_shapeField(ShapeField(m_schema)), m_rasterField(RasterField(m_schema))
    {
    }

    // Only a table with a shape field is a feature class, and only one with a raster field a
    // raster catalog.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        const bool notFeatures =
            m_shapeField < 0 && (iid == IID_IFeatureClass || iid == IID_IGeoDataset || iid == IID_IFeatureClassManage);
        if (notFeatures || (!IsRasterCatalog() && (iid == IID_IRasterCatalog || iid == IID_IRasterFieldInfo))) {
            if (out)
                *out = nullptr;
            return out ? E_NOINTERFACE : E_POINTER;
        }
        return PlatformObject::QueryInterface(iid, out);
    }

    const Schema& GetSchema() const { return m_schema; }
    const std::shared_ptr<Database>& GetDatabase() const { return m_database; }
    bool IsRasterCatalog() const { return m_rasterField >= 0; }
    LONG RasterFieldIndex() const { return m_rasterField; }
    // Events are addressed by this key and not by the object. The name is lowercased, so that a
    // table opened as Roads and again as ROADS has one key, while the serial separates tables of
    // the same name in different databases.
    TableKey Key() const override
    {
        std::wstring name = m_schema.table;
        for (wchar_t& c : name)
            c = static_cast<wchar_t>(std::towlower(c));
        return TableKey{m_database->Serial(), name};
    }
    void FireObjectEvent(HRESULT (IObjectClassEvents::*event)(IObject*), IObject* object) const
    {
        FireObjectClassEvent(Key(), [&](IObjectClassEvents* sink) { (sink->*event)(object); });
    }
    void FireCursor(const std::function<void(IInternalCursorEvents*)>& call) const { FireCursorEvent(Key(), call); }

    // ITable
    HRESULT FindField(BSTR name, LONG* index) override;
    HRESULT get_Fields(IFields** fields) override;
    HRESULT get_HasOID(VARIANT_BOOL* hasOID) override { return GetOut<VARIANT_BOOL>(VARIANT_TRUE, hasOID); }
    HRESULT get_OIDFieldName(BSTR* name) override { return GetOutText(m_schema.fields[0].name, name); }
    HRESULT CreateRow(IRow** row) override;
    HRESULT GetRow(LONG oid, IRow** row) override;
    HRESULT CreateRowBuffer(IRowBuffer** buffer) override;
    HRESULT RowCount(IQueryFilter* filter, LONG* count) override;
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override;
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override;
    HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** cursor) override;

    // IFeatureClass, IGeoDataset and IFeatureClassManage
    HRESULT get_ShapeType(toviGeometryType* type) override { return GetOut(ShapeFieldOf().geometryType, type); }
    HRESULT get_HasZ(VARIANT_BOOL* hasZ) override { return GetOut<VARIANT_BOOL>(VARIANT_FALSE, hasZ); }
    // A null name answers -1 with S_OK rather than an error, so callers have to look at the index
    // and not only at the result.
    HRESULT FindField(LPCWSTR name, LONG* index) override
    {
        if (!index)
            return E_POINTER;
        *index = name ? m_schema.Find(name) : -1;
        return S_OK;
    }
    HRESULT get_ShapeFieldName(BSTR* name) override { return GetOutText(ShapeFieldOf().name, name); }
    HRESULT Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** cursor) override;
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        return GetOutObject(ShapeFieldOf().reference, reference);
    }
    HRESULT get_Extent(IEnvelope** extent) override;
    // Nothing to refresh: get_Extent works the bounds out from the shape index on each call.
    HRESULT UpdateExtent() override { return S_OK; }

    // IRasterCatalog and IRasterFieldInfo
    HRESULT get_RasterFieldName(BSTR* name) override
    {
        return GetOutText(m_schema.fields[static_cast<size_t>(m_rasterField)].name, name);
    }

    // ITableChanges
    HRESULT get_ChangeStamp(ULONGLONG* stamp) override
    {
        if (!stamp)
            return E_POINTER;
        return GuardedCall([&] { return GetOut<ULONGLONG>(m_database->ChangeStamp(), stamp); });
    }

    // IDataset
    HRESULT get_Name(BSTR* name) override { return GetOutText(m_schema.table, name); }
    HRESULT get_FullName(IName** name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        return GuardedCall([&] {
            *name = TableNameOf(m_workspace.Get(), m_schema.table).Detach();
            return S_OK;
        });
    }
    HRESULT get_BrowseName(BSTR* name) override { return GetOutText(m_schema.table, name); }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType* type) override { return GetOut(toviDTTable, type); }
    HRESULT get_Category(BSTR* category) override { return GetOutText(L"Table", category); }
    HRESULT get_Subsets(IUnknown** subsets) override
    {
        if (!subsets)
            return E_POINTER;
        *subsets = nullptr;
        return S_FALSE;
    }
    HRESULT get_Workspace(IWorkspace** workspace) override { return GetOutObject(m_workspace, workspace); }
    HRESULT get_PropertySet(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CanCopy(VARIANT_BOOL* can) override { return GetOut<VARIANT_BOOL>(VARIANT_FALSE, can); }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT CanDelete(VARIANT_BOOL* can) override { return GetOut<VARIANT_BOOL>(VARIANT_TRUE, can); }
    // Drops the table with its rows (their raster values go with them); table objects still
    // open on it fail from then on.
    HRESULT Delete() override
    {
        return GuardedCall([&] {
            DropTable(*m_database, m_schema);
            return S_OK;
        });
    }
    HRESULT CanRename(VARIANT_BOOL* can) override { return GetOut<VARIANT_BOOL>(VARIANT_FALSE, can); }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }

    // The rows the filter selects, with every field's column or (oidsOnly) their object ID.
    Selection Select(IQueryFilter* filter, bool oidsOnly) const;
    // Writes the values of a row: a new row (its object ID answered) for oid -1. A raster
    // catalog's row gets the footprint of its raster value as its shape first.
    LONG Write(LONG oid, std::vector<VARIANT>& values);
    // The row's raster values and its entry in the shape index go with it.
    void Remove(LONG oid);
    // Opens a transaction for an insert cursor unless one is open: true when this one is its.
    bool BeginInserts();
    // For a caller that got true from BeginInserts; otherwise it would end a transaction somebody
    // else opened.
    void CommitInserts();
    // The statement of the last selection that ended, reset, when it has the text sql; the
    // statement a selection ends with, kept for the next one (in place of an older one).
    std::unique_ptr<Statement> TakeStatement(const std::string& sql) const;
    void KeepStatement(const std::string& sql, std::unique_ptr<Statement> statement) const noexcept;

private:
    // The where part of the selection's statement; a where clause of the filter is handed back in
    // clause, to be run by MatchingIds, and the part selects the IDs it matched.
    std::string WhereOf(IQueryFilter* filter, const ShapeFilter* shapes, std::wstring* clause) const;
    // The object IDs of the rows a where clause from others selects, as a JSON array; E_INVALIDARG
    // for a clause that is not an expression over this table alone.
    std::string MatchingIds(const std::wstring& clause) const;
    // Needs a shape field, as an m_shapeField of -1 would turn into a huge index. The feature
    // class methods can rely on one because QueryInterface refuses their interfaces without it,
    // and SetFootprint checks first.
    const Field& ShapeFieldOf() const { return m_schema.fields[static_cast<size_t>(m_shapeField)]; }

    // Declared ahead of the cached statements, so that they are destroyed before the table lets go
    // of its database.
    std::shared_ptr<Database> m_database;
    Schema m_schema;
    ComPtr<IWorkspace> m_workspace;
    void SetFootprint(std::vector<VARIANT>& values) const;

    LONG m_shapeField;
    LONG m_rasterField;
    // Prepared at the first insert and used for later ones: its text depends on the schema alone.
    // Updates prepare a statement each time.
    std::unique_ptr<Statement> m_insert;
    // Handed to IndexShape, which fills it the first time a shape with bounds is recorded.
    std::unique_ptr<Statement> m_indexShape;
    // Guards m_keptSql and m_kept, which belong together. All three are mutable because selecting
    // is const but takes and returns the kept statement.
    mutable std::mutex m_keptMutex;
    mutable std::string m_keptSql;
    mutable std::unique_ptr<Statement> m_kept;
};

void ReturnStatement::operator()(Statement* statement) const
{
    // The body stands after Table because it calls a member of it. KeepStatement takes ownership,
    // so the statement is either kept or destroyed there.
    if (table)
        table->KeepStatement(sql, std::unique_ptr<Statement>(statement));
    else
        delete statement;
}

// Reads rows as they are asked for: the statement stays open between calls to NextRow, and goes
// back to the table when the rows run out or the cursor is released.
class SearchCursor final : public PlatformObject<SearchCursor, ICursor> {
public:
    SearchCursor(Table* table, Selection selection, bool recycling)
        : m_owner(static_cast<ITable*>(table)), m_table(table), m_selection(std::move(selection)),
          m_recycling(recycling)
    {
    }
    HRESULT FindField(BSTR name, LONG* index) override { return m_table->FindField(name, index); }
    HRESULT get_Fields(IFields** fields) override { return m_table->get_Fields(fields); }
    HRESULT NextRow(IRow** row) override
    {
        if (!row)
            return E_POINTER;
        *row = nullptr;
        return GuardedCall([&] {
            if (!m_selection.statement || !m_selection.Next()) {
                // Ends the selection at once, which resets the statement and hands it to the table
                // without waiting for the cursor's release. The statement pointer is then null, so
                // further calls answer S_FALSE again.
                m_selection = Selection();
                return S_FALSE;
            }
            // A recycling cursor refills one Row object, so a row handed out earlier changes its
            // values with the next call. Without recycling the cursor drops its reference and
            // makes a new object, and the caller's earlier row stays as it was.
            if (!m_recycling || !m_row) {
                m_row.Reset();
                ThrowIfFailed(Row::CreateInstance(IID_IRow, m_row.PutVoid(), m_table, -1));
            }
            // The cast holds because m_row is set only by Row::CreateInstance above. Fill replaces
            // the -1 the row was made with by the object ID of the statement's row.
            static_cast<Row*>(m_row.Get())->Fill(m_selection.statement->Handle());
            m_row.CopyTo(row);
            return S_OK;
        });
    }
    HRESULT UpdateRow(IRow*) override { return E_NOTIMPL; }

private:
    // Declared before m_selection and so destroyed after it: the selection's deleter calls into
    // the table, which must still exist.
    ComPtr<ITable> m_owner;
    Table* m_table;
    Selection m_selection;
    bool m_recycling;
    ComPtr<IRow> m_row;
};

// Walks a list of object IDs gathered before it was made, so its writes do not disturb a statement
// that is still selecting. Each row is read afresh by ID: one that has stopped matching the filter
// in the meantime is still visited, with its current values.
class UpdateCursor final : public PlatformObject<UpdateCursor, ICursor> {
public:
    UpdateCursor(Table* table, std::vector<LONG> oids)
        : m_owner(static_cast<ITable*>(table)), m_table(table), m_oids(std::move(oids))
    {
        m_table->FireCursor([](IInternalCursorEvents* sink) { sink->OnCursorStart(); });
    }
    ~UpdateCursor() override
    {
        m_table->FireCursor([](IInternalCursorEvents* sink) { sink->OnCursorEnd(); });
    }
    HRESULT FindField(BSTR name, LONG* index) override { return m_table->FindField(name, index); }
    HRESULT get_Fields(IFields** fields) override { return m_table->get_Fields(fields); }
    HRESULT NextRow(IRow** row) override
    {
        if (!row)
            return E_POINTER;
        *row = nullptr;
        // A row deleted since the cursor opened is passed over.
        while (m_next < m_oids.size()) {
            m_current = m_oids[m_next++];
            const HRESULT hr = m_table->GetRow(m_current, row);
            // E_INVALIDARG is how GetRow reports an ID without a row; other results, success or
            // failure, go to the caller. With IDs 3, 5 and 7 and row 5 deleted, the second call
            // tries 5 and answers row 7.
            if (hr != E_INVALIDARG)
                return hr;
        }
        // No row is current past the end, so DeleteRow fails instead of removing the last row
        // again.
        m_current = -1;
        return S_FALSE;
    }
    // Stores the values of row under its object ID.
    HRESULT UpdateRow(IRow* row) override
    {
        if (!row)
            return E_INVALIDARG;
        return GuardedCall([&] {
            LONG oid = -1;
            ThrowIfFailed(row->get_OID(&oid));
            // A row buffer has ID -1, which Write would take as a request to insert a new row.
            if (oid < 0)
                return E_INVALIDARG;
            // Write may replace the shape by a raster's footprint; it does so in this list of
            // values, not in the caller's row.
            BufferValues values(row, m_table->GetSchema().fields.size());
            m_table->Write(oid, values.items);
            m_table->FireCursor([&](IInternalCursorEvents* sink) { sink->OnCursorUpdate(row, m_owner.Get(), oid); });
            return S_OK;
        });
    }
    HRESULT DeleteRow() override
    {
        if (m_current < 0)
            return E_FAIL;
        return GuardedCall([&] {
            m_table->Remove(m_current);
            // Forgotten only once Remove has returned, so that the row stays current if that
            // throws. A second DeleteRow without a NextRow between them answers E_FAIL.
            const LONG oid = std::exchange(m_current, -1);
            m_table->FireCursor([&](IInternalCursorEvents* sink) { sink->OnCursorDelete(nullptr, m_owner.Get(), oid); });
            return S_OK;
        });
    }

private:
    ComPtr<ITable> m_owner;
    Table* m_table;
    std::vector<LONG> m_oids;
    size_t m_next = 0;
    LONG m_current = -1;
};

// Gathers its inserts in one transaction, opened at the first insert and committed by Flush or on
// release. When the connection is already in a transaction, the rows join that one and its owner
// commits them.
class InsertCursor final : public PlatformObject<InsertCursor, ICursor> {
public:
    explicit InsertCursor(Table* table) : m_owner(static_cast<ITable*>(table)), m_table(table)
    {
        m_table->FireCursor([](IInternalCursorEvents* sink) { sink->OnCursorStart(); });
    }
    ~InsertCursor() override
    {
        // Committed before the sinks hear of the cursor's end. The result is not available from
        // here; a caller that wants it calls Flush before the release.
        Commit();
        m_table->FireCursor([](IInternalCursorEvents* sink) { sink->OnCursorEnd(); });
    }

    HRESULT FindField(BSTR name, LONG* index) override { return m_table->FindField(name, index); }
    HRESULT get_Fields(IFields** fields) override { return m_table->get_Fields(fields); }
    HRESULT NextRow(IRow** row) override
    {
        if (!row)
            return E_POINTER;
        *row = nullptr;
        return E_NOTIMPL;
    }
    HRESULT UpdateRow(IRow*) override { return E_NOTIMPL; }
    HRESULT InsertRow(IRowBuffer* buffer, VARIANT* oid) override
    {
        if (!buffer)
            return E_INVALIDARG;
        return GuardedCall([&] {
            // Read before a transaction is opened, so that a buffer whose values cannot be read
            // does not start one.
            BufferValues values(buffer, m_table->GetSchema().fields.size());
            // While the cursor owns a transaction, BeginInserts is not called again. After a Flush
            // the flag is false, and the next insert opens a new transaction.
            m_ownsTransaction = m_ownsTransaction || m_table->BeginInserts();
            const LONG inserted = m_table->Write(-1, values.items);
            if (oid) {
                // Clears what the caller's variant held, so it must come initialized, if only as
                // empty.
                VariantClear(oid);
                oid->vt = VT_I4;
                oid->lVal = inserted;
            }
            m_table->FireCursor([&](IInternalCursorEvents* sink) { sink->OnCursorInsert(buffer, m_owner.Get(), inserted); });
            return S_OK;
        });
    }
    HRESULT Flush() override
    {
        const HRESULT hr = Commit();
        m_table->FireCursor([](IInternalCursorEvents* sink) { sink->OnCursorFlush(); });
        return hr;
    }

private:
    HRESULT Commit()
    {
        if (!m_ownsTransaction)
            return S_OK;
        // Reset before the commit, so that the destructor does not commit a second time after a
        // Flush.
        m_ownsTransaction = false;
        return GuardedCall([&] {
            m_table->CommitInserts();
            return S_OK;
        });
    }

    ComPtr<ITable> m_owner;
    Table* m_table;
    bool m_ownsTransaction = false;
};

Row::Row(Table* table, LONG oid)
    : m_owner(static_cast<ITable*>(table)), m_table(table), m_oid(oid), m_stored(oid >= 0),
      m_values(table->GetSchema().fields.size())
{
}

void Row::Clear()
{
    for (VARIANT& value : m_values)
        VariantClear(&value);
}

HRESULT Row::get_Value(LONG index, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= m_values.size())
        return E_INVALIDARG;
    // Initialized without being cleared: a value the caller left in it would not be released.
    VariantInit(value);
    // The object ID comes from m_oid, and reads as NULL while the row has none, as in a row buffer
    // or after Delete.
    if (index == 0) {
        value->vt = m_oid < 0 ? VT_NULL : VT_I4;
        value->lVal = m_oid;
        return S_OK;
    }
    return VariantCopy(value, &m_values[index]);
}

HRESULT Row::put_Value(LONG index, VARIANT value)
{
    // The object ID is the table's to give.
    if (index <= 0 || static_cast<size_t>(index) >= m_values.size())
        return E_INVALIDARG;
    // VariantCopy clears the old value first. An object such as a geometry is shared by reference
    // and not cloned, and the table sees the new value only at Store.
    return VariantCopy(&m_values[index], &value);
}

HRESULT Row::get_Table(ITable** table) { return GetOutObject(m_owner, table); }

HRESULT Row::QueryInterface(REFIID iid, void** out)
{
    if (!m_table->IsRasterCatalog() && (iid == IID_IRasterCatalogItem || iid == IID_IRasterCatalogItem2)) {
        if (out)
            *out = nullptr;
        return out ? E_NOINTERFACE : E_POINTER;
    }
    return PlatformObject::QueryInterface(iid, out);
}

HRESULT Row::get_RasterDataset(IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    return GuardedCall([&] {
        *dataset = RasterDatasetOf(m_values[static_cast<size_t>(m_table->RasterFieldIndex())]).Detach();
        // A row without a raster dataset answers S_FALSE and a null pointer, whereas
        // get_RasterDatasetName fails for a row without a name.
        return *dataset ? S_OK : S_FALSE;
    });
}

HRESULT Row::get_RasterDatasetName(IName** name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return GuardedCall([&] {
        *name = RasterDatasetNameOf(m_values[static_cast<size_t>(m_table->RasterFieldIndex())]).Detach();
        return *name ? S_OK : E_FAIL;
    });
}

HRESULT Row::Store()
{
    return GuardedCall([&] {
        // With ID -1 this inserts and takes over the new ID; otherwise it updates the row and the
        // ID stays the same. m_values may come back with a new shape, the footprint of the raster.
        m_oid = m_table->Write(m_oid, m_values);
        // Takes the old flag and sets it in one step. The first Store of a row from CreateRow is
        // an UPDATE in the database but is still reported as OnCreate; the second is reported as
        // OnChange.
        const bool created = !std::exchange(m_stored, true);
        m_table->FireObjectEvent(created ? &IObjectClassEvents::OnCreate : &IObjectClassEvents::OnChange, this);
        return S_OK;
    });
}

HRESULT Row::Delete()
{
    if (m_oid < 0)
        return E_FAIL;
    return GuardedCall([&] {
        m_table->Remove(m_oid);
        // Fired while m_oid is still set, so that sinks can read which row went. Afterwards the
        // object is like a row buffer: its values remain, and Store would insert them as a new
        // row.
        m_table->FireObjectEvent(&IObjectClassEvents::OnDelete, this);
        m_oid = -1;
        m_stored = false;
        return S_OK;
    });
}

void Row::Fill(sqlite3_stmt* statement)
{
    // A recycled row still holds the values of the row before, and those with strings or objects
    // own memory that has to be released.
    Clear();
    const auto& fields = m_table->GetSchema().fields;
    m_oid = sqlite3_column_int(statement, 0);
    m_stored = true;
    // Column i is taken as field i, so the statement has to select every field in schema order; an
    // ID-only selection cannot be read this way.
    for (size_t i = 1; i < fields.size(); ++i)
        ReadValue(*m_table->GetDatabase(), statement, static_cast<int>(i), fields[i], &m_values[i]);
}

HRESULT Table::FindField(BSTR name, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = name ? m_schema.Find(name) : -1;
    return S_OK;
}

HRESULT Table::get_Fields(IFields** fields)
{
    if (!fields)
        return E_POINTER;
    *fields = nullptr;
    return GuardedCall([&] {
        *fields = FieldsOf(m_schema).Detach();
        return S_OK;
    });
}

HRESULT Table::CreateRow(IRow** row)
{
    if (!row)
        return E_POINTER;
    *row = nullptr;
    return GuardedCall([&] {
        ComPtr<IRow> created;
        ThrowIfFailed(Row::CreateInstance(IID_IRow, created.PutVoid(), this, -1));
        // The row gets its object ID now, so that IDs follow the order rows were created in.
        auto* newRow = static_cast<Row*>(created.Get());
        // Inserts a row without values right away, so searches can find it before its first Store,
        // and it remains in the table even if Store is never called.
        newRow->SetCreated(Write(-1, newRow->Values()));
        *row = created.Detach();
        return S_OK;
    });
}

HRESULT Table::GetRow(LONG oid, IRow** row)
{
    if (!row)
        return E_POINTER;
    *row = nullptr;
    return GuardedCall([&] {
        Statement statement(*m_database, m_schema.SelectAll() + " WHERE " + QuoteName(m_schema.fields[0].name) + " = ?1");
        sqlite3_bind_int64(statement.Handle(), 1, oid);
        // UpdateCursor::NextRow relies on this very code to pass over deleted rows.
        if (!statement.Step())
            return E_INVALIDARG;
        ComPtr<IRow> found;
        ThrowIfFailed(Row::CreateInstance(IID_IRow, found.PutVoid(), this, -1));
        static_cast<Row*>(found.Get())->Fill(statement.Handle());
        *row = found.Detach();
        return S_OK;
    });
}

HRESULT Table::CreateRowBuffer(IRowBuffer** buffer)
{
    if (!buffer)
        return E_POINTER;
    return Row::CreateInstance(IID_IRowBuffer, reinterpret_cast<void**>(buffer), this, -1);
}

HRESULT Table::RowCount(IQueryFilter* filter, LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return GuardedCall([&] {
        // Counted by stepping and not by COUNT in SQL, because the exact shape test runs outside
        // the database: if 10 rows pass the bounds and 3 of them fail that test, the answer is 7.
        Selection selection = Select(filter, true);
        while (selection.Next())
            ++*count;
        return S_OK;
    });
}

HRESULT Table::Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    *cursor = nullptr;
    return GuardedCall([&] {
        // Select runs before the cursor exists, so an invalid filter fails here and not at the
        // first NextRow. The IDs the where clause matches are fixed at this moment too, while the
        // rows' values are read later, as the cursor steps.
        return SearchCursor::CreateInstance(IID_ICursor, reinterpret_cast<void**>(cursor), this,
                                            Select(filter, false), recycling != VARIANT_FALSE);
    });
}

HRESULT Table::Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    *cursor = nullptr;
    return GuardedCall([&] {
        ComPtr<ICursor> rows;
        // The inner cursor gives a new row each time, whatever the caller asked for; the recycling
        // wish goes to the feature cursor instead.
        ThrowIfFailed(Search(static_cast<IQueryFilter*>(filter), VARIANT_FALSE, rows.Put()));
        ComPtr<ISpatialReference> output;
        if (filter)
            ThrowIfFailed(filter->get_OutputSpatialReference(ShapeFieldOf().name.c_str(), output.Put()));
        *cursor = FeatureCursorOf(rows, m_shapeField, ShapeFieldOf().reference.Get(), output.Get(),
                                  recycling != VARIANT_FALSE)
                      .Detach();
        return S_OK;
    });
}

HRESULT Table::get_Extent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = nullptr;
    return GuardedCall([&] {
        auto made = CreateObject<IEnvelope>(CLSID_Envelope);
        WKSEnvelope bounds{};
        // The R*Tree keeps its coordinates as 32-bit floats, rounded outward, so the extent can be
        // slightly larger than the shapes. With no shape indexed the envelope is handed out
        // without coordinates, which is no error.
        if (ShapeBounds(*m_database, m_schema, &bounds))
            ThrowIfFailed(made->PutCoords(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax));
        ThrowIfFailed(made.As<IGeometry>()->putref_SpatialReference(ShapeFieldOf().reference.Get()));
        *extent = made.Detach();
        return S_OK;
    });
}

// The recycling argument has no effect: each NextRow of the cursor makes its row through GetRow.
HRESULT Table::Update(IQueryFilter* filter, VARIANT_BOOL, ICursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    *cursor = nullptr;
    return GuardedCall([&] {
        Selection selection = Select(filter, true);
        // All IDs are collected before the cursor is made, so this selection is over by the time
        // the first row is written.
        std::vector<LONG> oids;
        while (selection.Next())
            oids.push_back(sqlite3_column_int(selection.statement->Handle(), 0));
        return UpdateCursor::CreateInstance(IID_ICursor, reinterpret_cast<void**>(cursor), this, std::move(oids));
    });
}

HRESULT Table::Insert(VARIANT_BOOL, ICursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    return InsertCursor::CreateInstance(IID_ICursor, reinterpret_cast<void**>(cursor), this);
}

// Joins up to three conditions with AND. A filter with a where clause, an ID set of 4 and 9 and a
// geometry gives: ID in the matched IDs, AND ID IN (4,9), AND the bounds condition. A null filter
// or one without conditions gives an empty string, which selects the whole table.
std::string Table::WhereOf(IQueryFilter* filter, const ShapeFilter* shapes, std::wstring* clause) const
{
    clause->clear();
    if (!filter)
        return std::string();
    std::vector<std::string> terms;
    BString text;
    ThrowIfFailed(filter->get_WhereClause(&text));
    if (text && text[0]) {
        *clause = static_cast<const wchar_t*>(text);
        // The caller's clause does not enter this statement, only the IDs it matched, as a
        // parameter. Searches with different clauses therefore share one text and can reuse the
        // kept statement.
        terms.push_back(QuoteName(m_schema.fields[0].name) + " IN (SELECT value FROM json_each(" + c_matchingIds + "))");
    }
    ComPtr<IFIDSet> ids;
    if (auto limited = QueryTo<IQueryFilterFIDSet>(filter))
        ThrowIfFailed(limited->get_FIDSet(ids.Put()));
    if (ids) {
        std::string list;
        // The set may have been walked before, and would then go on from where it stopped.
        ThrowIfFailed(ids->Reset());
        LONG id = -1;
        while (ids->Next(&id) == S_OK) {
            if (!list.empty())
                list += ',';
            list += std::to_string(id);
        }
        // An empty set gives IN (), which SQLite accepts and which matches no row; without a set
        // there is no limit at all. The IDs are part of the text, so another set means another
        // statement.
        terms.push_back(QuoteName(m_schema.fields[0].name) + " IN (" + list + ")");
    }
    if (shapes)
        terms.push_back(shapes->Prefilter());
    std::string where;
    for (const std::string& term : terms)
        where += (where.empty() ? " WHERE " : " AND ") + term;
    return where;
}

// The clause runs in a statement of its own, held to the bounds of text from others, and the rows'
// values are read by the library's own statement: a stored shape may be far longer than any value
// a filter needs to make.
std::string Table::MatchingIds(const std::wstring& clause) const
{
    // Comes before anything else, as the clause is pasted into the SQL below as it stands.
    CheckExpressionText(clause);
    std::unique_ptr<Statement> statement;
    {
        // In force while the clause is compiled, and lifted at the end of this block, before the
        // statement is stepped.
        const Database::Confined confined(*m_database, {m_schema.table});
        statement = std::make_unique<Statement>(*m_database, "SELECT " + QuoteName(m_schema.fields[0].name) +
                                                                 " FROM " + QuoteName(m_schema.table) + " WHERE (" +
                                                                 WideToUtf8(clause) + ")");
    }
    // IDs 4 and 9 give [4,9]. No match gives [], from which json_each makes no rows, so the
    // selection is empty and not unlimited. A length above 1 means that an ID already follows the
    // bracket.
    std::string ids = "[";
    while (statement->Step()) {
        if (ids.size() > 1)
            ids += ',';
        ids += std::to_string(sqlite3_column_int64(statement->Handle(), 0));
    }
    return ids + "]";
}

// Builds the text first, then finds or prepares its statement, then binds. The text has to be
// complete before the lookup, since a kept statement is recognized by its whole text.
Selection Table::Select(IQueryFilter* filter, bool oidsOnly) const
{
    Selection selection;
    selection.shapes = ShapeFilter::Of(filter, m_schema);
    std::string select = m_schema.SelectAll();
    selection.shapeColumn = m_shapeField;
    if (oidsOnly) {
        select = "SELECT " + QuoteName(m_schema.fields[0].name);
        // The exact test needs the shape even when only IDs are wanted, so it is selected as the
        // second column, and shapeColumn changes from the field's position to 1.
        if (selection.shapes) {
            select += ", " + QuoteName(m_schema.fields[static_cast<size_t>(selection.shapeColumn)].name);
            selection.shapeColumn = 1;
        }
        select += " FROM " + QuoteName(m_schema.table);
    }
    std::wstring clause;
    const std::string sql =
        select + WhereOf(filter, selection.shapes.get(), &clause) + " ORDER BY " + QuoteName(m_schema.fields[0].name);
    // Run before the kept statement is taken, so that a clause that fails leaves that statement
    // with the table.
    const std::string matching = clause.empty() ? std::string() : MatchingIds(clause);
    std::unique_ptr<Statement> statement = TakeStatement(sql);
    if (!statement)
        statement = std::make_unique<Statement>(*m_database, sql);
    // A reused statement still carries the values of the search before, as a reset does not clear
    // bindings. Each parameter in the text must therefore be bound anew here and below.
    if (selection.shapes)
        selection.shapes->Bind(statement->Handle());
    if (!clause.empty())
        BindMatchingIds(statement->Handle(), matching);
    // From here on the deleter gives the statement back to this table under its text, whichever
    // way the selection ends.
    selection.statement = std::unique_ptr<Statement, ReturnStatement>(statement.release(), ReturnStatement{this, sql});
    return selection;
}

std::unique_ptr<Statement> Table::TakeStatement(const std::string& sql) const
{
    const std::lock_guard<std::mutex> lock(m_keptMutex);
    if (!m_kept || m_keptSql != sql)
        return nullptr;
    // Moving it out leaves m_kept empty, so two cursors open at once on the same text do not share
    // a statement: the second finds nothing and prepares its own.
    return std::move(m_kept);
}

void Table::KeepStatement(const std::string& sql, std::unique_ptr<Statement> statement) const noexcept
{
    // A statement that stepped holds its read lock until it is reset.
    statement->Reset();
    const std::lock_guard<std::mutex> lock(m_keptMutex);
    try {
        m_keptSql = sql;
        m_kept = std::move(statement);
    } catch (...) {
        // Copying the text can run out of memory, and nothing may be thrown from here, as a
        // deleter calls this. Dropping the statement keeps text and statement from disagreeing;
        // the next selection prepares a new one.
        m_kept.reset();
    }
}

void Table::SetFootprint(std::vector<VARIANT>& values) const
{
    if (m_rasterField < 0 || m_shapeField < 0)
        return;
    const Field& shapeField = ShapeFieldOf();
    ComPtr<IGeometry> footprint =
        FootprintOf(values[static_cast<size_t>(m_rasterField)], shapeField.reference.Get());
    // Without a footprint the shape given by the caller stays as it is.
    if (!footprint)
        return;
    VARIANT& shape = values[static_cast<size_t>(m_shapeField)];
    // Assigning to the fields of a variant does not release what it held, so the old shape is
    // cleared first. The reference detached below then belongs to the variant and is released with
    // it.
    VariantClear(&shape);
    shape.vt = VT_UNKNOWN;
    shape.punkVal = footprint.As<IUnknown>().Detach();
}

// Expects one value per field and ignores slot 0. The footprint is set first, so that the row and
// the shape index get the same shape, and the index comes last, because a new row's ID is known
// only after the insert.
LONG Table::Write(LONG oid, std::vector<VARIANT>& values)
{
    SetFootprint(values);
    // Done before the UPDATE, while the row still holds its old values.
    if (oid >= 0)
        ForgetRasterValues(*m_database, m_schema, oid);
    const auto& fields = m_schema.fields;
    std::unique_ptr<Statement> update;
    Statement* statement = nullptr;
    if (oid < 0) {
        if (!m_insert) {
            std::string columns, parameters;
            for (size_t i = 1; i < fields.size(); ++i) {
                // Parameter numbers equal field positions, which the binding loop below relies on:
                // with fields ID, NAME and SHAPE the columns are NAME and SHAPE, with ?1 and ?2.
                columns += (i > 1 ? ", " : "") + QuoteName(fields[i].name);
                parameters += (i > 1 ? ", ?" : "?") + std::to_string(i);
            }
            // A table with only an object ID has no columns to list, and SQLite does not accept an
            // empty column list, hence DEFAULT VALUES.
            const std::string sql = fields.size() > 1
                                        ? "INSERT INTO " + QuoteName(m_schema.table) + " (" + columns + ") VALUES (" +
                                              parameters + ")"
                                        : "INSERT INTO " + QuoteName(m_schema.table) + " DEFAULT VALUES";
            m_insert = std::make_unique<Statement>(*m_database, sql);
        }
        statement = m_insert.get();
    } else {
        std::string assignments;
        for (size_t i = 1; i < fields.size(); ++i)
            assignments += (i > 1 ? ", " : "") + QuoteName(fields[i].name) + " = ?" + std::to_string(i);
        // With no field besides the object ID there is nothing to set, and an UPDATE without
        // assignments would not parse.
        if (assignments.empty())
            return oid;
        // The ID takes the number after the last value: with three fields the values are ?1 and
        // ?2, and the ID is ?3.
        update = std::make_unique<Statement>(*m_database, "UPDATE " + QuoteName(m_schema.table) + " SET " +
                                                              assignments + " WHERE " + QuoteName(fields[0].name) +
                                                              " = ?" + std::to_string(fields.size()));
        sqlite3_bind_int64(update->Handle(), static_cast<int>(fields.size()), oid);
        statement = update.get();
    }
    // Resets the statement even when binding or stepping throws. The insert statement is used
    // again, and SQLite refuses to bind to one that has been stepped and not reset. Declared after
    // update, it runs before that statement is destroyed.
    struct Rewind {
        Statement* statement;
        ~Rewind() { statement->Reset(); }
    } rewind{statement};
    for (size_t i = 1; i < fields.size(); ++i)
        BindValue(*m_database, statement->Handle(), static_cast<int>(i), fields[i], values[i]);
    statement->Step();
    // Read before IndexShape, whose own insert runs on the same connection and may change the last
    // row ID.
    const LONG written = oid < 0 ? static_cast<LONG>(sqlite3_last_insert_rowid(m_database->Handle())) : oid;
    if (m_shapeField >= 0)
        IndexShape(*m_database, m_schema, written, values[static_cast<size_t>(m_shapeField)], &m_indexShape);
    return written;
}

// Takes the raster values first, while the row still exists, then the row and its index entry. An
// ID without a row is no error, as the DELETE then matches nothing.
void Table::Remove(LONG oid)
{
    ForgetRasterValues(*m_database, m_schema, oid);
    Statement statement(*m_database,
                        "DELETE FROM " + QuoteName(m_schema.table) + " WHERE " + QuoteName(m_schema.fields[0].name) + " = ?1");
    sqlite3_bind_int64(statement.Handle(), 1, oid);
    statement.Step();
    if (m_shapeField >= 0)
        UnindexShape(*m_database, m_schema, oid);
}

bool Table::BeginInserts()
{
    // Autocommit is off while a transaction is open on the connection. SQLite does not nest BEGIN,
    // so the inserts join the open transaction and the caller learns that the commit is not its to
    // make.
    if (!sqlite3_get_autocommit(m_database->Handle()))
        return false;
    m_database->Execute("BEGIN");
    return true;
}

void Table::CommitInserts() { m_database->Execute("COMMIT"); }

}  // namespace

// The schema must have the object ID as its first field, since fields[0] is used as such without a
// check. The caller receives the only reference to the new table.
ComPtr<ITable> OpenTable(std::shared_ptr<Database> database, Schema schema, IWorkspace* workspace)
{
    ComPtr<ITable> table;
    ThrowIfFailed(Table::CreateInstance(IID_ITable, table.PutVoid(), std::move(database), std::move(schema), workspace));
    return table;
}

}  // namespace store
