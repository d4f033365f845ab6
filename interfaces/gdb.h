// Geodatabase tables, rows and cursors, query filters and raster values.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/geometry.h"
#include "platform/win/com.h"
#include "platform/win/oleauto.h"

// ---------------------------------------------------------------------------------------------
// Parent-table rows of datasets held in a table's raster field
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(ITable, "0E5D73CA-C4BE-40A8-9A59-551B4652BBA4")
TOVI_DECLARE_IID(ICursor, "F0439EE9-C7D6-48BB-BEEC-9FD698CF1A77")
TOVI_DECLARE_IID(IRow, "C74F9277-E03B-4AF6-AEDC-7FFB2E33D1BB")
TOVI_DECLARE_IID(IRowBuffer, "C5CCDA53-5868-46D4-9D50-FF34E0770F5F")
TOVI_DECLARE_IID(IQueryFilter, "5A6F1F46-147F-4846-A2A6-6D44AA0FE3AE")
TOVI_DECLARE_IID(IRasterValue, "67B922B7-7D84-49C6-9538-903C15E8CD4B")
TOVI_DECLARE_IID(IRasterDatasetNameEx, "0B55F6DF-6B75-47E3-B3CF-0FEC68E1680F")

TOVI_DECLARE_CLSID(QueryFilter, "2D56D396-3D30-49A9-8C53-DD34E8DD340A")

struct ICursor;
struct IRow;
struct IRowBuffer;
struct IQueryFilter;
struct IFields;
struct IField;
struct IIndex;
struct IIndexes;
struct ISelectionSet;

// How a selection is kept, and whether it is made from the rows of the filter alone
// (ITable::Select).
enum toviSelectionType : LONG { toviSelectionTypeIDSet = 1, toviSelectionTypeSnapshot = 2, toviSelectionTypeHybrid = 3 };
enum toviSelectionOption : LONG { toviSelectionOptionNormal = 1, toviSelectionOptionOnlyOne = 2, toviSelectionOptionEmpty = 3 };

// Operations with a body are those a table may leave out: they answer E_NOTIMPL unless the
// table implements them.
struct ITable : IUnknown {
    using InterfaceBase = IUnknown;
    // The position of the field of that name (ignoring case); -1 when there is none.
    virtual HRESULT FindField(BSTR name, LONG* index) = 0;
    virtual HRESULT get_Fields(IFields**) { return E_NOTIMPL; }
    virtual HRESULT get_Indexes(IIndexes**) { return E_NOTIMPL; }
    virtual HRESULT AddField(IField*) { return E_NOTIMPL; }
    virtual HRESULT DeleteField(IField*) { return E_NOTIMPL; }
    virtual HRESULT AddIndex(IIndex*) { return E_NOTIMPL; }
    virtual HRESULT DeleteIndex(IIndex*) { return E_NOTIMPL; }
    virtual HRESULT get_HasOID(VARIANT_BOOL*) { return E_NOTIMPL; }
    virtual HRESULT get_OIDFieldName(BSTR* name) = 0;
    virtual HRESULT get_CLSID(IUID**) { return E_NOTIMPL; }
    virtual HRESULT get_EXTCLSID(IUID**) { return E_NOTIMPL; }
    virtual HRESULT get_Extension(IUnknown**) { return E_NOTIMPL; }
    virtual HRESULT get_ExtensionProperties(IPropertySet**) { return E_NOTIMPL; }
    virtual HRESULT CreateRow(IRow**) { return E_NOTIMPL; }
    // The row at a position (an object ID).
    virtual HRESULT GetRow(LONG, IRow**) { return E_NOTIMPL; }
    // A cursor over the rows of the IDs given as VT_ARRAY | VT_I4.
    virtual HRESULT GetRows(VARIANT, VARIANT_BOOL, ICursor**) { return E_NOTIMPL; }
    // A row of no object ID yet, for ICursor::InsertRow.
    virtual HRESULT CreateRowBuffer(IRowBuffer**) { return E_NOTIMPL; }
    virtual HRESULT UpdateSearchedRows(IQueryFilter*, IRow*) { return E_NOTIMPL; }
    virtual HRESULT DeleteSearchedRows(IQueryFilter*) { return E_NOTIMPL; }
    // The number of rows the filter selects (every row for NULL).
    virtual HRESULT RowCount(IQueryFilter*, LONG*) { return E_NOTIMPL; }
    // A read cursor over the rows the filter selects (every row for NULL).
    virtual HRESULT Search(IQueryFilter*, VARIANT_BOOL, ICursor**) { return E_NOTIMPL; }
    // A cursor over the rows the filter selects (every row for NULL) whose rows may be changed
    // and stored back with UpdateRow. recycling is not used.
    virtual HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) = 0;
    virtual HRESULT Insert(VARIANT_BOOL, ICursor**) { return E_NOTIMPL; }
    virtual HRESULT Select(IQueryFilter*, toviSelectionType, toviSelectionOption, IWorkspace*, ISelectionSet**)
    {
        return E_NOTIMPL;
    }
};

// Operations with a body answer E_NOTIMPL unless the cursor implements them.
struct ICursor : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT FindField(BSTR, LONG*) { return E_NOTIMPL; }
    virtual HRESULT get_Fields(IFields**) { return E_NOTIMPL; }
    // The next row (NULL and S_FALSE at the end).
    virtual HRESULT NextRow(IRow** row) = 0;
    // Stores row's values in the table.
    virtual HRESULT UpdateRow(IRow* row) = 0;
    virtual HRESULT DeleteRow() { return E_NOTIMPL; }
    // Inserts the buffer's values as a new row; its object ID goes to oid (VT_I4) when given.
    virtual HRESULT InsertRow(IRowBuffer*, VARIANT*) { return E_NOTIMPL; }
    virtual HRESULT Flush() { return E_NOTIMPL; }
};

// The values of a row by field position.
struct IRowBuffer : IUnknown {
    using InterfaceBase = IUnknown;
    // E_INVALIDARG for an index outside the fields.
    virtual HRESULT get_Value(LONG index, VARIANT* value) = 0;
    virtual HRESULT put_Value(LONG index, VARIANT value) = 0;
};

// Operations with a body answer E_NOTIMPL unless the row implements them.
struct IRow : IRowBuffer {
    using InterfaceBase = IRowBuffer;
    // The object ID (-1 for a row buffer) and the table of the row.
    virtual HRESULT get_OID(LONG*) { return E_NOTIMPL; }
    virtual HRESULT get_Table(ITable**) { return E_NOTIMPL; }
    // Writes the row's values to its table (a row of no object ID yet becomes a new row).
    virtual HRESULT Store() { return E_NOTIMPL; }
    virtual HRESULT Delete() { return E_NOTIMPL; }
};

// A selection of rows: a where clause ("OBJECTID = 17") and the fields asked for, comma-separated
// ("*", the default, for all). The platform's filters also answer IQueryFilterFIDSet and IClone (a
// copy whose own settings change apart from the original's; it holds the same geometry, ID set and
// spatial reference objects).
struct IQueryFilter : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_WhereClause(BSTR* clause) = 0;
    virtual HRESULT put_WhereClause(BSTR clause) = 0;
    virtual HRESULT get_SubFields(BSTR* fields) = 0;
    virtual HRESULT put_SubFields(BSTR fields) = 0;
    // Adds a field to the sub-fields: nothing changes when they are "*" or list it already
    // (ignoring case). E_INVALIDARG for a NULL or empty name.
    virtual HRESULT AddField(BSTR name) = 0;
};

// The value of a raster field: the name of the raster dataset it holds and the part of it used
// (an empty envelope: all of it).
// A raster value may instead hold the raster dataset itself, with the storage definition it is
// to be kept with; a raster catalog row keeps such a value as it is (the dataset stays open).
struct IRasterValue : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterDatasetName(IName** name) = 0;
    virtual HRESULT putref_RasterDatasetName(IName* name) = 0;
    virtual HRESULT get_Extent(IEnvelope** extent) = 0;
    virtual HRESULT putref_Extent(IEnvelope* extent) = 0;
    // A value that only names its dataset may leave these out (E_NOTIMPL).
    virtual HRESULT get_RasterStorageDef(IRasterStorageDef**) { return E_NOTIMPL; }
    virtual HRESULT putref_RasterStorageDef(IRasterStorageDef*) { return E_NOTIMPL; }
    virtual HRESULT get_RasterDataset(IRasterDataset**) { return E_NOTIMPL; }
    virtual HRESULT putref_RasterDataset(IRasterDataset*) { return E_NOTIMPL; }
};

// The link of a dataset name to the table row that holds the dataset: the parent table, the
// object ID of the row (the raster ID) and the name of the raster field.
struct IRasterDatasetNameEx : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_RasterID(LONG id) = 0;
    // The parent row's object ID, -1 when there is none.
    virtual HRESULT get_RasterID(LONG* id) = 0;
    // A raster name of the row, where the table keeps one.
    virtual HRESULT put_RasterName(BSTR name) = 0;
    virtual HRESULT get_RasterName(BSTR* name) = 0;
    virtual HRESULT put_RasterColumnName(BSTR name) = 0;
    virtual HRESULT get_RasterColumnName(BSTR* name) = 0;
    // The text that identifies the dataset (its full path), as it stands: nothing is generated.
    virtual HRESULT put_Identity(BSTR identity) = 0;
    virtual HRESULT get_Identity(BSTR* identity) = 0;
    // The name's full path, as the dataset name's own full name.
    virtual HRESULT get_CompleteName(BSTR* name) = 0;
    virtual HRESULT put_ParentOID(LONG id) = 0;
    virtual HRESULT get_ParentOID(LONG* id) = 0;
    // NULL and S_OK when the name has no parent table or it cannot be opened.
    virtual HRESULT get_ParentTable(ITable** table) = 0;
    // The table's full name (IDataset) is kept; NULL forgets it. E_POINTER for a table without IDataset.
    virtual HRESULT putref_ParentTable(ITable* table) = 0;
    // An independent copy of the name whose datasets (this one and those of its inputs) are
    // named anew, so that no open dataset shares their full names.
    virtual HRESULT RenameTo(IName** renamed) = 0;
};

// ---------------------------------------------------------------------------------------------
// Raster attribute tables read through a table reader: fields, rows built from field values,
// ID sets of query filters, and the read-only table over a reader
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IField, "8D10FA2B-F981-4BBB-8A15-CF3AF07B7262")
TOVI_DECLARE_IID(IFieldEdit, "D15C17EE-49CE-4A77-823F-B8F2A844A694")
TOVI_DECLARE_IID(IFields, "747E5C9F-2284-4E33-A587-66DC99D5E46F")
TOVI_DECLARE_IID(IFieldsEdit, "26E295B7-BF68-4A9F-92D0-87B5214C83C7")
TOVI_DECLARE_IID(IGeometryDef, "248D3A89-0E3F-4E78-AAFD-9D9E4BB7E8C3")
TOVI_DECLARE_IID(IGeometryDefEdit, "42EFC647-A087-483C-A01D-3F542FEAF5E1")
TOVI_DECLARE_IID(IRasterTableReader, "877E07D6-86A7-48A2-9EFC-762BC3959B39")
TOVI_DECLARE_IID(IRowSetup, "BFF85C05-9C47-4321-826F-137CE1299822")
TOVI_DECLARE_IID(IRowIdentity, "9D386851-BA40-4DD3-9E28-9FECD70A6761")
TOVI_DECLARE_IID(ITableChanges, "10FF806E-916C-448F-8E81-C0457705EFD9")
TOVI_DECLARE_IID(IFIDSet, "FE5E31D8-14C0-4393-9F53-A76E9B8C7FD4")
TOVI_DECLARE_IID(IQueryFilterFIDSet, "AF4FD40F-99A9-469E-B6CF-15E0CFA33050")
TOVI_DECLARE_IID(IFIDSetOperator, "F39095C9-98EA-4126-8D15-BD1C85179930")
TOVI_DECLARE_IID(IClass, "88066E89-BE8F-4932-9946-8E27DF6504A1")
TOVI_DECLARE_IID(IObjectClass, "C56B3CC3-8A64-4D7D-A788-026F16FFCB89")
TOVI_DECLARE_IID(ITableCapabilities, "7EA90811-A6C0-42A9-B9DC-12EE8F2D3A0C")
TOVI_DECLARE_IID(IRasterTable, "AC760F7E-9BAA-4378-8F16-C01BB6F942F6")
TOVI_DECLARE_IID(ISimpleRasterTable, "99C50FEE-6183-4DD9-B712-A8B2C12911AC")
TOVI_DECLARE_IID(IRelationshipClass, "8C81230E-BA5B-40E6-8FDC-E9221C4A8EC3")
TOVI_DECLARE_IID(IEnumRelationshipClass, "768D5101-7CDC-4AEF-9AA7-CFA547154DAA")
TOVI_DECLARE_IID(ISelectionSet, "57C17003-D334-48C3-BC7D-C218B1D47297")
TOVI_DECLARE_IID(ISelectionSetImpl, "660D434C-A19A-45C5-8239-C374F1E6EFF7")

TOVI_DECLARE_CLSID(Field, "8988400E-43C3-45DC-902E-511267A37913")
TOVI_DECLARE_CLSID(Fields, "6858E6EF-C8D0-4201-BB26-7E1FA0302CDA")
TOVI_DECLARE_CLSID(GeometryDef, "3DA8DFB8-6F56-4196-B77F-6A528C2481C4")
TOVI_DECLARE_CLSID(Object, "3A1F5C0E-6B1D-4E7B-9C55-2F0D7E8A41C2")
TOVI_DECLARE_CLSID(FIDSet, "5B7C2E94-0D3F-4A61-8E2B-7C9A1D6F3E05")
// A selection of rows of a table (ISelectionSet), made through ISelectionSetImpl.
TOVI_DECLARE_CLSID(FileSelection, "F01AE4B6-B233-4175-813A-A5D68D6CF596")

enum toviFieldType : LONG {
    toviFieldTypeSmallInteger = 0,
    toviFieldTypeInteger = 1,
    toviFieldTypeSingle = 2,
    toviFieldTypeDouble = 3,
    toviFieldTypeString = 4,
    toviFieldTypeDate = 5,
    toviFieldTypeOID = 6,
    toviFieldTypeGeometry = 7,
    toviFieldTypeBlob = 8,
    toviFieldTypeRaster = 9,
};

// What a raster table holds (IRasterTable::get_TableType).
enum toviRasterTableTypeEnum : LONG { toviRasterTableTypeAttribute = 1 };

// The role of a class in a relationship (IObjectClass::get_RelationshipClasses).
enum toviRelRole : LONG { toviRelRoleAny = 1, toviRelRoleOrigin = 2, toviRelRoleDestination = 3 };

// The value of one field of one row as a table reader hands it out; the receiver owns the value.
struct tagFieldValue {
    VARIANT value;
};

struct IGeometryDef;

// A field definition (CLSID_Field). The alias is the name until one is set; a field is
// nullable, of length 0 and without geometry definition until told otherwise.
struct IField : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Type(toviFieldType* type) = 0;
    virtual HRESULT get_AliasName(BSTR* alias) = 0;
    virtual HRESULT get_Length(LONG* length) = 0;
    virtual HRESULT get_IsNullable(VARIANT_BOOL* nullable) = 0;
    // The shape type and spatial reference of a geometry field (NULL and S_FALSE when none).
    virtual HRESULT get_GeometryDef(IGeometryDef** definition) = 0;
};

struct IFieldEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT put_Type(toviFieldType type) = 0;
    virtual HRESULT put_AliasName(BSTR alias) = 0;
    virtual HRESULT put_Length(LONG length) = 0;
    virtual HRESULT put_IsNullable(VARIANT_BOOL nullable) = 0;
    virtual HRESULT putref_GeometryDef(IGeometryDef* definition) = 0;
};

// The shape type and spatial reference of a geometry field (CLSID_GeometryDef).
struct IGeometryDef : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_GeometryType(toviGeometryType* type) = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) = 0;
};

struct IGeometryDefEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_GeometryType(toviGeometryType type) = 0;
    virtual HRESULT putref_SpatialReference(ISpatialReference* reference) = 0;
};

// An ordered list of fields (CLSID_Fields).
struct IFields : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_FieldCount(LONG* count) = 0;
    // E_INVALIDARG for an index outside the list.
    virtual HRESULT get_Field(LONG index, IField** field) = 0;
    // The position of the field of that name (ignoring case); -1 when there is none. S_OK.
    virtual HRESULT FindField(BSTR name, LONG* index) = 0;
};

struct IFieldsEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT AddField(IField* field) = 0;
};

// The source of a raster attribute table kept elsewhere: its fields, its rows (by position
// from 0) and the value of any field of any row.
struct IRasterTableReader : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Fields(IFields** fields) = 0;
    virtual HRESULT get_HasOID(VARIANT_BOOL* hasOID) = 0;
    virtual HRESULT get_OIDFieldName(BSTR* name) = 0;
    virtual HRESULT get_RowCount(LONG* count) = 0;
    virtual HRESULT GetValue(LONG row, LONG field, tagFieldValue* value) = 0;
};

// Sets up a row object (CLSID_Object) from a blob of field values: one tagFieldValue per field,
// whose values the row takes over (the entries are left empty).
struct IRowSetup : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Setup(ITable* table, LONG oid, IMemoryBlobStream* values, IFields* fields) = 0;
};

// The object ID and table a row was set up with.
struct IRowIdentity : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_OID(LONG* oid) = 0;
    virtual HRESULT get_Table(ITable** table) = 0;
};

// The changes to a table's data as a stamp: a number that differs after every edit committed to
// the table since, made through this process or any other. The tables of the catalog store answer
// it; their stamp moves with every edit of their database, of any of its tables.
struct ITableChanges : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_ChangeStamp(ULONGLONG* stamp) = 0;
};

// A set of object IDs (CLSID_FIDSet), read in the order they were added; each ID once. It
// persists (IPersistStream) and intersects (IFIDSetOperator).
struct IFIDSet : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK when added, S_FALSE when held already.
    virtual HRESULT Add(LONG id) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT Reset() = 0;
    // The next ID and S_OK; -1 and S_FALSE after the last.
    virtual HRESULT Next(LONG* id) = 0;
};

// The intersection of ID sets, answered by CLSID_FIDSet.
struct IFIDSetOperator : IUnknown {
    using InterfaceBase = IUnknown;
    // A new set of the IDs of this set that other holds too, in this set's order. E_INVALIDARG for
    // a NULL other; a set other than the platform's is read through Reset and Next.
    virtual HRESULT Intersect(IFIDSet* other, IFIDSet** result) = 0;
};

// The object IDs a query filter is limited to (NULL: no limit).
struct IQueryFilterFIDSet : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_FIDSet(IFIDSet** ids) = 0;
    virtual HRESULT putref_FIDSet(IFIDSet* ids) = 0;
};

// A selection of rows of a table, kept as their IDs: the IDs the table's filters take
// (IQueryFilterFIDSet), which are the rows' object IDs, or their positions from 0 in a table whose
// rows carry none (-1).
struct ISelectionSet : IUnknown {
    using InterfaceBase = IUnknown;
    // The table of the rows.
    virtual HRESULT get_Target(ITable** table) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    // A new ID set of the selected IDs, in the table's search order.
    virtual HRESULT get_IDs(IFIDSet** ids) = 0;
    // A read cursor over the selected rows that filter (NULL: all of them) admits.
    virtual HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) = 0;
};

// Makes a selection of the rows of table that filter (NULL: all) selects: all of them, only the
// first, or none (option). The selection keeps IDs whatever its type, in memory (workspace is not
// used). E_INVALIDARG for a NULL table or a type or option outside their enumerations; the table's
// failure else.
struct ISelectionSetImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Init(ITable* table, IQueryFilter* filter, toviSelectionType type, toviSelectionOption option,
                         IWorkspace* workspace) = 0;
};

struct IRelationshipClass : IUnknown {
    using InterfaceBase = IUnknown;
};

struct IEnumRelationshipClass : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Next(IRelationshipClass** item) = 0;
    virtual HRESULT Reset() = 0;
};

// The operations of a class of objects, which a table has as well.
struct IClass : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT FindField(BSTR name, LONG* index) = 0;
    virtual HRESULT get_Fields(IFields** fields) = 0;
    virtual HRESULT get_Indexes(IIndexes** indexes) = 0;
    virtual HRESULT AddField(IField* field) = 0;
    virtual HRESULT DeleteField(IField* field) = 0;
    virtual HRESULT AddIndex(IIndex* index) = 0;
    virtual HRESULT DeleteIndex(IIndex* index) = 0;
    virtual HRESULT get_HasOID(VARIANT_BOOL* hasOID) = 0;
    virtual HRESULT get_OIDFieldName(BSTR* name) = 0;
    virtual HRESULT get_CLSID(IUID** clsid) = 0;
    virtual HRESULT get_EXTCLSID(IUID** clsid) = 0;
    virtual HRESULT get_Extension(IUnknown** extension) = 0;
    virtual HRESULT get_ExtensionProperties(IPropertySet** properties) = 0;
};

struct IObjectClass : IClass {
    using InterfaceBase = IClass;
    virtual HRESULT get_ObjectClassID(LONG* id) = 0;
    virtual HRESULT get_RelationshipClasses(toviRelRole role, IEnumRelationshipClass** classes) = 0;
    virtual HRESULT get_AliasName(BSTR* name) = 0;
};

struct ITableCapabilities : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_CanSelect(VARIANT_BOOL* canSelect) = 0;
};

struct IRasterTable : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_TableType(toviRasterTableTypeEnum* type) = 0;
    virtual HRESULT get_PrimaryField(LONG* field) = 0;
    virtual HRESULT put_PrimaryField(LONG field) = 0;
};

// The read-only table over a reader (CLSID_SimpleRasterTable).
struct ISimpleRasterTable : IUnknown {
    using InterfaceBase = IUnknown;
    // E_INVALIDARG for a NULL reader; the reader's failure to answer its fields or row count.
    virtual HRESULT Init(LPCWSTR name, IRasterTableReader* reader) = 0;
};

// ---------------------------------------------------------------------------------------------
// Feature classes of points in memory, and their spatial query
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IFeatureClass, "278DE1C4-0C32-4B6C-88F4-60AEFAE711A3")
TOVI_DECLARE_IID(IFeatureClassEdit, "F65C7A49-91F0-42EE-AAFC-12C59F86E908")
TOVI_DECLARE_IID(IFeature, "6A625108-6D3A-4D38-BCE9-384E4E63E02F")
TOVI_DECLARE_IID(IFeatureCursor, "4695FB3A-836C-4BDE-AFFE-3E0BF858DC5E")
TOVI_DECLARE_IID(ISpatialFilter, "52C4DFA4-8CF7-409C-A9A0-BAB8BDA2694D")
TOVI_DECLARE_CLSID(SpatialFilter, "534227C8-E798-48E9-BB9B-BC29FC10B6C2")
TOVI_DECLARE_CLSID(MemoryFeatureClass, "4B050DEC-2A77-42D5-A4D6-1855FEC826C7")

struct IFeatureCursor;
struct ISpatialFilter;

// A feature class: features of one shape type (point, multipoint or polyline here), each with
// its vertices and a value per field. Field 0 is the object id ("OBJECTID"), field 1 the shape
// ("Shape"); further fields follow in the order they were added.
struct IFeatureClass : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_ShapeType(toviGeometryType* type) = 0;
    // Whether the shape field's vertices carry Z.
    virtual HRESULT get_HasZ(VARIANT_BOOL* hasZ) = 0;
    // The index of the field named name (ignoring case); -1 when there is none.
    virtual HRESULT FindField(LPCWSTR name, LONG* index) = 0;
    virtual HRESULT get_OIDFieldName(BSTR* name) = 0;
    virtual HRESULT get_ShapeFieldName(BSTR* name) = 0;
    // The features whose shape meets the filter's geometry (an envelope test) and satisfy its
    // where clause, their vertices in the filter's output spatial reference. A where clause that
    // does not parse or names no field: E_INVALIDARG.
    virtual HRESULT Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** cursor) = 0;
};

// Building a feature class in memory.
struct IFeatureClassEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Define(toviGeometryType shapeType, VARIANT_BOOL hasZ, ISpatialReference* reference) = 0;
    virtual HRESULT AddField(LPCWSTR name, toviFieldType type) = 0;
    // A feature of count vertices (none: a feature without shape) and the values of the added
    // fields in their order (valueCount of them; missing ones are NULL).
    virtual HRESULT AddFeature(LONG count, const WKSPointZ* points, LONG valueCount, const VARIANT* values) = 0;
};

struct IFeature : IUnknown {
    using InterfaceBase = IUnknown;
    // The vertices of the shape (0 for a feature without one), and count of them from the first.
    virtual HRESULT get_PointCount(LONG* count) = 0;
    virtual HRESULT QueryPointsZ(LONG count, WKSPointZ* points) = 0;
    // The value of field index: the object id for 0; the shape's geometry (VT_EMPTY for a feature
    // without vertices).
    virtual HRESULT get_Value(LONG index, VARIANT* value) = 0;
};

// S_OK and the next feature while there is one, S_FALSE and NULL at the end. A recycling cursor
// hands out one feature object, refilled by each call.
struct IFeatureCursor : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT NextFeature(IFeature** feature) = 0;
};

// A query filter with a geometry (CLSID_SpatialFilter): relation 1 (intersects) is the only one.
struct ISpatialFilter : IQueryFilter {
    using InterfaceBase = IQueryFilter;
    virtual HRESULT get_Geometry(IGeometry** geometry) = 0;
    virtual HRESULT putref_Geometry(IGeometry* geometry) = 0;
    virtual HRESULT get_SpatialRel(LONG* relation) = 0;
    virtual HRESULT put_SpatialRel(LONG relation) = 0;
    virtual HRESULT get_OutputSpatialReference(LPCWSTR field, ISpatialReference** reference) = 0;
    virtual HRESULT putref_OutputSpatialReference(LPCWSTR field, ISpatialReference* reference) = 0;
    // The geometry field the geometry is tested against (empty until set). Store tables test their
    // shape field, the one geometry field they have.
    virtual HRESULT get_GeometryField(BSTR* name) = 0;
    virtual HRESULT put_GeometryField(BSTR name) = 0;
};

// ---------------------------------------------------------------------------------------------
// Tables of cached rasters: a name that opens the table, and the raster value its raster field
// holds
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(ITableName, "E7102473-C18C-4324-AEAE-A60189CB0B92")

TOVI_DECLARE_CLSID(CacheTableName, "DF63AB8D-2A7A-4618-90FF-CFE5B1DC6190")
TOVI_DECLARE_CLSID(RasterValue, "DB41743F-BFF5-48B9-8B22-CF534CF1AC40")

// The name of a table kept in a database file (CLSID_CacheTableName, which also answers IName:
// Open gives the ITable, made on first open). Its rows have the fields OBJECTID, Name and
// Raster; the rasters the Raster field holds are files of the raster folder beside the database.
struct ITableName : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PathName(BSTR* path) = 0;
    virtual HRESULT put_PathName(BSTR path) = 0;
    // The folder the rows' rasters live in (not created here).
    virtual HRESULT get_RasterFolder(BSTR* folder) = 0;
};

// ---------------------------------------------------------------------------------------------
// The catalog store: workspaces of tables in SQLite databases (a file each, or in memory), and
// record sets, tables copied with their rows into a database of their own
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IFeatureWorkspace, "CCE7FD5E-05FD-46EE-95C2-AEFFF238D5DA")
TOVI_DECLARE_IID(IFeatureClassManage, "7B929EA8-2F5A-4A7A-A03F-4DD4A32405E0")
TOVI_DECLARE_IID(IQueryDef, "B34CDA79-992F-4196-83DE-0561493EE0FF")
TOVI_DECLARE_IID(ISQLSyntax, "3E4A2121-80C7-4AAC-8F62-7B2DED11D4B6")
TOVI_DECLARE_IID(IScratchWorkspaceFactory, "8DC11A08-8335-4122-87CE-CCA37BBF0EF3")
TOVI_DECLARE_IID(IRecordSet, "C7FD80F8-A8C7-4E49-9757-AF3E10EBD669")
TOVI_DECLARE_IID(IRecordSet2, "AEB9CA01-444D-48E6-A089-CA654911DB50")
TOVI_DECLARE_IID(IRecordSetInit, "4B42C218-F4A3-4A04-AC93-C30DEFA16F66")

// Workspaces in memory: every Create makes a new, empty database, whatever its name.
TOVI_DECLARE_CLSID(InMemoryWorkspaceFactory, "38BB8519-11FF-494D-B2F4-D6EA092F7B11")
// Workspaces kept in files: Create makes "<parent>/<name>", OpenFromFile opens one.
TOVI_DECLARE_CLSID(TableWorkspaceFactory, "225EDE77-E512-4010-A3DD-4B80BAB44BEB")
// The scratch workspace of the process (IScratchWorkspaceFactory).
TOVI_DECLARE_CLSID(ScratchWorkspaceFactory, "B958ED26-F1C0-46D6-8575-BEDC6F636FFC")
TOVI_DECLARE_CLSID(RecordSet, "52CF5CB1-5FD4-4A93-9BA5-C9ECC6CE05E0")

// The tables of a workspace.
struct IQueryDef;

struct IFeatureWorkspace : IUnknown {
    using InterfaceBase = IUnknown;
    // The table of that name (ignoring case): a new table object on every call.
    // E_INVALIDARG for a name the workspace does not hold.
    virtual HRESULT OpenTable(BSTR name, ITable** table) = 0;
    // A new table of the fields given, in their order, except that the object-ID field comes
    // first (an "OBJECTID" field is added when the list has none). clsid, extensionClsid and
    // configurationKeyword are not used. E_INVALIDARG for an empty name, a name the workspace
    // holds already, no fields, or fields whose names repeat (ignoring case).
    virtual HRESULT CreateTable(BSTR name, IFields* fields, IUID* clsid, IUID* extensionClsid, BSTR configurationKeyword,
                                ITable** table) = 0;
    virtual HRESULT CreateQueryDef(IQueryDef** definition) = 0;
};

// A query over the tables of a workspace, in the workspace's SQL (SQLite's): "SELECT <sub-fields>
// FROM <tables> WHERE <where clause>". Evaluate answers a cursor whose rows hold the result's
// columns in order (value 0 is the first sub-field): integers as VT_I4 (VT_R8 beyond 32 bits),
// reals VT_R8, texts VT_BSTR, blobs as memory blob streams, NULL as VT_NULL. E_INVALIDARG for
// a query SQLite cannot read, or one that is more than one statement.
struct IQueryDef : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Tables(BSTR* tables) = 0;
    virtual HRESULT put_Tables(BSTR tables) = 0;
    virtual HRESULT get_SubFields(BSTR* fields) = 0;
    virtual HRESULT put_SubFields(BSTR fields) = 0;
    virtual HRESULT get_WhereClause(BSTR* clause) = 0;
    virtual HRESULT put_WhereClause(BSTR clause) = 0;
    virtual HRESULT Evaluate(ICursor** cursor) = 0;
};

// Function codes of ISQLSyntax::GetFunctionName.
enum toviSQLFunctionName : LONG { toviSQL_MIN = 1, toviSQL_MAX = 2 };

// The workspace's spelling of SQL functions: "MIN" and "MAX"; E_INVALIDARG for other codes.
struct ISQLSyntax : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetFunctionName(toviSQLFunctionName code, BSTR* name) = 0;
};

// The extent of a feature class (IGeoDataset) follows its shapes; store tables keep it current
// at every edit, so UpdateExtent has nothing left to do.
struct IFeatureClassManage : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT UpdateExtent() = 0;
};

// The scratch workspace: one database file per process, in a folder of its own under the
// temporary folder, removed with the folder when the process ends.
struct IScratchWorkspaceFactory : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_DefaultScratchWorkspace(IWorkspace** workspace) = 0;
};

// A table copied with its rows (CLSID_RecordSet). It holds its rows itself, so it outlives its
// source, and persists them (IPersistStream).
struct IRecordSet : IUnknown {
    using InterfaceBase = IUnknown;
    // The table of the copied rows (NULL and S_FALSE before set-up).
    virtual HRESULT get_Table(ITable** table) = 0;
    virtual HRESULT get_Fields(IFields** fields) = 0;
};

struct IRecordSet2 : IRecordSet {
    using InterfaceBase = IRecordSet;
    // Makes sure the rows are held by the record set itself. They are copied at set-up already,
    // so this only answers whether there is a table (S_OK) or not (E_FAIL).
    virtual HRESULT TakeRows() = 0;
};

// Setting up a record set, once: from the rows of a table, or as a new empty table to fill.
struct IRecordSetInit : IUnknown {
    using InterfaceBase = IUnknown;
    // Copies the fields and the rows the filter selects (every row for NULL), keeping their
    // object IDs. E_INVALIDARG for a NULL table; the source table's search failure.
    virtual HRESULT SetSourceTable(ITable* table, IQueryFilter* filter) = 0;
    // A new empty table of the fields (as IFeatureWorkspace::CreateTable makes it).
    virtual HRESULT CreateTable(IFields* fields) = 0;
    // A row buffer and an insert cursor of that table (E_FAIL before set-up).
    virtual HRESULT CreateRowBuffer(IRowBuffer** buffer) = 0;
    virtual HRESULT Insert(ICursor** cursor) = 0;
};

// ---------------------------------------------------------------------------------------------
// Events of store tables, and the table sort
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IObject, "437C83E9-48CA-46DD-85B9-B8396DB7C06B")
TOVI_DECLARE_IID(IObjectClassEvents, "89A884C8-2514-466B-AE90-EC4BAD1C90B5")
TOVI_DECLARE_IID(IInternalCursorEvents, "20E08A3D-99F8-4BFA-8F99-338FA58E472F")
TOVI_DECLARE_IID(ITableSort, "DD1C6893-064E-47E6-8B63-55A81DD0B366")
TOVI_DECLARE_IID(ITableSortCallBack, "DADD6660-413F-445D-98C3-4F65522FD45F")

// Connect a sink to a store table's events (IConnectionHelper: the table is the source).
TOVI_DECLARE_CLSID(ObjectClassEventsHelper, "9F12551A-964F-4941-A4E0-34BF5A96D549")
TOVI_DECLARE_CLSID(InternalCursorEventsHelper, "91A388C1-7999-4DB2-9236-C2B09C36062D")
TOVI_DECLARE_CLSID(TableSort, "559670AD-D29A-4DBA-BDAF-A45ED4E5201C")

// A row of an object class: every row of a store table is one.
struct IObject : IRow {
    using InterfaceBase = IRow;
};

// Rows stored through IRow::Store (OnCreate for a new row, OnChange for one stored before) and
// deleted through IRow::Delete. Answers are not looked at.
struct IObjectClassEvents : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT OnCreate(IObject* object) = 0;
    virtual HRESULT OnDelete(IObject* object) = 0;
    virtual HRESULT OnChange(IObject* object) = 0;
};

// The work of insert and update cursors (search cursors raise none): a cursor opened (start)
// and released (end), Flush, and each row inserted, updated or deleted with its object ID (the
// envelope of a deleted row is not given). Answers are not looked at.
struct IInternalCursorEvents : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT OnCursorStart() = 0;
    virtual HRESULT OnCursorEnd() = 0;
    virtual HRESULT OnCursorFlush() = 0;
    virtual HRESULT OnCursorInsert(IRowBuffer* row, ITable* table, LONG oid) = 0;
    virtual HRESULT OnCursorDelete(IEnvelope* extent, ITable* table, LONG oid) = 0;
    virtual HRESULT OnCursorUpdate(IRowBuffer* row, ITable* table, LONG oid) = 0;
};

// Decides the order of two values of a sort field: result below 0 when value1 goes first,
// above 0 when value2 does, 0 for a tie. fieldIndex is the field's position in the table,
// fieldSortIndex its position in the sort list. A failure ends the sort with that failure.
struct ITableSortCallBack : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Compare(VARIANT value1, VARIANT value2, LONG fieldIndex, LONG fieldSortIndex, LONG* result) = 0;
};

// The rows of a table that a filter selects (every row for NULL), ordered by a comma-separated
// list of fields (CLSID_TableSort). Fields compare in list order, the next only on a tie; rows
// tied in every field keep the table's order. Without a callback, NULL goes first, then numbers
// by value, then texts by character. The order stays well defined, and the sort safe, whatever
// a callback answers.
struct ITableSort : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT putref_Table(ITable* table) = 0;
    virtual HRESULT get_Table(ITable** table) = 0;
    virtual HRESULT putref_QueryFilter(IQueryFilter* filter) = 0;
    virtual HRESULT get_QueryFilter(IQueryFilter** filter) = 0;
    virtual HRESULT put_Fields(BSTR fields) = 0;
    virtual HRESULT get_Fields(BSTR* fields) = 0;
    virtual HRESULT putref_Compare(ITableSortCallBack* compare) = 0;
    virtual HRESULT get_Compare(ITableSortCallBack** compare) = 0;
    // Reads and orders the rows. E_FAIL without a table; E_INVALIDARG for a field the table
    // lacks; the search's or the callback's failure. The cancel tracker is not used.
    virtual HRESULT Sort(IUnknown* cancel) = 0;
    // A cursor over the sorted rows (E_FAIL before a successful Sort).
    virtual HRESULT get_Rows(ICursor** rows) = 0;
};

// ---------------------------------------------------------------------------------------------
// Record sets read from JSON
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IJSONConverterGdb, "FF66C104-E3B5-46BA-B1FE-E7F0E3830FDC")
TOVI_DECLARE_CLSID(JSONConverterGdb, "1C6B30BF-2FCE-4A19-87FE-98814D554D41")

struct IJSONObject;

// Reads a table or a feature class from its JSON form into a new record set (CLSID_RecordSet).
// The form is documented in platform/gdb/RecordSetJSON.md. The three reserved arguments are
// not used (pass NULL). E_POINTER for a NULL json or recordSet; E_INVALIDARG for JSON that is not
// of the form, with a description of what was wrong (in the thread's error information);
// nothing is handed out on failure.
struct IJSONConverterGdb : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT ReadRecordSet(IJSONObject* json, IUnknown* reserved1, IUnknown* reserved2,
                                  IRecordSet** recordSet, IUnknown* reserved3) = 0;
};

// ---------------------------------------------------------------------------------------------
// Raster catalogs: store tables whose rows each hold a raster (a raster field) and its footprint
// (the shape field)
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IRasterDef, "6F0B1C2A-6E1D-4B39-9A57-2B9C4E1D7A30")
TOVI_DECLARE_IID(IRasterDef2, "0D6F3A8B-72C4-4C8E-8E0B-5A1F2C9D3E41")
TOVI_DECLARE_IID(IField2, "B2C47E19-0A3D-45F1-9C6E-7D8A1B2C3F52")
TOVI_DECLARE_IID(IFieldEdit2, "C3D58F2A-1B4E-46A2-8D7F-8E9B2C3D4A63")
TOVI_DECLARE_IID(IRasterCatalog, "D4E69A3B-2C5F-47B3-9E80-9FAC3D4E5B74")
TOVI_DECLARE_IID(IRasterFieldInfo, "E5F7AB4C-3D60-48C4-AF91-A0BD4E5F6C85")
TOVI_DECLARE_IID(IRasterCatalogItem, "F608BC5D-4E71-49D5-B0A2-B1CE5F607D96")
TOVI_DECLARE_IID(IRasterCatalogItem2, "0719CD6E-5F82-4AE6-81B3-C2DF60718EA7")
TOVI_DECLARE_IID(IRasterWorkspaceEx, "182ADE7F-6093-4BF7-92C4-D3E07182AFB8")

TOVI_DECLARE_CLSID(RasterDef, "293BEF80-71A4-4C08-A3D5-E4F18293B0C9")

// The spatial reference of a raster field (CLSID_RasterDef; IRasterDef2 edits it).
struct IRasterDef : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) = 0;
};

struct IRasterDef2 : IRasterDef {
    using InterfaceBase = IRasterDef;
    virtual HRESULT putref_SpatialReference(ISpatialReference* reference) = 0;
};

// The raster definition of a raster field (NULL and S_FALSE when none).
struct IField2 : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterDef(IRasterDef** definition) = 0;
};

struct IFieldEdit2 : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT putref_RasterDef(IRasterDef* definition) = 0;
};

// A store table with a raster field is a raster catalog; IRasterFieldInfo answers the same name.
struct IRasterCatalog : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterFieldName(BSTR* name) = 0;
};

struct IRasterFieldInfo : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterFieldName(BSTR* name) = 0;
};

// A row of a raster catalog: the raster dataset its raster value holds (NULL and S_FALSE for a
// row without one), and the full name of that dataset (E_FAIL when it has none).
struct IRasterCatalogItem : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterDataset(IRasterDataset** dataset) = 0;
};

struct IRasterCatalogItem2 : IRasterCatalogItem {
    using InterfaceBase = IRasterCatalogItem;
    virtual HRESULT get_RasterDatasetName(IName** name) = 0;
};

// Raster catalogs in a store workspace. CreateRasterCatalog makes a table of the fields whose
// shape field is the geometry field shapeFieldName and whose raster field is the raster field
// rasterFieldName; storing a row then sets its shape to the footprint of its raster value, in the
// shape field's spatial reference. The configuration keyword is not used. E_INVALIDARG for field
// names that do not name fields of those types, and as IFeatureWorkspace::CreateTable otherwise.
struct IRasterWorkspaceEx : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT CreateRasterCatalog(BSTR name, IFields* fields, BSTR shapeFieldName, BSTR rasterFieldName,
                                        BSTR configurationKeyword, IRasterCatalog** catalog) = 0;
};
