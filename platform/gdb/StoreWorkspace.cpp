/*
 * Opens and creates SQLite-backed workspaces in memory, in files or in a scratch folder, and gives
 * them and their tables names that can be saved and opened again. The factories obtain a shared
 * Database and wrap it in a Workspace, which passes it on to the tables and query definitions it
 * makes. File and scratch databases come through one process-wide registry, so separate workspace
 * objects can share a connection. A workspace name leads back to its database by path, or by
 * holding the workspace itself when there is no path; a table name opens its workspace name first
 * and then asks that workspace for the table.
 */
#include "platform/gdb/StoreWorkspace.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/ToviOSDir.h"
#include "platform/framework/afcore.h"
#include "platform/gdb/StoreCatalog.h"
#include "platform/gdb/StoreQuery.h"
#include "platform/gdb/StoreTable.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/winbase.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace store {

namespace {

// These texts are written into saved workspace names, so changing one breaks the match with
// streams saved before: FactoryOfProgID would take the old text for the file factory.
constexpr const wchar_t* c_inMemoryProgID = L"toviPlatform.InMemoryWorkspaceFactory";
constexpr const wchar_t* c_fileProgID = L"toviPlatform.TableWorkspaceFactory";
constexpr const wchar_t* c_scratchProgID = L"toviPlatform.ScratchWorkspaceFactory";

// A null BSTR counts as empty text. The copy runs to the first terminating zero, so characters
// after an embedded zero are dropped.
std::wstring Text(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

// Never fails: a text that matches neither the memory nor the scratch ProgID, the empty one
// included, gives the file factory. A name may therefore carry any ProgID and still open by its
// path.
const CLSID& FactoryOfProgID(const std::wstring& progID)
{
    if (progID == c_inMemoryProgID)
        return CLSID_InMemoryWorkspaceFactory;
    if (progID == c_scratchProgID)
        return CLSID_ScratchWorkspaceFactory;
    return CLSID_TableWorkspaceFactory;
}

// The reverse of FactoryOfProgID, with the same fallback to the file factory for other class IDs.
// The result points to a constant, so callers need not free it.
const wchar_t* ProgIDOfFactory(const CLSID& factory)
{
    if (factory == CLSID_InMemoryWorkspaceFactory)
        return c_inMemoryProgID;
    return factory == CLSID_ScratchWorkspaceFactory ? c_scratchProgID : c_fileProgID;
}

// The open databases of files, by canonical path: one connection per file while it is written,
// which readers share; a file only read has a read-only connection of its own.
std::shared_ptr<Database> OpenFileDatabase(const std::wstring& path, Database::Access access)
{
    // The maps hold weak references: the registry finds a database while some workspace, table or
    // other owner keeps it open, but does not keep it open itself.
    static std::mutex mutex;
    static std::map<std::wstring, std::weak_ptr<Database>> writable;
    static std::map<std::wstring, std::weak_ptr<Database>> readOnly;
    std::error_code error;
    // Different spellings of one file must give one key, or the file would get two connections.
    // With /data/sub an ordinary folder, "/data/sub/../a.db" and "/data/a.db" both become
    // "/data/a.db". The weak form also accepts a last part that does not exist yet, which Create
    // needs.
    const std::wstring key = std::filesystem::weakly_canonical(path, error).wstring();
    if (error)
        throw E_INVALIDARG;
    // Held until the new database is recorded, so two threads asking for the same file cannot both
    // miss and open it twice.
    std::lock_guard<std::mutex> lock(mutex);
    // Looked up before access is considered: a live writing connection answers a read request too.
    // The reverse does not happen, since a caller asking to write is never given an entry of
    // readOnly.
    if (auto database = writable[key].lock())
        return database;
    auto& open = access == Database::Access::ReadOnly ? readOnly : writable;
    if (auto database = open[key].lock())
        return database;
    auto database = Database::Open(key, access);
    open[key] = database;
    return database;
}

// The scratch database of this process, in a folder of its own that goes when the process ends.
// A child made by fork inherits the record but neither the database nor the duty: only the
// creating process removes the folder.
class ScratchFolder {
public:
    static ScratchFolder& Instance()
    {
        static ScratchFolder folder;
        return folder;
    }
    ~ScratchFolder()
    {
        // A forked child has another process ID and leaves the folder to its parent. m_database is
        // released only after this body, so the files may still be open here; POSIX lets open
        // files be unlinked.
        if (!m_folder.empty() && getpid() == m_creator) {
            std::error_code error;
            std::filesystem::remove_all(m_folder, error);
        }
    }
    std::shared_ptr<store::Database> Open()
    {
        // Covers the whole start, so that concurrent first calls make one folder and one database.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connection must not cross a fork: a child starts a scratch database of its own.
        if (!m_folder.empty() && m_creator != getpid()) {
            m_database.reset();
            m_folder.clear();
        }
        if (m_database)
            return m_database;
        // The folder can be there without a database when an earlier OpenFileDatabase threw. The
        // next call then tries again in the same folder instead of leaving it behind and making
        // another.
        if (m_folder.empty()) {
            // The temporary path is joined without a separator, so it has to end with one. mkdtemp
            // replaces the six X characters in place, which is why the buffer must be writable and
            // why pattern holds the real folder name afterwards.
            std::string pattern = WideToUtf8(ToviOSDir::GetTempPathW().str()) + "tovi-scratch-XXXXXX";
            if (!mkdtemp(pattern.data()))
                throw E_FAIL;
            // Recorded only once the folder exists, together with its creator: the destructor
            // deletes whatever m_folder names.
            m_folder = pattern;
            m_creator = getpid();
        }
        // Through the table of open files, so that a workspace or table reopened by name shares
        // this connection and the raster values it keeps.
        m_database = OpenFileDatabase(Utf8ToWide(m_folder + "/scratch.db"), Database::Access::Create);
        return m_database;
    }

private:
    std::mutex m_mutex;
    std::string m_folder;
    // Means something only while m_folder is not empty; both checks against getpid test the folder
    // first.
    pid_t m_creator = 0;
    // A strong reference, unlike those of the registry: scratch tables outlive the workspaces that
    // made them, until the process ends or a forked child starts afresh.
    std::shared_ptr<store::Database> m_database;
};

class Workspace;

// The name of a store workspace: its file and factory, or, for a workspace in memory, the
// workspace itself (a database in memory cannot be found again by any text, so its name refuses
// to be saved). Stream form: path, factory ProgID.
//
// A name read from a stream comes from a chain or a document that may be someone else's: the file
// it names opens for reading alone, so that nothing of it (not even the store's metadata table) is
// written to a database the host did not ask to edit. The host edits through the factory, or
// through a name it made or gave a path itself.
class WorkspaceName final : public PlatformObject<WorkspaceName, IName, IWorkspaceName, PersistValue<WorkspaceName>> {
public:
    WorkspaceName() = default;
    // The ProgID is derived from the class ID, so a name made here carries one of the three known
    // texts. workspace is null for a database that has a path.
    WorkspaceName(std::wstring path, const CLSID& factory, IWorkspace* workspace, bool readOnly)
        : m_path(std::move(path)), m_progID(ProgIDOfFactory(factory)), m_workspace(workspace), m_readOnly(readOnly)
    {
    }

    HRESULT put_NameString(BSTR text) override { return put_PathName(text); }
    HRESULT get_NameString(BSTR* text) override { return get_PathName(text); }
    HRESULT Open(IUnknown** opened) override;

    HRESULT get_PathName(BSTR* path) override { return GetOutText(m_path, path); }
    HRESULT put_PathName(BSTR path) override
    {
        return GuardedCall([&] {
            m_path = Text(path);
            // A path given by the host lifts the restriction that LoadData put on the name, so the
            // next Open asks for write access.
            m_readOnly = false;
            return S_OK;
        });
    }
    HRESULT get_Type(toviWorkspaceType* type) override { return GetOut(toviLocalDatabaseWorkspace, type); }
    HRESULT get_WorkspaceFactoryProgID(BSTR* progID) override { return GetOutText(m_progID, progID); }
    HRESULT put_WorkspaceFactoryProgID(BSTR progID) override
    {
        // The text is kept unchecked; an unknown one is resolved to the file factory when the name
        // is opened.
        return GuardedCall([&] {
            m_progID = Text(progID);
            return S_OK;
        });
    }

    const CLSID& ClassId() const { return CLSID_StoreWorkspaceName; }
    void SaveData(IStream* stream, BOOL)
    {
        // Checked before the first write, so a refused name leaves no half record in the stream.
        if (m_progID == c_inMemoryProgID || m_path.empty())
            throw E_FAIL;
        persist::WriteText(stream, m_path);
        persist::WriteText(stream, m_progID);
    }
    void LoadData(IStream* stream)
    {
        // Both texts are read, in the order SaveData wrote them, before a member changes: if a
        // read throws, the name keeps its former state.
        std::wstring path = persist::ReadText(stream);
        std::wstring progID = persist::ReadText(stream);
        m_path = std::move(path);
        m_progID = std::move(progID);
        // A workspace still held would win over the loaded path in Open.
        m_workspace = nullptr;
        m_readOnly = true;
    }

private:
    std::wstring m_path;
    std::wstring m_progID = c_fileProgID;
    // Set for a workspace in memory, where this reference also keeps the database alive: as long
    // as the name exists, its tables can be reached.
    ComPtr<IWorkspace> m_workspace;
    bool m_readOnly = false;
};

// A thin object over a shared database. Several may exist for one connection, so state that all
// users of a file must see belongs in Database, not here. Methods clear their out pointer before
// the work starts, so a failed call does not leave a stale pointer with the caller.
class Workspace final
    : public PlatformObject<Workspace, IWorkspace, IFeatureWorkspace, ISQLSyntax, IStoreWorkspace, IRasterWorkspaceEx> {
public:
    Workspace(std::shared_ptr<store::Database> database, const CLSID& factory)
        : m_database(std::move(database)), m_factory(factory)
    {
    }

    HRESULT get_PathName(BSTR* path) override { return GetOutText(m_database->Path(), path); }
    HRESULT get_Type(toviWorkspaceType* type) override { return GetOut(toviLocalDatabaseWorkspace, type); }
    HRESULT get_WorkspaceFactory(IWorkspaceFactory** factory) override
    {
        if (!factory)
            return E_POINTER;
        *factory = nullptr;
        return AfCreateInstance(m_factory, nullptr, CLSCTX_INPROC_SERVER, IID_IWorkspaceFactory,
                                reinterpret_cast<void**>(factory));
    }

    HRESULT OpenTable(BSTR name, ITable** table) override
    {
        if (!table)
            return E_POINTER;
        *table = nullptr;
        // The schema is loaded anew for each call, and each call gives a separate table object.
        // Detach hands the reference to the caller, who must release it.
        return GuardedCall([&] {
            *table = store::OpenTable(m_database, LoadSchema(*m_database, Text(name)), this).Detach();
            return S_OK;
        });
    }
    HRESULT CreateTable(BSTR name, IFields* fields, IUID*, IUID*, BSTR, ITable** table) override
    {
        if (!table)
            return E_POINTER;
        *table = nullptr;
        // CreateTable returns the schema of the table it made, so the table opens without a second
        // LoadSchema. The two class identifiers and the last text argument are ignored.
        return GuardedCall([&] {
            *table = store::OpenTable(m_database, store::CreateTable(*m_database, Text(name), fields), this).Detach();
            return S_OK;
        });
    }

    HRESULT CreateRasterCatalog(BSTR name, IFields* fields, BSTR shapeFieldName, BSTR rasterFieldName, BSTR,
                                IRasterCatalog** catalog) override
    {
        if (!catalog)
            return E_POINTER;
        *catalog = nullptr;
        return GuardedCall([&] {
            // Comes before CreateTable, so fields that do not make a catalog are refused without
            // leaving a table in the database.
            if (!store::IsCatalogSchema(fields, Text(shapeFieldName), Text(rasterFieldName)))
                return E_INVALIDARG;
            // A catalog is an ordinary store table asked for its IRasterCatalog interface; there
            // is no separate catalog object to keep in step.
            auto table = store::OpenTable(m_database, store::CreateTable(*m_database, Text(name), fields), this);
            *catalog = table.As<IRasterCatalog>().Detach();
            return S_OK;
        });
    }

    HRESULT CreateQueryDef(IQueryDef** definition) override
    {
        if (!definition)
            return E_POINTER;
        *definition = nullptr;
        return GuardedCall([&] {
            *definition = store::CreateQueryDef(m_database).Detach();
            return S_OK;
        });
    }

    HRESULT GetFunctionName(toviSQLFunctionName code, BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        // MIN and MAX are the only functions named. Any other code gives E_INVALIDARG and a null
        // name, so callers must be ready to do without.
        if (code != toviSQL_MIN && code != toviSQL_MAX)
            return E_INVALIDARG;
        return GetOutText(code == toviSQL_MIN ? L"MIN" : L"MAX", name);
    }

    HRESULT get_WorkspaceName(IWorkspaceName** name) override
    {
        if (!name)
            return E_POINTER;
        // A file is found again by its path; memory only through this object.
        IWorkspace* held = m_database->Path().empty() ? this : nullptr;
        // The read-only state of the connection goes into the name, so a name taken from a
        // read-only workspace asks for reading alone when it is opened.
        return WorkspaceName::CreateInstance(IID_IWorkspaceName, reinterpret_cast<void**>(name), m_database->Path(),
                                             m_factory, held, m_database->ReadOnly());
    }

private:
    std::shared_ptr<store::Database> m_database;
    // Does not affect how the database is used; it tells get_WorkspaceFactory and the workspace's
    // name which factory to report.
    CLSID m_factory;
};

HRESULT WorkspaceName::Open(IUnknown** opened)
{
    if (!opened)
        return E_POINTER;
    *opened = nullptr;
    // A held workspace is returned as the same object, with no new one made, since a second
    // database in memory would be a different, empty one.
    if (m_workspace) {
        m_workspace.As<IUnknown>().CopyTo(opened);
        return S_OK;
    }
    if (m_path.empty())
        return E_FAIL;
    return GuardedCall([&] {
        const auto access = m_readOnly ? Database::Access::ReadOnly : Database::Access::ReadWrite;
        // Opening goes by path whatever the ProgID says; the ProgID only sets the factory that the
        // new workspace reports. The workspace object is new each time, while its connection may
        // be shared through the registry.
        auto workspace = CreateWorkspace(OpenFileDatabase(m_path, access), FactoryOfProgID(m_progID));
        *opened = workspace.As<IUnknown>().Detach();
        return S_OK;
    });
}

// The name of a table of a store workspace: Open gives a new table object. Stream form: the
// workspace name as an object record, then the table name.
class TableName final : public PlatformObject<TableName, IName, IDatasetName, PersistValue<TableName>> {
public:
    TableName() = default;
    TableName(IWorkspaceName* workspace, std::wstring table) : m_workspace(workspace), m_table(std::move(table)) {}

    HRESULT put_NameString(BSTR text) override { return put_Name(text); }
    HRESULT get_NameString(BSTR* text) override { return get_Name(text); }
    HRESULT Open(IUnknown** opened) override
    {
        if (!opened)
            return E_POINTER;
        *opened = nullptr;
        // A default-constructed name, or one made for a workspace that is no store workspace, has
        // no workspace name and ends here with E_FAIL.
        auto name = m_workspace.As<IName>();
        if (!name)
            return E_FAIL;
        ComPtr<IUnknown> workspace;
        HRESULT hr = name->Open(workspace.Put());
        auto tables = QueryTo<IFeatureWorkspace>(workspace.Get());
        // The workspace's own error code is passed on if it failed; E_FAIL stands for a workspace
        // that opened but has no IFeatureWorkspace.
        if (FAILED(hr) || !tables)
            return FAILED(hr) ? hr : E_FAIL;
        ComPtr<ITable> table;
        if (FAILED(hr = tables->OpenTable(BString(m_table.c_str()), table.Put())))
            return hr;
        *opened = table.As<IUnknown>().Detach();
        return S_OK;
    }

    HRESULT get_Name(BSTR* name) override { return GetOutText(m_table, name); }
    HRESULT put_Name(BSTR name) override
    {
        return GuardedCall([&] {
            m_table = Text(name);
            return S_OK;
        });
    }
    HRESULT get_Type(toviDatasetType* type) override { return GetOut(toviDTTable, type); }
    HRESULT get_Category(BSTR* category) override { return GetOutText(L"Table", category); }
    HRESULT put_Category(BSTR) override { return E_NOTIMPL; }
    HRESULT get_WorkspaceName(IWorkspaceName** name) override { return GetOutObject(m_workspace, name); }
    HRESULT putref_WorkspaceName(IWorkspaceName* name) override
    {
        m_workspace = ComPtr<IWorkspaceName>(name);
        return S_OK;
    }
    HRESULT get_SubsetNames(IUnknown** names) override
    {
        if (!names)
            return E_POINTER;
        *names = nullptr;
        // Tables have no subsets: S_FALSE with a null enumerator is a success code, so callers
        // must test the pointer and not just FAILED.
        return S_FALSE;
    }

    const CLSID& ClassId() const { return CLSID_StoreTableName; }
    void SaveData(IStream* stream, BOOL clearDirty)
    {
        persist::WriteObject(stream, m_workspace.Get(), clearDirty);
        persist::WriteText(stream, m_table);
    }
    void LoadData(IStream* stream)
    {
        // Same order as SaveData, with the members set after both reads have succeeded. A store
        // workspace name read here is marked read-only by its own LoadData, so the table opens
        // through a read-only request as well.
        ComPtr<IWorkspaceName> workspace = persist::ReadObject<IWorkspaceName>(stream);
        std::wstring table = persist::ReadText(stream);
        m_workspace = workspace;
        m_table = std::move(table);
    }

private:
    ComPtr<IWorkspaceName> m_workspace;
    std::wstring m_table;
};

// Factories: each answers the workspace names it creates and the workspaces it opens.
template <class Derived, class... Others>
class FactoryBase : public PlatformObject<Derived, IWorkspaceFactory, Others...> {
public:
    HRESULT IsWorkspace(BSTR, VARIANT_BOOL* isWorkspace) override
    {
        return GetOut<VARIANT_BOOL>(VARIANT_FALSE, isWorkspace);
    }

protected:
    static HRESULT NameOf(std::shared_ptr<store::Database> database, const CLSID& factory, IWorkspaceName** name)
    {
        // The workspace is temporary. For a file, the name keeps just the path, so the connection
        // closes on return unless someone else holds it, and Open connects again. For memory, the
        // name holds the workspace, which is what keeps the new database from vanishing here.
        auto workspace = CreateWorkspace(std::move(database), factory);
        return workspace.As<IStoreWorkspace>()->get_WorkspaceName(name);
    }
};

class InMemoryWorkspaceFactory final : public FactoryBase<InMemoryWorkspaceFactory> {
public:
    HRESULT OpenFromFile(BSTR, LONG, IWorkspace** workspace) override
    {
        if (!workspace)
            return E_POINTER;
        *workspace = nullptr;
        return E_NOTIMPL;
    }
    // Every call makes a new, empty database: names may repeat.
    HRESULT Create(BSTR, BSTR, IPropertySet*, LONG, IWorkspaceName** name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        // Goes past OpenFileDatabase on purpose: under one shared empty path the registry would
        // hand the same database to every caller while it is open.
        return GuardedCall(
            [&] { return NameOf(Database::Open(std::wstring(), Database::Access::Create), CLSID_InMemoryWorkspaceFactory, name); });
    }
};

class TableWorkspaceFactory final : public FactoryBase<TableWorkspaceFactory> {
public:
    HRESULT OpenFromFile(BSTR path, LONG, IWorkspace** workspace) override
    {
        if (!workspace)
            return E_POINTER;
        *workspace = nullptr;
        if (!path || !path[0])
            return E_INVALIDARG;
        // Opening one file twice gives two workspace objects over one connection, as long as the
        // first is still in use.
        return GuardedCall([&] {
            *workspace = CreateWorkspace(OpenFileDatabase(path, Database::Access::ReadWrite), CLSID_TableWorkspaceFactory)
                             .Detach();
            return S_OK;
        });
    }
    // A new database file "<parent>/<name>": E_INVALIDARG for a name that is not a plain file
    // name, E_FAIL when something is there already.
    HRESULT Create(BSTR parent, BSTR name, IPropertySet*, LONG, IWorkspaceName** workspaceName) override
    {
        if (!workspaceName)
            return E_POINTER;
        *workspaceName = nullptr;
        const std::wstring file = Text(name);
        // Keeps the new file directly inside parent: with parent "/data", the name "a.db" gives
        // "/data/a.db", while "sub/a.db" and ".." are refused. No extension is added.
        if (!parent || !parent[0] || file.empty() || file == L"." || file == L".." ||
            file.find(L'/') != std::wstring::npos)
            return E_INVALIDARG;
        return GuardedCall([&] {
            const auto path = std::filesystem::path(Text(parent)) / file;
            // symlink_status looks at the link itself, so a link whose target is missing also
            // counts as taken. Following it would report nothing there and create the database at
            // the link's target.
            if (std::filesystem::exists(std::filesystem::symlink_status(path)))
                return E_FAIL;
            return NameOf(OpenFileDatabase(path.wstring(), Database::Access::Create), CLSID_TableWorkspaceFactory,
                          workspaceName);
        });
    }
};

class ScratchWorkspaceFactory final : public FactoryBase<ScratchWorkspaceFactory, IScratchWorkspaceFactory> {
public:
    // The path is ignored: there is one scratch database for the process, whatever file is asked
    // for.
    HRESULT OpenFromFile(BSTR, LONG, IWorkspace** workspace) override { return get_DefaultScratchWorkspace(workspace); }
    HRESULT get_DefaultScratchWorkspace(IWorkspace** workspace) override
    {
        if (!workspace)
            return E_POINTER;
        *workspace = nullptr;
        // Each call gives a new workspace object over the same database, so a table made through
        // one can be opened through another.
        return GuardedCall([&] {
            *workspace = CreateWorkspace(ScratchFolder::Instance().Open(), CLSID_ScratchWorkspaceFactory).Detach();
            return S_OK;
        });
    }
};

}  // namespace

// Workspace is local to this source file, so other code gets one through this function. Failure is
// thrown rather than returned, so COM methods must call it inside GuardedCall.
ComPtr<IWorkspace> CreateWorkspace(std::shared_ptr<Database> database, const CLSID& factory)
{
    ComPtr<IWorkspace> workspace;
    ThrowIfFailed(Workspace::CreateInstance(IID_IWorkspace, workspace.PutVoid(), std::move(database), factory));
    return workspace;
}

ComPtr<IName> TableNameOf(IWorkspace* workspace, const std::wstring& table)
{
    ComPtr<IWorkspaceName> workspaceName;
    // For a workspace of another kind workspaceName stays null. The table name is still made, but
    // its Open answers E_FAIL until putref_WorkspaceName supplies a workspace. The table itself is
    // not looked up here.
    if (auto store = QueryTo<IStoreWorkspace>(workspace))
        ThrowIfFailed(store->get_WorkspaceName(workspaceName.Put()));
    ComPtr<IName> name;
    ThrowIfFailed(TableName::CreateInstance(IID_IName, name.PutVoid(), workspaceName.Get(), table));
    return name;
}

}  // namespace store

using store::InMemoryWorkspaceFactory;
using store::ScratchWorkspaceFactory;
using store::TableWorkspaceFactory;
// The aliases above let the macro take a plain class name without its namespace.
TOVI_PLATFORM_CLASS(CLSID_InMemoryWorkspaceFactory, InMemoryWorkspaceFactory)
TOVI_PLATFORM_CLASS(CLSID_TableWorkspaceFactory, TableWorkspaceFactory)
TOVI_PLATFORM_CLASS(CLSID_ScratchWorkspaceFactory, ScratchWorkspaceFactory)
using StoreWorkspaceName = store::WorkspaceName;
using StoreTableName = store::TableName;
// The name classes are registered because a saved name is created again from its class ID. The IDs
// here must be those that ClassId returns, and each class needs its default constructor for
// LoadData to fill.
TOVI_PLATFORM_CLASS(CLSID_StoreWorkspaceName, StoreWorkspaceName)
TOVI_PLATFORM_CLASS(CLSID_StoreTableName, StoreTableName)
