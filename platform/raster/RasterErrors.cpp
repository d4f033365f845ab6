#include "platform/raster/RasterErrors.h"

#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

#include <string>

namespace {

struct RasterError {
    HRESULT code;
    const wchar_t* message;
};

constexpr RasterError c_rasterErrors[] = {
#define TOVI_RASTER_ERROR_ROW(name, code, message) {name, message},
    TOVI_RASTER_ERRORS(TOVI_RASTER_ERROR_ROW)
#undef TOVI_RASTER_ERROR_ROW
};

std::wstring Describe(HRESULT hr, const wchar_t* detail)
{
    std::wstring text = RasterErrorMessage(hr);
    if (detail && *detail)
        text += text.empty() ? std::wstring(detail) : L": " + std::wstring(detail);
    return text;
}

// An error object for one record: the interface, the source and the description.
ComPtr<IErrorInfo> MakeErrorObject(REFIID iid, const wchar_t* source, const std::wstring& description)
{
    ComPtr<ICreateErrorInfo> builder;
    if (FAILED(CreateErrorInfo(builder.Put())))
        return nullptr;
    builder->SetGUID(iid);
    builder->SetSource(const_cast<LPOLESTR>(source));
    builder->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    return builder.As<IErrorInfo>();
}

// The thread's extended error object, made when it has none; a plain error object the thread
// held becomes its first record. NULL when no extended object can be made.
ComPtr<IErrorRecords> ThreadRecords()
{
    ComPtr<IErrorInfo> current;
    GetErrorInfo(0, current.Put());
    if (ComPtr<IErrorRecords> records = current.As<IErrorRecords>()) {
        return records;
    }
    ComPtr<IErrorRecords> records;
    if (FAILED(CoCreateInstance(CLSID_TOVIExtendedErrorInfo, nullptr, CLSCTX_ALL, IID_IErrorRecords,
                                records.PutVoid()))) {
        SetErrorInfo(0, current.Get());  // GetErrorInfo took it: give it back untouched
        return nullptr;
    }
    if (current) {
        ERRORINFO earlier{E_FAIL, 0, CLSID_NULL, IID_NULL, 0};
        current->GetGUID(&earlier.iid);
        records->AddErrorRecord(&earlier, 0, nullptr, current.Get(), 0);
    }
    return records;
}

}  // namespace

const wchar_t* RasterErrorMessage(HRESULT hr)
{
    for (const RasterError& error : c_rasterErrors)
        if (error.code == hr)
            return error.message;
    return L"";
}

HRESULT RasterUtil::ChainError(HRESULT hr, REFIID iid, const wchar_t* source, const wchar_t* detail)
{
    try {
        ComPtr<IErrorRecords> records = ThreadRecords();
        if (!records)
            return hr;
        ComPtr<IErrorInfo> record = MakeErrorObject(iid, source, Describe(hr, detail));
        ERRORINFO basic{hr, 0, CLSID_NULL, iid, 0};
        records->AddErrorRecord(&basic, 0, nullptr, record.Get(), 0);
        SetErrorInfo(0, records.As<IErrorInfo>().Get());
    } catch (const std::bad_alloc&) {
        // The code still reaches the caller; only its description is lost.
    }
    return hr;
}

void RasterUtil::ClearErrors() { SetErrorInfo(0, nullptr); }
