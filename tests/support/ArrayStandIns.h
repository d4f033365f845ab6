// Stand-ins for arrays a caller may hand over, as another maker's objects can be.
#pragma once

#include "interfaces/values.h"
#include "platform/win/PlatformObject.h"

// A caller's array that cannot tell what it holds.
class UnreadableArray final : public PlatformObject<UnreadableArray, IArray> {
public:
    HRESULT get_Count(LONG*) override { return E_ABORT; }
    HRESULT get_Element(LONG, IUnknown**) override { return E_ABORT; }
    HRESULT Add(IUnknown*) override { return E_ABORT; }
    HRESULT Insert(LONG, IUnknown*) override { return E_ABORT; }
    HRESULT Remove(LONG) override { return E_ABORT; }
    HRESULT RemoveAll() override { return E_ABORT; }
};

// A caller's array of Element (added as Input) that claims count elements and holds none.
template <class Array, class Element, class Input>
class ClaimingArray final : public ComClass<ClaimingArray<Array, Element, Input>, Array> {
public:
    explicit ClaimingArray(LONG count) : ComClass<ClaimingArray, Array>(nullptr), m_count(count) {}
    HRESULT get_Count(LONG* count) override { return *count = m_count, S_OK; }
    HRESULT get_Element(LONG, Element*) override { return E_INVALIDARG; }
    HRESULT Add(Input) override { return E_NOTIMPL; }
    HRESULT Insert(LONG, Input) override { return E_NOTIMPL; }
    HRESULT Remove(LONG) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }

private:
    LONG m_count;
};

template <class Array, class Element, class Input = Element>
ComPtr<Array> Claiming(LONG count)
{
    return ComPtr<Array>::Adopt(new ClaimingArray<Array, Element, Input>(count));
}
