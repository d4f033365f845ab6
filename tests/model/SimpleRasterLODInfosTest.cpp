// The levels of detail of a bound input: dynamic levels that move on with each new cell size, the
// input's own levels passed through, and the plain object that has neither.
#include "model/SimpleRasterLODInfos.h"
#include "platform/win/combase.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A null inner stands for an input without levels. Adopt takes over the reference that new starts
// with; adding another would keep the object alive for good and upset the reference counts checked
// below.
ComPtr<IRasterLODInfos2> MakeLevels(IRasterLODInfos* inner, VARIANT_BOOL resampling, double cellX = 1.0,
                                    double cellY = 1.0)
{
    return ComPtr<IRasterLODInfos2>::Adopt(new SimpleRasterLODInfos(inner, resampling, cellX, cellY));
}

// The input's own levels: pyramid levels over a 1 x 1 cell.
ComPtr<IRasterLODInfos2> PyramidLevels(LONG count)
{
    ComPtr<IRasterPyramidLODInfos> pyramid;
    EXPECT_EQ(CoCreateInstance(CLSID_RasterLODInfos, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterPyramidLODInfos,
                               pyramid.PutVoid()),
              S_OK);
    // Must run before the levels are used: it sets the 1 x 1 base cell and the number of levels.
    pyramid->Init(1.0, 1.0, count);
    return pyramid.As<IRasterLODInfos2>();
}

// Input levels that fail the query for IRasterLODInfos2 with E_FAIL (not E_NOINTERFACE).
class RefusingLevels final : public ComClass<RefusingLevels, IRasterLODInfos> {
public:
    RefusingLevels() : ComClass(nullptr) {}
    // Singles out one interface and leaves the others to the base class, so the object can still
    // be passed around as IRasterLODInfos.
    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        if (iid != IID_IRasterLODInfos2)
            return ComClass::InternalQueryInterface(iid, out);
        *out = nullptr;
        // Differs from E_NOINTERFACE on purpose of the test: an object that merely lacks the
        // interface is not what is being tried here, but one whose query breaks.
        return E_FAIL;
    }
    // This and the two methods below fail too, so a successful answer in the test cannot have come
    // from this input.
    HRESULT get_NumLevels(LONG*) override { return E_FAIL; }
    HRESULT Snap(double, double, LONG*) override { return E_FAIL; }
    HRESULT GetResolution(LONG, double*, double*) override { return E_FAIL; }
};

// Asks twice with the same cell size. With dynamic levels this also checks that a repeated request
// does not move the level on, since the second answer must equal the first.
LONG Snapped(IRasterLODInfos2* levels, double cellX, double cellY)
{
    LONG level = -1;
    EXPECT_EQ(levels->Snap2(cellX, cellY, toviRasterResamplingHint{}, &level), S_OK);
    LONG same = -1;
    EXPECT_EQ(levels->Snap(cellX, cellY, &same), S_OK);  // Snap is Snap2 with the hint 0
    EXPECT_EQ(same, level);
    return level;
}

}  // namespace

// Without input levels and with resampling there is one current level. It starts at 42 with
// resolution 0, and a snap to a different cell size moves it to the next number and stores that
// size.
TEST(SimpleRasterLODInfosTest, DynamicLevelsMoveOnWithEachChangeOfTheSnappedCellSize)
{
    auto levels = MakeLevels(nullptr, VARIANT_TRUE);
    LONG count = 0;
    EXPECT_EQ(levels->get_NumLevels(&count), S_OK);
    EXPECT_EQ(count, 42);
    double x = -1;
    double y = -1;
    EXPECT_EQ(levels->GetResolution(42, &x, &y), S_OK);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);

    EXPECT_EQ(Snapped(levels.Get(), 2.0, 2.0), 43);
    EXPECT_EQ(levels->GetResolution(43, &x, &y), S_OK);
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(y, 2.0);
    // Level 42 was answered a moment ago; after the move to 43 its number is stale and must fail
    // instead of giving the new size.
    EXPECT_EQ(levels->GetResolution(42, &x, &y), E_FAIL);  // only the current level has a resolution

    struct Step {
        double cellX;
        double cellY;
        LONG level;
        const char* sentence;
    };
    // The rows depend on their order, since each is compared with the size left by the one before.
    // A factor of 1 + 5e-11 is within the tolerance and keeps 43. Going from 2.0 to 2.1 in y is a
    // change of 5 percent and gives 44. Both 0.1 and the pair 0.3, 0.2 are raised to 0.5, half the
    // 1.0 input cell, so the first gives 45 and the second changes nothing.
    const std::vector<Step> steps{
        {2.0, 2.0, 43, "the same cell size keeps the level"},
        {2.0 * (1 + 5e-11), 2.0 * (1 - 5e-11), 43, "a change of at most 1e-10 relative keeps it"},
        {2.0, 2.1, 44, "a larger change in one direction moves on"},
        {0.1, 0.1, 45, "a request finer than half the input cell is held to half of it"},
        {0.3, 0.2, 45, "so finer requests all snap to one level"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(Snapped(levels.Get(), step.cellX, step.cellY), step.level) << step.sentence;
    EXPECT_EQ(levels->GetResolution(45, &x, &y), S_OK);
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, 0.5);
}

// The numbers run through eight values, 42 to 49. Starting at 42, the first change gives 43, the
// seventh 49, the eighth returns to 42 and the ninth gives 43 again. A level number therefore
// identifies a cell size only for a while.
TEST(SimpleRasterLODInfosTest, NineChangesWrapTheLevelsRoundAfterFortyNine)
{
    auto levels = MakeLevels(nullptr, VARIANT_TRUE);
    std::vector<LONG> answered;
    for (int change = 1; change <= 9; ++change)
        answered.push_back(Snapped(levels.Get(), change, change));
    EXPECT_EQ(answered, (std::vector<LONG>{43, 44, 45, 46, 47, 48, 49, 42, 43}));
}

TEST(SimpleRasterLODInfosTest, TheInputsOwnLevelsAnswerEveryRequestUnlessTheHelperResamples)
{
    auto input = PyramidLevels(5);
    // The 7 x 7 cell differs from the input's 1 x 1, so answers that match the input cannot have
    // been worked out from the helper's own cell size.
    auto passThrough = MakeLevels(input.Get(), VARIANT_FALSE, 7.0, 7.0);
    LONG count = 0;
    EXPECT_EQ(passThrough->get_NumLevels(&count), S_OK);
    EXPECT_EQ(count, 5);
    LONG inputLevel = -1;
    input->Snap(4.0, 4.0, &inputLevel);
    EXPECT_EQ(Snapped(passThrough.Get(), 4.0, 4.0), inputLevel);
    double x = 0;
    double y = 0;
    double inputX = -1;
    double inputY = -1;
    // The result codes are compared as well as the sizes, so the helper has to pass on the input's
    // answer whatever it is.
    EXPECT_EQ(passThrough->GetResolution(2, &x, &y), input->GetResolution(2, &inputX, &inputY));
    EXPECT_EQ(x, inputX);
    EXPECT_EQ(passThrough->GetResolution(2, nullptr, &y), E_POINTER);

    // Resampling ignores the input's levels and lets them go.
    auto dynamic = MakeLevels(input.Get(), VARIANT_TRUE);
    dynamic->get_NumLevels(&count);
    EXPECT_EQ(count, 42);
    // Release returns the count that remains, so adding and dropping one reference reads it
    // without changing it. The dynamic object is still alive here, so a count of 2 shows that it
    // holds no reference to the input.
    input->AddRef();
    EXPECT_EQ(input->Release(), 2u);  // this test's reference and passThrough's
}

// The input is asked for IRasterLODInfos2 in the constructor, before resampling matters, so both
// settings leave the same single debug line. Construction succeeds all the same, and the object
// goes on as if it had been given no input levels.
TEST(SimpleRasterLODInfosTest, InputLevelsThatFailTheQueryAreReportedWhetherOrNotTheHelperResamples)
{
    const auto input = ComPtr<IRasterLODInfos>::Adopt(new RefusingLevels);
    for (VARIANT_BOOL resampling : {VARIANT_FALSE, VARIANT_TRUE}) {
        ComPtr<IRasterLODInfos2> levels;
        // The capture covers the construction alone; a line written by a later call would not be
        // counted.
        const auto lines = CaptureDebugLines([&] { levels = MakeLevels(input.Get(), resampling); });
        EXPECT_EQ(lines, (std::vector<std::wstring>{QueryFailedLine(IID_IRasterLODInfos2, E_FAIL)}))
            << "resampling " << resampling;
        LONG count = 0;
        EXPECT_EQ(levels->get_NumLevels(&count), S_OK);  // answered by the object itself
        // 42 is the count of the dynamic levels, 30 the count given when there are neither input
        // levels nor resampling.
        EXPECT_EQ(count, resampling ? 42 : 30);
    }
}

// The count of 30 is a plain answer with no levels behind it: snapping fails through both methods,
// and asking for the resolution of level 30 fails too. Callers cannot take a successful
// get_NumLevels as a sign that a snap will work.
TEST(SimpleRasterLODInfosTest, WithoutInputLevelsAndWithoutResamplingThereIsNothingToSnapTo)
{
    auto levels = MakeLevels(nullptr, VARIANT_FALSE);
    LONG count = 0;
    EXPECT_EQ(levels->get_NumLevels(&count), S_OK);
    EXPECT_EQ(count, 30);
    LONG level = -1;
    double x = 0;
    double y = 0;
    EXPECT_EQ(levels->Snap(2.0, 2.0, &level), E_FAIL);
    EXPECT_EQ(levels->Snap2(2.0, 2.0, toviRasterResamplingHint{}, &level), E_FAIL);
    EXPECT_EQ(levels->GetResolution(30, &x, &y), E_FAIL);
    EXPECT_EQ(levels->get_NumLevels(nullptr), E_POINTER);

    ComPtr<IUnknown> unknown;
    EXPECT_EQ(levels->QueryInterface(IID_IRasterLODInfos, unknown.PutVoid()), S_OK);
    // The downcast is valid because MakeLevels created this very class; the name is not reachable
    // through IRasterLODInfos2 here.
    EXPECT_STREQ(static_cast<SimpleRasterLODInfos*>(levels.Get())->GetClassNameW(), L"SimpleRasterLODInfos");
}
