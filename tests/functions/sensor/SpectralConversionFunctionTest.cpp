// The spectral conversion function: whole rasters against OpenCV's transform with the same
// matrix, the rounding and range of every pixel type, the mask rule, band subsets, the
// pseudo-colour band properties and the refused arguments.
#include "functions/sensor/SpectralConversionFunction.h"

#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

ComPtr<IDoubleArray> Matrix(const std::vector<double>& weights)
{
    auto matrix = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double w : weights)
        matrix->Add(w);
    return matrix;
}

ComPtr<ISpectralConversionFunctionArguments2> Arguments(IUnknown* raster, IDoubleArray* matrix, short pseudo = 0)
{
    auto arguments = Create<ISpectralConversionFunctionArguments2>(CLSID_SpectralConversionFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_ConversionMatrix(matrix);
    arguments->put_IsPseudoColorOutput(pseudo);
    return arguments;
}

template <class T>
ComPtr<IUnknown> AsUnknown(const ComPtr<T>& object)
{
    return ComPtr<IUnknown>(object.Get());
}

// A caller's arguments object of the first interface alone, its values those of the arguments it
// forwards to: it has no pseudo-colour flag to give.
class FirstInterfaceArguments final
    : public PlatformObject<FirstInterfaceArguments, ISpectralConversionFunctionArguments> {
public:
    explicit FirstInterfaceArguments(ISpectralConversionFunctionArguments* inner) : m_inner(inner) {}

    HRESULT get_Raster(IUnknown** raster) override { return m_inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return m_inner->putref_Raster(raster); }
    HRESULT get_ConversionMatrix(IDoubleArray** matrix) override { return m_inner->get_ConversionMatrix(matrix); }
    HRESULT putref_ConversionMatrix(IDoubleArray* matrix) override { return m_inner->putref_ConversionMatrix(matrix); }

private:
    ComPtr<ISpectralConversionFunctionArguments> m_inner;
};

class SpectralConversion : public testing::Test {
protected:
    ComPtr<IRasterDataset> Input(LONG bands, rstPixelType type, std::function<double(LONG, LONG, LONG)> value,
                                 std::optional<double> noData = std::nullopt, LONG columns = 37, LONG rows = 23)
    {
        const std::wstring name = L"in" + std::to_wstring(m_serial++) + L".tif";
        WriteGeoTiff(m_folder, {name, columns, rows, bands, type, 0, 0, 10, noData, value});
        return OpenGeoTiff(m_folder, name);
    }

    // The function bound to input, read back into one block of the input's size in its own
    // geometry.
    ComPtr<IPixelBlock3> ReadBlock(IUnknown* input, IDoubleArray* matrix, LONG bands, LONG width, LONG height,
                                   rstPixelType type)
    {
        auto function = Create<IRasterFunction>(CLSID_SpectralConversionFunction);
        EXPECT_EQ(S_OK, function->Bind(Arguments(input, matrix).Get()));
        auto block = MakeBlock(bands, width, height, type);
        EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.Get()));
        return block;
    }

    TestFolder m_folder;
    int m_serial = 0;
};

double Band(LONG b, LONG x, LONG y) { return (x * 7 + y * 13 + b * 50) % 256; }

}  // namespace

// OpenCV's transform in double precision, rounded half up and held to the range of 8 bits (its
// own saturate_cast rounds halves to even): equal on every pixel valid in all bands; the rest
// keep their inputs and are invalid in band 0.
TEST_F(SpectralConversion, ARasterEqualsOpenCvTransformOnPixelsValidInEveryBand)
{
    const std::vector<double> weights = {0.5, 0.5, 0.0, -0.7, 1.2, 0.3, 1.5, 1.5, 1.5};
    auto input = Input(3, PT_UCHAR, Band, 0.0);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SpectralConversionFunction).Get(),
                               Arguments(input.Get(), Matrix(weights).Get()).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(3u, planes.size());

    const LONG width = planes[0].width, height = planes[0].height;
    cv::Mat source(height, width, CV_64FC3), mixed;
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            source.at<cv::Vec3d>(y, x) = cv::Vec3d(Band(0, x, y), Band(1, x, y), Band(2, x, y));
    cv::transform(source, mixed, cv::Mat(3, 3, CV_64F, const_cast<double*>(weights.data())));
    for (LONG b = 0; b < 3; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) {
            const bool allValid = Band(0, x, y) != 0 && Band(1, x, y) != 0 && Band(2, x, y) != 0;
            if (!allValid)
                return b == 0 || Band(b, x, y) == 0 ? NAN : Band(b, x, y);
            // A result of 0 is the output's NoData value and reads as NoData.
            const double stored = std::clamp(std::floor(mixed.at<cv::Vec3d>(y, x)[b] + 0.5), 0.0, 255.0);
            return stored == 0 ? NAN : stored;
        });
}

TEST_F(SpectralConversion, EveryPixelTypeRoundsHalfUpAndHoldsItsRange)
{
    struct Case {
        rstPixelType type;
        std::vector<double> weights;  // 2 x 2
        double in0, in1;
        double out0, out1;
    };
    const Case cases[] = {
        {PT_UCHAR, {0.5, 0.5, 0.25, 0.5}, 10, 20, 15, 13},          // 12.5 rounds up to 13
        {PT_UCHAR, {-1.0, 0.0, 30.0, 0.0}, 10, 20, 0, 255},         // held to the range, not wrapped
        {PT_CHAR, {-0.25, 0.0, 1.0, 1.0}, 10, 20, -2, 30},          // -2.5 gives -2
        {PT_USHORT, {1.0, 1.0, 0.0, -1.0}, 40000, 30000, 65535, 0},
        {PT_SHORT, {1.0, 1.0, 1.0, -1.0}, 30000, 20000, 32767, 10000},
        {PT_ULONG, {0.5, 0.0, 0.0, 1.0}, 5, 7, 3, 7},
        {PT_LONG, {-0.5, 0.0, 0.0, 1.0}, 5, 7, -2, 7},              // floor(-2.5 + 0.5)
        {PT_FLOAT, {0.5, 0.0, 0.25, 0.0}, 5, 7, 2.5, 1.25},          // fractions kept
        {PT_FLOAT, {1e38, 0.0, 0.0, 1.0}, 10, 7, INFINITY, 7},       // the nearest float of 1e39
        {PT_DOUBLE, {1.0, 0.0, 0.0, 1.0}, 0.1, 1e300, 0.1, 1e300},  // identity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel type " << c.type);
        auto block = ReadBlock(Input(2, c.type, [&](LONG b, LONG, LONG) { return b == 0 ? c.in0 : c.in1; },
                                     std::nullopt, 3, 2).Get(),
                               Matrix(c.weights).Get(), 2, 3, 2, c.type);
        EXPECT_EQ(c.out0, Read(block.Get(), 0, 6)[5]);
        EXPECT_EQ(c.out1, Read(block.Get(), 1, 6)[5]);
    }
}

TEST_F(SpectralConversion, APixelInvalidInOneBandKeepsEveryInputAndOnlyBandZeroLosesIt)
{
    // Band 2 is NoData (0) at pixel 0 only.
    auto input = Input(3, PT_UCHAR, [](LONG b, LONG x, LONG) { return b == 2 && x == 0 ? 0.0 : 10.0 * (b + 1) + x; },
                       0.0, 4, 1);
    auto block = ReadBlock(input.Get(), Matrix({0, 0, 1, 1, 0, 0, 0, 1, 0}).Get(), 3, 4, 1, PT_UCHAR);
    EXPECT_EQ((std::vector<double>{10, 31, 32, 33}), Read(block.Get(), 0, 4));
    EXPECT_EQ((std::vector<double>{20, 11, 12, 13}), Read(block.Get(), 1, 4));
    EXPECT_EQ((std::vector<double>{0, 21, 22, 23}), Read(block.Get(), 2, 4));
    EXPECT_EQ((std::vector<int>{0, 1, 1, 1}), Validity(block.Get(), 0, 4));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), Validity(block.Get(), 1, 4));
    EXPECT_EQ((std::vector<int>{0, 1, 1, 1}), Validity(block.Get(), 2, 4));
}

TEST_F(SpectralConversion, ABlockOfABandSubsetGetsTheConvertedBandsItStandsFor)
{
    auto input = Input(3, PT_UCHAR, Band, std::nullopt, 5, 3);
    auto function = Create<IRasterFunction>(CLSID_SpectralConversionFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(input.Get(), Matrix({1, 0, 0, 0, 0, 0, 1, 1, 0}).Get()).Get()));
    ComPtr<IRaster> raster, subset;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(input.Get())->CreateFullRaster(raster.Put()));
    const LONG bands[] = {2, 0};
    ASSERT_EQ(S_OK, CreateBandSelection(raster.Get(), bands, 2, subset.Put()));
    auto block = MakeBlock(2, 5, 3, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), subset.Get(), block.Get()));
    const std::vector<double> band2 = Read(block.Get(), 0, 15), band0 = Read(block.Get(), 1, 15);
    for (LONG n = 0; n < 15; ++n) {
        EXPECT_EQ(std::min(255.0, Band(0, n % 5, n / 5) + Band(1, n % 5, n / 5)), band2[n]) << n;
        EXPECT_EQ(Band(0, n % 5, n / 5), band0[n]) << n;
    }
}

// The bands are mixed, and a subset's bands copied, in the block's first plane type: a caller's
// block whose later planes are narrower is refused before anything is read into it, whether it
// asks for every band or for some of them.
TEST_F(SpectralConversion, ACallersBlockOfNarrowerLaterPlanesIsRefusedUntouched)
{
    auto input = Input(3, PT_UCHAR, Band, std::nullopt, 5, 3);
    auto function = Create<IRasterFunction>(CLSID_SpectralConversionFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(input.Get(), Matrix({1, 1, 0, 0, 1, 0, 0, 0, 1}).Get()).Get()));
    ComPtr<IRaster> raster, subset;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(input.Get())->CreateFullRaster(raster.Put()));
    const LONG bands[] = {2, 0};
    ASSERT_EQ(S_OK, CreateBandSelection(raster.Get(), bands, 2, subset.Put()));
    const struct {
        const char* what;
        IRaster* raster;
        std::vector<rstPixelType> types;
    } cases[] = {
        {"every band", raster.Get(), {PT_FLOAT, PT_UCHAR, PT_UCHAR}},
        {"a band subset", subset.Get(), {PT_FLOAT, PT_UCHAR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectMixedBlockRefusedUntouched(function.Get(), c.raster, 5, 3, c.types);
    }
}

TEST_F(SpectralConversion, TheMatrixIsReadForEveryBlockAndMustFitTheBands)
{
    auto matrix = Matrix({1, 0, 0, 1});
    auto input = Input(2, PT_UCHAR, Band, std::nullopt, 2, 1);
    auto function = Create<IRasterFunction>(CLSID_SpectralConversionFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(input.Get(), matrix.Get()).Get()));
    auto block = MakeBlock(2, 2, 1, PT_UCHAR);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    matrix->Remove(0);
    matrix->Insert(0, 2.0);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    EXPECT_EQ(2 * Band(0, 1, 0), Read(block.Get(), 0, 2)[1]);

    // A matrix that no longer fits is never read past its end.
    matrix->Remove(3);
    EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), nullptr, block.Get()));

    struct Refusal {
        const char* what;
        ComPtr<IUnknown> arguments;
    };
    auto noMatrix = Arguments(input.Get(), nullptr);
    auto noRaster = Arguments(nullptr, Matrix({1, 0, 0, 1}).Get());
    auto three = Input(3, PT_UCHAR, Band, std::nullopt, 2, 1);
    const Refusal refusals[] = {
        {"eight weights for three bands", AsUnknown(Arguments(three.Get(), Matrix(std::vector<double>(8, 1.0)).Get()))},
        {"ten weights for three bands", AsUnknown(Arguments(three.Get(), Matrix(std::vector<double>(10, 1.0)).Get()))},
        {"no matrix", AsUnknown(noMatrix)},
        {"no raster", AsUnknown(noRaster)},
        {"no arguments", nullptr},
        {"other arguments", Create<IUnknown>(CLSID_NDVIFunctionArguments)},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_SpectralConversionFunction)->Bind(r.arguments.Get()))
            << r.what;
    EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_SpectralConversionFunction)
                        ->Bind(Arguments(three.Get(), Matrix(std::vector<double>(9, 1.0)).Get()).Get()));
    // A block of more bands than the output is not read.
    auto four = MakeBlock(4, 2, 1, PT_UCHAR);
    Fill(four.Get(), 0, {42, 42});
    EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), nullptr, four.Get()));
    EXPECT_EQ(42, Read(four.Get(), 0, 2)[0]);
}

// Arguments without the pseudo-colour flag bind the input and the matrix, then fail at the query
// for the flag, which says which interface was missing; the function keeps its earlier binding
// over the new input, and the flag it had.
TEST_F(SpectralConversion, ArgumentsWithoutThePseudoColourFlagFailAtItsQueryWithTheInputBound)
{
    auto function = Create<IRasterFunction>(CLSID_SpectralConversionFunction);
    auto twoBands = Input(2, PT_UCHAR, Band, std::nullopt, 2, 1);
    ASSERT_EQ(S_OK, function->Bind(Arguments(twoBands.Get(), Matrix({1, 0, 0, 1}).Get(), 1).Get()));
    auto three = Input(3, PT_UCHAR, Band, std::nullopt, 2, 1);
    auto firstOnly = ComPtr<IUnknown>::Adopt(static_cast<ISpectralConversionFunctionArguments*>(
        new FirstInterfaceArguments(Arguments(three.Get(), Matrix(std::vector<double>(9, 1.0)).Get()).Get())));
    HRESULT bound = S_OK;
    const auto lines = CaptureDebugLines([&] { bound = function->Bind(firstOnly.Get()); });
    EXPECT_EQ(E_POINTER, bound);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_ISpectralConversionFunctionArguments2, E_NOINTERFACE)},
              lines);
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG bands = 0;
    info->get_BandCount(&bands);
    EXPECT_EQ(3, bands);
    Variant name;
    ASSERT_EQ(S_OK, QueryTo<IRasterKeyProperties>(function.Get())->GetBandProperty(RasterDB::c_name_BandName, 1, &name));
    EXPECT_STREQ(RasterDB::c_band_PseudoGreen, name.bstrVal);
    // Read converts the three bands of the new input.
    auto block = MakeBlock(3, 2, 1, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.Get()));
    EXPECT_EQ(std::min(255.0, Band(0, 0, 0) + Band(1, 0, 0) + Band(2, 0, 0)), Read(block.Get(), 0, 2)[0]);
}

TEST_F(SpectralConversion, APseudoColourOutputOfUpToThreeBandsNamesItsColours)
{
    auto twoBands = Input(2, PT_UCHAR, Band, std::nullopt, 2, 1);
    auto function = Create<IRasterFunction>(CLSID_SpectralConversionFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(twoBands.Get(), Matrix({1, 0, 0, 1}).Get(), 1).Get()));
    auto keys = QueryTo<IRasterKeyProperties>(function.Get());
    Variant name, blue, low, high, other;
    EXPECT_EQ(S_OK, keys->GetBandProperty(RasterDB::c_name_BandName, 1, &name));
    EXPECT_STREQ(RasterDB::c_band_PseudoGreen, name.bstrVal);
    EXPECT_EQ(S_OK, keys->GetBandProperty(L"wavelengthmin", 1, &low));
    EXPECT_EQ(S_OK, keys->GetBandProperty(RasterDB::c_name_WavelengthMax, 1, &high));
    EXPECT_EQ(510.0, low.dblVal);
    EXPECT_EQ(580.0, high.dblVal);
    // Band 2 lies beyond the output's bands and still answers blue; other names answer nothing.
    EXPECT_EQ(S_OK, keys->GetBandProperty(RasterDB::c_name_BandName, 2, &blue));
    EXPECT_STREQ(RasterDB::c_band_PseudoBlue, blue.bstrVal);
    EXPECT_EQ(S_OK, keys->GetBandProperty(RasterDB::c_name_SensorName, 0, &other));
    EXPECT_EQ(VT_EMPTY, other.vt);

    // An empty listing is no failure, for a colour band or any other.
    ComPtr<IStringArray> noNames;
    ComPtr<IVariantArray> noValues;
    EXPECT_EQ(S_OK, keys->GetAllBandProperties(0, noNames.Put(), noValues.Put()));
    EXPECT_EQ(S_OK, keys->GetAllBandProperties(3, noNames.Put(), noValues.Put()));

    // The listing keeps its names and gives the colour answers to the properties that have values.
    ASSERT_EQ(S_OK, keys->SetBandProperty(RasterDB::c_name_BandName, 0, Variant(L"Red")));
    ASSERT_EQ(S_OK, keys->SetBandProperty(RasterDB::c_name_Unit, 0, Variant(L"DN")));
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    ASSERT_EQ(S_OK, keys->GetAllBandProperties(0, names.Put(), values.Put()));
    LONG count = 0;
    names->get_Count(&count);
    ASSERT_EQ(2, count);
    for (LONG i = 0; i < count; ++i) {
        BString listed;
        Variant value;
        names->get_Element(i, &listed);
        values->get_Element(i, &value);
        if (_wcsicmp(listed, RasterDB::c_name_BandName) == 0)
            EXPECT_STREQ(RasterDB::c_band_PseudoRed, value.bstrVal);
        else
            EXPECT_EQ(VT_EMPTY, value.vt);
    }

    // Four bands: the base's answers.
    auto fourBands = Input(4, PT_UCHAR, Band, std::nullopt, 2, 1);
    ASSERT_EQ(S_OK, function->Bind(Arguments(fourBands.Get(), Matrix(std::vector<double>(16, 1.0)).Get(), 1).Get()));
    Variant none;
    keys->GetBandProperty(RasterDB::c_name_BandName, 1, &none);
    EXPECT_EQ(VT_EMPTY, none.vt);
}
