// The tiny cache (CLSID_TinyCache): an object memoizer keyed by object IDs, of size 8 until set.
#include "interfaces/values.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

namespace {

constexpr LONG c_defaultSize = 8;

// Forwards to a memoizer created together with the cache, turning each id into a VARIANT key. When
// that creation fails, m_entries stays empty: size calls, lookups and additions then answer
// E_OUTOFMEMORY, while Empty still succeeds.
class TinyCache final : public PlatformObject<TinyCache, ICache> {
public:
    TinyCache()
    {
        // A constructor cannot return the failure, so the methods test m_entries on each call
        // instead.
        if (SUCCEEDED(AfCreateInstance(CLSID_ObjectMemoizer, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectMemoizer,
                                       m_entries.PutVoid())))
            m_entries->put_Capacity(c_defaultSize);
    }

    HRESULT get_Size(LONG* size) override
    {
        if (!size)
            return E_POINTER;
        return m_entries ? m_entries->get_Capacity(size) : E_OUTOFMEMORY;
    }
    HRESULT put_Size(LONG size) override { return m_entries ? m_entries->put_Capacity(size) : E_OUTOFMEMORY; }
    HRESULT Lookup(LONG id, IUnknown** entry) override
    {
        // The out-pointer is cleared before the memoizer is asked, so it is also null when there
        // is no memoizer.
        if (!entry)
            return E_POINTER;
        *entry = nullptr;
        return m_entries ? m_entries->Lookup(Key(id), entry) : E_OUTOFMEMORY;
    }
    HRESULT Add(LONG id, IUnknown* entry) override
    {
        if (!entry)
            return E_INVALIDARG;
        return m_entries ? m_entries->Store(Key(id), entry) : E_OUTOFMEMORY;
    }
    // Without a memoizer nothing is held, so emptying counts as done.
    HRESULT Empty() override { return m_entries ? m_entries->Clear() : S_OK; }
    HRESULT EndRead() override { return S_OK; }

private:
    // A VT_I4 key owns no memory or reference, so it can be returned by value and dropped without
    // VariantClear.
    static VARIANT Key(LONG id)
    {
        VARIANT key;
        VariantInit(&key);
        key.vt = VT_I4;
        key.lVal = id;
        return key;
    }

    ComPtr<IObjectMemoizer> m_entries;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_TinyCache, TinyCache)
