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
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>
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

// The raster-info function's arguments over input, describing one band of c_side x c_side bytes:
// where the input does not open, a placeholder of that description stands in for it.
ComPtr<IRasterInfoFunctionArguments> DescribedArguments(IUnknown* input)
{
    auto arguments = CreateByProgID<IRasterInfoFunctionArguments>(L"RasterInfoFunctionArguments");
    if (arguments) {
        arguments->putref_Raster(input);
        arguments->putref_RasterInfo(SquareDescription(c_side).Get());
    }
    return arguments;
}

// The raster-info function over input, as DescribedArguments describes it.
ComPtr<IFunctionRasterDataset2> DescribedDataset(IUnknown* input)
{
    auto arguments = DescribedArguments(input);
    auto function = CreateByProgID<IRasterFunction>(L"RasterInfoFunction");
    auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
    if (!arguments || !function || !dataset)
        return nullptr;
    return SUCCEEDED(dataset->Init(function.Get(), IdentityOf(arguments.Get()).Get())) ? dataset : nullptr;
}

// Saves, as file, a dataset whose input is the name given.
std::string SaveDescribedOver(const TestFolder& folder, const wchar_t* file, IUnknown* name)
{
    auto dataset = DescribedDataset(name);
    if (!dataset)
        return "the dataset naming a file does not bind";
    const HRESULT hr = dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(file, folder.Workspace().Get());
    return UnlessAnswered("SaveTo", hr, hr == S_OK);
}

// Saves, as file, a dataset whose input is the name of the file named.
std::string SaveNaming(const TestFolder& folder, const wchar_t* file, const wchar_t* named)
{
    return SaveDescribedOver(folder, file, NameOfFile(folder, named).Get());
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

// A raster name of the platform's for the path given as it stands.
ComPtr<IUnknown> RasterNameOfPath(const std::string& path)
{
    auto name = Create<IName>(CLSID_RasterDatasetName);
    name->put_NameString(BString(Utf8ToWide(path).c_str()));
    return IdentityOf(name.Get());
}

// A raster GDAL would open by itself on a chain's behalf: what a chain names, made by the test.
struct OpenedByGdal {
    const char* what;
    // The path the chain names, made in the folder.
    std::function<std::string(const TestFolder&)> make;
    // Whether the chain's pixels must read as the GeoTIFF of 7s (else whatever they answer).
    bool readsSevens = false;
};

std::string MadeFifo(const TestFolder& folder, const wchar_t* file)
{
    const std::string path = WideToUtf8(folder.File(file));
    EXPECT_TRUE(mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST) << path;
    return path;
}

// A regular VRT file of the folder whose one source GDAL opens under the name given.
std::string VrtOver(const TestFolder& folder, const wchar_t* file, const std::string& source)
{
    const std::string path = WideToUtf8(folder.File(file));
    std::ofstream(path) << "<VRTDataset rasterXSize=\"8\" rasterYSize=\"8\"><VRTRasterBand dataType=\"Byte\" band=\"1\">"
                           "<SimpleSource><SourceFilename relativeToVRT=\"0\">"
                        << source << "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
    return path;
}

std::string TiffWithFifoSideFile(const TestFolder& folder)
{
    WriteGeoTiffUnlessWritten(folder, TiffSpec{L"sevens.tif", c_side, c_side, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                                               [](LONG, LONG, LONG) { return 7.0; }});
    MadeFifo(folder, L"sevens.tif.aux.xml");
    return WideToUtf8(folder.File(L"sevens.tif"));
}

const OpenedByGdal c_openedByGdal[] = {
    {"GDAL's standard input", [](const TestFolder&) { return std::string("/vsistdin/"); }},
    {"a part of a FIFO", [](const TestFolder& folder) { return "/vsisubfile/0_100," + MadeFifo(folder, L"part.fifo"); }},
    {"a VRT whose source is a FIFO",
     [](const TestFolder& folder) { return VrtOver(folder, L"fifo.vrt", MadeFifo(folder, L"source.fifo")); }},
    {"a VRT whose source is GDAL's standard input",
     [](const TestFolder& folder) { return VrtOver(folder, L"stdin.vrt", "/vsistdin/"); }},
    // The memory driver's name carries an address it would read from.
    {"a VRT whose source names memory",
     [](const TestFolder& folder) {
         return VrtOver(folder, L"memory.vrt", "MEM:::DATAPOINTER=0x10,PIXELS=8,LINES=8,BANDS=1,DATATYPE=Byte");
     }},
    {"a GeoTIFF with a FIFO as its side file", TiffWithFifoSideFile, true},
    {"the kernel's messages", [](const TestFolder&) { return std::string("/proc/kmsg"); }},
};

// Runs the read with standard input an idle pipe, as a host's may be: a reader of it would wait.
std::string WithIdleInput(const std::function<std::string()>& read)
{
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) < 0)
        return "no pipe";
    return read();
}

// Opens the chain that names the raster and reads its block, whatever the read answers unless
// the chain must read the GeoTIFF of 7s.
std::string OpenChainAndRead(const TestFolder& folder, const wchar_t* file, bool readsSevens)
{
    auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    ComPtr<IRaster> raster;
    HRESULT hr = dataset->OpenFromFile(folder.File(file).c_str());
    if (SUCCEEDED(hr))
        hr = dataset->CreateDefaultRaster(raster.Put());
    if (readsSevens) {
        const std::vector<Plane> planes = SUCCEEDED(hr) ? ReadRaster(raster.Get()) : std::vector<Plane>();
        const bool sevens = !planes.empty() && planes[0].At(0, 0) == 7 && planes[0].At(c_side - 1, c_side - 1) == 7;
        return UnlessAnswered("reading the GeoTIFF", hr, sevens);
    }
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(c_side, c_side);
    ComPtr<IPixelBlock> block;
    if (SUCCEEDED(hr) && SUCCEEDED(raster->CreatePixelBlock(size.Get(), block.Put())))
        raster->Read(Create<IPnt>(CLSID_Pnt).Get(), block.Get());
    return {};
}

// A template naming the raster, read from its XML and bound as a dataset's function.
std::string InitFromTemplateXml(const std::string& xml)
{
    auto functionTemplate = CreateByProgID<IRasterFunctionTemplate4>(L"RasterFunctionTemplate");
    if (FAILED(functionTemplate->LoadFromString(Utf8ToWide(xml).c_str())))
        return "";
    auto dataset = CreateByProgID<IFunctionRasterDataset>(L"FunctionRasterDataset");
    dataset->Init(functionTemplate.As<IRasterFunction>().Get(), nullptr);
    return "";
}

// The XML of a template of the raster-info function over the raster name.
std::string TemplateXmlNaming(const std::string& path)
{
    auto functionTemplate = CreateByProgID<IRasterFunctionTemplate4>(L"RasterFunctionTemplate");
    BString xml;
    if (FAILED(functionTemplate->putref_Function(CreateByProgID<IRasterFunction>(L"RasterInfoFunction").Get())) ||
        FAILED(functionTemplate->putref_Arguments(IdentityOf(DescribedArguments(RasterNameOfPath(path).Get())).Get())) ||
        FAILED(functionTemplate->SaveToString(&xml)))
        return {};
    return WideToUtf8(std::wstring(xml));
}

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

// What GDAL opens by itself on a chain's behalf (a virtual path, a VRT's source, a side file, a
// file of the kernel's) fails at once where it is not a regular file of data: opening and reading
// the chain, and binding a template of its XML, never wait.
TEST_F(ChainsFromOthers, WhatGdalOpensForAChainNeverWaits)
{
    const TestFolder folder(c_stepFolderVariable);
    int index = 0;
    for (const OpenedByGdal& raster : c_openedByGdal) {
        SCOPED_TRACE(raster.what);
        const std::string path = raster.make(folder);
        const std::wstring chain = L"gdal" + std::to_wstring(index++) + L".afr";
        EXPECT_IN_FRESH_PROCESS(SaveDescribedOver(folder, chain.c_str(), RasterNameOfPath(path).Get()));
        EXPECT_IN_FRESH_PROCESS(WithIdleInput([&] { return OpenChainAndRead(folder, chain.c_str(), raster.readsSevens); }));
        const std::string xml = TemplateXmlNaming(path);
        EXPECT_FALSE(xml.empty());
        EXPECT_IN_FRESH_PROCESS(WithIdleInput([&] { return InitFromTemplateXml(xml); }));
    }
}

// A name a host opens in a loop while a link there swaps between a GeoTIFF and a FIFO: every open
// reads the GeoTIFF or fails, none waits on the FIFO.
TEST_F(ChainsFromOthers, ALinkSwappedForAFifoIsNeverWaitedOn)
{
    const TestFolder folder(c_stepFolderVariable);
    const std::string tiff = TiffWithFifoSideFile(folder);
    const std::string fifo = MadeFifo(folder, L"swapped.fifo");
    const std::string link = WideToUtf8(folder.File(L"swapping.tif"));
    EXPECT_IN_FRESH_PROCESS(SaveDescribedOver(folder, L"swapping.afr", RasterNameOfPath(link).Get()));
    EXPECT_IN_FRESH_PROCESS([&] {
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            const std::string staged = link + ".staged";
            for (bool toFifo = true; !done; toFifo = !toFifo) {
                unlink(staged.c_str());
                if (symlink((toFifo ? fifo : tiff).c_str(), staged.c_str()) == 0)
                    rename(staged.c_str(), link.c_str());
            }
        });
        for (int i = 0; i < 200; ++i)
            OpenChainAndRead(folder, L"swapping.afr", false);
        done = true;
        swapper.join();
    }());
}
