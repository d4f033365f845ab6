// Every arguments class of the component table: each argument stored through
// IRasterFunctionArguments::PutValue as a hostile value (which skips the typed setter's check),
// then the function bound to those arguments and one block read through a function raster
// dataset. Every step answers a code; none crashes (run under the asan preset as well).
#include "interfaces/classify.h"
#include "interfaces/resampling.h"
#include "interfaces/segment.h"
#include "interfaces/terrain.h"
#include "model/ArgumentTable.h"
#include "runtime/ComponentTable.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/colour/ColourTestSupport.h"
#include "tests/functions/extent/ValueArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace {

struct Hostile {
    const char* says;
    std::function<Variant()> make;
};

Variant Number(double value) { return Variant(value); }

const Hostile c_hostileValues[] = {
    {"-5", [] { return Variant(LONG{-5}, VT_I4); }},
    {"-0.5", [] { return Number(-0.5); }},
    {"NaN", [] { return Number(std::numeric_limits<double>::quiet_NaN()); }},
    {"+huge", [] { return Number(1e300); }},
    {"-huge", [] { return Number(-1e300); }},
    {"+infinity", [] { return Number(std::numeric_limits<double>::infinity()); }},
    {"the largest integer", [] { return Variant(std::numeric_limits<LONG>::max(), VT_I4); }},
    {"a text", [] { return Variant(L"x"); }},
    {"empty", [] { return Variant(); }},
    {"an object of another interface", [] { return Variant(Create<IUnknown>(CLSID_Point).Get()); }},
};

// The rasters every raster argument holds in turn: byte bands of 16 x 16 cells, three of them
// (the functions of colour and of several bands) and one (those of a single band: terrain,
// colormaps).
std::vector<ComPtr<IRasterDataset>> SmallRasters(const TestFolder& folder)
{
    std::vector<ComPtr<IRasterDataset>> rasters;
    for (const auto& [name, bands] : {std::pair{L"three", 3}, std::pair{L"one", 1}})
        rasters.push_back(CreateFilledDataset(
            folder,
            TiffSpec{name, 16, 16, bands, PT_UCHAR, 0, 0, 10, std::nullopt,
                     [](LONG b, LONG x, LONG y) { return (b * 31 + x * 7 + y * 3) % 200; }},
            L"MEM"));
    return rasters;
}

// A value a class cannot bind without (a hostile value stored under its name replaces it).
struct Companion {
    const wchar_t* className;
    const wchar_t* name;
    std::function<Variant()> make;
};

Variant TwoColours() { return Variant(colour_test::MakeColormap({0xFF0000FF, 0xFF00FF00}).Get()); }

const Companion c_companions[] = {
    {L"ColormapFunctionArguments", L"Colormap", TwoColours},
    {L"ShadedReliefFunctionArguments", L"Colormap", TwoColours},
    {L"TrendFunctionArguments", L"PlaneParameters",
     [] { return Variant(extent_test::Doubles(std::vector<double>(15, 0.5)).Get()); }},
    {L"FootprintFunctionArguments", L"IncludedRanges", [] { return Variant(extent_test::Doubles({0, 100}).Get()); }},
    {L"VectorFieldFunctionArguments", L"InputDataType", [] { return Variant(L"Vector-UV"); }},
    {L"ReprojectFunctionArguments", L"SpatialReference", [] { return Variant(SpatialReferenceOf(32633).Get()); }},
    {L"ClipFunctionArguments", L"ClippingGeometry",
     [] {
         auto box = Create<IEnvelope>(CLSID_Envelope);
         box->PutCoords(20, 20, 100, 100);
         return Variant(box.Get());
     }},
};

// What the walk needs of an arguments class: the function it is for, the names that take the
// raster, the names that take an array of rasters, the other names, and the companions it needs.
struct ArgumentsShape {
    const CLSID* function;
    std::vector<std::wstring> raster, rasters, others;
    std::vector<const Companion*> companions;
};

// The arguments classes not declared as a table: each lists no names until they are set, so the
// names are written out here, rasters first ("Rasters" alone takes an array of rasters).
struct UntabledClass {
    const wchar_t* className;
    const wchar_t* function;
    std::vector<std::wstring> raster;
    std::vector<std::wstring> others;
};

std::vector<std::wstring> Joined(std::vector<std::wstring> names, const std::vector<std::wstring>& more)
{
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

const std::vector<UntabledClass>& Untabled()
{
    static const std::vector<UntabledClass> classes = {
        {L"PythonAdapterFunctionArguments", L"PythonAdapterFunction", {},
         {L"AllowQuickOpen", L"ClassName", L"PythonModule"}},
    };
    return classes;
}

const CLSID* ClsidNamed(std::wstring_view className)
{
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry)
        if (className == entry->className)
            return entry->clsid;
    return nullptr;
}

// The names a default-made instance lists of itself.
std::vector<std::wstring> ListedNames(IRasterFunctionArguments* arguments)
{
    std::vector<std::wstring> names;
    ComPtr<IStringArray> listed;
    LONG count = 0;
    if (SUCCEEDED(arguments->get_Names(listed.Put())) && listed)
        listed->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        if (SUCCEEDED(listed->get_Element(i, &name)) && name)
            names.emplace_back(name);
        SysFreeString(name);
    }
    return names;
}

// A raster after the first (a second input, a DEM) holds the raster and is walked with the
// hostile values as well.
ArgumentsShape ShapeOfTable(const ArgumentRowsOwner& table)
{
    ArgumentsShape shape{&table.FunctionClsid(), {}, {}, {}, {}};
    for (const ArgumentRow& row : table.ArgumentRows()) {
        if (row.kind == ArgumentKind::Raster && !shape.raster.empty())
            shape.others.emplace_back(row.name);
        auto& names = row.kind == ArgumentKind::Raster    ? shape.raster
                      : row.kind == ArgumentKind::Rasters ? shape.rasters
                                                          : shape.others;
        names.emplace_back(row.name);
    }
    return shape;
}

std::vector<const Companion*> CompanionsOf(std::wstring_view className)
{
    std::vector<const Companion*> companions;
    for (const Companion& companion : c_companions)
        if (companion.className == className)
            companions.push_back(&companion);
    return companions;
}

// The shape of the arguments class of the entry; nothing for one this walk does not know.
std::optional<ArgumentsShape> ShapeOf(const ComponentEntry& entry, IRasterFunctionArguments* arguments)
{
    if (const auto* table = dynamic_cast<const ArgumentRowsOwner*>(arguments)) {
        ArgumentsShape shape = ShapeOfTable(*table);
        shape.companions = CompanionsOf(entry.className);
        return shape;
    }
    for (const UntabledClass& untabled : Untabled()) {
        if (std::wstring_view(entry.className) != untabled.className)
            continue;
        ArgumentsShape shape{ClsidNamed(untabled.function), {}, {}, Joined(untabled.others, ListedNames(arguments)),
                             CompanionsOf(untabled.className)};
        for (const std::wstring& name : untabled.raster)
            (name == L"Rasters" ? shape.rasters : shape.raster).push_back(name);
        return shape;
    }
    return std::nullopt;
}

// New arguments of the class with every raster argument given the raster, and its companions.
ComPtr<IRasterFunctionArguments> WithRasters(const CLSID& clsid, const ArgumentsShape& shape, IRasterDataset* raster)
{
    auto arguments = Create<IRasterFunctionArguments>(clsid);
    for (const Companion* companion : shape.companions)
        arguments->PutValue(companion->name, companion->make());
    for (const std::wstring& name : shape.raster)
        arguments->PutValue(name.c_str(), Variant(raster));
    for (const std::wstring& name : shape.rasters) {
        auto rasters = Create<IArray>(CLSID_Array);
        rasters->Add(raster);
        rasters->Add(raster);
        arguments->PutValue(name.c_str(), Variant(rasters.Get()));
    }
    return arguments;
}

// Binds a new function of the class to arguments and, when that succeeds, reads the block at the
// origin of the output; the answers of both.
std::pair<HRESULT, HRESULT> BindAndRead(const CLSID& function, IRasterFunctionArguments* arguments)
{
    auto bound = Create<IRasterFunction>(function);
    const HRESULT bind = bound->Bind(arguments);
    if (FAILED(bind))
        return {bind, E_ABORT};
    auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    ComPtr<IRaster> raster;
    HRESULT read = dataset->Init(bound.Get(), arguments);
    if (SUCCEEDED(read))
        read = dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    if (FAILED(read))
        return {bind, read};
    auto size = Create<IPnt>(CLSID_Pnt);
    auto origin = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(8, 8);
    origin->SetCoords(0, 0);
    ComPtr<IPixelBlock> block;
    read = raster->CreatePixelBlock(size.Get(), block.Put());
    return {bind, SUCCEEDED(read) ? raster->Read(origin.Get(), block.Get()) : read};
}

TEST(ArgumentsHostileValues, BindAndReadAnswerACodeForEveryHostileValueOfEveryArgument)
{
    TestFolder folder;
    const auto rasters = SmallRasters(folder);
    ASSERT_TRUE(rasters[0] && rasters[1]);
    int classes = 0;
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        auto arguments = QueryTo<IRasterFunctionArguments>(Create<IUnknown>(*entry->clsid).Get());
        // The template's arguments hold whatever the template names and serve no single function.
        if (!arguments || *entry->clsid == CLSID_RasterFunctionTemplateArguments)
            continue;
        const std::optional<ArgumentsShape> shape = ShapeOf(*entry, arguments.Get());
        const std::string className = testing::PrintToString(std::wstring(entry->className));
        ASSERT_TRUE(shape && shape->function) << className << " is an arguments class the walk does not know";
        ++classes;
        for (const std::wstring& name : shape->others) {
            for (const auto& raster : rasters) {
                for (const Hostile& value : c_hostileValues) {
                    SCOPED_TRACE(className + " " + testing::PrintToString(name) + " = " + value.says);
                    auto hostile = WithRasters(*entry->clsid, *shape, raster.Get());
                    ASSERT_EQ(S_OK, hostile->PutValue(name.c_str(), value.make()));
                    const auto [bind, read] = BindAndRead(*shape->function, hostile.Get());
                    EXPECT_TRUE(bind == S_OK || FAILED(bind)) << std::hex << bind;
                    EXPECT_TRUE(read == S_OK || FAILED(read)) << std::hex << read;
                }
            }
        }
    }
    EXPECT_GT(classes, 55) << "every arguments class is found through the component table";
}

// A value a number argument's getter refuses, with what it is.
struct Refused {
    std::string says;
    Variant value;
};

// The values the getter of row refuses: a text; for an integer one beyond 32 bits; and of the
// candidates below those it refuses (integers stored as integers, numbers as doubles).
std::vector<Refused> RefusedValues(const ArgumentRow& row)
{
    const bool integer = row.kind == ArgumentKind::Integer;
    std::vector<Refused> refused = {{"a text that is no number", Variant(L"abc")}};
    if (integer)
        refused.push_back({"beyond 32 bits", Number(1e12)});
    const double nan = std::numeric_limits<double>::quiet_NaN(), infinity = std::numeric_limits<double>::infinity();
    for (const double candidate : {-1e300, -91.0, -7.0, -0.5, 0.0, 0.5, 361.0, 1e300, nan, infinity, -infinity}) {
        const bool whole = std::isfinite(candidate) && candidate == std::trunc(candidate) && std::fabs(candidate) < 1e9;
        if (HandsOut(row, candidate) || (integer && !whole))
            continue;
        refused.push_back({testing::PrintToString(candidate),
                           integer ? Variant(static_cast<LONG>(candidate), VT_I4) : Number(candidate)});
    }
    return refused;
}

// A raster over which the class's arguments bind as they are made for the walk; NULL when none.
IRasterDataset* RasterTheClassBindsOver(const ComponentEntry& entry, const ArgumentsShape& shape,
                                        const std::vector<ComPtr<IRasterDataset>>& rasters)
{
    for (const auto& raster : rasters)
        if (Create<IRasterFunction>(*shape.function)->Bind(WithRasters(*entry.clsid, shape, raster.Get()).Get()) ==
            S_OK)
            return raster.Get();
    return nullptr;
}

// Every number argument of every arguments class declared as a table: a value its getter would
// refuse, stored through PutValue past the setter, makes Bind fail with E_INVALIDARG where the
// same arguments without it bind. No function binds on the getter's default in its place. The
// arguments are handed in as a client holds them: as their identity.
TEST(ArgumentsHostileValues, BindRefusesEveryStoredNumberItsGetterRefuses)
{
    TestFolder folder;
    const auto rasters = SmallRasters(folder);
    int classes = 0;
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        auto arguments = QueryTo<IRasterFunctionArguments>(Create<IUnknown>(*entry->clsid).Get());
        const auto* table = dynamic_cast<const ArgumentRowsOwner*>(arguments.Get());
        if (!table || *entry->clsid == CLSID_RasterFunctionTemplateArguments)
            continue;
        const ArgumentsShape shape = *ShapeOf(*entry, arguments.Get());
        IRasterDataset* raster = RasterTheClassBindsOver(*entry, shape, rasters);
        if (!raster)
            continue;
        ++classes;
        const std::string className = testing::PrintToString(std::wstring(entry->className));
        for (const ArgumentRow& row : table->ArgumentRows()) {
            if (row.kind != ArgumentKind::Number && row.kind != ArgumentKind::Integer)
                continue;
            for (const Refused& refused : RefusedValues(row)) {
                SCOPED_TRACE(className + " " + testing::PrintToString(std::wstring(row.name)) + " = " + refused.says);
                auto hostile = WithRasters(*entry->clsid, shape, raster);
                ASSERT_EQ(S_OK, hostile->PutValue(row.name, refused.value));
                EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(*shape.function)->Bind(hostile.As<IUnknown>().Get()));
            }
        }
    }
    EXPECT_GT(classes, 40) << "the classes that bind over a small raster are walked";
}

// What a typed getter answers for a value its setter refuses, stored some other way: E_INVALIDARG
// and the default, never the value.
TEST(ArgumentsHostileValues, AGetterNeverHandsOutAValueItsSetterRefuses)
{
    struct Case {
        const char* says;
        CLSID clsid;
        const wchar_t* name;
        Variant value;
        std::function<HRESULT(IUnknown*, double*)> get;
        double fallback;
    };
    const auto frameWidth = [](auto* typed, double* value) {
        LONG width = 0;
        const HRESULT hr = typed->get_AddedFrameWidth(&width);
        *value = width;
        return hr;
    };
    const auto meanShift = [](auto get) {
        return [get](IUnknown* object, double* value) {
            return get(QueryTo<ISegmentMeanShiftFunctionArguments>(object).Get(), value);
        };
    };
    // A number getter of interface I, taken from the object.
    const auto number = []<class I>(HRESULT (I::*get)(double*)) {
        return [get](IUnknown* object, double* value) { return (QueryTo<I>(object).Get()->*get)(value); };
    };
    const Case cases[] = {
        {"slope: a z factor of NaN", CLSID_SlopeFunctionArguments, L"ZFactor",
         Variant(std::numeric_limits<double>::quiet_NaN()), number(&ISlopeFunctionArguments::get_ZFactor), 1.0},
        {"slope: a negative pixel size power", CLSID_SlopeFunctionArguments, L"PSPower", Variant(-2.0),
         number(&ISlopeScalingArguments::get_PixelSizePower), 0.664},
        {"hillshade: an azimuth beyond the compass", CLSID_HillshadeFunctionArguments, L"Azimuth", Variant(1e300),
         number(&IHillshadeFunctionArguments::get_Azimuth), 315.0},
        {"hillshade: an altitude below the horizon's bottom", CLSID_HillshadeFunctionArguments, L"Altitude",
         Variant(LONG{-91}, VT_I4), number(&IHillshadeFunctionArguments::get_Altitude), 45.0},
        {"geometric: a negative z factor", CLSID_GeometricFunctionArguments, L"ZFactor", Variant(LONG{-5}, VT_I4),
         number(&IGeometricFunctionArguments::get_ZFactor), 1.0},
        {"curvature: a negative z factor", CLSID_CurvatureFunctionArguments, L"ZFactor", Variant(-0.5),
         number(&ICurvatureFunctionArguments::get_ZFactor), 1.0},
        {"classify: a negative frame width", CLSID_ClassifyFunctionArguments, L"AddedFrameWidth", Variant(-5.0),
         [&](IUnknown* o, double* v) { return frameWidth(QueryTo<IClassifyFunctionArguments>(o).Get(), v); }, 128},
        {"segment to index: a negative frame width", CLSID_SegmentToIndexFunctionArguments, L"AddedFrameWidth",
         Variant(LONG{-5}, VT_I4),
         [&](IUnknown* o, double* v) { return frameWidth(QueryTo<ISegmentToIndexFunctionArguments>(o).Get(), v); },
         128},
        {"mean shift: a frame width beyond 32 bits", CLSID_SegmentMeanShiftFunctionArguments, L"AddedFrameWidth",
         Variant(1e12), meanShift(frameWidth), 128},
        {"mean shift: a spectral radius of NaN", CLSID_SegmentMeanShiftFunctionArguments, L"SpectralRadius",
         Variant(std::numeric_limits<double>::quiet_NaN()),
         meanShift([](ISegmentMeanShiftFunctionArguments* a, double* v) { return a->get_SpectralRadius(v); }), 6.5},
        {"mean shift: a spatial radius of 0", CLSID_SegmentMeanShiftFunctionArguments, L"SpatialRadius",
         Variant(LONG{0}, VT_I4), meanShift([](ISegmentMeanShiftFunctionArguments* a, double* v) {
             LONG radius = 0;
             const HRESULT hr = a->get_SpatialRadius(&radius);
             *v = radius;
             return hr;
         }),
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = Create<IRasterFunctionArguments>(c.clsid);
        ASSERT_EQ(S_OK, arguments->PutValue(c.name, c.value));
        double value = 0;
        EXPECT_EQ(E_INVALIDARG, c.get(arguments.Get(), &value));
        EXPECT_EQ(c.fallback, value);
    }
}

}  // namespace
