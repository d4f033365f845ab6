// A caller's block that answers IPixelBlock alone lends no planes to write into: every function,
// bound to a small input as a user binds it, refuses it with E_POINTER, after the query's debug
// line where the function reports a plain refusal; one that has its input read into the block
// first answers that read's refusal. A function that went on with the missing interface would
// write through no planes, or report an unwritten block as read.
#include "interfaces/function.h"
#include "interfaces/local.h"
#include "interfaces/rasterize.h"
#include "interfaces/uniquevalues.h"
#include "interfaces/values.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/extent/ValueArrays.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"
#include "tests/functions/tables/GeoPackageFeatures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using extent_test::Doubles;
using extent_test::Texts;

// What a row puts into the arguments besides the input, given the input dataset and its file.
using PlanelessSetUp = std::function<void(IRasterFunctionArguments*, IUnknown*, const std::wstring&)>;

// One function's case. Rows are filled by position, so a new field belongs at the end, and a row
// that gives its answer has to give line before it. Selection ends in c_quiet, E_INVALIDARG: no
// debug line and the input read's failure. RasterizeFeatureClass ends in c_quiet alone and keeps
// E_POINTER. The two class identifiers are references, so they must name objects that outlive the
// table.
struct PlanelessRow {
    const char* name;
    const CLSID& function;
    const CLSID& arguments;
    const wchar_t* rasterName;  // the argument the input goes to; nullptr: the row puts it itself
    // May be empty, as in the rows that give {}; the test checks it before calling. It runs after
    // the input has been put under rasterName.
    PlanelessSetUp configure;
    // Whether the refusal writes the query's debug line (some functions keep a plain refusal quiet).
    bool line = true;
    // What the Read answers: E_POINTER for the refusal; a function that has its input read into
    // the caller's block first answers that read's failure unchanged (the platform raster refuses
    // a block without planes as an invalid argument).
    HRESULT answer = E_POINTER;
};

// GoogleTest finds this by the argument's type and prints the row's name in messages, in place of
// a dump of its bytes.
void PrintTo(const PlanelessRow& row, std::ostream* out) { *out << row.name; }

// Gives the bare false for PlanelessRow::line a readable name in the table.
constexpr bool c_quiet = false;

// ASSERT_EQ needs a function returning void and leaves only this one. A refused value is therefore
// recorded as a failure under the argument's name, while the calling row and the test carry on.
void PutArgument(IRasterFunctionArguments* arguments, const wchar_t* name, const Variant& value)
{
    ASSERT_EQ(S_OK, arguments->PutValue(name, value)) << Narrow(name);
}

// The parameter type turns a pointer to any derived interface into IUnknown* first, so the same
// Variant constructor is chosen whatever interface the caller holds.
Variant ObjectValue(IUnknown* object) { return Variant(object); }

// Keeps the order given and may hold one object more than once, as the ArgStatistics row needs.
ComPtr<IArray> RasterArray(std::initializer_list<IUnknown*> elements)
{
    auto array = Create<IArray>(CLSID_Array);
    for (IUnknown* element : elements)
        array->Add(element);
    return array;
}

// Values are added through the double interface, and the same set is handed back through the
// general one.
ComPtr<IUniqueValues> UniqueValuesOf(const std::vector<double>& values)
{
    auto set = Create<IUniqueDoubleValues>(CLSID_UniqueValues);
    for (double value : values)
        set->AddDouble(value);
    return set.As<IUniqueValues>();
}

const PlanelessRow c_planelessRows[] = {
    {"Selection", CLSID_SelectionFunction, CLSID_SelectionFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         PutArgument(a, L"UniqueValues", ObjectValue(UniqueValuesOf({3, 7}).Get()));
     },
     c_quiet, E_INVALIDARG},
    {"Remap", CLSID_RemapFunction, CLSID_RemapFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         // Two bounds make one range for the one output value, and 0 to 100 takes in every value
         // the test writes to its input.
         PutArgument(a, L"InputRanges", ObjectValue(Doubles({0, 100}).Get()));
         PutArgument(a, L"OutputValues", ObjectValue(Doubles({1}).Get()));
     }},
    {"Stretch", CLSID_StretchFunction, CLSID_StretchFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         PutArgument(a, L"StretchType", Variant(5, VT_I4));
         PutArgument(a, L"Min", Variant(0.0));
         PutArgument(a, L"Max", Variant(255.0));
     }},
    {"NDVI", CLSID_NDVIFunction, CLSID_NDVIFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         // Both band numbers exist in the three-band input; a test input with fewer bands would
         // have to keep two for this row.
         PutArgument(a, L"VisibleBandID", Variant(0, VT_I4));
         PutArgument(a, L"InfraredBandID", Variant(1, VT_I4));
     }},
    {"BandArithmetic", CLSID_BandArithmeticFunction, CLSID_BandArithmeticFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         PutArgument(a, L"Method", Variant(1, VT_I4));
         PutArgument(a, L"BandIndexes", Variant(L"2 1"));
     }},
    {"Mask", CLSID_MaskFunction, CLSID_MaskFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         PutArgument(a, L"NoDataValues", ObjectValue(Texts({L"5"}).Get()));
     },
     c_quiet, E_INVALIDARG},
    {"Footprint", CLSID_FootprintFunction, CLSID_FootprintFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         PutArgument(a, L"IncludedRanges", ObjectValue(Doubles({0, 255}).Get()));
     }},
    {"ExcludedArea", CLSID_ExcludedAreaFunction, CLSID_ExcludedAreaFunctionArguments, L"Raster", {}, c_quiet,
     E_INVALIDARG},
    {"Arithmetic", CLSID_ArithmeticFunction, CLSID_ArithmeticFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown* input, const std::wstring&) {
         // Using the input as its own second operand guarantees that both have the same size,
         // bands and pixel type.
         PutArgument(a, L"Raster2", ObjectValue(input));
         PutArgument(a, L"Operation", Variant(1, VT_I4));
     }},
    {"Constant", CLSID_ConstantFunction, CLSID_ConstantFunctionArguments, nullptr,
     [](IRasterFunctionArguments* a, IUnknown* input, const std::wstring&) {
         // These arguments are initialised with a raster, not with the dataset the other rows put,
         // so rasterName is null and the row makes the raster itself.
         ComPtr<IRaster> grid;
         ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(input)->CreateFullRaster(grid.Put()));
         ASSERT_EQ(S_OK, QueryTo<IConstantFunctionArguments2>(a)->Init(grid.Get(), Variant(7.0)));
     }},
    {"ArgStatistics", CLSID_ArgStatisticsFunction, CLSID_ArgStatisticsFunctionArguments, nullptr,
     [](IRasterFunctionArguments* a, IUnknown* input, const std::wstring&) {
         // The list names the input twice, so the function has two rasters to compare without a
         // second file.
         PutArgument(a, L"Rasters", ObjectValue(RasterArray({input, input}).Get()));
     }},
    {"MergeRasters", CLSID_MergeRastersFunction, CLSID_MergeRastersFunctionArguments, nullptr,
     [](IRasterFunctionArguments* a, IUnknown* input, const std::wstring&) {
         PutArgument(a, L"Rasters", ObjectValue(RasterArray({input}).Get()));
     }},
    {"Mosaic", CLSID_MosaicFunction, CLSID_MosaicFunctionArguments, nullptr,
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring& path) {
         // The footprint must match the file: 8 columns and 6 rows of 10 units give 80 by 60 from
         // the origin. A change to the size or cell size of the test's input has to be repeated
         // here and in the polygon of the RasterizeFeatureClass row.
         auto catalog = MakeCatalog({{.footprint = {0, 0, 80, 60}, .lowPS = 10, .path = path}},
                                    SpatialReferenceOf(32633).Get());
         ASSERT_EQ(S_OK, QueryTo<IMosaicFunctionArguments2>(a)->putref_Catalog(catalog.Get()));
     }},
    {"SegmentMeanShift", CLSID_SegmentMeanShiftFunction, CLSID_SegmentMeanShiftFunctionArguments, L"Raster", {}},
    {"SegmentToIndex", CLSID_SegmentToIndexFunction, CLSID_SegmentToIndexFunctionArguments, L"Raster", {}},
    {"BufferedRaster", CLSID_BufferedRasterFunction, CLSID_BufferedRasterFunctionArguments, L"Raster", {}},
    {"RasterizeFeatureClass", CLSID_RasterizeFeatureClassFunction, CLSID_RasterizeFeatureClassFunctionArguments,
     L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring& path) {
         // The package lands beside the input as in.tif.gpkg, inside the test's own folder.
         const std::string package = Narrow(path) + ".gpkg";
         geopackage_features::WriteLayer(package, "areas", wkbPolygon, 32633,
                                         {{"POLYGON ((0 0, 80 0, 80 60, 0 60, 0 0))", 1}});
         auto features = geopackage_features::LoadFeatureClass(package, "areas", 32633);
         auto typed = QueryTo<IRasterizeFeatureClassFunctionArguments2>(a);
         typed->putref_FeatureClass(features.Get());
         typed->put_ClassIndexField(BString(L"cls"));
     },
     c_quiet},
    {"Grayscale", CLSID_GrayscaleFunction, CLSID_GrayscaleFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         // One parameter for each of the input's three bands.
         PutArgument(a, L"ConversionParameters", ObjectValue(Doubles({1, 1, 1}).Get()));
     }},
    {"Resample", CLSID_ResampleFunction, CLSID_ResampleFunctionArguments, L"Raster",
     [](IRasterFunctionArguments* a, IUnknown*, const std::wstring&) {
         PutArgument(a, L"ResamplingType", Variant(RSP_Average, VT_I4));
     }},
};

class CallerBlockWithoutPlanes : public testing::TestWithParam<PlanelessRow> {};

TEST_P(CallerBlockWithoutPlanes, IsRefused)
{
    const PlanelessRow& row = GetParam();
    // Declared before the objects that open files in it, so it is destroyed after they have let go
    // of them.
    TestFolder folder;
    // With indexes counted from 0, values run from 1 to 1 + 2 + 7 + 40 = 50, which fits PT_UCHAR
    // and leaves no cell at 0.
    WriteGeoTiff(folder, {L"in.tif", 8, 6, 3, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG b, LONG x, LONG y) { return 1 + b + x + 8 * y; }});
    auto input = OpenGeoTiff(folder, L"in.tif");
    auto arguments = Create<IRasterFunctionArguments>(row.arguments);
    auto function = Create<IRasterFunction>(row.function);
    ASSERT_TRUE(arguments && function);
    if (row.rasterName)
        PutArgument(arguments.Get(), row.rasterName, ObjectValue(input.Get()));
    if (row.configure)
        row.configure(arguments.Get(), input.Get(), folder.File(L"in.tif"));
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Blocks are shaped after the bound output, not the input, because a function may change the
    // band count or pixel type: NDVI makes one band from two.
    LONG planes = 0;
    ASSERT_EQ(S_OK, raster.As<IRasterBandCollection>()->get_Count(&planes));
    rstPixelType type = PT_UNKNOWN;
    ASSERT_EQ(S_OK, raster.As<IRasterProps>()->get_PixelType(&type));
    // The block a plain read asks for is read: the refusal is the planeless block's alone.
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    // Four by three cells from 0, 0 stay within the input's 8 by 6. The planeless block below
    // repeats this shape, position and type, so the missing planes are the only difference between
    // the two reads.
    auto block = MakeBlock(planes, 4, 3, type);
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));

    auto planeless = MakeBlockWithoutPlanes(planes, 4, 3, type);
    // No row expects S_OK, so a Read that never ran could not pass for a refusal.
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = function->Read(topLeft.Get(), raster.Get(), planeless.Get()); });
    EXPECT_EQ(row.answer, hr);
    // The whole list is compared, so a quiet row fails on any captured line and the others fail on
    // a missing, different or additional one.
    const auto expected = row.line ? std::vector<std::wstring>{QueryFailedLine(IID_IPixelBlock3, E_NOINTERFACE)}
                                   : std::vector<std::wstring>{};
    EXPECT_EQ(expected, lines);
}

// The row's name ends the test's name, as in Functions/CallerBlockWithoutPlanes.IsRefused/Remap.
// It must be unique in the table and hold only letters, digits and underscores, or GoogleTest
// rejects it.
INSTANTIATE_TEST_SUITE_P(Functions, CallerBlockWithoutPlanes, testing::ValuesIn(c_planelessRows),
                         [](const testing::TestParamInfo<PlanelessRow>& info) { return std::string(info.param.name); });

}  // namespace
