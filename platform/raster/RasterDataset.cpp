/*
 * Gives raster datasets their shared behaviour: COM identity and lifetime, block reading and
 * writing, and plain answers to the dataset, band, geodata and pyramid interfaces. Read pairs the
 * bands of a raster's view with the planes of a block and hands the matches to ReadOntoFrame.
 * Write goes through WriteBlock, which clips the block to the grid, converts values and fills in
 * NoData, then passes rows to WriteValues and, where needed, validity to WriteMask. Copying and
 * saving make a Raster over the dataset and use its save interfaces. While a workspace lists the
 * dataset, the last Release and TryAddRef depend on that workspace's list lock.
 */
#include "platform/raster/RasterDataset.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PropertySet.h"
#include "platform/framework/ValueArray.h"
#include "platform/geometry/Envelope.h"
#include "platform/geometry/Pnt.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/Raster.h"
#include "platform/raster/RasterBand.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/raster/Resampling.h"
#include "platform/win/InterfaceMap.h"

#include <cmath>
#include <cstring>
#include <mutex>

// ---------------------------------------------------------------------------------------------
// Small helpers shared by the raster classes
// ---------------------------------------------------------------------------------------------

HRESULT MakeEnvelope(const WKSEnvelope& bounds, ISpatialReference* spatialReference, IEnvelope** envelope)
{
    if (!envelope)
        return E_POINTER;
    return Envelope::Make(bounds, spatialReference, envelope);
}

HRESULT BoundsOf(IEnvelope* envelope, WKSEnvelope* bounds)
{
    if (!envelope)
        return E_INVALIDARG;
    HRESULT hr = envelope->QueryCoords(&bounds->XMin, &bounds->YMin, &bounds->XMax, &bounds->YMax);
    if (FAILED(hr))
        return hr;
    // The strict comparisons refuse an envelope without area, such as XMin 5 with XMax 5, and
    // isfinite refuses NaN and infinities. The coordinates are already in bounds when this refuses
    // them, so a caller must go by the result.
    const bool usable = std::isfinite(bounds->XMin) && std::isfinite(bounds->YMin) && std::isfinite(bounds->XMax) &&
                        std::isfinite(bounds->YMax) && bounds->XMax > bounds->XMin && bounds->YMax > bounds->YMin;
    return usable ? S_OK : E_INVALIDARG;
}

HRESULT MakePnt(double x, double y, IPnt** point)
{
    if (!point)
        return E_POINTER;
    HRESULT hr = Pnt::CreateInstance(IID_IPnt, reinterpret_cast<void**>(point));
    if (SUCCEEDED(hr))
        (*point)->SetCoords(x, y);
    return hr;
}

// Finds the cell that holds a point. It floors instead of truncating, so a point left of or above
// the origin lands in the right cell: x = -0.5 gives column -1, where a bare cast would give 0.
HRESULT PositionOf(IPnt* point, LONG* column, LONG* row)
{
    if (!point)
        return E_INVALIDARG;
    double x = 0.0, y = 0.0;
    HRESULT hr = point->QueryCoords(&x, &y);
    if (FAILED(hr))
        return hr;
    // Written as a negated test so that NaN, for which both comparisons are false, is refused as
    // well. The limit lies below the largest LONG, 2147483647, so the casts that follow cannot
    // overflow.
    if (!(std::abs(x) < 2.0e9 && std::abs(y) < 2.0e9))
        return E_INVALIDARG;
    *column = static_cast<LONG>(std::floor(x));
    *row = static_cast<LONG>(std::floor(y));
    return S_OK;
}

namespace {

// The planes of a block: their raw storage and pixel types.
struct BlockPlanes {
    // Index p means the same plane in the three vectors. The pixel and mask pointers are borrowed
    // from the block, which must outlive their use.
    LONG width = 0;
    LONG height = 0;
    std::vector<void*> pixels;
    std::vector<BYTE*> masks;
    std::vector<rstPixelType> types;
};

// How PlanesOf takes the pixels: writable; for reading only, so that planes standing on shared
// storage are not copied first; or not at all (NULL), for a reader that asks for them writable
// only once it knows it will not share stored values instead.
enum class PixelAccess { Writable, ReadOnly, Deferred };

// Collects the size, storage and type of each plane. A NULL block, or one without IPixelBlockImpl,
// gives E_INVALIDARG. After a later failure the planes are filled in part, so callers must drop
// them.
HRESULT PlanesOf(IPixelBlock* block, BlockPlanes* planes, PixelAccess access = PixelAccess::Writable)
{
    const bool readOnly = access == PixelAccess::ReadOnly;
    auto impl = QueryTo<IPixelBlockImpl>(block);
    if (!block || !impl)
        return E_INVALIDARG;
    LONG count = 0;
    HRESULT hr = block->get_Width(&planes->width);
    if (SUCCEEDED(hr))
        hr = block->get_Height(&planes->height);
    if (SUCCEEDED(hr))
        hr = block->get_Planes(&count);
    if (FAILED(hr))
        return hr;
    // Asked for when reading only. A block without this interface falls back to QueryPlane below,
    // so a read-only request works on either kind.
    const ComPtr<ISharedPixelBlock> shared = readOnly ? QueryTo<ISharedPixelBlock>(block) : ComPtr<ISharedPixelBlock>();
    planes->pixels.resize(count);
    planes->masks.resize(count);
    planes->types.resize(count);
    for (LONG p = 0; p < count; ++p) {
        if (readOnly && shared) {
            const void* pixels = nullptr;
            const BYTE* mask = nullptr;
            hr = shared->QueryReadOnlyPlane(p, &pixels, &mask);
            // The const is cast away just to fit the common struct. Whoever asked for ReadOnly
            // must not write through these pointers; WriteBlock keeps to this by filling in place
            // for scratch blocks alone, which it opens as Writable.
            planes->pixels[p] = const_cast<void*>(pixels);
            planes->masks[p] = const_cast<BYTE*>(mask);
        } else {
            // Deferred passes NULL for the pixels, so pixels[p] keeps the null that resize gave
            // it, while the mask and the type are still filled in.
            hr = impl->QueryPlane(p, access == PixelAccess::Deferred ? nullptr : &planes->pixels[p],
                                  &planes->masks[p]);
        }
        if (SUCCEEDED(hr))
            hr = block->get_PixelType(p, &planes->types[p]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The block's sharing face while it accepts shared planes, else NULL.
ComPtr<ISharedPixelBlock> AcceptsSharedPlanes(IPixelBlock* block)
{
    auto sharing = QueryTo<ISharedPixelBlock>(block);
    VARIANT_BOOL accepts = VARIANT_FALSE;
    if (!sharing || FAILED(sharing->get_AcceptsSharedPlanes(&accepts)) || !accepts)
        return nullptr;
    return sharing;
}

// Accepts an array or a single value. Elements that do not convert to a 32-bit integer are left
// out, so the result may be shorter than the array, or empty. Whether an index names an existing
// band is left to the caller.
std::vector<LONG> ParseBandIndexes(const VARIANT& value)
{
    std::vector<LONG> indexes;
    if (value.vt & VT_ARRAY) {
        // The array's length is not asked for: the loop ends at the first index that
        // GetSafeArrayElement refuses.
        for (LONG i = 0;; ++i) {
            VARIANT element;
            VariantInit(&element);
            if (FAILED(GetSafeArrayElement(value, i, &element)))
                break;
            VARIANT number;
            VariantInit(&number);
            if (SUCCEEDED(VariantChangeType(&number, &element, 0, VT_I4)))
                indexes.push_back(number.lVal);
            // The element may own a string or an object and must be cleared on each pass. The
            // converted number is a VT_I4 and owns nothing.
            VariantClear(&element);
        }
        return indexes;
    }
    VARIANT number;
    VariantInit(&number);
    if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_I4)))
        indexes.push_back(number.lVal);
    return indexes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------------------------

RasterDataset::RasterDataset(DataGrid grid, const std::vector<BandDefinition>& bands, std::wstring path,
                             std::wstring format, bool canWrite)
    : m_grid(std::move(grid)), m_path(std::move(path)), m_format(std::move(format)), m_canWrite(canWrite)
{
    // The position in m_bands is handed on as the band's index, and Item looks bands up by that
    // same position. Each band also gets a reference to this dataset.
    for (size_t i = 0; i < bands.size(); ++i)
        m_bands.push_back(std::make_unique<RasterBand>(*this, static_cast<LONG>(i), bands[i]));
    // Reads the member, because the parameter path was moved from in the initialiser list.
    m_browseName = FileSystemPath(m_path.c_str()).GetFile().str();
}

// Defined here, where RasterBand is a complete type, as unique_ptr needs that to destroy the
// bands.
RasterDataset::~RasterDataset() = default;

HRESULT RasterDataset::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // IUnknown is answered apart from the map because COM wants one and the same IUnknown pointer
    // for an object on each query. Read relies on this when it compares a band entry's identity
    // with Identity().
    IUnknown* found = iid == IID_IUnknown
                          ? Identity()
                          : interface_map::Find<RasterDataset, IRasterDataset3, IRasterBandCollection, IDataset,
                                                IGeoDataset2, IRasterDatasetImpl, IRasterPyramid3,
                                                IRasterDatasetInfo, IPixelConversion, IRasterKeyProperties,
                                                IOwnRasterDataset>(this, iid);
    *out = found;
    if (!found)
        return E_NOINTERFACE;
    found->AddRef();
    return S_OK;
}

// Finds the dataset object behind a COM pointer, or NULL when it is not one of this class. The
// result carries no reference, since the one taken by the query ends with this call: the caller
// must keep object alive while using it.
RasterDataset* OwnRasterDataset(IUnknown* object)
{
    const ComPtr<IOwnRasterDataset> own = QueryTo<IOwnRasterDataset>(object);
    return own ? &own->Dataset() : nullptr;
}

HRESULT RasterDataset::get_PixelConverter(IPixelConverter** converter)
{
    return GetOutObject(m_pixelConverter, converter);
}

HRESULT RasterDataset::putref_PixelConverter(IPixelConverter* converter)
{
    // A NULL converter is accepted and leaves the dataset without one.
    m_pixelConverter = ComPtr<IPixelConverter>(converter);
    return S_OK;
}

HRESULT RasterDataset::get_FileList(IStringArray** files)
{
    if (!files)
        return E_POINTER;
    *files = nullptr;
    // A path that is not a file gives S_FALSE with a NULL list, so a caller must test the pointer
    // and not just for failure.
    if (!FileSystemPath(m_path.c_str()).IsFile())
        return S_FALSE;
    return GuardedCall([&] {
        // The list stays in a local until the path is in it. A failure on the way releases it and
        // leaves the caller's pointer NULL.
        ComPtr<IStringArray> list;
        ThrowIfFailed(StrArray::CreateInstance(IID_IStringArray, list.PutVoid()));
        ThrowIfFailed(list->Add(m_path.c_str()));
        *files = list.Detach();
        return S_OK;
    });
}

ULONG RasterDataset::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

ULONG RasterDataset::Release()
{
    LONG count;
    // While the dataset is listed, the count drops and the list entry goes under one lock. A
    // lookup under that lock thus sees either a count above zero, which TryAddRef can raise, or no
    // entry. Decrementing outside the lock would let a lookup find an object about to be deleted.
    if (m_listedWith) {
        std::lock_guard<std::mutex> lock(m_listedWith->ListLock());
        count = InterlockedDecrement(&m_refCount);
        if (count == 0)
            m_listedWith->ForgetLocked(m_path, this);
    } else {
        count = InterlockedDecrement(&m_refCount);
    }
    // The lock guard's scope has ended by now, so the destructor does not run with the list lock
    // held.
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

// Takes the dataset off its workspace's list while others may still hold references. Afterwards
// Release takes the branch without the lock, and a second call returns at once.
void RasterDataset::Unlist()
{
    if (!m_listedWith)
        return;
    std::lock_guard<std::mutex> lock(m_listedWith->ListLock());
    m_listedWith->ForgetLocked(m_path, this);
    m_listedWith = nullptr;
}

bool RasterDataset::TryAddRef()
{
    // Called under the list lock, as the last Release's decrement is, so a count seen above zero
    // cannot reach zero before the increment; other threads' AddRefs still run beside the read.
    if (__atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST) == 0)
        return false;
    InterlockedIncrement(&m_refCount);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing
// ---------------------------------------------------------------------------------------------

HRESULT RasterDataset::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Plane i of the block belongs to band entry i of the raster's view. Planes whose entry names
    // another dataset are left as they are, so one block can be filled by several datasets in
    // turn.
    auto view = QueryTo<IRasterView>(raster);
    if (!topLeft || !view || !block)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const RasterViewState& state = view->View();
        // Sameness of objects is decided by the IUnknown pointer, as COM prescribes. The index
        // test keeps a stale or wrong entry from reaching Data.
        const auto isOwnBand = [&](const RasterBandEntry& entry) {
            return entry.identity.Get() == Identity() && entry.index >= 0 && entry.index < BandCount();
        };
        // The planes this read fills stop standing on values shared earlier, uncopied: asking
        // for them writable would copy values about to be replaced.
        const ComPtr<ISharedPixelBlock> sharing = AcceptsSharedPlanes(block);
        for (size_t i = 0; sharing && i < state.bands.size(); ++i)
            if (isOwnBand(state.bands[i]))
                sharing->SharePlane(static_cast<LONG>(i), nullptr, nullptr);
        BlockPlanes planes;
        // Must follow the loop above, which lets go of shared values first. With a sharing block
        // the pixel pointers stay NULL here, and each target carries the two interfaces through
        // which its plane can be shared or made writable later.
        ThrowIfFailed(PlanesOf(block, &planes, sharing ? PixelAccess::Deferred : PixelAccess::Writable));
        const ComPtr<IPixelBlockImpl> writable = sharing ? QueryTo<IPixelBlockImpl>(block) : nullptr;
        // Planes and view bands are paired by index, so their numbers must agree.
        if (planes.pixels.size() != state.bands.size())
            return E_INVALIDARG;
        LONG column = 0, row = 0;
        ThrowIfFailed(PositionOf(topLeft, &column, &row));
        std::vector<PlaneTarget> targets;
        for (size_t i = 0; i < state.bands.size(); ++i) {
            const RasterBandEntry& entry = state.bands[i];
            if (!isOwnBand(entry))
                continue;
            // The plane number travels with the target because skipped entries shift the
            // positions. For a view of own band 2, a foreign band and own band 0, the list has two
            // targets: band 2 for plane 0 and band 0 for plane 2.
            targets.push_back({&Data(entry.index), planes.pixels[i], planes.types[i], planes.masks[i], state.noData[i],
                               state.bandsNoData, sharing.Get(), static_cast<LONG>(i), writable.Get()});
        }
        // nearestOnly overrides the resampling method set on the view. The request borrows the
        // view's transformation and projection, so view must stay alive until ReadOntoFrame
        // returns.
        const FrameRequest request{m_grid, state.frame, state.nearestOnly ? RSP_NearestNeighbor : state.method,
                                   column, row, planes.width, planes.height, state.xform.Get(), &view->Projection()};
        return ReadOntoFrame(request, targets);
    });
}

HRESULT RasterDataset::ReadPyramid(IPnt* topLeft, LONG level, IRaster* raster, IPixelBlock* block)
{
    // The level is not used: the read goes by the raster's own frame, whatever level the caller
    // names.
    return Read(topLeft, raster, block);
}

namespace {

// A row of a block's plane converted into the band's type where the pixel is valid (valid holds a
// byte per pixel); elsewhere out keeps what it held. Every value is converted and a select keeps
// it or the old one: a loop without a branch on the pixels.
template <class To, class From>
TOVI_KERNEL_INLINE void ConvertValidCells(const typename From::Value* __restrict in, const BYTE* __restrict valid,
                                          size_t width, typename To::Value* __restrict out)
{
    // Validity is kept per pixel, not per value, so the components of a pixel share valid[x]. With
    // 2 components, pixel 3 is made of values 6 and 7.
    constexpr int components = To::components;
    for (size_t x = 0; x < width; ++x)
        for (int c = 0; c < components; ++c) {
            const auto converted = ConvertPixel<To, From>(in[x * components + c]);
            out[x * components + c] = valid[x] ? converted : out[x * components + c];
        }
}

// Rows of a block's plane converted into the band's type, each in one sweep the compiler
// vectorises; then an invalid pixel takes the band's NoData. When the band has none, an invalid
// pixel keeps what out held. Rows of out are outStride values apart; out may be the window of the
// plane itself (same type), which then only takes the NoData.
template <class To, class From>
TOVI_KERNEL_TARGETS void ConvertRows(const typename From::Value* in, const BYTE* mask, size_t firstCell,
                                     size_t blockWidth, const GridWindow& inside, const std::optional<double>& noData,
                                     typename To::Value* out, size_t outStride)
{
    // This one count steps through both source and target. WriteBlock turns away a complex type
    // paired with a real one before it gets here.
    constexpr int components = To::components;
    // Converted once, ahead of the rows. Without a NoData this is a zero that does not get
    // written.
    const auto fill = noData ? StorePixel<To>(*noData) : typename To::Value{};
    const size_t rowValues = static_cast<size_t>(inside.width) * components;
    std::vector<BYTE> cells(inside.width);
    for (LONG y = 0; y < inside.height; ++y) {
        // n0 counts pixels from the start of the block and serves the mask as it is; values need
        // it times components. With firstCell 5 and blockWidth 10, row 2 starts at pixel 25.
        const size_t n0 = firstCell + static_cast<size_t>(y) * blockWidth;
        const typename From::Value* source = in + n0 * components;
        typename To::Value* target = out + static_cast<size_t>(y) * outStride;
        // Without a NoData, a row with invalid pixels must not be converted in one sweep, as that
        // would overwrite the values out holds for them.
        if (!noData && !MaskRangeAllValid(mask, n0, inside.width)) {
            // The plane's own window already holds its values, valid or not.
            if (static_cast<const void*>(source) != static_cast<const void*>(target)) {
                UnpackMaskRange(mask, n0, inside.width, cells.data());
                ConvertValidCells<To, From>(source, cells.data(), static_cast<size_t>(inside.width), target);
            }
            continue;
        }
        // Equal addresses mean the call works in place, with the same type on both sides, so the
        // values are already right.
        if (static_cast<const void*>(source) != static_cast<const void*>(target))
            for (size_t i = 0; i < rowValues; ++i)
                target[i] = ConvertPixel<To, From>(source[i]);
        // A row that gets here without a NoData is valid throughout, since the branch above took
        // the others.
        if (!noData)
            continue;
        // One select per value over the row's validity, a byte per pixel: a loop without a branch
        // on the pixels, which the compiler vectorises once it knows that the pixels written
        // alias neither the validity nor the row's width.
        UnpackMaskRange(mask, n0, inside.width, cells.data());
        typename To::Value* __restrict values = target;
        const BYTE* __restrict valid = cells.data();
        const size_t width = static_cast<size_t>(inside.width);
        for (size_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                values[x * components + c] = valid[x] ? values[x * components + c] : fill;
    }
}

// Whether any pixel of the window of a block's plane is invalid.
bool AnyInvalid(const BYTE* mask, size_t firstCell, size_t blockWidth, const GridWindow& inside)
{
    // Looks at the window alone: invalid pixels in the part of the block outside the grid do not
    // count, and the search ends at the first row that has one.
    for (LONG y = 0; y < inside.height; ++y)
        if (!MaskRangeAllValid(mask, firstCell + static_cast<size_t>(y) * blockWidth, inside.width))
            return true;
    return false;
}

// The validity of the window of a block (a byte each cell, 0 invalid) that a mask for all bands
// keeps: a cell is invalid where a plane whose band has no NoData to mark it is invalid.
std::vector<BYTE> MaskCells(const std::vector<const BYTE*>& masks, size_t firstCell, size_t blockWidth,
                            const GridWindow& inside)
{
    // Starts with every cell valid, and planes can only take validity away. A cell that is valid
    // in one plane and 0 in another ends as 0, whatever the order of the planes.
    std::vector<BYTE> cells(inside.CellCount(), 0xFF);
    std::vector<BYTE> plane(inside.width);
    const size_t width = static_cast<size_t>(inside.width);
    for (const BYTE* mask : masks)
        for (LONG y = 0; y < inside.height; ++y) {
            const size_t n0 = firstCell + static_cast<size_t>(y) * blockWidth;
            if (MaskRangeAllValid(mask, n0, inside.width))
                continue;
            // A byte per pixel of the plane's row, ANDed in: a loop without a branch.
            UnpackMaskRange(mask, n0, inside.width, plane.data());
            BYTE* __restrict row = cells.data() + static_cast<size_t>(y) * width;
            const BYTE* __restrict own = plane.data();
            for (size_t x = 0; x < width; ++x)
                row[x] &= own[x];
        }
    return cells;
}

}  // namespace

HRESULT RasterDataset::WriteMask(const GridWindow&, const BYTE*, size_t)
{
    // WriteBlock takes this code as "keeps no mask" and goes on as if the write had succeeded;
    // another failure code would make the whole block fail.
    return E_NOTIMPL;
}

// Writes plane p of the block to band bands[p], for the part of the block inside the grid. Planes
// are written one after another and nothing is undone, so after a failure earlier bands hold the
// new values. The conversion buffer is a member used without a lock, so calls on one dataset must
// not overlap. With scratch set, the block's own pixels may be overwritten with NoData.
HRESULT RasterDataset::WriteBlock(LONG column, LONG row, IPixelBlock* block, const std::vector<LONG>& bands,
                                  bool scratch)
{
    if (!m_canWrite)
        return E_NOTIMPL;
    BlockPlanes planes;
    // A block that is not scratch is opened for reading, which spares a copy of planes standing on
    // shared storage.
    HRESULT hr = PlanesOf(block, &planes, scratch ? PixelAccess::Writable : PixelAccess::ReadOnly);
    if (FAILED(hr))
        return hr;
    if (planes.pixels.size() != bands.size())
        return E_INVALIDARG;
    // Cells outside the grid are dropped without an error, and a block wholly outside counts as
    // written.
    const GridWindow inside = m_grid.Clip({column, row, planes.width, planes.height});
    if (inside.IsEmpty())
        return S_OK;
    // The block's pixel that falls on the window's first cell. A block 10 wide at column -2, row
    // -1 is clipped to start at 0, 0, so firstCell is 1 * 10 + 2 = 12.
    const size_t firstCell = static_cast<size_t>(inside.y - row) * planes.width + (inside.x - column);
    // Planes whose invalid pixels only a mask can keep, and whether any such pixel is here.
    std::vector<const BYTE*> unmarked;
    bool anyUnmarked = false;
    for (size_t p = 0; p < bands.size(); ++p) {
        if (bands[p] < 0 || bands[p] >= BandCount())
            return E_INVALIDARG;
        RasterBand& band = Band(bands[p]);
        const rstPixelType type = band.PixelType();
        const LONG pixelSize = PixelSize(type);
        const bool anyInvalid = AnyInvalid(planes.masks[p], firstCell, planes.width, inside);
        // Collected even when the plane is valid here: a dataset that already keeps a mask must
        // have these cells marked valid again, in case an earlier write marked them invalid.
        if (!band.NoData()) {
            unmarked.push_back(planes.masks[p]);
            anyUnmarked = anyUnmarked || anyInvalid;
        }
        // Rows of the plane itself are written when nothing needs converting, and either nothing
        // needs filling or the block is scratch and takes the NoData in place.
        if (planes.types[p] == type && (!anyInvalid || (scratch && band.NoData()))) {
            // The plane is addressed in bytes, so firstCell 12 with pixels of 4 bytes starts at
            // byte 48.
            auto* window = static_cast<BYTE*>(planes.pixels[p]) + firstCell * pixelSize;
            // By the condition above, an invalid pixel here implies a scratch block and a band
            // with NoData, so the plane was opened as writable.
            if (anyInvalid) {
                VisitPixelType(type, [&](auto tag) {
                    using Tag = decltype(tag);
                    auto* values = reinterpret_cast<typename Tag::Value*>(window);
                    // Source and target are the same rows, so this fills in NoData and converts
                    // nothing. The source is passed from the start of the plane, because
                    // ConvertRows adds firstCell itself, while values already points at the
                    // window. The two would not coincide if both were passed alike.
                    ConvertRows<Tag, Tag>(static_cast<const typename Tag::Value*>(planes.pixels[p]), planes.masks[p],
                                          firstCell, planes.width, inside, band.NoData(), values,
                                          static_cast<size_t>(planes.width) * Tag::components);
                    return S_OK;
                });
            }
            // The rows still lie in the block, so the stride is the block's full width, not the
            // window's.
            hr = WriteValues(bands[p], inside, window, static_cast<size_t>(planes.width) * pixelSize);
            if (FAILED(hr))
                return hr;
            continue;
        }
        // The buffer lives on from block to block: a run of same-sized blocks allocates it once.
        const size_t lineBytes = static_cast<size_t>(inside.width) * pixelSize;
        // resize keeps the bytes of an earlier block or band. That does no harm when each pixel
        // gets a value, but it is why the window is loaded below when invalid pixels are to be
        // skipped.
        m_writeBuffer.resize(inside.height * lineBytes);
        // Only where an invalid pixel is skipped must the window's current values be read first;
        // a window never written holds zeros.
        if (!band.NoData() && anyInvalid) {
            if (NeverWritten(bands[p], inside))
                std::fill(m_writeBuffer.begin(), m_writeBuffer.end(), BYTE{0});
            else if (FAILED(hr = Data(bands[p]).ReadValues(inside, m_writeBuffer.data(), lineBytes)))
                return hr;
        }
        // The two nested visits turn the pair of run-time types into one instance of ConvertRows.
        hr = VisitPixelType(planes.types[p], [&](auto fromTag) {
            return VisitPixelType(type, [&](auto toTag) -> HRESULT {
                using From = decltype(fromTag);
                using To = decltype(toTag);
                // Decided at compile time, so ConvertRows is not instantiated for a real and a
                // complex type together.
                if constexpr (From::isComplex != To::isComplex) {
                    return E_NOTIMPL;
                } else {
                    // Here the target is the packed buffer, so its stride is the window's width,
                    // while the source still steps by the block's width.
                    ConvertRows<To, From>(static_cast<const typename From::Value*>(planes.pixels[p]), planes.masks[p],
                                          firstCell, planes.width, inside, band.NoData(),
                                          reinterpret_cast<typename To::Value*>(m_writeBuffer.data()),
                                          static_cast<size_t>(inside.width) * To::components);
                    return S_OK;
                }
            });
        });
        if (FAILED(hr))
            return hr;
        hr = WriteValues(bands[p], inside, m_writeBuffer.data(), lineBytes);
        if (FAILED(hr))
            return hr;
    }
    // A dataset none of whose pixels were ever invalid is left without a mask.
    if (!anyUnmarked && (unmarked.empty() || !KeepsMask()))
        return S_OK;
    // Reached when an unmarked plane has an invalid pixel here, or when the dataset already keeps
    // a mask and has bands without NoData. One mask serves the bands together, so the planes are
    // merged first.
    const std::vector<BYTE> cells = MaskCells(unmarked, firstCell, planes.width, inside);
    hr = WriteMask(inside, cells.data(), inside.width);
    // The values are written by now. Without a mask, the invalid pixels of bands lacking a NoData
    // simply keep what the band held.
    return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT RasterDataset::Write(IPnt* topLeft, IPixelBlock* block)
{
    return GuardedCall([&] {
        LONG column = 0, row = 0;
        ThrowIfFailed(PositionOf(topLeft, &column, &row));
        // Plane i goes to band i, so the block needs as many planes as the dataset has bands;
        // WriteBlock refuses another number.
        std::vector<LONG> bands(BandCount());
        for (LONG i = 0; i < BandCount(); ++i)
            bands[i] = i;
        return WriteBlock(column, row, block, bands);
    });
}

HRESULT RasterDataset::SetNoData(LONG band, std::optional<double> noData)
{
    Band(band).PutNoData(noData);
    return S_OK;
}

HRESULT RasterDataset::StoreStatistics(LONG band, IRasterStatistics* statistics, IRasterHistogram* histogram)
{
    Band(band).PutStatistics(statistics, histogram);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IRasterDataset
// ---------------------------------------------------------------------------------------------

HRESULT RasterDataset::get_Format(BSTR* format)
{
    return GetOutText(m_format, format);
}

HRESULT RasterDataset::get_SensorType(BSTR* sensorType)
{
    return GetOutText(L"", sensorType);
}

HRESULT RasterDataset::get_CompressionType(BSTR* compression)
{
    return GetOutText(Compression(), compression);
}

// CreateDefaultRaster, CreateFullRaster, Copy, get_Bands and SaveAs get their raster here, so a
// change to how it is made reaches them all.
HRESULT RasterDataset::MakeRaster(IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    return Raster::Make(this, {}, raster);
}

HRESULT RasterDataset::CreateDefaultRaster(IRaster** raster)
{
    return MakeRaster(raster);
}

HRESULT RasterDataset::CreateFullRaster(IRaster** raster)
{
    // The full raster is made just as the default one is.
    return MakeRaster(raster);
}

HRESULT RasterDataset::CanCopy(VARIANT_BOOL* canCopy)
{
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, canCopy);
}

HRESULT RasterDataset::Copy(BSTR name, IWorkspace* workspace, IDataset** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    // The copy is written through a raster over this dataset and in the dataset's own format, so
    // it works as far as the raster's ISaveAs can write m_format.
    ComPtr<IRaster> raster;
    HRESULT hr = MakeRaster(raster.Put());
    if (FAILED(hr))
        return hr;
    auto saveAs = raster.As<ISaveAs>();
    return saveAs->SaveAs(name, workspace, BString(m_format.c_str()), copy);
}

HRESULT RasterDataset::OpenFromFile(LPCWSTR)
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::BasicOpenFromFile(LPCWSTR)
{
    return E_NOTIMPL;
}

// Both results are computed before the band is touched, so a failure leaves the band's earlier
// statistics and histogram in place.
HRESULT RasterDataset::ComputeStatistics(LONG band)
{
    ComPtr<IRasterStatistics> statistics;
    ComPtr<IRasterHistogram> histogram;
    HRESULT hr = ComputeBandStatistics(Data(band), m_grid, statistics.Put(), histogram.Put());
    if (FAILED(hr))
        return hr;
    Band(band).PutStatistics(statistics.Get(), histogram.Get());
    return S_OK;
}

HRESULT RasterDataset::PrecalculateStats(VARIANT bandIndexes)
{
    return GuardedCall([&] {
        // A value without one readable index is refused, but indexes outside the bands are passed
        // over. For 3 bands, the array 0, 7 computes band 0 and returns S_OK. A failing band ends
        // the loop, and the bands before it keep their new statistics.
        const std::vector<LONG> indexes = ParseBandIndexes(bandIndexes);
        if (indexes.empty())
            return E_INVALIDARG;
        for (LONG index : indexes)
            if (index >= 0 && index < BandCount())
                ThrowIfFailed(ComputeStatistics(index));
        return S_OK;
    });
}

HRESULT RasterDataset::get_CompleteName(BSTR* name)
{
    return GetOutText(m_path, name);
}

HRESULT RasterDataset::get_IsEmpty(VARIANT_BOOL* isEmpty)
{
    // One dimension below 1 is enough to make the dataset empty.
    return GetOut<VARIANT_BOOL>(m_grid.width < 1 || m_grid.height < 1 ? VARIANT_TRUE : VARIANT_FALSE, isEmpty);
}

HRESULT RasterDataset::get_BlockWidth(LONG* width)
{
    return GetOut(BlockWidth(), width);
}

HRESULT RasterDataset::get_BlockHeight(LONG* height)
{
    return GetOut(BlockHeight(), height);
}

HRESULT RasterDataset::get_MaximumPyramidLevel(LONG* level)
{
    // Level 0 is both the first and the maximum level reported, which leaves callers the full
    // resolution alone.
    return GetOut<LONG>(0, level);
}

HRESULT RasterDataset::get_FirstPyramidLevel(LONG* level)
{
    return GetOut<LONG>(0, level);
}

HRESULT RasterDataset::get_LODInfos(IRasterLODInfos** lods)
{
    if (!lods)
        return E_POINTER;
    *lods = nullptr;
    // S_FALSE with a NULL result means there is no level information; it passes SUCCEEDED, so
    // callers must test the pointer.
    return S_FALSE;
}

HRESULT RasterDataset::get_CanWrite(VARIANT_BOOL* canWrite)
{
    return GetOut<VARIANT_BOOL>(m_canWrite ? VARIANT_TRUE : VARIANT_FALSE, canWrite);
}

HRESULT RasterDataset::Refresh()
{
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IRasterBandCollection
// ---------------------------------------------------------------------------------------------

HRESULT RasterDataset::Add(IRasterBand*, LONG)
{
    // The bands are set up by the constructor. Add, Clear, Remove, AppendBand and AppendBands
    // refuse to change them.
    return E_NOTIMPL;
}

HRESULT RasterDataset::get_Count(LONG* count)
{
    return GetOut(BandCount(), count);
}

HRESULT RasterDataset::Clear()
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::Remove(LONG)
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::get_BandIndex(IRasterBand* band, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    // Compares interface addresses, so a band object of another dataset is not found even if it
    // has the same name and index. The result is then -1 with S_FALSE.
    for (LONG i = 0; i < BandCount(); ++i)
        if (static_cast<IRasterBand*>(m_bands[i].get()) == band) {
            *index = i;
            return S_OK;
        }
    return S_FALSE;
}

HRESULT RasterDataset::get_BandByName(BSTR name, IRasterBand** band)
{
    if (!band)
        return E_POINTER;
    *band = nullptr;
    // Names are compared without regard to case, and the first match wins when bands share a name.
    // A NULL name is looked up as an empty one. The band is handed out with a reference for the
    // caller.
    for (auto& candidate : m_bands)
        if (_wcsicmp(candidate->BandName().c_str(), name ? name : L"") == 0) {
            *band = candidate.get();
            (*band)->AddRef();
            return S_OK;
        }
    return S_FALSE;
}

HRESULT RasterDataset::get_Bands(IEnumRasterBand** bands)
{
    if (!bands)
        return E_POINTER;
    *bands = nullptr;
    ComPtr<IRaster> raster;
    HRESULT hr = MakeRaster(raster.Put());
    if (FAILED(hr))
        return hr;
    // The enumeration comes from a raster made for this call, not from m_bands directly.
    return raster.As<IRasterBandCollection>()->get_Bands(bands);
}

HRESULT RasterDataset::Item(LONG index, IRasterBand** band)
{
    if (!band)
        return E_POINTER;
    *band = nullptr;
    // An index out of range gives E_INVALIDARG with a NULL band, unlike get_BandByName, which
    // answers a miss with S_FALSE.
    if (index < 0 || index >= BandCount())
        return E_INVALIDARG;
    *band = m_bands[index].get();
    (*band)->AddRef();
    return S_OK;
}

HRESULT RasterDataset::SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved)
{
    if (!saved)
        return E_POINTER;
    *saved = nullptr;
    ComPtr<IRaster> raster;
    HRESULT hr = MakeRaster(raster.Put());
    if (FAILED(hr))
        return hr;
    // The caller chooses the format here, whereas Copy keeps to the dataset's own.
    return raster.As<ISaveAs2>()->SaveAsRasterDataset(name, workspace, format, nullptr, saved);
}

HRESULT RasterDataset::AppendBand(IRasterBand*)
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::AppendBands(IRasterBandCollection*)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// IDataset
// ---------------------------------------------------------------------------------------------

HRESULT RasterDataset::get_Name(BSTR* name)
{
    // Taken from the path on each call. The browse name starts out the same but can be replaced,
    // and doing so does not change this name.
    return GetOutText(FileSystemPath(m_path.c_str()).GetFile().str(), name);
}

HRESULT RasterDataset::MakeFullName(IName** name)
{
    // Leaves name untouched, so the caller must have cleared it, as get_FullName does.
    return S_FALSE;
}

HRESULT RasterDataset::get_FullName(IName** fullName)
{
    if (!fullName)
        return E_POINTER;
    *fullName = nullptr;
    return MakeFullName(fullName);
}

HRESULT RasterDataset::get_BrowseName(BSTR* name)
{
    return GetOutText(m_browseName, name);
}

HRESULT RasterDataset::put_BrowseName(BSTR name)
{
    // NULL becomes an empty name. The change stays in memory and touches no file here.
    m_browseName = name ? name : L"";
    return S_OK;
}

HRESULT RasterDataset::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTRasterDataset, type);
}

HRESULT RasterDataset::get_Category(BSTR* category)
{
    return GetOutText(L"Raster Dataset", category);
}

HRESULT RasterDataset::get_Subsets(IUnknown** subsets)
{
    if (!subsets)
        return E_POINTER;
    *subsets = nullptr;
    return S_FALSE;
}

HRESULT RasterDataset::get_Workspace(IWorkspace** workspace)
{
    return GetOutObject(m_workspace, workspace);
}

HRESULT RasterDataset::get_PropertySet(IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    // The set is made on first request and then kept, so later callers get the same object and see
    // what earlier ones put into it.
    if (!m_properties) {
        HRESULT hr = PropertySet::CreateInstance(IID_IPropertySet, m_properties.PutVoid());
        if (FAILED(hr))
            return hr;
    }
    m_properties.CopyTo(properties);
    return S_OK;
}

HRESULT RasterDataset::CanDelete(VARIANT_BOOL* canDelete)
{
    // Needs both write access and a path: a dataset without a path has nothing to name for
    // deletion.
    return GetOut<VARIANT_BOOL>(m_canWrite && !m_path.empty() ? VARIANT_TRUE : VARIANT_FALSE, canDelete);
}

HRESULT RasterDataset::Delete()
{
    return DeleteData();
}

HRESULT RasterDataset::CanRename(VARIANT_BOOL* canRename)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canRename);
}

HRESULT RasterDataset::Rename(BSTR)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// IGeoDataset2
// ---------------------------------------------------------------------------------------------

HRESULT RasterDataset::get_SpatialReference(ISpatialReference** spatialReference)
{
    if (!spatialReference)
        return E_POINTER;
    // The grid may have no spatial reference, and the result is S_OK even so; callers must test
    // the pointer.
    m_grid.spatialReference.CopyTo(spatialReference);
    return S_OK;
}

HRESULT RasterDataset::get_Extent(IEnvelope** extent)
{
    // The envelope is built from the grid's bounds on each call and carries the grid's spatial
    // reference.
    return MakeEnvelope(m_grid.extent, m_grid.spatialReference.Get(), extent);
}

HRESULT RasterDataset::get_GeodataXform(IGeodataXform** xform)
{
    if (!xform)
        return E_POINTER;
    *xform = nullptr;
    return S_FALSE;
}

HRESULT RasterDataset::get_NativeSpatialReference(ISpatialReference** spatialReference)
{
    // The dataset holds a single grid, so native and current spatial reference are the same, and
    // so are the extents below.
    return get_SpatialReference(spatialReference);
}

HRESULT RasterDataset::get_NativeExtent(IEnvelope** extent)
{
    return get_Extent(extent);
}

// ---------------------------------------------------------------------------------------------
// IRasterDatasetImpl
// ---------------------------------------------------------------------------------------------

HRESULT RasterDataset::CopyRasterDataset(BSTR name, IWorkspace* workspace, IRasterDataset** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    ComPtr<IDataset> made;
    HRESULT hr = Copy(name, workspace, made.Put());
    if (FAILED(hr))
        return hr;
    // The query takes the caller's reference; the one held by made ends with this call.
    return made->QueryInterface(IID_IRasterDataset, reinterpret_cast<void**>(copy));
}

HRESULT RasterDataset::get_IsGeoreferenced(VARIANT_BOOL* georeferenced)
{
    // A spatial reference that is present but of the unknown kind counts as not georeferenced, so
    // a non-NULL pointer alone does not decide.
    const bool known = m_grid.spatialReference && !QueryTo<IUnknownCoordinateSystem>(m_grid.spatialReference.Get());
    return GetOut<VARIANT_BOOL>(known ? VARIANT_TRUE : VARIANT_FALSE, georeferenced);
}

HRESULT RasterDataset::CreateAttributeTableName(IName** name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return E_NOTIMPL;
}

HRESULT RasterDataset::get_AttributeTable(ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    return S_FALSE;
}

HRESULT RasterDataset::CanProject(ISpatialReference* target, VARIANT_BOOL* canProject)
{
    // The test is a trial run: the extent is projected and the outcome thrown away. It works on a
    // copy because ProjectBounds gets a pointer to the bounds. A NULL target gives false without a
    // projection.
    WKSEnvelope bounds = m_grid.extent;
    const bool can = target && SUCCEEDED(ProjectBounds(m_grid.spatialReference.Get(), target, &bounds));
    return GetOut<VARIANT_BOOL>(can ? VARIANT_TRUE : VARIANT_FALSE, canProject);
}

HRESULT RasterDataset::CopyTo(BSTR targetFolder, VARIANT_BOOL, IDataset** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    ComPtr<IWorkspace> workspace;
    // The folder is opened as a raster workspace, and the copy keeps this dataset's file name and
    // format. A NULL folder is passed on as an empty one.
    HRESULT hr = OpenRasterWorkspace(targetFolder ? targetFolder : L"", workspace.Put());
    if (FAILED(hr))
        return hr;
    return Copy(BString(FileSystemPath(m_path.c_str()).GetFile()), workspace.Get(), copy);
}

HRESULT RasterDataset::CopyToWithURI(BSTR, VARIANT_BOOL, VARIANT*, IDataset** copy)
{
    // The result is cleared even though the call is refused, so a caller that reads it finds NULL;
    // here a NULL copy is tolerated.
    if (copy)
        *copy = nullptr;
    return E_NOTIMPL;
}

HRESULT RasterDataset::BuildAttributeTable(VARIANT_BOOL)
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::DeleteSelf()
{
    return DeleteData();
}

HRESULT RasterDataset::CanResample(VARIANT_BOOL* canResample)
{
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, canResample);
}

HRESULT RasterDataset::MergeAttributeTable(ITable*)
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::RenameTo(BSTR, IDataset** renamed)
{
    if (renamed)
        *renamed = nullptr;
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// IRasterPyramid3
// ---------------------------------------------------------------------------------------------

HRESULT RasterDataset::get_Present(VARIANT_BOOL* present)
{
    return GetOut<VARIANT_BOOL>(HasPyramids() ? VARIANT_TRUE : VARIANT_FALSE, present);
}

HRESULT RasterDataset::put_MinimumSize(LONG size)
{
    // Kept so that get_MinimumSize can give it back. Create and BuildPyramid below refuse and make
    // no use of it.
    m_pyramidMinimumSize = size;
    return S_OK;
}

HRESULT RasterDataset::get_MinimumSize(LONG* size)
{
    return GetOut(m_pyramidMinimumSize, size);
}

HRESULT RasterDataset::Create()
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::get_PyramidLevel(LONG* level)
{
    return GetOut<LONG>(0, level);
}

HRESULT RasterDataset::get_PyramidResamplingMethod(rstResamplingTypes* method)
{
    return GetOut(RSP_NearestNeighbor, method);
}

HRESULT RasterDataset::BuildPyramid(LONG, rstResamplingTypes)
{
    return E_NOTIMPL;
}

HRESULT RasterDataset::DeletePyramid()
{
    // Succeeds without removing anything, whereas BuildPyramid reports that it is not implemented.
    return S_OK;
}
