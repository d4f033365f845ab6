/*
 * Supplies the VARIANT and text conversions that ValueArray calls through its traits, and
 * registers the four array classes. The conversions report failure by throwing an HRESULT.
 */
#include "platform/framework/ValueArray.h"


Variant VariantTraits::Keep(const VARIANT& value)
{
    Variant item;
    // The copy follows a reference and duplicates what it finds, so the item does not depend on
    // the caller's memory.
    ThrowIfFailed(VariantCopyInd(&item, &value));
    return item;
}

void VariantTraits::Give(const Variant& item, VARIANT* out)
{
    // VariantCopy clears its target first, so an out-value with undefined content must be
    // initialised before it.
    VariantInit(out);
    ThrowIfFailed(VariantCopy(out, &item));
}

void VariantTraits::Write(IStream* stream, const Variant& item, BOOL clearDirty)
{
    ThrowIfFailed(item.Write(stream, clearDirty != FALSE));
}

Variant VariantTraits::Read(IStream* stream)
{
    Variant item;
    ThrowIfFailed(item.Read(stream));
    return item;
}

// Passing the length keeps zeros embedded in the text; the caller frees the BSTR.
void StringTraits::Give(const std::wstring& item, BSTR* out)
{
    *out = SysAllocStringLen(item.c_str(), static_cast<UINT>(item.size()));
    if (!*out)
        throw E_OUTOFMEMORY;
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_LongArray, LongArray)
TOVI_PLATFORM_VALUE_CLASS(CLSID_DoubleArray, DoubleArray)
TOVI_PLATFORM_VALUE_CLASS(CLSID_VarArray, VarArray)
TOVI_PLATFORM_VALUE_CLASS(CLSID_StrArray, StrArray)
