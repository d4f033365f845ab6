// Raster functions written in Python: the platform's host object that runs a script class, and
// the arguments interface of the adapter function that binds one.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"

TOVI_DECLARE_IID(IGPPythonRasterFunction, "043A036C-290D-463E-95D2-B25B5294E168")
TOVI_DECLARE_IID(IPythonAdapterFunctionArguments, "C9F2F0EB-F6FE-4816-BA9D-92C10F659D87")

// What the host answers for a script that raised or broke the protocol (the COM code of an
// exception raised by a script); the message and the Python traceback are in the thread's error
// information.
inline constexpr HRESULT PYTHON_E_SCRIPT_FAILED = MakeHResult(0x80020009u);

TOVI_DECLARE_CLSID(GPPythonRasterFunction, "0CD324A1-34EF-434D-83B8-D35F0F333797")

// Runs one class of a Python module. LoadClass comes first; every other operation answers
// E_PENDING before it. A failure of the script leaves its message and traceback in the thread's
// error information.
struct IGPPythonRasterFunction : IUnknown {
    using InterfaceBase = IUnknown;
    // module: VT_BSTR, the absolute path of the script. S_OK when the class was loaded anew,
    // S_FALSE when the module was already loaded in this process and is unchanged since.
    virtual HRESULT LoadClass(VARIANT module, LPCWSTR className, LONG flags) = 0;
    // The class's attributes (may be NULL).
    virtual HRESULT GetAttributes(IPropertySet** attributes) = 0;
    // One IPropertySet per parameter.
    virtual HRESULT GetParameterInfo(IArray** descriptions) = 0;
    // The options for these argument values (arguments may be NULL; *options may be NULL).
    virtual HRESULT GetOptions(IPropertySet* arguments, IPropertySet** options) = 0;
    // Edits output in place.
    virtual HRESULT UpdateRasterInfo(IPropertySet* arguments, IStringArray* names, IArray* descriptions,
                                     IArray* keyProperties, IArray* preloadedBlocks, IRasterInfo* output) = 0;
    // A property named after each input the block needs; a NULL set selects every input.
    virtual HRESULT SelectBlockInputs(IPnt* topLeft, IRasterProps* output, IPixelBlock* block,
                                      IPropertySet** selection) = 0;
    // Fills block; S_FALSE asks the caller to read the block without the script.
    virtual HRESULT UpdatePixels(IStringArray* names, IArray* blocks, IPnt* topLeft, IRasterProps* output,
                                 IPropertySet* options, IPixelBlock* block) = 0;
    // Edits properties in place; names NULL for every property, band -1 for the dataset's.
    virtual HRESULT UpdateKeyMetadata(IStringArray* names, LONG band, IPropertySet* properties) = 0;
};

struct IPythonAdapterFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PythonModule(BSTR* module) = 0;
    virtual HRESULT put_PythonModule(LPCWSTR module) = 0;
    virtual HRESULT get_ClassName(BSTR* className) = 0;
    virtual HRESULT put_ClassName(LPCWSTR className) = 0;
    // The script's parameter descriptions (an IArray of IPropertySet).
    virtual HRESULT get_ParameterInfo(IUnknown** descriptions) = 0;
    virtual HRESULT get_Attributes(IPropertySet** attributes) = 0;
};
