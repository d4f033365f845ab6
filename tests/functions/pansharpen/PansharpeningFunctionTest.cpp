// The pansharpening function: each filter method against its formula computed here from the
// GeoTIFF values (MS and pan on one grid, so that no resampling stands between them), the
// Gram-Schmidt type handed to its own function, the weights, the version-4 save, the output
// statistics moved by the predicted mean change, and the key properties.
#include "functions/pansharpen/PansharpeningFunction.h"

#include "interfaces/pansharpen.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Runs the pansharpening function on small rasters whose cells come from formulas, and compares
// what it reads with the same formulas. The scene fixture writes the files, Arguments opens them
// into an arguments object, and Sharpen binds a function to that object and reads the planes. A
// change to the arguments is followed by another Bind before its effect is checked. The statistics
// tests need no bound function: they hand a filter over a two-cell pan and a hand-made output
// description to RecomputeStatsHistogram, which changes the description in place.
constexpr LONG c_side = 24;

// The remainder term keeps the bands from being plain ramps, so a shifted cell or swapped band
// shows. MSValue(1, 2, 3) is 200 + 150 + 14 + 9 + 2 * 11 = 395. Six bands of 24 by 24 cells stay
// within 200 .. 1224, well inside 16 bits. The result is a double, so the divisions in the
// expected formulas are not integer ones.
double MSValue(LONG b, LONG x, LONG y)
{
    return 200 + 150 * b + 7 * x + 3 * y + ((x * y + b) % 5) * 11;
}
// PanValue(2, 3) is 400 + 18 + 15 + 1 * 13 = 446, and the cells run from 400 to 800. No cell is 0,
// which would blank the Brovey products.
double PanValue(LONG x, LONG y)
{
    return 400 + 9 * x + 5 * y + ((x + 2 * y) % 7) * 13;
}
// Cells run from 854 to 992. At (0, 0) this gives 900 where the fourth MS band has 683, so using
// one for the other changes the weighted divisor.
double InfraredValue(LONG x, LONG y)
{
    return 900 + 4 * x - 2 * y;
}

// googletest builds a new fixture object for each test, so files are written afresh and no test
// sees another's folder. The rasters share one size and grid, which lets a test compute an output
// cell from the input cells at the same x and y.
class PansharpeningScene : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"ms.tif", c_side, c_side, 4, PT_USHORT, 0, 0, 10, std::nullopt, MSValue});
        // The same formula as ms.tif, so the first four bands are equal in both files and two more
        // follow.
        WriteGeoTiff(m_folder, {L"six.tif", c_side, c_side, 6, PT_USHORT, 0, 0, 10, std::nullopt, MSValue});
        WriteGeoTiff(m_folder, {L"pan.tif", c_side, c_side, 1, PT_USHORT, 0, 0, 10, std::nullopt,
                                [](LONG, LONG x, LONG y) { return PanValue(x, y); }});
        WriteGeoTiff(m_folder, {L"ir.tif", c_side, c_side, 1, PT_USHORT, 0, 0, 10, std::nullopt,
                                [](LONG, LONG x, LONG y) { return InfraredValue(x, y); }});
    }

    // Leaves weights, statistics flag and cell size at their defaults and sets no infrared image;
    // a test adds what it needs before it binds. The object is new on each call, so changing it
    // affects no other case.
    ComPtr<IPansharpeningFunctionArguments2> Arguments(toviPansharpeningType type, const wchar_t* ms = L"ms.tif") const
    {
        auto arguments = Create<IPansharpeningFunctionArguments2>(CLSID_PansharpeningFunctionArguments);
        arguments->putref_MSImage(OpenGeoTiff(m_folder, ms).Get());
        arguments->putref_PanImage(OpenGeoTiff(m_folder, L"pan.tif").Get());
        arguments->put_PansharpeningType(type);
        return arguments;
    }

    // Binds function to arguments as it does so, which means a function bound earlier is bound
    // again here. The check inside is an EXPECT because a fatal googletest assertion cannot be
    // used in a function that returns a value.
    static std::vector<Plane> Sharpen(IRasterFunction* function, IUnknown* arguments)
    {
        auto dataset = BindDataset(function, arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get(), 16);
    }

    // The references a test body holds to opened rasters are locals, so they go before this member
    // is destroyed.
    TestFolder m_folder;
};

// Takes a literal list; the tests whose weights sit in a std::vector fill their array in a loop
// instead.
ComPtr<IDoubleArray> Doubles(std::initializer_list<double> values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double v : values)
        array->Add(v);
    return array;
}

TEST_F(PansharpeningScene, EachFilterMethodIsItsFormula)
{
    // The weights 1, 2, 3, 4 set below, divided by their sum of 10.
    const double w[4] = {0.1, 0.2, 0.3, 0.4};
    auto ms = [](LONG b, LONG x, LONG y) { return MSValue(b, x, y); };
    // The formulas are lambdas of different types, so std::function holds them. They refer to w
    // and ms above, which outlive the table. The worked values below are for cell (0, 0), where
    // the MS bands are 200, 361, 522 and 683 and the pan is 400.
    const struct {
        toviPansharpeningType type;
        bool infrared;
        std::function<double(LONG, LONG, LONG)> formula;
    } cases[] = {
        {toviPansharpeningIHS, false,
         [&](LONG b, LONG x, LONG y) {
             // The intensity is the mean of the first three bands alone, and the same shift goes
             // to all four: (200 + 361 + 522) / 3 = 361, so band 0 becomes 200 + 400 - 361 = 239
             // and band 3 becomes 722.
             return ms(b, x, y) + PanValue(x, y) - (ms(0, x, y) + ms(1, x, y) + ms(2, x, y)) / 3;
         }},
        {toviPansharpeningBrovey, false,
         [&](LONG b, LONG x, LONG y) {
             // The divisor is the mean of all four bands, 441.5, so band 0 becomes 200 * 400 /
             // 441.5, about 181.2.
             return ms(b, x, y) * PanValue(x, y) / ((ms(0, x, y) + ms(1, x, y) + ms(2, x, y) + ms(3, x, y)) / 4);
         }},
        {toviPansharpeningWeightedBrovey, false,
         [&](LONG b, LONG x, LONG y) {
             // The divisor is the weighted sum 20 + 72.2 + 156.6 + 273.2 = 522, so band 0 becomes
             // 80000 / 522, about 153.3.
             double pseudo = 0;
             for (LONG k = 0; k < 4; ++k)
                 pseudo += w[k] * ms(k, x, y);
             return ms(b, x, y) * PanValue(x, y) / pseudo;
         }},
        {toviPansharpeningWeightedBrovey, true,
         [&](LONG b, LONG x, LONG y) {
             // Infrared takes the fourth band's place in the divisor only: 20 + 72.2 + 156.6 + 360
             // = 608.8, which makes band 0 about 131.4. The fourth MS band is still sharpened and
             // written.
             const double pseudo =
                 w[0] * ms(0, x, y) + w[1] * ms(1, x, y) + w[2] * ms(2, x, y) + w[3] * InfraredValue(x, y);
             return ms(b, x, y) * PanValue(x, y) / pseudo;
         }},
        {toviPansharpeningSimpleMean, false,
         [&](LONG b, LONG x, LONG y) { return (ms(b, x, y) + PanValue(x, y)) / 2; }},
    };
    for (const auto& c : cases) {
        // Weighted Brovey occurs twice in the table, so the message also tells the infrared case
        // apart.
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.infrared ? " with infrared" : ""));
        auto arguments = Arguments(c.type);
        // Set for each method, though the weighted Brovey formulas alone use them: the other
        // methods must give the same cells whatever the weights are.
        arguments->putref_Weights(Doubles({1, 2, 3, 4}).Get());
        if (c.infrared)
            arguments->putref_InfraredImage(OpenGeoTiff(m_folder, L"ir.tif").Get());
        const auto planes = Sharpen(Create<IRasterFunction>(CLSID_PansharpeningFunction).Get(), arguments.Get());
        // Fatal, because the loop below indexes four planes.
        ASSERT_EQ(4u, planes.size());
        for (LONG b = 0; b < 4; ++b)
            ExpectPlane(
                planes[b], [&](LONG x, LONG y) { return std::round(c.formula(b, x, y)); }, 1.0);
    }
}

TEST_F(PansharpeningScene, GramSchmidtTypeIsTheGramSchmidtFunctionsOutput)
{
    // The expected planes come from the Gram-Schmidt function bound directly to equal images and
    // weights, so this test holds no formula of that method. It proves the hand-over, not the
    // arithmetic.
    auto arguments = Arguments(toviPansharpeningGramSchmidt, L"six.tif");
    arguments->putref_Weights(Doubles({1, 1, 1, 1}).Get());
    const auto delegated = Sharpen(Create<IRasterFunction>(CLSID_PansharpeningFunction).Get(), arguments.Get());

    auto direct = Create<IPanSharpenGramSchmidtFunctionArguments>(CLSID_PanSharpenGramSchmidtFunctionArguments);
    direct->putref_MSImage(OpenGeoTiff(m_folder, L"six.tif").Get());
    direct->putref_PanImage(OpenGeoTiff(m_folder, L"pan.tif").Get());
    direct->putref_Weights(Doubles({1, 1, 1, 1}).Get());
    const auto expected = Sharpen(Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction).Get(), direct.Get());
    ASSERT_EQ(4u, delegated.size()) << "six bands reduced to four";
    for (size_t b = 0; b < 4; ++b)
        ExpectPlane(delegated[b], [&](LONG x, LONG y) { return expected[b].At(x, y); });

    // Rebound with a filter type, the function reads through the filter again.
    auto function = Create<IRasterFunction>(CLSID_PansharpeningFunction);
    // Function and arguments objects both stay the same from here on; the type alone changes, and
    // Sharpen binds again. A Gram-Schmidt function left over from this first Bind would show in
    // band 0, which should be the plain mean, 300 at (0, 0).
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    arguments->put_PansharpeningType(toviPansharpeningSimpleMean);
    const auto mean = Sharpen(function.Get(), arguments.Get());
    ExpectPlane(
        mean[0], [](LONG x, LONG y) { return std::round((MSValue(0, x, y) + PanValue(x, y)) / 2); }, 1.0);
}

TEST_F(PansharpeningScene, WeightsAreNormalisedOrTheUsableOnesKept)
{
    // Usable weights are the first four divided by their sum: 2, 0, 0, 2 become 0.5, 0, 0, 0.5. In
    // 1, 1, 1, 1, 9 the fifth stays out of the sum, or the others would be 1/13. Weights that
    // cannot be used do not fail the Bind; the function goes on with those it had.
    const struct {
        std::vector<double> weights;
        std::array<double, 4> used;  // after a first Bind with weights 1, 1, 1, 1
    } cases[] = {
        {{2, 0, 0, 2}, {0.5, 0, 0, 0.5}},          {{1, 1, 1, 1, 9}, {0.25, 0.25, 0.25, 0.25}},
        {{0, 0, 0, 0}, {0.25, 0.25, 0.25, 0.25}},  // nothing to normalise: the previous weights
        {{1, 2, 3}, {0.25, 0.25, 0.25, 0.25}},  // too few
        {{1, -1, 1, 1}, {0.25, 0.25, 0.25, 0.25}},  // negative
        {{1, NAN, 1, 1}, {0.25, 0.25, 0.25, 0.25}},
        {std::vector<double>(70000, 3.0), {0.25, 0.25, 0.25, 0.25}},  // more than a raster has bands
    };
    for (const auto& c : cases) {
        auto function = Create<IRasterFunction>(CLSID_PansharpeningFunction);
        auto arguments = Arguments(toviPansharpeningWeightedBrovey);
        // Gives the function known weights of 0.25 each, so that keeping the previous ones can be
        // seen after the second Bind.
        arguments->putref_Weights(Doubles({1, 1, 1, 1}).Get());
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        auto weights = Create<IDoubleArray>(CLSID_DoubleArray);
        for (double v : c.weights)
            weights->Add(v);
        arguments->putref_Weights(weights.Get());
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        // The interface has no getter for the weights in use, so the test goes to the class behind
        // the CLSID. The reference points into the function object and is read while function is
        // alive.
        const auto& used = static_cast<PansharpeningFunction*>(function.Get())->Weights();
        for (size_t i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(c.used[i], used[i]) << c.weights.size() << " weights, " << i;
    }
    auto noWeights = Arguments(toviPansharpeningWeightedBrovey);
    // The typed setter refuses a null array, as checked below, so the named value is removed to
    // get arguments without weights. Having none is an error, unlike having too few.
    noWeights.As<IRasterFunctionArguments>()->Remove(L"Weights");
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_PansharpeningFunction)->Bind(noWeights.Get()));
    EXPECT_EQ(E_INVALIDARG, noWeights->putref_Weights(nullptr));
    // An array of doubles is no arguments object at all, and gets the same answer.
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_PansharpeningFunction)->Bind(Doubles({1}).Get()));
}

// What no method or band can use is refused by Bind rather than read as something else.
TEST_F(PansharpeningScene, RefusesATypeThatNamesNoMethodAndWeightsThatWeighNothing)
{
    // The type is a LONG so that the table can hold values that name no method. An infinite weight
    // fails the Bind, whereas the negative and NAN weights of the previous test fall back to
    // earlier ones. 1e308 twice is finite in each entry, but the sum of 2e308 passes the largest
    // double, about 1.8e308, and becomes infinite.
    const struct {
        const char* what;
        LONG type;
        std::vector<double> weights;
    } cases[] = {
        {"type 99", 99, {1, 1, 1, 1}},
        {"a negative type", -1, {1, 1, 1, 1}},
        {"an infinite weight", toviPansharpeningWeightedBrovey, {1, HUGE_VAL, 1, 1}},
        {"weights whose sum is too large for a double", toviPansharpeningWeightedBrovey, {1e308, 1e308, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto arguments = Arguments(static_cast<toviPansharpeningType>(c.type));
        auto weights = Create<IDoubleArray>(CLSID_DoubleArray);
        for (double v : c.weights)
            weights->Add(v);
        arguments->putref_Weights(weights.Get());
        EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_PansharpeningFunction)->Bind(arguments.Get()));
    }
    auto textType = Arguments(toviPansharpeningWeightedBrovey);
    // The typed setter takes the enumeration only, so text has to go in through the named value.
    textType.As<IRasterFunctionArguments>()->PutValue(L"PansharpeningType", Variant(L"two"));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_PansharpeningFunction)->Bind(textType.Get()));
    // The getter hands on the refusal and leaves the caller's value alone.
    auto untouched = static_cast<toviPansharpeningType>(77);
    EXPECT_EQ(E_INVALIDARG, textType->get_PansharpeningType(&untouched));
    EXPECT_EQ(77, untouched);
}

// A Bind refused after it took the type leaves nothing bound: the Gram-Schmidt function it bound
// or dropped would otherwise serve the refused images, sharpened or not, under the answer S_OK.
TEST_F(PansharpeningScene, ABindRefusedAfterItsTypeLeavesNothingToRead)
{
    // The infinite weight is what makes Bind refuse; the images and the type are good, so the type
    // has been acted on by then.
    const auto infinite = [&](toviPansharpeningType type) {
        auto arguments = Arguments(type);
        arguments->putref_Weights(Doubles({1, 1, 1, HUGE_VAL}).Get());
        return arguments;
    };
    // The cases cover the ways the bound state can change: from nothing to Gram-Schmidt, from
    // Gram-Schmidt to a filter, and from a filter to Gram-Schmidt.
    const struct {
        const char* what;
        ComPtr<IPansharpeningFunctionArguments2> before;  // NULL: a fresh function
        ComPtr<IPansharpeningFunctionArguments2> refused;
    } cases[] = {
        {"Gram-Schmidt, fresh", nullptr, infinite(toviPansharpeningGramSchmidt)},
        {"Gram-Schmidt, then a filter type", Arguments(toviPansharpeningGramSchmidt),
         infinite(toviPansharpeningBrovey)},
        {"a filter type, then Gram-Schmidt", Arguments(toviPansharpeningBrovey),
         infinite(toviPansharpeningGramSchmidt)},
    };
    // Read needs some raster to be called with, and the pan image serves. The refusal should come
    // before any cell matters.
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, L"pan.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto function = Create<IRasterFunction>(CLSID_PansharpeningFunction);
        if (c.before) {
            c.before->putref_Weights(Doubles({1, 1, 1, 1}).Get());
            ASSERT_EQ(S_OK, function->Bind(c.before.Get()));
        }
        EXPECT_EQ(E_INVALIDARG, function->Bind(c.refused.Get()));
        // Starts as true, so a getter that writes nothing fails the check.
        VARIANT_BOOL valid = VARIANT_TRUE;
        function->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid);
        // After the refused Bind, Read gives an error too, even where an earlier Bind on the same
        // function had succeeded.
        EXPECT_EQ(E_INVALIDARG, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(),
                                               MakeBlock(4, 4, 4, PT_USHORT).As<IPixelBlock>().Get()));
    }
}

// An image whose raster lacks an interface the binding needs fails it with E_POINTER and the
// debug line naming the interface.
TEST_F(PansharpeningScene, AnImageWithoutAnInterfaceTheBindingNeedsIsRefusedWithADebugLine)
{
    // hidden is a reference to an interface id constant, which lives as long as the program, so
    // the wrapper can keep its address.
    const struct {
        const char* what;
        const wchar_t* file;
        const IID& hidden;
    } cases[] = {
        {"pan without raster properties", L"pan.tif", IID_IRasterProps},
        {"MS without a pixel operation", L"ms.tif", IID_IPixelOperation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, c.file).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto wrapped = helper_test::Wrap(raster.Get());
        wrapped->hidden = &c.hidden;
        auto arguments = Arguments(toviPansharpeningBrovey);
        arguments.As<IRasterFunctionArguments>()->PutValue(L"AllowQuickOpen", Variant(1, VT_I4));
        // The identity of the wrapper is handed over, not that of the raster beneath it, which
        // would still answer for the hidden interface.
        const ComPtr<IUnknown> image = IdentityOf(static_cast<IRaster2*>(wrapped.Get()));
        // The hidden interface decides the slot: the raster properties are withheld from the pan
        // image and the pixel operation from the MS image. The other image stays as Arguments
        // opened it.
        if (c.hidden == IID_IRasterProps)
            arguments->putref_PanImage(image.Get());
        else
            arguments->putref_MSImage(image.Get());
        HRESULT hr = S_OK;
        const auto lines =
            CaptureDebugLines([&] { hr = Create<IRasterFunction>(CLSID_PansharpeningFunction)->Bind(arguments.Get()); });
        EXPECT_EQ(E_POINTER, hr);
        // Exactly one line is expected. It carries 80004002, the E_NOINTERFACE of the failed
        // query, while Bind itself answers E_POINTER.
        EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(c.hidden) + L" failed: 80004002\n"},
                  lines);
    }
}

// Pansharpening arguments made outside the library: the typed interface alone, no named values.
class TypedOnlyArguments final : public PlatformObject<TypedOnlyArguments, IPansharpeningFunctionArguments2> {
public:
    // Must be set before the first call, since each method goes straight through it. Results and
    // references are passed on unchanged. The named-value interface is left out of the base list
    // above, although inner has it, so code that relies on named values finds none here.
    ComPtr<IPansharpeningFunctionArguments2> inner;

    HRESULT get_MSImage(IUnknown** image) override { return inner->get_MSImage(image); }
    HRESULT putref_MSImage(IUnknown* image) override { return inner->putref_MSImage(image); }
    HRESULT get_PanImage(IUnknown** image) override { return inner->get_PanImage(image); }
    HRESULT putref_PanImage(IUnknown* image) override { return inner->putref_PanImage(image); }
    HRESULT get_InfraredImage(IUnknown** image) override { return inner->get_InfraredImage(image); }
    HRESULT putref_InfraredImage(IUnknown* image) override { return inner->putref_InfraredImage(image); }
    HRESULT get_PansharpeningType(toviPansharpeningType* type) override { return inner->get_PansharpeningType(type); }
    HRESULT put_PansharpeningType(toviPansharpeningType type) override { return inner->put_PansharpeningType(type); }
    HRESULT get_Weights(IDoubleArray** weights) override { return inner->get_Weights(weights); }
    HRESULT putref_Weights(IDoubleArray* weights) override { return inner->putref_Weights(weights); }
    HRESULT get_KeepStatsHistogram(VARIANT_BOOL* keep) override { return inner->get_KeepStatsHistogram(keep); }
    HRESULT put_KeepStatsHistogram(VARIANT_BOOL keep) override { return inner->put_KeepStatsHistogram(keep); }
    HRESULT get_MaximumPansharpeningCellsize(double* size) override
    {
        return inner->get_MaximumPansharpeningCellsize(size);
    }
    HRESULT put_MaximumPansharpeningCellsize(double size) override
    {
        return inner->put_MaximumPansharpeningCellsize(size);
    }
};

TEST_F(PansharpeningScene, ArgumentsWithoutNamedValuesBindEveryType)
{
    // One type served by the filter and one handed to the Gram-Schmidt function, so both ways
    // through Bind run on the typed interface alone.
    for (toviPansharpeningType type : {toviPansharpeningBrovey, toviPansharpeningGramSchmidt}) {
        auto arguments = ComPtr<TypedOnlyArguments>::Adopt(new TypedOnlyArguments());
        arguments->inner = Arguments(type);
        EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_PansharpeningFunction)->Bind(
                            arguments.As<IPansharpeningFunctionArguments2>().Get()))
            << "type " << type;
    }
}

// Arguments saved into a document of version and loaded into a new object.
ComPtr<IUnknown> RoundTrip(IUnknown* arguments, toviGravonVersion version)
{
    auto stream = StreamAt(version);
    // FALSE asks Save not to clear the object's dirty flag.
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(arguments)->Save(stream.Get(), FALSE));
    auto loaded = Create<IPersistStream>(CLSID_PansharpeningFunctionArguments);
    // Save leaves the stream positioned after the written data, so it is rewound before loading.
    EXPECT_EQ(S_OK, loaded->Load(Rewound(stream.Get())));
    return loaded.As<IUnknown>();
}

TEST(PansharpeningArguments, DefaultsAndTheVersion4Save)
{
    auto fresh = Create<IPansharpeningFunctionArguments2>(CLSID_PansharpeningFunctionArguments);
    toviPansharpeningType type{};
    // This start value and the next differ from the expected defaults, so a getter that writes
    // nothing is noticed.
    VARIANT_BOOL keep = 0;
    double cell = -1;
    ComPtr<IDoubleArray> weights;
    EXPECT_EQ(S_OK, fresh->get_PansharpeningType(&type));
    EXPECT_EQ(toviPansharpeningWeightedBrovey, type);
    fresh->get_KeepStatsHistogram(&keep);
    EXPECT_EQ(VARIANT_TRUE, keep);
    fresh->get_MaximumPansharpeningCellsize(&cell);
    EXPECT_EQ(0.0, cell);
    ASSERT_EQ(S_OK, fresh->get_Weights(weights.Put()));
    std::vector<double> values(4);
    for (LONG i = 0; i < 4; ++i)
        weights->get_Element(i, &values[i]);
    // The defaults already sum to 1. They are stored and not computed, so exact comparison holds.
    EXPECT_EQ((std::vector<double>{0.166, 0.167, 0.167, 0.5}), values);

    // A version-4 document records type 2 with the default weights; the object keeps its own,
    // and one that held no weights holds none afterwards.
    for (const bool withWeights : {true, false}) {
        auto arguments = Create<IPansharpeningFunctionArguments2>(CLSID_PansharpeningFunctionArguments);
        // Type 4 has no place in a version-4 document, which is why another type has to be
        // recorded there.
        arguments->put_PansharpeningType(toviPansharpeningGramSchmidt);
        if (withWeights)
            arguments->putref_Weights(Doubles({1, 2, 3, 4}).Get());
        else
            arguments.As<IRasterFunctionArguments>()->Remove(L"Weights");
        auto loaded = RoundTrip(arguments.Get(), toviGravonVersion4).As<IPansharpeningFunctionArguments2>();
        ASSERT_TRUE(loaded);
        loaded->get_PansharpeningType(&type);
        EXPECT_EQ(toviPansharpeningWeightedBrovey, type);
        ComPtr<IDoubleArray> written;
        loaded->get_Weights(written.Put());
        ASSERT_TRUE(written);
        double first = 0;
        written->get_Element(0, &first);
        // The first default weight is 0.166, while the object's own first weight was 1 or absent,
        // so this tells which set was written.
        EXPECT_EQ(0.166, first);

        // The substitution belongs to the document alone. Type and weights, or their absence, must
        // be the same in the saved object as before Save.
        arguments->get_PansharpeningType(&type);
        EXPECT_EQ(toviPansharpeningGramSchmidt, type);
        ComPtr<IDoubleArray> kept;
        arguments->get_Weights(kept.Put());
        EXPECT_EQ(withWeights, kept != nullptr);

        // The same object saved a second time: the version-4 save must not have marked it, and
        // version 5 keeps its real type.
        loaded = RoundTrip(arguments.Get(), toviGravonVersion5).As<IPansharpeningFunctionArguments2>();
        loaded->get_PansharpeningType(&type);
        EXPECT_EQ(toviPansharpeningGramSchmidt, type) << "a version-5 document holds type 4";
    }
}


// A simple-mean pansharpening filter over a one-row pan raster of two cells written as name, its
// statistics and histogram computed.
ComPtr<IPansharpeningFilter2> SimpleMeanFilterOver(const TestFolder& folder, const std::wstring& name,
                                                   const std::function<double(LONG)>& cell)
{
    // Cells are unsigned bytes, so cell must return values within 0 .. 255. With two cells, mean
    // and range are easy to set: 0 and 140 give a mean of 70 and a range of 140.
    WriteGeoTiff(folder,
                 {name, 2, 1, 1, PT_UCHAR, 0, 0, 10, std::nullopt, [&](LONG, LONG x, LONG) { return cell(x); }});
    auto dataset = OpenGeoTiff(folder, name);
    ComPtr<IRasterBand> band;
    dataset.As<IRasterBandCollection>()->Item(0, band.Put());
    // Computed before the raster is created and given to the filter, because the pan mean and
    // range that the predictions rest on come from here.
    EXPECT_EQ(S_OK, band->ComputeStatsAndHist());
    ComPtr<IRaster> pan;
    dataset.As<IRasterDataset2>()->CreateFullRaster(pan.Put());
    auto filter = Create<IPansharpeningFilter2>(CLSID_PansharpeningFilter);
    // Simple mean keeps the prediction easy to follow: a band mean moves halfway towards the pan
    // mean. No MS image is set, as the band means come from the description.
    filter->put_PansharpeningType(toviPansharpeningSimpleMean);
    filter->putref_PanImage(pan.Get());
    return filter;
}

// An output description of bands bands, each with statistics (mean given) and a histogram of 10
// bins over 0 .. 100 holding counts 1 .. 10 (bin 0 holding 2.9).
const std::vector<double> c_describedCounts = {2.9, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// binCounts must have ten entries to match the ten bins, each 10 wide. The fractional 2.9 is a
// marker: it stays 2.9 while the histogram is untouched and becomes 2 once it has been rebuilt.
// Each band gets statistics and histogram objects of its own, so changing one band cannot alter
// another.
ComPtr<IRasterInfo> DescribedBand(double mean, LONG bands = 1, const std::vector<double>& binCounts = c_describedCounts)
{
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    info->put_BandCount(bands);
    auto info2 = info.As<IRasterInfo2>();
    for (LONG b = 0; b < bands; ++b) {
        auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
        statistics->put_Minimum(0);
        statistics->put_Maximum(100);
        statistics->put_Mean(mean);
        statistics->put_StandardDeviation(10);
        info2->putref_Statistics(b, statistics.Get());
        auto histogram = Create<IRasterHistogramImpl>(CLSID_RasterHistogram);
        Variant counts;
        VariantFromVector(binCounts, VT_R8, &counts);
        histogram->Init(10, 0, 100, 0, counts);
        info2->putref_Histogram(b, histogram.As<IRasterHistogram>().Get());
    }
    return info;
}

// The bin range and counts of band b's histogram in info.
struct BinnedBand {
    double low = 0, high = 0;
    std::vector<double> counts;
};

BinnedBand HistogramOf(IRasterInfo* info, LONG b)
{
    ComPtr<IRasterHistogram> histogram;
    EXPECT_EQ(S_OK, QueryTo<IRasterInfo2>(info)->get_Histogram(b, histogram.Put()));
    BinnedBand binned;
    // A missing histogram comes back as an empty range without counts, so the caller's comparison
    // fails instead of the program.
    if (!histogram)
        return binned;
    LONG bins = 0;
    histogram.As<IRasterHistogramImpl>()->QueryBinInfo(&bins, &binned.low, &binned.high);
    Variant counts;
    histogram->get_Counts(&counts);
    binned.counts = VectorFromVariant<double>(counts, {VT_R8});
    return binned;
}

TEST(PansharpeningStatistics, HistogramsMoveByThePredictedMeanChange)
{
    TestFolder folder;
    // In the second case the pan mean is 20, so the mean moves by (20 - 80) / 2 = -30 and the
    // range -30 .. 70 is cut to 0 .. 70, ten bins of 7. The old bins that remain have their
    // middles at 5, 15, 25 and so on; divided by 7 these fall in bins 0, 2, 3, 5, 6, 7 and 9,
    // which leaves 1, 4 and 8 empty.
    const struct {
        double bandMean;
        std::vector<double> pan;  // its statistics give the pan mean and range
        double low, high;
        std::vector<double> counts;
        // Rows that leave this out start from the usual counts; the last row alone brings its own.
        std::vector<double> given = c_describedCounts;
    } cases[] = {
        // Simple mean: the band mean moves by (pan mean - band mean) / 2.
        {50, {0, 140}, 10, 110, {2, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // +10
        {80, {0, 40}, 0, 70, {4, 0, 5, 6, 0, 7, 8, 9, 0, 10}},  // -30: three bins below 0 dropped
        // A negative count is no pixel; one beyond 32 bits is held at the largest.
        {50, {0, 140}, 10, 110, {0, 2147483647, 3, 4, 5, 6, 7, 8, 9, 10}, {-5, 3e9, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    // Numbers the files, because two of the cases use the same pan values in one folder.
    int made = 0;
    for (const auto& c : cases) {
        const std::wstring name = L"pan" + std::to_wstring(made++) + L".tif";
        auto filter = SimpleMeanFilterOver(folder, name, [&](LONG x) { return c.pan[x]; });

        auto info = DescribedBand(c.bandMean, 1, c.given);
        // A static call that needs no function object; info is both the input and the result.
        ASSERT_EQ(S_OK, PansharpeningFunction::RecomputeStatsHistogram(filter.Get(), info.Get()));
        ComPtr<IRasterHistogram> histogram;
        ASSERT_EQ(S_OK, info.As<IRasterInfo2>()->get_Histogram(0, histogram.Put()));
        LONG bins = 0;
        double low = 0, high = 0;
        histogram.As<IRasterHistogramImpl>()->QueryBinInfo(&bins, &low, &high);
        EXPECT_EQ(c.low, low);
        EXPECT_EQ(c.high, high);
        Variant counts;
        histogram->get_Counts(&counts);
        EXPECT_EQ(c.counts, VectorFromVariant<double>(counts, {VT_R8}));
    }

    // A change below 2% of the pan's range leaves the description alone.
    auto filter = SimpleMeanFilterOver(folder, L"flat.tif", [](LONG x) { return x ? 250.0 : 0.0; });
    auto info = DescribedBand(120);  // moves by 2.5, 1% of 250
    ASSERT_EQ(S_OK, PansharpeningFunction::RecomputeStatsHistogram(filter.Get(), info.Get()));
    ComPtr<IRasterHistogram> unchanged;
    info.As<IRasterInfo2>()->get_Histogram(0, unchanged.Put());
    LONG bins = 0;
    double low = 0, high = 0;
    unchanged.As<IRasterHistogramImpl>()->QueryBinInfo(&bins, &low, &high);
    // A moved histogram would run from 2.5 to 102.5.
    EXPECT_EQ(0, low);
    EXPECT_EQ(100, high);
}

// A description of more than four bands (an MS image kept whole): the filter moves the means of
// the first four, the mean change is averaged over every band, and every band is rebuilt, the
// fifth and later ones by a change of 0 (their counts binned again, truncated).
TEST(PansharpeningStatistics, ADescriptionOfMoreThanFourBandsIsWeighedAndRebuiltWhole)
{
    TestFolder folder;
    const std::vector<double> unmoved{2.9, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> rebuilt{2, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // In the second case the pan mean is 125, so four bands move by (125 - 114) / 2 = 5.5. That
    // alone is 2.2% of 250 and would pass the 2% limit; the unmoved bands in the average bring it
    // below.
    const struct {
        double bandMean;
        double panHigh;  // the pan's two cells: 0 and this
        double low, high;  // of the first four bands
        std::vector<double> firstFour, others;
    } cases[] = {
        // +10 on four bands: 8 on average, 5.7% of the pan's range.
        {50, 140, 10, 110, rebuilt, rebuilt},
        // +5.5 on four bands: 4.4 on average, 1.76% of 250: nothing changes.
        {114, 250, 0, 100, unmoved, unmoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bandMean);
        const std::wstring name = L"pan" + std::to_wstring(static_cast<int>(c.bandMean)) + L".tif";
        auto filter = SimpleMeanFilterOver(folder, name, [&](LONG x) { return x ? c.panHigh : 0.0; });
        auto info = DescribedBand(c.bandMean, 6);
        ASSERT_EQ(S_OK, PansharpeningFunction::RecomputeStatsHistogram(filter.Get(), info.Get()));
        for (LONG b = 0; b < 6; ++b) {
            SCOPED_TRACE(b);
            const BinnedBand band = HistogramOf(info.Get(), b);
            // The later bands keep the range 0 .. 100 in both cases. In the first case their 2.9
            // still turns into 2, which shows that they were rebuilt as well.
            EXPECT_EQ(b < 4 ? c.low : 0, band.low);
            EXPECT_EQ(b < 4 ? c.high : 100, band.high);
            EXPECT_EQ(b < 4 ? c.firstFour : c.others, band.counts);
        }
    }
}

// A band mean that is no number predicts no mean change to move the histogram by: the description
// loses its statistics and histograms, as when a band has none.
TEST(PansharpeningStatistics, ABandMeanThatIsNoNumberRemovesTheStatistics)
{
    TestFolder folder;
    auto filter = SimpleMeanFilterOver(folder, L"pan.tif", [](LONG x) { return x ? 140.0 : 0.0; });
    // None of these gives a finite difference from the pan mean of 70, so no shift can be worked
    // out.
    for (const double mean : {double(NAN), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(mean);
        auto info = DescribedBand(mean);
        PansharpeningFunction::RecomputeStatsHistogram(filter.Get(), info.Get());
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        // DescribedBand gave the band both objects, so finding neither afterwards means that the
        // call removed them.
        info.As<IRasterInfo2>()->get_Statistics(0, statistics.Put());
        info.As<IRasterInfo2>()->get_Histogram(0, histogram.Put());
        EXPECT_EQ(nullptr, statistics.Get());
        EXPECT_EQ(nullptr, histogram.Get());
    }
}

// A pan image whose band list hands out no first band: it fails with its answer, or answers S_OK
// with none.
class PanWithoutBands final : public PlatformObject<PanWithoutBands, IRaster, IRasterBandCollection> {
public:
    explicit PanWithoutBands(HRESULT item) : m_item(item) {}
    // The comma clears the output first and then returns the chosen answer, so the caller gets a
    // null band even with S_OK.
    HRESULT Item(LONG, IRasterBand** band) override { return *band = nullptr, m_item; }
    HRESULT get_Count(LONG* count) override { return *count = 0, S_OK; }
    HRESULT CreatePixelBlock(IPnt*, IPixelBlock**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_ResampleMethod(rstResamplingTypes*) override { return E_NOTIMPL; }
    HRESULT put_ResampleMethod(rstResamplingTypes) override { return E_NOTIMPL; }
    HRESULT Add(IRasterBand*, LONG) override { return E_NOTIMPL; }
    HRESULT Clear() override { return E_NOTIMPL; }
    HRESULT Remove(LONG) override { return E_NOTIMPL; }
    HRESULT get_BandIndex(IRasterBand*, LONG*) override { return E_NOTIMPL; }
    HRESULT get_BandByName(BSTR, IRasterBand**) override { return E_NOTIMPL; }
    HRESULT get_Bands(IEnumRasterBand**) override { return E_NOTIMPL; }
    HRESULT SaveAs(BSTR, IWorkspace*, BSTR, IRasterDataset**) override { return E_NOTIMPL; }
    HRESULT AppendBand(IRasterBand*) override { return E_NOTIMPL; }
    HRESULT AppendBands(IRasterBandCollection*) override { return E_NOTIMPL; }

private:
    // What Item answers: a failure code, or S_OK to play a list that succeeds without a band.
    HRESULT m_item;
};

// A pan image without a first band gives no range to weigh the mean changes by: the debug line
// reports it, and the description keeps what the helper gave it.
TEST(PansharpeningStatistics, APanImageWithoutAFirstBandIsReportedAndChangesNothing)
{
    // Each pair is Item's answer and the code expected in the debug line: a failure is reported as
    // it is, while S_OK with a null band is reported as E_POINTER.
    for (const auto& [item, reported] : {std::pair{E_INVALIDARG, E_INVALIDARG}, std::pair{S_OK, E_POINTER}}) {
        SCOPED_TRACE(item);
        auto filter = Create<IPansharpeningFilter2>(CLSID_PansharpeningFilter);
        filter->put_PansharpeningType(toviPansharpeningSimpleMean);
        filter->putref_PanImage(ComPtr<IRaster>::Adopt(new PanWithoutBands(item)).Get());
        auto info = DescribedBand(80);
        // Held until the end, so the address cannot be reused by a new object, and comparing
        // pointers shows that the histogram was not replaced.
        ComPtr<IRasterHistogram> before;
        info.As<IRasterInfo2>()->get_Histogram(0, before.Put());
        HRESULT hr = E_FAIL;
        const auto lines = CaptureDebugLines(
            [&] { hr = PansharpeningFunction::RecomputeStatsHistogram(filter.Get(), info.Get()); });
        // The missing band is reported in the debug line only; the call still succeeds.
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterBand, reported)}, lines);
        ComPtr<IRasterHistogram> after;
        info.As<IRasterInfo2>()->get_Histogram(0, after.Put());
        EXPECT_EQ(before.Get(), after.Get());
    }
}

TEST_F(PansharpeningScene, StatisticsRemovedOnRequestAndRadiometricKeysNotPassedOn)
{
    auto arguments = Arguments(toviPansharpeningBrovey);
    // Asks for the output description without statistics. It has to be set before Bind, after
    // which the description is read.
    arguments->put_KeepStatsHistogram(VARIANT_FALSE);
    auto function = Create<IRasterFunction>(CLSID_PansharpeningFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    ComPtr<IRasterStatistics> statistics;
    info.As<IRasterInfo2>()->get_Statistics(0, statistics.Put());
    EXPECT_FALSE(statistics);

    auto keys = function.As<IRasterKeyProperties>();
    Variant value;
    keys->GetProperty(RasterDB::c_name_DataType, &value);
    // An empty variant means that the function gives no value for this key.
    EXPECT_EQ(VT_EMPTY, value.vt);
    double cost = 0;
    function.As<IRasterFunction2>()->get_ProcessingCost(&cost);
    EXPECT_EQ(2.0, cost);
}

}  // namespace
