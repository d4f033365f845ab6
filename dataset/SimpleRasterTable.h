// A read-only raster attribute table that keeps no rows of its own: a table reader knows the
// fields, the number of rows and every value, and the table builds a row object from them on
// demand. Rows are identified by their position from 0 and carry the object ID -1. Searches
// take a set of row IDs and a where clause; selections are the platform's, by position; a copy
// goes into any workspace of tables. Every edit is refused.
#pragma once

#include "interfaces/gdb.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

#include <string>

class SimpleRasterTable final
    : public ComClass<SimpleRasterTable, ISimpleRasterTable, ITable, IObjectClass, IRasterTable, IDataset>,
      public ITableCapabilities {
public:
    explicit SimpleRasterTable(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SimpleRasterTable)

    // ITableCapabilities is implemented but not answered: its IUnknown is the object's.
    HRESULT QueryInterface(REFIID iid, void** out) override { return DelegatingQueryInterface(iid, out); }
    ULONG AddRef() override { return DelegatingAddRef(); }
    ULONG Release() override { return DelegatingRelease(); }

    // ISimpleRasterTable
    HRESULT Init(LPCWSTR name, IRasterTableReader* reader) override;

    // ITable and IClass
    HRESULT FindField(BSTR name, LONG* index) override;
    HRESULT get_Fields(IFields** fields) override;
    HRESULT get_Indexes(IIndexes** indexes) override;
    HRESULT AddField(IField* field) override;
    HRESULT DeleteField(IField* field) override;
    HRESULT AddIndex(IIndex*) override { return E_NOTIMPL; }
    HRESULT DeleteIndex(IIndex*) override { return E_NOTIMPL; }
    HRESULT get_HasOID(VARIANT_BOOL* hasOID) override;
    HRESULT get_OIDFieldName(BSTR* name) override;
    HRESULT get_CLSID(IUID** clsid) override;
    HRESULT get_EXTCLSID(IUID** clsid) override;
    HRESULT get_Extension(IUnknown** extension) override;
    HRESULT get_ExtensionProperties(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CreateRow(IRow**) override { return E_NOTIMPL; }
    // E_INVALIDARG for a position outside the reader's rows.
    HRESULT GetRow(LONG position, IRow** row) override;
    HRESULT GetRows(VARIANT rowIDs, VARIANT_BOOL recycling, ICursor** cursor) override;
    HRESULT CreateRowBuffer(IRowBuffer**) override { return E_NOTIMPL; }
    HRESULT UpdateSearchedRows(IQueryFilter*, IRow*) override { return E_NOTIMPL; }
    HRESULT DeleteSearchedRows(IQueryFilter*) override { return E_NOTIMPL; }
    HRESULT RowCount(IQueryFilter* filter, LONG* count) override;
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override;
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override;
    HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** cursor) override;
    // The rows filter selects as a selection of the platform (its IDs are row positions).
    HRESULT Select(IQueryFilter* filter, toviSelectionType type, toviSelectionOption option, IWorkspace* workspace,
                   ISelectionSet** selection) override;

    // IObjectClass
    HRESULT get_ObjectClassID(LONG* id) override;
    HRESULT get_RelationshipClasses(toviRelRole role, IEnumRelationshipClass** classes) override;
    HRESULT get_AliasName(BSTR* name) override;

    // ITableCapabilities
    HRESULT get_CanSelect(VARIANT_BOOL* canSelect) override;

    // IRasterTable
    HRESULT get_TableType(toviRasterTableTypeEnum* type) override;
    HRESULT get_PrimaryField(LONG* field) override;
    HRESULT put_PrimaryField(LONG field) override;

    // IDataset
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FullName(IName**) override { return E_FAIL; }
    HRESULT get_BrowseName(BSTR* name) override;
    HRESULT put_BrowseName(BSTR name) override;
    HRESULT get_Type(toviDatasetType* type) override;
    HRESULT get_Category(BSTR* category) override;
    HRESULT get_Subsets(IUnknown** subsets) override;
    HRESULT get_Workspace(IWorkspace** workspace) override;
    HRESULT get_PropertySet(IPropertySet** properties) override;
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override;
    // A table of the rows as they are now, name in workspace (one that holds tables).
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    HRESULT CanDelete(VARIANT_BOOL* canDelete) override;
    HRESULT Delete() override { return E_FAIL; }
    HRESULT CanRename(VARIANT_BOOL* canRename) override;
    HRESULT Rename(BSTR) override { return E_FAIL; }

private:
    HRESULT MakeRow(LONG position, IRow** row);
    void GetRow(LONG position, tagFieldValue* values, LONG count);

    ComPtr<IRasterTableReader> m_reader;
    ComPtr<IFields> m_fields;
    std::wstring m_name;
    std::wstring m_browseName;
    LONG m_primaryField = 1;
    LONG m_rowCount = 0;
};
