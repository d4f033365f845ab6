// Copying and comparing objects through their persisted bytes: the AFClone base, which gives a
// class with stream persistence the IClone interface, and the free functions DeepClone and
// DeepIsEqual. All go through an in-memory object stream.
#pragma once

#include "interfaces/system.h"
#include "runtime/Unknown.h"

// IPersistStream with the dirty flag that the derived class sets and clears; the derived class
// supplies every other IPersistStream operation.
class AFCloneBase : public IPersistStream {
public:
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }

protected:
    ~AFCloneBase() = default;
    bool m_dirty = false;
};

class AFClone : public Unknown, public IClone, public virtual AFCloneBase {
public:
    explicit AFClone(IUnknown* outer) : Unknown(outer) {}

    HRESULT QueryInterface(REFIID iid, void** out) override { return DelegatingQueryInterface(iid, out); }
    ULONG AddRef() override { return DelegatingAddRef(); }
    ULONG Release() override { return DelegatingRelease(); }
    // IPersistStream and IPersist answer the AFCloneBase part, IClone the IClone interface.
    HRESULT InternalQueryInterface(REFIID iid, void** out) override;
    const wchar_t* GetClassNameW() override { return L"AFClone"; }

    // A copy made from this object's record. E_INVALIDARG for a NULL copy; E_FAIL for an object
    // that (through its controlling unknown) answers no IPersistStream; a failure of the
    // save or the load is answered, with *copy NULL, so that no caller takes a copy that was
    // never made for a success.
    HRESULT Clone(IClone** copy) override;
    // Loads the source's stream form into this object. E_INVALIDARG for a NULL source; E_FAIL,
    // with this object unchanged, for a source of another class; a failure of the source's
    // save or this object's load is answered rather than reported as a success.
    HRESULT Assign(IClone* source) override;
    // VARIANT_TRUE when both records are the same bytes; a NULL other is not equal (S_OK).
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
    // S_OK and VARIANT_TRUE when other is this same object (by IUnknown identity), else
    // S_FALSE and VARIANT_FALSE (a NULL other included).
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;
};

// A class on AFClone that implements the listed interfaces as well.
template <class Derived, class... Interfaces>
class AFCloneClass : public ComClassOn<AFClone, Derived, Interfaces...> {
public:
    using ComClassOn<AFClone, Derived, Interfaces...>::ComClassOn;
};

// A new object made from source's record (source must answer IPersistStream). E_INVALIDARG for
// a NULL source or one that does not persist; E_POINTER for a NULL copy; otherwise the first
// failure of the stream, the save and the load.
HRESULT DeepClone(IUnknown* source, IUnknown** copy);
// True when a and b are the same pointer (both NULL included), or when both records are the
// same bytes; a failure to save either object means not equal.
bool DeepIsEqual(IUnknown* a, IUnknown* b);
