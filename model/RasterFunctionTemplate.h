// A raster function kept together with its arguments, any value of which may be a variable or
// another template, so that a chain of functions can be saved, shared and bound later against
// real inputs.
//
// The template has three faces:
// - a raster function: Bind resolves every variable in the arguments against the context and
//   then binds the held function to the arguments; the other function operations go to the
//   held function (E_PENDING while there is none);
// - a variable: its value is a function raster dataset name built from the function, the
//   arguments and the free properties (shared, not copied), so that a template placed in the
//   arguments of another function opens as a function raster dataset when that function binds;
// - a template: descriptive fields for clients (help, type, thumbnails, definition expression,
//   group and tag field names) and its stream, XML, file, string and JSON forms.
//
// Name and Description are one pair of fields for the function and the variable face. Clone and
// Assign share the function, arguments, properties and aliases objects with the source; equality
// is COM identity.
//
// Stream form (after the function base's data): int16 version, Name, Function, int32 count of
// an array of arguments (0 for one arguments object), the arguments, then from version 2
// Description and Aliases, from 3 Help, from 4 Type, Thumbnail, DefinitionExpression,
// GroupFieldName, TagFieldName; version 5 adds one string that is read and dropped. Documents
// 4, 5 and 6 and later write versions 2, 3 and 4. The free properties travel inside the
// arguments under "__Properties".
#pragma once

#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

#include <tuple>

class RasterFunctionTemplate;
using RasterFunctionTemplateBase =
    PlatformClassKit<RasterFunctionTemplate, BasicFunction,
                     Answers<IRasterFunction2, IRasterFunctionTemplate5, IRasterFunctionVariable, IRelativePathSupport,
                             IClone, IPersistStream, IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport,
                             IRasterKeyProperties, IJSONRasterSerialize>,
                     IRasterFunctionTemplate5, IRasterFunctionVariable, IRelativePathSupport, IClone>;

class RasterFunctionTemplate final : public RasterFunctionTemplateBase {
public:
    // Stream version written per document version (-1: the document cannot hold a template).
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 2, 3, 4};
    // The newest stream version Load reads.
    static constexpr short c_newestReadVersion = 5;
    static constexpr bool c_answersJsonType = true;
    // The argument under which a raster input is stored in template arguments.
    static constexpr const wchar_t* c_RasterValue = L"$$RasterValue";
    // The member of an arguments JSON object that names the member holding the raster input.
    static constexpr const wchar_t* c_RasterVariableName = L"$$RasterVariable";
    // The argument that carries the free properties in the stream form.
    static constexpr const wchar_t* c_PropertiesArgument = L"__Properties";

    explicit RasterFunctionTemplate(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RasterFunctionTemplate)

    // ---- Name and Description: one pair for the function and the variable face ---------------
    // A NULL out pointer answers E_PENDING.
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(LPCWSTR name) override;
    HRESULT get_Description(BSTR* description) override;
    HRESULT put_Description(LPCWSTR description) override;

    // ---- The function face ------------------------------------------------------------------
    // The template's own output pixel type; while it is PT_UNKNOWN, the held function's.
    HRESULT get_PixelType(rstPixelType* pixelType) override;
    // Resolves the arguments against context, then binds the held function to them.
    HRESULT Bind(IUnknown* context) override;
    HRESULT get_Valid(VARIANT_BOOL* valid) override;
    HRESULT Update() override;
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // The held function's footprint; without a function that computes one, the footprint of the
    // input its arguments hold.
    HRESULT ComputeFootprint(LONG option, IGeometry** footprint) override;

    // ---- IRasterKeyProperties: the held function and arguments answer; setting is the base's --
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT RemoveProperty(LPCWSTR name) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT RemoveBandProperty(LPCWSTR name, LONG band) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // ---- IRasterFunctionTemplate5 -------------------------------------------------------------
    HRESULT get_Function(IRasterFunction** function) override;
    HRESULT putref_Function(IRasterFunction* function) override;
    HRESULT putref_Arguments(IUnknown* arguments) override;
    HRESULT get_Arguments(IUnknown** arguments) override;
    // A new platform array of the variables the arguments hold (nested templates not entered).
    HRESULT get_Variables(IArray** variables) override;
    HRESULT get_Help(BSTR* help) override;
    HRESULT put_Help(LPCWSTR help) override;
    HRESULT get_Properties(IPropertySet** properties) override;
    HRESULT putref_Properties(IPropertySet* properties) override;
    // New arrays of the functions (or their arguments objects) of the chain whose class or name
    // is the one asked, as the platform's chain search answers them with the template as root.
    HRESULT FindMemberFunctionsByCLSID(IUID* clsid, IArray** functions) override;
    HRESULT FindMemberFunctionsByName(LPCWSTR name, IArray** functions) override;
    HRESULT FindMemberFunctionsArgumentsByCLSID(IUID* clsid, IArray** arguments) override;
    // The full JSON form (RasterFunctionTemplateJSON.cpp).
    HRESULT ToJSON(IJSONObject** json) override;
    // The compact JSON form ("rasterFunction", "rasterFunctionArguments", "variableName", ...);
    // a JSON object without "rasterFunction" is read as the full form.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
    HRESULT get_Type(toviRasterFunctionTemplateType* type) override;
    HRESULT put_Type(toviRasterFunctionTemplateType type) override;
    HRESULT get_Thumbnail(VARIANT* thumbnail) override;
    HRESULT put_Thumbnail(VARIANT thumbnail) override;
    HRESULT get_DefinitionExpression(BSTR* expression) override;
    HRESULT put_DefinitionExpression(LPCWSTR expression) override;
    HRESULT get_GroupFieldName(BSTR* name) override;
    HRESULT put_GroupFieldName(LPCWSTR name) override;
    HRESULT get_TagFieldName(BSTR* name) override;
    HRESULT put_TagFieldName(LPCWSTR name) override;
    // The XML document forms (RasterFunctionTemplatePersistence.cpp). A file is written with the
    // paths of the datasets inside relative to the file's folder, and read with that folder as
    // the working directory, so that relative paths resolve against it.
    HRESULT SaveToFile(LPCWSTR path) override;
    HRESULT LoadFromFile(LPCWSTR path) override;
    HRESULT SaveToString(BSTR* xml) override;
    HRESULT LoadFromString(LPCWSTR xml) override;
    HRESULT get_ThumbnailEx(BSTR* thumbnail) override;
    HRESULT put_ThumbnailEx(LPCWSTR thumbnail) override;

    // ---- IRasterFunctionVariable --------------------------------------------------------------
    // The function raster dataset name of the template (VT_UNKNOWN), built once and kept until
    // the function, arguments or properties change, or the template is resolved or assigned.
    HRESULT get_Value(VARIANT* value) override;
    // E_FAIL: the value of a template is computed.
    HRESULT put_Value(VARIANT value) override;
    HRESULT Resolve(IUnknown* context) override;
    // E_INVALIDARG for NULL.
    HRESULT putref_Aliases(IStringArray* aliases) override;
    HRESULT get_Aliases(IStringArray** aliases) override;
    // E_FAIL: a template is never a dataset.
    HRESULT put_IsDataset(VARIANT_BOOL isDataset) override;
    HRESULT get_IsDataset(VARIANT_BOOL* isDataset) override;

    // ---- IRelativePathSupport -----------------------------------------------------------------
    HRESULT get_BasePath(BSTR* path) override;
    HRESULT put_BasePath(LPCWSTR path) override;

    // ---- IClone: copies share the held objects; equal means the same object -------------------
    HRESULT Clone(IClone** copy) override;
    // E_INVALIDARG for a source that is no template.
    HRESULT Assign(IClone* source) override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

    // ---- IPersistStream (RasterFunctionTemplatePersistence.cpp) -------------------------------
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    // A stream cut short or refused part way leaves the template as it was, holding the same
    // function, arguments and properties objects: keeping the fields read before the failure
    // would leave a mix of two records that no Save ever wrote, and the next Save would store it
    // as if it were whole.
    HRESULT Load(IStream* stream) override;

    // ---- IXMLSerialize (RasterFunctionTemplatePersistence.cpp) --------------------------------
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;

    // ---- IJSONObjectSerialize: the full JSON form (RasterFunctionTemplateJSON.cpp) ------------
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;

    // Takes over source's function, arguments, properties and aliases (shared) and copies its
    // descriptive fields; BasePath and the output pixel type stay. E_INVALIDARG for a NULL
    // source or one without IRasterFunctionTemplate5; the template is then unchanged.
    HRESULT Assign(IRasterFunctionTemplate* source);
    // Reads the one object of an XML document and takes it over when it is a template.
    HRESULT LoadFromStream(IXMLStream* stream);

    // Resolves every variable reachable from object (through variant arrays, arguments, arrays
    // and property sets; a variable or template is resolved as a whole) against context. The
    // first failure ends the walk; a variable that finds nothing keeps its value.
    static HRESULT Resolve(IUnknown* object, IUnknown* context);
    // Raises type to the greatest type of the templates nested in object's values (they are not
    // entered).
    static HRESULT ComputeFunctionType(IUnknown* object, toviRasterFunctionTemplateType& type);

private:
    // The stream form's fields, read over the template's own.
    HRESULT LoadFields(IStream* stream);
    // Every field Load may change (the cached value included, which goes with the objects).
    auto LoadedFields()
    {
        return std::tie(m_name, m_description, m_pixelType, m_resampling, m_function, m_templateArguments,
                        m_properties, m_aliases, m_help, m_type, m_thumbnail, m_definitionExpression,
                        m_groupFieldName, m_tagFieldName, m_valueName);
    }
    // The stream form's pieces (RasterFunctionTemplatePersistence.cpp).
    HRESULT SaveFunctionObject(IUnknown* object, IStream* stream, BOOL clearDirty);
    HRESULT SaveArguments(IStream* stream, BOOL clearDirty);
    HRESULT LoadArguments(IStream* stream, ComPtr<IUnknown>* arguments);
    HRESULT SaveProperties();
    HRESULT LoadProperties();
    HRESULT SetBasePaths(const String& basePath);
    void DropValue() { m_valueName.Reset(); }
    // Runs call on the held function: E_PENDING without one, E_FAIL when the template is met
    // again inside its own chain (a cycle).
    template <class Call>
    HRESULT Forward(Call&& call);

    ComPtr<IRasterFunction> m_function;
    ComPtr<IUnknown> m_templateArguments;
    ComPtr<IPropertySet> m_properties;
    ComPtr<IStringArray> m_aliases;
    String m_help;
    toviRasterFunctionTemplateType m_type = toviRasterFunctionTemplateTypeDefault;
    Variant m_thumbnail;
    String m_definitionExpression;
    String m_groupFieldName;
    String m_tagFieldName;
    String m_thumbnailEx;
    String m_basePath;
    ComPtr<IFunctionRasterDatasetName> m_valueName;
    // Set while the template binds, resolves or forwards to its function.
    bool m_entered = false;
};
