// The NDVI function as a client drives it: the band choice by ids, names, wavelengths and the
// band-count defaults, then every pixel of both output forms for every input type against a plain
// reference loop, read through a function raster dataset.
#include "interfaces/bandmath.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/JsonTestObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr LONG c_ndviColumns = 29, c_ndviRows = 17;

double NdviNoDataOf(rstPixelType type)
{
    switch (type) {
    case PT_UCHAR: return 255;
    case PT_USHORT: return 65535;
    case PT_SHORT: return -32768;
    case PT_ULONG: return 4294967295.0;
    case PT_LONG: return -2147483648.0;
    default: return -9999;
    }
}

double NdviInputValue(rstPixelType type, LONG band, LONG x, LONG y)
{
    if ((x + 3 * y + 5 * band) % 11 == 0)
        return NdviNoDataOf(type);
    double v = (x * (band + 2) + y * 3 + band * 7) % 60;
    if ((type == PT_SHORT || type >= PT_LONG) && (x + band) % 7 == 0)
        v = -v;
    return type >= PT_FLOAT ? v / 4 : v;
}

ComPtr<INDVIFunctionArguments3> Arguments(IUnknown* raster)
{
    auto arguments = Create<INDVIFunctionArguments3>(CLSID_NDVIFunctionArguments);
    arguments->putref_Raster(raster);
    return arguments;
}

// The expected pixel of band values vis and ir (NaN for an invalid pixel).
double Reference(double vis, double ir, bool scientific, double noData)
{
    if (vis == noData || ir == noData)
        return NAN;
    const double sum = ir + vis;
    if (scientific)
        return static_cast<float>(sum == 0 ? 0 : (ir - vis) / sum);
    const double v = sum == 0 ? 0 : (ir - vis) * 100.0 / sum + 100.0 + 0.5;
    const long long t = static_cast<long long>(std::trunc(v));
    return static_cast<double>(static_cast<unsigned char>(t & 0xFF));
}

class NdviOnGeoTiffs : public testing::TestWithParam<std::tuple<rstPixelType, bool>> {};

}  // namespace

TEST_P(NdviOnGeoTiffs, EveryPixelEqualsThePlainLoopsReference)
{
    // Plain variables rather than structured bindings: the lambdas below capture them.
    const rstPixelType type = std::get<0>(GetParam());
    const bool scientific = std::get<1>(GetParam());
    TestFolder folder;
    WriteGeoTiff(folder, {L"four.tif", c_ndviColumns, c_ndviRows, 4, type, 500, 700, 30, NdviNoDataOf(type),
                          [type](LONG b, LONG x, LONG y) { return NdviInputValue(type, b, x, y); }});
    auto arguments = Arguments(OpenGeoTiff(folder, L"four.tif").Get());
    arguments->put_ScientificOutput(scientific ? 1 : 0);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_NDVIFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    rstPixelType outputType = PT_UNKNOWN;
    raster.As<IRasterProps>()->get_PixelType(&outputType);
    EXPECT_EQ(scientific ? PT_FLOAT : PT_UCHAR, outputType);
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(1u, planes.size());
    // A four-band raster without wavelengths: visible band 2, infrared band 3.
    ExpectPlane(planes[0], [&](LONG x, LONG y) {
        const double v =
            Reference(NdviInputValue(type, 2, x, y), NdviInputValue(type, 3, x, y), scientific, NdviNoDataOf(type));
        return v == NdviNoDataOf(type) ? NAN : v;
    });
}

INSTANTIATE_TEST_SUITE_P(InputTypes, NdviOnGeoTiffs,
                         testing::Combine(testing::Values(PT_UCHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT,
                                                          PT_DOUBLE),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<rstPixelType, bool>>& info) {
                             return "Type" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Scientific" : "Scaled");
                         });

namespace {

// Rasters of 2, 4, 5 and 8 bands whose band b holds a constant c(b) such that the NDVI of every
// pair of distinct bands differs, so that the NDVI read names the bands chosen; the eight-band one is wrapped in a dataset that names its bands
// and gives their wavelengths, and the four-band one in a dataset whose first two bands are red
// and near infrared (its band-count defaults would be the last two).
class NdviBandChoice : public testing::Test {
protected:
    static double Constant(LONG band) { return (1 << band) + band * band; }

    void SetUp() override
    {
        for (LONG bands : {2, 4, 5, 8}) {
            const std::wstring name = L"bands" + std::to_wstring(bands) + L".tif";
            WriteGeoTiff(m_folder, {name, 4, 3, bands, PT_UCHAR, 0, 0, 1, std::nullopt,
                                    [](LONG b, LONG, LONG) { return Constant(b); }});
        }
        m_described = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), Raster(8).Get());
        auto keys = m_described.As<IRasterKeyProperties>();
        const wchar_t* names[] = {L"Coastal", L"Blue", L"Green", L"Red", L"NIR", L"SWIR1", L"SWIR2", L"Pan"};
        const double centres[] = {443, 482, 562, 655, 865, 1610, 2200, 590};
        for (LONG b = 0; b < 8; ++b) {
            keys->SetBandProperty(RasterDB::c_name_BandName, b, Variant(names[b]));
            keys->SetBandProperty(RasterDB::c_name_WavelengthMin, b, Variant(centres[b] - 10));
            keys->SetBandProperty(RasterDB::c_name_WavelengthMax, b, Variant(centres[b] + 10));
        }
        m_redFirst = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), Raster(4).Get());
        const double redFirst[] = {655, 865, 482, 562};
        for (LONG b = 0; b < 4; ++b)
            m_redFirst.As<IRasterKeyProperties>()->SetBandProperty(RasterDB::c_name_WavelengthMin, b,
                                                                  Variant(redFirst[b]));
    }

    ComPtr<IRasterDataset> Raster(LONG bands)
    {
        return OpenGeoTiff(m_folder, L"bands" + std::to_wstring(bands) + L".tif");
    }

    // The bands (1-based, from the values read) that a bind chose, or the bind's failure.
    static std::string Chosen(INDVIFunctionArguments3* arguments)
    {
        arguments->put_ScientificOutput(1);
        auto function = Create<IRasterFunction>(CLSID_NDVIFunction);
        const HRESULT hr = function->Bind(arguments);
        if (FAILED(hr))
            return "failed " + std::to_string(static_cast<unsigned>(hr));
        auto block = MakeBlock(1, 4, 3, PT_DOUBLE);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
        // The pair of 1-based bands whose NDVI was read; "equal" for one band twice.
        const double v = Read(block.Get(), 0, 1)[0];
        if (v == 0)
            return "equal";
        for (LONG vis = 0; vis < 8; ++vis)
            for (LONG ir = 0; ir < 8; ++ir)
                if (vis != ir && std::abs((Constant(ir) - Constant(vis)) / (Constant(ir) + Constant(vis)) - v) < 1e-6)
                    return std::to_string(vis + 1) + "," + std::to_string(ir + 1);
        return "unknown";
    }

    TestFolder m_folder;
    ComPtr<IFunctionRasterDataset2> m_described;
    ComPtr<IFunctionRasterDataset2> m_redFirst;
};

}  // namespace

TEST_F(NdviBandChoice, FollowsNamesWavelengthsIdsAndTheBandCountDefaults)
{
    // Band-count defaults (0-based 2, 3 of four bands; 0, 1 of five).
    EXPECT_EQ("3,4", Chosen(Arguments(Raster(4).Get()).Get()));
    EXPECT_EQ("1,2", Chosen(Arguments(Raster(5).Get()).Get()));
    // Ids; equal ids are allowed; one id of -1 gives both defaults.
    auto ids = Arguments(Raster(4).Get());
    ids->put_VisibleBandID(1);
    ids->put_InfraredBandID(0);
    EXPECT_EQ("2,1", Chosen(ids.Get()));
    ids->put_VisibleBandID(2);
    ids->put_InfraredBandID(2);
    EXPECT_EQ("equal", Chosen(ids.Get()));
    ids->put_VisibleBandID(-1);
    ids->put_InfraredBandID(0);
    EXPECT_EQ("3,4", Chosen(ids.Get()));
    // Wavelengths of the bands: the middle red and infrared ones by default, or those asked for.
    EXPECT_EQ("4,5", Chosen(Arguments(m_described.Get()).Get()));
    // The dataset's wavelengths are found from it and from a raster of it; usable ids still win.
    ComPtr<IRaster> redFirstRaster;
    ASSERT_EQ(S_OK, m_redFirst.As<IRasterDataset2>()->CreateFullRaster(redFirstRaster.Put()));
    for (IUnknown* input : {static_cast<IUnknown*>(m_redFirst.Get()), static_cast<IUnknown*>(redFirstRaster.Get())})
        EXPECT_EQ("1,2", Chosen(Arguments(input).Get()));
    auto redFirstIds = Arguments(m_redFirst.Get());
    redFirstIds->put_VisibleBandID(3);
    redFirstIds->put_InfraredBandID(2);
    EXPECT_EQ("4,3", Chosen(redFirstIds.Get()));
    auto wavelengths = Arguments(m_described.Get());
    wavelengths->put_VisibleBandWavelength(560);
    wavelengths->put_InfraredBandWavelength(1600);
    EXPECT_EQ("3,6", Chosen(wavelengths.Get()));
    // Names (ignoring case) win over wavelengths; one name alone counts as none.
    auto names = Arguments(m_described.Get());
    names->put_VisibleBandName(L"blue");
    names->put_InfraredBandName(L"SWIR2");
    names->put_VisibleBandWavelength(560);
    names->put_InfraredBandWavelength(1600);
    EXPECT_EQ("2,7", Chosen(names.Get()));
    names->put_InfraredBandName(nullptr);
    EXPECT_EQ("3,6", Chosen(names.Get()));
}

TEST_F(NdviBandChoice, MissingAndOutOfRangeBandsFailWithTheRasterCodes)
{
    auto unknownName = Arguments(m_described.Get());
    unknownName->put_VisibleBandName(L"Red");
    unknownName->put_InfraredBandName(L"Thermal");
    EXPECT_EQ("4,5", Chosen(unknownName.Get())) << "a missing band takes both defaults";
    unknownName->put_MissingBandAction(toviMissingBandFail);
    EXPECT_EQ(RASTER_E_BAND_NOT_FOUND, Create<IRasterFunction>(CLSID_NDVIFunction)->Bind(unknownName.Get()));

    auto outOfRange = Arguments(Raster(4).Get());
    outOfRange->put_VisibleBandID(-2);
    outOfRange->put_InfraredBandID(1);
    auto function = Create<IRasterFunction>(CLSID_NDVIFunction);
    RasterUtil::ClearErrors();
    EXPECT_EQ(RASTER_E_BAND_OUT_OF_RANGE, function->Bind(outOfRange.Get()));
    ComPtr<IErrorInfo> error;
    ASSERT_EQ(S_OK, GetErrorInfo(0, error.Put()));
    BString source;
    error->GetSource(&source);
    EXPECT_EQ(std::wstring(L"NDVI"), std::wstring(source));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(nullptr).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // A two-band raster: bands 0 and 1; a one-band raster fails the range check.
    EXPECT_EQ("1,2", Chosen(Arguments(Raster(2).Get()).Get()));
}

TEST_F(NdviBandChoice, AFailedBindReadsOnButLeavesItsChoiceToTheNextRaster)
{
    auto function = Create<IRasterFunction>(CLSID_NDVIFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(Raster(4).Get()).Get()));
    auto outOfRange = Arguments(Raster(4).Get());
    outOfRange->put_VisibleBandID(6);
    outOfRange->put_InfraredBandID(1);
    outOfRange->put_ScientificOutput(1);
    EXPECT_EQ(RASTER_E_BAND_OUT_OF_RANGE, function->Bind(outOfRange.Get()));

    // Still the scaled index of bands 3 and 4.
    auto block = MakeBlock(1, 4, 3, PT_DOUBLE);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    const double vis = Constant(2), ir = Constant(3);
    EXPECT_DOUBLE_EQ((ir - vis) * 100 / (ir + vis) + 100.5, Read(block.Get(), 0, 1)[0]);

    // A raster alone then takes bands 7 and 2 and the scientific index the failed Bind chose.
    ASSERT_EQ(S_OK, function->Bind(Raster(8).Get()));
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    EXPECT_NEAR((Constant(1) - Constant(6)) / (Constant(1) + Constant(6)), Read(block.Get(), 0, 1)[0], 1e-6);
}

TEST_F(NdviBandChoice, AnOutputTypeWithoutAKernelFailsAfterTheValidityIsWritten)
{
    auto function = Create<IRasterFunction>(CLSID_NDVIFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(Raster(4).Get()).Get()));
    for (rstPixelType type : {PT_CHAR, PT_COMPLEX}) {
        auto block = MakeBlock(1, 4, 3, type);
        SetValidity(block.Get(), 0, std::vector<int>(12, 0));
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), nullptr, block.Get())) << type;
        EXPECT_EQ(std::vector<int>(12, 1), Validity(block.Get(), 0, 12)) << type;
    }
}

// The output flag is the short it was given: any non-zero value asks for the scientific output.
TEST(NdviArguments, TheOutputFlagKeepsTheShortGiven)
{
    auto arguments = Create<INDVIFunctionArguments3>(CLSID_NDVIFunctionArguments);
    short flag = 7;
    EXPECT_EQ(S_FALSE, arguments->get_ScientificOutput(&flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(E_POINTER, arguments->get_ScientificOutput(nullptr));
    for (short given : {short{-1}, short{2}, short{0}}) {
        ASSERT_EQ(S_OK, arguments->put_ScientificOutput(given));
        EXPECT_EQ(S_OK, arguments->get_ScientificOutput(&flag));
        EXPECT_EQ(given, flag);
        Variant stored;
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->GetValue(L"ScientificOutput", &stored));
        EXPECT_EQ(VT_I2, stored.vt);
    }
    // A JSON form without a raster still gives the flag.
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(
                        ParseObject(LR"({"ScientificOutput":true})").Get(), nullptr));
    EXPECT_EQ(S_OK, arguments->get_ScientificOutput(&flag));
    EXPECT_EQ(VARIANT_TRUE, flag);
}
