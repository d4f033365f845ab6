// The tasselled-cap (Kauth-Thomas) function: each output band one component of the transform of
// a multiband image of one of nine sensors, in 32-bit floats. Each object holds the sensors'
// weights; the kernel (TasseledCapKernels.h) applies the rows Read hands it.
//
// Bind takes the input raster itself (no arguments class) and recognises its sensor from the
// key property RasterDB::c_name_SensorName with its band count and pixel type:
//   "Landsat-7-ETM+", "Landsat-5-TM", "Landsat-4-TM"   6 bands, unsigned 8-bit
//   "Landsat-1-MSS" .. "Landsat-5-MSS"                4 bands, unsigned 8-bit
//   "IKONOS-2"; "QB02", "QuickBird"                   4 bands, unsigned 16-bit
//   Landsat 8 (its six bands found by band name)     6 bands, unsigned 16-bit
//   WorldView-2                                       8 bands, unsigned 16-bit
//   "RapidEye" (three components)                    5 bands, unsigned 16-bit
// The Landsat 8, WorldView-2 and RapidEye names compare ignoring case, the others exactly. The
// refusals carry error information naming the function: RASTER_E_NO_SENSOR_NAME (no key
// properties or no sensor name), RASTER_E_SENSOR_PIXEL_TYPE (neither 8- nor 16-bit unsigned),
// RASTER_E_SENSOR_BAND_COUNT (outside 4 to 8), RASTER_E_SENSOR_UNRECOGNISED. A failed Bind leaves
// the function unable to read (E_FAIL) until a Bind succeeds; one refused for the band count or
// the sensor has bound the input all the same (valid, with it as the arguments).
//
// An output pixel is valid where every input band is valid, and 0 elsewhere: each component
// weighs every band, so taking one band's mask alone would give components computed from another
// band's NoData as data.
//
// Stream form: the base data, then int16 version 1 (documents from version 5 on); XML type
// "TasseledCapFunction".
#pragma once

#include "functions/bandmath/TasseledCapKernels.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

#include <vector>

class KauthThomasFunction final
    : public PixelFunction<KauthThomasFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                        IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit KauthThomasFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(KauthThomasFunction)

    // E_INVALIDARG for NULL or an input that opens as no raster; the codes above; the helper's
    // failure else.
    HRESULT BindOwn(IUnknown* input);
    // S_FALSE, the block untouched, for a block whose band count is not the output's (RapidEye:
    // more than its three components); E_FAIL
    // without a recognised sensor or for a block of undecided pixel type; E_NOTIMPL for another
    // output type outside unsigned 8-bit .. 64-bit float; a failing input read answers its code.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // The output has no band key properties: E_NOTIMPL for a band of the input, E_INVALIDARG
    // beyond; E_POINTER for a NULL value.
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // The sensor index (0 to 8) of a name, band count and pixel type; -1 when none fits.
    static LONG RecognizeSensor(LPCWSTR name, LONG bandCount, rstPixelType pixelType);

    // The weights Read applies: [sensor][component][band], set once at construction.
    const tasseledcap::Table& Coefficients() const { return m_coefficients; }

private:
    void SetCoefficients();
    HRESULT Recognize(IUnknown* input, IRaster* raster, ComPtr<IRaster>* bound);
    HRESULT CreateLS8Raster(IRaster* input, IRaster** selection);

    tasseledcap::Table m_coefficients{};
    LONG m_sensor = -1;
    LONG m_inputBandCount = 0;
    rstPixelType m_inputType = PT_UNKNOWN;
};
