// Arbitrary bytes (UTF-8) as the where clause of a search of a catalog table in memory and of a
// query definition over it. Beside the table the workspace holds a table of secrets: a clause is
// confined to its own table, so a row that carries a secret out is a finding, as is a crash, a
// hang or a leak. The rows read are bounded: a clause that matches is not a finding for its count.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/winbase.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t c_maxInput = 4096;
constexpr int c_maxRows = 64;
constexpr const wchar_t* c_secret = L"hunter2";

template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, object.PutVoid());
    return object;
}

ComPtr<ITable> TableOf(IFeatureWorkspace* workspace, const wchar_t* name, const wchar_t* const* fieldNames,
                       const std::wstring* const* rows, size_t rowCount)
{
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    size_t fieldCount = 0;
    for (; fieldNames[fieldCount]; ++fieldCount) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(fieldNames[fieldCount]));
        field->put_Type(fieldCount == 1 ? toviFieldTypeDouble : toviFieldTypeString);
        fields->AddField(field.As<IField>().Get());
    }
    ComPtr<ITable> table;
    workspace->CreateTable(BString(name), fields.As<IFields>().Get(), nullptr, nullptr, nullptr, table.Put());
    for (size_t r = 0; table && r < rowCount; ++r) {
        ComPtr<IRow> row;
        if (FAILED(table->CreateRow(row.Put())))
            break;
        for (size_t f = 0; f < fieldCount; ++f)
            row->put_Value(static_cast<LONG>(f + 1), f == 1 ? Variant(static_cast<double>(r)) : Variant(rows[r][f].c_str()));
        row->Store();
    }
    return table;
}

// The workspace's catalog "T" (Tag, LowPS, Sensor) of three rows and its table "Secret".
ComPtr<ITable> Catalog(ComPtr<IFeatureWorkspace>* workspace)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    ComPtr<IUnknown> opened;
    if (!factory || FAILED(factory->Create(nullptr, BString(L"Fuzz"), nullptr, 0, name.Put())) ||
        FAILED(name.As<IName>()->Open(opened.Put())))
        return {};
    *workspace = QueryTo<IFeatureWorkspace>(opened.Get());
    const wchar_t* catalogFields[] = {L"Tag", L"LowPS", L"Sensor", nullptr};
    const std::wstring catalogRows[][3] = {{L"A", L"", L"A"}, {L"b", L"", L"*"}, {L"O'Brien", L"", L"B"}};
    const std::wstring* catalog[] = {catalogRows[0], catalogRows[1], catalogRows[2]};
    const wchar_t* secretFields[] = {L"Pw", L"Level", nullptr};
    const std::wstring secretRow[] = {c_secret, L""};
    const std::wstring* secret[] = {secretRow};
    TableOf(workspace->Get(), L"Secret", secretFields, secret, 1);
    return TableOf(workspace->Get(), L"T", catalogFields, catalog, 3);
}

// Reads up to c_maxRows rows; a secret among their first values is a finding.
void ReadRows(ICursor* cursor)
{
    ComPtr<IRow> row;
    for (int i = 0; cursor && i < c_maxRows && cursor->NextRow(row.Put()) == S_OK && row; ++i)
        for (LONG field = 0; field < 3; ++field) {
            Variant value;
            if (SUCCEEDED(row->get_Value(field, &value)) && value.vt == VT_BSTR && value.bstrVal &&
                std::wstring(value.bstrVal).find(c_secret) != std::wstring::npos)
                std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ComPtr<IFeatureWorkspace> workspace;
    static const ComPtr<ITable> table = Catalog(&workspace);
    if (!table || size > c_maxInput)
        return 0;
    const BString clause(Utf8ToWide(reinterpret_cast<const char*>(data), size).c_str());
    auto filter = Create<IQueryFilter>(CLSID_QueryFilter);
    filter->put_WhereClause(clause);
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(table->Search(filter.Get(), VARIANT_TRUE, cursor.Put())))
        ReadRows(cursor.Get());
    ComPtr<IQueryDef> definition;
    if (FAILED(workspace->CreateQueryDef(definition.Put())))
        return 0;
    definition->put_Tables(BString(L"T"));
    definition->put_SubFields(BString(L"Tag, Sensor, Tag"));
    definition->put_WhereClause(clause);
    if (SUCCEEDED(definition->Evaluate(cursor.Put())))
        ReadRows(cursor.Get());
    return 0;
}
