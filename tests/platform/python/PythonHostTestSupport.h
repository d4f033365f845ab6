// Script files in a private temporary folder, hosts made by CLSID, and the text of the thread's
// error information, for the tests of the Python host and the adapter function.
#pragma once

#include "interfaces/python.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/oleauto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScriptFolder {
public:
    ScriptFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pyscripts-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~ScriptFolder() { std::filesystem::remove_all(m_path); }
    ScriptFolder(const ScriptFolder&) = delete;
    ScriptFolder& operator=(const ScriptFolder&) = delete;

    // Writes text as the file name and answers its path.
    std::wstring Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(m_path / name, std::ios::binary) << text;
        return (m_path / name).wstring();
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline ComPtr<IGPPythonRasterFunction> MakeHost()
{
    ComPtr<IGPPythonRasterFunction> host;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_GPPythonRasterFunction, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGPPythonRasterFunction, host.PutVoid()));
    return host;
}

inline HRESULT LoadScript(IGPPythonRasterFunction* host, const std::wstring& path, const wchar_t* className)
{
    VARIANT module;
    module.vt = VT_BSTR;
    module.bstrVal = SysAllocString(path.c_str());
    const HRESULT hr = host->LoadClass(module, className, 0);
    VariantClear(&module);
    return hr;
}

// The descriptions of every record of the thread's error information, newest first, one a line.
inline std::wstring ErrorText()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info)
        return {};
    auto describe = [](IErrorInfo* record) {
        BSTR text = nullptr;
        record->GetDescription(&text);
        std::wstring result = text ? text : L"";
        SysFreeString(text);
        return result + L"\n";
    };
    ComPtr<IErrorRecords> records = QueryTo<IErrorRecords>(info.Get());
    ULONG count = 0;
    if (!records || FAILED(records->GetRecordCount(&count)))
        return describe(info.Get());
    std::wstring all;
    for (ULONG i = 0; i < count; ++i) {
        ComPtr<IErrorInfo> record;
        if (SUCCEEDED(records->GetErrorInfo(i, 0, record.Put())) && record)
            all += describe(record.Get());
    }
    SetErrorInfo(0, info.Get());
    return all;
}
