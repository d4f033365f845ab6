/*
 * Keeps feature tables in a SQLite database, with a __fields table that records what SQLite's own
 * column types cannot: aliases, field types, geometry types and spatial references. Database::Open
 * prepares a connection and hooks in Authorize and Overdue, which SQLite calls back while
 * preparing and running statements. Statement wraps one prepared statement; made under a Confined
 * scope it counts as foreign and runs under extra limits on time, value length and heap.
 * CreateTable, LoadSchema and DropTable manage tables, and BindValue and ReadValue carry VARIANTs
 * in and out. Errors travel as thrown HRESULTs, and a Database must outlive its statements.
 */
#include "platform/gdb/StoreDatabase.h"

#include "interfaces/system.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/afcore.h"
#include "platform/gdb/StoreFunctions.h"
#include "platform/gdb/StoreGuard.h"
#include "platform/gdb/StoreSpatial.h"
#include "platform/win/FileKind.h"
#include "platform/win/winbase.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace store {

namespace {

// How long SQLite keeps retrying on a locked database before the call fails.
constexpr int c_busyMilliseconds = 5000;
// How long one step of a statement may run, and all the steps of a statement holding text from
// others together: far beyond a search of a large catalog, short enough that a hostile query fails
// rather than holds its caller.
constexpr std::chrono::seconds c_stepTime{5};
// Virtual-machine instructions between two looks at the clock.
constexpr int c_progressInstructions = 10000;
// The bounds of the work on a statement holding text from others: a value as long as a filter can
// need, and the memory of a few hundred such values.
constexpr int c_foreignValueBytes = 1024 * 1024;
constexpr sqlite3_int64 c_foreignWorkBytes = 256LL * 1024 * 1024;

// The engine's heap is the process's, so its bound is too: while work from others runs (on any
// connection of any thread), the heap may grow by c_foreignWorkBytes beyond what it held when the
// first of it began. The engine's progress handler cannot bound it: it is asked at jumps only, a
// row of many values is made without one, and a statement is prepared without any.
std::mutex g_foreignHeapMutex;
// The number of ForeignWork objects alive in the process. Guarded by g_foreignHeapMutex, as is the
// saved limit below, which has a meaning only while this is above zero.
int g_foreignWork = 0;
sqlite3_int64 g_heapLimitBefore = 0;

// Raw ticks of the steady clock, so that a deadline fits into an atomic integer. StartStep and
// Overdue must both use this unit.
long long Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Used on both sides of the table-name comparison in Authorize. The unsigned char parameter
// matters: tolower is undefined for negative values, which UTF-8 bytes can be as plain char.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Turns SQLite codes into thrown HRESULTs. ROW and DONE are the normal answers of a step, so they
// pass.
void Check(int code)
{
    if (code == SQLITE_NOMEM)
        throw E_OUTOFMEMORY;
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        throw E_FAIL;
}

std::wstring Text(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

std::wstring ColumnText(sqlite3_stmt* statement, int column)
{
    // The text must be fetched before its byte count: this call may convert the value to UTF-8,
    // and the count is that of the converted form. A NULL column gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? Utf8ToWide(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::wstring();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when this
// returns. Parameter indexes start at 1, column indexes at 0.
void BindText(sqlite3_stmt* statement, int index, const std::wstring& text)
{
    const std::string utf8 = WideToUtf8(text);
    Check(sqlite3_bind_text(statement, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

void BindBytes(sqlite3_stmt* statement, int index, const void* bytes, size_t size)
{
    // A null pointer would bind NULL instead of a blob of no bytes, and an empty vector may hand
    // one over, so another address is passed in its place.
    Check(sqlite3_bind_blob64(statement, index, bytes ? bytes : "", size, SQLITE_TRANSIENT));
}

// An empty blob comes back as a null pointer with a count of 0, which makes an empty vector.
std::vector<unsigned char> ColumnBytes(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
    return std::vector<unsigned char>(bytes, bytes + sqlite3_column_bytes(statement, column));
}

// Objects other than geometries and blobs are kept in their persisted form.
std::vector<unsigned char> PersistedBytes(IUnknown* object)
{
    ComPtr<IStream> stream = CreateObject<IStream>(CLSID_MemoryBlobStream);
    ThrowIfFailed(SaveObject(object, stream.Get(), FALSE));
    BYTE* memory = nullptr;
    ULONG size = 0;
    ThrowIfFailed(stream.As<IMemoryBlobStream>()->get_Memory(&memory, &size));
    // The memory belongs to the stream, so it is copied before the stream is released.
    return std::vector<unsigned char>(memory, memory + size);
}

ComPtr<IMemoryBlobStream> BlobOf(const std::vector<unsigned char>& bytes)
{
    auto blob = CreateObject<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    ThrowIfFailed(AfStreamWrite(blob.Get(), bytes.data(), static_cast<ULONG>(bytes.size())));
    // Writing leaves the position at the end; without this seek a reader would find nothing.
    LARGE_INTEGER start{};
    ThrowIfFailed(blob->Seek(start, STREAM_SEEK_SET, nullptr));
    return blob;
}

// The counterpart of PersistedBytes: it creates whatever object the bytes describe and fills it
// from them.
ComPtr<IUnknown> LoadPersisted(const std::vector<unsigned char>& bytes)
{
    ComPtr<IUnknown> object;
    ThrowIfFailed(LoadObject(object.PutVoid(), IID_IUnknown, BlobOf(bytes).Get()));
    return object;
}

// A blob field accepts a byte array or a memory blob stream. Both are copied, and anything else is
// a type mismatch.
std::vector<unsigned char> BlobBytes(const VARIANT& value)
{
    if (value.vt == (VT_ARRAY | VT_UI1) && value.parray) {
        void* data = nullptr;
        ThrowIfFailed(SafeArrayAccessData(value.parray, &data));
        const size_t size = value.parray->rgsabound[0].cElements;
        std::vector<unsigned char> bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        SafeArrayUnaccessData(value.parray);
        return bytes;
    }
    auto blob = value.vt == VT_UNKNOWN ? QueryTo<IMemoryBlobStream>(value.punkVal) : ComPtr<IMemoryBlobStream>();
    if (!blob)
        throw DISP_E_TYPEMISMATCH;
    BYTE* memory = nullptr;
    ULONG size = 0;
    ThrowIfFailed(blob->get_Memory(&memory, &size));
    return std::vector<unsigned char>(memory, memory + size);
}

// The caller owns the result and must clear it when type is VT_BSTR; the numeric and date types
// hold nothing to free. A value that does not fit is thrown as an error, for example 70000 as
// VT_I2.
VARIANT Converted(const VARIANT& value, VARTYPE type)
{
    VARIANT converted;
    VariantInit(&converted);
    ThrowIfFailed(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, type));
    return converted;
}

bool IsIntegerType(toviFieldType type)
{
    return type == toviFieldTypeSmallInteger || type == toviFieldTypeInteger || type == toviFieldTypeOID;
}

const char* SqlType(toviFieldType type)
{
    if (IsIntegerType(type))
        return "INTEGER";
    switch (type) {
    case toviFieldTypeSingle:
    case toviFieldTypeDouble:
    case toviFieldTypeDate:
        return "REAL";
    case toviFieldTypeString:
        return "TEXT";
    // Raster fields land here although their cells hold integer keys. A BLOB column converts
    // nothing, so the key stays an integer, which ReadValue and ForgetRasterValues check for.
    default:
        return "BLOB";
    }
}

// Copies what the store keeps of a field. Geometry and raster fields share the one reference
// member, filled from whichever definition the field has.
Field FieldOf(IField* source)
{
    Field field;
    BString name, alias;
    ThrowIfFailed(source->get_Name(&name));
    ThrowIfFailed(source->get_Type(&field.type));
    ThrowIfFailed(source->get_AliasName(&alias));
    ThrowIfFailed(source->get_Length(&field.length));
    VARIANT_BOOL nullable = VARIANT_TRUE;
    ThrowIfFailed(source->get_IsNullable(&nullable));
    field.name = Text(name);
    field.alias = Text(alias);
    field.nullable = nullable != VARIANT_FALSE;
    ComPtr<IGeometryDef> definition;
    ThrowIfFailed(source->get_GeometryDef(definition.Put()));
    if (definition) {
        ThrowIfFailed(definition->get_GeometryType(&field.geometryType));
        ThrowIfFailed(definition->get_SpatialReference(field.reference.Put()));
    }
    ComPtr<IRasterDef> rasterDefinition;
    if (auto withRaster = QueryTo<IField2>(source); withRaster && field.type == toviFieldTypeRaster)
        ThrowIfFailed(withRaster->get_RasterDef(rasterDefinition.Put()));
    if (rasterDefinition)
        ThrowIfFailed(rasterDefinition->get_SpatialReference(field.reference.Put()));
    // LoadSchema applies the same type range when reading, so a field let through outside it could
    // be stored but not loaded again.
    if (field.name.empty() || field.type < toviFieldTypeSmallInteger || field.type > toviFieldTypeRaster)
        throw E_INVALIDARG;
    return field;
}

// The fields as given, the object-ID field moved first (a new "OBJECTID" when there is none).
std::vector<Field> OrderedFields(IFields* fields)
{
    LONG count = 0;
    if (!fields || FAILED(fields->get_FieldCount(&count)) || count <= 0)
        throw E_INVALIDARG;
    std::vector<Field> ordered;
    ordered.reserve(static_cast<size_t>(count) + 1);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        ThrowIfFailed(fields->get_Field(i, field.Put()));
        if (!field)
            throw E_INVALIDARG;
        ordered.push_back(FieldOf(field.Get()));
    }
    // Used when the caller gives no object-ID field. A field of another type already named
    // OBJECTID then fails the duplicate check below.
    Field oid{L"OBJECTID", L"OBJECTID", toviFieldTypeOID, 0, false, toviGeometryNull, {}};
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i].type == toviFieldTypeOID) {
            oid = ordered[i];
            // Taken out here and put in front below, the others keeping their order: Shape, ID,
            // Name becomes ID, Shape, Name. The rest of the store relies on fields[0] being the
            // object ID.
            ordered.erase(ordered.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    ordered.insert(ordered.begin(), oid);
    for (size_t i = 1; i < ordered.size(); ++i) {
        // A second object-ID field is refused, and so are names differing only in case, because
        // SQLite treats those as the same column.
        if (ordered[i].type == toviFieldTypeOID)
            throw E_INVALIDARG;
        for (size_t j = 0; j < i; ++j)
            if (_wcsicmp(ordered[i].name.c_str(), ordered[j].name.c_str()) == 0)
                throw E_INVALIDARG;
    }
    return ordered;
}

void EnsureMetadata(Database& database)
{
    // NOCASE on tbl makes every lookup by table name ignore case. The wording is part of the
    // format: StoredTable compares this text with the one in a stored database, so even a change
    // of spacing would make FromBytes refuse databases written before it.
    database.Execute("CREATE TABLE IF NOT EXISTS __fields (tbl TEXT NOT NULL COLLATE NOCASE, idx INTEGER NOT NULL, "
                     "name TEXT NOT NULL, alias TEXT, type INTEGER NOT NULL, length INTEGER, nullable INTEGER, "
                     "geometryType INTEGER, reference BLOB, PRIMARY KEY (tbl, idx))");
}

bool HasTable(const Database& database, const std::wstring& name)
{
    Statement statement(database, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    BindText(statement.Handle(), 1, name);
    return statement.Step();
}

// Writes one row of __fields; index is the field's position, which LoadSchema sorts by.
void RecordField(const Database& database, const std::wstring& table, size_t index, const Field& field)
{
    Statement statement(database, "INSERT INTO __fields VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    sqlite3_stmt* handle = statement.Handle();
    BindText(handle, 1, table);
    sqlite3_bind_int64(handle, 2, static_cast<sqlite3_int64>(index));
    BindText(handle, 3, field.name);
    BindText(handle, 4, field.alias);
    sqlite3_bind_int(handle, 5, field.type);
    sqlite3_bind_int(handle, 6, field.length);
    sqlite3_bind_int(handle, 7, field.nullable ? 1 : 0);
    sqlite3_bind_int(handle, 8, field.geometryType);
    // Without a reference parameter 9 stays unbound, which SQLite stores as NULL.
    if (field.reference) {
        const auto bytes = PersistedBytes(field.reference.Get());
        BindBytes(handle, 9, bytes.data(), bytes.size());
    }
    statement.Step();
}

// The schema entries (type, name, table, SQL) of the tables matching condition, in one text.
std::string SchemaEntries(const Database& database, const std::string& condition)
{
    // The condition is pasted into the SQL, so it must be the library's own text. The fixed order
    // makes the results of two databases comparable as plain strings.
    Statement entries(database, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE " + condition +
                                    " ORDER BY type, name");
    std::string text;
    while (entries.Step()) {
        for (int column = 0; column < 4; ++column) {
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(entries.Handle(), column));
            // A missing value gets a mark of its own so that it differs from an empty one; the
            // indexes SQLite makes by itself have no SQL text, for example.
            text += value ? std::string(value, static_cast<size_t>(sqlite3_column_bytes(entries.Handle(), column)))
                          : std::string("\x1e");
            text += '\x1f';
        }
        text += '\n';
    }
    return text;
}

// The table of a database from elsewhere, whose schema must be the one the library writes for it:
// its metadata table first (before a row of it is read), then everything.
Schema StoredTable(const Database& database, const std::wstring& name)
{
    // Builds the same table in an empty database in memory and compares the two schemas as text.
    // An extra table, view, trigger or index, or a differently worded one, shows up as a
    // difference.
    const std::string metadata = "tbl_name = '__fields' COLLATE NOCASE";
    const auto own = Database::Open(std::wstring(), Database::Access::Create);
    if (SchemaEntries(database, metadata) != SchemaEntries(*own, metadata))
        throw E_FAIL;
    const Schema schema = LoadSchema(database, name);
    // Uses the schema just read, so the comparison below tests whether the actual tables agree
    // with what __fields says about them.
    CreateTable(*own, schema.table, FieldsOf(schema).Get());
    if (SchemaEntries(database, "1") != SchemaEntries(*own, "1"))
        throw E_FAIL;
    return schema;
}

}  // namespace

// Takes over the handle. The serial starts at 1 and is unique among the databases of the process.
Database::Database(sqlite3* handle, std::wstring path) : m_handle(handle), m_path(std::move(path))
{
    static std::atomic<unsigned long long> serials{0};
    m_serial = ++serials;
}

// sqlite3_close refuses while a statement is still open, so every Statement must be gone by now. A
// null handle is accepted.
Database::~Database() { sqlite3_close(m_handle); }

// Holds the confinement lock for its whole life, so one thread at a time is confined on a
// database. The table list is complete before the thread id is published, because Authorize reads
// the list without taking the lock. Names are stored in lower case to match the lookup there.
Database::Confined::Confined(const Database& database, const std::vector<std::wstring>& tables)
    : m_database(database), m_lock(database.m_confinedMutex)
{
    m_database.m_readable.clear();
    for (const std::wstring& table : tables)
        m_database.m_readable.push_back(Lower(WideToUtf8(table)));
    m_database.m_confinedThread = std::this_thread::get_id();
}

Database::Confined::~Confined()
{
    // The reverse of the constructor: the id goes first, then the list. The lock is released after
    // this body, when the members are destroyed.
    m_database.m_confinedThread = std::thread::id();
    m_database.m_readable.clear();
}

// The library's own statements run as written; a confined one may select, read its tables'
// columns in the main database (not through a view or trigger) and call expression functions.
int Database::Authorize(void* self, int action, const char* first, const char* second, const char* schema,
                        const char* inner)
{
    const auto* database = static_cast<const Database*>(self);
    // Other threads on the same connection are not confined and return here before the table list
    // is touched.
    if (database->m_confinedThread.load() != std::this_thread::get_id())
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        // For a function call SQLite passes the function's name in the second argument.
        return IsExpressionFunction(second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_READ: {
        // A table read for its rows alone comes without its database's name.
        const bool readable = first && !inner && (!schema || std::strcmp(schema, "main") == 0) &&
                              std::find(database->m_readable.begin(), database->m_readable.end(), Lower(first)) !=
                                  database->m_readable.end();
        return readable ? SQLITE_OK : SQLITE_DENY;
    }
    default:
        return SQLITE_DENY;
    }
}

// The progress callback. A non-zero answer makes SQLite interrupt the running statement, which
// Check then turns into E_FAIL.
int Database::Overdue(void* self) { return Now() > static_cast<const Database*>(self)->m_stepDeadline.load() ? 1 : 0; }

// Lowers two limits while foreign text is prepared or stepped. The value length belongs to the
// connection, and sqlite3_limit returns the old one, kept for the destructor. The heap limit
// belongs to the process, so only the first of several overlapping objects sets it.
Database::ForeignWork::ForeignWork(const Database& database)
    : m_database(database), m_length(sqlite3_limit(database.Handle(), SQLITE_LIMIT_LENGTH, c_foreignValueBytes))
{
    const std::lock_guard<std::mutex> lock(g_foreignHeapMutex);
    if (g_foreignWork++ == 0) {
        // A negative argument only asks for the limit. With 10 MB in use at this point, the new
        // limit is 266 MB.
        g_heapLimitBefore = sqlite3_hard_heap_limit64(-1);
        sqlite3_hard_heap_limit64(sqlite3_memory_used() + c_foreignWorkBytes);
    }
}

Database::ForeignWork::~ForeignWork()
{
    {
        const std::lock_guard<std::mutex> lock(g_foreignHeapMutex);
        // The last one to end restores the limit, in whatever order the objects go away.
        if (--g_foreignWork == 0)
            sqlite3_hard_heap_limit64(g_heapLimitBefore);
    }
    sqlite3_limit(m_database.Handle(), SQLITE_LIMIT_LENGTH, m_length);
}

// Must run before SQLite is entered, since Overdue measures against this deadline. The allowance
// can shorten the step time but not extend it: 2 seconds stay 2, anything above 5 becomes 5.
void Database::StartStep(std::chrono::steady_clock::duration allowance) const
{
    const auto stepTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(c_stepTime);
    m_stepDeadline = Now() + std::min(stepTime, allowance).count();
}

// An empty path opens a private database in memory, which is writable whatever the access asked
// for. Only Access::Create and the in-memory case may create a database; otherwise a missing file
// is an error. Symbolic links are not followed.
std::shared_ptr<Database> Database::Open(const std::wstring& path, Access access)
{
    sqlite3* handle = nullptr;
    const bool readOnly = access == Access::ReadOnly && !path.empty();
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      (access == Access::Create || path.empty() ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW;
    const std::string name = path.empty() ? std::string(":memory:") : WideToUtf8(path);
    if (IsSpecialFile(name))
        throw E_FAIL;
    const int code = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
    // The handle is wrapped before the code is checked because SQLite may return one even when
    // opening fails, and it still has to be closed.
    std::shared_ptr<Database> database(new Database(handle, path));
    if (code != SQLITE_OK)
        throw code == SQLITE_NOMEM ? E_OUTOFMEMORY : E_FAIL;
    sqlite3_busy_timeout(handle, c_busyMilliseconds);
    Defend(handle);
    RegisterLinearTextFunctions(handle);
    // The callbacks get a raw pointer to the Database. It stays good because the destructor closes
    // the handle that would call them.
    Check(sqlite3_set_authorizer(handle, &Database::Authorize, database.get()));
    sqlite3_progress_handler(handle, c_progressInstructions, &Database::Overdue, database.get());
    // Comes after the handlers are installed, so this statement runs under them too. A read-only
    // database is left as it is.
    if (!readOnly)
        EnsureMetadata(*database);
    return database;
}

// Loads a database written by ToBytes into memory and fills schema for its table. The bytes
// replace the whole content of the newly opened database, including the metadata table Open has
// just made.
std::shared_ptr<Database> Database::FromBytes(const std::vector<unsigned char>& bytes, const std::wstring& table,
                                              Schema* schema)
{
    if (bytes.empty())
        throw E_FAIL;
    std::shared_ptr<Database> database = Open(std::wstring(), Access::Create);
    // Must come from SQLite's allocator: FREEONCLOSE hands the buffer to sqlite3_free, and
    // RESIZEABLE lets SQLite reallocate it when the database grows.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
    if (!copy)
        throw E_OUTOFMEMORY;
    std::memcpy(copy, bytes.data(), bytes.size());
    // The copy belongs to SQLite from here on, whatever the answer.
    if (sqlite3_deserialize(database->Handle(), "main", copy, static_cast<sqlite3_int64>(bytes.size()),
                            static_cast<sqlite3_int64>(bytes.size()),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        throw E_FAIL;
    // Bytes from a stream are not trusted: what is not the library's own table, and a damaged
    // database, are refused here, not met later.
    try {
        *schema = StoredTable(*database, table);
    } catch (HRESULT) {
        // One code for every cause, so a missing table, which LoadSchema reports as E_INVALIDARG,
        // is not mistaken for a bad argument of the caller.
        throw E_FAIL;
    }
    Statement check(*database, "PRAGMA integrity_check");
    if (!check.Step() || ColumnText(check.Handle(), 0) != L"ok")
        throw E_FAIL;
    return database;
}

// Raster objects are not part of the result: their cells hold only keys into m_objects, which
// stays with this Database.
std::vector<unsigned char> Database::ToBytes() const
{
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(m_handle, "main", &size, 0);
    if (!bytes)
        throw E_OUTOFMEMORY;
    std::vector<unsigned char> copy(bytes, bytes + size);
    sqlite3_free(bytes);
    return copy;
}

// Holds a reference to the object and returns the key to store in its cell. Keys count up and are
// not reused, so an old key cannot lead to a newer object.
sqlite3_int64 Database::Keep(IUnknown* object)
{
    std::lock_guard<std::mutex> lock(m_objectsMutex);
    const sqlite3_int64 key = m_nextObject++;
    m_objects.emplace(key, ComPtr<IUnknown>(object));
    return key;
}

// The reference is added under the lock, so the object survives a Forget on another thread. An
// unknown key gives NULL.
ComPtr<IUnknown> Database::Kept(sqlite3_int64 key) const
{
    std::lock_guard<std::mutex> lock(m_objectsMutex);
    const auto found = m_objects.find(key);
    return found == m_objects.end() ? ComPtr<IUnknown>() : found->second;
}

void Database::Forget(sqlite3_int64 key)
{
    // Declared outside the locked block so that it is destroyed after the lock is released. An
    // unknown key is ignored.
    ComPtr<IUnknown> released;
    {
        std::lock_guard<std::mutex> lock(m_objectsMutex);
        const auto found = m_objects.find(key);
        if (found == m_objects.end())
            return;
        released = std::move(found->second);
        m_objects.erase(found);
    }
    // The object goes outside the lock: its release may reach this database again.
}

// For statements without parameters or results. The text may hold several, and they all share one
// deadline.
void Database::Execute(const char* sql)
{
    StartStep();
    Check(sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr));
}

// A number to compare with an earlier one from the same connection. data_version moves when
// another connection commits, total_changes when this one changes rows; either alone would miss
// the other's changes.
unsigned long long Database::ChangeStamp() const
{
    // Each count only grows, so their sum moves whenever either does.
    Statement version(*this, "PRAGMA data_version");
    if (!version.Step())
        throw E_FAIL;
    return static_cast<unsigned long long>(sqlite3_column_int64(version.Handle(), 0)) +
           static_cast<unsigned long long>(sqlite3_total_changes64(m_handle));
}

// Whether the statement is foreign is fixed here for its whole life, so it keeps its limits even
// when stepped after the Confined scope has ended.
Statement::Statement(const Database& database, const std::string& sql)
    : m_database(database), m_foreign(database.ConfinedHere())
{
    const char* tail = nullptr;
    int code = SQLITE_OK;
    {
        // The limits cover the preparation only and are lifted at the end of this block, before
        // any error is raised. StepForeign sets them again for each step.
        std::optional<Database::ForeignWork> bounds;
        if (m_foreign)
            bounds.emplace(m_database);
        code = sqlite3_prepare_v2(m_database.Handle(), sql.c_str(), static_cast<int>(sql.size()), &m_handle, &tail);
    }
    // A where clause SQLite cannot read is the caller's mistake, and so is one that ends the
    // statement to start another or reaches beyond what it may.
    if (code == SQLITE_ERROR || code == SQLITE_AUTH)
        throw E_INVALIDARG;
    Check(code);
    // SQLite prepares the first statement and points tail behind it. White space there is fine,
    // but "SELECT 1; SELECT 2" is refused.
    while (tail && *tail && std::isspace(static_cast<unsigned char>(*tail)))
        ++tail;
    if (tail && *tail) {
        // The destructor does not run for an object whose constructor throws, so the statement is
        // finalized by hand.
        sqlite3_finalize(std::exchange(m_handle, nullptr));
        throw E_INVALIDARG;
    }
}

Statement::~Statement() { sqlite3_finalize(m_handle); }

// True when a row is ready to be read, false when the statement is done. Failures are thrown.
bool Statement::Step()
{
    int code = SQLITE_OK;
    if (m_foreign) {
        code = StepForeign();
    } else {
        m_database.StartStep();
        code = sqlite3_step(m_handle);
    }
    Check(code);
    return code == SQLITE_ROW;
}

// All steps of a foreign statement share one time budget: after 3 seconds of stepping the next
// step gets 2. The time the caller spends between steps is not counted.
int Statement::StepForeign()
{
    const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(c_stepTime) - m_stepped;
    if (left <= std::chrono::steady_clock::duration::zero())
        throw E_FAIL;
    const auto start = std::chrono::steady_clock::now();
    m_database.StartStep(left);
    // Lives until the return, so the length and heap limits hold during the step.
    const Database::ForeignWork bounds(m_database);
    const int code = sqlite3_step(m_handle);
    m_stepped += std::chrono::steady_clock::now() - start;
    return code;
}

// Makes the statement ready to run again with new values. SQLite keeps bindings across a reset, so
// they are cleared and a parameter not bound again is NULL. The time already used by a foreign
// statement is not given back.
void Statement::Reset()
{
    sqlite3_reset(m_handle);
    sqlite3_clear_bindings(m_handle);
}

// Ignores case, as SQLite does for column names. Returns -1 when no field has the name.
LONG Schema::Find(const std::wstring& name) const
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (_wcsicmp(fields[i].name.c_str(), name.c_str()) == 0)
            return static_cast<LONG>(i);
    return -1;
}

// Names the columns in schema order, so result column i belongs to fields[i] and can be passed to
// ReadValue with it.
std::string Schema::SelectAll() const
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < fields.size(); ++i)
        sql += (i ? ", " : "") + QuoteName(fields[i].name);
    return sql + " FROM " + QuoteName(table);
}

// Doubles inner quotes, so a"b becomes "a""b". Going byte by byte is fine in UTF-8, where the
// quote's byte does not occur inside a longer character.
std::string QuoteName(const std::wstring& name)
{
    std::string quoted = "\"";
    for (char c : WideToUtf8(name))
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

Schema CreateTable(Database& database, const std::wstring& name, IFields* fields)
{
    // The prefix __ is kept for the store's own tables such as __fields.
    if (name.empty() || HasTable(database, name) || name.rfind(L"__", 0) == 0)
        throw E_INVALIDARG;
    Schema schema{name, OrderedFields(fields)};
    // The object ID becomes SQLite's row id, and AUTOINCREMENT keeps the IDs of deleted rows from
    // being given out again.
    std::string sql = "CREATE TABLE " + QuoteName(name) + " (" + QuoteName(schema.fields[0].name) +
                      " INTEGER PRIMARY KEY AUTOINCREMENT";
    for (size_t i = 1; i < schema.fields.size(); ++i)
        sql += ", " + QuoteName(schema.fields[i].name) + " " + SqlType(schema.fields[i].type);
    sql += ")";
    // A savepoint also works inside a transaction that is already open, where BEGIN would fail. It
    // keeps the table, its __fields rows and its shape index together: all of them or none.
    database.Execute("SAVEPOINT create_table");
    try {
        database.Execute(sql.c_str());
        for (size_t i = 0; i < schema.fields.size(); ++i)
            RecordField(database, name, i, schema.fields[i]);
        if (ShapeField(schema) >= 0)
            CreateShapeIndex(database, schema);
        database.Execute("RELEASE create_table");
    } catch (...) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, hence the RELEASE. Its result
        // is ignored so that the first error is the one rethrown.
        sqlite3_exec(database.Handle(), "ROLLBACK TO create_table; RELEASE create_table", nullptr, nullptr, nullptr);
        throw;
    }
    return schema;
}

// Reads a table's fields back from __fields. The name matches without regard to case, and
// schema.table gets the spelling used at creation.
Schema LoadSchema(const Database& database, const std::wstring& name)
{
    Statement statement(database, "SELECT tbl, name, alias, type, length, nullable, geometryType, reference "
                                  "FROM __fields WHERE tbl = ?1 ORDER BY idx");
    BindText(statement.Handle(), 1, name);
    Schema schema;
    while (statement.Step()) {
        sqlite3_stmt* row = statement.Handle();
        schema.table = ColumnText(row, 0);
        Field field;
        field.name = ColumnText(row, 1);
        field.alias = ColumnText(row, 2);
        field.type = static_cast<toviFieldType>(sqlite3_column_int(row, 3));
        field.length = sqlite3_column_int(row, 4);
        field.nullable = sqlite3_column_int(row, 5) != 0;
        field.geometryType = static_cast<toviGeometryType>(sqlite3_column_int(row, 6));
        // The cast above accepts any integer, so the range is checked before the type is used to
        // pick a conversion.
        if (field.type < toviFieldTypeSmallInteger || field.type > toviFieldTypeRaster)
            throw E_FAIL;
        if (sqlite3_column_type(row, 7) == SQLITE_BLOB)
            field.reference = LoadPersisted(ColumnBytes(row, 7)).As<ISpatialReference>();
        schema.fields.push_back(std::move(field));
    }
    // No rows means that the table is unknown. An object ID in first place is what OrderedFields
    // guarantees on creation and what later code takes for granted.
    if (schema.fields.empty() || schema.fields[0].type != toviFieldTypeOID)
        throw E_INVALIDARG;
    return schema;
}

// The reverse of FieldOf: builds a new field collection, with the stored reference placed in the
// geometry or raster definition.
ComPtr<IFields> FieldsOf(const Schema& schema)
{
    auto fields = CreateObject<IFieldsEdit>(CLSID_Fields);
    for (const Field& source : schema.fields) {
        auto field = CreateObject<IFieldEdit>(CLSID_Field);
        ThrowIfFailed(field->put_Name(BString(source.name.c_str())));
        ThrowIfFailed(field->put_AliasName(BString(source.alias.c_str())));
        ThrowIfFailed(field->put_Type(source.type));
        ThrowIfFailed(field->put_Length(source.length));
        ThrowIfFailed(field->put_IsNullable(source.nullable ? VARIANT_TRUE : VARIANT_FALSE));
        if (source.type == toviFieldTypeGeometry) {
            auto definition = CreateObject<IGeometryDefEdit>(CLSID_GeometryDef);
            ThrowIfFailed(definition->put_GeometryType(source.geometryType));
            ThrowIfFailed(definition->putref_SpatialReference(source.reference.Get()));
            ThrowIfFailed(field->putref_GeometryDef(definition.As<IGeometryDef>().Get()));
        }
        if (source.type == toviFieldTypeRaster) {
            auto definition = CreateObject<IRasterDef2>(CLSID_RasterDef);
            ThrowIfFailed(definition->putref_SpatialReference(source.reference.Get()));
            ThrowIfFailed(field.As<IFieldEdit2>()->putref_RasterDef(definition.Get()));
        }
        ThrowIfFailed(fields->AddField(field.As<IField>().Get()));
    }
    return fields.As<IFields>();
}

// Binds one cell in the form its field type is stored in; ReadValue must undo exactly this. Empty
// and NULL both bind NULL, and field.nullable is not consulted here.
void BindValue(Database& database, sqlite3_stmt* statement, int index, const Field& field, const VARIANT& value)
{
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (field.type) {
    // A value the field's type cannot hold is refused here rather than read back as another
    // number (a small integer cut to 16 bits, a single beyond its range as infinity).
    case toviFieldTypeSmallInteger:
        sqlite3_bind_int64(statement, index, Converted(value, VT_I2).iVal);
        return;
    case toviFieldTypeInteger:
    case toviFieldTypeOID:
        sqlite3_bind_int64(statement, index, Converted(value, VT_I4).lVal);
        return;
    case toviFieldTypeSingle:
        // Done only for its range check, the result being dropped: 1e39 fits a double but not a
        // single, so it throws here.
        Converted(value, VT_R4);
        sqlite3_bind_double(statement, index, Converted(value, VT_R8).dblVal);
        return;
    case toviFieldTypeDouble:
        sqlite3_bind_double(statement, index, Converted(value, VT_R8).dblVal);
        return;
    case toviFieldTypeDate:
        sqlite3_bind_double(statement, index, Converted(value, VT_DATE).date);
        return;
    case toviFieldTypeString: {
        VARIANT text = Converted(value, VT_BSTR);
        const std::wstring copy = Text(text.bstrVal);
        // Freed before BindText, which can throw; copy carries the text from here on.
        VariantClear(&text);
        BindText(statement, index, copy);
        return;
    }
    case toviFieldTypeGeometry: {
        if (value.vt != VT_UNKNOWN)
            throw DISP_E_TYPEMISMATCH;
        const auto bytes = WkbOf(value.punkVal);
        BindBytes(statement, index, bytes.data(), bytes.size());
        return;
    }
    case toviFieldTypeBlob: {
        const auto bytes = BlobBytes(value);
        BindBytes(statement, index, bytes.data(), bytes.size());
        return;
    }
    case toviFieldTypeRaster:
        if (value.vt != VT_UNKNOWN || !value.punkVal)
            throw DISP_E_TYPEMISMATCH;
        // The cell stores just a key and the object itself stays in memory. Each call keeps
        // another entry, which lasts until ForgetRasterValues or the end of the Database.
        sqlite3_bind_int64(statement, index, database.Keep(value.punkVal));
        return;
    default: {
        if (value.vt != VT_UNKNOWN || !value.punkVal)
            throw DISP_E_TYPEMISMATCH;
        const auto bytes = PersistedBytes(value.punkVal);
        BindBytes(statement, index, bytes.data(), bytes.size());
        return;
    }
    }
}

// Overwrites value without clearing it first; the caller owns the result and must clear it. If
// this throws, value is left empty.
void ReadValue(const Database& database, sqlite3_stmt* statement, int column, const Field& field, VARIANT* value)
{
    VariantInit(value);
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        value->vt = VT_NULL;
        return;
    }
    switch (field.type) {
    case toviFieldTypeSmallInteger:
        value->vt = VT_I2;
        value->iVal = static_cast<SHORT>(sqlite3_column_int(statement, column));
        return;
    case toviFieldTypeInteger:
    case toviFieldTypeOID:
        value->vt = VT_I4;
        value->lVal = sqlite3_column_int(statement, column);
        return;
    case toviFieldTypeSingle:
        value->vt = VT_R4;
        value->fltVal = static_cast<float>(sqlite3_column_double(statement, column));
        return;
    case toviFieldTypeDouble:
        value->vt = VT_R8;
        value->dblVal = sqlite3_column_double(statement, column);
        return;
    case toviFieldTypeDate:
        value->vt = VT_DATE;
        value->date = sqlite3_column_double(statement, column);
        return;
    case toviFieldTypeString: {
        BSTR text = SysAllocString(ColumnText(statement, column).c_str());
        if (!text)
            throw E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return;
    }
    case toviFieldTypeRaster: {
        ComPtr<IUnknown> kept;
        // A key without a kept object reads as NULL, not as an error.
        if (sqlite3_column_type(statement, column) == SQLITE_INTEGER)
            kept = database.Kept(sqlite3_column_int64(statement, column));
        // The type is set before Detach, which empties kept and hands its reference over to value.
        value->vt = kept ? VT_UNKNOWN : VT_NULL;
        value->punkVal = kept.Detach();
        return;
    }
    default:
        break;
    }
    const auto bytes = ColumnBytes(statement, column);
    ComPtr<IUnknown> object;
    if (field.type == toviFieldTypeGeometry)
        object = GeometryOf(bytes, field.reference.Get()).As<IUnknown>();
    else if (field.type == toviFieldTypeBlob)
        object = BlobOf(bytes).As<IUnknown>();
    else
        object = LoadPersisted(bytes);
    // Set only after the object exists, so a failed load cannot leave a VT_UNKNOWN without a
    // pointer behind.
    value->vt = VT_UNKNOWN;
    value->punkVal = object.Detach();
}

void DropTable(Database& database, const Schema& schema)
{
    // Has to run while the table still exists, because the keys are read from its rows.
    ForgetRasterValues(database, schema, -1);
    database.Execute("SAVEPOINT drop_table");
    try {
        database.Execute(("DROP TABLE " + QuoteName(schema.table)).c_str());
        DropShapeIndex(database, schema);
        // The shape index and the __fields rows go in the same savepoint as the table, so a
        // failure does not leave a description without its table.
        Statement forget(database, "DELETE FROM __fields WHERE tbl = ?1");
        BindText(forget.Handle(), 1, schema.table);
        forget.Step();
        database.Execute("RELEASE drop_table");
    } catch (...) {
        sqlite3_exec(database.Handle(), "ROLLBACK TO drop_table; RELEASE drop_table", nullptr, nullptr, nullptr);
        throw;
    }
}

// Releases the kept raster objects of one row, or of all rows when oid is negative. The cells
// themselves are not changed, so call it before the row is deleted and do not read its rasters
// afterwards.
void ForgetRasterValues(Database& database, const Schema& schema, LONG oid)
{
    for (const Field& field : schema.fields) {
        if (field.type != toviFieldTypeRaster)
            continue;
        std::string sql = "SELECT " + QuoteName(field.name) + " FROM " + QuoteName(schema.table);
        // Relies on fields[0] being the object ID. The number is written straight into the SQL, as
        // an integer needs no quoting.
        if (oid >= 0)
            sql += " WHERE " + QuoteName(schema.fields[0].name) + " = " + std::to_string(oid);
        Statement keys(database, sql);
        while (keys.Step())
            if (sqlite3_column_type(keys.Handle(), 0) == SQLITE_INTEGER)
                database.Forget(sqlite3_column_int64(keys.Handle(), 0));
    }
}

}  // namespace store
