// What Resolve makes of a variable stored in an argument, for the arguments classes whose argument
// is resolved otherwise than its neighbours would suggest: an argument their class leaves to the
// caller stays a variable, and a number resolves as a number even where a raster sits beside it;
// and the order in which a class looks up its variables and asks for its JSON members.
// The arguments are made by ProgID and handed on as the identity a client holds.
#include "interfaces/function.h"
#include "interfaces/json.h"
#include "interfaces/resampling.h"
#include "interfaces/values.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/AskedMembers.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A variable named after the argument, holding value.
ComPtr<IUnknown> VariableHolding(const wchar_t* name, const Variant& value)
{
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    EXPECT_EQ(S_OK, variable->put_Name(name));
    EXPECT_EQ(S_OK, variable->put_Value(value));
    return IdentityOf(variable);
}

struct ResolveCase {
    const char* says;
    const wchar_t* arguments;  // the class, by its ProgID's class name
    const wchar_t* name;
    Variant held;  // the variable's value
    // What the argument holds after Resolve: VT_EMPTY for the variable itself, VT_BSTR for the
    // variable's text, else a number of this type.
    VARTYPE resolvedType;
    double resolvedValue;
};

const ResolveCase c_resolveCases[] = {
    {"the raster info function's caching flag is the caller's, not the row's", L"RasterInfoFunctionArguments",
     L"Caching", Variant(true), VT_EMPTY, 0},
    {"a downsample method held as a number stays in its variable", L"DownsampleFunctionArguments",
     L"ResamplingMethod", Variant(2, VT_I4), VT_EMPTY, 0},
    {"a downsample scale factor given as text stays text", L"DownsampleFunctionArguments",
     L"StopBlurAllAtScaleFactor", Variant(L"4.5"), VT_BSTR, 0},
    {"an arg-statistics bound held as a number stays in its variable", L"ArgStatisticsFunctionArguments",
     L"MaxValue", Variant(9.0), VT_EMPTY, 0},
    {"an arg-statistics bound given as text stays text", L"ArgStatisticsFunctionArguments", L"MinValue",
     Variant(L"3"), VT_BSTR, 0},
    {"an arg-statistics class given as text stays text", L"ArgStatisticsFunctionArguments", L"UndefinedClass",
     Variant(L"7"), VT_BSTR, 0},
    {"the arg-statistics type, which is not resolved", L"ArgStatisticsFunctionArguments", L"ArgStatisticsType",
     Variant(L"1"), VT_EMPTY, 0},
};

TEST(ArgumentsResolve, EachArgumentResolvesAsItsClassResolvesIt)
{
    for (const ResolveCase& c : c_resolveCases) {
        SCOPED_TRACE(c.says);
        const ComPtr<IUnknown> arguments = CreateByProgID(c.arguments);
        const auto values = arguments.As<IRasterFunctionArguments>();
        const ComPtr<IUnknown> variable = VariableHolding(c.name, c.held);
        ASSERT_EQ(S_OK, values->PutValue(c.name, Variant(variable.Get())));
        values->Resolve(nullptr, nullptr);
        Variant resolved;
        ASSERT_EQ(S_OK, values->GetValue(c.name, &resolved));
        if (c.resolvedType == VT_EMPTY) {
            ASSERT_EQ(VT_UNKNOWN, resolved.vt);
            EXPECT_EQ(variable.Get(), IdentityOf(resolved.punkVal).Get());
            continue;
        }
        ASSERT_EQ(c.resolvedType, resolved.vt);
        if (c.resolvedType == VT_BSTR) {
            EXPECT_STREQ(c.held.bstrVal, resolved.bstrVal);
            continue;
        }
        EXPECT_EQ(c.resolvedValue, c.resolvedType == VT_I4 ? resolved.lVal : resolved.dblVal);
    }
}

// A variable holding the list of rasters stays in the arguments: the list is read through it.
TEST(ArgumentsResolve, AListOfRastersHeldByAVariableStaysInTheVariable)
{
    const ComPtr<IUnknown> arguments = CreateByProgID(L"ArgStatisticsFunctionArguments");
    const auto values = arguments.As<IRasterFunctionArguments>();
    const ComPtr<IUnknown> list = IdentityOf(Create<IArray>(CLSID_Array));
    const ComPtr<IUnknown> variable = VariableHolding(L"Rasters", Variant(list.Get()));
    ASSERT_EQ(S_OK, values->PutValue(L"Rasters", Variant(variable.Get())));
    EXPECT_EQ(S_OK, values->Resolve(nullptr, nullptr));
    Variant resolved;
    ASSERT_EQ(S_OK, values->GetValue(L"Rasters", &resolved));
    ASSERT_EQ(VT_UNKNOWN, resolved.vt);
    EXPECT_EQ(IdentityOf(variable.Get()).Get(), IdentityOf(resolved.punkVal).Get());
}

// A template's arguments whose variable takes its value from the caller's properties, or holds it,
// bind after Resolve with the value the variable took.
TEST(ArgumentsResolve, ResolvedVariablesBind)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"one.tif", 1, 1, 1, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    const ComPtr<IUnknown> raster = IdentityOf(OpenGeoTiff(folder, L"one.tif"));
    auto list = Create<IArray>(CLSID_Array);
    ASSERT_EQ(S_OK, list->Add(raster.Get()));
    // The argument's value through the class's getter; NULL for the rasters.
    using Getter = double (*)(IUnknown*);
    auto method = [](IUnknown* arguments) {
        rstResamplingTypes value = RSP_NearestNeighbor;
        EXPECT_EQ(S_OK, QueryTo<IDownsampleFunctionArguments>(arguments)->get_ResamplingMethod(&value));
        return static_cast<double>(value);
    };
    auto startBlur = [](IUnknown* arguments) {
        double value = 0;
        EXPECT_EQ(S_OK, QueryTo<IDownsampleFunctionArguments>(arguments)->get_StartBlurAtScaleFactor(&value));
        return value;
    };
    struct Case {
        const char* says;
        CLSID arguments, function;
        const wchar_t* name;
        Variant value;
        bool fromProperties;  // else the variable holds the value
        Getter get;
        double expected;
    };
    const Case cases[] = {
        {"a downsample method from the properties", CLSID_DownsampleFunctionArguments, CLSID_DownsampleFunction,
         L"ResamplingMethod", Variant(2, VT_I4), true, method, 2},
        {"a downsample method held as text", CLSID_DownsampleFunctionArguments, CLSID_DownsampleFunction,
         L"ResamplingMethod", Variant(L"2"), false, method, 2},
        {"a downsample scale factor from the properties", CLSID_DownsampleFunctionArguments, CLSID_DownsampleFunction,
         L"StartBlurAtScaleFactor", Variant(2.5), true, startBlur, 2.5},
        {"a downsample scale factor held as text", CLSID_DownsampleFunctionArguments, CLSID_DownsampleFunction,
         L"StartBlurAtScaleFactor", Variant(L"2.5"), false, startBlur, 2.5},
        {"arg-statistics rasters from the properties", CLSID_ArgStatisticsFunctionArguments,
         CLSID_ArgStatisticsFunction, L"Rasters", Variant(IdentityOf(list).Get()), true, nullptr, 0},
        {"arg-statistics rasters held by the variable", CLSID_ArgStatisticsFunctionArguments,
         CLSID_ArgStatisticsFunction, L"Rasters", Variant(IdentityOf(list).Get()), false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto values = Create<IRasterFunctionArguments>(c.arguments);
        if (c.function == CLSID_DownsampleFunction) {
            ASSERT_EQ(S_OK, values->PutValue(L"Raster", Variant(raster.Get())));
        }
        const ComPtr<IUnknown> variable = VariableHolding(c.name, c.fromProperties ? Variant() : c.value);
        ASSERT_EQ(S_OK, values->PutValue(c.name, Variant(variable.Get())));
        auto properties = Create<IPropertySet>(CLSID_PropertySet);
        if (c.fromProperties) {
            ASSERT_EQ(S_OK, properties->SetProperty(c.name, c.value));
        }
        EXPECT_EQ(S_OK, values->Resolve(nullptr, properties.Get()));
        EXPECT_EQ(S_OK, Create<IRasterFunction>(c.function)->Bind(IdentityOf(values).Get()));
        if (c.get) {
            EXPECT_EQ(c.expected, c.get(IdentityOf(values).Get()));
        }
    }
}

// A caller's property set that holds nothing and notes each name looked up in it.
struct LookupLog : IPropertySet {
    std::vector<std::wstring> names;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = iid == IID_IUnknown || iid == IID_IPropertySet ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT get_Count(LONG* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override
    {
        names.emplace_back(name);
        VariantInit(value);
        return S_FALSE;
    }
    HRESULT GetProperties(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetAllProperties(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetProperty(LPCWSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT SetProperties(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT IsEqual(IPropertySet*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT RemoveProperty(LPCWSTR) override { return E_NOTIMPL; }
};

// A class and the argument names in the order it asks for them.
struct OrderCase {
    const char* says;
    CLSID arguments;
    std::vector<std::wstring> order;
};

// The caller's properties see the variables looked up in the order the class resolves its
// arguments, whatever the order they were stored in.
TEST(ArgumentsResolve, VariablesAreLookedUpInTheClassesOrder)
{
    const OrderCase cases[] = {
        {"hillshade", CLSID_HillshadeFunctionArguments,
         {L"DEM", L"Azimuth", L"ZFactor", L"Altitude", L"PSZFactor", L"PSPower", L"SlopeType", L"RemoveEdgeEffect"}},
        {"slope", CLSID_SlopeFunctionArguments,
         {L"DEM", L"ZFactor", L"PSZFactor", L"PSPower", L"SlopeType", L"RemoveEdgeEffect"}},
        {"shaded relief", CLSID_ShadedReliefFunctionArguments, {L"Raster", L"ZFactor", L"Altitude", L"Azimuth"}},
        {"extract band", CLSID_ExtractBandFunctionArguments,
         {L"Raster", L"BandIDs", L"BandWavelengths", L"BandNames", L"MissingBandAction", L"WavelengthMatchTolerance"}},
        {"swath", CLSID_SwathFunctionArguments, {L"RasterInfo", L"InterpolationMethod"}},
        {"cached raster: the cache location among the rows", CLSID_CachedRasterFunctionArguments,
         {L"Raster", L"CompressionType", L"CompressionQuality", L"MaxAllowedInputCols", L"MaxAllowedInputRows",
          L"ClippingGeometry", L"CacheLocation", L"RequestSizeType", L"RequestSize"}},
        {"arithmetic: what to generate before the inputs it steers", CLSID_ArithmeticFunctionArguments,
         {L"RasterToGenerate", L"Raster", L"Raster2", L"Operation", L"ExtentType", L"CellsizeType"}},
        {"arg-statistics", CLSID_ArgStatisticsFunctionArguments,
         {L"Rasters", L"UndefinedClass", L"MinValue", L"MaxValue"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.says);
        const auto values = Create<IRasterFunctionArguments>(c.arguments);
        for (auto name = c.order.rbegin(); name != c.order.rend(); ++name) {
            const ComPtr<IUnknown> variable = VariableHolding(name->c_str(), Variant(1.0));
            ASSERT_EQ(S_OK, values->PutValue(name->c_str(), Variant(variable.Get())));
        }
        LookupLog log;
        EXPECT_EQ(S_OK, values->Resolve(nullptr, &log));
        EXPECT_EQ(c.order, log.names);
    }
}

// The caller's JSON object, holding the input raster alone, is asked for the members in the
// order the class reads them.
TEST(ArgumentsFromJSON, MembersAreAskedInTheClassesOrder)
{
    const OrderCase cases[] = {
        {"stretch", CLSID_StretchFunctionArguments,
         {L"Raster", L"StretchType", L"Min", L"Max", L"MinPercent", L"MaxPercent", L"NumberOfStandardDeviation",
          L"NumberOfStandardDeviations", L"UseGamma", L"DRA", L"EstimateStatsHistogram", L"ComputeGamma", L"Gamma",
          L"Statistics", L"SigmoidStrengthLevel"}},
        {"focal statistics", CLSID_StatisticsFunctionArguments,
         {L"Raster", L"Type", L"Columns", L"KernelColumns", L"Rows", L"KernelRows", L"FillNoDataOnly"}},
        {"convolution", CLSID_ConvolutionFunctionArguments,
         {L"Raster", L"Type", L"Columns", L"Rows", L"Kernel", L"MirrorEdges"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.says);
        const auto values = Create<IRasterFunctionArguments2>(c.arguments);
        const auto members = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, members->AddString(L"Raster", L"$$"));
        std::vector<std::wstring> asked;
        ComPtr<IJSONObject> logging;
        ASSERT_EQ(S_OK, AskedMembers::CreateInstance(IID_IJSONObject, logging.PutVoid(), members.Get(), &asked));
        EXPECT_EQ(S_OK, values->FromJSON(logging.Get(), nullptr));
        EXPECT_EQ(c.order, asked);
    }
}

}  // namespace
