/*
 * Exposes the planes of a pixel block to Python as numpy arrays laid over the block's own memory,
 * without copying pixels. Input and output blocks share one path: the block's shape and type are
 * read, then each plane yields a pixel array and a packed mask array, read-only for input and
 * writable for output. Every array keeps a COM reference to its block, so Python may hold an array
 * longer than the call that made it. ImportNumpy has to succeed before arrays are made, and
 * failures in building them leave a Python exception set.
 */
#include "platform/python/PythonArrays.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// Both macros must come before the numpy header, which reads them to choose its API and to name
// its function table.
#define PY_ARRAY_UNIQUE_SYMBOL tovi_numpy_api
#include <numpy/arrayobject.h>

#include "platform/win/ComPtr.h"

#include <array>
#include <cstring>

namespace python {
namespace {

struct NumpyType {
    rstPixelType pixelType;
    int typeNumber;
    const char* name;
};

// Indexed by pixel type; the sub-byte types are stored one pixel a byte.
constexpr std::array<NumpyType, 13> c_types{{
    {PT_U1, NPY_UINT8, "uint8"},
    {PT_U2, NPY_UINT8, "uint8"},
    {PT_U4, NPY_UINT8, "uint8"},
    {PT_UCHAR, NPY_UINT8, "uint8"},
    {PT_CHAR, NPY_INT8, "int8"},
    {PT_USHORT, NPY_UINT16, "uint16"},
    {PT_SHORT, NPY_INT16, "int16"},
    {PT_ULONG, NPY_UINT32, "uint32"},
    {PT_LONG, NPY_INT32, "int32"},
    {PT_FLOAT, NPY_FLOAT32, "float32"},
    {PT_DOUBLE, NPY_FLOAT64, "float64"},
    {PT_COMPLEX, NPY_COMPLEX64, "complex64"},
    {PT_DCOMPLEX, NPY_COMPLEX128, "complex128"},
}};

// Uses the pixel type as an index, so the table order must match the enum values; anything outside
// 0 to 12 gives nullptr.
const NumpyType* TypeOf(rstPixelType pixelType)
{
    return pixelType >= 0 && static_cast<size_t>(pixelType) < c_types.size() ? &c_types[pixelType] : nullptr;
}

constexpr const char* c_ownerCapsule = "tovi.pixelblock";

// Runs when the capsule dies, giving back the one reference ArrayOver took; the name must match
// the capsule's or no pointer comes back.
void ReleaseOwner(PyObject* capsule)
{
    static_cast<IUnknown*>(PyCapsule_GetPointer(capsule, c_ownerCapsule))->Release();
}

// An array over data that holds a reference to owner until numpy frees the array.
PyObject* ArrayOver(const void* data, int dimensions, npy_intp* shape, int typeNumber, bool writable, IUnknown* owner)
{
    // numpy works out contiguity and alignment from the pointer itself.
    const int flags = writable ? NPY_ARRAY_WRITEABLE : 0;
    Ref array(PyArray_New(&PyArray_Type, dimensions, shape, typeNumber, nullptr, const_cast<void*>(data), 0, flags,
                          nullptr));
    if (!array)
        return nullptr;
    Ref capsule(PyCapsule_New(owner, c_ownerCapsule, ReleaseOwner));
    if (!capsule)
        return nullptr;
    // Taken only once the capsule exists, since its destructor is what releases it; the early
    // returns above therefore owe the block nothing.
    owner->AddRef();
    // Steals the capsule reference even when it fails, hence Detach: on failure the capsule is
    // already gone and the block released.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.Get()), capsule.Detach()) < 0)
        return nullptr;
    return array.Detach();
}

struct BlockShape {
    LONG bands = 0;
    LONG width = 0;
    LONG height = 0;
    const NumpyType* type = nullptr;
};

bool ShapeOf(IPixelBlock* block, BlockShape* shape)
{
    rstPixelType pixelType = PT_UNKNOWN;
    // The band count is tested before plane 0 is asked for its type, and that type then stands for
    // all bands.
    if (FAILED(block->get_Planes(&shape->bands)) || FAILED(block->get_Width(&shape->width)) ||
        FAILED(block->get_Height(&shape->height)) || shape->bands < 1 || FAILED(block->get_PixelType(0, &pixelType))) {
        PyErr_SetString(PyExc_ValueError, "the pixel block has no planes");
        return false;
    }
    shape->type = TypeOf(pixelType);
    if (!shape->type) {
        PyErr_Format(PyExc_TypeError, "pixel type %d has no numpy type", static_cast<int>(pixelType));
        return false;
    }
    return true;
}

// Builds per plane of block the pixel and the packed-mask arrays that plane(b, &pixels, &mask)
// points at.
template <class Plane>
bool PlaneArrays(IPixelBlock* block, const BlockShape& shape, bool writable, Plane&& plane, Ref* pixelList,
                 Ref* maskList)
{
    // Rows come first, as numpy's default C order expects for pixels stored row by row.
    npy_intp planeShape[2] = {shape.height, shape.width};
    // One bit a pixel, rounded up to whole bytes: 10 x 3 pixels need 30 bits, so (30 + 7) / 8 = 4
    // bytes. The cast widens before multiplying, so a large block does not overflow LONG.
    npy_intp maskShape[1] = {(static_cast<npy_intp>(shape.width) * shape.height + 7) / 8};
    Ref pixels(PyList_New(shape.bands));
    Ref masks(PyList_New(shape.bands));
    if (!pixels || !masks)
        return false;
    for (LONG band = 0; band < shape.bands; ++band) {
        void* values = nullptr;
        BYTE* mask = nullptr;
        if (FAILED(plane(band, &values, &mask)) || !values || !mask) {
            PyErr_SetString(PyExc_ValueError, "a plane of the pixel block cannot be reached");
            return false;
        }
        PyObject* valueArray = ArrayOver(values, 2, planeShape, shape.type->typeNumber, writable, block);
        PyObject* maskArray = valueArray ? ArrayOver(mask, 1, maskShape, NPY_UINT8, writable, block) : nullptr;
        if (!maskArray) {
            // Not in a list yet, so it must be dropped by hand; it is null when the pixel array
            // itself failed.
            Py_XDECREF(valueArray);
            return false;
        }
        // The list takes over the reference, so neither array is released here; on a later failure
        // the lists free what they hold.
        PyList_SET_ITEM(pixels.Get(), band, valueArray);
        PyList_SET_ITEM(masks.Get(), band, maskArray);
    }
    *pixelList = std::move(pixels);
    *maskList = std::move(masks);
    return true;
}

}  // namespace

// Loads numpy's function table, through which the array calls here go; a failed import leaves the
// Python error set.
bool ImportNumpy() { return _import_array() >= 0; }

const char* NumpyTypeName(rstPixelType pixelType)
{
    const NumpyType* type = TypeOf(pixelType);
    return type ? type->name : nullptr;
}

rstPixelType PixelTypeOfNumpyName(const char* name)
{
    // The first entry of a name is the whole-byte type (uint8 is PT_UCHAR, not a sub-byte type).
    for (auto it = c_types.begin() + PT_UCHAR; it != c_types.end(); ++it)
        if (std::strcmp(it->name, name) == 0)
            return it->pixelType;
    return PT_UNKNOWN;
}

PyObject* InputBlock(IPixelBlock* block)
{
    BlockShape shape;
    ComPtr<ISharedPixelBlock> shared = QueryTo<ISharedPixelBlock>(block);
    if (!shared) {
        PyErr_SetString(PyExc_TypeError, "the input is no platform pixel block");
        return nullptr;
    }
    if (!ShapeOf(block, &shape))
        return nullptr;
    Ref pixels, masks;
    const bool made = PlaneArrays(
        block, shape, false,
        [&](LONG band, void** values, BYTE** mask) {
            return shared->QueryReadOnlyPlane(band, const_cast<const void**>(values), const_cast<const BYTE**>(mask));
        },
        &pixels, &masks);
    if (!made)
        return nullptr;
    // The call takes its own references to both lists, so the local ones can go when this returns.
    return PyObject_CallMethod(ProtocolModule(), "Block", "OO", pixels.Get(), masks.Get());
}

bool OutputBlock(IPixelBlock* block, Ref* planes, Ref* masks, Ref* description)
{
    BlockShape shape;
    ComPtr<IPixelBlockImpl> impl = QueryTo<IPixelBlockImpl>(block);
    if (!impl) {
        PyErr_SetString(PyExc_TypeError, "the output is no platform pixel block");
        return false;
    }
    if (!ShapeOf(block, &shape) ||
        !PlaneArrays(
            block, shape, true, [&](LONG band, void** values, BYTE** mask) { return impl->QueryPlane(band, values, mask); },
            planes, masks))
        return false;
    // A new reference owned here; the dictionary's "O" entry adds its own.
    Ref dtype(reinterpret_cast<PyObject*>(PyArray_DescrFromType(shape.type->typeNumber)));
    description->operator=(Ref(Py_BuildValue("{s:(lll),s:O}", "shape", static_cast<long>(shape.bands),
                                             static_cast<long>(shape.height), static_cast<long>(shape.width), "dtype",
                                             dtype.Get())));
    // Empty if the dictionary could not be built, though planes and masks are already filled by
    // then.
    return static_cast<bool>(*description);
}

}  // namespace python
