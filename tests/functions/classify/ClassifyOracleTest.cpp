// The classify function against the peers that trained its models (bench/compare/classify_peers.py):
// scikit-learn's QuadraticDiscriminantAnalysis (maximum likelihood, and ISO cluster on scaled
// features), scikit-learn's SVC (libsvm inside) and OpenCV's random trees, each predicting every
// pixel of the same 6-band GeoTIFF the function classifies.
#include "interfaces/classify.h"
#include "platform/framework/BString.h"
#include "tests/functions/classify/ClassifyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

constexpr const char* c_python = "/usr/bin/python3.11";
// Only the band count must agree with the training command, which spells it out again as its own
// literal 6.
constexpr LONG c_oracleColumns = 96, c_oracleRows = 61, c_oracleBands = 6;

std::string PeersScript()
{
    return std::string(TOVI_TEST_DATA_DIR) + "/../../bench/compare/classify_peers.py";
}

bool PeersAvailable()
{
    // The path is tested first, so no shell starts when the interpreter is absent. The import
    // command exits with 0 only if both modules load, and its output is discarded so that a
    // missing one stays quiet.
    return std::filesystem::exists(c_python) &&
           std::system((std::string(c_python) + " -c 'import sklearn, cv2' > /dev/null 2>&1").c_str()) == 0;
}

struct OracleCase {
    const char* name;
    const wchar_t* definition;
    // A file name in the suite's folder. The script is handed peer.tif but the cases open prefixed
    // names such as qda-peer.tif, so these must match what the script writes.
    const wchar_t* peerOutput;
};

class ClassifyOracle : public testing::TestWithParam<OracleCase> {
protected:
    // Runs once for the suite, so the four cases share one training run. Returning early leaves
    // s_folder null, which the test body reads as a reason to skip.
    static void SetUpTestSuite()
    {
        if (!PeersAvailable())
            return;
        s_folder = new TestFolder;
        // Pixels over the clusters' range and beyond it, in 32-bit floats.
        WriteGeoTiff(*s_folder, {L"pixels.tif", c_oracleColumns, c_oracleRows, c_oracleBands, PT_FLOAT, 0, 0, 10,
                                 std::nullopt, [](LONG b, LONG x, LONG y) {
                                     // Seeding afresh from band and position makes a value
                                     // independent of the order of calls. The factor 7 exceeds the
                                     // highest band, 5, so seeds never collide: pixel 0 uses 0 to
                                     // 5, pixel 1 uses 7 to 12.
                                     std::mt19937 generator(static_cast<unsigned>((y * c_oracleColumns + x) * 7 + b));
                                     return std::uniform_real_distribution<double>(100, 900)(generator);
                                 }});
        const std::string script = std::string(c_python) + " " + PeersScript();
        const std::string folder = WideToUtf8(s_folder->Path());
        const std::string train = script + " train " + folder + " 6 8 3";
        const std::string predict = script + " predict all " + folder + " " + folder + "/pixels.tif " + folder +
                                    "/peer.tif";
        // Prediction runs only if training succeeded. The outcome is stored rather than asserted
        // here, so with the peers installed a failing script fails every case instead of skipping
        // it.
        s_trained = std::system((train + " && " + predict + " > /dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    static TestFolder* s_folder;
    static bool s_trained;
};

TestFolder* ClassifyOracle::s_folder = nullptr;
bool ClassifyOracle::s_trained = false;

}  // namespace

TEST_P(ClassifyOracle, EveryPixelTakesThePeersClass)
{
    if (!s_folder)
        GTEST_SKIP() << "scikit-learn or OpenCV's Python bindings are not installed";
    ASSERT_TRUE(s_trained);
    const OracleCase c = GetParam();
    ComPtr<IRaster> peer;
    ASSERT_EQ(S_OK, OpenGeoTiff(*s_folder, c.peerOutput).As<IRasterDataset2>()->CreateFullRaster(peer.Put()));
    const std::vector<Plane> expected = ReadRaster(peer.Get());

    auto arguments = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(*s_folder, L"pixels.tif").Get());
    arguments->put_ClassifierDefinitionFile(BString(s_folder->File(c.definition).c_str()));
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ClassifyFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Read in blocks of 32: the 96 columns divide evenly, while the 61 rows leave a last row of
    // blocks only 29 high.
    const std::vector<Plane> classes = ReadRaster(raster.Get(), 32);
    ASSERT_EQ(1u, classes.size());
    ASSERT_EQ(1u, expected.size());
    ExpectPlane(classes[0], [&](LONG x, LONG y) { return expected[0].At(x, y); });
}

// The lambda ends each test's name with its case name, such as RandomTrees, instead of an index;
// names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Peers, ClassifyOracle,
                         testing::Values(OracleCase{"MaximumLikelihood", L"ml.json", L"qda-peer.tif"},
                                         OracleCase{"IsoCluster", L"iso.json", L"iso-peer.tif"},
                                         OracleCase{"SupportVector", L"svm.json", L"svc-peer.tif"},
                                         OracleCase{"RandomTrees", L"rt.json", L"rtrees-peer.tif"}),
                         [](const testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });
