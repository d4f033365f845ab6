#include "functions/bandmath/KauthThomasFunction.h"

#include "functions/bandmath/TasseledCapKernels.h"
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

struct SensorRow {
    const wchar_t* name;
    bool ignoreCase;
    LONG sensor;
    LONG bands;
    rstPixelType pixelType;
};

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
    m_pixelType = PT_FLOAT;
}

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
    ComPtr<ILongArray> found;
    HRESULT hr = ComputeBandIndexes(QueryTo<IRasterBandCollection>(input).Get(), names.Get(), nullptr, nullptr, 60.0,
                                    toviMissingBandFail, m_name.c_str(), found.Put());
    if (FAILED(hr))
        return hr;
    if (!found)
        return RasterUtil::ChainError(RASTER_E_BAND_NOT_FOUND, IID_IRasterFunction, m_name.c_str());
    LONG count = 0;
    ThrowIfFailed(found->get_Count(&count));
    std::vector<LONG> indexes(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        ThrowIfFailed(found->get_Element(i, &indexes[i]));
    if (FAILED(CreateBandSelection(input, indexes.data(), count, selection)))
        return RasterUtil::ChainError(RASTER_E_BAND_OUT_OF_RANGE, IID_IRasterFunction, m_name.c_str());
    return S_OK;
}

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
    Variant text;
    const std::wstring name =
        SUCCEEDED(VariantChangeType(&text, &sensorName, 0, VT_BSTR)) && text.bstrVal ? text.bstrVal : L"";

    *bound = ComPtr<IRaster>(raster);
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
    ThrowIfFailed(info->get_BandCount(&m_inputBandCount));
    if (m_inputType != PT_UCHAR && m_inputType != PT_USHORT)
        return fail(RASTER_E_SENSOR_PIXEL_TYPE);
    ThrowIfFailed(info->put_PixelType(PT_FLOAT));
    // An input of a fitting type is bound, even when its sensor is then not recognised; with no
    // sensor, Read computes nothing all the same.
    m_valid = 1;
    m_arguments = ComPtr<IUnknown>(input);
    if (m_inputBandCount < 4 || m_inputBandCount > 8)
        return fail(RASTER_E_SENSOR_BAND_COUNT);
    const LONG sensor = RecognizeSensor(name.c_str(), m_inputBandCount, m_inputType);
    if (sensor < 0)
        return fail(RASTER_E_SENSOR_UNRECOGNISED);
    if (sensor == c_rapidEye)
        ThrowIfFailed(info->put_BandCount(3));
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
        std::vector<LONG> bands(static_cast<size_t>(m_inputBandCount));
        std::iota(bands.begin(), bands.end(), 0);
        return ReadPlanes(topLeft, raster, output.Get(), components, read, bands, [&](const PlanesRead& planes) {
            tasseledcap::Block target;
            for (LONG c = 0; c < components; ++c)
                target.out[c] = planes.out[c].pixels;
            std::copy(planes.in.begin(), planes.in.end(), target.in.begin());
            target.sensor = m_sensor;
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
