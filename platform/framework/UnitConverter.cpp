/*
 * Converts lengths through metres, with one factor per unit. A factor of 0 marks a unit that has
 * none, and ConvertUnits refuses it.
 */
#include "platform/framework/UnitConverter.h"

#include "platform/win/PlatformClass.h"

double UnitConverter::MetresPer(toviUnits unit)
{
    switch (unit) {
    case toviInches: return 0.0254;
    case toviPoints: return 0.0254 / 72.0;
    case toviFeet: return 0.3048;
    case toviYards: return 0.9144;
    case toviMiles: return 1609.344;
    case toviNauticalMiles: return 1852.0;
    case toviMillimeters: return 0.001;
    case toviCentimeters: return 0.01;
    case toviMeters: return 1.0;
    case toviKilometers: return 1000.0;
    case toviDecimeters: return 0.1;
    default: return 0.0;
    }
}

HRESULT UnitConverter::ConvertUnits(double value, toviUnits from, toviUnits to, double* converted)
{
    if (!converted)
        return E_POINTER;
    // 3 feet in inches: 3 * 0.3048 / 0.0254 = 36.
    const double fromMetres = MetresPer(from), toMetres = MetresPer(to);
    // This comes before the shortcut for equal units, so an unlisted unit is refused even when
    // from and to match; it also keeps the divisor from being 0.
    if (fromMetres == 0.0 || toMetres == 0.0)
        return E_INVALIDARG;
    // Equal units convert without rounding; otherwise through metres.
    *converted = from == to ? value : value * fromMetres / toMetres;
    return S_OK;
}

TOVI_PLATFORM_CLASS(CLSID_UnitConverter, UnitConverter)
