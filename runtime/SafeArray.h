// Keeps the SAFEARRAY of a VARIANT locked while it is in use, so that nobody can destroy or
// resize it under the caller. The VARIANT stays the caller's: the holder neither destroys the
// array nor clears the value.
#pragma once

#include "platform/win/oleauto.h"

class SafeArray {
public:
    // value: VT_ARRAY with an element type, possibly VT_BYREF (a pointer to the array pointer).
    // Anything else, or no array at all, gives an empty holder.
    explicit SafeArray(const VARIANT& value);
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    virtual ~SafeArray();

    // The locked array, or NULL.
    SAFEARRAY* Array() const { return m_array; }
    // Elements of the first dimension; 0 without an array.
    LONG Count() const;
    HRESULT AccessData(void** data) const { return SafeArrayAccessData(m_array, data); }
    HRESULT UnaccessData() const { return SafeArrayUnaccessData(m_array); }

private:
    SAFEARRAY* m_array = nullptr;
};
