/*
 * Keeps error details in two kinds of COM objects and hands one such object along per thread.
 * ErrorObject stores the fields a caller sets and gives out copies of them. ExtendedErrorObject
 * stacks records and answers the IErrorInfo getters by describing its newest record, for which it
 * may build an ErrorObject. SetErrorInfo puts an object into the calling thread's slot and
 * GetErrorInfo takes it out again, so one thread does not see what another has set. Neither object
 * locks its fields.
 */
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <optional>
#include <vector>

namespace {

// The plain error object: what ICreateErrorInfo sets, IErrorInfo reads back.
class ErrorObject : public PlatformObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* guid) override
    {
        if (!guid)
            return E_POINTER;
        *guid = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return CopyText(m_source, source); }
    HRESULT GetDescription(BSTR* description) override { return CopyText(m_description, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return CopyText(m_helpFile, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override
    {
        if (!helpContext)
            return E_POINTER;
        *helpContext = m_helpContext;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override
    {
        m_guid = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR source) override { return StoreText(source, &m_source); }
    HRESULT SetDescription(LPOLESTR description) override { return StoreText(description, &m_description); }
    HRESULT SetHelpFile(LPOLESTR helpFile) override { return StoreText(helpFile, &m_helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override
    {
        m_helpContext = helpContext;
        return S_OK;
    }

private:
    using Text = std::optional<std::wstring>;

    // An unset text comes back as a null BSTR with S_OK, while a text set to an empty string comes
    // back as an allocated BSTR of length 0. The caller owns the BSTR.
    static HRESULT CopyText(const Text& text, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
        // A null result is a failure only when there was a text to copy.
        return !text || *out ? S_OK : E_OUTOFMEMORY;
    }
    // Null clears the field. The new string is built before it is assigned, so the field keeps its
    // old text when memory runs out, and the exception is turned into a result instead of leaving
    // a COM method.
    static HRESULT StoreText(LPCOLESTR text, Text* field)
    {
        try {
            *field = text ? Text(text) : std::nullopt;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    GUID m_guid = GUID_NULL;
    // An empty optional means never set or cleared, which CopyText tells apart from an empty
    // string.
    Text m_source;
    Text m_description;
    Text m_helpFile;
    DWORD m_helpContext = 0;
};

// An error made of records, each added on top of the ones before (record 0 is the newest).
class ExtendedErrorObject : public PlatformObject<ExtendedErrorObject, IErrorRecords, IErrorInfo> {
public:
    HRESULT AddErrorRecord(ERRORINFO* info, DWORD lookupId, DISPPARAMS* params, IUnknown* customError,
                           DWORD dynamicErrorId) override
    {
        if (!info)
            return E_INVALIDARG;
        try {
            // The ERRORINFO is copied by value, so the caller's structure need not outlive the
            // call. Appending at the end makes this record number 0 and raises the number of each
            // earlier one by one.
            m_records.push_back({*info, lookupId, ComPtr<IUnknown>(customError)});
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT GetBasicErrorInfo(ULONG record, ERRORINFO* info) override
    {
        if (!info)
            return E_INVALIDARG;
        if (record >= m_records.size())
            return DB_E_BADRECORDNUM;
        *info = Record(record).info;
        return S_OK;
    }
    HRESULT GetCustomErrorObject(ULONG record, REFIID iid, IUnknown** object) override
    {
        if (!object)
            return E_INVALIDARG;
        *object = nullptr;
        if (record >= m_records.size())
            return DB_E_BADRECORDNUM;
        const auto& custom = Record(record).customError;
        // A record without a custom error object is no failure: the caller gets S_OK and a null
        // pointer, and has to test the pointer too.
        return custom ? custom->QueryInterface(iid, reinterpret_cast<void**>(object)) : S_OK;
    }
    HRESULT GetErrorInfo(ULONG record, LCID locale, IErrorInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        if (record >= m_records.size())
            return DB_E_BADRECORDNUM;
        // The locale plays no part in the description.
        return Describe(Record(record), info);
    }
    // Parameters are not kept: nothing in the platform formats messages from them.
    HRESULT GetErrorParameters(ULONG record, DISPPARAMS* params) override
    {
        if (!params)
            return E_INVALIDARG;
        // A bad record number is still told apart from a good one, whose parameters are reported
        // as not implemented.
        return record >= m_records.size() ? DB_E_BADRECORDNUM : E_NOTIMPL;
    }
    HRESULT GetRecordCount(ULONG* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = static_cast<ULONG>(m_records.size());
        return S_OK;
    }

    // IErrorInfo: the newest record (empty while there is none).
    HRESULT GetGUID(GUID* guid) override { return WithTop([&](IErrorInfo* top) { return top->GetGUID(guid); }); }
    HRESULT GetSource(BSTR* source) override
    {
        return WithTop([&](IErrorInfo* top) { return top->GetSource(source); });
    }
    HRESULT GetDescription(BSTR* description) override
    {
        return WithTop([&](IErrorInfo* top) { return top->GetDescription(description); });
    }
    HRESULT GetHelpFile(BSTR* helpFile) override
    {
        return WithTop([&](IErrorInfo* top) { return top->GetHelpFile(helpFile); });
    }
    HRESULT GetHelpContext(DWORD* helpContext) override
    {
        return WithTop([&](IErrorInfo* top) { return top->GetHelpContext(helpContext); });
    }

private:
    struct ErrorRecord {
        ERRORINFO info;
        DWORD lookupId;
        ComPtr<IUnknown> customError;
    };

    // Turns a record number, counted from the newest, into an index of the vector, which runs from
    // the oldest. With three records, record 0 is index 2 and record 2 is index 0. Callers must
    // check record < size first, since the unsigned subtraction would wrap round.
    const ErrorRecord& Record(ULONG record) const { return m_records[m_records.size() - 1 - record]; }

    // A record is described by its custom error object when that is an error object itself,
    // otherwise by the interface that failed.
    static HRESULT Describe(const ErrorRecord& record, IErrorInfo** info)
    {
        if (record.customError &&
            SUCCEEDED(record.customError->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info))))
            return S_OK;
        // The local pointer drops its reference on return; the one that QueryInterface puts into
        // info keeps the object alive for the caller.
        ComPtr<ICreateErrorInfo> description;
        if (HRESULT hr = CreateErrorInfo(description.Put()); FAILED(hr))
            return hr;
        // Just the GUID is filled in, so the texts of such a description read as null and its help
        // context as 0.
        description->SetGUID(record.info.iid);
        return description->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info));
    }

    // Runs read on a description of the newest record. The description is made anew for each call
    // and released afterwards, so a getter sees records added since the last one.
    template <class Read>
    HRESULT WithTop(Read read) const
    {
        ComPtr<IErrorInfo> top;
        // Without records a fresh ErrorObject stands in, so the getters succeed with GUID_NULL,
        // null texts and help context 0 instead of failing.
        HRESULT hr = m_records.empty() ? ErrorObject::CreateInstance(IID_IErrorInfo, top.PutVoid())
                                       : Describe(Record(0), top.Put());
        return FAILED(hr) ? hr : read(top.Get());
    }

    // Oldest first; Record does the reversal.
    std::vector<ErrorRecord> m_records;
};

// The calling thread's error information, released when the thread ends.
thread_local ComPtr<IErrorInfo> t_errorInfo;

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_TOVIErrorInfo, ErrorObject)
TOVI_PLATFORM_CLASS(CLSID_TOVIExtendedErrorInfo, ExtendedErrorObject)

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    return ErrorObject::CreateInstance(IID_ICreateErrorInfo, reinterpret_cast<void**>(info));
}

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info)
{
    if (reserved)
        return E_INVALIDARG;
    // Replaces what the thread held before; a null info empties the slot.
    t_errorInfo = ComPtr<IErrorInfo>(info);
    return S_OK;
}

// Reading empties the slot: the thread's reference passes to the caller, who must release it. A
// second call without a SetErrorInfo in between returns S_FALSE and a null pointer.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (reserved)
        return E_INVALIDARG;
    *info = t_errorInfo.Detach();
    return *info ? S_OK : S_FALSE;
}
