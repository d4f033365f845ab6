/*
 * Rescales the pixels of a raster linearly from one unit of measure to another. A Bind opens the
 * input, SettleUnits turns the two requested codes into a pair of one kind, and
 * ComputeConversionFactors reduces that pair to a factor and an offset. Read then needs no
 * knowledge of units: it hands the stored factor, offset and input type to Convert2 for each band.
 * The tables at the top hold the unit names, the accepted code ranges and the fixed speed and
 * temperature conversions.
 */
#include "functions/local/UnitConversionFunction.h"

#include "model/RasterKeyProperties.h"
#include "model/ValidPixels.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/CreateObject.h"

#include <cmath>
#include <cwchar>
#include <type_traits>

namespace {

constexpr LONG c_referenceProperties = 12;

// The name serves both ways: it is matched against the input's unit property and written to the
// output's.
struct Unit {
    LONG code;
    const wchar_t* name;
};

// In the order a unit name read from the input is looked up.
constexpr Unit c_units[] = {
    {0, L"toviUnknownUnits"},        {1, L"toviInches"},         {2, L"toviPoints"},
    {3, L"toviFeet"},                {4, L"toviYards"},          {5, L"toviMiles"},
    {6, L"toviNauticalMiles"},       {7, L"toviMillimeters"},    {8, L"toviCentimeters"},
    {9, L"toviMeters"},              {10, L"toviKilometers"},    {11, L"toviDecimalDegrees"},
    {12, L"toviDecimeters"},         {200, L"toviCelsius"},      {201, L"toviFahrenheit"},
    {202, L"toviKelvin"},            {100, L"toviMetersPerSecond"}, {101, L"toviKilometersPerHour"},
    {102, L"toviKnots"},             {103, L"toviFeetPerSecond"}, {104, L"toviMilesPerHour"},
};

// Metres per second per unit of speed, 100 to 104.
constexpr double c_speeds[] = {1.0, 0.277778, 0.514444, 0.3048, 0.44704};

// Applied as value * factor + offset, with the offset already in the target unit: 100 from 200 to
// 201 gives 100 * 1.8 + 32 = 212.
struct Temperature {
    LONG from, to;
    double factor, offset;
};

constexpr Temperature c_temperatures[] = {
    {200, 201, 1.8, 32.0},
    {200, 202, 1.0, 273.15},
    {201, 200, 0.5555555555555556, -17.777778},
    {201, 202, 0.5555555555555556, 255.3722222222222},
    {202, 200, 1.0, -273.15},
    {202, 201, 1.8, -459.67},
};

// The kind of unit codes: its first code, its end code (exclusive of conversions) and the last
// code it accepts as to-unit.
struct Kind {
    LONG first, end, lastTarget;
};

// The ranges do not overlap, so a code finds at most one kind. A first code of 0 also marks the
// length kind, which SettleUnits tests for.
constexpr Kind c_kinds[] = {{200, 203, 202}, {100, 105, 104}, {0, 13, 13}};

// These codes lie inside the length range, so the range checks alone would let them through.
bool IsUnsupportedLength(LONG unit)
{
    return unit == toviUnknownUnits || unit == toviPoints || unit == toviDecimalDegrees || unit == 13;
}

// TIn and TOut must be the real element types behind the two pointers. Pixels the mask rules out
// are left unwritten in out.
template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void Convert2(const TIn* __restrict in, TOut* __restrict out, const BYTE* mask, LONG count,
                                  double factor, double offset)
{
    valid_pixels::ForValid(mask, count, [&](LONG n) {
        // Widening before the multiplication keeps the product and sum in long double, so a 32-bit
        // integer input loses nothing on the way in.
        const long double v = static_cast<long double>(in[n]) * factor + offset;
        if constexpr (std::is_floating_point_v<TOut>)
            out[n] = static_cast<TOut>(v);
        else
            out[n] = integer_store::StoreTruncated<TOut>(std::trunc(v + 0.5L));
    });
}

}  // namespace

// ---- UnitConversionFunction ---------------------------------------------------------------------

UnitConversionFunction::UnitConversionFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion6, TextsOfRow{})
{
    // A fractional default matters for small factors: 1 foot is 0.0003048 kilometres, which an
    // integer output would store as 0.
    m_pixelType = PT_DOUBLE;
}

LPCWSTR UnitConversionFunction::UnitName(LONG unit)
{
    for (const Unit& u : c_units)
        if (u.code == unit)
            return u.name;
    return nullptr;
}

// The length branch passes the to-unit on without a range check. BindOwn has it checked by
// SettleUnits first; another caller must check it itself.
HRESULT UnitConversionFunction::ComputeConversionFactors(LONG from, LONG to, double* factor, double* offset)
{
    *offset = 0.0;
    if (from == to) {
        *factor = 1.0;
        return S_OK;
    }
    // Length conversions have no offset, so converting 1.0 yields the factor itself.
    if (from >= 1 && from <= 12) {
        ComPtr<IUnitConverter> converter;
        HRESULT hr = CreateObject(CLSID_UnitConverter, &converter);
        if (SUCCEEDED(hr))
            hr = converter->ConvertUnits(1.0, static_cast<toviUnits>(from), static_cast<toviUnits>(to), factor);
        // Answered: a Bind going on after a refused conversion would scale every pixel by a
        // factor the converter never set.
        return hr;
    }
    // Going through metres per second, 101 to 100 gives 0.277778 / 1.0, so 10 becomes 2.77778. The
    // index is the code less 100, so c_speeds must stay in code order.
    if (from >= 100 && from <= 104 && to >= 100 && to <= 104) {
        *factor = c_speeds[from - 100] / c_speeds[to - 100];
        return S_OK;
    }
    for (const Temperature& t : c_temperatures)
        if (t.from == from && t.to == to) {
            *factor = t.factor;
            *offset = t.offset;
            return S_OK;
        }
    // Codes 105 and 203 end here: SettleUnits accepts them as from-units, but no branch above
    // converts them.
    return E_FAIL;
}

// Must run after BindInput, because a from-unit of 0 or less is looked up on the raster the helper
// holds.
HRESULT UnitConversionFunction::SettleUnits(IUnitConversionFunctionArguments* arguments, LONG* from, LONG* to)
{
    arguments->get_FromUnit(from);
    arguments->get_ToUnit(to);
    if (*from <= 0) {
        ComPtr<IRaster> input;
        m_helper->get_Raster(input.Put());
        ComPtr<IRasterKeyProperties> keys = RasterDB::KeyPropertiesOfRaster(input.Get());
        Variant name;
        if (!keys || keys->GetProperty(RasterDB::c_name_Unit, &name) != S_OK || name.vt != VT_BSTR || !name.bstrVal)
            return E_PENDING;
        *from = 0;
        // The match is exact and case-sensitive. A name not in the table leaves 0, which is
        // refused below just like the entry for unknown units.
        for (const Unit& unit : c_units)
            if (std::wcscmp(unit.name, name.bstrVal) == 0) {
                *from = unit.code;
                break;
            }
        if (*from <= 0)
            return E_PENDING;
    }
    auto fail = [&](HRESULT hr) { return RasterUtil::ChainError(hr, IID_IRasterFunction, m_name.c_str()); };
    const Kind* kind = nullptr;
    // The end code is included in this test, unlike in the to-unit check, which stops at
    // lastTarget.
    for (const Kind& k : c_kinds)
        if (*from >= k.first && *from <= k.end) {
            kind = &k;
            break;
        }
    if (!kind)
        return fail(RASTER_E_UNIT_SOURCE_UNSUPPORTED);
    // From 3 to 100 is refused here: 3 selects the length kind, whose last target is 13.
    if (*to < kind->first || *to > kind->lastTarget)
        return fail(RASTER_E_UNIT_TARGET_UNSUPPORTED);
    if (kind->first == 0 && (IsUnsupportedLength(*from) || IsUnsupportedLength(*to)))
        return fail(RASTER_E_UNIT_LENGTH_UNSUPPORTED);
    return S_OK;
}

HRESULT UnitConversionFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IUnitConversionFunctionArguments>(arguments, [&](IUnitConversionFunctionArguments* typed) {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        ComPtr<IRaster> raster;
        HRESULT hr = BasicFunction::Open(value.Get(), raster.Put());
        if (FAILED(hr))
            return hr;
        if (!raster)
            return E_FAIL;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        hr = BindInput(raster.Get(), c_referenceProperties, true, &info, &inputType);
        if (FAILED(hr))
            return hr;
        // Stored as soon as the helper has the new input, even if a check below refuses it,
        // because Read interprets the input pixels by this type.
        m_inputType = inputType;
        if (!IsValidPixelType(inputType) || inputType > PT_DOUBLE)
            return E_INVALIDARG;
        LONG from = 0, to = 0;
        if (FAILED(hr = SettleUnits(typed, &from, &to)))
            return hr;
        // Compared only after SettleUnits, so a from-unit taken from the raster counts too. The
        // member itself is changed, and nothing below restores it if a later step fails.
        if (m_pixelType == PT_UNKNOWN || from == to)
            m_pixelType = inputType;
        // The factor and offset are taken together and only when found: a refused pair leaves the
        // previous binding's conversion whole.
        double factor = 1.0, offset = 0.0;
        if (FAILED(hr = ComputeConversionFactors(from, to, &factor, &offset)))
            return hr;
        ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = m_pixelType}));
        // Each to-unit that gets this far has an entry in c_units, so the name is not null.
        Variant unitName(UnitName(to));
        ThrowIfFailed(DefineRasterKeyProperty(RasterDB::c_name_Unit, unitName));
        // The calls above that can fail return or throw before this point, so Read never sees a
        // new factor with an old offset.
        m_factor = factor;
        m_offset = offset;
        m_bound = true;
        return S_OK;
    });
}

HRESULT UnitConversionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Complex output types are turned away here, which leaves Convert2 only real element types to
    // handle.
    auto accepts = [](IPixelBlock3*, const BlockShape& shape) {
        return IsValidPixelType(shape.type) && shape.type <= PT_DOUBLE ? S_OK : E_NOTIMPL;
    };
    return ReadBandForBand(topLeft, raster, block, m_bound, {.needsRaster = true}, {.inputType = m_inputType}, accepts,
                           [&](const PlaneView& out, const InputPlane& in, LONG) {
                               // Picks the Convert2 instance from the output plane's own type,
                               // which need not be m_pixelType, and the bound input type.
                               return VisitRealPixelTypes(out.type, m_inputType, [&](auto outTag, auto inTag) {
                                   Convert2(static_cast<const typename decltype(inTag)::Value*>(in.pixels),
                                            static_cast<typename decltype(outTag)::Value*>(out.pixels), out.mask,
                                            static_cast<LONG>(out.PixelCount()), m_factor, m_offset);
                                   return S_OK;
                               });
                           });
}
