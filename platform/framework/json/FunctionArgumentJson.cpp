/*
 * Turns JSON values into the objects and VARIANTs that raster function arguments take, and writes
 * an object back as JSON together with its type name. ArgumentValueFromJSON sorts a value through
 * ReadMember: arrays go to ArrayFromJson, objects with a "type" to GetRasterValue, and the rest is
 * copied. GetRasterValue runs RasterValue, which creates objects through the XML type mapper and
 * lets them read themselves. The conversions from a JSON array and the two array tests answer NULL
 * or false on failure, while ToTypedJSON can throw, so its callers need a guard of their own.
 */
#include "platform/framework/json/FunctionArgumentJson.h"

#include "interfaces/xml.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/RunningObject.h"
#include "platform/framework/StreamNesting.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLTypeMapper.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Also limits the table in ToRasterColormap, which is indexed by value, to 65536 entries however
// large a number the JSON holds.
constexpr LONG c_maximumColormapValue = 65535;
constexpr const wchar_t* c_templateType = L"RasterFunctionTemplate";
constexpr const wchar_t* c_typeMember = L"type";

// Throws the failing HRESULT, so it may run only under a try block or GuardedCall.
LONG CountOf(IJSONArray* array)
{
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    return count;
}

// Reads every element with read(index); false as soon as one does not fit.
bool EveryElement(IJSONArray* array, const std::function<bool(LONG)>& read)
{
    // An empty array passes, since no element fails; callers that need at least one element check
    // the count themselves.
    const LONG count = CountOf(array);
    for (LONG i = 0; i < count; ++i)
        if (!read(i))
            return false;
    return true;
}

// The conversions answer NULL for anything that does not fit (a failure included).
template <class I, class Body>
ComPtr<I> Convert(IJSONArray* array, Body body)
{
    if (!array)
        return nullptr;
    try {
        return body();
    } catch (...) {
        // Thrown HRESULTs end here too, so a caller cannot tell a failed object creation from an
        // element that does not fit.
        return nullptr;
    }
}

// The numbers of an element that is an array of count numbers.
bool NumbersAt(IJSONArray* array, LONG index, LONG count, double* numbers)
{
    ComPtr<IJSONArray> entry;
    VARIANT_BOOL found = VARIANT_FALSE;
    // CountOf comes last because entry is set only once GetArray has succeeded and found an array.
    // The length must match exactly: with count 4, both three and five numbers are refused.
    if (FAILED(array->GetArray(index, entry.Put(), &found)) || !found || CountOf(entry.Get()) != count)
        return false;
    for (LONG i = 0; i < count; ++i)
        if (FAILED(entry->GetDouble(i, &numbers[i], &found)) || !found)
            return false;
    return true;
}

// The members of json but its "type", which names the object rather than belonging to it.
ComPtr<IJSONObjectEx> Untyped(IJSONObject* json)
{
    // The members go into a new object so that the caller's JSON keeps its "type". The name is
    // compared exactly, so "Type" would stay a member.
    auto copy = CreateObject<IJSONObjectEx>(CLSID_JSONObject);
    LONG count = 0;
    ThrowIfFailed(json->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        ThrowIfFailed(json->GetMember(i, &name, &value));
        if (std::wstring(name) != c_typeMember)
            ThrowIfFailed(copy->AddValue(name, value));
    }
    return copy;
}

// A new object of an XML type that reads itself from json.
ComPtr<IUnknown> ObjectFromJson(LPCWSTR typeName, IJSONObject* json)
{
    // The type name is looked up in the platform's XML namespace, and the new object must
    // implement IJSONObjectSerialize. A failure at any step throws, and the half-read object is
    // released with its ComPtr.
    ComPtr<IUnknown> object;
    ThrowIfFailed(XmlTypeMapperCreateObject(c_xml_ns_tovi, typeName, object.Put()));
    ComPtr<IJSONObjectSerialize> reader = object.As<IJSONObjectSerialize>();
    if (!reader)
        throw E_NOINTERFACE;
    ThrowIfFailed(reader->DeserializeJSONObject(Untyped(json).Get()));
    return object;
}

// Chooses between three forms. A "rasterFunction" member wins even when "type" is present, and the
// template then receives the whole JSON, "type" included. Otherwise "type" names the class to
// create. With neither, keepObjects decides between returning the JSON object itself and
// E_INVALIDARG.
ComPtr<IUnknown> RasterObjectFromJson(IJSONObject* json, IRasterFunctionTemplateMapper* mapper, bool keepObjects)
{
    VARIANT_BOOL compact = VARIANT_FALSE;
    BString type;
    VARIANT_BOOL typed = VARIANT_FALSE;
    ThrowIfFailed(json->Exists(L"rasterFunction", &compact));
    ThrowIfFailed(json->GetString(c_typeMember, &type, &typed));
    if (compact) {
        ComPtr<IUnknown> object;
        ThrowIfFailed(XmlTypeMapperCreateObject(c_xml_ns_tovi, c_templateType, object.Put()));
        ComPtr<IRasterFunctionTemplate3> functionTemplate = object.As<IRasterFunctionTemplate3>();
        if (!functionTemplate)
            throw E_NOINTERFACE;
        ThrowIfFailed(functionTemplate->FromJSON(json, mapper));
        return object;
    }
    if (typed)
        return ObjectFromJson(type, json);
    if (!keepObjects)
        throw E_INVALIDARG;
    return QueryTo<IUnknown>(json);
}

void RasterValue(const VARIANT& json, IRasterFunctionTemplateMapper* mapper, bool arrays, bool keepObjects,
                 Variant& value);

// One unsuitable element fails the whole array. The result is assigned to value only after the
// last element, so a failure leaves value as it was.
void RasterArray(IJSONArray* array, IRasterFunctionTemplateMapper* mapper, bool keepObjects, Variant& value)
{
    auto rasters = CreateObject<IArray>(CLSID_Array);
    const LONG count = CountOf(array);
    for (LONG i = 0; i < count; ++i) {
        Variant element;
        Variant raster;
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(array->GetValue(i, &element, &found));
        // Passing false for arrays makes a nested array throw, which also keeps the recursion
        // between RasterValue and RasterArray to one level.
        RasterValue(element, mapper, false, keepObjects, raster);
        // RasterValue copies plain values unchanged, so a number or string among the objects gets
        // this far and is refused here.
        if (raster.vt != VT_UNKNOWN)
            throw E_INVALIDARG;
        ThrowIfFailed(rasters->Add(raster.punkVal));
    }
    value = Variant(static_cast<IUnknown*>(rasters.Get()));
}

// Plain values are copied, JSON objects are converted, and a JSON array is accepted only when
// arrays is set. A COM object that is neither kind of JSON throws E_INVALIDARG. A NULL object
// pointer counts as a plain value.
void RasterValue(const VARIANT& json, IRasterFunctionTemplateMapper* mapper, bool arrays, bool keepObjects,
                 Variant& value)
{
    IUnknown* object = json.vt == VT_UNKNOWN || json.vt == VT_DISPATCH ? json.punkVal : nullptr;
    if (!object) {
        value = Variant();
        ThrowIfFailed(VariantCopy(&value, &json));
        return;
    }
    if (ComPtr<IJSONObject> member = QueryTo<IJSONObject>(object)) {
        value = Variant(RasterObjectFromJson(member.Get(), mapper, keepObjects).Get());
        return;
    }
    ComPtr<IJSONArray> array = QueryTo<IJSONArray>(object);
    if (!array || !arrays)
        throw E_INVALIDARG;
    RasterArray(array.Get(), mapper, keepObjects, value);
}

// The pointer is borrowed: no reference is added, so it is good only while value keeps its
// content.
IUnknown* ObjectOf(const VARIANT& value)
{
    return value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ? value.punkVal : nullptr;
}

// The VARIANT types of the elements of a JSON array.
std::vector<VARTYPE> ElementTypes(IJSONArray* array)
{
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    std::vector<VARTYPE> types;
    for (LONG i = 0; i < count; ++i) {
        Variant element;
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(array->GetValue(i, &element, &found));
        types.push_back(element.vt);
    }
    return types;
}

// The value of a JSON array: long, double or string array, or an array of typed objects; the
// JSON array itself when it is none of these.
ComPtr<IUnknown> ArrayFromJson(IJSONArray* array)
{
    const std::vector<VARTYPE> types = ElementTypes(array);
    // std::all_of is true for an empty range, so without the check for empty an empty JSON array
    // would become a long array. As it is, it stays a JSON array.
    auto all = [&](auto accepted) { return !types.empty() && std::all_of(types.begin(), types.end(), accepted); };
    ComPtr<IUnknown> result;
    // The narrower test must come first, as the double test accepts VT_I4 too. Types VT_I4, VT_I4
    // give a long array; VT_I4, VT_R8 give a double array; VT_I4, VT_BSTR match no test and leave
    // the JSON array.
    if (all([](VARTYPE t) { return t == VT_I4; }))
        result = ToLongArray(array).As<IUnknown>();
    else if (all([](VARTYPE t) { return t == VT_I4 || t == VT_R8; }))
        result = ToDoubleArray(array).As<IUnknown>();
    else if (all([](VARTYPE t) { return t == VT_BSTR; }))
        result = ToStringArray(array).As<IUnknown>();
    else if (all([](VARTYPE t) { return t == VT_UNKNOWN; })) {
        Variant objects;
        // keepObjects is 0, so an object with neither "type" nor "rasterFunction" makes the call
        // fail. The failure is not passed on: result stays NULL and the JSON array itself is
        // returned below.
        if (SUCCEEDED(GetRasterValue(Variant(static_cast<IUnknown*>(array)), nullptr, 1, 0, &objects)))
            result = QueryTo<IUnknown>(ObjectOf(objects));
    }
    return result ? result : QueryTo<IUnknown>(array);
}

// The value a JSON member stands for.
void ReadMember(const VARIANT& member, Variant& value)
{
    IUnknown* object = ObjectOf(member);
    if (ComPtr<IJSONArray> array = QueryTo<IJSONArray>(object)) {
        value = Variant(ArrayFromJson(array.Get()).Get());
        return;
    }
    ComPtr<IJSONObject> json = QueryTo<IJSONObject>(object);
    VARIANT_BOOL typed = VARIANT_FALSE;
    // An object without "type" is copied as JSON, even if it has a "rasterFunction" member; only
    // GetRasterValue called directly converts that form.
    if (json && SUCCEEDED(json->Exists(c_typeMember, &typed)) && typed) {
        ThrowIfFailed(GetRasterValue(member, nullptr, 0, 1, &value));
        return;
    }
    value = Variant();
    ThrowIfFailed(VariantCopy(&value, &member));
}

}  // namespace

// Numbers are accepted and become text, but nulls and objects refuse the whole array. An empty
// JSON array gives an empty string array, not NULL.
ComPtr<IStringArray> ToStringArray(IJSONArray* array)
{
    return Convert<IStringArray>(array, [&] {
        auto result = CreateObject<IStringArray>(CLSID_StrArray);
        const bool fits = EveryElement(array, [&](LONG i) {
            Variant element;
            VARIANT_BOOL found = VARIANT_FALSE;
            if (FAILED(array->GetValue(i, &element, &found)) || !found || element.vt == VT_UNKNOWN ||
                element.vt == VT_NULL)
                return false;
            Variant text;
            text.ChangeType(VT_BSTR, &element);
            return SUCCEEDED(result->Add(text.bstrVal));
        });
        return fits ? result : nullptr;
    });
}

ComPtr<IDoubleArray> ToDoubleArray(IJSONArray* array)
{
    return Convert<IDoubleArray>(array, [&] {
        auto result = CreateObject<IDoubleArray>(CLSID_DoubleArray);
        const bool fits = EveryElement(array, [&](LONG i) {
            double number = 0;
            VARIANT_BOOL found = VARIANT_FALSE;
            return SUCCEEDED(array->GetDouble(i, &number, &found)) && found && SUCCEEDED(result->Add(number));
        });
        // A misfit part way drops the elements already added, so callers see the whole array or
        // NULL.
        return fits ? result : nullptr;
    });
}

ComPtr<ILongArray> ToLongArray(IJSONArray* array)
{
    return Convert<ILongArray>(array, [&] {
        auto result = CreateObject<ILongArray>(CLSID_LongArray);
        const bool fits = EveryElement(array, [&](LONG i) {
            LONG number = 0;
            VARIANT_BOOL found = VARIANT_FALSE;
            return SUCCEEDED(array->GetLong(i, &number, &found)) && found && SUCCEEDED(result->Add(number));
        });
        return fits ? result : nullptr;
    });
}

// Each entry is four whole numbers: a value, then three color parts of 0 to 255. The value is the
// index into the table, so entries may come in any order and a repeated value keeps its last
// color.
ComPtr<IRasterColormap> ToRasterColormap(IJSONArray* array)
{
    return Convert<IRasterColormap>(array, [&]() -> ComPtr<IRasterColormap> {
        std::vector<LONG> colors;
        const bool fits = EveryElement(array, [&](LONG i) {
            double entry[4] = {};
            if (!NumbersAt(array, i, 4, entry))
                return false;
            // Fractions are refused because the casts below would cut them off: 12.5 would
            // silently become 12.
            for (double part : entry)
                if (part != static_cast<LONG>(part))
                    return false;
            const LONG value = static_cast<LONG>(entry[0]);
            if (value < 0 || value > c_maximumColormapValue)
                return false;
            for (int part = 1; part < 4; ++part)
                if (entry[part] < 0 || entry[part] > 255)
                    return false;
            // The table only grows. A first entry for value 3 makes it four long, and indexes 0 to
            // 2 hold 0 unless later entries fill them.
            if (static_cast<size_t>(value) >= colors.size())
                colors.resize(static_cast<size_t>(value) + 1, 0);
            // The second number takes the lowest byte and the top byte is always 0xFF. The entry
            // [3, 255, 128, 0] gives 0xFF0080FF at index 3. The work is done unsigned because the
            // top bit is set; the stored LONG is negative.
            const ULONG color = 0xFF000000u | static_cast<ULONG>(entry[1]) | (static_cast<ULONG>(entry[2]) << 8) |
                                (static_cast<ULONG>(entry[3]) << 16);
            colors[static_cast<size_t>(value)] = static_cast<LONG>(color);
            return true;
        });
        // An empty array passes EveryElement but yields no colors, and it answers NULL here.
        if (!fits || colors.empty())
            return nullptr;
        auto colormap = CreateObject<IRasterColormap>(CLSID_RasterColormap);
        SAFEARRAY* values = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(colors.size()));
        if (!values)
            throw E_OUTOFMEMORY;
        // From here held owns the SAFEARRAY, so a throw below does not leak it.
        Variant held;
        held.vt = VT_ARRAY | VT_I4;
        held.parray = values;
        void* data = nullptr;
        ThrowIfFailed(SafeArrayAccessData(values, &data));
        std::copy(colors.begin(), colors.end(), static_cast<LONG*>(data));
        // The lock must be released before held is cleared, since a locked SAFEARRAY cannot be
        // destroyed.
        SafeArrayUnaccessData(values);
        ThrowIfFailed(colormap->put_Colors(held));
        return colormap;
    });
}

ComPtr<IRasterStatisticsArray> ToRasterStatistics(IJSONArray* array)
{
    return Convert<IRasterStatisticsArray>(array, [&] {
        auto result = CreateObject<IRasterStatisticsArray>(CLSID_RasterStatisticsArray);
        const bool fits = EveryElement(array, [&](LONG i) {
            double values[4] = {};
            ComPtr<IJSONObject> object;
            VARIANT_BOOL found = VARIANT_FALSE;
            // An element is either an object with all four names or an array of four numbers in
            // the same order, such as [0, 255, 100, 20] for a mean of 100. An object that lacks a
            // name is refused without trying the array form.
            if (SUCCEEDED(array->GetObject(i, object.Put(), &found)) && found) {
                const wchar_t* names[4] = {L"min", L"max", L"mean", L"standardDeviation"};
                for (int v = 0; v < 4; ++v)
                    if (FAILED(object->GetDouble(names[v], &values[v], &found)) || !found)
                        return false;
            } else if (!NumbersAt(array, i, 4, values)) {
                return false;
            }
            auto statistics = CreateObject<IRasterStatistics>(CLSID_RasterStatistics);
            ThrowIfFailed(statistics->put_Minimum(values[0]));
            ThrowIfFailed(statistics->put_Maximum(values[1]));
            ThrowIfFailed(statistics->put_Mean(values[2]));
            ThrowIfFailed(statistics->put_StandardDeviation(values[3]));
            return SUCCEEDED(result->Add(statistics.Get()));
        });
        return fits ? result : nullptr;
    });
}

// Accepts only an array holding exactly one object and passes that object to the overload below.
ComPtr<IGeodataXform> ToGeodataXForm(IJSONArray* array)
{
    return Convert<IGeodataXform>(array, [&]() -> ComPtr<IGeodataXform> {
        ComPtr<IJSONObject> object;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (CountOf(array) != 1 || FAILED(array->GetObject(0, object.Put(), &found)) || !found)
            return nullptr;
        return ToGeodataXForm(object.Get());
    });
}

ComPtr<IGeodataXform> ToGeodataXForm(IJSONObject* object)
{
    if (!object)
        return nullptr;
    try {
        BString type;
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(object->GetString(c_typeMember, &type, &found));
        if (!found)
            return nullptr;
        // An object of another kind is created and read first, and only then turned into NULL by
        // the interface query.
        return ObjectFromJson(type, object).As<IGeodataXform>();
    } catch (...) {
        return nullptr;
    }
}

ComPtr<IJSONObjectEx> ToTypedJSON(IUnknown* object)
{
    ComPtr<IJSONRasterSerialize> writer = QueryTo<IJSONRasterSerialize>(object);
    BString type;
    // Only S_OK counts as having a type name; another success code such as S_FALSE also answers
    // NULL.
    if (!writer || writer->get_TypeName(&type) != S_OK)
        return nullptr;
    // Each object's form is made on its own, so nothing but this bounds a cycle of objects: forms
    // nest as the records of a stream do.
    const StreamNesting nesting;
    // Throwing keeps forms nested too deeply apart from the NULL of an object that has no JSON
    // form. The nesting object has to live until SerializeJSONObject returns, as that call may
    // come back here for inner objects.
    if (!nesting.Allowed())
        throw E_FAIL;
    auto json = CreateObject<IJSONObjectEx>(CLSID_JSONObject);
    ThrowIfFailed(json->AddString(c_typeMember, type));
    ThrowIfFailed(writer->SerializeJSONObject(json.Get()));
    return json;
}

bool IsArrayDouble(IJSONArray* array)
{
    try {
        return array && CountOf(array) > 0 && EveryElement(array, [&](LONG i) {
                   double number = 0;
                   VARIANT_BOOL found = VARIANT_FALSE;
                   return SUCCEEDED(array->GetDouble(i, &number, &found)) && found;
               });
    } catch (...) {
        return false;
    }
}

bool IsArrayLong(IJSONArray* array)
{
    try {
        return array && CountOf(array) > 0 && EveryElement(array, [&](LONG i) {
                   LONG number = 0;
                   VARIANT_BOOL found = VARIANT_FALSE;
                   return SUCCEEDED(array->GetLong(i, &number, &found)) && found;
               });
    } catch (...) {
        return false;
    }
}

HRESULT GetRasterValue(VARIANT json, IRasterFunctionTemplateMapper* mapper, LONG arrays, LONG keepObjects,
                       VARIANT* value)
{
    if (!value)
        return E_POINTER;
    return GuardedCall([&] {
        Variant result;
        // The work goes into a local, so *value is untouched when RasterValue throws.
        RasterValue(json, mapper, arrays != 0, keepObjects != 0, result);
        *value = result;
        // The assignment above moved the content bit by bit; resetting result stops its destructor
        // from releasing what *value now holds. The old content of *value is overwritten without
        // being cleared, so callers pass an empty VARIANT.
        VariantInit(&result);
        return S_OK;
    });
}

HRESULT ArgumentValueFromJSON(VARIANT json, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    return GuardedCall([&] {
        Variant read;
        // Reading comes before clearing: json is a shallow copy that may share its object with
        // *value, and clearing first could release that object while it is still needed. A failed
        // read also leaves *value as it was.
        ReadMember(json, read);
        ThrowIfFailed(VariantClear(value));
        return VariantCopy(value, &read);
    });
}
