#include "runtime/SafeArray.h"

namespace {

SAFEARRAY* ArrayOf(const VARIANT& value)
{
    if (!(value.vt & VT_ARRAY))
        return nullptr;
    if (value.vt & VT_BYREF)
        return value.pparray ? *value.pparray : nullptr;
    return value.parray;
}

}  // namespace

// The array locked here is the one unlocked at the end, even if a VT_BYREF target is pointed
// elsewhere in between.
SafeArray::SafeArray(const VARIANT& value)
{
    SAFEARRAY* array = ArrayOf(value);
    if (array && SUCCEEDED(SafeArrayLock(array)))
        m_array = array;
}

SafeArray::~SafeArray()
{
    if (m_array)
        SafeArrayUnlock(m_array);
}

LONG SafeArray::Count() const
{
    LONG lower = 0;
    LONG upper = -1;
    if (!m_array || FAILED(SafeArrayGetLBound(m_array, 1, &lower)) || FAILED(SafeArrayGetUBound(m_array, 1, &upper)))
        return 0;
    return upper - lower + 1;
}
