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

// Platform-private: the members of a platform set, which another set reads at once instead of
// walking the set (and moving its position). Found by QueryInterface, whatever face of the set a
// caller hands in.
TOVI_DECLARE_IID(IFIDSetMembers, "CDDD3DA8-24E5-48CC-9A1B-3ED34A5C5EF2")
struct IFIDSetMembers : IUnknown {
    using InterfaceBase = IUnknown;
    virtual const std::unordered_set<LONG>& Members() = 0;
};

namespace {

class FIDSet final
    : public PlatformObject<FIDSet, IFIDSet, IFIDSetOperator, PersistValue<FIDSet>, IFIDSetMembers> {
public:
    const CLSID& ClassId() const { return CLSID_FIDSet; }

    const std::unordered_set<LONG>& Members() override { return m_members; }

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
        if (const auto own = QueryTo<IFIDSetMembers>(set))
            return own->Members();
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
