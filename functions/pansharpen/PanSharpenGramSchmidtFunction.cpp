#include "functions/pansharpen/PanSharpenGramSchmidtFunction.h"

#include "functions/pansharpen/ConstantZSynchronization.h"
#include "functions/pansharpen/ImageKeyProperties.h"
#include "model/ValidPixels.h"
#include "platform/framework/BString.h"
#include "platform/framework/ToviOSDir.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/NumericConstants.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numeric>

namespace {

// Factors above this are not computed: the block is the MS raster's own pixels.
constexpr LONG c_largestFactor = 16;
// Windows are padded to multiples of this many MS cells.
constexpr LONG c_windowMultiple = 8;

// The 0.5-rounded quotient of two positive sizes as a cell count; 0 for anything not countable.
LONG CellCount(double size, double cell)
{
    const double count = size / cell + 0.5;
    return count >= 0.0 && count < 2147483647.0 ? static_cast<LONG>(count) : 0;
}

bool IsKnown(ISpatialReference* reference)
{
    return reference && !QueryTo<IUnknownCoordinateSystem>(reference);
}

ComPtr<ISpatialReference> SpatialReferenceOf(IRaster* raster)
{
    ComPtr<ISpatialReference> reference;
    if (auto props = QueryTo<IRasterProps>(raster))
        props->get_SpatialReference(reference.Put());
    return reference;
}

ComPtr<IRasterProps> Props(IRaster* raster)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    return props;
}

WKSEnvelope ExtentOf(IRasterProps* props)
{
    ComPtr<IEnvelope> extent;
    ThrowIfFailed(props->get_Extent(extent.Put()));
    ThrowIfMissing(extent);
    WKSEnvelope e{};
    ThrowIfFailed(extent->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax));
    return e;
}

void GetCellSize(IRasterProps* props, double* x, double* y)
{
    RasterGrid grid;
    ThrowIfFailed(ReadRasterGrid(props, &grid));
    *x = grid.cellX;
    *y = grid.cellY;
}

ComPtr<IEnvelope> MakeEnvelope(const WKSEnvelope& e, ISpatialReference* reference)
{
    auto envelope = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(envelope->PutCoords(e.XMin, e.YMin, e.XMax, e.YMax));
    if (reference)
        envelope->putref_SpatialReference(reference);
    return envelope;
}

ComPtr<IPnt> MakePnt(double x, double y)
{
    auto point = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(point->SetCoords(x, y));
    return point;
}

LONG BandCountOf(IRaster* raster)
{
    LONG count = 0;
    auto bands = QueryTo<IRasterBandCollection>(raster);
    if (!bands || FAILED(bands->get_Count(&count)))
        return 0;
    return count;
}

ComPtr<IRaster> CloneRaster(IRaster* raster)
{
    ComPtr<IClone> clonable, copy;
    ThrowIfFailed(RequireInterface(raster, &clonable));
    ThrowIfFailed(clonable->Clone(copy.Put()));
    ThrowIfMissing(copy);
    ComPtr<IRaster> clone;
    ThrowIfFailed(RequireInterface(copy.Get(), &clone));
    return clone;
}

// The statistics of band `band` of a raster; NULL when it has none.
ComPtr<IRasterStatistics> BandStatistics(IRasterBandCollection* bands, LONG band)
{
    ComPtr<IRasterBand> item;
    VARIANT_BOOL has = VARIANT_FALSE;
    ComPtr<IRasterStatistics> statistics;
    if (SUCCEEDED(bands->Item(band, item.Put())) && item && SUCCEEDED(item->HasStatistics(&has)) && has)
        item->get_Statistics(statistics.Put());
    return statistics;
}

bool IsValid(IRasterStatistics* statistics)
{
    VARIANT_BOOL valid = VARIANT_FALSE;
    return statistics && SUCCEEDED(statistics->get_IsValid(&valid)) && valid;
}

bool IsAccurate(IRasterStatistics* statistics)
{
    LONG skipX = 0, skipY = 0;
    return IsValid(statistics) && SUCCEEDED(statistics->get_SkipFactorX(&skipX)) &&
           SUCCEEDED(statistics->get_SkipFactorY(&skipY)) && skipX <= 2 && skipY <= 2;
}

// A stored mean, deviation or covariance that is NaN or infinite describes no image: taken as
// accurate, it would pass the deviation check (a comparison with NaN is never true) and carry the
// NaN through the image-wide matrix into every sharpened pixel.
bool AllFinite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

template <class T>
void InvalidateZeros(const T* values, BYTE* mask, LONG count)
{
    for (LONG n = 0; n < count; ++n)
        if (values[n] == T{0})
            valid_pixels::Invalidate(mask, n);
}

constexpr double c_split = 1073741824.0;  // 2^30

double TruncatedMultiples(double x)
{
    return std::trunc(x / c_split);
}

}  // namespace

// ---- PanSharpenGramSchmidtFunction ---------------------------------------------------------------

PanSharpenGramSchmidtFunction::PanSharpenGramSchmidtFunction(IUnknown* outer)
    : KeyPassingFunctionClass(outer, toviGravonVersion5, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperty(RasterDB::c_name_DataType);
}

HRESULT PanSharpenGramSchmidtFunction::ClearCache(IUnknown*)
{
    m_cache = Window{};
    // The helper keeps the raster it last read, and with it the cached window's values: let go of
    // it too, so that the old window is gone before the next one is sharpened.
    m_windowHelper.Reset();
    return S_OK;
}

HRESULT PanSharpenGramSchmidtFunction::BindOwn(IUnknown* arguments)
{
    ClearCache(nullptr);
    m_gsMatrix = SvdMatrix();
    m_statistics.clear();
    m_panMaximum = m_msMaximum = -1.0;
    // A Bind refused before the new images are bound leaves the previous binding to be read.
    return BindWith<IPanSharpenGramSchmidtFunctionArguments>(
        arguments, [&](IPanSharpenGramSchmidtFunctionArguments* typed) { return BindSteps(typed); });
}

HRESULT PanSharpenGramSchmidtFunction::BindSteps(IPanSharpenGramSchmidtFunctionArguments* arguments)
{
    Variant allowQuickOpen;
    if (auto generic = QueryTo<IRasterFunctionArguments>(arguments))
        generic->GetValue(BString(c_AllowQuickOpen), &allowQuickOpen);
    const bool synchronize = !IsQuickOpen(allowQuickOpen);
    // Found in the pan image's chain, then imposed on the MS image's.
    double constantZ = NumericConstants::TheNaN;
    ComPtr<IRaster> pan, ms;
    HRESULT hr = OpenImages(arguments, synchronize, constantZ, &pan, &ms);
    if (FAILED(hr) || FAILED(hr = ReduceMS2RGBIRaster(&ms)))
        return hr;
    ComPtr<IRaster> clone = CloneRaster(ms.Get());
    CopyXform(ms.Get(), clone.Get());
    if (synchronize && !std::isnan(constantZ))
        SynchronizeConstantZ(clone.Get(), constantZ);
    PutOnPanGrid(ms.Get(), pan.Get(), clone.Get());
    if (FAILED(hr = m_helper->Bind(clone.Get())))
        return hr;
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));

    m_msRaster = ms;
    m_panRaster = pan;
    m_mode = StoredStatistics;
    Variant enforce;
    enforce.vt = VT_BOOL;
    enforce.boolVal = VARIANT_FALSE;
    // The value's boolean word decides, whatever its type: an integer -1 asks for the scan too.
    if (auto generic = QueryTo<IRasterFunctionArguments>(arguments);
        generic && generic->GetValue(BString(L"EnforceGlobal"), &enforce) == S_OK && enforce.boolVal == VARIANT_TRUE)
        m_mode = ScannedStatistics;
    if (FAILED(hr = ReadWeights(arguments, BandCountOf(ms.Get())))) {
        // The new images are bound by now; left bound, they would be sharpened with the weights,
        // and into the arguments, of the binding before. Nothing is left to read instead.
        m_valid = 0;
        m_arguments.Reset();
        return hr;
    }
    m_gsArguments = ComPtr<IPanSharpenGramSchmidtFunctionArguments>(arguments);
    m_engineRuns = 0;
    return S_OK;
}

// The pan and MS images opened, the constant Z of the pan image's chain imposed on the MS image's
// when synchronize is set.
HRESULT PanSharpenGramSchmidtFunction::OpenImages(IPanSharpenGramSchmidtFunctionArguments* arguments,
                                                  bool synchronize, double& constantZ, ComPtr<IRaster>* pan,
                                                  ComPtr<IRaster>* ms)
{
    ComPtr<IUnknown> panImage, msImage;
    HRESULT hr = arguments->get_PanImage(panImage.Put());
    if (FAILED(hr))
        return hr;
    if (!panImage)
        return E_FAIL;
    if (synchronize)
        SynchronizeConstantZ(panImage.Get(), constantZ);
    if (FAILED(hr = BasicFunction::Open(panImage.Get(), pan->Put())) || !*pan)
        return FAILED(hr) ? hr : E_INVALIDARG;
    if (FAILED(hr = arguments->get_MSImage(msImage.Put())))
        return hr;
    if (synchronize && !std::isnan(constantZ))
        SynchronizeConstantZ(msImage.Get(), constantZ);
    if (FAILED(hr = BasicFunction::Open(msImage.Get(), ms->Put())) || !*ms)
        return FAILED(hr) ? hr : E_INVALIDARG;
    return S_OK;
}

// Only red, green, blue and infrared take part: an image of more bands is cut to its first four
// (in a copy); one of fewer than three is refused.
HRESULT PanSharpenGramSchmidtFunction::ReduceMS2RGBIRaster(ComPtr<IRaster>* ms)
{
    const LONG bandCount = BandCountOf(ms->Get());
    if (bandCount < 3)
        return E_NOTIMPL;
    if (bandCount > 4) {
        *ms = CloneRaster(ms->Get());
        ComPtr<IRasterBandCollection> bands;
        ThrowIfFailed(RequireInterface(ms->Get(), &bands));
        for (LONG b = bandCount - 1; b >= 4; --b)
            ThrowIfFailed(bands->Remove(b));
    }
    return S_OK;
}

// The clone of the MS raster takes the pan raster's transformation and grid; the helper resamples
// when any of the three is georeferenced.
void PanSharpenGramSchmidtFunction::PutOnPanGrid(IRaster* ms, IRaster* pan, IRaster* clone)
{
    bool georeferenced = false;
    for (IRaster* raster : {ms, pan, clone}) {
        ComPtr<IGeodataXform> xform;
        if (auto raster2 = QueryTo<IRaster2>(raster))
            raster2->get_GeodataXform(xform.Put());
        georeferenced = georeferenced || (xform && !QueryTo<IIdentityXform>(xform.Get())) ||
                        IsKnown(SpatialReferenceOf(raster).Get());
    }
    m_helper->put_Resampling(georeferenced ? VARIANT_TRUE : VARIANT_FALSE);
    if (georeferenced) {
        CopyConstantZ(ms, pan);
        CopyConstantZ(clone, pan);
    }
    CopyXform(pan, clone);

    const auto panProps = Props(pan), cloneProps = Props(clone);
    LONG width = 0, height = 0;
    ComPtr<IEnvelope> extent;
    ThrowIfFailed(panProps->get_Width(&width));
    ThrowIfFailed(panProps->get_Height(&height));
    ThrowIfFailed(panProps->get_Extent(extent.Put()));
    ThrowIfFailed(cloneProps->put_Width(width));
    ThrowIfFailed(cloneProps->put_Height(height));
    ThrowIfFailed(cloneProps->put_Extent(extent.Get()));
}

// The weights given, normalised to a sum of 1. A fourth weight for a three-band image is the
// infrared one, dropped; any other surplus would leave the engine more weights than bands, so it
// is refused, as is a sum that is not positive or not finite (an infinite weight, or a sum too
// large for a double, would be normalised to NaN or to zeros).
HRESULT PanSharpenGramSchmidtFunction::ReadWeights(IPanSharpenGramSchmidtFunctionArguments* arguments, LONG bandCount)
{
    ComPtr<IDoubleArray> weights;
    LONG count = 0;
    if (FAILED(arguments->get_Weights(weights.Put())) || !weights || FAILED(weights->get_Count(&count)))
        return S_OK;
    const LONG n = count - (bandCount < count ? 1 : 0);
    if (n <= 0 || n > bandCount)
        return E_INVALIDARG;
    std::vector<double> values(static_cast<size_t>(n));
    for (LONG i = 0; i < n; ++i)
        ThrowIfFailed(weights->get_Element(i, &values[i]));
    const double sum = std::accumulate(values.begin(), values.end(), 0.0);
    if (!(sum > 0.0) || !std::isfinite(sum))
        return E_INVALIDARG;
    for (double& w : values)
        w /= sum;
    m_weights = std::move(values);
    return S_OK;
}

HRESULT PanSharpenGramSchmidtFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_valid && m_msRaster && m_panRaster && m_gsArguments,
                       {.needsRaster = true, .missing = E_POINTER}, [&] { return ReadSteps(topLeft, raster, block); });
}

HRESULT PanSharpenGramSchmidtFunction::ReadThrough(IRaster* source, IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!m_windowHelper)
        m_windowHelper = CreateObject<IRasterFunctionHelper2>(CLSID_RasterFunctionHelper);
    // Windows are read with the resampling switch Bind left on the function's own helper.
    VARIANT_BOOL resampling = VARIANT_FALSE;
    m_helper->get_Resampling(&resampling);
    m_windowHelper->put_Resampling(resampling);
    const HRESULT hr = m_windowHelper->Bind(source);
    return FAILED(hr) ? hr : m_windowHelper->Read(topLeft, nullptr, raster, block);
}

LONG PanSharpenGramSchmidtFunction::UpSamplingFactor(LONG ratio, LONG outputCellsPerMSCell)
{
    if (outputCellsPerMSCell > ratio / 2)
        return ratio;
    return outputCellsPerMSCell <= 1 ? 1 : ratio / 2;
}

HRESULT PanSharpenGramSchmidtFunction::ComputePixelBlockExtent(IPnt* topLeft, IRaster* raster, IPixelBlock* block,
                                                               WKSEnvelope* extent)
{
    LONG bw = 0, bh = 0, W = 0, H = 0;
    ThrowIfFailed(block->get_Width(&bw));
    ThrowIfFailed(block->get_Height(&bh));
    const auto outProps = Props(raster);
    ThrowIfFailed(outProps->get_Width(&W));
    ThrowIfFailed(outProps->get_Height(&H));
    if (W < 1 || H < 1)
        return E_FAIL;
    const WKSEnvelope frame = ExtentOf(outProps.Get());
    double x = 0, y = 0;
    ThrowIfFailed(topLeft->QueryCoords(&x, &y));
    const double cellX = (frame.XMax - frame.XMin) / W, cellY = (frame.YMax - frame.YMin) / H;
    *extent = {frame.XMin + cellX * x, frame.YMax - cellY * (y + bh), frame.XMin + cellX * (x + bw),
               frame.YMax - cellY * y};
    return S_OK;
}

HRESULT PanSharpenGramSchmidtFunction::ReadSteps(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const ComPtr<ISpatialReference> panReference = SpatialReferenceOf(m_panRaster.Get()),
                                    msReference = SpatialReferenceOf(m_msRaster.Get()),
                                    outReference = SpatialReferenceOf(raster);
    const int known = IsKnown(panReference.Get()) + IsKnown(msReference.Get()) + IsKnown(outReference.Get());
    if (known == 1 || known == 2)
        return E_FAIL;

    double px = 0, py = 0, mx = 0, my = 0;
    GetCellSize(Props(m_panRaster.Get()).Get(), &px, &py);
    GetCellSize(Props(m_msRaster.Get()).Get(), &mx, &my);

    // The block's extent in the output raster, then in the MS raster's coordinates.
    LONG bw = 0, bh = 0;
    ThrowIfFailed(block->get_Width(&bw));
    ThrowIfFailed(block->get_Height(&bh));
    WKSEnvelope e{};
    if (const HRESULT hr = ComputePixelBlockExtent(topLeft, raster, block, &e); FAILED(hr))
        return hr;
    if (known == 3 && !IsSameSpatialReference(outReference.Get(), msReference.Get())) {
        auto projected = MakeEnvelope(e, outReference.Get());
        ThrowIfFailed(projected->Project(msReference.Get()));
        ThrowIfFailed(projected->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax));
        // A block wholly past the horizon of the MS raster's coordinates projects to no place: it
        // meets none of its cells, as a block beside the raster does not (and its NaN sides are
        // no cell counts to derive the factors from).
        if (!AllFinite({e.XMin, e.YMin, e.XMax, e.YMax}))
            return S_FALSE;
    }

    const LONG rx = CellCount(mx, px), ry = CellCount(my, py);
    const double outputCellX = (e.XMax - e.XMin) / bw, outputCellY = (e.YMax - e.YMin) / bh;
    // Held within a 32-bit count: a degenerate block extent makes the quotient infinite or NaN, whose
    // conversion to an integer is undefined.
    const LONG cx = static_cast<LONG>(std::clamp(std::ceil(mx / outputCellX - 0.001), -1.0, 1e9));
    const LONG cy = static_cast<LONG>(std::clamp(std::ceil(my / outputCellY - 0.001), -1.0, 1e9));
    const LONG fx = UpSamplingFactor(rx, cx), fy = UpSamplingFactor(ry, cy);
    if ((fx <= 1 && fy <= 1) || rx == 0 || ry == 0 || rx > c_largestFactor || ry > c_largestFactor) {
        ClearCache(nullptr);
        return ReadThrough(m_msRaster.Get(), topLeft, raster, block);
    }

    if (HRESULT hr = EstimateWeightsUnlessGiven(); FAILED(hr))
        return hr;
    if (m_panMaximum == -1.0 || m_msMaximum == -1.0) {
        GetMaxValuesFromStats(m_panMaximum, m_msMaximum);
        m_panMaximum = m_panMaximum < 0.0 ? -2.0 : m_panMaximum;
        m_msMaximum = m_msMaximum < 0.0 ? -2.0 : m_msMaximum;
    }
    if (m_mode != LocalStatistics && m_statistics.empty()) {
        const HRESULT hr = ComputeGramSchmidtMatrix();
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE) {
            m_mode = LocalStatistics;
            m_gsMatrix = SvdMatrix();
            m_statistics.clear();
        }
    }

    // While the covariances are accumulated every window is read anew: one served by the kept
    // window would add nothing to them, and the weights would come from part of the image.
    if (m_cache.dataset && !m_accumulating) {
        const WKSEnvelope& c = m_cache.extent;
        const bool contains = c.XMin <= e.XMin && c.YMin <= e.YMin && c.XMax >= e.XMax && c.YMax >= e.YMax;
        if (contains && bw == m_cache.blockWidth && bh == m_cache.blockHeight && fx <= m_cache.factorX &&
            fy <= m_cache.factorY) {
            const HRESULT hr = ReadThrough(WindowRaster(m_cache.dataset.Get()).Get(), topLeft, raster, block);
            return FAILED(hr) ? hr : RefreshMask(block);
        }
    }
    const double cells[4] = {mx, my, static_cast<double>(bw), static_cast<double>(bh)};
    return NewWindow(topLeft, raster, block, e, cells, fx, fy);
}

HRESULT PanSharpenGramSchmidtFunction::NewWindow(IPnt* topLeft, IRaster* raster, IPixelBlock* block, WKSEnvelope e,
                                                 const double cell[4], LONG fx, LONG fy)
{
    const double mx = cell[0], my = cell[1];
    ClearCache(nullptr);
    const auto msProps = Props(m_msRaster.Get());
    HRESULT hr = SnapExtentToRaster(e, msProps.Get());
    if (hr != S_OK)
        return hr;
    e = {e.XMin - mx, e.YMin - my, e.XMax + mx, e.YMax + my};
    if (FAILED(hr = SnapExtentToRaster(e, msProps.Get())))
        return hr;
    LONG w = CellCount(e.XMax - e.XMin, mx), h = CellCount(e.YMax - e.YMin, my);

    const LONG m = m_minimumWindow;
    const bool local = m_mode == LocalStatistics && m > 0;
    if (local) {
        double dx = 0, dy = 0;
        if (w < m && h < m) {
            dx = (m - w) * mx / 2;
            dy = (m - h) * my / 2;
        } else if (w < m && m <= h) {
            const double t = static_cast<double>(m) * m / h;
            dx = t > w ? (t - w) * mx / 2 : 0.0;
        } else if (h < m && m <= w) {
            const double t = static_cast<double>(m) * m / w;
            dy = t > h ? (t - h) * my / 2 : 0.0;
        }
        if (dx > 0 || dy > 0) {
            e = {e.XMin - dx, e.YMin - dy, e.XMax + dx, e.YMax + dy};
            if ((hr = SnapExtentToRaster(e, msProps.Get())) != S_OK)
                return hr;
            w = CellCount(e.XMax - e.XMin, mx);
            h = CellCount(e.YMax - e.YMin, my);
        }
    }
    ThrowIfFailed(ExpandToMultipleOf(c_windowMultiple, w, h, mx, my, e));
    ComPtr<IPixelBlock> msWindow;
    ThrowIfFailed(ReadWindow(m_msRaster.Get(), e, w, h, &msWindow));
    if (local && BitMask(msWindow.Get(), 0).CountValidBits() < m * m / 2) {
        const double grow = m / 4.0;
        e = {e.XMin - grow * mx, e.YMin - grow * my, e.XMax + grow * mx, e.YMax + grow * my};
        if ((hr = SnapExtentToRaster(e, msProps.Get())) != S_OK)
            return hr;
        w = CellCount(e.XMax - e.XMin, mx);
        h = CellCount(e.YMax - e.YMin, my);
        ThrowIfFailed(ExpandToMultipleOf(c_windowMultiple, w, h, mx, my, e));
        ThrowIfFailed(ReadWindow(m_msRaster.Get(), e, w, h, &msWindow));
    }

    const LONG columns = CellCount(e.XMax - e.XMin, mx / fx), rows = CellCount(e.YMax - e.YMin, my / fy);
    ComPtr<IPixelBlock> panWindow;
    ThrowIfFailed(ReadWindow(CloneRaster(m_panRaster.Get()).Get(), e, columns, rows, &panWindow));

    if (m_accumulating) {
        const PanSharpenGramSchmidt engine;
        return engine.AccumulatePanMSCovar(panWindow.Get(), msWindow.Get(), m_statistics[4], m_msMeans, m_statistics[0],
                                           m_msToPanCovariances);
    }

    ComPtr<IPixelBlock> sharpened;
    ThrowIfFailed(m_msRaster->CreatePixelBlock(MakePnt(columns, rows).Get(), sharpened.Put()));
    PanSharpenGramSchmidt engine(false);
    engine.msWeights = m_weights;
    engine.SetClampValue(m_panMaximum >= 0.0 && m_msMaximum >= 0.0 ? std::max(m_panMaximum, m_msMaximum) : -1.0);
    ++m_engineRuns;
    hr = engine.Run(panWindow.Get(), msWindow.Get(), sharpened.Get(), m_gsMatrix, m_statistics);
    if (FAILED(hr))
        return hr;
    // The inputs go before the cached copy of the sharpened window is made, and the sharpened
    // block once it is copied: the largest windows would otherwise all be alive at once.
    panWindow.Reset();
    msWindow.Reset();
    if (hr == S_FALSE) {
        ClearCache(nullptr);
        return ReadThrough(m_msRaster.Get(), topLeft, raster, block);
    }

    Window window;
    ThrowIfFailed(CreateInMemRasterDsFromRefRaster(m_msRaster.Get(), e, mx / fx, my / fy, &window.dataset));
    const ComPtr<IRaster> cached = WindowRaster(window.dataset.Get());
    // A window the sharpened pixels did not reach would be read as if they had.
    ComPtr<IRasterEdit> edit;
    ThrowIfFailed(RequireInterface(cached.Get(), &edit));
    ThrowIfFailed(edit->Write(MakePnt(0, 0).Get(), sharpened.Get()));
    sharpened.Reset();
    window.extent = e;
    window.blockWidth = static_cast<LONG>(cell[2]);
    window.blockHeight = static_cast<LONG>(cell[3]);
    window.factorX = fx;
    window.factorY = fy;
    m_cache = window;
    if (FAILED(hr = ReadThrough(cached.Get(), topLeft, raster, block)))
        return hr;
    return RefreshMask(block);
}

// The kept window's raster, as every read of it sees it: in the MS raster's coordinates, 0 as
// NoData, resampled bilinearly. Framed the same for the read that makes the window and for those
// it serves later, a block reads the same pixels from it each time.
ComPtr<IRaster> PanSharpenGramSchmidtFunction::WindowRaster(IRasterDataset* window) const
{
    ComPtr<IRasterDataset2> full;
    ComPtr<IRaster> raster;
    ThrowIfFailed(RequireInterface(window, &full));
    ThrowIfFailed(full->CreateFullRaster(raster.Put()));
    const auto props = Props(raster.Get());
    props->put_SpatialReference(SpatialReferenceOf(m_msRaster.Get()).Get());
    props->put_NoDataValue(Variant(0.0));
    raster->put_ResampleMethod(static_cast<rstResamplingTypes>(1));
    return raster;
}

HRESULT PanSharpenGramSchmidtFunction::ReadWindow(IRaster* source, const WKSEnvelope& e, LONG columns, LONG rows,
                                                  ComPtr<IPixelBlock>* block) const
{
    // The window is read on a clone framed as e at columns x rows, in place of a read of the
    // source at e's top-left cell: the source keeps its own frame and resampling method. Set on
    // the MS raster itself, a bilinear method would change the pass-through reads of the blocks
    // after the first window, so a block's pixels would depend on the blocks read before it.
    const ComPtr<IRaster> framed = CloneRaster(source);
    const auto props = Props(framed.Get());
    ThrowIfFailed(props->put_Extent(MakeEnvelope(e, SpatialReferenceOf(source).Get()).Get()));
    ThrowIfFailed(props->put_Width(columns));
    ThrowIfFailed(props->put_Height(rows));
    framed->put_ResampleMethod(static_cast<rstResamplingTypes>(1));
    HRESULT hr = framed->CreatePixelBlock(MakePnt(columns, rows).Get(), block->Put());
    return FAILED(hr) ? hr : framed->Read(MakePnt(0, 0).Get(), block->Get());
}

HRESULT PanSharpenGramSchmidtFunction::CreateInMemRasterDsFromRefRaster(IRaster* reference, const WKSEnvelope& e,
                                                                        double cellX, double cellY,
                                                                        ComPtr<IRasterDataset>* dataset) const
{
    if (!reference || !(cellX > 0.0) || !(cellY > 0.0))
        return E_INVALIDARG;
    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(Props(reference)->get_PixelType(&type));
    auto factory = CreateObject<IWorkspaceFactory2>(CLSID_RasterWorkspaceFactory);
    ComPtr<IWorkspace> workspace;
    HRESULT hr = factory->OpenFromFile(BString(ToviOSDir::GetTempPathW().c_str()), 0, workspace.Put());
    if (FAILED(hr))
        return hr;
    auto rasterWorkspace = QueryTo<IRasterWorkspace2>(workspace.Get());
    if (!rasterWorkspace)
        return E_FAIL;
    auto origin = CreateObject<IPoint>(CLSID_Point);
    ThrowIfFailed(origin->PutCoords(e.XMin, e.YMin));
    ComPtr<IRasterBandCollection> bands;
    LONG bandCount = 0;
    ThrowIfFailed(RequireInterface(reference, &bands));
    ThrowIfFailed(bands->get_Count(&bandCount));
    return rasterWorkspace->CreateRasterDataset(BString(L""), BString(L"MEM"), origin.Get(),
                                                CellCount(e.XMax - e.XMin, cellX), CellCount(e.YMax - e.YMin, cellY),
                                                cellX, cellY, bandCount, type,
                                                SpatialReferenceOf(reference).Get(), VARIANT_FALSE, dataset->Put());
}

HRESULT PanSharpenGramSchmidtFunction::SnapExtentToRaster(WKSEnvelope& e, IRasterProps* raster)
{
    if (!raster)
        return E_POINTER;
    return GuardedCall([&] {
        const WKSEnvelope r = ExtentOf(raster);
        double cx = 0, cy = 0;
        GetCellSize(raster, &cx, &cy);
        const double c0 = e.XMin > r.XMin ? std::floor((e.XMin - r.XMin) / cx) : 0.0;
        const double c1 = e.XMax > r.XMin ? std::ceil((e.XMax - r.XMin) / cx) : 0.0;
        const double r0 = r.YMax > e.YMax ? std::floor((r.YMax - e.YMax) / cy) : 0.0;
        const double r1 = r.YMax > e.YMin ? std::ceil((r.YMax - e.YMin) / cy) : 0.0;
        // An extent right of or below the raster meets it no more than one left of or above it.
        LONG width = 0, height = 0;
        ThrowIfFailed(raster->get_Width(&width));
        ThrowIfFailed(raster->get_Height(&height));
        if (c0 >= c1 || r0 >= r1 || c0 >= width || r0 >= height)
            return S_FALSE;
        e = {r.XMin + c0 * cx, r.YMax - r1 * cy, r.XMin + c1 * cx, r.YMax - r0 * cy};
        return S_OK;
    });
}

HRESULT PanSharpenGramSchmidtFunction::ExpandToMultipleOf(LONG m, LONG& w, LONG& h, double cellX, double cellY,
                                                          WKSEnvelope& e)
{
    if (m < 1)
        return E_FAIL;
    const LONG dw = w % m > 0 ? m - w % m : 0, dh = h % m > 0 ? m - h % m : 0;
    w += dw;
    h += dh;
    e.XMax += dw * cellX;
    e.YMin -= dh * cellY;
    return S_OK;
}

HRESULT PanSharpenGramSchmidtFunction::RefreshMask(IPixelBlock* block)
{
    if (!block)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(RequireInterface(block, &planes));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        for (LONG b = 0; b < shape.planes; ++b) {
            PlaneView view;
            ThrowIfFailed(GetPlaneView(planes.Get(), b, &view));
            if (view.type < PT_UCHAR || view.type > PT_LONG)
                return E_NOTIMPL;
            VisitRealPixelType(view.type, [&](auto tag) {
                using T = typename decltype(tag)::Value;
                InvalidateZeros(static_cast<const T*>(view.pixels), view.mask, static_cast<LONG>(view.PixelCount()));
                return S_OK;
            });
        }
        BitMask common(block, 0);
        for (LONG b = 1; b < shape.planes; ++b)
            ThrowIfFailed(common.Intersect(BitMask(block, b), 0, 0, 0, 0, 0, 0));
        for (LONG b = 1; b < shape.planes; ++b)
            ThrowIfFailed(BitMask(block, b).Copy(common, 0, 0, 0, 0, 0, 0));
        return S_OK;
    });
}

// ---- Key properties: the dataset's from the pan side, the bands' from the MS side ----

HRESULT PanSharpenGramSchmidtFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    return GuardedCall([&] { return PassedProperty(PanKeyProperties().Get(), name, value); });
}

HRESULT PanSharpenGramSchmidtFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    return GuardedCall([&] {
        ComPtr<IRasterKeyProperties> source = PanKeyProperties();
        return source ? source->GetAllProperties(names, values) : FunctionClass::GetAllProperties(names, values);
    });
}

HRESULT PanSharpenGramSchmidtFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    return GuardedCall([&] { return PassedBandProperty(MSKeyProperties().Get(), name, band, value); });
}

HRESULT PanSharpenGramSchmidtFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    return GuardedCall([&] {
        ComPtr<IRasterKeyProperties> source = MSKeyProperties();
        return source ? source->GetAllBandProperties(band, names, values)
                      : FunctionClass::GetAllBandProperties(band, names, values);
    });
}

ComPtr<IRasterKeyProperties> PanSharpenGramSchmidtFunction::PanKeyProperties()
{
    return ImageKeyProperties(m_panRaster.Get(), m_gsArguments.Get(),
                              &IPanSharpenGramSchmidtFunctionArguments::get_PanImage);
}

ComPtr<IRasterKeyProperties> PanSharpenGramSchmidtFunction::MSKeyProperties()
{
    return ImageKeyProperties(m_msRaster.Get(), m_gsArguments.Get(),
                              &IPanSharpenGramSchmidtFunctionArguments::get_MSImage);
}

// ---- Statistics and weights ----

void PanSharpenGramSchmidtFunction::AccumulateSplit(double product, double& high, double& low)
{
    const double x = product + low;
    const double k = TruncatedMultiples(x);
    high += k;
    low = x - k * c_split;
}

double PanSharpenGramSchmidtFunction::SplitCovariance(double high, double low, double count, double meanU, double meanV)
{
    const double h = high / count, l = low / count;
    const double k1 = std::trunc(h), k2 = TruncatedMultiples(l);
    double whole = k1 + k2;
    double r = c_split * (h - k1) + (l - k2 * c_split);
    const double k3 = TruncatedMultiples(r);
    whole += k3;
    r -= k3 * c_split;
    r -= meanU * meanV;
    const double k4 = TruncatedMultiples(r);
    whole += k4;
    r -= k4 * c_split;
    return r + c_split * whole;
}

HRESULT PanSharpenGramSchmidtFunction::ReadAccuratePanStats(IRaster* raster, double& mean, double& deviation) const
{
    auto bands = QueryTo<IRasterBandCollection>(raster);
    if (!bands)
        return E_FAIL;
    const auto statistics = BandStatistics(bands.Get(), 0);
    if (!IsAccurate(statistics.Get()))
        return S_FALSE;
    double m = 0, s = 0;
    if (FAILED(statistics->get_Mean(&m)) || FAILED(statistics->get_StandardDeviation(&s)) || !AllFinite({m, s}))
        return S_FALSE;
    mean = m;
    deviation = s;
    return S_OK;
}

HRESULT PanSharpenGramSchmidtFunction::ReadAccurateMSStats(IRaster* raster, std::vector<double>& means,
                                                           SvdMatrix& covariance) const
{
    auto bands = QueryTo<IRasterBandCollection>(raster);
    if (!bands)
        return E_POINTER;
    const LONG n = BandCountOf(raster);
    covariance.Resize(n, n);
    means.assign(static_cast<size_t>(n), 0.0);
    std::vector<double> deviations(static_cast<size_t>(n), 0.0);
    auto keys = KeyPropertiesOf(raster);
    if (!keys)
        return S_FALSE;

    // The positions of the bands in their dataset's covariance arrays, when each band names its
    // own and no two neighbours name the same.
    std::vector<LONG> indexes;
    for (LONG i = 0; i < n; ++i) {
        Variant value;
        if (FAILED(keys->GetBandProperty(RasterDB::c_name_SourceBandIndex, i, &value)) || value.vt == VT_EMPTY ||
            FAILED(VariantChangeType(&value, &value, 0, VT_I4)) || (i > 0 && value.lVal == indexes.back()))
            break;
        indexes.push_back(value.lVal);
    }
    const bool useIndexes = indexes.size() == static_cast<size_t>(n);

    for (LONG i = 0; i < n; ++i) {
        const auto statistics = BandStatistics(bands.Get(), i);
        if (!IsAccurate(statistics.Get()))
            return S_FALSE;
        if (FAILED(statistics->get_Mean(&means[i])) || FAILED(statistics->get_StandardDeviation(&deviations[i])) ||
            !AllFinite({means[i], deviations[i]}))
            return S_FALSE;
        auto withCovariances = QueryTo<IRasterStatistics2>(statistics.Get());
        Variant values;
        if (!withCovariances || FAILED(withCovariances->get_Covariances(&values)) || values.vt != (VT_ARRAY | VT_R8))
            return S_FALSE;
        for (LONG j = 0; j < n; ++j) {
            Variant element;
            // An index beyond the band's covariances means the statistics do not describe it.
            if (GetSafeArrayElement(values, useIndexes ? indexes[j] : j, &element) != S_OK || element.vt != VT_R8 ||
                !AllFinite({element.dblVal}))
                return S_FALSE;
            covariance[i][j] = element.dblVal;
        }
    }
    for (LONG i = 0; i < n; ++i)
        if (covariance[i][i] < 0.0 || std::fabs(std::sqrt(covariance[i][i]) - deviations[i]) > 0.001)
            return S_FALSE;
    return S_OK;
}

HRESULT PanSharpenGramSchmidtFunction::GetMaxValuesFromStats(double& panMaximum, double& msMaximum) const
{
    auto largest = [](IRaster* raster, double& maximum, bool allBands) -> HRESULT {
        if (maximum != -1.0)
            return S_OK;
        auto bands = QueryTo<IRasterBandCollection>(raster);
        if (!bands)
            return E_POINTER;
        for (LONG b = 0; b < BandCountOf(raster); ++b) {
            double v = -1.0;
            const auto statistics = BandStatistics(bands.Get(), b);
            if (IsValid(statistics.Get()))
                statistics->get_Maximum(&v);
            if (allBands && v == -1.0) {
                maximum = -1.0;
                return S_FALSE;
            }
            maximum = std::max(maximum, v);
        }
        return S_OK;
    };
    const HRESULT hr = largest(m_panRaster.Get(), panMaximum, false);
    return hr != S_OK ? hr : largest(m_msRaster.Get(), msMaximum, true);
}

HRESULT PanSharpenGramSchmidtFunction::ScanRaster(IRaster* raster, LONG tile, Scan& scan) const
{
    const LONG n = BandCountOf(raster);
    LONG W = 0, H = 0;
    const auto props = Props(raster);
    ThrowIfFailed(props->get_Width(&W));
    ThrowIfFailed(props->get_Height(&H));
    const LONG tw = std::min(tile, W), th = std::min(tile, H);
    ComPtr<IPixelBlock> block;
    HRESULT hr = raster->CreatePixelBlock(MakePnt(tw, th).Get(), block.Put());
    if (FAILED(hr))
        return hr;
    scan.count = 0;
    std::vector<double> sums(static_cast<size_t>(n), 0.0);
    scan.maxima.assign(static_cast<size_t>(n), 0.0);
    SvdMatrix high(n, n), low(n, n);
    const PanSharpenGramSchmidt engine;
    for (LONG r = 0; r < (H + th - 1) / th; ++r)
        for (LONG c = 0; c < (W + tw - 1) / tw; ++c) {
            if (FAILED(hr = raster->Read(MakePnt(c * tw, r * th).Get(), block.Get())))
                return hr;
            SvdMatrix products(n, n);
            if (FAILED(hr = engine.AccumulateStats(block.Get(), scan.count, sums, scan.maxima, products)))
                return hr;
            for (LONG u = 0; u < n; ++u)
                for (LONG v = 0; v < n; ++v)
                    AccumulateSplit(products[u][v], high[u][v], low[u][v]);
        }
    scan.means.assign(static_cast<size_t>(n), 0.0);
    scan.covariance.Resize(n, n);
    if (scan.count > 0) {
        for (LONG i = 0; i < n; ++i)
            scan.means[i] = sums[i] / scan.count;
        for (LONG u = 0; u < n; ++u)
            for (LONG v = 0; v < n; ++v)
                scan.covariance[u][v] =
                    SplitCovariance(high[u][v], low[u][v], scan.count, scan.means[u], scan.means[v]);
    }
    return S_OK;
}

void PanSharpenGramSchmidtFunction::SetStatisticsOfSimulatedPan()
{
    double mean = 0.0;
    for (size_t i = 0; i < m_msMeans.size() && i < m_weights.size(); ++i)
        mean += m_msMeans[i] * m_weights[i];
    m_statistics[1] = mean;
    m_statistics[2] = m_gsMatrix.Rows() > 0 && m_gsMatrix[0][0] > 0.0 ? std::sqrt(m_gsMatrix[0][0]) : 0.0;
}

HRESULT PanSharpenGramSchmidtFunction::ComputeGramSchmidtMatrix()
{
    ClearCache(nullptr);
    m_statistics.resize(6, 0.0);
    HRESULT hr = ReadAccuratePanStats(m_panRaster.Get(), m_statistics[4], m_statistics[5]);
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE) {
        if (m_mode != ScannedStatistics)
            return S_FALSE;
        Scan scan;
        if (FAILED(hr = ScanRaster(m_panRaster.Get(), 2048, scan)))
            return hr;
        m_statistics[3] = scan.count;
        m_statistics[4] = scan.means[0];
        m_statistics[5] = scan.covariance[0][0] > 0.0 ? std::sqrt(scan.covariance[0][0]) : 0.0;
        m_panMaximum = scan.maxima[0];
    }
    if (FAILED(hr = ReadAccurateMSStats(m_msRaster.Get(), m_msMeans, m_msCovariance)))
        return hr;
    if (hr == S_FALSE) {
        if (m_mode != ScannedStatistics)
            return S_FALSE;
        Scan scan;
        if (FAILED(hr = ScanRaster(m_msRaster.Get(), 1024, scan)))
            return hr;
        m_msMeans = scan.means;
        m_msCovariance = scan.covariance;
        m_msMaximum = -1.0;
        for (double v : scan.maxima)
            m_msMaximum = std::max(m_msMaximum, v);
    }
    if (FAILED(hr = PanSharpenGramSchmidt().ComputeGramSchmidtMatrix(m_msCovariance, m_weights, m_gsMatrix)))
        return hr;
    SetStatisticsOfSimulatedPan();
    return S_OK;
}

HRESULT PanSharpenGramSchmidtFunction::EstimateWeightsUnlessGiven()
{
    ComPtr<IDoubleArray> given;
    LONG count = 0;
    if ((SUCCEEDED(m_gsArguments->get_Weights(given.Put())) && given && SUCCEEDED(given->get_Count(&count)) &&
         count > 0) ||
        m_accumulating)
        return S_OK;
    const LONG n = BandCountOf(m_msRaster.Get());
    m_weights.assign(static_cast<size_t>(n), n > 0 ? 1.0 / n : 0.0);
    if (const HRESULT hr = ComputeMSToPanWeights(); FAILED(hr))
        return hr;
    if (m_weights.empty() || !(std::accumulate(m_weights.begin(), m_weights.end(), 0.0) > 0.0))
        return E_FAIL;
    auto estimated = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    for (double w : m_weights)
        ThrowIfFailed(estimated->Add(w));
    return m_gsArguments->putref_Weights(estimated.Get());
}

HRESULT PanSharpenGramSchmidtFunction::ComputeMSToPanWeights()
{
    ClearCache(nullptr);
    const LONG n = BandCountOf(m_msRaster.Get());
    m_msToPanCovariances.assign(static_cast<size_t>(n), 0.0);
    LONG W = 0, H = 0;
    const auto panProps = Props(m_panRaster.Get());
    ThrowIfFailed(panProps->get_Width(&W));
    ThrowIfFailed(panProps->get_Height(&H));
    constexpr LONG tile = 1024;
    ComPtr<IPixelBlock> block;
    HRESULT hr = m_panRaster->CreatePixelBlock(MakePnt(tile, tile).Get(), block.Put());
    if (FAILED(hr))
        return hr;
    for (LONG r = 0; r < (H + tile - 1) / tile; ++r)
        for (LONG c = 0; c < (W + tile - 1) / tile; ++c) {
            const LONG savedMode = m_mode, savedMinimum = m_minimumWindow;
            m_minimumWindow = 0;
            m_accumulating = true;
            m_mode = ScannedStatistics;
            // A step that throws is answered here, so that the settings are restored: left
            // accumulating, every later Read would add to the statistics instead of sharpening.
            hr = GuardedCall([&] { return ReadSteps(MakePnt(c * tile, r * tile).Get(), m_panRaster.Get(), block.Get()); });
            m_mode = savedMode;
            m_minimumWindow = savedMinimum;
            m_accumulating = false;
            if (FAILED(hr))
                return hr;
        }
    // No Read of the pass got as far as the scan (no tile, or each ended before it): the
    // statistics were never made, and reading their count would run past the vector.
    if (m_statistics.size() < 6)
        return E_FAIL;
    const double count = m_statistics[0];
    if (count > 0)
        for (double& c : m_msToPanCovariances)
            c /= count;

    std::vector<double> w;
    if (FAILED(PanSharpenGramSchmidt().ComputeMSToPanWeights(m_msCovariance, m_msToPanCovariances, w))) {
        Matrix inverse(n, 0.0);
        for (LONG i = 0; i < n; ++i)
            for (LONG j = 0; j < n; ++j)
                inverse(i, j) = m_msCovariance.Rows() == n ? m_msCovariance[i][j] : 0.0;
        SvdMatrix solved(n, n);
        if (inverse.Inverse())
            for (LONG i = 0; i < n; ++i)
                for (LONG j = 0; j < n; ++j)
                    solved[i][j] = inverse(i, j);
        w = solved * m_msToPanCovariances;
    }
    for (double& v : w)
        v = std::max(v, 0.0);
    const double sum = std::accumulate(w.begin(), w.end(), 0.0);
    if (sum > 0.0)
        for (double& v : w)
            v /= sum;
    m_weights = w;
    if (FAILED(hr = PanSharpenGramSchmidt().ComputeGramSchmidtMatrix(m_msCovariance, m_weights, m_gsMatrix)))
        return hr;
    SetStatisticsOfSimulatedPan();
    return S_OK;
}

// ---- PanSharpenGramSchmidtFunctionArguments --------------------------------------------------------

HRESULT PanSharpenGramSchmidtFunctionArguments::putref_Weights(IDoubleArray* weights)
{
    return weights ? PutObject(c_weights, weights) : E_INVALIDARG;
}
