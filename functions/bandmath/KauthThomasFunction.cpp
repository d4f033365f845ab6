/*
 * Computes each output band as one component of a sensor's weight table applied to the bands of a
 * multiband input. BindOwn opens the input and hands it to Recognize, which reads the sensor name,
 * narrows a Landsat 8 image to its six named bands, binds the result and records the sensor index,
 * band count and pixel type. Read depends on those three: it checks the block's shape, reads the
 * input bands as planes and passes them with the sensor's weights to tasseledcap::Compute. The
 * sensor index ties the name table to the weight table; -1 means nothing to compute.
 */
#include "functions/bandmath/KauthThomasFunction.h"

#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/RasterErrors.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

namespace {

constexpr LONG c_referenceProperties = 12;
constexpr LONG c_rapidEye = 8;
constexpr LONG c_landsat8 = 6;

// The published weights, coefficient[sensor][component][band]; entries not listed are 0.
constexpr tasseledcap::Table c_publishedCoefficients = {{
    // 0 Landsat-7-ETM+
    {{{0.3561, 0.3972, 0.3904, 0.6966, 0.2286, 0.1596, 0},
      {-0.3344, -0.3544, -0.4556, 0.6966, -0.0242, -0.263, 0},
      {0.2626, 0.2141, 0.0926, 0.0656, -0.7629, -0.5388, 0},
      {0.0805, -0.0498, 0.195, -0.1327, 0.5752, -0.7775, 0},
      {-0.7252, -0.0202, 0.6683, 0.0631, -0.1494, -0.0274, 0},
      {0.4, -0.8172, 0.3832, 0.0602, -0.1095, 0.0985, 0}}},
    // 1 Landsat-5-TM, with constants
    {{{0.2909, 0.2493, 0.4806, 0.5568, 0.4438, 0.1706, 10.3695},
      {-0.2728, -0.2174, -0.5508, 0.722, 0.0733, -0.1648, -0.731},
      {0.1446, 0.1761, 0.3322, 0.3396, -0.621, 0.4186, -3.3828},
      {0.8461, -0.0731, -0.464, -0.0032, -0.0492, 0.0119, 0.7879},
      {0.0549, -0.0232, 0.0339, -0.1937, 0.4162, -0.7823, -2.475},
      {0.1186, -0.8069, 0.4094, 0.0571, -0.0228, 0.022, -0.0336}}},
    // 2 Landsat-4-TM
    {{{0.3037, 0.2793, 0.4743, 0.5585, 0.5082, 0.1863, 0},
      {-0.2848, -0.2435, -0.5436, 0.7243, 0.084, -0.18, 0},
      {0.1509, 0.1973, 0.3279, 0.3406, -0.7112, -0.4572, 0},
      {0.8832, -0.0819, -0.458, -0.0032, -0.0563, 0.013, 0},
      {0.0573, -0.026, 0.0335, -0.1943, 0.4766, -0.8545, 0},
      {0.1238, -0.9038, 0.4041, 0.0573, -0.0261, 0.024, 0}}},
    // 3 Landsat MSS
    {{{0.433, 0.632, 0.586, 0.264},
      {-0.29, -0.562, 0.6, 0.491},
      {-0.829, 0.522, -0.039, 0.194},
      {0.223, 0.012, -0.543, 0.81}}},
    // 4 IKONOS-2
    {{{0.326, 0.509, 0.56, 0.567},
      {-0.311, -0.356, -0.325, 0.819},
      {-0.612, -0.312, 0.722, -0.081},
      {-0.65, 0.719, -0.243, -0.031}}},
    // 5 QuickBird
    {{{0.319, 0.542, 0.49, 0.604},
      {-0.121, -0.331, -0.517, 0.78},
      {0.652, 0.375, -0.639, -0.163},
      {0.677, -0.675, 0.292, 0.011}}},
    // 6 Landsat 8
    {{{0.3029, 0.2786, 0.4733, 0.5599, 0.508, 0.1872, 0},
      {-0.2941, -0.243, -0.5424, 0.7276, 0.0713, -0.1608, 0},
      {0.1511, 0.1973, 0.3283, 0.3407, -0.7117, -0.4559, 0},
      {0.8239, 0.0849, 0.4396, -0.058, 0.2013, -0.2773, 0},
      {-0.3294, -0.0557, 0.1056, 0.1855, -0.4349, 0.8085, 0},
      {0.1079, -0.9023, 0.4119, 0.0575, -0.0259, 0.0252, 0}}},
    // 7 WorldView-2
    {{{-0.060436, 0.012147, 0.125846, 0.313039, 0.412175, 0.482758, -0.160654, 0.67351},
      {-0.140191, -0.206224, -0.215854, -0.314441, -0.410892, 0.095786, 0.600549, 0.503672},
      {-0.270951, -0.315708, -0.317263, -0.242544, -0.256463, -0.09655, -0.742535, 0.20243},
      {0.546979, 0.392244, 0.232894, -0.151027, -0.540102, 0.327952, -0.24374, 0.10601},
      {0.267866, 0.308146, 0.000612, -0.067485, 0.166343, -0.754436, -0.035407, 0.480251},
      {0.514241, -0.023394, -0.8018751, 0.069436, 0.206846, 0.164753, 0.032835, -0.071435},
      {0.117733, -0.293298, -0.008261, 0.808922, -0.445007, -0.206894, 0.019853, 0.06679},
      {0.504021, -0.722684, 0.358508, -0.240345, 0.187906, -0.042093, -0.006202, 0.01668}}},
    // 8 RapidEye
    {{{0.2435, 0.3448, 0.4881, 0.493, 0.5835},
      {-0.2216, -0.2319, -0.4622, -0.2154, 0.7981},
      {-0.7564, -0.3916, 0.5049, 0.14, 0.0064}}},
}};

struct SensorRow {
    const wchar_t* name;
    bool ignoreCase;
    // First index into the weight table, so it must stay within 0 to 8. Names may share a sensor:
    // the five MSS names all lead to 3.
    LONG sensor;
    LONG bands;
    rstPixelType pixelType;
};

// RecognizeSensor stops at the first matching name, so a second row with the same name but another
// band count or pixel type would not be reached.
constexpr SensorRow c_sensors[] = {
    {L"Landsat-7-ETM+", false, 0, 6, PT_UCHAR},
    {L"Landsat-5-TM", false, 1, 6, PT_UCHAR},
    {L"Landsat-4-TM", false, 2, 6, PT_UCHAR},
    {L"Landsat-5-MSS", false, 3, 4, PT_UCHAR},
    {L"Landsat-4-MSS", false, 3, 4, PT_UCHAR},
    {L"Landsat-3-MSS", false, 3, 4, PT_UCHAR},
    {L"Landsat-2-MSS", false, 3, 4, PT_UCHAR},
    {L"Landsat-1-MSS", false, 3, 4, PT_UCHAR},
    {L"IKONOS-2", false, 4, 4, PT_USHORT},
    {L"QB02", false, 5, 4, PT_USHORT},
    {L"QuickBird", false, 5, 4, PT_USHORT},
    {RasterDB::c_SensorName_Landsat_8, true, c_landsat8, 6, PT_USHORT},
    {RasterDB::c_SensorName_WorldView_2, true, 7, 8, PT_USHORT},
    {L"RapidEye", true, c_rapidEye, 5, PT_USHORT},
};

// The order is that of the Landsat 8 weights: entry i becomes band i of the selection and is
// weighed by column i. Swapping two names would apply the weights to the wrong bands without any
// error.
constexpr const wchar_t* c_landsat8Bands[] = {
    RasterDB::c_band_Blue,       RasterDB::c_band_Green,     RasterDB::c_band_Red, RasterDB::c_band_NearInfrared,
    RasterDB::c_band_ShortWaveInfrared_1, RasterDB::c_band_ShortWaveInfrared_2,
};

bool SameName(const wchar_t* a, const wchar_t* b, bool ignoreCase)
{
    return ignoreCase ? _wcsicmp(a, b) == 0 : std::wcscmp(a, b) == 0;
}

}  // namespace

KauthThomasFunction::KauthThomasFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion5, TextsOfRow{})
{
    SetCoefficients();
    m_pixelType = PT_FLOAT;
}

void KauthThomasFunction::SetCoefficients()
{
    // The published table lists every entry, zeros included: one copy sets all of them.
    m_coefficients = c_publishedCoefficients;
}

// The name alone picks the row, and the row's band count and pixel type then accept or refuse it.
// "QuickBird" with 4 bands of PT_USHORT gives 5; with PT_UCHAR it gives -1 and the remaining rows
// are not tried.
LONG KauthThomasFunction::RecognizeSensor(LPCWSTR name, LONG bandCount, rstPixelType pixelType)
{
    if (!name || !*name)
        return -1;
    for (const SensorRow& row : c_sensors)
        if (SameName(name, row.name, row.ignoreCase))
            return row.bands == bandCount && row.pixelType == pixelType ? row.sensor : -1;
    return -1;
}

HRESULT KauthThomasFunction::CreateLS8Raster(IRaster* input, IRaster** selection)
{
    auto names = CreateObject<IStringArray>(CLSID_StrArray);
    for (const wchar_t* name : c_landsat8Bands)
        ThrowIfFailed(names->Add(name));
    const auto bands = QueryTo<IRasterBandCollection>(input);
    // The bands are looked up by name alone, and a missing band is a failure: a best match would
    // be weighed with coefficients meant for another band.
    ComPtr<ILongArray> found;
    HRESULT hr = ComputeBandIndexes(bands.Get(), names.Get(), nullptr, nullptr, 60.0, toviMissingBandFail,
                                    m_name.c_str(), found.Put());
    if (FAILED(hr))
        return hr;
    if (!found)
        return RasterUtil::ChainError(RASTER_E_BAND_NOT_FOUND, IID_IRasterFunction, m_name.c_str());
    LONG count = 0;
    ThrowIfFailed(found->get_Count(&count));
    std::vector<LONG> indexes(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        ThrowIfFailed(found->get_Element(i, &indexes[i]));
    // Stays 0 when the input offers no band collection, so that every index then fails the range
    // test. An empty index list needs the separate count test, as all_of is true for an empty
    // range.
    LONG available = 0;
    if (bands)
        ThrowIfFailed(bands->get_Count(&available));
    // Only indexes outside the input's bands make the band out of range: a selection that cannot
    // be made otherwise (a failed creation, no memory) answers its own code instead of blaming
    // the input.
    const bool inside = count > 0 && std::all_of(indexes.begin(), indexes.end(),
                                                  [&](LONG index) { return index >= 0 && index < available; });
    if (!inside)
        return RasterUtil::ChainError(RASTER_E_BAND_OUT_OF_RANGE, IID_IRasterFunction, m_name.c_str());
    return CreateBandSelection(input, indexes.data(), count, selection);
}

// The state depends on the order of steps: the raster to read is settled first, its type and band
// count are then taken from it, and the new sensor is stored last. For Landsat 8, bound receives
// the selection and not the caller's raster.
HRESULT KauthThomasFunction::Recognize(IUnknown* input, IRaster* raster, ComPtr<IRaster>* bound)
{
    auto fail = [&](HRESULT hr) { return RasterUtil::ChainError(hr, IID_IRasterFunction, m_name.c_str()); };
    ComPtr<IRasterKeyProperties> keys = BasicFunction::KeyPropertiesOf(raster);
    if (!keys)
        return fail(RASTER_E_NO_SENSOR_NAME);
    // From here on a failure leaves nothing to read: the helper may hold the new input already.
    m_sensor = -1;
    Variant sensorName;
    keys->GetProperty(RasterDB::c_name_SensorName, &sensorName);
    if (sensorName.vt == VT_EMPTY)
        return fail(RASTER_E_NO_SENSOR_NAME);
    // A value that cannot be converted to text becomes an empty name, not an error of its own. The
    // pixel type and band count are judged first, and RecognizeSensor then answers -1 for it.
    Variant text;
    const std::wstring name =
        SUCCEEDED(VariantChangeType(&text, &sensorName, 0, VT_BSTR)) && text.bstrVal ? text.bstrVal : L"";

    *bound = ComPtr<IRaster>(raster);
    // A Landsat 8 input may carry more than six bands. The selection is made before BindInput, so
    // the band count checked below is that of the selection: an input of 11 bands is judged as 6.
    if (!name.empty() && _wcsicmp(name.c_str(), RasterDB::c_SensorName_Landsat_8) == 0) {
        ComPtr<IRaster> selection;
        const HRESULT hr = CreateLS8Raster(raster, selection.Put());
        if (FAILED(hr))
            return fail(hr);
        *bound = selection;
    }
    ComPtr<IRasterInfo> info;
    const HRESULT hr = BindInput(bound->Get(), c_referenceProperties, false, &info, &m_inputType);
    if (FAILED(hr))
        return hr;
    // Read before put_BandCount below changes the number: the member keeps the input's count, 5
    // for RapidEye, while the output has 3 bands.
    ThrowIfFailed(info->get_BandCount(&m_inputBandCount));
    if (m_inputType != PT_UCHAR && m_inputType != PT_USHORT)
        return fail(RASTER_E_SENSOR_PIXEL_TYPE);
    ThrowIfFailed(info->put_PixelType(PT_FLOAT));
    // An input of a fitting type is bound, even when its sensor is then not recognised; with no
    // sensor, Read computes nothing all the same.
    m_valid = 1;
    m_arguments = ComPtr<IUnknown>(input);
    // 4 and 8 are the smallest and largest band counts in c_sensors. A count of 7 passes here and
    // is refused by RecognizeSensor, since no row has it.
    if (m_inputBandCount < 4 || m_inputBandCount > 8)
        return fail(RASTER_E_SENSOR_BAND_COUNT);
    const LONG sensor = RecognizeSensor(name.c_str(), m_inputBandCount, m_inputType);
    if (sensor < 0)
        return fail(RASTER_E_SENSOR_UNRECOGNISED);
    if (sensor == c_rapidEye)
        ThrowIfFailed(info->put_BandCount(3));
    // Stored after the last step that can fail, so a failure since the reset above leaves -1 and
    // Read answers E_FAIL.
    m_sensor = sensor;
    return S_OK;
}

HRESULT KauthThomasFunction::BindOwn(IUnknown* input)
{
    if (!input)
        return E_INVALIDARG;
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IRaster> raster;
        BasicFunction::Open(input, raster.Put());
        if (!raster)
            return E_INVALIDARG;
        ComPtr<IRaster> bound;
        return Recognize(input, raster.Get(), &bound);
    });
}

HRESULT KauthThomasFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (const HRESULT hr = StartRead(topLeft, raster, block, m_helper != nullptr); hr != S_OK)
        return hr;
    // m_sensor indexes m_coefficients below, so a negative value must not get past this point.
    if (m_sensor < 0)
        return E_FAIL;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        // RapidEye's three components may be read in part; past them there is no component.
        if (m_sensor == c_rapidEye ? shape.planes > 3 : shape.planes != m_inputBandCount)
            return S_FALSE;
        // For RapidEye this may be less than three: a block of 2 planes gets components 0 and 1,
        // still computed from all five bands.
        const LONG components = shape.planes;
        if (shape.type == PT_UNKNOWN)
            return E_FAIL;
        const InputRead read{.planes = m_inputBandCount, .type = m_inputType};
        // An output type without a kernel is refused once the input is read (a failing read
        // answers its own code), before anything of the output is written.
        if (shape.type < PT_UCHAR || shape.type > PT_DOUBLE) {
            const HRESULT hr = ReadInput(topLeft, raster, shape, read);
            return FAILED(hr) ? hr : E_NOTIMPL;
        }
        // Bands are requested as 0, 1, 2 and so on, so plane i of the input lines up with weight
        // column i.
        std::vector<LONG> bands(static_cast<size_t>(m_inputBandCount));
        std::iota(bands.begin(), bands.end(), 0);
        return ReadPlanes(topLeft, raster, output.Get(), components, read, bands, [&](const PlanesRead& planes) {
            tasseledcap::Block target;
            for (LONG c = 0; c < components; ++c)
                target.out[c] = planes.out[c].pixels;
            std::copy(planes.in.begin(), planes.in.end(), target.in.begin());
            // Points into the member table without copying it; the kernel runs within this call,
            // while the object still holds the weights. For IKONOS-2, sensor 4, the listed part is
            // four rows of four weights.
            target.rows = &m_coefficients[m_sensor];
            target.bands = m_inputBandCount;
            target.components = components;
            target.inputType = m_inputType;
            target.outputType = shape.type;
            target.mask = planes.mask;
            target.count = planes.count;
            return tasseledcap::Compute(target);
        });
    });
}

// The limit is the input's band count, not the output's: for RapidEye, bands 3 and 4 also answer
// E_NOTIMPL. Before the first Bind the count is 0, so band 0 answers E_INVALIDARG.
HRESULT KauthThomasFunction::GetBandProperty(LPCWSTR, LONG band, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    return band < m_inputBandCount ? E_NOTIMPL : E_INVALIDARG;
}

HRESULT KauthThomasFunction::GetAllBandProperties(LONG, IStringArray** names, IVariantArray** values)
{
    return names && values ? E_NOTIMPL : E_POINTER;
}
