// The per-thread memoizer served to clients that keep Python adapter functions for reuse: it has
// no interface of its own and answers, through an aggregated platform object memoizer of
// capacity 1000, IObjectMemoizer and whatever else that object answers, and nothing more: not
// even the class identity or error support of the object base.
#pragma once

#include "platform/win/ComPtr.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

class PythonAdapterFunctionMemoizer final : public Unknown {
public:
    using Unknown::Unknown;
    // Makes the platform memoizer; its failure is the failure to create this object.
    HRESULT FinalConstruct();
    TOVI_CLASS_IDENTITY(PythonAdapterFunctionMemoizer)
    TOVI_CLASS_PROGID(PythonAdapterFunctionMemoizer)

    HRESULT InternalQueryInterface(REFIID iid, void** out) override;

    static constexpr LONG c_capacity = 1000;

private:
    ComPtr<IUnknown> m_inner;  // the aggregated memoizer's own (non-delegating) unknown
};
