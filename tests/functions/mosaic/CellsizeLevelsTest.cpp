// The cell-size levels a mosaic function keeps: only those flagged for it, the nearest level
// found for a value (the first of two equally near), nothing kept after a level that cannot be
// asked, and the mosaic's setter handing the levels over.
#include "functions/mosaic/CellsizeLevels.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The values a test gives one level. Level answers from them and MakeLevels gathers such levels
// into the list CellsizeLevels reads. The flags default to 4, the bit a kept level has, so a row
// of three numbers makes a level that is kept.
struct LevelValues {
    double level;
    double x;
    double y;
    LONG flags = 4;
};

// The out pointers are written unchecked, so a caller must pass real ones.
class Level final : public PlatformObject<Level, ICellSizeLevel2> {
public:
    explicit Level(const LevelValues& values) : m_values(values) {}
    HRESULT QueryLevel(double* level, double* x, double* y) override
    {
        *level = m_values.level;
        *x = m_values.x;
        *y = m_values.y;
        return S_OK;
    }
    HRESULT get_Flags(LONG* flags) override
    {
        *flags = m_values.flags;
        return S_OK;
    }

private:
    LevelValues m_values;
};

// A list of levels; a NULL element stands for an object that is no level.
class Levels final : public PlatformObject<Levels, ICellSizeLevels> {
public:
    explicit Levels(const std::vector<ComPtr<IUnknown>>& elements) : m_elements(elements) {}
    HRESULT get_Count(LONG* count) override
    {
        *count = static_cast<LONG>(m_elements.size());
        return S_OK;
    }
    HRESULT get_Element(LONG index, IUnknown** element) override
    {
        // The index is not checked either: a caller must stay from 0 to one below get_Count.
        m_elements[static_cast<size_t>(index)].CopyTo(element);
        return S_OK;
    }

private:
    std::vector<ComPtr<IUnknown>> m_elements;
};

// The stranger, a point object, goes last, so the good levels are met before the list turns out to
// be unusable.
ComPtr<ICellSizeLevels> MakeLevels(const std::vector<LevelValues>& values, bool withStranger = false)
{
    std::vector<ComPtr<IUnknown>> elements;
    for (const LevelValues& v : values) {
        ComPtr<IUnknown> level;
        EXPECT_EQ(S_OK, Level::CreateInstance(IID_IUnknown, level.PutVoid(), v));
        elements.push_back(level);
    }
    if (withStranger)
        elements.push_back(Create<IUnknown>(CLSID_Pnt));
    ComPtr<ICellSizeLevels> levels;
    EXPECT_EQ(S_OK, Levels::CreateInstance(IID_ICellSizeLevels, levels.PutVoid(), elements));
    return levels;
}

TEST(CellsizeLevelsTest, TheNearestFlaggedLevelGivesItsCellSizesAndTheFirstWinsATie)
{
    CellsizeLevels levels;
    // The list is a temporary released at the end of this statement, so the calls to Find below
    // rest on what Init kept.
    ASSERT_EQ(S_OK, levels.Init(MakeLevels({{10, 1, 2}, {20, 3, 4}, {25, 9, 9, 3}, {30, 5, 6}}).Get()));
    struct Row {
        double value;
        double x;
        double y;
    };
    // 25 has no bit 4: 24 lies nearest to 20 among the kept levels.
    for (const Row& row : {Row{15, 1, 2}, Row{24, 3, 4}, Row{-100, 1, 2}, Row{1000, 5, 6}}) {
        // 15 lies 5 from both 10 and 20 and takes the first, while -100 and 1000 take the end
        // levels. No level has a size of -1, so a Find that wrote nothing would show.
        double x = -1, y = -1;
        EXPECT_EQ(S_OK, levels.Find(row.value, x, y)) << row.value;
        EXPECT_EQ(row.x, x) << row.value;
        EXPECT_EQ(row.y, y) << row.value;
    }
}

TEST(CellsizeLevelsTest, WithoutKeptLevelsFindFailsAndLeavesTheCellSizes)
{
    struct Row {
        const char* sentence;
        ComPtr<ICellSizeLevels> levels;
        HRESULT init;
    };
    const Row rows[] = {
        {"no level", MakeLevels({}), S_OK},
        {"no level flagged", MakeLevels({{10, 1, 1, 0}, {20, 2, 2, 8}}), S_OK},
        {"an element that is no level", MakeLevels({{10, 1, 1}}, true), E_POINTER},
        {"no list", nullptr, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        CellsizeLevels levels;
        // Each row starts with one kept level, 5, so that Find tells whether the second Init
        // dropped it or left it.
        ASSERT_EQ(S_OK, levels.Init(MakeLevels({{5, 7, 7}}).Get()));
        EXPECT_EQ(row.init, levels.Init(row.levels.Get())) << row.sentence;
        double x = -1, y = -1;
        const HRESULT found = levels.Find(10, x, y);
        // Only the missing list is refused before the kept levels are touched, so Find(10) still
        // answers from level 5.
        if (row.init == E_INVALIDARG) {
            EXPECT_EQ(S_OK, found) << "the levels kept before stay";
            continue;
        }
        EXPECT_EQ(E_FAIL, found) << row.sentence;
        EXPECT_EQ(-1, x) << row.sentence;
        EXPECT_EQ(-1, y) << row.sentence;
    }
}

TEST(CellsizeLevelsTest, TheMosaicFunctionTakesTheLevelsThroughItsImplementationInterface)
{
    auto mosaic = Create<IMosaicFunctionImpl>(CLSID_MosaicFunction);
    EXPECT_EQ(S_OK, mosaic->put_CellSizeLevels(MakeLevels({{10, 1, 1}}).Get()));
    EXPECT_EQ(E_INVALIDARG, mosaic->put_CellSizeLevels(nullptr));
}

}  // namespace
