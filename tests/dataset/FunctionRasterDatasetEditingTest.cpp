// Editing the definition of a function raster dataset: the write-back into the parent-table row
// of a temporary dataset (against a recording stand-in table), the refused edits and the
// capability answers.
#include "dataset/FunctionRasterDataset.h"
#include "interfaces/gdb.h"
#include "platform/framework/Variant.h"
#include "runtime/Unknown.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/DebugLines.h"

#include <chrono>

namespace {

// What the parent table was asked, in order.
using Log = std::vector<std::wstring>;

class RecordingRasterValue final : public ComClass<RecordingRasterValue, IRasterValue> {
public:
    ComPtr<IName> name;
    ComPtr<IEnvelope> extent;

    RecordingRasterValue() : ComClass(nullptr) {}
    HRESULT get_RasterDatasetName(IName** out) override { return name.CopyTo(out), S_OK; }
    HRESULT putref_RasterDatasetName(IName* value) override { return name = ComPtr<IName>(value), S_OK; }
    HRESULT get_Extent(IEnvelope** out) override { return extent.CopyTo(out), S_OK; }
    HRESULT putref_Extent(IEnvelope* value) override { return extent = ComPtr<IEnvelope>(value), S_OK; }
};

class RecordingRow final : public ComClass<RecordingRow, IRow> {
public:
    RecordingRow(Log* log, IUnknown* rasterValue, LONG rasterField)
        : ComClass(nullptr), m_log(log), m_value(rasterValue), m_rasterField(rasterField) {}
    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        m_log->push_back(L"get " + std::to_wstring(index));
        VariantInit(value);
        if (index != m_rasterField)
            return E_INVALIDARG;
        return VariantCopy(value, &m_value);
    }
    HRESULT put_Value(LONG index, VARIANT value) override
    {
        m_log->push_back(L"put " + std::to_wstring(index) + L" vt " + std::to_wstring(value.vt));
        if (value.vt == VT_R8)
            stamp = value.dblVal;
        return S_OK;
    }
    double stamp = 0.0;

private:
    Log* m_log;
    Variant m_value;
    LONG m_rasterField;
};

class RecordingCursor final : public ComClass<RecordingCursor, ICursor> {
public:
    RecordingCursor(Log* log, ComPtr<RecordingRow> row) : ComClass(nullptr), m_log(log), m_row(std::move(row)) {}
    HRESULT NextRow(IRow** row) override
    {
        *row = static_cast<IRow*>(m_row.Get());
        if (*row)
            (*row)->AddRef();
        m_row = nullptr;
        return *row ? S_OK : S_FALSE;
    }
    HRESULT UpdateRow(IRow*) override
    {
        m_log->push_back(L"UpdateRow");
        return S_OK;
    }

private:
    Log* m_log;
    ComPtr<RecordingRow> m_row;
};

// A table of the fields given (OBJECTID first) with one row whose raster field holds a raster
// value. Its full name opens the table itself again, or what stands under that name instead.
class RecordingTable final : public ComClass<RecordingTable, ITable, IDataset> {
public:
    Log log;
    ComPtr<IUnknown> standingInstead;
    std::vector<std::wstring> fields;
    ComPtr<RecordingRasterValue> rasterValue = ComPtr<RecordingRasterValue>::Adopt(new RecordingRasterValue());
    ComPtr<RecordingRow> lastRow;
    // What the raster field holds in place of the raster value, when set.
    ComPtr<IUnknown> heldInstead;

    explicit RecordingTable(std::vector<std::wstring> names) : ComClass(nullptr), fields(std::move(names)) {}

    HRESULT FindField(BSTR name, LONG* index) override
    {
        *index = -1;
        for (size_t i = 0; i < fields.size(); ++i)
            if (wcscasecmp(fields[i].c_str(), name) == 0)
                *index = static_cast<LONG>(i);
        return S_OK;
    }
    HRESULT get_OIDFieldName(BSTR* name) override { return (*name = SysAllocString(L"OBJECTID")), S_OK; }
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL, ICursor** cursor) override
    {
        BString where, subFields;
        filter->get_WhereClause(&where);
        filter->get_SubFields(&subFields);
        log.push_back(L"Update where " + std::wstring(where) + L" fields " + std::wstring(subFields));
        LONG rasterField = -1;
        FindField(BString(L"Raster"), &rasterField);
        IUnknown* held = heldInstead ? heldInstead.Get() : static_cast<IRasterValue*>(rasterValue.Get());
        lastRow = ComPtr<RecordingRow>::Adopt(new RecordingRow(&log, held, rasterField));
        *cursor = new RecordingCursor(&log, lastRow);
        return S_OK;
    }

    HRESULT get_FullName(IName** name) override;
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_BrowseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType* type) override { return (*type = toviDTTable), S_OK; }
    HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Subsets(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
    HRESULT get_PropertySet(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CanCopy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT CanDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Delete() override { return E_NOTIMPL; }
    HRESULT CanRename(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }
};

// Like a real table name it does not keep the table alive (the test does): the table's raster value
// holds the dataset's name, which holds this name.
class TableName final : public ComClass<TableName, IName> {
public:
    explicit TableName(RecordingTable* table) : ComClass(nullptr), m_table(table) {}
    HRESULT put_NameString(BSTR) override { return S_OK; }
    HRESULT get_NameString(BSTR*) override { return E_NOTIMPL; }
    HRESULT Open(IUnknown** opened) override
    {
        *opened = m_table->standingInstead ? m_table->standingInstead.Get() : static_cast<ITable*>(m_table);
        (*opened)->AddRef();
        return S_OK;
    }

private:
    RecordingTable* m_table;
};

HRESULT RecordingTable::get_FullName(IName** name)
{
    *name = new TableName(this);
    return S_OK;
}

// Any raster serves: a one-band in-memory dataset through the identity function.
ComPtr<IFunctionRasterDataset2> TemporaryDataset(const TestFolder& folder)
{
    WriteGeoTiff(folder, TiffSpec{L"small.tif", 4, 3, 1, PT_UCHAR, 0, 0, 1, {}, [](LONG, LONG x, LONG) { return x; }});
    return BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), OpenGeoTiff(folder, L"small.tif").Get());
}

ComPtr<IRasterDatasetNameEx> LinkOf(IFunctionRasterDataset2* dataset)
{
    ComPtr<IName> name;
    EXPECT_EQ(S_OK, QueryTo<IDataset>(dataset)->get_FullName(name.Put()));
    return name.As<IRasterDatasetNameEx>();
}

}  // namespace

TEST(FunctionRasterDatasetEditingTest, ATemporaryDatasetRewritesTheRowOfItsParentTable)
{
    struct Case {
        const char* sentence;
        std::vector<std::wstring> fields;
        LONG parentOID;
        Log expected;
    };
    const Case cases[] = {
        {"the time stamp is stored before the raster field, in one row update",
         {L"OBJECTID", L"ItemTS", L"Raster"},
         17,
         {L"Update where OBJECTID = 17 fields ItemTS,Raster", L"put 1 vt 5", L"get 2", L"put 2 vt 13", L"UpdateRow"}},
        {"a table without a time stamp has only its raster field rewritten",
         {L"OBJECTID", L"Raster"},
         3,
         {L"Update where OBJECTID = 3 fields ItemTS,Raster", L"get 1", L"put 1 vt 13", L"UpdateRow"}},
        {"a dataset without a parent row leaves the table alone", {L"OBJECTID", L"Raster"}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        TestFolder folder;
        auto dataset = TemporaryDataset(folder);
        auto table = ComPtr<RecordingTable>::Adopt(new RecordingTable(c.fields));
        auto link = LinkOf(dataset.Get());
        ASSERT_TRUE(link);
        link->put_ParentOID(c.parentOID);
        link->put_RasterColumnName(BString(L"Raster"));
        ASSERT_EQ(S_OK, link->putref_ParentTable(table.Get()));

        const double now = 25569.0 + std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() / 86400.0;
        EXPECT_EQ(S_OK, dataset->AlterDefinition());
        EXPECT_EQ(c.expected, table->log);
        if (c.expected.empty())
            continue;
        ComPtr<IName> datasetName;
        dataset.As<IDataset>()->get_FullName(datasetName.Put());
        EXPECT_EQ(datasetName.Get(), table->rasterValue->name.Get());
        ASSERT_TRUE(table->rasterValue->extent);
        VARIANT_BOOL empty = VARIANT_FALSE;
        table->rasterValue->extent->get_IsEmpty(&empty);
        EXPECT_EQ(VARIANT_TRUE, empty);
        if (c.fields.size() == 3) {
            EXPECT_NEAR(now, table->lastRow->stamp, 5.0 / 86400.0);  // OLE date: days since 1899-12-30
        }
    }

    // A raster field that holds no raster value fails the write-back before the row is updated.
    TestFolder folder;
    auto dataset = TemporaryDataset(folder);
    auto table = ComPtr<RecordingTable>::Adopt(new RecordingTable({L"OBJECTID", L"Raster"}));
    table->heldInstead = Create<IUnknown>(CLSID_Envelope);
    auto link = LinkOf(dataset.Get());
    link->put_ParentOID(3);
    link->put_RasterColumnName(BString(L"Raster"));
    ASSERT_EQ(S_OK, link->putref_ParentTable(table.Get()));
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = dataset->AlterDefinition(); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ((Log{L"Update where OBJECTID = 3 fields ItemTS,Raster", L"get 1"}), table->log);
    EXPECT_EQ(1u, lines.size());
}

TEST(FunctionRasterDatasetEditingTest, PixelBandTableEditsAndPrivateHooksAreRefused)
{
    TestFolder folder;
    auto edit = TemporaryDataset(folder).As<IRasterDatasetEdit3>();
    auto schema = edit.As<IGeoDatasetSchemaEdit2>();
    auto hooks = edit.As<IRasterDatasetPrivate>();
    auto self = edit.As<IRasterDataset>();
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, edit.As<IDataset>()->get_Workspace(workspace.Put()));
    ASSERT_TRUE(workspace);
    VARIANT_BOOL untouched = 7;
    IUnknown* item = self.Get();
    IRasterDataset* inner = self.Get();
    const HRESULT answers[] = {
        edit->Mosaic(nullptr, 0.0),
        edit->MosaicBands(nullptr, 1, 0.0),
        edit->Erase(nullptr),
        edit->AlterColormap(nullptr),
        edit->DeleteColormap(),
        edit->AppendNewBand(),
        edit->get_CanAlterAttributeTable(&untouched),
        edit->AlterAttributeTable(nullptr),
        edit->DeleteAttributeTable(),
        edit->BuildAttributeTable(),
        schema->AlterResolution(1.0, 1.0, 0.0),
        schema->ConstructResolutions(nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        hooks->InnerItem(&item),
        hooks->put_Shared(VARIANT_TRUE),
        hooks->Init(self.Get(), nullptr),
        hooks->Inner(&inner),
        hooks->put_Workspace(nullptr),
    };
    for (HRESULT answer : answers)
        EXPECT_EQ(E_NOTIMPL, answer);
    EXPECT_EQ(7, untouched);
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(nullptr, inner);
    ComPtr<IWorkspace> after;
    edit.As<IDataset>()->get_Workspace(after.Put());
    EXPECT_EQ(workspace.Get(), after.Get()) << "a refused hook changes nothing";
    ComPtr<IRasterFunction> function;
    edit.As<IFunctionRasterDataset>()->get_Function(function.Put());
    EXPECT_TRUE(function) << "a refused hook leaves the binding";

    VARIANT_BOOL can = VARIANT_FALSE;
    EXPECT_EQ(S_OK, schema->get_CanAlterSpatialReference(&can));
    EXPECT_EQ(VARIANT_TRUE, can);
    can = VARIANT_FALSE;
    EXPECT_EQ(S_OK, schema->get_CanAlterGeodataXform(&can));
    EXPECT_EQ(VARIANT_TRUE, can);
    EXPECT_EQ(S_OK, edit.As<IRasterDataset3>()->get_CanWrite(&can));
    EXPECT_EQ(VARIANT_FALSE, can);
    EXPECT_EQ(E_POINTER, schema->get_CanAlterGeodataXform(nullptr));
    EXPECT_EQ(E_FAIL, Create<IGeoDatasetSchemaEdit>(CLSID_FunctionRasterDataset)->AlterSpatialReference(nullptr));
}

TEST(FunctionRasterDatasetEditingTest, TheParentTableIsTheOneItsNameLinksTo)
{
    TestFolder folder;
    auto dataset = TemporaryDataset(folder);
    auto* object = static_cast<FunctionRasterDataset*>(dataset.As<IRasterDataset3>().Get());
    ComPtr<ITable> found;
    EXPECT_FALSE(object->GetTable(found.Put()));
    EXPECT_FALSE(found);
    auto table = ComPtr<RecordingTable>::Adopt(new RecordingTable({L"OBJECTID", L"Raster"}));
    ASSERT_EQ(S_OK, LinkOf(dataset.Get())->putref_ParentTable(table.Get()));
    EXPECT_TRUE(object->GetTable(nullptr)) << "the table need not be handed out";
    ASSERT_TRUE(object->GetTable(found.Put()));
    EXPECT_EQ(QueryTo<IUnknown>(static_cast<ITable*>(table.Get())).Get(), QueryTo<IUnknown>(found.Get()).Get());

    // The name now opens what is no table: the name answers so, and the dataset is no table's item.
    table->standingInstead = Create<IUnknown>(CLSID_PropertySet);
    EXPECT_EQ(E_NOINTERFACE, LinkOf(dataset.Get())->get_ParentTable(found.Put()));
    EXPECT_FALSE(found);
    EXPECT_FALSE(object->GetTable(nullptr));
}
