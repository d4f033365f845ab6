// The VARIANT wrapper and the text holder it caches a conversion in. Failures of the VARIANT
// functions are thrown as the HRESULT (a 32-bit integer), which callers catch as HRESULT.
// Everything here but the stream form is inline: it is compiled into each module that uses it.
#pragma once

#include "platform/win/oleauto.h"

#include <vector>

struct IStream;

// The stream form of a VARIANT: int16 vt, then the value (see VariantStream.cpp). Objects are
// written as object records (SaveObject with clearDirty); a VT_BYREF value is written as the
// value it refers to. Unsupported types: DISP_E_BADVARTYPE.
TOVI_PLATFORM_API HRESULT AfStreamWriteVariant(IStream* stream, const VARIANT* value, BOOL clearDirty);
// Reads a stream form into *value, which is cleared first only when the whole value has been
// read; on failure *value is unchanged. Counts and sizes are checked against what remains of
// the stream before anything is allocated.
TOVI_PLATFORM_API HRESULT AfStreamReadVariant(IStream* stream, VARIANT* value);
// The stream form of value as bytes (values of any type compared by content): the failure of the
// write, with *bytes empty.
TOVI_PLATFORM_API HRESULT AfVariantStreamForm(const VARIANT& value, std::vector<BYTE>* bytes);

#include <cwchar>
#include <memory>
#include <new>

// A text in 8-bit or wide form; owns8 says which buffer the holder allocated (true: the 8-bit
// one, false: the wide one), and only that one is deleted.
struct String816 {
    char* text8 = nullptr;
    wchar_t* textWide = nullptr;
    bool owns8 = false;

    String816() = default;
    String816(const String816&) = delete;
    String816& operator=(const String816&) = delete;
    ~String816()
    {
        if (owns8)
            delete[] text8;
        else
            delete[] textWide;
    }
};

// A VARIANT followed by a conversion cache. The wrapper is itself a VARIANT, so it can be passed
// by address wherever one is read; operator& hands out the address for an out-parameter.
class Variant : public tagVARIANT {
public:
    Variant() { VariantInit(this); }

    // VT_NULL, VT_I4, VT_ERROR or VT_BOOL (non-zero is VARIANT_TRUE); other types throw
    // E_INVALIDARG.
    Variant(LONG value, VARTYPE type)
    {
        VariantInit(this);
        switch (type) {
        case VT_NULL:
            break;
        case VT_I4:
            lVal = value;
            break;
        case VT_ERROR:
            scode = value;
            break;
        case VT_BOOL:
            boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            throw E_INVALIDARG;
        }
        vt = type;
    }

    explicit Variant(double value)
    {
        VariantInit(this);
        vt = VT_R8;
        dblVal = value;
    }
    explicit Variant(bool value)
    {
        VariantInit(this);
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // NULL gives a NULL BSTR.
    explicit Variant(const wchar_t* text)
    {
        VariantInit(this);
        if (text && !(bstrVal = SysAllocString(text)))
            throw E_OUTOFMEMORY;
        vt = VT_BSTR;
    }
    explicit Variant(IUnknown* object)
    {
        VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = object;
        if (object)
            object->AddRef();
    }

    // Copying also drops the source's cache.
    Variant(const Variant& other)
    {
        VariantInit(this);
        other.FreeCache();
        Check(VariantCopy(this, std::addressof(other)));
    }

    Variant& operator=(const Variant& other)
    {
        FreeCache();
        // Clearing first would lose the value that is about to be copied.
        if (std::addressof(other) == this)
            return *this;
        Check(VariantClear(this));
        other.FreeCache();
        Check(VariantCopy(this, std::addressof(other)));
        return *this;
    }

    ~Variant()
    {
        FreeCache();
        VariantClear(this);
    }

    void Clear()
    {
        FreeCache();
        Check(VariantClear(this));
    }

    // For an out-parameter: the value is not cleared first.
    VARIANT* operator&()
    {
        FreeCache();
        return this;
    }

    operator double() const
    {
        if (vt == VT_R8)
            return dblVal;
        return Converted(VT_R8).dblVal;
    }

    operator LONG() const
    {
        if (vt == VT_I4)
            return lVal;
        return Converted(VT_I4).lVal;
    }

    // Converts source (this Variant when NULL) into this Variant. Any VARIANT may be the source,
    // so that &other, which is a VARIANT*, can be passed.
    void ChangeType(VARTYPE type, const VARIANT* source = nullptr)
    {
        const VARIANT* from = source ? source : this;
        if (from == this && vt == type)
            return;
        Check(VariantChangeType(this, from, 0, type));
    }

    // The integer types, VT_BOOL excluded; a reference to one counts.
    bool IsInteger() const
    {
        switch (vt & ~VT_BYREF) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
            return true;
        default:
            return false;
        }
    }

    // The integer and floating-point types.
    bool IsNumeric() const
    {
        VARTYPE type = vt & ~VT_BYREF;
        return IsInteger() || type == VT_R4 || type == VT_R8;
    }

    // Stream form (AfStreamWriteVariant with clearDirty, AfStreamReadVariant). The flag of Read
    // has no effect.
    HRESULT Write(IStream* stream, bool clearDirty) const { return AfStreamWriteVariant(stream, this, clearDirty); }
    HRESULT Read(IStream* stream, bool flag = false)
    {
        FreeCache();
        return AfStreamReadVariant(stream, this);
    }

    // The cached text, NULL when none.
    const String816* Cache() const { return m_cache; }

    // The value as text, kept in the cache until the next change of the wrapper.
    const wchar_t* AsText()
    {
        FreeCache();
        VARIANT text;
        VariantInit(&text);
        Check(VariantChangeType(&text, this, 0, VT_BSTR));
        UINT length = SysStringLen(text.bstrVal);
        auto* cache = new (std::nothrow) String816;
        wchar_t* wide = cache ? new (std::nothrow) wchar_t[length + 1] : nullptr;
        if (wide) {
            std::wmemcpy(wide, text.bstrVal ? text.bstrVal : L"", length);
            wide[length] = L'\0';
        }
        VariantClear(&text);
        if (!wide) {
            delete cache;
            throw E_OUTOFMEMORY;
        }
        cache->textWide = wide;
        m_cache = cache;
        return wide;
    }

private:
    static void Check(HRESULT hr)
    {
        if (FAILED(hr))
            throw hr;
    }

    VARIANT Converted(VARTYPE type) const
    {
        VARIANT result;
        VariantInit(&result);
        Check(VariantChangeType(&result, this, 0, type));
        return result;
    }

    void FreeCache() const
    {
        delete m_cache;
        m_cache = nullptr;
    }

    mutable String816* m_cache = nullptr;
};
