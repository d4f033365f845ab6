// Sets of object IDs (CLSID_FIDSet): each ID once, read in the order added.
#include "interfaces/gdb.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <vector>

namespace {

class FIDSet final : public PlatformObject<FIDSet, IFIDSet> {
public:
    HRESULT Add(LONG id) override
    {
        if (std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end())
            return S_FALSE;
        try {
            m_ids.push_back(id);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT get_Count(LONG* count) override { return GetOut(static_cast<LONG>(m_ids.size()), count); }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Next(LONG* id) override
    {
        if (!id)
            return E_POINTER;
        if (m_next >= m_ids.size()) {
            *id = -1;
            return S_FALSE;
        }
        *id = m_ids[m_next++];
        return S_OK;
    }

private:
    std::vector<LONG> m_ids;
    size_t m_next = 0;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_FIDSet, FIDSet)
