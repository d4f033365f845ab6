// Dataset files from others, each opened in a process of its own by a client that did not make
// them: descriptions that no raster can have, and more bands declared without data than one raster
// may have, are refused when the file is opened. The hostile files are written by the library, then
// edited where the library cannot write them.
#include "interfaces/adapters.h"
#include "interfaces/json.h"
#include "interfaces/local.h"
#include "platform/raster/RasterLimits.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/FreshProcess.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr double c_storedCell = 2.5;

// A stored description of 4 x 4 cells of c_storedCell.
ComPtr<IRasterInfo> Description(LONG bands, rstPixelType pixelType)
{
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(0, 0, 4 * c_storedCell, 4 * c_storedCell);
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(c_storedCell, c_storedCell);
    info->put_Extent(extent.Get());
    info->put_CellSize(size.Get());
    EXPECT_EQ(S_OK, info->put_BandCount(bands));
    EXPECT_EQ(S_OK, info->put_PixelType(pixelType));
    return info;
}

// The raster-info function's arguments for a raster of the folder that is not there, described by
// info: the function stands a placeholder in for it.
ComPtr<IUnknown> PlaceholderArguments(const TestFolder& folder, IRasterInfo* info)
{
    auto workspace = Create<IWorkspaceName>(CLSID_WorkspaceName);
    workspace->put_PathName(BString(folder.Path().c_str()));
    auto raster = Create<IDatasetName>(CLSID_RasterDatasetName);
    raster->put_Name(BString(L"missing.tif"));
    raster->putref_WorkspaceName(workspace.Get());
    auto arguments = Create<IRasterInfoFunctionArguments>(CLSID_RasterInfoFunctionArguments);
    arguments->putref_Raster(raster.Get());
    arguments->putref_RasterInfo(info);
    return arguments.As<IUnknown>();
}

// Writes function over arguments as file of the folder.
void Save(const TestFolder& folder, const wchar_t* file, const std::function<ComPtr<IRasterFunction>()>& function,
          const std::function<ComPtr<IUnknown>()>& arguments)
{
    auto dataset = CreateByProgID<IFunctionRasterDataset>(L"FunctionRasterDataset");
    HRESULT hr = dataset->Init(function().Get(), arguments().Get());
    if (SUCCEEDED(hr))
        hr = dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(file, folder.Workspace().Get());
    EXPECT_EQ(S_OK, hr);
}

// What opening file of the folder answers.
HRESULT Open(const TestFolder& folder, const wchar_t* file)
{
    auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
    return dataset->OpenFromFile(folder.File(file).c_str());
}

std::vector<char> BytesOf(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::wstring& path, const std::vector<char>& bytes)
{
    std::ofstream(std::filesystem::path(path), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
void Append(std::vector<char>* bytes, const T& value)
{
    const char* first = reinterpret_cast<const char*>(&value);
    bytes->insert(bytes->end(), first, first + sizeof value);
}

using FunctionRasterDatasetFromOthers = FreshProcessTest;

}  // namespace

// A placeholder declares its bands in a few bytes, each costing what a real band costs; the
// stand-ins of one chain from others together have one raster's worth of bands, and a file naming
// more is refused before the bands beyond are made (here a placeholder of one band and one of the
// most bands a raster may have, an arithmetic of both).
TEST_F(FunctionRasterDatasetFromOthers, TheStandInsOfAChainHaveOneRastersWorthOfBandsTogether)
{
    const TestFolder folder(c_stepFolderVariable);
    auto placeholder = [&](LONG bands) {
        // Made unbound, as it is stored: nothing per band is made to write it.
        auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
        dataset->putref_Function(CreateByProgID<IRasterFunction>(L"RasterInfoFunction").Get());
        dataset->putref_Arguments(PlaceholderArguments(folder, Description(bands, PT_UCHAR).Get()).Get());
        return dataset;
    };
    auto saveArithmetic = [&](LONG first, LONG second) {
        auto arguments = CreateByProgID<IArithmeticFunctionArguments>(L"ArithmeticFunctionArguments");
        arguments->putref_Raster(placeholder(first).Get());
        arguments->putref_Raster2(placeholder(second).Get());
        auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
        dataset->putref_Function(CreateByProgID<IRasterFunction>(L"ArithmeticFunction").Get());
        dataset->putref_Arguments(arguments.Get());
        EXPECT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"stand-ins.afr", folder.Workspace().Get()));
    };
    ASSERT_IN_FRESH_PROCESS(saveArithmetic(1, 2));
    EXPECT_IN_FRESH_PROCESS([&] { EXPECT_EQ(S_OK, Open(folder, L"stand-ins.afr")); }());
    ASSERT_IN_FRESH_PROCESS(saveArithmetic(1, c_maxBandCount));
    EXPECT_IN_FRESH_PROCESS([&] { EXPECT_EQ(E_INVALIDARG, Open(folder, L"stand-ins.afr")); }());
}

// The stored form of a description holds its pixel type as a number the library writes only for
// a pixel type; any other number in its place is refused when the file is opened, not reported
// and written back. A description read as JSON does not take it either.
TEST_F(FunctionRasterDatasetFromOthers, AStoredPixelTypeThatIsNoneIsRefused)
{
    const TestFolder folder(c_stepFolderVariable);
    ASSERT_IN_FRESH_PROCESS(Save(folder, L"placeholder.afr",
                                 [] { return CreateByProgID<IRasterFunction>(L"RasterInfoFunction"); },
                                 [&] { return PlaceholderArguments(folder, Description(1, PT_FLOAT).Get()); }));
    ASSERT_IN_FRESH_PROCESS([&] { EXPECT_EQ(S_OK, Open(folder, L"placeholder.afr")); }());

    // Cell sizes, band count and pixel type follow one another in the description's stream form.
    std::vector<char> described;
    Append(&described, c_storedCell);
    Append(&described, c_storedCell);
    Append(&described, LONG{1});
    Append(&described, static_cast<LONG>(PT_FLOAT));
    const std::vector<char> saved = BytesOf(folder.File(L"placeholder.afr"));
    const auto at = std::search(saved.begin(), saved.end(), described.begin(), described.end());
    ASSERT_NE(saved.end(), at);
    for (const LONG pixelType : {77L, -5L, 1L << 20}) {
        SCOPED_TRACE(pixelType);
        std::vector<char> hostile = saved;
        std::memcpy(hostile.data() + (at - saved.begin()) + described.size() - sizeof(LONG), &pixelType, sizeof pixelType);
        WriteFileBytes(folder.File(L"hostile.afr"), hostile);
        EXPECT_IN_FRESH_PROCESS([&] { EXPECT_TRUE(FAILED(Open(folder, L"hostile.afr"))); }());
    }

    auto info = Description(1, PT_FLOAT);
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(L"{\"pixelType\": 77}"));
    ASSERT_EQ(S_OK, info.As<IJSONRasterSerialize>()->DeserializeJSONObject(json.Get()));
    rstPixelType read = PT_UNKNOWN;
    info->get_PixelType(&read);
    EXPECT_EQ(PT_FLOAT, read);
}
