// Sets of object IDs (CLSID_FIDSet): each ID once, read in the order added.
//
// Stream form (after the value objects' version 1): an int32 count, then the IDs as int32 in
// their order. A stream that repeats an ID is refused.
#include "interfaces/gdb.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/win/PlatformClass.h"

#include <unordered_set>
#include <vector>

namespace {

class FIDSet final : public PlatformObject<FIDSet, IFIDSet, IFIDSetOperator, PersistValue<FIDSet>> {
public:
    const CLSID& ClassId() const { return CLSID_FIDSet; }

    HRESULT Add(LONG id) override
    {
        return GuardedCall([&] {
            if (!m_members.insert(id).second)
                return S_FALSE;
            m_ids.push_back(id);
            return S_OK;
        });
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

    HRESULT Intersect(IFIDSet* other, IFIDSet** result) override
    {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        if (!other)
            return E_INVALIDARG;
        return GuardedCall([&] {
            const std::unordered_set<LONG> held = MembersOf(other);
            ComPtr<IFIDSet> both;
            ThrowIfFailed(CreateInstance(IID_IFIDSet, both.PutVoid()));
            for (LONG id : m_ids)
                if (held.count(id))
                    ThrowIfFailed(both->Add(id));
            *result = both.Detach();
            return S_OK;
        });
    }

    void SaveData(IStream* stream, BOOL) { persist::WriteValues(stream, m_ids); }
    void LoadData(IStream* stream)
    {
        std::vector<LONG> ids = persist::ReadValues<LONG>(stream);
        std::unordered_set<LONG> members(ids.begin(), ids.end());
        if (members.size() != ids.size())
            throw E_FAIL;
        m_ids = std::move(ids);
        m_members = std::move(members);
        m_next = 0;
    }

private:
    static std::unordered_set<LONG> MembersOf(IFIDSet* set)
    {
        if (auto* own = dynamic_cast<FIDSet*>(set))
            return own->m_members;
        std::unordered_set<LONG> members;
        ThrowIfFailed(set->Reset());
        LONG id = -1;
        while (set->Next(&id) == S_OK)
            members.insert(id);
        return members;
    }

    std::vector<LONG> m_ids;
    std::unordered_set<LONG> m_members;
    size_t m_next = 0;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_FIDSet, FIDSet)
