/*
 * Binds a raster to the raster core's speckle filter. BindOwn opens the input first, then
 * ReadParameters copies the arguments into the members, then CreateFilter builds a filter from
 * those members and attaches it. The order matters: CreateFilter sees the arguments only through
 * the members. Numeric arguments out of range are replaced by defaults on the way, while a bad
 * filter size, type or noise model fails the Bind.
 */
#include "functions/enhance/SpeckleFunction.h"

#include "platform/raster/KeyProperties.h"
#include "runtime/QueryOptional.h"

#include <iterator>

namespace {

// *field takes what get reads, or fallback when the read fails or outOfRange(value) holds.
template <class T, class Get, class OutOfRange>
void ReadOr(Get&& get, T fallback, OutOfRange&& outOfRange, T* field)
{
    // The range test runs only after a successful read, and the field is written in either case,
    // so no value of an earlier Bind survives. NaN compares false with 0 in both range tests and
    // is therefore kept.
    T value = fallback;
    *field = FAILED(get(&value)) || outOfRange(value) ? fallback : value;
}

bool AtMostZero(double value) { return value <= 0.0; }
bool BelowZero(double value) { return value < 0.0; }
// For the enumerations, which are not range-checked while being read: CreateFilter checks the size
// itself and leaves type and noise model to the filter's setters.
template <class T>
bool Never(T) { return false; }

}  // namespace

// ---- SpeckleFunction ------------------------------------------------------------------------------

SpeckleFunction::SpeckleFunction(IUnknown* outer) : PixelFilterFunction(outer, toviGravonVersion5, TextsOfRow{})
{
    m_invalidKeyProperties.assign(1, String(RasterDB::c_name_DataType));
}

HRESULT SpeckleFunction::BindOwn(IUnknown* arguments)
{
    // Tested before the arguments are looked at, so E_PENDING takes precedence over any error in
    // them.
    if (!m_helper)
        return E_PENDING;
    return BindWith<ISpeckleFunctionArguments>(arguments, [&](ISpeckleFunctionArguments* typed) {
        ComPtr<IUnknown> raster;
        typed->get_Raster(raster.Put());
        const HRESULT hr = BindFilteredInput(raster.Get());
        if (FAILED(hr))
            return hr;
        // Reached only with an input bound; a refused raster leaves the parameter members as they
        // were.
        ReadParameters(typed);
        return CreateFilter();
    });
}

void SpeckleFunction::ReadParameters(ISpeckleFunctionArguments* a)
{
    ReadOr([&](auto* v) { return a->get_FilterType(v); }, toviSpeckleLee, Never<toviSpeckleFilterType>, &m_filterType);
    ReadOr([&](auto* v) { return a->get_FilterSize(v); }, toviSpeckle3x3, Never<toviSpeckleFilterKernel>, &m_filterSize);
    ReadOr([&](auto* v) { return a->get_NoiseModel(v); }, toviSpeckleMultiplicative, Never<toviSpeckleNoiseModel>,
           &m_noiseModel);
    // Zero is out of range here, so a variance of 0 becomes 0.25, whereas the additive mean and
    // damping factor below accept 0.
    ReadOr([&](auto* v) { return a->get_NoiseVariance(v); }, 0.25, AtMostZero, &m_noiseVariance);
    ReadOr([&](auto* v) { return a->get_MultiplicativeNoiseMean(v); }, 1.0, AtMostZero, &m_multiplicativeNoiseMean);
    ReadOr([&](auto* v) { return a->get_AdditiveNoiseMean(v); }, 0.0, BelowZero, &m_additiveNoiseMean);
    ReadOr([&](auto* v) { return a->get_NLooks(v); }, LONG{1}, [](LONG v) { return v <= 0; }, &m_looks);
    ReadOr([&](auto* v) { return a->get_DampFactor(v); }, 1.0, BelowZero, &m_dampFactor);
}

HRESULT SpeckleFunction::CreateFilter()
{
    // The sizes are indexes into the table: any other would read past it.
    if (m_filterSize < 0 || m_filterSize >= static_cast<LONG>(std::size(sc_FilterSizes)))
        return E_INVALIDARG;
    ComPtr<ISpeckleFilter> filter;
    HRESULT hr = MakeFilter(CLSID_SpeckleFilter, &filter);
    if (SUCCEEDED(hr))
        hr = filter->put_FilterType(m_filterType);
    // The same side serves both directions: FilterSize 2 gives a window of 7 x 7.
    if (SUCCEEDED(hr))
        hr = filter->SetSize(sc_FilterSizes[m_filterSize], sc_FilterSizes[m_filterSize]);
    if (SUCCEEDED(hr))
        hr = filter->put_NoiseModel(m_noiseModel);
    // A filter that refuses its type, size or noise model would filter by one the caller never
    // gave: its refusal fails the Bind.
    if (FAILED(hr))
        return hr;
    // ReadParameters has already put defaults in place of out-of-range values, so 0 looks arrives
    // here as 1.
    filter->put_NoiseVariance(m_noiseVariance);
    filter->put_AdditiveNoiseMean(m_additiveNoiseMean);
    filter->put_MultiplicativeNoiseMean(m_multiplicativeNoiseMean);
    filter->put_NLooks(m_looks);
    filter->put_DampFactor(m_dampFactor);
    // A filter without IPixelFilter leaves the raster unfiltered.
    return AttachFilter(QueryOptional<IPixelFilter>(filter.Get()).Get());
}
