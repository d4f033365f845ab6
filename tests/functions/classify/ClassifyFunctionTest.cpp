// The classify function as a client drives it: made by CLSID, bound to GeoTIFFs written here and
// read through a function raster dataset, against a plain double-precision reference; its Bind
// codes, its output type, its arguments, and a saved chain reopening with the same pixels.
#include "functions/classify/ClassifyFunction.h"
#include "interfaces/classify.h"
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "tests/functions/classify/ClassifyTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/AskedMembers.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds small rasters from a formula and class models from another, so that expected pixels can
// be computed in the test instead of being stored. Most tests follow one path: Arguments joins
// rasters and a definition, the function is bound directly or through a dataset, and the outcome
// is read as a return code, a block, a raster description or a class table. BandValue, Classes and
// ReferenceClass must stay in step with what is written to the files and definitions, because the
// pixel comparison rests on both sides using the same numbers. Fixture holds the shared four-band
// and two-band inputs, and a fresh one per test or pass keeps their files apart.
constexpr LONG c_imageColumns = 37, c_imageRows = 23;

// Band b of the test rasters: values the type holds, NoData (0) in band 0 at every seventh cell.
double BandValue(LONG band, LONG x, LONG y)
{
    // Hits cells such as (0,0), (7,0) and (5,1). The zero means NoData just where the raster is
    // written with a NoData of 0; the Fixture rasters declare none, so there it is an ordinary
    // value.
    if (band == 0 && (x + 2 * y) % 7 == 0)
        return 0;
    // The result lies in 1 to 90, which fits the pixel types used here and cannot collide with the
    // NoData of 0. For band 1 at (2,3): 2*4 + 3*3 + 11 = 28, giving 29.
    return 1 + (x * (band + 3) + y * (2 * band + 1) + band * 11) % 90;
}

// Classes spread over the feature space, with covariances of their own.
std::vector<GaussianClass> Classes(size_t features, size_t count)
{
    std::vector<GaussianClass> classes;
    for (size_t c = 0; c < count; ++c) {
        GaussianClass item;
        // The modulus keeps the means in the same range as the pixel values, so classes compete
        // for real pixels. Class 2, feature 1 gets (74 + 23) % 90 = 7.
        for (size_t p = 0; p < features; ++p)
            item.mean.push_back(static_cast<double>((c * 37 + p * 23) % 90));
        // The inverse covariance is a row-major square, so diagonal element p sits at p * features
        // + p. Its variances cycle through 100, 150 and 200, which gives neighbouring classes
        // different shapes.
        item.inverse.assign(features * features, 0.0);
        for (size_t p = 0; p < features; ++p)
            item.inverse[p * features + p] = 1.0 / (100.0 + 50.0 * static_cast<double>((c + p) % 3));
        // This is a plain offset of 0, 1 or 2, not computed from the diagonal above. It makes the
        // constant term of the score matter in the choice of class.
        item.lnDet = static_cast<double>(c % 3);
        classes.push_back(item);
    }
    return classes;
}

// The class position of x by the score -lnDet - (x - m)' S^-1 (x - m), the first of the greatest.
LONG ReferenceClass(const std::vector<GaussianClass>& classes, const std::vector<double>& x)
{
    LONG best = 0;
    // Starting from minus infinity lets the first class with a finite score take the lead, however
    // negative that score is.
    double bestScore = -std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < classes.size(); ++c) {
        const size_t n = x.size();
        // With one feature and two classes, x = 30 scores -0 - 900/100 = -9 against mean 0, and -1
        // - 49/150, about -1.33, against mean 37, so position 1 wins. The loops below use the full
        // matrix, although Classes fills just its diagonal.
        double score = -classes[c].lnDet;
        for (size_t k = 0; k < n; ++k)
            for (size_t l = 0; l < n; ++l)
                score -= (x[k] - classes[c].mean[k]) * classes[c].inverse[k * n + l] * (x[l] - classes[c].mean[l]);
        // The strict comparison leaves a tie with the lower position. Changing it to >= would give
        // ties to the later class.
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<LONG>(c);
        }
    }
    // The result is a position in the list, not a ClassValue; maximum likelihood output is
    // compared with it directly.
    return best;
}

// A null definition or second raster is left unset, so the object is as if that setter had not
// been called. A null first raster is still passed on, which the "no raster" case relies on.
// Setter results are not checked here, so a refused value shows up later, at Bind or Read.
ComPtr<IClassifyFunctionArguments> Arguments(IUnknown* raster, const Json* definition, IUnknown* raster2 = nullptr)
{
    auto arguments = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments);
    arguments->putref_Raster(raster);
    if (raster2)
        arguments->putref_Raster2(raster2);
    if (definition)
        arguments->putref_ClassifierDefinition(ToJsonObject(Document(*definition)).Get());
    return arguments;
}

// One input combination for the pixel test. The model gets bands + bands2 features, so the two
// counts together decide the size of the definition.
struct PixelCase {
    rstPixelType type;
    LONG bands;
    LONG bands2;  // of "Raster2", 32-bit float; 0: none
};

class ClassifyOnGeoTiffs : public testing::TestWithParam<PixelCase> {};

}  // namespace

// Runs the whole path from files to output plane for one PixelCase and compares each cell with
// ReferenceClass. The same classes vector feeds the definition and the reference, so a difference
// comes from the classification or from reading the inputs.
TEST_P(ClassifyOnGeoTiffs, EveryPixelTakesTheReferenceClass)
{
    const PixelCase c = GetParam();
    TestFolder folder;
    WriteGeoTiff(folder, {L"in.tif", c_imageColumns, c_imageRows, c.bands, c.type, 500, 700, 30, 0.0, BandValue});
    // The band offset of 5 keeps the second input from repeating the first, and the added 0.25
    // shows up any step that rounds its floats to integers. It declares no NoData, so the blank
    // cells come from the first input alone.
    if (c.bands2)
        WriteGeoTiff(folder, {L"in2.tif", c_imageColumns, c_imageRows, c.bands2, PT_FLOAT, 500, 700, 30, std::nullopt,
                              [](LONG b, LONG x, LONG y) { return BandValue(b + 5, x, y) + 0.25; }});
    // Bind refuses a definition whose feature count differs from the bands of both inputs
    // together, so the model is sized from their sum.
    const size_t features = static_cast<size_t>(c.bands + c.bands2);
    const auto classes = Classes(features, 6);
    const Json definition = StatisticsDefinition("MaximumLikelihood", classes);
    // A null here makes Arguments skip the second raster, so the cases with bands2 of 0 run with a
    // single input.
    auto second = c.bands2 ? OpenGeoTiff(folder, L"in2.tif") : nullptr;
    auto arguments = Arguments(OpenGeoTiff(folder, L"in.tif").Get(), &definition, second.Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ClassifyFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [&](LONG x, LONG y) {
        // NoData in the first band alone is enough to blank the output cell, whatever the other
        // bands hold. NaN is how the expected plane marks such a cell.
        if (BandValue(0, x, y) == 0)
            return static_cast<double>(NAN);
        std::vector<double> v;
        for (LONG b = 0; b < c.bands; ++b)
            v.push_back(BandValue(b, x, y));
        // The second raster's bands follow those of the first, the order in which the model's
        // features are matched. The cast mirrors the 32-bit storage; values such as 90.25 are
        // exact in it, so nothing is lost.
        for (LONG b = 0; b < c.bands2; ++b)
            v.push_back(static_cast<double>(static_cast<float>(BandValue(b + 5, x, y) + 0.25)));
        return static_cast<double>(ReferenceClass(classes, v));
    });
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClassifyOnGeoTiffs,
                         testing::Values(PixelCase{PT_UCHAR, 1, 0}, PixelCase{PT_UCHAR, 3, 0},
                                         PixelCase{PT_USHORT, 6, 0}, PixelCase{PT_SHORT, 2, 1},
                                         PixelCase{PT_ULONG, 4, 0}, PixelCase{PT_LONG, 5, 0},
                                         PixelCase{PT_FLOAT, 4, 2}, PixelCase{PT_DOUBLE, 2, 0},
                                         PixelCase{PT_UCHAR, 4, 2}));

namespace {

// The small inputs most tests share, 8 by 6 cells each. Members are destroyed in reverse order, so
// the rasters are released before the folder that holds their files; keep folder declared first.
struct Fixture {
    TestFolder folder;
    ComPtr<IRasterDataset> four;
    ComPtr<IRasterDataset> two;
    Fixture()
    {
        WriteGeoTiff(folder, {L"four.tif", 8, 6, 4, PT_UCHAR, 0, 0, 10, std::nullopt, BandValue});
        WriteGeoTiff(folder, {L"two.tif", 8, 6, 2, PT_UCHAR, 0, 0, 10, std::nullopt, BandValue});
        four = OpenGeoTiff(folder, L"four.tif");
        two = OpenGeoTiff(folder, L"two.tif");
        ComPtr<IRaster> whole;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(S_OK, two.As<IRasterDataset2>()->CreateFullRaster(whole.Put()));
        // Both wrappers stand over the same two-band raster, so they differ just in the interface
        // they hide.
        uncounted = helper_test::Wrap(whole.Get());
        uncounted->hidden = &IID_IRasterBandCollection;
        unplaced = helper_test::Wrap(whole.Get());
        unplaced->hidden = &IID_IRasterProps;
    }
    // Rasters of another maker: one that does not count its bands, one that counts them but
    // tells no extent or cell size, so no helper can bind to it.
    ComPtr<helper_test::WrappedRaster> uncounted;
    ComPtr<helper_test::WrappedRaster> unplaced;
};

// The feature count has to equal the bands of the bound inputs, unless a test wants the mismatch
// code.
Json Statistics(size_t features, size_t count) { return StatisticsDefinition("MaximumLikelihood", Classes(features, count)); }

}  // namespace

TEST(ClassifyFunction, BindAnswersTheDocumentedCodes)
{
    Fixture f;
    const Json six = Statistics(6, 2), five = Statistics(5, 2), four = Statistics(4, 2), two = Statistics(2, 2);
    Json refused = four;
    // The definition still names its classifier and classes but has lost its statistics, so it is
    // present yet refused, a different code from having none.
    refused.erase("MLC_Stats");
    Json segments = four;
    segments["RasterIsSegmented"] = true;
    segments["SegmentAttributes"] = {{"Mean", true}, {"BandCount", 4}};
    // read matters just when expected is S_OK; it separates inputs that Bind rejects from those
    // that bind and then fail when a block is asked for.
    struct Case {
        const char* name;
        ComPtr<IClassifyFunctionArguments> arguments;
        HRESULT expected;
        HRESULT read = S_OK;  // of a block, after a Bind that succeeds
    };
    // An input that cannot count its bands is tolerated as the second raster, where it adds
    // nothing: 4 + 0 matches 4 features. As the first raster it ends Bind with E_POINTER, but a
    // missing definition is reported ahead of that.
    const Case cases[] = {
        {"no definition", Arguments(f.four.Get(), nullptr), ClassifyFunction::c_noDefinition},
        {"definition refused", Arguments(f.four.Get(), &refused), ClassifyFunction::c_definitionRefused},
        {"4 + 2 bands for 6 features", Arguments(f.four.Get(), &six, f.two.Get()), S_OK},
        {"4 + 2 bands for 5 features", Arguments(f.four.Get(), &five, f.two.Get()),
         ClassifyFunction::c_bandCountMismatch},
        {"4 bands and a second input of no bands to count for 4 features",
         Arguments(f.four.Get(), &four, IdentityOf(f.uncounted.Get()).Get()), S_OK},
        {"4 + 2 bands for 6 features, the second input unreadable",
         Arguments(f.four.Get(), &six, IdentityOf(f.unplaced.Get()).Get()), S_OK, E_POINTER},
        // The bands of the first input are counted once the definition is read.
        {"a first input of no bands to count", Arguments(IdentityOf(f.uncounted.Get()).Get(), &two), E_POINTER},
        {"a first input of no bands to count and no definition", Arguments(IdentityOf(f.uncounted.Get()).Get(), nullptr),
         ClassifyFunction::c_noDefinition},
        {"segments of an unsegmented input", Arguments(f.four.Get(), &segments),
         ClassifyFunction::c_segmentsNeedSegmentedInput},
        {"no raster", Arguments(nullptr, &four), E_INVALIDARG},
    };
    // One raster serves as the Read argument for all cases, whatever inputs the case itself has
    // bound.
    ComPtr<IRaster> output;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(f.four.Get())->CreateFullRaster(output.Put()));
    for (const Case& c : cases) {
        // A fresh function per case matters because a failed Bind keeps the earlier binding, which
        // would let one case influence the next.
        auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
        EXPECT_EQ(c.expected, function->Bind(c.arguments.Get())) << c.name;
        if (c.expected == S_OK) {
            EXPECT_EQ(c.read, function->Read(Create<IPnt>(CLSID_Pnt).Get(), output.Get(),
                                             MakeBlock(1, 4, 4, PT_UCHAR).Get()))
                << c.name;
        }
    }
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // An arguments object of another function gets the same code as null.
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IUnknown>(CLSID_NDVIFunctionArguments).Get()));
}

TEST(ClassifyFunction, TheDefinitionFileComesFirst)
{
    Fixture f;
    const std::wstring path = f.folder.File(L"definition.json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Bind opens the file.
    std::ofstream(WideToUtf8(path.c_str(), path.size())) << Document(Statistics(4, 3)).dump();
    // Without its classes this object could not bind, so the S_OK below shows that the file was
    // used.
    Json refused = Statistics(4, 3);
    refused.erase("Classes");
    // A readable file: the object, refused as it is, is never read.
    auto arguments = Arguments(f.four.Get(), &refused);
    arguments->put_ClassifierDefinitionFile(BString(path.c_str()));
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    EXPECT_EQ(S_OK, function->Bind(arguments.Get()));
    // A file that does not exist leaves the object to be tried; without one, no definition.
    auto missing = Arguments(f.four.Get(), nullptr);
    missing->put_ClassifierDefinitionFile(BString(f.folder.File(L"none.json").c_str()));
    // The function is already bound from the step above, yet the failure is still reported rather
    // than hidden by the earlier success.
    EXPECT_EQ(ClassifyFunction::c_noDefinition, function->Bind(missing.Get()));
}

TEST(ClassifyFunction, OutputTypeFollowsTheValuesTheClassifierGives)
{
    Fixture f;
    struct Case {
        const char* name;
        Json definition;
        rstPixelType type;
        LONG noData;
    };
    // These two counts stand on either side of the switch: 254 classes stay in a byte with 255 as
    // NoData, and one more moves the output to 16 bits.
    Json labels254 = Statistics(4, 254), labels255 = Statistics(4, 255);
    // Labels a byte cannot hold below its NoData need a wider output.
    Json svm = {{"Classifier", "SupportVector"}, {"RasterIsSegmented", false}, {"NumberBands", 4},
                {"Classes", ClassesOf({1, 2})}, {"Mins", {0, 0, 0, 0}}, {"Maxs", {1, 1, 1, 1}},
                {"svm_type", "c_svc"}, {"kernel_type", "linear"}, {"nr_class", 2}, {"total_sv", 0},
                {"rho", {0.0}}, {"label", {1, 2}}, {"nr_sv", {0, 0}}, {"SV", Json::array()}};
    Json svm255 = svm, svmSigned = svm, svm32767 = svm, svm70000 = svm;
    // Just the label list changes while Classes keeps 1 and 2, so the output type has to follow
    // the labels the classifier can emit.
    svm255["label"] = {1, 255};
    svmSigned["label"] = {1, -1};
    svm32767["label"] = {1, 32767};
    svm70000["label"] = {1, 70000};
    // The type steps up when a label is negative, too large or equal to the NoData of the narrower
    // type. The lowest LONG is written as a subtraction because 2147483648 does not fit a 32-bit
    // literal that could then be negated.
    const Case cases[] = {
        {"254 classes", labels254, PT_UCHAR, 255},
        {"255 classes", labels255, PT_USHORT, 32767},
        {"labels 1 and 2", svm, PT_UCHAR, 255},
        {"label 255", svm255, PT_USHORT, 32767},
        {"labels 1 and -1", svmSigned, PT_LONG, -2147483647 - 1},
        {"label 32767, the 16-bit NoData", svm32767, PT_LONG, -2147483647 - 1},
        {"label 70000", svm70000, PT_LONG, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
        ASSERT_EQ(S_OK, function->Bind(Arguments(f.four.Get(), &c.definition).Get())) << c.name;
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        rstPixelType type = PT_UNKNOWN;
        LONG bands = 0;
        Variant noData;
        info->get_PixelType(&type);
        info->get_BandCount(&bands);
        info->get_NoData(&noData);
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(1, bands) << c.name;
        Variant asLong;
        // Converting to VT_I4 lets one comparison serve all output types, whatever variant type
        // the NoData arrives in.
        ASSERT_EQ(S_OK, VariantChangeType(&asLong, &noData, 0, VT_I4)) << c.name;
        EXPECT_EQ(c.noData, asLong.lVal) << c.name;
        Variant dataType;
        // Class numbers are categories, so the output must be marked thematic for each of the
        // types above.
        EXPECT_EQ(S_OK, QueryTo<IRasterKeyProperties>(function.Get())->GetProperty(RasterDB::c_name_DataType, &dataType));
        EXPECT_STREQ(RasterDB::c_value_Thematic, dataType.bstrVal);
    }
}

TEST(ClassifyFunction, ReadFailsBeforeBindAndForAModelThatDoesNotLoad)
{
    Fixture f;
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 4, 4, PT_UCHAR);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(f.four.Get())->CreateFullRaster(raster.Put()));
    // This has to come before the first Bind in the test, since a later failure to read would give
    // another code.
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), raster.Get(), block.Get()));
    // The function is still unbound here, so E_POINTER instead of E_PENDING shows that the null
    // argument is checked first.
    EXPECT_EQ(E_POINTER, function->Read(nullptr, raster.Get(), block.Get()));
    // A model of no bytes binds as well: there is nothing to load until a block is read.
    for (const Json& trees : {RandomTreesDefinition(Gzip("not a model"), 4, {1, 2}), RandomTreesDefinition({}, 4, {1, 2})}) {
        // Bind succeeds for both models because their bytes are not loaded yet; the fault surfaces
        // at Read. The same function is bound again on the second pass, so its earlier failed load
        // must not get in the way.
        ASSERT_EQ(S_OK, function->Bind(Arguments(f.four.Get(), &trees).Get()));
        EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), raster.Get(), block.Get()));
    }
}

// More bands than the kernels classify together bind when the definition takes them all; each
// read then answers that it cannot classify them.
TEST(ClassifyFunction, ADefinitionOfMoreBandsThanAReadClassifiesBindsAndReadsNothing)
{
    Fixture f;
    // 31 bands here and 2 from the Fixture make the 33 features of the definition, so the counts
    // agree and Bind has no mismatch to report.
    WriteGeoTiff(f.folder, {L"many.tif", 8, 6, 31, PT_UCHAR, 0, 0, 10, std::nullopt, BandValue});
    const Json wide = Statistics(33, 2);
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(OpenGeoTiff(f.folder, L"many.tif").Get(), &wide, f.two.Get()).Get()));
    auto block = MakeBlock(1, 4, 4, PT_UCHAR);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(f.four.Get())->CreateFullRaster(raster.Put()));
    // E_NOTIMPL sets this limit apart from the E_FAIL of a model that does not load.
    EXPECT_EQ(E_NOTIMPL, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.Get()));
}

TEST(ClassifyFunction, ThreadsAreHalfTheProcessors)
{
    // Halving rounds down but never below one thread: 1 gives 1 rather than 0, and 5 gives 2.
    const std::pair<LONG, LONG> cases[] = {{1, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {16, 8}};
    for (const auto& [processors, threads] : cases)
        EXPECT_EQ(threads, ClassifyFunction::ThreadsForProcessors(processors)) << processors;
}

TEST(ClassifyFunctionArguments, DefaultsSettersAndJson)
{
    auto arguments = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments);
    LONG width = 0;
    BString path;
    ComPtr<IJSONObject> definition;
    // Values not stored read as the defaults, with S_FALSE.
    EXPECT_EQ(S_FALSE, arguments->get_AddedFrameWidth(&width));
    EXPECT_EQ(128, width);
    EXPECT_EQ(S_FALSE, arguments->get_ClassifierDefinitionFile(&path));
    EXPECT_EQ(nullptr, static_cast<BSTR>(path));
    EXPECT_EQ(S_FALSE, arguments->get_ClassifierDefinition(definition.Put()));
    EXPECT_EQ(nullptr, definition.Get());
    EXPECT_EQ(E_POINTER, arguments->get_ClassifierDefinition(nullptr));
    EXPECT_EQ(E_INVALIDARG, arguments->put_AddedFrameWidth(-1));
    // The refused -1 must leave the value unstored, so the default is read again.
    arguments->get_AddedFrameWidth(&width);
    EXPECT_EQ(128, width);
    // Zero is a legal width, not a sign for "unset": it is stored, and the getter answers S_OK
    // instead of S_FALSE.
    EXPECT_EQ(S_OK, arguments->put_AddedFrameWidth(0));
    EXPECT_EQ(S_OK, arguments->get_AddedFrameWidth(&width));
    EXPECT_EQ(0, width);
    // A stored path that is no text is no path, and not one never stored either.
    ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(arguments.Get())
                        ->PutValue(L"ClassifierDefinitionFile", Variant(Create<IUnknown>(CLSID_DoubleArray).Get())));
    // The exact code is left open; what counts is that it is a failure, where a path never stored
    // gives S_FALSE.
    const HRESULT noText = arguments->get_ClassifierDefinitionFile(&path);
    EXPECT_TRUE(FAILED(noText)) << std::hex << noText;
    EXPECT_EQ(nullptr, static_cast<BSTR>(path));

    Fixture f;
    auto fromJson = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments);
    auto json = ToJsonObject({{"ClassifierDefinitionFile", "/tmp/x.json"},
                              {"AddedFrameWidth", 64},
                              {"ClassifierDefinition", Document(Statistics(4, 2))}});
    // The JSON has no raster yet, so the call answers S_FALSE; adding one below turns the result
    // into S_OK.
    EXPECT_EQ(S_FALSE, QueryTo<IRasterFunctionArguments2>(fromJson.Get())->FromJSON(json.Get(), nullptr));
    ComPtr<IRasterFunctionArguments2> withRaster = QueryTo<IRasterFunctionArguments2>(fromJson.Get());
    const std::wstring tif = f.folder.File(L"four.tif");
    json->AddString(L"Raster", tif.c_str());
    json->AddLong(L"AddedFrameWidth", -5);
    EXPECT_EQ(S_OK, withRaster->FromJSON(json.Get(), nullptr));
    fromJson->get_AddedFrameWidth(&width);
    // The negative width is passed over without failing the call. Reading 128 also shows that the
    // 64 from the call without a raster did not remain.
    EXPECT_EQ(128, width);
    fromJson->get_ClassifierDefinitionFile(&path);
    // The JSON does contain a file path, but FromJSON does not take it over, so the getter still
    // gives none.
    EXPECT_EQ(nullptr, static_cast<BSTR>(path));
    EXPECT_EQ(S_OK, fromJson->get_ClassifierDefinition(definition.Put()));
    json->AddLong(L"AddedFrameWidth", 64);
    EXPECT_EQ(S_OK, withRaster->FromJSON(json.Get(), nullptr));
    fromJson->get_AddedFrameWidth(&width);
    EXPECT_EQ(64, width);

    // The members are read in their order: the raster, the definition, the second raster, the
    // width (the file path is not asked for).
    std::vector<std::wstring> asked;
    json->AddString(L"Raster2", tif.c_str());
    ComPtr<IJSONObject> logging;
    // The wrapper writes each requested member name into asked through a pointer, so the vector is
    // declared first and outlives it.
    ASSERT_EQ(S_OK, AskedMembers::CreateInstance(IID_IJSONObject, logging.PutVoid(), json.Get(), &asked));
    EXPECT_EQ(S_OK, withRaster->FromJSON(logging.Get(), nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"Raster", L"ClassifierDefinition", L"Raster2", L"AddedFrameWidth"}), asked);

    // A width that cannot be read is passed over: the raster and definition read before it stand.
    json->AddLong(L"AddedFrameWidth", 32);
    std::vector<std::wstring> askedAgain;
    ComPtr<IJSONObject> refusing;
    ASSERT_EQ(S_OK, AskedMembers::CreateInstance(IID_IJSONObject, refusing.PutVoid(), json.Get(), &askedAgain,
                                                 std::wstring(L"AddedFrameWidth")));
    EXPECT_EQ(S_OK, withRaster->FromJSON(refusing.Get(), nullptr));
    fromJson->get_AddedFrameWidth(&width);
    EXPECT_EQ(64, width);
}

TEST(ClassifyFunction, ASavedChainReopensWithTheSamePixels)
{
    // The definition given as a file, and as an object saved with the arguments.
    for (const bool inFile : {true, false}) {
        Fixture f;
        const std::wstring path = f.folder.File(L"definition.json");
        // The file is written in both passes but used in one. When it is used, it has to stay in
        // place until the reopened chain has been read, which the Fixture's lifetime ensures.
        std::ofstream(WideToUtf8(path.c_str(), path.size())) << Document(Statistics(4, 5)).dump();
        auto arguments = Arguments(f.four.Get(), nullptr);
        if (inFile)
            arguments->put_ClassifierDefinitionFile(BString(path.c_str()));
        else
            arguments->putref_ClassifierDefinition(ToJsonObject(Document(Statistics(4, 5))).Get());
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ClassifyFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const auto before = ReadRaster(raster.Get());
        ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"classes.afr", f.folder.Workspace().Get()));
        // Releasing the raster and dataset first makes the reopened chain come from the saved file
        // instead of the objects still open.
        raster.Reset();
        dataset.Reset();
        auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        ASSERT_EQ(S_OK, reopened->OpenFromFile(f.folder.File(L"classes.afr").c_str()));
        ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const auto after = ReadRaster(raster.Get());
        ASSERT_EQ(1u, after.size());
        ExpectPlane(after[0], [&](LONG x, LONG y) { return before[0].At(x, y); });
    }
}

namespace {

// The rows of a table, each as its values' texts from field 1 on.
std::vector<std::vector<std::wstring>> Rows(ITable* table)
{
    std::vector<std::vector<std::wstring>> rows;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Search(nullptr, VARIANT_FALSE, cursor.Put()));
    ComPtr<IRow> row;
    // The cursor test covers a failed Search, which then yields no rows instead of a null call.
    // The loop stops at the first answer other than S_OK.
    while (cursor && cursor->NextRow(row.Put()) == S_OK && row) {
        rows.emplace_back();
        // Field 0 is skipped, so index i of a row here is field i + 1 of the table: Class_name,
        // field 3, is found at index 2.
        for (LONG field = 1; field <= 6; ++field) {
            Variant value, text;
            row->get_Value(field, &value);
            VariantChangeType(&text, &value, 0, VT_BSTR);
            // A value that has no text form becomes "?", which keeps six entries in the row and
            // the columns aligned.
            rows.back().emplace_back(text.vt == VT_BSTR ? text.bstrVal : L"?");
        }
    }
    return rows;
}

// The table hangs on the output description, so the function must have been bound before this is
// called.
ComPtr<ITable> ClassTableOf(IRasterFunction* function)
{
    ComPtr<IRasterInfo> info;
    EXPECT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, QueryTo<IRasterInfo2>(info.Get())->get_AttributeTable(table.Put()));
    return table;
}

}  // namespace

TEST(ClassifyFunction, BindAttachesTheClassTable)
{
    Fixture f;
    Json json = Statistics(4, 3);
    // The second class has no name and a red of 300. The expected rows show its value, 20,
    // standing in as the name, and the colour kept as given, without clamping.
    json["Classes"] = {{{"ClassValue", 10}, {"ClassName", "water"}, {"Red", 0}, {"Green", 0}, {"Blue", 255}},
                       {{"ClassValue", 20}, {"Red", 300}, {"Green", 2}, {"Blue", 3}},
                       {{"ClassValue", 30}, {"ClassName", "forest"}, {"Red", 0}, {"Green", 128}, {"Blue", 0}}};
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(f.four.Get(), &json).Get()));
    ComPtr<ITable> table = ClassTableOf(function.Get());
    ASSERT_TRUE(table);
    LONG field = -1;
    table->FindField(BString(L"Class_name"), &field);
    EXPECT_EQ(3, field);
    const std::vector<std::vector<std::wstring>> expected = {{L"0", L"10", L"water", L"0", L"0", L"255"},
                                                             {L"1", L"20", L"20", L"300", L"2", L"3"},
                                                             {L"2", L"30", L"forest", L"0", L"128", L"0"}};
    EXPECT_EQ(expected, Rows(table.Get()));
    // Each Bind builds a table of its own.
    auto other = Create<IRasterFunction>(CLSID_ClassifyFunction);
    ASSERT_EQ(S_OK, other->Bind(Arguments(f.four.Get(), &json).Get()));
    // The first table is still held here, so the two addresses belong to live objects and cannot
    // match through reuse of memory.
    EXPECT_NE(table.Get(), ClassTableOf(other.Get()).Get());
    EXPECT_EQ(expected, Rows(ClassTableOf(other.Get()).Get()));
}

TEST(ClassifyFunction, EveryPixelJoinsTheRowOfItsClass)
{
    Fixture f;
    // Support vector without support vectors: every decision is 0, every pixel the label 20.
    const Json svm = {{"Classifier", "SupportVector"}, {"RasterIsSegmented", false}, {"NumberBands", 4},
                      {"Classes", ClassesOf({10, 20})}, {"Mins", {0, 0, 0, 0}}, {"Maxs", {1, 1, 1, 1}},
                      {"svm_type", "c_svc"}, {"kernel_type", "linear"}, {"nr_class", 2}, {"total_sv", 0},
                      {"rho", {0.0}}, {"label", {10, 20}}, {"nr_sv", {0, 0}}, {"SV", Json::array()}};
    // Labels 1 and -1: every pixel -1, not the 65535 an unsigned output would make of it.
    Json signedLabels = svm;
    // Classes and labels change together, so the label the pixels carry still has a class to join.
    signedLabels["Classes"] = ClassesOf({1, -1});
    signedLabels["label"] = {1, -1};
    const struct {
        const char* name;
        // A borrowed pointer: the Fixture keeps the rasters alive for the whole test.
        IRasterDataset* input;
        Json definition;
    } cases[] = {
        {"maximum likelihood", f.four.Get(), Statistics(4, 3)},
        {"support vector", f.four.Get(), svm},
        {"support vector of a negative label", f.four.Get(), signedLabels},
        {"random trees", f.two.Get(), RandomTreesDefinition(Gzip(c_smallForest), 2, {3, 7})},
    };
    for (const auto& c : cases) {
        auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
        auto dataset = BindDataset(function.Get(), Arguments(c.input, &c.definition).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put())) << c.name;
        // Sets are used because std::includes needs both ranges sorted.
        std::set<double> pixels, values;
        const std::vector<Plane> planes = ReadRaster(raster.Get());
        for (double value : planes.at(0).values)
            if (!std::isnan(value))
                pixels.insert(value);
        // Index 0 is the table's value field, the one pixels are joined on. Maximum likelihood
        // writes class positions there and the support vector case writes labels, so both must
        // agree with what the classifier emits.
        for (const auto& row : Rows(ClassTableOf(function.Get()).Get()))
            values.insert(std::stod(row.at(0)));
        // An empty set is included in any other, so without this check an output of nothing but
        // NoData would pass.
        EXPECT_FALSE(pixels.empty()) << c.name;
        // Inclusion, not equality: the support vector cases give a single label although their
        // table has two rows.
        EXPECT_TRUE(std::includes(values.begin(), values.end(), pixels.begin(), pixels.end())) << c.name;
    }
}

// A Bind that fails keeps the binding before: the output description and the pixels a dataset
// over the function reads.
TEST(ClassifyFunction, AFailedBindKeepsTheBindingBefore)
{
    Fixture f;
    const Json four = Statistics(4, 3);
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    auto dataset = BindDataset(function.Get(), Arguments(f.four.Get(), &four).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> before = ReadRaster(raster.Get(), 8);
    // Two bands against four features is refused after the input is known, which is where a
    // careless Bind could already have replaced its state.
    ASSERT_EQ(ClassifyFunction::c_bandCountMismatch, function->Bind(Arguments(f.two.Get(), &four).Get()));
    // The description of one band of classes, not the refused input's two bands.
    ComPtr<IRasterInfo> info;
    LONG bands = 0;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    info->get_BandCount(&bands);
    EXPECT_EQ(1, bands);
    // The same raster is read again, not a new one, so this covers clients that hold an output
    // open across a failed Bind.
    const std::vector<Plane> after = ReadRaster(raster.Get(), 8);
    ASSERT_EQ(1u, after.size());
    ExpectPlane(after[0], [&](LONG x, LONG y) { return before[0].At(x, y); });
}
