#include "functions/tables/TableFunction.h"

#include "functions/tables/TableValue.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/RequireInterface.h"

#include <array>

namespace {

// The raster being read imposes all of its properties on the input (the helper's own default).
constexpr LONG c_referenceProperties = -1;

LONG CountOf(ILongArray* array)
{
    LONG count = 0;
    return array && SUCCEEDED(array->get_Count(&count)) ? count : -1;
}

LONG CountOf(IStringArray* array)
{
    LONG count = 0;
    return array && SUCCEEDED(array->get_Count(&count)) ? count : -1;
}

// A colour component as a byte: its low 8 bits.
Variant Byte(LONG component)
{
    Variant value;
    value.vt = VT_UI1;
    value.bVal = static_cast<BYTE>(component & 0xFF);
    return value;
}

struct SimpleField {
    LPCWSTR name;
    toviFieldType type;
};

constexpr SimpleField c_simpleFields[] = {
    {L"Value", toviFieldTypeInteger}, {L"ClassName", toviFieldTypeString}, {L"Red", toviFieldTypeInteger},
    {L"Green", toviFieldTypeInteger}, {L"Blue", toviFieldTypeInteger},     {L"Alpha", toviFieldTypeInteger}};

ComPtr<IFields> SimpleFields()
{
    auto fields = CreateObject<IFieldsEdit>(CLSID_Fields);
    auto oid = CreateObject<IFieldEdit>(CLSID_Field);
    ThrowIfFailed(oid->put_Name(BString(L"ObjectID")));
    ThrowIfFailed(oid->put_AliasName(BString(L"OID")));
    ThrowIfFailed(oid->put_Type(toviFieldTypeOID));
    ThrowIfFailed(fields->AddField(Needed<IField>(oid).Get()));
    for (const SimpleField& simple : c_simpleFields) {
        auto field = CreateObject<IFieldEdit>(CLSID_Field);
        ThrowIfFailed(field->put_Name(BString(simple.name)));
        ThrowIfFailed(field->put_Type(simple.type));
        ThrowIfFailed(field->put_Length(simple.type == toviFieldTypeString ? 256 : 32));
        ThrowIfFailed(fields->AddField(Needed<IField>(field).Get()));
    }
    return Needed<IFields>(fields);
}

}  // namespace

// ---- TableFunction ------------------------------------------------------------------------------

TableFunction::TableFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion5, TextsOfRow{}) {}

HRESULT TableFunction::BindOwn(IUnknown* arguments)
{
    // Every check comes before the helper takes the input, and the helper's failure is answered:
    // going on past a missing raster or a helper that did not bind would attach the table to the
    // description of the input bound before, or hold arguments that never bound, and report the
    // output of an input that is not there.
    return BindWith<ITableFunctionArguments>(arguments, [&](ITableFunctionArguments* typed) -> HRESULT {
        // Without a helper (its creation failed) there is no description to attach the table to.
        if (!m_helper) {
            DebugQueryInterfaceFailed(IID_IRasterFunctionHelper2, E_POINTER);
            return E_POINTER;
        }
        ComPtr<IRaster> input;
        HRESULT hr = OpenRasterOf(typed, &input);
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(input.Get());
        ComPtr<IRasterProps> props = QueryTo<IRasterProps>(input.Get());
        LONG bandCount = 0;
        rstPixelType inputType = PT_UNKNOWN;
        if (!bands || !props || FAILED(bands->get_Count(&bandCount)) || FAILED(props->get_PixelType(&inputType)) ||
            bandCount != 1 || inputType > PT_LONG)
            return E_INVALIDARG;

        ComPtr<IUnknown> value;
        typed->get_AttributeTable(value.Put());
        ComPtr<ITable> table;
        TableOfValue(value.Get(), &table);
        // A record set given as the table is the table's last word, even without a table: the copy
        // kept for the stream stands in only for a table that is no record set.
        if (!table && !QueryTo<IRecordSet>(value.Get())) {
            ComPtr<IRecordSet> cached;
            if (ComPtr<IRasterFunctionArguments> named = QueryTo<IRasterFunctionArguments>(typed)) {
                Variant stored;
                named->GetValue(c_AttributeTableAsRecordSet, &stored);
                cached = QueryTo<IRecordSet>(stored.vt == VT_UNKNOWN ? stored.punkVal : nullptr);
            }
            if (cached)
                cached->get_Table(table.Put());
        }

        ComPtr<IRasterInfo> info;
        hr = BindInput(input.Get(), c_referenceProperties, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        if (table) {
            ComPtr<IRasterInfo2> described;
            ThrowIfFailed(RequireInterface(info.Get(), &described));
            ThrowIfFailed(described->putref_AttributeTable(table.Get()));
        }
        return S_OK;
    });
}

// ---- TableFunctionArguments ---------------------------------------------------------------------

HRESULT TableFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    HRESULT hr = TableFunctionArgumentsBase::FromJSON(json, mapper);
    if (hr != S_OK)
        return hr;
    return GuardedCall([&] {
        ComPtr<IJSONObject> tableJson;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (SUCCEEDED(json->GetObject(c_attributeTable.name, tableJson.Put(), &found)) && found && tableJson) {
            ComPtr<IRecordSet> records;
            hr = CreateObject<IJSONConverterGdb>(CLSID_JSONConverterGdb)
                     ->ReadRecordSet(tableJson.Get(), nullptr, nullptr, records.Put(), nullptr);
            return FAILED(hr) ? hr : putref_AttributeTable(records.Get());
        }
        const auto array = [&](LPCWSTR name) {
            ComPtr<IJSONArray> member;
            VARIANT_BOOL present = VARIANT_FALSE;
            json->GetArray(name, member.Put(), &present);
            return present ? member : ComPtr<IJSONArray>();
        };
        const ComPtr<IJSONArray> values = array(L"Values"), names = array(L"ClassNames"), colors = array(L"RGBAColors");
        return ConstructSimpleRAT(values ? ToLongArray(values.Get()).Get() : nullptr,
                                  names ? ToStringArray(names.Get()).Get() : nullptr,
                                  colors ? ToLongArray(colors.Get()).Get() : nullptr);
    });
}

HRESULT TableFunctionArguments::ConstructSimpleRAT(ILongArray* values, IStringArray* classNames, ILongArray* colors)
{
    const LONG n = CountOf(values);
    // In 64 bits: a caller's array may report a count whose four times overflows a LONG.
    if (n <= 0 || CountOf(classNames) != n || CountOf(colors) != 4 * static_cast<int64_t>(n))
        return E_INVALIDARG;
    return GuardedCall([&] {
        auto records = CreateObject<IRecordSetInit>(CLSID_RecordSet);
        ThrowIfFailed(records->CreateTable(SimpleFields().Get()));
        // A record set that cannot tell its fields or where one lies is answered E_FAIL, whatever
        // it answered itself.
        ComPtr<IFields> fields;
        if (FAILED(Needed<IRecordSet>(records)->get_Fields(fields.Put())) || !fields)
            return E_FAIL;
        std::array<LONG, std::size(c_simpleFields)> positions{};
        for (size_t f = 0; f < positions.size(); ++f)
            if (FAILED(fields->FindField(BString(c_simpleFields[f].name), &positions[f])) || positions[f] < 0)
                return E_FAIL;
        ComPtr<ICursor> cursor;
        ThrowIfFailed(records->Insert(cursor.Put()));
        for (LONG i = 0; i < n; ++i) {
            LONG value = -1;
            LONG rgba[4] = {0, 0, 0, 255};
            BString name;
            values->get_Element(i, &value);
            classNames->get_Element(i, &name);
            for (LONG c = 0; c < 4; ++c)
                colors->get_Element(4 * i + c, &rgba[c]);
            const Variant cells[] = {Variant(value, VT_I4), Variant(static_cast<LPCWSTR>(name)), Byte(rgba[0]),
                                     Byte(rgba[1]),         Byte(rgba[2]),                       Variant(rgba[3], VT_I4)};
            ComPtr<IRowBuffer> row;
            ThrowIfFailed(records->CreateRowBuffer(row.Put()));
            for (size_t f = 0; f < positions.size(); ++f)
                ThrowIfFailed(row->put_Value(positions[f], cells[f]));
            Variant id;
            ThrowIfFailed(cursor->InsertRow(row.Get(), &id));
        }
        ThrowIfFailed(cursor->Flush());
        return putref_AttributeTable(records.As<IUnknown>().Get());
    });
}
