// Value objects of the application framework: the set of distinct numbers.
#pragma once

#include "platform/win/com.h"
#include "platform/win/oleauto.h"

TOVI_DECLARE_IID(IUniqueValues, "479B6498-6BA8-481F-88FB-ED8C67D965C6")
TOVI_DECLARE_IID(IUniqueDoubleValues, "AD715466-CD7F-483D-B797-0431F6D3FF1C")
TOVI_DECLARE_CLSID(UniqueValues, "368C0DB0-23CF-4B10-92CA-D9500DD049D2")

// A set of distinct numbers in the order they were first added (CLSID_UniqueValues). Values are
// compared exactly as doubles (0 and -0 are one value, every NaN is one value).
struct IUniqueValues : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // A numeric VARIANT, converted to double; DISP_E_TYPEMISMATCH for another kind.
    virtual HRESULT Add(VARIANT value) = 0;
    virtual HRESULT RemoveAll() = 0;
};

struct IUniqueDoubleValues : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK when added, S_FALSE when the set held the value already.
    virtual HRESULT AddDouble(double value) = 0;
    // The value at a position; E_INVALIDARG outside 0 .. count - 1.
    virtual HRESULT get_Value(LONG position, double* value) = 0;
    // The position of value, -1 when the set does not hold it.
    virtual HRESULT FindPosition(double value, LONG* position) = 0;
};
