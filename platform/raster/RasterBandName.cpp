// The name of one band of a raster dataset (CLSID_RasterBandName): the name of its dataset and the
// band's own name after the last "/" of its name. It opens the band of that name of the dataset
// its dataset name opens.
#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/String.h"
#include "platform/win/PlatformClass.h"

namespace {

// Open depends on two values: m_datasetName, the name object that opens the dataset, and the part
// of m_name after its last slash, which picks the band there. The dataset name has to be put
// before Open, which otherwise returns E_FAIL.
class RasterBandName final : public PlatformObject<RasterBandName, IDatasetName, IName, IRasterBandName> {
public:
    // IDatasetName
    HRESULT get_Name(BSTR* name) override { return GetOutText(m_name.str(), name); }
    HRESULT put_Name(BSTR name) override
    {
        m_name = name;
        return S_OK;
    }
    HRESULT get_Type(toviDatasetType* type) override { return GetOut(toviDTRasterBand, type); }
    HRESULT get_Category(BSTR* category) override { return GetOutText(m_category.str(), category); }
    HRESULT put_Category(BSTR category) override
    {
        m_category = category;
        return S_OK;
    }
    // The workspace is the dataset's.
    HRESULT get_WorkspaceName(IWorkspaceName** workspaceName) override
    {
        if (!workspaceName)
            return E_POINTER;
        *workspaceName = nullptr;
        // With no dataset name put there is no workspace to report: the caller gets NULL and
        // S_FALSE, which still passes a SUCCEEDED test, so the pointer has to be checked too.
        return m_datasetName ? m_datasetName->get_WorkspaceName(workspaceName) : S_FALSE;
    }
    // The workspace is read through the dataset name, so it can be changed only there.
    HRESULT putref_WorkspaceName(IWorkspaceName*) override { return E_NOTIMPL; }
    HRESULT get_SubsetNames(IUnknown** names) override
    {
        if (!names)
            return E_POINTER;
        *names = nullptr;
        return S_FALSE;
    }

    // IName
    HRESULT put_NameString(BSTR text) override
    {
        m_nameString = text;
        return S_OK;
    }
    HRESULT get_NameString(BSTR* text) override { return GetOutText(m_nameString.str(), text); }
    HRESULT Open(IUnknown** opened) override
    {
        if (!opened)
            return E_POINTER;
        *opened = nullptr;
        // The dataset name is held as IDatasetName, but opening is a method of IName, so the same
        // object is asked for that interface first.
        auto datasetName = QueryTo<IName>(m_datasetName.Get());
        if (!datasetName)
            return E_FAIL;
        return GuardedCall([&] {
            ComPtr<IUnknown> dataset;
            ThrowIfFailed(datasetName->Open(dataset.Put()));
            auto bands = QueryTo<IRasterBandCollection>(dataset.Get());
            if (!bands)
                return E_NOINTERFACE;
            ComPtr<IRasterBand> band;
            ThrowIfFailed(bands->get_BandByName(BString(BandName().c_str()), band.Put()));
            // QueryInterface takes the reference the caller will own. A RasterBand counts
            // references on its dataset, so this one also keeps the dataset alive once the local
            // pointers are released.
            return band ? band->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(opened)) : E_FAIL;
        });
    }

    // IRasterBandName
    HRESULT get_RasterDatasetName(IDatasetName** name) override { return GetOutObject(m_datasetName, name); }
    HRESULT putref_RasterDatasetName(IDatasetName* name) override
    {
        m_datasetName = ComPtr<IDatasetName>(name);
        return S_OK;
    }

private:
    // The part after the last slash: "dem/Band_2" gives "Band_2", and a name without a slash is
    // taken whole.
    std::wstring BandName() const
    {
        const std::wstring name = m_name.str();
        const size_t slash = name.rfind(L'/');
        return slash == std::wstring::npos ? name : name.substr(slash + 1);
    }

    String m_name;
    String m_category = L"Raster Band";
    String m_nameString;
    ComPtr<IDatasetName> m_datasetName;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_RasterBandName, RasterBandName)
