// The segment-to-index function by class identifier, through the function raster dataset on
// segmented GeoTIFFs written here and on the segment-mean-shift function's output.
#include "functions/segment/SegmentToIndexFunction.h"
#include "functions/segment/SegmentMeanShiftFunction.h"
#include "functions/segment/SegmentWindow.h"
#include "interfaces/json.h"
#include "interfaces/segment.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/tables/TablesTestSupport.h"
#include "tests/model/JsonTestObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>

namespace {

constexpr LONG c_indexWidth = 40;
constexpr LONG c_indexHeight = 30;

// Flat regions of four values, band b shifting them; value 0 (the NoData) around the value-0
// regions of band 0.
double Segments(LONG band, LONG x, LONG y) { return ((x / 7 + y / 5) % 4) * 60 + band * 10; }

ComPtr<ISegmentToIndexFunctionArguments> ToIndexArguments(IUnknown* raster, LONG frame)
{
    auto arguments = Create<ISegmentToIndexFunctionArguments>(CLSID_SegmentToIndexFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->put_AddedFrameWidth(frame);
    return arguments;
}

ComPtr<IRaster> FullRaster(IUnknown* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return raster;
}

ComPtr<IRaster> Indexed(IUnknown* input, LONG frame)
{
    auto dataset =
        BindDataset(Create<IRasterFunction>(CLSID_SegmentToIndexFunction).Get(), ToIndexArguments(input, frame).Get());
    return FullRaster(dataset.Get());
}

// A plain labelling of one window of the input: 4-connected regions of valid pixels with equal
// values in every band, numbered from 0 as they first appear row by row. -1 outside any region.
std::vector<LONG> LabelWindow(const std::vector<Plane>& input, LONG x0, LONG y0, LONG w, LONG h)
{
    const auto value = [&](size_t b, LONG x, LONG y) {
        return x < 0 || y < 0 || x >= c_indexWidth || y >= c_indexHeight ? double(NAN) : input[b].At(x, y);
    };
    const auto same = [&](LONG xa, LONG ya, LONG xb, LONG yb) {
        for (size_t b = 0; b < input.size(); ++b)
            if (!(value(b, xa, ya) == value(b, xb, yb)))
                return false;
        return true;
    };
    std::vector<LONG> labels(static_cast<size_t>(w) * h, -1);
    LONG next = 0;
    for (LONG r = 0; r < h; ++r) {
        for (LONG c = 0; c < w; ++c) {
            if (labels[r * w + c] >= 0 || std::isnan(value(0, x0 + c, y0 + r)))
                continue;
            std::deque<std::pair<LONG, LONG>> queue{{c, r}};
            labels[r * w + c] = next;
            while (!queue.empty()) {
                const auto [qc, qr] = queue.front();
                queue.pop_front();
                const LONG steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (const auto& step : steps) {
                    const LONG nc = qc + step[0], nr = qr + step[1];
                    if (nc < 0 || nr < 0 || nc >= w || nr >= h || labels[nr * w + nc] >= 0 ||
                        !same(x0 + qc, y0 + qr, x0 + nc, y0 + nr))
                        continue;
                    labels[nr * w + nc] = next;
                    queue.emplace_back(nc, nr);
                }
            }
            ++next;
        }
    }
    return labels;
}

// What each pixel of blocks of blockSize should hold: its index in the labelling of its block's
// framed window; NaN where no region covers it.
double ExpectedIndex(const std::vector<Plane>& input, LONG blockSize, LONG frame, LONG x, LONG y)
{
    const LONG x0 = x / blockSize * blockSize, y0 = y / blockSize * blockSize;
    const LONG w = std::min(blockSize, c_indexWidth - x0) + 2 * frame,
               h = std::min(blockSize, c_indexHeight - y0) + 2 * frame;
    const std::vector<LONG> labels = LabelWindow(input, x0 - frame, y0 - frame, w, h);
    const LONG label = labels[(y - y0 + frame) * w + x - x0 + frame];
    return label < 0 ? double(NAN) : label;
}

class SegmentToIndexFunctionTest : public testing::Test {
protected:
    ComPtr<IRasterDataset> Input(LONG bands, rstPixelType type = PT_UCHAR,
                                 std::function<double(LONG, LONG, LONG)> value = Segments)
    {
        const std::wstring name = L"in" + std::to_wstring(m_count++) + L".tif";
        WriteGeoTiff(m_folder, {.name = name,
                                .columns = c_indexWidth,
                                .rows = c_indexHeight,
                                .bandCount = bands,
                                .pixelType = type,
                                .noData = 0.0,
                                .value = value});
        return OpenGeoTiff(m_folder, name);
    }

    TestFolder m_folder;
    int m_count = 0;
};

}  // namespace

// Each block holds the indices of its framed window's equal-value regions in every band, as a
// plain labelling gives them; NoData pixels and those of no region are invalid, and the output's
// NoData (-1) is a value no index takes, although the input's (0) is one.
TEST_F(SegmentToIndexFunctionTest, BlocksHoldTheIndicesOfTheirFramedWindowsRegions)
{
    const struct {
        LONG bands, frame, blockSize;
    } cases[] = {{1, 0, 16}, {1, 3, 16}, {3, 5, 12}, {3, 40, 64}};
    for (const auto& c : cases) {
        auto input = Input(c.bands);
        const std::vector<Plane> segments = ReadRaster(FullRaster(input.Get()).Get(), c_indexWidth);
        ComPtr<IRaster> raster = Indexed(input.Get(), c.frame);
        const std::vector<Plane> planes = ReadRaster(raster.Get(), c.blockSize);
        ASSERT_EQ(planes.size(), static_cast<size_t>(c.bands));
        for (const Plane& plane : planes)
            ExpectPlane(plane, [&](LONG x, LONG y) { return ExpectedIndex(segments, c.blockSize, c.frame, x, y); });

        ComPtr<IRasterBand> band;
        QueryTo<IRasterBandCollection>(raster.Get())->Item(0, band.Put());
        auto props = band.As<IRasterProps>();
        rstPixelType type = PT_UNKNOWN;
        props->get_PixelType(&type);
        EXPECT_EQ(PT_LONG, type);
        Variant noData;
        props->get_NoDataValue(&noData);
        Variant asNumber;
        ASSERT_EQ(S_OK, VariantChangeType(&asNumber, &noData, 0, VT_R8));
        EXPECT_EQ(-1.0, asNumber.dblVal);
    }
}

// scipy labels the 4-connected regions of each value apart; together they are the function's
// regions, whose values meet diagonally here.
TEST_F(SegmentToIndexFunctionTest, RegionsAreScipysLabelsOfEachValue)
{
    Input(1);
    const std::vector<double> scipy = tables_test::RunNumpy(m_folder, R"(
import sys
import numpy as np
from osgeo import gdal
from scipy import ndimage
a = gdal.Open(sys.argv[1]).ReadAsArray()
out, count = np.full(a.shape, np.nan), 0
for value in np.unique(a[a != 0]):
    labels, n = ndimage.label(a == value)
    out[labels > 0] = labels[labels > 0] + count
    count += n
out.astype("<f8").tofile(sys.argv[2])
)",
                                                            Narrow(m_folder.File(L"in0.tif")));
    ASSERT_EQ(scipy.size(), static_cast<size_t>(c_indexWidth) * c_indexHeight);
    // One block of the whole raster, so that one labelling numbers it all.
    const Plane plane = ReadRaster(Indexed(OpenGeoTiff(m_folder, L"in0.tif").Get(), 0).Get(), c_indexWidth)[0];
    std::map<double, double> toScipy, fromScipy;
    for (size_t n = 0; n < scipy.size(); ++n) {
        const double index = plane.values[n];
        ASSERT_EQ(std::isnan(index), std::isnan(scipy[n])) << n;
        if (std::isnan(index))
            continue;
        EXPECT_EQ(toScipy.emplace(index, scipy[n]).first->second, scipy[n]) << n;
        EXPECT_EQ(fromScipy.emplace(scipy[n], index).first->second, index) << n;
    }
    EXPECT_GT(toScipy.size(), 20u);
}

// The segment-mean-shift function's output is a segmented raster.
TEST_F(SegmentToIndexFunctionTest, IndexesTheSegmentsOfAMeanShiftSegmentation)
{
    auto segmentArguments = Create<ISegmentMeanShiftFunctionArguments>(CLSID_SegmentMeanShiftFunctionArguments);
    segmentArguments->putref_Raster(Input(3, PT_UCHAR, [](LONG b, LONG x, LONG y) {
                                        return Segments(b, x, y) + 20 + (x * 7 + y * 3) % 3;
                                    }).Get());
    segmentArguments->put_AddedFrameWidth(64);
    auto segmented =
        BindDataset(Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction).Get(), segmentArguments.Get());
    const std::vector<Plane> segments = ReadRaster(FullRaster(segmented.Get()).Get(), c_indexWidth);
    const Plane plane = ReadRaster(Indexed(segmented.Get(), 2).Get(), 16)[0];
    ExpectPlane(plane, [&](LONG x, LONG y) { return ExpectedIndex(segments, 16, 2, x, y); });
}

// A checkerboard is a region per pixel: with no frame, pixel n has index n, stored in the type of
// the block asked for as a plain conversion gives it.
TEST_F(SegmentToIndexFunctionTest, IndicesAreStoredInTheTypeOfTheBlockAskedFor)
{
    auto input = Input(1, PT_UCHAR, [](LONG, LONG x, LONG y) { return (x + y) % 2 + 1; });
    auto function = Create<IRasterFunction>(CLSID_SegmentToIndexFunction);
    ASSERT_EQ(S_OK, function->Bind(ToIndexArguments(input.Get(), 0).Get()));
    ComPtr<IRaster> raster = FullRaster(input.Get());
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    const size_t count = static_cast<size_t>(c_indexWidth) * c_indexHeight;
    for (rstPixelType type : {PT_UCHAR, PT_CHAR, PT_USHORT, PT_FLOAT, PT_DOUBLE}) {
        auto block = MakeBlock(1, c_indexWidth, c_indexHeight, type);
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get())) << type;
        const std::vector<double> values = Read(block.Get(), 0, count);
        for (size_t n = 0; n < count; n += 97) {
            const double expected = type == PT_UCHAR  ? double(n & 0xFF)
                                    : type == PT_CHAR ? double(static_cast<signed char>(n & 0xFF))
                                                      : double(n);
            EXPECT_EQ(expected, values[n]) << type << " at " << n;
        }
    }
    // Each plane takes the indices in its own type.
    auto mixed = MakeBlockOfPlaneTypes(c_indexWidth, c_indexHeight, {PT_LONG, PT_UCHAR});
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), mixed.As<IPixelBlock>().Get()));
    const std::vector<double> wide = Read(mixed.Get(), 0, count), narrow = Read(mixed.Get(), 1, count);
    for (size_t n = 0; n < count; n += 97) {
        EXPECT_EQ(double(n), wide[n]) << n;
        EXPECT_EQ(double(n & 0xFF), narrow[n]) << n;
    }
    auto complex = MakeBlock(1, c_indexWidth, c_indexHeight, PT_COMPLEX);
    SetValidity(complex.Get(), 0, std::vector<int>(count, 1));
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), raster.Get(), complex.As<IPixelBlock>().Get()));
    EXPECT_EQ(std::vector<int>(count, 1), Validity(complex.Get(), 0, count)) << "left unwritten";
    // A complex plane after one the indices could go into: neither is written.
    auto complexSecond = MakeBlockOfPlaneTypes(c_indexWidth, c_indexHeight, {PT_LONG, PT_COMPLEX});
    SetValidity(complexSecond.Get(), 0, std::vector<int>(count, 1));
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), raster.Get(), complexSecond.As<IPixelBlock>().Get()));
    EXPECT_EQ(std::vector<int>(count, 1), Validity(complexSecond.Get(), 0, count)) << "first plane left unwritten";
    EXPECT_EQ(std::vector<double>(count, 0.0), Read(complexSecond.Get(), 0, count)) << "first plane left unwritten";
    EXPECT_EQ(E_POINTER, function->Read(nullptr, raster.Get(), complex.As<IPixelBlock>().Get()));
}

TEST_F(SegmentToIndexFunctionTest, AChainSavedAsAnAfrFileReopensWithTheSamePixels)
{
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SegmentToIndexFunction).Get(),
                               ToIndexArguments(Input(3).Get(), 4).Get());
    const std::vector<Plane> before = ReadRaster(FullRaster(dataset.Get()).Get(), 16);
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"index.afr", m_folder.Workspace().Get()));
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"index.afr").c_str()));
    const std::vector<Plane> after = ReadRaster(FullRaster(reopened.Get()).Get(), 16);
    ASSERT_EQ(after.size(), before.size());
    for (size_t b = 0; b < after.size(); ++b)
        ExpectPlane(after[b], [&](LONG x, LONG y) { return before[b].At(x, y); });
}

TEST_F(SegmentToIndexFunctionTest, BindRefusesInputsItCannotIndex)
{
    auto function = Create<IRasterFunction>(CLSID_SegmentToIndexFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IUnknown>(CLSID_DoubleArray).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(ToIndexArguments(nullptr, 0).Get()));
    EXPECT_EQ(static_cast<HRESULT>(0x80043009), function->Bind(ToIndexArguments(Input(2).Get(), 0).Get()));
    EXPECT_EQ(static_cast<HRESULT>(0x8004300A), function->Bind(ToIndexArguments(Input(1, PT_USHORT).Get(), 0).Get()));

    // Refused once its helper reads the new input, a Bind leaves nothing bound: reads would index
    // the refused input under the output of the one before.
    const auto refused = Input(1, PT_USHORT);
    const ComPtr<IRaster> raster = FullRaster(refused.Get());
    ASSERT_EQ(S_OK, function->Bind(ToIndexArguments(Input(1).Get(), 0).Get()));
    EXPECT_EQ(static_cast<HRESULT>(0x8004300A), function->Bind(ToIndexArguments(refused.Get(), 0).Get()));
    VARIANT_BOOL valid = VARIANT_TRUE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    EXPECT_EQ(E_PENDING, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(),
                                        MakeBlock(1, 16, 16, PT_LONG).As<IPixelBlock>().Get()));
}

// Frames stored past the typed setter's check: no block is read or indexed with them.
TEST_F(SegmentToIndexFunctionTest, FramesThatMakeNoWindowAreRefusedWhenABlockIsRead)
{
    auto input = Input(1);
    ComPtr<IRaster> raster = FullRaster(input.Get());
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(8, 8);
    // A negative frame never reaches a read (Bind refuses a stored value the getter refuses);
    // frames too wide for any window do, and the read refuses them.
    for (LONG frame : {-5, -1000, INT32_MIN, 100000, INT32_MAX}) {
        auto arguments = ToIndexArguments(input.Get(), 0);
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"AddedFrameWidth", Variant(frame, VT_I4)));
        auto function = Create<IRasterFunction>(CLSID_SegmentToIndexFunction);
        const HRESULT bound = function->Bind(arguments.Get());
        auto block = MakeBlock(1, 16, 16, PT_LONG);
        const HRESULT read = FAILED(bound) ? bound : function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get());
        if (frame > 0) {
            EXPECT_TRUE(FAILED(read)) << frame;
        }
    }
}

// A window is bounded by the memory its work takes: whole rasters read as one block are windows
// (checked on the bound, as such a read takes gigabytes), frames and blocks no raster has are
// not.
TEST(SegmentWindow, WindowsAreBoundedByTheMemoryTheyTake)
{
    constexpr std::int64_t indexing = SegmentToIndexFunction::c_windowBytesPerPixel;
    constexpr std::int64_t segmenting = SegmentMeanShiftFunction::c_windowBytesPerPixel;
    constexpr LONG side = SegmentMeanShiftFunction::c_maxBlockSide;
    const struct {
        const char* window;
        LONG width, height, frame;
        std::int64_t bytesPerPixel;
        bool fits;
    } cases[] = {
        {"a whole raster of 8192 x 8192 with the default frame, indexed", 8192, 8192, 128, indexing, true},
        {"a whole raster of 16384 x 16384, indexed", 16384, 16384, 128, indexing, true},
        {"the largest block segmented, with a frame of 1024", side, side, 1024, segmenting, true},
        {"a block of 16 with a frame of 100000", 16, 16, 100000, indexing, false},
        {"a whole raster of 32768 x 32768, indexed", 32768, 32768, 128, indexing, false},
        {"more pixels than a 32-bit index counts, at a byte a pixel", 46341, 46341, 0, 1, false},
        {"a side past 32 bits", INT32_MAX, 1, 1, 1, false},
        {"a negative frame", 16, 16, -1, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fits, segment::FramedWindowFits(c.width, c.height, c.frame, c.bytesPerPixel)) << c.window;
}

TEST(SegmentToIndexFunctionArguments, TheFrameWidthIsNeverNegative)
{
    auto arguments = Create<ISegmentToIndexFunctionArguments>(CLSID_SegmentToIndexFunctionArguments);
    LONG width = 0;
    EXPECT_EQ(S_FALSE, arguments->get_AddedFrameWidth(&width)) << "nothing stored: the default";
    EXPECT_EQ(128, width);
    EXPECT_EQ(E_INVALIDARG, arguments->put_AddedFrameWidth(-1));
    EXPECT_EQ(S_OK, arguments->put_AddedFrameWidth(0));
    EXPECT_EQ(S_OK, arguments->get_AddedFrameWidth(&width));
    EXPECT_EQ(0, width);
    auto values = arguments.As<IRasterFunctionArguments2>();
    EXPECT_EQ(S_FALSE, values->FromJSON(ParseObject(LR"({"AddedFrameWidth": 7})").Get(), nullptr))
        << "no raster: nothing read";
    EXPECT_EQ(S_OK, values->FromJSON(ParseObject(LR"({"Raster": "$$", "AddedFrameWidth": -5})").Get(), nullptr));
    arguments->get_AddedFrameWidth(&width);
    EXPECT_EQ(0, width);
    EXPECT_EQ(S_OK, values->FromJSON(ParseObject(LR"({"Raster": "$$", "AddedFrameWidth": 9})").Get(), nullptr));
    arguments->get_AddedFrameWidth(&width);
    EXPECT_EQ(9, width);
}
