/*
 * Keeps a process-wide table from XML type names to class ids and creates objects from it.
 * Registration fills the table, lookup copies an id out under the lock, and creation uses that id;
 * the mapper class is a thin COM face over these functions. The namespace arguments are passed
 * along but play no part in the lookup.
 */
#include "platform/framework/xml/XMLTypeMapper.h"

#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct TypeTable {
    std::mutex lock;
    // The transparent comparison lets find take a string view, so a lookup builds no temporary
    // string.
    std::map<std::wstring, CLSID, std::less<>> classes;
};

// Registrations arrive from static initialisers of several modules: the table is made on first use.
TypeTable& Types()
{
    static TypeTable table;
    return table;
}

class XMLTypeMapper final : public PlatformObject<XMLTypeMapper, IXMLTypeMapper2, IXMLTypeMapperImpl> {
public:
    HRESULT FindClass(LPCWSTR typeNamespace, LPCWSTR typeName, CLSID* clsid) override
    {
        return XmlTypeMapperFindClass(typeNamespace, typeName, clsid);
    }
    HRESULT CreateObject(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object) override
    {
        return XmlTypeMapperCreateObject(typeNamespace, typeName, object);
    }
    HRESULT CreateFunction(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** function) override
    {
        return CreateKnown(typeNamespace, typeName, function);
    }
    HRESULT CreateArguments(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** arguments) override
    {
        return CreateKnown(typeNamespace, typeName, arguments);
    }

private:
    // An unknown type is no failure here: the caller goes on without an object.
    static HRESULT CreateKnown(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object)
    {
        // Functions and arguments are optional to the caller, so an unregistered name gives
        // S_FALSE and a NULL pointer, while other failures pass through.
        HRESULT hr = XmlTypeMapperCreateObject(typeNamespace, typeName, object);
        return hr == REGDB_E_CLASSNOTREG ? S_FALSE : hr;
    }
};

}  // namespace

void TOVIRegisterXmlType(LPCWSTR typeName, REFCLSID clsid)
{
    if (!typeName || !*typeName)
        return;
    TypeTable& table = Types();
    std::lock_guard guard(table.lock);
    table.classes.insert_or_assign(typeName, clsid);
}

HRESULT XmlTypeMapperFindClass(LPCWSTR typeNamespace, LPCWSTR typeName, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_NULL;
    TypeTable& table = Types();
    std::lock_guard guard(table.lock);
    // NULL is looked up as the empty name, which registration never stores, so it is not found.
    auto found = table.classes.find(std::wstring_view(typeName ? typeName : L""));
    if (found == table.classes.end())
        return REGDB_E_CLASSNOTREG;
    *clsid = found->second;
    return S_OK;
}

HRESULT XmlTypeMapperCreateObject(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    CLSID clsid;
    // The lock is already released when this returns. Creating the object while holding it would
    // deadlock if that code registered or looked up a type itself.
    if (HRESULT hr = XmlTypeMapperFindClass(typeNamespace, typeName, &clsid); FAILED(hr))
        return hr;
    ComPtr<IUnknown> made;
    if (HRESULT hr = AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.PutVoid()); FAILED(hr))
        return hr;
    // The object is handed out only once it is running; if this fails, the pointer releases it.
    if (HRESULT hr = OleRun(made.Get()); FAILED(hr))
        return hr;
    *object = made.Detach();
    return S_OK;
}

TOVI_PLATFORM_CLASS(CLSID_XMLTypeMapper, XMLTypeMapper)
