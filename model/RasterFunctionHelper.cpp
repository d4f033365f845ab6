/*
 * Binds an input raster, describes it in a raster info with levels of detail, and reads its pixels
 * on behalf of another raster. Bind decides whether the input resamples, and so whether it is
 * described and read in map space or in its native space. Read first puts the requesting raster's
 * settings on the input, as the reference property bits choose, and converts the pixels when the
 * block's type differs. CreateRaster narrows the input to the bands another raster shows, for a
 * caller to pass back to Read. The resampling and band selection settings must be made before Bind
 * to count in its description.
 */
#include "model/RasterFunctionHelper.h"

#include "model/SimpleRasterLODInfos.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelConvert.h"
#include "platform/raster/RasterGrid.h"
#include "platform/raster/RasterWorkspace.h"
#include "runtime/ClassIds.h"
#include "runtime/CreateObject.h"
#include "runtime/LocalArray.h"
#include "runtime/RequireInterface.h"

namespace {

// No transformation and an identity one count alike: neither leaves anything to take off or put
// back.
bool IsTransformation(IGeodataXform* xform) { return xform && !QueryTo<IIdentityXform>(xform); }

// The raster an input stands for, and the dataset when the input is (or names, or holds first)
// one. The helper never binds the caller's raster object itself, only a clone of it.
HRESULT OpenInput(IUnknown* input, ComPtr<IRaster>* raster, ComPtr<IRasterDataset>* dataset)
{
    // Each step may replace current, so an array whose first element is a name is followed through
    // both. A step that fails does not report its own code: it ends without a raster, which the
    // last test turns into E_INVALIDARG.
    ComPtr<IUnknown> current(input);
    if (auto array = QueryTo<IArray>(current.Get())) {
        ComPtr<IUnknown> first;
        array->get_Element(0, first.Put());
        current = first;
    }
    if (auto name = QueryTo<IName>(current.Get())) {
        ComPtr<IUnknown> opened;
        OpenDataset(name.Get(), opened.Put());
        current = opened;
    }
    *dataset = QueryTo<IRasterDataset>(current.Get());
    if (*dataset) {
        if (auto full = dataset->As<IRasterDataset2>())
            full->CreateFullRaster(raster->Put());
        else
            (*dataset)->CreateDefaultRaster(raster->Put());
    } else if (auto clonable = QueryTo<IClone>(current.Get())) {
        // A dataset creates a raster for this call, but a raster handed in belongs to the caller.
        // Binding and reading change the transformation, extent, size and pixel type of the raster
        // they hold, and on the caller's own object those changes would show.
        ComPtr<IClone> copy;
        clonable->Clone(copy.Put());
        *raster = QueryTo<IRaster>(copy.Get());
    }
    return *raster ? S_OK : E_INVALIDARG;
}

// The dataset whose native space a transformed raster is read in: the raster's dataset, else
// the dataset of its first band.
HRESULT NativeDataset(IRaster* raster, IRasterDataset* dataset, ComPtr<IGeoDataset2>* native)
{
    ComPtr<IRasterDataset> owner(dataset);
    if (!owner) {
        // Without a dataset of its own the raster is judged by its first band alone. No band to
        // ask gives E_INVALIDARG; a dataset that lacks IGeoDataset2 gives E_FAIL.
        auto bands = QueryTo<IRasterBandCollection>(raster);
        ComPtr<IRasterBand> first;
        if (!bands || FAILED(bands->Item(0, first.Put())) || !first)
            return E_INVALIDARG;
        first->get_RasterDataset(owner.Put());
    }
    *native = QueryTo<IGeoDataset2>(owner.Get());
    return *native ? S_OK : E_FAIL;
}

// Takes a transformation off a raster so that it reads in its native space: through the
// raster's own operation, or by giving it an identity transformation in the native spatial
// reference and the native extent.
HRESULT TakeOffTransformation(IRaster* raster, IRaster2* raster2, IRasterProps* props, IRasterDataset* dataset)
{
    // Where the raster has its own operation, that answer is final: a failure is returned without
    // trying the identity transformation below.
    if (auto rasterPrivate = QueryTo<IRasterPrivate>(raster))
        return rasterPrivate->RemoveGeodataXform();
    ComPtr<IGeoDataset2> native;
    HRESULT hr = NativeDataset(raster, dataset, &native);
    ComPtr<IGeodataXform> identity;
    ComPtr<ISpatialReference> reference;
    ComPtr<IEnvelope> nativeExtent;
    if (SUCCEEDED(hr))
        hr = CreateObject(CLSID_IdentityXform, &identity);
    if (SUCCEEDED(hr))
        hr = native->get_NativeSpatialReference(reference.Put());
    if (SUCCEEDED(hr))
        hr = identity->putref_SpatialReference(reference.Get());
    if (SUCCEEDED(hr))
        hr = raster2->putref_GeodataXform(identity.Get());
    // The extent comes after the transformation because it is in native coordinates, which fit the
    // raster only once it no longer transforms.
    if (SUCCEEDED(hr))
        hr = native->get_NativeExtent(nativeExtent.Put());
    if (SUCCEEDED(hr))
        hr = props->put_Extent(nativeExtent.Get());
    return hr;
}

}  // namespace

// ---- Binding --------------------------------------------------------------------------------

HRESULT RasterFunctionHelper::Bind(IUnknown* input)
{
    if (!input)
        return E_INVALIDARG;
    return GuardedCall([&] { return BindRaster(input); });
}

HRESULT RasterFunctionHelper::BindRaster(IUnknown* input)
{
    // Needed before OpenInput, which leaves the raster pointer alone for an input that is neither
    // a dataset nor clonable: the raster of an earlier Bind would then pass its final test as the
    // new input.
    m_raster.Reset();
    m_info.Reset();
    m_lodInfos.Reset();
    ComPtr<IRasterDataset> given;
    HRESULT hr = OpenInput(input, &m_raster, &given);
    ComPtr<IRasterProps> props;
    ComPtr<IRaster2> raster2;
    if (SUCCEEDED(hr))
        hr = RequireInterface(m_raster.Get(), &props);
    if (SUCCEEDED(hr))
        hr = RequireInterface(m_raster.Get(), &raster2);
    if (FAILED(hr))
        return hr;

    // Kept apart from given, which stays null when the caller passed a raster: ResolveResampling
    // looks for a function dataset in given when there is one, else among the raster's bands.
    ComPtr<IRasterDataset> dataset = given;
    if (!dataset)
        raster2->get_RasterDataset(dataset.Put());
    // The transformation, extent and cell size as the raster reports them under its
    // transformation, kept through Bind. A raster without an extent is described without one;
    // one without a cell size cannot be described.
    ComPtr<IGeodataXform> xform;
    ComPtr<IEnvelope> extent;
    ComPtr<IPnt> cellSize;
    raster2->get_GeodataXform(xform.Put());
    props->get_Extent(extent.Put());
    if (FAILED(ReadMeanCellSize(props.Get(), cellSize.Put())))
        return E_FAIL;
    // Taken off for every transformed raster, before it is known whether the input resamples;
    // RestoreTransformation puts it back for one that does.
    const bool transformed = IsTransformation(xform.Get());
    if (transformed && FAILED(hr = TakeOffTransformation(m_raster.Get(), raster2.Get(), props.Get(), dataset.Get())))
        return hr;

    ComPtr<IRasterInfo2> info;
    if (FAILED(hr = CreateObject(CLSID_RasterInfo, &info)))
        return hr;
    m_info = info;
    // Init sees the raster without its transformation. The calls below then lay the kept
    // transformation, map extent and map cell size over that description, so they have to follow
    // it.
    if (FAILED(hr = info->Init(m_raster.Get())) || FAILED(hr = ResolveResampling(given.Get(), dataset.Get())))
        return hr;
    info->put_Resampling(m_resampling);
    info->put_SupportBandSelection(m_supportBandSelection);
    info->putref_GeodataXform(xform.Get());
    info->put_Extent(extent.Get());
    info->put_CellSize(cellSize.Get());
    BString format;
    if (dataset && SUCCEEDED(dataset->get_Format(&format)))
        info->put_Format(format);

    // Levels of detail: dynamic over the map-space cell size when the raster resamples, else the
    // input's own over its native cell size.
    ComPtr<IRasterLODInfos> startLevels;
    ComPtr<IPnt> levelsCellSize = cellSize;
    if (m_resampling == VARIANT_TRUE) {
        // Set even if the caller left the bit out: a resampling input is read on the requesting
        // raster's grid, so Impose has to hand over that raster's spatial reference, size and
        // extent.
        m_referenceProperties |= c_referenceGrid;
        if (transformed && FAILED(hr = RestoreTransformation(xform.Get(), extent.Get())))
            return hr;
    } else {
        // The raster's native cell size, now that the transformation is off.
        if (FAILED(hr = ReadMeanCellSize(props.Get(), levelsCellSize.Put())))
            return hr;
        info->get_LODInfos(startLevels.Put());
    }
    double cellX = 0.0;
    double cellY = 0.0;
    if (FAILED(hr = levelsCellSize->QueryCoords(&cellX, &cellY)))
        return hr;
    info->get_BandCount(&m_bandCount);
    auto levels = ComPtr<IRasterLODInfos>::Adopt(
        static_cast<IRasterLODInfos2*>(new SimpleRasterLODInfos(startLevels.Get(), m_resampling, cellX, cellY)));
    // The info and the helper hold the same object, so the levels a client gets from the info are
    // the ones kept here.
    info->putref_LODInfos(levels.Get());
    m_lodInfos = levels;
    return S_OK;
}

HRESULT RasterFunctionHelper::ResolveResampling(IRasterDataset* given, IRasterDataset* dataset)
{
    // The first source to say yes decides: the helper's own setting, then the raster's info, then
    // a function dataset behind the input. The answer stays in m_resampling, so it also holds for
    // the next Bind unless put_Resampling or Clear changes it.
    if (m_resampling == VARIANT_TRUE)
        return S_OK;
    m_info->get_Resampling(&m_resampling);
    if (m_resampling == VARIANT_TRUE)
        return S_OK;
    ComPtr<IFunctionRasterDataset> functionDataset;
    if (given)
        functionDataset = QueryTo<IFunctionRasterDataset>(given);
    else
        GetFunctionDataset(functionDataset.Put());
    if (functionDataset) {
        ComPtr<IRasterInfo> functionInfo;
        functionDataset->get_RasterInfo(functionInfo.Put());
        // A function dataset that delivers no info fails the Bind, since its resampling cannot be
        // known; finding no function dataset is no failure.
        if (!functionInfo) {
            DebugQueryInterfaceFailed(IID_IRasterInfo, E_POINTER);
            return E_POINTER;
        }
        functionInfo->get_Resampling(&m_resampling);
    }
    // Uses the dataset found through the raster as well as a given one. It is reached even when
    // the function dataset has just turned resampling on, but not after the two early returns
    // above.
    if (auto cache = QueryTo<ICacheRasterDataset2>(dataset)) {
        ComPtr<IPoint> origin;
        if (SUCCEEDED(cache->get_Origin(origin.Put())))
            m_info->putref_Origin(origin.Get());
    }
    return S_OK;
}

// Puts back what TakeOffTransformation removed, for a raster that transforms as it reads. The
// description changes with it: the map reference and extent become the native ones and the info's
// transformation an identity, as otherwise the info would announce a transformation the raster has
// already applied. The raster gets the transformation before the extent, which is in map
// coordinates.
HRESULT RasterFunctionHelper::RestoreTransformation(IGeodataXform* xform, IEnvelope* extent)
{
    ComPtr<IRaster2> raster2;
    ComPtr<IRasterProps> props;
    ComPtr<ISpatialReference> reference;
    ComPtr<IGeodataXform> identity;
    HRESULT hr = RequireInterface(m_raster.Get(), &raster2);
    if (SUCCEEDED(hr))
        hr = RequireInterface(m_raster.Get(), &props);
    if (SUCCEEDED(hr))
        hr = raster2->putref_GeodataXform(xform);
    if (SUCCEEDED(hr))
        hr = props->put_Extent(extent);
    if (SUCCEEDED(hr))
        hr = xform->get_SpatialReference(reference.Put());
    if (SUCCEEDED(hr))
        hr = CreateObject(CLSID_IdentityXform, &identity);
    if (SUCCEEDED(hr))
        hr = identity->putref_SpatialReference(reference.Get());
    if (FAILED(hr))
        return hr;
    m_info->putref_NativeSpatialReference(reference.Get());
    m_info->put_NativeExtent(extent);
    return m_info->putref_GeodataXform(identity.Get());
}

// Goes through the bands in order and hands out the first function raster dataset that owns one.
// Finding none is S_OK too, with the caller's pointer not written, so callers test the pointer and
// must start with it null. A band that cannot be fetched ends the search with E_INVALIDARG.
HRESULT RasterFunctionHelper::GetFunctionDataset(IFunctionRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    auto bands = QueryTo<IRasterBandCollection>(m_raster.Get());
    if (!bands)
        return E_INVALIDARG;
    LONG count = 0;
    bands->get_Count(&count);
    for (LONG index = 0; index < count; ++index) {
        ComPtr<IRasterBand> band;
        if (FAILED(bands->Item(index, band.Put())) || !band)
            return E_INVALIDARG;
        ComPtr<IRasterDataset> owner;
        band->get_RasterDataset(owner.Put());
        if (auto found = QueryTo<IFunctionRasterDataset>(owner.Get())) {
            *dataset = found.Detach();
            return S_OK;
        }
    }
    return S_OK;
}

HRESULT RasterFunctionHelper::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    // Before a Bind, or after one that failed early, an empty info is created and kept, so
    // repeated calls get the same object. The next Bind drops it for a new one.
    if (!m_info) {
        if (HRESULT hr = CreateObject(CLSID_RasterInfo, &m_info); FAILED(hr))
            return hr;
    }
    *info = ComPtr<IRasterInfo>(m_info.Get()).Detach();
    return S_OK;
}

HRESULT RasterFunctionHelper::get_Raster(IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    // This is the bound raster itself and no copy: changes a client makes to it reach later reads,
    // and the settings Impose leaves on it show to the client.
    m_raster.CopyTo(raster);
    return S_OK;
}

HRESULT RasterFunctionHelper::Clear()
{
    m_raster.Reset();
    m_info.Reset();
    m_lodInfos.Reset();
    m_bandCount = 0;
    m_resampling = VARIANT_FALSE;
    m_supportBandSelection = VARIANT_FALSE;
    // Every bit set: until put_ReferenceProperties narrows it, Impose applies all four groups of
    // settings.
    m_referenceProperties = -1;
    return S_OK;
}

HRESULT RasterFunctionHelper::get_Resampling(VARIANT_BOOL* resampling) { return GetOut(m_resampling, resampling); }

HRESULT RasterFunctionHelper::put_Resampling(VARIANT_BOOL resampling)
{
    // Read by the next Bind; an info and levels already made do not change.
    m_resampling = resampling;
    return S_OK;
}

HRESULT RasterFunctionHelper::get_ReferenceProperties(LONG* properties)
{
    return GetOut(m_referenceProperties, properties);
}

HRESULT RasterFunctionHelper::put_ReferenceProperties(LONG properties)
{
    // Takes effect with the next Read, because Impose tests the bits each time. A later Bind of a
    // resampling input adds the grid bit again.
    m_referenceProperties = properties;
    return S_OK;
}

HRESULT RasterFunctionHelper::get_SupportBandSelection(VARIANT_BOOL* support)
{
    return GetOut(m_supportBandSelection, support);
}

HRESULT RasterFunctionHelper::put_SupportBandSelection(VARIANT_BOOL support)
{
    // Only handed to the info at Bind. CreateRaster does not consult it and selects bands either
    // way.
    m_supportBandSelection = support;
    return S_OK;
}

// ---- Reading --------------------------------------------------------------------------------

HRESULT RasterFunctionHelper::Read(IPnt* topLeft, IRaster* raster, IRaster* requesting, IPixelBlock* block)
{
    // The raster passed in, such as a band subset from CreateRaster, takes precedence over the
    // bound one, so a read can succeed without a Bind.
    IRaster* input = raster ? raster : m_raster.Get();
    if (!input)
        return E_INVALIDARG;
    // With no requesting raster there is nothing to impose: the input reads with the settings it
    // has, and the block goes to it without a type comparison or conversion here.
    if (!requesting)
        return input->Read(topLeft, block);
    return GuardedCall([&] { return ReadInto(topLeft, input, requesting, block); });
}

HRESULT RasterFunctionHelper::ReadInto(IPnt* topLeft, IRaster* input, IRaster* requesting, IPixelBlock* block)
{
    ComPtr<IRasterProps> frame;
    HRESULT hr = RequireInterface(requesting, &frame);
    if (FAILED(hr))
        return hr;
    LONG width = 0;
    LONG height = 0;
    frame->get_Width(&width);
    frame->get_Height(&height);
    // A requesting raster without pixels ends the read before the input or the block is touched.
    // PixelFunction's ReadInput relies on S_FALSE meaning that nothing was written.
    if (width < 1 || height < 1)
        return S_FALSE;
    ComPtr<IRasterProps> props;
    if (FAILED(hr = RequireInterface(input, &props)))
        return hr;
    if (!block)
        return E_INVALIDARG;
    // Has to come before the type comparison: the pixel type bit may change the input's type, and
    // the type read below must be the one the input will deliver.
    Impose(requesting, frame.Get(), input, props.Get());

    rstPixelType inputType = PT_UNKNOWN;
    rstPixelType blockType = PT_UNKNOWN;
    props->get_PixelType(&inputType);
    // Plane 0 speaks for the whole block when choosing between the direct and the converted read.
    block->get_PixelType(0, &blockType);
    if (inputType == blockType)
        return input->Read(topLeft, block);
    return ReadConverted(topLeft, input, inputType, block);
}

// What the requesting raster imposes on the input, in the order the bits are applied. The
// settings stay on the input raster for later reads.
void RasterFunctionHelper::Impose(IRaster* requesting, IRasterProps* frame, IRaster* input, IRasterProps* props)
{
    if (m_referenceProperties & c_referenceResampleMethod) {
        rstResamplingTypes method = RSP_NearestNeighbor;
        if (SUCCEEDED(requesting->get_ResampleMethod(&method)))
            input->put_ResampleMethod(method);
    }
    // The put also runs when the type cannot be had, and then passes PT_UNKNOWN.
    if (m_referenceProperties & c_referencePixelType) {
        rstPixelType pixelType = PT_UNKNOWN;
        if (FAILED(frame->get_PixelType(&pixelType)))
            pixelType = PT_UNKNOWN;
        props->put_PixelType(pixelType);
    }
    // Size and extent go over together because the cell size follows from both: an extent 1000
    // units wide over 500 columns means cells of 2 units. One without the other would read at the
    // wrong scale.
    if (m_referenceProperties & c_referenceGrid) {
        ComPtr<ISpatialReference> reference;
        ComPtr<IEnvelope> extent;
        LONG width = 0;
        LONG height = 0;
        frame->get_SpatialReference(reference.Put());
        frame->get_Width(&width);
        frame->get_Height(&height);
        frame->get_Extent(extent.Put());
        props->put_SpatialReference(reference.Get());
        props->put_Width(width);
        props->put_Height(height);
        props->put_Extent(extent.Get());
    }
    if (m_referenceProperties & c_referenceNoData) {
        Variant noData;
        frame->get_NoDataValue(&noData);
        props->put_NoDataValue(noData);
    }
}

// Reads through a block of the input's pixel type and converts it into the caller's block,
// which stays untouched when the read fails.
HRESULT RasterFunctionHelper::ReadConverted(IPnt* topLeft, IRaster* input, rstPixelType inputType, IPixelBlock* block)
{
    LONG planes = 0;
    LONG width = 0;
    LONG height = 0;
    block->get_Planes(&planes);
    block->get_Width(&width);
    block->get_Height(&height);
    // The input fills this block, which has the caller's plane count and size but the input's
    // type, so only the type is left to convert.
    ComPtr<IPixelBlock> temporary;
    ComPtr<IPixelBlockImpl> shape;
    ComPtr<IPixelBlock3> source;
    ComPtr<IPixelBlock3> target;
    HRESULT hr = CreateObject(CLSID_PixelBlock, &temporary);
    if (SUCCEEDED(hr))
        hr = RequireInterface(temporary.Get(), &shape);
    if (SUCCEEDED(hr))
        hr = shape->Init(planes, width, height, inputType);
    if (SUCCEEDED(hr))
        hr = input->Read(topLeft, temporary.Get());
    if (SUCCEEDED(hr))
        hr = RequireInterface(temporary.Get(), &source);
    if (SUCCEEDED(hr))
        hr = RequireInterface(block, &target);
    // Convert is the first step to write to the caller's block, and it runs only once the read and
    // both interface queries have succeeded.
    return FAILED(hr) ? hr : Convert(source.Get(), target.Get());
}

// ---- Band subsets ---------------------------------------------------------------------------

HRESULT RasterFunctionHelper::CreateRaster(IRaster* raster, IRaster* reference, ILongArray** bandIndexes, IRaster** out)
{
    if (!out)
        return E_POINTER;
    IRaster* base = raster ? raster : m_raster.Get();
    if (!base)
        return E_FAIL;
    // Nothing to select by: the base itself goes out with a reference of its own. S_FALSE tells
    // the caller that no subset was made, and bandIndexes is not written.
    if (!reference) {
        *out = ComPtr<IRaster>(base).Detach();
        return S_FALSE;
    }
    return GuardedCall([&] { return SelectBands(base, reference, bandIndexes, out); });
}

HRESULT RasterFunctionHelper::SelectBands(IRaster* base, IRaster* reference, ILongArray** bandIndexes, IRaster** out)
{
    ComPtr<IRasterBandCollection> baseBands;
    ComPtr<IRasterBandCollection> referenceBands;
    HRESULT hr = RequireInterface(base, &baseBands);
    if (SUCCEEDED(hr))
        hr = RequireInterface(reference, &referenceBands);
    if (FAILED(hr))
        return hr;
    LONG baseCount = 0;
    LONG count = 0;
    baseBands->get_Count(&baseCount);
    referenceBands->get_Count(&count);

    // Few rasters have more than eight bands: their indexes stay off the heap.
    LocalArray<LONG, 8> indexes(count, true);
    // Stays true only for all of the base's bands in their own order. Of three bands, a reference
    // showing 0, 1, 2 gets the base back; 0, 1 differs in count and 0, 2, 1 in order, so each gets
    // a new raster.
    bool same = count == baseCount;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRasterBand> band;
        ComPtr<IRasterBandImpl> bandImpl;
        referenceBands->Item(i, band.Put());
        if (FAILED(hr = RequireInterface(band.Get(), &bandImpl)))
            return hr;
        // If the band does not deliver its index, -1 stays. It matches no position, so the base is
        // not handed back as if it were the selection, and the range test below leaves the band
        // out.
        indexes[i] = -1;
        bandImpl->get_BandIndex(&indexes[i]);
        same = same && indexes[i] == i;
    }
    if (same) {
        *out = ComPtr<IRaster>(base).Detach();
        return S_FALSE;
    }

    ComPtr<IRasterBandCollection> selection;
    ComPtr<IRasterImpl> selectionImpl;
    if (FAILED(hr = CreateObject(CLSID_GenericRaster, &selection)) ||
        FAILED(hr = RequireInterface(selection.Get(), &selectionImpl)))
        return hr;
    // Optional: a raster without this interface skips both calls made through it, before and after
    // the bands are appended.
    auto selectionPrivate = selection.As<IRasterPrivate>();
    if (selectionPrivate)
        selectionPrivate->put_FrameFromBands(0);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRasterBand> band;
        // The index comes from the reference's band and is looked up in the base, so it has to be
        // tested against the base's count: a reference with more bands may name one the base
        // lacks.
        if (indexes[i] >= 0 && indexes[i] < baseCount && SUCCEEDED(baseBands->Item(indexes[i], band.Put())) && band)
            selection->AppendBand(band.Get());
    }
    if (selectionPrivate)
        selectionPrivate->UpdateFrame(0, 0);
    selectionImpl->Init(base);
    // The selected bands read as the base reads them, through its pixel filter: without it a band
    // subset of a filtered raster (a pansharpened one) would hand out the unfiltered pixels.
    auto baseOperation = QueryTo<IPixelOperation>(base);
    auto selectionOperation = selection.As<IPixelOperation>();
    ComPtr<IPixelFilter> filter;
    if (baseOperation && selectionOperation && SUCCEEDED(baseOperation->get_PixelFilter(filter.Put())) && filter)
        selectionOperation->putref_PixelFilter(filter.Get());
    // Tells which base band each plane comes from: for a reference showing bands 2 and 0 the list
    // is 2, 0, and plane 0 holds band 2. Since the S_FALSE answers write no list, ReadBandForBand
    // takes the plane number as the band when it has none.
    if (bandIndexes) {
        ComPtr<ILongArray> list;
        if (FAILED(hr = CreateObject(CLSID_LongArray, &list)))
            return hr;
        for (LONG i = 0; i < count; ++i)
            list->Add(indexes[i]);
        *bandIndexes = list.Detach();
    }
    // The query adds the reference the caller will own; the local one ends with this method.
    return selection->QueryInterface(IID_IRaster, reinterpret_cast<void**>(out));
}
