// The JSON forms of the template: the full form, written and read, that mirrors the template's
// fields with its function, arguments and aliases as nested typed objects; and the compact form,
// read only, that clients write by hand: a function named by a short name ("rasterFunction"), its
// arguments as a plain JSON object ("rasterFunctionArguments") and the member that holds the
// raster input ("variableName").
#include "model/RasterFunctionTemplate.h"
#include "model/StandInBands.h"

#include "interfaces/model.h"
#include "model/RasterKeyProperties.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/framework/json/JsonUtil.h"
#include "platform/framework/xml/PixelTypeXml.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/QueryOptional.h"
#include "runtime/RequireInterface.h"

namespace {

constexpr const wchar_t* c_typeMember = L"type";
constexpr const wchar_t* c_compactFunction = L"rasterFunction";
constexpr const wchar_t* c_compactArguments = L"rasterFunctionArguments";
constexpr const wchar_t* c_compactVariableName = L"variableName";
// The value that stands for the template's raster input when no arguments are given.
constexpr const wchar_t* c_rasterInput = L"$$";
// Where a function without an arguments class finds its raster input, after the variable name.
constexpr const wchar_t* c_rasterCandidates = L"Raster,Rasters,Raster[]";

// The string member name: true when present.
bool ReadString(IJSONObject* json, const wchar_t* name, BSTR* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetString(name, value, &found));
    return found != VARIANT_FALSE;
}

bool ReadLong(IJSONObject* json, const wchar_t* name, LONG* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetLong(name, value, &found));
    return found != VARIANT_FALSE;
}

// Hands the string member name, when present, to put.
template <class Put>
void ReadStringInto(IJSONObject* json, const wchar_t* name, Put put)
{
    BString value;
    if (ReadString(json, name, &value))
        ThrowIfFailed(put(static_cast<BSTR>(value) ? static_cast<BSTR>(value) : L""));
}

template <class Get>
String GetText(Get get)
{
    BString text;
    ThrowIfFailed(get(&text));
    return String(static_cast<BSTR>(text));
}

void AddTextIfAny(IJSONObjectEx* json, const wchar_t* elementName, const String& text)
{
    if (!text.IsEmpty())
        json->AddString(AsJSONName(elementName), text);
}

CLSID ClassOf(IUnknown* object)
{
    CLSID clsid = CLSID_NULL;
    ComPtr<IPersist> persist = QueryTo<IPersist>(object);
    return persist && SUCCEEDED(persist->GetClassID(&clsid)) ? clsid : CLSID_NULL;
}

// The JSON form of a function or arguments class that has none of its own: the arguments' values
// as their ToJSON writes them, or the function's name, description and output pixel type. NULL
// for any other object.
ComPtr<IJSONObject> PlainForm(IUnknown* object)
{
    if (ComPtr<IRasterFunctionArguments2> arguments = QueryTo<IRasterFunctionArguments2>(object)) {
        ComPtr<IJSONObject> form;
        ThrowIfFailed(arguments->ToJSON(form.Put()));
        return form;
    }
    ComPtr<IRasterFunction> function = QueryTo<IRasterFunction>(object);
    if (!function)
        return nullptr;
    auto form = CreateObject<IJSONObject>(CLSID_JSONObject);
    BString name, description;
    rstPixelType pixelType = PT_UNKNOWN;
    ThrowIfFailed(function->get_Name(&name));
    ThrowIfFailed(function->get_Description(&description));
    ThrowIfFailed(function->get_PixelType(&pixelType));
    ThrowIfFailed(form->AddString(AsJSONName(c_xml_element_Name), name));
    ThrowIfFailed(form->AddString(AsJSONName(c_xml_element_Description), description));
    ThrowIfFailed(form->AddString(AsJSONName(c_xml_element_PixelType), ConvertPixelTypeToXMLString(pixelType)));
    return form;
}

// Writes a function or arguments object as the member name, with a "type" from which the
// full-form reader makes it again: the converter's form where the class has one, its XML type
// where the class names no JSON type, and the plain form for a class without a JSON form (most
// function classes), which the template would otherwise lose. A form that fails is thrown and
// fails the template's JSON: answered as a success, the JSON would lack the function or the
// arguments, and the template read back from it would silently be without them.
void AddNestedObject(IRasterJSONConverter* converter, IJSONObjectEx* json, const String& name, IUnknown* object)
{
    const wchar_t* xmlType = XmlTypeOfClass(ClassOf(object));
    const HRESULT hr = converter->AddObject(json, name, object);
    ThrowIfFailed(hr);
    if (hr == S_OK) {
        ComPtr<IJSONObject> member;
        BString type;
        if (xmlType && SUCCEEDED(json->GetObject(name, member.Put(), nullptr)) && member &&
            ReadString(member.Get(), c_typeMember, &type) && type.Length() == 0)
            member->AddString(c_typeMember, xmlType);
        return;
    }
    ComPtr<IJSONObject> form = xmlType ? PlainForm(object) : nullptr;
    if (form && SUCCEEDED(form->AddString(c_typeMember, xmlType)))
        json->AddObject(name, form.Get());
}

// Makes a function or arguments object of the plain form: an object of the member's "type"
// without a JSON form of its own that reads the member as arguments, or takes the function fields
// it holds. NULL when the member has no such form or the arguments cannot read it.
ComPtr<IUnknown> FromPlainForm(IRasterJSONConverter* converter, IJSONObject* member)
{
    BString type;
    if (!member || !ReadString(member, c_typeMember, &type) || type.Length() == 0)
        return nullptr;
    ComPtr<IRasterJSONTypeMapper> types;
    ComPtr<IUnknown> made;
    if (FAILED(converter->get_TypeMapper(types.Put())) || !types || FAILED(types->ToObject(type, made.Put())) ||
        !made || made.As<IJSONObjectSerialize>())
        return nullptr;
    if (ComPtr<IRasterFunctionArguments2> arguments = made.As<IRasterFunctionArguments2>())
        return arguments->FromJSON(member, types.As<IRasterFunctionTemplateMapper>().Get()) == S_OK ? made : nullptr;
    ComPtr<IRasterFunction> function = made.As<IRasterFunction>();
    if (!function)
        return nullptr;
    ReadStringInto(member, AsJSONName(c_xml_element_Name), [&](LPCWSTR t) { return function->put_Name(t); });
    ReadStringInto(member, AsJSONName(c_xml_element_Description),
                   [&](LPCWSTR t) { return function->put_Description(t); });
    ReadStringInto(member, AsJSONName(c_xml_element_PixelType), [&](LPCWSTR t) {
        return function->put_PixelType(static_cast<rstPixelType>(ConvertXMLStringToPixelType(t)));
    });
    return made;
}

// The function or arguments object of the member name: what the converter makes of it, or else
// what its plain form makes. When neither makes one: NULL, with the converter's failure, or with
// E_FAIL when the converter answered a success without making an object, since a success would
// let the caller take the missing object for one read.
HRESULT ReadNestedObject(IRasterJSONConverter* converter, IJSONObjectEx* json, const String& name,
                         ComPtr<IUnknown>* object)
{
    const HRESULT hr = converter->GetObjectW(json, name, nullptr, object->Put());
    if (SUCCEEDED(hr) && *object)
        return hr;
    ComPtr<IJSONObject> member;
    ThrowIfFailed(json->GetObject(name, member.Put(), nullptr));
    *object = FromPlainForm(converter, member.Get());
    return *object ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

// The aliases as the converter writes them, or else as a JSON array of their texts.
void AddAliases(IRasterJSONConverter* converter, IJSONObjectEx* json, const String& name, IStringArray* aliases)
{
    if (converter->AddObject(json, name, aliases) != S_FALSE)
        return;
    auto texts = CreateObject<IJSONArray>(CLSID_JSONArray);
    LONG count = 0;
    ThrowIfFailed(aliases->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        BString alias;
        ThrowIfFailed(aliases->get_Element(i, &alias));
        ThrowIfFailed(texts->AddString(alias));
    }
    json->AddArray(name, texts.Get());
}

// The aliases the member name holds: the object the converter makes of it, when that is a string
// array, or else the texts of a JSON array. NULL when the member gives neither.
ComPtr<IStringArray> ReadAliases(IRasterJSONConverter* converter, IJSONObjectEx* json, const String& name)
{
    ComPtr<IUnknown> made;
    if (SUCCEEDED(converter->GetObjectW(json, name, nullptr, made.Put())))
        if (ComPtr<IStringArray> aliases = made.As<IStringArray>())
            return aliases;
    ComPtr<IJSONArray> texts;
    if (FAILED(json->GetArray(name, texts.Put(), nullptr)) || !texts)
        return nullptr;
    return ToStringArray(texts.Get());
}

// Template properties that ask for it block untrusted script modules in the arguments before
// these read their JSON.
void BlockUntrustedModules(IPropertySet* properties, IUnknown* arguments)
{
    bool block = false;
    if (!properties || RasterDB::GetPropertyValue(properties, RasterDB::c_name_BlockUntrustedModules, &block) != S_OK ||
        !block)
        return;
    RasterUtil::BlockUntrustedModulesOperator blocker(true);
    ThrowIfFailed(ForeachDatasetName(arguments, &blocker));
}

// The function and arguments a compact form names, and the type it implies.
struct CompactFunction {
    ComPtr<IUnknown> object;                      // the object the name gives
    ComPtr<IRasterFunction> function;             // that object as a function, NULL when it is none
    ComPtr<IRasterFunctionArguments2> arguments;  // NULL: the function has no arguments class
    bool isTemplate = false;
};

// The object a name gives, taken as the function. An object that is no function is an error only
// where the function is used: the template takes it as no function.
void TakeFunction(IUnknown* object, CompactFunction* found)
{
    found->object = ComPtr<IUnknown>(object);
    found->function = QueryOptional<IRasterFunction>(object);
    found->isTemplate = QueryOptional<IRasterFunctionTemplate>(found->function.Get()) != nullptr;
}

// The function class of the short name (its XML type is name + "Function"), or else the template
// registered under the name, whose type becomes type.
HRESULT FindCompactFunction(const String& name, IRasterFunctionTemplateMapper* mapper, CompactFunction* found,
                            toviRasterFunctionTemplateType* type)
{
    auto xmlTypes = CreateObject<IXMLTypeMapperImpl>(CLSID_XMLTypeMapper);
    String functionType = name;
    functionType += L"Function";
    ComPtr<IUnknown> function;
    ThrowIfFailed(xmlTypes->CreateFunction(c_bstr_xml_ns_tovi, functionType, function.Put()));
    if (function) {
        TakeFunction(function.Get(), found);
        String argumentsType = functionType;
        argumentsType += L"Arguments";
        ComPtr<IUnknown> arguments;
        ThrowIfFailed(xmlTypes->CreateArguments(c_bstr_xml_ns_tovi, argumentsType, arguments.Put()));
        found->arguments = QueryTo<IRasterFunctionArguments2>(arguments.Get());
        return S_OK;
    }
    ComPtr<IRasterFunctionTemplate> registered;
    if (!mapper || FAILED(mapper->ToRasterFunctionTemplate(name, registered.Put())) || !registered)
        return E_FAIL;
    ComPtr<IRasterFunctionTemplate3> typed;
    if (HRESULT hr = RequireInterface(registered.Get(), &typed); FAILED(hr))
        return hr;
    ThrowIfFailed(typed->get_Type(type));
    TakeFunction(registered.Get(), found);
    // The mapper's search may have left error information that concerns no one now.
    SetErrorInfo(0, nullptr);
    found->arguments = CreateObject<IRasterFunctionArguments2>(CLSID_RasterFunctionTemplateArguments);
    return S_OK;
}

}  // namespace

// ---- Full form -----------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::ToJSON(IJSONObject** json)
{
    if (!json)
        return E_POINTER;
    *json = nullptr;
    return GuardedCall([&] {
        auto made = CreateObject<IJSONObjectEx>(CLSID_JSONObject);
        ThrowIfFailed(SerializeJSONObject(made.Get()));
        *json = made.Detach();
        return S_OK;
    });
}

HRESULT RasterFunctionTemplate::SerializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        json->AddString(AsJSONName(c_xml_element_Name), GetText([&](BSTR* t) { return get_Name(t); }));
        json->AddString(AsJSONName(c_xml_element_Description), GetText([&](BSTR* t) { return get_Description(t); }));
        auto converter = CreateObject<IRasterJSONConverter>(CLSID_RasterJSONConverter);
        if (m_function)
            AddNestedObject(converter.Get(), json, AsJSONName(c_xml_element_Function), m_function.Get());
        if (m_templateArguments)
            AddNestedObject(converter.Get(), json, AsJSONName(c_xml_element_Arguments), m_templateArguments.Get());
        if (m_aliases)
            AddAliases(converter.Get(), json, AsJSONName(c_xml_element_Aliases), m_aliases.Get());
        AddTextIfAny(json, c_xml_element_Help, m_help);
        json->AddLong(AsJSONName(c_json_element_Type), m_type);
        if (m_thumbnail.vt != VT_EMPTY)
            json->AddValue(AsJSONName(c_xml_element_Thumbnail), m_thumbnail);
        AddTextIfAny(json, c_xml_element_Definition, m_definitionExpression);
        AddTextIfAny(json, c_xml_element_Group, m_groupFieldName);
        AddTextIfAny(json, c_xml_element_Tag, m_tagFieldName);
        AddTextIfAny(json, c_xml_element_Base64Thumbnail, m_thumbnailEx);
        return S_OK;
    });
}

HRESULT RasterFunctionTemplate::DeserializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    const StandInScope chain;
    return GuardedCall([&] {
        ComPtr<IJSONObject> functionJson;
        ThrowIfFailed(json->GetObject(AsJSONName(c_xml_element_Function), functionJson.Put(), nullptr));
        if (!functionJson) {
            BString name;
            if (!ReadString(json, c_compactFunction, &name) || name.Length() == 0)
                return E_FAIL;
            auto mapper = CreateObject<IRasterFunctionTemplateMapper>(CLSID_RasterJSONTypeMapper);
            return FromJSON(json, mapper.Get());
        }

        auto converter = CreateObject<IRasterJSONConverter>(CLSID_RasterJSONConverter);
        ComPtr<IUnknown> function;
        if (HRESULT hr = ReadNestedObject(converter.Get(), json, AsJSONName(c_xml_element_Function), &function);
            FAILED(hr))
            return hr;

        ReadStringInto(json, AsJSONName(c_xml_element_Name), [&](LPCWSTR text) { return put_Name(text); });
        ReadStringInto(json, AsJSONName(c_xml_element_Description), [&](LPCWSTR t) { return put_Description(t); });
        ComPtr<IUnknown> arguments;
        ReadNestedObject(converter.Get(), json, AsJSONName(c_xml_element_Arguments), &arguments);
        // The form read replaces the aliases held: a form without them leaves none.
        m_aliases = ReadAliases(converter.Get(), json, AsJSONName(c_xml_element_Aliases));
        ReadStringInto(json, AsJSONName(c_xml_element_Help), [&](LPCWSTR text) { return put_Help(text); });
        LONG type = 0;
        if (ReadLong(json, AsJSONName(c_json_element_Type), &type))
            m_type = static_cast<toviRasterFunctionTemplateType>(type);
        Variant thumbnail;
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(json->GetValue(AsJSONName(c_xml_element_Thumbnail), &thumbnail, &found));
        if (found)
            ThrowIfFailed(put_Thumbnail(thumbnail));
        ReadStringInto(json, AsJSONName(c_xml_element_Definition),
                       [&](LPCWSTR t) { return put_DefinitionExpression(t); });
        ReadStringInto(json, AsJSONName(c_xml_element_Group), [&](LPCWSTR t) { return put_GroupFieldName(t); });
        ReadStringInto(json, AsJSONName(c_xml_element_Tag), [&](LPCWSTR t) { return put_TagFieldName(t); });
        ReadStringInto(json, AsJSONName(c_xml_element_Base64Thumbnail), [&](LPCWSTR t) { return put_ThumbnailEx(t); });

        ThrowIfFailed(putref_Function(QueryOptional<IRasterFunction>(function.Get()).Get()));
        ThrowIfFailed(putref_Arguments(arguments.Get()));
        return BasicFunction::DeserializeJSONObject(json);
    });
}

// ---- Compact form --------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    if (!json)
        return E_INVALIDARG;
    const StandInScope chain;
    return GuardedCall([&] {
        BString shortName;
        if (!ReadString(json, c_compactFunction, &shortName) || shortName.Length() == 0) {
            ComPtr<IJSONObjectEx> full;
            if (HRESULT hr = RequireInterface(json, &full); FAILED(hr))
                return hr;
            return DeserializeJSONObject(full.Get());
        }

        CompactFunction found;
        if (HRESULT hr = FindCompactFunction(String(static_cast<BSTR>(shortName)), mapper, &found, &m_type); FAILED(hr))
            return hr;

        ComPtr<IJSONObject> argumentsJson;
        ThrowIfFailed(json->GetObject(c_compactArguments, argumentsJson.Put(), nullptr));
        BString variableText;
        ReadString(json, c_compactVariableName, &variableText);
        String variable(static_cast<BSTR>(variableText));

        if (argumentsJson && found.arguments) {
            if (found.isTemplate && variable.IsEmpty()) {
                VARIANT_BOOL hasRasters = VARIANT_FALSE;
                const HRESULT hr = argumentsJson->Exists(L"Rasters", &hasRasters);
                variable = SUCCEEDED(hr) && hasRasters ? L"Rasters" : L"Raster";
            }
            if (found.isTemplate)
                ThrowIfFailed(argumentsJson->AddString(c_RasterVariableName, variable));
            BlockUntrustedModules(m_properties.Get(), found.arguments.Get());
            if (HRESULT hr = found.arguments->FromJSON(argumentsJson.Get(), mapper); hr != S_OK)
                return hr;
            ThrowIfFailed(ComputeFunctionType(found.arguments.Get(), m_type));
        } else if (argumentsJson) {
            String candidates = variable;
            if (!candidates.IsEmpty())
                candidates += L",";
            candidates += c_rasterCandidates;
            Variant input;
            for (const String& candidate : DelimitedList(candidates, L",", true)) {
                VARIANT_BOOL present = VARIANT_FALSE;
                ThrowIfFailed(argumentsJson->GetValue(candidate, &input, &present));
                if (present)
                    break;
            }
            found.arguments = CreateObject<IRasterFunctionArguments2>(CLSID_RasterFunctionTemplateArguments);
            Variant raster;
            if (HRESULT hr = GetRasterValue(input, mapper, 1, 0, &raster); hr != S_OK)
                return hr;
            ThrowIfFailed(found.arguments->PutValue(c_RasterValue, raster));
        } else if (found.arguments) {
            BlockUntrustedModules(m_properties.Get(), found.arguments.Get());
            auto inputOnly = CreateObject<IJSONObject>(CLSID_JSONObject);
            ThrowIfFailed(inputOnly->AddString(variable.IsEmpty() ? L"Raster" : variable.c_str(), c_rasterInput));
            if (HRESULT hr = found.arguments->FromJSON(inputOnly.Get(), mapper); hr != S_OK)
                return hr;
        } else {
            found.arguments = CreateObject<IRasterFunctionArguments2>(CLSID_RasterFunctionTemplateArguments);
            ThrowIfFailed(found.arguments->PutValue(variable.IsEmpty() ? c_RasterValue : variable.c_str(),
                                                    Variant(c_rasterInput)));
        }

        BString pixelType;
        if (ReadString(json, c_json_element_PixelType, &pixelType)) {
            ComPtr<IRasterFunction> function;
            if (HRESULT hr = RequireInterface(found.object.Get(), &function); FAILED(hr))
                return hr;
            ThrowIfFailed(function->put_PixelType(static_cast<rstPixelType>(ConvertXMLStringToPixelType(pixelType))));
        }
        LONG type = 0;
        if (ReadLong(json, c_json_element_Type, &type))
            m_type = static_cast<toviRasterFunctionTemplateType>(type);
        ReadStringInto(json, AsJSONName(c_xml_element_Tag), [&](LPCWSTR t) { return put_TagFieldName(t); });
        ReadStringInto(json, AsJSONName(c_xml_element_Group), [&](LPCWSTR t) { return put_GroupFieldName(t); });
        ReadStringInto(json, AsJSONName(c_xml_element_Definition),
                       [&](LPCWSTR t) { return put_DefinitionExpression(t); });

        ThrowIfFailed(putref_Function(found.function.Get()));
        ThrowIfFailed(putref_Arguments(found.arguments.Get()));
        return S_OK;
    });
}
