// BSTR, VARIANT and SAFEARRAY with the automation functions.
#pragma once

#include "platform/win/winbase.h"
#include "platform/win/com.h"

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

struct tagVARIANT;
using VARIANT = tagVARIANT;
using VARIANTARG = tagVARIANT;

// 16 bytes: the type, three reserved words and an 8-byte value. No record or decimal members.
struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        BYTE bVal;
        CHAR cVal;
        SHORT iVal;
        USHORT uiVal;
        INT intVal;
        UINT uintVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IUnknown* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        SAFEARRAY** pparray;
        tagVARIANT* pvarVal;
        void* byref;
    };
};
static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes");

// ---- BSTR: 32-bit byte length, then the characters (4 bytes each), then a NUL ---------------
TOVI_PLATFORM_API BSTR SysAllocString(LPCOLESTR text);
TOVI_PLATFORM_API BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// length bytes of text (copied as they are; NULL leaves them zero); the BSTR then holds
// length / 4 characters.
TOVI_PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR text, UINT length);
TOVI_PLATFORM_API INT SysReAllocString(BSTR* bstr, LPCOLESTR text);
TOVI_PLATFORM_API INT SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length);
TOVI_PLATFORM_API void SysFreeString(BSTR bstr);
TOVI_PLATFORM_API UINT SysStringLen(BSTR bstr);
TOVI_PLATFORM_API UINT SysStringByteLen(BSTR bstr);

// ---- VARIANT --------------------------------------------------------------------------------
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;
TOVI_PLATFORM_API void VariantInit(VARIANTARG* value);
// Frees a BSTR, releases an object, destroys an owned SAFEARRAY; leaves BYREF targets alone.
TOVI_PLATFORM_API HRESULT VariantClear(VARIANTARG* value);
// Clears the destination, then deep-copies BSTRs and SAFEARRAYs and AddRefs objects.
TOVI_PLATFORM_API HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
// Like VariantCopy, but a BYREF source is copied as the value it refers to.
TOVI_PLATFORM_API HRESULT VariantCopyInd(VARIANT* destination, const VARIANTARG* source);
// Conversions among the integer, floating-point, boolean, date, error and text types; a
// reference is read through; destination may be the source and is left unchanged on failure.
// Floating point goes to integers rounding half to even; out of range is DISP_E_OVERFLOW.
// Text is locale-neutral: numbers as their shortest round-trip form ("2.5"), booleans as
// "True"/"False" (read back in any case, or as a number), dates as "YYYY-MM-DD[ hh:mm:ss]".
// VT_EMPTY gives 0, "" or false; VT_NULL and objects convert to nothing but themselves
// (DISP_E_TYPEMISMATCH), nor do arrays or VT_CY. The flags are not looked at.
TOVI_PLATFORM_API HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags,
                                            VARTYPE type);
TOVI_PLATFORM_API HRESULT VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source, LCID locale,
                                              USHORT flags, VARTYPE type);

// ---- SAFEARRAY ------------------------------------------------------------------------------
// Element types: the integer types, VT_R4, VT_R8, VT_BOOL, VT_ERROR, VT_DATE, VT_BSTR, VT_VARIANT,
// VT_UNKNOWN and VT_DISPATCH. Dimensions are numbered from 1; rgsabound holds the last one first,
// as on Windows. Creation fails (NULL) for more than 2^32 - 1 elements or an upper bound beyond
// the 32-bit range.
TOVI_PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds);
TOVI_PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
TOVI_PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
TOVI_PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* array);
TOVI_PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
TOVI_PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
TOVI_PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
TOVI_PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
// indices[0] is the index in the first dimension (which varies fastest in the data). The value is
// a copy: BSTRs and VARIANTs deep, objects AddRef'd. GetElement overwrites *value without freeing
// it; PutElement takes the BSTR or IUnknown* itself for such arrays, else the value's address.
TOVI_PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
TOVI_PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
TOVI_PLATFORM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
TOVI_PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
TOVI_PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
TOVI_PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* array);
TOVI_PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
TOVI_PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
// Changes the bound of the last dimension; elements dropped are freed, new ones zero.
TOVI_PLATFORM_API HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* lastBound);
