// Dataset files from others, opened by a host that did not make them: chains that name
// themselves, and FIFOs where files are named. Every hostile file the library can write is made
// by the library itself, and each step runs in a process of its own (tests/support/FreshProcess.h).
#include "interfaces/adapters.h"
#include "interfaces/classify.h"
#include "interfaces/colour.h"
#include "interfaces/gdb.h"
#include "interfaces/python.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/SquareDescription.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/FreshProcess.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace {

constexpr LONG c_side = 8;

// A function raster dataset name of a file of the folder, which need not exist.
ComPtr<IUnknown> NameOfFile(const TestFolder& folder, const wchar_t* file)
{
    auto name = CreateByProgID<IFunctionRasterDatasetName>(L"FunctionRasterDatasetName");
    if (!name || FAILED(name->put_FullName(BString(folder.File(file).c_str()))))
        return nullptr;
    return IdentityOf(name.Get());
}

// The raster-info function over input, describing one band of c_side x c_side bytes: where the
// input does not open, a placeholder of that description stands in for it.
ComPtr<IFunctionRasterDataset2> DescribedDataset(IUnknown* input)
{
    auto arguments = CreateByProgID<IRasterInfoFunctionArguments>(L"RasterInfoFunctionArguments");
    auto function = CreateByProgID<IRasterFunction>(L"RasterInfoFunction");
    auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
    if (!arguments || !function || !dataset)
        return nullptr;
    arguments->putref_Raster(input);
    arguments->putref_RasterInfo(SquareDescription(c_side).Get());
    return SUCCEEDED(dataset->Init(function.Get(), IdentityOf(arguments.Get()).Get())) ? dataset : nullptr;
}

// Saves, as file, a dataset whose input is the name of the file named.
std::string SaveNaming(const TestFolder& folder, const wchar_t* file, const wchar_t* named)
{
    auto dataset = DescribedDataset(NameOfFile(folder, named).Get());
    if (!dataset)
        return "the dataset naming a file does not bind";
    const HRESULT hr = dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(file, folder.Workspace().Get());
    return UnlessAnswered("SaveTo", hr, hr == S_OK);
}

HRESULT ReadFirstRawBlock(IUnknown* dataset)
{
    auto raw = QueryTo<IRawBlocks>(dataset);
    ComPtr<IPixelBlock> block;
    HRESULT hr = raw->CreatePixelBlock(c_side, c_side, PT_UCHAR, block.Put());
    return FAILED(hr) ? hr : raw->ReadBlock(0, 0, 0, block.Get());
}

struct Operation {
    const char* what;
    std::function<HRESULT(IUnknown*)> run;
};

const Operation c_operations[] = {
    {"Reopen", [](IUnknown* dataset) { return QueryTo<IRasterDataset4>(dataset)->Reopen(); }},
    {"Synchronize", [](IUnknown* dataset) { return QueryTo<IFunctionRasterDataset2>(dataset)->Synchronize(); }},
    {"Reinitialize", [](IUnknown* dataset) { return QueryTo<IFunctionRasterDatasetImpl>(dataset)->Reinitialize(); }},
    {"ReadBlock", ReadFirstRawBlock},
};

// Opens the file as a host does, and runs operation on what it opened: both fail.
std::string OpenAndRun(const TestFolder& folder, const wchar_t* file, const Operation& operation)
{
    auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    const HRESULT opened = dataset->OpenFromFile(folder.File(file).c_str());
    const HRESULT hr = operation.run(dataset.Get());
    return UnlessAnswered("OpenFromFile", opened, FAILED(opened)) + UnlessAnswered(operation.what, hr, FAILED(hr));
}

// Binds a dataset over a missing file, then points that name at the dataset itself, as a client
// may: operation fails, and the dataset still reads its own pixels.
std::string NameItselfAndRun(const TestFolder& folder, const Operation& operation)
{
    auto name = CreateByProgID<IFunctionRasterDatasetName>(L"FunctionRasterDatasetName");
    name->put_FullName(BString(folder.File(L"missing.afr").c_str()));
    auto dataset = DescribedDataset(IdentityOf(name.Get()).Get());
    ComPtr<IName> fullName;
    BString path;
    if (!dataset || FAILED(dataset.As<IDataset>()->get_FullName(fullName.Put())) ||
        FAILED(fullName.As<IFunctionRasterDatasetName>()->get_FullName(&path)) || FAILED(name->put_FullName(path)))
        return "the dataset could not be made to name itself";
    HRESULT hr = operation.run(dataset.Get());
    if (hr != TOVI_E_CHAIN_LEADS_BACK)
        return UnlessAnswered(operation.what, hr, false);
    ComPtr<IRaster> raster;
    hr = dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put());
    return UnlessAnswered("CreateDefaultRaster after the refusal", hr, hr == S_OK);
}

std::string OpenByName(const TestFolder& folder, const wchar_t* file)
{
    ComPtr<IUnknown> opened;
    const HRESULT hr = QueryTo<IName>(NameOfFile(folder, file).Get())->Open(opened.Put());
    return UnlessAnswered("IName::Open", hr, FAILED(hr) && !opened);
}

using ChainsFromOthers = FreshProcessTest;

// A one-band GeoTIFF of the folder whose every cell holds value.
ComPtr<IUnknown> FilledRaster(const TestFolder& folder, const wchar_t* file, double value)
{
    WriteGeoTiff(folder, TiffSpec{file, c_side, c_side, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                                  [value](LONG, LONG, LONG) { return value; }});
    return IdentityOf(OpenGeoTiff(folder, file).Get());
}

// The identity function over input, saved as file.
std::string SaveIdentityOver(IUnknown* input, const TestFolder& folder, const wchar_t* file)
{
    auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
    HRESULT hr = dataset->Init(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(), input);
    if (SUCCEEDED(hr))
        hr = dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(file, folder.Workspace().Get());
    return UnlessAnswered("saving the identity", hr, hr == S_OK);
}

// The victim's file: its dataset reads 7.
std::string SaveVictim(const TestFolder& victim)
{
    return SaveIdentityOver(FilledRaster(victim, L"seven.tif", 7).Get(), victim, L"v.afr");
}

// The attacker's file: its input is a name holding a definition of its own (the identity over a
// raster of 99s), with the victim's file as its full name.
std::string SaveHijacker(const TestFolder& victim, const TestFolder& evil)
{
    auto name = CreateByProgID<IFunctionRasterDatasetName>(L"FunctionRasterDatasetName");
    name->putref_Function(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get());
    name->putref_Arguments(FilledRaster(evil, L"ninety-nine.tif", 99).Get());
    if (FAILED(name->put_FullName(BString(victim.File(L"v.afr").c_str()))))
        return "the hijacking name could not be made";
    return SaveIdentityOver(IdentityOf(name.Get()).Get(), evil, L"e.afr");
}

// What opened as the victim's file: the victim's pixels, permanent; making it permanent leaves
// the file as it was.
std::string ExpectVictim(const char* how, IUnknown* opened, const std::wstring& file)
{
    auto temporary = QueryTo<ITemporaryDataset>(opened);
    ComPtr<IRaster> raster;
    VARIANT_BOOL isTemporary = VARIANT_TRUE;
    if (!temporary || FAILED(QueryTo<IRasterDataset>(opened)->CreateDefaultRaster(raster.Put())))
        return std::string(how) + ": no dataset";
    const std::string before = Contents(file);
    temporary->IsTemporary(&isTemporary);
    const double value = ReadRaster(raster.Get())[0].At(0, 0);
    temporary->MakePermanent();
    if (value != 7 || isTemporary != VARIANT_FALSE || Contents(file) != before)
        return std::string(how) + ": " + std::to_string(value) + (isTemporary ? ", temporary" : "") +
               (Contents(file) != before ? ", the file rewritten" : "");
    return {};
}

// After the attacker's file opened, the victim's opens as itself by name and through its
// workspace.
std::string OpenVictimAfterHijacker(const TestFolder& victim, const TestFolder& evil)
{
    auto hijacker = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    const HRESULT hr = hijacker->OpenFromFile(evil.File(L"e.afr").c_str());
    if (hr != S_OK)
        return UnlessAnswered("opening the attacker's file", hr, false);

    const std::wstring file = victim.File(L"v.afr");
    auto name = CreateByProgID<IFunctionRasterDatasetName>(L"FunctionRasterDatasetName");
    ComPtr<IUnknown> byName;
    name->put_FullName(BString(file.c_str()));
    if (FAILED(name.As<IName>()->Open(byName.Put())))
        return "the victim's file does not open by name";
    const std::string failure = ExpectVictim("by name", byName.Get(), file);
    ComPtr<IRasterDataset> inWorkspace;
    victim.Workspace().As<IRasterWorkspace>()->OpenRasterDataset(BString(L"v.afr"), inWorkspace.Put());
    return failure + ExpectVictim(" through the workspace", inWorkspace.Get(), file);
}

// A reader of a file named by others, and the file it is given.
struct NamedFileReader {
    const char* what;
    const wchar_t* file;
    // Reads the file and answers what went wrong (empty: it answered as it should).
    std::function<std::string(const TestFolder&, const std::wstring& path)> read;
};

std::string FailsToRead(const char* what, HRESULT hr) { return UnlessAnswered(what, hr, FAILED(hr)); }

// A raster function bound over arguments must fail.
std::string FailsToBind(const char* function, IUnknown* arguments)
{
    auto dataset = CreateByProgID<IFunctionRasterDataset>(L"FunctionRasterDataset");
    return FailsToRead("Init", dataset->Init(CreateByProgID<IRasterFunction>(Utf8ToWide(function).c_str()).Get(),
                                             IdentityOf(arguments).Get()));
}

ComPtr<IUnknown> SmallRaster(const TestFolder& folder)
{
    WriteGeoTiffUnlessWritten(folder, TiffSpec{L"small.tif", c_side, c_side, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                                               [](LONG, LONG x, LONG y) { return double(x + y); }});
    return IdentityOf(OpenGeoTiff(folder, L"small.tif").Get());
}

const NamedFileReader c_namedFileReaders[] = {
    {"a dataset file", L"fifo.afr",
     [](const TestFolder&, const std::wstring& path) {
         auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
         return FailsToRead("OpenFromFile", dataset->OpenFromFile(path.c_str()));
     }},
    {"a dataset file a chain names", L"named.afr",
     [](const TestFolder& folder, const std::wstring&) {
         // The chain stands its description in for an input that does not open.
         auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
         const HRESULT hr = dataset->OpenFromFile(folder.File(L"chain.afr").c_str());
         return UnlessAnswered("OpenFromFile of the chain", hr, hr == S_OK);
     }},
    {"a template file", L"fifo.xml",
     [](const TestFolder&, const std::wstring& path) {
         auto functionTemplate = CreateByProgID<IRasterFunctionTemplate4>(L"RasterFunctionTemplate");
         return FailsToRead("LoadFromFile", functionTemplate->LoadFromFile(path.c_str()));
     }},
    {"a raster file", L"fifo.tif",
     [](const TestFolder& folder, const std::wstring&) {
         ComPtr<IRasterDataset> dataset;
         return FailsToRead("OpenRasterDataset", folder.Workspace().As<IRasterWorkspace>()->OpenRasterDataset(
                                                     BString(L"fifo.tif"), dataset.Put()));
     }},
    {"a colormap file", L"fifo.clr",
     [](const TestFolder&, const std::wstring& path) {
         auto arguments = CreateByProgID<IColormapFunctionArguments>(L"ColormapFunctionArguments");
         return FailsToRead("LoadFrom", arguments->LoadFrom(path.c_str()));
     }},
    {"a classifier definition file", L"fifo.ecd",
     [](const TestFolder& folder, const std::wstring& path) {
         auto arguments = CreateByProgID<IClassifyFunctionArguments>(L"ClassifyFunctionArguments");
         arguments->putref_Raster(SmallRaster(folder).Get());
         arguments->put_ClassifierDefinitionFile(BString(path.c_str()));
         return FailsToBind("ClassifyFunction", arguments.Get());
     }},
    {"a Python module", L"fifo.py",
     [](const TestFolder& folder, const std::wstring& path) {
         auto arguments = CreateByProgID<IPythonAdapterFunctionArguments>(L"PythonAdaptorFunctionArguments");
         arguments->put_PythonModule(path.c_str());
         arguments->put_ClassName(L"Fifo");
         QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"raster", Variant(SmallRaster(folder).Get()));
         return FailsToBind("PythonAdapterFunction", arguments.Get());
     }},
    {"a table database", L"fifo.sqlite",
     [](const TestFolder&, const std::wstring& path) {
         auto factory = Create<IWorkspaceFactory>(CLSID_TableWorkspaceFactory);
         ComPtr<IWorkspace> workspace;
         return FailsToRead("OpenFromFile", factory->OpenFromFile(BString(path.c_str()), 0, workspace.Put()));
     }},
};

}  // namespace

// A file whose input is its own name, and two files whose inputs name each other: the first
// opening would open the file again and again; a host opening one answers a failure, and so does
// every walk down the chain of what it opened (reopening, synchronising, reinitialising, raw
// blocks) instead of recursing until the stack is gone or looping for ever.
TEST_F(ChainsFromOthers, AChainThatNamesItselfFailsOnEveryPath)
{
    const TestFolder folder(c_stepFolderVariable);
    EXPECT_IN_FRESH_PROCESS(SaveNaming(folder, L"self.afr", L"self.afr"));
    EXPECT_IN_FRESH_PROCESS(SaveNaming(folder, L"first.afr", L"second.afr"));
    EXPECT_IN_FRESH_PROCESS(SaveNaming(folder, L"second.afr", L"first.afr"));

    for (const wchar_t* file : {L"self.afr", L"first.afr"})
        for (const Operation& operation : c_operations)
            EXPECT_IN_FRESH_PROCESS(OpenAndRun(folder, file, operation)) << WideToUtf8(file) << ", " << operation.what;
    EXPECT_IN_FRESH_PROCESS(OpenByName(folder, L"self.afr"));
    for (const Operation& operation : c_operations)
        EXPECT_IN_FRESH_PROCESS(NameItselfAndRun(folder, operation)) << operation.what;
}

// A FIFO where a file is named (a chain naming a dataset file that was then swapped for one, or a
// path given straight): every reader of a file named by others answers at once instead of waiting
// in open(2) for a writer that never comes.
TEST_F(ChainsFromOthers, AFifoWhereAFileIsNamedIsNeverWaitedOn)
{
    const TestFolder folder(c_stepFolderVariable);
    EXPECT_IN_FRESH_PROCESS(SaveNaming(folder, L"chain.afr", L"named.afr"));
    for (const NamedFileReader& reader : c_namedFileReaders) {
        const std::wstring path = folder.File(reader.file);
        ASSERT_TRUE(mkfifo(WideToUtf8(path).c_str(), 0600) == 0 || errno == EEXIST) << reader.what;
        EXPECT_IN_FRESH_PROCESS(reader.read(folder, path)) << reader.what;
    }
}

// A name read from the attacker's file gives the victim's file as the full name of a definition
// of its own: the victim's file still opens as itself, by name and through its workspace (not as
// a temporary dataset reading the attacker's pixels), and nothing is written over it.
TEST_F(ChainsFromOthers, ANameReadFromAFileNeverStandsInForAnotherFile)
{
    const TestFolder shared(c_stepFolderVariable);
    const TestFolder victim(shared, L"victim"), evil(shared, L"evil");
    EXPECT_IN_FRESH_PROCESS(SaveVictim(victim));
    EXPECT_IN_FRESH_PROCESS(SaveHijacker(victim, evil));
    EXPECT_IN_FRESH_PROCESS(OpenVictimAfterHijacker(victim, evil));
}
