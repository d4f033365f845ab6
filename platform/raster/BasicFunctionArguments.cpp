/*
 * Keeps named argument values in one property set, m_values, and carries them between that set and
 * a binary stream, XML and JSON. Reads and writes from the arguments interface and the property
 * set interface end in the same set, so both views agree. Stream and XML writers work on a
 * converted copy, while the JSON writer picks a form for each value itself. The stream and XML
 * readers fill a fresh set and swap it in as their last step, so a failed read leaves the old
 * values; the JSON reader adds to the existing set. Helpers throw on failure, and public methods
 * that use them run inside GuardedCall.
 */
#include "platform/raster/BasicFunctionArguments.h"

#include "interfaces/dataset.h"
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/PropertySet.h"
#include "platform/framework/Variant.h"
#include "platform/framework/XmlValue.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/FunctionArgumentUtil.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace {

// Save writes this number first and Load accepts no other, so changing it makes streams already
// saved fail with E_FAIL unless Load also learns the old number.
constexpr SHORT c_argumentsVersion = 1;
constexpr const wchar_t* c_xml_element_Key = L"Key";
constexpr const wchar_t* c_xml_element_Value = L"Value";

// Throws when the set cannot be created, so whatever it returns can be used without a NULL check.
ComPtr<IPropertySet2> NewValues()
{
    ComPtr<IPropertySet2> values;
    ThrowIfFailed(PropertySet::CreateInstance(IID_IPropertySet2, values.PutVoid()));
    return values;
}

// A copy of values with each object replaced by what ConvertFunctionArgument makes of it.
ComPtr<IPropertySet2> ConvertedValues(IPropertySet* values, LONG flag)
{
    // The two lists run in parallel: entry i of names belongs to entry i of items.
    auto [names, items] = PropertyLists(values);
    ComPtr<IPropertySet2> converted = NewValues();
    LONG count = 0;
    ThrowIfFailed(names->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        ThrowIfFailed(names->get_Element(i, &name));
        ThrowIfFailed(items->get_Element(i, &value));
        // Plain values have no object and pass through as they are; only object values are sent
        // for conversion.
        if (IUnknown* object = ObjectOf(value)) {
            ComPtr<IUnknown> persisted;
            ThrowIfFailed(ConvertFunctionArgument(object, flag, persisted.Put()));
            value = Variant(persisted.Get());
        }
        // Putting in list order keeps the order of the source, which is itself not touched: the
        // replacement above changed only the local copy.
        ThrowIfFailed(converted->SetProperty(name, value));
    }
    return converted;
}

// An object read from XML, out of its persisted-object wrapper.
void Unwrap(Variant& value)
{
    // Plain values, and objects that are not wrapped, give no wrapper here and stay unchanged, so
    // this can be run on every value read.
    ComPtr<IXMLPersistedObject> wrapper = QueryTo<IXMLPersistedObject>(ObjectOf(value));
    if (!wrapper)
        return;
    ComPtr<IUnknown> object;
    ThrowIfFailed(wrapper->get_Object(object.Put()));
    value = Variant(object.Get());
}

// ---- JSON -----------------------------------------------------------------------------------

template <class ArrayInterface>
ComPtr<IJSONArray> JsonOfValues(ArrayInterface* array)
{
    auto json = CreateObject<IJSONArray>(CLSID_JSONArray);
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        Variant element;
        // The element type is chosen at compile time because each array interface has its own
        // get_Element signature. Anything other than a string or long array takes the last branch
        // and is read as doubles, so a further array type needs its own branch.
        if constexpr (std::is_same_v<ArrayInterface, IStringArray>) {
            BString text;
            ThrowIfFailed(array->get_Element(i, &text));
            // A NULL string element is written as an empty text, which keeps the element count:
            // three strings with a NULL in the middle still give three JSON elements.
            element = Variant(static_cast<LPCWSTR>(text ? static_cast<BSTR>(text) : L""));
        } else if constexpr (std::is_same_v<ArrayInterface, ILongArray>) {
            LONG number = 0;
            ThrowIfFailed(array->get_Element(i, &number));
            element = Variant(number, VT_I4);
        } else {
            double number = 0;
            ThrowIfFailed(array->get_Element(i, &number));
            element = Variant(number);
        }
        ThrowIfFailed(json->AddValue(element));
    }
    return json;
}

// A JSON array of the typed objects of an array (NULL when one of them has no JSON type).
ComPtr<IJSONArray> JsonOfObjects(IArray* array)
{
    // Elements already added are dropped with this local array when a later one has no JSON type,
    // so the caller gets the full array or NULL, not a shortened one.
    auto json = CreateObject<IJSONArray>(CLSID_JSONArray);
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ThrowIfFailed(array->get_Element(i, element.Put()));
        ComPtr<IJSONObjectEx> member = ToTypedJSON(element.Get());
        if (!member)
            return nullptr;
        ThrowIfFailed(json->AddObject(member.Get()));
    }
    return json;
}

// Writes one value as the member name; values without a JSON form are left out.
void WriteJsonMember(IJSONObjectEx* json, LPCWSTR name, const VARIANT& value)
{
    IUnknown* object = ObjectOf(value);
    if (!object) {
        // Empty values and SAFEARRAYs are left out without an error. VT_ARRAY is a flag combined
        // with the element type, so it is tested as a bit: VT_ARRAY | VT_R8 is 0x2005, and 0x2005
        // & 0x2000 is not zero.
        if (value.vt != VT_EMPTY && !(value.vt & VT_ARRAY))
            ThrowIfFailed(json->AddValue(name, value));
        return;
    }
    // The array interfaces are tried in turn and the first one the object answers decides the
    // form. The general IArray comes last, so an object that also answers a typed interface is
    // written by its plain elements.
    ComPtr<IJSONArray> array;
    if (auto strings = QueryTo<IStringArray>(object))
        array = JsonOfValues(strings.Get());
    else if (auto longs = QueryTo<ILongArray>(object))
        array = JsonOfValues(longs.Get());
    else if (auto doubles = QueryTo<IDoubleArray>(object))
        array = JsonOfValues(doubles.Get());
    else if (auto objects = QueryTo<IArray>(object))
        array = JsonOfObjects(objects.Get());
    // The array is still NULL when the object is no array or when JsonOfObjects gave up on an
    // element. In both cases the object itself is then tried as a typed object, then as a JSON
    // object, and is otherwise left out without an error.
    if (array) {
        ThrowIfFailed(json->AddArray(name, array.Get()));
    } else if (ComPtr<IJSONObjectEx> member = ToTypedJSON(object)) {
        ThrowIfFailed(json->AddObject(name, member.Get()));
    } else if (ComPtr<IJSONObject> plain = QueryTo<IJSONObject>(object)) {
        ThrowIfFailed(json->AddObject(name, plain.Get()));
    }
}

// Puts every member of json, except skipped, as a value; nothing is put unless every member
// reads.
void ReadJsonMembers(IJSONObject* json, IPropertySet* values, LPCWSTR skipped)
{
    LONG count = 0;
    ThrowIfFailed(json->get_Count(&count));
    // Collects the converted members first, so that a member that fails to convert throws before
    // the first SetProperty below.
    std::vector<std::pair<BString, Variant>> read;
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant member;
        ThrowIfFailed(json->GetMember(i, &name, &member));
        // The values go straight to the set and not through PutValue, so the ban on empty names is
        // repeated here.
        if (name.Length() == 0)
            throw E_INVALIDARG;
        // This comparison is exact, including case.
        if (skipped && std::wstring(name) == skipped)
            continue;
        // The entry is added empty and then filled in place; the pointer to its value is used
        // before the next emplace_back can move the vector's elements.
        read.emplace_back(name, Variant());
        ThrowIfFailed(ArgumentValueFromJSON(member, &read.back().second));
    }
    for (const auto& [name, value] : read)
        ThrowIfFailed(values->SetProperty(name, value));
}

}  // namespace

// Throws when the set cannot be created. A constructed object therefore has a set, and later
// assignments to m_values also come from NewValues, which is why the methods use it unchecked.
BasicFunctionArguments::BasicFunctionArguments(toviGravonVersion documentVersion)
    : m_documentVersion(documentVersion), m_values(NewValues())
{
}

BasicFunctionArguments::~BasicFunctionArguments() = default;

// ---- IDocumentVersionSupport ------------------------------------------------------------------

HRESULT BasicFunctionArguments::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    // The version is a lower bound: the document version given to the constructor and later ones
    // answer true, earlier ones false.
    return GetOut<VARIANT_BOOL>(version >= m_documentVersion ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

// Offers no substitute for older documents: the answer is a NULL object whatever version is asked
// for.
HRESULT BasicFunctionArguments::ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted)
{
    return GetOut<IUnknown*>(nullptr, converted);
}

// ---- IRasterFunctionArguments -----------------------------------------------------------------

HRESULT BasicFunctionArguments::GetValue(LPCWSTR name, VARIANT* value)
{
    return m_values->GetProperty(name, value);
}

HRESULT BasicFunctionArguments::PutValue(LPCWSTR name, VARIANT value)
{
    // Checked before the set is touched, so a refused name changes nothing. PutLong, PutText,
    // SetProperty and UpdateRasterValue pass through here too.
    if (!name || !*name)
        return E_INVALIDARG;
    return m_values->SetProperty(name, value);
}

HRESULT BasicFunctionArguments::Remove(LPCWSTR name)
{
    return m_values->RemoveProperty(name);
}

HRESULT BasicFunctionArguments::RemoveAll()
{
    return GuardedCall([&] {
        // Swaps in a new set instead of removing names one by one; if creating it throws, the old
        // values are still in place.
        m_values = NewValues();
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::get_Names(IStringArray** names)
{
    if (!names)
        return E_POINTER;
    *names = nullptr;
    return GuardedCall([&] {
        *names = PropertyLists(m_values.Get()).first.Detach();
        // Detach hands the list's reference to the caller, who must release it.
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::get_Values(IVariantArray** values)
{
    if (!values)
        return E_POINTER;
    *values = nullptr;
    return GuardedCall([&] {
        *values = PropertyValues(m_values.Get()).Detach();
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::get_FileList(IStringArray** files)
{
    if (!files)
        return E_POINTER;
    *files = nullptr;
    return GuardedCall([&] {
        auto list = CreateObject<IStringArray>(CLSID_StrArray);
        // Objects that do not open as a raster dataset, or whose dataset has no name, are skipped
        // without an error; only a failure to add to the list ends the call.
        auto addFileOf = [&](IUnknown* object) {
            ComPtr<IRasterDataset> dataset;
            BString path;
            if (SUCCEEDED(BasicFunction::Open(object, dataset.Put())) && SUCCEEDED(dataset->get_CompleteName(&path)) &&
                path.Length() > 0)
                ThrowIfFailed(list->Add(path));
        };
        ComPtr<IArray> objects;
        ThrowIfFailed(GetObjects(static_cast<IRasterFunctionArguments*>(this), objects.Put()));
        LONG count = 0;
        ThrowIfFailed(objects->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> object;
            ThrowIfFailed(objects->get_Element(i, object.Put()));
            ComPtr<IArray> elements = object.As<IArray>();
            LONG elementCount = 0;
            // A value that is no array leaves elementCount at 0, so it is tried itself and the
            // loop below does nothing. An array of three elements is not tried itself but gives
            // three calls in the loop. Only one level is opened: an array inside an array is tried
            // as a single object.
            if (!elements || FAILED(elements->get_Count(&elementCount)))
                addFileOf(object.Get());
            for (LONG j = 0; j < elementCount; ++j) {
                ComPtr<IUnknown> element;
                ThrowIfFailed(elements->get_Element(j, element.Put()));
                addFileOf(element.Get());
            }
        }
        *files = list.Detach();
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return E_NOTIMPL;
}

HRESULT BasicFunctionArguments::Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments)
{
    return E_NOTIMPL;
}

HRESULT BasicFunctionArguments::ToJSON(IJSONObject** json)
{
    if (!json)
        return E_POINTER;
    *json = nullptr;
    return GuardedCall([&] {
        auto made = CreateObject<IJSONObjectEx>(CLSID_JSONObject);
        // SerializeJSONObject is virtual, so an override in a derived class also shapes this
        // output. The result is handed out only after it succeeds, so a failure leaves the caller
        // with NULL.
        ThrowIfFailed(SerializeJSONObject(made.Get()));
        *json = made.Detach();
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    // With no raster name the raster step is skipped, so mapper has no effect on this path and
    // each member is read as a general value.
    return FromJSON(json, mapper, nullptr, 0, 0);
}

// ---- IPropertySet ---------------------------------------------------------------------------------

HRESULT BasicFunctionArguments::get_Count(LONG* count)
{
    return m_values->get_Count(count);
}

// The single-name calls GetProperty, SetProperty and RemoveProperty go through the virtual
// GetValue, PutValue and Remove, so an override of those serves both interfaces. The calls for
// many names go directly to m_values and do not see such an override.
HRESULT BasicFunctionArguments::GetProperty(LPCWSTR name, VARIANT* value)
{
    return GetValue(name, value);
}

HRESULT BasicFunctionArguments::GetProperties(VARIANT names, VARIANT* values)
{
    return m_values->GetProperties(names, values);
}

HRESULT BasicFunctionArguments::GetAllProperties(VARIANT* names, VARIANT* values)
{
    return m_values->GetAllProperties(names, values);
}

HRESULT BasicFunctionArguments::SetProperty(LPCWSTR name, VARIANT value)
{
    return PutValue(name, value);
}

HRESULT BasicFunctionArguments::SetProperties(VARIANT names, VARIANT values)
{
    return m_values->SetProperties(names, values);
}

HRESULT BasicFunctionArguments::IsEqual(IPropertySet* other, VARIANT_BOOL* equal)
{
    return m_values->IsEqual(other, equal);
}

HRESULT BasicFunctionArguments::RemoveProperty(LPCWSTR name)
{
    return Remove(name);
}

HRESULT BasicFunctionArguments::IsEqualNoCase(IPropertySet* other, VARIANT_BOOL* equal)
{
    return m_values->IsEqualNoCase(other, equal);
}

// ---- IPersistStream -------------------------------------------------------------------------------

HRESULT BasicFunctionArguments::IsDirty()
{
    // In IPersistStream, S_OK means changed since the last save. No change tracking is kept, so
    // the object always reports itself as needing a save.
    return S_OK;
}

HRESULT BasicFunctionArguments::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        // The version must be read first, since it stands ahead of the set's own data; the set is
        // then loaded from the position that follows it.
        if (persist::Read<SHORT>(stream) != c_argumentsVersion)
            return E_FAIL;
        ComPtr<IPropertySet2> loaded = NewValues();
        ThrowIfFailed(loaded.As<IPersistStream>()->Load(stream));
        // Reached only after the whole set has loaded; a failure before this drops the new set and
        // keeps the old one.
        m_values = loaded;
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        // Converting comes before the first write, so an object that cannot be converted fails the
        // call with nothing yet written to the stream.
        ComPtr<IPropertySet2> persisted = ConvertedValues(m_values.Get(), 0);
        persist::Write(stream, c_argumentsVersion);
        return persisted.As<IPersistStream>()->Save(stream, clearDirty);
    });
}

HRESULT BasicFunctionArguments::GetSizeMax(ULARGE_INTEGER* size)
{
    return S_OK;
}

// ---- XML ------------------------------------------------------------------------------------------

HRESULT BasicFunctionArguments::Serialize(IXMLSerializeData* data)
{
    return E_NOTIMPL;
}

// Meant for derived classes, which pass their own XML type name; the overload without a name has
// none to write and answers E_NOTIMPL.
HRESULT BasicFunctionArguments::Serialize(IXMLSerializeData* data, LPCWSTR typeName)
{
    if (!data)
        return E_POINTER;
    if (!typeName || !*typeName)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ThrowIfFailed(data->put_TypeName(typeName));
        ThrowIfFailed(data->put_TypeNamespace(c_xml_ns_tovi));
        // Flag -1 asks for the XML conversion, where Save passes 0 for streams. The converted set
        // is a temporary, and only its two lists are kept for the loop.
        auto [names, values] = PropertyLists(ConvertedValues(m_values.Get(), -1).Get());
        LONG count = 0;
        ThrowIfFailed(names->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            BString name;
            Variant value;
            ThrowIfFailed(names->get_Element(i, &name));
            ThrowIfFailed(values->get_Element(i, &value));
            // Key and Value are written as neighbours, once per value, so two values give Key,
            // Value, Key, Value. Deserialize relies on the nth Key belonging to the nth Value.
            ThrowIfFailed(data->AddString(c_xml_element_Key, name));
            ThrowIfFailed(data->AddVariant(c_xml_element_Value, value));
        }
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        const std::vector<LONG> keys = xml_value::Positions(data, c_xml_element_Key);
        const std::vector<LONG> values = xml_value::Positions(data, c_xml_element_Value);
        // Pairs are formed by rank, so the counts must match: with three keys and two values,
        // values[2] below would lie outside the vector.
        if (keys.size() != values.size())
            return E_FAIL;
        ComPtr<IPropertySet2> read = NewValues();
        for (size_t i = 0; i < keys.size(); ++i) {
            std::wstring name;
            Variant value;
            xml_value::ReadAt(data, keys[i], &name);
            xml_value::ReadAt(data, values[i], &value);
            // Undoes the wrapping of objects in the XML form, so that the set holds the object
            // itself again.
            Unwrap(value);
            if (name.empty())
                return E_FAIL;
            ThrowIfFailed(read->SetProperty(name.c_str(), value));
        }
        // The swap comes last: a bad pair anywhere in the document leaves the earlier values in
        // force.
        m_values = read;
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(XmlNamespaceUtil::MapVersionToNamespace(m_documentVersion), typeNamespace);
}

// ---- JSON -------------------------------------------------------------------------------------------

HRESULT BasicFunctionArguments::SerializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        // Reads the stored values directly, without ConvertedValues, because WriteJsonMember
        // chooses the JSON form from the original objects. A failure part of the way through
        // leaves the members written so far in the caller's json.
        auto [names, values] = PropertyLists(m_values.Get());
        LONG count = 0;
        ThrowIfFailed(names->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            BString name;
            Variant value;
            ThrowIfFailed(names->get_Element(i, &name));
            ThrowIfFailed(values->get_Element(i, &value));
            WriteJsonMember(json, name, value);
        }
        return S_OK;
    });
}

HRESULT BasicFunctionArguments::DeserializeJSONObject(IJSONObjectEx* json)
{
    // Values whose names do not occur in json stay, unlike with Load and Deserialize, which
    // replace the whole set.
    return FromJSON(json, nullptr, nullptr, 0, 0);
}

HRESULT BasicFunctionArguments::get_TypeName(BSTR* typeName)
{
    return E_NOTIMPL;
}

// ---- Services -----------------------------------------------------------------------------------------

namespace {

// Reads name into a converted copy; S_FALSE when absent.
HRESULT ReadConverted(IPropertySet* values, LPCWSTR name, VARTYPE type, Variant& converted)
{
    Variant stored;
    HRESULT hr = values->GetProperty(name, &stored);
    // Success codes other than S_OK are folded into S_FALSE, so callers need to tell apart only
    // found, absent and failed.
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_FALSE;
    // Converts into a separate variant, so the stored value keeps its type. A stored text "12"
    // read as VT_I4 gives 12, while "abc" gives DISP_E_TYPEMISMATCH.
    return VariantChangeType(&converted, &stored, 0, type);
}

// The type and the take function must agree: take reads the union member that VariantChangeType
// filled for that type. The default is written both for an absent name and for a failed
// conversion, and the returned code tells which it was.
template <class T, class Take>
HRESULT TypedRead(IPropertySet* values, LPCWSTR name, VARTYPE type, T* value, T defaultValue, Take take)
{
    if (!value)
        return E_POINTER;
    Variant converted;
    HRESULT hr = ReadConverted(values, name, type, converted);
    *value = hr == S_OK ? take(converted) : defaultValue;
    return hr;
}

}  // namespace

HRESULT BasicFunctionArguments::GetValue(LPCWSTR name, LONG* value, LONG defaultValue)
{
    return TypedRead(m_values.Get(), name, VT_I4, value, defaultValue, [](const VARIANT& v) { return v.lVal; });
}

HRESULT BasicFunctionArguments::GetValue(LPCWSTR name, short* value, short defaultValue)
{
    // The range is checked by the conversion: a stored 70000 does not fit VT_I2, so the caller
    // gets defaultValue and DISP_E_OVERFLOW, not a truncated number.
    return TypedRead(m_values.Get(), name, VT_I2, value, defaultValue, [](const VARIANT& v) { return v.iVal; });
}

HRESULT BasicFunctionArguments::GetValue(LPCWSTR name, double* value, double defaultValue)
{
    return TypedRead(m_values.Get(), name, VT_R8, value, defaultValue, [](const VARIANT& v) { return v.dblVal; });
}

HRESULT BasicFunctionArguments::PutLong(LPCWSTR name, LONG value) { return PutValue(name, Variant(value, VT_I4)); }

HRESULT BasicFunctionArguments::PutText(LPCWSTR name, LPCWSTR text)
{
    // The Variant owns the new string and frees it on return, which is fine because PutValue keeps
    // a copy.
    Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = text ? SysAllocString(text) : nullptr;
    // SysAllocString returns NULL when memory runs out; testing text as well keeps that apart from
    // a NULL text, which is stored as a VT_BSTR holding NULL.
    if (text && !value.bstrVal)
        return E_OUTOFMEMORY;
    return PutValue(name, value);
}

bool BasicFunctionArguments::FoundJSONNumber(IJSONObject* json, LPCWSTR name, LONG* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    // A NULL json, a failing read and a missing member all answer false, so callers that need to
    // tell these apart cannot use this.
    return json && SUCCEEDED(json->GetLong(name, value, &found)) && found;
}

HRESULT BasicFunctionArguments::GetValue(LPCWSTR name, BSTR* value, LPCWSTR defaultValue)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    Variant converted;
    HRESULT hr = ReadConverted(m_values.Get(), name, VT_BSTR, converted);
    if (hr == S_OK) {
        *value = converted.bstrVal;
        // The string now belongs to the caller. Marking the Variant empty stops its destructor
        // from freeing the same BSTR.
        converted.vt = VT_EMPTY;
        return S_OK;
    }
    // Also reached when the conversion failed: the caller then gets a copy of the default together
    // with the failure code, and has to free that string despite the failure.
    if (defaultValue && !(*value = SysAllocString(defaultValue)))
        return E_OUTOFMEMORY;
    return hr;
}

HRESULT BasicFunctionArguments::GetObjectValue(LPCWSTR name, REFIID iid, void** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    Variant stored;
    HRESULT hr = m_values->GetProperty(name, &stored);
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_FALSE;
    // Objects are not converted from other types: a stored number or text is a mismatch, and value
    // stays NULL.
    if (stored.vt != VT_UNKNOWN && stored.vt != VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    // A stored NULL object counts as present and answers S_OK with a NULL pointer, so callers must
    // check the pointer too. Reading VT_DISPATCH through punkVal works because IDispatch derives
    // from IUnknown and both pointers share the union's storage.
    return stored.punkVal ? stored.punkVal->QueryInterface(iid, value) : S_OK;
}

HRESULT BasicFunctionArguments::GetDereferencedValue(LPCWSTR name, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    // Sets the caller's variant to empty without freeing what it held, so it must not own anything
    // on entry. It also means that an absent name leaves VT_EMPTY behind with S_FALSE.
    VariantInit(value);
    return GuardedCall([&] {
        Variant stored;
        const HRESULT hr = m_values->GetProperty(name, &stored);
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_FALSE;
        return BasicFunction::FollowVariables(stored, value);
    });
}

HRESULT BasicFunctionArguments::UpdateRasterValue(LPCWSTR name, IJSONObject* json,
                                                  IRasterFunctionTemplateMapper* mapper, LONG arrays,
                                                  LONG keepObjects, LONG absentIsOk)
{
    if (!name || !*name || !json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Variant member;
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(json->GetValue(name, &member, &found));
        if (!found)
            return absentIsOk ? S_OK : S_FALSE;
        Variant raster;
        // The raster is built completely before PutValue, so a member that cannot be read as a
        // raster leaves the current argument as it was.
        ThrowIfFailed(GetRasterValue(member, mapper, arrays, keepObjects, &raster));
        return PutValue(name, raster);
    });
}

HRESULT BasicFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper,
                                         LPCWSTR rasterName, LONG arrays, LONG keepObjects)
{
    if (!json)
        return E_INVALIDARG;
    if (rasterName) {
        // Passing 1 for absentIsOk makes a missing raster member answer S_OK, so reading goes on.
        // Any other result ends the call before the remaining members are looked at.
        HRESULT hr = UpdateRasterValue(rasterName, json, mapper, arrays, keepObjects, 1);
        if (hr != S_OK)
            return hr;
    }
    return GuardedCall([&] {
        // The raster name is passed as the member to skip; otherwise the general reader would put
        // its own reading of that member over the raster just stored. If a member fails here, the
        // raster stored above remains.
        ReadJsonMembers(json, m_values.Get(), rasterName);
        return S_OK;
    });
}
