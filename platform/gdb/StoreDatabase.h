// The SQLite side of the catalog store: one database per workspace (a file, or memory), a table
// per catalog table, and the metadata table "__fields" that keeps each table's fields in order
// with their type, alias, length, nullability, geometry type and spatial reference.
//
// A table's field 0 is its object-ID field, the SQL column "INTEGER PRIMARY KEY AUTOINCREMENT",
// so that IDs are given in creation order and never reused. The other columns are stored as
// SQLite's plain types: integers, reals (dates as OLE dates), UTF-8 texts, and blobs (geometries
// as WKB, blobs as given, other objects in their persisted form). The values of raster fields
// stay the objects they are, open raster datasets included: the database keeps them for as long
// as it is open in this process, and the column holds the key they are kept under (so they are
// neither written to the file nor carried by a record set's persisted form).
//
// The helpers throw a failing HRESULT, for the GuardedCall of the COM method that calls them.
#pragma once

#include "interfaces/gdb.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace store {

template <class I>
ComPtr<I> CreateObject(REFCLSID clsid)
{
    ComPtr<I> object;
    ThrowIfFailed(AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>::value, object.PutVoid()));
    return object;
}

struct Schema;

// A connection is defended as store::Defend describes; besides, one statement step may run for a
// few seconds at most (then it fails), and a statement prepared inside a Confined scope may
// read only the tables it names and call only the functions of expressions. Such a statement
// holds text from others, so its preparation and its steps are held tighter still: no value
// longer than a megabyte (stored ones included), no more than a bounded amount of the engine's
// memory beyond what was in use when the work began, and its steps together no longer than one
// step may run (a search steps once per matching row, so a bound on each step alone lets a text
// whose cost grows with a power of the rows run for minutes). The preparation needs the memory
// bound as much as a step: subqueries nested in a short text are folded into one expression that
// grows with the product of their sizes.
class Database {
public:
    // How a file is opened: for reading alone (nothing is written to it, not even the store's
    // metadata table), for reading and writing, or created when it is not there.
    enum class Access { ReadOnly, ReadWrite, Create };

    // While it lives, statements that this thread prepares on the database are confined to the
    // tables given (their names as stored, ignoring case). One scope at a time per database.
    class Confined {
    public:
        Confined(const Database& database, const std::vector<std::wstring>& tables);
        ~Confined();
        Confined(const Confined&) = delete;
        Confined& operator=(const Confined&) = delete;

    private:
        const Database& m_database;
        std::lock_guard<std::mutex> m_lock;
    };

    // A new in-memory database for an empty path (whatever the access), else the file at path.
    static std::shared_ptr<Database> Open(const std::wstring& path, Access access);
    // A database over the bytes of a serialised database (a private copy, in memory) that holds
    // one table of that name (ignoring case), with the table's schema. The bytes come from
    // others: E_FAIL unless the database holds just what CreateTable writes for the table
    // (checked before anything else of it is read) and its pages are sound.
    static std::shared_ptr<Database> FromBytes(const std::vector<unsigned char>& bytes, const std::wstring& table,
                                               Schema* schema);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* Handle() const { return m_handle; }
    const std::wstring& Path() const { return m_path; }
    // Whether the connection only reads its file.
    bool ReadOnly() const { return sqlite3_db_readonly(m_handle, "main") == 1; }
    // A number no other database of the process has had.
    unsigned long long Serial() const { return m_serial; }
    void Execute(const char* sql);
    // A number that moves with every change to the database: the rows this connection changed,
    // and SQLite's count of the commits of every other connection, of this process or another.
    unsigned long long ChangeStamp() const;
    std::vector<unsigned char> ToBytes() const;
    // Starts the time of one statement step (Execute and Statement::Step call it), which may run
    // for the time of a step at most, and for allowance at most when that is shorter.
    void StartStep(std::chrono::steady_clock::duration allowance = std::chrono::steady_clock::duration::max()) const;
    // Whether this thread is inside a Confined scope of the database.
    bool ConfinedHere() const { return m_confinedThread.load() == std::this_thread::get_id(); }

    // For its life, the work on a statement holding text from others (its preparation, a step)
    // is held to the tighter bounds.
    class ForeignWork {
    public:
        explicit ForeignWork(const Database& database);
        ~ForeignWork();
        ForeignWork(const ForeignWork&) = delete;
        ForeignWork& operator=(const ForeignWork&) = delete;

    private:
        const Database& m_database;
        int m_length;
    };

    // The objects of raster fields: Keep answers a new key, Kept the object of a key (NULL for a
    // key it does not hold), Forget lets the object go.
    sqlite3_int64 Keep(IUnknown* object);
    ComPtr<IUnknown> Kept(sqlite3_int64 key) const;
    void Forget(sqlite3_int64 key);

private:
    Database(sqlite3* handle, std::wstring path);
    static int Authorize(void* self, int action, const char* first, const char* second, const char* schema,
                         const char* inner);
    static int Overdue(void* self);

    sqlite3* m_handle;
    std::wstring m_path;
    unsigned long long m_serial;
    mutable std::mutex m_objectsMutex;
    std::map<sqlite3_int64, ComPtr<IUnknown>> m_objects;
    sqlite3_int64 m_nextObject = 1;
    mutable std::atomic<long long> m_stepDeadline{0};
    mutable std::mutex m_confinedMutex;
    mutable std::atomic<std::thread::id> m_confinedThread{};
    mutable std::vector<std::string> m_readable;  // UTF-8, lower case
};

// A prepared statement; Step answers true while it gives rows.
class Statement {
public:
    Statement(const Database& database, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* Handle() const { return m_handle; }
    bool Step();
    void Reset();

private:
    // A step of a statement prepared inside a Confined scope, under the bounds of text from others.
    int StepForeign();

    sqlite3_stmt* m_handle = nullptr;
    const Database& m_database;
    bool m_foreign = false;  // prepared inside a Confined scope
    // The time a foreign statement's steps have run so far, all of them together.
    std::chrono::steady_clock::duration m_stepped{};
};

struct Field {
    std::wstring name;
    std::wstring alias;
    toviFieldType type = toviFieldTypeInteger;
    LONG length = 0;
    bool nullable = true;
    toviGeometryType geometryType = toviGeometryNull;
    ComPtr<ISpatialReference> reference;
};

struct Schema {
    std::wstring table;
    std::vector<Field> fields;  // fields[0] is the object-ID field

    // The position of the field of that name (ignoring case), -1 when there is none.
    LONG Find(const std::wstring& name) const;
    // "SELECT <every column> FROM <table>" in field order.
    std::string SelectAll() const;
};

// An SQL identifier in double quotes.
std::string QuoteName(const std::wstring& name);

// Creates the table of the fields (object-ID field first) and records its schema. E_INVALIDARG
// for an empty or taken name, no fields or repeated names.
Schema CreateTable(Database& database, const std::wstring& name, IFields* fields);
// The schema of the table of that name (ignoring case); E_INVALIDARG when there is none.
Schema LoadSchema(const Database& database, const std::wstring& name);
// A new field list (CLSID_Fields) of the schema's fields.
ComPtr<IFields> FieldsOf(const Schema& schema);

// Binds value to parameter index for a field of database; VT_EMPTY and VT_NULL bind NULL. A value
// that does not convert to the field's type fails with the conversion's error.
void BindValue(Database& database, sqlite3_stmt* statement, int index, const Field& field, const VARIANT& value);
// The value of column as the field's VARIANT type (VT_NULL for NULL).
void ReadValue(const Database& database, sqlite3_stmt* statement, int column, const Field& field, VARIANT* value);
// Drops the table, its schema, its shape index and its raster-field objects.
void DropTable(Database& database, const Schema& schema);
// Lets the raster-field objects of the row oid of the table go (every row's for oid -1).
void ForgetRasterValues(Database& database, const Schema& schema, LONG oid);

}  // namespace store
