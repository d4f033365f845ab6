// The guard of the walks down function chains, as a host meets it: chains it builds in memory that
// lead back to themselves, chains of files that hold one file in many places, and chains as deep
// as dataset files may nest. The test makes every chain through the registered classes, and each
// step runs in a process of its own with a time limit (tests/support/FreshProcess.h).
#include "interfaces/adapters.h"
#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/SquareDescription.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/FreshProcess.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

namespace {

constexpr LONG c_cellsAcross = 8;
constexpr double c_leafValue = 3;
// A key property that no dataset of the chains holds: asking for it walks the whole chain.
constexpr const wchar_t* c_heldByNone = L"CloudCover";

ComPtr<IFunctionRasterDataset2> Bound(IRasterFunction* function, IUnknown* arguments, HRESULT* result = nullptr)
{
    auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
    const HRESULT hr = dataset->Init(function, arguments);
    if (result)
        *result = hr;
    return dataset;
}

ComPtr<IRasterInfo> FloatSquare()
{
    auto description = SquareDescription(c_cellsAcross);
    description->put_PixelType(PT_FLOAT);
    return description;
}

// c_cellsAcross x c_cellsAcross cells of c_leafValue.
ComPtr<IFunctionRasterDataset2> Constant()
{
    auto arguments = CreateByProgID<IConstantFunctionArguments>(L"ConstantFunctionArguments");
    arguments->putref_RasterInfo(FloatSquare().Get());
    arguments->put_Constant(Variant(c_leafValue));
    return Bound(CreateByProgID<IRasterFunction>(L"ConstantFunction").Get(), IdentityOf(arguments).Get());
}

// The arithmetic function computing in 32-bit floats, which hold every sum of the chains here.
ComPtr<IRasterFunction> FloatArithmetic()
{
    auto function = CreateByProgID<IRasterFunction>(L"ArithmeticFunction");
    function->put_PixelType(PT_FLOAT);
    return function;
}

// The arithmetic arguments of first + second.
ComPtr<IUnknown> SumArguments(IUnknown* first, const Variant& second)
{
    auto arguments = CreateByProgID<IArithmeticFunctionArguments>(L"ArithmeticFunctionArguments");
    arguments->putref_Raster(first);
    QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"Raster2", second);
    arguments->put_Operation(toviRasterArithmeticPlus);
    return IdentityOf(arguments);
}

// The value of the dataset's first cell, read through a raster made from it.
HRESULT ReadFirstCell(IUnknown* dataset, double* value)
{
    ComPtr<IRaster> raster;
    ComPtr<IPixelBlock> block;
    auto size = Create<IPnt>(CLSID_Pnt);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(1, 1);
    topLeft->SetCoords(0, 0);
    HRESULT hr = QueryTo<IRasterDataset>(dataset)->CreateDefaultRaster(raster.Put());
    if (SUCCEEDED(hr))
        hr = raster->CreatePixelBlock(size.Get(), block.Put());
    if (SUCCEEDED(hr))
        hr = raster->Read(topLeft.Get(), block.Get());
    if (SUCCEEDED(hr))
        *value = Read(block.As<IPixelBlock3>().Get(), 0, 1)[0];
    return hr;
}

std::string ExpectFirstCell(IUnknown* dataset, double expected)
{
    double value = NAN;
    const HRESULT hr = ReadFirstCell(dataset, &value);
    if (hr != S_OK || value != expected)
        return UnlessAnswered("reading the first cell", hr, false) + "read " + std::to_string(value) + " where " +
               std::to_string(expected) + " is right\n";
    return {};
}

// ---- Loops a host builds in memory ------------------------------------------------------------

ComPtr<IFunctionRasterDataset2> Identity(IUnknown* input, HRESULT* result = nullptr)
{
    return Bound(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(), input, result);
}

// How a host sets the inner dataset, which the outer one reads, to read the outer one: its
// arguments become the outer dataset itself, or their raster the outer dataset, directly or
// through the name the inner dataset goes by.
struct Loop {
    const char* how;
    // Whether the inner dataset's file list asks the outer one for its files: an arguments object
    // lists the names of the rasters it holds, without asking them.
    bool listsInputFiles;
    std::function<HRESULT(IFunctionRasterDataset2* inner, IUnknown* outer)> close;
};

const Loop c_loops[] = {
    {"putref_Arguments", true,
     [](IFunctionRasterDataset2* inner, IUnknown* outer) { return inner->putref_Arguments(outer); }},
    {"PutValue of its arguments", false,
     [](IFunctionRasterDataset2* inner, IUnknown* outer) {
         ComPtr<IUnknown> arguments;
         inner->get_Arguments(arguments.Put());
         return QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"Raster", Variant(outer));
     }},
    // The name passes new arguments on to the dataset it names.
    {"putref_Arguments of its full name", false,
     [](IFunctionRasterDataset2* inner, IUnknown* outer) {
         ComPtr<IName> name;
         HRESULT hr = QueryTo<IDataset>(inner)->get_FullName(name.Put());
         auto definition = QueryTo<IFunctionRasterDatasetName>(name.Get());
         if (FAILED(hr) || !definition)
             return FAILED(hr) ? hr : E_NOINTERFACE;
         return definition->putref_Arguments(SumArguments(outer, Variant(1.0)).Get());
     }},
};

// A walk down the outer dataset's chain.
struct Walk {
    const char* what;
    std::function<HRESULT(IUnknown* outer)> run;
};

const Walk c_walks[] = {
    {"GetProperty",
     [](IUnknown* outer) {
         Variant value;
         return QueryTo<IRasterKeyProperties>(outer)->GetProperty(c_heldByNone, &value);
     }},
    {"GetBandProperty",
     [](IUnknown* outer) {
         Variant value;
         return QueryTo<IRasterKeyProperties>(outer)->GetBandProperty(c_heldByNone, 0, &value);
     }},
    {"GetAllProperties",
     [](IUnknown* outer) {
         ComPtr<IStringArray> names;
         ComPtr<IVariantArray> values;
         return QueryTo<IRasterKeyProperties>(outer)->GetAllProperties(names.Put(), values.Put());
     }},
    {"get_FileList",
     [](IUnknown* outer) {
         ComPtr<IStringArray> files;
         return QueryTo<IRasterDatasetInfo>(outer)->get_FileList(files.Put());
     }},
    {"get_IsCacheStale",
     [](IUnknown* outer) {
         VARIANT_BOOL stale = VARIANT_FALSE;
         return QueryTo<IFunctionRasterDataset2>(outer)->get_IsCacheStale(&stale);
     }},
    {"get_Metadata",
     [](IUnknown* outer) {
         ComPtr<IPropertySet> metadata;
         return QueryTo<IMetadata>(outer)->get_Metadata(metadata.Put());
     }},
    {"QueryCellSizes",
     [](IUnknown* outer) {
         double finest = 0, coarsest = 0;
         return QueryTo<IMultiresolutionRasterDataset>(outer)->QueryCellSizes(&finest, &coarsest);
     }},
    {"Init of a third dataset over it",
     [](IUnknown* outer) {
         HRESULT hr = E_FAIL;
         Identity(outer, &hr);
         return hr;
     }},
};

// The outer dataset passes the inner one on (the identity function), which reads the constant + 1.
void BuildChain(ComPtr<IFunctionRasterDataset2>* inner, ComPtr<IUnknown>* outer)
{
    HRESULT hr = E_FAIL;
    *inner = Bound(FloatArithmetic().Get(), SumArguments(IdentityOf(Constant()).Get(), Variant(1.0)).Get(), &hr);
    EXPECT_EQ(S_OK, hr);
    *outer = IdentityOf(Identity(IdentityOf(*inner).Get(), &hr));
    EXPECT_EQ(S_OK, hr);
}

// Every walk down the outer dataset's chain answers that it leads back; the file list too, where
// the inner dataset's list asks the outer one.
std::string WalkLoop(const Loop& loop, const Walk& walk)
{
    ComPtr<IFunctionRasterDataset2> inner;
    ComPtr<IUnknown> outer;
    BuildChain(&inner, &outer);
    HRESULT hr = loop.close(inner.Get(), outer.Get());
    const std::string failure = UnlessAnswered(loop.how, hr, hr == S_OK);
    hr = walk.run(outer.Get());
    const bool fileList = std::string(walk.what) == "get_FileList";
    const HRESULT expected = fileList && !loop.listsInputFiles ? S_OK : TOVI_E_CHAIN_LEADS_BACK;
    return failure + UnlessAnswered(walk.what, hr, hr == expected);
}

// Setting arguments binds nothing: the outer dataset reads on through the binding made before the
// loop.
std::string ReadLoop(const Loop& loop)
{
    ComPtr<IFunctionRasterDataset2> inner;
    ComPtr<IUnknown> outer;
    BuildChain(&inner, &outer);
    const HRESULT hr = loop.close(inner.Get(), outer.Get());
    return UnlessAnswered(loop.how, hr, hr == S_OK) + ExpectFirstCell(outer.Get(), c_leafValue + 1);
}

// Binding the inner dataset again over the outer one is refused, and the outer dataset, whose input
// has no bands since, reads no pixels.
std::string BindLoop()
{
    ComPtr<IFunctionRasterDataset2> inner;
    ComPtr<IUnknown> outer;
    BuildChain(&inner, &outer);
    HRESULT hr = inner->Init(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(), outer.Get());
    const std::string failure = UnlessAnswered("Init again", hr, hr == TOVI_E_CHAIN_LEADS_BACK);
    double value = NAN;
    hr = ReadFirstCell(outer.Get(), &value);
    return failure + UnlessAnswered("reading the outer dataset", hr, FAILED(hr));
}

// ---- Chains of files -------------------------------------------------------------------------

std::wstring Level(int level) { return L"level" + std::to_wstring(level) + L".afr"; }

// The raster-info function over the name of a file of the folder, described as a float square:
// where the file does not open (yet), a placeholder of that description stands in for it.
ComPtr<IUnknown> Described(const TestFolder& folder, const std::wstring& file)
{
    auto name = CreateByProgID<IFunctionRasterDatasetName>(L"FunctionRasterDatasetName");
    name->put_FullName(BString(folder.File(file).c_str()));
    auto arguments = CreateByProgID<IRasterInfoFunctionArguments>(L"RasterInfoFunctionArguments");
    arguments->putref_Raster(IdentityOf(name).Get());
    arguments->putref_RasterInfo(FloatSquare().Get());
    return IdentityOf(Bound(CreateByProgID<IRasterFunction>(L"RasterInfoFunction").Get(), IdentityOf(arguments).Get()));
}

std::string SaveDataset(IFunctionRasterDataset2* dataset, const TestFolder& folder, const std::wstring& file)
{
    const HRESULT hr = QueryTo<IFunctionRasterDatasetImpl>(dataset)->SaveTo(file.c_str(), folder.Workspace().Get());
    return UnlessAnswered("SaveTo", hr, hr == S_OK);
}

// A fan-out chain: each of c_fanOutLevels levels adds two inputs that name the next level's file,
// the last level's name the constant's file. The first cell of a level holds c_leafValue times two
// to the power of the levels from it on: one leaf for each of the paths through the chain, of
// which there are that many, though the chain holds one file more than it has levels.
constexpr int c_fanOutLevels = 20;
// A level whose read walks fewer paths than a read may (two datasets for each), and its first cell.
constexpr int c_lastReadLevel = c_fanOutLevels - 14;
const double c_sum = c_leafValue * std::pow(2.0, c_fanOutLevels - c_lastReadLevel);

std::string WriteFanOutChain(const TestFolder& folder)
{
    std::string failure = SaveDataset(Constant().Get(), folder, L"constant.afr");
    for (int level = 0; level < c_fanOutLevels; ++level) {
        const std::wstring next = level + 1 < c_fanOutLevels ? Level(level + 1) : L"constant.afr";
        auto sum = Bound(FloatArithmetic().Get(), SumArguments(Described(folder, next).Get(), Variant(Described(folder, next).Get())).Get());
        failure += SaveDataset(sum.Get(), folder, Level(level));
    }
    return failure;
}

using Seconds = std::chrono::duration<double>;

// How many times slower an instrumented build runs the walks.
#if defined(__SANITIZE_ADDRESS__)
constexpr double c_instrumentedSlowdown = 10.0;
#else
constexpr double c_instrumentedSlowdown = 1.0;
#endif

// Far more than a chain of that many files takes, far less than one of that many paths.
constexpr double c_fanOutBudget = 1.0 * c_instrumentedSlowdown;

// A read refused for its paths: the datasets a read may enter, never the minutes of every path.
constexpr double c_refusedReadBudget = 10.0 * c_instrumentedSlowdown;

std::string Within(const char* what, std::chrono::steady_clock::time_point start, double budget = c_fanOutBudget)
{
    const double taken = Seconds(std::chrono::steady_clock::now() - start).count();
    return taken <= budget ? std::string() : std::string(what) + " took " + std::to_string(taken) + " s\n";
}

struct ChainOperation {
    const char* what;
    std::function<HRESULT(IUnknown*)> run;
};

// A block of the chain's one band, made by the caller: a dataset that a refused opening left has
// no bands to make one of.
HRESULT ReadFirstOwnBlock(IUnknown* dataset)
{
    const auto block = MakeBlock(1, c_cellsAcross, c_cellsAcross, PT_FLOAT);
    return QueryTo<IRawBlocks>(dataset)->ReadBlock(0, 0, 0, block.As<IPixelBlock>().Get());
}

const ChainOperation c_reopenings[] = {
    {"Reopen", [](IUnknown* dataset) { return QueryTo<IRasterDataset4>(dataset)->Reopen(); }},
    {"Synchronize", [](IUnknown* dataset) { return QueryTo<IFunctionRasterDataset2>(dataset)->Synchronize(); }},
    {"Reinitialize", [](IUnknown* dataset) { return QueryTo<IFunctionRasterDatasetImpl>(dataset)->Reinitialize(); }},
};

// Opens the chain, reopens, synchronises (writing the first level back) and reinitialises it, each
// step within the budget. A read walks every path: the whole chain's refuses within the budget, a
// level of fewer paths reads right.
std::string OpenFanOutChain(const TestFolder& folder)
{
    const std::wstring first = folder.File(Level(0));
    const size_t written = Contents(first).size();
    auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    auto start = std::chrono::steady_clock::now();
    HRESULT hr = dataset->OpenFromFile(first.c_str());
    std::string failure = Within("OpenFromFile", start);
    failure += UnlessAnswered("OpenFromFile", hr, hr == S_OK);
    double value = NAN;
    start = std::chrono::steady_clock::now();
    hr = ReadFirstCell(dataset.Get(), &value);
    failure += Within("reading every path", start, c_refusedReadBudget) +
               UnlessAnswered("reading every path", hr, hr == TOVI_E_CHAIN_LEADS_BACK);
    auto fewerPaths = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    hr = fewerPaths->OpenFromFile(folder.File(Level(c_lastReadLevel)).c_str());
    failure += UnlessAnswered("OpenFromFile", hr, hr == S_OK) + ExpectFirstCell(fewerPaths.Get(), c_sum);
    for (const ChainOperation& operation : c_reopenings) {
        start = std::chrono::steady_clock::now();
        hr = operation.run(dataset.Get());
        failure += Within(operation.what, start);
        failure += UnlessAnswered(operation.what, hr, hr == S_OK);
    }
    if (Contents(first).size() > 2 * written)
        failure += "the first level, written as " + std::to_string(written) + " bytes, was written back as " +
                   std::to_string(Contents(first).size()) + "\n";
    return failure;
}

// The most dataset files that nest in one chain.
constexpr int c_maxNestedFiles = 64;

// A straight chain of files, each the raster-info function over the name of the next, the last
// over the constant's file: link k opens with c_links - k + 1 files nested.
constexpr int c_links = c_maxNestedFiles;

std::wstring Link(int link) { return L"link" + std::to_wstring(link) + L".afr"; }

std::string WriteStraightChain(const TestFolder& folder)
{
    std::string failure = SaveDataset(Constant().Get(), folder, L"constant.afr");
    for (int link = 0; link < c_links; ++link) {
        const std::wstring next = link + 1 < c_links ? Link(link + 1) : L"constant.afr";
        failure += SaveDataset(QueryTo<IFunctionRasterDataset2>(Described(folder, next).Get()).Get(), folder, Link(link));
    }
    return failure;
}

// Files nested to the limit open, reopen, synchronise, reinitialise and read.
std::string OpenAtTheLimit(const TestFolder& folder)
{
    auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    HRESULT hr = dataset->OpenFromFile(folder.File(Link(1)).c_str());
    std::string failure = UnlessAnswered("OpenFromFile", hr, hr == S_OK);
    for (const ChainOperation& operation : c_reopenings) {
        hr = operation.run(dataset.Get());
        failure += UnlessAnswered(operation.what, hr, hr == S_OK);
    }
    return failure + ExpectFirstCell(dataset.Get(), c_leafValue);
}

// One file more than the limit: the opening is refused, and so is every walk of what it left.
std::string OpenBeyondTheLimit(const TestFolder& folder, const ChainOperation& operation)
{
    auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    HRESULT hr = dataset->OpenFromFile(folder.File(Link(0)).c_str());
    std::string failure = UnlessAnswered("OpenFromFile", hr, hr == TOVI_E_CHAIN_LEADS_BACK);
    hr = operation.run(dataset.Get());
    return failure + UnlessAnswered(operation.what, hr, hr == TOVI_E_CHAIN_LEADS_BACK);
}

using ChainGuardTest = FreshProcessTest;

}  // namespace

// A host closes a loop in memory: the outer dataset reads the inner one, which is then set to read
// the outer one (its arguments replaced, directly or through its name, one of their values
// replaced, or bound again over it).
// Every walk down the outer dataset's chain answers that the chain leads back, instead of
// recursing until the stack is gone; pixels read through a binding made before the loop.
TEST_F(ChainGuardTest, ALoopBuiltInMemoryFailsEveryWalk)
{
    for (const Loop& loop : c_loops) {
        for (const Walk& walk : c_walks)
            EXPECT_IN_FRESH_PROCESS(WalkLoop(loop, walk)) << loop.how << ", " << walk.what;
        EXPECT_IN_FRESH_PROCESS(ReadLoop(loop)) << loop.how;
    }
    EXPECT_IN_FRESH_PROCESS(BindLoop());
}

// Twenty levels, each adding two inputs that name the next level's file: 21 files, two to the
// power of twenty paths through them. What a walk meets again it does not walk again, so opening
// the chain, reopening, synchronising and reinitialising it cost what its files cost; the write-back
// names the files as they were named. A read, which walks every path, is refused once it has
// entered the datasets a read may enter, and below that sums a leaf for every path.
TEST_F(ChainGuardTest, AFileNamedInManyPlacesOfAChainIsWalkedOnce)
{
    const TestFolder folder(c_stepFolderVariable);
    EXPECT_IN_FRESH_PROCESS(WriteFanOutChain(folder));
    EXPECT_IN_FRESH_PROCESS(OpenFanOutChain(folder));
}

// A chain of as many files as may nest opens and reopens, synchronises and reinitialises alike;
// one file more and all of them refuse, also on what the refused opening left.
TEST_F(ChainGuardTest, FilesNestedToTheLimitOpenAndReopenAlike)
{
    const TestFolder folder(c_stepFolderVariable);
    EXPECT_IN_FRESH_PROCESS(WriteStraightChain(folder));
    EXPECT_IN_FRESH_PROCESS(OpenBeyondTheLimit(folder, c_reopenings[0]));
    EXPECT_IN_FRESH_PROCESS(OpenBeyondTheLimit(folder, c_reopenings[1]));
    EXPECT_IN_FRESH_PROCESS(OpenBeyondTheLimit(folder, {"ReadBlock", ReadFirstOwnBlock}));
    // Last: synchronising writes the second link back, holding the definition of the third.
    EXPECT_IN_FRESH_PROCESS(OpenAtTheLimit(folder));
}
