/*
 * Holds a named variable whose value can be replaced by one found in a context: a property set, a
 * set of function arguments, or a dataset or its name. Resolve tries the name, then the aliases,
 * and carries on into variables held as the value or inside an array value. New values pass
 * through a copying assignment, while the stream and XML writers first convert the held object in
 * place, so saving can change which object the variable holds. Reading the value through its
 * getter unwraps an object left in its XML wrapper. The stream, XML and JSON forms each have a
 * writer and a reader that must be changed together.
 */
#include "model/RasterFunctionVariable.h"

#include "interfaces/dataset.h"
#include "interfaces/model.h"
#include "model/FunctionKit.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/XmlValue.h"
#include "platform/framework/json/JsonUtil.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/CreateObject.h"
#include "runtime/StreamVersion.h"

namespace {

// Newest stream record that Load accepts. Records from version 2 on carry the fields after the
// name, so a further version needs its own branch in Load and matching writes in Save.
constexpr short c_newestStreamVersion = 2;

// Reading punkVal for a VT_DISPATCH value works because the VARIANT members share storage and
// IDispatch derives from IUnknown. The pointer is borrowed: no reference is added, and it can be
// null even when IsObject answers true.
IUnknown* ObjectIn(const VARIANT& value)
{
    return value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ? value.punkVal : nullptr;
}

// Tests the type only, so a null object pointer still counts as an object here. Callers that need
// a real object must also check what ObjectIn returns.
bool IsObject(const VARIANT& value) { return value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH; }

// The object an XML-persisted wrapper carries, or NULL when object is no such wrapper.
ComPtr<IUnknown> CarriedObject(IUnknown* object)
{
    ComPtr<IUnknown> carried;
    if (auto wrapper = QueryTo<IXMLPersistedObject>(object))
        wrapper->get_Object(carried.Put());
    return carried;
}

// A variant holding object (one reference).
Variant ObjectValue(IUnknown* object) { return Variant(object); }

}  // namespace

RasterFunctionVariable::RasterFunctionVariable(IUnknown* outer) : ComClass(outer) {}

// ---- IRasterFunctionVariable ------------------------------------------------------------------

HRESULT RasterFunctionVariable::get_Name(BSTR* name)
{
    if (!name)
        return E_PENDING;
    return GetOutText(m_name.str(), name);
}

HRESULT RasterFunctionVariable::put_Name(LPCWSTR name)
{
    return GuardedCall([&] {
        m_name = name;
        return S_OK;
    });
}

// The getter can change the variable: a wrapper left in m_value by an earlier Serialize is
// replaced by the object it carries before the copy is made.
HRESULT RasterFunctionVariable::get_Value(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    return GuardedCall([&] {
        UnwrapValue();
        // VariantCopy clears its destination first, so an uninitialised VARIANT from the caller
        // would have its garbage released as if it were a real value.
        VariantInit(value);
        return VariantCopy(value, &m_value);
    });
}

HRESULT RasterFunctionVariable::put_Value(VARIANT value) { return AssignValue(value); }

HRESULT RasterFunctionVariable::put_Description(LPCWSTR description)
{
    return GuardedCall([&] {
        m_description = description;
        return S_OK;
    });
}

HRESULT RasterFunctionVariable::get_Description(BSTR* description)
{
    return GetOutText(m_description.str(), description);
}

// The array is held by reference, not copied, so later changes the caller makes to it are seen by
// the next Resolve. Null is refused, which means this call can replace the aliases but not remove
// them.
HRESULT RasterFunctionVariable::putref_Aliases(IStringArray* aliases)
{
    if (!aliases)
        return E_INVALIDARG;
    if (m_aliases.Get() != aliases)
        m_aliases = ComPtr<IStringArray>(aliases);
    return S_OK;
}

HRESULT RasterFunctionVariable::get_Aliases(IStringArray** aliases)
{
    if (!aliases)
        return E_POINTER;
    m_aliases.CopyTo(aliases);
    return S_OK;
}

HRESULT RasterFunctionVariable::put_IsDataset(VARIANT_BOOL isDataset)
{
    m_isDataset = isDataset;
    return S_OK;
}

HRESULT RasterFunctionVariable::get_IsDataset(VARIANT_BOOL* isDataset) { return GetOut<VARIANT_BOOL>(m_isDataset, isDataset); }

HRESULT RasterFunctionVariable::get_Resolved(VARIANT_BOOL* resolved) { return GetOut<VARIANT_BOOL>(m_resolved, resolved); }

// Resolve reads this flag but does not set it, so lookups are repeated on each Resolve until a
// caller marks the variable resolved. None of the persisted forms writes the flag.
HRESULT RasterFunctionVariable::put_Resolved(VARIANT_BOOL resolved)
{
    m_resolved = resolved;
    return S_OK;
}

// ---- Resolving ----------------------------------------------------------------------------------

HRESULT RasterFunctionVariable::Resolve(IUnknown* context)
{
    if (m_resolved)
        return S_OK;
    // A value that leads back to this variable (through variables, templates or arrays) would
    // otherwise be resolved without end.
    return UnlessReentered(m_resolving, [&] {
        // S_FALSE from ResolveByName means that nothing was found and no usable value is held;
        // only then are the aliases tried. With the name missing and the second of three aliases
        // present in the context, the result goes S_FALSE, S_FALSE, S_OK, and the third alias is
        // not looked up. A failure also ends the search and is returned.
        HRESULT r = ResolveByName(m_name, context);
        LONG count = 0;
        if (r != S_FALSE || !m_aliases || m_aliases->get_Count(&count) != S_OK)
            return r;
        for (LONG i = 0; i < count && r == S_FALSE; ++i) {
            BString alias;
            // An alias that cannot be read is skipped and leaves r at S_FALSE, so the loop moves
            // on to the next one.
            if (m_aliases->get_Element(i, &alias) == S_OK)
                r = ResolveByName(alias, context);
        }
        return r;
    });
}

// Looks up one name and returns S_OK when the variable can stand as it is, S_FALSE when the caller
// should try another name, or a failure. A null context or one of an unknown kind gives S_OK and
// leaves the value alone, which also stops the alias search.
HRESULT RasterFunctionVariable::ResolveByName(LPCWSTR name, IUnknown* context)
{
    if (!context)
        return S_OK;
    Variant found;
    HRESULT lookup;
    // The order of the tests matters: a context that offers a property set is searched by name
    // even if it is also a dataset, and is not taken as the value itself.
    if (auto properties = QueryTo<IPropertySet>(context)) {
        lookup = properties->GetProperty(name, &found);
    } else if (auto arguments = QueryTo<IRasterFunctionArguments>(context)) {
        lookup = arguments->GetValue(name, &found);
    } else {
        // A dataset or its name is the value itself, whatever the variable is called.
        if (QueryTo<IName>(context) || QueryTo<IDataset>(context))
            return AssignValue(ObjectValue(context));
        return S_OK;
    }

    if (lookup != S_OK || found.vt == VT_EMPTY) {
        // Nothing under this name: the variable stands on the value it holds. Only an unknown
        // object counts as one here; a dispatch value, even a NULL one, is a value like any other.
        if (m_value.vt == VT_EMPTY || m_value.vt == VT_NULL || (m_value.vt == VT_UNKNOWN && !m_value.punkVal))
            return S_FALSE;
        // A held default such as the number 5 answers S_OK, so the aliases are not searched for a
        // replacement. A held object may contain variables of its own, and these are still
        // resolved against the same context.
        return m_value.vt == VT_UNKNOWN ? ResolveNested(context) : S_OK;
    }
    // Taking itself as its value would make the variable hold a reference to itself, a cycle that
    // reference counting cannot free. The value held before is kept instead.
    if (IsObject(found) && IsSelf(ObjectIn(found)))
        return S_OK;
    HRESULT hr = AssignValue(found);
    if (FAILED(hr) || !IsObject(m_value))
        return hr;
    // The value just found may itself be a variable, or an array with variables in it, so it is
    // resolved against the same context before the call returns.
    return ResolveNested(context);
}

HRESULT RasterFunctionVariable::ResolveNested(IUnknown* context)
{
    // Held while it resolves, in case resolving replaces this variable's value.
    ComPtr<IUnknown> object(ObjectIn(m_value));
    // The inner result is passed on unchanged. An S_FALSE from the inner variable therefore
    // reaches the outer Resolve, which goes on to its own aliases.
    if (auto variable = QueryTo<IRasterFunctionVariable>(object.Get()))
        return variable->Resolve(context);
    auto array = QueryTo<IArray>(object.Get());
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return S_OK;
    // Elements are resolved in place and the array itself is not changed. One that cannot be read,
    // or that is this variable, is skipped. An element that finds nothing (S_FALSE) does not stop
    // the loop, but a failure does, leaving the earlier elements resolved.
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        if (FAILED(array->get_Element(i, element.Put())) || IsSelf(element.Get()))
            continue;
        if (auto variable = QueryTo<IRasterFunctionVariable>(element.Get())) {
            HRESULT hr = variable->Resolve(context);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// Compares object identity, since one COM object can be reached through different interface
// pointers and a plain pointer comparison could miss a match.
bool RasterFunctionVariable::IsSelf(IUnknown* object)
{
    return object && IsSameObject(object, static_cast<IRasterFunctionVariable2*>(this));
}

// A value that cannot be copied leaves the variable empty: the old value is dropped, not kept, and
// the failure is returned.
HRESULT RasterFunctionVariable::AssignValue(const VARIANT& value)
{
    return GuardedCall([&] {
        // Copied aside first: value may share its contents with the value held.
        Variant copy;
        HRESULT hr = VariantCopy(&copy, &value);
        if (FAILED(hr)) {
            m_value.Clear();
            return hr;
        }
        m_value = copy;
        return S_OK;
    });
}

void RasterFunctionVariable::UnwrapValue()
{
    if (ComPtr<IUnknown> carried = CarriedObject(ObjectIn(m_value)))
        m_value = ObjectValue(carried.Get());
}

// Converts the held object for the form about to be written: Save passes 0 and Serialize passes
// -1. The result replaces m_value, so it outlasts the write. Values that are not objects are left
// alone, and so is the held object when the conversion yields none.
void RasterFunctionVariable::ConvertValue(LONG flag)
{
    IUnknown* object = ObjectIn(m_value);
    if (!object)
        return;
    ComPtr<IUnknown> converted;
    ConvertFunctionArgument(object, flag, converted.Put());
    // The stream form writes the carried object itself, never the XML wrapper.
    if (flag == 0) {
        if (ComPtr<IUnknown> carried = CarriedObject(converted.Get()))
            converted = carried;
    }
    if (converted)
        m_value = ObjectValue(converted.Get());
}

// ---- Stream form ------------------------------------------------------------------------------

HRESULT RasterFunctionVariable::GetClassID(CLSID* clsid) { return GetCLSID(clsid); }

// In IPersistStream terms S_OK means changed, so a container that asks before saving is told to
// save this object each time.
HRESULT RasterFunctionVariable::IsDirty() { return S_OK; }

HRESULT RasterFunctionVariable::GetSizeMax(ULARGE_INTEGER*) { return S_OK; }

HRESULT RasterFunctionVariable::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    // Checked before the first write, so a stream whose version is not supported receives no part
    // of a record.
    const short version = SaveVersion(stream, c_supportedVersions);
    if (version <= 0)
        return E_FAIL;
    return GuardedCall([&] {
        // Must come before the value is written, because m_value.Write puts out whatever object is
        // held at that moment.
        ConvertValue(0);
        ThrowIfFailed(AfStreamWriteValue(stream, version));
        // The order from here on is the format: name, value, description, dataset flag, aliases.
        // Load reads them back in the same order, with no markers between them to recover by.
        ThrowIfFailed(m_name.Write(stream));
        ThrowIfFailed(m_value.Write(stream, false));
        ThrowIfFailed(m_description.Write(stream));
        ThrowIfFailed(AfStreamWriteValue(stream, m_isDataset));
        ThrowIfFailed(SaveObject(m_aliases.Get(), stream, clearDirty));
        return S_OK;
    });
}

HRESULT RasterFunctionVariable::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        short version = 0;
        ThrowIfFailed(ReadVersion(stream, {.newest = c_newestStreamVersion}, &version));
        // The fields are taken only once the whole form has been read.
        String name, description;
        Variant value;
        short isDataset = 0;
        ComPtr<IUnknown> aliases;
        ThrowIfFailed(name.Read(stream));
        // For a version 1 record reading stops after the name. Only m_name is replaced, and the
        // other fields keep what they held before the Load.
        if (version < 2) {
            m_name = std::move(name);
            return S_OK;
        }
        ThrowIfFailed(value.Read(stream, false));
        ThrowIfFailed(description.Read(stream));
        ThrowIfFailed(AfStreamReadValue(stream, &isDataset));
        ThrowIfFailed(LoadObject(aliases.PutVoid(), IID_IUnknown, stream));
        // No stream read follows this point, so a record that breaks off early, for example inside
        // the description, leaves the variable as it was.
        m_name = std::move(name);
        m_description = std::move(description);
        m_value = value;
        m_isDataset = isDataset;
        m_aliases = QueryTo<IStringArray>(aliases.Get());
        return S_OK;
    });
}

HRESULT RasterFunctionVariable::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    return GetOut<VARIANT_BOOL>(version >= toviGravonVersion4 ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

HRESULT RasterFunctionVariable::ConvertToSupportedObject(toviGravonVersion, IUnknown**) { return S_OK; }

// ---- XML form ---------------------------------------------------------------------------------

HRESULT RasterFunctionVariable::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        data->put_TypeName(c_xml_type_RasterFunctionVariable);
        data->put_TypeNamespace(XmlNamespaceUtil::GetDocumentNamespace(data));
        // Must run before AddVariant below, so that the document receives the XML form of the
        // object. A wrapper this leaves in m_value is taken off again by the next get_Value.
        ConvertValue(-1);
        // A value the document cannot hold is reported, not dropped in silence.
        ThrowIfFailed(data->AddString(c_xml_element_Name, m_name));
        ThrowIfFailed(data->AddString(c_xml_element_Description, m_description));
        ThrowIfFailed(data->AddVariant(c_xml_element_Value, m_value));
        if (m_aliases)
            ThrowIfFailed(data->AddObject(c_xml_element_Aliases, m_aliases.Get()));
        // A non-zero flag is written as VARIANT_TRUE: a stored 1 goes out as -1, the value COM
        // callers compare with.
        ThrowIfFailed(data->AddBoolean(c_xml_element_IsDataset, m_isDataset ? VARIANT_TRUE : VARIANT_FALSE));
        return S_OK;
    });
}

HRESULT RasterFunctionVariable::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        xml_value::Read(data, c_xml_element_Name, &m_name);
        xml_value::Read(data, c_xml_element_Description, &m_description);
        // An element missing from the document leaves its field unchanged, here and for the
        // aliases and the dataset flag below. Each field is set as soon as it is read, whereas
        // Load waits for the whole record.
        if (LONG index = xml_value::Find(data, c_xml_element_Value); index >= 0) {
            Variant value;
            ThrowIfFailed(data->GetVariant(index, &value));
            // An empty text stands for no value.
            if (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0)
                value.Clear();
            m_value = value;
            // Unwrapped at once, so that Resolve sees the carried object. A variable or array
            // still inside its wrapper could be missed by the interface queries in ResolveNested.
            UnwrapValue();
        }
        if (LONG index = xml_value::Find(data, c_xml_element_Aliases); index >= 0) {
            ComPtr<IUnknown> aliases;
            ThrowIfFailed(data->GetObject(index, c_bstr_xml_ns_tovi, c_xml_type_ArrayOfString, aliases.Put()));
            m_aliases = QueryTo<IStringArray>(aliases.Get());
        }
        if (LONG index = xml_value::Find(data, c_xml_element_IsDataset); index >= 0) {
            VARIANT_BOOL isDataset = VARIANT_FALSE;
            ThrowIfFailed(data->GetBoolean(index, &isDataset));
            m_isDataset = isDataset;
        }
        return S_OK;
    });
}

HRESULT RasterFunctionVariable::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(c_xml_ns_tovi_10, typeNamespace);
}

// ---- JSON form --------------------------------------------------------------------------------

HRESULT RasterFunctionVariable::get_TypeName(BSTR* typeName)
{
    return GetOutText(c_xml_type_RasterFunctionVariable, typeName);
}

HRESULT RasterFunctionVariable::SerializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        // A member the JSON cannot hold (a NaN value) is reported, not dropped in silence: an object
        // answered as complete without its value would lose the value on the next read.
        ThrowIfFailed(json->AddString(AsJSONName(c_xml_element_Name), m_name));
        if (!m_description.IsEmpty())
            ThrowIfFailed(json->AddString(AsJSONName(c_xml_element_Description), m_description));
        ComPtr<IRasterJSONConverter> converter;
        ThrowIfFailed(CreateObject(CLSID_RasterJSONConverter, &converter));
        const String valueName = AsJSONName(c_xml_element_Value);
        // Objects go through the raster converter, while plain values are added directly. An empty
        // value writes no member at all, and on reading a missing member leaves the value held
        // unchanged.
        if (m_value.vt != VT_EMPTY)
            ThrowIfFailed(IsObject(m_value) ? converter->AddObject(json, valueName, ObjectIn(m_value))
                                            : json->AddValue(valueName, m_value));
        ThrowIfFailed(
            json->AddBoolean(AsJSONName(c_xml_element_IsDataset), m_isDataset ? VARIANT_TRUE : VARIANT_FALSE));
        return S_OK;
    });
}

HRESULT RasterFunctionVariable::DeserializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<IRasterJSONConverter> converter;
        // Created before any field is touched, so a failure here leaves the variable unchanged.
        HRESULT hr = CreateObject(CLSID_RasterJSONConverter, &converter);
        if (FAILED(hr))
            return hr;
        VARIANT_BOOL found = VARIANT_FALSE;
        BString text;
        if (SUCCEEDED(json->GetString(AsJSONName(c_xml_element_Name), &text, &found)) && found == VARIANT_TRUE)
            m_name = static_cast<BSTR>(text);
        // Drops the name text, so that the description is read into an empty string holder.
        text = nullptr;
        if (SUCCEEDED(json->GetString(AsJSONName(c_xml_element_Description), &text, &found)) && found == VARIANT_TRUE)
            m_description = static_cast<BSTR>(text);

        const String valueName = AsJSONName(c_xml_element_Value);
        ComPtr<IUnknown> object;
        Variant value;
        // The object reading is tried first, and the plain reading is used only when it fails or
        // gives no object. A member holding the number 5 that yields no object is thus picked up
        // by GetValue. If neither reading succeeds, the value held stays.
        if (SUCCEEDED(converter->GetObjectW(json, valueName, nullptr, object.Put())) && object) {
            m_value = ObjectValue(object.Get());
        } else if (SUCCEEDED(json->GetValue(valueName, &value, &found)) && found == VARIANT_TRUE) {
            m_value = value;
        }

        VARIANT_BOOL isDataset = VARIANT_FALSE;
        // Read into a local first, so a missing or unreadable member does not overwrite the flag
        // already held.
        if (SUCCEEDED(json->GetBoolean(AsJSONName(c_xml_element_IsDataset), &isDataset, &found)) &&
            found == VARIANT_TRUE)
            m_isDataset = isDataset;
        return S_OK;
    });
}
