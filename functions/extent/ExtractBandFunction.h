// The extract-band function: chosen bands of its input, in the order chosen, computing no pixel.
// Bands are chosen by name ("BandNames") or else by wavelength ("BandWavelengths") through the
// band lookup of BandLookup.h, and otherwise by 0-based index ("BandIDs"); an id may come twice
// and in any order. Without any list every input band is taken, in input order (missing-band
// action 1 fails with RASTER_E_BAND_NOT_FOUND instead).
//
// A band index outside the input's bands is, under missing-band action 0, the nearest band (the
// first below 0, the last at or beyond the count); under any other action it is left out and
// Bind fails with RASTER_E_BAND_OUT_OF_RANGE. Both codes come with error information naming the
// function. The output is a band-selection raster of the input, read through the helper; it does
// not pass the input's "BAND_COUNT" key property on.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "interfaces/extent.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class ExtractBandFunction final : public FunctionClass<ExtractBandFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ExtractBandFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ExtractBandFunction)

    // E_INVALIDARG for arguments without IExtractBandFunctionArguments2 or a raster that does not
    // open; the band choice's codes (above); E_POINTER, after the query's debug line, for an
    // input without IRasterBandCollection; the helper's failure else. A failure keeps the
    // previous binding.
    HRESULT BindOwn(IUnknown* arguments);
    // True when the held arguments choose bands by name or wavelength (the input's band
    // properties decide), false for ids alone. E_INVALIDARG for a NULL pointer and before a Bind,
    // with the answer true.
    HRESULT get_IsActive(VARIANT_BOOL* active) override;

private:
    // The raster of input's bands that arguments choose.
    HRESULT ReorderRasterBands(IRaster* input, IExtractBandFunctionArguments2* arguments, IRaster** chosen);
};

class ExtractBandFunctionArguments;
using ExtractBandFunctionArgumentsBase =
    TableArgumentsClass<ExtractBandFunctionArguments, ArgumentsAnswers<IExtractBandFunctionArguments2>,
                        IExtractBandFunctionArguments2>;

#define TOVI_EXTRACT_BAND_ARGUMENT_ROWS(X)                                                                         \
    /* The JSON form is not read without its raster; band numbers resolved from a text that is no integer          \
       become -1. */                                                                                               \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_bandIDs, ObjectSetter, BandIDs, ILongArray, .name = L"BandIDs", .kind = ArgumentKind::Integers)            \
    X(c_bandNames, ObjectSetter, BandNames, IStringArray, .name = L"BandNames", .kind = ArgumentKind::Texts)       \
    X(c_bandWavelengths, Object, BandWavelengths, IDoubleArray, .name = L"BandWavelengths",                        \
      .kind = ArgumentKind::Numbers)                                                                               \
    X(c_missingBandAction, NumberSetter, MissingBandAction, toviMissingBandAction, .name = L"MissingBandAction",   \
      .kind = ArgumentKind::Integer, .defaultValue = toviMissingBandBestMatch)                                     \
    X(c_tolerance, NumberSetter, WavelengthMatchTolerance, double, .name = L"WavelengthMatchTolerance",            \
      .kind = ArgumentKind::Number, .defaultValue = c_defaultTolerance)

class ExtractBandFunctionArguments final : public ExtractBandFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ExtractBandFunction;
    static constexpr double c_defaultTolerance = 60.0;
    TOVI_ARGUMENT_TABLE(TOVI_EXTRACT_BAND_ARGUMENT_ROWS)
    // The rows list the band lists in the order of their JSON members; variables are looked up in
    // this one.
    static constexpr ArgumentRow c_resolveOrder[] = {
        c_raster, c_bandIDs, c_bandWavelengths, c_bandNames, c_missingBandAction, c_tolerance};

    explicit ExtractBandFunctionArguments(IUnknown* outer)
        : ExtractBandFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(ExtractBandFunctionArguments)
    TOVI_CLASS_PROGID(ExtractBandFunctionArguments)

    // The list objects are held, not copied: a NULL one reads back as none.
    HRESULT get_BandIDs(ILongArray** ids) override;
    // A band text: the first character decides. A letter (ASCII, or any character beyond
    // ASCII) makes every token a band name; a digit makes the tokens numbers, which are
    // wavelengths when each is at least 100 or when the text holds anything but digits, blanks
    // and ";" (a point, a comma, a sign), and band numbers counted from 1 otherwise. The decimal
    // separator of a number may be "." or "," whatever the locale. A list held through a template
    // variable is put into the variable.
    HRESULT Init(LPCWSTR text) override;
    HRESULT get_MissingBandAction(toviMissingBandAction* action) override;
    HRESULT get_WavelengthMatchTolerance(double* tolerance) override;
    HRESULT get_BandNames(IStringArray** names) override;

    // Resolves every argument, then drops the band lists that hold none.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
    // Takes the template's values; E_FAIL when the template holds no band list, else the lists
    // the template does not hold are dropped.
    HRESULT Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments) override;

private:
    // S_FALSE and NULL when the argument holds no object.
    template <class I>
    HRESULT GetList(const ArgumentRow& argument, I** list);
};
