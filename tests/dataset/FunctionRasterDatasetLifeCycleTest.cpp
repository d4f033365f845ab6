// The life cycle of a dataset saved as a ".afr" file and opened again: which steps write an edit
// of the opened dataset back to its file (as a fresh opening of the file shows), and how
// reinitialising brings a chain whose inner dataset changed up to date.
#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

constexpr LONG c_lifeCycleColumns = 4, c_lifeCycleRows = 3;

double LifeCycleValue(LONG, LONG x, LONG y) { return 1 + x + c_lifeCycleColumns * y; }

class FunctionRasterDatasetLifeCycleTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, TiffSpec{L"image.tif", c_lifeCycleColumns, c_lifeCycleRows, 1, PT_UCHAR, 0.0, 0.0, 10.0,
                                        std::nullopt, LifeCycleValue});
    }

    // The image combined with itself by operation, saved as file.
    void SaveArithmetic(const std::wstring& file, toviRasterArithmeticOperation operation)
    {
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"image.tif").Get());
        arguments->putref_Raster2(OpenGeoTiff(m_folder, L"image.tif").Get());
        arguments->put_Operation(operation);
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
        ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(file.c_str(), m_folder.Workspace().Get()));
    }

    ComPtr<IFunctionRasterDataset2> Opened(const std::wstring& file)
    {
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset>()->OpenFromFile(m_folder.File(file).c_str()));
        return dataset;
    }

    static Plane FirstPlane(IFunctionRasterDataset2* dataset)
    {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset>(dataset)->CreateDefaultRaster(raster.Put()));
        return raster ? ReadRaster(raster.Get()).at(0) : Plane{};
    }

    TestFolder m_folder;
};

}  // namespace

TEST_F(FunctionRasterDatasetLifeCycleTest, StepsThatBindAgainWriteTheDefinitionBackAsTheySay)
{
    struct Case {
        const wchar_t* file;
        HRESULT (*step)(IFunctionRasterDataset2*);
        bool writesBack;
    };
    const Case cases[] = {
        {L"reopened.afr", [](IFunctionRasterDataset2* d) { return QueryTo<IRasterDataset4>(d)->Reopen(); }, true},
        {L"synchronized.afr", [](IFunctionRasterDataset2* d) { return d->Synchronize(); }, true},
        {L"refreshed.afr", [](IFunctionRasterDataset2* d) { return QueryTo<IRasterDataset3>(d)->Refresh(); }, true},
        {L"reinitialized.afr",
         [](IFunctionRasterDataset2* d) { return QueryTo<IFunctionRasterDatasetImpl>(d)->Reinitialize(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        SaveArithmetic(c.file, toviRasterArithmeticPlus);
        auto dataset = Opened(c.file);
        ASSERT_EQ(S_OK, dataset.As<IRasterKeyProperties>()->SetProperty(L"Tag", Variant(L"edited")));
        ASSERT_EQ(S_OK, c.step(dataset.Get()));
        ExpectPlane(FirstPlane(dataset.Get()), [](LONG x, LONG y) { return 2 * LifeCycleValue(0, x, y); });

        Variant tag;
        Opened(c.file).As<IRasterKeyProperties>()->GetProperty(L"Tag", &tag);
        if (c.writesBack) {
            ASSERT_EQ(VT_BSTR, tag.vt);
            EXPECT_STREQ(L"edited", tag.bstrVal);
        } else {
            EXPECT_NE(VT_BSTR, tag.vt);
        }
    }
}

// The outer dataset reads the inner one through a name that holds only the inner file's path, as
// a name saved by path does. The inner dataset is edited in place and not bound again: the outer
// one's reinitialisation binds it again first, and the name takes its current definition.
TEST_F(FunctionRasterDatasetLifeCycleTest, ReinitialisingBringsANestedChainUpToDate)
{
    SaveArithmetic(L"inner.afr", toviRasterArithmeticPlus);
    auto inner = Opened(L"inner.afr");
    auto name = Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
    ASSERT_EQ(S_OK, name->put_FullName(BString(m_folder.File(L"inner.afr").c_str())));
    auto outer = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), name.Get());
    ExpectPlane(FirstPlane(outer.Get()), [](LONG x, LONG y) { return 2 * LifeCycleValue(0, x, y); });

    ComPtr<IUnknown> innerArguments;
    inner->get_Arguments(innerArguments.Put());
    ASSERT_EQ(S_OK, QueryTo<IArithmeticFunctionArguments>(innerArguments.Get())->put_Operation(toviRasterArithmeticMinus));
    ASSERT_EQ(S_OK, outer.As<IFunctionRasterDatasetImpl>()->Reinitialize());

    ExpectPlane(FirstPlane(outer.Get()), [](LONG, LONG) { return 0.0; });
    ComPtr<IRasterFunction> innerFunction, named;
    ComPtr<IUnknown> namedArguments;
    inner->get_Function(innerFunction.Put());
    name->get_Function(named.Put());
    name->get_Arguments(namedArguments.Put());
    EXPECT_TRUE(named && IsSameObject(named.Get(), innerFunction.Get()));
    EXPECT_TRUE(namedArguments && IsSameObject(namedArguments.Get(), innerArguments.Get()));
}
