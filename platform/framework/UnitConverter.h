// The unit converter (CLSID_UnitConverter): length units by their exact definitions in metres
// (inch 0.0254, foot 0.3048, yard 0.9144, statute mile 1609.344, nautical mile 1852, point 1/72
// inch, and the decimal multiples of the metre).
#pragma once

#include "interfaces/units.h"
#include "platform/win/PlatformObject.h"

class UnitConverter final : public PlatformObject<UnitConverter, IUnitConverter> {
public:
    HRESULT ConvertUnits(double value, toviUnits from, toviUnits to, double* converted) override;

    // Metres per unit; 0 for a unit without a fixed length.
    static double MetresPer(toviUnits unit);
};
