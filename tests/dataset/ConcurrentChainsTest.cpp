// Objects serve one thread at a time, but threads that each open their own chain over the same
// files must not disturb one another: every thread reads the pixels a lone thread reads.
#include "interfaces/local.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

constexpr LONG c_chainColumns = 300, c_chainRows = 200;

double First(LONG, LONG x, LONG y) { return (x * 7 + y * 3) % 11 == 0 ? 255 : (x * 13 + y * 7) % 200; }
double Second(LONG, LONG x, LONG y) { return (x + y) % 9 == 0 ? -9999 : (x % 5) * 1.5 - (y % 7); }

// A + B over the folder's two files, opened through a workspace of the calling thread's own.
std::vector<Plane> SumReadBy(const TestFolder& folder)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"first.tif").Get());
    arguments->putref_Raster2(OpenGeoTiff(folder, L"second.tif").Get());
    arguments->put_Operation(toviRasterArithmeticPlus);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    return ReadRaster(raster.Get(), 64);
}

// The first cell where two planes differ ("" when they agree), NaN equal to NaN.
std::string FirstDifference(const Plane& a, const Plane& b)
{
    if (a.values.size() != b.values.size())
        return "planes of different sizes";
    for (size_t i = 0; i < a.values.size(); ++i)
        if (!(a.values[i] == b.values[i] || (std::isnan(a.values[i]) && std::isnan(b.values[i]))))
            return "cell " + std::to_string(i) + ": " + std::to_string(a.values[i]) + " against " +
                   std::to_string(b.values[i]);
    return "";
}

TEST(ConcurrentChains, EightThreadsEachReadingTheirOwnChainOverTheSameFilesGetTheLoneThreadsPixels)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"first.tif", c_chainColumns, c_chainRows, 1, PT_UCHAR, 1000, 2000, 10, 255, First});
    WriteGeoTiff(folder, {L"second.tif", c_chainColumns, c_chainRows, 1, PT_FLOAT, 1000, 2000, 10, -9999, Second});
    const std::vector<Plane> expected = SumReadBy(folder);
    ASSERT_EQ(1u, expected.size());

    constexpr int c_threads = 8;
    std::vector<std::vector<Plane>> results(c_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t)
        threads.emplace_back([&, t] { results[t] = SumReadBy(folder); });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < c_threads; ++t) {
        ASSERT_EQ(1u, results[t].size()) << "thread " << t;
        EXPECT_EQ("", FirstDifference(expected[0], results[t][0])) << "thread " << t;
    }
}

}  // namespace
