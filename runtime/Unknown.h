// The object base of every COM class of the library: reference count, aggregation through a
// controlling unknown, the module count of live objects and server locks, class identity,
// the ISupportErrorInfo and IClassID tear-offs, and error reporting through the thread's
// error information.
#pragma once

#include "platform/win/InterfaceMap.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

// Live objects plus server locks of the whole module; the module may unload at 0.
extern LONG volatile g_lockCount;

// Module handles set at process attach: the library itself, and the module of its resource strings.
extern HINSTANCE g_hInstance;
extern HINSTANCE g_hResInstance;

// The non-delegating unknown, laid out like IUnknown.
struct ITOVIInternalUnknown {
    virtual HRESULT InternalQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG InternalAddRef() = 0;
    virtual ULONG InternalRelease() = 0;
};

class UnknownErrorBase {
public:
    virtual const wchar_t* GetProgID() { return nullptr; }
    virtual const wchar_t* GetHelpFile() { return nullptr; }

    // Installs text as the thread's error information; answers hr unchanged.
    HRESULT Error(HRESULT hr, const wchar_t* text, DWORD helpContext = 0, REFIID iid = GUID_NULL);
    // The same with resource string resourceId of g_hResInstance; nothing is installed when the
    // string is missing or empty.
    HRESULT Error(HRESULT hr, UINT resourceId, DWORD helpContext = 0, REFIID iid = GUID_NULL);
    HRESULT ErrorInternal(HRESULT hr, UINT resourceId, const wchar_t* text, DWORD helpContext, REFIID iid);
    // Appends a record to the thread's extended error object; answers hr unchanged.
    HRESULT ChainError(HRESULT hr, DWORD lookupId, REFCLSID clsid, REFIID iid);

protected:
    ~UnknownErrorBase() = default;
};

class Unknown : public ITOVIInternalUnknown, public UnknownErrorBase {
public:
    // outer: the aggregating object's IUnknown, or NULL. The object starts with count 1.
    explicit Unknown(IUnknown* outer);
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    HRESULT InternalQueryInterface(REFIID iid, void** out) override;
    ULONG InternalAddRef() override;
    ULONG InternalRelease() override;

    // Declared in this place, after GetClassNameW: the order fixes the slots of the primary table.
    virtual const wchar_t* GetClassNameW() { return L"Unknown"; }
    virtual ~Unknown();
    // Default: S_OK without writing anything.
    virtual HRESULT GetCLSID(GUID* clsid) { return S_OK; }
    // Called once, just before the last release destroys the object.
    virtual void FinalRelease() {}
    const wchar_t* GetProgID() override { return nullptr; }
    const wchar_t* GetHelpFile() override { return nullptr; }

    // The non-delegating IUnknown of this object (what an aggregating object holds).
    IUnknown* GetInternalUnknown() { return &m_internalUnknown; }
    IUnknown* GetControllingUnknown() const { return m_controllingUnknown; }
    LONG GetReferenceCount() const { return __atomic_load_n(&m_referenceCount, __ATOMIC_SEQ_CST); }

protected:
    // Delegating IUnknown, shared by every interface of a derived class.
    HRESULT DelegatingQueryInterface(REFIID iid, void** out) { return m_controllingUnknown->QueryInterface(iid, out); }
    ULONG DelegatingAddRef() { return m_controllingUnknown->AddRef(); }
    ULONG DelegatingRelease() { return m_controllingUnknown->Release(); }

private:
    // An IUnknown whose calls reach the owner's non-delegating operations.
    class InternalUnknown final : public IUnknown {
    public:
        explicit InternalUnknown(Unknown& owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** out) override { return m_owner.InternalQueryInterface(iid, out); }
        ULONG AddRef() override { return m_owner.InternalAddRef(); }
        ULONG Release() override { return m_owner.InternalRelease(); }

    private:
        Unknown& m_owner;
    };

    InternalUnknown m_internalUnknown{*this};
    IUnknown* m_controllingUnknown;  // holds no reference
    LONG volatile m_referenceCount = 1;
};

// The module lock of every class factory.
HRESULT S_LockServer(BOOL lock);
BOOL S_ServerLocked();
void ReportLeaks();

// A COM class on Base (Unknown, or a class built on it) that implements the listed interfaces:
// delegating IUnknown for all of them, and a non-delegating lookup that answers each listed
// interface (and the interfaces it extends) before Base's own lookup. List a numbered successor
// instead of its predecessor.
template <class Base, class Derived, class... Interfaces>
class ComClassOn : public Base, public Interfaces... {
public:
    explicit ComClassOn(IUnknown* outer) : Base(outer) {}

    HRESULT QueryInterface(REFIID iid, void** out) override { return this->DelegatingQueryInterface(iid, out); }
    ULONG AddRef() override { return this->DelegatingAddRef(); }
    ULONG Release() override { return this->DelegatingRelease(); }

    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if constexpr (sizeof...(Interfaces) > 0) {
            if (IUnknown* found = interface_map::Find<ComClassOn, Interfaces...>(this, iid)) {
                *out = found;
                found->AddRef();
                return S_OK;
            }
        }
        return Base::InternalQueryInterface(iid, out);
    }
};

template <class Derived, class... Interfaces>
class ComClass : public ComClassOn<Unknown, Derived, Interfaces...> {
public:
    using ComClassOn<Unknown, Derived, Interfaces...>::ComClassOn;
};

// The interfaces a ComClassOnPlatform answers.
template <class... Interfaces>
struct Answers {};

template <class Derived, class Base, class AnsweredList, class... Own>
class ComClassOnPlatform;

// A COM class on Unknown and on a platform base class that implements interfaces itself (the
// raster core's BasicFunction or BasicFunctionArguments), then the class's own interfaces. The
// base is built from the constructor's further arguments. The class answers exactly the
// interfaces of Answers<...> (and those they extend), whether they come from the base or are its
// own, before the object base; a class thus answers a subset of what its base implements.
template <class Derived, class Base, class... Answered, class... Own>
class ComClassOnPlatform<Derived, Base, Answers<Answered...>, Own...> : public Unknown, public Base, public Own... {
public:
    template <class... BaseArgs>
    explicit ComClassOnPlatform(IUnknown* outer, BaseArgs&&... baseArgs)
        : Unknown(outer), Base(static_cast<BaseArgs&&>(baseArgs)...)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** out) override { return DelegatingQueryInterface(iid, out); }
    ULONG AddRef() override { return DelegatingAddRef(); }
    ULONG Release() override { return DelegatingRelease(); }

    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IUnknown* found = interface_map::Find<Derived, Answered...>(static_cast<Derived*>(this), iid)) {
            *out = found;
            found->AddRef();
            return S_OK;
        }
        return Unknown::InternalQueryInterface(iid, out);
    }
};

// Class identity of a class served by the component table: class name and CLSID.
#define TOVI_CLASS_IDENTITY(ClassName)                                          \
    static constexpr const wchar_t* c_className = L## #ClassName;              \
    const wchar_t* GetClassNameW() override { return c_className; }             \
    HRESULT GetCLSID(GUID* clsid) override                                       \
    {                                                                            \
        if (!clsid)                                                              \
            return E_POINTER;                                                    \
        *clsid = CLSID_##ClassName;                                              \
        return S_OK;                                                             \
    }

// ProgID and help-file texts of a class that reports errors (the quotes belong to the texts).
#define TOVI_CLASS_PROGID(ClassName)                                                        \
    const wchar_t* GetProgID() override { return L"\"toviVelloset." #ClassName "\""; }        \
    const wchar_t* GetHelpFile() override { return L"\"raster.hlp\""; }

// Debug lines for an unexpected failure of a creation or an interface query.
void DebugCreateInstanceFailed(REFCLSID clsid, HRESULT hr);
void DebugQueryInterfaceFailed(REFIID iid, HRESULT hr);
