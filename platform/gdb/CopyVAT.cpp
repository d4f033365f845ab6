/*
 * Copies a table in two stages: first a new table is created from the source's field list, then
 * the rows go through one row buffer into an insert cursor. Values travel by a map from source
 * field index to target field index, built from the fields the new table reports. The helpers
 * throw failed HRESULTs, so they must run inside GuardedCall, where CopyVAT gets a code back and
 * can undo the creation.
 */
#include "platform/gdb/CopyVAT.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"

#include <vector>

namespace {

// For each field of from, its position in to by name; -1 for object IDs (the new table numbers its
// rows itself) and for fields to lacks.
std::vector<LONG> TargetPositions(IFields* from, IFields* to)
{
    LONG count = 0;
    ThrowIfFailed(from->get_FieldCount(&count));
    // Source fields OID, Value, Count and target fields OID, Count, Value give {-1, 2, 1}.
    std::vector<LONG> positions(static_cast<size_t>(count), -1);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        ThrowIfFailed(from->get_Field(i, field.Put()));
        BString name;
        toviFieldType type = toviFieldTypeOID;
        ThrowIfFailed(field->get_Name(&name));
        ThrowIfFailed(field->get_Type(&type));
        if (type != toviFieldTypeOID)
            ThrowIfFailed(to->FindField(name, &positions[static_cast<size_t>(i)]));
    }
    return positions;
}

void CopyRows(ITable* from, const std::vector<LONG>& positions, ITable* to)
{
    ComPtr<ICursor> rows, insert;
    ComPtr<IRowBuffer> buffer;
    ThrowIfFailed(from->Search(nullptr, VARIANT_TRUE, rows.Put()));
    ThrowIfFailed(to->Insert(VARIANT_TRUE, insert.Put()));
    // One buffer serves all rows: each mapped position is written again for each row, so no value
    // of the row before stays there.
    ThrowIfFailed(to->CreateRowBuffer(buffer.Put()));
    if (!rows || !insert || !buffer)
        throw E_FAIL;
    for (ComPtr<IRow> row; rows->NextRow(row.Put()) == S_OK && row;) {
        for (size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] < 0)
                continue;
            Variant value;
            ThrowIfFailed(row->get_Value(static_cast<LONG>(i), &value));
            ThrowIfFailed(buffer->put_Value(positions[i], value));
        }
        ThrowIfFailed(insert->InsertRow(buffer.Get(), nullptr));
    }
    // Flushing within the guarded call lets a failed write of buffered rows still remove the
    // table.
    ThrowIfFailed(insert->Flush());
}

}  // namespace

HRESULT CopyVAT(ITable* table, LPCWSTR name, LPCWSTR configurationKeyword, IWorkspace* workspace, IDataset** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    auto tables = QueryTo<IFeatureWorkspace>(workspace);
    if (!table || !name || !*name || !tables)
        return E_INVALIDARG;
    ComPtr<IFields> fields;
    ComPtr<ITable> made;
    HRESULT hr = table->get_Fields(fields.Put());
    if (SUCCEEDED(hr))
        hr = tables->CreateTable(BString(name), fields.Get(), nullptr, nullptr,
                                 BString(configurationKeyword ? configurationKeyword : L""), made.Put());
    // Nothing has been made yet at this point, so there is nothing to delete.
    if (FAILED(hr))
        return hr;
    hr = GuardedCall([&] {
        ComPtr<IFields> madeFields;
        ThrowIfFailed(made->get_Fields(madeFields.Put()));
        CopyRows(table, TargetPositions(fields.Get(), madeFields.Get()), made.Get());
        return made->QueryInterface(IID_IDataset, reinterpret_cast<void**>(copy));
    });
    // A copy cut short is no copy: the table made for it goes again.
    if (FAILED(hr))
        if (auto dataset = made.As<IDataset>())
            dataset->Delete();
    // The code of the failed copy is returned, whatever Delete gave.
    return hr;
}
