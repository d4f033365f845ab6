/*
 * Stretches each plane of a pixel block in place, from its band's input range to one shared output
 * range, optionally bent by a gamma. Filter sends a plane through a cached table or a
 * pixel-by-pixel pass, and both take their arithmetic from the Mapping that MappingOf builds out
 * of the current parameters. Tables hold finished results, so a setter that changes a parameter
 * must clear them. Band ranges have to be set before Filter can work; the gamma flag and output
 * range have defaults and may be set before or after.
 */
#include "platform/raster/GammaFilter.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/ValueTable.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>

namespace {

HRESULT ReadDoubles(IDoubleArray* array, std::vector<double>* values)
{
    LONG count = 0;
    HRESULT hr = array->get_Count(&count);
    // A negative count gives an empty vector instead of a huge size.
    values->assign(static_cast<size_t>(std::max<LONG>(count, 0)), 0.0);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i)
        hr = array->get_Element(i, &(*values)[static_cast<size_t>(i)]);
    return hr;
}

bool AllFinite(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

template <class Tag>
void MapPixels(const GammaFilter::Mapping& mapping, void* pixels, size_t count)
{
    using Value = typename Tag::Value;
    Value* values = static_cast<Value*>(pixels);
    for (size_t n = 0; n < count; ++n)
        values[n] = StorePixel<Tag>(mapping(static_cast<double>(values[n])));
}

}  // namespace

double GammaFilter::Mapping::operator()(double value) const
{
    // A band without spread would divide by zero below, so it becomes a step at minimum.
    if (!(maximum > minimum))
        return value <= minimum ? from : to;
    // Values outside the range land on from or to. With range 0 to 100, inverseGamma 0.5 and
    // output 0 to 255, the value 25 gives t = 0.25, then 0.5, then 127.5.
    double t = std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
    if (inverseGamma != 1.0)
        t = std::pow(t, inverseGamma);
    return from + (to - from) * t;
}

// Gammas that can bend a stretch: finite and above zero (a gamma of 0 divides by zero).
bool GammaFilter::UsableGammas(const std::vector<double>& gammas)
{
    return AllFinite(gammas) && std::all_of(gammas.begin(), gammas.end(), [](double g) { return g > 0.0; });
}

HRESULT GammaFilter::SetBandRanges(IDoubleArray* minimums, IDoubleArray* maximums, IDoubleArray* gammas)
{
    if (!minimums || !maximums || !gammas)
        return E_POINTER;
    return GuardedCall([&] {
        std::vector<double> low, high, gamma;
        ThrowIfFailed(ReadDoubles(minimums, &low));
        ThrowIfFailed(ReadDoubles(maximums, &high));
        ThrowIfFailed(ReadDoubles(gammas, &gamma));
        // Surplus gammas are accepted, but must be usable too while gammas are applied.
        if (low.empty() || low.size() != high.size() || gamma.size() < low.size() || !AllFinite(low) ||
            !AllFinite(high) || (m_useGamma && !UsableGammas(gamma)))
            return E_INVALIDARG;
        // Members change only after every check has passed, so a rejected call keeps the earlier
        // ranges and tables.
        m_minimums = std::move(low);
        m_maximums = std::move(high);
        m_gammas = std::move(gamma);
        m_tables.clear();
        return S_OK;
    });
}

HRESULT GammaFilter::put_UseGamma(LONG useGamma)
{
    // An empty gamma list passes, so the flag may be set first; SetBandRanges then checks the
    // gammas it gets.
    if (useGamma != 0 && !UsableGammas(m_gammas))
        return E_INVALIDARG;
    m_useGamma = useGamma != 0;
    m_tables.clear();
    return S_OK;
}

HRESULT GammaFilter::SetOutputRange(double from, double to)
{
    if (!std::isfinite(from) || !std::isfinite(to))
        return E_INVALIDARG;
    m_from = from;
    m_to = to;
    m_tables.clear();
    return S_OK;
}

HRESULT GammaFilter::get_BandCount(LONG* count)
{
    return GetOut(static_cast<LONG>(m_minimums.size()), count);
}

GammaFilter::Mapping GammaFilter::MappingOf(LONG band) const
{
    // Planes past the last band reuse its parameters: with one band set, plane 2 takes index 0.
    // The ranges must not be empty, or size() - 1 wraps around; Filter checks this first.
    const size_t b = std::min(static_cast<size_t>(band), m_minimums.size() - 1);
    return {m_minimums[b], m_maximums[b], m_useGamma ? 1.0 / m_gammas[b] : 1.0, m_from, m_to};
}

const std::vector<std::byte>& GammaFilter::TableOf(LONG band, rstPixelType type)
{
    std::vector<std::byte>& table = m_tables[{band, type}];
    // An empty entry is one not built yet, either just inserted or left by a failed build.
    if (table.empty())
        VisitRealPixelType(type, [&](auto tag) {
            using Tag = decltype(tag);
            if constexpr (value_table::c_tabulated<Tag>)
                table = value_table::Tabulate<Tag>(MappingOf(band));
            return S_OK;
        });
    return table;
}

HRESULT GammaFilter::Filter(IPnt*, IPixelBlock* block)
{
    if (m_minimums.empty())
        return QueryTo<IPixelBlock3>(block) ? E_PENDING : E_INVALIDARG;
    return value_table::ForEachRealPlane(block, [&](LONG plane, const PlaneView& view, auto tag) {
        using Tag = decltype(tag);
        if constexpr (value_table::c_tabulated<Tag>)
            value_table::LookUp<Tag>(TableOf(plane, view.type), view.pixels, view.PixelCount());
        else
            MapPixels<Tag>(MappingOf(plane), view.pixels, view.PixelCount());
    });
}

TOVI_PLATFORM_CLASS(CLSID_GammaFilter, GammaFilter)
