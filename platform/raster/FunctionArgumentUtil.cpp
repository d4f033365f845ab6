/*
 * Works on the arguments of raster functions: it replaces variables by typed values, matches
 * variables with the fields of a row, merges argument lists, and collects or converts the objects
 * they hold. The ResolveAndUpdate_ functions share one path, which follows the variable, converts
 * the result to a Kind and writes it back under the same name. Helpers report failure by throwing
 * an HRESULT, and the functions that answer one run them inside GuardedCall; AppendNewProperties,
 * PropertyLists and PropertyValues throw to their caller. Among the functions that read or update
 * arguments, S_FALSE means there was nothing to do.
 */
#include "platform/raster/FunctionArgumentUtil.h"

#include "interfaces/dataset.h"
#include "interfaces/gdb.h"
#include "interfaces/xml.h"
#include "platform/framework/BString.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/Locales.h"

#include <cmath>
#include <cwchar>
#include <vector>

namespace {

// Argument trees are walked this deep.
constexpr int c_maximumDepth = 64;

// The type an argument must have after resolving; ConvertToKind has one branch for each. LongArray
// and Geometry also read the extra number passed along, the others ignore it.
enum class Kind {
    Dataset,
    Datasets,
    Double,
    DoubleArray,
    Long,
    LongArray,
    Boolean,
    String,
    StringArray,
    Cellsize,
    Geometry,
    RasterInfo,
    Statistics,
    CacheWorkspaceName,
};

// A variable (no template) held by value, or NULL.
ComPtr<IRasterFunctionVariable> PlainVariableOf(IUnknown* object)
{
    // Templates are ruled out first, so an object that answers both interfaces counts as a nested
    // function and not as a variable to resolve.
    if (!object || QueryTo<IRasterFunctionTemplate>(object))
        return nullptr;
    return QueryTo<IRasterFunctionVariable>(object);
}

bool IsEmptyValue(const VARIANT& value)
{
    // A null object pointer counts as empty, but the number 0 and a text without characters are
    // values.
    return value.vt == VT_EMPTY || value.vt == VT_NULL || ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && !value.punkVal);
}

// Calls each(element) for every element of a one-dimensional SAFEARRAY value (a VARIANT each);
// DISP_E_TYPEMISMATCH is thrown for an array of another shape.
template <class Each>
void ForEachArrayElement(const VARIANT& value, Each&& each)
{
    if (!value.parray || SafeArrayGetDim(value.parray) != 1)
        throw DISP_E_TYPEMISMATCH;
    const LONG count = static_cast<LONG>(value.parray->rgsabound[0].cElements);
    for (LONG i = 0; i < count; ++i) {
        Variant entry;
        ThrowIfFailed(GetSafeArrayElement(value, i, &entry));
        // The entry is released after each turn, so the callback must copy or reference what it
        // wants to keep.
        each(static_cast<const VARIANT&>(entry));
    }
}

// The numbers of a value: a SAFEARRAY's elements, one number, or the numbers of a text
// separated by blanks, commas or semicolons. An entry that is no number gives NaN.
std::vector<double> NumbersOf(const VARIANT& value)
{
    std::vector<double> numbers;
    // Failure becomes NaN and not an exception, which leaves the decision to the caller:
    // ConvertToDoubleArray rejects the whole list, ConvertToLongArray puts a substitute in its
    // place.
    auto number = [](const VARIANT& entry) {
        Variant converted;
        return SUCCEEDED(VariantChangeType(&converted, &entry, 0, VT_R8)) ? converted.dblVal : NAN;
    };
    if (value.vt & VT_ARRAY) {
        ForEachArrayElement(value, [&](const VARIANT& entry) { numbers.push_back(number(entry)); });
    } else if (value.vt == VT_BSTR) {
        // wcstok writes terminators into the text it splits, so it works on a copy and leaves the
        // caller's BSTR alone.
        std::wstring text = value.bstrVal ? value.bstrVal : L"";
        wchar_t* state = nullptr;
        // Separators in a row count as one: "1, 2;;3" gives 1, 2 and 3, and a text of separators
        // alone gives an empty list.
        for (wchar_t* token = std::wcstok(text.data(), L" \t,;", &state); token;
             token = std::wcstok(nullptr, L" \t,;", &state)) {
            wchar_t* end = nullptr;
            // The locale is passed explicitly, so the process's current locale has no say in how
            // the decimal separator is read.
            const double parsed = wcstod_l(token, &end, tovi_locale::Neutral());
            // The token must be used up whole: "12abc" stops at the a and gives NaN, not 12.
            numbers.push_back(*end == L'\0' ? parsed : NAN);
        }
    } else {
        numbers.push_back(number(value));
    }
    return numbers;
}

template <class I>
bool Answers(const VARIANT& value)
{
    return static_cast<bool>(QueryTo<I>(ObjectOf(value)));
}

void KeepObject(const VARIANT& value, Variant& out)
{
    // The object itself is kept and not a copy, so later changes to it show through every holder.
    out = Variant(ObjectOf(value));
}

void ConvertToDoubleArray(const VARIANT& value, Variant& out)
{
    auto array = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    for (double number : NumbersOf(value)) {
        // One entry that is no number rejects the whole list. out is assigned only after the loop,
        // so it keeps its old value then.
        if (std::isnan(number))
            throw DISP_E_TYPEMISMATCH;
        ThrowIfFailed(array->Add(number));
    }
    out = Variant(static_cast<IUnknown*>(array.Get()));
}

void ConvertToLongArray(const VARIANT& value, LONG invalidValue, Variant& out)
{
    auto array = CreateObject<ILongArray>(CLSID_LongArray);
    for (double number : NumbersOf(value)) {
        // NaN fails the first comparison because it is unequal to itself, and the range test keeps
        // the cast to a 32-bit LONG defined. 3.0 becomes 3, while 2.5 and 3000000000 become
        // invalidValue.
        const bool integer = std::floor(number) == number && number >= -2147483648.0 && number <= 2147483647.0;
        ThrowIfFailed(array->Add(integer ? static_cast<LONG>(number) : invalidValue));
    }
    out = Variant(static_cast<IUnknown*>(array.Get()));
}

void ConvertToStringArray(const VARIANT& value, Variant& out)
{
    auto array = CreateObject<IStringArray>(CLSID_StrArray);
    auto add = [&](const VARIANT& entry) {
        Variant text;
        text.ChangeType(VT_BSTR, &entry);
        ThrowIfFailed(array->Add(text.bstrVal));
    };
    // Unlike the number lists, a single text is not split: "a,b" becomes one element.
    if (value.vt & VT_ARRAY)
        ForEachArrayElement(value, add);
    else
        add(value);
    out = Variant(static_cast<IUnknown*>(array.Get()));
}

bool IsDatasetObject(const VARIANT& value)
{
    return Answers<IRaster>(value) || Answers<IRasterDataset>(value) || Answers<IName>(value) || Answers<IDataset>(value);
}

void ConvertToDatasets(const VARIANT& value, Variant& out)
{
    // An existing array is kept as it is, without a look at its elements; only lists built below
    // have each entry checked.
    if (Answers<IArray>(value))
        return KeepObject(value, out);
    auto array = CreateObject<IArray>(CLSID_Array);
    // Only arrays of objects or of VARIANTs are taken apart. An array of numbers matches neither
    // this test nor the next and ends as a type mismatch.
    if (value.vt == (VT_ARRAY | VT_UNKNOWN) || value.vt == (VT_ARRAY | VT_VARIANT)) {
        // An array of another shape (or none) gives an empty list here.
        if (value.parray && SafeArrayGetDim(value.parray) == 1)
            ForEachArrayElement(value, [&](const VARIANT& entry) {
                if (!IsDatasetObject(entry))
                    throw DISP_E_TYPEMISMATCH;
                ThrowIfFailed(array->Add(ObjectOf(entry)));
            });
    } else if (IsDatasetObject(value)) {
        ThrowIfFailed(array->Add(ObjectOf(value)));
    } else {
        throw DISP_E_TYPEMISMATCH;
    }
    out = Variant(static_cast<IUnknown*>(array.Get()));
}

void ConvertToStatistics(const VARIANT& value, Variant& out)
{
    // An array of statistics is kept; a single statistics object is wrapped in an array of one, so
    // readers of the argument find one form.
    if (Answers<IRasterStatisticsArray>(value))
        return KeepObject(value, out);
    ComPtr<IRasterStatistics> statistics = QueryTo<IRasterStatistics>(ObjectOf(value));
    if (!statistics)
        throw DISP_E_TYPEMISMATCH;
    auto array = CreateObject<IRasterStatisticsArray>(CLSID_RasterStatisticsArray);
    ThrowIfFailed(array->Add(statistics.Get()));
    out = Variant(static_cast<IUnknown*>(array.Get()));
}

void ConvertToGeometry(const VARIANT& value, bool envelope, Variant& out)
{
    ComPtr<IGeometry> geometry = QueryTo<IGeometry>(ObjectOf(value));
    if (!geometry)
        throw DISP_E_TYPEMISMATCH;
    // Without the envelope wish the geometry object itself is kept; with it, the argument becomes
    // the geometry's bounding envelope.
    if (!envelope)
        return KeepObject(value, out);
    ComPtr<IEnvelope> bounds;
    ThrowIfFailed(geometry->get_Envelope(bounds.Put()));
    out = Variant(static_cast<IUnknown*>(bounds.Get()));
}

// The value converted to the kind; throws DISP_E_TYPEMISMATCH (or the conversion's failure) for
// a value of another kind.
void ConvertToKind(const VARIANT& value, Kind kind, LONG extra, Variant& out)
{
    // Serves the kinds that are checked but not converted. A dataset given as text stays text, and
    // nothing here tries to open it.
    auto keepWhen = [&](bool accepted) {
        if (!accepted)
            throw DISP_E_TYPEMISMATCH;
        out = Variant();
        ThrowIfFailed(VariantCopy(&out, &value));
    };
    switch (kind) {
    case Kind::Long:
        return out.ChangeType(VT_I4, &value);
    case Kind::Double:
        return out.ChangeType(VT_R8, &value);
    case Kind::Boolean:
        return out.ChangeType(VT_BOOL, &value);
    case Kind::String:
        return out.ChangeType(VT_BSTR, &value);
    case Kind::Cellsize:
        // An object that answers IPnt is kept; any other value must convert to a single double.
        return Answers<IPnt>(value) ? KeepObject(value, out) : out.ChangeType(VT_R8, &value);
    case Kind::DoubleArray:
        return Answers<IDoubleArray>(value) ? KeepObject(value, out) : ConvertToDoubleArray(value, out);
    case Kind::LongArray:
        return Answers<ILongArray>(value) ? KeepObject(value, out) : ConvertToLongArray(value, extra, out);
    case Kind::StringArray:
        return Answers<IStringArray>(value) ? KeepObject(value, out) : ConvertToStringArray(value, out);
    case Kind::Dataset:
        return keepWhen(value.vt == VT_BSTR || IsDatasetObject(value));
    case Kind::Datasets:
        return ConvertToDatasets(value, out);
    case Kind::Geometry:
        return ConvertToGeometry(value, extra != 0, out);
    case Kind::RasterInfo:
        return keepWhen(Answers<IRasterInfo>(value));
    case Kind::Statistics:
        return ConvertToStatistics(value, out);
    case Kind::CacheWorkspaceName:
        return keepWhen(value.vt == VT_BSTR || Answers<IName>(value));
    }
}

HRESULT ResolveAndUpdate(IRasterFunctionArguments* arguments, LPCWSTR name, IPropertySet* properties, Kind kind,
                         LONG extra = 0)
{
    // S_FALSE is answered when the argument is absent, holds no variable or resolves to an empty
    // value, and the arguments stay untouched. The same holds for a failed conversion, because
    // PutValue is the last step. A constant is not converted, whatever its type.
    if (!arguments || !name)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Variant value;
        if (arguments->GetValue(name, &value) != S_OK)
            return S_FALSE;
        // Templates are not ruled out here as PlainVariableOf does: whatever answers the variable
        // interface is followed.
        ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(ObjectOf(value));
        if (!variable)
            return S_FALSE;
        Variant resolved;
        if (const HRESULT hr = BasicFunction::FollowVariables(value, &resolved, properties); FAILED(hr))
            return hr;
        if (IsEmptyValue(resolved))
            return S_FALSE;
        Variant converted;
        ConvertToKind(resolved, kind, extra, converted);
        // The value takes the place of the variable, so a later call with other properties no
        // longer finds the variable to resolve.
        return arguments->PutValue(name, converted);
    });
}

// ---- ConvertFunctionArgument ---------------------------------------------------------------

ComPtr<IUnknown> NameOfData(IUnknown* object)
{
    ComPtr<IUnknown> dataset(object);
    // A raster is named through the dataset it belongs to, other objects through their own
    // IDataset. NULL means no name was found, and Converted then keeps the object.
    if (ComPtr<IRaster2> raster = QueryTo<IRaster2>(object)) {
        ComPtr<IRasterDataset> owner;
        if (FAILED(raster->get_RasterDataset(owner.Put())) || !owner)
            return nullptr;
        dataset = owner.As<IUnknown>();
    }
    ComPtr<IDataset> data = dataset.As<IDataset>();
    ComPtr<IName> name;
    if (!data || FAILED(data->get_FullName(name.Put())) || !name)
        return nullptr;
    return name.As<IUnknown>();
}

// Declared ahead because ConvertedArray and Converted call each other.
ComPtr<IUnknown> Converted(IUnknown* object, LONG flag, int depth);

// A new array of the converted elements, or NULL when no element changes.
ComPtr<IUnknown> ConvertedArray(IArray* array, LONG flag, int depth)
{
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    std::vector<ComPtr<IUnknown>> elements;
    bool changed = false;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ThrowIfFailed(array->get_Element(i, element.Put()));
        ComPtr<IUnknown> converted = Converted(element.Get(), flag, depth + 1);
        // Converted gives back the same pointer when it leaves an element alone, so comparing
        // pointers shows a change. Converted elements go into a new array and the one passed in is
        // not altered.
        changed = changed || converted.Get() != element.Get();
        elements.push_back(converted);
    }
    if (!changed)
        return nullptr;
    auto result = CreateObject<IArray>(CLSID_Array);
    for (const ComPtr<IUnknown>& element : elements)
        ThrowIfFailed(result->Add(element.Get()));
    return result.As<IUnknown>();
}

ComPtr<IUnknown> Converted(IUnknown* object, LONG flag, int depth)
{
    ComPtr<IUnknown> result(object);
    // Objects below the depth limit are given back unconverted; the call does not fail for them.
    // This also ends the recursion for an array that contains itself.
    if (!object || depth > c_maximumDepth)
        return result;
    if (ComPtr<IArray> array = QueryTo<IArray>(object)) {
        // Arrays are converted element by element. Of the other objects, those with a stream form
        // stay as they are and the rest are replaced by their name where they have one. The
        // wrapping below then applies to the outcome, be it a copy, a name or the original.
        if (ComPtr<IUnknown> copy = ConvertedArray(array.Get(), flag, depth))
            result = copy;
    } else if (!QueryTo<IPersistStream>(object)) {
        if (ComPtr<IUnknown> name = NameOfData(object))
            result = name;
    }
    // Objects with a stream form but none in XML, and records saved before, travel in XML as records.
    if (flag != 0 && !result.As<IXMLSerialize>() && (result.As<IPersistStream>() || result.As<IObjectStream>())) {
        auto wrapper = CreateObject<IXMLPersistedObject>(CLSID_XMLPersistedObject);
        ThrowIfFailed(wrapper->putref_Object(result.Get()));
        result = wrapper.As<IUnknown>();
    }
    return result;
}

// ---- QueryVariables --------------------------------------------------------------------------

class VariableCollector {
public:
    // The array is borrowed, not referenced, so it must outlive the collector.
    explicit VariableCollector(IArray* variables) : m_variables(variables) {}

    void Walk(IUnknown* object, int depth)
    {
        // m_seen only grows, so an object is handled once in the whole walk: a variable shared by
        // two arguments is listed once, and cycles end. The references held there keep an address
        // from being reused by a new object during the walk.
        ComPtr<IUnknown> identity = QueryTo<IUnknown>(object);
        if (!identity || depth > c_maximumDepth || Seen(identity.Get()))
            return;
        m_seen.push_back(identity);
        if (ComPtr<IRasterFunctionTemplate> nested = QueryTo<IRasterFunctionTemplate>(object)) {
            // Only the root template is entered; a nested one resolves its own variables.
            if (depth == 0) {
                ComPtr<IUnknown> arguments;
                ThrowIfFailed(nested->get_Arguments(arguments.Put()));
                Walk(arguments.Get(), depth + 1);
            }
        } else if (ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(object)) {
            // A variable is listed before its value is followed, so an outer variable comes ahead
            // of those nested in it.
            ThrowIfFailed(m_variables->Add(object));
            Variant value;
            ThrowIfFailed(variable->get_Value(&value));
            // The value may be another variable or a list of them; a value without an object ends
            // at the identity test on entry.
            Walk(ObjectOf(value), depth + 1);
        } else if (ComPtr<IRasterFunctionArguments> arguments = QueryTo<IRasterFunctionArguments>(object)) {
            ComPtr<IVariantArray> values;
            ThrowIfFailed(arguments->get_Values(values.Put()));
            WalkValues(values.Get(), depth);
        } else if (ComPtr<IVariantArray> values = QueryTo<IVariantArray>(object)) {
            WalkValues(values.Get(), depth);
        } else if (ComPtr<IArray> array = QueryTo<IArray>(object)) {
            LONG count = 0;
            ThrowIfFailed(array->get_Count(&count));
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IUnknown> element;
                ThrowIfFailed(array->get_Element(i, element.Put()));
                Walk(element.Get(), depth + 1);
            }
        } else if (ComPtr<IPropertySet> properties = QueryTo<IPropertySet>(object)) {
            WalkValues(PropertyLists(properties.Get()).second.Get(), depth);
        }
    }

private:
    bool Seen(IUnknown* identity) const
    {
        for (const ComPtr<IUnknown>& seen : m_seen)
            if (seen.Get() == identity)
                return true;
        return false;
    }

    void WalkValues(IVariantArray* values, int depth)
    {
        LONG count = 0;
        // A missing list counts as an empty one.
        if (!values)
            return;
        ThrowIfFailed(values->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            Variant value;
            ThrowIfFailed(values->get_Element(i, &value));
            Walk(ObjectOf(value), depth + 1);
        }
    }

    IArray* m_variables;
    std::vector<ComPtr<IUnknown>> m_seen;
};

HRESULT ObjectsOf(IVariantArray* values, IArray** objects)
{
    // Values that are not objects are left out, so positions in the result do not match those of
    // the arguments: 3, a raster, "a" and an array give a list of two. The list is handed out only
    // when complete, and a failure on the way throws.
    LONG count = 0;
    ThrowIfFailed(values->get_Count(&count));
    auto array = CreateObject<IArray>(CLSID_Array);
    for (LONG i = 0; i < count; ++i) {
        Variant value;
        ThrowIfFailed(values->get_Element(i, &value));
        if (IUnknown* object = ObjectOf(value))
            ThrowIfFailed(array->Add(object));
    }
    *objects = array.Detach();
    return S_OK;
}

}  // namespace

bool StringArrayContainsNoCase(IStringArray* names, LPCWSTR name)
{
    // A list that is null or cannot be counted contains nothing, an element that cannot be read is
    // passed over, and a null name is compared as empty text.
    LONG count = 0;
    if (!names || FAILED(names->get_Count(&count)))
        return false;
    for (LONG i = 0; i < count; ++i) {
        BString element;
        if (SUCCEEDED(names->get_Element(i, &element)) && String(element).CompareNoCase(name ? name : L"") == 0)
            return true;
    }
    return false;
}

void AppendNewProperties(IStringArray* sourceNames, IVariantArray* sourceValues, IStringArray* names,
                         IVariantArray* values, const std::function<bool(LPCWSTR)>& keep)
{
    // Both target lists grow together, which keeps a name and its value at the same index. A
    // failure throws, so the call belongs inside a guard.
    LONG count = 0;
    if (!sourceNames || !sourceValues)
        return;
    ThrowIfFailed(sourceNames->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        ThrowIfFailed(sourceNames->get_Element(i, &name));
        ThrowIfFailed(sourceValues->get_Element(i, &value));
        // Names already in the target win. As the target grows during the loop, repeats within the
        // source are dropped too: of "Scale" and "scale" only the first is added.
        if (!keep(name) || StringArrayContainsNoCase(names, name))
            continue;
        ThrowIfFailed(names->Add(name));
        ThrowIfFailed(values->Add(value));
    }
}

namespace {

// Hands each name and value of a property set, in order, to take; throws a failure.
template <class Take>
void EachProperty(IPropertySet* properties, Take take)
{
    Variant allNames;
    Variant allValues;
    ThrowIfFailed(properties->GetAllProperties(&allNames, &allValues));
    // A set whose names come back as no array counts as empty. The count of the names also drives
    // the reading of the values, which are taken from the same index.
    const LONG count = (allNames.vt & VT_ARRAY) && allNames.parray
                           ? static_cast<LONG>(allNames.parray->rgsabound[0].cElements)
                           : 0;
    for (LONG i = 0; i < count; ++i) {
        Variant name;
        Variant value;
        ThrowIfFailed(GetSafeArrayElement(allNames, i, &name));
        ThrowIfFailed(GetSafeArrayElement(allValues, i, &value));
        take(name, value);
    }
}

}  // namespace

std::pair<ComPtr<IStringArray>, ComPtr<IVariantArray>> PropertyLists(IPropertySet* properties)
{
    // The two lists run parallel: the value at index i belongs to the name at index i. Failures
    // are thrown to the caller.
    auto names = CreateObject<IStringArray>(CLSID_StrArray);
    auto values = CreateObject<IVariantArray>(CLSID_VarArray);
    EachProperty(properties, [&](Variant& name, const Variant& value) {
        name.ChangeType(VT_BSTR);
        ThrowIfFailed(names->Add(name.bstrVal));
        ThrowIfFailed(values->Add(value));
    });
    return {names, values};
}

ComPtr<IVariantArray> PropertyValues(IPropertySet* properties)
{
    // Gives the values in the same order as PropertyLists but never converts the names to text, so
    // a name that would not convert does no harm here.
    auto values = CreateObject<IVariantArray>(CLSID_VarArray);
    EachProperty(properties, [&](const Variant&, const Variant& value) { ThrowIfFailed(values->Add(value)); });
    return values;
}

// ---- Resolving ----------------------------------------------------------------------------------

#define TOVI_RESOLVE_AND_UPDATE(Name, kind)                                                                  \
    HRESULT ResolveAndUpdate_ValueType##Name(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row,   \
                                             IPropertySet* properties)                                       \
    {                                                                                                        \
        return ResolveAndUpdate(arguments, name, properties, kind);                                          \
    }
// Each of these lines defines one function that fixes the kind and leaves the extra number at 0.
// The long array and geometry versions are written out below because they pass one.
TOVI_RESOLVE_AND_UPDATE(Dataset, Kind::Dataset)
TOVI_RESOLVE_AND_UPDATE(Datasets, Kind::Datasets)
TOVI_RESOLVE_AND_UPDATE(Double, Kind::Double)
TOVI_RESOLVE_AND_UPDATE(DoubleArray, Kind::DoubleArray)
TOVI_RESOLVE_AND_UPDATE(Long, Kind::Long)
TOVI_RESOLVE_AND_UPDATE(Boolean, Kind::Boolean)
TOVI_RESOLVE_AND_UPDATE(String, Kind::String)
TOVI_RESOLVE_AND_UPDATE(StringArray, Kind::StringArray)
TOVI_RESOLVE_AND_UPDATE(Cellsize, Kind::Cellsize)
TOVI_RESOLVE_AND_UPDATE(RasterInfo, Kind::RasterInfo)
TOVI_RESOLVE_AND_UPDATE(Statistics, Kind::Statistics)
TOVI_RESOLVE_AND_UPDATE(CacheWorkspaceName, Kind::CacheWorkspaceName)
#undef TOVI_RESOLVE_AND_UPDATE

HRESULT ResolveAndUpdate_ValueTypeLongArray(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row,
                                            IPropertySet* properties, LONG invalidValue)
{
    // invalidValue stands in for entries that are not whole 32-bit numbers: with -1, the text
    // "1;x;3" gives 1, -1, 3.
    return ResolveAndUpdate(arguments, name, properties, Kind::LongArray, invalidValue);
}

HRESULT ResolveAndUpdate_ValueTypeGeometry(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row,
                                           IPropertySet* properties, LONG envelope)
{
    // A non-zero envelope asks for the bounding envelope in place of the shape.
    return ResolveAndUpdate(arguments, name, properties, Kind::Geometry, envelope);
}

// ---- Values taken from a row ----------------------------------------------------------------------

namespace {

// The index of the field of row's table named name; -1 when there is none.
LONG FieldOf(IRow* row, LPCWSTR name)
{
    // The row's table is reached through IRowIdentity; a row without that interface is treated
    // like one without the field.
    ComPtr<IRowIdentity> identity = QueryTo<IRowIdentity>(row);
    ComPtr<ITable> table;
    LONG index = -1;
    if (!name || !identity || FAILED(identity->get_Table(table.Put())) || !table ||
        FAILED(table->FindField(BString(name), &index)))
        return -1;
    return index;
}

// The first of the variable's name and aliases that names a field of row; empty when none does.
BString FieldNameOf(IRasterFunctionVariable* variable, IRow* row)
{
    // The variable's own name goes before its aliases, and these are tried in list order. With the
    // name "Alt" and the aliases "Height" and "Z", a table that has only Z gives "Z".
    BString name;
    if (SUCCEEDED(variable->get_Name(&name)) && FieldOf(row, name) >= 0)
        return name;
    ComPtr<IStringArray> aliases;
    LONG count = 0;
    if (FAILED(variable->get_Aliases(aliases.Put())) || !aliases || FAILED(aliases->get_Count(&count)))
        return BString();
    for (LONG i = 0; i < count; ++i) {
        BString alias;
        if (aliases->get_Element(i, &alias) == S_OK && FieldOf(row, alias) >= 0)
            return alias;
    }
    return BString();
}

}  // namespace

bool DoesReferenceFieldInRow(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row,
                             IRasterFunctionVariable** variable, BSTR* fieldName)
{
    if (!arguments || !name || !row || !variable || !fieldName)
        return false;
    *variable = nullptr;
    *fieldName = nullptr;
    // The outputs are filled together and only when a field was found; the caller then owns both
    // the string and the reference. S_FALSE and failures alike come out as false.
    return GuardedCall([&] {
               Variant value;
               if (arguments->GetValue(name, &value) != S_OK)
                   return S_FALSE;
               ComPtr<IRasterFunctionVariable> found = PlainVariableOf(ObjectOf(value));
               if (!found)
                   return S_FALSE;
               BString field = FieldNameOf(found.Get(), row);
               if (!static_cast<BSTR>(field))
                   return S_FALSE;
               *fieldName = field.Detach();
               *variable = found.Detach();
               return S_OK;
           }) == S_OK;
}

HRESULT GetString(IRow* row, LPCWSTR fieldName, BSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    if (!row || !fieldName)
        return E_INVALIDARG;
    const LONG index = FieldOf(row, fieldName);
    if (index < 0)
        return S_FALSE;
    return GuardedCall([&] {
        Variant value;
        ThrowIfFailed(row->get_Value(index, &value));
        // An empty value gives S_FALSE with a null text, which keeps it apart from a text without
        // characters: that gives S_OK and an allocated string.
        if (IsEmptyValue(value))
            return S_FALSE;
        // VariantChangeType may convert a value in place, so the number 42 becomes the text "42"
        // in the same VARIANT. The caller frees the string allocated from it.
        ThrowIfFailed(VariantChangeType(&value, &value, 0, VT_BSTR));
        *text = SysAllocString(value.bstrVal ? value.bstrVal : L"");
        return *text ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT UpdateValue(IRasterFunctionArguments* arguments, LPCWSTR name, IRasterFunctionVariable* variable,
                    IPropertySet*, LPCWSTR, VARIANT value)
{
    if (!arguments || !name || !variable)
        return E_INVALIDARG;
    // The variable is set first; if it refuses the value, the argument is left as it was and still
    // holds the variable.
    HRESULT hr = variable->put_Value(value);
    return FAILED(hr) ? hr : arguments->PutValue(name, value);
}

HRESULT UpdateFromTemplateArg(IRasterFunctionArguments* arguments, REFCLSID functionClsid, IRow* row,
                              IPropertySet* properties, IRasterFunctionArguments* templateArguments)
{
    if (!arguments)
        return E_INVALIDARG;
    if (!templateArguments)
        return S_FALSE;
    return GuardedCall([&] {
        // Template values overwrite arguments of the same name as the loop goes, so a failure part
        // way leaves the earlier ones written.
        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        ThrowIfFailed(templateArguments->get_Names(names.Put()));
        ThrowIfFailed(templateArguments->get_Values(values.Put()));
        LONG count = 0;
        ThrowIfFailed(names->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            BString name;
            Variant value;
            ThrowIfFailed(names->get_Element(i, &name));
            ThrowIfFailed(values->get_Element(i, &value));
            if (IsEmptyValue(value))
                continue;
            // Only plain variables are resolved; a nested template is copied as it stands.
            if (PlainVariableOf(ObjectOf(value))) {
                Variant resolved;
                // A variable that cannot be resolved is no error: it is skipped, and an argument
                // of that name already present keeps its value.
                if (FAILED(BasicFunction::FollowVariables(value, &resolved, properties)) || IsEmptyValue(resolved))
                    continue;
                value = resolved;
            }
            ThrowIfFailed(arguments->PutValue(name, value));
        }
        return S_OK;
    });
}

HRESULT ConvertFunctionArgument(IUnknown* object, LONG flag, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null object succeeds with a null result. Otherwise the caller receives a reference of its
    // own, even when the object came through unchanged.
    return GuardedCall([&] {
        *out = Converted(object, flag, 0).Detach();
        return S_OK;
    });
}

HRESULT QueryVariables(IUnknown* root, IArray* variables)
{
    if (!variables)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Depth 0 marks the root, the only place where a template's arguments are entered.
        // Variables are appended to what the array already holds, and a failure part way leaves
        // those added so far.
        VariableCollector(variables).Walk(root, 0);
        return S_OK;
    });
}

HRESULT GetObjects(IRasterFunctionArguments* arguments, IArray** objects)
{
    if (!objects)
        return E_POINTER;
    *objects = nullptr;
    if (!arguments)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IVariantArray> values;
        ThrowIfFailed(arguments->get_Values(values.Put()));
        // ObjectsOf writes to objects only at its end, so after a failure the null set above
        // remains.
        return ObjectsOf(values.Get(), objects);
    });
}

HRESULT GetObjects(IPropertySet* properties, IArray** objects)
{
    if (!objects)
        return E_POINTER;
    *objects = nullptr;
    if (!properties)
        return E_INVALIDARG;
    // Only the values matter here; the list of names built alongside is dropped.
    return GuardedCall([&] { return ObjectsOf(PropertyLists(properties).second.Get(), objects); });
}
