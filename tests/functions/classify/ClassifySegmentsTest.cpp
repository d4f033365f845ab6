// The segment path of the classify function: a segmented raster made here (its key property
// "Segmented" set on a function raster dataset over a GeoTIFF) classified per segment, each pixel
// taking the class of its segment's attributes measured whole thanks to the frame, against a
// reference that finds the segments by its own flood fill.
#include "functions/classify/ClassifyFunction.h"
#include "functions/classify/ClassifyKernels.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "tests/functions/classify/ClassifyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <queue>

namespace {

constexpr LONG c_columns = 70, c_rows = 50;

// Cells of 13 x 9 pixels, coloured from five colours: neighbouring cells of one colour make one
// segment.
double Colour(LONG band, LONG x, LONG y)
{
    const LONG cell = (x / 13) * 7 + (y / 9) * 3;
    return 20 + ((cell % 5) * (band + 1) * 37) % 230;
}

double Column(LONG, LONG x, LONG) { return x; }

// The segment of every pixel, by a flood fill over equal colours (4 neighbours).
std::vector<LONG> ReferenceSegments(LONG* count)
{
    std::vector<LONG> segment(c_columns * c_rows, -1);
    *count = 0;
    for (LONG start = 0; start < c_columns * c_rows; ++start) {
        if (segment[start] >= 0)
            continue;
        std::queue<LONG> open;
        open.push(start);
        segment[start] = *count;
        while (!open.empty()) {
            const LONG p = open.front();
            open.pop();
            const LONG x = p % c_columns, y = p / c_columns;
            const std::pair<LONG, LONG> neighbours[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& [nx, ny] : neighbours) {
                const LONG q = ny * c_columns + nx;
                if (nx < 0 || ny < 0 || nx >= c_columns || ny >= c_rows || segment[q] >= 0)
                    continue;
                bool same = true;
                for (LONG b = 0; b < 3; ++b)
                    same &= Colour(b, x, y) == Colour(b, nx, ny);
                if (same) {
                    segment[q] = *count;
                    open.push(q);
                }
            }
        }
        ++*count;
    }
    return segment;
}

// ISO cluster over the pixel count, the three colour means and the mean column of the second
// raster, scaled to 0 .. 1; identity covariances, so the nearest class mean wins.
const std::vector<std::vector<double>> c_means = {
    {0.1, 0.2, 0.2, 0.2, 0.2}, {0.5, 0.8, 0.3, 0.6, 0.5}, {0.2, 0.5, 0.9, 0.1, 0.8}, {0.8, 0.4, 0.6, 0.9, 0.3}};
const std::vector<double> c_mins = {0, 0, 0, 0, 0}, c_maxs = {1200, 255, 255, 255, 70};

// The definition for segments of bandCount bands and a second raster of bandCount2 (the test's
// rasters have 3 and 1).
Json SegmentDefinition(LONG bandCount = 3, LONG bandCount2 = 1)
{
    const size_t n = static_cast<size_t>(1 + bandCount + bandCount2);
    std::vector<GaussianClass> classes;
    std::vector<double> identity(n * n, 0.0);
    for (size_t p = 0; p < n; ++p)
        identity[p * (n + 1)] = 1;
    for (auto mean : c_means) {
        mean.resize(n, 0.5);
        classes.push_back({mean, identity, 0});
    }
    Json json = StatisticsDefinition("IsoCluster", classes);
    json.erase("NumberBands");
    json["RasterIsSegmented"] = true;
    json["SegmentAttributes"] = {{"Count", true}, {"Mean", true}, {"BandCount", bandCount}, {"Mean2", true},
                                 {"BandCount2", bandCount2}};
    json["Mins"] = std::vector<double>(n, 0.0);
    json["Maxs"] = std::vector<double>(n, 255.0);
    if (bandCount == 3 && bandCount2 == 1) {
        json["Mins"] = c_mins;
        json["Maxs"] = c_maxs;
    }
    return json;
}

LONG NearestClass(const std::vector<double>& features)
{
    LONG best = 0;
    double bestDistance = INFINITY;
    for (size_t c = 0; c < c_means.size(); ++c) {
        double distance = 0;
        for (size_t p = 0; p < features.size(); ++p) {
            const double z = (features[p] - c_mins[p]) / (c_maxs[p] - c_mins[p]) - c_means[c][p];
            distance += z * z;
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<LONG>(c);
        }
    }
    return best;
}

class ClassifySegments : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"segments.tif", c_columns, c_rows, 3, PT_UCHAR, 0, 0, 10, std::nullopt, Colour});
        WriteGeoTiff(m_folder, {L"columns.tif", c_columns, c_rows, 1, PT_FLOAT, 0, 0, 10, std::nullopt, Column});
        m_segmented = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                  OpenGeoTiff(m_folder, L"segments.tif").Get());
        ASSERT_EQ(S_OK, m_segmented.As<IRasterKeyProperties>()->SetProperty(RasterDB::c_name_Segmented,
                                                                            Variant(true)));
        m_definition = SegmentDefinition();
    }

    ComPtr<IClassifyFunctionArguments> Arguments()
    {
        auto arguments = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments);
        // The unsegmented input first: the segmented one takes its place.
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"columns.tif").Get());
        arguments->putref_Raster2(m_segmented.Get());
        arguments->putref_ClassifierDefinition(ToJsonObject(Document(m_definition)).Get());
        return arguments;
    }

    TestFolder m_folder;
    ComPtr<IFunctionRasterDataset2> m_segmented;
    Json m_definition;
};

}  // namespace

TEST_F(ClassifySegments, EveryPixelTakesTheClassOfItsWholeSegment)
{
    LONG count = 0;
    const std::vector<LONG> segment = ReferenceSegments(&count);
    std::vector<std::vector<double>> sums(static_cast<size_t>(count), std::vector<double>(5, 0.0));
    for (LONG p = 0; p < c_columns * c_rows; ++p) {
        auto& s = sums[static_cast<size_t>(segment[p])];
        const LONG x = p % c_columns, y = p / c_columns;
        s[0] += 1;
        for (LONG b = 0; b < 3; ++b)
            s[1 + b] += Colour(b, x, y);
        s[4] += Column(0, x, y);
    }
    std::vector<LONG> classes;
    for (auto& s : sums) {
        for (size_t p = 1; p < 5; ++p)
            s[p] /= s[0];
        classes.push_back(NearestClass(s));
    }
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    auto dataset = BindDataset(function.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Blocks of 16 pixels: every segment is cut by block edges, and measured whole in the frame.
    const auto planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [&](LONG x, LONG y) {
        return static_cast<double>(classes[static_cast<size_t>(segment[y * c_columns + x])]);
    });
    // Reading the second input leaves the function's description as Bind made it.
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG bands = 0;
    info->get_BandCount(&bands);
    EXPECT_EQ(1, bands);
}

TEST_F(ClassifySegments, BindChecksTheAttributeBandCounts)
{
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    m_definition = SegmentDefinition(4, 1);
    EXPECT_EQ(ClassifyFunction::c_bandCountMismatch, function->Bind(Arguments().Get()));
    m_definition = SegmentDefinition(3, 2);
    EXPECT_EQ(ClassifyFunction::c_bandCountMismatch, function->Bind(Arguments().Get()));
    m_definition = SegmentDefinition(3, 1);
    EXPECT_EQ(S_OK, function->Bind(Arguments().Get()));
}

TEST_F(ClassifySegments, BlocksWiderThanTheLimitAreRefused)
{
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments().Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, m_segmented.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto block = MakeBlock(1, 6145, 1, PT_UCHAR);
    EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), raster.Get(), block.Get()));
    EXPECT_EQ(std::vector<double>(6145, 255), Read(block.Get(), 0, 6145));
    EXPECT_EQ(std::vector<int>(6145, 0), Validity(block.Get(), 0, 6145));
}

TEST(FillOutgoingBlock, TakesTheSegmentUnderEachPixelThroughTheFrame)
{
    // Frame 2 around a 4 x 3 block: the index block is 8 x 7 and pixel (0, 0) reads position 18.
    auto index = MakeBlock(1, 8, 7, PT_LONG);
    std::vector<double> numbers(56);
    std::vector<int> valid(56, 1);
    for (size_t k = 0; k < 56; ++k)
        numbers[k] = static_cast<double>(k % 3);
    valid[19] = 0;
    Fill(index.Get(), 0, numbers);
    SetValidity(index.Get(), 0, valid);
    const std::vector<LONG> classes = {10, 300, 30};
    auto output = MakeBlock(1, 4, 3, PT_UCHAR);
    ASSERT_EQ(S_OK, InitClassBlock(output.Get(), 255));
    ASSERT_EQ(S_OK, FillOutgoingBlock(index.Get(), classes, 2, output.Get()));
    const std::vector<double> out = Read(output.Get(), 0, 12);
    EXPECT_EQ(10, out[0]);   // index position 18: segment 0
    EXPECT_EQ(255, out[1]);  // position 19 invalid: NoData and invalid
    EXPECT_EQ(30, out[2]);   // position 20: segment 2
    EXPECT_EQ(44, out[6]);   // position 28: segment 1, class 300 in a byte
    EXPECT_EQ(0, Validity(output.Get(), 0, 12)[1]);
    // A segment number beyond the classes is refused.
    const std::vector<LONG> fewer = {10};
    EXPECT_EQ(E_FAIL, FillOutgoingBlock(index.Get(), fewer, 2, output.Get()));
    EXPECT_EQ(E_INVALIDARG, FillOutgoingBlock(index.Get(), classes, 1, output.Get()));
}
