// The radar calibration function: makes current the subdataset of a radar product whose name
// holds the keyword of the calibration wanted ("BETA0", "SIGMA0", "GAMMA" or "UNCALIB", as a whole
// word), then passes the product through unchanged. The product is a subdataset container
// (IRasterDatasetJukebox), or a raster-info function's dataset laid over one, which is rebuilt
// over the switched subdataset. The switch lasts in the product after Bind: binding again with
// another calibration switches it back.
//
// A product of which no subdataset holds the keyword is refused (delivering another calibration
// than the one asked for would be a plainly wrong result), as is a calibration type outside 0 .. 3.
//
// Stream form: the base data, then int16 version 1 (documents from version 5 on).
#pragma once

#include "interfaces/sensor.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class RadarCalibrationFunction final
    : public FunctionClass<RadarCalibrationFunction,
                           Answers<IRasterFunction, IRasterKeyProperties, IPersistStream, IDocumentVersionSupport,
                                   IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit RadarCalibrationFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RadarCalibrationFunction)

    // E_INVALIDARG for arguments without IRadarCalibrationFunctionArguments, a "Raster" that opens
    // to no raster dataset or a calibration type outside 0 .. 3; E_FAIL for a product that is no
    // subdataset container, or none of whose subdatasets holds the keyword (nothing switched);
    // the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);

private:
    HRESULT Fail(HRESULT code) const;

    toviRadarCalibration m_calibrationType = toviRadarCalibrationUncalib;
};

class RadarCalibrationFunctionArguments;
using RadarCalibrationFunctionArgumentsBase =
    TableArgumentsClass<RadarCalibrationFunctionArguments,
                        ArgumentsAnswersWithoutJSON<IRadarCalibrationFunctionArguments>,
                        IRadarCalibrationFunctionArguments>;

#define TOVI_RADAR_CALIBRATION_ARGUMENT_ROWS(X)                                                     \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)          \
    /* 3 while none is stored; any value is stored, and Bind refuses those outside 0 .. 3. */       \
    X(c_calibrationType, Number, CalibrationType, toviRadarCalibration, .name = L"CalibrationType", \
      .kind = ArgumentKind::Integer, .defaultValue = toviRadarCalibrationUncalib)

class RadarCalibrationFunctionArguments final : public RadarCalibrationFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_RadarCalibrationFunction;
    TOVI_ARGUMENT_TABLE(TOVI_RADAR_CALIBRATION_ARGUMENT_ROWS)

    explicit RadarCalibrationFunctionArguments(IUnknown* outer)
        : RadarCalibrationFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(RadarCalibrationFunctionArguments)
    TOVI_CLASS_PROGID(RadarCalibrationFunctionArguments)
};
