// The vector-field function through the function raster dataset: the conversions between U/V
// and magnitude/direction, bands read alone, the representations settled from arguments or key
// properties, and what Bind refuses.
#include "interfaces/surface.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The tests build their inputs with Input, join them with Arguments and read the result with
// Output. GoogleTest makes a new fixture for each test, so the folder and the file counter are
// shared within one test only.
class VectorField : public testing::Test {
protected:
    // A one-row raster of values, tagged with a DataType key property when tag is given.
    ComPtr<IUnknown> Input(const std::vector<double>& values, rstPixelType type = PT_DOUBLE,
                           const wchar_t* tag = nullptr, std::optional<double> noData = std::nullopt)
    {
        // The counter gives each input a file of its own; two inputs in one call to Arguments
        // would otherwise write to the same name.
        const std::wstring name = L"input" + std::to_wstring(++m_count) + L".tif";
        WriteGeoTiff(m_folder, {name, static_cast<LONG>(values.size()), 1, 1, type, 0, 0, 1, noData,
                                [&](LONG, LONG x, LONG) { return values[x]; }});
        auto file = OpenGeoTiff(m_folder, name);
        if (!tag)
            return file.As<IUnknown>();
        // A tagged input is the file seen through an identity function, whose dataset carries the
        // key property. The pixels stay those of the file.
        auto tagged = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), file.Get());
        tagged.As<IRasterKeyProperties>()->SetProperty(RasterDB::c_name_DataType, Variant(tag));
        return tagged.As<IUnknown>();
    }

    // A null input or output type means that it was not given, and Bind then has to settle it. The
    // reference is 0 for geographic angles, measured clockwise from north, and 1 for arithmetic
    // angles, measured counterclockwise from east.
    static ComPtr<IVectorFieldFunctionArguments> Arguments(IUnknown* first, IUnknown* second, const wchar_t* input,
                                                           const wchar_t* output, LONG reference = 0)
    {
        auto arguments = Create<IVectorFieldFunctionArguments>(CLSID_VectorFieldFunctionArguments);
        arguments->putref_Raster1(first);
        arguments->putref_Raster2(second);
        arguments->put_InputDataType(input);
        arguments->put_OutputDataType(output);
        arguments->put_AngleReferenceSystem(static_cast<toviAngleReferenceSystem>(reference));
        return arguments;
    }

    // Both output bands of a function bound to arguments, in pixelType.
    static std::vector<Plane> Output(IUnknown* arguments, rstPixelType pixelType = PT_UNKNOWN,
                                     ComPtr<IRasterFunction>* bound = nullptr)
    {
        auto function = Create<IRasterFunction>(CLSID_VectorFieldFunction);
        // Set ahead of the binding, so that the output's description and the pixels read are both
        // in this type.
        function->put_PixelType(pixelType);
        auto dataset = BindDataset(function.Get(), arguments);
        ComPtr<IRaster> raster;
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and
        // cannot stand in a function that returns one.
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        if (bound)
            *bound = function;
        return ReadRaster(raster.Get());
    }

    TestFolder m_folder;
    int m_count = 0;
};

struct ConversionCase {
    const char* name;
    // Pixel values of the two inputs, in argument order. The test of single bands leaves them
    // empty and makes its own inputs, since it needs NoData in them.
    std::vector<double> first, second;
    const wchar_t* input;
    const wchar_t* output;
    LONG reference;
    // Expected planes: U and V, or magnitude and direction, according to output.
    std::vector<double> band0, band1;
};

// Directions come out as geographic angles whatever the reference, found as 90 - atan2(V, U) in
// degrees. They run from -90 up to 270 and are not wrapped: (-10, 0) gives 90 - 180 = -90, and
// (-1, -1) gives 90 + 135 = 225. A zero vector gives 90, since atan2(0, 0) is 0.
TEST_F(VectorField, ConvertsBetweenComponentsAndMagnitudeDirection)
{
    const wchar_t* uv = RasterDB::c_value_Vector_UV;
    const wchar_t* md = RasterDB::c_value_Vector_MagDir;
    const double root2 = std::sqrt(2.0);
    // With geographic angles U is m sin d and V is m cos d, so 10 at 0 degrees is (0, 10). With
    // arithmetic angles the two change places and the same pair is (10, 0). Between two magnitude
    // and direction forms only the angle changes, to 90 - d, so 180 becomes -90.
    const ConversionCase cases[] = {
        {"geographic directions to U/V", {10, 10}, {0, 90}, md, uv, 0, {0, 10}, {10, 0}},
        {"arithmetic directions to U/V", {10, 10}, {0, 90}, md, uv, 1, {10, 0}, {0, 10}},
        {"U/V to magnitude and geographic direction", {0, 10, 0, -10, -1, -1, 0}, {10, 0, -10, 0, -1, 1, 0}, uv, md, 0,
         {10, 10, 10, 10, root2, root2, 0}, {0, 90, 180, -90, 225, -45, 90}},
        {"arithmetic to geographic directions", {3, 4}, {0, 180}, md, md, 1, {3, 4}, {90, -90}},
        {"pass-through", {1, 2}, {3, 4}, uv, uv, 1, {1, 2}, {3, 4}},
    };
    for (const ConversionCase& c : cases) {
        auto arguments = Arguments(Input(c.first).Get(), Input(c.second).Get(), c.input, c.output, c.reference);
        const std::vector<Plane> planes = Output(arguments.Get());
        ASSERT_EQ(2u, planes.size()) << c.name;
        for (size_t i = 0; i < c.band0.size(); ++i) {
            EXPECT_NEAR(c.band0[i], planes[0].values[i], 1e-9) << c.name << ", pixel " << i;
            EXPECT_NEAR(c.band1[i], planes[1].values[i], 1e-9) << c.name << ", pixel " << i;
        }
    }
}

// Magnitudes with NoData (-1) in the first cell, directions with NoData in the last.
TEST_F(VectorField, EachBandReadsAloneAsItselfAndPassedThroughKeepsItsOwnValidity)
{
    const wchar_t* uv = RasterDB::c_value_Vector_UV;
    const wchar_t* md = RasterDB::c_value_Vector_MagDir;
    const double n = NAN;
    // Passed through, each band keeps its own gaps: cell 0 has no magnitude but still reports
    // direction 90. Converted, each component needs both inputs, so a gap in either one clears the
    // cell in both bands. In between, 2 at 0 degrees is (0, 2) and 3 at 180 degrees is (0, -3).
    const ConversionCase cases[] = {
        {"passed through", {}, {}, md, md, 0, {n, 2, 3, 4}, {90, 0, 180, n}},
        {"converted to U/V", {}, {}, md, uv, 0, {n, 0, 0, n}, {n, 2, -3, n}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = Arguments(Input({-1, 2, 3, 4}, PT_DOUBLE, nullptr, -1.0).Get(),
                                   Input({90, 0, 180, -1}, PT_DOUBLE, nullptr, -1.0).Get(), c.input, c.output,
                                   c.reference);
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_VectorFieldFunction).Get(), arguments.Get());
        ComPtr<IRaster> full;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(full.Put()));
        const std::vector<double>* expected[] = {&c.band0, &c.band1};
        // The index is the band of the function's output, not the plane within the raster that was
        // read.
        const auto expect = [&](const Plane& plane, LONG band) {
            ExpectPlane(plane, [&](LONG x, LONG) { return (*expected[band])[static_cast<size_t>(x)]; }, 1e-9);
        };
        const std::vector<Plane> both = ReadRaster(full.Get());
        ASSERT_EQ(2u, both.size());
        expect(both[0], 0);
        expect(both[1], 1);
        // Band 1 is read first, so its result cannot lean on an earlier read of band 0 through a
        // raster of one band. When converting, a single component still takes both inputs, and it
        // must match the same band of the full read.
        for (LONG band : {1, 0}) {
            SCOPED_TRACE(band);
            ComPtr<IRaster> single;
            ASSERT_EQ(S_OK, full.As<IRasterImpl>()->CreateBandRaster(band, single.Put()));
            const std::vector<Plane> alone = ReadRaster(single.Get());
            ASSERT_EQ(1u, alone.size());
            expect(alone[0], band);
        }
    }
}

// Inputs on a known coordinate system are read resampled to the grid of the raster being read.
TEST_F(VectorField, InputsOnAKnownCoordinateSystemAreResampled)
{
    auto function = Create<IRasterFunction>(CLSID_VectorFieldFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(Input({1}).Get(), Input({2}).Get(), RasterDB::c_value_Vector_UV,
                                             nullptr).Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    // Starts out false, so a getter that wrote nothing would fail the check.
    VARIANT_BOOL resampling = VARIANT_FALSE;
    ASSERT_EQ(S_OK, info->get_Resampling(&resampling));
    EXPECT_EQ(VARIANT_TRUE, resampling);
}

// A read for which the helper reads nothing gives no vector: the blocks it read into hold none.
TEST_F(VectorField, AnEmptyReadLeavesEveryPixelOfTheBlockNoData)
{
    auto function = Create<IRasterFunction>(CLSID_VectorFieldFunction);
    auto dataset = BindDataset(function.Get(), Arguments(Input({1, 2}).Get(), Input({3, 4}).Get(),
                                                         RasterDB::c_value_Vector_UV, RasterDB::c_value_Vector_MagDir)
                                                   .Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    auto nothing = helper_test::Wrap(raster.Get());
    // With this set the wrapped raster reports no size, which makes the helper read nothing.
    nothing->noSize = true;
    auto block = MakeBlock(2, 2, 1, PT_DOUBLE);
    // Reading nothing is still a success. Each pixel must then be marked invalid, so that no stale
    // value in the block passes for a vector.
    EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nothing.As<IRaster>().Get(),
                                   block.As<IPixelBlock>().Get()));
    for (LONG b = 0; b < 2; ++b)
        EXPECT_EQ((std::vector<int>{0, 0}), Validity(block.Get(), b, 2)) << b;
}

TEST_F(VectorField, IntegerOutputsTruncateTowardZeroAndHoldTheirRange)
{
    // Arithmetic angles in and geographic angles out, so each direction d becomes 90 - d: 0.1,
    // 90.5 and -110 before the conversion to whole numbers.
    auto arguments = Arguments(Input({1, 1, 0}).Get(), Input({89.9, -0.5, 200}).Get(), RasterDB::c_value_Vector_MagDir,
                               RasterDB::c_value_Vector_MagDir, 1);
    const std::vector<Plane> planes = Output(arguments.Get(), PT_SHORT);
    EXPECT_EQ(std::vector<double>({1, 1, 0}), planes[0].values);
    // 90 - 89.9, 90 + 0.5 and 90 - 200 truncated toward zero.
    EXPECT_EQ(std::vector<double>({0, 90, -110}), planes[1].values);
    // Unsigned bytes cannot hold -110, so the value stops at 0 instead of wrapping round to 146.
    // The 90.5 is again cut to 90.
    const std::vector<Plane> bytes = Output(arguments.Get(), PT_UCHAR);
    EXPECT_EQ(std::vector<double>({0, 90, 0}), bytes[1].values);
}

// A magnitude beyond the float range is stored as the nearest float, an infinity: the largest
// float would pass for a measured magnitude.
TEST_F(VectorField, FloatOutputsTakeTheNearestFloat)
{
    // The inputs are doubles, where the length of (3e38, 3e38) is about 4.24e38. That is past the
    // largest float, about 3.4e38, and becomes infinity; 1e30 fits and is only rounded to the
    // nearest float.
    auto arguments = Arguments(Input({3e38, 1e30}).Get(), Input({3e38, 0}).Get(), RasterDB::c_value_Vector_UV,
                               RasterDB::c_value_Vector_MagDir);
    const std::vector<Plane> planes = Output(arguments.Get(), PT_FLOAT);
    ASSERT_EQ(2u, planes.size());
    EXPECT_EQ(std::vector<double>({INFINITY, static_cast<double>(1e30f)}), planes[0].values);
}

struct Derivation {
    const char* name;
    const wchar_t* firstTag;
    const wchar_t* secondTag;
    const wchar_t* output;
    HRESULT bound;
    // What the arguments hold as input type after the Bind; an empty string means that none was
    // settled.
    const wchar_t* settledInput;  // when bound
    // True when the second raster ends up as the first output band.
    bool swapped;
};

TEST_F(VectorField, RepresentationsComeFromTheRastersKeyPropertiesWhenNotGiven)
{
    using namespace RasterDB;
    // One tag is enough: the other raster is taken as its partner, and the pair is put in the
    // order U, V or magnitude, direction. So a lone U on the second raster swaps the two, a lone V
    // does not. Tags from different pairs are refused. Without any tags the Bind succeeds only if
    // an output type is given, and then the order stays as it was.
    const Derivation cases[] = {
        {"direction first", c_value_Vector_Direction, c_value_Vector_Magnitude, nullptr, S_OK, c_value_Vector_MagDir, true},
        {"magnitude first", c_value_Vector_Magnitude, c_value_Vector_Direction, nullptr, S_OK, c_value_Vector_MagDir, false},
        {"V first", c_value_Vector_V, c_value_Vector_U, nullptr, S_OK, c_value_Vector_UV, true},
        {"U with magnitude", c_value_Vector_U, c_value_Vector_Magnitude, nullptr, E_INVALIDARG, nullptr, false},
        {"U second alone", nullptr, c_value_Vector_U, nullptr, S_OK, c_value_Vector_UV, true},
        {"V second alone", nullptr, c_value_Vector_V, nullptr, S_OK, c_value_Vector_UV, false},
        {"magnitude second alone", nullptr, c_value_Vector_Magnitude, nullptr, S_OK, c_value_Vector_MagDir, true},
        {"direction second alone", nullptr, c_value_Vector_Direction, nullptr, S_OK, c_value_Vector_MagDir, false},
        {"untagged", nullptr, nullptr, nullptr, E_INVALIDARG, nullptr, false},
        {"untagged with an output", nullptr, nullptr, c_value_Vector_UV, S_OK, L"", false},
    };
    for (const Derivation& c : cases) {
        // The first pixels are 1 and 3. None of the cases that bind converts anything, so the
        // value found in a band tells which raster landed there.
        auto first = Input({1, 2}, PT_DOUBLE, c.firstTag), second = Input({3, 4}, PT_DOUBLE, c.secondTag);
        auto arguments = Arguments(first.Get(), second.Get(), nullptr, c.output);
        EXPECT_EQ(c.bound, Create<IRasterFunction>(CLSID_VectorFieldFunction)->Bind(arguments.Get())) << c.name;
        if (c.bound != S_OK)
            continue;
        // Bind writes the settled type back into the caller's arguments, and it is read from them
        // here.
        BString input;
        arguments->get_InputDataType(&input);
        // An unset string comes back as null, which std::wstring cannot be built from, so it is
        // turned into an empty one first.
        EXPECT_EQ(std::wstring(c.settledInput), std::wstring(input ? static_cast<BSTR>(input) : L"")) << c.name;
        // Bound twice: the arguments written back describe the same inputs.
        for (int time = 0; time < 2; ++time) {
            ComPtr<IRasterFunction> function;
            const std::vector<Plane> planes = Output(arguments.Get(), PT_UNKNOWN, &function);
            // If the Bind wrote back only part of what it settled, a later one could swap the
            // rasters again, and the two bands would trade values between the rounds.
            EXPECT_EQ(c.swapped ? 3.0 : 1.0, planes[0].values[0]) << c.name << ", bind " << time;
            EXPECT_EQ(c.swapped ? 1.0 : 3.0, planes[1].values[0]) << c.name << ", bind " << time;
        }
    }
}

// A caller's raster that answers nothing beside IRaster: no frame, no pixel type, no bands.
class BareRaster final : public PlatformObject<BareRaster, IRaster> {
public:
    // The methods only refuse. What matters is that no interface but IRaster is declared, so a
    // query for the raster's properties fails with E_NOINTERFACE.
    HRESULT CreatePixelBlock(IPnt*, IPixelBlock**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_ResampleMethod(rstResamplingTypes*) override { return E_NOTIMPL; }
    HRESULT put_ResampleMethod(rstResamplingTypes) override { return E_NOTIMPL; }
};

TEST_F(VectorField, TheOutputNamesItsRepresentationAndBandsInTheWiderPixelType)
{
    // A byte raster beside a float raster: the output has to take the float type, whichever input
    // comes first.
    auto arguments = Arguments(Input({1, 2}, PT_UCHAR).Get(), Input({3, 4}, PT_FLOAT).Get(),
                               RasterDB::c_value_Vector_UV, RasterDB::c_value_Vector_MagDir);
    auto function = Create<IRasterFunction>(CLSID_VectorFieldFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    rstPixelType type = PT_UNKNOWN;
    LONG bands = 0;
    info->get_PixelType(&type);
    info->get_BandCount(&bands);
    EXPECT_EQ(PT_FLOAT, type);
    EXPECT_EQ(2, bands);
    VARIANT_BOOL valid = VARIANT_FALSE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);
    auto properties = function.As<IRasterKeyProperties>();
    Variant dataType;
    // The property names the form of the output, magnitude and direction, although the inputs are
    // U and V.
    properties->GetProperty(RasterDB::c_name_DataType, &dataType);
    EXPECT_EQ(std::wstring(RasterDB::c_value_Vector_MagDir), std::wstring(dataType.bstrVal));
    // A name a client sets under the key does not rename the output's bands, by either read.
    ASSERT_EQ(S_OK, properties->SetBandProperty(RasterDB::c_name_BandName, 0, Variant(L"foo")));
    const std::wstring bandNames[] = {RasterDB::c_value_Vector_Magnitude, RasterDB::c_value_Vector_Direction};
    for (LONG band = 0; band < 2; ++band) {
        Variant name;
        // The key is written in lower case here and still finds the name. The answer is the
        // function's own and not the "foo" stored just before.
        ASSERT_EQ(S_OK, properties->GetBandProperty(L"bandname", band, &name)) << band;
        EXPECT_EQ(bandNames[band], std::wstring(name.bstrVal)) << band;
    }
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    ASSERT_EQ(S_OK, properties->GetAllBandProperties(0, names.Put(), values.Put()));
    LONG count = 0;
    names->get_Count(&count);
    // The name set by the client must not appear as a second entry beside the function's own. The
    // check is fatal because element 0 is read next.
    ASSERT_EQ(1, count);
    Variant listed;
    values->get_Element(0, &listed);
    EXPECT_EQ(bandNames[0], std::wstring(listed.bstrVal));
    // Past the output's bands the key is the base's.
    ASSERT_EQ(S_OK, properties->SetBandProperty(RasterDB::c_name_BandName, 2, Variant(L"third")));
    Variant third;
    properties->GetBandProperty(RasterDB::c_name_BandName, 2, &third);
    EXPECT_EQ(std::wstring(L"third"), std::wstring(third.bstrVal));

    // The refusals below all go to the function that is already bound, and the codes differ by
    // cause: an unknown representation is E_INVALIDARG, while a raster that is not given is
    // E_FAIL.
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(Input({1}).Get(), Input({2}).Get(), L"Polar", nullptr).Get()));
    EXPECT_EQ(E_FAIL, function->Bind(Arguments(Input({1}).Get(), nullptr, RasterDB::c_value_Vector_UV, nullptr).Get()));
    // A variable holding nothing is an input not given.
    auto empty = Create<IUnknown>(CLSID_RasterFunctionVariable);
    EXPECT_EQ(E_FAIL, function->Bind(Arguments(Input({1}).Get(), empty.Get(), RasterDB::c_value_Vector_UV, nullptr).Get()));
    // An input given that does not open answers why it did not.
    auto point = Create<IUnknown>(CLSID_Pnt);
    // Unlike the missing raster above, this input exists, so the error from trying to open it is
    // handed on.
    EXPECT_EQ(E_INVALIDARG,
              function->Bind(Arguments(point.Get(), Input({2}).Get(), RasterDB::c_value_Vector_UV, nullptr).Get()));
    // An input that tells neither its pixel type nor its bands is reported and refused.
    auto bare = IdentityOf(ComPtr<BareRaster>::Adopt(new BareRaster));
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] {
        hr = function->Bind(Arguments(bare.Get(), Input({2}).Get(), RasterDB::c_value_Vector_UV, nullptr).Get());
    });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)}, lines);
    // Inputs that share no cell leave no grid: the extent's line, E_POINTER.
    WriteGeoTiff(m_folder, {L"far.tif", 2, 1, 1, PT_DOUBLE, 100, 100, 1, std::nullopt,
                            [](LONG, LONG, LONG) { return 1.0; }});
    // The first input covers x from 0 to 2 and the far one starts at 100, so their extents have
    // nothing in common.
    const auto apart = CaptureDebugLines([&] {
        hr = function->Bind(Arguments(Input({1, 2}).Get(), OpenGeoTiff(m_folder, L"far.tif").Get(),
                                      RasterDB::c_value_Vector_UV, nullptr)
                                .Get());
    });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IEnvelope, E_POINTER)}, apart);
}

// Inputs of cell sizes 1.04 and 0.96 sharing 10.4 x 5.2 from the origin: the mean cell size 1,
// and the shared extent in whole cells from its upper-left corner.
TEST_F(VectorField, TheCommonGridIsTheSharedExtentInWholeCellsOfTheMeanCellSize)
{
    const auto ones = [](LONG, LONG, LONG) { return 1.0; };
    WriteGeoTiff(m_folder, {L"coarse.tif", 10, 5, 1, PT_FLOAT, 0, 0, 1.04, std::nullopt, ones});
    // 10 x 1.04 = 10.4 and 5 x 1.04 = 5.2 for the coarse raster, 11 x 0.96 = 10.56 and 6 x 0.96 =
    // 5.76 for the fine one. The shared part is therefore the coarse extent, and the mean cell
    // size is (1.04 + 0.96) / 2 = 1.
    WriteGeoTiff(m_folder, {L"fine.tif", 11, 6, 1, PT_FLOAT, 0, 0, 0.96, std::nullopt, ones});
    auto arguments = Arguments(OpenGeoTiff(m_folder, L"coarse.tif").Get(), OpenGeoTiff(m_folder, L"fine.tif").Get(),
                               RasterDB::c_value_Vector_UV, nullptr);
    auto function = Create<IRasterFunction>(CLSID_VectorFieldFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG width = 0, height = 0;
    info->get_Width(&width);
    info->get_Height(&height);
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, info->get_Extent(extent.Put()));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    // 10.4 and 5.2 cells are cut to 10 and 5 whole ones. Counting starts at the upper-left corner
    // (0, 5.2), so the remainder is lost on the right and at the bottom: x ends at 10.0 and y
    // reaches down to 0.2.
    EXPECT_EQ(10, width);
    EXPECT_EQ(5, height);
    EXPECT_NEAR(0.0, xMin, 1e-9);
    EXPECT_NEAR(0.2, yMin, 1e-9);
    EXPECT_NEAR(10.0, xMax, 1e-9);
    EXPECT_NEAR(5.2, yMax, 1e-9);
}

TEST(VectorFieldArguments, DefaultsAndUpdateChecks)
{
    auto arguments = Create<IVectorFieldFunctionArguments>(CLSID_VectorFieldFunctionArguments);
    // Starts as the other value, so the check proves that the getter wrote the geographic default.
    toviAngleReferenceSystem reference = toviAngleReferenceArithmetic;
    EXPECT_EQ(S_OK, arguments->get_AngleReferenceSystem(&reference));
    EXPECT_EQ(toviAngleReferenceGeographic, reference);
    EXPECT_EQ(E_POINTER, arguments->get_AngleReferenceSystem(nullptr));
    BString type;
    arguments->get_InputDataType(&type);
    // A type never set is a null string, which is how the function can tell that it was not given
    // and turn to the key properties.
    EXPECT_EQ(nullptr, static_cast<BSTR>(type));
    EXPECT_EQ(E_INVALIDARG, arguments.As<IRasterFunctionArguments>()->Update(nullptr, nullptr, nullptr));
}

}  // namespace
