// The arguments of the Python adapter function: the script's module path ("PythonModule") and
// class ("ClassName"), one value per script parameter, "AllowQuickOpen" and
// "BlockUntrustedModules". The module path is absolute in memory and in the stream form, and
// relative (to the raster-functions home behind its marker, or to the base path) in the XML and
// JSON forms; "AllowQuickOpen" is left out of the stream and XML forms. The script's attributes
// and parameter descriptions are asked of a new host each time and kept while the host reports
// the module loaded and unchanged.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/python.h"
#include "model/FunctionKit.h"
#include "platform/framework/String.h"
#include "runtime/ClassIds.h"

class PythonAdapterFunctionArguments;
using PythonAdapterFunctionArgumentsBase =
    ArgumentsClass<PythonAdapterFunctionArguments,
                   ArgumentsAnswers<IPythonAdapterFunctionArguments, IRelativePathSupport, IPropertySet2,
                                    IItemPaths2, IJSONRasterSerialize>,
                   IPythonAdapterFunctionArguments, IRelativePathSupport, IItemPaths2>;

class PythonAdapterFunctionArguments final : public PythonAdapterFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;

    explicit PythonAdapterFunctionArguments(IUnknown* outer)
        : PythonAdapterFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(PythonAdapterFunctionArguments)
    // Errors name a source spelt "Adaptor"; that spelling is registered beside the class name's,
    // which the class key names.
    const wchar_t* GetProgID() override { return L"\"toviVelloset.PythonAdaptorFunctionArguments\""; }
    const wchar_t* GetHelpFile() override { return L"\"raster.hlp\""; }

    HRESULT get_PythonModule(BSTR* module) override;
    // E_INVALIDARG for a NULL or empty path; forgets the parameter descriptions.
    HRESULT put_PythonModule(LPCWSTR module) override;
    HRESULT get_ClassName(BSTR* className) override;
    // E_INVALIDARG for NULL (an empty name is stored); forgets the parameter descriptions.
    HRESULT put_ClassName(LPCWSTR className) override;
    // E_PENDING without a module; S_FALSE with NULL when the script gives none.
    HRESULT get_ParameterInfo(IUnknown** descriptions) override;
    HRESULT get_Attributes(IPropertySet** attributes) override;

    HRESULT get_BasePath(BSTR* path) override;
    HRESULT put_BasePath(LPCWSTR path) override;

    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
    HRESULT Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments) override;
    // "PythonModule" and "ClassName" first; then every member, raster parameters of the script
    // converted to rasters (the first that does not convert ends the reading with its failure).
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

    // GetPathsEx with the options' defaults.
    HRESULT GetPaths(IStringArray** paths) override;
    // The module file, or its folder with the folders option; none without a module, when its
    // path is refused as untrusted, or with the missing-only option while the file exists.
    HRESULT GetPathsEx(IItemPathsOptions* options, IStringArray** paths) override;
    // Moves the module when oldPaths names it or a folder above it; S_OK whether or not one does.
    HRESULT ReplacePaths(IStringArray* oldPaths, IStringArray* newPaths) override;

    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;

private:
    // Asks a new host for the script's attributes and descriptions, unless it reports the module
    // unchanged and a cache is held.
    HRESULT AskHost(bool parameters, IUnknown** answer);
    // Runs write with "PythonModule" in its relative form (when relative) and, unless keepQuickOpen,
    // without "AllowQuickOpen"; both are put back afterwards.
    template <class Write>
    HRESULT WithPersistedForm(bool relative, bool keepQuickOpen, Write&& write);
    // After a read: the module path made absolute again (left as read when that is refused).
    void AbsoluteModuleAfterRead();

    ComPtr<IUnknown> m_parameterInfo;
    ComPtr<IPropertySet> m_attributes;
    String m_basePath;
};
