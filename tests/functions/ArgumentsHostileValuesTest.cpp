// Every arguments class of the component table declared as a table of arguments: each argument
// stored through IRasterFunctionArguments::PutValue as a hostile value (which skips the typed
// setter's check), then the function bound to those arguments and one block read through a
// function raster dataset. Every step answers a code; none crashes (run under the asan preset
// as well).
#include "interfaces/classify.h"
#include "interfaces/segment.h"
#include "model/ArgumentTable.h"
#include "runtime/ComponentTable.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

// The raster every raster argument holds: three byte bands of 16 x 16 cells.
ComPtr<IRasterDataset> SmallRaster(const TestFolder& folder)
{
    return CreateFilledDataset(folder,
                               TiffSpec{L"input", 16, 16, 3, PT_UCHAR, 0, 0, 10, std::nullopt,
                                        [](LONG b, LONG x, LONG y) { return (b * 31 + x * 7 + y * 3) % 200; }},
                               L"MEM");
}

// New arguments of the class with every raster argument given the raster.
ComPtr<IRasterFunctionArguments> WithRasters(const CLSID& clsid, const ArgumentRowsOwner& table, IRasterDataset* raster)
{
    auto arguments = Create<IRasterFunctionArguments>(clsid);
    for (const ArgumentRow& row : table.ArgumentRows()) {
        if (row.kind == ArgumentKind::Raster) {
            arguments->PutValue(row.name, Variant(raster));
        } else if (row.kind == ArgumentKind::Rasters) {
            auto rasters = Create<IArray>(CLSID_Array);
            rasters->Add(raster);
            rasters->Add(raster);
            arguments->PutValue(row.name, Variant(rasters.Get()));
        }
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
    auto raster = SmallRaster(folder);
    ASSERT_TRUE(raster);
    int classes = 0;
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        auto arguments = QueryTo<IRasterFunctionArguments>(Create<IUnknown>(*entry->clsid).Get());
        const auto* table = dynamic_cast<const ArgumentRowsOwner*>(arguments.Get());
        if (!table)
            continue;
        ++classes;
        for (const ArgumentRow& row : table->ArgumentRows()) {
            if (row.kind == ArgumentKind::Raster || row.kind == ArgumentKind::Rasters)
                continue;
            for (const Hostile& value : c_hostileValues) {
                SCOPED_TRACE(testing::PrintToString(std::wstring(entry->className)) + " " +
                             testing::PrintToString(std::wstring(row.name)) + " = " + value.says);
                auto hostile = WithRasters(*entry->clsid, *table, raster.Get());
                ASSERT_EQ(S_OK, hostile->PutValue(row.name, value.make()));
                const auto [bind, read] = BindAndRead(table->FunctionClsid(), hostile.Get());
                EXPECT_TRUE(bind == S_OK || FAILED(bind)) << std::hex << bind;
                EXPECT_TRUE(read == S_OK || FAILED(read)) << std::hex << read;
            }
        }
    }
    EXPECT_GT(classes, 30) << "the table classes are found through the component table";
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
    const Case cases[] = {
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
