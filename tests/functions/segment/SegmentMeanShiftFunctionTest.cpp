// The segment-mean-shift function by class identifier, through the function raster dataset on
// GeoTIFFs written here.
#include "functions/segment/SegmentMeanShiftFunction.h"
#include "functions/segment/msImageProcessor.h"
#include "interfaces/json.h"
#include "interfaces/segment.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Checks mean-shift segmentation by reading small synthetic rasters through the function and
// comparing the pixels with the engine called directly. Arguments makes an arguments object with
// just its raster set, Segmented binds it into a dataset and returns the raster to read, and
// SegmentWhole computes the expected pixels from the same PatchValue formula. Settings have to be
// stored before Bind, and a function that was never bound answers Read with E_PENDING. Tests about
// result codes, odd blocks or rebinding call Bind and Read themselves. The fixture's folder holds
// the TIFFs a test writes.
constexpr LONG c_width = 48;
// Reads in steps of 32 split a 48 by 40 raster in both directions, while a frame of 64 is wider
// than either side.
constexpr LONG c_height = 40;

// Four flat patches with a little noise; band b shifts the colours so that three bands differ.
double PatchValue(LONG band, LONG x, LONG y)
{
    // Indexed by patch: top left, top right, bottom left, bottom right.
    static const int base[4] = {30, 110, 190, 150};
    // Integer division makes each half 0 or 1. At x = 30, y = 25 the row part is 50 / 40 = 1,
    // doubled to 2, and the column part is 60 / 48 = 1, so the patch is 3 with base 150.
    const int patch = (y * 2 / c_height) * 2 + x * 2 / c_width;
    // The noise runs from -2 to 2. Patch 0 loses its whole base, so its band 0 lies between -2 and
    // 2 and exercises the raising of dark pixels to 1. The largest value is 190 + 40 + 2 = 232,
    // which still fits a byte.
    return base[patch] + band * 20 - (patch == 0 ? 30 : 0) + ((x * 7 + y * 13 + band) % 5) - 2;
}

// Leaves everything but the raster unset, so a test that changes nothing runs on the defaults. The
// raster may be null, which the Bind tests rely on.
ComPtr<ISegmentMeanShiftFunctionArguments> Arguments(IUnknown* raster)
{
    auto arguments = Create<ISegmentMeanShiftFunctionArguments>(CLSID_SegmentMeanShiftFunctionArguments);
    arguments->putref_Raster(raster);
    return arguments;
}

// Returns the raster of a newly bound function. A failed CreateFullRaster is recorded without
// stopping the test, so the result can then be null.
ComPtr<IRaster> Segmented(IUnknown* arguments)
{
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction).Get(), arguments);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return raster;
}

// The engine run on the whole image, as a block whose frame reaches every edge sees it.
std::vector<unsigned char> SegmentWhole(LONG bands, float spectral, int spatial, int minRegion)
{
    // Pixels are interleaved by band: row, then column, then band, which puts band b of (x, y) at
    // (y * c_width + x) * bands + b. Values below 1 enter the engine as 1.
    std::vector<unsigned char> image;
    for (LONG y = 0; y < c_height; ++y)
        for (LONG x = 0; x < c_width; ++x)
            for (LONG b = 0; b < bands; ++b)
                image.push_back(static_cast<unsigned char>(std::max(1.0, PatchValue(b, x, y))));
    msImageProcessor engine;
    // The height comes before the width here; with 40 and 48 swapped the rows would be cut at the
    // wrong length.
    engine.DefineImage(image.data(), bands == 3 ? imageType::IMAGE_COLOR : imageType::IMAGE_GRAY, c_height, c_width);
    engine.Filter(spatial, spectral, SpeedUpLevel::SPEEDUP_MEDIUM, 1);
    // Fusion works on the regions Filter has found, so it has to come second. A minimum of 0 or 1
    // could not remove any segment, and the step is left out.
    if (minRegion >= 2)
        engine.FuseRegions(spectral, minRegion);
    // The results overwrite the input buffer, which already has the right size of one byte per
    // pixel and band.
    engine.GetResults(image.data());
    // 0 is the output's NoData value, so a segment whose colour comes out as 0 has to become 1 to
    // stay valid.
    for (unsigned char& value : image)
        value = std::max<unsigned char>(value, 1);
    return image;
}

// A helper that binds anything and then answers success without a description.
class HelperWithoutInfo final : public PlatformObject<HelperWithoutInfo, IRasterFunctionHelper2> {
public:
    HRESULT Bind(IUnknown*) override { return S_OK; }
    HRESULT get_RasterInfo(IRasterInfo** info) override
    {
        *info = nullptr;
        // Success together with a null description: a caller that tests just the result code would
        // go on to use a null pointer.
        return S_OK;
    }
    // The function under test should stop at the missing description, so the remaining getters and
    // the read need no working answer.
    HRESULT Read(IPnt*, IRaster*, IRaster*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_Resampling(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Resampling(VARIANT_BOOL) override { return S_OK; }
    HRESULT get_ReferenceProperties(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ReferenceProperties(LONG) override { return S_OK; }
    HRESULT get_SupportBandSelection(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_SupportBandSelection(VARIANT_BOOL) override { return S_OK; }
    HRESULT CreateRaster(IRaster*, IRaster*, ILongArray**, IRaster**) override { return E_NOTIMPL; }
    HRESULT get_Raster(IRaster**) override { return E_NOTIMPL; }
    HRESULT Clear() override { return S_OK; }
};

class SegmentMeanShiftFunctionTest : public testing::Test {
protected:
    ComPtr<IRasterDataset> Input(LONG bands, rstPixelType type = PT_UCHAR)
    {
        // Band count and pixel type are part of the name, so inputs of different kinds can exist
        // side by side in one test's folder.
        const std::wstring name = L"in" + std::to_wstring(bands) + L"_" + std::to_wstring(type) + L".tif";
        WriteGeoTiff(m_folder, {.name = name, .columns = c_width, .rows = c_height, .bandCount = bands,
                                .pixelType = type, .value = PatchValue});
        return OpenGeoTiff(m_folder, name);
    }

    TestFolder m_folder;
};

}  // namespace

// Every block's frame reaches the whole raster, so each block is the whole image's segmentation
// cut out; segments carry their mode's colour and no valid pixel is 0.
TEST_F(SegmentMeanShiftFunctionTest, BlocksAreTheSegmentationOfTheirFramedWindow)
{
    for (LONG bands : {1, 3}) {
        auto arguments = Arguments(Input(bands).Get());
        // 64 exceeds both 48 and 40, so the window of any block, once clipped, is the whole
        // raster.
        arguments->put_AddedFrameWidth(64);
        const std::vector<Plane> planes = ReadRaster(Segmented(arguments.Get()).Get(), 32);
        ASSERT_EQ(planes.size(), static_cast<size_t>(bands));
        // 6.5, 7 and 20 are the defaults for spectral radius, spatial radius and minimum segment
        // size, which the arguments here leave in force.
        const std::vector<unsigned char> expected = SegmentWhole(bands, 6.5f, 7, 20);
        for (LONG b = 0; b < bands; ++b)
            ExpectPlane(planes[b], [&](LONG x, LONG y) { return expected[(y * c_width + x) * bands + b]; });
        // One colour per patch remains in band 0, so noise has been flattened and no patches have
        // merged. The darkest patch must appear as something other than 0.
        std::set<double> colours(planes[0].values.begin(), planes[0].values.end());
        EXPECT_EQ(colours.size(), 4u) << bands;
        EXPECT_EQ(colours.count(0.0), 0u);
    }
}

TEST_F(SegmentMeanShiftFunctionTest, BoundariesOnlyKeepsThePixelsWhereTheSegmentChanges)
{
    auto arguments = Arguments(Input(1).Get());
    arguments->put_AddedFrameWidth(64);
    arguments->put_BoundariesOnly(VARIANT_TRUE);
    // A block as wide as the raster reads it in one piece, since the height of 40 is smaller than
    // 48.
    const Plane plane = ReadRaster(Segmented(arguments.Get()).Get(), c_width)[0];
    const std::vector<unsigned char> segments = SegmentWhole(1, 6.5f, 7, 20);
    ExpectPlane(plane, [&](LONG x, LONG y) {
        // Pixels on the outer edge are expected to have no value. The test also has to come first:
        // at (0, 0) the indices below would be -1 and -48.
        if (x == 0 || y == 0 || x == c_width - 1 || y == c_height - 1)
            return double(NAN);
        const LONG n = y * c_width + x;
        // Comparing with just the left and upper neighbours gives lines one pixel wide on the
        // right or lower side of a change. If the segment changes between columns 23 and 24,
        // column 24 is marked and column 23 is not.
        return segments[n] != segments[n - 1] || segments[n] != segments[n - c_width] ? 1.0 : double(NAN);
    });
}

// A spot of 9 pixels stays a segment of its own when the minimum segment size is below two (no
// fusion), and joins its surroundings under the minimum of 20.
TEST_F(SegmentMeanShiftFunctionTest, TheMinimumSegmentSizePrunesSmallSegments)
{
    const auto spotted = [](LONG band, LONG x, LONG y) {
        // Columns and rows 10 to 12 form the 3 by 3 spot. Adding 40 puts the patch around it at 38
        // to 42, far from 250, and the brightest patch at no more than 232.
        return x >= 10 && x < 13 && y >= 10 && y < 13 ? 250.0 : PatchValue(band, x, y) + 40;
    };
    WriteGeoTiff(m_folder, {.name = L"spot.tif", .columns = c_width, .rows = c_height, .value = spotted});
    for (const auto& [minimum, spotKept] : {std::pair{1L, true}, std::pair{20L, false}}) {
        auto arguments = Arguments(OpenGeoTiff(m_folder, L"spot.tif").Get());
        arguments->put_AddedFrameWidth(64);
        arguments->put_MinNumPixelsPerSegment(minimum);
        const Plane plane = ReadRaster(Segmented(arguments.Get()).Get(), 32)[0];
        // 200 lies between the spot's 250 and its surroundings near 40, so the comparison tells
        // whether the centre kept its own colour.
        EXPECT_EQ(plane.At(11, 11) > 200, spotKept) << minimum;
        // (5, 5) lies in the same patch outside the spot. Equal colours show that the spot really
        // joined that segment and did not merely become darker.
        EXPECT_EQ(plane.At(11, 11) == plane.At(5, 5), !spotKept) << minimum;
    }
}

// A requested raster answering a NaN cell size gives no area factor: the read segments as with the
// requested cell equal to the input's, the spot fused under the minimum of 20.
TEST_F(SegmentMeanShiftFunctionTest, ARequestWithANaNCellSizeReadsAsWithTheInputCell)
{
    const auto spotted = [](LONG band, LONG x, LONG y) {
        return x >= 10 && x < 13 && y >= 10 && y < 13 ? 250.0 : PatchValue(band, x, y) + 40;
    };
    WriteGeoTiff(m_folder, {.name = L"spot.tif", .columns = c_width, .rows = c_height, .value = spotted});
    auto arguments = Arguments(OpenGeoTiff(m_folder, L"spot.tif").Get());
    arguments->put_AddedFrameWidth(64);
    // This function is bound and read directly, so that the test can choose the requested raster;
    // the dataset made by Segmented just supplies a raster to request with.
    auto function = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRaster> raster = Segmented(arguments.Get());
    auto nanCell = helper_test::Wrap(raster.Get());
    // Both cell sizes, x and y, are NaN. Comparisons with NaN are false, so a plain range check on
    // a computed factor could let it through.
    nanCell->ownCellSize = std::pair{std::nan(""), std::nan("")};
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    std::vector<std::vector<double>> reads;
    // The unchanged raster is read first and serves as the reference for the wrapped one.
    for (IRaster* requested : {raster.Get(), nanCell.As<IRaster>().Get()}) {
        auto block = Create<IPixelBlock4>(CLSID_PixelBlock);
        block->Init(1, 24, 24, PT_UCHAR);
        EXPECT_EQ(S_OK, function->Read(topLeft.Get(), requested, block.As<IPixelBlock>().Get()));
        reads.push_back(::Read(block.As<IPixelBlock3>().Get(), 0, 24 * 24));
    }
    EXPECT_EQ(reads[1], reads[0]);
    // Two equal reads could both have left the spot alone, so its centre, index 11 * 24 + 11 =
    // 275, is also compared with the background at 5 * 24 + 5 = 125.
    EXPECT_EQ(reads[1][11 * 24 + 11], reads[1][5 * 24 + 5]) << "the spot is fused";
}

// The OpenMP runtime's own entries, declared here so that no compiler flag is needed to reach them.
extern "C" int omp_get_max_threads();
extern "C" void omp_set_num_threads(int);

// The thread count asked for is used by no loop of the segmentation (it runs on the calling
// thread) and never becomes the process's OpenMP setting, which other users of the host process
// share.
TEST_F(SegmentMeanShiftFunctionTest, TheThreadCountLeavesTheProcessSettingAlone)
{
    const int before = omp_get_max_threads();
    // 3 differs from the 2 threads requested below, so a leaked request would show up in the check
    // after the read.
    omp_set_num_threads(3);
    auto arguments = Arguments(Input(3).Get());
    arguments->put_NumThreadsToUse(2);
    ReadRaster(Segmented(arguments.Get()).Get(), 32);
    EXPECT_EQ(omp_get_max_threads(), 3);
    // The setting outlives this test, so it is put back. The check above is an EXPECT, which lets
    // this line run even when it fails.
    omp_set_num_threads(before);
}

TEST_F(SegmentMeanShiftFunctionTest, AChainSavedAsAnAfrFileReopensWithTheSamePixels)
{
    auto arguments = Arguments(Input(3).Get());
    // 9.0 and 30 are not the defaults, so arguments dropped on saving would be replaced by 6.5 and
    // 20 and could change the pixels.
    arguments->put_SpectralRadius(9.0);
    arguments->put_MinNumPixelsPerSegment(30);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> before = ReadRaster(raster.Get(), 32);
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"segment.afr", m_folder.Workspace().Get()));

    // A new dataset object opens the file, so the pixels have to come from what was saved and not
    // from the state of the first dataset. The input TIFF is still in the same folder.
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"segment.afr").c_str()));
    ComPtr<IRaster> again;
    ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(again.Put()));
    const std::vector<Plane> after = ReadRaster(again.Get(), 32);
    ASSERT_EQ(after.size(), 3u);
    for (size_t b = 0; b < 3; ++b)
        ExpectPlane(after[b], [&](LONG x, LONG y) { return before[b].At(x, y); });
}

TEST_F(SegmentMeanShiftFunctionTest, BindRefusesInputsAndDetailsItCannotUse)
{
    auto function = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
    // The refusals go from no arguments, to an object of another kind, to arguments without a
    // raster, and then to two inputs with a code of their own: two bands, and 16-bit pixels.
    EXPECT_EQ(function->Bind(nullptr), E_INVALIDARG);
    EXPECT_EQ(function->Bind(Create<IUnknown>(CLSID_DoubleArray).Get()), E_INVALIDARG);
    EXPECT_EQ(function->Bind(Arguments(nullptr).Get()), E_INVALIDARG);
    EXPECT_EQ(function->Bind(Arguments(Input(2).Get()).Get()), static_cast<HRESULT>(0x80043009));
    EXPECT_EQ(function->Bind(Arguments(Input(1, PT_USHORT).Get()).Get()), static_cast<HRESULT>(0x8004300A));

    auto input = Input(3);
    // Without a helper, or with one that gives no description, there is nothing to bind to.
    using HelperReplaced = PlatformClassReplaced<CLSID_RasterFunctionHelper>;
    // Pairs a way of failing with the interface named in the debug line: the helper itself when
    // none can be created, its description when the helper hands out null.
    const std::pair<ClassFactoryMaker, const IID*> helpers[] = {
        {&HelperReplaced::Missing, &IID_IRasterFunctionHelper2},
        {&PlatformClassFactory<HelperWithoutInfo>::GetClassObject, &IID_IRasterInfo}};
    for (const auto& [helper, missing] : helpers) {
        ComPtr<IRasterFunction> helpless;
        {
            // The replacement covers just the creation of the function. Bind runs after this scope
            // and still fails, so the helper is obtained at creation and not looked up again by
            // Bind.
            HelperReplaced replaced(helper);
            helpless = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
        }
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] { hr = helpless->Bind(Arguments(input.Get()).Get()); });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(*missing, E_POINTER)}, lines);
        // With both the helper and the raster missing, the answer is E_INVALIDARG and not
        // E_POINTER, which fixes the order of the checks.
        EXPECT_EQ(E_INVALIDARG, helpless->Bind(Arguments(nullptr).Get())) << "the arguments come first";
    }

    struct Case {
        double spectralDetail;
        LONG spatialDetail;
        HRESULT bound;
        double spectral;
        LONG spatial;
    };
    // A NaN detail is stored like any other the setter takes; the Bind that reads it refuses it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first case has both details, and they win over the radii of 10.0 and 5 set below, giving
    // 2.0 and 21. The second has neither and keeps the radii. The others lie just outside 1 to 20
    // or are NaN, and one bad detail is enough for a refusal.
    for (const Case& c : {Case{20.0, 1, S_OK, 2.0, 21}, Case{0.0, 0, S_OK, 10.0, 5}, Case{0.5, 0, E_INVALIDARG, 0, 0},
                          Case{20.5, 0, E_INVALIDARG, 0, 0}, Case{nan, 0, E_INVALIDARG, 0, 0},
                          Case{0.0, 21, E_INVALIDARG, 0, 0}}) {
        auto arguments = Arguments(input.Get());
        arguments->put_SpectralRadius(10.0);
        arguments->put_SpatialRadius(5);
        // 0 means that the case sets no detail, as the setter would refuse it. NaN compares
        // unequal to 0.0, so it does reach the setter.
        if (c.spectralDetail != 0.0) {
            EXPECT_EQ(arguments->put_SpectralDetail(c.spectralDetail), S_OK);
        }
        if (c.spatialDetail != 0) {
            EXPECT_EQ(arguments->put_SpatialDetail(c.spatialDetail), S_OK);
        }
        auto segment = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
        ASSERT_EQ(segment->Bind(arguments.Get()), c.bound) << c.spectralDetail << " " << c.spatialDetail;
        if (c.bound != S_OK) {
            continue;
        }
        // The radii in force are not part of the interface, so the test casts to the implementing
        // class. The pointer is borrowed and valid as long as segment holds the object.
        auto* own = dynamic_cast<SegmentMeanShiftFunction*>(segment.Get());
        ASSERT_TRUE(own);
        EXPECT_EQ(own->SpectralRadius(), c.spectral);
        EXPECT_EQ(own->SpatialRadius(), c.spatial);
        ComPtr<IRasterInfo> info;
        segment->get_RasterInfo(info.Put());
        rstPixelType type = PT_UNKNOWN;
        Variant noData;
        info->get_PixelType(&type);
        info->get_NoData(&noData);
        EXPECT_EQ(type, PT_UCHAR);
        // The type tag is checked along with the value because bVal is meaningful just for a
        // one-byte variant.
        EXPECT_EQ(noData.vt, VT_UI1);
        EXPECT_EQ(noData.bVal, 0);
    }
}

// The output resamples (its dataset can be projected), also over a function dataset whose own
// output does not: the input is taken in its transformed space whatever the input allows.
TEST_F(SegmentMeanShiftFunctionTest, TheOutputResamplesOverAnInputThatDoesNot)
{
    // Adopt takes over the reference the new object starts with; adding another would leak it.
    auto input = ComPtr<helper_test::FakeFunctionDataset>::Adopt(new helper_test::FakeFunctionDataset());
    ASSERT_EQ(S_OK, Input(1).As<IRasterDataset2>()->CreateFullRaster(input->source.Put()));
    input->info = Create<IRasterInfo>(CLSID_RasterInfo);
    input->info->put_Resampling(VARIANT_FALSE);
    auto function = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
    // The cast picks one interface of the fake, from which the conversion to IUnknown is well
    // defined.
    ASSERT_EQ(S_OK, function->Bind(Arguments(static_cast<IRasterDataset2*>(input.Get())).Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    // Starts as false, so a getter that leaves it untouched fails the check.
    VARIANT_BOOL resampling = VARIANT_FALSE;
    info->get_Resampling(&resampling);
    EXPECT_EQ(VARIANT_TRUE, resampling);
}

// A detail of 0 stands for no detail: stored past the setters (which refuse it), it leaves both
// radii in force, and the segmentation is the one of the radii alone. A client hands the
// arguments as their identity.
TEST_F(SegmentMeanShiftFunctionTest, ADetailOfZeroLeavesTheRadiusInForce)
{
    auto input = Input(3);
    const auto radiiOnly = [&] {
        auto arguments = Arguments(input.Get());
        arguments->put_SpectralRadius(10.0);
        arguments->put_SpatialRadius(5);
        return arguments;
    };
    auto zeroDetails = radiiOnly();
    // PutValue stores by name and does not pass through the range check of the typed setter, which
    // answers 0 with E_INVALIDARG.
    ASSERT_EQ(S_OK, zeroDetails.As<IRasterFunctionArguments>()->PutValue(L"SpectralDetail", Variant(0.0)));
    ASSERT_EQ(S_OK, zeroDetails.As<IRasterFunctionArguments>()->PutValue(L"SpatialDetail", Variant(LONG{0}, VT_I4)));
    double spectralDetail = -1.0;
    // S_OK shows that the 0 is really stored. An absent detail also reads as 0 but is answered
    // with S_FALSE.
    EXPECT_EQ(S_OK, zeroDetails->get_SpectralDetail(&spectralDetail));
    EXPECT_EQ(0.0, spectralDetail);

    const std::vector<Plane> expected = ReadRaster(Segmented(radiiOnly().As<IUnknown>().Get()).Get(), 48);
    const std::vector<Plane> read = ReadRaster(Segmented(zeroDetails.As<IUnknown>().Get()).Get(), 48);
    ASSERT_EQ(read.size(), 3u);
    for (size_t b = 0; b < 3; ++b)
        ExpectPlane(read[b], [&](LONG x, LONG y) { return expected[b].At(x, y); });
}

TEST_F(SegmentMeanShiftFunctionTest, ReadAnswersBlocksItDoesNotSegment)
{
    auto input = Input(3);
    auto function = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
    ASSERT_EQ(function->Bind(Arguments(input.Get()).Get()), S_OK);
    auto dataset = BindDataset(function.Get(), Arguments(input.Get()).Get());
    ComPtr<IRaster> raster;
    dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    struct Case {
        LONG bands, width, height;
        double x, y;
        HRESULT read;
    };
    // Refused are two bands for a three-band input, a block starting at column 48 just past the
    // right edge, one covering columns -8 to -1, and one 6145 pixels wide. At -7 the eighth column
    // falls on raster column 0, so the block is segmented.
    for (const Case& c : {Case{2, 8, 8, 0, 0, S_FALSE}, Case{3, 8, 8, c_width, 0, S_FALSE}, Case{3, 8, 8, -8, 0, S_FALSE},
                          Case{3, 6145, 1, 0, 0, S_FALSE}, Case{3, 8, 8, -7, 0, S_OK}}) {
        auto block = Create<IPixelBlock4>(CLSID_PixelBlock);
        block->Init(c.bands, c.width, c.height, PT_UCHAR);
        topLeft->SetCoords(c.x, c.y);
        EXPECT_EQ(function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()), c.read) << c.x;
        const std::vector<int> valid = Validity(block.As<IPixelBlock3>().Get(), 0, static_cast<size_t>(c.width) * c.height);
        // Pixels off the raster must be marked invalid even when Read succeeds, and a block
        // answered with S_FALSE has none that are valid.
        for (LONG n = 0; n < c.width * c.height; ++n)
            // Only the last column of a block at -7 lies on the raster.
            EXPECT_EQ(valid[n] != 0, c.read == S_OK && n % c.width == c.width - 1) << c.x << " " << n;
    }
    EXPECT_EQ(function->Read(nullptr, raster.Get(), nullptr), E_POINTER);
    // A raster without its properties gives no grid to read in.
    auto propless = helper_test::Wrap(raster.Get());
    // Hiding the interface makes its query fail with E_NOINTERFACE. That code goes to the debug
    // line, while Read itself returns E_POINTER.
    propless->hidden = &IID_IRasterProps;
    auto block = Create<IPixelBlock4>(CLSID_PixelBlock);
    block->Init(3, 8, 8, PT_UCHAR);
    topLeft->SetCoords(0, 0);
    const auto lines = CaptureDebugLines([&] {
        EXPECT_EQ(function->Read(topLeft.Get(), propless.As<IRaster>().Get(), block.As<IPixelBlock>().Get()), E_POINTER);
    });
    EXPECT_EQ(lines, std::vector<std::wstring>{QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)});
    // After the failure the block must not offer pixels as valid, so a caller that overlooks the
    // result code sees an empty block.
    EXPECT_EQ(Validity(block.As<IPixelBlock3>().Get(), 0, 64), std::vector<int>(64, 0));
    EXPECT_EQ(Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction)->Read(topLeft.Get(), raster.Get(),
                                                                            Create<IPixelBlock>(CLSID_PixelBlock).Get()),
              E_PENDING);
}

// Frames stored past the typed setter's check. The window is clipped to the raster, so a frame
// wider than the raster, however wide, reads the whole raster as a frame of 64 does here.
TEST_F(SegmentMeanShiftFunctionTest, FramesWiderThanTheRasterReadItWhole)
{
    auto input = Input(3);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction).Get(), Arguments(input.Get()).Get());
    ComPtr<IRaster> raster;
    dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(8, 8);
    // Returns the three bands and then the validity as a fourth list, so that one comparison
    // covers both. The out parameter carries Bind's failure, or Read's result when Bind succeeded.
    const auto readWith = [&](LONG frame, HRESULT* read) {
        auto arguments = Arguments(input.Get());
        EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"AddedFrameWidth", Variant(frame, VT_I4)));
        auto function = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
        auto block = Create<IPixelBlock4>(CLSID_PixelBlock);
        block->Init(3, 16, 16, PT_UCHAR);
        *read = function->Bind(arguments.Get());
        if (SUCCEEDED(*read))
            *read = function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get());
        auto planes = block.As<IPixelBlock3>();
        std::vector<std::vector<double>> pixels;
        for (LONG b = 0; b < 3; ++b)
            pixels.push_back(::Read(planes.Get(), b, 16 * 16));
        const std::vector<int> valid = Validity(planes.Get(), 0, 16 * 16);
        pixels.emplace_back(valid.begin(), valid.end());
        return pixels;
    };
    HRESULT read = E_FAIL;
    const auto whole = readWith(64, &read);
    ASSERT_EQ(read, S_OK);
    // At INT32_MAX, adding the frame to a block edge such as 8 + 16 would overflow 32 bits.
    // Equality with the frame of 64 requires the clipping to cope with that.
    for (LONG frame : {100000, INT32_MAX}) {
        const auto planes = readWith(frame, &read);
        EXPECT_EQ(read, S_OK) << frame;
        EXPECT_EQ(planes, whole) << frame;
    }
    // A negative frame never reaches a read: Bind refuses it.
    for (LONG frame : {-5, -1000, INT32_MIN}) {
        // The pixels are ignored because Bind fails and the block is never read into; INT32_MIN is
        // included because it has no positive counterpart in 32 bits.
        readWith(frame, &read);
        EXPECT_TRUE(FAILED(read)) << frame;
    }
}

TEST(SegmentMeanShiftFunctionArgumentsTest, DefaultsRangesAndJson)
{
    auto arguments = Create<ISegmentMeanShiftFunctionArguments>(CLSID_SegmentMeanShiftFunctionArguments);
    // The starting values differ from the expected defaults, for example -1 against 0 and true
    // against false, so a getter that writes nothing is noticed.
    double spectral = 0, spectralDetail = -1;
    LONG spatial = 0, spatialDetail = -1, minimum = 0, frame = 0, threads = 0;
    VARIANT_BOOL boundaries = VARIANT_TRUE;
    // Nothing stored: every getter hands out its default and says so with S_FALSE.
    const std::vector<HRESULT> answers{arguments->get_SpectralRadius(&spectral),
                                       arguments->get_SpatialRadius(&spatial),
                                       arguments->get_SpectralDetail(&spectralDetail),
                                       arguments->get_SpatialDetail(&spatialDetail),
                                       arguments->get_MinNumPixelsPerSegment(&minimum),
                                       arguments->get_AddedFrameWidth(&frame),
                                       arguments->get_BoundariesOnly(&boundaries),
                                       arguments->get_NumThreadsToUse(&threads)};
    EXPECT_EQ(answers, std::vector<HRESULT>(answers.size(), S_FALSE));
    EXPECT_EQ(std::tuple(spectral, spatial, spectralDetail, spatialDetail, minimum, frame, boundaries, threads),
              std::tuple(6.5, 7, 0.0, 0, 20, 128, VARIANT_FALSE, -1));

    EXPECT_EQ(arguments->put_SpectralRadius(0.0), E_INVALIDARG);
    // NaN needs a refusal of its own, since a check for radius <= 0 is false for it.
    EXPECT_EQ(arguments->put_SpectralRadius(std::numeric_limits<double>::quiet_NaN()), E_INVALIDARG);
    EXPECT_EQ(arguments->put_SpatialRadius(0), E_INVALIDARG);
    EXPECT_EQ(arguments->put_SpectralDetail(0.0), E_INVALIDARG);
    EXPECT_EQ(arguments->put_SpatialDetail(0), E_INVALIDARG);
    EXPECT_EQ(arguments->put_AddedFrameWidth(-1), E_INVALIDARG);
    // Zero is a usable value here, unlike for the radii: no added frame, and in the next line no
    // fusion of small segments.
    EXPECT_EQ(arguments->put_AddedFrameWidth(0), S_OK);
    EXPECT_EQ(arguments->put_MinNumPixelsPerSegment(0), S_OK);
    // Any nonzero input is meant to read back as VARIANT_TRUE, which is -1, so 5 must not come
    // back as it was given.
    EXPECT_EQ(arguments->put_BoundariesOnly(5), S_OK);
    EXPECT_EQ(arguments->get_BoundariesOnly(&boundaries), S_OK);
    EXPECT_EQ(boundaries, VARIANT_TRUE);
    arguments->get_SpatialRadius(&spatial);
    // The refused 0 has not replaced the default.
    EXPECT_EQ(spatial, 7);

    // A refused member is passed over; the others are read.
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(json->Parse(L"{\"Raster\": \"$$\", \"SpatialRadius\": 0, \"MinNumPixelsPerSegment\": 50, \"BoundariesOnly\": false}"),
              S_OK);
    // The call succeeds although the spatial radius of 0 is refused, so S_OK does not mean that
    // all members were taken.
    EXPECT_EQ(arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr), S_OK);
    arguments->get_SpatialRadius(&spatial);
    arguments->get_MinNumPixelsPerSegment(&minimum);
    arguments->get_BoundariesOnly(&boundaries);
    EXPECT_EQ(spatial, 7);
    EXPECT_EQ(minimum, 50);
    EXPECT_EQ(boundaries, VARIANT_FALSE);
    EXPECT_EQ(arguments.As<IRasterFunctionArguments2>()->FromJSON(nullptr, nullptr), E_INVALIDARG);
}

// One function bound again to an input of another band count segments its blocks as a new one
// bound to that input does.
TEST_F(SegmentMeanShiftFunctionTest, ABindToAnotherBandCountSegmentsAsAFreshFunction)
{
    auto function = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(8, 8);
    // Indexed by band count minus one; the middle slot stays null because no two-band input is
    // read.
    const ComPtr<IRasterDataset> inputs[] = {Input(1), nullptr, Input(3)};
    const auto readBlock = [&](IRasterFunction* bound, LONG bands) {
        IRasterDataset* input = inputs[bands - 1].Get();
        EXPECT_EQ(S_OK, bound->Bind(Arguments(input).Get()));
        // The requested raster comes from a separate function, so making it does not bind the
        // function under test a second time.
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction).Get(), Arguments(input).Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto block = Create<IPixelBlock4>(CLSID_PixelBlock);
        block->Init(bands, 16, 16, PT_UCHAR);
        EXPECT_EQ(S_OK, bound->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get())) << bands;
        return ::Read(block.As<IPixelBlock3>().Get(), 0, 16 * 16);
    };
    // Going from 1 to 3 and back to 1 covers growing and shrinking, so state left over from either
    // earlier Bind would show.
    for (LONG bands : {1, 3, 1}) {
        SCOPED_TRACE(bands);
        const auto again = readBlock(function.Get(), bands);
        EXPECT_EQ(again, readBlock(Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction).Get(), bands));
    }
}
