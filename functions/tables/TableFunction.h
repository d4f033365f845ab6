// The table function: its input unchanged, pixels and description, with an attribute table
// attached to the description. The input must be of one band of an integer pixel type (the rows
// describe pixel values). The table is the arguments' "AttributeTable" (a table, anything that
// opens as one, or a record set), or, when that no longer opens, the record-set copy the arguments
// kept of it when they were saved ("AttributeTableAsRecordSet"). A successful Bind makes the
// function valid, as it makes every function: a function bound and ready to read that called
// itself invalid would answer its client wrongly.
//
// Stream form: the base data, then int16 version 1 (documents from version 5 on).
#pragma once

#include "interfaces/remap.h"
#include "model/ArgumentTable.h"
#include "model/CachedTableArguments.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

class TableFunction final
    : public FunctionClass<TableFunction, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                  IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit TableFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(TableFunction)

    // E_INVALIDARG for arguments without ITableFunctionArguments, a raster that does not open, and
    // an input of more than one band or of a floating or complex pixel type; the helper's failure.
    // A failed Bind attaches nothing and leaves the previous binding as it was.
    HRESULT BindOwn(IUnknown* arguments);
};

class TableFunctionArguments;
using TableFunctionArgumentsBase = CachedTableArguments<
    TableFunctionArguments,
    TableArgumentsClass<TableFunctionArguments, ArgumentsAnswersWithoutJSON<ITableFunctionArguments>,
                        ITableFunctionArguments>>;

#define TOVI_TABLE_ARGUMENT_ROWS(X)                                                                                \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_attributeTable, Object, AttributeTable, IUnknown, .name = L"AttributeTable", .kind = ArgumentKind::Object, \
      .resolves = false, .readFromJSON = false)

class TableFunctionArguments final : public TableFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_TableFunction;
    static constexpr LPCWSTR c_cachedTable = L"AttributeTable";
    TOVI_ARGUMENT_TABLE(TOVI_TABLE_ARGUMENT_ROWS)

    explicit TableFunctionArguments(IUnknown* outer) : TableFunctionArgumentsBase(outer, toviGravonVersion5) {}
    TOVI_CLASS_IDENTITY(TableFunctionArguments)

    // "Raster", then the table: "AttributeTable" in the JSON form of a record set, or else a simple
    // attribute table from "Values", "ClassNames" and "RGBAColors" (ConstructSimpleRAT).
    // E_INVALIDARG for a NULL json and for JSON with neither; the converter's failure; S_FALSE,
    // nothing read, for JSON without "Raster".
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

    // Stores as "AttributeTable" a new record set of one row per value, with the fields "ObjectID",
    // "Value", "ClassName", "Red", "Green", "Blue", "Alpha": colours four per value, red, green and
    // blue their low 8 bits. E_INVALIDARG unless there are n > 0 values, n names and 4n colours;
    // the record set's failures (nothing is stored then).
    HRESULT ConstructSimpleRAT(ILongArray* values, IStringArray* classNames, ILongArray* colors);
};
