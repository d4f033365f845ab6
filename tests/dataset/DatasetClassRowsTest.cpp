// The function raster dataset's rows of the identity and persistence table, and the interfaces of
// the band a dataset hands out, which no client makes by its CLSID.
#include "interfaces/adapters.h"
#include "interfaces/catalog.h"
#include "interfaces/gdb.h"
#include "interfaces/json.h"
#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "interfaces/model.h"
#include "interfaces/xml.h"
#include "model/FunctionRasterXmlTypes.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/ClassTable.h"

namespace {

// A dataset of the constant function on the grid of a raster in memory: a chain of no input files,
// so that its stored forms read back anywhere.
void InitConstantChain(IFunctionRasterDataset* dataset)
{
    TestFolder folder;
    auto grid = CreateFilledDataset(folder, {L"grid", 4, 3, 1, PT_UCHAR, 0, 0, 10, {}, [](LONG, LONG, LONG) {
                                                 return 0.0;
                                             }},
                                    L"MEM");
    ComPtr<IRaster> raster;
    grid.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    auto arguments = Create<IConstantFunctionArguments2>(CLSID_ConstantFunctionArguments);
    arguments->Init(raster.Get(), Variant(5.0));
    dataset->Init(Create<IRasterFunction>(CLSID_ConstantFunction).Get(), arguments.Get());
}

const ClassRow c_datasetClasses[] = {
    {"FunctionRasterDataset", CLSID_FunctionRasterDataset,
     Plus(c_persistenceInterfaces,
          {IID_IConnectionPointContainer, IID_IRasterBandCollection, IID_ISaveAs, IID_ISaveAs2, IID_IDataset,
           IID_IRasterDataset, IID_IRasterDataset2, IID_IRasterDataset3, IID_IRasterDataset4, IID_IRasterPyramid,
           IID_IRasterPyramid2, IID_IRasterPyramid3, IID_INativeTypeInfo, IID_IMetadata, IID_IMetadataEdit,
           IID_IGeoDataset, IID_IGeoDataset2, IID_IGeoDatasetSchemaEdit, IID_IGeoDatasetSchemaEdit2,
           IID_IRasterDatasetImpl, IID_IPixelConversion, IID_IRasterDatasetInfo, IID_IRawBlocks,
           IID_IRasterDatasetPrivate, IID_IRasterKeyProperties, IID_IFunctionRasterDataset,
           IID_IFunctionRasterDataset2, IID_IFunctionRasterDatasetImpl, IID_IRasterDatasetEdit,
           IID_IRasterDatasetEdit2, IID_IRasterDatasetEdit3, IID_ITemporaryDataset, IID_IItemPaths,
           IID_IMultiresolutionRasterDataset, IID_IDatasetComponent, IID_IWorkspaceEvents,
           IID_IRasterWorkspaceEventControl, IID_ISupportErrorInfo, IID_IClassID}),
     {IID_IRasterDatasetContainer, IID_IRasterFunction, IID_IName, IID_IRasterBand, IID_IClone},
     // Its XML form leaves out the browse name its stream keeps, so the two forms differ by design
     // (its own persistence tests read the XML form back).
     nullptr, nullptr, toviGravonVersion4, Configure<IFunctionRasterDataset>(InitConstantChain), false, false,
     // Its key properties test the name first; an unbound dataset has no band to ask.
     {{NullCall::KeyProperty, E_INVALIDARG}, {NullCall::BandKeyProperty, E_PENDING}}},
    {"FunctionRasterDatasetName", CLSID_FunctionRasterDatasetName,
     Plus(c_persistenceInterfaces,
          {IID_IName, IID_IDatasetName, IID_IFunctionRasterDatasetName, IID_IRasterDatasetNameEx, IID_IMetadata,
           IID_IMetadataEdit, IID_INativeTypeInfo, IID_ISupportErrorInfo, IID_IClassID}),
     {IID_IDataset, IID_IClone, IID_IRasterDataset}, c_xml_type_FunctionRasterDatasetName, nullptr,
     toviGravonVersion4, {}, false, false, {{NullCall::Serialize, E_INVALIDARG}}},
    {"IdentityFunction", CLSID_IdentityFunction,
     Plus(c_persistenceInterfaces, {IID_IRasterFunction, IID_IRasterKeyProperties, IID_IClassID}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_IJSONObjectSerialize,
      IID_ISupportErrorInfo},
     c_xml_type_IdentityFunction, nullptr, toviGravonVersion4},
    {"SimpleRasterTable", CLSID_SimpleRasterTable,
     {IID_ISimpleRasterTable, IID_ITable, IID_IObjectClass, IID_IClass, IID_IRasterTable, IID_IDataset,
      IID_IClassID},
     {IID_ITableCapabilities, IID_ISupportErrorInfo, IID_IPersistStream}},
};

INSTANTIATE_TEST_SUITE_P(Dataset, ClassTable, testing::ValuesIn(c_datasetClasses), ClassRowName);

// A band of a dataset bound to the identity function over a raster in memory.
ComPtr<IUnknown> FunctionRasterBandObject()
{
    TestFolder folder;
    auto input = CreateFilledDataset(folder, {L"input", 4, 3, 1, PT_UCHAR, 0, 0, 10, {}, [](LONG, LONG x, LONG) {
                                                  return double(x);
                                              }},
                                     L"MEM");
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), input.Get());
    ComPtr<IRasterBand> band;
    EXPECT_EQ(S_OK, dataset.As<IRasterBandCollection>()->Item(0, band.Put()));
    return band.As<IUnknown>();
}

TEST(FunctionRasterBand, AnswersTheInterfacesOfABandAndNoneOfADatasetsOwn)
{
    ComPtr<IUnknown> band = FunctionRasterBandObject();
    ASSERT_TRUE(band);
    for (const IID& iid : {IID_IRasterBand, IID_IDataset, IID_IGeoDataset, IID_IGeoDataset2, IID_IRasterProps,
                           IID_IRasterDataset, IID_INativeTypeInfo, IID_IRasterBandImpl, IID_IFunctionRasterBand,
                           IID_IRasterBandEdit, IID_IRasterBandEdit2, IID_IRasterPyramid, IID_IRawPixels,
                           IID_IClassID}) {
        ComPtr<IUnknown> answer;
        EXPECT_EQ(S_OK, band->QueryInterface(iid, answer.PutVoid()));
    }
    for (const IID& iid : {IID_ISupportErrorInfo, IID_IRasterDataset2, IID_IRasterBandCollection, IID_IPersistStream}) {
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, band->QueryInterface(iid, &answer));
        EXPECT_EQ(nullptr, answer);
    }
}

}  // namespace
