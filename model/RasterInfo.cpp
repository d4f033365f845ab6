/*
 * Describes a raster as fields behind COM getters and setters. Width and height are not stored but
 * worked out from extent and cell size on each call. The fields are filled by the setters, by Init
 * from a raster's dataset or, without one, its bands' datasets, or by Assign from another raster
 * info; Clone is a new object plus Assign. Envelopes and cell sizes are handed out as copies,
 * while the colormap, LOD infos and properties are shared. NoData is one VARIANT, a single value
 * or an array, replaced through TakeNoData. The per-band loops run up to the band count, so it is
 * set before them.
 */
#include "model/RasterInfo.h"

#include "interfaces/model.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterLimits.h"
#include "runtime/CreateObject.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// An envelope's own copy (NULL when it cannot be copied).
ComPtr<IEnvelope> CopyOf(IEnvelope* envelope)
{
    // NULL comes back in three cases: the envelope offers no IClone, the cloning fails, or the
    // clone offers no IEnvelope.
    auto clone = QueryTo<IClone>(envelope);
    ComPtr<IClone> copy;
    if (!clone || FAILED(clone->Clone(copy.Put())))
        return nullptr;
    return copy.As<IEnvelope>();
}

// A new pair object holding (x, y). A pair (or per-band NoData array) that cannot be created
// fails the operation with the creation's code: going on without it would answer success while
// handing the caller a NULL cell size or NoData array it was told is there, or while dropping
// the maximum cell size it was told is kept.
HRESULT NewPair(double x, double y, IPnt** out)
{
    // The pair is owned here until Detach hands it over. A failure leaves *out untouched, which is
    // why the callers set it to NULL beforehand.
    ComPtr<IPnt> pair;
    HRESULT hr = CreateObject(CLSID_Pnt, &pair);
    if (FAILED(hr))
        return hr;
    pair->SetCoords(x, y);
    *out = pair.Detach();
    return S_OK;
}

// The number of cells across an extent of `cells` cell widths: a fraction of 0.2 or more counts
// as a whole cell. A count that is no number (an empty extent) or does not fit a LONG is not
// known yet: truncating it to a LONG would be undefined behaviour, not a width.
HRESULT CellCount(double cells, LONG* out)
{
    // Adding 0.8 before cutting off the fraction sets the threshold: 10.25 cells become 11.05 and
    // count as 11, while 10.1 cells become 10.9 and count as 10.
    const double count = std::trunc(cells + 0.8);
    // Written as a negated range test because a comparison with NaN is false: the negation sends
    // NaN to E_PENDING along with counts that are too large or too small.
    if (!(count >= std::numeric_limits<LONG>::min() && count <= std::numeric_limits<LONG>::max()))
        return E_PENDING;
    *out = static_cast<LONG>(count);
    return S_OK;
}

// Unsigned 16- and 32-bit values as VT_I4; a VT_UI4 beyond the VT_I4 range stays as it is.
void WidenUnsigned(VARIANT* value)
{
    if (value->vt != VT_UI2 && value->vt != VT_UI4)
        return;
    // The conversion goes into a separate VARIANT, so a failed one leaves the value untouched. A
    // VT_UI2 of 65535 becomes a VT_I4 of 65535; a VT_UI4 of 4294967295 overflows VT_I4 and keeps
    // its type. After the swap, widened holds the old value, which is then cleared.
    VARIANT widened;
    VariantInit(&widened);
    if (SUCCEEDED(VariantChangeType(&widened, value, 0, VT_I4)))
        std::swap(*value, widened);
    VariantClear(&widened);
}

// An empty field is answered with S_OK as well, so success alone does not tell a caller that an
// object is there.
template <class I>
HRESULT GetShared(const ComPtr<I>& field, I** out)
{
    if (!out)
        return E_POINTER;
    field.CopyTo(out);
    return S_OK;
}

// Putting the object already held changes nothing, and NULL empties the field.
template <class I>
HRESULT PutShared(ComPtr<I>* field, I* value)
{
    if (field->Get() != value)
        *field = ComPtr<I>(value);
    return S_OK;
}

// *out is NULL on every refusal of the band. A NULL entry within the list is still S_OK, whereas a
// band past the end is E_INVALIDARG; AssignFrom relies on that difference to find where the
// source's lists end.
template <class I>
HRESULT GetEntry(const InterfaceList<I>& list, LONG band, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (band < 0 || band >= list.Count())
        return E_INVALIDARG;
    ComPtr<I>(list[band]).CopyTo(out);
    return S_OK;
}

// A band equal to the count is let through and extends the list by one; a band further on would
// leave a gap and is refused. With two entries, band 2 is accepted and band 3 is not.
template <class I>
HRESULT PutEntry(InterfaceList<I>* list, LONG band, I* value)
{
    if (band < 0 || band > list->Count())
        return E_INVALIDARG;
    return list->Put(band, value) ? S_OK : E_OUTOFMEMORY;
}

// What a getter of source hands out; a failing getter leaves what it left in the out-parameter,
// which starts as fallback.
template <class Object, class Owner, class T>
T Got(Object* source, HRESULT (Owner::*getter)(T*), T fallback)
{
    // Callers mostly pass the field's current value as fallback, so a getter that fails without
    // writing anything leaves the field as it was. The getter's HRESULT is dropped.
    T value = fallback;
    (source->*getter)(&value);
    return value;
}

// For interface pointers there is no fallback: a getter that fails without writing gives an empty
// pointer, so assigning the result to a field empties that field.
template <class Object, class Owner, class I>
ComPtr<I> Got(Object* source, HRESULT (Owner::*getter)(I**))
{
    ComPtr<I> value;
    (source->*getter)(value.Put());
    return value;
}

// The reference the getter returned passes straight to the field. As value starts out NULL, a
// getter that writes nothing makes the field adopt NULL.
template <class Object, class Owner, class I>
void Got(Object* source, HRESULT (Owner::*getter)(I**), OpaqueRef<I>* field)
{
    I* value = nullptr;
    (source->*getter)(&value);
    field->Adopt(value);
}

// Compression types of the cache formats (compared without regard to case).
struct CacheFormat {
    const wchar_t* format;
    const wchar_t* compressionType;
};
constexpr CacheFormat c_cacheFormats[] = {
    {L"CACHE/JPEG", L"JPEG"},     {L"CACHE/PNG24", L"PNG"},  {L"CACHE/PNG8", L"PNG"},
    {L"CACHE/PNG", L"PNG"},       {L"CACHE/PNG32", L"PNG"},  {L"CACHE/MIXED", L"JPEGPNG"},
    {L"CACHE/*", L"JPEGPNG"},     {L"CACHE/RAW", L""},       {L"CACHE/LERC", L"LERC"},
    {L"CACHE/LERC2D", L"LERC"},
};

}  // namespace

RasterInfo::RasterInfo(IUnknown* outer) : ComClass(outer)
{
    // The result is not checked: m_extent stays empty if the envelope cannot be created, so the
    // geometry getters test it before use. put_Extent with NULL leads to the same state.
    CreateObject(CLSID_Envelope, &m_extent);
}

RasterInfo::~RasterInfo() = default;

// ---- Geometry -------------------------------------------------------------------------------

HRESULT RasterInfo::get_Origin(IPoint** origin)
{
    if (!origin)
        return E_POINTER;
    // Without an origin of its own, the raster info takes the extent's upper left corner at the
    // first request and keeps it in m_origin. From then on the stored point is answered, even
    // after put_Extent sets another extent; putref_Origin with NULL makes the next request derive
    // it afresh.
    if (!m_origin && m_extent)
        m_extent->get_UpperLeft(m_origin.Put());
    m_origin.CopyTo(origin);
    return S_OK;
}

HRESULT RasterInfo::putref_Origin(IPoint* origin) { return PutShared(&m_origin, origin); }

HRESULT RasterInfo::get_GeodataXform(IGeodataXform** xform) { return GetShared(m_geodataXform, xform); }

HRESULT RasterInfo::putref_GeodataXform(IGeodataXform* xform) { return PutShared(&m_geodataXform, xform); }

HRESULT RasterInfo::get_SpatialReference(ISpatialReference** spatialReference)
{
    if (!spatialReference)
        return E_POINTER;
    // The spatial reference belongs to the geodata transform and has no field of its own here.
    // Without a transform the answer is NULL with S_OK; the native spatial reference is separate
    // and is not used in its place.
    if (m_geodataXform)
        return m_geodataXform->get_SpatialReference(spatialReference);
    *spatialReference = nullptr;
    return S_OK;
}

// Hands out a copy, so changes a caller makes to the envelope do not reach this raster info. No
// extent, or one that cannot be copied, gives NULL with S_OK.
HRESULT RasterInfo::get_Extent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = m_extent ? CopyOf(m_extent.Get()).Detach() : nullptr;
    return S_OK;
}

// Keeps a copy, so the caller may go on changing its envelope. NULL, or an envelope that cannot be
// copied, leaves no extent, and width and height then answer E_PENDING.
HRESULT RasterInfo::put_Extent(IEnvelope* extent)
{
    m_extent = extent ? CopyOf(extent) : nullptr;
    return S_OK;
}

HRESULT RasterInfo::get_NativeSpatialReference(ISpatialReference** spatialReference)
{
    return GetShared(m_nativeSpatialReference, spatialReference);
}

HRESULT RasterInfo::putref_NativeSpatialReference(ISpatialReference* spatialReference)
{
    return PutShared(&m_nativeSpatialReference, spatialReference);
}

HRESULT RasterInfo::get_NativeExtent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = m_nativeExtent ? CopyOf(m_nativeExtent.Get()).Detach() : nullptr;
    return S_OK;
}

HRESULT RasterInfo::put_NativeExtent(IEnvelope* extent)
{
    m_nativeExtent = extent ? CopyOf(extent) : nullptr;
    return S_OK;
}

// Each call makes a new pair from the two stored numbers. Changing that pair has no effect here
// until it is passed to put_CellSize.
HRESULT RasterInfo::get_CellSize(IPnt** cellSize)
{
    if (!cellSize)
        return E_POINTER;
    *cellSize = nullptr;
    return NewPair(m_cellSizeX, m_cellSizeY, cellSize);
}

HRESULT RasterInfo::put_CellSize(IPnt* cellSize)
{
    // NULL stores a cell size of 0 by 0, which get_Width and get_Height treat as not known yet.
    double x = 0, y = 0;
    if (cellSize)
        cellSize->QueryCoords(&x, &y);
    m_cellSizeX = x;
    m_cellSizeY = y;
    return S_OK;
}

HRESULT RasterInfo::get_Width(LONG* width)
{
    if (!width)
        return E_POINTER;
    // Starting from NaN means that an extent which reports success without giving a width ends in
    // E_PENDING inside CellCount instead of yielding a made-up count.
    double size = NAN;
    // The cell size is tested before the division, so zero and negative sizes never reach it. With
    // an extent 1000 wide and cells of 30, the quotient 33.33 gives a width of 34; with an extent
    // 990 wide it is exactly 33.
    if (m_cellSizeX <= 0 || !m_extent || FAILED(m_extent->get_Width(&size)))
        return E_PENDING;
    return CellCount(size / m_cellSizeX, width);
}

HRESULT RasterInfo::get_Height(LONG* height)
{
    if (!height)
        return E_POINTER;
    double size = NAN;
    // Height depends on the vertical cell size alone, so one dimension can be known while the
    // other still answers E_PENDING.
    if (m_cellSizeY <= 0 || !m_extent || FAILED(m_extent->get_Height(&size)))
        return E_PENDING;
    return CellCount(size / m_cellSizeY, height);
}

HRESULT RasterInfo::get_MaximumCellSize(IPnt** cellSize)
{
    if (!cellSize)
        return E_POINTER;
    *cellSize = nullptr;
    // S_FALSE with a NULL pair means that no maximum is set. It passes a SUCCEEDED test, so
    // callers have to look at the pointer or the exact code.
    if (!m_maximumCellSize)
        return S_FALSE;
    double x = 0, y = 0;
    m_maximumCellSize->QueryCoords(&x, &y);
    return NewPair(x, y, cellSize);
}

HRESULT RasterInfo::put_MaximumCellSize(IPnt* cellSize)
{
    // NULL is the way to remove the maximum, after which the getter answers S_FALSE.
    if (!cellSize) {
        m_maximumCellSize = nullptr;
        return S_OK;
    }
    double x = 0, y = 0;
    cellSize->QueryCoords(&x, &y);
    // The coordinates are copied into a pair of this raster info's own, made on first use and
    // reused later; the caller's pair is not kept. They are read before the creation, and a failed
    // creation leaves no maximum set.
    if (!m_maximumCellSize) {
        HRESULT hr = CreateObject(CLSID_Pnt, &m_maximumCellSize);
        if (FAILED(hr))
            return hr;
    }
    return m_maximumCellSize->SetCoords(x, y);
}

// ---- Pixel layout and pyramids --------------------------------------------------------------

HRESULT RasterInfo::get_BlockWidth(LONG* width) { return GetOut(m_blockWidth, width); }

HRESULT RasterInfo::put_BlockWidth(LONG width)
{
    m_blockWidth = width;
    return S_OK;
}

HRESULT RasterInfo::get_BlockHeight(LONG* height) { return GetOut(m_blockHeight, height); }

HRESULT RasterInfo::put_BlockHeight(LONG height)
{
    m_blockHeight = height;
    return S_OK;
}

HRESULT RasterInfo::get_FirstPyramidLevel(LONG* level) { return GetOut(m_firstPyramidLevel, level); }

HRESULT RasterInfo::put_FirstPyramidLevel(LONG level)
{
    m_firstPyramidLevel = level;
    return S_OK;
}

HRESULT RasterInfo::get_MaximumPyramidLevel(LONG* level) { return GetOut(m_maximumPyramidLevel, level); }

HRESULT RasterInfo::put_MaximumPyramidLevel(LONG level)
{
    m_maximumPyramidLevel = level;
    return S_OK;
}

HRESULT RasterInfo::get_BandCount(LONG* count) { return GetOut(m_bandCount, count); }

// A negative count, or one beyond any raster's, is refused rather than stored: readers size
// per-band work by it (NoData per band, statistics copied per band, bands made from it), and a
// count read from a hostile file would otherwise drive them past what any raster holds.
HRESULT RasterInfo::put_BandCount(LONG count)
{
    if (!IsPossibleBandCount(count))
        return E_INVALIDARG;
    m_bandCount = count;
    return S_OK;
}

HRESULT RasterInfo::get_PixelType(rstPixelType* pixelType) { return GetOut(m_pixelType, pixelType); }

HRESULT RasterInfo::put_PixelType(rstPixelType pixelType)
{
    // A refused type leaves the previous one in place.
    if (!IsPossiblePixelType(pixelType))
        return E_INVALIDARG;
    m_pixelType = pixelType;
    return S_OK;
}

HRESULT RasterInfo::get_Resampling(VARIANT_BOOL* resampling) { return GetOut(m_resampling, resampling); }

HRESULT RasterInfo::put_Resampling(VARIANT_BOOL resampling)
{
    m_resampling = resampling;
    return S_OK;
}

HRESULT RasterInfo::get_SupportBandSelection(VARIANT_BOOL* support)
{
    return GetOut(m_supportBandSelection, support);
}

HRESULT RasterInfo::put_SupportBandSelection(VARIANT_BOOL support)
{
    m_supportBandSelection = support;
    return S_OK;
}

HRESULT RasterInfo::get_Format(BSTR* format) { return GetOutText(m_format.str(), format); }

HRESULT RasterInfo::put_Format(LPCWSTR format)
{
    return GuardedCall([&] {
        // Setting a cache format also sets the compression type: cache/lerc, in whatever case,
        // gives LERC. A format outside the table leaves the compression type alone. A caller that
        // wants a different compression type for a cache format must therefore set it after the
        // format, not before.
        m_format = format;
        for (const CacheFormat& cache : c_cacheFormats)
            if (_wcsicmp(m_format, cache.format) == 0)
                return put_CompressionType(cache.compressionType);
        return S_OK;
    });
}

HRESULT RasterInfo::get_CompressionType(BSTR* compressionType)
{
    return GetOutText(m_compressionType.str(), compressionType);
}

HRESULT RasterInfo::put_CompressionType(LPCWSTR compressionType)
{
    return GuardedCall([&] {
        m_compressionType = compressionType;
        return S_OK;
    });
}

HRESULT RasterInfo::get_PyramidResamplingType(rstResamplingTypes* type)
{
    return GetOut(m_pyramidResamplingType, type);
}

HRESULT RasterInfo::put_PyramidResamplingType(rstResamplingTypes type)
{
    m_pyramidResamplingType = type;
    return S_OK;
}

HRESULT RasterInfo::get_PacketSize(LONG* size) { return GetOut(m_packetSize, size); }

HRESULT RasterInfo::put_PacketSize(LONG size)
{
    // Zero and negative sizes are refused and the earlier size stays.
    if (size <= 0)
        return E_INVALIDARG;
    m_packetSize = size;
    return S_OK;
}

HRESULT RasterInfo::get_CompressionQuality(LONG* quality) { return GetOut(m_compressionQuality, quality); }

HRESULT RasterInfo::put_CompressionQuality(LONG quality)
{
    m_compressionQuality = quality;
    return S_OK;
}

// ---- NoData ---------------------------------------------------------------------------------

HRESULT RasterInfo::get_NoData(VARIANT* noData)
{
    if (!noData)
        return E_POINTER;
    // An out-parameter may arrive uninitialised: clearing what it holds could free garbage.
    VariantInit(noData);
    // VariantCopy duplicates strings and arrays, so the caller owns the result and has to clear
    // it.
    return VariantCopy(noData, &m_noData);
}

HRESULT RasterInfo::put_NoData(VARIANT noData)
{
    // The argument still belongs to the caller, so it is copied first and only the copy is moved
    // into the field. If copying fails, the old NoData remains.
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &noData);
    if (SUCCEEDED(hr))
        TakeNoData(&copy);
    return hr;
}

// Moves the value into the field without copying its contents. The source is reset to empty
// because both VARIANTs would otherwise own the same string or array and free it twice; callers
// may thus still clear it afterwards. The value must not be m_noData itself, which is cleared
// before it is read.
void RasterInfo::TakeNoData(VARIANT* value)
{
    VARIANT* slot = &m_noData;  // drops the wrapper's conversion cache
    VariantClear(slot);
    *slot = *value;
    VariantInit(value);
}

HRESULT RasterInfo::get_NoData(IVariantArray** values)
{
    if (!values)
        return E_POINTER;
    // S_FALSE tells the caller that there is no NoData at all, as opposed to an array of values.
    if (m_noData.vt == VT_EMPTY)
        return S_FALSE;
    *values = nullptr;
    ComPtr<IVariantArray> array;
    HRESULT hr = CreateObject(CLSID_VarArray, &array);
    if (FAILED(hr))
        return hr;
    // A single value gives an array of one entry whatever the band count; it is not repeated per
    // band. With three bands and a NoData of 0 the caller gets one element and has to apply it to
    // the bands itself.
    if (!(m_noData.vt & VT_ARRAY)) {
        if (FAILED(hr = array->Add(m_noData)))
            return hr;
        *values = array.Detach();
        return S_OK;
    }
    // Storage order runs out at the array's end, so the first index beyond it ends the walk.
    for (LONG band = 0; band < m_bandCount; ++band) {
        VARIANT element;
        // At most one entry per band is handed out: an array of five values on a three-band raster
        // gives three, and an array of two gives two. An element that cannot be read for a reason
        // other than its index adds no entry, and the walk goes on.
        const HRESULT found = GetSafeArrayElement(m_noData, band, &element);
        if (found == DISP_E_BADINDEX)
            break;
        if (found == S_OK) {
            WidenUnsigned(&element);
            hr = array->Add(element);
        }
        // Cleared before the result of Add is tested, so that the early return does not leak the
        // element.
        VariantClear(&element);
        if (FAILED(hr))
            return hr;
    }
    *values = array.Detach();
    return S_OK;
}

HRESULT RasterInfo::put_NoData(IVariantArray* values)
{
    LONG count = 0;
    // A missing array, one that cannot tell its count, and an empty one all leave the present
    // NoData unchanged and still answer S_OK. The test also guarantees SetNoDataFrom the positive
    // count it needs.
    if (!values || FAILED(values->get_Count(&count)) || count <= 0)
        return S_OK;
    return SetNoDataFrom(count, [&](LONG i, VARIANT* value) { return values->get_Element(i, value); });
}

// Collects count values through read, has MakeNoData build one VARIANT from them and puts it in
// place only if every step succeeded; otherwise the old NoData stays. The count must be at least
// 1, because the last value collected is looked at without a test.
HRESULT RasterInfo::SetNoDataFrom(LONG count, const std::function<HRESULT(LONG, VARIANT*)>& read)
{
    return GuardedCall([&] {
        BaseArray<VARIANT> values;
        HRESULT hr = S_OK;
        for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
            VARIANT value;
            VariantInit(&value);
            // Once inserted, the value belongs to the list and is freed by the loop at the end.
            // Only a value that was not inserted, because reading or inserting failed, is cleared
            // on the spot.
            if (SUCCEEDED(hr = read(i, &value)) && !values.Insert(value, -1))
                hr = E_OUTOFMEMORY;
            if (FAILED(hr))
                VariantClear(&value);
        }
        if (SUCCEEDED(hr)) {
            VARIANT made;
            VariantInit(&made);
            // The type passed on is that of the last value: after a VT_I4 and then a VT_R8 it is
            // VT_R8.
            hr = MakeNoData(values.Buffer(), values.Count(), values[values.Count() - 1].vt, &made);
            if (SUCCEEDED(hr))
                TakeNoData(&made);
        }
        // Runs after success and failure alike, since the collected values are owned here in both
        // cases.
        for (LONG i = 0; i < values.Count(); ++i)
            VariantClear(&values[i]);
        return hr;
    });
}

// ---- Statistics, histograms and shared objects ----------------------------------------------

HRESULT RasterInfo::RemoveStatsHistograms()
{
    // With both lists empty, band 0 is the only place putref_Statistics and putref_Histogram
    // accept next, so refilling has to go up from band 0.
    m_statistics.Clear();
    m_histograms.Clear();
    return S_OK;
}

HRESULT RasterInfo::get_Statistics(LONG band, IRasterStatistics** statistics)
{
    return GetEntry(m_statistics, band, statistics);
}

HRESULT RasterInfo::putref_Statistics(LONG band, IRasterStatistics* statistics)
{
    return PutEntry(&m_statistics, band, statistics);
}

HRESULT RasterInfo::get_Histogram(LONG band, IRasterHistogram** histogram)
{
    return GetEntry(m_histograms, band, histogram);
}

HRESULT RasterInfo::putref_Histogram(LONG band, IRasterHistogram* histogram)
{
    return PutEntry(&m_histograms, band, histogram);
}

HRESULT RasterInfo::get_LODInfos(IRasterLODInfos** lodInfos) { return GetShared(m_lodInfos, lodInfos); }

HRESULT RasterInfo::putref_LODInfos(IRasterLODInfos* lodInfos) { return PutShared(&m_lodInfos, lodInfos); }

HRESULT RasterInfo::get_Colormap(IRasterColormap** colormap) { return GetShared(m_colormap, colormap); }

HRESULT RasterInfo::putref_Colormap(IRasterColormap* colormap) { return PutShared(&m_colormap, colormap); }

HRESULT RasterInfo::get_AttributeTable(ITable** table)
{
    // S_FALSE marks a successful call without a table; a failure code from CopyTo is passed on
    // unchanged.
    HRESULT hr = m_attributeTable.CopyTo(table);
    return SUCCEEDED(hr) && !m_attributeTable ? S_FALSE : hr;
}

HRESULT RasterInfo::putref_AttributeTable(ITable* table)
{
    m_attributeTable.Put(table);
    return S_OK;
}

HRESULT RasterInfo::get_PixelResampler(IPixelResampler** resampler) { return m_pixelResampler.CopyTo(resampler); }

HRESULT RasterInfo::putref_PixelResampler(IPixelResampler* resampler)
{
    m_pixelResampler.Put(resampler);
    return S_OK;
}

HRESULT RasterInfo::get_Properties(IPropertySet** properties) { return GetShared(m_properties, properties); }

HRESULT RasterInfo::putref_Properties(IPropertySet* properties) { return PutShared(&m_properties, properties); }

// ---- Filling from a raster ------------------------------------------------------------------

HRESULT RasterInfo::Init(IRaster* raster)
{
    // Both interfaces are required and are checked before a field changes, so an unsuitable raster
    // leaves the raster info as it was.
    auto raster2 = QueryTo<IRaster2>(raster);
    auto impl = QueryTo<IRasterImpl>(raster);
    if (!raster2 || !impl)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Got(raster2.Get(), &IRaster2::get_AttributeTable, &m_attributeTable);
        m_colormap = Got(raster2.Get(), &IRaster2::get_Colormap);
        // A raster with a dataset takes its block size, pyramid levels and resampling from there.
        // Without one the bands' datasets are asked, and if they do not give one common layout the
        // raster is marked as resampling.
        if (auto dataset = Got(raster2.Get(), &IRaster2::get_RasterDataset))
            InitFromDataset(dataset.Get());
        else if (QueryPyramidInfo(raster) != S_OK)
            m_resampling = VARIANT_TRUE;

        put_Extent(Got(impl.Get(), &IRasterImpl::get_Extent).Get());
        // Has to come before AppendBandStatistics, which visits bands up to this count.
        m_bandCount = Got(impl.Get(), &IRasterImpl::get_BandCount, m_bandCount);
        auto cellSize = Got(impl.Get(), &IRasterImpl::get_CellSize);
        // The cell size is the one value whose absence fails the call. The fields filled above
        // have already changed by then.
        if (!cellSize)
            return E_FAIL;
        cellSize->QueryCoords(&m_cellSizeX, &m_cellSizeY);
        m_pixelType = Got(impl.Get(), &IRasterImpl::get_PixelType, m_pixelType);
        VARIANT noData;
        VariantInit(&noData);
        // After TakeNoData the local is empty and the clearing below does nothing; after a failure
        // that clearing frees whatever the call left behind.
        if (SUCCEEDED(impl->get_NoData(&noData)))
            TakeNoData(&noData);
        VariantClear(&noData);
        // The native extent starts as the same extent as above but is a separate copy, so the two
        // can be changed independently later.
        put_NativeExtent(Got(impl.Get(), &IRasterImpl::get_Extent).Get());
        m_nativeSpatialReference = Got(impl.Get(), &IRasterImpl::get_SpatialReference);
        if (auto bands = QueryTo<IRasterBandCollection>(raster))
            AppendBandStatistics(bands.Get());
        return S_OK;
    });
}

void RasterInfo::InitFromDataset(IRasterDataset* dataset)
{
    // Each interface is asked for on its own, and a dataset lacking one just leaves the fields it
    // would have supplied at their present values.
    if (auto dataset3 = QueryTo<IRasterDataset3>(dataset)) {
        m_lodInfos = Got(dataset3.Get(), &IRasterDataset3::get_LODInfos);
        m_blockWidth = Got(dataset3.Get(), &IRasterDataset3::get_BlockWidth, m_blockWidth);
        m_blockHeight = Got(dataset3.Get(), &IRasterDataset3::get_BlockHeight, m_blockHeight);
        m_firstPyramidLevel = Got(dataset3.Get(), &IRasterDataset3::get_FirstPyramidLevel, m_firstPyramidLevel);
        m_maximumPyramidLevel =
            Got(dataset3.Get(), &IRasterDataset3::get_MaximumPyramidLevel, m_maximumPyramidLevel);
        if (auto pyramid = QueryTo<IRasterPyramid2>(dataset))
            m_pyramidResamplingType =
                Got(pyramid.Get(), &IRasterPyramid2::get_PyramidResamplingMethod, m_pyramidResamplingType);
    }
    // For a function raster dataset, the maximum cell size comes from the raster info it carries.
    if (auto functionDataset = QueryTo<IFunctionRasterDataset>(dataset)) {
        auto info = QueryTo<IRasterInfo2>(Got(functionDataset.Get(), &IFunctionRasterDataset::get_RasterInfo).Get());
        if (info)
            m_maximumCellSize = Got(info.Get(), &IRasterInfo2::get_MaximumCellSize);
    }
    if (auto impl = QueryTo<IRasterDatasetImpl>(dataset))
        m_resampling = Got(impl.Get(), &IRasterDatasetImpl::CanResample, m_resampling);
}

void RasterInfo::AppendBandStatistics(IRasterBandCollection* bands)
{
    // Ends early at the first band that cannot be fetched, without an error, as Init does not
    // depend on statistics.
    for (LONG index = 0; index < m_bandCount; ++index) {
        ComPtr<IRasterBand> band;
        if (FAILED(bands->Item(index, band.Put())) || !band)
            break;
        // VARIANT_FALSE as fallback makes a band whose HasStatistics fails count as one without
        // statistics.
        if (Got(band.Get(), &IRasterBand::HasStatistics, VARIANT_BOOL(VARIANT_FALSE)) == VARIANT_TRUE)
            m_statistics.Put(m_statistics.Count(), Got(band.Get(), &IRasterBand::get_Statistics).Get());
        auto bandImpl = QueryTo<IRasterBandImpl>(band.Get());
        if (bandImpl &&
            Got(bandImpl.Get(), &IRasterBandImpl::HasHistogram, VARIANT_BOOL(VARIANT_FALSE)) == VARIANT_TRUE)
            m_histograms.Put(m_histograms.Count(), Got(bandImpl.Get(), &IRasterBandImpl::get_Histogram).Get());
    }
}

// Answers S_OK only if the bands' datasets fit one layout. Init treats every other code alike, so
// S_FALSE for differing bands and E_FAIL for an unreadable one have the same effect there.
HRESULT RasterInfo::QueryPyramidInfo(IRaster* raster)
{
    auto bands = QueryTo<IRasterBandCollection>(raster);
    if (!bands)
        return E_INVALIDARG;
    LONG count = 0;
    bands->get_Count(&count);
    // Block width, block height, first and maximum pyramid level.
    LONG kept[4] = {-1, -1, -1, -1};
    ComPtr<IRasterLODInfos> lodInfos;
    for (LONG index = 0; index < count; ++index) {
        ComPtr<IRasterBand> band;
        if (FAILED(bands->Item(index, band.Put())) || !band)
            return E_FAIL;
        auto dataset = QueryTo<IRasterDataset3>(Got(band.Get(), &IRasterBand::get_RasterDataset).Get());
        if (!dataset)
            return S_FALSE;
        const LONG values[4] = {Got(dataset.Get(), &IRasterDataset3::get_BlockWidth, -1),
                                Got(dataset.Get(), &IRasterDataset3::get_BlockHeight, -1),
                                Got(dataset.Get(), &IRasterDataset3::get_FirstPyramidLevel, -1),
                                Got(dataset.Get(), &IRasterDataset3::get_MaximumPyramidLevel, -1)};
        // Only a positive value kept from an earlier band is compared, so the initial -1 lets the
        // first band through. Block widths of 128 and 128 pass; 128 followed by 256 ends the scan
        // with S_FALSE.
        for (int i = 0; i < 4; ++i)
            if (kept[i] > 0 && kept[i] != values[i])
                return S_FALSE;
        std::copy(std::begin(values), std::end(values), kept);
        // The LOD infos come from the first band alone and are not compared with those of the
        // others.
        if (index == 0)
            lodInfos = Got(dataset.Get(), &IRasterDataset3::get_LODInfos);
        // Taken band by band, even when a later band ends the scan.
        if (auto pyramid = dataset.As<IRasterPyramid2>())
            m_pyramidResamplingType =
                Got(pyramid.Get(), &IRasterPyramid2::get_PyramidResamplingMethod, m_pyramidResamplingType);
    }
    // Block size, levels and LOD infos are written only after the whole scan has passed, so bands
    // that differ leave these fields as they were. For a collection without bands the four numbers
    // become -1.
    m_blockWidth = kept[0];
    m_blockHeight = kept[1];
    m_firstPyramidLevel = kept[2];
    m_maximumPyramidLevel = kept[3];
    m_lodInfos = std::move(lodInfos);
    return S_OK;
}

// ---- Copies ---------------------------------------------------------------------------------

HRESULT RasterInfo::Clone(IClone** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    // The new object is held by this pointer until Assign has succeeded; if it fails, the
    // half-filled copy is released and the caller keeps the NULL set above.
    ComPtr<IClone> clone;
    HRESULT hr = CreateObject(CLSID_RasterInfo, &clone);
    if (FAILED(hr) || FAILED(hr = clone->Assign(this)))
        return hr;
    *copy = clone.Detach();
    return S_OK;
}

HRESULT RasterInfo::Assign(IClone* source)
{
    // Any object offering IRasterInfo3 can be the source, since all values are read through its
    // interface and not from its fields.
    auto info = QueryTo<IRasterInfo3>(source);
    if (!info)
        return E_INVALIDARG;
    return GuardedCall([&] {
        AssignFrom(info.Get());
        return S_OK;
    });
}

// Each value is fetched before the field changes, so that a raster info can be assigned from
// itself.
void RasterInfo::AssignFrom(IRasterInfo3* source)
{
    // If the source is a RasterInfo without an origin, this call also makes it derive and keep one
    // from its extent.
    m_origin = Got(source, &IRasterInfo::get_Origin);
    m_blockWidth = Got(source, &IRasterInfo::get_BlockWidth, m_blockWidth);
    m_blockHeight = Got(source, &IRasterInfo::get_BlockHeight, m_blockHeight);
    m_firstPyramidLevel = Got(source, &IRasterInfo::get_FirstPyramidLevel, m_firstPyramidLevel);
    m_maximumPyramidLevel = Got(source, &IRasterInfo::get_MaximumPyramidLevel, m_maximumPyramidLevel);
    // From a RasterInfo source the transform is the same object, shared by both afterwards,
    // whereas the extent below arrives as a copy. A change made inside a shared object shows in
    // both raster infos.
    m_geodataXform = Got(source, &IRasterInfo::get_GeodataXform);
    m_extent = Got(source, &IRasterInfo::get_Extent);
    m_nativeSpatialReference = Got(source, &IRasterInfo::get_NativeSpatialReference);
    m_nativeExtent = Got(source, &IRasterInfo::get_NativeExtent);
    m_bandCount = Got(source, &IRasterInfo::get_BandCount, m_bandCount);
    m_pixelType = Got(source, &IRasterInfo::get_PixelType, m_pixelType);
    // The source's value is fetched into a local first. In a self-assignment TakeNoData then
    // clears the field only after its contents have been duplicated.
    VARIANT noData;
    VariantInit(&noData);
    source->get_NoData(&noData);
    TakeNoData(&noData);
    if (auto cellSize = Got(source, &IRasterInfo::get_CellSize))
        cellSize->QueryCoords(&m_cellSizeX, &m_cellSizeY);
    m_resampling = Got(source, &IRasterInfo::get_Resampling, m_resampling);
    m_supportBandSelection = Got(source, &IRasterInfo::get_SupportBandSelection, m_supportBandSelection);
    BString format;
    source->get_Format(&format);
    // Goes through the setter and not straight to the field, so that a cache format brings its
    // compression type along.
    put_Format(format);
    m_lodInfos = Got(source, &IRasterInfo2::get_LODInfos);
    m_colormap = Got(source, &IRasterInfo2::get_Colormap);
    Got(source, &IRasterInfo2::get_AttributeTable, &m_attributeTable);
    // Every band's entry is taken, NULL ones too, so that the entries stay at their bands' places:
    // skipping a NULL entry would leave the next band's place beyond the list, where it is
    // refused, and its statistics would be lost; nor does an entry of this raster info's own
    // stay on a band where the source has none. The copy ends where both lists of the source
    // end, however large the band count.
    for (LONG band = 0; band < m_bandCount; ++band) {
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        const HRESULT statisticsFound = source->get_Statistics(band, statistics.Put());
        const HRESULT histogramFound = source->get_Histogram(band, histogram.Put());
        // The lists may differ in length, so one failure is not the end. With three statistics and
        // one histogram, bands 1 and 2 copy statistics only and band 3, where both fail, ends the
        // loop.
        if (FAILED(statisticsFound) && FAILED(histogramFound))
            break;
        if (SUCCEEDED(statisticsFound))
            putref_Statistics(band, statistics.Get());
        if (SUCCEEDED(histogramFound))
            putref_Histogram(band, histogram.Get());
    }
    Got(source, &IRasterInfo2::get_PixelResampler, &m_pixelResampler);
    m_maximumCellSize = Got(source, &IRasterInfo2::get_MaximumCellSize);
    m_pyramidResamplingType = Got(source, &IRasterInfo3::get_PyramidResamplingType, m_pyramidResamplingType);
    m_packetSize = Got(source, &IRasterInfo3::get_PacketSize, m_packetSize);
    m_compressionQuality = Got(source, &IRasterInfo3::get_CompressionQuality, m_compressionQuality);
    m_properties = Got(source, &IRasterInfo3::get_Properties);
}

// Equality means being the same object: two raster infos with equal values in every field are not
// equal here.
HRESULT RasterInfo::IsEqual(IClone* other, VARIANT_BOOL* equal) { return IsIdentical(other, equal); }

HRESULT RasterInfo::IsIdentical(IClone* other, VARIANT_BOOL* identical)
{
    if (!identical)
        return E_POINTER;
    // The direct comparison settles the simple case. Otherwise both sides are asked for IUnknown,
    // because COM guarantees one fixed pointer per object only for that interface; other interface
    // pointers to the same object may differ. NULL is never identical.
    bool same = other == static_cast<IClone*>(this);
    if (!same && other) {
        auto otherIdentity = QueryTo<IUnknown>(other);
        same = otherIdentity && otherIdentity == QueryTo<IUnknown>(static_cast<IClone*>(this));
    }
    *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
    // S_FALSE also passes a SUCCEEDED test, so callers must read the flag or compare with S_OK.
    return same ? S_OK : S_FALSE;
}
