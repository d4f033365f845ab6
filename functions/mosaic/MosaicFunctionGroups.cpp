// Grouping item templates: the items of a read gathered into groups (one group value and
// overlapping footprints), each group read through its own copy of the template. The group's tag
// values name the template variables that take its members; "Raster[]" (unless the item arguments
// say otherwise) takes all of them, in the order they came.
#include "functions/mosaic/ItemCollections.h"
#include "functions/mosaic/ItemTemplates.h"
#include "functions/mosaic/MosaicFunction.h"

#include "platform/framework/BString.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"

namespace {

constexpr UINT c_limitMessage = 2726;
constexpr LONG c_logCode = 80020;
constexpr LONG c_limitLevel = 2;
constexpr const wchar_t* c_source = L"MosaicFunction";
constexpr const wchar_t* c_groupVariable = L"Raster[]";
constexpr const wchar_t* c_everyGroup = L"*";

std::wstring TextOf(const BString& text) { return text ? std::wstring(static_cast<BSTR>(text)) : std::wstring(); }

// A field of the cursor's rows; -1 for an empty name, "*" (with allowStar false) or a field the
// rows lack.
LONG FieldOf(IFields* fields, const std::wstring& name, bool allowStar)
{
    LONG index = -1;
    if (name.empty() || (!allowStar && _wcsicmp(name.c_str(), c_everyGroup) == 0) ||
        FAILED(fields->FindField(BString(name.c_str()), &index)))
        return -1;
    return index;
}

// The row's value of a field as text: false for no field, no value (NULL included) or one that
// does not convert.
bool TextValue(IRow* row, LONG field, std::wstring* text)
{
    Variant value, converted;
    if (field < 0 || FAILED(row->get_Value(field, &value)) || value.vt == VT_NULL || value.vt == VT_EMPTY ||
        FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR)) || !converted.bstrVal)
        return false;
    *text = converted.bstrVal;
    return true;
}

ComPtr<IGeometry> ShapeCopy(IRow* row, LONG field)
{
    Variant shape;
    ComPtr<IClone> copy;
    ComPtr<IClone> source =
        field >= 0 && SUCCEEDED(row->get_Value(field, &shape)) && shape.vt == VT_UNKNOWN ? QueryTo<IClone>(shape.punkVal)
                                                                                          : ComPtr<IClone>();
    if (!source || FAILED(source->Clone(copy.Put())))
        return ComPtr<IGeometry>();
    return QueryTo<IGeometry>(copy.Get());
}

// The item's dataset, NULL when it has none or reports itself empty.
ComPtr<IRasterDataset2> OpenDataset(IName* name)
{
    ComPtr<IUnknown> opened;
    if (!name || FAILED(name->Open(opened.Put())))
        return ComPtr<IRasterDataset2>();
    ComPtr<IRasterDataset3> described = QueryTo<IRasterDataset3>(opened.Get());
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!described || FAILED(described->get_IsEmpty(&empty)) || empty != VARIANT_FALSE)
        return ComPtr<IRasterDataset2>();
    return QueryTo<IRasterDataset2>(opened.Get());
}

// The members a group lends its template: its items, each also under its tag's name, when every
// item has a tag.
void AddMembers(const ItemCollection& from, IRasterFunctionArguments* arguments, IArray* members)
{
    LONG tags = 0, items = 0;
    if (!from.tags || !from.items || FAILED(from.tags->get_Count(&tags)) || FAILED(from.items->get_Count(&items)) ||
        tags == 0 || tags != items)
        return;
    for (LONG k = 0; k < items; ++k) {
        ComPtr<IUnknown> item;
        BString tag;
        ThrowIfFailed(from.items->get_Element(k, item.Put()));
        ThrowIfFailed(from.tags->get_Element(k, &tag));
        ThrowIfFailed(members->Add(item.Get()));
        arguments->PutValue(tag, Variant(item.Get()));
    }
}

}  // namespace

HRESULT MosaicFunction::ExceededMaximumRasters()
{
    String format, text;
    format.LoadStringW(g_hResInstance, c_limitMessage);
    text.Format(format.c_str(), m_settings.maxMosaicImageCount);
    m_logger.LogMessage(c_limitLevel, c_source, c_logCode, text.c_str());
    return S_OK;
}

HRESULT MosaicFunction::ApplyItemsFunction(ICursor* cursor, LONG bandCount, ILongArray* bandIds, IArray** rasters)
{
    ComPtr<IRasterFunctionTemplate4> grouping = QueryTo<IRasterFunctionTemplate4>(m_settings.itemFunction.Get());
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
    if (!grouping || FAILED(grouping->get_Type(&type)) || type != toviRasterFunctionTemplateTypeItemGroup)
        return S_OK;
    if (!cursor || !rasters)
        return E_POINTER;
    ItemCollections groups;
    GatherGroups(grouping.Get(), cursor, groups);
    auto output = CreateObject<IArray>(CLSID_Array);
    const HRESULT hr = AddGroupRasters(groups, bandCount, bandIds, output.Get());
    if (FAILED(hr))
        return hr;
    *rasters = output.Detach();
    return S_OK;
}

// The rows of the cursor whose items open, each in the group of its group value and footprint,
// until the item count is passed; each group with its own copy of the item arguments, the rows'
// field variables added.
void MosaicFunction::GatherGroups(IRasterFunctionTemplate4* grouping, ICursor* cursor, ItemCollections& groups)
{
    BString groupName, tagName;
    grouping->get_GroupFieldName(&groupName);
    grouping->get_TagFieldName(&tagName);
    ComPtr<IFields> fields;
    ThrowIfFailed(cursor->get_Fields(fields.Put()));
    const LONG groupField = FieldOf(fields.Get(), TextOf(groupName), false);
    const LONG tagField = FieldOf(fields.Get(), TextOf(tagName), true);
    const LONG shapeField = CatalogField(m_schema.shapeFieldName);
    std::vector<FieldVariableInfo> records;
    QueryFieldVariablesInfo(m_settings.itemFunction.Get(), fields.Get(), &records);
    LONG gathered = 0;
    ComPtr<IRow> row;
    while (cursor->NextRow(row.Put()) == S_OK && row) {
        LONG oid = -1;
        ThrowIfFailed(row->get_OID(&oid));
        ComPtr<IName> name;
        m_items.GetRasterDatasetName(row.Get(), name.Put());
        ComPtr<IRasterDataset2> dataset = OpenDataset(name.Get());
        if (!dataset) {
            m_items.CannotOpenRasterItem(oid);
            continue;
        }
        std::wstring groupValue;
        TextValue(row.Get(), groupField, &groupValue);
        ItemCollection* group = groups.Get(groupValue.c_str(), ShapeCopy(row.Get(), shapeField).Get());
        // A row without a tag value leaves its group one tag short, and the group then lends no
        // members of its own; a tag value that is no text (NULL) fails the read with its
        // conversion's code.
        if (tagField >= 0 && group->tags) {
            Variant value, converted;
            row->get_Value(tagField, &value);
            if (value.vt != VT_EMPTY) {
                ThrowIfFailed(VariantChangeType(&converted, &value, 0, VT_BSTR));
                ThrowIfFailed(group->tags->Add(converted.bstrVal));
            }
        }
        if (group->items)
            ThrowIfFailed(group->items->Add(dataset.Get()));
        if (m_settings.maxMosaicImageCount > 0 && ++gathered > m_settings.maxMosaicImageCount) {
            ExceededMaximumRasters();
            break;
        }
        if (!group->arguments)
            group->arguments = GroupArguments();
        AddFieldVariables(row.Get(), records, tagField, group->arguments.Get());
    }
}

// A copy of the item arguments (new template arguments without them), "Raster[]" taking the
// group's members unless they say otherwise.
ComPtr<IRasterFunctionArguments> MosaicFunction::GroupArguments()
{
    ComPtr<IRasterFunctionArguments> arguments;
    ComPtr<IUnknown> copy;
    if (m_settings.itemFunctionArguments && SUCCEEDED(DeepClone(m_settings.itemFunctionArguments.Get(), copy.Put())))
        arguments = QueryTo<IRasterFunctionArguments>(copy.Get());
    if (!arguments)
        ThrowIfFailed(CreateObject(CLSID_RasterFunctionTemplateArguments, &arguments));
    Variant held;
    arguments->GetValue(c_groupVariable, &held);
    if (held.vt == VT_EMPTY)
        arguments->PutValue(c_groupVariable, Variant(L"$$"));
    return arguments;
}

// One raster of the template per group that lends members (its own and those of the "*" group).
HRESULT MosaicFunction::AddGroupRasters(ItemCollections& groups, LONG bandCount, ILongArray* bandIds, IArray* output)
{
    const ItemCollection* everyGroup = groups.Get(c_everyGroup, nullptr);
    for (size_t i = 0; i < groups.Count(); ++i) {
        ItemCollection* group = groups.At(i);
        if (!group || !group->arguments || _wcsicmp(group->group.c_str(), c_everyGroup) == 0)
            continue;
        auto members = CreateObject<IArray>(CLSID_Array);
        AddMembers(*group, group->arguments.Get(), members.Get());
        AddMembers(*everyGroup, group->arguments.Get(), members.Get());
        LONG count = 0;
        ThrowIfFailed(members->get_Count(&count));
        if (count == 0)
            continue;
        ResolveItemVariables(group->arguments.Get(), members.Get());
        ComPtr<IUnknown> function;
        ThrowIfFailed(DeepClone(m_settings.itemFunction.Get(), function.Put()));
        auto dataset = CreateObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        HRESULT hr = dataset->Init(QueryTo<IRasterFunction>(function.Get()).Get(), group->arguments.Get());
        if (FAILED(hr))
            return hr;
        ComPtr<IRaster> raster = MosaicItems::RasterOf(dataset.As<IRasterDataset2>().Get(), bandCount, bandIds);
        if (!raster)
            return E_UNEXPECTED;
        ThrowIfFailed(output->Add(raster.Get()));
    }
    return S_OK;
}
