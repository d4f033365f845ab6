// The key properties an object holds itself, for the whole raster and for each band, laid over
// those of a source below it (a function's input; nothing for a file). Reading prefers the own
// value; listing gives the own values first, then the source's names not held yet. Setting and
// removing change only the own values. Names compare without regard to case; a missing property
// answers S_FALSE with VT_EMPTY.
#pragma once

#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"

#include <functional>
#include <map>

class TOVI_PLATFORM_API KeyPropertyStore {
public:
    // Which of the source's names show through (all, unless the owner hides some).
    using ShowsThrough = std::function<bool(LPCWSTR)>;
    static bool ShowsAll(LPCWSTR) { return true; }

    HRESULT Get(LPCWSTR name, VARIANT* value, IRasterKeyProperties* source = nullptr) const;
    HRESULT Set(LPCWSTR name, const VARIANT& value);
    HRESULT Remove(LPCWSTR name);
    HRESULT GetAll(IStringArray** names, IVariantArray** values, IRasterKeyProperties* source = nullptr,
                   const ShowsThrough& shows = ShowsAll) const;
    HRESULT GetBand(LPCWSTR name, LONG band, VARIANT* value, IRasterKeyProperties* source = nullptr) const;
    HRESULT SetBand(LPCWSTR name, LONG band, const VARIANT& value);
    HRESULT RemoveBand(LPCWSTR name, LONG band);
    HRESULT GetAllBand(LONG band, IStringArray** names, IVariantArray** values,
                       IRasterKeyProperties* source = nullptr, const ShowsThrough& shows = ShowsAll) const;

private:
    IPropertySet* BandProperties(LONG band) const;

    ComPtr<IPropertySet> m_own;
    std::map<LONG, ComPtr<IPropertySet>> m_bands;
};
