/*
 * Narrows a raster to a visible and an infrared band and computes their normalised difference as
 * one band. BindOwn has CreateRaster open the input, and ChooseBands settle the two bands when
 * typed arguments are given; the result is a raster with the visible band at 0 and the infrared at
 * 1. Read relies on that order and on the output kind copied at the end of a successful bind. The
 * band choice itself outlives the bind and serves a later bind to a plain raster. The arguments
 * class adds its own handling of the scientific output flag to the table-driven arguments.
 */
#include "functions/bandmath/NDVIFunction.h"

#include "functions/bandmath/IndexKernels.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/RasterErrors.h"

#include <tuple>
#include <utility>

namespace {

constexpr double c_defaultTolerance = NDVIFunctionArguments::c_defaultTolerance;
constexpr double c_noWavelength = NDVIFunctionArguments::c_noWavelength;

constexpr LONG c_referenceProperties = 12;

// These describe the source bands and would be untrue of a computed index, so the constructor
// marks them invalid.
constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,       RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,
    RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,  RasterDB::c_name_WavelengthMin,
    RasterDB::c_name_WavelengthMax,  RasterDB::c_name_DatasetTag,
};

// The default visible and infrared bands of a raster of count bands.
std::pair<LONG, LONG> DefaultBands(LONG count)
{
    if (count == 4)
        return {2, 3};
    if (count >= 7)
        return {3, 4};
    // Also the pair for a single band; index 1 then fails the range test in CreateRaster. Counts
    // of 5 and 6 end here too.
    return {0, 1};
}

// Whether the first band of the raster carries a wavelength key property. A platform raster keeps
// no key properties of its own: its bands' datasets hold them, so the first band asks its own
// dataset at its own index (for a raster that selects bands, the dataset's band 0 may be another
// band), as the band search reads every band.
bool CarriesWavelengths(IRasterBandCollection* bands)
{
    ComPtr<IRasterBand> first;
    if (!bands || FAILED(bands->Item(0, first.Put())) || !first)
        return false;
    Variant value;
    return GetBandKeyProperty(first.Get(), RasterDB::c_name_WavelengthMin, &value) == S_OK && value.vt == VT_R8;
}

ComPtr<IDoubleArray> DoublesOf(double first, double second)
{
    auto array = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    ThrowIfFailed(array->Add(first));
    ThrowIfFailed(array->Add(second));
    return array;
}

}  // namespace

// ---- NDVIFunction -------------------------------------------------------------------------------

NDVIFunction::NDVIFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

// Turns names, wavelengths or ids into two indexes. The members are assigned after the lookup has
// succeeded, so a failed lookup leaves the former choice in place.
HRESULT NDVIFunction::ChooseBands(INDVIFunctionArguments3* arguments, IRaster* input)
{
    ComPtr<IStringArray> names;
    BString visibleName, infraredName;
    // Names count as a pair: with one missing or empty, neither is used and the wavelengths or ids
    // decide.
    if (arguments->get_VisibleBandName(&visibleName) == S_OK && visibleName && *visibleName &&
        arguments->get_InfraredBandName(&infraredName) == S_OK && infraredName && *infraredName) {
        names = CreateObject<IStringArray>(CLSID_StrArray);
        ThrowIfFailed(names->Add(visibleName));
        ThrowIfFailed(names->Add(infraredName));
    }
    ComPtr<IDoubleArray> wavelengths;
    double visibleWavelength = c_noWavelength, infraredWavelength = c_noWavelength;
    // S_OK is tested exactly because the getters answer S_FALSE with -1.0 for a wavelength that
    // was not stored; a plain success test would search for -1.
    if (arguments->get_VisibleBandWavelength(&visibleWavelength) == S_OK &&
        arguments->get_InfraredBandWavelength(&infraredWavelength) == S_OK)
        wavelengths = DoublesOf(visibleWavelength, infraredWavelength);
    toviMissingBandAction action = toviMissingBandBestMatch;
    arguments->get_MissingBandAction(&action);

    ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(input);
    LONG visibleId = -1, infraredId = -1;
    arguments->get_VisibleBandID(&visibleId);
    arguments->get_InfraredBandID(&infraredId);
    if (!names && !wavelengths && action == toviMissingBandBestMatch) {
        LONG count = 0;
        if (bands)
            bands->get_Count(&count);
        // Equal ids are no pair: 2 and 2 on a 4-band raster lead to the wavelength search if the
        // first band has one. Without a band collection the count is 0 and no ids are usable.
        const bool usableIds = visibleId >= 0 && infraredId >= 0 && visibleId < count && infraredId < count &&
                               visibleId != infraredId;
        if (!usableIds && CarriesWavelengths(bands.Get()))
            wavelengths = DoublesOf(RasterDB::c_WavelengthMid_Red, RasterDB::c_WavelengthMid_Infrared);
    }
    double tolerance = c_defaultTolerance;
    arguments->get_WavelengthMatchTolerance(&tolerance);

    ComPtr<ILongArray> found;
    HRESULT hr = ComputeBandIndexes(bands.Get(), names.Get(), wavelengths.Get(), nullptr, tolerance, action,
                                    m_name.c_str(), found.Put());
    if (FAILED(hr))
        return hr;
    LONG foundCount = 0;
    // Just a complete pair replaces the ids, in the order visible, infrared. Otherwise they go on
    // as given, and -1 is left for CreateRaster to settle.
    if (found && SUCCEEDED(found->get_Count(&foundCount)) && foundCount == 2) {
        ThrowIfFailed(found->get_Element(0, &visibleId));
        ThrowIfFailed(found->get_Element(1, &infraredId));
    }
    m_visible = visibleId;
    m_infrared = infraredId;
    short scientific = 0;
    arguments->get_ScientificOutput(&scientific);
    m_scientific = scientific != 0;
    return S_OK;
}

HRESULT NDVIFunction::CreateRaster(IUnknown* arguments, IRaster** twoBands)
{
    ComPtr<INDVIFunctionArguments3> typed = QueryTo<INDVIFunctionArguments3>(arguments);
    ComPtr<IUnknown> value(arguments);
    if (typed) {
        // Emptied first, so that arguments without a raster reach Open as null and not as the
        // arguments object.
        value.Reset();
        typed->get_Raster(value.Put());
    }
    ComPtr<IRaster> input;
    BasicFunction::Open(value.Get(), input.Put());
    if (!input)
        return E_INVALIDARG;
    if (typed) {
        const HRESULT hr = ChooseBands(typed.Get(), input.Get());
        if (FAILED(hr))
            return hr;
    }
    ComPtr<IRasterImpl> impl;
    ThrowIfFailed(RequireInterface(input.Get(), &impl));
    LONG count = 0;
    ThrowIfFailed(impl->get_BandCount(&count));
    if (m_visible == -1 || m_infrared == -1) {
        if (typed) {
            toviMissingBandAction action = toviMissingBandBestMatch;
            typed->get_MissingBandAction(&action);
            if (action == toviMissingBandFail)
                return RasterUtil::ChainError(RASTER_E_BAND_NOT_FOUND, IID_IRasterFunction, m_name.c_str());
        }
        // One missing band replaces both: bands 2 and -1 on a 7-band raster become 3 and 4. The
        // defaults are stored as the choice, so a later bind to a plain raster starts from them
        // and does not pick anew for its own band count.
        std::tie(m_visible, m_infrared) = DefaultBands(count);
    }
    if (m_visible < 0 || m_visible >= count || m_infrared < 0 || m_infrared >= count)
        return RasterUtil::ChainError(RASTER_E_BAND_OUT_OF_RANGE, IID_IRasterFunction, m_name.c_str());
    if (m_visible == 0 && m_infrared == 1 && count == 2) {
        *twoBands = input.Detach();
        return S_OK;
    }
    // The order fixes the planes Read gets: for bands 3 and 4, band 3 becomes 0 and band 4 becomes
    // 1.
    const LONG indexes[] = {m_visible, m_infrared};
    return CreateBandSelection(input.Get(), indexes, 2, twoBands);
}

HRESULT NDVIFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        // The band choice keeps what it chose when a later step fails, for the next Bind to a
        // raster; Read computes with the flag of the binding it reads. Reading with the choice's
        // flag after a failed Bind would write the raw index (-1 to 1) into an output still
        // described as unsigned 8-bit: 0 or 1 in place of the scaled index, a wrong result.
        ComPtr<IRaster> twoBands;
        HRESULT hr = CreateRaster(arguments, twoBands.Put());
        if (FAILED(hr))
            return hr;
        if (!twoBands)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        if (FAILED(hr = BindInput(twoBands.Get(), c_referenceProperties, false, &info, &m_inputType)))
            return hr;
        // Uses the flag chosen just now, the same one copied for Read below, so that the described
        // type and the values written agree.
        ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = m_scientific ? PT_FLOAT : PT_UCHAR, .bands = 1}));
        m_boundScientific = m_scientific;
        m_bound = true;
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT NDVIFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    static constexpr LONG c_visibleAndInfrared[] = {0, 1};
    return GuardedRead(topLeft, raster, block, m_helper && m_bound, {}, [&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        return ReadPlanes(topLeft, raster, output.Get(), 1, {.planes = 2, .type = m_inputType, .initFailure = E_FAIL}, c_visibleAndInfrared,
                          [&](const PlanesRead& planes) {
                              bandmath::IndexBlock target;
                              target.outputType = planes.out[0].type;
                              target.inputType = m_inputType;
                              target.out[0] = planes.out[0].pixels;
                              target.in[0] = planes.in[0];
                              target.in[1] = planes.in[1];
                              target.mask = planes.mask;
                              target.count = planes.count;
                              // For visible 50 and infrared 150 the index is 100 / 200 = 0.5,
                              // written as 0.5 in scientific output and as 150 on the scale where
                              // 100 stands for 0.
                              return bandmath::ComputeNdvi(m_boundScientific, target);
                          });
    });
}

// ---- NDVIFunctionArguments ----------------------------------------------------------------------

HRESULT NDVIFunctionArguments::get_ScientificOutput(short* value)
{
    if (!value)
        return E_POINTER;
    return BasicFunctionArguments::GetValue(c_scientificOutput.name, value, short{0});
}

HRESULT NDVIFunctionArguments::put_ScientificOutput(short value)
{
    Variant flag;
    flag.vt = VT_I2;
    flag.iVal = value;
    return PutValue(c_scientificOutput.name, flag);
}

HRESULT NDVIFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    const HRESULT hr = NDVIFunctionArgumentsBase::FromJSON(json, mapper);
    // Anything but S_OK, S_FALSE included, ends here without the flag being read.
    if (hr != S_OK)
        return hr;
    VARIANT_BOOL flag = VARIANT_FALSE, found = VARIANT_FALSE;
    // The argument table leaves this flag out of its JSON reading, so it is read here. An absent
    // flag keeps the stored value; VARIANT_TRUE is stored as -1, which ChooseBands takes as set.
    if (json->GetBoolean(c_scientificOutput.name, &flag, &found) == S_OK && found)
        put_ScientificOutput(flag);
    return S_OK;
}
