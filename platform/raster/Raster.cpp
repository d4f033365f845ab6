/*
 * Presents a list of bands as one raster with a frame, pixel type, NoData, resampling and pixel
 * filter of its own. The settings live in m_view; FollowBands refills from the first band whatever
 * no caller has fixed, and has to run after a change of the bands or of a fixed flag. Read hands
 * this raster to each dataset once, which fills the planes of its bands, and then applies the
 * filter, on a grown block where the filter needs neighbours. Saving copies the raster block by
 * block through the same Read, so what is saved is the filtered view and not the stored pixels.
 */
#include "platform/raster/Raster.h"

#include "interfaces/filters.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/geometry/Point.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/GdalSupport.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelFilterFrame.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/GdalRasterDataset.h"
#include "platform/raster/RasterDataset.h"
#include "platform/raster/RasterLimits.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/win/ListEnumerator.h"
#include "platform/win/PlatformClass.h"

#include <cpl_conv.h>
#include <cpl_string.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The block size of the copy a save makes.
constexpr LONG c_saveBlockSize = 256;

// Converts into a local VARIANT, so *number is written only on success. The const_cast serves the
// signature: source and destination differ, so value itself stays as it is.
HRESULT NumberOf(const VARIANT& value, double* number)
{
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_R8);
    if (SUCCEEDED(hr))
        *number = converted.dblVal;
    return hr;
}

// The NoData of band from a raster's NoData VARIANT: none, one value for every band, or the
// band's element of an array (the last element for bands beyond it).
std::optional<double> NoDataOfBand(const VARIANT& value, size_t band)
{
    double number = 0.0;
    if (value.vt == VT_EMPTY)
        return std::nullopt;
    // A single value that does not convert to a number counts as no NoData, not as an error.
    if (!(value.vt & VT_ARRAY))
        return SUCCEEDED(NumberOf(value, &number)) ? std::optional<double>(number) : std::nullopt;
    VARIANT element;
    VariantInit(&element);
    HRESULT hr = GetSafeArrayElement(value, static_cast<LONG>(band), &element);
    // Steps back until an element exists: in an array of three, band 5 misses at 5, 4 and 3 and
    // takes element 2. A failure other than DISP_E_BADINDEX ends the search, and an array without
    // elements gives none.
    for (LONG last = static_cast<LONG>(band) - 1; hr == DISP_E_BADINDEX && last >= 0; --last)
        hr = GetSafeArrayElement(value, last, &element);
    std::optional<double> result;
    if (SUCCEEDED(hr) && SUCCEEDED(NumberOf(element, &number)))
        result = number;
    VariantClear(&element);
    return result;
}

// A NoData VARIANT is empty, a number or a one-dimensional array of numbers.
bool IsNoDataValue(const VARIANT& value)
{
    if (value.vt == VT_EMPTY)
        return true;
    double number = 0.0;
    if (!(value.vt & VT_ARRAY))
        return SUCCEEDED(NumberOf(value, &number));
    VARIANT element;
    VariantInit(&element);
    // Only element 0 is tried, which also refuses an array without elements. A later element that
    // is no number passes here and gives its band no NoData in NoDataOfBand.
    const bool ok = SUCCEEDED(GetSafeArrayElement(value, 0, &element)) && SUCCEEDED(NumberOf(element, &number));
    VariantClear(&element);
    return ok;
}

// Gathers what reading and writing need to know of a band. The result of get_RasterDataset is not
// looked at: a band without a usable dataset is still taken, with a null one, and ReadFromDatasets
// answers E_FAIL for it.
HRESULT EntryOf(IRasterBand* band, RasterBandEntry* entry)
{
    if (!band)
        return E_INVALIDARG;
    entry->band = ComPtr<IRasterBand>(band);
    ComPtr<IRasterDataset> dataset;
    band->get_RasterDataset(dataset.Put());
    entry->dataset = dataset.As<IRasterDataset3>();
    // COM gives an object one IUnknown pointer whatever interface it is reached by, so comparing
    // identities tells whether two bands share a dataset.
    entry->identity = dataset.As<IUnknown>();
    entry->index = 0;
    // A band that lacks IRasterBandImpl keeps index 0.
    if (auto impl = QueryTo<IRasterBandImpl>(band))
        impl->get_BandIndex(&entry->index);
    return S_OK;
}

// Gives frame the extent and size given; its cells follow from them.
void Reframe(DataGrid& frame, const WKSEnvelope& extent, LONG width, LONG height)
{
    // Assigns the RasterGrid part alone, so the frame keeps its spatial reference.
    static_cast<RasterGrid&>(frame) = RasterGrid::Over(extent, width, height);
}

// The frame a raster's properties report: extent, size and spatial reference.
HRESULT FrameOfProps(IRasterProps* props, DataGrid* frame)
{
    // Each call runs only if those before it succeeded, and the grid is set last, so a failure
    // leaves the extent and size of *frame untouched.
    ComPtr<IEnvelope> extent;
    WKSEnvelope bounds{};
    LONG width = 0, height = 0;
    HRESULT hr = props->get_Extent(extent.Put());
    if (SUCCEEDED(hr))
        hr = BoundsOf(extent.Get(), &bounds);
    if (SUCCEEDED(hr))
        hr = props->get_Width(&width);
    if (SUCCEEDED(hr))
        hr = props->get_Height(&height);
    if (SUCCEEDED(hr))
        hr = props->get_SpatialReference(frame->spatialReference.Put());
    if (SUCCEEDED(hr))
        Reframe(*frame, bounds, width, height);
    return hr;
}

// The native frame, pixel type and NoData of a band, through its IRasterProps.
struct BandFrame {
    DataGrid frame;
    rstPixelType pixelType = PT_UNKNOWN;
    std::optional<double> noData;
};

HRESULT FrameOfBand(IRasterBand* band, BandFrame* result)
{
    auto props = QueryTo<IRasterProps>(band);
    if (!props)
        return E_NOINTERFACE;
    VARIANT noData;
    VariantInit(&noData);
    HRESULT hr = FrameOfProps(props.Get(), &result->frame);
    if (SUCCEEDED(hr))
        hr = props->get_PixelType(&result->pixelType);
    if (SUCCEEDED(hr))
        hr = props->get_NoDataValue(&noData);
    // The band's own properties hold its NoData at position 0, whatever place the band has in this
    // raster.
    if (SUCCEEDED(hr))
        result->noData = NoDataOfBand(noData, 0);
    VariantClear(&noData);
    return hr;
}

}  // namespace

// m_noDataValue is a plain VARIANT that may own an array, which has to be freed by hand.
Raster::~Raster()
{
    VariantClear(&m_noDataValue);
}

// Builds the raster through AppendBand, so its first band sets the frame and pixel type: bands {2,
// 0} give a raster of two bands framed by band 2. An empty list takes the bands of the collection
// in their order, and an index that Item refuses fails the whole call.
HRESULT Raster::Make(IRasterBandCollection* dataset, const std::vector<LONG>& bands, IRaster** raster)
{
    return GuardedCall([&] {
        ComPtr<IRasterBandCollection> made;
        ThrowIfFailed(CreateInstance(IID_IRasterBandCollection, made.PutVoid()));
        LONG count = 0;
        ThrowIfFailed(dataset->get_Count(&count));
        std::vector<LONG> wanted = bands;
        if (wanted.empty())
            for (LONG i = 0; i < count; ++i)
                wanted.push_back(i);
        for (LONG index : wanted) {
            ComPtr<IRasterBand> band;
            ThrowIfFailed(dataset->Item(index, band.Put()));
            ThrowIfFailed(made->AppendBand(band.Get()));
        }
        return made->QueryInterface(IID_IRaster, reinterpret_cast<void**>(raster));
    });
}

// ---------------------------------------------------------------------------------------------
// Following the bands
// ---------------------------------------------------------------------------------------------

std::optional<double> Raster::BandNoData(size_t band) const
{
    // A fixed NoData wins even when it is empty, and then no band has any. Otherwise the band
    // itself is asked again at each call.
    if (m_noDataFixed)
        return NoDataOfBand(m_noDataValue, band);
    BandFrame frame;
    // A band that cannot be asked counts as one without NoData, so its position in m_view.noData
    // is still filled.
    if (FAILED(FrameOfBand(m_view.bands[band].band.Get(), &frame)))
        return std::nullopt;
    return frame.noData;
}

// Brings the derived parts of m_view back in line with the band list. Callers set their flags and
// change the bands first, since both decide here what is taken from the bands and what stays.
HRESULT Raster::FollowBands()
{
    // A raster given no NoData reads its bands' NoData cells as values.
    m_view.bandsNoData = !m_noDataFixed || m_noDataValue.vt != VT_EMPTY;
    m_view.noData.resize(m_view.bands.size());
    for (size_t i = 0; i < m_view.bands.size(); ++i)
        m_view.noData[i] = BandNoData(i);
    // With no bands there is nothing to follow: the last frame and pixel type stay until a first
    // band is inserted.
    if (m_view.bands.empty())
        return S_OK;
    BandFrame first;
    HRESULT hr = FrameOfBand(m_view.bands.front().band.Get(), &first);
    if (FAILED(hr))
        return hr;
    // What a caller has set outlives a change of bands; only the parts not fixed are replaced by
    // those of the first band.
    if (!m_frameFixed)
        m_view.frame = first.frame;
    if (!m_pixelTypeFixed)
        m_view.pixelType = first.pixelType;
    return S_OK;
}

HRESULT Raster::InsertBand(IRasterBand* band, LONG index)
{
    if (!band)
        return E_INVALIDARG;
    const LONG count = static_cast<LONG>(m_view.bands.size());
    // An index equal to count appends, as -1 does. The band count is tested with the new band
    // included, before anything is changed.
    if ((index != -1 && (index < 0 || index > count)) || !IsPossibleBandCount(count + 1))
        return E_INVALIDARG;
    return GuardedCall([&] {
        RasterBandEntry entry;
        ThrowIfFailed(EntryOf(band, &entry));
        BandFrame frame;
        // The frame is not used further: the call refuses a band whose properties cannot be read
        // while the list is still unchanged.
        ThrowIfFailed(FrameOfBand(band, &frame));
        const size_t at = index == -1 ? count : index;
        // A new first band may bring another frame and pixel type, and a NoData list out of step
        // with the bands cannot take an entry at a position. Both cases need the full pass.
        if (m_view.noData.size() != m_view.bands.size() || at == 0) {
            m_view.bands.insert(m_view.bands.begin() + at, std::move(entry));
            return FollowBands();
        }
        // Only the bands from the new one on may change their NoData (a fixed NoData goes by
        // position): a raster made band by band is made in time linear in its bands.
        m_view.bands.insert(m_view.bands.begin() + at, std::move(entry));
        // A placeholder that keeps the two lists equally long until the loop fills it. Inserting
        // at 1 among three bands works out entries 1 to 3 again, because with a fixed array each
        // band moved up now takes the next element.
        m_view.noData.insert(m_view.noData.begin() + at, std::nullopt);
        for (size_t i = at; i < m_view.bands.size(); ++i)
            m_view.noData[i] = BandNoData(i);
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// IRaster, IRaster2
// ---------------------------------------------------------------------------------------------

HRESULT Raster::CreatePixelBlock(IPnt* size, IPixelBlock** block)
{
    if (!block)
        return E_POINTER;
    *block = nullptr;
    if (!size)
        return E_INVALIDARG;
    double width = 0.0, height = 0.0;
    HRESULT hr = size->QueryCoords(&width, &height);
    if (FAILED(hr))
        return hr;
    // The range is tested in the negative so that a NaN size fails too. The upper bound keeps both
    // casts within a LONG, and a fraction is cut off: 256.7 gives 256.
    if (!(width >= 1.0 && height >= 1.0 && width < 2.0e9 && height < 2.0e9) || m_view.bands.empty())
        return E_INVALIDARG;
    ComPtr<IPixelBlockImpl> made;
    hr = CoCreateInstance(CLSID_PixelBlock, nullptr, CLSCTX_INPROC_SERVER, IID_IPixelBlockImpl, made.PutVoid());
    // One plane for each band, in the raster's pixel type rather than the bands' own; Read refuses
    // a block with another number of planes.
    if (SUCCEEDED(hr))
        hr = made->Init(static_cast<LONG>(m_view.bands.size()), static_cast<LONG>(width), static_cast<LONG>(height),
                        m_view.pixelType);
    if (FAILED(hr))
        return hr;
    return made->QueryInterface(IID_IPixelBlock, reinterpret_cast<void**>(block));
}

// Fills block in one of three ways. If the filter would clear the whole block, only its masks are
// zeroed; a filter that needs neighbours gets a grown block; otherwise the datasets fill the block
// and the filter, if there is one, works on it in place.
HRESULT Raster::Read(IPnt* topLeft, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    LONG planes = 0;
    HRESULT hr = block->get_Planes(&planes);
    if (FAILED(hr))
        return hr;
    if (planes != static_cast<LONG>(m_view.bands.size()) || planes == 0)
        return E_INVALIDARG;
    // A block the filter clears whole is not read: every pixel becomes invalid and, as the
    // filter leaves the values of the pixels it clears, the values stay as they are.
    if (ComPtr<IFrameFilterCover> cover = QueryTo<IFrameFilterCover>(m_filter.Get())) {
        LONG width = 0, height = 0;
        ComPtr<IPixelBlock3> planesOf = QueryTo<IPixelBlock3>(block);
        // Only S_OK means yes: S_FALSE is a success code as well, so SUCCEEDED would not do for
        // the last test. If a size cannot be had, the block is read in the ordinary way.
        if (planesOf && SUCCEEDED(block->get_Width(&width)) && SUCCEEDED(block->get_Height(&height)) &&
            cover->ClearsWholeBlock(topLeft, this, width, height) == S_OK)
            return GuardedCall([&] {
                for (LONG plane = 0; plane < planes; ++plane) {
                    BYTE* mask = nullptr;
                    size_t count = 0;
                    ThrowIfFailed(GetPlaneMask(planesOf.Get(), plane, &mask, &count));
                    // The mask has one bit for each pixel, rounded up to whole bytes: 10 pixels
                    // take (10 + 7) / 8 = 2 bytes. A zero bit marks an invalid pixel.
                    std::fill_n(mask, (count + 7) / 8, BYTE{0});
                }
                return S_OK;
            });
    }
    // Has to come before the plain read, which fetches no cells beyond the block's edges.
    // ReadWithMargin throws on failure, so GuardedCall turns that into an HRESULT.
    if (ComPtr<INeighbourhoodPixelFilter> neighbourhood = QueryTo<INeighbourhoodPixelFilter>(m_filter.Get()))
        return GuardedCall([&] { return ReadWithMargin(topLeft, block, neighbourhood.Get()); });
    hr = ReadFromDatasets(topLeft, block);
    if (FAILED(hr) || !m_filter)
        return hr;
    return FilterBlock(topLeft, block);
}

HRESULT Raster::FilterBlock(IPnt* topLeft, IPixelBlock* block)
{
    // A filter with IPixelFilter2 has the block placed before it filters, and a failure there
    // keeps Filter from running on the block.
    if (ComPtr<IPixelFilter2> placed = QueryTo<IPixelFilter2>(m_filter.Get()))
        if (const HRESULT hr = PlaceBlock(placed.Get(), this, topLeft, block); FAILED(hr))
            return hr;
    return m_filter->Filter(topLeft, block);
}

HRESULT Raster::ReadFromDatasets(IPnt* topLeft, IPixelBlock* block)
{
    // Each dataset fills the planes of its own bands, once.
    std::vector<IUnknown*> done;
    // With bands from datasets A, B and A, A is read at the first entry, B at the second, and the
    // third is passed over. The plain pointers in done stay valid because m_view.bands holds the
    // references.
    for (const RasterBandEntry& entry : m_view.bands) {
        if (!entry.dataset)
            return E_FAIL;
        if (std::find(done.begin(), done.end(), entry.identity.Get()) != done.end())
            continue;
        done.push_back(entry.identity.Get());
        const HRESULT hr = entry.dataset->Read(topLeft, this, block);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Reads the block with the filter's margin on every side and lets the filter write the inner part
// into the caller's block. With a margin of 1, a block of 256 x 256 at (0, 0) is read as 258 x 258
// from (-1, -1).
HRESULT Raster::ReadWithMargin(IPnt* topLeft, IPixelBlock* block, INeighbourhoodPixelFilter* filter)
{
    LONG marginX = 0, marginY = 0, planes = 0, width = 0, height = 0;
    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(filter->GetMargin(&marginX, &marginY));
    ThrowIfFailed(block->get_Planes(&planes));
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    // The type of plane 0 is used for every plane of the grown block.
    ThrowIfFailed(block->get_PixelType(0, &type));
    double x = 0.0, y = 0.0;
    ThrowIfFailed(topLeft->QueryCoords(&x, &y));
    ComPtr<IPnt> grownTopLeft;
    ThrowIfFailed(MakePnt(x - marginX, y - marginY, grownTopLeft.Put()));
    ComPtr<IPixelBlock> grown = MarginBlock(planes, width + 2 * marginX, height + 2 * marginY, type);
    const HRESULT hr = ReadFromDatasets(grownTopLeft.Get(), grown.Get());
    if (FAILED(hr))
        return hr;
    // The filter gets the position of the caller's block, not that of the grown one.
    return filter->FilterGrown(topLeft, this, grown.Get(), block);
}

// A run of reads of one block size reuses one grown block: the datasets fill every cell of it.
ComPtr<IPixelBlock> Raster::MarginBlock(LONG planes, LONG width, LONG height, rstPixelType type)
{
    LONG heldPlanes = 0, heldWidth = 0, heldHeight = 0;
    rstPixelType heldType = PT_UNKNOWN;
    // A held block whose size or type cannot be asked counts as a different one, so a new block is
    // made.
    const bool same = m_marginBlock && SUCCEEDED(m_marginBlock->get_Planes(&heldPlanes)) &&
                      SUCCEEDED(m_marginBlock->get_Width(&heldWidth)) &&
                      SUCCEEDED(m_marginBlock->get_Height(&heldHeight)) &&
                      SUCCEEDED(m_marginBlock->get_PixelType(0, &heldType)) && heldPlanes == planes &&
                      heldWidth == width && heldHeight == height && heldType == type;
    auto sharing = m_marginBlock.As<ISharedPixelBlock>();
    if (same && sharing) {
        // Planes may still stand for values a dataset lent in the last read; passing nulls
        // withdraws them before the block is filled again.
        for (LONG p = 0; p < planes; ++p)
            ThrowIfFailed(sharing->SharePlane(p, nullptr, nullptr));
        return m_marginBlock;
    }
    ComPtr<IPixelBlockImpl> made;
    ThrowIfFailed(CoCreateInstance(CLSID_PixelBlock, nullptr, CLSCTX_INPROC_SERVER, IID_IPixelBlockImpl,
                                   made.PutVoid()));
    ThrowIfFailed(made->Init(planes, width, height, type));
    // The filter only reads the grown block: the datasets may lend it their stored values.
    if (auto accepting = made.As<ISharedPixelBlock>())
        accepting->put_AcceptsSharedPlanes(VARIANT_TRUE);
    // Stored only once Init has succeeded, so a failure leaves the earlier block in place.
    m_marginBlock = made.As<IPixelBlock>();
    return m_marginBlock;
}

HRESULT Raster::get_PixelFilter(IPixelFilter** filter)
{
    if (!filter)
        return E_POINTER;
    m_filter.CopyTo(filter);
    return S_OK;
}

// NULL takes the filter away. Nothing else has to be refreshed, since the filter acts on blocks as
// they are read.
HRESULT Raster::putref_PixelFilter(IPixelFilter* filter)
{
    m_filter = ComPtr<IPixelFilter>(filter);
    return S_OK;
}

HRESULT Raster::get_ResampleMethod(rstResamplingTypes* method)
{
    return GetOut(m_view.method, method);
}

HRESULT Raster::put_ResampleMethod(rstResamplingTypes method)
{
    m_view.method = method;
    return S_OK;
}

// The dataset of the first band stands for the whole raster, even where other bands come from
// other datasets. Without bands the answer is S_FALSE and NULL.
HRESULT Raster::get_RasterDataset(IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (m_view.bands.empty())
        return S_FALSE;
    return m_view.bands.front().band->get_RasterDataset(dataset);
}

HRESULT Raster::get_GeodataXform(IGeodataXform** xform)
{
    return GetOutObject(m_xform, xform);
}

HRESULT Raster::putref_GeodataXform(IGeodataXform* xform)
{
    m_xform = ComPtr<IGeodataXform>(xform);
    // m_xform keeps the transform as given, for get_GeodataXform, while the view leaves out one
    // that changes nothing, so that reading treats an identity transform as none.
    m_view.xform = xform && !QueryTo<IIdentityXform>(xform) ? m_xform : nullptr;
    if (xform) {
        ComPtr<ISpatialReference> reference;
        xform->get_SpatialReference(reference.Put());
        // The frame is now stated in the transform's spatial reference, and is fixed so that
        // FollowBands does not put the first band's frame back. With NULL the frame is left alone;
        // RemoveGeodataXform is what lets it follow the bands again.
        m_view.frame.spatialReference = reference;
        FixFrame();
    }
    return S_OK;
}

HRESULT Raster::get_Colormap(IRasterColormap** colormap)
{
    if (!colormap)
        return E_POINTER;
    *colormap = nullptr;
    if (m_view.bands.empty())
        return S_FALSE;
    return m_view.bands.front().band->get_Colormap(colormap);
}

HRESULT Raster::get_AttributeTable(ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    return S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// IRasterProps, IRasterImpl
// ---------------------------------------------------------------------------------------------

HRESULT Raster::get_Width(LONG* width)
{
    return GetOut(m_view.frame.width, width);
}

HRESULT Raster::put_Width(LONG width)
{
    if (width < 1)
        return E_INVALIDARG;
    // The extent stays and the cells change: over an extent 1000 wide, going from 100 to 200
    // columns takes the cell width from 10 to 5.
    Reframe(m_view.frame, m_view.frame.extent, width, m_view.frame.height);
    // Without this the next change of bands would replace the new width by that of the first band.
    FixFrame();
    return S_OK;
}

HRESULT Raster::get_Height(LONG* height)
{
    return GetOut(m_view.frame.height, height);
}

HRESULT Raster::put_Height(LONG height)
{
    if (height < 1)
        return E_INVALIDARG;
    Reframe(m_view.frame, m_view.frame.extent, m_view.frame.width, height);
    FixFrame();
    return S_OK;
}

HRESULT Raster::get_PixelType(rstPixelType* type)
{
    return GetOut(m_view.pixelType, type);
}

HRESULT Raster::put_PixelType(rstPixelType type)
{
    if (!IsValidPixelType(type))
        return E_INVALIDARG;
    // Affects blocks made from now on and files saved from now on; the flag keeps a later band
    // change from undoing it.
    m_view.pixelType = type;
    m_pixelTypeFixed = true;
    return S_OK;
}

HRESULT Raster::get_MapModel(LONG* model)
{
    return GetOut<LONG>(0, model);
}

HRESULT Raster::put_MapModel(LONG)
{
    return S_OK;
}

// Answers a fixed NoData as it was set. Otherwise it builds one from the bands: 0, 0, 0 gives the
// single number 0, while 0, none, 255 gives the array {0, NaN, 255}.
HRESULT Raster::get_NoDataValue(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    if (m_noDataFixed)
        return VariantCopy(value, &m_noDataValue);
    std::vector<VARIANT> values;
    bool any = false, same = true;
    for (size_t i = 0; i < m_view.noData.size(); ++i) {
        const std::optional<double>& noData = m_view.noData[i];
        any = any || noData.has_value();
        // Two bands without NoData are equal here, and a band without differs from a band with
        // one.
        same = same && noData == m_view.noData.front();
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_R8;
        // NaN holds the place of a band without NoData, so the elements after it still match their
        // bands.
        v.dblVal = noData ? *noData : std::nan("");
        values.push_back(v);
    }
    // No band has NoData: the answer is an empty VARIANT with S_OK.
    if (!any)
        return S_OK;
    return MakeNoData(values.data(), same ? 1 : static_cast<LONG>(values.size()), VT_R8, value);
}

// An empty VARIANT is a setting too: the raster then has no NoData, and bandsNoData turns false.
// To go back to the bands' own values, ResetNoData is the call.
HRESULT Raster::put_NoDataValue(VARIANT value)
{
    if (!IsNoDataValue(value))
        return E_INVALIDARG;
    VARIANT copy;
    VariantInit(&copy);
    // Copied before the old value is cleared, so a failed copy changes nothing.
    HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr))
        return hr;
    VariantClear(&m_noDataValue);
    // The member takes over what copy owns, so copy must not be cleared.
    m_noDataValue = copy;
    // Has to be set before FollowBands, because BandNoData looks at the flag to choose between
    // this value and the bands'.
    m_noDataFixed = true;
    return GuardedCall([&] { return FollowBands(); });
}

HRESULT Raster::MeanCellSize(IPnt** cellSize)
{
    if (!cellSize)
        return E_POINTER;
    *cellSize = nullptr;
    if (m_view.frame.width < 1 || m_view.frame.height < 1)
        return E_FAIL;
    return MakePnt(m_view.frame.cellX, m_view.frame.cellY, cellSize);
}

HRESULT Raster::get_CellSize(IPnt** cellSize)
{
    return MeanCellSize(cellSize);
}

HRESULT Raster::get_IsInteger(VARIANT_BOOL* isInteger)
{
    bool integer = false;
    // Goes by the stored component, so PT_CSHORT counts as integer and PT_COMPLEX does not. A type
    // outside the valid codes calls no visitor and leaves false.
    VisitPixelType(m_view.pixelType, [&](auto tag) {
        integer = decltype(tag)::isInteger;
        return S_OK;
    });
    return GetOut<VARIANT_BOOL>(integer ? VARIANT_TRUE : VARIANT_FALSE, isInteger);
}

HRESULT Raster::get_SpatialReference(ISpatialReference** spatialReference)
{
    if (!spatialReference)
        return E_POINTER;
    m_view.frame.spatialReference.CopyTo(spatialReference);
    return S_OK;
}

HRESULT Raster::put_SpatialReference(ISpatialReference* spatialReference)
{
    // Only the label of the frame changes: the extent keeps its numbers and nothing is projected.
    m_view.frame.spatialReference = ComPtr<ISpatialReference>(spatialReference);
    FixFrame();
    return S_OK;
}

HRESULT Raster::get_Extent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = nullptr;
    if (m_view.frame.width < 1)
        return E_FAIL;
    return MakeEnvelope(m_view.frame.extent, m_view.frame.spatialReference.Get(), extent);
}

HRESULT Raster::put_Extent(IEnvelope* extent)
{
    WKSEnvelope bounds;
    HRESULT hr = BoundsOf(extent, &bounds);
    if (FAILED(hr))
        return hr;
    // The number of cells stays and their size follows: 200 columns over an extent that shrinks
    // from 1000 to 500 go from 5 to 2.5 wide.
    Reframe(m_view.frame, bounds, m_view.frame.width, m_view.frame.height);
    FixFrame();
    return S_OK;
}

HRESULT Raster::get_BandCount(LONG* count)
{
    return GetOut(static_cast<LONG>(m_view.bands.size()), count);
}

HRESULT Raster::get_NoData(VARIANT* value)
{
    return get_NoDataValue(value);
}

HRESULT Raster::put_NoData(VARIANT value)
{
    return put_NoDataValue(value);
}

// Takes the frame and resampling method of another raster through its public interfaces, so source
// may be of any class. Bands, pixel type and NoData stay. The values are gathered in locals first,
// so a failure leaves this raster as it was.
HRESULT Raster::Init(IRaster* source)
{
    auto props = QueryTo<IRasterProps>(source);
    if (!props)
        return E_INVALIDARG;
    DataGrid frame;
    rstResamplingTypes method = RSP_NearestNeighbor;
    HRESULT hr = FrameOfProps(props.Get(), &frame);
    if (SUCCEEDED(hr))
        hr = source->get_ResampleMethod(&method);
    if (FAILED(hr))
        return hr;
    m_view.frame = frame;
    m_view.method = method;
    FixFrame();
    return S_OK;
}

HRESULT Raster::CreateBandRaster(LONG index, IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    if (index < 0 || index >= static_cast<LONG>(m_view.bands.size()))
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IClone> copy;
        ThrowIfFailed(Clone(copy.Put()));
        auto bands = copy.As<IRasterBandCollection>();
        LONG count = static_cast<LONG>(m_view.bands.size());
        // Runs from the end, so that a removal does not shift the indexes still to come: of four
        // bands with index 1 wanted, 3, 2 and 0 go in that order. Each removal lets the clone
        // follow the bands that are left.
        for (LONG i = count - 1; i >= 0; --i)
            if (i != index)
                ThrowIfFailed(bands->Remove(i));
        return copy->QueryInterface(IID_IRaster, reinterpret_cast<void**>(raster));
    });
}

// ---------------------------------------------------------------------------------------------
// IRasterPrivate
// ---------------------------------------------------------------------------------------------

HRESULT Raster::put_FrameFromBands(LONG keepFrame)
{
    // Can release a fixed frame but not fix one: 0 lets the frame follow the bands again, and any
    // other value leaves the flag as it was.
    m_frameFixed = keepFrame != 0 && m_frameFixed;
    return GuardedCall([&] { return FollowBands(); });
}

// Drops both references to the transform and releases the frame. A size, extent or spatial
// reference that a caller set by itself goes with it, since one flag covers the whole frame.
HRESULT Raster::RemoveGeodataXform()
{
    m_xform = nullptr;
    m_view.xform = nullptr;
    m_frameFixed = false;
    return GuardedCall([&] { return FollowBands(); });
}

HRESULT Raster::get_FrameFromBands(LONG* keepFrame)
{
    return GetOut<LONG>(m_frameFixed ? 1 : 0, keepFrame);
}

HRESULT Raster::put_NativeResampling(LONG nearestOnly)
{
    m_view.nearestOnly = nearestOnly != 0;
    return S_OK;
}

HRESULT Raster::get_NativeResampling(LONG* nearestOnly)
{
    return GetOut<LONG>(m_view.nearestOnly ? 1 : 0, nearestOnly);
}

HRESULT Raster::get_PixelResampler(IPixelResampler** resampler)
{
    return GetOutObject(m_view.resampler, resampler);
}

HRESULT Raster::putref_PixelResampler(IPixelResampler* resampler)
{
    m_view.resampler = ComPtr<IPixelResampler>(resampler);
    return S_OK;
}

// Asks the first band itself, so a type set by put_PixelType does not show here.
HRESULT Raster::get_NativePixelType(rstPixelType* type)
{
    if (!type)
        return E_POINTER;
    *type = PT_UNKNOWN;
    if (m_view.bands.empty())
        return S_FALSE;
    BandFrame frame;
    HRESULT hr = FrameOfBand(m_view.bands.front().band.Get(), &frame);
    if (SUCCEEDED(hr))
        *type = frame.pixelType;
    return hr;
}

HRESULT Raster::ResetNoData(LONG which)
{
    // Only -1 resets; any other argument succeeds and does nothing.
    if (which != -1)
        return S_OK;
    VariantClear(&m_noDataValue);
    // Clearing the value alone would mean a raster with no NoData; it is the flag that sends
    // BandNoData back to the bands.
    m_noDataFixed = false;
    return GuardedCall([&] { return FollowBands(); });
}

// Follows the bands afresh, for example after a band's own properties have changed. The two
// arguments play no part.
HRESULT Raster::UpdateFrame(LONG, LONG)
{
    return GuardedCall([&] { return FollowBands(); });
}

// ---------------------------------------------------------------------------------------------
// IRasterDefaultProps
// ---------------------------------------------------------------------------------------------

HRESULT Raster::Reset()
{
    return GuardedCall([&] {
        // Starts from a default view and carries over only the bands, so a field added to
        // RasterViewState is reset without a line here.
        RasterViewState defaults;
        defaults.bands = std::move(m_view.bands);
        m_view = std::move(defaults);
        VariantClear(&m_noDataValue);
        // All three flags go before FollowBands runs, or it would keep the default frame and type
        // instead of taking the first band's.
        m_frameFixed = m_pixelTypeFixed = m_noDataFixed = false;
        m_filter.Reset();
        m_marginBlock.Reset();
        m_xform.Reset();
        return FollowBands();
    });
}

// ---------------------------------------------------------------------------------------------
// IRasterBandCollection
// ---------------------------------------------------------------------------------------------

HRESULT Raster::Add(IRasterBand* band, LONG index)
{
    return InsertBand(band, index);
}

HRESULT Raster::AppendBand(IRasterBand* band)
{
    return InsertBand(band, -1);
}

HRESULT Raster::AppendBands(IRasterBandCollection* bands)
{
    if (!bands)
        return E_INVALIDARG;
    LONG count = 0;
    HRESULT hr = bands->get_Count(&count);
    // Bands that would make more than a raster may have are refused before any is asked for.
    if (SUCCEEDED(hr) && !IsPossibleBandCount(static_cast<LONG>(m_view.bands.size()) + count))
        return E_INVALIDARG;
    // The count was read once before the loop, so a raster given to itself ends up with its bands
    // twice instead of growing on. The first failure stops the loop, and bands appended before it
    // stay.
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IRasterBand> band;
        hr = bands->Item(i, band.Put());
        if (SUCCEEDED(hr))
            hr = InsertBand(band.Get(), -1);
    }
    return hr;
}

HRESULT Raster::get_Count(LONG* count)
{
    return get_BandCount(count);
}

HRESULT Raster::Clear()
{
    // Both lists are emptied together, as InsertBand relies on their equal length. The frame, the
    // pixel type and the fixed flags stay.
    m_view.bands.clear();
    m_view.noData.clear();
    return S_OK;
}

HRESULT Raster::Remove(LONG index)
{
    if (index < 0 || index >= static_cast<LONG>(m_view.bands.size()))
        return E_INVALIDARG;
    m_view.bands.erase(m_view.bands.begin() + index);
    // The full pass is needed because the bands after the removed one move down a place in a fixed
    // NoData array, and a new first band may change the frame and pixel type.
    return GuardedCall([&] { return FollowBands(); });
}

HRESULT Raster::get_BandIndex(IRasterBand* band, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    // Compares interface pointers. A band that is in the list twice answers its first place, and
    // one that is not there S_FALSE with -1.
    for (size_t i = 0; i < m_view.bands.size(); ++i)
        if (m_view.bands[i].band.Get() == band) {
            *index = static_cast<LONG>(i);
            return S_OK;
        }
    return S_FALSE;
}

HRESULT Raster::get_BandByName(BSTR name, IRasterBand** band)
{
    if (!band)
        return E_POINTER;
    *band = nullptr;
    // The first match wins, without regard to case. Bands that are no IDataset, fail to give a
    // name or have a null one are passed over; a NULL name is compared as an empty string.
    for (const RasterBandEntry& entry : m_view.bands) {
        auto dataset = entry.band.As<IDataset>();
        BString bandName;
        if (dataset && SUCCEEDED(dataset->get_Name(&bandName)) && static_cast<BSTR>(bandName) &&
            _wcsicmp(bandName, name ? name : L"") == 0) {
            entry.band.CopyTo(band);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT Raster::get_Bands(IEnumRasterBand** bands)
{
    if (!bands)
        return E_POINTER;
    *bands = nullptr;
    return GuardedCall([&] {
        // The enumerator gets a list of its own, so later changes to the raster's bands do not
        // reach it.
        std::vector<ComPtr<IRasterBand>> list;
        for (const RasterBandEntry& entry : m_view.bands)
            list.push_back(entry.band);
        return ListEnumerator<IEnumRasterBand, IRasterBand>::Create(std::move(list), bands);
    });
}

HRESULT Raster::Item(LONG index, IRasterBand** band)
{
    if (!band)
        return E_POINTER;
    *band = nullptr;
    if (index < 0 || index >= static_cast<LONG>(m_view.bands.size()))
        return E_INVALIDARG;
    m_view.bands[index].band.CopyTo(band);
    return S_OK;
}

HRESULT Raster::SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved)
{
    return SaveAsRasterDataset(name, workspace, format, nullptr, saved);
}

// ---------------------------------------------------------------------------------------------
// IRasterEdit
// ---------------------------------------------------------------------------------------------

HRESULT Raster::get_CanEdit(VARIANT_BOOL* canEdit)
{
    // A raster can be edited only if every band belongs to a dataset that OwnRasterDataset
    // recognises and that can be written. One without bands cannot.
    bool can = !m_view.bands.empty();
    for (const RasterBandEntry& entry : m_view.bands) {
        RasterDataset* dataset = OwnRasterDataset(entry.dataset.Get());
        can = can && dataset && dataset->CanWrite();
    }
    return GetOut<VARIANT_BOOL>(can ? VARIANT_TRUE : VARIANT_FALSE, canEdit);
}

// Sends the planes of block to the datasets of their bands. The position is passed on as cells of
// the datasets themselves; neither the raster's frame nor its filter takes part.
HRESULT Raster::Write(IPnt* topLeft, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG column = 0, row = 0;
        ThrowIfFailed(PositionOf(topLeft, &column, &row));
        LONG planes = 0;
        ThrowIfFailed(block->get_Planes(&planes));
        if (planes != static_cast<LONG>(m_view.bands.size()))
            return E_INVALIDARG;
        // Planes go to their bands, dataset by dataset.
        std::vector<IUnknown*> done;
        for (const RasterBandEntry& entry : m_view.bands) {
            RasterDataset* dataset = OwnRasterDataset(entry.dataset.Get());
            if (!dataset)
                return E_NOTIMPL;
            if (std::find(done.begin(), done.end(), entry.identity.Get()) != done.end())
                continue;
            done.push_back(entry.identity.Get());
            // Tells the dataset which of its bands each plane goes to, with -1 for planes of other
            // datasets. For bands A0, B0 and A2 the call for A gets {0, -1, 2} and the call for B
            // {-1, 0, -1}.
            std::vector<LONG> bands(m_view.bands.size(), -1);
            for (size_t i = 0; i < m_view.bands.size(); ++i)
                if (m_view.bands[i].identity == entry.identity)
                    bands[i] = m_view.bands[i].index;
            ThrowIfFailed(dataset->WriteBlock(column, row, block, bands));
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// ISaveAs2
// ---------------------------------------------------------------------------------------------

HRESULT Raster::CanSaveAs(BSTR format, VARIANT_BOOL* canSave)
{
    if (!canSave)
        return E_POINTER;
    // The drivers have to be registered before one can be looked up by name.
    EnsureGdal();
    const std::string driverName = GdalDriverName(format ? format : L"");
    GDALDriverH driver = GDALGetDriverByName(driverName.c_str());
    // A driver that can only copy a finished dataset does not do, since a save creates the file
    // and fills it block by block.
    const bool can = driverName == "MEM" ||
                     (driver && GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr) != nullptr &&
                      GDALGetMetadataItem(driver, GDAL_DCAP_RASTER, nullptr) != nullptr);
    *canSave = can ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Raster::SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved)
{
    if (!saved)
        return E_POINTER;
    *saved = nullptr;
    ComPtr<IRasterDataset> dataset;
    HRESULT hr = SaveInto(name, workspace, format, dataset.Put());
    if (FAILED(hr))
        return hr;
    return dataset->QueryInterface(IID_IDataset, reinterpret_cast<void**>(saved));
}

HRESULT Raster::SaveAsRasterDataset(BSTR name, IWorkspace* workspace, BSTR format, IRasterStorageDef* storage,
                                    IRasterDataset** saved)
{
    if (!saved)
        return E_POINTER;
    *saved = nullptr;
    // The two ways treat an existing dataset differently: with a storage definition it is
    // replaced, without one the save is refused.
    if (storage)
        return SaveStored(name, workspace, format, storage, saved);
    return SaveInto(name, workspace, format, saved);
}

namespace {

// The layout a storage definition asks for.
HRESULT LayoutOf(IRasterStorageDef* storage, TiffLayout* layout, LONG* pyramidLevel)
{
    HRESULT hr = storage->get_CompressionType(&layout->compression);
    if (SUCCEEDED(hr))
        hr = storage->get_CompressionQuality(&layout->quality);
    if (SUCCEEDED(hr))
        hr = storage->get_PyramidLevel(pyramidLevel);
    // Tile sizes need IRasterStorageDef2; for a definition without it the defaults of TiffLayout
    // stay.
    if (auto tiled = QueryTo<IRasterStorageDef2>(storage); SUCCEEDED(hr) && tiled) {
        hr = tiled->get_TileWidth(&layout->tileWidth);
        if (SUCCEEDED(hr))
            hr = tiled->get_TileHeight(&layout->tileHeight);
    }
    return hr;
}

// Puts the files of a dataset written under partial in place of target's: the files GDAL made
// beside it first, so that the dataset is whole once its own file appears.
HRESULT CommitRasterFiles(const std::vector<std::string>& files, const std::string& partial,
                          const std::string& target, ExistingTarget existing)
{
    std::vector<std::string> names{target};
    if (files.size() > 1) {
        std::vector<const char*> list;
        for (const std::string& file : files)
            list.push_back(file.c_str());
        // GDAL takes the list as a C array ended by a null pointer.
        list.push_back(nullptr);
        // Renames each file as the main one is renamed: with a partial name of tmp.tif and a
        // target of dem.tif, tmp.tif.ovr becomes dem.tif.ovr.
        char** corresponding = CPLCorrespondingPaths(partial.c_str(), target.c_str(), const_cast<char**>(list.data()));
        // A null or shorter answer would leave files without a target name, so nothing is moved.
        // CSLDestroy accepts null.
        if (!corresponding || CSLCount(corresponding) != static_cast<int>(files.size())) {
            CSLDestroy(corresponding);
            return TOVI_E_WRITE_FAILED;
        }
        names.assign(corresponding, corresponding + files.size());
        CSLDestroy(corresponding);
    }
    // Counts down with an unsigned index, so files[0], the dataset's own file, is moved last. The
    // first failure ends the loop.
    for (size_t i = files.size(); i-- > 0;)
        if (HRESULT hr = CommitWrittenFile(files[i], names[i], existing); FAILED(hr))
            return hr;
    return S_OK;
}

// Whether the closed file at path opens as a raster whose blocks all lie inside it: what GDAL
// did not report of a write cut short shows here.
bool ReadsBackWhole(const std::string& path)
{
    // Opened anew from its path, so what is tested is the file on disk and not the state of the
    // dataset that wrote it.
    GdalDatasetPtr handle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    return handle && GDALGetRasterCount(handle.get()) > 0 && TiffBlocksInsideFile(handle.get(), path);
}

}  // namespace

HRESULT Raster::SaveStored(BSTR name, IWorkspace* workspace, BSTR format, IRasterStorageDef* storage,
                           IRasterDataset** saved)
{
    // Everything that can be refused is tested before a file is touched: a workspace of this
    // platform's own class, a name, the GeoTIFF format, at least one band and a frame with cells.
    RasterWorkspace* folder = OwnRasterWorkspace(workspace);
    if (!folder || !name || !*name || !format || GdalDriverName(format) != "GTiff" || m_view.bands.empty() ||
        m_view.frame.width < 1)
        return E_INVALIDARG;
    TiffLayout layout;
    LONG pyramidLevel = 0;
    HRESULT hr = LayoutOf(storage, &layout, &pyramidLevel);
    if (FAILED(hr))
        return hr;
    return SaveFile(name, folder, "GTiff", layout, pyramidLevel, ExistingTarget::Replace, saved);
}

namespace {

// GDAL's GeoTIFF driver is not safe against writes that fail for lack of room: closing such a
// file can write past its own arrays or loop. So before GDAL writes, the room an uncompressed
// file takes (its pixels and mask in whole tiles, with overviews) is reserved on the disk beyond
// the file's end, and a file that cannot have it, on a full disk or past the process's file-size
// limit, is not written. A compressed file takes less than that bound; it is reserved where the
// disk has the room and written as before where it has not.
uint64_t UncompressedBound(const DataGrid& frame, size_t bands, rstPixelType type, const TiffLayout& layout,
                           bool overviews)
{
    // Rounds a size up to whole blocks, in 64 bits: 1000 columns in tiles of 256 give (1000 + 255)
    // / 256 * 256 = 1024.
    const auto whole = [](LONG size, LONG block) { return (static_cast<uint64_t>(size) + block - 1) / block * block; };
    const uint64_t cells = whole(frame.width, layout.tileWidth) * whole(frame.height, layout.tileHeight);
    // The added 1 is the mask, counted as a byte for each cell: three bands of 16 bits take 3 * 2
    // + 1 = 7 bytes.
    const uint64_t bytes = cells * (bands * static_cast<uint64_t>(PixelSize(type)) + 1);
    // Overviews that each halve both sides add 1/4 + 1/16 + ..., which stays below 1/3, hence four
    // thirds. Dividing first keeps the product smaller.
    return (overviews ? bytes / 3 * 4 : bytes) + (1u << 20);
}

HRESULT ReserveRoom(const std::string& path, uint64_t bytes, bool exact)
{
    rlimit limit{};
    // Tested only for an exact size, because a compressed file may still end up below the limit.
    if (exact && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur)
        return TOVI_E_WRITE_FAILED;
    // The file must exist already, as no creation flag is given. If it cannot be opened, the
    // reservation is passed over and writing goes on without it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return S_OK;
    // FALLOC_FL_KEEP_SIZE claims the disk blocks without making the file longer, so GDAL still
    // finds the length it wrote itself.
    const int reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    // Kept before close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    // Only a lack of room stops the save. A file system that does not support the call fails with
    // another error, and the file is then written without a reservation.
    return reserved != 0 && exact && (error == ENOSPC || error == EFBIG) ? TOVI_E_WRITE_FAILED : S_OK;
}

// Gives back what the finished file did not take of its reservation.
void ReleaseUnusedRoom(const std::string& path, uint64_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat file {};
    // Frees the stretch from the file's end to the end of the reservation: of 10 MB reserved for a
    // file of 6 MB, the last 4 MB. Linux demands FALLOC_FL_KEEP_SIZE with a punched hole. The
    // result is not looked at, since a failure only leaves disk space taken.
    if (::fstat(fd, &file) == 0 && static_cast<uint64_t>(file.st_size) < bytes)
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, file.st_size,
                    static_cast<off_t>(bytes - file.st_size));
    ::close(fd);
}

}  // namespace

// Writes the raster under a temporary name beside the target and moves it into place only when it
// is complete and reads back. Until that last step nothing is written under the target's name, and
// a failure on the way removes the temporary files.
HRESULT Raster::SaveFile(BSTR name, RasterWorkspace* folder, const std::string& driver, const TiffLayout& layout,
                         LONG pyramidLevel, ExistingTarget existing, IRasterDataset** saved)
{
    const std::wstring path = folder->PathOf(name);
    const std::string target = WideToUtf8(path);
    if (HRESULT hr = CheckReplaceable(target); FAILED(hr))
        return hr;
    const std::string partial = TemporaryNameBeside(target);
    // Holds the temporary name from the start, so the clean-up below knows it even when a step
    // before Finish fails.
    std::vector<std::string> files{partial};
    HRESULT hr = GuardedCall([&] {
        const DataGrid& frame = m_view.frame;
        const DataGrid grid{RasterGrid::FromCorner(frame.Left(), frame.Top(), frame.cellX, frame.cellY, frame.width,
                                                   frame.height),
                            frame.spatialReference};
        RasterDataset* created = nullptr;
        ThrowIfFailed(GdalRasterDataset::Create(Utf8ToWide(partial), driver, grid,
                                                static_cast<LONG>(m_view.bands.size()), m_view.pixelType, true,
                                                folder, &created, layout));
        // Takes over the reference that Create handed out, without adding one; created and file
        // point to the same object and live only as long as owner. It goes at the end of the
        // lambda, before the clean-up removes the files.
        ComPtr<IRasterDataset> owner;
        *owner.Put() = static_cast<IRasterDataset3*>(created);
        auto* file = static_cast<GdalRasterDataset*>(created);
        const uint64_t room = UncompressedBound(frame, m_view.bands.size(), m_view.pixelType, layout, pyramidLevel != 0);
        // Comes after Create, since the reservation opens the existing file, and before the first
        // pixel is written. Only an uncompressed file has to find the whole room.
        ThrowIfFailed(ReserveRoom(partial, room, layout.compression == toviRasterCompressionUncompressed));
        ThrowIfFailed(CopyInto(created));
        // The overviews are made from the pixels, so they wait until the copy is done.
        if (pyramidLevel != 0)
            ThrowIfFailed(file->BuildOverviews(pyramidLevel));
        ThrowIfFailed(file->Finish(&files));
        // Not before Finish: only the finished file has its final size, and what lies beyond that
        // is given back.
        ReleaseUnusedRoom(partial, room);
        // The last test before the target is touched, so a file cut short does not take its place.
        if (!ReadsBackWhole(partial))
            return TOVI_E_WRITE_FAILED;
        folder->ForgetPath(path);
        return CommitRasterFiles(files, partial, target, existing);
    });
    if (FAILED(hr)) {
        // A file already moved is no longer found under its temporary name; the result of remove
        // is not looked at.
        for (const std::string& file : files)
            std::remove(file.c_str());
        return hr == STG_E_FILEALREADYEXISTS ? TOVI_E_DATASET_EXISTS : hr;
    }
    // The caller gets the dataset opened under its final name, not the object that wrote it.
    return folder->OpenRasterDataset(name, saved);
}

HRESULT Raster::SaveInto(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved)
{
    auto rasterWorkspace = QueryTo<IRasterWorkspace2>(workspace);
    if (!rasterWorkspace || m_view.bands.empty() || m_view.frame.width < 1)
        return E_INVALIDARG;
    const std::string driver = GdalDriverName(format ? format : L"");
    // A MEM dataset has no file to write and move, so it goes through the workspace's
    // CreateRasterDataset below, as do workspaces of other classes.
    if (RasterWorkspace* folder = OwnRasterWorkspace(workspace); folder && driver != "MEM") {
        if (!name || !*name)
            return E_INVALIDARG;
        struct stat existing;
        // lstat does not follow links, so a link whose target is gone also counts as taken. A file
        // that appears after this test is met by ExistingTarget::Keep when the files are moved.
        if (::lstat(WideToUtf8(folder->PathOf(name)).c_str(), &existing) == 0)
            return TOVI_E_DATASET_EXISTS;
        return SaveFile(name, folder, driver, TiffLayout{}, 0, ExistingTarget::Keep, saved);
    }
    return GuardedCall([&] {
        const DataGrid& frame = m_view.frame;
        ComPtr<IPoint> origin;
        // The origin handed over is the lower-left corner, whereas SaveFile builds its grid from
        // the top-left one.
        ThrowIfFailed(::Point::Make(frame.extent.XMin, frame.extent.YMin, frame.spatialReference.Get(), origin.Put()));
        ComPtr<IRasterDataset> created;
        ThrowIfFailed(rasterWorkspace->CreateRasterDataset(
            name, format, origin.Get(), frame.width, frame.height, frame.cellX, frame.cellY,
            static_cast<LONG>(m_view.bands.size()), m_view.pixelType, frame.spatialReference.Get(), VARIANT_TRUE,
            created.Put()));
        // For a dataset of another class OwnRasterDataset gives null; CopyInto then answers
        // E_FAIL, and the new dataset is deleted again.
        const HRESULT hr = CopyInto(OwnRasterDataset(created.Get()));
        if (FAILED(hr)) {
            // No half-written file stays behind.
            QueryTo<IDataset>(created.Get())->Delete();
            return hr;
        }
        *saved = created.Detach();
        return S_OK;
    });
}

// Copies the raster into a dataset of the same size and band order, reading through Read so that
// frame, pixel type and filter take effect. It stops at the first failure and leaves the clean-up
// to its callers.
HRESULT Raster::CopyInto(RasterDataset* dataset)
{
    if (!dataset)
        return E_FAIL;
    const LONG bandCount = static_cast<LONG>(m_view.bands.size());
    std::vector<LONG> bands(bandCount);
    for (LONG b = 0; b < bandCount; ++b) {
        bands[b] = b;
        HRESULT hr = dataset->SetNoData(b, m_view.noData[b]);
        if (FAILED(hr))
            return hr;
    }
    const DataGrid& frame = m_view.frame;
    ComPtr<IPnt> position;
    HRESULT hr = MakePnt(0, 0, position.Put());
    if (FAILED(hr))
        return hr;
    // One block serves every block of its size (all but the last column and row are alike): fresh
    // memory for each would cost more than the values it holds.
    ComPtr<IPixelBlock> block;
    LONG blockWidth = 0, blockHeight = 0;
    for (LONG row = 0; row < frame.height; row += c_saveBlockSize)
        for (LONG column = 0; column < frame.width; column += c_saveBlockSize) {
            // The last column and row of blocks take what is left: 600 columns give widths of 256,
            // 256 and 88.
            const LONG width = std::min(c_saveBlockSize, frame.width - column);
            const LONG height = std::min(c_saveBlockSize, frame.height - row);
            // The held size starts at 0 x 0, so the first pass makes a block here as well.
            if (width != blockWidth || height != blockHeight) {
                ComPtr<IPnt> size;
                // Lets the old block go before the new one is made, so the two are not in memory
                // together.
                block = nullptr;
                hr = MakePnt(width, height, size.Put());
                if (SUCCEEDED(hr))
                    hr = CreatePixelBlock(size.Get(), block.Put());
                blockWidth = width;
                blockHeight = height;
            } else {
                // Read leaves the values alone in a block that the filter clears whole, so without
                // this the pixels of the previous block could be written again.
                hr = QueryTo<IPixelBlockImpl>(block.Get())->Reset();
            }
            if (SUCCEEDED(hr))
                hr = position->SetCoords(column, row);
            if (SUCCEEDED(hr))
                hr = Read(position.Get(), block.Get());
            if (SUCCEEDED(hr))
                hr = dataset->WriteBlock(column, row, block.Get(), bands, true);
            if (FAILED(hr))
                return hr;
        }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IClone
// ---------------------------------------------------------------------------------------------

HRESULT Raster::Clone(IClone** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    return GuardedCall([&] {
        ComPtr<IClone> made;
        ThrowIfFailed(CreateInstance(IID_IClone, made.PutVoid()));
        // The copying itself is done by Assign; if it fails, made releases the new object and
        // *copy stays NULL.
        ThrowIfFailed(made->Assign(this));
        *copy = made.Detach();
        return S_OK;
    });
}

HRESULT Raster::Assign(IClone* source)
{
    auto view = QueryTo<IRasterView>(source);
    // The private state is needed, so an IRasterView of any other class is refused.
    auto* other = dynamic_cast<Raster*>(view.Get());
    if (!other)
        return E_INVALIDARG;
    if (other == this)
        return S_OK;
    VARIANT noData;
    VariantInit(&noData);
    // The one copy that reports failure by its result is made first, so this raster is still
    // unchanged if it fails.
    HRESULT hr = VariantCopy(&noData, &other->m_noDataValue);
    if (FAILED(hr))
        return hr;
    return GuardedCall([&] {
        // The bands and the other COM objects of the view are shared with the source; only the
        // references are copied.
        m_view = other->m_view;
        VariantClear(&m_noDataValue);
        // Plain assignment hands the array, if there is one, over to the member, so noData is not
        // cleared.
        m_noDataValue = noData;
        m_frameFixed = other->m_frameFixed;
        m_pixelTypeFixed = other->m_pixelTypeFixed;
        m_noDataFixed = other->m_noDataFixed;
        m_xform = other->m_xform;
        return S_OK;
    });
}

HRESULT Raster::IsEqual(IClone* other, VARIANT_BOOL* equal)
{
    if (!equal)
        return E_POINTER;
    auto view = QueryTo<IRasterView>(other);
    auto* raster = dynamic_cast<Raster*>(view.Get());
    bool same = raster != nullptr && raster->m_view.bands.size() == m_view.bands.size();
    // The bands must be the same objects in the same order; equal content in other band objects
    // does not count.
    for (size_t i = 0; same && i < m_view.bands.size(); ++i)
        same = raster->m_view.bands[i].band == m_view.bands[i].band;
    if (same) {
        const RasterViewState& a = m_view;
        const RasterViewState& b = raster->m_view;
        // The extents are compared byte for byte, so the smallest difference in a coordinate makes
        // the rasters unequal.
        same = a.frame.width == b.frame.width && a.frame.height == b.frame.height &&
               std::memcmp(&a.frame.extent, &b.frame.extent, sizeof(WKSEnvelope)) == 0 &&
               IsSameSpatialReference(a.frame.spatialReference.Get(), b.frame.spatialReference.Get()) &&
               a.pixelType == b.pixelType && a.method == b.method && a.noData == b.noData;
    }
    *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
    return same ? S_OK : S_FALSE;
}

HRESULT Raster::IsIdentical(IClone* other, VARIANT_BOOL* identical)
{
    if (!identical)
        return E_POINTER;
    auto unknown = QueryTo<IUnknown>(other);
    // Object identity in COM is decided by the IUnknown pointer. The class inherits IUnknown along
    // several paths, and the cast through IRaster2 names the one to compare.
    const bool same = unknown.Get() == static_cast<IUnknown*>(static_cast<IRaster2*>(this));
    *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
    return same ? S_OK : S_FALSE;
}

TOVI_PLATFORM_CLASS(CLSID_GenericRaster, Raster)
