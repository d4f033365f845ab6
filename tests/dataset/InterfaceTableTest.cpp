// Which interfaces the classes of the function model and of the function raster dataset answer:
// one row per class, made as a client makes it, with the interfaces it must answer and some it
// must not.
#include "interfaces/adapters.h"
#include "interfaces/catalog.h"
#include "interfaces/gdb.h"
#include "interfaces/json.h"
#include "interfaces/model.h"
#include "interfaces/xml.h"
#include "platform/win/combase.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Checks, class by class, what QueryInterface gives back, from a table of rows that each hold a
// way to make one object and two lists of interface ids. The table is built when the tests are
// registered, but an object is made only inside the test that uses its row, so a class that can't
// be created fails its own test and not the others. Each test then asks the new object for the ids
// of both lists in turn. An interface in neither list goes unchecked, so a row need not be a full
// account of its class.
struct InterfaceRow {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters and digits, as googletest requires of parameter names.
    std::string name;
    // Hands over an owned reference typed as plain IUnknown, so the interfaces listed are reached
    // through QueryInterface and not through a cast.
    std::function<ComPtr<IUnknown>()> make;
    // Each id here must give S_OK together with a non-null pointer.
    std::vector<IID> answers;
    // Each id here must give E_NOINTERFACE and have the caller's pointer set to null.
    std::vector<IID> refuses;
};

std::function<ComPtr<IUnknown>()> ByClsid(const CLSID& clsid)
{
    // The class id is captured by value because the returned function runs long after this call
    // has ended; a captured reference would depend on the caller's variable still being there.
    return [clsid] { return Create<IUnknown>(clsid); };
}

// A band of a dataset bound to the identity function over a raster in memory.
ComPtr<IUnknown> FunctionRasterBandObject()
{
    // Declared first and so destroyed last, after the references held by the locals below are
    // released. The folder object is gone by the time the caller uses the returned band.
    TestFolder folder;
    // One band, 4 by 3, where a cell holds its column number, so each row reads 0, 1, 2, 3. The
    // table test asks only for interfaces, so these values don't affect its result.
    auto input = CreateFilledDataset(folder, {L"input", 4, 3, 1, PT_UCHAR, 0, 0, 10, {}, [](LONG, LONG x, LONG) {
                                                  return double(x);
                                              }},
                                     L"MEM");
    // The band is taken from a bound dataset, not created by class id as the other rows' objects
    // are, which is why this row needs a maker of its own.
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), input.Get());
    ComPtr<IRasterBand> band;
    // EXPECT and not ASSERT, since googletest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_EQ(S_OK, dataset.As<IRasterBandCollection>()->Item(0, band.Put()));
    return band.As<IUnknown>();
}

// Joined through With to the rows of classes that answer all five. A class that answers only some
// of them must list its own, as the ArgumentArray row does: it names
// IID_IDocumentVersionSupportGEN in place of IID_IDocumentVersionSupport.
const std::vector<IID> c_persistence = {IID_IPersistStream, IID_IPersist, IID_IDocumentVersionSupport,
                                        IID_IXMLSerialize, IID_IXMLVersionSupport};

// Takes the list by value, so the shared c_persistence stays as it is however many rows extend it.
// For IdentityFunction the five persistence ids and three more give eight to answer.
std::vector<IID> With(std::vector<IID> list, std::initializer_list<IID> more)
{
    list.insert(list.end(), more);
    return list;
}

std::vector<InterfaceRow> Rows()
{
    // Each row reads name, maker, answers, refuses. The two id lists have the same type, so
    // swapping them still compiles and turns the row's meaning round. Many refused ids belong to a
    // neighbouring class or a later interface version, such as IID_IRasterFunction2 for
    // IdentityFunction, so an interface added to a class by mistake shows up here.
    return {
        // ---- the function raster dataset and its companions ----
        {"FunctionRasterDataset", ByClsid(CLSID_FunctionRasterDataset),
         With(c_persistence,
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
         {IID_IRasterDatasetContainer, IID_IRasterFunction, IID_IName, IID_IRasterBand, IID_IClone}},
        {"FunctionRasterBand", FunctionRasterBandObject,
         {IID_IRasterBand, IID_IDataset, IID_IGeoDataset, IID_IGeoDataset2, IID_IRasterProps, IID_IRasterDataset,
          IID_INativeTypeInfo, IID_IRasterBandImpl, IID_IFunctionRasterBand, IID_IRasterBandEdit, IID_IRasterBandEdit2,
          IID_IRasterPyramid, IID_IRawPixels, IID_IClassID},
         {IID_ISupportErrorInfo, IID_IRasterDataset2, IID_IRasterBandCollection, IID_IPersistStream}},
        {"FunctionRasterDatasetName", ByClsid(CLSID_FunctionRasterDatasetName),
         With(c_persistence,
              {IID_IName, IID_IDatasetName, IID_IFunctionRasterDatasetName, IID_IRasterDatasetNameEx, IID_IMetadata,
               IID_IMetadataEdit, IID_INativeTypeInfo, IID_ISupportErrorInfo, IID_IClassID}),
         {IID_IDataset, IID_IClone, IID_IRasterDataset}},
        {"IdentityFunction", ByClsid(CLSID_IdentityFunction),
         With(c_persistence, {IID_IRasterFunction, IID_IRasterKeyProperties, IID_IClassID}),
         {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_IJSONObjectSerialize,
          IID_ISupportErrorInfo}},
        {"SimpleRasterTable", ByClsid(CLSID_SimpleRasterTable),
         {IID_ISimpleRasterTable, IID_ITable, IID_IObjectClass, IID_IClass, IID_IRasterTable, IID_IDataset,
          IID_IClassID},
         {IID_ITableCapabilities, IID_ISupportErrorInfo, IID_IPersistStream}},
        // ---- the function model ----
        {"RasterInfo", ByClsid(CLSID_RasterInfo),
         With(c_persistence, {IID_IRasterInfo, IID_IRasterInfo2, IID_IRasterInfo3, IID_IJSONRasterSerialize,
                              IID_IJSONObjectSerialize, IID_IClone}),
         {IID_IRasterFunction, IID_IJSONArraySerialize}},
        {"RasterInfos", ByClsid(CLSID_RasterInfos),
         With(c_persistence, {IID_IRasterInfos, IID_IJSONArraySerialize, IID_IXMLObjectArrayImpl}),
         {IID_IJSONObjectSerialize, IID_IRasterInfo}},
        {"RasterFunctionHelper", ByClsid(CLSID_RasterFunctionHelper),
         {IID_IRasterFunctionHelper, IID_IRasterFunctionHelper2, IID_ISupportErrorInfo},
         {IID_IRasterFunction, IID_IPersistStream}},
        {"RasterFunctionCollection", ByClsid(CLSID_RasterFunctionCollection),
         With(c_persistence, {IID_IRasterFunction, IID_IRasterFunctionCollection}),
         {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IRasterKeyProperties, IID_IJSONRasterSerialize,
          IID_IJSONObjectSerialize}},
        {"RasterFunctionVariable", ByClsid(CLSID_RasterFunctionVariable),
         With(c_persistence, {IID_IRasterFunctionVariable, IID_IRasterFunctionVariable2, IID_IJSONRasterSerialize,
                              IID_IJSONObjectSerialize}),
         {IID_IRasterFunction, IID_IClone}},
        {"RasterFunctionTemplate", ByClsid(CLSID_RasterFunctionTemplate),
         With(c_persistence,
              {IID_IRasterFunction, IID_IRasterFunction2, IID_IRasterFunctionTemplate, IID_IRasterFunctionTemplate2,
               IID_IRasterFunctionTemplate3, IID_IRasterFunctionTemplate4, IID_IRasterFunctionTemplate5,
               IID_IRasterFunctionVariable, IID_IRelativePathSupport, IID_IClone, IID_IRasterKeyProperties,
               IID_IJSONRasterSerialize, IID_IJSONObjectSerialize}),
         {IID_IRasterFunctionImpl, IID_IRasterFunctionVariable2}},
        {"RasterFunctionTemplateArguments", ByClsid(CLSID_RasterFunctionTemplateArguments),
         With(c_persistence, {IID_IRasterFunctionArguments, IID_IRasterFunctionArguments2, IID_IPropertySet,
                              IID_IPropertySet2, IID_IJSONRasterSerialize, IID_IJSONObjectSerialize}),
         {IID_IRasterFunction}},
        {"RasterJSONConverter", ByClsid(CLSID_RasterJSONConverter), {IID_IRasterJSONConverter},
         {IID_IRasterJSONTypeMapper, IID_IPersistStream}},
        {"RasterJSONTypeMapper", ByClsid(CLSID_RasterJSONTypeMapper),
         {IID_IRasterObjectTypeMapper, IID_IRasterJSONTypeMapper, IID_IRasterFunctionTemplateMapper},
         {IID_IRasterJSONConverter, IID_IPersistStream}},
        {"ArgumentArray", ByClsid(CLSID_ArgumentArray),
         {IID_IArgumentArray, IID_IArray, IID_IPersistStream, IID_IPersist, IID_IXMLSerialize, IID_IXMLVersionSupport,
          IID_IDocumentVersionSupportGEN, IID_IClone},
         {IID_IRasterFunctionArguments}},
        {"Scalar", ByClsid(CLSID_Scalar), With(c_persistence, {IID_IScalar}), {IID_IClone, IID_IRasterFunction}},
        {"RecastFunction", ByClsid(CLSID_RecastFunction),
         With(c_persistence, {IID_IRasterFunction, IID_IRasterFunction2, IID_IRasterKeyProperties}),
         {IID_IRasterFunctionTemplate}},
        {"RecastFunctionArguments", ByClsid(CLSID_RecastFunctionArguments),
         With(c_persistence, {IID_IRasterFunctionArguments, IID_IRasterFunctionArguments2,
                              IID_IRecastFunctionArguments, IID_IPropertySet, IID_IPropertySet2}),
         {IID_IRasterFunction}},
        {"RelativePathManager", ByClsid(CLSID_RelativePathManager), {IID_IRelativePathManager},
         {IID_ICopyToPathManager, IID_ISupportErrorInfo}},
        {"CopyToPathManager", ByClsid(CLSID_CopyToPathManager), {IID_ICopyToPathManager},
         {IID_IRelativePathManager, IID_ISupportErrorInfo}},
    };
}

// Holds no state of its own: the row arrives through GetParam, and the object under test lives in
// the test body.
class InterfaceTable : public testing::TestWithParam<InterfaceRow> {};

std::string Text(REFIID iid)
{
    const std::wstring text = GuidToText(iid);
    // Narrows one character at a time, which is right only for ASCII; the hex digits and
    // punctuation of a GUID are within it.
    return std::string(text.begin(), text.end());
}

TEST_P(InterfaceTable, AnswersTheInterfacesItListsAndNoneItExcludes)
{
    const InterfaceRow& row = GetParam();
    ComPtr<IUnknown> object = row.make();
    // Stops here on null, because the loops below call through the pointer.
    ASSERT_TRUE(object);
    for (const IID& iid : row.answers) {
        // A fresh pointer for each id, so one left from the previous id can't satisfy the check,
        // and its reference is released at the end of the pass.
        ComPtr<IUnknown> answer;
        // EXPECT lets the loop go on after a failure, so one run reports every wrong id of the
        // class, each by its text.
        EXPECT_EQ(S_OK, object->QueryInterface(iid, answer.PutVoid())) << "answers " << Text(iid);
        EXPECT_TRUE(answer) << Text(iid);
    }
    for (const IID& iid : row.refuses) {
        // Starts as a non-null marker that is never dereferenced. Had it started as null, an
        // object that left the pointer untouched on refusal would pass the null check below.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(iid, &answer)) << "refuses " << Text(iid);
        EXPECT_EQ(nullptr, answer) << Text(iid);
    }
    // IUnknown is an interface that every COM object answers, so the error can come only from the
    // null output pointer and not from the id asked for.
    EXPECT_EQ(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
}

// The last argument names each test after its row and not its index, as in
// Classes/InterfaceTable.AnswersTheInterfacesItListsAndNoneItExcludes/Scalar, so a filter on a
// class name keeps working when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Classes, InterfaceTable, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<InterfaceRow>& info) { return info.param.name; });

}  // namespace
