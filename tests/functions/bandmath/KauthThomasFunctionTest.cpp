// The tasselled-cap function: sensor recognition by name, band count and pixel type; every pixel
// of every component against a plain reference through a function raster dataset; the Landsat 8
// band choice by name; the stores of the integer outputs.
#include "functions/bandmath/KauthThomasFunction.h"

#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// Tests sensor recognition first on bare names, then the whole function on GeoTIFFs, then the
// kernel alone. The fixture's Input writes a file from BandValue and wraps it in a dataset that
// can carry the sensor and band names, from which Bind works out the sensor. Outputs are compared
// with sums over the same BandValue and the weights of a new function, so a wrong weight would
// pass there and is checked on its own. Read needs a successful Bind before it.
struct Recognition {
    const wchar_t* name;
    LONG bands;
    rstPixelType type;
    LONG sensor;
};

TEST(KauthThomasRecognition, NamesBandCountsAndPixelTypesPickTheSensor)
{
    // The expected number is the first index into the table of weights, and -1 means no sensor.
    // Name, band count and pixel type must all agree: Landsat 7 is lost in 16 bits. Case matters
    // for its name but not for Landsat 8, WorldView-2 or RapidEye.
    const Recognition rows[] = {
        {L"Landsat-7-ETM+", 6, PT_UCHAR, 0},  {L"Landsat-7-ETM+", 6, PT_USHORT, -1}, {L"landsat-7-etm+", 6, PT_UCHAR, -1},
        {L"Landsat-5-TM", 6, PT_UCHAR, 1},    {L"Landsat-4-TM", 6, PT_UCHAR, 2},     {L"Landsat-2-MSS", 4, PT_UCHAR, 3},
        {L"IKONOS-2", 4, PT_USHORT, 4},       {L"QB02", 4, PT_USHORT, 5},            {L"QuickBird", 4, PT_USHORT, 5},
        {L"LANDSAT-8", 6, PT_USHORT, 6},      {L"worldview-2", 8, PT_USHORT, 7},     {L"RAPIDEYE", 5, PT_USHORT, 8},
        {L"RapidEye", 5, PT_UCHAR, -1},       {L"Landsat-5-TM", 7, PT_UCHAR, -1},    {L"", 6, PT_UCHAR, -1},
        {L"Sentinel-2", 6, PT_USHORT, -1},
    };
    for (const Recognition& row : rows)
        EXPECT_EQ(row.sensor, KauthThomasFunction::RecognizeSensor(row.name, row.bands, row.type))
            << std::wstring(row.name) << " " << row.bands << " " << row.type;
}

// The weights a function made by its class factory holds, [sensor][component][band].
tasseledcap::Table CoefficientsOfANewFunction()
{
    auto function = Create<IRasterFunction>(CLSID_KauthThomasFunction);
    // The cast relies on the class identifier creating this very class. The table is returned by
    // value, so it outlives the function released here.
    return static_cast<KauthThomasFunction*>(function.Get())->Coefficients();
}

// Values run from 0 to 199 and so fit 8 bits. Some are 0, the files' NoData value: band 0 at (0,
// 0) is one, which puts missing pixels into the comparisons.
double BandValue(LONG band, LONG x, LONG y) { return (x * 11 + y * 5 + band * 17) % 200; }

// A GeoTIFF of the band count and type behind a dataset that carries the sensor name (none for
// an empty name) and, optionally, band names.
class KauthThomasOnGeoTiffs : public testing::Test {
protected:
    ComPtr<IFunctionRasterDataset2> Input(const wchar_t* sensor, LONG bands, rstPixelType type,
                                          const std::vector<const wchar_t*>& bandNames = {})
    {
        // A new file name for each call lets one test hold several inputs without overwriting a
        // file still open.
        const std::wstring file = L"in" + std::to_wstring(m_serial++) + L".tif";
        WriteGeoTiff(m_folder, {file, 21, 13, bands, type, 0, 0, 30, 0.0, BandValue});
        // The names are set as key properties of this function dataset, not written into the file.
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                   OpenGeoTiff(m_folder, file).Get());
        auto keys = dataset.As<IRasterKeyProperties>();
        // With an empty name the property is never set, so Bind meets a raster without a sensor
        // name and not one with a blank name.
        if (*sensor)
            keys->SetProperty(RasterDB::c_name_SensorName, Variant(sensor));
        for (size_t b = 0; b < bandNames.size(); ++b)
            keys->SetBandProperty(RasterDB::c_name_BandName, static_cast<LONG>(b), Variant(bandNames[b]));
        return dataset;
    }

    TestFolder m_folder;
    int m_serial = 0;
};

}  // namespace

// The reference sums below weigh the bands by the table a new function holds: here its values as
// published, the ones easiest to mistype, and the zeros beyond each sensor's bands and components.
TEST(KauthThomasCoefficients, HoldThePublishedValuesAndZerosElsewhere)
{
    const tasseledcap::Table coefficients = CoefficientsOfANewFunction();
    // For six-band sensors band index 6 is no band but the component's additive constant, such as
    // 10.3695 for the first component of sensor 1.
    const struct {
        LONG sensor, component, band;
        double value;
    } values[] = {
        {1, 2, 5, 0.4186},     {1, 3, 5, 0.0119},    {1, 1, 3, 0.722},       {1, 0, 6, 10.3695},
        {6, 3, 0, 0.8239},     {6, 4, 1, -0.0557},   {7, 5, 2, -0.8018751},  {0, 0, 3, 0.6966},
        {0, 1, 3, 0.6966},
    };
    for (const auto& v : values)
        EXPECT_EQ(v.value, coefficients[v.sensor][v.component][v.band])
            << v.sensor << " " << v.component << " " << v.band;
    // Rows beyond the components of the four-band MSS sensor and the three of RapidEye, columns
    // beyond the MSS bands.
    const struct {
        // Each row clears a corner of the 8 by 8 sheet, from the given component and band to the
        // end: {3, 4, 0} covers components 4 to 7 in full, and {3, 0, 4} bands 4 to 7 of every
        // component.
        LONG sensor, fromComponent, fromBand;
    } zeros[] = {{3, 4, 0}, {3, 0, 4}, {8, 3, 0}};
    for (const auto& z : zeros)
        for (LONG c = z.fromComponent; c < 8; ++c)
            for (LONG b = z.fromBand; b < 8; ++b)
                EXPECT_EQ(0.0, coefficients[z.sensor][c][b]) << z.sensor << " " << c << " " << b;
}

TEST_F(KauthThomasOnGeoTiffs, EveryComponentEqualsTheWeightedSumOfTheBands)
{
    // Here sensor is the index into the weights, and components the number of output bands, which
    // may be smaller than the input's: RapidEye turns five bands into three.
    struct Sensor {
        const wchar_t* name;
        LONG sensor, bands, components;
        rstPixelType type;
    };
    const tasseledcap::Table coefficients = CoefficientsOfANewFunction();
    for (const Sensor& s : {Sensor{L"Landsat-5-TM", 1, 6, 6, PT_UCHAR}, Sensor{L"Landsat-1-MSS", 3, 4, 4, PT_UCHAR},
                            Sensor{L"WorldView-2", 7, 8, 8, PT_USHORT}, Sensor{L"RapidEye", 8, 5, 3, PT_USHORT}}) {
        SCOPED_TRACE(testing::Message() << std::wstring(s.name));
        auto dataset =
            BindDataset(Create<IRasterFunction>(CLSID_KauthThomasFunction).Get(), Input(s.name, s.bands, s.type).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const std::vector<Plane> planes = ReadRaster(raster.Get(), 8);
        ASSERT_EQ(static_cast<size_t>(s.components), planes.size());
        for (LONG c = 0; c < s.components; ++c) {
            ExpectPlane(
                planes[c],
                [&](LONG x, LONG y) {
                    double v = 0;
                    for (LONG b = 0; b < s.bands; ++b) {
                        // NoData 0 in any band makes the pixel NoData.
                        if (BandValue(b, x, y) == 0)
                            return static_cast<double>(NAN);
                        v += coefficients[s.sensor][c][b] * BandValue(b, x, y);
                    }
                    // Only six-band sensors keep a constant in column 6. For the eight-band
                    // WorldView-2 that column is the weight of a real band, already added by the
                    // loop.
                    if (s.bands == 6)
                        v += coefficients[s.sensor][c][6];
                    // The output is float, so the sum is narrowed before it is compared with 0.
                    const double stored = static_cast<float>(v);
                    // A sum that comes out as exactly 0 equals the NoData value and is read back
                    // as missing.
                    return stored == 0 ? NAN : stored;
                },
                1e-3);
        }
    }
}

TEST_F(KauthThomasOnGeoTiffs, Landsat8BandsAreFoundByNameInAnyOrder)
{
    // None of the six bands stands where the weights expect it, so binding without the lookup by
    // name would give wrong sums.
    const wchar_t* shuffled[] = {RasterDB::c_band_ShortWaveInfrared_2, RasterDB::c_band_Red, RasterDB::c_band_Blue,
                                 RasterDB::c_band_NearInfrared,       RasterDB::c_band_Green,
                                 RasterDB::c_band_ShortWaveInfrared_1};
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_KauthThomasFunction).Get(),
                               Input(L"Landsat-8", 6, PT_USHORT, {std::begin(shuffled), std::end(shuffled)}).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(6u, planes.size());
    // Entry b is the file band that belongs to weight column b: blue, column 0, is the third band
    // in the file, index 2.
    const LONG inputBandOf[] = {2, 4, 1, 3, 5, 0};  // blue, green, red, NIR, SWIR1, SWIR2
    const tasseledcap::Table coefficients = CoefficientsOfANewFunction();
    for (LONG c = 0; c < 6; ++c)
        ExpectPlane(
            planes[c],
            [&](LONG x, LONG y) {
                double v = 0;
                // The sum ends at column 5: unlike the six-band sensor in the test above, no
                // constant is added for Landsat 8.
                for (LONG b = 0; b < 6; ++b) {
                    if (BandValue(inputBandOf[b], x, y) == 0)
                        return static_cast<double>(NAN);
                    v += coefficients[6][c][b] * BandValue(inputBandOf[b], x, y);
                }
                const double stored = static_cast<float>(v);
                return stored == 0 ? NAN : stored;
            },
            1e-3);

    // Without the band names the selection fails.
    EXPECT_EQ(RASTER_E_BAND_NOT_FOUND,
              Create<IRasterFunction>(CLSID_KauthThomasFunction)->Bind(Input(L"Landsat-8", 6, PT_USHORT).Get()));

    // Bands all found, but no selection raster to be made: the creation's own failure, not a band
    // out of range.
    ComPtr<IRaster> named;
    // The raster is made before the class is replaced, so that only the selection raster created
    // inside Bind fails.
    ASSERT_EQ(S_OK, Input(L"Landsat-8", 6, PT_USHORT, {std::begin(shuffled), std::end(shuffled)})
                        .As<IRasterDataset2>()
                        ->CreateFullRaster(named.Put()));
    PlatformClassReplaced<CLSID_GenericRaster> none(&PlatformClassReplaced<CLSID_GenericRaster>::Missing);
    HRESULT hr = S_OK;
    const auto lines =
        CaptureDebugLines([&] { hr = Create<IRasterFunction>(CLSID_KauthThomasFunction)->Bind(named.Get()); });
    // The failure code must pass through Bind unchanged; it is the same 80040154 that the single
    // debug line reports.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
    EXPECT_EQ(std::vector<std::wstring>{L"CreateInstance of " + ClassNameText(CLSID_GenericRaster) + L" failed: 80040154\n"},
              lines);
}

TEST_F(KauthThomasOnGeoTiffs, InputsOfOtherSensorsAreRefusedWithTheRasterCodes)
{
    struct Refusal {
        const wchar_t* sensor;
        LONG bands;
        rstPixelType type;
        HRESULT expected;
    };
    // Seven bands pass the check on the count, which refuses 3 and 9, and fail only because no
    // Landsat 5 entry has seven. The spelling in the last row likewise ends as an unrecognised
    // sensor.
    const Refusal refusals[] = {
        {L"", 6, PT_UCHAR, RASTER_E_NO_SENSOR_NAME},
        {L"Landsat-5-TM", 6, PT_SHORT, RASTER_E_SENSOR_PIXEL_TYPE},
        {L"Landsat-5-TM", 3, PT_UCHAR, RASTER_E_SENSOR_BAND_COUNT},
        {L"Landsat-5-TM", 9, PT_UCHAR, RASTER_E_SENSOR_BAND_COUNT},
        {L"Landsat-5-TM", 7, PT_UCHAR, RASTER_E_SENSOR_UNRECOGNISED},
        {L"landsat-7-etm+", 6, PT_UCHAR, RASTER_E_SENSOR_UNRECOGNISED},
    };
    // A refusal for the band count or the sensor comes after the input is bound; one for the
    // pixel type before.
    for (const auto& [type, valid] : {std::pair{PT_SHORT, VARIANT_FALSE}, std::pair{PT_UCHAR, VARIANT_TRUE}}) {
        // Each case takes a new function, so that get_Valid cannot reflect an earlier Bind. The
        // signed 16-bit input has two faults, type and band count, and the type is the one met
        // first.
        auto fresh = Create<IRasterFunction>(CLSID_KauthThomasFunction);
        EXPECT_TRUE(FAILED(fresh->Bind(Input(L"Landsat-5-TM", 7, type).Get())));
        VARIANT_BOOL bound = VARIANT_FALSE;
        fresh->get_Valid(&bound);
        EXPECT_EQ(valid, bound) << type;
    }
    auto function = Create<IRasterFunction>(CLSID_KauthThomasFunction);
    // The function is bound successfully once, so the refusals that follow have an earlier binding
    // to undo.
    ASSERT_EQ(S_OK, function->Bind(Input(L"Landsat-5-TM", 6, PT_UCHAR).Get()));
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << std::wstring(r.sensor) << " " << r.bands << " " << r.type);
        EXPECT_EQ(r.expected, function->Bind(Input(r.sensor, r.bands, r.type).Get()));
    }
    // A raster without key properties; then nothing can be read until a Bind succeeds.
    WriteGeoTiff(m_folder, {L"plain.tif", 4, 4, 6, PT_UCHAR, 0, 0, 1, std::nullopt, BandValue});
    EXPECT_EQ(RASTER_E_NO_SENSOR_NAME, function->Bind(OpenGeoTiff(m_folder, L"plain.tif").Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // Six float planes would suit the Landsat 5 binding made at the start, so E_FAIL shows that
    // nothing of it is left after the failed calls.
    EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), nullptr, MakeBlock(6, 4, 4, PT_FLOAT).Get()));
}

TEST_F(KauthThomasOnGeoTiffs, ReadsOnlyBlocksOfTheOutputsBandCount)
{
    auto function = Create<IRasterFunction>(CLSID_KauthThomasFunction);
    ASSERT_EQ(S_OK, function->Bind(Input(L"RapidEye", 5, PT_USHORT).Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto five = MakeBlock(5, 4, 4, PT_FLOAT);
    Fill(five.Get(), 0, std::vector<double>(16, 42));
    // RapidEye has three components. A block with more planes is not an error but answers S_FALSE
    // and is left alone, as the 42 shows.
    EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), nullptr, five.Get()));
    EXPECT_EQ(42, Read(five.Get(), 0, 16)[5]);
    // The block's type need not be the function's own output type: an 8-bit block is filled too.
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, MakeBlock(3, 4, 4, PT_UCHAR).Get()));
    // Its first two components alone: the same as read with the third.
    auto three = MakeBlock(3, 4, 4, PT_FLOAT), two = MakeBlock(2, 4, 4, PT_FLOAT);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, three.Get()));
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, two.Get()));
    // Fewer planes than components are allowed and hold the leading ones.
    for (LONG p = 0; p < 2; ++p)
        EXPECT_EQ(Read(three.Get(), p, 16), Read(two.Get(), p, 16)) << p;
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), nullptr, MakeBlock(3, 4, 4, PT_COMPLEX).Get()));

    auto keys = QueryTo<IRasterKeyProperties>(function.Get());
    Variant value;
    // The index is checked against the five input bands, not the three outputs: 4 is in range and
    // merely has no property here, while 5 is out of range.
    EXPECT_EQ(E_NOTIMPL, keys->GetBandProperty(RasterDB::c_name_BandName, 4, &value));
    EXPECT_EQ(E_INVALIDARG, keys->GetBandProperty(RasterDB::c_name_BandName, 5, &value));
    EXPECT_EQ(E_POINTER, keys->GetBandProperty(RasterDB::c_name_BandName, 0, nullptr));
}

// Every component is written in the block's first plane type: a caller's block whose later planes
// are narrower is refused before anything is read into it.
TEST_F(KauthThomasOnGeoTiffs, ACallersBlockOfNarrowerLaterPlanesIsRefusedUntouched)
{
    auto function = Create<IRasterFunction>(CLSID_KauthThomasFunction);
    ASSERT_EQ(S_OK, function->Bind(Input(L"RapidEye", 5, PT_USHORT).Get()));
    // The first plane is float, a type with a kernel, so the refusal can come only from the
    // mixture. Writing four bytes per pixel into the 8-bit planes behind it would run past their
    // ends.
    ExpectMixedBlockRefusedUntouched(function.Get(), nullptr, 4, 4, {PT_FLOAT, PT_UCHAR, PT_UCHAR});
}

// An output type without a kernel is refused once the input is read: a failing read answers.
TEST_F(KauthThomasOnGeoTiffs, AFailingInputReadAnswersBeforeAnOutputTypeWithoutKernel)
{
    auto function = Create<IRasterFunction>(CLSID_KauthThomasFunction);
    auto input = Input(L"RapidEye", 5, PT_USHORT);
    ASSERT_EQ(S_OK, function->Bind(input.Get()));
    // Closing the input after Bind leaves the function bound, so the failure arises in the read of
    // the input.
    ASSERT_EQ(S_OK, input.As<IRasterDataset4>()->Close());
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    const HRESULT readFailure = function->Read(topLeft.Get(), nullptr, MakeBlock(3, 4, 4, PT_FLOAT).Get());
    ASSERT_TRUE(FAILED(readFailure));
    // With a readable input the complex block gives E_NOTIMPL, as the test above shows. Getting
    // the read's own code instead proves which check comes first.
    EXPECT_EQ(readFailure, function->Read(topLeft.Get(), nullptr, MakeBlock(3, 4, 4, PT_COMPLEX).Get()));
}

TEST(KauthThomasKernel, ZeroInputsGiveTheConstantsAndIntegerOutputsAreBounded)
{
    // Landsat-5-TM, all six inputs 0: the constants of the components.
    std::vector<std::uint8_t> zeros(1, 0);
    // One double for each of the six components, as the block holds a single pixel.
    std::vector<double> outs(6 * 1);
    const tasseledcap::Table coefficients = CoefficientsOfANewFunction();
    tasseledcap::Block block;
    // The block points into the local table, which therefore has to live until the last Compute.
    block.rows = &coefficients[1];
    block.bands = 6;
    block.components = 6;
    block.inputType = PT_UCHAR;
    block.outputType = PT_DOUBLE;
    for (LONG b = 0; b < 6; ++b) {
        // All six inputs may share one plane because they are only read; each output needs its
        // own.
        block.in[b] = zeros.data();
        block.out[b] = &outs[b];
    }
    const BYTE valid = 0x80;
    block.mask = &valid;
    block.count = 1;
    ASSERT_EQ(S_OK, tasseledcap::Compute(block));
    // With every band at 0 the weights drop out and only column 6, the constant, is left.
    EXPECT_DOUBLE_EQ(10.3695, outs[0]);
    EXPECT_DOUBLE_EQ(-3.3828, outs[2]);

    struct Bound {
        rstPixelType type;
        double v, stored;
    };
    // These stores clamp where the index kernels wrap: 300.7 becomes 255, not 45. Halves round up,
    // so 12.5 gives 13 and -2.5 gives -2. The lower bound of signed 8 bits is -127, not -128.
    for (const Bound& b : {Bound{PT_UCHAR, -3.2, 0}, Bound{PT_UCHAR, 300.7, 255}, Bound{PT_UCHAR, 12.5, 13},
                           Bound{PT_UCHAR, 12.49, 12}, Bound{PT_CHAR, -200, -127}, Bound{PT_CHAR, -2.5, -2},
                           Bound{PT_USHORT, -1, 0}, Bound{PT_USHORT, 70000, 65535}, Bound{PT_SHORT, 40000, 32767}}) {
        double stored = 0;
        VisitRealPixelType(b.type, [&](auto tag) {
            stored = static_cast<double>(tasseledcap::detail::Store<typename decltype(tag)::Value>(b.v));
            return S_OK;
        });
        EXPECT_EQ(b.stored, stored) << b.type << " " << b.v;
    }
    // The rest of the block is still as it was for the successful call, so only the missing
    // weights can cause the refusal.
    block.rows = nullptr;
    EXPECT_EQ(E_INVALIDARG, tasseledcap::Compute(block));
}
