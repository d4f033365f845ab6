// Templates the way clients keep and share them: a template of the arithmetic function over two
// raster variables is written as an XML file, as hand-written compact JSON and as the full JSON
// form, read back elsewhere, bound to GeoTIFFs and read through a function raster dataset; the
// pixels must equal the arithmetic done here on the same values.
#include "model/RasterFunctionTemplate.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr LONG c_endToEndColumns = 7, c_endToEndRows = 5;

double FirstInput(LONG, LONG x, LONG y) { return 3 * x + y; }
double SecondInput(LONG, LONG x, LONG y) { return 40 + x * y; }
double InputSum(LONG x, LONG y) { return FirstInput(0, x, y) + SecondInput(0, x, y); }

// Restores the working directory when it ends.
class WorkingDirectoryGuard {
public:
    WorkingDirectoryGuard() : m_saved(std::filesystem::current_path()) {}
    ~WorkingDirectoryGuard() { std::filesystem::current_path(m_saved); }
    WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
    WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

private:
    std::filesystem::path m_saved;
};

ComPtr<IRasterFunctionVariable> EndToEndVariable(LPCWSTR name, IUnknown* value = nullptr)
{
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Name(name);
    if (value)
        variable->put_Value(Variant(value));
    return variable;
}

// The template clients share: first + second, each a variable with a default value (or none).
ComPtr<IRasterFunctionTemplate5> SumTemplate(IUnknown* firstDefault = nullptr, IUnknown* secondDefault = nullptr)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(EndToEndVariable(L"first", firstDefault).Get());
    arguments->putref_Raster2(EndToEndVariable(L"second", secondDefault).Get());
    arguments->put_Operation(toviRasterArithmeticPlus);
    auto made = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    made->putref_Function(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get());
    made->putref_Arguments(arguments.Get());
    QueryTo<IRasterFunction>(made.Get())->put_Name(L"Sum");
    return made;
}

std::string FileText(const std::wstring& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class TemplateEndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder,
                     TiffSpec{L"first.tif", c_endToEndColumns, c_endToEndRows, 1, PT_UCHAR, 0, 0, 10, {}, FirstInput});
        WriteGeoTiff(
            m_folder,
            TiffSpec{L"second.tif", c_endToEndColumns, c_endToEndRows, 1, PT_UCHAR, 0, 0, 10, {}, SecondInput});
    }
    void TearDown() override { DllCanUnloadNow(); }

    ComPtr<IName> NameOf(const TestFolder& folder, const std::wstring& file)
    {
        ComPtr<IName> name;
        EXPECT_EQ(S_OK, OpenGeoTiff(folder, file).As<IDataset>()->get_FullName(name.Put()));
        return name;
    }

    // The two GeoTIFFs given to the template's variables.
    ComPtr<IPropertySet> GeoTiffContext()
    {
        auto context = Create<IPropertySet>(CLSID_PropertySet);
        context->SetProperty(L"first", Variant(OpenGeoTiff(m_folder, L"first.tif").Get()));
        context->SetProperty(L"second", Variant(OpenGeoTiff(m_folder, L"second.tif").Get()));
        return context;
    }

    // The one band of what the template gives when a function raster dataset binds it.
    static Plane ReadThrough(IRasterFunctionTemplate5* functionTemplate, IUnknown* context)
    {
        auto dataset = BindDataset(QueryTo<IRasterFunction>(functionTemplate).Get(), context);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto planes = ReadRaster(raster.Get(), 4);
        EXPECT_EQ(1u, planes.size());
        return planes.empty() ? Plane{} : planes[0];
    }

    TestFolder m_folder;
};

TEST_F(TemplateEndToEndTest, AnXmlFileKeepsPathsRelativeToItsFolderAndLoadsFromAnotherWorkingDirectory)
{
    const std::wstring file = m_folder.File(L"sum.xml");
    ASSERT_EQ(S_OK, SumTemplate(NameOf(m_folder, L"first.tif").Get(), NameOf(m_folder, L"second.tif").Get())
                        ->SaveToFile(file.c_str()));
    const std::string text = FileText(file);
    EXPECT_NE(std::string::npos, text.find("first.tif"));
    const std::wstring wideFolder = m_folder.Path();
    const std::string folder(wideFolder.begin(), wideFolder.end());
    EXPECT_EQ(std::string::npos, text.find(folder)) << "the file names its own folder:\n" << text;

    // The file and its GeoTIFFs move together to another folder; the old one goes.
    TestFolder moved;
    for (const wchar_t* name : {L"sum.xml", L"first.tif", L"second.tif"})
        std::filesystem::copy_file(std::filesystem::path(m_folder.File(name)), std::filesystem::path(moved.File(name)));
    std::filesystem::remove_all(std::filesystem::path(m_folder.Path()));
    TestFolder elsewhere;
    WorkingDirectoryGuard guard;
    std::filesystem::current_path(std::filesystem::path(elsewhere.Path()));

    auto loaded = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    ASSERT_EQ(S_OK, loaded->LoadFromFile(moved.File(L"sum.xml").c_str()));
    EXPECT_EQ(std::filesystem::path(elsewhere.Path()), std::filesystem::current_path());
    // An empty context: the variables keep the defaults, found in the moved folder.
    ExpectPlane(ReadThrough(loaded.Get(), Create<IPropertySet>(CLSID_PropertySet).Get()), InputSum);

    // Given two GeoTIFFs, the variables take them.
    WriteGeoTiff(
        elsewhere,
        TiffSpec{L"ones.tif", c_endToEndColumns, c_endToEndRows, 1, PT_UCHAR, 0, 0, 10, {}, [](LONG, LONG, LONG) {
                     return 1.0;
                 }});
    auto context = Create<IPropertySet>(CLSID_PropertySet);
    context->SetProperty(L"first", Variant(OpenGeoTiff(elsewhere, L"ones.tif").Get()));
    context->SetProperty(L"second", Variant(OpenGeoTiff(moved, L"second.tif").Get()));
    ExpectPlane(ReadThrough(loaded.Get(), context.Get()), [](LONG x, LONG y) { return 1 + SecondInput(0, x, y); });
}

TEST_F(TemplateEndToEndTest, AHandWrittenCompactJsonTemplateBindsAndReadsTheSum)
{
    // The second input goes through an identity function that names where its raster is.
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(LR"({
        "rasterFunction": "Arithmetic",
        "rasterFunctionArguments": {
            "Raster": {"type": "RasterFunctionVariable", "name": "first"},
            "Raster2": {"rasterFunction": "Identity", "variableName": "Input",
                        "rasterFunctionArguments": {"Input": {"type": "RasterFunctionVariable", "name": "second"}}},
            "Operation": 1
        },
        "outputPixelType": "F32"
    })"));
    auto functionTemplate = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    auto mapper = Create<IRasterFunctionTemplateMapper>(CLSID_RasterJSONTypeMapper);
    ASSERT_EQ(S_OK, functionTemplate->FromJSON(json.Get(), mapper.Get()));

    ExpectPlane(ReadThrough(functionTemplate.Get(), GeoTiffContext().Get()), InputSum);
}

TEST_F(TemplateEndToEndTest, TheFullJsonFormRoundTripsATemplateThatStillBindsAndReadsTheSum)
{
    ComPtr<IJSONObject> written;
    ASSERT_EQ(S_OK, SumTemplate()->ToJSON(written.Put()));
    BString text;
    ASSERT_EQ(S_OK, written->ToJSONString(nullptr, &text));

    auto received = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, received->Parse(text));
    auto functionTemplate = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    ASSERT_EQ(S_OK, functionTemplate->FromJSON(received.Get(), nullptr)) << std::wstring(text);

    ExpectPlane(ReadThrough(functionTemplate.Get(), GeoTiffContext().Get()), InputSum);
}

}  // namespace
