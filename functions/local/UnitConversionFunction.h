// The unit conversion function: every valid pixel of every band becomes input * factor + offset,
// the factor and offset fixed at Bind from a pair of units of one kind: length (the platform's
// unit converter), speed (metres per second per unit: 1.0, 0.277778, 0.514444, 0.3048, 0.44704)
// or temperature (fixed factor and offset per pair). A FromUnit of 0 or less is the input's unit
// key property (RasterDB::c_name_Unit, the unit's name); the output carries the to-unit's name
// there.
//
// The output has the input's bands, grid and NoData in the function's PixelType (64-bit float
// until set), which becomes the input's own when it is -1 or the units are equal. The value is
// formed in long double; integer outputs store v + 0.5 truncated through a signed intermediate
// integer whose low-order bits they keep (integer_store: no clamping, so -3.7 in unsigned 32-bit
// is 2^32 - 3); float outputs take v. Inputs of the 1-, 2- and 4-bit types are read as unsigned
// 8-bit; complex inputs are refused at Bind.
//
// Bind's refusals: E_INVALIDARG for arguments without IUnitConversionFunctionArguments or a
// complex input; the failure of opening the raster (E_FAIL when it opens to none); E_PENDING for
// a FromUnit to be read from the input that has no usable unit name;
// RASTER_E_UNIT_SOURCE_UNSUPPORTED for a FromUnit of no kind, RASTER_E_UNIT_TARGET_UNSUPPORTED for
// a ToUnit of another kind, and
// RASTER_E_UNIT_LENGTH_UNSUPPORTED for unknown units, points, decimal degrees (with error
// information naming the function); E_FAIL for the kind's end codes 105 and 203. A Bind refused
// after the input is bound keeps the new input and its type with the previous factor and offset,
// which are only ever taken together.
//
// Stream form: the base data, then int16 version 1 (documents from version 6 on).
#pragma once

#include "interfaces/local.h"
#include "interfaces/units.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

class UnitConversionFunction final
    : public PixelFunction<UnitConversionFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                           IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit UnitConversionFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(UnitConversionFunction)

    HRESULT BindOwn(IUnknown* arguments);
    // E_NOTIMPL for a complex output block; E_PENDING before a Bind; a failing input read
    // answers its code.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The name of a unit code in the unit key property; NULL for a code without one.
    static LPCWSTR UnitName(LONG unit);
    // output = input * factor + offset for a pair of units (equal units: 1 and 0); E_FAIL for a
    // from-unit without conversions.
    static HRESULT ComputeConversionFactors(LONG from, LONG to, double* factor, double* offset);

private:
    HRESULT SettleUnits(IUnitConversionFunctionArguments* arguments, LONG* from, LONG* to);

    rstPixelType m_inputType = PT_UNKNOWN;
    double m_factor = 1.0;
    double m_offset = 0.0;
    bool m_bound = false;
};

class UnitConversionFunctionArguments;
using UnitConversionFunctionArgumentsBase =
    TableArgumentsClass<UnitConversionFunctionArguments, ArgumentsAnswers<IUnitConversionFunctionArguments>,
                        IUnitConversionFunctionArguments>;

#define TOVI_UNIT_CONVERSION_ARGUMENT_ROWS(X)                                                                      \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_fromUnit, Number, FromUnit, LONG, .name = L"FromUnit", .kind = ArgumentKind::Integer,                      \
      .defaultValue = c_defaultFromUnit)                                                                           \
    X(c_toUnit, Number, ToUnit, LONG, .name = L"ToUnit", .kind = ArgumentKind::Integer,                            \
      .defaultValue = c_defaultToUnit)

class UnitConversionFunctionArguments final : public UnitConversionFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_UnitConversionFunction;
    static constexpr LONG c_defaultFromUnit = toviFeet;
    static constexpr LONG c_defaultToUnit = toviKilometers;
    TOVI_ARGUMENT_TABLE(TOVI_UNIT_CONVERSION_ARGUMENT_ROWS)

    explicit UnitConversionFunctionArguments(IUnknown* outer)
        : UnitConversionFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(UnitConversionFunctionArguments)
    TOVI_CLASS_PROGID(UnitConversionFunctionArguments)
};
