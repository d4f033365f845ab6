#include "functions/mosaic/MosaicItems.h"

#include "functions/mosaic/ItemTemplates.h"
#include "interfaces/extent.h"
#include "interfaces/stretch.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/DatasetPaths.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/MultidimensionalReader.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/AFClone.h"
#include "runtime/ClassIds.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"
#include "runtime/Unknown.h"

#include <algorithm>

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

// A function raster dataset of function over arguments, as IRasterDataset2, with the answer of its
// initialisation. A dataset that did not initialise is returned all the same: it has no bands, and
// a raster asked of it answers the failure.
ComPtr<IRasterDataset2> FunctionDataset(IRasterFunction* function, IUnknown* arguments, HRESULT* answer = nullptr)
{
    auto dataset = MakeObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    const HRESULT hr = dataset->Init(function, arguments);
    if (answer)
        *answer = hr;
    return dataset.As<IRasterDataset2>();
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

// The row's shape (a new geometry) projected into reference; NULL for a row without one. An empty
// shape is a shape: its clip leaves nothing of the item.
ComPtr<IGeometry> ShapeOf(IRow* row, LONG shapeField, ISpatialReference* reference)
{
    Variant value;
    if (shapeField < 0 || FAILED(row->get_Value(shapeField, &value)) || value.vt != VT_UNKNOWN)
        return ComPtr<IGeometry>();
    auto shape = QueryTo<IGeometry>(value.punkVal);
    if (!shape)
        return ComPtr<IGeometry>();
    if (reference)
        ThrowIfFailed(shape->Project(reference));
    return shape;
}

// A numeric field value of the row; NULL, text and a missing field are none.
bool NumberOf(IRow* row, LONG field, Variant& number)
{
    return field >= 0 && SUCCEEDED(row->get_Value(field, &number)) && number.IsNumeric();
}

bool HasField(ITable* table, const wchar_t* name)
{
    LONG index = -1;
    return table && SUCCEEDED(table->FindField(BString(name), &index)) && index != -1;
}

void AddPair(IGeoTransformationHelper* helper, ISpatialReference* item, ISpatialReference* output)
{
    if (helper)
        helper->AddPair(item, output, 0);
}

LONG FieldIndexOf(ITable* table, const wchar_t* name)
{
    LONG index = -1;
    return SUCCEEDED(table->FindField(BString(name), &index)) ? index : -1;
}

// Whether a dataset says it may be kept: a Memoization key property of 0 says not.
bool MayBeKept(IRasterDataset2* dataset)
{
    Variant value;
    auto properties = QueryTo<IRasterKeyProperties>(dataset);
    return !properties || FAILED(properties->GetProperty(RasterDB::c_name_Memoization, &value)) ||
           !value.IsInteger() || static_cast<LONG>(value) != 0;
}

// A setting of a table or a caller as a whole number: NaN and values beyond a LONG give its lowest
// value (a blend width of it blends nothing).
LONG WholeNumber(double value) { return integer_store::TruncateOrLowest<LONG>(value); }

// A width in map units as whole pixels of cellsize, a partial pixel counting from 0.2 on.
LONG PixelWidth(double mapWidth, double cellsize) { return WholeNumber(mapWidth / cellsize + 0.8); }

// A numeric field value as a long, rounded as the shared conversion rounds; a value it refuses (NaN,
// beyond a LONG) is a whole number as above.
LONG LongOf(const Variant& number)
{
    Variant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &number, 0, VT_I4)))
        return converted.lVal;
    return WholeNumber(static_cast<double>(number));
}

}  // namespace

bool BackgroundFills(IRaster* background, IPixelBlock3* working)
{
    VARIANT_BOOL any = VARIANT_FALSE;
    auto block = QueryTo<IPixelBlock4>(working);
    return background && block && SUCCEEDED(block->HasInvalidPixels(&any)) && any != VARIANT_FALSE;
}

MosaicItems::MosaicItems(MosaicItemSettings& settings) : m_settings(settings)
{
    if (SUCCEEDED(CreateObject(CLSID_TinyCache, &m_itemCache)))
        m_itemCache->put_Size(c_cacheSize);
    if (SUCCEEDED(CreateObject(CLSID_ObjectMemoizer, &m_memoizer)))
        m_memoizer->put_Capacity(c_memoizedWorkspaces);
    CreateObject(CLSID_ObjectClassEventsHelper, &m_seamlineClassEvents);
    CreateObject(CLSID_InternalCursorEventsHelper, &m_seamlineCursorEvents);
}

MosaicItems::~MosaicItems()
{
    // The sink is not held: its connections end before it can go.
    DisconnectSeamlineEvents();
}

void MosaicItems::ConnectSeamlineEvents()
{
    if (m_seamlineTable && m_settings.eventSink && m_seamlineClassEvents && m_seamlineCursorEvents) {
        m_seamlineClassEvents->Connect(m_seamlineTable.Get(), m_settings.eventSink);
        m_seamlineCursorEvents->Connect(m_seamlineTable.Get(), m_settings.eventSink);
    }
}

void MosaicItems::DisconnectSeamlineEvents()
{
    if (m_seamlineClassEvents)
        m_seamlineClassEvents->DisconnectAll();
    if (m_seamlineCursorEvents)
        m_seamlineCursorEvents->DisconnectAll();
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
        if (m_settings.uriFieldIndex < 0 && m_settings.pathFieldIndex < 0)
            return E_FAIL;
        const std::wstring path = ItemPath(row);
        if (path.empty())
            return E_FAIL;
        auto datasetName = MakeObject<IDatasetName>(CLSID_RasterDatasetName);
        ThrowIfFailed(datasetName->put_Category(BString(L"Raster Dataset")));
        ThrowIfFailed(datasetName->put_Name(BString(path.c_str())));
        ComPtr<IWorkspaceName> workspaceName;
        const HRESULT hr = WorkspaceNameOf(path, &workspaceName);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(datasetName->putref_WorkspaceName(workspaceName.Get()));
        *name = datasetName.As<IName>().Detach();
        return S_OK;
    });
}

std::wstring MosaicItems::ItemPath(IRow* row)
{
    Variant value;
    // A "URI" field shadows "Path", also where it names nothing.
    if (m_settings.uriFieldIndex >= 0)
        return SUCCEEDED(row->get_Value(m_settings.uriFieldIndex, &value)) ? PathOfURI(value) : std::wstring();
    if (SUCCEEDED(row->get_Value(m_settings.pathFieldIndex, &value)) && value.vt == VT_BSTR && value.bstrVal)
        return value.bstrVal;
    return std::wstring();
}

// The path of the item URI persisted in a blob; empty for anything else. The blob comes from a
// catalog's row, so what it holds is only trusted as far as its object reads.
std::wstring MosaicItems::PathOfURI(const VARIANT& value)
{
    auto blob = value.vt == VT_UNKNOWN ? QueryTo<IMemoryBlobStream>(value.punkVal) : ComPtr<IMemoryBlobStream>();
    ComPtr<IObjectStream> objects;
    const LARGE_INTEGER start{};
    if (!blob || FAILED(CreateObject(CLSID_ObjectStream, &objects)) || FAILED(objects->putref_Stream(blob.Get())) ||
        FAILED(blob->Seek(start, STREAM_SEEK_SET, nullptr)))
        return std::wstring();
    ComPtr<IItemURI> uri;
    BString path;
    if (FAILED(LoadObject(uri.PutVoid(), IID_IItemURI, objects.Get())) || !uri || FAILED(uri->get_Path(&path)) ||
        !path)
        return std::wstring();
    return std::wstring(static_cast<BSTR>(path), path.Length());
}

// The workspace name of the item's folder (of its file, for a variable of a file), memoized by
// folder so that the items of one folder open its workspace once.
HRESULT MosaicItems::WorkspaceNameOf(const std::wstring& path, ComPtr<IWorkspaceName>* workspaceName)
{
    const std::wstring file = RasterUtil::IsSubDataset(path) ? RasterUtil::ExtractFileName(path) : path;
    const std::wstring folder = FileSystemPath(file.c_str()).GetPath(false).str();
    const Variant key(folder.c_str());
    ComPtr<IUnknown> memoized;
    if (m_memoizer && m_memoizer->Lookup(key, memoized.Put()) == S_OK)
        *workspaceName = QueryTo<IWorkspaceName>(memoized.Get());
    if (*workspaceName)
        return S_OK;
    ComPtr<IWorkspace> workspace;
    const HRESULT hr = MakeObject<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory)
                           ->OpenFromFile(BString(folder.c_str()), 0, workspace.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IName> fullName;
    auto dataset = QueryTo<IDataset>(workspace.Get());
    if (!dataset || FAILED(dataset->get_FullName(fullName.Put())) || !fullName)
        return E_FAIL;
    if (const HRESULT queried = RequireInterface(fullName.Get(), workspaceName); FAILED(queried))
        return queried;
    if (m_memoizer)
        m_memoizer->Store(key, fullName.Get());
    return S_OK;
}

HRESULT MosaicItems::FirstRow(const wchar_t* where, bool withItemFields, ComPtr<IRow>* row)
{
    auto& filter = m_settings.spatialFilter;
    if (!filter || !m_settings.catalog)
        return E_FAIL;
    std::wstring fields = m_settings.oidFieldName + L"," + m_settings.rasterFieldName;
    if (withItemFields && m_settings.clipToFootprint)
        fields += L"," + m_settings.shapeFieldName;
    if (withItemFields && m_settings.applyColorCorrection && m_settings.categoryFieldIndex >= 0)
        fields += L",Category";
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
        ComPtr<IRasterCatalogItem> item;
        if (const HRESULT asked = RequireInterface(row.Get(), &item); FAILED(asked))
            return asked;
        return item->get_RasterDataset(dataset);
    });
}

HRESULT MosaicItems::ValidateCache(ILongArray* bandIds)
{
    if (SameBands(bandIds, m_itemCacheBandIDs.Get()))
        return S_OK;
    m_itemCacheBandIDs = ComPtr<ILongArray>(bandIds);
    return EmptyCache();
}

HRESULT MosaicItems::EmptyCache() { return m_itemCache ? m_itemCache->Empty() : S_OK; }

void MosaicItems::EndRead()
{
    if (m_itemCache)
        m_itemCache->EndRead();
}

HRESULT MosaicItems::CannotOpenRasterItem(LONG oid)
{
    ComPtr<IName> fullName;
    if (auto dataset = QueryTo<IDataset>(m_settings.catalog.Get()))
        dataset->get_FullName(fullName.Put());
    const String catalog = RasterUtil::GetCompleteName(fullName.Get());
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
    return OpenPlainly(name, cellsize <= 0.0);
}

// An open that only learns what the item is (quick) puts off what it can; the names are told
// so for this open alone, since a name from the catalog's raster value outlives it.
ComPtr<IRasterDataset2> MosaicItems::OpenPlainly(IName* name, bool quick)
{
    AutoQuickOpenEnabler quickly(quick ? name : nullptr);
    ComPtr<IUnknown> opened;
    const HRESULT hr = name->Open(opened.Put());
    return SUCCEEDED(hr) ? QueryTo<IRasterDataset2>(opened.Get()) : ComPtr<IRasterDataset2>();
}

// A new platform raster already takes its frame from its bands and resamples onto a frame imposed
// on it: there is no construction setting to reset on the raster made here.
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
    // A dataset without bands (one whose function did not initialise) has no last band to stand in:
    // the band it is asked for answers the failure, rather than a raster of no bands passing for one.
    for (LONG i = 0; i < bandCount && bands; ++i) {
        LONG index = i;
        if (bandIds)
            ThrowIfFailed(bandIds->get_Element(i, &index));
        ComPtr<IRasterBand> band;
        ThrowIfFailed(bands->Item(std::min(std::max<LONG>(index, 0), itemBands - 1), band.Put()));
        ThrowIfFailed(generic->AppendBand(band.Get()));
    }
    return generic.As<IRaster>();
}

bool MosaicItems::Cacheable(ISpatialReference* output) const
{
    // Items built anew for each call: through an item function, in an item's image space, or
    // corrected by subsets of a dodging table.
    return !m_settings.itemFunction && !QueryTo<IImageCoordinateSystem>(output) &&
           !(m_settings.applyColorCorrection && m_dodgingTable && HasField(m_dodgingTable.Get(), L"SubsetIndex"));
}

// The item through the image coordinate system helper when the read's image space is the item's;
// the helper is kept to be given the item's raster.
ComPtr<IRasterDataset2> MosaicItems::IntoImageSpace(LONG oid, IName* name, IRasterDataset2* dataset,
                                                    ISpatialReference* output,
                                                    ComPtr<IImageCoordinateSystemHelper>* kept)
{
    auto helper = MakeObject<IImageCoordinateSystemHelper>(CLSID_ImageCoordinateSystemHelper);
    ThrowIfFailed(helper->putref_Dataset(dataset));
    ThrowIfFailed(helper->put_RasterID(oid));
    BString complete;
    if (auto link = QueryTo<IRasterDatasetNameEx>(name); link && SUCCEEDED(link->get_CompleteName(&complete)))
        ThrowIfFailed(helper->put_CompleteName(complete));
    ComPtr<ISpatialReference> system;
    if (FAILED(helper->get_ImageCoordinateSystem(system.Put())))
        return ComPtr<IRasterDataset2>(dataset);
    VARIANT_BOOL equal = VARIANT_FALSE;
    auto mine = QueryTo<IClone>(output), theirs = QueryTo<IClone>(system.Get());
    if (mine && theirs)
        mine->IsEqual(theirs.Get(), &equal);
    else if (IsSameSpatialReference(output, system.Get()))
        equal = VARIANT_TRUE;
    ComPtr<IRasterDataset> imaged;
    if (!equal || FAILED(helper->put_InImageSpace(VARIANT_TRUE)) || FAILED(helper->get_Dataset(imaged.Put())))
        return ComPtr<IRasterDataset2>(dataset);
    auto second = QueryTo<IRasterDataset2>(imaged.Get());
    if (!second)
        return ComPtr<IRasterDataset2>(dataset);
    *kept = helper;
    return second;
}

void MosaicItems::TellBlend(const Blend& blend)
{
    if (auto blender = QueryTo<IBlendMosaicker>(m_settings.mosaicOperator.Get())) {
        blender->put_BlendWidth(blend.width);
        blender->put_BlendType(blend.type);
    }
}

HRESULT MosaicItems::FromCache(LONG oid, double cellsize, ISpatialReference* output, IGeoTransformationHelper* helper,
                               IRaster** raster)
{
    ComPtr<IUnknown> entry;
    if (!m_itemCache || m_itemCache->Lookup(oid, entry.Put()) != S_OK)
        return S_FALSE;
    auto parts = QueryTo<IArray>(entry.Get());
    LONG count = 0;
    ComPtr<IUnknown> cachedRaster, footprint, blendValues, mapWidth;
    ThrowIfFailed(parts->get_Count(&count));
    ThrowIfFailed(parts->get_Element(0, cachedRaster.Put()));
    ThrowIfFailed(parts->get_Element(1, footprint.Put()));
    if (auto reset = QueryTo<IRasterDefaultProps>(cachedRaster.Get()))
        reset->Reset();
    m_itemFootprint = QueryTo<IGeometry>(footprint.Get());
    if (m_itemFootprint)
        m_itemFootprint->Project(output);
    if (m_settings.effectiveOperatorType == MT_BLEND && count > 2) {
        ThrowIfFailed(parts->get_Element(2, blendValues.Put()));
        ComPtr<ILongArray> values;
        ThrowIfFailed(RequireInterface(blendValues.Get(), &values));
        Blend blend;
        ThrowIfFailed(values->get_Element(0, &blend.width));
        ThrowIfFailed(values->get_Element(1, &blend.type));
        ThrowIfFailed(values->get_Element(2, &blend.units));
        // A seamline's width in map units follows the cell size of the request. A width of the
        // function's own is kept as 0.0 in map units: made again from that, the width would be 0
        // and the item would blend with nothing, so the pixel width stored by the read that cached
        // the item is told instead.
        double map = 0.0;
        if (blend.units == toviBlendWidthMapUnits && cellsize > 0.0 && count > 3) {
            ThrowIfFailed(parts->get_Element(3, mapWidth.Put()));
            ComPtr<IDoubleArray> mapValues;
            ThrowIfFailed(RequireInterface(mapWidth.Get(), &mapValues));
            ThrowIfFailed(mapValues->get_Element(0, &map));
            if (map > 0.0)
                blend.width = PixelWidth(map, cellsize);
        }
        // Told as stored, even below a pixel, without lowering the operator: the blender leaves an
        // item of such a width unweighted.
        TellBlend(blend);
    }
    *raster = QueryTo<IRaster>(cachedRaster.Get()).Detach();
    if (!*raster)
        return E_UNEXPECTED;
    if (auto geo = QueryTo<IGeoDataset>(*raster)) {
        ComPtr<ISpatialReference> reference;
        geo->get_SpatialReference(reference.Put());
        AddPair(helper, reference.Get(), output);
    }
    return S_OK;
}

void MosaicItems::Store(LONG oid, IRaster* raster, const Blend& blend)
{
    auto parts = MakeObject<IArray>(CLSID_Array);
    ThrowIfFailed(parts->Add(raster));
    ThrowIfFailed(parts->Add(m_itemFootprint.Get()));
    if (m_settings.effectiveOperatorType == MT_BLEND) {
        auto values = MakeObject<ILongArray>(CLSID_LongArray);
        ThrowIfFailed(values->Add(blend.width));
        ThrowIfFailed(values->Add(blend.type));
        ThrowIfFailed(values->Add(blend.units));
        ThrowIfFailed(parts->Add(values.Get()));
        if (blend.units == toviBlendWidthMapUnits) {
            auto map = MakeObject<IDoubleArray>(CLSID_DoubleArray);
            ThrowIfFailed(map->Add(blend.mapWidth));
            ThrowIfFailed(parts->Add(map.Get()));
        }
    }
    ThrowIfFailed(m_itemCache->Add(oid, parts.Get()));
}

HRESULT MosaicItems::OpenSideTable(HRESULT (IMosaicFunctionArguments::*get)(IUnknown**), ComPtr<ITable>* table)
{
    if (*table)
        return S_OK;
    ComPtr<IUnknown> value;
    if (!m_settings.arguments || FAILED((m_settings.arguments.Get()->*get)(value.Put())) || !value)
        return E_FAIL;
    return BasicFunction::Open(value.Get(), table->Put()) == S_OK && *table ? S_OK : E_FAIL;
}

HRESULT MosaicItems::GetSeamlineRow(LONG oid, IRow** row)
{
    if (!row)
        return E_POINTER;
    *row = nullptr;
    return GuardedCall([&] {
        if (!m_seamlineTable) {
            if (FAILED(OpenSideTable(&IMosaicFunctionArguments::get_Seamline, &m_seamlineTable)))
                return E_FAIL;
            // Told of the seamline rows' edits from now on, not from the next Bind: items clipped
            // by seamlines that changed since would otherwise be served from the cache.
            ConnectSeamlineEvents();
            BString shapeName;
            auto features = QueryTo<IFeatureClass>(m_seamlineTable.Get());
            m_seamlineShapeField = features && SUCCEEDED(features->get_ShapeFieldName(&shapeName))
                                       ? FieldIndexOf(m_seamlineTable.Get(), shapeName)
                                       : -1;
            m_blendWidthFieldIndex = FieldIndexOf(m_seamlineTable.Get(), L"BlendWidth");
            m_blendTypeFieldIndex = FieldIndexOf(m_seamlineTable.Get(), L"BlendType");
            m_blendWidthUnitsFieldIndex = FieldIndexOf(m_seamlineTable.Get(), L"BlendWidthUnits");
        }
        auto filter = MakeObject<IQueryFilter>(CLSID_QueryFilter);
        ThrowIfFailed(filter->put_WhereClause(BString((L"RasterID = " + std::to_wstring(oid)).c_str())));
        ComPtr<ICursor> cursor;
        if (FAILED(m_seamlineTable->Search(filter.Get(), VARIANT_FALSE, cursor.Put())) || !cursor)
            return E_FAIL;
        const HRESULT hr = cursor->NextRow(row);
        return hr == S_OK && !*row ? S_FALSE : hr;
    });
}

// The seamline shape grown by the row's blend, kept inside the item's own footprint; the blend
// takes the row's width, units and type.
ComPtr<IGeometry> MosaicItems::SeamlineBlend(IRow* seamline, IRow* row, IGeometry* shape, double cellsize,
                                             ISpatialReference* reference, Blend& blend)
{
    Variant units, width, type;
    if (m_blendWidthUnitsFieldIndex > 0 && NumberOf(seamline, m_blendWidthUnitsFieldIndex, units))
        blend.units = LongOf(units);
    if (m_blendWidthFieldIndex > 0 && NumberOf(seamline, m_blendWidthFieldIndex, width)) {
        if (blend.units == toviBlendWidthMapUnits) {
            blend.mapWidth = static_cast<double>(width);
            blend.width = PixelWidth(blend.mapWidth, cellsize);
        } else {
            blend.width = LongOf(width);
        }
    }
    blend.type = m_blendTypeFieldIndex > 0 && NumberOf(seamline, m_blendTypeFieldIndex, type) ? LongOf(type) : 1;
    if (blend.width < 1 || blend.type == 2)
        return ComPtr<IGeometry>(shape);
    const LONG distance = blend.type == 1 ? blend.width / 2 : blend.width;
    if (distance < 1)
        return ComPtr<IGeometry>(shape);
    // The seamline is a catalog row's shape: one without its operations is reported and refused.
    ComPtr<ITopologicalOperator> seam;
    ThrowIfFailed(RequireInterface(shape, &seam));
    ComPtr<IGeometry> buffered, inside;
    ThrowIfFailed(seam->Buffer(distance * cellsize, buffered.Put()));
    ComPtr<IGeometry> own = ShapeOf(row, m_settings.shapeFieldIndex, reference);
    const auto grown = QueryTo<ITopologicalOperator>(buffered.Get());
    if (own && grown && SUCCEEDED(grown->Intersect(own.Get(), toviGeometry2Dimension, inside.Put())) && inside)
        return inside;
    return buffered;
}

ComPtr<IRasterDataset2> MosaicItems::ClipToFootprint(IRasterDataset2* dataset, IRow* row, IRow* footprintRow,
                                                     double cellsize, ISpatialReference* reference, Blend& blend)
{
    const bool own = IsSameObject(row, footprintRow);
    ComPtr<IGeometry> footprint =
        ShapeOf(footprintRow, own ? m_settings.shapeFieldIndex : m_seamlineShapeField, reference);
    // The item's footprint is taken only once the clip over it is made: a blend that fails leaves
    // the footprint of the item before.
    if (!footprint) {
        m_itemFootprint.Reset();
        return ComPtr<IRasterDataset2>(dataset);
    }
    if (cellsize > 0.0 && m_settings.effectiveOperatorType == MT_BLEND) {
        if (own) {
            blend.type = 2;
            blend.width /= 2;
        } else {
            footprint = SeamlineBlend(footprintRow, row, footprint.Get(), cellsize, reference, blend);
        }
        if (blend.width < 1)
            m_settings.effectiveOperatorType = MT_LAST;
        else
            TellBlend(blend);
    }
    auto arguments = MakeObject<IClipFunctionArguments>(CLSID_ClipFunctionArguments);
    ComPtr<IEnvelope> envelope;
    ThrowIfFailed(footprint->get_Envelope(envelope.Put()));
    ThrowIfFailed(arguments->putref_Raster(dataset));
    ThrowIfFailed(arguments->putref_ClippingGeometry(footprint.Get()));
    ThrowIfFailed(arguments->putref_Extent(envelope.Get()));
    m_itemFootprint = footprint;
    return FunctionDataset(MakeObject<IRasterFunction>(CLSID_ClipFunction).Get(), arguments.Get());
}

bool MosaicItems::CorrectsColour(IRow* row) const
{
    if (!m_settings.applyColorCorrection || m_settings.categoryFieldIndex < 0)
        return false;
    Variant category;
    row->get_Value(m_settings.categoryFieldIndex, &category);
    // A row without a category is not corrected: converting NULL would fail, and every read of an
    // uncategorised item would fail with it, dropping the item from the mosaic.
    if (category.vt == VT_NULL)
        return false;
    // Any other value that does not convert ends the item's read with the conversion's code.
    return static_cast<LONG>(category) == 1;
}

ComPtr<IRasterDataset2> MosaicItems::Corrected(LONG oid, IRasterDataset2* dataset)
{
    ComPtr<IRasterDataset> corrected;
    // An item that cannot be corrected is read as it is.
    if (FAILED(ApplyColorCorrection(oid, dataset, corrected.Put())) || !corrected)
        return ComPtr<IRasterDataset2>(dataset);
    auto second = corrected.As<IRasterDataset2>();
    return second ? second : ComPtr<IRasterDataset2>(dataset);
}

HRESULT MosaicItems::ApplyColorCorrection(LONG oid, IRasterDataset* dataset, IRasterDataset** corrected)
{
    if (!corrected)
        return E_POINTER;
    *corrected = nullptr;
    if (!dataset)
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (FAILED(OpenSideTable(&IMosaicFunctionArguments::get_DodgingTable, &m_dodgingTable)))
            return E_FAIL;
        const VARIANT_BOOL progress = m_settings.showProgress ? VARIANT_TRUE : VARIANT_FALSE;
        if (!m_colorCorrection) {
            ComPtr<IRasterColorCorrection2> made;
            if (FAILED(CreateObject(CLSID_RasterColorCorrection, &made)))
                return E_FAIL;
            ComPtr<IRaster> raster;
            ComPtr<IRasterProps> props;
            ThrowIfFailed(dataset->CreateDefaultRaster(raster.Put()));
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(RequireInterface(raster.Get(), &props));
            ThrowIfFailed(props->get_PixelType(&type));
            made->put_ShowProgress(progress);
            const HRESULT hr = made->Init(m_dodgingTable.Get(), type, BandCountOf(dataset));
            // An object whose set-up failed is not kept: every later item would be handed a
            // correction that never learnt its table, and none would be corrected again.
            if (hr != S_OK)
                return hr;
            m_colorCorrection = made;
        }
        Variant sigmoid;
        auto arguments = QueryTo<IRasterFunctionArguments>(m_settings.arguments.Get());
        const bool hasSigmoid = arguments && SUCCEEDED(arguments->GetValue(L"SigmoidID", &sigmoid)) &&
                                sigmoid.vt == VT_I4 && sigmoid.lVal > 0;
        m_colorCorrection->put_SigmoidID(hasSigmoid ? sigmoid.lVal : 0);
        auto dodging = MakeObject<IDodgingFunctionArguments>(CLSID_DodgingFunctionArguments);
        ThrowIfFailed(dodging->putref_Raster(dataset));
        ThrowIfFailed(dodging->put_RasterOID(oid));
        auto function = MakeObject<IDodgingFunction>(CLSID_DodgingFunction);
        m_colorCorrection->put_ShowProgress(progress);
        ThrowIfFailed(function->putref_RasterColorCorrection(m_colorCorrection.Get()));
        auto made = MakeObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        const HRESULT hr = made->Init(function.As<IRasterFunction>().Get(), dodging.Get());
        if (SUCCEEDED(hr))
            *corrected = made.As<IRasterDataset>().Detach();
        return hr;
    });
}

HRESULT MosaicItems::GetRaster(IRow* row, LONG bandCount, ILongArray* bandIds, double cellsize,
                               ISpatialReference* output, IGeoTransformationHelper* helper, IRaster** raster)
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
        bool cacheable = Cacheable(output);
        if (!cacheable)
            EmptyCache();
        if (FromCache(oid, cellsize, output, helper, raster) == S_OK)
            return S_OK;

        ComPtr<IName> name;
        ComPtr<IRasterDataset2> dataset;
        if (SUCCEEDED(GetRasterDatasetName(row, name.Put())) && name)
            dataset = OpenItem(row, name.Get(), cellsize);
        if (!dataset || IsEmptyDataset(dataset.Get()))
            return CannotOpenRasterItem(oid);
        cacheable = cacheable && MayBeKept(dataset.Get());

        ComPtr<ISpatialReference> itemReference;
        if (auto geo = dataset.As<IGeoDataset>())
            geo->get_SpatialReference(itemReference.Put());
        Blend blend;
        blend.units = m_settings.blendingWidthUnits;
        ComPtr<IRow> footprintRow;
        if (cellsize > 0.0) {
            const double width = blend.units == toviBlendWidthPixels ? m_settings.blendingWidth2
                                                                     : m_settings.blendingWidth2 / cellsize;
            blend.width = WholeNumber(width + 0.8);
            AddPair(helper, itemReference.Get(), output);
            // An item without a seamline row of its own keeps its footprint.
            if (m_settings.mosaicMethod == toviMosaicSeamline && GetSeamlineRow(oid, footprintRow.Put()) != S_OK)
                footprintRow = ComPtr<IRow>(row);
            else if (m_settings.mosaicMethod != toviMosaicSeamline &&
                     (m_settings.clipToFootprint || m_settings.effectiveOperatorType == MT_BLEND))
                footprintRow = ComPtr<IRow>(row);
        } else if (cellsize < 0.0 && m_settings.clipToFootprint) {
            footprintRow = ComPtr<IRow>(row);
        }
        if (footprintRow)
            dataset = ClipToFootprint(dataset.Get(), row, footprintRow.Get(), cellsize,
                                      output ? output : itemReference.Get(), blend);
        if (cellsize >= 0.0 && BandCountOf(dataset.Get()) == 1 &&
            ((m_settings.bandCount == 0 && HasColormap(dataset.Get())) || m_settings.bandCount == 3))
            dataset = FunctionDataset(MakeObject<IRasterFunction>(CLSID_ColormapToRGBFunction).Get(), dataset.Get());
        if (cellsize != 0.0 && CorrectsColour(row))
            dataset = Corrected(oid, dataset.Get());
        ComPtr<IImageCoordinateSystemHelper> imageSpace;
        if (QueryTo<IImageCoordinateSystem>(output))
            dataset = IntoImageSpace(oid, name.Get(), dataset.Get(), output, &imageSpace);
        ComPtr<IRaster> made = dataset ? RasterOf(dataset.Get(), bandCount, bandIds) : ComPtr<IRaster>();
        if (!made)
            return E_UNEXPECTED;
        if (imageSpace)
            imageSpace->putref_Raster(made.Get());
        if (cellsize > 0.0 && cacheable && m_itemCache)
            Store(oid, made.Get(), blend);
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
        return GetRaster(row.Get(), 0, nullptr, -1.0, nullptr, nullptr, raster);
    });
}
