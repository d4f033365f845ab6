// Function classes whose stream form has one version read every version up to it: a stored form
// whose version says 0 (as older documents wrote) or less loads, one newer than the class fails.
// The functions are made by ProgID, saved into a document that holds them and read back from
// the bytes with the version changed.
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct SavedClass {
    const wchar_t* className;
    // The bytes that follow the version: the threshold function writes its thresholds after it,
    // none here, which take a NULL object's record (a GUID and a 32-bit value).
    size_t bytesAfterVersion;
};

const SavedClass c_classes[] = {
    {L"ThresholdFunction", 20},
    {L"TransposeBitsFunction", 0},
    {L"UnitConversionFunction", 0},
    {L"RemoveHazeFunction", 0},
    {L"SegmentMeanShiftFunction", 0},
    {L"RegionGrowFunction", 0},
};

// The class's stream form, saved by a new object, with its version replaced.
std::vector<BYTE> SavedWithVersion(const SavedClass& saved, short version)
{
    auto stream = StreamAt(toviGravonVersion6);
    EXPECT_EQ(S_OK, CreateByProgID(saved.className).As<IPersistStream>()->Save(stream.Get(), FALSE));
    std::vector<BYTE> bytes = BytesOf(stream.Get());
    EXPECT_GE(bytes.size(), saved.bytesAfterVersion + sizeof version);
    BYTE* place = bytes.data() + bytes.size() - saved.bytesAfterVersion - sizeof version;
    short written = 0;
    std::memcpy(&written, place, sizeof written);
    EXPECT_EQ(1, written) << "the version the class writes";
    std::memcpy(place, &version, sizeof version);
    return bytes;
}

}  // namespace

TEST(OlderStreamVersions, LoadUpToTheNewestTheClassKnows)
{
    for (const SavedClass& saved : c_classes) {
        for (const short version : {short{1}, short{0}, short{-1}}) {
            auto loaded = CreateByProgID(saved.className).As<IPersistStream>();
            EXPECT_EQ(S_OK, loaded->Load(StreamOfBytes(SavedWithVersion(saved, version)).Get()))
                << WideToUtf8(saved.className) << " version " << version;
        }
        auto loaded = CreateByProgID(saved.className).As<IPersistStream>();
        EXPECT_EQ(E_FAIL, loaded->Load(StreamOfBytes(SavedWithVersion(saved, 2)).Get())) << WideToUtf8(saved.className);
    }
}
