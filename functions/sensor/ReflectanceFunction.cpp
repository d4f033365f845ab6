#include "functions/sensor/ReflectanceFunction.h"

#include "model/ValidPixels.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/AFClone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <type_traits>

namespace {

// The input read on the grid of the raster being read, in its own pixel type and NoData.
constexpr LONG c_referenceProperties = 12;
constexpr double c_radiansPerDegree = 0.017453292519943295;
constexpr double c_pi = 3.14159265358979323846;
constexpr double c_notGiven = std::numeric_limits<double>::quiet_NaN();

bool SameName(LPCWSTR a, LPCWSTR b) { return a && _wcsicmp(a, b) == 0; }

// A key property as a double: false, *value untouched, when it is empty or no finite number. A
// NaN or infinite elevation, bias or irradiance taken as given would turn every pixel of the band
// into NaN, written as the scaled maximum by a Bind that reported the input calibrated.
bool Number(const VARIANT& property, double* value)
{
    Variant number;
    if (property.vt == VT_EMPTY || FAILED(VariantChangeType(&number, &property, 0, VT_R8)) ||
        !std::isfinite(number.dblVal))
        return false;
    *value = number.dblVal;
    return true;
}

bool BandNumber(IRasterKeyProperties* keys, LPCWSTR name, LONG band, double* value)
{
    Variant property;
    keys->GetBandProperty(name, band, &property);
    return Number(property, value);
}

// Element band of an argument array; NaN when there is no array or no such element.
double Element(IDoubleArray* values, LONG band)
{
    LONG count = 0;
    double value = c_notGiven;
    if (values && SUCCEEDED(values->get_Count(&count)) && band < count)
        values->get_Element(band, &value);
    return value;
}

ComPtr<IDoubleArray> ArrayArgument(IRasterFunctionArguments* arguments, LPCWSTR name)
{
    Variant value;
    if (!arguments || arguments->GetValue(name, &value) != S_OK || value.vt != VT_UNKNOWN)
        return nullptr;
    return QueryTo<IDoubleArray>(value.punkVal);
}

// Month and day of the month of an OLE date (days since 30 December 1899; the fraction is the time
// of day on either side of that day, so -1.5 is noon of 29 December).
void MonthAndDay(double date, short* month, short* day)
{
    using namespace std::chrono;
    const year_month_day ymd{sys_days{year{1899} / December / 30} + days{static_cast<int>(std::trunc(date))}};
    *month = static_cast<short>(static_cast<unsigned>(ymd.month()));
    *day = static_cast<short>(static_cast<unsigned>(ymd.day()));
}

template <class Out>
TOVI_KERNEL_INLINE typename Out::Value Store(double value)
{
    if constexpr (Out::isInteger)
        return StorePixel<Out>(std::floor(value + 0.5));
    else
        return StorePixel<Out>(value);
}

// The valid pixels of one band converted: one instance per pair of output and input element
// types (AtCor2 for 64-bit float outputs), so that the pixel loop holds no type dispatch.
template <class Out, class In>
TOVI_KERNEL_TARGETS void AtCor(const typename In::Value* in, typename Out::Value* out, const BYTE* mask, LONG count,
                               ReflectanceConversion conversion)
{
    valid_pixels::ForValid(mask, count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        out[n] = Store<Out>(conversion(static_cast<double>(in[n])));
    });
}

// A digital number as it is, in the output's type: an integer keeps its low-order bits, a floating
// value is truncated toward zero into an integer type (NaN, and values beyond 64 bits, give 0).
template <class Out, class In>
typename Out::Value PlainValue(typename In::Value value)
{
    using To = typename Out::Value;
    if constexpr (std::is_floating_point_v<To> || std::is_integral_v<typename In::Value>)
        return static_cast<To>(value);
    else
        return static_cast<To>(static_cast<std::uint64_t>(integer_store::TruncateOrLowest<std::int64_t>(value)));
}

// The valid pixels of an input plane copied into the output plane by PlainValue.
HRESULT CopyPlane(rstPixelType inputType, const void* in, const PlaneView& out, const BYTE* mask)
{
    const auto count = static_cast<LONG>(out.PixelCount());
    // A block of 1-, 2- or 4-bit pixels holds a byte per pixel and takes its values as unsigned
    // 8-bit ones, not held to its bit range.
    return VisitRealPixelTypes(ElementType(out.type), inputType, [&](auto outTag, auto inTag) {
        using Out = decltype(outTag);
        using In = decltype(inTag);
        const auto* from = static_cast<const typename In::Value*>(in);
        auto* to = static_cast<typename Out::Value*>(out.pixels);
        valid_pixels::ForValid(mask, count, [&](LONG n) { to[n] = PlainValue<Out, In>(from[n]); });
        return S_OK;
    });
}

// The same conversion into 64-bit floats, one instance per input element type.
template <class In>
void AtCor2(const typename In::Value* in, double* out, const BYTE* mask, LONG count, ReflectanceConversion conversion)
{
    AtCor<PixelTag<PT_DOUBLE>, In>(in, out, mask, count, conversion);
}

HRESULT CalibratePlane(rstPixelType inputType, const void* in, const PlaneView& out, const BYTE* mask,
                       const ReflectanceConversion& conversion)
{
    const auto count = static_cast<LONG>(out.PixelCount());
    // A block of 1-, 2- or 4-bit pixels holds a byte per pixel and takes its values as unsigned
    // 8-bit ones, not held to its bit range.
    return VisitRealPixelTypes(ElementType(out.type), inputType, [&](auto outTag, auto inTag) {
        using Out = decltype(outTag);
        using In = decltype(inTag);
        if constexpr (std::is_same_v<typename Out::Value, double>)
            AtCor2<In>(static_cast<const typename In::Value*>(in), static_cast<double*>(out.pixels), mask, count,
                       conversion);
        else
            AtCor<Out, In>(static_cast<const typename In::Value*>(in), static_cast<typename Out::Value*>(out.pixels),
                           mask, count, conversion);
        return S_OK;
    });
}

}  // namespace

ReflectanceFunction::ReflectanceFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion5, TextsOfRow{}) {}

double ReflectanceFunction::calcSunDist(short month, short day)
{
    const auto n = static_cast<LONG>((month - 1) * 30.36 + day);
    return 1.0 - 0.01674 * std::cos(0.0172 * (n - 4));
}

HRESULT ReflectanceFunction::BindOwn(IUnknown* argument)
{
    if (!argument)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IReflectanceFunctionArguments2> arguments = QueryTo<IReflectanceFunctionArguments2>(argument);
        ComPtr<IUnknown> input(argument);
        if (arguments)
            arguments->get_Raster(input.Put());
        ComPtr<IRaster> raster;
        HRESULT hr = BasicFunction::Open(input.Get(), raster.Put());
        if (FAILED(hr))
            return hr;
        if (!raster)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        hr = BindInput(raster.Get(), c_referenceProperties, true, &info, &m_inputPixelType);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(info->get_BandCount(&m_bandCount));
        // An undecided output type is decided by the first input bound: a later input keeps it.
        if (m_pixelType == PT_UNKNOWN)
            m_pixelType = m_inputPixelType;
        const bool narrow = m_pixelType <= PT_CHAR;
        m_outputScale = narrow ? 255.0 : 50000.0;
        m_outputOffset = narrow ? 0.0 : 5000.0;
        // Bound to this input from here on: a later refusal leaves it bound, uncalibrated.
        m_arguments = ComPtr<IUnknown>(argument);
        m_valid = 1;

        ComPtr<IRasterKeyProperties> keys = BasicFunction::KeyPropertiesOf(raster.Get());
        if (!keys)
            return E_FAIL;
        if (arguments) {
            arguments->get_Albedo(&m_albedo);
            arguments->get_SunElevation(&m_sunElevation);
        }
        // Albedo output is float from here on, also for later Binds without albedo.
        if (m_albedo)
            m_pixelType = PT_FLOAT;
        ThrowIfFailed(info->put_PixelType(m_pixelType));
        if (FAILED(hr = ReadSunElevation(keys.Get())))
            return hr;
        if (FAILED(hr = InitReflectanceFactors(keys.Get(), QueryTo<IRasterFunctionArguments>(arguments.Get()).Get())))
            return hr;
        if (hr == S_FALSE && FAILED(hr = InitRadianceFactors(keys.Get(), arguments.Get())))
            return hr;
        m_calibrated = true;
        hr = CalcPostStatsHisto(info.Get());
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT ReflectanceFunction::ReadSunElevation(IRasterKeyProperties* keys)
{
    if (m_sunElevation == DBL_MAX) {
        Variant property;
        keys->GetProperty(RasterDB::c_name_SunElevation, &property);
        if (!Number(property, &m_sunElevation))
            return E_FAIL;
    }
    // An elevation given that is no finite number is refused as a missing one is (see Number).
    if (!std::isfinite(m_sunElevation))
        return E_FAIL;
    // Taken anew on every Bind, also for the horizon: a sine kept from an earlier input would
    // make the result depend on what was bound before.
    m_sinSunElevation = std::sin(m_sunElevation * c_radiansPerDegree);
    return S_OK;
}

HRESULT ReflectanceFunction::InitReflectanceFactors(IRasterKeyProperties* keys, IRasterFunctionArguments* arguments)
{
    using Rows = ReflectanceFunctionArguments;
    const ComPtr<IDoubleArray> biases = ArrayArgument(arguments, Rows::c_reflectanceBiasRow.name);
    const ComPtr<IDoubleArray> gains = ArrayArgument(arguments, Rows::c_reflectanceGainRow.name);
    m_reflectanceBias.assign(static_cast<size_t>(m_bandCount), c_notGiven);
    m_reflectanceGain.assign(static_cast<size_t>(m_bandCount), c_notGiven);
    for (LONG b = 0; b < m_bandCount; ++b) {
        double& bias = m_reflectanceBias[b];
        double& gain = m_reflectanceGain[b];
        bias = Element(biases.Get(), b);
        if (std::isnan(bias) && !BandNumber(keys, RasterDB::c_name_ReflectanceBias, b, &bias))
            return S_FALSE;
        gain = Element(gains.Get(), b);
        // A gain of the arguments that cannot scale anything gives way to the input's own.
        if (!(gain > 0.0) && !BandNumber(keys, RasterDB::c_name_ReflectanceGain, b, &gain))
            return S_FALSE;
        // A gain that is no number counts as none, like one at most 0: taken, it would turn every
        // pixel of the band into NaN, written as the scaled maximum (65535) by a Bind that
        // reported the input calibrated.
        if (!(gain > 0.0))
            return S_FALSE;
    }
    m_useReflectanceCoefficients = true;
    return S_OK;
}

HRESULT ReflectanceFunction::ReadSunDistance(IRasterKeyProperties* keys, double* distance)
{
    Variant property;
    keys->GetProperty(RasterDB::c_name_SunDistance, &property);
    // A distance that is no finite number counts as none (see Number).
    if (property.vt == VT_R8 && std::isfinite(property.dblVal)) {
        *distance = property.dblVal;
        return S_OK;
    }
    // A date beyond the calendar's years 100 to 9999 (a NaN included) is no date: a date already
    // held as one is not checked by its conversion, and its day count would not fit an integer.
    constexpr double c_firstDate = -657434.0, c_lastDate = 2958466.0;
    Variant date, acquired;
    keys->GetProperty(RasterDB::c_name_AcquisitionDate, &acquired);
    if (acquired.vt == VT_EMPTY || FAILED(VariantChangeType(&date, &acquired, 0, VT_DATE)) ||
        !(date.date >= c_firstDate && date.date < c_lastDate))
        return RasterUtil::ChainError(RASTER_E_NO_SUN_DISTANCE, IID_IRasterFunction, m_name.c_str());
    short month = 0, day = 0;
    MonthAndDay(date.date, &month, &day);
    *distance = calcSunDist(month, day);
    return S_OK;
}

HRESULT ReflectanceFunction::InitRadianceFactors(IRasterKeyProperties* keys, IReflectanceFunctionArguments* arguments)
{
    m_reflectanceBias.clear();
    m_reflectanceGain.clear();
    m_useReflectanceCoefficients = false;
    double distance = 0.0;
    HRESULT hr = ReadSunDistance(keys, &distance);
    if (FAILED(hr))
        return hr;
    const double k = distance * distance * c_pi;
    const double cosZ = std::cos((90.0 - m_sunElevation) * c_radiansPerDegree);
    ComPtr<IDoubleArray> gains, biases;
    if (arguments) {
        arguments->get_RadianceGainValues(gains.Put());
        arguments->get_RadianceBiasValues(biases.Put());
    }
    m_radianceBias.assign(static_cast<size_t>(m_bandCount), c_notGiven);
    m_radianceGain.assign(static_cast<size_t>(m_bandCount), c_notGiven);
    m_atcorFactor.assign(static_cast<size_t>(m_bandCount), c_notGiven);
    for (LONG b = 0; b < m_bandCount; ++b) {
        double& bias = m_radianceBias[b];
        double& gain = m_radianceGain[b];
        bias = Element(biases.Get(), b);
        if (std::isnan(bias)) {
            bias = 0.0;
            BandNumber(keys, RasterDB::c_name_RadianceBias, b, &bias);
        }
        gain = Element(gains.Get(), b);
        if (std::isnan(gain) && !BandNumber(keys, RasterDB::c_name_RadianceGain, b, &gain))
            return E_FAIL;
        double irradiance = 0.0;
        // A gain that is no number is refused as one at most 0 is (see the reflectance gains).
        if (!(gain > 0.0) || !BandNumber(keys, RasterDB::c_name_SolarIrradiance, b, &irradiance))
            return E_FAIL;
        m_atcorFactor[b] = k / (cosZ * irradiance);
    }
    return S_OK;
}

ReflectanceConversion ReflectanceFunction::InitLocalGainBiasAtcorArrays(LONG band) const
{
    ReflectanceConversion conversion;
    conversion.albedo = m_albedo != 0;
    conversion.scale = m_outputScale;
    conversion.offset = m_outputOffset;
    if (m_useReflectanceCoefficients) {
        conversion.gain = m_reflectanceGain[band];
        conversion.bias = m_reflectanceBias[band];
        conversion.factor = m_sinSunElevation == 0.0 ? 1.0 : 1.0 / m_sinSunElevation;
    } else {
        conversion.gain = m_radianceGain[band];
        conversion.bias = m_radianceBias[band];
        conversion.factor = m_atcorFactor[band];
    }
    return conversion;
}

HRESULT ReflectanceFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    auto any = [](IPixelBlock3*, const BlockShape&) { return S_OK; };
    return ReadBandForBand(topLeft, raster, block, m_valid != 0, {.unbound = E_FAIL}, {.inputType = m_inputPixelType}, any,
                           [&](const PlaneView& out, const InputPlane& in, LONG band) {
                               if (!m_calibrated)
                                   return CopyPlane(m_inputPixelType, in.pixels, out, in.mask);
                               // A block of more planes than the input has bands would take
                               // coefficients from past the end of the per-band arrays.
                               if (band < 0 || band >= m_bandCount)
                                   return E_INVALIDARG;
                               return CalibratePlane(m_inputPixelType, in.pixels, out, in.mask,
                                                     InitLocalGainBiasAtcorArrays(band));
                           });
}

HRESULT ReflectanceFunction::CalcPostStatsHisto(IRasterInfo* info)
{
    ComPtr<IRasterInfo2> info2 = QueryTo<IRasterInfo2>(info);
    if (!info2)
        return E_FAIL;
    LONG bands = 0;
    ThrowIfFailed(info->get_BandCount(&bands));
    // Only bands the coefficients were made for: past them the per-band arrays hold nothing.
    for (LONG b = 0; b < bands && b < m_bandCount; ++b) {
        const HRESULT hr = DeriveBandStatistics(info2.Get(), b);
        if (hr != S_OK) {
            if (FAILED(hr))
                return hr;
            // The bands before b keep the statistics derived for them.
            const double maximum = m_inputPixelType > PT_CHAR ? 55000.0 : 255.0;
            ThrowIfFailed(BasicFunction::PutMinimumMaximum(info, m_albedo ? -0.1 : 0.0, m_albedo ? 1.0 : maximum, b));
            return S_FALSE;
        }
    }
    return S_OK;
}

HRESULT ReflectanceFunction::DeriveBandStatistics(IRasterInfo2* info, LONG band)
{
    ComPtr<IRasterHistogram> histogram;
    if (info->get_Histogram(band, histogram.Put()) != S_OK || !histogram)
        return S_FALSE;
    ComPtr<IUnknown> clone;
    ThrowIfFailed(DeepClone(histogram.Get(), clone.Put()));
    ComPtr<IRasterHistogram> copy = QueryTo<IRasterHistogram>(clone.Get());
    ComPtr<IRasterHistogramImpl> impl = QueryTo<IRasterHistogramImpl>(clone.Get());
    if (!copy || !impl)
        return E_FAIL;
    LONG bins = 0;
    double lo = 0.0, hi = 0.0;
    if (impl->QueryBinInfo(&bins, &lo, &hi) != S_OK || bins < 1)
        return S_FALSE;
    Variant countsValue;
    if (copy->get_Counts(&countsValue) != S_OK || countsValue.vt != (VT_ARRAY | VT_R8))
        return S_FALSE;
    const std::vector<double> counts = VectorFromVariant<double>(countsValue, {VT_R8});
    if (counts.size() < static_cast<size_t>(bins))
        return S_FALSE;

    const ReflectanceConversion conversion = InitLocalGainBiasAtcorArrays(band);
    std::vector<double> converted(static_cast<size_t>(bins));
    for (LONG i = 0; i < bins; ++i) {
        converted[i] = conversion((i + 0.5) * (hi - lo) / bins + lo);
        // Coefficients that give no finite albedo (an irradiance of 0, say) leave nothing to bin:
        // an infinite or NaN centre would give bins of infinite width and a bin index whose
        // conversion is undefined.
        if (!std::isfinite(converted[i]))
            return S_FALSE;
    }
    const auto [lowest, highest] = std::minmax_element(converted.begin(), converted.end());
    const double newLo = *lowest, newHi = *highest;
    if (newLo == newHi)
        return S_FALSE;
    const double width = (newHi - newLo) / bins;
    std::vector<double> rebinned(static_cast<size_t>(bins), 0.0);
    for (LONG i = 0; i < bins; ++i) {
        const auto k = static_cast<LONG>((converted[i] - newLo) / width);
        rebinned[std::min(k, bins - 1)] += counts[i];
    }
    Variant newCounts;
    VariantFromVector(rebinned, VT_R8, &newCounts);
    ThrowIfFailed(impl->Init(bins, newLo, newHi, 0, newCounts));

    double total = 0.0, sum = 0.0, squares = 0.0, minimum = 0.0, maximum = 0.0;
    bool any = false;
    for (LONG i = 0; i < bins; ++i) {
        const double centre = (i + 0.5) * width + newLo, count = rebinned[i];
        total += count;
        sum += centre * count;
        squares += centre * centre * count;
        if (count != 0.0) {
            minimum = any ? minimum : centre;
            maximum = centre;
            any = true;
        }
    }
    if (!any) {
        // No pixel counted: the last bin's centre below the first's, as an empty histogram reads.
        minimum = (bins - 0.5) * width + newLo;
        maximum = 0.5 * width + newLo;
    }
    const double mean = total > 0.0 ? sum / total : sum;
    const double variance = total > 0.0 ? squares / total - mean * mean : squares - sum * sum;
    auto statistics = CreateObject<IRasterStatistics>(CLSID_RasterStatistics);
    ThrowIfFailed(statistics->put_Minimum(minimum));
    ThrowIfFailed(statistics->put_Maximum(maximum));
    ThrowIfFailed(statistics->put_Mean(mean));
    // Rounding can take a variance of equal values a hair below 0: its root would be NaN.
    ThrowIfFailed(statistics->put_StandardDeviation(std::sqrt(std::max(0.0, variance))));
    ThrowIfFailed(info->putref_Statistics(band, statistics.Get()));
    ThrowIfFailed(info->putref_Histogram(band, copy.Get()));
    return S_OK;
}

HRESULT ReflectanceFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    if (band < 0 || band >= m_bandCount)
        return E_INVALIDARG;
    struct Coefficient {
        LPCWSTR name;
        const std::vector<double>& values;
    };
    const Coefficient coefficients[] = {
        {RasterDB::c_name_RadianceBias, m_radianceBias},
        {RasterDB::c_name_RadianceGain, m_radianceGain},
        {RasterDB::c_name_ReflectanceBias, m_reflectanceBias},
        {RasterDB::c_name_ReflectanceGain, m_reflectanceGain},
    };
    // Arrays kept from an earlier Bind may hold fewer bands than the input has now: an element
    // past their end is not read, the base answers for that band.
    for (const Coefficient& c : coefficients)
        if (SameName(name, c.name) && static_cast<LONG>(c.values.size()) > band) {
            const Variant coefficient(c.values[band]);
            return VariantCopy(value, &coefficient);
        }
    if (SameName(name, RasterDB::c_name_SunElevation)) {
        const Variant elevation(m_sunElevation);
        return VariantCopy(value, &elevation);
    }
    return BasicFunction::GetBandProperty(name, band, value);
}

HRESULT ReflectanceFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    if (!names || !values) {
        if (names)
            *names = nullptr;
        if (values)
            *values = nullptr;
        return E_POINTER;
    }
    const HRESULT hr = BasicFunction::GetAllBandProperties(band, names, values);
    if (FAILED(hr))
        return hr;
    if (!*names || !*values || band < 0 || band >= m_bandCount)
        return S_OK;
    const bool reflectance = m_useReflectanceCoefficients;
    const LPCWSTR gainName = reflectance ? RasterDB::c_name_ReflectanceGain : RasterDB::c_name_RadianceGain;
    const LPCWSTR biasName = reflectance ? RasterDB::c_name_ReflectanceBias : RasterDB::c_name_RadianceBias;
    const std::vector<double>& gains = reflectance ? m_reflectanceGain : m_radianceGain;
    const std::vector<double>& biases = reflectance ? m_reflectanceBias : m_radianceBias;
    return GuardedCall([&] {
        LONG count = 0;
        ThrowIfFailed((*names)->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            BString name;
            ThrowIfFailed((*names)->get_Element(i, &name));
            const std::vector<double>* source = SameName(name, gainName) ? &gains
                                                : SameName(name, biasName) ? &biases
                                                                           : nullptr;
            double answer = m_sunElevation;
            // As in GetBandProperty: no element past the end of arrays kept from an earlier Bind.
            if (source && static_cast<LONG>(source->size()) > band)
                answer = (*source)[band];
            else if (source || !SameName(name, RasterDB::c_name_SunElevation))
                continue;
            ThrowIfFailed((*values)->Remove(i));
            ThrowIfFailed((*values)->Insert(i, Variant(answer)));
        }
        return S_OK;
    });
}

