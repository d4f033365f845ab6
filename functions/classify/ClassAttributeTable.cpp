/*
 * Builds an in-memory attribute table that ties the pixel values of a classified raster to class
 * labels, names and colours. CreateAndFillTable opens a workspace, creates the table there from
 * the static field list, then appends one row per class through an insert cursor. The field list
 * and the row writer are tied by position alone, so a change in one needs the matching change in
 * the other.
 */
#include "functions/classify/ClassAttributeTable.h"

#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/RequireInterface.h"

namespace {

struct FieldRow {
    const wchar_t* name;
    toviFieldType type;
    bool nullable;
};

// InsertClasses addresses these fields by index, from Value at 1 to Blue at 6, so a field added or
// moved here shifts the columns it writes.
constexpr FieldRow c_fields[] = {
    {L"OID", toviFieldTypeOID, false},          {L"Value", toviFieldTypeInteger, true},
    {L"Classvalue", toviFieldTypeInteger, true}, {L"Class_name", toviFieldTypeString, true},
    {L"Red", toviFieldTypeInteger, true},        {L"Green", toviFieldTypeInteger, true},
    {L"Blue", toviFieldTypeInteger, true},
};

ComPtr<IFields> ClassFields()
{
    auto fields = CreateObject<IFieldsEdit>(CLSID_Fields);
    for (const FieldRow& row : c_fields) {
        auto field = CreateObject<IFieldEdit>(CLSID_Field);
        const BString name(row.name);
        ThrowIfFailed(field->put_Name(name));
        ThrowIfFailed(field->put_Type(row.type));
        ThrowIfFailed(field->put_IsNullable(row.nullable ? VARIANT_TRUE : VARIANT_FALSE));
        ThrowIfFailed(field->put_AliasName(name));
        ThrowIfFailed(fields->AddField(field.As<IField>().Get()));
    }
    return fields.As<IFields>();
}

ComPtr<IFeatureWorkspace> NewWorkspace()
{
    auto factory = CreateObject<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    // The factory hands back only a name object; the workspace itself comes from opening that name
    // through IName.
    ThrowIfFailed(factory->Create(nullptr, BString(L"MyInMemWs"), nullptr, 0, name.Put()));
    ComPtr<IUnknown> workspace;
    ComPtr<IName> opener;
    ThrowIfFailed(RequireInterface(name.Get(), &opener));
    ThrowIfFailed(opener->Open(workspace.Put()));
    ComPtr<IFeatureWorkspace> tables = QueryTo<IFeatureWorkspace>(workspace.Get());
    if (!tables)
        ThrowIfFailed(E_FAIL);
    return tables;
}

// The value the classifier of definition writes for its class i.
LONG PixelValue(const ClassifierDefinition& definition, size_t i)
{
    // With class values 10, 20 and 30, the second class gets 1 under maximum likelihood and 20
    // under support vector, the same number Classifier::Classify returns for it.
    const bool positions = definition.classifierType == MaximumLikelihoodClassifier || definition.classifierType == IsoClusterClassifier;
    return positions ? static_cast<LONG>(i) : definition.classes[i].classValue;
}

HRESULT InsertClasses(const ClassifierDefinition& definition, ITable* table)
{
    const std::vector<MLClassItem>& classes = definition.classes;
    ComPtr<ICursor> cursor;
    HRESULT hr = table->Insert(VARIANT_TRUE, cursor.Put());
    if (FAILED(hr))
        return hr;
    for (size_t i = 0; i < classes.size(); ++i) {
        const MLClassItem& item = classes[i];
        ComPtr<IRowBuffer> row;
        if (FAILED(hr = table->CreateRowBuffer(row.Put())))
            return hr;
        // Index 0 is the object ID and is not set here. Value and Classvalue are separate columns
        // because they differ wherever the classifier answers positions.
        row->put_Value(1, Variant(PixelValue(definition, i), VT_I4));
        row->put_Value(2, Variant(item.classValue, VT_I4));
        row->put_Value(3, Variant(item.className.c_str()));
        row->put_Value(4, Variant(static_cast<LONG>(item.red), VT_I4));
        row->put_Value(5, Variant(static_cast<LONG>(item.green), VT_I4));
        row->put_Value(6, Variant(static_cast<LONG>(item.blue), VT_I4));
        if (FAILED(hr = cursor->InsertRow(row.Get(), nullptr)))
            return hr;
    }
    // The rows are committed now rather than when the cursor goes, so that a failure is seen.
    const HRESULT flushed = cursor->Flush();
    // A cursor that does not implement Flush is not a failure, since each row has already gone
    // through InsertRow.
    return flushed == E_NOTIMPL ? S_OK : flushed;
}

}  // namespace

HRESULT CreateAndFillTable(const ClassifierDefinition& definition, ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    return GuardedCall([&] {
        ComPtr<IFeatureWorkspace> workspace = NewWorkspace();
        ThrowIfFailed(workspace->CreateTable(BString(L"ClassTable"), ClassFields().Get(), nullptr, nullptr, nullptr,
                                             table));
        if (definition.classes.empty())
            return E_FAIL;
        return InsertClasses(definition, *table);
    });
}
