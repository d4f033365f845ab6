// The JSON record-set converter (CLSID_JSONConverterGdb): a table or a feature class written as
// JSON (the form is described in RecordSetJSON.md beside this file) read into a new record set.
//
// The whole document is read and checked before the record set is made, so that JSON refused
// halfway leaves nothing behind; geometries are read by the geometry JSON converter. A refusal
// says what was wrong, and where, in the thread's error information.
#include "interfaces/gdb.h"
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/combase.h"
#include "platform/win/winbase.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cwctype>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t c_source[] = L"JSONConverterGdb";
constexpr wchar_t c_shapeName[] = L"Shape";
constexpr wchar_t c_oidName[] = L"OBJECTID";
// SQLite's limit of columns in a table (the two fields the form may add included).
constexpr LONG c_maxFields = 1998;

// JSON that is not of the form: the answer and what to tell the caller.
struct Refusal {
    // Becomes the result of ReadRecordSet: E_INVALIDARG for most refusals, or the failing call's
    // own code where a converter or the record set turned the data down.
    HRESULT code;
    std::wstring message;
};

// Since it never returns, it can end a function that must give a value, as in Lookup and
// FieldValue. Refusals that carry another code than E_INVALIDARG throw Refusal directly.
[[noreturn]] void Refuse(std::wstring message) { throw Refusal{E_INVALIDARG, std::move(message)}; }

std::wstring Quoted(const std::wstring& name) { return L"\"" + name + L"\""; }

template <class T>
struct Named {
    const wchar_t* name;
    T value;
};

// These names are matched exactly, case included: "Integer" is known, "integer" is refused. Field
// names, in contrast, are compared without regard to case.
constexpr Named<toviFieldType> c_fieldTypes[] = {
    {L"SmallInteger", toviFieldTypeSmallInteger}, {L"Integer", toviFieldTypeInteger},
    {L"Single", toviFieldTypeSingle},             {L"Double", toviFieldTypeDouble},
    {L"String", toviFieldTypeString},             {L"Date", toviFieldTypeDate},
    {L"OID", toviFieldTypeOID},                   {L"Geometry", toviFieldTypeGeometry},
};

constexpr Named<toviGeometryType> c_geometryTypes[] = {
    {L"point", toviGeometryPoint},
    {L"polyline", toviGeometryPolyline},
    {L"polygon", toviGeometryPolygon},
};

// Either finds the name or throws, so the result needs no check. The text in what opens the
// message and carries the place in the document, if there is one.
template <class T, size_t N>
T Lookup(const Named<T> (&table)[N], const std::wstring& name, const std::wstring& what)
{
    for (const Named<T>& entry : table)
        if (name == entry.name)
            return entry.value;
    Refuse(what + L" " + Quoted(name) + L" is not one of the form's");
}

template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> object;
    ThrowIfFailed(AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, object.PutVoid()));
    return object;
}

// A member that the form allows to be left out: absent is fine, present and of another kind is
// refused.
void CheckOptional(IJSONObject* json, LPCWSTR name, VARIANT_BOOL found, const std::wstring& where,
                   const wchar_t* kind)
{
    // The typed getters answer "not found" both for a missing member and for one of another kind;
    // Exists tells the two apart. With "fields": 5, GetArray finds nothing but the member exists,
    // so it is refused; with no "fields" at all this passes and the caller decides.
    VARIANT_BOOL exists = VARIANT_FALSE;
    ThrowIfFailed(json->Exists(name, &exists));
    if (exists && !found)
        Refuse(where + Quoted(name) + L" is not " + kind);
}

// Gives a null pointer when the member is absent, so callers must test the result before using it.
ComPtr<IJSONObject> OptionalObject(IJSONObject* json, LPCWSTR name, const std::wstring& where)
{
    ComPtr<IJSONObject> member;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetObject(name, member.Put(), &found));
    CheckOptional(json, name, found, where, L"an object");
    return member;
}

ComPtr<IJSONArray> OptionalArray(IJSONObject* json, LPCWSTR name, const std::wstring& where)
{
    ComPtr<IJSONArray> member;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetArray(name, member.Put(), &found));
    CheckOptional(json, name, found, where, L"an array");
    return member;
}

// Leaves *value as it was when the member is absent. The result tells a missing string from one
// that is present but empty, a difference that ReadField keeps for aliases.
bool OptionalString(IJSONObject* json, LPCWSTR name, const std::wstring& where, std::wstring* value)
{
    BString text;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetString(name, &text, &found));
    CheckOptional(json, name, found, where, L"a string");
    // A null BSTR is an empty string by COM convention, and std::wstring cannot be assigned from a
    // null pointer.
    if (found)
        value->assign(text ? static_cast<const wchar_t*>(text) : L"");
    return found != VARIANT_FALSE;
}

// A null array counts as empty, which is how a document without "rows" becomes a record set with
// no rows.
LONG Count(IJSONArray* array)
{
    LONG count = 0;
    if (array)
        ThrowIfFailed(array->get_Count(&count));
    return count;
}

// Unlike the optional members, an array element has to be an object. The place in where ends in a
// colon and a space, so the message reads "rows[3]: is not an object".
ComPtr<IJSONObject> ObjectAt(IJSONArray* array, LONG index, const std::wstring& where)
{
    ComPtr<IJSONObject> element;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(array->GetObject(index, element.Put(), &found));
    if (!found)
        Refuse(where + L"is not an object");
    return element;
}

// Where in the document: "rows[3]: ".
std::wstring Ordinal(const wchar_t* array, LONG index)
{
    return std::wstring(array) + L"[" + std::to_wstring(index) + L"]: ";
}

// A field as the form describes it.
struct FieldForm {
    std::wstring name;
    toviFieldType type = toviFieldTypeInteger;
    std::wstring alias;
    bool hasAlias = false;
    // Stays 0 when the form gives no length; FieldsOf hands it on for every field, whatever its
    // type.
    LONG length = 0;
};

FieldForm ReadField(IJSONObject* json, const std::wstring& where)
{
    FieldForm field;
    std::wstring type;
    // A missing name and an empty one are refused alike, since the name is what the rows'
    // attributes are matched by.
    if (!OptionalString(json, L"name", where, &field.name) || field.name.empty())
        Refuse(where + L"a field needs a name");
    if (!OptionalString(json, L"type", where, &type))
        Refuse(where + L"a field needs a type");
    field.type = Lookup(c_fieldTypes, type, where + L"field type");
    field.hasAlias = OptionalString(json, L"alias", where, &field.alias);
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetLong(L"length", &field.length, &found));
    CheckOptional(json, L"length", found, where, L"an integer");
    if (field.length < 0)
        Refuse(where + L"a length cannot be negative");
    return field;
}

// The record set's description: its fields in the order given (a shape field and an object-ID
// field put first where the form leaves them out), and the shape type of a feature class.
struct Layout {
    std::vector<FieldForm> fields;
    // toviGeometryNull marks a plain table: its layout has no geometry field, and its rows may not
    // carry a geometry.
    toviGeometryType shapeType = toviGeometryNull;
    // Index into fields, or -1 for a table; -1 equals no field's index, so the comparisons against
    // it need no separate test.
    LONG shapeField = -1;
    // The position of each field by its name in lower case, for the rows' attributes.
    std::unordered_map<std::wstring, LONG> positions;

    static std::wstring Key(std::wstring name)
    {
        for (wchar_t& c : name)
            c = static_cast<wchar_t>(std::towlower(c));
        return name;
    }
    // Looks the name up in positions, which ReadLayout fills as its last step, so before that it
    // finds nothing. The hash lookup matters because it runs for every attribute of every row.
    // Gives -1 for an unknown name.
    LONG Position(const std::wstring& name) const
    {
        const auto found = positions.find(Key(name));
        return found == positions.end() ? -1 : found->second;
    }

    // Searches the fields themselves, so it works while the list is still being built and
    // positions is empty. Case is ignored: "Name" finds "NAME".
    LONG Find(const std::wstring& name) const
    {
        for (size_t i = 0; i < fields.size(); ++i)
            if (_wcsicmp(fields[i].name.c_str(), name.c_str()) == 0)
                return static_cast<LONG>(i);
        return -1;
    }
    LONG FindType(toviFieldType type) const
    {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].type == type)
                return static_cast<LONG>(i);
        return -1;
    }
    // Inserting at the front moves every other field up by one, so an index taken earlier is stale
    // afterwards. The name must be free: a String field called "shape" in a feature class that
    // lists no geometry field is refused here.
    void PutFirst(const wchar_t* name, toviFieldType type)
    {
        if (Find(name) >= 0)
            Refuse(Quoted(name) + L" is the name of the field the form adds, but taken by another field");
        FieldForm field;
        field.name = name;
        field.type = type;
        fields.insert(fields.begin(), std::move(field));
    }
};

// Collects the listed fields, adds the missing shape and object-ID fields, and only then records
// indexes. The order of these steps matters, because each added field shifts the ones behind it.
Layout ReadLayout(IJSONObject* json)
{
    Layout layout;
    ComPtr<IJSONArray> fields = OptionalArray(json, L"fields", L"");
    if (!fields)
        Refuse(L"a record set needs \"fields\"");
    const LONG count = Count(fields.Get());
    // Counts only the listed fields, before reading them; with both added fields a table reaches
    // at most 1998 + 2 = 2000 columns.
    if (count > c_maxFields)
        Refuse(L"a record set holds at most " + std::to_wstring(c_maxFields) + L" fields");
    for (LONG i = 0; i < count; ++i) {
        const std::wstring where = Ordinal(L"fields", i);
        FieldForm field = ReadField(ObjectAt(fields.Get(), i, where).Get(), where);
        if (layout.Find(field.name) >= 0)
            Refuse(where + Quoted(field.name) + L" is named twice");
        // Together with the geometry check below, this lets FindType, which returns the first
        // match, stand for the only field of that type.
        if (field.type == toviFieldTypeOID && layout.FindType(toviFieldTypeOID) >= 0)
            Refuse(where + L"a record set has one object-ID field");
        if (field.type == toviFieldTypeGeometry && layout.FindType(toviFieldTypeGeometry) >= 0)
            Refuse(where + L"a record set has at most one geometry field");
        layout.fields.push_back(std::move(field));
    }
    std::wstring geometryType;
    if (OptionalString(json, L"geometryType", L"", &geometryType))
        layout.shapeType = Lookup(c_geometryTypes, geometryType, L"geometry type");
    // Field list and geometry type must agree. A geometry field without a type is refused, while a
    // type without a geometry field makes the form add one.
    const bool listsShape = layout.FindType(toviFieldTypeGeometry) >= 0;
    if (layout.shapeType == toviGeometryNull && listsShape)
        Refuse(L"a geometry field needs a \"geometryType\"");
    if (layout.shapeType != toviGeometryNull && !listsShape)
        layout.PutFirst(c_shapeName, toviFieldTypeGeometry);
    // Added after the shape so that it ends up in front of it. A point class listing only NAME
    // becomes Shape, NAME and then OBJECTID, Shape, NAME, with shapeField 1.
    if (layout.FindType(toviFieldTypeOID) < 0)
        layout.PutFirst(c_oidName, toviFieldTypeOID);
    // Taken after both insertions, as are the positions below; computed sooner, they would point
    // at the wrong fields.
    layout.shapeField = layout.FindType(toviFieldTypeGeometry);
    for (size_t i = 0; i < layout.fields.size(); ++i)
        layout.positions.emplace(Layout::Key(layout.fields[i].name), static_cast<LONG>(i));
    return layout;
}

// An attribute as the value of its field; JSON null is NULL in any field.
Variant FieldValue(const FieldForm& field, const VARIANT& value, const std::wstring& where)
{
    // A null is kept as VT_NULL, distinct from the VT_EMPTY of an attribute that was left out:
    // InsertRows writes the first and skips the second.
    if (value.vt == VT_NULL)
        return Variant(0, VT_NULL);
    switch (field.type) {
    case toviFieldTypeSmallInteger:
    case toviFieldTypeInteger:
        // A number that arrives as a double is refused rather than rounded or cut off.
        if (value.vt != VT_I4)
            Refuse(where + Quoted(field.name) + L" is not a 32-bit integer");
        // The value stays a 32-bit variant, so the 16-bit range is checked here: 32767 passes,
        // 32768 is refused.
        if (field.type == toviFieldTypeSmallInteger && (value.lVal < SHRT_MIN || value.lVal > SHRT_MAX))
            Refuse(where + Quoted(field.name) + L" is beyond the range of a small integer");
        return Variant(value.lVal, VT_I4);
    case toviFieldTypeSingle:
    case toviFieldTypeDouble:
    case toviFieldTypeDate: {
        if (value.vt != VT_I4 && value.vt != VT_R8)
            Refuse(where + Quoted(field.name) + L" is not a number");
        // Dates take this path too, so a date has to be given as a number and a date written as
        // text is refused.
        const double number = value.vt == VT_I4 ? value.lVal : value.dblVal;
        // Only the magnitude is checked: 1e39 is refused because FLT_MAX is about 3.4e38. A value
        // in range is passed on as a double, unrounded.
        if (field.type == toviFieldTypeSingle && std::fabs(number) > FLT_MAX)
            Refuse(where + Quoted(field.name) + L" is beyond the range of a single-precision number");
        return Variant(number);
    }
    case toviFieldTypeString:
        if (value.vt != VT_BSTR)
            Refuse(where + Quoted(field.name) + L" is not a string");
        return Variant(value.bstrVal ? static_cast<const wchar_t*>(value.bstrVal) : L"");
    // Object-ID and geometry fields end here. ReadAttributes deals with both before calling, so
    // this guards against other callers.
    default:
        Refuse(where + Quoted(field.name) + L" takes no attribute value");
    }
}

// A row's values in layout order; the shape at the shape field's place (NULL when the row has
// none).
using RowValues = std::vector<Variant>;

// Expects values to hold one empty entry per layout field already. Entries whose attribute is
// missing stay VT_EMPTY, and a row without "attributes" leaves all of them so.
void ReadAttributes(IJSONObject* row, const Layout& layout, const std::wstring& where, RowValues* values)
{
    ComPtr<IJSONObject> attributes = OptionalObject(row, L"attributes", where);
    LONG count = 0;
    if (attributes)
        ThrowIfFailed(attributes->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        ThrowIfFailed(attributes->GetMember(i, &name, &value));
        const std::wstring fieldName = name ? static_cast<const wchar_t*>(name) : L"";
        const LONG field = layout.Position(fieldName);
        if (field < 0)
            Refuse(where + L"there is no field named " + Quoted(fieldName));
        // The record set numbers its rows itself.
        if (layout.fields[field].type == toviFieldTypeOID)
            continue;
        // Shapes come only from the row's "geometry" member, which ReadShape reads.
        if (field == layout.shapeField)
            Refuse(where + L"the shape goes in \"geometry\", not among the attributes");
        (*values)[field] = FieldValue(layout.fields[field], value, where);
    }
}

ComPtr<IGeometry> ReadShape(IJSONObject* row, const Layout& layout, IJSONConverterGeometry* converter,
                            const std::wstring& where)
{
    Variant member;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(row->GetValue(L"geometry", &member, &found));
    // Tested before the table check below, so rows of a plain table may still carry "geometry":
    // null. In a feature class it means a row without a shape.
    if (!found || member.vt == VT_NULL)
        return nullptr;
    if (layout.shapeType == toviGeometryNull)
        Refuse(where + L"a table's rows have no \"geometry\"");
    // Objects arrive as VT_UNKNOWN; the query for IJSONObject then sorts out any other kind of
    // interface, and both cases end in the same refusal.
    auto json = member.vt == VT_UNKNOWN ? QueryTo<IJSONObject>(member.punkVal) : ComPtr<IJSONObject>();
    if (!json)
        Refuse(where + L"\"geometry\" is not an object");
    ComPtr<IGeometry> shape;
    // The layout's shape type is what the converter is asked for. Its failure code is kept for the
    // caller, and the message adds the row.
    const HRESULT hr = converter->ReadGeometry(json.Get(), layout.shapeType, 0, 0, shape.Put());
    if (FAILED(hr))
        throw Refusal{hr, where + L"\"geometry\" is not a geometry of the record set's geometry type"};
    return shape;
}

// The two lists run side by side: shapes[r] belongs to values[r] and is null for a row without a
// geometry. The shape is not copied into values, whose entry at shapeField stays VT_EMPTY.
struct Rows {
    std::vector<RowValues> values;
    std::vector<ComPtr<IGeometry>> shapes;
};

Rows ReadRows(IJSONObject* json, const Layout& layout, IJSONConverterGeometry* converter)
{
    ComPtr<IJSONArray> rows = OptionalArray(json, L"rows", L"");
    const LONG count = Count(rows.Get());
    Rows read;
    read.values.reserve(static_cast<size_t>(count));
    read.shapes.reserve(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        const std::wstring where = Ordinal(L"rows", i);
        ComPtr<IJSONObject> row = ObjectAt(rows.Get(), i, where);
        // One empty value per layout field, so that ReadAttributes can assign by position in
        // whatever order the attributes come.
        read.values.emplace_back(layout.fields.size());
        ReadAttributes(row.Get(), layout, where, &read.values.back());
        read.shapes.push_back(ReadShape(row.Get(), layout, converter, where));
    }
    return read;
}

// The record set's spatial reference: the one the JSON gives, else that of the first geometry
// with one. Every shape is moved into it, since the record set keeps one for all of them.
ComPtr<ISpatialReference> SpatialReferenceOf(IJSONObject* json, const Rows& rows, IJSONConverterGeometry* converter)
{
    ComPtr<ISpatialReference> reference;
    if (ComPtr<IJSONObject> member = OptionalObject(json, L"spatialReference", L"")) {
        const HRESULT hr = converter->ReadSpatialReference(member.Get(), reference.Put());
        if (FAILED(hr))
            throw Refusal{hr, L"\"spatialReference\" is not a spatial reference of the geometry form"};
    }
    // Used only when the JSON names no reference, and stops at the first shape that yields one. If
    // rows[0] has no geometry and rows[1] has a reference, that of rows[1] serves for all.
    for (size_t i = 0; !reference && i < rows.shapes.size(); ++i)
        if (rows.shapes[i])
            ThrowIfFailed(rows.shapes[i]->get_SpatialReference(reference.Put()));
    // With no reference anywhere the shapes keep their coordinates as read, and the geometry field
    // is defined with a null reference.
    if (!reference)
        return nullptr;
    // Project changes the shapes in place: rows is const, but the geometries its pointers lead to
    // are not. InsertRows therefore stores the projected ones.
    for (size_t i = 0; i < rows.shapes.size(); ++i) {
        if (rows.shapes[i] && FAILED(rows.shapes[i]->Project(reference.Get())))
            throw Refusal{E_INVALIDARG, Ordinal(L"rows", static_cast<LONG>(i)) +
                                            L"the geometry cannot be projected into the record set's spatial reference"};
    }
    return reference;
}

ComPtr<IFields> FieldsOf(const Layout& layout, ISpatialReference* reference)
{
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    for (const FieldForm& form : layout.fields) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        ThrowIfFailed(field->put_Name(BString(form.name.c_str())));
        ThrowIfFailed(field->put_Type(form.type));
        // An alias given as an empty string is still set; only one that was left out is not.
        if (form.hasAlias)
            ThrowIfFailed(field->put_AliasName(BString(form.alias.c_str())));
        ThrowIfFailed(field->put_Length(form.length));
        if (form.type == toviFieldTypeGeometry) {
            auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
            ThrowIfFailed(definition->put_GeometryType(layout.shapeType));
            ThrowIfFailed(definition->putref_SpatialReference(reference));
            ThrowIfFailed(field->putref_GeometryDef(definition.As<IGeometryDef>().Get()));
        }
        ThrowIfFailed(fields->AddField(field.As<IField>().Get()));
    }
    return fields.As<IFields>();
}

// The record set's positions of the layout's fields.
std::vector<LONG> PositionsIn(IRecordSet* recordSet, const Layout& layout)
{
    // Fields are looked up by name in the finished record set, so InsertRows does not depend on
    // the record set keeping the layout's order.
    ComPtr<IFields> fields;
    ThrowIfFailed(recordSet->get_Fields(fields.Put()));
    std::vector<LONG> positions(layout.fields.size(), -1);
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        ThrowIfFailed(fields->FindField(BString(layout.fields[i].name.c_str()), &positions[i]));
        // Thrown as a plain HRESULT and not as a Refusal, because a field missing after
        // CreateTable is no mistake in the JSON.
        if (positions[i] < 0)
            throw E_FAIL;
    }
    return positions;
}

// Takes three parallel views of the fields: positions[f], layout.fields[f] and rows.values[r][f]
// all mean the same field.
void InsertRows(IRecordSetInit* init, const std::vector<LONG>& positions, const Layout& layout, const Rows& rows)
{
    ComPtr<ICursor> cursor;
    ThrowIfFailed(init->Insert(cursor.Put()));
    for (size_t r = 0; r < rows.values.size(); ++r) {
        // The try block covers a single row, so that a failure can be reported with that row's
        // number while keeping its code.
        try {
            ComPtr<IRowBuffer> buffer;
            ThrowIfFailed(init->CreateRowBuffer(buffer.Put()));
            for (size_t f = 0; f < layout.fields.size(); ++f) {
                const LONG field = static_cast<LONG>(f);
                // A row without a shape falls to the second branch, where its entry is VT_EMPTY
                // and nothing is written.
                if (field == layout.shapeField && rows.shapes[r])
                    ThrowIfFailed(buffer->put_Value(positions[f], Variant(rows.shapes[r].Get())));
                else if (rows.values[r][f].vt != VT_EMPTY)
                    ThrowIfFailed(buffer->put_Value(positions[f], rows.values[r][f]));
            }
            ThrowIfFailed(cursor->InsertRow(buffer.Get(), nullptr));
        } catch (HRESULT hr) {
            throw Refusal{hr, Ordinal(L"rows", static_cast<LONG>(r)) + L"the record set could not store it"};
        }
    }
    // A failure here belongs to no single row, so it stays outside the try block and leaves as a
    // bare HRESULT.
    ThrowIfFailed(cursor->Flush());
}

// Layout, rows and reference come first because each needs the one before it, and every refusal of
// the JSON's form is thrown there. The reference must be known before CreateTable, as it is part
// of the geometry field's definition, and positions can be looked up only once the table exists.
ComPtr<IRecordSet> ReadRecordSetFrom(IJSONObject* json)
{
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    const Layout layout = ReadLayout(json);
    const Rows rows = ReadRows(json, layout, converter.Get());
    ComPtr<ISpatialReference> reference = SpatialReferenceOf(json, rows, converter.Get());

    auto init = Create<IRecordSetInit>(CLSID_RecordSet);
    ThrowIfFailed(init->CreateTable(FieldsOf(layout, reference.Get()).Get()));
    auto recordSet = init.As<IRecordSet>();
    InsertRows(init.Get(), PositionsIn(recordSet.Get(), layout), layout, rows);
    return recordSet;
}

// The error information is an extra: if it cannot be built, the refusal's code is returned all the
// same.
HRESULT Report(const Refusal& refusal)
{
    const std::wstring description = L"JSON record set: " + refusal.message;
    ComPtr<ICreateErrorInfo> builder;
    if (FAILED(CreateErrorInfo(builder.Put())))
        return refusal.code;
    builder->SetGUID(IID_IJSONConverterGdb);
    // COM declares these parameters as non-const strings although they are input only, hence the
    // casts.
    builder->SetSource(const_cast<LPOLESTR>(c_source));
    builder->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    if (auto info = builder.As<IErrorInfo>())
        SetErrorInfo(0, info.Get());
    return refusal.code;
}

class JSONConverterGdb final : public PlatformObject<JSONConverterGdb, IJSONConverterGdb, ISupportErrorInfo> {
public:
    // The three unnamed arguments are ignored. *recordSet is cleared before json is checked, so
    // the caller finds null there after any failure past the first test.
    HRESULT ReadRecordSet(IJSONObject* json, IUnknown*, IUnknown*, IRecordSet** recordSet, IUnknown*) override
    {
        if (!recordSet)
            return E_POINTER;
        *recordSet = nullptr;
        if (!json)
            return E_POINTER;
        // Refusal is a type private to this file, so it is caught inside the guarded call and
        // turned into a code and a message there; other exceptions are left to GuardedCall. Detach
        // passes the reference on to the caller.
        return GuardedCall([&] {
            try {
                *recordSet = ReadRecordSetFrom(json).Detach();
                return S_OK;
            } catch (const Refusal& refusal) {
                return Report(refusal);
            }
        });
    }

    // Tells COM callers that error information found after a failed IJSONConverterGdb call comes
    // from this object.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return iid == IID_IJSONConverterGdb ? S_OK : S_FALSE;
    }
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_JSONConverterGdb, JSONConverterGdb)
