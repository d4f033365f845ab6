/*
 * Presents a raster with a stored description, wholly or just with its spatial reference, in place
 * of its own. BindOwn opens the input, lets ApplyRasterInfo put the description on it, or takes a
 * checkerboard from PlaceholderRaster when there is no raster, and binds the helper from which
 * Read takes and masks pixels. The input's own description, m_nativeInfo, is learned while
 * binding, saved with the function, and dropped by Update or when caching is off. Key properties
 * are looked up in m_cachedProperties first and in the base second. The arguments class derives a
 * missing description in Resolve and leaves "AllowQuickOpen" out of what it writes.
 */
#include "functions/adapters/RasterInfoFunction.h"

#include "functions/adapters/PlaceholderWarning.h"
#include "interfaces/local.h"
#include "model/RasterKeyProperties.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/MultidimensionalReader.h"
#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/raster/CacheLocation.h"
#include "platform/raster/CheckerboardValues.h"
#include "platform/raster/DatasetPaths.h"
#include "platform/geometry/GeodataXformChain.h"
#include "platform/raster/RasterKeyPropertiesHelper.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/winbase.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"
#include "runtime/Format.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>

namespace {

// The string resource is a format that ReportPlaceholder fills with the input's name.
constexpr UINT c_placeholderMessageResource = 2706;

constexpr const wchar_t* c_Overwrite = L"Overwrite";
// When this is set, BindOwn opens nothing and binds the placeholder without a warning.
constexpr const wchar_t* c_AllowQuickOpen = L"AllowQuickOpen";
// Any integer here, zero included, makes BindOwn attach the pyramid converter.
constexpr const wchar_t* c_Overview = L"Overview";
// Carries the key properties learned by one Bind to later ones, which then take the set from the
// arguments.
constexpr const wchar_t* c_CachedProperties = L"_CachedProperties";
// Rasters of this format are caches, whose descriptions never stand for a quick open.
constexpr std::wstring_view c_cacheFormatPrefix = L"Cache/";

// Part of a cell from which a remainder of the stored extent counts as a whole cell.
constexpr double c_wholeCellRounding = 0.6;

// A non-zero integer value (VT_BOOL too when booleans count). A value that does not convert to
// 32 bits counts as not set.
bool IsSet(const Variant& value, bool booleans)
{
    if (booleans && value.vt == VT_BOOL)
        return value.boolVal != VARIANT_FALSE;
    if (!value.IsInteger())
        return false;
    VARIANT converted;
    VariantInit(&converted);
    // The conversion writes to a separate variant, so the const_cast does not lead to a change of
    // the caller's value.
    const bool set = SUCCEEDED(VariantChangeType(&converted, const_cast<Variant*>(&value), 0, VT_I4)) &&
                     converted.lVal != 0;
    VariantClear(&converted);
    return set;
}

bool IsEmptyName(LPCWSTR name) { return !name || !*name; }

// Null for a null description and also when cloning fails, so callers have to test the result.
ComPtr<IRasterInfo> DeepCopy(IRasterInfo* info)
{
    ComPtr<IUnknown> copy;
    if (!info || FAILED(DeepClone(info, copy.Put())))
        return {};
    return QueryTo<IRasterInfo>(copy.Get());
}

// The complete name of a dataset of the folder: the name itself when it names a variable of a file
// ("<file>:<variable>"), else the file of that name in the folder. A relative name is tested as the
// folder resolves it, not the working directory.
std::wstring CompleteName(const wchar_t* folder, const wchar_t* name)
{
    FileSystemPath joined(folder);
    joined.AppendFile(name);
    const bool absolute = std::filesystem::path(FileSystemPath(name).GetNativePath()).is_absolute();
    // With the folder "/data", the name "a.nc:temp" is tested as "/data/a.nc:temp" but returned as
    // it was given, while "b.tif" is returned joined to the folder.
    return RasterUtil::IsSubDataset(absolute ? name : static_cast<const wchar_t*>(joined)) ? name
                                                                                          : std::wstring(joined);
}

// Copies each name and value of the lists into target.
void CopyPairs(IStringArray* names, IVariantArray* values, IPropertySet* target)
{
    // The two lists are matched by position, so values must be at least as long as names. A
    // failure throws, which is why the calls stand inside a GuardedCall.
    LONG count = 0;
    names->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        ThrowIfFailed(names->get_Element(i, &name));
        ThrowIfFailed(values->get_Element(i, &value));
        ThrowIfFailed(target->SetProperty(name, value));
    }
}

// The band sets of a cache: one new empty property set per band of info.
ComPtr<IArray> EmptyBandSets(IRasterInfo* info)
{
    LONG bands = 0;
    ThrowIfFailed(info->get_BandCount(&bands));
    // The position in the array is the band number. Each band gets an object of its own, since a
    // shared one would mix the properties of the bands.
    auto sets = CreateObject<IArray>(CLSID_ArgumentArray);
    for (LONG b = 0; b < bands; ++b)
        ThrowIfFailed(sets->Add(CreateObject<IPropertySet>(CLSID_PropertySet).Get()));
    return sets;
}

// The lists a cache set gives (when there is one), merged with what the base answers; S_FALSE
// when the names hold none.
template <class BaseList>
HRESULT ListMerged(IPropertySet* cached, BaseList&& baseList, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    *names = nullptr;
    *values = nullptr;
    return GuardedCall([&] {
        ComPtr<IStringArray> listedNames;
        ComPtr<IVariantArray> listedValues;
        if (cached)
            RasterKeyPropertiesHelper::GetAllProperties(cached, listedNames.Put(), listedValues.Put());
        // There is nothing listed yet without a cached set or when it gave no list; the merge
        // below needs arrays to add to.
        if (!listedNames)
            listedNames = CreateObject<IStringArray>(CLSID_StrArray);
        if (!listedValues)
            listedValues = CreateObject<IVariantArray>(CLSID_VarArray);
        ComPtr<IStringArray> baseNames;
        ComPtr<IVariantArray> baseValues;
        if (baseList(baseNames.Put(), baseValues.Put()) == S_OK)
            ThrowIfFailed(RasterKeyPropertiesHelper::MergeProperties(baseNames.Get(), baseValues.Get(),
                                                                     listedNames.Get(), listedValues.Get()));
        // The arrays are handed out even when they are empty; only the S_FALSE tells the caller
        // that there are no properties.
        LONG count = 0;
        listedNames->get_Count(&count);
        *names = listedNames.Detach();
        *values = listedValues.Detach();
        return count > 0 ? S_OK : S_FALSE;
    });
}

// S_OK with the value when set holds name with a value that is not empty.
bool CachedValue(IPropertySet* set, LPCWSTR name, VARIANT* value)
{
    if (!set)
        return false;
    // The caller must pass an initialised variant, because whatever it holds is released here.
    VariantClear(value);
    if (set->GetProperty(name, value) == S_OK && value->vt != VT_EMPTY)
        return true;
    // The value is left empty for the base, which is asked next.
    VariantClear(value);
    return false;
}

}  // namespace

// ---- RasterInfoFunction ---------------------------------------------------------------------------

RasterInfoFunction::RasterInfoFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{}) {}

HRESULT RasterInfoFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    const HRESULT hr = SaveObject(m_nativeInfo.Get(), stream, clearDirty);
    // Other success codes, such as S_FALSE, are turned into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT RasterInfoFunction::LoadOwn(IStream* stream, short)
{
    // Loading into a local keeps the present description when the stream cannot be read.
    ComPtr<IRasterInfo> loaded;
    const HRESULT hr = LoadObject(loaded.PutVoid(), IID_IRasterInfo, stream);
    if (FAILED(hr))
        return hr;
    m_nativeInfo = loaded;
    return S_OK;
}

HRESULT RasterInfoFunction::Update()
{
    // The description belongs to the input as it was opened before; without it the next Bind that
    // opens a raster learns a new one.
    m_nativeInfo = nullptr;
    return BasicFunction::Update();
}

HRESULT RasterInfoFunction::get_ApplyMask(VARIANT_BOOL* apply)
{
    if (!apply)
        return E_POINTER;
    *apply = VARIANT_FALSE;
    return S_OK;
}

// The setting is ignored, as get_ApplyMask answers false whatever is put; S_FALSE says so without
// failing the caller.
HRESULT RasterInfoFunction::put_ApplyMask(VARIANT_BOOL) { return S_FALSE; }

// ---- Opening --------------------------------------------------------------------------------

HRESULT RasterInfoFunction::QuickOpen(IUnknown* rasterArgument, IRasterInfo* info, IRaster** raster)
{
    // Opens the dataset through its workspace with the help of an already known description. Each
    // way of not succeeding ends in E_FAIL, after which BindOwn turns to the base's Open. Without
    // a description, as on a first Bind, it gives up at once.
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    if (!info)
        return E_FAIL;
    ComPtr<IRaster> opened;
    const HRESULT hr = GuardedCall([&] {
        BString format;
        info->get_Format(&format);
        if (format && std::wstring_view(format).starts_with(c_cacheFormatPrefix))
            return E_FAIL;
        // Only an argument that resolves to a dataset name with a folder and a name can be opened
        // this way.
        auto name = QueryTo<IDatasetName>(BasicFunction::FollowVariables(rasterArgument).Get());
        ComPtr<IWorkspaceName> workspaceName;
        BString folder, datasetName;
        if (!name || FAILED(name->get_WorkspaceName(workspaceName.Put())) || !workspaceName ||
            FAILED(workspaceName->get_PathName(&folder)) || !folder || FAILED(name->get_Name(&datasetName)) ||
            !datasetName)
            return E_FAIL;
        // Repair is tried only for a folder that does not exist, and it works on this copy of the
        // path. The folder is therefore taken from the copy again before the workspace is opened.
        String path(folder);
        if (!FileSystemPath(path).Exists() && Repair(path) != 0)
            return E_FAIL;
        folder = path;
        ComPtr<IWorkspaceFactory> factory;
        ThrowIfFailed(CreateObject(CLSID_RasterWorkspaceFactory, &factory));
        ComPtr<IWorkspace> workspace;
        if (FAILED(factory->OpenFromFile(folder, 0, workspace.Put())) || !workspace)
            return E_FAIL;
        const std::wstring fullName = CompleteName(folder, datasetName);
        ComPtr<IRasterDataset> dataset;
        // The workspace is asked first. Opening through GDAL with the description is the second
        // choice, for a dataset the workspace does not find.
        auto open = QueryTo<IRasterWorkspaceImpl>(workspace.Get());
        if (!open || open->FindDataset(BString(fullName.c_str()), dataset.Put()) != S_OK) {
            // Drops whatever an unsuccessful search may have left behind.
            dataset = nullptr;
            if (OpenDescribedGdalRaster(fullName.c_str(), info, workspace.Get(), dataset.Put()) != S_OK)
                return E_FAIL;
        }
        ComPtr<IRasterDataset2> found;
        if (const HRESULT hr = RequireInterface(dataset.Get(), &found); FAILED(hr))
            return hr;
        return found->CreateFullRaster(opened.Put());
    });
    // S_FALSE from the lambda and a success without a raster count as failures too, so S_OK
    // guarantees a raster.
    if (hr != S_OK || !opened)
        return E_FAIL;
    *raster = opened.Detach();
    return S_OK;
}

HRESULT RasterInfoFunction::PrepareConstantFunctionRasterInfo(IRasterInfo* description, IRasterInfo* fallback)
{
    // Fills the gaps of description from fallback, so that a constant function can be made from
    // it. description is changed in place, which is why PlaceholderRaster passes a copy.
    if (!description || !fallback)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<ISpatialReference> reference;
        if (FAILED(description->get_SpatialReference(reference.Put())) || !reference) {
            reference = nullptr;
            fallback->get_SpatialReference(reference.Put());
        }
        ComPtr<IEnvelope> extent, nativeExtent;
        ComPtr<IGeodataXform> xform;
        // The extent, the native extent and the transformation have to agree with one another. If
        // one of them is missing or empty, all three are taken from fallback instead of being
        // mixed from two descriptions.
        if (FAILED(description->get_Extent(extent.Put())) || FAILED(description->get_NativeExtent(nativeExtent.Put())) ||
            FAILED(description->get_GeodataXform(xform.Put())) || IsEmpty(extent.Get()) ||
            IsEmpty(nativeExtent.Get()) || !xform) {
            extent = nativeExtent = nullptr;
            xform = nullptr;
            fallback->get_Extent(extent.Put());
            fallback->get_NativeExtent(nativeExtent.Put());
            fallback->get_GeodataXform(xform.Put());
            // Without a transformation on either side the identity stands in. It maps the native
            // extent onto itself, so both extents must then be the same.
            if (!xform) {
                ThrowIfFailed(CreateObject(CLSID_IdentityXform, &xform));
                nativeExtent = extent;
            }
        }
        ComPtr<ISpatialReference> xformReference;
        // A transformation with a known coordinate system keeps it; one without takes the
        // reference found above.
        if (FAILED(xform->get_SpatialReference(xformReference.Put())) || !xformReference ||
            QueryTo<IUnknownCoordinateSystem>(xformReference.Get()))
            xform->putref_SpatialReference(reference.Get());
        description->put_NativeExtent(nativeExtent.Get());
        description->putref_GeodataXform(xform.Get());
        description->put_Extent(extent.Get());

        ComPtr<IPnt> cell;
        double cx = 0, cy = 0;
        // Written as a negated test so that a cell size that is not a number is replaced as well
        // as zero and negative ones.
        if (description->get_CellSize(cell.Put()) != S_OK || !cell || cell->get_X(&cx) != S_OK ||
            cell->get_Y(&cy) != S_OK || !(cx > 0 && cy > 0)) {
            ComPtr<IPnt> fallbackCell;
            fallback->get_CellSize(fallbackCell.Put());
            description->put_CellSize(fallbackCell.Get());
        }
        rstPixelType type = PT_UNKNOWN;
        // The last condition overwrites type with the fallback's pixel type, which is the value
        // then put; a known type is left alone.
        if (SUCCEEDED(description->get_PixelType(&type)) && type == PT_UNKNOWN && SUCCEEDED(fallback->get_PixelType(&type)))
            description->put_PixelType(type);
        LONG bands = 0;
        // As with the pixel type, bands holds the fallback's count by the time it is put.
        if (SUCCEEDED(description->get_BandCount(&bands)) && bands < 1 && SUCCEEDED(fallback->get_BandCount(&bands)))
            description->put_BandCount(bands);
        // Unlike the values above, the pyramid levels are taken from fallback even when
        // description has its own.
        LONG level = 0;
        if (SUCCEEDED(fallback->get_FirstPyramidLevel(&level)))
            description->put_FirstPyramidLevel(level);
        if (SUCCEEDED(fallback->get_MaximumPyramidLevel(&level)))
            description->put_MaximumPyramidLevel(level);
        return S_OK;
    });
}

// ---- Applying the stored description --------------------------------------------------------

int RasterInfoFunction::IsEmpty(IEnvelope* envelope)
{
    // A missing envelope counts as empty, whereas one that cannot answer counts as not empty. The
    // result is an int, 1 or 0.
    if (!envelope)
        return 1;
    VARIANT_BOOL empty = VARIANT_FALSE;
    return SUCCEEDED(envelope->get_IsEmpty(&empty)) && empty ? 1 : 0;
}

HRESULT RasterInfoFunction::TransformNativeExtent(IRasterDataset* dataset, IRasterInfo* stored)
{
    // Fits a description to a dataset whose native extent differs from the one recorded in it.
    // S_FALSE means there was nothing to compare; S_OK covers both a fitted description and one
    // that already matched.
    if (!dataset || !stored)
        return E_INVALIDARG;
    return GuardedCall([&] {
        auto geo = QueryTo<IGeoDataset2>(dataset);
        ComPtr<IEnvelope> recorded;
        stored->get_NativeExtent(recorded.Put());
        if (IsEmpty(recorded.Get()) || !geo)
            return S_FALSE;
        ComPtr<IEnvelope> actual;
        ThrowIfFailed(geo->get_NativeExtent(actual.Put()));
        VARIANT_BOOL equal = VARIANT_FALSE;
        // With equal extents the stored transformation already suits the dataset, and the
        // description stays untouched. A recorded extent that cannot be compared is treated as
        // different.
        if (auto clone = QueryTo<IClone>(recorded.Get());
            clone && SUCCEEDED(clone->IsEqual(QueryTo<IClone>(actual.Get()).Get(), &equal)) && equal)
            return S_OK;

        // The stand-in's affine transformation is itself a geodata transformation: it serves as
        // the geometric step in front of the stored one.
        ComPtr<IAffineTransformation2D> affine;
        ThrowIfFailed(CreateObject(CLSID_AffineTransformation2D, &affine));
        // Maps the actual native extent onto the recorded one. If the recorded extent runs from 0
        // to 1000 and the actual from 0 to 500, the step scales by 2, so position 250 reaches the
        // stored transformation as 500, the place it was made for.
        ThrowIfFailed(affine->DefineFromEnvelopes(actual.Get(), recorded.Get()));
        ComPtr<IGeodataXform> storedXform, xform;
        stored->get_GeodataXform(storedXform.Put());
        // Standing alone in place of an identity, the affine step keeps the description's
        // spatial reference.
        ComPtr<ISpatialReference> reference;
        if (storedXform)
            storedXform->get_SpatialReference(reference.Put());
        ThrowIfFailed(affine.As<IGeodataXform>()->putref_SpatialReference(reference.Get()));
        // The stored chain and approximation take the step themselves: whoever holds them, or
        // holds the description, sees the fitted transformation.
        ThrowIfFailed(PrefixXform(affine.As<IGeodataXform>().Get(), storedXform.Get(), xform.Put(), PrefixEdit::InPlace));

        // The description now starts from the dataset's own extent. Its map extent has to be
        // derived again by sending that extent forward through the combined transformation.
        ThrowIfFailed(stored->put_NativeExtent(actual.Get()));
        ComPtr<IEnvelope> extent;
        ThrowIfFailed(stored->get_NativeExtent(extent.Put()));
        ThrowIfFailed(xform->TransformEnvelope(toviTransformForward, extent.Get()));
        ThrowIfFailed(stored->putref_GeodataXform(xform.Get()));
        ThrowIfFailed(stored->put_Extent(extent.Get()));

        LONG columns = 0, rows = 0;
        double width = 0, height = 0;
        ThrowIfFailed(stored->get_Width(&columns));
        ThrowIfFailed(stored->get_Height(&rows));
        ThrowIfFailed(extent->get_Width(&width));
        ThrowIfFailed(extent->get_Height(&height));
        // A description without a column or row has no cell size to derive: the extent over no
        // cells would make it infinite, and the cell size stored stays.
        if (columns < 1 || rows < 1)
            return S_OK;
        auto cell = CreateObject<IPnt>(CLSID_Pnt);
        // The column and row counts are those of the description, not of the dataset: an extent
        // 1000 wide over 500 columns gives a cell width of 2.
        ThrowIfFailed(cell->SetCoords(width / columns, height / rows));
        ThrowIfFailed(stored->put_CellSize(cell.Get()));
        return S_OK;
    });
}

HRESULT RasterInfoFunction::ApplyRasterInfo(IRaster* raster, IRasterInfo* stored, bool overwrite)
{
    // Nothing to apply is a success, and the end of the method answers S_OK too, so callers learn
    // nothing about single steps from the result.
    if (!raster || !stored)
        return S_OK;
    // Each step applies what it can; a raster that refuses one keeps what the others gave it,
    // and the later steps still run. Only a missing object that a step needs ends the call.
    GuardedCall([&] {
        auto raster2 = QueryTo<IRaster2>(raster);
        if (!raster2)
            return E_POINTER;
        // Without overwrite only the spatial reference is applied, and extent, cell size and pixel
        // type stay the raster's own. A missing or unknown coordinate system changes nothing.
        if (!overwrite) {
            ComPtr<ISpatialReference> reference;
            if (FAILED(stored->get_SpatialReference(reference.Put())) || !reference ||
                QueryTo<IUnknownCoordinateSystem>(reference.Get()))
                return S_OK;
            // A raster read on its dataset's own grid has no transformation object: the identity
            // stands for it.
            ComPtr<IGeodataXform> xform;
            raster2->get_GeodataXform(xform.Put());
            if (!xform)
                ThrowIfFailed(CreateObject(CLSID_IdentityXform, &xform));
            xform->putref_SpatialReference(reference.Get());
            raster2->putref_GeodataXform(xform.Get());
            return S_OK;
        }
        ComPtr<IRasterDataset> dataset;
        raster2->get_RasterDataset(dataset.Put());
        // This has to run before the transformation is read from stored, because it may replace it
        // along with the extent and the cell size. Its result is ignored, so a description that
        // could not be fitted is applied as far as it goes.
        TransformNativeExtent(dataset.Get(), stored);
        ComPtr<IGeodataXform> xform;
        stored->get_GeodataXform(xform.Put());
        if (xform)
            raster2->putref_GeodataXform(xform.Get());
        auto props = QueryTo<IRasterProps>(raster);
        if (!props)
            return E_POINTER;
        ComPtr<IEnvelope> extent;
        if (SUCCEEDED(stored->get_Extent(extent.Put())) && !IsEmpty(extent.Get()))
            props->put_Extent(extent.Get());
        ComPtr<IPnt> cell;
        double x = 0, y = 0;
        if (SUCCEEDED(stored->get_CellSize(cell.Put())) && cell && SUCCEEDED(cell->QueryCoords(&x, &y)) && x > 0 &&
            y > 0) {
            ComPtr<IEnvelope> current;
            // Read back from the raster, so it reflects the stored extent if that was put just
            // above, and the raster's own otherwise.
            props->get_Extent(current.Put());
            if (!current)
                return E_POINTER;
            double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
            current->QueryCoords(&xmin, &ymin, &xmax, &ymax);
            // The quotient is rounded by cutting off after adding the constant. At a cell size of
            // 30, a width of 100 is 3.33 cells and gives 3 columns, while 105 is 3.5 cells and
            // gives 4.
            const double columns = std::trunc((xmax - xmin) / x + c_wholeCellRounding);
            const double rows = std::trunc((ymax - ymin) / y + c_wholeCellRounding);
            // A stored cell size that gives the raster more cells than a size counts (one from
            // another file) leaves the frame the stored extent put, as one not positive does.
            if (columns <= std::numeric_limits<LONG>::max() && rows <= std::numeric_limits<LONG>::max()) {
                props->put_Width(static_cast<LONG>(columns));
                props->put_Height(static_cast<LONG>(rows));
                // The upper left corner stays in place and the right and lower edges move to whole
                // cells: 4 columns of 30 turn an extent from 0 to 105 into one from 0 to 120.
                // Otherwise the size and the extent would imply a different cell size.
                current->PutCoords(xmin, ymax - rows * y, xmin + columns * x, ymax);
                props->put_Extent(current.Get());
            }
        }
        rstPixelType type = PT_UNKNOWN;
        if (SUCCEEDED(stored->get_PixelType(&type)) && type != PT_UNKNOWN)
            props->put_PixelType(type);
        // The bit is set when the transformation differs from that of the previous binding.
        // m_previousInfo is still the old description here, since BindOwn replaces it only after
        // its helper has bound.
        m_invalidDatasetProperties = 0;
        ComPtr<IGeodataXform> previous;
        if (m_previousInfo && SUCCEEDED(m_previousInfo->get_GeodataXform(previous.Put())) && previous && xform &&
            !DeepIsEqual(previous.Get(), xform.Get()))
            m_invalidDatasetProperties |= 1;
        return S_OK;
    });
    return S_OK;
}

// ---- Binding --------------------------------------------------------------------------------

HRESULT RasterInfoFunction::PlaceholderRaster(IRasterInfo* stored, bool overwrite, IRaster** raster)
{
    // Builds the raster bound in place of an input that was not opened. The stored description is
    // preferred to the learned one, and with neither there is nothing to draw from: E_INVALIDARG.
    // Failures may also be thrown, so the call belongs inside a GuardedCall.
    IRasterInfo* source = stored ? stored : m_nativeInfo.Get();
    if (!source)
        return E_INVALIDARG;
    // The gaps are filled in the copy and the constant function's arguments refer to it, so the
    // caller's description is not altered.
    ComPtr<IRasterInfo> copy = DeepCopy(source);
    if (!copy)
        return E_FAIL;
    // With the stored description as source, the learned one supplies what it lacks. Without a
    // stored one the copy already comes from the learned description.
    if (stored && m_nativeInfo)
        ThrowIfFailed(PrepareConstantFunctionRasterInfo(copy.Get(), m_nativeInfo.Get()));
    // With overwrite the stored description also serves as the input's own until a real one is
    // learned; QuickOpen needs one to try at all.
    if (overwrite && !m_nativeInfo)
        m_nativeInfo = DeepCopy(copy.Get());
    ComPtr<IDoubleArray> first, second;
    // The two lists of values become the colours of the checkerboard, chosen from the copy after
    // its gaps have been filled.
    ThrowIfFailed(RasterUtil::QueryRasterCheckerboardValues(copy.Get(), first.Put(), second.Put()));

    ComPtr<IConstantFunctionArguments2> arguments;
    ThrowIfFailed(CreateObject(CLSID_ConstantFunctionArguments, &arguments));
    ThrowIfFailed(arguments->putref_RasterInfo(copy.Get()));
    ThrowIfFailed(arguments->put_MinColor(Variant(first.Get())));
    ThrowIfFailed(arguments->put_MaxColor(Variant(second.Get())));
    ThrowIfFailed(arguments->put_Method(toviRasterPaintCheckerboard));
    ComPtr<IRasterFunction> constant;
    ComPtr<IFunctionRasterDataset> dataset;
    ThrowIfFailed(CreateObject(CLSID_ConstantFunction, &constant));
    ThrowIfFailed(CreateObject(CLSID_FunctionRasterDataset, &dataset));
    HRESULT hr = dataset->Init(constant.Get(), arguments.Get());
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterDataset2> full;
    if (FAILED(hr = require_interface::QueryCode(dataset.Get(), &full, true)))
        return hr;
    return full->CreateFullRaster(raster);
}

void RasterInfoFunction::ReportPlaceholder(IUnknown* rasterArgument)
{
    const String name = RasterUtil::GetCompleteName(QueryTo<IName>(rasterArgument).Get());
    String format;
    format.LoadStringW(g_hResInstance, c_placeholderMessageResource);
    const String message = SFormat(format.c_str(), name.c_str());
    WarnOfPlaceholder(L"RasterInfoFunction", message);
}

HRESULT RasterInfoFunction::AttachPyramidConverter(IRaster* raster)
{
    // Sets the converter on the raster's dataset, not on the raster itself, so the raster must
    // have a dataset that supports pixel conversion.
    ComPtr<IRaster2> raster2;
    HRESULT hr = require_interface::QueryCode(raster, &raster2, true);
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterDataset> dataset;
    raster2->get_RasterDataset(dataset.Put());
    ComPtr<IPixelConversion> conversion;
    // A raster without a dataset is answered with E_POINTER, and a dataset without the interface
    // with the query's own code.
    if (FAILED(hr = require_interface::QueryCode(dataset.Get(), &conversion, true)))
        return dataset ? hr : E_POINTER;
    ComPtr<IPixelConverter> converter;
    if (FAILED(hr = CreateObject(CLSID_PyramidPixelConverter, &converter)))
        return hr;
    return conversion->putref_PixelConverter(converter.Get());
}

HRESULT RasterInfoFunction::BindOwn(IUnknown* arguments)
{
    // Turns the arguments into a bound helper: open or stand in, apply the description, bind, then
    // keep the results. The function counts as valid only near the end, so a failure on the way
    // returns before m_arguments and m_valid are set.
    if (!m_helper)
        return E_PENDING;
    auto typed = QueryArguments<IRasterInfoFunctionArguments>(arguments);
    if (!typed)
        return E_INVALIDARG;
    ComPtr<IRasterFunctionArguments> values;
    if (const HRESULT hr = require_interface::QueryCode(arguments, &values, true); FAILED(hr))
        return hr;
    return GuardedCall([&] {
        Variant quickOpen, overwriteValue, overview, cached;
        values->GetValue(c_AllowQuickOpen, &quickOpen);
        const bool allowQuickOpen = IsSet(quickOpen, false);
        ComPtr<IUnknown> rasterArgument;
        typed->get_Raster(rasterArgument.Put());

        // The set of the previous binding must not answer for the new input. A set given by the
        // arguments is used as the same object, so later property changes made through this
        // function show in it as well.
        m_cachedProperties = nullptr;
        if (values->GetValue(c_CachedProperties, &cached) == S_OK && cached.vt == VT_UNKNOWN)
            m_cachedProperties = QueryTo<IPropertySet>(cached.punkVal);

        ComPtr<IRaster> raster;
        // Remembers that the description was read from the raster in this call; only then are the
        // key properties collected at the end.
        bool learned = false;
        if (!allowQuickOpen) {
            // When QuickOpen fails but the base's Open succeeds, the error information left by the
            // first attempt is cleared, so the caller does not find an error after a success. If
            // both fail, raster stays null and the placeholder is bound.
            if (QuickOpen(rasterArgument.Get(), m_nativeInfo.Get(), raster.Put()) != S_OK &&
                BasicFunction::Open(rasterArgument.Get(), raster.Put()) == S_OK)
                SetErrorInfo(0, nullptr);
            if (raster && !m_nativeInfo) {
                // A helper of its own reads the raster's description before ApplyRasterInfo
                // changes the raster. Taken later from m_helper, it would be the altered
                // description, not the input's.
                ComPtr<IRasterFunctionHelper> learner;
                ThrowIfFailed(CreateObject(CLSID_RasterFunctionHelper, &learner));
                HRESULT hr = learner->Bind(raster.Get());
                if (FAILED(hr))
                    return hr;
                ThrowIfFailed(learner->get_RasterInfo(m_nativeInfo.Put()));
                learned = true;
            }
        }
        ComPtr<IRasterInfo> stored;
        // May be null. ApplyRasterInfo then leaves an opened raster as it is, and
        // PlaceholderRaster relies on the learned description.
        typed->get_RasterInfo(stored.Put());
        values->GetValue(c_Overwrite, &overwriteValue);
        const bool overwrite = IsSet(overwriteValue, true);

        if (raster) {
            ApplyRasterInfo(raster.Get(), stored.Get(), overwrite);
        } else {
            HRESULT hr = PlaceholderRaster(stored.Get(), overwrite, raster.Put());
            if (FAILED(hr))
                return hr;
            // A caller that set "AllowQuickOpen" asked for the raster not to be opened, so the
            // placeholder is expected and not reported.
            if (!allowQuickOpen)
                ReportPlaceholder(rasterArgument.Get());
        }
        // The converter is attached before the helper binds, so the helper meets the dataset with
        // its converter in place.
        values->GetValue(c_Overview, &overview);
        if (overview.IsInteger())
            ThrowIfFailed(AttachPyramidConverter(raster.Get()));
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;
        // A NoData kept from the binding before would mask the new raster's pixels by a value
        // its description no longer declares.
        m_noData = Variant();
        if (stored) {
            stored->get_NoData(&m_noData);
            // A deep copy, because TransformNativeExtent changes the stored description in place;
            // the next ApplyRasterInfo compares its transformation with this one.
            m_previousInfo = DeepCopy(stored.Get());
            ComPtr<IRasterInfo> output;
            ThrowIfFailed(m_helper->get_RasterInfo(output.Put()));
            // The output description gets the same NoData that Read masks by, so the two agree.
            output->put_NoData(m_noData);
        }
        // A flag that cannot be read counts as off. Without caching, the next Bind that opens a
        // raster learns the description again.
        VARIANT_BOOL caching = VARIANT_FALSE;
        if (FAILED(typed->get_Caching(&caching)) || !caching)
            m_nativeInfo = nullptr;
        m_arguments = ComPtr<IUnknown>(arguments);
        // Set before the properties are collected below, whose failure does not undo the binding.
        m_valid = 1;
        // The function is bound by now; arguments that cannot keep what was learned only cost the
        // next Bind the learning again.
        if (learned && RefreshCachedProperties() == S_OK)
            values->PutValue(c_CachedProperties, Variant(static_cast<IUnknown*>(m_cachedProperties.Get())));
        return S_OK;
    });
}

HRESULT RasterInfoFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper != nullptr, {}, [&] {
        ComPtr<IRaster> input;
        // The input raster is created for each read, with the requested raster as the model for
        // it.
        ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, nullptr, input.Put()));
        ThrowIfFailed(m_helper->Read(topLeft, input.Get(), raster, block));
        // An empty NoData, which is what BindOwn leaves without a stored description, means there
        // is nothing to mask.
        if (m_noData.vt == VT_EMPTY)
            return S_OK;
        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(RequireInterface(block, &planes));
        return Mask(m_noData, planes.Get());
    });
}

HRESULT RasterInfoFunction::ComputeFootprint(LONG option, IGeometry** footprint)
{
    return FootprintOfBoundRaster(option, footprint);
}

// ---- Key properties -------------------------------------------------------------------------

HRESULT RasterInfoFunction::RefreshCachedProperties()
{
    return GuardedCall([&] {
        // A new set replaces the old one before anything can fail, so after a failure
        // m_cachedProperties may be empty or partly filled but holds nothing of an earlier input.
        m_cachedProperties = CreateObject<IPropertySet>(CLSID_PropertySet);
        ComPtr<IRasterInfo> info;
        if (!m_helper || m_helper->get_RasterInfo(info.Put()) != S_OK || !info)
            return E_INVALIDARG;
        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        // The base is named explicitly: this class's own method would merge in the set that is
        // being filled.
        if (BasicFunction::GetAllProperties(names.Put(), values.Put()) == S_OK)
            CopyPairs(names.Get(), values.Get(), m_cachedProperties.Get());
        auto sets = EmptyBandSets(info.Get());
        LONG bands = 0;
        sets->get_Count(&bands);
        for (LONG b = 0; b < bands; ++b) {
            ComPtr<IStringArray> bandNames;
            ComPtr<IVariantArray> bandValues;
            // A band without properties keeps its empty set, so the positions in the array still
            // match the band numbers.
            if (BasicFunction::GetAllBandProperties(b, bandNames.Put(), bandValues.Put()) != S_OK)
                continue;
            ComPtr<IUnknown> set;
            ThrowIfFailed(sets->get_Element(b, set.Put()));
            CopyPairs(bandNames.Get(), bandValues.Get(), QueryTo<IPropertySet>(set.Get()).Get());
        }
        // A cache that could not take its band sets is answered as the failure it is: reported as
        // learned, Bind would put a snapshot without the band properties into the arguments.
        return m_cachedProperties->SetProperty(RasterDB::c_name_BandProperties,
                                               Variant(static_cast<IUnknown*>(sets.Get())));
    });
}

ComPtr<IPropertySet> RasterInfoFunction::CachedBandProperties(LONG band) const
{
    // Null without a cached set and for a band that has no set in it; callers then go on to the
    // base or answer S_FALSE.
    ComPtr<IPropertySet> set;
    if (m_cachedProperties &&
        RasterKeyPropertiesHelper::GetBandProperties(m_cachedProperties.Get(), band, set.Put()) != S_OK)
        set = nullptr;
    return set;
}

HRESULT RasterInfoFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    if (IsEmptyName(name))
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    // A cached value hides the base's value of the same name. A cached empty value does not, so
    // the base is asked for it.
    if (CachedValue(m_cachedProperties.Get(), name, value))
        return S_OK;
    return BasicFunction::GetProperty(name, value);
}

HRESULT RasterInfoFunction::SetProperty(LPCWSTR name, VARIANT value)
{
    if (IsEmptyName(name))
        return E_INVALIDARG;
    // Values are written to the cached set alone, never to the base, and GetProperty finds them
    // there first. BindOwn replaces this set, so a property put here lasts beyond the next Bind
    // only if the arguments carry the set.
    if (!m_cachedProperties) {
        HRESULT hr = CreateObject(CLSID_PropertySet, &m_cachedProperties);
        if (FAILED(hr))
            return hr;
    }
    return m_cachedProperties->SetProperty(name, value);
}

HRESULT RasterInfoFunction::RemoveProperty(LPCWSTR name)
{
    if (IsEmptyName(name))
        return E_INVALIDARG;
    // Removed from both places, since a value left in the base would show again once the cached
    // one is gone. The result is the base's.
    if (m_cachedProperties)
        m_cachedProperties->RemoveProperty(name);
    return BasicFunction::RemoveProperty(name);
}

HRESULT RasterInfoFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    return ListMerged(
        m_cachedProperties.Get(),
        [&](IStringArray** baseNames, IVariantArray** baseValues) {
            return BasicFunction::GetAllProperties(baseNames, baseValues);
        },
        names, values);
}

HRESULT RasterInfoFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    if (IsEmptyName(name))
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    // The set returned for the band is a temporary that lives until the whole condition has been
    // evaluated, so the pointer stays valid during the lookup.
    if (CachedValue(CachedBandProperties(band).Get(), name, value))
        return S_OK;
    return BasicFunction::GetBandProperty(name, band, value);
}

HRESULT RasterInfoFunction::SetBandProperty(LPCWSTR name, LONG band, VARIANT value)
{
    if (IsEmptyName(name))
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (!m_cachedProperties)
            m_cachedProperties = CreateObject<IPropertySet>(CLSID_PropertySet);
        ComPtr<IArray> sets;
        // The band sets may be missing when the cached set was just created or came without them.
        // One empty set per band is then added, which needs a bound helper to tell the number of
        // bands.
        if (RasterDB::GetPropertyObject(m_cachedProperties.Get(), RasterDB::c_name_BandProperties, &sets) != S_OK ||
            !sets) {
            if (!m_helper)
                return E_POINTER;
            ComPtr<IRasterInfo> info;
            ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
            if (!info)
                return E_POINTER;
            ThrowIfFailed(m_cachedProperties->SetProperty(RasterDB::c_name_BandProperties,
                                                          Variant(static_cast<IUnknown*>(EmptyBandSets(info.Get()).Get()))));
        }
        // Looked up again, now that the band sets are sure to exist. A band without a set, such as
        // one beyond the band count, and a set that refuses the value both give S_FALSE, not an
        // error.
        auto set = CachedBandProperties(band);
        return set && set->SetProperty(name, value) == S_OK ? S_OK : S_FALSE;
    });
}

HRESULT RasterInfoFunction::RemoveBandProperty(LPCWSTR name, LONG band)
{
    // A null name is kept from the cached set and left for the base to answer.
    if (auto set = CachedBandProperties(band); set && name)
        set->RemoveProperty(name);
    return BasicFunction::RemoveBandProperty(name, band);
}

HRESULT RasterInfoFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    return ListMerged(
        CachedBandProperties(band).Get(),
        [&](IStringArray** baseNames, IVariantArray** baseValues) {
            return BasicFunction::GetAllBandProperties(band, baseNames, baseValues);
        },
        names, values);
}

// ---- RasterInfoFunctionArguments ----------------------------------------------------------------

HRESULT RasterInfoFunctionArguments::get_RasterInfo(IRasterInfo** info)
{
    // A missing description is a success here, so callers have to test the pointer and not the
    // result, as Resolve and BindOwn do.
    const HRESULT hr = GetObject(c_rasterInfo, info);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT RasterInfoFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    // The base's result is not used; what follows judges only by the raster and the description
    // that came out of it.
    RasterInfoFunctionArgumentsBase::Resolve(row, properties);
    ComPtr<IUnknown> raster;
    get_Raster(raster.Put());
    // Without a raster there is nothing to derive a description from, and S_FALSE says that the
    // arguments are incomplete.
    if (!raster)
        return S_FALSE;
    ComPtr<IRasterInfo> info;
    get_RasterInfo(info.Put());
    // A description that was given is kept, and the raster is not bound for it.
    if (info)
        return S_OK;
    ComPtr<IRasterFunctionHelper> helper;
    if (FAILED(CreateObject(CLSID_RasterFunctionHelper, &helper)))
        return E_OUTOFMEMORY;
    // Binding a temporary helper is the way to the raster's own description, which then becomes
    // the stored one. Any result but S_OK is passed on, S_FALSE included, and the description
    // stays missing.
    HRESULT hr = helper->Bind(raster.Get());
    if (hr != S_OK)
        return hr;
    if ((hr = helper->get_RasterInfo(info.Put())) != S_OK)
        return hr;
    return putref_RasterInfo(info.Get());
}

// Runs write while "AllowQuickOpen" is taken out of the properties and passes on its result, so
// the flag does not reach the stream or the XML but is still set on this object afterwards. Save
// and Serialize share it.
template <class Write>
HRESULT RasterInfoFunctionArguments::WithoutAllowQuickOpen(Write&& write)
{
    // The value is fetched before it is removed, and whether it was there at all is remembered
    // separately, as the variant alone could not tell an empty value from none.
    Variant kept;
    const bool present = GetProperty(c_AllowQuickOpen, &kept) == S_OK;
    if (present)
        RemoveProperty(c_AllowQuickOpen);
    const HRESULT hr = write();
    // Only what was there is put back: an empty value in place of none would show among the names
    // and in the JSON form, so writing the object would change it.
    if (present)
        SetProperty(c_AllowQuickOpen, kept);
    return hr;
}

HRESULT RasterInfoFunctionArguments::Save(IStream* stream, BOOL clearDirty)
{
    return WithoutAllowQuickOpen([&] { return BasicFunctionArguments::Save(stream, clearDirty); });
}

HRESULT RasterInfoFunctionArguments::Serialize(IXMLSerializeData* data)
{
    return WithoutAllowQuickOpen([&] { return BasicFunctionArguments::Serialize(data, c_xml_type_RasterInfoFunctionArguments); });
}
