// Units of measure: the length-unit codes and the platform's converter between them.
#pragma once

#include "platform/win/com.h"

TOVI_DECLARE_IID(IUnitConverter, "1CAE9574-00EE-4CFB-9C49-87C65778A630")
TOVI_DECLARE_CLSID(UnitConverter, "2A6046B9-CC79-484B-9402-45F378263DD3")

// Length units.
enum toviUnits : LONG {
    toviUnknownUnits = 0,
    toviInches = 1,
    toviPoints = 2,
    toviFeet = 3,
    toviYards = 4,
    toviMiles = 5,
    toviNauticalMiles = 6,
    toviMillimeters = 7,
    toviCentimeters = 8,
    toviMeters = 9,
    toviKilometers = 10,
    toviDecimalDegrees = 11,
    toviDecimeters = 12,
};

struct IUnitConverter : IUnknown {
    using InterfaceBase = IUnknown;
    // *converted: value in units from expressed in units to. E_INVALIDARG, *converted unchanged,
    // for a unit without a fixed length (unknown, decimal degrees) or a code outside the list;
    // E_POINTER for NULL.
    virtual HRESULT ConvertUnits(double value, toviUnits from, toviUnits to, double* converted) = 0;
};
