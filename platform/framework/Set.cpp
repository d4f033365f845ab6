/*
 * Holds objects by their IUnknown pointer and reads them back through a single cursor, m_next,
 * which Next advances and Reset and LoadData return to the start.
 */
#include "platform/framework/Set.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

bool Set::Holds(IUnknown* identity) const
{
    for (const ComPtr<IUnknown>& held : m_objects.Items())
        if (held.Get() == identity)
            return true;
    return false;
}

HRESULT Set::get_Count(LONG* count)
{
    return GetOut(m_objects.Count(), count);
}

HRESULT Set::Add(IUnknown* object)
{
    // Holds compares bare pointers, so the object is reduced to its identity first; two interfaces
    // of one object then count as one.
    ComPtr<IUnknown> identity = QueryTo<IUnknown>(object);
    if (!identity)
        return E_INVALIDARG;
    if (Holds(identity.Get()))
        return S_FALSE;
    return GuardedCall([&] { return m_objects.Add(std::move(identity)); });
}

HRESULT Set::Reset()
{
    m_next = 0;
    return S_OK;
}

HRESULT Set::Next(IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The end is not final: an object added after S_FALSE is returned by the following Next.
    if (m_next >= m_objects.Count())
        return S_FALSE;
    return m_objects.CopyOut(m_next++, object);
}

void Set::SaveData(IStream* stream, BOOL clearDirty)
{
    m_objects.Save(stream, clearDirty);
}

void Set::LoadData(IStream* stream)
{
    // Loaded aside, so a failing record leaves the current objects and the cursor untouched.
    ObjectList<IUnknown> objects;
    objects.Load(stream);
    for (const ComPtr<IUnknown>& object : objects.Items())
        if (!object)
            throw E_FAIL;  // a set holds no NULL
    m_objects = std::move(objects);
    m_next = 0;
}

TOVI_PLATFORM_CLASS(CLSID_Set, Set)
