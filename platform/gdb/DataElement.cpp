// The description of a raster dataset that catalogs list (CLSID_DERasterDataset): a plain set of
// values that the dataset fills and catalogs read.
#include "interfaces/catalog.h"
#include "interfaces/geometry.h"
#include "interfaces/system.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <string>

namespace {

// Values are kept independently: no setter checks one against another or changes a second one. The
// dataset type is the exception, being a constant without a setter.
class DERasterDataset final
    : public PlatformObject<DERasterDataset, IDataElement, IDEDataset, IDEGeoDataset, IDERasterDataset> {
public:
    // IDataElement
    HRESULT get_Name(BSTR* name) override { return GetOutText(m_name, name); }
    HRESULT put_Name(BSTR name) override { return PutText(name, &m_name); }
    HRESULT get_CatalogPath(BSTR* path) override { return GetOutText(m_catalogPath, path); }
    HRESULT put_CatalogPath(BSTR path) override { return PutText(path, &m_catalogPath); }
    HRESULT get_FullyDescribed(VARIANT_BOOL* described) override { return GetOut(m_fullyDescribed, described); }
    HRESULT put_FullyDescribed(VARIANT_BOOL described) override { return Put(described, &m_fullyDescribed); }
    HRESULT get_ChildrenListed(VARIANT_BOOL* listed) override { return GetOut(m_childrenListed, listed); }
    HRESULT put_ChildrenListed(VARIANT_BOOL listed) override { return Put(listed, &m_childrenListed); }

    // IDEDataset
    HRESULT get_DatasetType(toviDatasetType* type) override { return GetOut(toviDTRasterDataset, type); }

    // IDEGeoDataset
    HRESULT get_SpatialReference(ISpatialReference** spatialReference) override
    {
        if (!spatialReference)
            return E_POINTER;
        // The spatial reference is shared with the caller, unlike the extent, which is cloned both
        // on the way in and on the way out.
        m_spatialReference.CopyTo(spatialReference);
        return S_OK;
    }
    HRESULT putref_SpatialReference(ISpatialReference* spatialReference) override
    {
        m_spatialReference = ComPtr<ISpatialReference>(spatialReference);
        return S_OK;
    }
    // The caller gets a clone and may change it without touching the description. While no extent
    // is set, the result is S_OK with a NULL envelope.
    HRESULT get_Extent(IEnvelope** extent) override { return CopyOf(m_extent.Get(), extent); }
    HRESULT put_Extent(IEnvelope* extent) override
    {
        // Cloning into a local first keeps the old extent when the clone fails. A NULL extent
        // succeeds with an empty copy and so clears the one held.
        ComPtr<IEnvelope> copy;
        const HRESULT hr = CopyOf(extent, copy.Put());
        if (SUCCEEDED(hr))
            m_extent = copy;
        return hr;
    }

    // IDERasterDataset
    HRESULT get_BandCount(LONG* count) override { return GetOut(m_bandCount, count); }
    HRESULT put_BandCount(LONG count) override { return Put(count, &m_bandCount); }
    HRESULT get_Format(BSTR* format) override { return GetOutText(m_format, format); }
    HRESULT put_Format(BSTR format) override { return PutText(format, &m_format); }

private:
    template <class T>
    static HRESULT Put(T value, T* field)
    {
        *field = value;
        return S_OK;
    }
    // The length comes from the BSTR's own prefix, so zero characters inside the text are kept. A
    // NULL BSTR is a valid empty string and is stored as such.
    static HRESULT PutText(BSTR text, std::wstring* field)
    {
        *field = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
        return S_OK;
    }
    // The description holds copies, so that a later change of the dataset's envelope leaves it.
    static HRESULT CopyOf(IEnvelope* source, IEnvelope** copy)
    {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        // No envelope is a valid state, not an error: both get_Extent and put_Extent rely on S_OK
        // with a NULL copy here.
        if (!source)
            return S_OK;
        auto clonable = QueryTo<IClone>(source);
        if (!clonable)
            return E_NOINTERFACE;
        // Clone answers with IClone, so the new object is asked for IEnvelope. That reference goes
        // to the caller, while the local one is released on return.
        ComPtr<IClone> clone;
        const HRESULT hr = clonable->Clone(clone.Put());
        return SUCCEEDED(hr) ? clone->QueryInterface(IID_IEnvelope, reinterpret_cast<void**>(copy)) : hr;
    }

    std::wstring m_name;
    std::wstring m_catalogPath;
    // Both flags start as VARIANT_FALSE and change only through their setters; filling in the
    // other values does not set them.
    VARIANT_BOOL m_fullyDescribed = VARIANT_FALSE;
    VARIANT_BOOL m_childrenListed = VARIANT_FALSE;
    ComPtr<ISpatialReference> m_spatialReference;
    ComPtr<IEnvelope> m_extent;
    LONG m_bandCount = 0;
    std::wstring m_format;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_DERasterDataset, DERasterDataset)
