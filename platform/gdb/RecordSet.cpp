// Record sets (CLSID_RecordSet): a table copied with its rows into a database in memory of its
// own, so that the copy outlives its source and travels inside the stream of whatever holds it.
//
// Stream form (after the value objects' version 1): the table name, then the database itself as
// an int32 byte count and SQLite's serialised bytes (an empty name and no bytes before set-up).
// XML form (type "RecordSet"): the elements TableName and Data (the same bytes, base64). The
// bytes are checked whole before use.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/Variant.h"
#include "platform/framework/XmlValue.h"
#include "platform/gdb/StoreSpatial.h"
#include "platform/gdb/StoreTable.h"
#include "platform/gdb/StoreWorkspace.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/winbase.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Names a table made from fields alone, and a copy whose source offers no usable name.
constexpr const wchar_t* c_defaultName = L"RecordSet";

// A table that is no dataset, fails to tell its name or has an empty one gets the default name
// instead of an error.
std::wstring NameOf(ITable* table)
{
    BString name;
    if (auto dataset = QueryTo<IDataset>(table); dataset && SUCCEEDED(dataset->get_Name(&name)) && name && name[0])
        return static_cast<const wchar_t*>(name);
    return c_defaultName;
}

// The statement that inserts a row with its object ID (NULL: a new one).
std::string InsertWithOid(const store::Schema& schema)
{
    std::string columns, parameters;
    // Two fields ID and NAME give the columns ID, NAME and the parameters ?1, ?2, with the names
    // quoted. Field i is always parameter i + 1, which CopyRows relies on when it binds.
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        columns += (i ? ", " : "") + store::QuoteName(schema.fields[i].name);
        parameters += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    return "INSERT INTO " + store::QuoteName(schema.table) + " (" + columns + ") VALUES (" + parameters + ")";
}

// The source's positions of the copy's fields, by name.
std::vector<LONG> SourcePositions(ITable* source, const store::Schema& schema)
{
    // Entry 0 stays -1: the first field is the object ID, which CopyRows takes from get_OID
    // instead of looking it up by name.
    std::vector<LONG> positions(schema.fields.size(), -1);
    for (size_t i = 1; i < schema.fields.size(); ++i)
        ThrowIfFailed(source->FindField(BString(schema.fields[i].name.c_str()), &positions[i]));
    return positions;
}

// Copies the rows the filter selects, reusing one insert statement, and adds each shape to the
// spatial index as its row goes in.
void CopyRows(ITable* source, IQueryFilter* filter, store::Database& database, const store::Schema& schema)
{
    const std::vector<LONG> positions = SourcePositions(source, schema);
    const LONG shapeField = store::ShapeField(schema);
    ComPtr<ICursor> cursor;
    ThrowIfFailed(source->Search(filter, VARIANT_TRUE, cursor.Put()));
    if (!cursor)
        throw E_FAIL;
    store::Statement insert(database, InsertWithOid(schema));
    // One transaction spans all the rows, so an exception leaves none of them behind, and SQLite
    // need not commit row by row.
    database.Execute("BEGIN");
    try {
        ComPtr<IRow> row;
        while (cursor->NextRow(row.Put()) == S_OK && row) {
            LONG oid = -1;
            // Binding the source's ID lets the copied row keep it.
            if (SUCCEEDED(row->get_OID(&oid)) && oid >= 0)
                sqlite3_bind_int64(insert.Handle(), 1, oid);
            for (size_t i = 1; i < schema.fields.size(); ++i) {
                VARIANT value;
                VariantInit(&value);
                // With a negative position the value stays VT_EMPTY, and that is what gets bound.
                if (positions[i] >= 0)
                    ThrowIfFailed(row->get_Value(positions[i], &value));
                // Frees the value at the end of each pass, also when BindValue throws.
                struct Clear {
                    VARIANT& value;
                    ~Clear() { VariantClear(&value); }
                } clear{value};
                store::BindValue(database, insert.Handle(), static_cast<int>(i + 1), schema.fields[i], value);
            }
            insert.Step();
            insert.Reset();
            // Must follow the insert, because the index entry needs the row's ID, and SQLite
            // reports that only for the latest insert on this connection. The shape is read again
            // since the loop above has already freed its value.
            if (shapeField >= 0) {
                Variant shape;
                ThrowIfFailed(row->get_Value(positions[static_cast<size_t>(shapeField)], &shape));
                store::IndexShape(database, schema, static_cast<LONG>(sqlite3_last_insert_rowid(database.Handle())), shape);
            }
        }
        database.Execute("COMMIT");
    } catch (...) {
        // Called directly with its result ignored, so that the error that stopped the copy is the
        // one rethrown.
        sqlite3_exec(database.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// The database, the table opened on it and the table's name change together: Adopt sets all three
// and Restore may clear them. Until one is adopted, the fields, row buffer and insert calls answer
// E_FAIL.
class RecordSet final
    : public PlatformObject<RecordSet, IRecordSet2, IRecordSetInit, PersistValue<RecordSet>, XmlValue<RecordSet>> {
public:
    const CLSID& ClassId() const { return CLSID_RecordSet; }
    static LPCWSTR XmlType() { return L"RecordSet"; }

    HRESULT get_Table(ITable** table) override { return GetOutObject(m_table, table); }
    HRESULT get_Fields(IFields** fields) override
    {
        if (!fields)
            return E_POINTER;
        *fields = nullptr;
        return m_table ? m_table->get_Fields(fields) : E_FAIL;
    }
    // Has no rows to fetch, as SetSourceTable has already copied them; it only tells whether there
    // is a table.
    HRESULT TakeRows() override { return m_table ? S_OK : E_FAIL; }

    // The new database is filled on the side and adopted last, so a failure while copying leaves
    // the earlier table in place.
    HRESULT SetSourceTable(ITable* table, IQueryFilter* filter) override
    {
        if (!table)
            return E_INVALIDARG;
        return GuardedCall([&] {
            ComPtr<IFields> fields;
            ThrowIfFailed(table->get_Fields(fields.Put()));
            auto database = store::Database::Open(std::wstring(), store::Database::Access::Create);
            const store::Schema schema = store::CreateTable(*database, NameOf(table), fields.Get());
            CopyRows(table, filter, *database, schema);
            Adopt(std::move(database), schema);
            return S_OK;
        });
    }
    // Replaces whatever was held with an empty table of the default name.
    HRESULT CreateTable(IFields* fields) override
    {
        if (!fields)
            return E_INVALIDARG;
        return GuardedCall([&] {
            auto database = store::Database::Open(std::wstring(), store::Database::Access::Create);
            const store::Schema schema = store::CreateTable(*database, c_defaultName, fields);
            Adopt(std::move(database), schema);
            return S_OK;
        });
    }
    HRESULT CreateRowBuffer(IRowBuffer** buffer) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = nullptr;
        return m_table ? m_table->CreateRowBuffer(buffer) : E_FAIL;
    }
    // New rows go into the record set's own table, not into the source it was copied from.
    HRESULT Insert(ICursor** cursor) override
    {
        if (!cursor)
            return E_POINTER;
        *cursor = nullptr;
        return m_table ? m_table->Insert(VARIANT_TRUE, cursor) : E_FAIL;
    }

    // A record set not set up saves no table and no bytes.
    void SaveData(IStream* stream, BOOL)
    {
        // LoadData reads in this same order, name before bytes, so the two must change together.
        persist::WriteText(stream, m_tableName);
        persist::WriteValues(stream, Bytes());
    }
    void LoadData(IStream* stream)
    {
        std::wstring name = persist::ReadText(stream);
        Restore(name, persist::ReadValues<unsigned char>(stream));
    }
    void WriteXml(IXMLSerializeData* data)
    {
        xml_value::Write(data, L"TableName", m_tableName);
        const std::vector<unsigned char> bytes = Bytes();
        // Made even for zero bytes, so the Data element is written for a record set not set up
        // too.
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!array)
            throw E_OUTOFMEMORY;
        Variant value;
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = array;
        void* memory = nullptr;
        ThrowIfFailed(SafeArrayAccessData(array, &memory));
        if (!bytes.empty())
            std::memcpy(memory, bytes.data(), bytes.size());
        // The lock has to go before the value is freed, since a locked array cannot be destroyed.
        SafeArrayUnaccessData(array);
        xml_value::Write(data, L"Data", value);
    }
    void ReadXml(IXMLSerializeData* data)
    {
        std::wstring name;
        xml_value::Read(data, L"TableName", &name);
        Variant value;
        std::vector<unsigned char> bytes;
        // A missing Data element leaves the bytes empty; with an empty name as well, Restore then
        // clears the record set. A value that is present must be a one-dimensional byte array.
        if (xml_value::Read(data, L"Data", static_cast<VARIANT*>(&value))) {
            if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray || SafeArrayGetDim(value.parray) != 1)
                throw E_FAIL;
            void* memory = nullptr;
            ThrowIfFailed(SafeArrayAccessData(value.parray, &memory));
            const auto* begin = static_cast<const unsigned char*>(memory);
            // With one dimension of one-byte elements, the element count of the first bound is the
            // full size in bytes.
            bytes.assign(begin, begin + value.parray->rgsabound[0].cElements);
            SafeArrayUnaccessData(value.parray);
        }
        Restore(name, bytes);
    }

private:
    // Before set-up this is an empty vector, which together with the empty name is the form
    // Restore recognises.
    std::vector<unsigned char> Bytes() const
    {
        return m_database ? m_database->ToBytes() : std::vector<unsigned char>();
    }
    void Restore(const std::wstring& name, const std::vector<unsigned char>& bytes)
    {
        // Only when both are empty does this mean a record set not set up, and loading it drops
        // any table held before. A name without bytes, or bytes without a name, goes on to
        // FromBytes.
        if (bytes.empty() && name.empty()) {
            m_database.reset();
            m_table.Reset();
            m_tableName.clear();
            return;
        }
        store::Schema schema;
        auto database = store::Database::FromBytes(bytes, name, &schema);
        Adopt(database, schema);
    }

    // The workspace and table are made first, while database is still valid; it is moved from only
    // afterwards. The name comes from the schema, so the saved name is that of the table opened.
    void Adopt(std::shared_ptr<store::Database> database, const store::Schema& schema)
    {
        auto workspace = store::CreateWorkspace(database, CLSID_InMemoryWorkspaceFactory);
        m_table = store::OpenTable(database, schema, workspace.Get());
        m_database = std::move(database);
        m_tableName = schema.table;
    }

    std::shared_ptr<store::Database> m_database;
    std::wstring m_tableName;
    ComPtr<ITable> m_table;
};

}  // namespace

TOVI_PLATFORM_VALUE_CLASS(CLSID_RecordSet, RecordSet)
