// The levels of detail of a mosaic: which level serves a cell size under each resampling hint,
// the resolution scaling, and the stream form.
#include "functions/mosaic/MosaicLODInfos.h"

#include "platform/framework/AfStream.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Drives the level list through its COM interface: lists are filled with Add, questioned with Snap
// and Get, and written and read back through IPersistStream. Four of the five tests start from the
// same pairs of cell size and level, (1, 0), (2, 1) and (4, 2), on which their expected numbers
// rest. Streams come from Save or are put together value by value to hold content that Load has to
// refuse or cut short. Either way the stream must be rewound before Load, since writing leaves its
// position at the end.
ComPtr<IMosaicLODInfos> ThreeLevels()
{
    auto levels = Create<IMosaicLODInfos>(CLSID_MosaicLODInfos);
    levels->Add(1, 0);
    levels->Add(2, 1);
    levels->Add(4, 2);
    return levels;
}

// Gives the length of the whole stream whatever its position, so it can be asked right after a
// Save without rewinding.
ULONGLONG SizeOf(IStream* stream)
{
    STATSTG stat{};
    stream->Stat(&stat, 0);
    return stat.cbSize.QuadPart;
}

}  // namespace

TEST(MosaicLODInfos, SnapPicksTheLevelTheHintPrefers)
{
    struct Case {
        const char* says;
        double cellsize;
        LONG hint;
        double cell, level;
    };
    // The rows around a threshold are worked on the gap from 1 to 2, which is 1 wide, so the
    // fraction of the request is its part after the point. With hint 1, 1.5 gives 0.5 and stays at
    // the finer level, while 1.51 moves up. With hint 0 the change lies at 0.99: 1.985 stays and
    // 1.995 moves up.
    const Case cases[] = {
        {"1.5 with hint 1: half-way is not past 0.5 of the gap", 1.5, 1, 1, 0},
        {"1.51 with hint 1: the nearer level above", 1.51, 1, 2, 1},
        {"1.5 with hint 3: the coarser level", 1.5, 3, 2, 1},
        {"1.985 with hint 0: not within the last 1 %", 1.985, 0, 1, 0},
        {"1.995 with hint 0: within the last 1 %", 1.995, 0, 2, 1},
        {"an exact level", 2, 3, 2, 1},
        {"below every level", 0.5, 1, 1, 0},
        {"above every level", 10, 1, 4, 2},
        {"not a number: every level is below", NAN, 1, 4, 2},
    };
    auto levels = ThreeLevels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        double cell = 0, level = 0;
        ASSERT_EQ(S_OK, levels->Snap(c.cellsize, static_cast<toviRasterResamplingHint>(c.hint), &cell, &level));
        EXPECT_EQ(c.cell, cell);
        EXPECT_EQ(c.level, level);
    }
    double cell = 0, level = 0;
    // A hint outside the known ones is refused even though the cell size matches a level exactly.
    EXPECT_EQ(E_INVALIDARG, levels->Snap(1, static_cast<toviRasterResamplingHint>(5), &cell, &level));
    // An empty list has no level to fall back on, so a valid request fails with E_FAIL rather than
    // E_INVALIDARG.
    auto none = Create<IMosaicLODInfos>(CLSID_MosaicLODInfos);
    EXPECT_EQ(E_FAIL, none->Snap(1, static_cast<toviRasterResamplingHint>(1), &cell, &level));
}

TEST(MosaicLODInfos, ResolutionsScaleTheRequestAndRefuseNonPositiveValues)
{
    auto levels = ThreeLevels();
    ASSERT_EQ(S_OK, levels->put_Dpi(96));
    ASSERT_EQ(S_OK, levels->put_DeviceDpi(192));
    double cell = 0, level = 0;
    // The request is multiplied by device resolution over resolution: 1 x 192 / 96 = 2, which is
    // exactly the second level.
    ASSERT_EQ(S_OK, levels->Snap(1, static_cast<toviRasterResamplingHint>(1), &cell, &level));
    EXPECT_EQ(2.0, cell);
    EXPECT_EQ(1.0, level);
    EXPECT_EQ(E_INVALIDARG, levels->put_Dpi(0));
    EXPECT_EQ(E_INVALIDARG, levels->put_Dpi(-96));
    double dpi = 0;
    levels->get_Dpi(&dpi);
    // The two refused values must leave the 96 set earlier in place.
    EXPECT_EQ(96.0, dpi);
    // A NaN is stored as given and leaves the request unscaled, also once saved and loaded.
    EXPECT_EQ(S_OK, levels->put_Dpi(NAN));
    EXPECT_EQ(S_OK, levels->put_DeviceDpi(NAN));
    auto stream = StreamAt(toviGravonVersion4);
    ASSERT_EQ(S_OK, levels.As<IPersistStream>()->Save(stream.Get(), FALSE));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = Create<IMosaicLODInfos>(CLSID_MosaicLODInfos);
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(stream.Get()));
    // The list that was saved and the one loaded from it have to answer alike, so both go through
    // the same checks.
    for (const auto& held : {levels, loaded}) {
        double deviceDpi = 0;
        held->get_Dpi(&dpi);
        held->get_DeviceDpi(&deviceDpi);
        // NaN compares unequal to itself, so EXPECT_EQ could not check it.
        EXPECT_TRUE(std::isnan(dpi));
        EXPECT_TRUE(std::isnan(deviceDpi));
        ASSERT_EQ(S_OK, held->Snap(1, static_cast<toviRasterResamplingHint>(1), &cell, &level));
        EXPECT_EQ(1.0, cell);
    }
    // Three levels have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(E_INVALIDARG, levels->Get(3, &cell, &level));
    EXPECT_EQ(E_INVALIDARG, levels->Get(-1, &cell, &level));
    // The index is judged first; a level is never written through a NULL pointer.
    EXPECT_EQ(E_INVALIDARG, levels->Get(-1, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, levels->Get(0, nullptr, nullptr));
}

TEST(MosaicLODInfos, ThreeLevelsStreamIn70BytesAndDocumentsBefore4CannotHoldThem)
{
    auto levels = ThreeLevels();
    levels->put_Dpi(96);
    auto stream = StreamAt(toviGravonVersion4);
    ASSERT_EQ(S_OK, levels.As<IPersistStream>()->Save(stream.Get(), FALSE));
    // The version takes 2 bytes, the count 4, three pairs of doubles 48 and the two resolutions
    // 16: 2 + 4 + 48 + 16 = 70.
    EXPECT_EQ(70u, SizeOf(stream.Get()));

    auto old = StreamAt(toviGravonVersion3);
    EXPECT_EQ(E_FAIL, levels.As<IPersistStream>()->Save(old.Get(), FALSE));
    // A refused Save must not leave even the version behind, or the stream would hold the start of
    // an object that cannot be read.
    EXPECT_EQ(0u, SizeOf(old.Get()));

    ComPtr<IMemoryBlobStream> forged;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryBlobStream, nullptr, CLSCTX_INPROC_SERVER, IID_IMemoryBlobStream,
                                     forged.PutVoid()));
    // Only the version is written. A Load that went on to the count would run out of data and
    // answer STG_E_READFAULT, so E_FAIL shows that the version alone decided.
    const short version2 = 2;
    AfStreamWriteValue(forged.Get(), version2);
    forged->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = Create<IMosaicLODInfos>(CLSID_MosaicLODInfos);
    EXPECT_EQ(E_FAIL, loaded.As<IPersistStream>()->Load(forged.Get())) << "a later version";

}

// Load adds each level as it reads it: the first read that fails ends it with its answer and
// keeps what came before; a negative count reads no level and goes on to the resolutions.
TEST(MosaicLODInfos, LoadKeepsWhatItReadBeforeAFailedRead)
{
    struct Case {
        const char* says;
        LONG count;
        // The doubles that follow the count in the stream, in reading order: the pairs, then the
        // resolution, then the device resolution.
        std::vector<double> values;
        HRESULT answer;
        std::vector<double> levels;  // cell size, level, ...
        double dpi, deviceDpi;
    };
    // In the second row the count promises two pairs but only (1, 0) is there, so that level stays
    // and both resolutions remain 0. In the third the single double is half a pair and adds no
    // level. In the last the pair and the 96 are taken before the read of the device resolution
    // fails.
    const Case cases[] = {
        {"a negative count", -1, {96, 192}, S_OK, {}, 96, 192},
        {"one pair of two", 2, {1, 0}, STG_E_READFAULT, {1, 0}, 0, 0},
        {"two billion levels over one value", 2000000000, {1}, STG_E_READFAULT, {}, 0, 0},
        {"the device resolution missing", 1, {4, 2, 96}, STG_E_READFAULT, {4, 2}, 96, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ComPtr<IMemoryBlobStream> forged;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryBlobStream, nullptr, CLSCTX_INPROC_SERVER, IID_IMemoryBlobStream,
                                         forged.PutVoid()));
        // The values must follow Load's reading order and widths: a short for the version, a LONG
        // for the count, then doubles.
        AfStreamWriteValue(forged.Get(), static_cast<short>(1));
        AfStreamWriteValue(forged.Get(), c.count);
        for (double value : c.values)
            AfStreamWriteValue(forged.Get(), value);
        forged->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        auto loaded = Create<IMosaicLODInfos>(CLSID_MosaicLODInfos);
        EXPECT_EQ(c.answer, loaded.As<IPersistStream>()->Load(forged.Get()));
        // Starts at -1 so that a getter that wrote nothing could not pass for an empty list.
        LONG count = -1;
        loaded->get_NumLevels(&count);
        // Stops here on a wrong count, because the loop below uses it to index the expected pairs.
        ASSERT_EQ(static_cast<LONG>(c.levels.size() / 2), count);
        for (LONG i = 0; i < count; ++i) {
            double cell = 0, level = 0;
            ASSERT_EQ(S_OK, loaded->Get(i, &cell, &level));
            EXPECT_EQ(c.levels[2 * i], cell);
            EXPECT_EQ(c.levels[2 * i + 1], level);
        }
        // Starts at -1 because 0 is an expected answer here, the value of a resolution that was
        // not read.
        double dpi = -1, deviceDpi = -1;
        loaded->get_Dpi(&dpi);
        loaded->get_DeviceDpi(&deviceDpi);
        EXPECT_EQ(c.dpi, dpi);
        EXPECT_EQ(c.deviceDpi, deviceDpi);
    }
}

// A Load adds the levels read after those held, in stream order, and takes the resolutions read.
TEST(MosaicLODInfos, LoadAppendsTheLevelsReadToThoseHeld)
{
    auto saved = ThreeLevels();
    saved->put_Dpi(96);
    saved->put_DeviceDpi(192);
    auto stream = StreamAt(toviGravonVersion4);
    ASSERT_EQ(S_OK, saved.As<IPersistStream>()->Save(stream.Get(), FALSE));

    auto holding = Create<IMosaicLODInfos>(CLSID_MosaicLODInfos);
    // These pairs differ from the saved ones, so the order after loading shows which list each
    // came from.
    holding->Add(8, 3);
    holding->Add(16, 4);
    holding->Add(32, 5);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, holding.As<IPersistStream>()->Load(stream.Get()));
    LONG count = 0;
    holding->get_NumLevels(&count);
    // The expected table has six rows, so a larger count must not reach the loop.
    ASSERT_EQ(6, count);
    const double expected[][2] = {{8, 3}, {16, 4}, {32, 5}, {1, 0}, {2, 1}, {4, 2}};
    for (LONG i = 0; i < count; ++i) {
        double cell = 0, level = 0;
        ASSERT_EQ(S_OK, holding->Get(i, &cell, &level));
        EXPECT_EQ(expected[i][0], cell) << "level " << i;
        EXPECT_EQ(expected[i][1], level) << "level " << i;
    }
    double dpi = 0, deviceDpi = 0;
    holding->get_Dpi(&dpi);
    holding->get_DeviceDpi(&deviceDpi);
    EXPECT_EQ(96.0, dpi);
    EXPECT_EQ(192.0, deviceDpi);
}
