/*
 * Serves a raster attribute table whose values are fetched from a reader on request. Init takes
 * the fields and the row count from the reader; after that GetRow checks a position and MakeRow
 * packs the reader's values into a new row object. Search and GetRows hand out a cursor that holds
 * the table and a set of wanted record numbers. NextRow walks that set, has the table build each
 * row and drops those that fail the where clause. A cursor's setup has to run before its first
 * NextRow, and before Init the table has no reader and no rows.
 */
#include "dataset/SimpleRasterTable.h"

#include "interfaces/system.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/gdb/CopyVAT.h"
#include "platform/gdb/RecNumSet.h"
#include "platform/gdb/SqlQuery.h"
#include "runtime/CreateObject.h"
#include "runtime/EmptyEnum.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr HRESULT c_errorWhereClause = static_cast<HRESULT>(0x80040207);
constexpr HRESULT c_errorColumnNotFound = static_cast<HRESULT>(0x80040358);
constexpr HRESULT c_errorReadOnlyCursor = static_cast<HRESULT>(0x80041051);

// Clears the caller's pointer before any other work, so that a later failure leaves null and not a
// stale value. The argument must be the address of a pointer, since a pointer-sized null is
// written. Getters with nothing to give return its result directly: success with null.
HRESULT WriteNull(void* out)
{
    if (!out)
        return E_POINTER;
    *static_cast<void**>(out) = nullptr;
    return S_OK;
}

}  // namespace

// The cursor of one search: the wanted rows (record numbers, position + 1) and the parsed where
// clause with the field index and current value of each column it names.
class SimpleRasterTableCursor final : public ComClass<SimpleRasterTableCursor, ICursor> {
public:
    SimpleRasterTableCursor(SimpleRasterTable* table, LONG rowCount)
        : ComClass(nullptr), m_table(table), m_rowCount(rowCount), m_wanted(rowCount)
    {
        // Every row is wanted at first. SetupRows replaces this set with the listed rows,
        // KeepFilterIDs narrows it; with neither, the cursor walks the whole table.
        m_wanted.SetAll();
    }
    // VARIANT has no destructor, so a string or object still held from the last tested row has to
    // be released by hand.
    ~SimpleRasterTableCursor() override { ClearColumnValues(); }

    HRESULT FindField(BSTR name, LONG* index) override { return m_table->FindField(name, index); }
    HRESULT get_Fields(IFields** fields) override { return m_table->get_Fields(fields); }
    HRESULT NextRow(IRow** row) override;
    HRESULT UpdateRow(IRow*) override { return c_errorReadOnlyCursor; }
    HRESULT DeleteRow() override { return c_errorReadOnlyCursor; }
    HRESULT InsertRow(IRowBuffer*, VARIANT*) override { return c_errorReadOnlyCursor; }
    HRESULT Flush() override { return c_errorReadOnlyCursor; }

    HRESULT SetupRows(const VARIANT& rowIDs);
    HRESULT SetupSQLMemberVariables(IQueryFilter* filter);

private:
    // Adds the record number of row id to set; IDs outside the table are never held.
    void Want(RecNumSet* set, LONG id) const
    {
        if (id < m_rowCount)
            set->Add(id + 1);
    }
    HRESULT KeepFilterIDs(IQueryFilter* filter);
    HRESULT SetupColumns();
    bool RowPassesFilter(IRow* row);
    void ClearColumnValues();

    // A counted reference: the cursor stays usable after its caller has released the table.
    ComPtr<SimpleRasterTable> m_table;
    // Taken when the cursor is made. A later Init of the table does not change it; a position that
    // is then outside the table ends NextRow with E_FAIL.
    LONG m_rowCount;
    // Record numbers count from 1: row ID 0 is held as 1, row ID 4 as 5.
    RecNumSet m_wanted;
    // Null when the search has no where clause; every wanted row then passes.
    std::unique_ptr<SqlQuery> m_query;
    // Runs parallel to m_columnValues and to the types given to m_query: entry i of each belongs
    // to the same column.
    std::vector<LONG> m_columnFields;
    std::vector<VARIANT> m_columnValues;
};

HRESULT SimpleRasterTableCursor::SetupRows(const VARIANT& rowIDs)
{
    return GuardedCall([&] {
        // The IDs are the elements of the array's first dimension, whatever its other dimensions.
        SAFEARRAY* array = rowIDs.parray;
        // An array of smaller elements that claims to hold 32-bit IDs is refused, not read past its end.
        if (rowIDs.vt != (VT_ARRAY | VT_I4) || !array || SafeArrayGetDim(array) < 1 ||
            SafeArrayGetElemsize(array) != sizeof(LONG))
            return E_INVALIDARG;
        LONG lower = 0, upper = -1;
        ThrowIfFailed(SafeArrayGetLBound(array, 1, &lower));
        ThrowIfFailed(SafeArrayGetUBound(array, 1, &upper));
        void* data = nullptr;
        ThrowIfFailed(SafeArrayAccessData(array, &data));
        const LONG* first = static_cast<const LONG*>(data);
        // Both bounds are inclusive, and the difference is taken in 64 bits so that a wide span
        // cannot overflow a LONG. Bounds 5 and 7 give 7 - 5 + 1 = 3 IDs; bounds 0 and -1 give
        // none.
        const std::vector<LONG> ids(first, first + (static_cast<LONGLONG>(upper) - lower + 1));
        SafeArrayUnaccessData(array);
        // The constructor marked every row, so the set is emptied before the listed IDs go in. An
        // empty array therefore gives a cursor without rows.
        m_wanted.ClearAll();
        for (LONG id : ids)
            Want(&m_wanted, id);
        return S_OK;
    });
}

// Narrows the wanted rows to the filter's ID set. A filter that does not offer IQueryFilterFIDSet
// fails the search; one that answers success without a set leaves the wanted rows as they are.
HRESULT SimpleRasterTableCursor::KeepFilterIDs(IQueryFilter* filter)
{
    ComPtr<IQueryFilterFIDSet> withIDs;
    HRESULT hr = RequireInterface(filter, &withIDs);
    if (FAILED(hr))
        return hr;
    ComPtr<IFIDSet> ids;
    // A filter that cannot say which IDs it wants fails the search: going on without its set
    // would hand out rows the set may leave out.
    hr = withIDs->get_FIDSet(ids.Put());
    if (FAILED(hr) || !ids)
        return hr;
    // Collected apart and then intersected, so the IDs can only take rows away. With rows 0 to 9
    // wanted and IDs 2, 5 and 40 listed, Want skips 40 and rows 2 and 5 remain.
    RecNumSet listed(m_rowCount);
    // The ID set keeps its own read position, which an earlier walk may have moved.
    ids->Reset();
    LONG id = -1;
    while (ids->Next(&id) == S_OK)
        Want(&listed, id);
    m_wanted.And(listed);
    return S_OK;
}

// Prepares the two conditions a row has to meet. The ID set is applied to m_wanted at once; the
// where clause is only parsed here and tested row by row in NextRow. A null filter sets no
// condition.
HRESULT SimpleRasterTableCursor::SetupSQLMemberVariables(IQueryFilter* filter)
{
    if (!filter)
        return S_OK;
    HRESULT hr = KeepFilterIDs(filter);
    if (FAILED(hr))
        return hr;
    BSTR clause = nullptr;
    if (FAILED(hr = filter->get_WhereClause(&clause)))
        return hr;
    // A null BSTR and an empty one both mean no condition, and m_query stays null.
    const bool empty = !clause || !*clause;
    if (!empty)
        m_query = std::make_unique<SqlQuery>(clause);
    SysFreeString(clause);
    if (empty)
        return S_OK;
    // A query that only waits for its column types is no error yet: SetupColumns supplies them and
    // asks for validity again. Any other invalid clause is refused here.
    if (!m_query->IsValid() && m_query->GetReturnCode() != SqlQuery::c_returnColumnTypesPending) {
        m_query.reset();
        return c_errorWhereClause;
    }
    return SetupColumns();
}

// Resolves the clause's columns to field indexes once per search, so that an unknown column fails
// the search itself and not its first row.
HRESULT SimpleRasterTableCursor::SetupColumns()
{
    ComPtr<IFields> fields;
    HRESULT hr = m_table->get_Fields(fields.Put());
    if (FAILED(hr))
        return hr;
    ClearColumnValues();
    std::vector<std::wstring> names;
    m_query->QueryExpressionColumns(&names);
    std::vector<toviFieldType> types;
    m_columnFields.clear();
    for (const std::wstring& name : names) {
        if (name.empty())
            continue;
        BSTR text = SysAllocStringLen(name.c_str(), static_cast<UINT>(name.size()));
        if (!text)
            return E_OUTOFMEMORY;
        LONG index = -1;
        hr = fields->FindField(text, &index);
        SysFreeString(text);
        if (FAILED(hr))
            return hr;
        // FindField can succeed without finding the column; a negative index says so.
        if (index < 0)
            return c_errorColumnNotFound;
        ComPtr<IField> field;
        toviFieldType type = toviFieldTypeInteger;
        if (FAILED(hr = fields->get_Field(index, field.Put())) || FAILED(hr = field->get_Type(&type)))
            return hr;
        types.push_back(type);
        m_columnFields.push_back(index);
        // An empty VARIANT keeps the place until RowPassesFilter reads a row's value into it.
        m_columnValues.push_back(VARIANT{});
    }
    // The query can be judged only once it knows the types, so IsValid is asked after this call,
    // even for a clause that was valid before it.
    m_query->SetColumnTypes(types);
    if (m_query->IsValid())
        return S_OK;
    m_query.reset();
    return c_errorWhereClause;
}

bool SimpleRasterTableCursor::RowPassesFilter(IRow* row)
{
    if (!row)
        return false;
    if (!m_query)
        return true;
    for (size_t i = 0; i < m_columnFields.size(); ++i) {
        // The VARIANT still holds the previous row's value, which would leak if it were
        // overwritten.
        VariantClear(&m_columnValues[i]);
        // A value that cannot be read takes part in the test as VT_EMPTY.
        if (FAILED(row->get_Value(m_columnFields[i], &m_columnValues[i])))
            VariantInit(&m_columnValues[i]);
    }
    return m_query->EvaluateExpression(m_columnValues);
}

void SimpleRasterTableCursor::ClearColumnValues()
{
    for (VARIANT& value : m_columnValues)
        VariantClear(&value);
    m_columnValues.clear();
}

// Goes on from where the last call stopped in m_wanted and passes over rows that fail the filter.
// The end is S_FALSE with a null row. A row the table cannot build gives E_FAIL and is not skipped
// silently.
HRESULT SimpleRasterTableCursor::NextRow(IRow** row)
{
    if (HRESULT hr = WriteNull(row); FAILED(hr))
        return hr;
    try {
        // A number below 1 means the set is used up. Record number 5 asks the table for position
        // 4.
        for (LONG number = m_wanted.GetNext(); number >= 1; number = m_wanted.GetNext()) {
            ComPtr<IRow> found;
            if (FAILED(m_table->GetRow(number - 1, found.Put())) || !found)
                return E_FAIL;
            if (RowPassesFilter(found.Get())) {
                *row = found.Detach();
                return S_OK;
            }
        }
        return S_FALSE;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

SimpleRasterTable::SimpleRasterTable(IUnknown* outer) : ComClass(outer)
{
    // Stands in until Init brings the reader's fields, so that get_Fields has a collection to
    // give.
    CreateObject(CLSID_Fields, &m_fields);
}

// A failed Init keeps the table as it was: the fields of one reader with the rows of another
// would build rows from values that do not belong to their fields. A reader without fields, or
// with a negative row count, describes no table.
HRESULT SimpleRasterTable::Init(LPCWSTR name, IRasterTableReader* reader)
{
    if (!reader)
        return E_INVALIDARG;
    ComPtr<IFields> fields;
    HRESULT hr = reader->get_Fields(fields.Put());
    if (FAILED(hr))
        return hr;
    LONG rowCount = 0;
    if (FAILED(hr = reader->get_RowCount(&rowCount)))
        return hr;
    if (!fields || rowCount < 0)
        return E_FAIL;
    try {
        m_name.assign(name ? name : L"");
        // Init also resets the browse name, dropping one set through put_BrowseName.
        m_browseName = m_name;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_fields = std::move(fields);
    m_rowCount = rowCount;
    m_reader = ComPtr<IRasterTableReader>(reader);
    return S_OK;
}

HRESULT SimpleRasterTable::FindField(BSTR name, LONG* index)
{
    if (!index)
        return E_POINTER;
    return m_fields ? m_fields->FindField(name, index) : E_FAIL;
}

HRESULT SimpleRasterTable::get_Fields(IFields** fields)
{
    if (!fields)
        return E_POINTER;
    m_fields.CopyTo(fields);
    return S_OK;
}

HRESULT SimpleRasterTable::get_Indexes(IIndexes** indexes)
{
    // A null argument is reported ahead of the missing support, as in AddField, DeleteField and
    // Insert.
    return indexes ? E_NOTIMPL : E_POINTER;
}

HRESULT SimpleRasterTable::AddField(IField* field)
{
    return field ? E_NOTIMPL : E_POINTER;
}

HRESULT SimpleRasterTable::DeleteField(IField* field)
{
    return field ? E_NOTIMPL : E_POINTER;
}

HRESULT SimpleRasterTable::get_HasOID(VARIANT_BOOL* hasOID)
{
    if (!hasOID)
        return E_POINTER;
    // Without a successful Init there is no reader to ask.
    if (!m_reader)
        return E_FAIL;
    return m_reader->get_HasOID(hasOID);
}

HRESULT SimpleRasterTable::get_OIDFieldName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    if (!m_reader)
        return E_FAIL;
    return m_reader->get_OIDFieldName(name);
}

HRESULT SimpleRasterTable::get_CLSID(IUID** clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = nullptr;
    // Kept local until every step has succeeded, so that no half-prepared identifier reaches the
    // caller.
    ComPtr<IUID> uid;
    HRESULT hr = CreateObject(CLSID_UID, &uid);
    ComPtr<IUIDAdmin> admin;
    if (SUCCEEDED(hr))
        hr = uid.As(&admin);
    // No class identifier is ever set: the table answers the null one.
    if (SUCCEEDED(hr))
        hr = admin->put_GUID(&GUID_NULL);
    if (SUCCEEDED(hr))
        *clsid = uid.Detach();
    return hr;
}

HRESULT SimpleRasterTable::get_EXTCLSID(IUID** clsid)
{
    return WriteNull(clsid);
}

HRESULT SimpleRasterTable::get_Extension(IUnknown** extension)
{
    return WriteNull(extension);
}

HRESULT SimpleRasterTable::GetRow(LONG position, IRow** row)
{
    if (HRESULT hr = WriteNull(row); FAILED(hr))
        return hr;
    if (!m_reader || !m_fields)
        return E_FAIL;
    // The reader is asked only for its own rows: a position outside them would have it read
    // past its data.
    if (position < 0 || position >= m_rowCount)
        return E_INVALIDARG;
    // MakeRow allocates a vector, and a C++ exception must not cross the COM interface.
    try {
        return MakeRow(position, row);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The reader's value of every one of count fields of the row at position.
void SimpleRasterTable::GetRow(LONG position, tagFieldValue* values, LONG count)
{
    // The caller makes sure that m_reader is set and that values has room for count entries.
    for (LONG field = 0; field < count; ++field)
        m_reader->GetValue(position, field, &values[field]);
}

// The reader's values, one per field, go into a blob the row takes them over from; they are
// cleared here only when no row took them.
HRESULT SimpleRasterTable::MakeRow(LONG position, IRow** row)
{
    LONG count = 0;
    HRESULT hr = m_fields->get_FieldCount(&count);
    if (FAILED(hr))
        return hr;
    // The entries start out zeroed, that is as VT_EMPTY, so the clearing on failure also works for
    // those never filled. A negative field count is taken as no fields.
    std::vector<tagFieldValue> values(static_cast<size_t>(std::max<LONG>(count, 0)));
    GetRow(position, values.data(), count);
    ComPtr<IMemoryBlobStream> blob;
    ComPtr<IRowSetup> setup;
    hr = CreateObject(CLSID_MemoryBlobStream, &blob);
    // This copies the raw bytes without adding references: the blob and the vector now point to
    // the same strings and objects, and only one side may release them.
    if (SUCCEEDED(hr))
        hr = blob->Write(values.data(), static_cast<ULONG>(values.size() * sizeof(tagFieldValue)), nullptr);
    if (SUCCEEDED(hr))
        hr = CreateObject(CLSID_Object, &setup);
    // The row gets the object ID -1 whatever its position, so it cannot be found again through its
    // ID.
    if (SUCCEEDED(hr))
        hr = setup->Setup(static_cast<ITable*>(this), -1, blob.Get(), m_fields.Get());
    if (FAILED(hr)) {
        for (tagFieldValue& value : values)
            VariantClear(&value.value);
        return hr;
    }
    // From here the row owns the values; clearing them on a failure below would release them
    // twice.
    ComPtr<IRow> made;
    if (FAILED(hr = require_interface::QueryCode(setup.Get(), &made, true)))
        return hr;
    *row = made.Detach();
    return S_OK;
}

HRESULT SimpleRasterTable::GetRows(VARIANT rowIDs, VARIANT_BOOL, ICursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    if (rowIDs.vt != (VT_ARRAY | VT_I4))
        return E_INVALIDARG;
    *cursor = nullptr;
    auto* made = new (std::nothrow) SimpleRasterTableCursor(this, m_rowCount);
    if (!made)
        return E_OUTOFMEMORY;
    // Holds the cursor until Detach, so that a failed setup releases it on return.
    ComPtr<ICursor> owned = ComPtr<ICursor>::Adopt(made);
    HRESULT hr = made->SetupRows(rowIDs);
    if (hr == S_OK)
        *cursor = owned.Detach();
    return hr;
}

// Without a filter the count from Init is enough. With one, a cursor has to build and test each
// wanted row, so the cost grows with the table.
HRESULT SimpleRasterTable::RowCount(IQueryFilter* filter, LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    if (!filter) {
        *count = m_rowCount;
        return S_OK;
    }
    ComPtr<ICursor> cursor;
    HRESULT hr = Search(filter, VARIANT_TRUE, cursor.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IRow> row;
    while (cursor->NextRow(row.Put()) == S_OK && row)
        ++*count;
    return S_OK;
}

// The recycling flag is ignored: each NextRow returns a row object of its own, which stays valid
// after the next call.
HRESULT SimpleRasterTable::Search(IQueryFilter* filter, VARIANT_BOOL, ICursor** cursor)
{
    if (HRESULT hr = WriteNull(cursor); FAILED(hr))
        return hr;
    auto* made = new (std::nothrow) SimpleRasterTableCursor(this, m_rowCount);
    if (!made)
        return E_OUTOFMEMORY;
    ComPtr<ICursor> owned = ComPtr<ICursor>::Adopt(made);
    HRESULT hr;
    // Parsing the clause and filling the column lists allocate memory, and their exceptions must
    // stop here.
    try {
        hr = made->SetupSQLMemberVariables(filter);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (hr == S_OK)
        *cursor = owned.Detach();
    return hr;
}

// Gives the same cursor as Search: its rows can be read, but UpdateRow, DeleteRow, InsertRow and
// Flush on it return c_errorReadOnlyCursor.
HRESULT SimpleRasterTable::Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    return Search(filter, recycling, cursor);
}

HRESULT SimpleRasterTable::Insert(VARIANT_BOOL, ICursor** cursor)
{
    return cursor ? E_NOTIMPL : E_POINTER;
}

HRESULT SimpleRasterTable::Select(IQueryFilter* filter, toviSelectionType type, toviSelectionOption option,
                                  IWorkspace* workspace, ISelectionSet** selection)
{
    if (HRESULT hr = WriteNull(selection); FAILED(hr))
        return hr;
    // ThrowIfFailed leaves the lambda at the first failing step, and GuardedCall turns that into
    // the returned HRESULT; the selection pointer is already null by then.
    return GuardedCall([&] {
        ComPtr<ISelectionSetImpl> made;
        ThrowIfFailed(CreateObject(CLSID_FileSelection, &made));
        ThrowIfFailed(made->Init(static_cast<ITable*>(this), filter, type, option, workspace));
        return made->QueryInterface(IID_ISelectionSet, reinterpret_cast<void**>(selection));
    });
}

HRESULT SimpleRasterTable::get_ObjectClassID(LONG* id)
{
    return GetOut(-1, id);
}

HRESULT SimpleRasterTable::get_RelationshipClasses(toviRelRole, IEnumRelationshipClass** classes)
{
    if (!classes)
        return E_POINTER;
    // The caller gets an enumerator it can walk without a null check, and S_FALSE tells it that
    // there are no classes.
    HRESULT hr = EmptyEnum<IEnumRelationshipClass, IRelationshipClass>::Create(classes);
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT SimpleRasterTable::get_AliasName(BSTR* name)
{
    // Nulled although the call is not supported, so that a caller which frees the string
    // regardless frees null.
    if (HRESULT hr = WriteNull(name); FAILED(hr))
        return hr;
    return E_NOTIMPL;
}

HRESULT SimpleRasterTable::get_CanSelect(VARIANT_BOOL* canSelect)
{
    // Rows can be selected exactly when the reader reports an object ID field; before Init this is
    // E_FAIL as well.
    return get_HasOID(canSelect);
}

HRESULT SimpleRasterTable::get_TableType(toviRasterTableTypeEnum* type)
{
    return GetOut(toviRasterTableTypeAttribute, type);
}

HRESULT SimpleRasterTable::get_PrimaryField(LONG* field)
{
    return GetOut(m_primaryField, field);
}

HRESULT SimpleRasterTable::put_PrimaryField(LONG field)
{
    // Stored unchecked and handed back by get_PrimaryField; no other method of the table uses it.
    m_primaryField = field;
    return S_OK;
}

HRESULT SimpleRasterTable::get_Name(BSTR* name)
{
    return GetOutText(m_name, name);
}

HRESULT SimpleRasterTable::get_BrowseName(BSTR* name)
{
    return GetOutText(m_browseName, name);
}

HRESULT SimpleRasterTable::put_BrowseName(BSTR name)
{
    try {
        // A null name becomes the empty one. m_name, which get_Name answers, stays as Init set it.
        m_browseName.assign(name ? name : L"");
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT SimpleRasterTable::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTTable, type);
}

HRESULT SimpleRasterTable::get_Category(BSTR* category)
{
    return GetOutText(L"Raster Attribute Table", category);
}

HRESULT SimpleRasterTable::get_Subsets(IUnknown** subsets)
{
    // S_OK with null: the call succeeds, so callers have to test the pointer, as with
    // get_Workspace and get_PropertySet.
    return WriteNull(subsets);
}

HRESULT SimpleRasterTable::get_Workspace(IWorkspace** workspace)
{
    return WriteNull(workspace);
}

HRESULT SimpleRasterTable::get_PropertySet(IPropertySet** properties)
{
    return WriteNull(properties);
}

HRESULT SimpleRasterTable::CanCopy(VARIANT_BOOL* canCopy)
{
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, canCopy);
}

HRESULT SimpleRasterTable::Copy(BSTR name, IWorkspace* workspace, IDataset** copy)
{
    // The copy is made through the table's own ITable interface, so it goes through the same reads
    // as any other caller.
    return CopyVAT(static_cast<ITable*>(this), name, L"DEFAULTS", workspace, copy);
}

HRESULT SimpleRasterTable::CanDelete(VARIANT_BOOL* canDelete)
{
    if (!canDelete)
        return E_POINTER;
    *canDelete = VARIANT_FALSE;
    // The refusal is told twice, by VARIANT_FALSE and by S_FALSE; a caller testing with SUCCEEDED
    // has to look at the flag.
    return S_FALSE;
}

HRESULT SimpleRasterTable::CanRename(VARIANT_BOOL* canRename)
{
    // Renaming is refused in the same form as deleting, so a change to CanDelete changes this
    // answer too.
    return CanDelete(canRename);
}
