// The sub-datasets of a container, opened one by one (CLSID_EnumRasterDataset).
#include "interfaces/dataset.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

namespace {

// Walks a container's sub-datasets by ID from 0, opening one per Next call; Init must supply the
// container first, or Next returns E_PENDING.
class EnumRasterDataset final : public PlatformObject<EnumRasterDataset, IEnumDataset, IEnumRasterDatasetImpl> {
public:
    // IEnumRasterDatasetImpl
    HRESULT Init(IRasterDatasetContainer* container) override
    {
        // A NULL container leaves an earlier Init's container and position untouched.
        if (!container)
            return E_INVALIDARG;
        m_container = ComPtr<IRasterDatasetContainer>(container);
        m_next = 0;
        return S_OK;
    }

    // IEnumDataset
    HRESULT Next(IDataset** dataset) override
    {
        if (!dataset)
            return E_POINTER;
        *dataset = nullptr;
        if (!m_container)
            return E_PENDING;
        LONG count = 0;
        HRESULT hr = m_container->GetSubRasterDatasetCount(&count);
        if (FAILED(hr))
            return hr;
        // The count is read afresh on each call, so with a count of 3, IDs 0 to 2 are tried and
        // then S_FALSE ends the walk.
        if (m_next >= count)
            return S_FALSE;
        ComPtr<IRasterDataset> opened;
        // The position advances even when opening fails, so the following call moves on to the
        // next ID instead of retrying.
        hr = m_container->GetSubRasterDatasetByID(m_next++, opened.Put());
        if (FAILED(hr))
            return hr;
        return opened->QueryInterface(IID_IDataset, reinterpret_cast<void**>(dataset));
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }

private:
    ComPtr<IRasterDatasetContainer> m_container;
    LONG m_next = 0;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_EnumRasterDataset, EnumRasterDataset)
