// An object seen through a stand-in whose query for one interface can be made to fail otherwise
// than by refusing it (a server gone away, say); every other query is the inner object's.
#pragma once

#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

class QueryFailing final : public PlatformObject<QueryFailing, IUnknown> {
public:
    QueryFailing(IUnknown* inner, REFIID failing, HRESULT answer = S_OK)
        : answer(answer), m_inner(inner), m_failing(failing)
    {
    }

    HRESULT answer;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown)
            return PlatformObject::QueryInterface(iid, out);
        if (iid == m_failing && FAILED(answer)) {
            *out = nullptr;
            return answer;
        }
        return m_inner->QueryInterface(iid, out);
    }

private:
    ComPtr<IUnknown> m_inner;
    IID m_failing;
};
