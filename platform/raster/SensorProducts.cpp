#include "platform/raster/SensorProducts.h"

#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

bool IsSensorMetFile(const std::filesystem::directory_entry& entry)
{
    return entry.is_regular_file() &&
           FileSystemPath(entry.path().wstring().c_str()).GetExtension().CompareNoCase(L".met") == 0;
}

// The settings of one data source request, kept as given.
class RasterTypeDataSourceHandlerParameters final
    : public PlatformObject<RasterTypeDataSourceHandlerParameters, IRasterTypeDataSourceHandlerParameters3> {
public:
    HRESULT putref_Environment(IUnknown* environment) override
    {
        m_environment = ComPtr<IUnknown>(environment);
        return S_OK;
    }
    HRESULT put_DataSource(VARIANT source) override { return VariantCopy(&m_source, &source); }
    HRESULT putref_Filter(IUnknown* filter) override
    {
        m_filter = ComPtr<IUnknown>(filter);
        return S_OK;
    }
    HRESULT put_OpenWhole(VARIANT_BOOL whole) override
    {
        m_whole = whole;
        return S_OK;
    }
    HRESULT put_SubDataset(BSTR name) override
    {
        m_subDataset = name;
        return S_OK;
    }
    HRESULT get_DataSource(VARIANT* source) override
    {
        if (!source)
            return E_POINTER;
        VariantInit(source);
        return VariantCopy(source, &m_source);
    }
    HRESULT get_SubDataset(BSTR* name) override { return GetOutText(m_subDataset.str(), name); }

private:
    ComPtr<IUnknown> m_environment;
    Variant m_source;
    ComPtr<IUnknown> m_filter;
    VARIANT_BOOL m_whole = VARIANT_FALSE;
    String m_subDataset;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_RasterTypeDataSourceHandlerParameters, RasterTypeDataSourceHandlerParameters)

LONG IsRasterFile(const wchar_t* path, ULONG kind)
{
    if (!path || kind != c_rasterFileKindProductFolder)
        return 0;
    return GetFirstSensorMetFileFromDirectory(path).IsEmpty() ? 0 : 1;
}

String GetFirstSensorMetFileFromDirectory(const String& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(FileSystemPath(folder).GetNativePath(), error);
    std::vector<std::wstring> found;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
        if (IsSensorMetFile(*entries))
            found.push_back(entries->path().wstring());
    if (found.empty())
        return {};
    return *std::min_element(found.begin(), found.end());
}
