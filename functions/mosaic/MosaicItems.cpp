#include "functions/mosaic/MosaicItems.h"

#include "functions/mosaic/ItemTemplates.h"
#include "interfaces/extent.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/AFClone.h"
#include "runtime/ClassIds.h"
#include "runtime/CreateObject.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr LONG c_cacheSize = 8;
constexpr LONG c_memoizedWorkspaces = 10;
constexpr UINT c_cannotOpenMessage = 2707;
constexpr LONG c_logCode = 80020;
constexpr LONG c_errorLevel = 2;
constexpr HRESULT c_cannotOpenItem = static_cast<HRESULT>(0x80041033);
constexpr const wchar_t* c_source = L"MosaicFunction";
// The variable that takes an item's dataset name in an item template.
constexpr const wchar_t* c_itemRasterVariable = L"Field.Raster";

// Whether two band lists ask for the same bands: the same object, or equal counts and values.
bool SameBands(ILongArray* a, ILongArray* b)
{
    if (IsSameObject(a, b))
        return true;
    LONG count = 0, otherCount = 0;
    if (!a || !b || FAILED(a->get_Count(&count)) || FAILED(b->get_Count(&otherCount)) || count != otherCount)
        return false;
    for (LONG i = count - 1; i >= 0; --i) {
        LONG x = 0, y = 0;
        if (FAILED(a->get_Element(i, &x)) || FAILED(b->get_Element(i, &y)) || x != y)
            return false;
    }
    return true;
}

// A function raster dataset of function over arguments, as IRasterDataset2 (NULL when it fails).
ComPtr<IRasterDataset2> FunctionDataset(IRasterFunction* function, IUnknown* arguments, HRESULT* answer = nullptr)
{
    auto dataset = MakeObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    const HRESULT hr = dataset->Init(function, arguments);
    if (answer)
        *answer = hr;
    return SUCCEEDED(hr) ? dataset.As<IRasterDataset2>() : ComPtr<IRasterDataset2>();
}

bool IsEmptyDataset(IRasterDataset2* dataset)
{
    VARIANT_BOOL empty = VARIANT_TRUE;
    auto described = QueryTo<IRasterDataset3>(dataset);
    return !described || FAILED(described->get_IsEmpty(&empty)) || empty != VARIANT_FALSE;
}

LONG BandCountOf(IUnknown* dataset)
{
    LONG count = 0;
    auto bands = QueryTo<IRasterBandCollection>(dataset);
    if (!bands || FAILED(bands->get_Count(&count)))
        return 0;
    return count;
}

bool HasColormap(IRasterDataset2* dataset)
{
    ComPtr<IRasterBand> band;
    VARIANT_BOOL has = VARIANT_FALSE;
    auto bands = QueryTo<IRasterBandCollection>(dataset);
    return bands && SUCCEEDED(bands->Item(0, band.Put())) && band && SUCCEEDED(band->HasColormap(&has)) &&
           has != VARIANT_FALSE;
}

// The row's shape (a new geometry) projected into reference; NULL for a row without one.
ComPtr<IGeometry> ShapeOf(IRow* row, LONG shapeField, ISpatialReference* reference)
{
    Variant value;
    if (shapeField < 0 || FAILED(row->get_Value(shapeField, &value)) || value.vt != VT_UNKNOWN)
        return ComPtr<IGeometry>();
    auto shape = QueryTo<IGeometry>(value.punkVal);
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!shape || FAILED(shape->get_IsEmpty(&empty)) || empty)
        return ComPtr<IGeometry>();
    if (reference)
        ThrowIfFailed(shape->Project(reference));
    return shape;
}

}  // namespace

MosaicItems::MosaicItems(MosaicItemSettings& settings) : m_settings(settings)
{
    if (SUCCEEDED(CreateObject(CLSID_TinyCache, &m_cache)))
        m_cache->put_Size(c_cacheSize);
    if (SUCCEEDED(CreateObject(CLSID_ObjectMemoizer, &m_workspaces)))
        m_workspaces->put_Capacity(c_memoizedWorkspaces);
}

HRESULT MosaicItems::GetRasterDatasetName(IRow* row, IName** name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (!row)
        return E_INVALIDARG;
    if (auto item = QueryTo<IRasterCatalogItem2>(row); item && item->get_RasterDatasetName(name) == S_OK)
        return S_OK;
    return GuardedCall([&] {
        std::wstring path;
        Variant value;
        if (m_settings.uriFieldIndex < 0 && m_settings.pathFieldIndex < 0)
            return E_FAIL;
        // A "URI" field shadows "Path"; the store keeps no item URIs, so it names no path.
        if (m_settings.uriFieldIndex < 0 && SUCCEEDED(row->get_Value(m_settings.pathFieldIndex, &value)) &&
            value.vt == VT_BSTR && value.bstrVal)
            path = value.bstrVal;
        if (path.empty())
            return E_FAIL;
        auto datasetName = MakeObject<IDatasetName>(CLSID_RasterDatasetName);
        ThrowIfFailed(datasetName->put_Category(BString(L"Raster Dataset")));
        ThrowIfFailed(datasetName->put_Name(BString(path.c_str())));

        const std::wstring folder = std::filesystem::path(path).parent_path().wstring();
        const Variant key(folder.c_str());
        ComPtr<IUnknown> memoized;
        ComPtr<IWorkspaceName> workspaceName;
        if (m_workspaces && m_workspaces->Lookup(key, memoized.Put()) == S_OK)
            workspaceName = QueryTo<IWorkspaceName>(memoized.Get());
        if (!workspaceName) {
            ComPtr<IWorkspace> workspace;
            const HRESULT hr =
                MakeObject<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory)->OpenFromFile(BString(folder.c_str()), 0, workspace.Put());
            if (FAILED(hr))
                return hr;
            ComPtr<IName> fullName;
            auto dataset = QueryTo<IDataset>(workspace.Get());
            if (!dataset || FAILED(dataset->get_FullName(fullName.Put())) || !fullName)
                return E_FAIL;
            workspaceName = fullName.As<IWorkspaceName>();
            if (m_workspaces)
                m_workspaces->Store(key, fullName.Get());
        }
        ThrowIfFailed(datasetName->putref_WorkspaceName(workspaceName.Get()));
        *name = datasetName.As<IName>().Detach();
        return S_OK;
    });
}

HRESULT MosaicItems::FirstRow(const wchar_t* where, bool withItemFields, ComPtr<IRow>* row)
{
    auto& filter = m_settings.spatialFilter;
    if (!filter || !m_settings.catalog)
        return E_FAIL;
    std::wstring fields = m_settings.oidFieldName + L"," + m_settings.rasterFieldName;
    if (withItemFields && m_settings.clipToFootprint)
        fields += L"," + m_settings.shapeFieldName;
    ThrowIfFailed(filter->putref_Geometry(nullptr));
    ThrowIfFailed(filter->put_WhereClause(BString(where)));
    ThrowIfFailed(filter->put_SubFields(BString(fields.c_str())));
    ComPtr<ICursor> cursor;
    HRESULT hr = m_settings.catalog->Search(filter.Get(), VARIANT_TRUE, cursor.Put());
    if (FAILED(hr))
        return hr;
    if (!cursor || cursor->NextRow(row->Put()) != S_OK || !*row)
        return E_FAIL;
    return S_OK;
}

HRESULT MosaicItems::GetRasterDataset(const wchar_t* where, IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!where)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRow> row;
        const HRESULT hr = FirstRow(where, false, &row);
        if (FAILED(hr))
            return hr;
        auto item = row.As<IRasterCatalogItem>();
        return item ? item->get_RasterDataset(dataset) : E_NOINTERFACE;
    });
}

HRESULT MosaicItems::ValidateCache(ILongArray* bandIds)
{
    if (SameBands(bandIds, m_cacheBandIds.Get()))
        return S_OK;
    m_cacheBandIds = ComPtr<ILongArray>(bandIds);
    return EmptyCache();
}

HRESULT MosaicItems::EmptyCache() { return m_cache ? m_cache->Empty() : S_OK; }

HRESULT MosaicItems::CannotOpenRasterItem(LONG oid)
{
    // The catalog's complete name: its workspace's path and its own name.
    std::wstring catalog;
    if (auto dataset = QueryTo<IDataset>(m_settings.catalog.Get())) {
        BString name, folder;
        ComPtr<IWorkspace> workspace;
        dataset->get_Name(&name);
        if (SUCCEEDED(dataset->get_Workspace(workspace.Put())) && workspace)
            workspace->get_PathName(&folder);
        catalog = std::wstring(folder ? static_cast<const wchar_t*>(folder) : L"") + L"/" +
                  (name ? static_cast<const wchar_t*>(name) : L"");
    }
    String format, text;
    format.LoadStringW(g_hResInstance, c_cannotOpenMessage);
    text.Format(format.c_str(), catalog.c_str(), oid);
    m_logger.LogMessage(c_errorLevel, c_source, c_logCode, text.c_str());
    return RasterUtil::ChainError(c_cannotOpenItem, IID_IRasterFunction, c_source, text.c_str());
}

ComPtr<IRasterDataset2> MosaicItems::OpenItem(IRow* row, IName* name, double cellsize)
{
    auto template4 = QueryTo<IRasterFunctionTemplate4>(m_settings.itemFunction.Get());
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
    if (template4 && FAILED(template4->get_Type(&type)))
        type = toviRasterFunctionTemplateTypeDefault;
    if (cellsize > 0.0 && m_settings.itemFunction && type <= 1) {
        ComPtr<IUnknown> function, copied;
        ThrowIfFailed(DeepClone(m_settings.itemFunction.Get(), function.Put()));
        auto rasterTemplate = QueryTo<IRasterFunctionTemplate>(function.Get());
        ComPtr<IRasterFunctionArguments> arguments;
        if (m_settings.itemFunctionArguments) {
            ThrowIfFailed(DeepClone(m_settings.itemFunctionArguments.Get(), copied.Put()));
            arguments = QueryTo<IRasterFunctionArguments>(copied.Get());
            if (arguments) {
                arguments->Resolve(row, nullptr);
                ResolveItemVariables(arguments.Get(), name);
            }
        } else if (rasterTemplate) {
            ThrowIfFailed(CreateObject(CLSID_RasterFunctionTemplateArguments, &arguments));
        }
        if (rasterTemplate && arguments) {
            ResolveRasterGroupVariables(*this, m_settings, row, rasterTemplate.Get(), arguments.Get());
            arguments->PutValue(c_itemRasterVariable, Variant(static_cast<IUnknown*>(name)));
            RenameFieldRasterVariable(rasterTemplate.Get(), c_itemRasterVariable);
            ResolveFieldVariables(rasterTemplate.Get(), row);
        }
        HRESULT hr = S_OK;
        auto dataset = FunctionDataset(QueryTo<IRasterFunction>(function.Get()).Get(),
                                       arguments ? static_cast<IUnknown*>(arguments.Get()) : static_cast<IUnknown*>(name),
                                       &hr);
        ThrowIfFailed(hr);
        return dataset;
    }
    ComPtr<IUnknown> opened;
    if (FAILED(name->Open(opened.Put())))
        return ComPtr<IRasterDataset2>();
    return QueryTo<IRasterDataset2>(opened.Get());
}

ComPtr<IRasterDataset2> MosaicItems::Clipped(IRasterDataset2* dataset, IRow* row, ISpatialReference* output,
                                             ISpatialReference* itemReference)
{
    ComPtr<IGeometry> footprint = ShapeOf(row, m_settings.shapeFieldIndex, output ? output : itemReference);
    m_itemFootprint = footprint;
    if (!footprint)
        return ComPtr<IRasterDataset2>(dataset);
    auto arguments = MakeObject<IClipFunctionArguments>(CLSID_ClipFunctionArguments);
    ComPtr<IEnvelope> envelope;
    ThrowIfFailed(footprint->get_Envelope(envelope.Put()));
    ThrowIfFailed(arguments->putref_Raster(dataset));
    ThrowIfFailed(arguments->putref_ClippingGeometry(footprint.Get()));
    ThrowIfFailed(arguments->putref_Extent(envelope.Get()));
    return FunctionDataset(MakeObject<IRasterFunction>(CLSID_ClipFunction).Get(), arguments.Get());
}

ComPtr<IRaster> MosaicItems::RasterOf(IRasterDataset2* dataset, LONG bandCount, ILongArray* bandIds)
{
    ComPtr<IRaster> raster;
    const LONG itemBands = BandCountOf(dataset);
    if (!bandIds && (bandCount < 1 || bandCount == itemBands)) {
        ThrowIfFailed(dataset->CreateFullRaster(raster.Put()));
        return raster;
    }
    auto generic = MakeObject<IRasterBandCollection>(CLSID_GenericRaster);
    auto bands = QueryTo<IRasterBandCollection>(dataset);
    for (LONG i = 0; i < bandCount && bands && itemBands > 0; ++i) {
        LONG index = i;
        if (bandIds)
            ThrowIfFailed(bandIds->get_Element(i, &index));
        ComPtr<IRasterBand> band;
        ThrowIfFailed(bands->Item(std::min(std::max<LONG>(index, 0), itemBands - 1), band.Put()));
        ThrowIfFailed(generic->AppendBand(band.Get()));
    }
    return generic.As<IRaster>();
}

HRESULT MosaicItems::GetRaster(IRow* row, LONG bandCount, ILongArray* bandIds, double cellsize,
                               ISpatialReference* output, IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    if (!row)
        return E_INVALIDARG;
    HRESULT hr = ValidateCache(bandIds);
    if (FAILED(hr))
        return hr;
    return GuardedCall([&] {
        LONG oid = -1;
        ThrowIfFailed(row->get_OID(&oid));
        const bool cacheable = !m_settings.itemFunction;
        if (!cacheable)
            EmptyCache();
        ComPtr<IUnknown> entry;
        if (m_cache && m_cache->Lookup(oid, entry.Put()) == S_OK) {
            auto parts = QueryTo<IArray>(entry.Get());
            ComPtr<IUnknown> cachedRaster, footprint;
            ThrowIfFailed(parts->get_Element(0, cachedRaster.Put()));
            ThrowIfFailed(parts->get_Element(1, footprint.Put()));
            if (auto reset = QueryTo<IRasterDefaultProps>(cachedRaster.Get()))
                reset->Reset();
            m_itemFootprint = QueryTo<IGeometry>(footprint.Get());
            if (m_itemFootprint)
                m_itemFootprint->Project(output);
            *raster = QueryTo<IRaster>(cachedRaster.Get()).Detach();
            return *raster ? S_OK : E_UNEXPECTED;
        }

        ComPtr<IName> name;
        ComPtr<IRasterDataset2> dataset;
        if (SUCCEEDED(GetRasterDatasetName(row, name.Put())) && name)
            dataset = OpenItem(row, name.Get(), cellsize);
        if (!dataset || IsEmptyDataset(dataset.Get()))
            return CannotOpenRasterItem(oid);

        ComPtr<ISpatialReference> itemReference;
        if (auto geo = dataset.As<IGeoDataset>())
            geo->get_SpatialReference(itemReference.Put());
        const bool clip = m_settings.clipToFootprint || (cellsize > 0.0 && m_settings.effectiveOperatorType == MT_BLEND);
        if (cellsize != 0.0 && clip)
            dataset = Clipped(dataset.Get(), row, output, itemReference.Get());
        if (cellsize >= 0.0 && BandCountOf(dataset.Get()) == 1 &&
            ((m_settings.bandCount == 0 && HasColormap(dataset.Get())) || m_settings.bandCount == 3))
            dataset = FunctionDataset(MakeObject<IRasterFunction>(CLSID_ColormapToRGBFunction).Get(), dataset.Get());
        ComPtr<IRaster> made = dataset ? RasterOf(dataset.Get(), bandCount, bandIds) : ComPtr<IRaster>();
        if (!made)
            return E_UNEXPECTED;
        if (cellsize > 0.0 && cacheable && m_cache) {
            auto parts = MakeObject<IArray>(CLSID_Array);
            ThrowIfFailed(parts->Add(made.Get()));
            ThrowIfFailed(parts->Add(m_itemFootprint.Get()));
            ThrowIfFailed(m_cache->Add(oid, parts.Get()));
        }
        *raster = made.Detach();
        return S_OK;
    });
}

HRESULT MosaicItems::GetRaster(const wchar_t* where, IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    if (!where)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRow> row;
        const HRESULT hr = FirstRow(where, true, &row);
        if (FAILED(hr))
            return hr;
        return GetRaster(row.Get(), 0, nullptr, -1.0, nullptr, raster);
    });
}
