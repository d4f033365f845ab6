// The constant function: fills and checkerboards read through a function raster dataset on the
// geometry of a GeoTIFF, the stores of constants into every pixel type, the pixel type a constant
// suggests, and the bindings it refuses.
#include "functions/local/ConstantFunction.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Packs the values into a one-dimensional array of doubles with lower bound 0. An empty list gives
// an array without elements, which the failed-bind test relies on.
Variant Numbers(const std::vector<double>& values)
{
    Variant array;
    array.vt = VT_ARRAY | VT_R8;
    array.parray = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        double value = values[i];
        // SafeArrayPutElement copies the double from the address it gets, so a local variable is
        // enough.
        SafeArrayPutElement(array.parray, &i, &value);
    }
    return array;
}

// Arguments of another maker: the constant-raster interface alone, holding a constant and no
// raster info.
class ConstantOnlyArguments final : public PlatformObject<ConstantOnlyArguments, IConstantFunctionArguments2> {
public:
    // Success with a null info: a Bind that went by this getter would meet no failed call, only an
    // absent description.
    HRESULT get_RasterInfo(IRasterInfo** info) override
    {
        *info = nullptr;
        return S_OK;
    }
    HRESULT putref_RasterInfo(IRasterInfo*) override { return E_NOTIMPL; }
    // VariantCopy clears the destination before it writes, so the caller must pass an initialised
    // VARIANT.
    HRESULT get_Constant(VARIANT* constant) override { return VariantCopy(constant, &m_constant); }
    HRESULT put_Constant(VARIANT) override { return E_NOTIMPL; }
    HRESULT Init(IRaster*, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_MinColor(VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_MinColor(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_MaxColor(VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_MaxColor(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_Method(toviRasterPaintMethod* method) override
    {
        *method = toviRasterPaintFill;
        return S_OK;
    }
    HRESULT put_Method(toviRasterPaintMethod) override { return E_NOTIMPL; }

private:
    Variant m_constant{1.0};
};

class ConstantFunctionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The sides are no multiples of 32: 100 is 3 * 32 + 4 and 70 is 2 * 32 + 6, so squares or
        // blocks of 32 are cut off at the right and bottom edges. The zeros stored here differ
        // from the constants the first test expects, so pixels of the grid itself cannot pass for
        // painted ones.
        WriteGeoTiff(m_folder, {L"grid.tif", 100, 70, 3, PT_UCHAR, 500, 900, 2, std::nullopt,
                                [](LONG, LONG, LONG) { return 0.0; }});
        ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, L"grid.tif").As<IRasterDataset2>()->CreateFullRaster(m_grid.Put()));
    }

    // Arguments on the grid's geometry with constant; the raster info's pixel type set when given.
    ComPtr<IConstantFunctionArguments2> Arguments(const VARIANT& constant, rstPixelType type = PT_UNKNOWN)
    {
        auto arguments = Create<IConstantFunctionArguments2>(CLSID_ConstantFunctionArguments);
        EXPECT_EQ(S_OK, arguments->Init(m_grid.Get(), constant));
        ComPtr<IRasterInfo> info;
        // The getter hands out the info object the arguments hold, not a copy, so setting the
        // pixel type on it changes the arguments without storing it back. With PT_UNKNOWN the type
        // stays undecided and Bind derives it from the constant.
        arguments->get_RasterInfo(info.Put());
        if (type != PT_UNKNOWN)
            info->put_PixelType(type);
        return arguments;
    }

    // The first pixel of plane of a block of type read straight from a function bound to arguments.
    static std::vector<double> ReadBlock(IUnknown* arguments, LONG planes, LONG width, LONG height, rstPixelType type)
    {
        auto function = Create<IRasterFunction>(CLSID_ConstantFunction);
        EXPECT_EQ(S_OK, function->Bind(arguments));
        auto block = MakeBlock(planes, width, height, type);
        // The last plane starts out entirely masked, so the ones expected after Read can come only
        // from the painting.
        SetValidity(block.Get(), planes - 1, std::vector<int>(static_cast<size_t>(width) * height, 0));
        // The painting needs no corner: no place in a raster changes what it paints.
        EXPECT_EQ(S_OK, function->Read(nullptr, nullptr, block.Get()));
        EXPECT_EQ(std::vector<int>(static_cast<size_t>(width) * height, 1),
                  Validity(block.Get(), planes - 1, static_cast<size_t>(width) * height));
        // Planes are laid out one after another, each row by row: the pixel (x, y) of plane p is
        // at p * width * height + y * width + x. Callers that need just the first pixel of the
        // first plane take element 0.
        std::vector<double> values;
        for (LONG p = 0; p < planes; ++p) {
            const std::vector<double> plane = Read(block.Get(), p, static_cast<size_t>(width) * height);
            values.insert(values.end(), plane.begin(), plane.end());
        }
        return values;
    }

    TestFolder m_folder;
    ComPtr<IRaster> m_grid;
};

}  // namespace

TEST_F(ConstantFunctionTest, FillsEveryBandOnTheGeometryOfTheRasterInfo)
{
    // The constants as given, and what each of the three bands should then hold.
    struct Case {
        std::vector<double> constants;
        std::vector<double> bands;
    };
    // The last constant repeats for the bands left over, and constants beyond the band count are
    // ignored: {1, 2} fills the bands with 1, 2, 2, and the 9 of {4, 5, 6, 9} is not painted.
    for (const Case& c : {Case{{7}, {7, 7, 7}}, Case{{1, 2}, {1, 2, 2}}, Case{{4, 5, 6, 9}, {4, 5, 6}}}) {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ConstantFunction).Get(),
                                   Arguments(Numbers(c.constants)).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        rstPixelType type = PT_UNKNOWN;
        raster.As<IRasterProps>()->get_PixelType(&type);
        EXPECT_EQ(PT_DOUBLE, type) << "an array of doubles suggests 64-bit float";
        const std::vector<Plane> planes = ReadRaster(raster.Get(), 32);
        // Ends the test before planes[0] or planes[b] could reach past the end.
        ASSERT_EQ(3u, planes.size());
        EXPECT_EQ(100, planes[0].width);
        EXPECT_EQ(70, planes[0].height);
        for (size_t b = 0; b < 3; ++b)
            ExpectPlane(planes[b], [&](LONG, LONG) { return c.bands[b]; });
    }
}

TEST_F(ConstantFunctionTest, StoresConstantsThroughTheIntermediateIntegers)
{
    // Fill and checkerboard have separate expectations because the two paintings do not convert
    // alike: 65836 into PT_UCHAR gives 44 one way and 0 the other.
    struct Case {
        double constant;
        rstPixelType type;
        double fill, checkerboard;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions are cut towards zero, then the low bits are kept: -3.7 becomes -3 and, as a byte,
    // 253; 65836 is 257 * 256 + 44, so a fill stores 44. NaN arrives as the smallest 32-bit
    // integer, whose low byte is 0, which explains both NaN rows. Floating-point targets skip the
    // integers, so 0.1 and 1e300 keep their values as far as the type allows.
    const Case cases[] = {
        {3.7, PT_UCHAR, 3, 3},           {-1, PT_UCHAR, 255, 255},        {-3.7, PT_UCHAR, 253, 253},
        {65836, PT_UCHAR, 44, 0},        {300, PT_CHAR, 44, 44},          {32768, PT_SHORT, -32768, -32768},
        {32768, PT_USHORT, 32768, 32768}, {-1, PT_USHORT, 65535, 65535},  {-1, PT_ULONG, 4294967295.0, 4294967295.0},
        {nan, PT_UCHAR, 0, 0},           {nan, PT_LONG, -2147483648.0, -2147483648.0},
        {0.1, PT_FLOAT, static_cast<float>(0.1), static_cast<float>(0.1)}, {1e300, PT_DOUBLE, 1e300, 1e300},
        {9, PT_U4, 9, 9},
        // Beyond the largest float: the nearest float, infinity far beyond it.
        {3.4028235e38, PT_FLOAT, FLT_MAX, FLT_MAX},       {-1e300, PT_FLOAT, -HUGE_VAL, -HUGE_VAL},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message; the checks below are shared by the whole table.
        SCOPED_TRACE(testing::Message() << c.constant << " into " << c.type);
        // The block type equals the type set on the raster info, so the one conversion tested is
        // that from the constant.
        EXPECT_EQ(c.fill, ReadBlock(Arguments(Variant(c.constant), c.type).Get(), 1, 3, 2, c.type)[0]);
        // The constant of 0 is there because Init takes one. The value under test goes in as the
        // maximum colour, which the top left square shows, and a block of 3 by 2 lies wholly
        // inside that square.
        auto painted = Arguments(Variant(0.0), c.type);
        painted->put_Method(toviRasterPaintCheckerboard);
        painted->put_MinColor(Variant(1.0));
        painted->put_MaxColor(Variant(c.constant));
        EXPECT_EQ(c.checkerboard, ReadBlock(painted.Get(), 1, 3, 2, c.type)[0]);
    }
}

TEST_F(ConstantFunctionTest, PaintsSquaresOf32FromEachBlocksCorner)
{
    auto arguments = Arguments(Variant(0.0), PT_UCHAR);
    arguments->put_Method(toviRasterPaintCheckerboard);
    arguments->put_MinColor(Numbers({0}));
    // Colours spread over the planes as constants do: plane 0 gets 255, plane 1 gets 128, and
    // plane 2 repeats the 128. The single minimum colour serves all three planes.
    arguments->put_MaxColor(Numbers({255, 128}));
    const std::vector<double> values = ReadBlock(arguments.Get(), 3, 100, 70, PT_UCHAR);
    for (LONG p = 0; p < 3; ++p)
        for (LONG y = 0; y < 70; ++y)
            for (LONG x = 0; x < 100; ++x) {
                const double high = p == 0 ? 255 : 128;
                // Integer division gives the square's column and row, and an even sum means the
                // maximum colour. At (31, 0) the sum is 0, so high; at (32, 0) it is 1, so 0; at
                // (32, 32) it is 2, so high again.
                const double expected = (x / 32 + y / 32) % 2 == 0 ? high : 0;
                // A plane has 100 * 70 = 7000 pixels. ASSERT stops at the first wrong one instead
                // of reporting up to 21000.
                ASSERT_EQ(expected, values[static_cast<size_t>(p) * 7000 + y * 100 + x]) << p << " " << x << " " << y;
            }
}

TEST_F(ConstantFunctionTest, AnUndecidedPixelTypeFollowsTheConstantsType)
{
    // An array object of doubles decides the type just as a plain array of doubles does.
    auto doubles = Create<IDoubleArray>(CLSID_DoubleArray);
    doubles->Add(2);
    // The variable holds a double, yet the expected type stays PT_UNKNOWN: the type is not taken
    // from what the variable holds, and Bind still succeeds.
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Value(Variant(3.0));
    struct Case {
        Variant constant;
        rstPixelType type;
    };
    for (const Case& c : {Case{Variant(LONG{5}, VT_I4), PT_LONG}, Case{Variant(static_cast<IUnknown*>(doubles.Get())), PT_DOUBLE},
                          Case{Variant(static_cast<IUnknown*>(variable.Get())), PT_UNKNOWN}}) {
        auto function = Create<IRasterFunction>(CLSID_ConstantFunction);
        // Arguments is called without a type, which leaves the raster info undecided.
        ASSERT_EQ(S_OK, function->Bind(Arguments(c.constant).Get()));
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        // PT_CHAR is the expected answer of no case, so a getter that left the variable untouched
        // would fail, even where PT_UNKNOWN is expected.
        rstPixelType type = PT_CHAR;
        info->get_PixelType(&type);
        EXPECT_EQ(c.type, type);
    }
}

TEST_F(ConstantFunctionTest, TheArgumentsAnswerARasterInfoStoredOrHeldByAVariable)
{
    // The same info is stored once directly and once inside the variable, so both cases must
    // answer this very object.
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    ASSERT_EQ(S_OK, variable->put_Value(Variant(static_cast<IUnknown*>(info.Get()))));
    auto dataset = OpenGeoTiff(m_folder, L"grid.tif");
    // answered is the object expected from the getter, null where it has none to give, including
    // the case where it fails.
    struct {
        const char* what;
        Variant stored;
        HRESULT answer;
        IUnknown* answered;
    } cases[] = {
        {"nothing", Variant(), S_OK, nullptr},
        {"a raster info", Variant(static_cast<IUnknown*>(info.Get())), S_OK, info.Get()},
        // The raster calculator's grid for an expression of constants comes as one.
        {"a variable holding a raster info", Variant(static_cast<IUnknown*>(variable.Get())), S_OK, info.Get()},
        {"a raster dataset", Variant(static_cast<IUnknown*>(dataset.Get())), E_NOINTERFACE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto arguments = Create<IConstantFunctionArguments2>(CLSID_ConstantFunctionArguments);
        // The case of nothing leaves the arguments as created, rather than storing an empty value.
        if (c.stored.vt != VT_EMPTY) {
            // PutValue takes the raster dataset without complaint; that it is no raster info comes
            // out only when the typed getter asks for the interface.
            ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"RasterInfo", c.stored));
        }
        ComPtr<IRasterInfo> answered;
        EXPECT_EQ(c.answer, arguments->get_RasterInfo(answered.Put()));
        EXPECT_TRUE(IsSameObject(answered.Get(), c.answered));
    }
}

TEST_F(ConstantFunctionTest, AFailedBindLeavesWhatItHadReplacedBeforeFailing)
{
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // A function that was never bound has no values to paint, and Read answers as it does after a
    // refused constant.
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_ConstantFunction)
                                ->Read(topLeft.Get(), nullptr, MakeBlock(1, 2, 2, PT_UCHAR).Get()));

    auto emptyDoubles = Create<IDoubleArray>(CLSID_DoubleArray);
    // An array of one text, left null. It is there for its element type, which is not a number
    // type.
    Variant strings;
    strings.vt = VT_ARRAY | VT_BSTR;
    strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    // The two sets of arguments below carry a usable constant, so their Bind gets past the values
    // and fails at the description: one has a raster info with nothing set on it, the other has
    // none.
    auto noExtentInfo = Create<IRasterInfo>(CLSID_RasterInfo);
    auto noExtent = Create<IConstantFunctionArguments2>(CLSID_ConstantFunctionArguments);
    noExtent->putref_RasterInfo(noExtentInfo.Get());
    noExtent->put_Constant(Variant(1.0));
    auto noInfo = Create<IConstantFunctionArguments2>(CLSID_ConstantFunctionArguments);
    noInfo->put_Constant(Variant(1.0));
    // Which raster info the function answers after the failed Bind: the object from the Bind
    // before, or one made during the failing call.
    enum class Description { Previous, NewCopy };
    struct {
        const char* what;
        ComPtr<IUnknown> arguments;
        HRESULT read;  // what Read answers after the failed Bind; S_OK: it paints painted
        double painted;
        Description description;
    } cases[] = {
        // The values go first: a refused one leaves nothing to paint.
        {"a text constant", Arguments(Variant(L"5")).As<IUnknown>(), E_INVALIDARG, 0, Description::Previous},
        {"an empty number array object", Arguments(Variant(static_cast<IUnknown*>(emptyDoubles.Get()))).As<IUnknown>(),
         E_INVALIDARG, 0, Description::Previous},
        {"an array of texts", Arguments(strings).As<IUnknown>(), E_INVALIDARG, 0, Description::Previous},
        {"no constant", Arguments(Variant()).As<IUnknown>(), E_INVALIDARG, 0, Description::Previous},
        // The values read stay; the description is replaced only once it is copied.
        {"no raster info", noInfo.As<IUnknown>(), S_OK, 1, Description::Previous},
        {"a raster info without extent", noExtent.As<IUnknown>(), S_OK, 1, Description::NewCopy},
        // Arguments refused before anything is read leave everything.
        {"no arguments", nullptr, S_OK, 6, Description::Previous},
        {"arguments of another function", Create<IUnknown>(CLSID_NDVIFunctionArguments), S_OK, 6,
         Description::Previous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new function, first bound to the constant 6, so the value painted later
        // tells what survived: 6 for the old values, 1 for those of the failing arguments, and a
        // refused Read for none.
        auto function = Create<IRasterFunction>(CLSID_ConstantFunction);
        ASSERT_EQ(S_OK, function->Bind(Arguments(Variant(6.0)).Get()));
        ComPtr<IRasterInfo> bound;
        function->get_RasterInfo(bound.Put());
        // The error is the same in every case, so the stage at which Bind gave up shows only in
        // what follows.
        EXPECT_EQ(E_INVALIDARG, function->Bind(c.arguments.Get()));

        auto block = MakeBlock(1, 2, 2, PT_UCHAR);
        EXPECT_EQ(c.read, function->Read(topLeft.Get(), nullptr, block.Get()));
        if (c.read == S_OK) {
            EXPECT_EQ(c.painted, Read(block.Get(), 0, 1)[0]);
        }
        ComPtr<IRasterInfo> after;
        EXPECT_EQ(S_OK, function->get_RasterInfo(after.Put()));
        if (c.description == Description::Previous) {
            // Compares addresses: the earlier description must be the very same object, not an
            // equal one.
            EXPECT_EQ(bound.Get(), after.Get());
        } else {
            // The function must hold a description that is neither the earlier one nor the
            // caller's own object. A null would differ from both, so it is ruled out first.
            ASSERT_TRUE(after);
            EXPECT_NE(bound.Get(), after.Get());
            EXPECT_NE(noExtentInfo.Get(), after.Get());
        }
    }
    auto function = Create<IRasterFunction>(CLSID_ConstantFunction);
    auto block = MakeBlock(1, 2, 2, PT_UCHAR);

    // An empty array binds but paints nothing; method 2 binds like a fill and reads nothing.
    ASSERT_EQ(S_OK, function->Bind(Arguments(Numbers({})).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Read(topLeft.Get(), nullptr, block.Get()));
    auto methodTwo = Arguments(Variant(1.0));
    // The cast is needed to store a method given only by its number; neither put_Method nor Bind
    // turns it down, and Read is the first to do so.
    methodTwo->put_Method(static_cast<toviRasterPaintMethod>(2));
    ASSERT_EQ(S_OK, function->Bind(methodTwo.Get()));
    EXPECT_EQ(E_INVALIDARG, function->Read(topLeft.Get(), nullptr, block.Get()));
    EXPECT_EQ(E_INVALIDARG, Create<IConstantFunctionArguments2>(CLSID_ConstantFunctionArguments)->Init(nullptr, Variant(1.0)));
}

// Arguments that cannot be asked for their raw values have no raster info to go by: the Bind says
// which interface it missed.
TEST_F(ConstantFunctionTest, ArgumentsWithoutTheirValuesFailTheBindWithADebugLine)
{
    const auto arguments = ComPtr<IUnknown>::Adopt(new ConstantOnlyArguments());
    // Starts as success, so the error expected below has to come from the Bind inside the captured
    // call.
    HRESULT hr = S_OK;
    const auto lines =
        CaptureDebugLines([&] { hr = Create<IRasterFunction>(CLSID_ConstantFunction)->Bind(arguments.Get()); });
    EXPECT_EQ(E_INVALIDARG, hr);
    // Comparing the whole list also demands that the failed query wrote exactly one line.
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterFunctionArguments, E_NOINTERFACE)}, lines);
}

// A raster whose geometry cannot be read is reported and changes nothing.
TEST_F(ConstantFunctionTest, InitOnARasterWithoutItsImplementationFailsWithADebugLine)
{
    // The constant 6 differs from the 2 passed to the failing Init, which lets the last check tell
    // whether Init stored anything.
    auto arguments = Arguments(Variant(6.0));
    ComPtr<IRasterInfo> before;
    arguments->get_RasterInfo(before.Put());
    // The wrapper stands in front of the grid and refuses one interface, the one Init needs for
    // the geometry. The same raster without it served Init well in the line above.
    auto raster = helper_test::Wrap(m_grid.Get());
    raster->hidden = &IID_IRasterImpl;
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = arguments->Init(raster.As<IRaster>().Get(), Variant(2.0)); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterImpl, E_NOINTERFACE)}, lines);
    ComPtr<IRasterInfo> after;
    arguments->get_RasterInfo(after.Put());
    // The same object, not just an equal one: Init must read the geometry before it replaces the
    // raster info.
    EXPECT_EQ(before.Get(), after.Get());
    Variant constant;
    ASSERT_EQ(S_OK, arguments->get_Constant(&constant));
    EXPECT_EQ(VT_R8, constant.vt);
    // The constant is untouched as well, so Init may not store its new value until the geometry
    // has been read.
    EXPECT_EQ(6.0, constant.dblVal);
}
