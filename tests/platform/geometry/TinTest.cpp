// The triangulated surface: linear and natural-neighbour values, what it answers outside its hull
// and for points that make no triangle, and storing it as a folder.
#include "interfaces/geometry.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/Tin.h"
#include "tests/platform/raster/RasterFileTestSupport.h"
#include "tests/support/FileFaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

namespace {

// Checks a triangulated surface against heights taken from one tilted plane, which linear and
// natural-neighbour interpolation both reproduce, so the right answer inside the hull is known
// without a second implementation. One helper turns points into a surface, adding them before it
// completes the triangulation, and another compares a surface with the plane over a grid. The
// comparison runs on freshly built surfaces and on ones opened from a folder, so storage is judged
// by the answers that come back.
double Plane(double x, double y) { return 0.75 * x - 2.0 * y + 13.0; }

// Random points in the triangle (0, 0), (100, 0), (0, 100), its corners included.
std::vector<WKSPointZ> TrianglePoints()
{
    // The corners go in first so that the hull is the whole triangle, not just the hull of the
    // random points. Their heights are 13, 88 and -187.
    std::vector<WKSPointZ> points = {{0, 0, Plane(0, 0)}, {100, 0, Plane(100, 0)}, {0, 100, Plane(0, 100)}};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    // A draw on or beyond the line x + y = 100, such as (70, 40), is dropped and the loop draws
    // again, until 197 random points follow the three corners.
    while (points.size() < 200) {
        const double x = coordinate(random), y = coordinate(random);
        if (x + y < 100)
            points.push_back({x, y, Plane(x, y)});
    }
    return points;
}

// EXPECT is used because a fatal ASSERT cannot leave a function that returns a value. An empty
// vector is passed on with a count of 0, and both steps must still succeed.
ComPtr<ITinEditInternal> Surface(const std::vector<WKSPointZ>& points)
{
    ComPtr<ITinEditInternal> tin;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Tin, nullptr, CLSCTX_INPROC_SERVER, IID_ITinEditInternal, tin.PutVoid()));
    EXPECT_EQ(S_OK, tin->AddPointsZ(static_cast<LONG>(points.size()), points.data()));
    EXPECT_EQ(S_OK, tin->CompleteTriangulation(nullptr, VARIANT_TRUE));
    return tin;
}

// Outside the hull both calls must still answer S_OK, with NaN as the value. A failed ASSERT
// leaves this helper only; the calling test goes on.
void ExpectPlaneInsideAndNaNOutside(IUnknown* tin)
{
    auto linear = QueryTo<ITinAdvanced2>(tin);
    auto natural = QueryTo<ISurfaceInternal>(tin);
    for (double x = 1.5; x < 100; x += 7)
        for (double y = 2.5; y < 100; y += 7) {
            double a = 0, b = 0;
            ASSERT_EQ(S_OK, linear->GetLinearValue(x, y, &a));
            ASSERT_EQ(S_OK, natural->GetNaturalNeighborValue(x, y, &b));
            // Sums within half a unit of the slanted side are not judged, since rounding could put
            // such a point on either side. The grid's sums are 4, 11, ... 95, 102, so its present
            // steps keep clear of that band.
            if (x + y < 99.5) {
                EXPECT_NEAR(Plane(x, y), a, 1e-9) << x << ", " << y;
                EXPECT_NEAR(Plane(x, y), b, 1e-9) << x << ", " << y;
            } else if (x + y > 100.5) {
                EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << x << ", " << y;
            }
        }
}

TEST(Tin, AnswersAPlaneExactlyInsideItsHullAndNaNOutside)
{
    auto tin = Surface(TrianglePoints());
    LONG count = 0;
    QueryTo<ITinAdvanced>(tin.Get())->get_DataElementCount(&count);
    EXPECT_GT(count, 0);
    ExpectPlaneInsideAndNaNOutside(tin.Get());
}

TEST(Tin, PointsThatMakeNoTriangleGiveNoSurface)
{
    const std::vector<std::vector<WKSPointZ>> cases = {
        {},
        {{0, 0, 1}, {1, 1, 2}},
        {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {5, 5, 4}},  // collinear
        {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}},            // one place
    };
    for (const auto& points : cases) {
        auto tin = Surface(points);
        // Starts at -1, and z below at 0, so a call that leaves its output unwritten fails the
        // check.
        LONG count = -1;
        QueryTo<ITinAdvanced>(tin.Get())->get_DataElementCount(&count);
        EXPECT_EQ(0, count) << points.size() << " points";
        double z = 0;
        QueryTo<ITinAdvanced2>(tin.Get())->GetLinearValue(0.5, 0.5, &z);
        EXPECT_TRUE(std::isnan(z));
    }
}

TEST(Tin, OfTwoPointsAtOnePlaceTheFirstGivenStays)
{
    // Many points, so that the points at (50, 50) are far apart in the order of insertion.
    std::vector<WKSPointZ> points = TrianglePoints();
    // The point lands at index 50 and its rival is appended at index 201. The plane's height at
    // (25, 25) is -18.25, so neither -1 nor 1000 can come from the neighbours.
    points.insert(points.begin() + 50, {25, 25, -1.0});
    // Both orders are tried: keeping the lower or the higher value would pass one round and fail
    // the other.
    for (const double first : {-1.0, 1000.0}) {
        std::vector<WKSPointZ> given = points;
        given[50].Z = first;
        given.push_back({25, 25, first == -1.0 ? 1000.0 : -1.0});
        auto tin = Surface(given);
        double linear = 0, natural = 0;
        EXPECT_EQ(S_OK, QueryTo<ITinAdvanced2>(tin.Get())->GetLinearValue(25, 25, &linear));
        EXPECT_EQ(S_OK, QueryTo<ISurfaceInternal>(tin.Get())->GetNaturalNeighborValue(25, 25, &natural));
        EXPECT_EQ(first, linear);
        EXPECT_EQ(first, natural);
    }
}

// A triangulated surface keeps no list of the points beside its triangulation: points added later
// join those it holds, and of two at one place the one it held stays.
TEST(Tin, PointsAddedAfterTriangulatingJoinThoseItHolds)
{
    std::vector<WKSPointZ> points = TrianglePoints();
    points.push_back({25, 25, -1.0});
    auto tin = Surface(points);
    // The first point repeats a place already held, with another height. The second stretches the
    // hull from the triangle to the square, which takes in (80, 80).
    const std::vector<WKSPointZ> more = {{25, 25, 1000.0}, {100, 100, Plane(100, 100)}};
    ASSERT_EQ(S_OK, tin->AddPointsZ(static_cast<LONG>(more.size()), more.data()));
    ASSERT_EQ(S_OK, tin->CompleteTriangulation(nullptr, VARIANT_TRUE));
    ASSERT_EQ(S_OK, tin->CompleteTriangulation(nullptr, VARIANT_TRUE)) << "a second time, with nothing new";
    TempFolder temp;
    const std::wstring path = (std::filesystem::path(temp.Path()) / "surface").wstring();
    ASSERT_EQ(S_OK, QueryTo<ITinEdit>(tin.Get())->SaveAs(path.c_str(), Variant(false)));
    ComPtr<ITinAdvanced2> opened;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Tin, nullptr, CLSCTX_INPROC_SERVER, IID_ITinAdvanced2, opened.PutVoid()));
    ASSERT_EQ(S_OK, opened->Open(path.c_str()));
    const auto triangulated = QueryTo<ITinAdvanced2>(tin.Get());
    // The surface in memory and its stored copy must agree. At (80, 80), outside the first
    // triangle, the answer would be NaN had the new corner not joined; with it the height is -87.
    for (ITinAdvanced2* surface : {triangulated.Get(), opened.Get()}) {
        double held = 0, joined = 0;
        EXPECT_EQ(S_OK, surface->GetLinearValue(25, 25, &held));
        EXPECT_EQ(S_OK, surface->GetLinearValue(80, 80, &joined));
        EXPECT_EQ(-1.0, held);
        EXPECT_NEAR(Plane(80, 80), joined, 1e-9);
    }
}

TEST(Tin, IsStoredAsAFolderAndOpenedFromIt)
{
    TempFolder temp;
    const std::filesystem::path root(temp.Path());
    const std::wstring path = (root / "surface").wstring();
    auto tin = Surface(TrianglePoints());
    auto edit = QueryTo<ITinEdit>(tin.Get());
    ASSERT_EQ(S_OK, edit->SaveAs(path.c_str(), Variant(false)));
    EXPECT_TRUE(IsStoredSurface(path));
    // The folder from the save above is still there, so the same call now fails; only the
    // overwrite flag lets the next one through.
    EXPECT_EQ(E_FAIL, edit->SaveAs(path.c_str(), Variant(false))) << "no overwrite asked";
    EXPECT_EQ(S_OK, edit->SaveAs(path.c_str(), Variant(true)));

    ComPtr<ITinAdvanced2> opened;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Tin, nullptr, CLSCTX_INPROC_SERVER, IID_ITinAdvanced2, opened.PutVoid()));
    ASSERT_EQ(S_OK, opened->Open(path.c_str()));
    ExpectPlaneInsideAndNaNOutside(opened.Get());

    EXPECT_EQ(E_FAIL, opened->Open((root / "none").wstring().c_str()));
    std::filesystem::create_directories(root / "plain");
    EXPECT_FALSE(IsStoredSurface((root / "plain").wstring()));
    // A folder that holds something else is not overwritten.
    EXPECT_EQ(E_FAIL, edit->SaveAs((root / "plain").wstring().c_str(), Variant(true)));
}

// A surface replaced on a full disk or past a file-size limit: the save fails, the old surface
// stays byte for byte and opens, and no half-written folder is left beside it.
TEST(Tin, AFailedReplacementLeavesTheOldSurfaceAsItWas)
{
    // A lattice of 11,325 points, spaced 0.66 apart. At three doubles a point that is 271,800
    // bytes, well over the 65,536-byte limit used below.
    std::vector<WKSPointZ> many;
    for (int i = 0; i < 150; ++i)
        for (int j = 0; j < 150 - i; ++j)
            many.push_back({i * 0.66, j * 0.66, Plane(i * 0.66, j * 0.66)});
    // The queried pointer holds its own reference, so the surface outlives the temporary that
    // Surface returns.
    auto large = QueryTo<ITinEdit>(Surface(many).Get());
    for (const bool fullDisk : {true, false}) {
        FullDiskFolder folder(fullDisk ? 4 << 20 : 64 << 20);
        const std::wstring path = folder.WideFile("surface");
        ASSERT_EQ(S_OK, QueryTo<ITinEdit>(Surface(TrianglePoints()).Get())->SaveAs(path.c_str(), Variant(false)));
        // The name of the stored file is not assumed: the first entry found in the folder gives
        // it.
        const std::string file = folder.File("surface") + "/" + std::filesystem::directory_iterator(
            folder.File("surface"))->path().filename().string();
        const std::vector<char> old = FileBytes(file);
        HRESULT hr;
        if (fullDisk) {
            folder.Fill();
            hr = large->SaveAs(path.c_str(), Variant(true));
        } else {
            // The limit object goes out of scope with this block, before the old surface is read
            // and opened again.
            FileSizeLimit limit(64 * 1024);
            hr = large->SaveAs(path.c_str(), Variant(true));
        }
        EXPECT_TRUE(FAILED(hr)) << (fullDisk ? "full disk" : "file-size limit");
        EXPECT_EQ(old, FileBytes(file));
        EXPECT_TRUE(LeftoverTemporaryFiles(folder.Path()).empty());
        ComPtr<ITinAdvanced2> opened;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Tin, nullptr, CLSCTX_INPROC_SERVER, IID_ITinAdvanced2, opened.PutVoid()));
        ASSERT_EQ(S_OK, opened->Open(path.c_str()));
        ExpectPlaneInsideAndNaNOutside(opened.Get());
    }
}

}  // namespace
