// The host of a raster function class written in Python (CLSID_GPPythonRasterFunction). Each
// host holds one instance of the script class; modules are shared by the whole process and
// loaded again only when their file changes. Every operation takes the interpreter's lock, so
// any thread may call; one host serves one thread at a time. The protocol a script class keeps
// is described in functions/adapters/python/README.md.
#pragma once

#include "interfaces/python.h"
#include "platform/win/PlatformObject.h"

#include <string>

class PythonRasterFunctionHost final : public PlatformObject<PythonRasterFunctionHost, IGPPythonRasterFunction> {
public:
    PythonRasterFunctionHost() = default;
    ~PythonRasterFunctionHost() override;

    HRESULT LoadClass(VARIANT module, LPCWSTR className, LONG flags) override;
    HRESULT GetAttributes(IPropertySet** attributes) override;
    HRESULT GetParameterInfo(IArray** descriptions) override;
    HRESULT GetOptions(IPropertySet* arguments, IPropertySet** options) override;
    HRESULT UpdateRasterInfo(IPropertySet* arguments, IStringArray* names, IArray* descriptions, IArray* keyProperties,
                             IArray* preloadedBlocks, IRasterInfo* output) override;
    HRESULT SelectBlockInputs(IPnt* topLeft, IRasterProps* output, IPixelBlock* block,
                              IPropertySet** selection) override;
    HRESULT UpdatePixels(IStringArray* names, IArray* blocks, IPnt* topLeft, IRasterProps* output,
                         IPropertySet* options, IPixelBlock* block) override;
    HRESULT UpdateKeyMetadata(IStringArray* names, LONG band, IPropertySet* properties) override;

private:
    // Runs call(script) under the interpreter's lock once a class is loaded (E_PENDING before);
    // a Python exception pending after it becomes the answer.
    template <class Call>
    HRESULT WithScript(Call&& call);

    // The protocol's Script object (a strong reference, NULL before LoadClass).
    struct _object* m_script = nullptr;
    // Whether the class selects the inputs of each block (without it every block reads them all,
    // and the interpreter is not asked).
    bool m_selectsInputs = false;
};
