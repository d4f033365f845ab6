// Item function templates of a mosaic: how a template's variables take their values from catalog
// items. A variable named (or first aliased) "@Field." + a field name takes that field's value of
// the item, optionally only from items whose tag is the condition in brackets ("@Field.Date[Red]")
// or collected over a group's items ("@Field.Date[]"); a text argument of "$" or "$$" tokens
// becomes the item itself; the variable "@Field.Raster" or "Raster" is renamed so that it takes the
// item's dataset name.
#pragma once

#include "interfaces/function.h"
#include "interfaces/gdb.h"

class MosaicItems;
struct MosaicItemSettings;

#include <string>
#include <vector>

struct FieldVariableInfo {
    std::wstring name;  // the variable's own name, also when the field form came from an alias
    LONG fieldIndex = -1;
    std::wstring condition;
    bool isArray = false;
};

// The field-variable reading of a text: false unless it begins with "@Field." (ignoring case) and
// is not "@Field.Raster". Of the rest, the field is what precedes its first "[" (all of it when
// there is none or it comes first), the condition what lies between that "[" and the first "]"
// after it, and an array is meant by "[]".
bool ParseFieldVariable(const std::wstring& text, std::wstring* field, std::wstring* condition, bool* isArray);

// One record per field variable of the item function's template variables, their fields looked
// up in fields. E_INVALIDARG for NULL fields; S_FALSE when the function is no template or has no
// variables.
HRESULT QueryFieldVariablesInfo(IRasterFunction* itemFunction, IFields* fields, std::vector<FieldVariableInfo>* infos);

// Puts the row's value of each record's field under the record's name (appended to a variant array
// for an array record); a record with a condition applies only to a row whose tag value, as text,
// equals it ignoring case. Always S_OK.
HRESULT AddFieldVariables(IRow* row, const std::vector<FieldVariableInfo>& infos, LONG tagFieldIndex,
                          IRasterFunctionArguments* arguments);

// The first text argument holding "$" or "$$" tokens (split at "," when one follows its first
// character, else at blanks; tokens trimmed of blanks) becomes item, once per token: the item
// itself for one token, an array of it otherwise. S_FALSE when no argument holds such tokens;
// E_INVALIDARG for NULL arguments.
HRESULT ResolveItemVariables(IRasterFunctionArguments* arguments, IUnknown* item);

// Renames every variable of the template named "@Field.Raster" or "Raster" (ignoring case) to
// newName. S_FALSE for no template or no variables.
HRESULT RenameFieldRasterVariable(IRasterFunctionTemplate* rasterTemplate, const wchar_t* newName);

// Resolves the template's arguments, and those of every template nested in them, against the row.
// E_INVALIDARG for a NULL template; S_OK otherwise.
HRESULT ResolveFieldVariables(IRasterFunctionTemplate* rasterTemplate, IRow* row);

// A text as a quoted SQL literal (its quotes doubled).
std::wstring QuotedSqlText(const std::wstring& text);

// For an item template of the mosaic's item function (not a grouping one) whose group field the
// catalog has: the first variable named (or aliased) "Raster[]..." takes the dataset names of every
// catalog item of the row's group value or of the group "*", in catalog order. S_FALSE when there
// is nothing to do.
HRESULT ResolveRasterGroupVariables(MosaicItems& items, const MosaicItemSettings& settings, IRow* row,
                                    IRasterFunctionTemplate* rasterTemplate, IRasterFunctionArguments* arguments);
