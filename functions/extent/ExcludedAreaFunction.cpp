#include "functions/extent/ExcludedAreaFunction.h"

#include "functions/extent/ExcludedAreaKernels.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <cfloat>
#include <numeric>
#include <optional>

namespace {

constexpr LONG c_defaultBitDepth = ExcludedAreaFunctionArguments::c_defaultBitDepth;
// 2^d - 1 must fit the 32-bit signed integer the value range has always been held in.
constexpr LONG c_maximumBitDepth = 31;

// The lower edge of the first bin at which the running count, from the bottom (or the top),
// reaches share of the total; none when it never does.
std::optional<double> EdgeReaching(const std::vector<double>& counts, double share, bool fromTop, double minimum,
                                   double binWidth)
{
    double left = share;
    for (size_t i = 0; i < counts.size(); ++i) {
        const size_t k = fromTop ? counts.size() - 1 - i : i;
        left -= counts[k];
        if (left <= 0)
            return minimum + static_cast<double>(k) * binWidth;
    }
    return std::nullopt;
}

}  // namespace

ExcludedAreaFunction::ExcludedAreaFunction(IUnknown* outer)
    : FunctionClass(outer, toviGravonVersion4, TextsOfRow{}),
      m_thresholds{DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX}
{
    m_invalidKeyProperties.push_back(String(RasterDB::c_name_CloudCover));
}

HRESULT ExcludedAreaFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IExcludedAreaFunctionArguments>(arguments, [&](IExcludedAreaFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;
        typed->get_WhiteThreshold(&m_thresholds[White]);
        typed->get_BlackThreshold(&m_thresholds[Black]);
        typed->get_RedThreshold(&m_thresholds[Red]);
        typed->get_GreenThreshold(&m_thresholds[Green]);
        typed->get_BlueThreshold(&m_thresholds[Blue]);
        typed->get_CyanThreshold(&m_thresholds[Cyan]);
        typed->get_MagitaThreshold(&m_thresholds[Magenta]);
        typed->get_YellowThreshold(&m_thresholds[Yellow]);
        typed->get_LowHistogramThreshold(&m_lowHistogram);
        typed->get_HighHistogramThreshold(&m_highHistogram);
        LONG depth = c_defaultBitDepth;
        typed->get_PixelBitDepth(&depth);
        if (depth < 1 || depth > c_maximumBitDepth)
            return E_INVALIDARG;
        m_maximumValue = static_cast<double>((std::int64_t{1} << depth) - 1);
        if (m_maximumValue != 255.0)
            for (double& threshold : m_thresholds)
                threshold *= m_maximumValue / 255.0;
        return S_OK;
    });
}

std::vector<ExcludedAreaFunction::Cuts> ExcludedAreaFunction::HistogramCuts(IRasterBandCollection* bands,
                                                                           HRESULT asked, LONG planes) const
{
    std::vector<Cuts> cuts(static_cast<size_t>(planes), Cuts{0.0, m_maximumValue});
    ThrowIfFailed(asked);
    for (LONG i = 0; i < planes; ++i) {
        // The raster the helper made holds the block's bands in its planes' order: indexed by
        // the input's band numbers instead, a selection would take the wrong band's histogram, or
        // find none and fail the read.
        ComPtr<IRasterBand> band;
        ComPtr<IRasterBandImpl> impl;
        ThrowIfFailed(bands->Item(i, band.Put()));
        ThrowIfFailed(RequireInterface(band.Get(), &impl));
        VARIANT_BOOL has = VARIANT_FALSE;
        ComPtr<IRasterHistogram> histogram;
        if (FAILED(impl->HasHistogram(&has)) || !has || FAILED(impl->get_Histogram(histogram.Put())) || !histogram)
            continue;
        Variant countsValue;
        if (FAILED(histogram->get_Counts(&countsValue)) || countsValue.vt != (VT_ARRAY | VT_R8))
            continue;
        const std::vector<double> counts = VectorFromVariant<double>(countsValue, {VT_R8});
        ComPtr<IRasterHistogramImpl> bins;
        ThrowIfFailed(RequireInterface(histogram.Get(), &bins));
        LONG binCount = 0;
        double minimum = 0, maximum = 0;
        ThrowIfFailed(bins->QueryBinInfo(&binCount, &minimum, &maximum));
        // No bin leaves both cuts as they are; a histogram with fewer counts than bins is not
        // read past its counts.
        if (binCount <= 0 || static_cast<size_t>(binCount) > counts.size())
            continue;
        const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
        const double width = (maximum - minimum) / binCount;
        const std::vector<double> used(counts.begin(), counts.begin() + binCount);
        if (m_lowHistogram > 0)
            cuts[static_cast<size_t>(i)].low =
                EdgeReaching(used, m_lowHistogram * total / 100, false, minimum, width).value_or(0.0);
        if (m_highHistogram < 100)
            cuts[static_cast<size_t>(i)].high =
                EdgeReaching(used, total + m_highHistogram / -100 * total, true, minimum, width).value_or(m_maximumValue);
    }
    return cuts;
}

HRESULT ExcludedAreaFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    using namespace excluded_area;
    return GuardedRead(topLeft, raster, block, m_helper != nullptr, {}, [&] {
        ComPtr<IRaster> toRead;
        HRESULT hr = m_helper->CreateRaster(nullptr, raster, nullptr, toRead.Put());
        if (FAILED(hr) || FAILED(hr = m_helper->Read(topLeft, toRead.Get(), raster, block)))
            return hr;
        // Asked for in every mode, so that an odd answer is reported; only the histogram cuts need
        // the bands, and fail without them.
        ComPtr<IRasterBandCollection> bands;
        const HRESULT asked = RequireInterfaceQuietRefusal(toRead.Get(), &bands);
        LONG planeCount = 0;
        ThrowIfFailed(block->get_Planes(&planeCount));
        // The cuts are found before the block lends its planes, and even when no pixel can fall
        // outside them, so that an input whose bands cannot be asked for their histograms fails
        // the same for every pair of cuts and whatever the block.
        const bool histogramMode = m_lowHistogram >= 0 && m_highHistogram >= 0;
        std::vector<Cuts> cuts;
        if (histogramMode && planeCount > 0)
            cuts = HistogramCuts(bands.Get(), asked, planeCount);
        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(RequireInterface(block, &planes));
        // Every plane is tested in the first plane's type: a caller's narrower later plane would be
        // read past its end.
        if (PlanesOfFirstType(planes.Get(), planeCount) != S_OK)
            return E_NOTIMPL;
        std::vector<PlaneView> views(static_cast<size_t>(std::max(planeCount, LONG{0})));
        for (LONG j = 0; j < planeCount; ++j)
            ThrowIfFailed(GetPlaneView(planes.Get(), j, &views[static_cast<size_t>(j)]));
        if (views.empty())
            return S_OK;
        const rstPixelType type = views[0].type;
        const size_t count = views[0].PixelCount();
        const auto bytes = static_cast<LONG>(views[0].MaskBytes());
        std::vector<BYTE> keep(views[0].MaskBytes());

        if (histogramMode) {
            if (m_lowHistogram == 0 && m_highHistogram == 100)
                return S_OK;
            for (size_t j = 0; j < views.size(); ++j) {
                std::fill(keep.begin(), keep.end(), BYTE{0});
                VisitRealPixelType(type, [&](auto tag) {
                    using T = typename decltype(tag)::Value;
                    Exclude(static_cast<const T*>(views[j].pixels), cuts[j].low, cuts[j].high, keep.data(), count);
                    return S_OK;
                });
                BasicFunction::IntersectMask(views[j].mask, keep.data(), bytes);
            }
            return S_OK;
        }

        const double half = (m_maximumValue + 1) / 2;
        const ColourBounds bounds{m_thresholds[Red] - half,     m_thresholds[Green] - half, m_thresholds[Blue] - half,
                                  m_thresholds[Cyan] - half,    m_thresholds[Magenta] - half,
                                  m_thresholds[Yellow] - half, m_thresholds[Black],        m_thresholds[White]};
        VisitRealPixelType(type, [&](auto tag) {
            using T = typename decltype(tag)::Value;
            const T* red = static_cast<const T*>(views[0].pixels);
            if (views.size() == 1) {
                Exclude(red, bounds.black, bounds.white, keep.data(), count);
                return S_OK;
            }
            const T* green = static_cast<const T*>(views[1].pixels);
            const T* blue = views.size() > 2 ? static_cast<const T*>(views[2].pixels) : green;
            Exclude(red, green, blue, bounds, keep.data(), count);
            return S_OK;
        });
        for (PlaneView& view : views)
            BasicFunction::IntersectMask(view.mask, keep.data(), bytes);
        return S_OK;
    });
}
