// The value of a raster field (CLSID_RasterValue): a dataset name with the part of the dataset
// used, or the raster dataset itself with its storage definition.
#include "interfaces/gdb.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

namespace {

template <class T>
HRESULT PutRef(T* value, ComPtr<T>* held)
{
    *held = ComPtr<T>(value);
    return S_OK;
}

class RasterValue final : public PlatformObject<RasterValue, IRasterValue> {
public:
    HRESULT get_RasterDatasetName(IName** name) override { return GetHeld(m_name, name); }
    HRESULT putref_RasterDatasetName(IName* name) override { return PutRef(name, &m_name); }
    HRESULT get_Extent(IEnvelope** extent) override { return GetHeld(m_extent, extent); }
    HRESULT putref_Extent(IEnvelope* extent) override { return PutRef(extent, &m_extent); }
    HRESULT get_RasterStorageDef(IRasterStorageDef** storage) override { return GetHeld(m_storage, storage); }
    HRESULT putref_RasterStorageDef(IRasterStorageDef* storage) override { return PutRef(storage, &m_storage); }
    HRESULT get_RasterDataset(IRasterDataset** dataset) override { return GetHeld(m_dataset, dataset); }
    HRESULT putref_RasterDataset(IRasterDataset* dataset) override { return PutRef(dataset, &m_dataset); }

private:
    // S_OK with NULL when nothing is held, as callers of the name and extent have always had it.
    template <class T>
    static HRESULT GetHeld(const ComPtr<T>& held, T** out)
    {
        const HRESULT hr = GetOutObject(held, out);
        return FAILED(hr) ? hr : S_OK;
    }

    ComPtr<IName> m_name;
    ComPtr<IEnvelope> m_extent;
    ComPtr<IRasterStorageDef> m_storage;
    ComPtr<IRasterDataset> m_dataset;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_RasterValue, RasterValue)
