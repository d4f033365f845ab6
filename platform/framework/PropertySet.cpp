/*
 * Keeps a list of name and value pairs and serves it singly, as parallel SAFEARRAYs, as a stream
 * and as XML. Callers' writes end in Set, which replaces the value of the pair that Find locates
 * or appends a new pair. Data read from a stream or from XML is first built in a separate list and
 * enters through Adopt, which checks the names before it replaces the current pairs. The array
 * methods run inside GuardedCall, and the ArrayData and ArrayOwner helpers release their access or
 * allocation when a step throws.
 */
#include "platform/framework/PropertySet.h"

#include "platform/framework/OutParameter.h"

#include <cstring>
#include <unordered_set>

namespace {

bool IsValidName(LPCWSTR name)
{
    return name && *name;
}

bool SameName(const std::wstring& a, LPCWSTR b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

// The name in the one case that SameName compares in.
std::wstring FoldedName(std::wstring name)
{
    // Lower-cases in place and stops at the first NUL, which is why Adopt looks for an embedded
    // NUL before it folds a name.
    _wcslwr(name.data());
    return name;
}

// Read access to the data of a one-dimensional SAFEARRAY, released on scope exit.
class ArrayData {
public:
    explicit ArrayData(SAFEARRAY* array) : m_array(array)
    {
        // A throw from the constructor means the destructor does not run, so an array that was
        // refused or could not be accessed is not unaccessed either.
        if (!array || SafeArrayGetDim(array) != 1)
            throw E_INVALIDARG;
        ThrowIfFailed(SafeArrayAccessData(array, &m_data));
        // m_data points at the raw elements, so they are indexed from 0 to m_count - 1 whatever
        // lower bound the array declares.
        m_count = array->rgsabound[0].cElements;
    }
    ~ArrayData() { SafeArrayUnaccessData(m_array); }
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;

    // The cast is unchecked: the caller must know the element type, from the VARIANT's vt or from
    // having created the array.
    template <class T>
    T* As() const
    {
        return static_cast<T*>(m_data);
    }
    ULONG Count() const { return m_count; }

private:
    SAFEARRAY* m_array;
    void* m_data = nullptr;
    ULONG m_count = 0;
};

// The names of a one-dimensional array of BSTRs, or of VARIANTs that hold BSTRs.
std::vector<std::wstring> NamesOf(const VARIANT& names)
{
    std::vector<std::wstring> result;
    // The vt must match exactly, so an array passed with VT_BYREF ends in E_INVALIDARG. A NULL
    // BSTR becomes an empty name, which SetProperties refuses and for which GetProperties finds
    // nothing.
    if (names.vt == (VT_ARRAY | VT_BSTR)) {
        ArrayData data(names.parray);
        for (ULONG i = 0; i < data.Count(); ++i)
            result.emplace_back(data.As<BSTR>()[i] ? data.As<BSTR>()[i] : L"");
    } else if (names.vt == (VT_ARRAY | VT_VARIANT)) {
        ArrayData data(names.parray);
        for (ULONG i = 0; i < data.Count(); ++i) {
            const VARIANT& name = data.As<VARIANT>()[i];
            if (name.vt != VT_BSTR)
                throw E_INVALIDARG;
            result.emplace_back(name.bstrVal ? name.bstrVal : L"");
        }
    } else {
        throw E_INVALIDARG;
    }
    return result;
}

// Owner of a SAFEARRAY until it is handed out in a VARIANT.
struct ArrayOwner {
    SAFEARRAY* array;
    // SafeArrayCreateVector zeroes the elements, so a VARIANT starts as VT_EMPTY and a BSTR as
    // NULL; a partly filled array can therefore be destroyed after a failure.
    explicit ArrayOwner(VARTYPE type, size_t count) : array(SafeArrayCreateVector(type, 0, static_cast<ULONG>(count)))
    {
        if (!array)
            throw E_OUTOFMEMORY;
    }
    ~ArrayOwner()
    {
        if (array)
            SafeArrayDestroy(array);
    }
    ArrayOwner(const ArrayOwner&) = delete;
    ArrayOwner& operator=(const ArrayOwner&) = delete;

    // Moves ownership to out without freeing what out held before. The type must be the one the
    // array was created with; the member becomes NULL so that the destructor leaves the array
    // alone.
    void HandOut(VARTYPE type, VARIANT* out)
    {
        VariantInit(out);
        out->vt = VT_ARRAY | type;
        out->parray = std::exchange(array, nullptr);
    }
};

// The stream form of a value, for comparing values of any type by content.
std::vector<BYTE> StreamForm(const VARIANT& value)
{
    std::vector<BYTE> bytes;
    ThrowIfFailed(AfVariantStreamForm(value, &bytes));
    return bytes;
}

// COM requires one object to answer the same IUnknown pointer each time, while its other interface
// pointers may differ; only the former can be compared for identity.
ComPtr<IUnknown> Identity(IUnknown* object)
{
    return QueryTo<IUnknown>(object);
}

// Texts compare as texts, objects by identity, every other value by its stream form.
bool SameValue(const VARIANT& a, const VARIANT& b, bool textNoCase)
{
    // Types are not converted: a VT_I2 of 1 and a VT_I4 of 1 differ. textNoCase acts only on a
    // value that is itself a BSTR, and there a NULL BSTR equals an empty one.
    if (a.vt != b.vt)
        return false;
    switch (a.vt) {
    case VT_BSTR: {
        LPCWSTR ta = a.bstrVal ? a.bstrVal : L"";
        LPCWSTR tb = b.bstrVal ? b.bstrVal : L"";
        return (textNoCase ? _wcsicmp(ta, tb) : std::wcscmp(ta, tb)) == 0;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return Identity(a.punkVal) == Identity(b.punkVal);
    default:
        return StreamForm(a) == StreamForm(b);
    }
}

}  // namespace

PropertySet::Property* PropertySet::Find(LPCWSTR name)
{
    for (Property& property : m_properties)
        if (SameName(property.name, name))
            return &property;
    return nullptr;
}

void PropertySet::Set(LPCWSTR name, const VARIANT& value)
{
    // The copy is made before the list is touched, so a failing copy changes nothing.
    // VariantCopyInd also follows VT_BYREF, so the set does not keep a pointer into the caller's
    // variable.
    Variant kept;
    ThrowIfFailed(VariantCopyInd(&kept, &value));
    if (Property* property = Find(name))
        property->value = kept;
    else
        m_properties.push_back(Property{name, kept});
}

HRESULT PropertySet::get_Count(LONG* count)
{
    return GetOut(static_cast<LONG>(m_properties.size()), count);
}

HRESULT PropertySet::GetProperty(LPCWSTR name, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    // Set to VT_EMPTY before the name is checked, so the caller gets a valid VARIANT with
    // E_INVALIDARG and S_FALSE too.
    VariantInit(value);
    if (!IsValidName(name))
        return E_INVALIDARG;
    const Property* property = Find(name);
    if (!property)
        return S_FALSE;
    return VariantCopy(value, &property->value);
}

HRESULT PropertySet::GetProperties(VARIANT names, VARIANT* values)
{
    if (!values)
        return E_POINTER;
    VariantInit(values);
    return GuardedCall([&] {
        const std::vector<std::wstring> wanted = NamesOf(names);
        ArrayOwner result(VT_VARIANT, wanted.size());
        {
            // The inner scope ends the access before HandOut; an array still locked could not be
            // destroyed by its new owner.
            ArrayData data(result.array);
            // A name that is not in the set leaves its element VT_EMPTY and the call still
            // succeeds: asking for A, X, B without an X gives A's value, VT_EMPTY, B's value.
            for (size_t i = 0; i < wanted.size(); ++i)
                if (const Property* property = Find(wanted[i].c_str()))
                    ThrowIfFailed(VariantCopy(&data.As<VARIANT>()[i], &property->value));
        }
        result.HandOut(VT_VARIANT, values);
        return S_OK;
    });
}

HRESULT PropertySet::GetAllProperties(VARIANT* names, VARIANT* values)
{
    if (!names || !values)
        return E_POINTER;
    VariantInit(names);
    VariantInit(values);
    return GuardedCall([&] {
        ArrayOwner nameArray(VT_BSTR, m_properties.size());
        ArrayOwner valueArray(VT_VARIANT, m_properties.size());
        {
            ArrayData nameData(nameArray.array);
            ArrayData valueData(valueArray.array);
            for (size_t i = 0; i < m_properties.size(); ++i) {
                const Property& property = m_properties[i];
                // A reference to the element itself: once assigned, the BSTR belongs to the array
                // and is freed with it if a later step throws.
                BSTR& name = nameData.As<BSTR>()[i];
                name = SysAllocStringLen(property.name.c_str(), static_cast<UINT>(property.name.size()));
                if (!name)
                    throw E_OUTOFMEMORY;
                ThrowIfFailed(VariantCopy(&valueData.As<VARIANT>()[i], &property.value));
            }
        }
        // Handed out only when both arrays are complete, so a failure leaves both results
        // VT_EMPTY. NamesOf and SetProperties accept arrays of these types.
        nameArray.HandOut(VT_BSTR, names);
        valueArray.HandOut(VT_VARIANT, values);
        return S_OK;
    });
}

HRESULT PropertySet::SetProperty(LPCWSTR name, VARIANT value)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    return GuardedCall([&] {
        Set(name, value);
        return S_OK;
    });
}

HRESULT PropertySet::SetProperties(VARIANT names, VARIANT values)
{
    return GuardedCall([&] {
        const std::vector<std::wstring> given = NamesOf(names);
        if (values.vt != (VT_ARRAY | VT_VARIANT))
            return E_INVALIDARG;
        ArrayData data(values.parray);
        if (data.Count() != given.size())
            return E_INVALIDARG;
        // All names are checked before the first Set, so an empty one refuses the whole call with
        // nothing changed.
        for (const std::wstring& name : given)
            if (name.empty())
                return E_INVALIDARG;
        // Set can fail midway, so the old list is kept and put back: the call applies all pairs or
        // none. Names repeated in the call are not an error, the last wins: A=1, a=2 on an empty
        // set leaves one property A with 2.
        std::vector<Property> before = m_properties;
        try {
            for (size_t i = 0; i < given.size(); ++i)
                Set(given[i].c_str(), data.As<VARIANT>()[i]);
        } catch (...) {
            m_properties = std::move(before);
            throw;
        }
        return S_OK;
    });
}

HRESULT PropertySet::Compare(IPropertySet* other, bool textNoCase, VARIANT_BOOL* equal)
{
    if (!equal)
        return E_POINTER;
    *equal = VARIANT_FALSE;
    if (!other)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Variant names;
        Variant values;
        ThrowIfFailed(other->GetAllProperties(&names, &values));
        const std::vector<std::wstring> otherNames = NamesOf(names);
        if (values.vt != (VT_ARRAY | VT_VARIANT))
            return E_INVALIDARG;
        ArrayData otherValues(values.parray);
        if (otherNames.size() != m_properties.size() || otherValues.Count() != otherNames.size())
            return S_OK;
        // Order does not count: A=1, B=2 equals b=2, a=1. Looking up in one direction is enough
        // because the counts are equal, provided the other set's names are distinct without regard
        // to case.
        for (size_t i = 0; i < otherNames.size(); ++i) {
            const Property* mine = Find(otherNames[i].c_str());
            if (!mine || !SameValue(mine->value, otherValues.As<VARIANT>()[i], textNoCase))
                return S_OK;
        }
        *equal = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT PropertySet::IsEqual(IPropertySet* other, VARIANT_BOOL* equal)
{
    return Compare(other, false, equal);
}

HRESULT PropertySet::IsEqualNoCase(IPropertySet* other, VARIANT_BOOL* equal)
{
    return Compare(other, true, equal);
}

HRESULT PropertySet::RemoveProperty(LPCWSTR name)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it) {
        if (SameName(it->name, name)) {
            // Erasing invalidates the iterator, so the loop must end here; names are unique, so no
            // second match is left behind.
            m_properties.erase(it);
            return S_OK;
        }
    }
    return S_FALSE;
}

void PropertySet::SaveData(IStream* stream, BOOL clearDirty)
{
    persist::WriteCount(stream, m_properties.size());
    for (const Property& property : m_properties) {
        persist::WriteText(stream, property.name);
        ThrowIfFailed(property.value.Write(stream, clearDirty != FALSE));
    }
}

void PropertySet::Adopt(std::vector<Property> properties)
{
    // The folded names reveal a repeat such as Key and KEY without comparing each pair of names.
    // The current list is replaced only after the loop, so a throw leaves it as it was.
    std::unordered_set<std::wstring> folded;
    for (const Property& property : properties) {
        const bool valid = !property.name.empty() && property.name.find(L'\0') == std::wstring::npos;
        if (!valid || !folded.insert(FoldedName(property.name)).second)
            throw E_FAIL;
    }
    m_properties = std::move(properties);
}

void PropertySet::LoadData(IStream* stream)
{
    // A property takes at least 6 bytes, 4 for the LONG of its name and 2 for the VARTYPE of its
    // value, so a count of 10 is refused unless 60 bytes remain.
    std::vector<Property> loaded(persist::ReadCount(stream, sizeof(LONG) + sizeof(VARTYPE)));
    for (Property& property : loaded) {
        property.name = persist::ReadText(stream);
        ThrowIfFailed(property.value.Read(stream));
    }
    Adopt(std::move(loaded));
}

void PropertySet::WriteXml(IXMLSerializeData* data)
{
    for (const Property& property : m_properties) {
        xml_value::Write(data, L"Key", property.name);
        xml_value::Write(data, L"Value", property.value);
    }
}

void PropertySet::ReadXml(IXMLSerializeData* data)
{
    // The first Key belongs to the first Value, the second to the second and so on; only the order
    // within each list pairs them, so unequal counts are refused.
    const std::vector<LONG> keys = xml_value::Positions(data, L"Key");
    const std::vector<LONG> values = xml_value::Positions(data, L"Value");
    if (keys.size() != values.size())
        throw E_FAIL;
    std::vector<Property> read(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        xml_value::ReadAt(data, keys[i], &read[i].name);
        xml_value::ReadAt(data, values[i], &read[i].value);
    }
    Adopt(std::move(read));
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_PropertySet, PropertySet)
