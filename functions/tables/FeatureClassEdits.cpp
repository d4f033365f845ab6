#include "functions/tables/FeatureClassEdits.h"

#include "runtime/CreateObject.h"

class FeatureClassEdits::Listener final : public ComClass<Listener, IObjectClassEvents, IInternalCursorEvents> {
public:
    Listener() : ComClass(nullptr) {}

    HRESULT OnCreate(IObject*) override { return Count(); }
    HRESULT OnDelete(IObject*) override { return Count(); }
    HRESULT OnChange(IObject*) override { return Count(); }
    HRESULT OnCursorStart() override { return S_OK; }
    HRESULT OnCursorEnd() override { return Count(); }
    HRESULT OnCursorFlush() override { return Count(); }
    HRESULT OnCursorInsert(IRowBuffer*, ITable*, LONG) override { return Count(); }
    HRESULT OnCursorDelete(IEnvelope*, ITable*, LONG) override { return Count(); }
    HRESULT OnCursorUpdate(IRowBuffer*, ITable*, LONG) override { return Count(); }

    std::atomic<std::uint64_t> count{0};

private:
    HRESULT Count()
    {
        ++count;
        return S_OK;
    }
};

void FeatureClassEdits::Watch(IUnknown* featureClass)
{
    Stop();
    if (!featureClass)
        return;
    auto* listener = new Listener;
    ComPtr<IUnknown> held = ComPtr<IUnknown>::Adopt(static_cast<IObjectClassEvents*>(listener));
    ComPtr<IConnectionHelper> classEvents, cursorEvents;
    // A class of no store refuses the connection: it stays unwatched.
    if (FAILED(CreateObject(CLSID_ObjectClassEventsHelper, &classEvents)) ||
        FAILED(CreateObject(CLSID_InternalCursorEventsHelper, &cursorEvents)) ||
        FAILED(classEvents->Connect(featureClass, static_cast<IObjectClassEvents*>(listener))))
        return;
    // Half a watch would keep the listener connected, and alive, for nothing.
    if (FAILED(cursorEvents->Connect(featureClass, static_cast<IInternalCursorEvents*>(listener)))) {
        classEvents->DisconnectAll();
        return;
    }
    m_listener = held;
    m_count = &listener->count;
    m_classEvents = classEvents;
    m_cursorEvents = cursorEvents;
}

void FeatureClassEdits::Stop()
{
    for (ComPtr<IConnectionHelper>* helper : {&m_classEvents, &m_cursorEvents})
        if (*helper) {
            (*helper)->DisconnectAll();
            helper->Reset();
        }
    m_count = nullptr;
    m_listener.Reset();
}

std::uint64_t FeatureClassEdits::Stamp()
{
    // Stamps of an unwatched class are odd and those of a watched one even: the two never meet.
    return m_count ? 2 * m_count->load() : 2 * ++m_unwatched + 1;
}
