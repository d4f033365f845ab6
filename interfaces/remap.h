// Remapping, selection and attribute tables: the arguments of the remap, selection and table
// functions.
#pragma once

#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "interfaces/geometry.h"
#include "interfaces/uniquevalues.h"
#include "interfaces/values.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IRemapFunctionArguments, "43CD9ABA-F8DA-492D-87A7-D566BE6EB174")
TOVI_DECLARE_IID(IRemapFunctionArguments2, "5CB6A598-6F9D-4C74-BD37-1FFEBA1C162A")
TOVI_DECLARE_IID(ISelectionFunctionArguments, "84C62CD4-3C46-48A9-981E-FA2A685395B9")
TOVI_DECLARE_IID(ITableFunctionArguments, "4208A439-AEEA-4C6D-AA84-74305E364322")

// How the remap function uses its table: 0 is taken as 1; 1 reads the table once per binding
// (a polygon feature class becomes 4); 2 and 3 read it again before every block, a feature class
// as a plain table; 4 remaps inside the features of a polygon feature class, each by its own
// range.
enum toviRemapTableType : LONG {
    toviRemapTableDefault = 0,
    toviRemapTableOnce = 1,
    toviRemapTableEveryBlock = 2,
    toviRemapTableEveryBlock2 = 3,
    toviRemapTableFeatureRegions = 4,
};

// The remap function's arguments: "Raster"; "AllowUnmatched" (true: pixels no range matches keep
// their values; false: they become NoData); the ranges, as "InputRanges" (pairs low, high: the
// range [low, high), or the single value low when high does not exceed it), "OutputValues" (one
// per pair; NaN makes NoData) and "NoDataRanges" (pairs whose pixels become NoData); or, with
// "UseTable", the rows of "Table" (the attribute table of a one-band input when none is given)
// whose "InputField", "InputMaxField" and "OutputField" give low, high and output, filtered by
// "DefinitionExpression".
struct IRemapFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    // true when none was put.
    virtual HRESULT get_AllowUnmatched(VARIANT_BOOL* allow) = 0;
    virtual HRESULT put_AllowUnmatched(VARIANT_BOOL allow) = 0;
    // false when none was put.
    virtual HRESULT get_UseTable(VARIANT_BOOL* useTable) = 0;
    virtual HRESULT put_UseTable(VARIANT_BOOL useTable) = 0;
    virtual HRESULT get_InputField(BSTR* name) = 0;
    virtual HRESULT put_InputField(BSTR name) = 0;
    virtual HRESULT get_OutputField(BSTR* name) = 0;
    virtual HRESULT put_OutputField(BSTR name) = 0;
    // S_FALSE and NULL when none was put.
    virtual HRESULT get_Table(ITable** table) = 0;
    virtual HRESULT putref_Table(ITable* table) = 0;
    virtual HRESULT get_InputRanges(IDoubleArray** ranges) = 0;
    virtual HRESULT putref_InputRanges(IDoubleArray* ranges) = 0;
    virtual HRESULT get_OutputValues(IDoubleArray** values) = 0;
    virtual HRESULT putref_OutputValues(IDoubleArray* values) = 0;
    virtual HRESULT get_NoDataRanges(IDoubleArray** ranges) = 0;
    virtual HRESULT putref_NoDataRanges(IDoubleArray* ranges) = 0;
};

struct IRemapFunctionArguments2 : IRemapFunctionArguments {
    using InterfaceBase = IRemapFunctionArguments;
    virtual HRESULT get_InputMaxField(BSTR* name) = 0;
    virtual HRESULT put_InputMaxField(BSTR name) = 0;
    // 0 when none was put.
    virtual HRESULT get_RemapTableType(toviRemapTableType* type) = 0;
    virtual HRESULT put_RemapTableType(toviRemapTableType type) = 0;
    virtual HRESULT get_DefinitionExpression(BSTR* clause) = 0;
    virtual HRESULT put_DefinitionExpression(BSTR clause) = 0;
    // Region polygons, an IArray of geometries: element i is remapped by range i alone. A stored
    // object that is no IArray (such as a JSON array kept as it was read) is answered
    // E_NOINTERFACE with NULL.
    virtual HRESULT get_Geometries(IArray** geometries) = 0;
    virtual HRESULT putref_Geometries(IArray* geometries) = 0;
};

// The selection function's arguments: "Raster" and "UniqueValues", the values kept (an
// IUniqueValues that is also an IUniqueDoubleValues).
struct ISelectionFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    // S_FALSE and NULL when none was put.
    virtual HRESULT get_UniqueValues(IUniqueValues** values) = 0;
    virtual HRESULT putref_UniqueValues(IUniqueValues* values) = 0;
};

// The table function's arguments: "Raster" and "AttributeTable" (a table, anything that opens as
// one, or a record set). Setting the table drops the record-set copy that a save keeps of it
// ("AttributeTableAsRecordSet").
struct ITableFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_AttributeTable(IUnknown** table) = 0;
    virtual HRESULT putref_AttributeTable(IUnknown* table) = 0;
};
