/*
 * Implements the lifetime, identity and error reporting shared by the COM objects built on
 * Unknown. A query that a derived class does not answer itself ends in Unknown's lookup, which
 * hands out the inner unknown or makes a tear-off that keeps its owner alive. Objects and server
 * locks share g_lockCount, which decides whether the module may unload. Errors are left in the
 * thread's error object, while the caller's HRESULT passes through unchanged.
 */
#include "runtime/Unknown.h"

#include "runtime/QueryOptional.h"

#include <new>

// Two live objects and one server lock make 3, and the module may unload once all three are gone.
// Tear-offs add nothing, as each holds an owner that is already counted.
LONG volatile g_lockCount = 0;

namespace {

// Base of the two tear-offs: its own count, one reference on the owner while it lives, and a
// QueryInterface that asks the owner's own lookup.
template <class Interface>
class TearOff : public Interface {
public:
    explicit TearOff(Unknown& owner) : m_owner(owner) { m_owner.InternalAddRef(); }
    virtual ~TearOff() { m_owner.InternalRelease(); }

    HRESULT QueryInterface(REFIID iid, void** out) override { return m_owner.InternalQueryInterface(iid, out); }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_referenceCount)); }
    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&m_referenceCount);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

protected:
    Unknown& m_owner;

private:
    LONG volatile m_referenceCount = 1;
};

class ErrorInfoImpl final : public TearOff<ISupportErrorInfo> {
public:
    using TearOff::TearOff;
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

class ClassIDImpl final : public TearOff<IClassID> {
public:
    using TearOff::TearOff;
    HRESULT GetCLSID(GUID* clsid) override { return m_owner.GetCLSID(clsid); }
    HRESULT GetProgID(BSTR* progID) override
    {
        if (!progID)
            return E_POINTER;
        GUID clsid = GUID_NULL;  // a class that keeps the default GetCLSID looks up GUID_NULL
        if (FAILED(GetCLSID(&clsid)))
            return E_FAIL;
        LPOLESTR text = nullptr;
        HRESULT hr = ProgIDFromCLSID(clsid, &text);
        if (FAILED(hr))
            return hr;
        *progID = SysAllocString(text);
        // ProgIDFromCLSID leaves its string to the caller, so it is freed here whether or not the
        // copy succeeded.
        CoTaskMemFree(text);
        return *progID ? S_OK : E_OUTOFMEMORY;
    }
};

template <class TearOffClass>
HRESULT MakeTearOff(Unknown& owner, void** out)
{
    // A tear-off is born with count 1, which becomes the caller's reference, so no AddRef follows.
    auto* tearOff = new (std::nothrow) TearOffClass(owner);
    *out = tearOff ? static_cast<IUnknown*>(tearOff) : nullptr;
    return tearOff ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- Unknown --------------------------------------------------------------------------------
Unknown::Unknown(IUnknown* outer) : m_controllingUnknown(outer ? outer : &m_internalUnknown)
{
    InterlockedIncrement(&g_lockCount);
}

Unknown::~Unknown() { InterlockedDecrement(&g_lockCount); }

HRESULT Unknown::InternalQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // Gives the inner unknown, not the controlling one: an aggregating object needs a pointer that
    // counts this object itself instead of leading back to the outer one.
    if (iid == IID_IUnknown) {
        *out = &m_internalUnknown;
        InternalAddRef();
        return S_OK;
    }
    // A class without a ProgID falls through to E_NOINTERFACE.
    if (iid == IID_ISupportErrorInfo && GetProgID() != nullptr)
        return MakeTearOff<ErrorInfoImpl>(*this, out);
    if (iid == IID_IClassID)
        return MakeTearOff<ClassIDImpl>(*this, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG Unknown::InternalAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_referenceCount)); }

ULONG Unknown::InternalRelease()
{
    LONG count = InterlockedDecrement(&m_referenceCount);
    if (count == 0) {
        // Runs before the delete because a virtual call made from ~Unknown would no longer reach a
        // derived class's override.
        FinalRelease();
        delete this;
    }
    // Uses the local copy, since the member is gone after the delete.
    return static_cast<ULONG>(count);
}

// ---- Error reporting ------------------------------------------------------------------------
HRESULT UnknownErrorBase::Error(HRESULT hr, const wchar_t* text, DWORD helpContext, REFIID iid)
{
    return ErrorInternal(hr, 0, text, helpContext, iid);
}

HRESULT UnknownErrorBase::Error(HRESULT hr, UINT resourceId, DWORD helpContext, REFIID iid)
{
    return ErrorInternal(hr, resourceId, nullptr, helpContext, iid);
}

HRESULT UnknownErrorBase::ErrorInternal(HRESULT hr, UINT resourceId, const wchar_t* text, DWORD helpContext,
                                        REFIID iid)
{
    const wchar_t* progID = GetProgID();
    ComPtr<ICreateErrorInfo> builder;
    if (FAILED(CreateErrorInfo(builder.Put())))
        return hr;
    builder->SetGUID(iid);
    builder->SetHelpFile(const_cast<LPOLESTR>(GetHelpFile()));
    builder->SetHelpContext(helpContext);

    const wchar_t* description = text;
    // A text from the caller wins over resourceId. With a buffer size of 0, LoadStringW copies
    // nothing and stores a pointer to the resource itself, hence the address of the pointer passed
    // as the buffer.
    if (!description) {
        LPCWSTR resource = nullptr;
        int length = LoadStringW(g_hResInstance, resourceId, reinterpret_cast<LPWSTR>(&resource), 0);
        description = length > 0 ? resource : nullptr;
    }
    if (description) {
        builder->SetDescription(const_cast<LPOLESTR>(description));
        builder->SetSource(const_cast<LPOLESTR>(progID));
        ComPtr<IErrorInfo> info = builder.As<IErrorInfo>();
        if (info)
            SetErrorInfo(0, info.Get());
    }
    return hr;
}

HRESULT UnknownErrorBase::ChainError(HRESULT hr, DWORD lookupId, REFCLSID clsid, REFIID iid)
{
    ComPtr<IErrorRecords> records;
    ComPtr<IErrorInfo> current;
    // GetErrorInfo takes the object off the thread, so even a reused one has to be installed again
    // at the end.
    if (GetErrorInfo(0, current.Put()) == S_OK && current)
        records = QueryOptional<IErrorRecords>(current.Get());
    // An error object without IErrorRecords cannot take a record and gives way to a new one. If
    // that cannot be created, the thread is left without error information.
    if (!records) {
        SetErrorInfo(0, nullptr);
        if (FAILED(CoCreateInstance(CLSID_TOVIExtendedErrorInfo, nullptr, CLSCTX_ALL, IID_IErrorRecords,
                                    records.PutVoid())))
            return hr;
    }
    ERRORINFO record{hr, 0, clsid, iid, 0};
    records->AddErrorRecord(&record, lookupId, nullptr, nullptr, 0);
    SetErrorInfo(0, QueryOptional<IErrorInfo>(records.Get()).Get());
    return hr;
}

// ---- Module lock ----------------------------------------------------------------------------
HRESULT S_LockServer(BOOL lock)
{
    // Each FALSE has to pair with an earlier TRUE; an extra one would cancel out a live object and
    // let the module unload under it.
    if (lock)
        InterlockedIncrement(&g_lockCount);
    else
        InterlockedDecrement(&g_lockCount);
    return S_OK;
}

// Live objects count too, so this can be true without a call to S_LockServer.
BOOL S_ServerLocked() { return __atomic_load_n(&g_lockCount, __ATOMIC_SEQ_CST) > 0; }

void ReportLeaks() {}

// ---- Debug lines ----------------------------------------------------------------------------
void DebugCreateInstanceFailed(REFCLSID clsid, HRESULT hr)
{
    OutputDebugStringW(FormatWindows(L"CreateInstance of %lS failed: %X\n", ClassNameText(clsid).c_str(), hr).c_str());
}

void DebugQueryInterfaceFailed(REFIID iid, HRESULT hr)
{
    OutputDebugStringW(FormatWindows(L"QueryInterface on %lS failed: %X\n", GuidToText(iid).c_str(), hr).c_str());
}
