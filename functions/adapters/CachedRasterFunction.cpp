#include "functions/adapters/CachedRasterFunction.h"

#include "functions/adapters/Md5.h"
#include "model/RequiredGrid.h"
#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/ToviOSDir.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/CacheLocation.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterCopySupport.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterFootprint.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

constexpr LONG c_defaultQuality = CachedRasterFunctionArguments::c_defaultQuality;
constexpr LONG c_defaultMaxInput = CachedRasterFunctionArguments::c_defaultMaxInput;
constexpr double c_defaultRequestSize = CachedRasterFunctionArguments::c_defaultRequestSize;

constexpr LONG c_cacheTileSize = 128;
// Beyond this many pixels a cache is clipped to its input's footprint when read.
constexpr double c_clippingPixels = 2.5e9;
// The footprint a cache read is clipped to when no clipping geometry is given: where its cells lie.
constexpr LONG c_footprintKind = 24;
// The longest "ORBTMPDIR" taken as a folder.
constexpr size_t c_maxFolderLength = 4095;

// $ORBTMPDIR when it is set and fits, else the temporary folder.
String DefaultCacheFolder()
{
    const char* folder = std::getenv("ORBTMPDIR");
    if (folder && *folder && std::strlen(folder) <= c_maxFolderLength)
        return String(Utf8ToWide(folder));
    return ToviOSDir::GetTempPathW();
}

// A cache base name that stays inside its folder: no separator and no "..".
bool IsPlainName(const String& name)
{
    const std::wstring text = name.c_str();
    return text.find_first_of(L"/\\") == std::wstring::npos && text != L"." && text != L"..";
}

// A folder or table file named in full and without "." or ".." steps. A location read from a
// file then points where its text says, and a name joined to it cannot climb out.
bool IsPlainPath(const String& text)
{
    const std::filesystem::path path(WideToUtf8(text.c_str()));
    return path.is_absolute() && std::none_of(path.begin(), path.end(), [](const std::filesystem::path& step) {
               return step == "." || step == "..";
           });
}

// A location whose folder (or table file) is a plain path; a location with neither (managed
// elsewhere) passes, having no file of its own to reach.
bool IsPlainLocation(IName* location)
{
    String path;
    if (auto table = QueryOptional<ITableName>(location)) {
        BString text;
        if (FAILED(table->get_PathName(&text)))
            return false;
        path = String(static_cast<BSTR>(text));
    } else if (ConvertCacheLocationToPath(location, path) != 0) {
        return false;
    }
    return path.IsEmpty() || IsPlainPath(path);
}

// A dataset outside a folder of files, or a LAS dataset rasterized from arguments that say so,
// changes without changing the files the signature sees.
class IsUnreliableDatasetOperator final : public ForeachOperator {
public:
    HRESULT Operate(IUnknown* object) override
    {
        if (m_unreliable || !object)
            return S_OK;
        if (auto las = QueryOptional<ILasDatasetToRasterFunctionArguments>(object)) {
            VARIANT_BOOL isVolatile = VARIANT_FALSE;
            m_unreliable = las->get_IsVolatile(&isVolatile) == S_OK && isVolatile;
            return S_OK;
        }
        auto dataset = QueryOptional<IDataset>(object);
        if (!dataset || QueryOptional<IFunctionRasterDataset>(object))
            return S_OK;
        ComPtr<IWorkspace> workspace;
        if (FAILED(dataset->get_Workspace(workspace.Put())) || !workspace) {
            DebugQueryInterfaceFailed(IID_IWorkspace, E_POINTER);
            return E_POINTER;
        }
        toviWorkspaceType type = toviFileSystemWorkspace;
        if (SUCCEEDED(workspace->get_Type(&type)) && type != toviFileSystemWorkspace)
            m_unreliable = true;
        return S_OK;
    }
    bool Unreliable() const { return m_unreliable; }

private:
    bool m_unreliable = false;
};

// Writes names and values as one property set object.
HRESULT SavePropertySet(IObjectStream* stream, IStringArray* names, IVariantArray* values)
{
    ComPtr<IPropertySet> set;
    HRESULT hr = CreateObject(CLSID_PropertySet, &set);
    LONG count = 0;
    if (SUCCEEDED(hr) && names && values)
        hr = names->get_Count(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        BString name;
        Variant value;
        hr = names->get_Element(i, &name);
        if (SUCCEEDED(hr))
            hr = values->get_Element(i, &value);
        if (SUCCEEDED(hr))
            hr = set->SetProperty(name, value);
    }
    return SUCCEEDED(hr) ? SaveObject(set.Get(), stream, FALSE) : hr;
}

}  // namespace

// ---- CachedRasterFunction: object and persistence ----------------------------------------------

CachedRasterFunction::CachedRasterFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion5, TextsOfRow{}) {}

HRESULT CachedRasterFunction::SaveOwn(IStream* stream, BOOL)
{
    HRESULT hr = m_cacheFileName.Write(stream);
    if (SUCCEEDED(hr))
        hr = m_cacheSignature.Write(stream);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CachedRasterFunction::LoadOwn(IStream* stream, short)
{
    // Both or neither: a name taken without its signature would pair one cache's name with the
    // signature of another, and a stale cache could pass for fresh.
    String name, signature;
    HRESULT hr = name.Read(stream);
    if (SUCCEEDED(hr))
        hr = signature.Read(stream);
    if (FAILED(hr))
        return hr;
    // A name that would place the cache outside its folder was never written by this library:
    // it is dropped with its signature, so Bind names a new cache inside the folder.
    if (!IsPlainName(name)) {
        name = String();
        signature = String();
    }
    m_cacheFileName = std::move(name);
    m_cacheSignature = std::move(signature);
    return S_OK;
}

HRESULT CachedRasterFunction::get_CachedRasterFileName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = SysAllocString(m_cacheFileName.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CachedRasterFunction::Update()
{
    m_input = nullptr;
    return S_OK;
}

// ---- Input preparation ------------------------------------------------------------------------

HRESULT CachedRasterFunction::GetInputRaster(IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    auto arguments = QueryOptional<ICachedRasterFunctionArguments>(m_arguments.Get());
    if (!arguments)
        return E_PENDING;
    if (!m_input) {
        ComPtr<IUnknown> value;
        arguments->get_Raster(value.Put());
        ComPtr<IRaster> opened;
        BasicFunction::Open(value.Get(), opened.Put());
        if (!opened)
            return E_FAIL;
        // Kept only once fitted: kept before, a failed fit would leave the next call an input of
        // the opened raster's own frame, as if it had been fitted.
        const HRESULT hr = FitToRequest(arguments.Get(), opened.Get());
        if (FAILED(hr))
            return hr;
        m_input = opened;
    }
    m_input.CopyTo(raster);
    return S_OK;
}

HRESULT CachedRasterFunction::FitToRequest(ICachedRasterFunctionArguments* arguments, IRaster* raster)
{
    toviRequestSizeType type = toviRequestSizeFactor;
    double size = c_defaultRequestSize;
    arguments->get_RequestSizeType(&type);
    arguments->get_RequestSize(&size);
    // A negative or NaN size takes the input as opened, and so does 0 where it would make the
    // cell size 0; a type that keeps the cell size still fits the frame to whole cells.
    const bool scales = type == toviRequestSizeCellSize || type == toviRequestSizeFactor;
    if (!(size >= 0) || (scales && size == 0))
        return S_OK;
    return GuardedCall([&] {
        const ComPtr<IRasterProps> props = Needed<IRasterProps>(raster);
        ComPtr<IEnvelope> extent;
        const RasterGrid grid = RequiredGrid(props.Get(), &extent);
        const double xmin = grid.extent.XMin, ymin = grid.extent.YMin, xmax = grid.extent.XMax,
                     ymax = grid.extent.YMax;
        double cx = grid.cellX, cy = grid.cellY;
        if (type == toviRequestSizeCellSize)
            cx = cy = size;
        else if (type == toviRequestSizeFactor)
            cx *= size, cy *= size;
        const double width = std::trunc((xmax - xmin) / cx + 0.99);
        const double height = std::trunc((ymax - ymin) / cy + 0.99);
        // A fit of no column or row (a request too coarse for the extent) or of no size at all
        // (NaN) is refused: handed out as success, that raster would fail every read of it, far
        // from the cause.
        if (!(width >= 1 && height >= 1))
            return E_INVALIDARG;
        // A fit beyond 32-bit sizes cannot be described, let alone cached.
        if (width > std::numeric_limits<LONG>::max() || height > std::numeric_limits<LONG>::max())
            return RASTER_E_INPUT_TOO_LARGE;
        const double newYmin = ymax - height * cy, newXmax = xmin + width * cx;
        // A raster already on the fitted frame keeps its own (an argument raster stays as given).
        LONG columns = 0, rows = 0;
        if (SUCCEEDED(props->get_Width(&columns)) && SUCCEEDED(props->get_Height(&rows)) && columns == width &&
            rows == height && newYmin == ymin && newXmax == xmax)
            return S_OK;
        ThrowIfFailed(props->put_Width(static_cast<LONG>(width)));
        ThrowIfFailed(props->put_Height(static_cast<LONG>(height)));
        ThrowIfFailed(extent->PutCoords(xmin, newYmin, newXmax, ymax));
        return props->put_Extent(extent.Get());
    });
}

bool CachedRasterFunction::RequiresClipping(IRasterDataset* dataset)
{
    auto pyramid = QueryOptional<IRasterPyramid>(dataset);
    VARIANT_BOOL present = VARIANT_FALSE;
    if (!pyramid || FAILED(pyramid->get_Present(&present)) || !present)
        return false;
    ComPtr<IRaster> raster;
    rstPixelType type = PT_UNKNOWN;
    if (FAILED(dataset->CreateDefaultRaster(raster.Put())) || !raster)
        return false;
    auto impl = QueryOptional<IRasterImpl>(raster.Get());
    return impl && SUCCEEDED(impl->get_PixelType(&type)) && type >= PT_UCHAR && type <= PT_SHORT;
}

HRESULT CachedRasterFunction::InitializeFilter(IRaster* raster, ISpatialReference* spatialReference)
{
    if (!raster)
        return E_INVALIDARG;
    if (!m_requiresClipping)
        return S_OK;
    return GuardedCall([&] {
        // A footprint answered with success but without a geometry is no footprint: kept, it
        // would leave the filter without a geometry and its spatial reference read from none.
        if (!m_clippingGeometry &&
            (::ComputeFootprint(raster, c_footprintKind, m_clippingGeometry.Put()) != S_OK || !m_clippingGeometry)) {
            ComPtr<IEnvelope> extent;
            ThrowIfFailed(Needed<IRasterProps>(raster)->get_Extent(extent.Put()));
            ThrowIfMissing(extent);
            m_clippingGeometry = Needed<IGeometry>(extent.Get());
        }
        ComPtr<IGeometry> filterGeometry = m_clippingGeometry;
        ComPtr<ISpatialReference> filterReference(spatialReference);
        if (spatialReference) {
            ComPtr<IClone> copy;
            ThrowIfFailed(Needed<IClone>(m_clippingGeometry.Get())->Clone(copy.Put()));
            ThrowIfMissing(copy);
            filterGeometry = Needed<IGeometry>(copy.Get());
            ThrowIfFailed(filterGeometry->Project(spatialReference));
        } else {
            m_clippingGeometry->get_SpatialReference(filterReference.Put());
        }
        ComPtr<IClipFilter2> filter;
        ThrowIfFailed(CreateObject(CLSID_ClipFilter, &filter));
        ThrowIfFailed(filter->Add(filterGeometry.Get()));
        ThrowIfFailed(filter->put_ClippingType(1));
        const HRESULT hr =
            Needed<IPixelOperation>(raster)->putref_PixelFilter(Needed<IPixelFilter>(filter.Get()).Get());
        // The filter's spatial reference is recorded only once it clips: recorded before, a filter
        // that failed to go on would never be tried again, and reads in that spatial reference
        // would come back clipped by the filter before, or not at all.
        if (SUCCEEDED(hr))
            m_clipSpatialReference = filterReference;
        return hr;
    });
}

// ---- Signature and naming ----------------------------------------------------------------------

void CachedRasterFunction::GetMD5Hash(const unsigned char* bytes, LONG length, String& text)
{
    text = String(md5::DigestText(bytes, length > 0 ? static_cast<size_t>(length) : 0));
}

HRESULT CachedRasterFunction::PrepareSignatureBlob(IRasterDataset* dataset, IMemoryBlobStream** blob)
{
    if (!dataset)
        return E_INVALIDARG;
    if (!blob)
        return E_POINTER;
    *blob = nullptr;
    return GuardedCall([&] {
        ComPtr<IMemoryBlobStream> memory;
        ComPtr<IObjectStream> stream;
        ThrowIfFailed(CreateObject(CLSID_MemoryBlobStream, &memory));
        ThrowIfFailed(CreateObject(CLSID_ObjectStream, &stream));
        ThrowIfFailed(stream->putref_Stream(memory.Get()));
        if (auto info = QueryOptional<IRasterDatasetInfo>(dataset)) {
            ComPtr<IStringArray> files;
            ThrowIfFailed(info->get_FileList(files.Put()));
            // A dataset that names no files (in memory) has a signature of its other sections:
            // refusing it would make every cache of it stale for ever.
            LONG count = 0;
            if (files)
                ThrowIfFailed(files->get_Count(&count));
            for (LONG i = 0; i < count; ++i) {
                BString file;
                double stamp = 0;
                ThrowIfFailed(files->get_Element(i, &file));
                ThrowIfFailed(GetTimeStamp(file, 0, &stamp));
                ThrowIfFailed(AfStreamWriteValue(stream.Get(), stamp));
            }
        }
        if (auto keys = QueryOptional<IRasterKeyProperties>(dataset)) {
            ComPtr<IStringArray> names;
            ComPtr<IVariantArray> values;
            ThrowIfFailed(keys->GetAllProperties(names.Put(), values.Put()));
            ThrowIfFailed(SavePropertySet(stream.Get(), names.Get(), values.Get()));
            LONG bands = 0;
            if (auto collection = QueryOptional<IRasterBandCollection>(dataset))
                ThrowIfFailed(collection->get_Count(&bands));
            for (LONG b = 0; b < bands; ++b) {
                ComPtr<IStringArray> bandNames;
                ComPtr<IVariantArray> bandValues;
                ThrowIfFailed(keys->GetAllBandProperties(b, bandNames.Put(), bandValues.Put()));
                ThrowIfFailed(SavePropertySet(stream.Get(), bandNames.Get(), bandValues.Get()));
            }
        }
        if (auto chain = QueryOptional<IFunctionRasterDataset>(dataset)) {
            ComPtr<IRasterFunction> function;
            ComPtr<IUnknown> arguments;
            chain->get_Function(function.Put());
            chain->get_Arguments(arguments.Put());
            // Inputs given as rasters or datasets are saved as the names of their datasets, as
            // the arguments classes save them: a raster object has no persisted form, so saving
            // it would fail the signature, and the cache would count as stale for ever.
            ComPtr<IUnknown> persisted;
            ThrowIfFailed(ConvertFunctionArgument(arguments.Get(), 0, persisted.Put()));
            ThrowIfFailed(SaveObject(function.Get(), stream.Get(), FALSE));
            ThrowIfFailed(SaveObject(persisted.Get(), stream.Get(), FALSE));
        }
        auto arguments = QueryOptional<ICachedRasterFunctionArguments>(m_arguments.Get());
        if (!arguments)
            return S_FALSE;
        toviCachedRasterCompressionType compression = toviCachedRasterCompressionLossless;
        toviRequestSizeType requestType = toviRequestSizeFactor;
        LONG quality = c_defaultQuality, columns = c_defaultMaxInput, rows = c_defaultMaxInput;
        double requestSize = c_defaultRequestSize;
        arguments->get_CompressionType(&compression);
        arguments->get_CompressionQuality(&quality);
        arguments->get_MaxAllowedInputCols(&columns);
        arguments->get_MaxAllowedInputRows(&rows);
        arguments->get_RequestSize(&requestSize);
        arguments->get_RequestSizeType(&requestType);
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), static_cast<int32_t>(compression)));
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), static_cast<int32_t>(quality)));
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), static_cast<int32_t>(columns)));
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), static_cast<int32_t>(rows)));
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), requestSize));
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), static_cast<int32_t>(requestType)));
        *blob = memory.Detach();
        return S_OK;
    });
}

String CachedRasterFunction::GetInputSignature()
{
    if (!m_inputSignature.IsEmpty())
        return m_inputSignature;
    ComPtr<IRaster> raster;
    ComPtr<IRasterDataset> dataset;
    if (GetInputRaster(raster.Put()) != S_OK || !raster)
        return String();
    auto withDataset = QueryOptional<IRaster2>(raster.Get());
    if (!withDataset || withDataset->get_RasterDataset(dataset.Put()) != S_OK || !dataset)
        return String();
    ComPtr<IMemoryBlobStream> blob;
    BYTE* bytes = nullptr;
    ULONG length = 0;
    if (PrepareSignatureBlob(dataset.Get(), blob.Put()) != S_OK || FAILED(blob->get_Memory(&bytes, &length)))
        return String();
    GetMD5Hash(bytes, static_cast<LONG>(length), m_inputSignature);
    return m_inputSignature;
}

bool CachedRasterFunction::IsCacheManaged(ICachedRasterFunctionArguments* arguments)
{
    auto cache = QueryOptional<IRasterCacheArguments>(arguments);
    ComPtr<IName> location;
    if (!cache || FAILED(cache->get_CacheLocation(location.Put())) || !location)
        return true;
    auto workspace = QueryOptional<IWorkspaceName>(location.Get());
    toviWorkspaceType type = toviFileSystemWorkspace;
    return !workspace || FAILED(workspace->get_Type(&type)) || type != toviFileSystemWorkspace;
}

HRESULT CachedRasterFunction::GenerateCacheFileName(ICachedRasterFunctionArguments* arguments, String* name)
{
    if (!arguments || !name)
        return E_INVALIDARG;
    if (ComPtr<IRasterCacheArguments> cache; FAILED(RequireInterface(arguments, &cache)))
        return E_POINTER;
    return GuardedCall([&] {
        BString base;
        arguments->get_CacheBaseName(&base);
        String text(static_cast<BSTR>(base));
        if (text.IsEmpty()) {
            GUID guid;
            wchar_t registry[39];
            ThrowIfFailed(CoCreateGuid(&guid));
            if (StringFromGUID2(guid, registry, 39) != 39)
                return E_FAIL;
            std::wstring made = registry;
            for (wchar_t& c : made)
                c = c == L'-' ? L'_' : c == L'{' ? L'z' : c == L'}' ? L'y' : c;
            text = String(made);
        } else if (!IsPlainName(text)) {
            // A name with a separator or ".." would write (and a clearing delete) the cache
            // outside its location.
            return E_INVALIDARG;
        }
        if (!IsCacheManaged(arguments))
            text = String(std::wstring(text.c_str()) + L".tif");
        *name = std::move(text);
        return S_OK;
    });
}

// ---- Cache storage and reads --------------------------------------------------------------------

String CachedRasterFunction::CachePath(IName* location) const
{
    String folder;
    if (m_cacheFileName.IsEmpty() || ConvertCacheLocationToPath(location, folder) != 0 || folder.IsEmpty())
        return String();
    FileSystemPath path(folder);
    path.AppendFile(m_cacheFileName);
    return path.GetFullPath();
}

bool CachedRasterFunction::DoesCacheExist(IName* location)
{
    const String path = CachePath(location);
    if (QueryOptional<ITableName>(location)) {
        ComPtr<IRow> row;
        if (GetCachedRow(location, row.Put()) != S_OK)
            return false;
    } else if (path.IsEmpty() || !FileSystemPath(path).IsFile()) {
        return false;
    }
    // A file that does not open whole (cut short, or no raster) is no cache: taken for one, a
    // cache cut short whose signature still matches would pass for fresh, never be rebuilt, and
    // fail every Bind that opens it.
    ComPtr<IRasterDataset> dataset;
    return OpenCachedRasterDataset(dataset.Put(), location) == S_OK;
}

HRESULT CachedRasterFunction::OpenCachedRasterDataset(IRasterDataset** dataset, IName* location)
{
    IName* from = location ? location : m_cacheLocation.Get();
    if (!from)
        return E_INVALIDARG;
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    ComPtr<IUnknown> store;
    HRESULT hr = from->Open(store.Put());
    if (FAILED(hr))
        return hr;
    if (auto workspace = QueryOptional<IRasterWorkspace>(store.Get()))
        return workspace->OpenRasterDataset(BString(m_cacheFileName.c_str()), dataset);
    auto table = QueryOptional<ITable>(store.Get());
    if (!table)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRow> row;
        HRESULT hr = GetCachedRow(from, row.Put());
        if (FAILED(hr))
            return hr;
        LONG field = -1;
        ThrowIfFailed(table->FindField(BString(MosaicDB::c_name_RasterField), &field));
        Variant value;
        if (field < 0 || FAILED(row->get_Value(field, &value)))
            return E_FAIL;
        auto raster = value.vt == VT_UNKNOWN ? QueryOptional<IRasterValue>(value.punkVal) : ComPtr<IRasterValue>();
        if (!raster)
            return E_FAIL;
        // A value that holds its dataset gives it; one that only names it (a row read back from
        // the table) opens it through the name, whose own failure tells a cache gone from one
        // that cannot be read.
        ComPtr<IRasterDataset> held;
        if (SUCCEEDED(raster->get_RasterDataset(held.Put())) && held) {
            *dataset = held.Detach();
            return S_OK;
        }
        ComPtr<IName> name;
        ComPtr<IUnknown> opened;
        if (FAILED(hr = raster->get_RasterDatasetName(name.Put())))
            return hr;
        ThrowIfMissing(name);
        if (FAILED(hr = name->Open(opened.Put())))
            return hr;
        ThrowIfMissing(opened);
        ComPtr<IRasterDataset> cache;
        if (FAILED(hr = RequireInterfaceOwnCode(opened.Get(), &cache)))
            return hr;
        *dataset = cache.Detach();
        return S_OK;
    });
}

HRESULT CachedRasterFunction::OpenCacheRows(IName* location, bool update, ITable** table, ICursor** cursor)
{
    if (!QueryOptional<ITableName>(location))
        return E_INVALIDARG;
    ComPtr<IUnknown> store;
    HRESULT hr = location->Open(store.Put());
    if (FAILED(hr))
        return hr;
    auto opened = QueryOptional<ITable>(store.Get());
    if (!opened)
        return E_INVALIDARG;
    // Apostrophes doubled: a name must select its own row, never another cache's.
    std::wstring quoted;
    for (const wchar_t c : std::wstring(m_cacheFileName.c_str()))
        quoted += c == L'\'' ? std::wstring(L"''") : std::wstring(1, c);
    ComPtr<IQueryFilter> filter;
    ThrowIfFailed(CreateObject(CLSID_QueryFilter, &filter));
    const std::wstring clause = std::wstring(MosaicDB::c_name_NameField) + L" = '" + quoted + L"'";
    ThrowIfFailed(filter->put_WhereClause(BString(clause.c_str())));
    ComPtr<ICursor> rows;
    hr = update ? opened->Update(filter.Get(), VARIANT_FALSE, rows.Put())
                : opened->Search(filter.Get(), VARIANT_TRUE, rows.Put());
    if (FAILED(hr))
        return hr;
    ThrowIfMissing(rows);
    *cursor = rows.Detach();
    if (table)
        *table = opened.Detach();
    return hr;
}

HRESULT CachedRasterFunction::GetCachedRow(IName* location, IRow** row)
{
    if (!QueryOptional<ITableName>(location))
        return E_INVALIDARG;
    if (!row)
        return E_POINTER;
    *row = nullptr;
    return GuardedCall([&] {
        ComPtr<ICursor> cursor;
        HRESULT hr = OpenCacheRows(location, false, nullptr, cursor.Put());
        if (FAILED(hr))
            return hr;
        // A cursor that fails may still have handed out a row: the caller gets none then.
        ComPtr<IRow> first;
        if (cursor->NextRow(first.Put()) != S_OK || !first)
            return E_FAIL;
        *row = first.Detach();
        return S_OK;
    });
}

HRESULT CachedRasterFunction::get_IsCacheStale(VARIANT_BOOL* stale)
{
    if (!stale)
        return E_INVALIDARG;
    ComPtr<IRaster> input;
    const HRESULT hr = GetInputRaster(input.Put());
    if (FAILED(hr))
        return hr;
    *stale = VARIANT_TRUE;
    return GuardedCall([&] {
        const String signature = GetInputSignature();
        if (!m_cacheSignature.IsEmpty() && m_cacheSignature == signature)
            *stale = VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT CachedRasterFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_valid, {}, [&] {
        if (auto props = QueryOptional<IRasterProps>(raster)) {
            ComPtr<ISpatialReference> reference;
            if (SUCCEEDED(props->get_SpatialReference(reference.Put())) && reference &&
                !QueryOptional<IUnknownCoordinateSystem>(reference.Get()) &&
                !IsSameSpatialReference(m_clipSpatialReference.Get(), reference.Get())) {
                ComPtr<IRaster> bound;
                if (SUCCEEDED(m_helper->get_Raster(bound.Put())) && bound)
                    InitializeFilter(bound.Get(), reference.Get());
            }
        }
        ComPtr<IRaster> source;
        ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, nullptr, source.Put()));
        return m_helper->Read(topLeft, source.Get(), raster, block);
    });
}

HRESULT CachedRasterFunction::GetFiles(IGeometry*, IStringArray** files)
{
    if (!files)
        return E_POINTER;
    *files = nullptr;
    if (!m_cacheLocation || m_cacheFileName.IsEmpty())
        return E_FAIL;
    return GuardedCall([&] {
        ComPtr<IStringArray> list;
        ThrowIfFailed(CreateObject(CLSID_StrArray, &list));
        const String path = CachePath(m_cacheLocation.Get());
        if (!path.IsEmpty())
            ThrowIfFailed(list->Add(path));
        *files = list.Detach();
        return S_OK;
    });
}

// ---- Binding -------------------------------------------------------------------------------------

HRESULT CachedRasterFunction::BindOwn(IUnknown* arguments)
{
    const ComPtr<ICachedRasterFunctionArguments> typed = QueryArguments<ICachedRasterFunctionArguments>(arguments);
    if (!typed)
        return E_INVALIDARG;
    const HRESULT result = GuardedCall([&] {
        ThrowIfMissing(m_helper);
        m_arguments = ComPtr<IUnknown>(arguments);
        // The input prepared for the arguments bound before, and its signature, would be read,
        // signed and cached in place of the "Raster" of these, also after this Bind failed.
        m_input = nullptr;
        m_inputSignature = String();
        m_clippingGeometry = nullptr;
        typed->get_ClippingGeometry(m_clippingGeometry.Put());
        if (m_cacheFileName.IsEmpty())
            GenerateCacheFileName(typed.Get(), &m_cacheFileName);
        m_cacheLocation = nullptr;
        auto cache = QueryTo<IRasterCacheArguments>(arguments);
        if (!cache) {
            DebugQueryInterfaceFailed(IID_IRasterCacheArguments, E_POINTER);
            return E_POINTER;
        }
        cache->get_CacheLocation(m_cacheLocation.Put());
        // A location that may lead elsewhere than it names is no location: the input is read,
        // and no cache is written or deleted.
        if (m_cacheLocation && !IsPlainLocation(m_cacheLocation.Get()))
            m_cacheLocation = nullptr;

        ComPtr<IName> working;
        ComPtr<IUnknown> copy;
        if (m_cacheLocation && SUCCEEDED(DeepClone(m_cacheLocation.Get(), copy.Put())))
            working = QueryOptional<IName>(copy.Get());
        String folder;
        if (working && ConvertCacheLocationToPath(working.Get(), folder) == 0 && !folder.IsEmpty() &&
            !FileSystemPath(folder).Exists() && Repair(folder) == 0) {
            working = nullptr;
            ConvertCachePathToLocation(folder, working.Put());
        }

        ComPtr<IRaster> source;
        const bool cached = DoesCacheExist(working.Get());
        if (cached) {
            ComPtr<IRasterDataset> dataset;
            HRESULT hr = OpenCachedRasterDataset(dataset.Put(), working.Get());
            if (FAILED(hr))
                return hr;
            BasicFunction::Open(dataset.Get(), source.Put());
            m_requiresClipping = RequiresClipping(dataset.Get()) ? 1 : 0;
        } else {
            const HRESULT hr = GetInputRaster(source.Put());
            if (FAILED(hr))
                return hr;
        }
        if (!source)
            return E_INVALIDARG;
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        const HRESULT hr = m_helper->Bind(source.Get());
        if (FAILED(hr))
            return hr;
        // The helper reads a raster of its own, which takes no filter from the one it was given:
        // the clip filter goes on the helper's raster, or a cache read in the clipping geometry's
        // own spatial reference would come back unclipped.
        ComPtr<IRaster> bound;
        if (cached && SUCCEEDED(m_helper->get_Raster(bound.Put())) && bound)
            InitializeFilter(bound.Get(), nullptr);
        m_inputSignature = String();
        return S_OK;
    });
    // The arguments, input and cache location are replaced by now: a refused Bind leaves the
    // function unbound, or its reads would go on from a source that is neither the binding
    // before nor these arguments'.
    m_valid = SUCCEEDED(result) ? 1 : 0;
    return result;
}

// ---- Refresh and clearing -----------------------------------------------------------------------

HRESULT CachedRasterFunction::CompressionCode(ICachedRasterFunctionArguments* arguments, LONG bandCount,
                                              rstPixelType pixelType, toviRasterCompressionType* code)
{
    toviCachedRasterCompressionType asked = toviCachedRasterCompressionLossless;
    arguments->get_CompressionType(&asked);
    if (asked == toviCachedRasterCompressionNone) {
        *code = toviRasterCompressionUncompressed;
        return S_OK;
    }
    Variant dataType;
    const bool thematic = GetProperty(RasterDB::c_name_DataType, &dataType) == S_OK && dataType.vt == VT_BSTR &&
                          String(dataType.bstrVal).CompareNoCase(RasterDB::c_value_Thematic) == 0;
    // JPEG keeps only 8-bit values: sub-byte classes and masks would lose theirs.
    const bool fitsJpeg = (bandCount == 1 || bandCount == 3) && pixelType == PT_UCHAR && !thematic;
    *code = asked == toviCachedRasterCompressionJPEG && fitsJpeg ? toviRasterCompressionJPEG
                                                                 : toviRasterCompressionLossless;
    return S_OK;
}

HRESULT CachedRasterFunction::PrepareFolder(IName* location)
{
    String folder;
    if (ConvertCacheLocationToPath(location, folder) != 0 || folder.IsEmpty())
        return S_OK;
    const FileSystemPath path(folder);
    // A folder somebody else made in a shared temporary folder (or a link planted there) is not
    // written into.
    const bool usable = path.Exists() ? File::IsOwnDirectory(folder) : File::CreateDirectoryW(folder);
    return usable ? S_OK : RasterUtil::ChainError(RASTER_E_CREATE_FOLDER_FAILED, IID_IRasterFunction, m_name.c_str());
}

HRESULT CachedRasterFunction::WriteCache(ICachedRasterFunctionArguments* arguments, IRaster* input, LONG bandCount)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(input, &props));
    rstPixelType pixelType = PT_UNKNOWN;
    ThrowIfFailed(props->get_PixelType(&pixelType));
    toviRasterCompressionType code = toviRasterCompressionLossless;
    ThrowIfFailed(CompressionCode(arguments, bandCount, pixelType, &code));
    LONG quality = c_defaultQuality;
    arguments->get_CompressionQuality(&quality);
    if (quality == 0)
        quality = c_defaultQuality;

    ComPtr<IRasterStorageDef2> storage;
    ThrowIfFailed(CreateObject(CLSID_RasterStorageDef, &storage));
    // Clamped: the storage definition refuses a quality outside 1 to 100, and the arguments take
    // any number, so a quality of 150 (or a negative one) would fail the whole refresh.
    ThrowIfFailed(storage->put_CompressionQuality(std::clamp<LONG>(quality, 1, 100)));
    ThrowIfFailed(storage->put_CompressionType(code));
    ThrowIfFailed(storage->put_PyramidLevel(-1));
    ThrowIfFailed(storage->put_TileWidth(c_cacheTileSize));
    ThrowIfFailed(storage->put_TileHeight(c_cacheTileSize));

    // A table's rows name files of its raster folder, written there as a folder cache is. A table
    // without the fields of a cache row is refused before anything is written.
    ComPtr<IName> target = m_cacheLocation;
    std::wstring fileName = m_cacheFileName.c_str();
    auto tableName = QueryOptional<ITableName>(m_cacheLocation.Get());
    CacheRowFields fields;
    if (tableName) {
        if (const HRESULT hr = FindCacheRowFields(&fields); FAILED(hr))
            return hr;
        BString folder;
        ThrowIfFailed(tableName->get_RasterFolder(&folder));
        target = nullptr;
        ThrowIfFailed(ConvertCachePathToLocation(folder, target.Put()));
        fileName += L".tif";
    }
    HRESULT hr = PrepareFolder(target.Get());
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> store;
    if (FAILED(hr = target->Open(store.Put())))
        return hr;
    auto workspace = QueryOptional<IWorkspace>(store.Get());
    if (!workspace)
        return E_INVALIDARG;
    LONG width = 0, height = 0;
    ThrowIfFailed(props->get_Width(&width));
    ThrowIfFailed(props->get_Height(&height));
    if (static_cast<double>(width) * static_cast<double>(height) > c_clippingPixels) {
        m_requiresClipping = 1;
        InitializeFilter(input, nullptr);
    }
    auto saver = QueryOptional<ISaveAs2>(input);
    if (!saver)
        return E_FAIL;
    ComPtr<IRasterDataset> saved;
    if (FAILED(hr = saver->SaveAsRasterDataset(BString(fileName.c_str()), workspace.Get(), BString(L"TIFF"),
                                               storage.As<IRasterStorageDef>().Get(), saved.Put())))
        return hr;
    // A table's cache is the dataset its row leads to, opened anew through the row written.
    ComPtr<IRasterDataset> cache = saved;
    if (tableName) {
        cache = nullptr;
        if (FAILED(hr = WriteCacheRow(saved.Get(), fields)) ||
            FAILED(hr = OpenCachedRasterDataset(cache.Put(), m_cacheLocation.Get())))
            return hr;
    }
    ComPtr<IRasterDataset> inputDataset;
    if (auto input2 = QueryOptional<IRaster2>(input); input2 && input2->get_RasterDataset(inputDataset.Put()) == S_OK)
        CopyStatsHistogram(inputDataset.Get(), cache.Get());
    m_requiresClipping = RequiresClipping(cache.Get()) ? 1 : 0;
    m_cacheSignature = GetInputSignature();
    return S_OK;
}

HRESULT CachedRasterFunction::FindCacheRowFields(CacheRowFields* fields)
{
    ComPtr<IUnknown> store;
    HRESULT hr = m_cacheLocation->Open(store.Put());
    if (FAILED(hr))
        return hr;
    auto table = QueryOptional<ITable>(store.Get());
    if (!table)
        return E_INVALIDARG;
    ThrowIfFailed(table->FindField(BString(MosaicDB::c_name_RasterField), &fields->raster));
    ThrowIfFailed(table->FindField(BString(MosaicDB::c_name_NameField), &fields->name));
    return fields->raster < 0 || fields->name < 0 ? E_FAIL : S_OK;
}

HRESULT CachedRasterFunction::WriteCacheRow(IRasterDataset* saved, const CacheRowFields& fields)
{
    ComPtr<IName> name;
    ComPtr<IRasterValue> value;
    auto savedDataset = QueryOptional<IDataset>(saved);
    if (!savedDataset)
        return E_FAIL;
    ThrowIfFailed(savedDataset->get_FullName(name.Put()));
    ThrowIfFailed(CreateObject(CLSID_RasterValue, &value));
    ThrowIfFailed(value->putref_RasterDatasetName(name.Get()));
    const Variant raster(static_cast<IUnknown*>(value.Get()));

    ComPtr<ITable> table;
    ComPtr<ICursor> cursor;
    HRESULT hr = OpenCacheRows(m_cacheLocation.Get(), true, table.Put(), cursor.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IRow> row;
    if (cursor->NextRow(row.Put()) == S_OK && row) {
        if (FAILED(hr = row->put_Value(fields.raster, raster)))
            return hr;
        return cursor->UpdateRow(row.Get());
    }
    ComPtr<ICursor> inserter;
    ComPtr<IRowBuffer> buffer;
    if (FAILED(hr = table->Insert(VARIANT_FALSE, inserter.Put())) || FAILED(hr = table->CreateRowBuffer(buffer.Put())))
        return hr;
    ThrowIfMissing(inserter);
    ThrowIfMissing(buffer);
    buffer->put_Value(fields.name, Variant(m_cacheFileName.c_str()));
    buffer->put_Value(fields.raster, raster);
    Variant oid;
    return inserter->InsertRow(buffer.Get(), &oid);
}

HRESULT CachedRasterFunction::RefreshCache()
{
    if (!m_cacheLocation)
        return E_INVALIDARG;
    auto arguments = QueryOptional<ICachedRasterFunctionArguments>(m_arguments.Get());
    if (!arguments)
        return S_FALSE;
    // Without a file name the cache would be saved as a nameless file of the folder, or a row no
    // lookup by name finds again: a cache that is written and then never read, shared by every
    // function without a name.
    if (m_cacheFileName.IsEmpty())
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRaster> input;
        HRESULT hr = GetInputRaster(input.Put());
        if (FAILED(hr))
            return hr;
        LONG maxColumns = c_defaultMaxInput, maxRows = c_defaultMaxInput, width = 0, height = 0, bands = 0;
        arguments->get_MaxAllowedInputCols(&maxColumns);
        arguments->get_MaxAllowedInputRows(&maxRows);
        ComPtr<IRasterProps> props;
        ComPtr<IRasterImpl> impl;
        ThrowIfFailed(RequireInterface(input.Get(), &props));
        ThrowIfFailed(RequireInterface(input.Get(), &impl));
        ThrowIfFailed(props->get_Width(&width));
        ThrowIfFailed(props->get_Height(&height));
        if (width > maxColumns || height > maxRows)
            return RasterUtil::ChainError(RASTER_E_INPUT_TOO_LARGE, IID_IRasterFunction, m_name.c_str());
        ThrowIfFailed(impl->get_BandCount(&bands));

        // A table's cache is rebuilt on every call, its row overwritten in place: only a folder's
        // cache is asked whether it is fresh.
        if (!QueryOptional<ITableName>(m_cacheLocation.Get()) && DoesCacheExist(m_cacheLocation.Get())) {
            VARIANT_BOOL stale = VARIANT_TRUE;
            get_IsCacheStale(&stale);
            IsUnreliableDatasetOperator unreliable;
            ForeachDataset(m_arguments.Get(), &unreliable);
            if (!unreliable.Unreliable() && stale == VARIANT_FALSE)
                return S_OK;
            // The old cache stays until the new one replaces it whole: a failed write leaves it
            // (stale, by its signature), and a concurrent writer never finds the name missing.
            if (FAILED(hr = BindHelperToInput(input.Get())))
                return hr;
        }
        Variant dataType;
        if (GetProperty(RasterDB::c_name_DataType, &dataType) == S_OK && dataType.vt == VT_BSTR &&
            String(dataType.bstrVal).CompareNoCase(RasterDB::c_value_Thematic) == 0)
            input->put_ResampleMethod(RSP_NearestNeighbor);
        FixNoData(input.Get(), Variant());
        return WriteCache(arguments.Get(), input.Get(), bands);
    });
}

HRESULT CachedRasterFunction::BindHelperToInput(IRaster* input)
{
    ComPtr<IRasterFunctionHelper2> helper;
    ThrowIfFailed(CreateObject(CLSID_RasterFunctionHelper, &helper));
    m_helper = helper;
    m_helper->put_SupportBandSelection(VARIANT_TRUE);
    return m_helper->Bind(input);
}

HRESULT CachedRasterFunction::ClearCacheRow()
{
    ComPtr<ICursor> cursor;
    ComPtr<IRow> row;
    HRESULT hr = OpenCacheRows(m_cacheLocation.Get(), true, nullptr, cursor.Put());
    if (FAILED(hr))
        return hr;
    if (cursor->NextRow(row.Put()) != S_OK || !row)
        return S_FALSE;
    ComPtr<IRaster> input;
    if (FAILED(hr = GetInputRaster(input.Put())) || FAILED(hr = BindHelperToInput(input.Get())))
        return hr;
    // A row whose raster no longer opens is removed all the same; a raster that opens but cannot
    // be deleted keeps its row, so that the file stays reachable for a later ClearCache.
    ComPtr<IRasterDataset> dataset;
    if (SUCCEEDED(OpenCachedRasterDataset(dataset.Put(), m_cacheLocation.Get()))) {
        auto deletable = QueryOptional<IDataset>(dataset.Get());
        if (!deletable)
            return E_FAIL;
        if (FAILED(hr = deletable->Delete()))
            return hr;
    }
    return cursor->DeleteRow();
}

// A cache deleted takes its signature along: a cache that is gone is never fresh.
HRESULT CachedRasterFunction::ClearCache(IUnknown* arguments)
{
    if (arguments)
        if (const HRESULT bound = Bind(arguments); FAILED(bound))
            return bound;
    const HRESULT hr = DeleteCache();
    if (hr == S_OK)
        m_cacheSignature = String();
    return hr;
}

HRESULT CachedRasterFunction::DeleteCache()
{
    if (!m_cacheLocation || m_cacheFileName.IsEmpty())
        return S_FALSE;
    if (QueryOptional<ITableName>(m_cacheLocation.Get()))
        return GuardedCall([&] { return ClearCacheRow(); });
    // Nothing is deleted through a link planted at the folder's name, or in a folder of another's.
    String folder;
    if (ConvertCacheLocationToPath(m_cacheLocation.Get(), folder) != 0 ||
        (!folder.IsEmpty() && !File::IsOwnDirectory(folder)) || !DoesCacheExist(m_cacheLocation.Get()))
        return S_FALSE;
    return GuardedCall([&] {
        ComPtr<IRaster> input;
        HRESULT hr = GetInputRaster(input.Put());
        if (FAILED(hr) || FAILED(hr = BindHelperToInput(input.Get())))
            return hr;
        ComPtr<IRasterDataset> dataset;
        if (FAILED(hr = OpenCachedRasterDataset(dataset.Put(), m_cacheLocation.Get())))
            return hr;
        auto deletable = QueryOptional<IDataset>(dataset.Get());
        return deletable ? deletable->Delete() : S_FALSE;
    });
}

// ---- CachedRasterFunctionArguments ---------------------------------------------------------------

CachedRasterFunctionArguments::CachedRasterFunctionArguments(IUnknown* outer)
    : CachedRasterFunctionArgumentsBase(outer, toviGravonVersion5)
{
    const String folder = GenerateFileName(DefaultCacheFolder(), L"cache.", L"");
    ComPtr<IName> location;
    ConvertCachePathToLocation(folder, location.Put());
    putref_CacheLocation(location.Get());
}
HRESULT CachedRasterFunctionArguments::get_ClippingGeometry(IGeometry** geometry)
{
    const HRESULT hr = GetObject(c_clippingGeometry, geometry);
    return hr == S_OK && !*geometry ? S_FALSE : hr;
}
HRESULT CachedRasterFunctionArguments::get_CacheLocation(IName** location)
{
    if (!location)
        return E_POINTER;
    Variant value;
    // A value that is no object at all is a failed read: the caller's pointer stays as it was.
    if (GetValue(c_cacheLocation.name, &value) != S_OK ||
        (value.vt != VT_EMPTY && value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH))
        return E_FAIL;
    *location = nullptr;
    if (value.vt == VT_EMPTY || !value.punkVal)
        return E_FAIL;
    return SUCCEEDED(value.punkVal->QueryInterface(IID_IName, reinterpret_cast<void**>(location))) ? S_OK : E_FAIL;
}

HRESULT CachedRasterFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    static constexpr ArgumentRow beforeLocation[] = {c_raster,           c_compressionType,     c_compressionQuality,
                                                     c_maxAllowedInputCols, c_maxAllowedInputRows, c_clippingGeometry};
    static constexpr ArgumentRow afterLocation[] = {c_requestSizeType, c_requestSize};
    ResolveRows(row, properties, beforeLocation);
    ResolveAndUpdate_ValueTypeCacheWorkspaceName(this, c_cacheLocation.name, row, properties);
    ResolveRows(row, properties, afterLocation);
    return S_OK;
}
