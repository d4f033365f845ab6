// SAFEARRAY: a descriptor with one bound per dimension, stored last dimension first as on
// Windows, over a block of elements in which the first dimension varies fastest. The element
// type is kept in hidden room before the descriptor.
#include "platform/win/OleAutoDetail.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// The descriptor's address is not the one calloc returned, so freeing has to go through BlockOf.
inline constexpr size_t HIDDEN = 16;  // room before the descriptor; the element type lies at -4
inline constexpr ULONG MAX_LOCKS = 0xFFFF;

// SAFEARRAY already contains room for one bound, hence dims - 1; dims must be at least 1 or the
// subtraction wraps.
size_t DescriptorBytes(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

char* BlockOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - HIDDEN; }

void StoreVartype(SAFEARRAY* array, VARTYPE type)
{
    DWORD stored = type;
    std::memcpy(reinterpret_cast<char*>(array) - sizeof stored, &stored, sizeof stored);
}

VARTYPE StoredVartype(const SAFEARRAY* array)
{
    DWORD stored;
    std::memcpy(&stored, reinterpret_cast<const char*>(array) - sizeof stored, sizeof stored);
    return static_cast<VARTYPE>(stored);
}

// Bound of dimension dim (1 = the first).
SAFEARRAYBOUND& BoundOf(SAFEARRAY* array, UINT dim) { return *(array->rgsabound + (array->cDims - dim)); }

USHORT FeaturesOf(VARTYPE type)
{
    switch (type) {
    case VT_BSTR:
        return FADF_BSTR;
    case VT_VARIANT:
        return FADF_VARIANT;
    case VT_UNKNOWN:
        return FADF_UNKNOWN;
    case VT_DISPATCH:
        return FADF_DISPATCH;
    default:
        return 0;
    }
}

// A bound whose upper index is representable.
bool IsValidBound(const SAFEARRAYBOUND& bound)
{
    // The sum is formed in 64 bits, where it can't overflow. Lower bound 0 with no elements gives
    // -1 and passes; lower bound 1 with 0x80000000 elements gives 2147483648 and fails.
    LONGLONG upper = static_cast<LONGLONG>(bound.lLbound) + bound.cElements - 1;
    return upper >= INT32_MIN && upper <= INT32_MAX;
}

// Multiplies counts, failing beyond the 32-bit element count a SAFEARRAY can address.
bool MultiplyCount(size_t* count, ULONG factor)
{
    // count is overwritten even on failure, so callers must give up on false.
    return !__builtin_mul_overflow(*count, static_cast<size_t>(factor), count) && *count <= 0xFFFFFFFFu;
}

// The bounds as stored (last dimension first).
const SAFEARRAYBOUND* StoredBounds(const SAFEARRAY* array) { return array->rgsabound; }

// Multiplies without a check because CreateLike and SafeArrayRedim have already limited the
// product. One empty dimension makes the whole count 0.
size_t CellCount(const SAFEARRAY* array)
{
    size_t count = 1;
    for (USHORT i = 0; i < array->cDims; ++i)
        count *= StoredBounds(array)[i].cElements;
    return count;
}

bool DataBytes(size_t count, ULONG elementSize, size_t* bytes)
{
    return !__builtin_mul_overflow(count, static_cast<size_t>(elementSize), bytes);
}

char* ElementAt(SAFEARRAY* array, size_t cell) { return static_cast<char*>(array->pvData) + cell * array->cbElements; }

// Releases cells first up to but not including end, going by the feature flags. The cells keep
// their stale contents, so the caller must free or drop them afterwards.
void ReleaseElements(SAFEARRAY* array, size_t first, size_t end)
{
    // Numbers own nothing: a plane of pixels is freed without a walk over its cells.
    if (!(array->fFeatures & (FADF_BSTR | FADF_VARIANT | FADF_UNKNOWN | FADF_DISPATCH)))
        return;
    for (size_t cell = first; cell < end; ++cell) {
        void* element = ElementAt(array, cell);
        if (array->fFeatures & FADF_BSTR)
            SysFreeString(*static_cast<BSTR*>(element));
        else if (array->fFeatures & FADF_VARIANT)
            VariantClear(static_cast<VARIANT*>(element));
        else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) && *static_cast<IUnknown**>(element))
            (*static_cast<IUnknown**>(element))->Release();
    }
}

// Copies an element into uninitialised storage: BSTRs and VARIANTs deep, objects AddRef'd.
HRESULT CopyElement(const SAFEARRAY* array, const void* source, void* target)
{
    if (array->fFeatures & FADF_BSTR)
        return oleauto_detail::CopyBstr(*static_cast<const BSTR*>(source), static_cast<BSTR*>(target)) ? S_OK
                                                                                                       : E_OUTOFMEMORY;
    if (array->fFeatures & FADF_VARIANT) {
        // VariantCopy clears its target first, which would read garbage from uninitialised
        // storage, so the copy is made in a fresh VARIANT. Its bytes are then moved over, and with
        // them the ownership, which is why copy isn't cleared.
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, static_cast<const VARIANT*>(source));
        if (SUCCEEDED(hr))
            std::memcpy(target, &copy, sizeof copy);
        return hr;
    }
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* object = *static_cast<IUnknown* const*>(source);
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(target) = object;
        return S_OK;
    }
    std::memcpy(target, source, array->cbElements);
    return S_OK;
}

// Adds up each offset times the size of the dimensions before it. With 3 elements from 1 in the
// first dimension and 2 from 0 in the second, the indices {2, 1} give 1 * 1 + 1 * 3 = cell 4.
HRESULT CellOf(SAFEARRAY* array, const LONG* indices, size_t* cell)
{
    *cell = 0;
    size_t stride = 1;
    for (UINT dim = 1; dim <= array->cDims; ++dim) {
        const SAFEARRAYBOUND& bound = BoundOf(array, dim);
        // Subtracting in 64 bits keeps a large index minus a negative lower bound from
        // overflowing.
        LONGLONG offset = static_cast<LONGLONG>(indices[dim - 1]) - bound.lLbound;
        if (offset < 0 || offset >= static_cast<LONGLONG>(bound.cElements))
            return DISP_E_BADINDEX;
        *cell += static_cast<size_t>(offset) * stride;
        stride *= bound.cElements;
    }
    return S_OK;
}

void FreeDescriptor(SAFEARRAY* array)
{
    std::free(array->pvData);
    std::free(BlockOf(array));
}

// The elements are copied by the caller; the new array is zero-filled.
SAFEARRAY* CreateLike(VARTYPE type, UINT dims, const SAFEARRAYBOUND* bounds)
{
    size_t elementSize = oleauto_detail::ElementSize(type);
    if (!elementSize || dims == 0 || dims > 0xFFFF || !bounds)
        return nullptr;
    size_t count = 1, bytes;
    // Every bound is checked before anything is allocated, so the failures up to here have nothing
    // to free.
    for (UINT i = 0; i < dims; ++i)
        if (!IsValidBound(bounds[i]) || !MultiplyCount(&count, bounds[i].cElements))
            return nullptr;
    if (!DataBytes(count, static_cast<ULONG>(elementSize), &bytes))
        return nullptr;
    auto* block = static_cast<char*>(std::calloc(1, HIDDEN + DescriptorBytes(dims)));
    if (!block)
        return nullptr;
    auto* array = reinterpret_cast<SAFEARRAY*>(block + HIDDEN);
    StoreVartype(array, type);
    array->cDims = static_cast<USHORT>(dims);
    array->fFeatures = FADF_HAVEVARTYPE | FeaturesOf(type);
    array->cbElements = static_cast<ULONG>(elementSize);
    // Callers give the first dimension first and the descriptor stores it last: of three bounds,
    // bounds[0] lands in slot 2. BoundOf undoes this order.
    for (UINT i = 0; i < dims; ++i)
        *(array->rgsabound + (dims - 1 - i)) = bounds[i];
    // At least one byte is requested, so that a null result means failure and not an empty array.
    // Zeroed cells read as null strings, null objects, empty VARIANTs or the number 0, and can
    // therefore be released before they are ever filled.
    array->pvData = std::calloc(1, bytes ? bytes : 1);
    if (!array->pvData) {
        std::free(block);
        return nullptr;
    }
    return array;
}
}  // namespace

// 0 marks a type that can't be an element; CreateLike refuses it.
size_t oleauto_detail::ElementSize(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds) { return CreateLike(type, dims, bounds); }

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count)
{
    SAFEARRAYBOUND bound{count, lowerBound};
    return CreateLike(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    if (array->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    // The elements go first, since counting and reaching them needs the descriptor and the data
    // block.
    ReleaseElements(array, 0, CellCount(array));
    FreeDescriptor(array);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims)
        return DISP_E_BADINDEX;
    *bound = BoundOf(array, dim).lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims)
        return DISP_E_BADINDEX;
    // An empty dimension reports an upper bound one below its lower bound, such as -1 for a lower
    // bound of 0.
    const SAFEARRAYBOUND& b = BoundOf(array, dim);
    *bound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type)
{
    if (!array || !type)
        return E_INVALIDARG;
    static constexpr struct {
        USHORT feature;
        VARTYPE type;
    } byFeature[] = {
        {FADF_BSTR, VT_BSTR}, {FADF_VARIANT, VT_VARIANT}, {FADF_UNKNOWN, VT_UNKNOWN}, {FADF_DISPATCH, VT_DISPATCH}};
    // The hidden type is read just when this flag vouches for it. Without the flag, the ownership
    // features still identify the four types listed above, and other arrays fail.
    if (array->fFeatures & FADF_HAVEVARTYPE) {
        *type = StoredVartype(array);
        return S_OK;
    }
    for (const auto& entry : byFeature)
        if (array->fFeatures & entry.feature) {
            *type = entry.type;
            return S_OK;
        }
    return E_INVALIDARG;
}

// The element pointer leads into the array's own block and takes no lock, so a later redim or
// destroy can invalidate it.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element)
{
    if (!array || !indices || !element)
        return E_INVALIDARG;
    size_t cell;
    HRESULT hr = CellOf(array, indices, &cell);
    *element = SUCCEEDED(hr) ? ElementAt(array, cell) : nullptr;
    return hr;
}

// value receives a copy that the caller owns; it is overwritten, not cleared first.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value)
{
    void* element;
    if (!value)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element);
    if (FAILED(hr))
        return hr;
    // While the lock is counted, SafeArrayDestroy and SafeArrayRedim refuse to work on the array
    // the copy reads from.
    SafeArrayLock(array);
    hr = CopyElement(array, element, value);
    SafeArrayUnlock(array);
    return hr;
}

// value is the BSTR or the IUnknown* itself for arrays of those, else the address of the value.
// The element is a copy (BSTRs and VARIANTs deep, objects AddRef'd); its old value is freed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value)
{
    void* element;
    HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element);
    if (FAILED(hr))
        return hr;
    if (array->fFeatures & FADF_BSTR) {
        // Copying before freeing leaves the old string in place when memory runs out, and also
        // allows value to be the element's own string.
        BSTR copy;
        if (!oleauto_detail::CopyBstr(static_cast<BSTR>(value), &copy))
            return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(element));
        *static_cast<BSTR*>(element) = copy;
        return S_OK;
    }
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* object = static_cast<IUnknown*>(value);
        if (object)
            object->AddRef();  // before the old one goes, in case they are the same
        IUnknown*& slot = *static_cast<IUnknown**>(element);
        if (slot)
            slot->Release();
        slot = object;
        return S_OK;
    }
    // Null is refused this late because for strings and objects, handled above, it is a valid
    // value to store.
    if (!value)
        return E_INVALIDARG;
    if (array->fFeatures & FADF_VARIANT)
        return VariantCopy(static_cast<VARIANT*>(element), static_cast<VARIANT*>(value));
    std::memcpy(element, value, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    // Counts first and backs out if that went over the limit, so two threads can't both take the
    // last place. The 65536th lock fails.
    if (__atomic_add_fetch(&array->cLocks, 1, __ATOMIC_SEQ_CST) > MAX_LOCKS) {
        __atomic_sub_fetch(&array->cLocks, 1, __ATOMIC_SEQ_CST);
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    // A plain decrement could take an unlocked array below zero. When the exchange fails, locks
    // receives the current count, and the loop tests it for zero again before the next try.
    ULONG locks = __atomic_load_n(&array->cLocks, __ATOMIC_SEQ_CST);
    do {
        if (locks == 0)
            return E_UNEXPECTED;
    } while (
        !__atomic_compare_exchange_n(&array->cLocks, &locks, locks - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    return S_OK;
}

// A success leaves the array locked until the matching SafeArrayUnaccessData; on failure data is
// null and no unlock is due.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(array);
    *data = SUCCEEDED(hr) ? array->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

// Copying a null array succeeds with a null copy.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy)
{
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    if (!array)
        return S_OK;
    VARTYPE type;
    HRESULT hr = SafeArrayGetVartype(array, &type);
    if (FAILED(hr))
        return hr;
    std::vector<SAFEARRAYBOUND> bounds(array->cDims);
    // Collected first dimension first, the order CreateLike expects; passing the stored order
    // would swap the dimensions.
    for (UINT dim = 1; dim <= array->cDims; ++dim)
        bounds[dim - 1] = BoundOf(array, dim);
    SAFEARRAY* result = CreateLike(type, array->cDims, bounds.data());
    if (!result)
        return E_OUTOFMEMORY;
    size_t count = CellCount(array);
    // Both arrays have the same bounds, so a cell number means the same element in each.
    for (size_t cell = 0; cell < count; ++cell) {
        hr = CopyElement(array, ElementAt(array, cell), ElementAt(result, cell));
        // The cells not reached yet are still zero, so destroying the partial copy releases just
        // what was copied.
        if (FAILED(hr)) {
            SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}

// Changes the bound of the last dimension (the one that varies slowest), keeping the elements
// that remain in range.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* lastBound)
{
    if (!array || !lastBound || !IsValidBound(*lastBound))
        return E_INVALIDARG;
    // Resizing may move the data block, while a lock holder may still be using a pointer into it.
    if (array->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    // Stored slot 0 is the last dimension, so its new count replaces the old one and the loop
    // multiplies in the others. Shrinking 3 by 4 to 3 by 2 gives 6 cells instead of 12.
    size_t oldCount = CellCount(array), newCount = lastBound->cElements, bytes;
    for (USHORT i = 1; i < array->cDims; ++i)
        if (!MultiplyCount(&newCount, StoredBounds(array)[i].cElements))
            return E_OUTOFMEMORY;
    if (!DataBytes(newCount, array->cbElements, &bytes))
        return E_OUTOFMEMORY;
    // The last dimension varies slowest, so the dropped elements are the cells at the end, 6 to 11
    // in that example. They must be released while the block still holds them.
    if (newCount < oldCount)
        ReleaseElements(array, newCount, oldCount);
    void* data = std::realloc(array->pvData, bytes ? bytes : 1);
    // If a shrinking realloc fails, the old block is still valid and large enough, so it is kept.
    if (!data && newCount > oldCount)
        return E_OUTOFMEMORY;
    if (data)
        array->pvData = data;
    // New cells must be zero, because realloc leaves them undefined and a later release would
    // treat them as strings or objects.
    if (newCount > oldCount)
        std::memset(ElementAt(array, oldCount), 0, (newCount - oldCount) * array->cbElements);
    // Elements keep their cell, not their index, so a changed lower bound renumbers them.
    array->rgsabound[0] = *lastBound;
    return S_OK;
}
