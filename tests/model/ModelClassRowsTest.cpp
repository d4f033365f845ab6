// The function model's rows of the identity and persistence table: raster descriptions, variables,
// templates, collections, values and the services without a stored form.
#include "tests/functions/ClassTable.h"

#include "interfaces/adapters.h"
#include "interfaces/json.h"
#include "interfaces/model.h"
#include "interfaces/xml.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/platform/framework/PersistenceChecks.h"

namespace {

// Each row gives a name, a CLSID, the interfaces the class answers and then related ones it does
// not, so that a mix-up between neighbouring classes shows. Persisted classes add their XML names,
// a document version (6 for RecastFunction, 4 for the others) and, where useful, a Configure step
// that fills the object. NullCall entries pair a call with its expected code: Bind gives S_OK on a
// RasterFunctionCollection, which binds nothing while empty, but E_PENDING on a
// RasterFunctionTemplate. ArgumentArray spells out its interfaces instead of extending the common
// persistence list. Service rows stop after the two lists and leave the remaining members at their
// defaults.
const ClassRow c_modelClasses[] = {
    {"RasterInfo", CLSID_RasterInfo,
     Plus(c_persistenceInterfaces, {IID_IRasterInfo, IID_IRasterInfo2, IID_IRasterInfo3, IID_IJSONRasterSerialize,
                                    IID_IJSONObjectSerialize, IID_IClone}),
     {IID_IRasterFunction, IID_IJSONArraySerialize, IID_ISupportErrorInfo}, c_xml_type_RasterInfo, c_xml_type_RasterInfo, toviGravonVersion4,
     Configure<IRasterInfo>([](IRasterInfo* info) { info->put_BandCount(3); }), false, false,
     {{NullCall::GetSizeMax, E_NOTIMPL}, {NullCall::SerializeJSONObject, E_INVALIDARG},
      {NullCall::DeserializeJSONObject, E_INVALIDARG}}},
    {"RasterInfos", CLSID_RasterInfos,
     Plus(c_persistenceInterfaces, {IID_IRasterInfos, IID_IJSONArraySerialize, IID_IXMLObjectArrayImpl}),
     {IID_IJSONObjectSerialize, IID_IRasterInfo}, L"ArrayOfRasterInfo", nullptr, toviGravonVersion4,
     Configure<IRasterInfos>([](IRasterInfos* infos) { infos->Add(Create<IRasterInfo>(CLSID_RasterInfo).Get()); }),
     false, false, {{NullCall::GetSizeMax, E_NOTIMPL}}},
    {"RasterFunctionCollection", CLSID_RasterFunctionCollection,
     Plus(c_persistenceInterfaces, {IID_IRasterFunction, IID_IRasterFunctionCollection}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IRasterKeyProperties, IID_IJSONRasterSerialize,
      IID_IJSONObjectSerialize, IID_ISupportErrorInfo},
     c_xml_type_RasterFunctionCollection, nullptr, toviGravonVersion4, {}, false, false, {{NullCall::Bind, S_OK}}},
    {"RasterFunctionVariable", CLSID_RasterFunctionVariable,
     Plus(c_persistenceInterfaces, {IID_IRasterFunctionVariable, IID_IRasterFunctionVariable2,
                                    IID_IJSONRasterSerialize, IID_IJSONObjectSerialize}),
     {IID_IRasterFunction, IID_IClone}, c_xml_type_RasterFunctionVariable, c_xml_type_RasterFunctionVariable,
     toviGravonVersion4, Configure<IRasterFunctionVariable2>([](IRasterFunctionVariable2* variable) {
         // The lambda takes IRasterFunctionVariable2, so name, value and dataset flag can be set
         // through one pointer. All three are given, so the configured variable carries a string,
         // a number and a flag at once.
         variable->put_Name(L"Elevation");
         // 2.5 has a fraction, so a detour through an integer would change it, and it is exact in
         // binary, so it can be compared without a tolerance.
         variable->put_Value(Variant(2.5));
         // VARIANT_TRUE is -1, not 1; a plain C++ true would not be the same value in a
         // VARIANT_BOOL.
         variable->put_IsDataset(VARIANT_TRUE);
     })},
    {"RasterFunctionTemplate", CLSID_RasterFunctionTemplate,
     Plus(c_persistenceInterfaces,
          {IID_IRasterFunction, IID_IRasterFunction2, IID_IRasterFunctionTemplate, IID_IRasterFunctionTemplate2,
           IID_IRasterFunctionTemplate3, IID_IRasterFunctionTemplate4, IID_IRasterFunctionTemplate5,
           IID_IRasterFunctionVariable, IID_IRelativePathSupport, IID_IClone, IID_IRasterKeyProperties,
           IID_IJSONRasterSerialize, IID_IJSONObjectSerialize}),
     {IID_IRasterFunctionImpl, IID_IRasterFunctionVariable2}, c_xml_type_RasterFunctionTemplate,
     c_xml_type_RasterFunctionTemplate, toviGravonVersion4,
     Configure<IRasterFunctionTemplate>([](IRasterFunctionTemplate* made) {
         // The temporary ComPtr releases the function at the end of this statement. From then on
         // the function lives only through the reference the template holds.
         made->putref_Function(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get());
         // The arguments are of the class that belongs to the arithmetic function set above, so
         // the two halves of the template fit together. They are created as IUnknown because the
         // template takes its arguments in that general form.
         made->putref_Arguments(Create<IUnknown>(CLSID_ArithmeticFunctionArguments).Get());
     }), false, false,
     {{NullCall::FunctionName, E_PENDING}, {NullCall::FunctionRasterInfo, E_PENDING}, {NullCall::Bind, E_PENDING}}},
    {"RasterFunctionTemplateArguments", CLSID_RasterFunctionTemplateArguments,
     Plus(c_persistenceInterfaces, {IID_IRasterFunctionArguments, IID_IRasterFunctionArguments2, IID_IPropertySet,
                                    IID_IPropertySet2, IID_IJSONRasterSerialize, IID_IJSONObjectSerialize,
                                    IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_RasterFunctionTemplateArguments, c_xml_type_RasterFunctionTemplateArguments,
     toviGravonVersion4, Configure<IRasterFunctionArguments>([](IRasterFunctionArguments* arguments) {
         // Arguments are stored by name here, without a typed setter. The number is passed as a
         // double, 3.0, so the stored variant is a floating-point one and not an integer.
         arguments->PutValue(L"Operation", Variant(3.0));
         // The second entry is a string, so the configured object holds two entries of different
         // variant types.
         arguments->PutValue(L"Name", Variant(L"x"));
     }), false, false, {{NullCall::Resolve, E_NOTIMPL}}},
    {"ArgumentArray", CLSID_ArgumentArray,
     {IID_IArgumentArray, IID_IArray, IID_IPersistStream, IID_IPersist, IID_IXMLSerialize, IID_IXMLVersionSupport,
      IID_IDocumentVersionSupportGEN, IID_IClone, IID_ISupportErrorInfo},
     {IID_IRasterFunctionArguments}, nullptr, nullptr, toviGravonVersion4,
     Configure<IArray>([](IArray* array) { array->Add(Create<IUnknown>(CLSID_RasterInfo).Get()); })},
    {"Scalar", CLSID_Scalar, Plus(c_persistenceInterfaces, {IID_IScalar}),
     {IID_IClone, IID_IRasterFunction, IID_ISupportErrorInfo}, c_xml_type_Scalar, nullptr, toviGravonVersion4,
     Configure<IScalar>([](IScalar* scalar) { scalar->put_Value(Variant(2.5)); })},
    {"RecastFunction", CLSID_RecastFunction,
     Plus(c_persistenceInterfaces, {IID_IRasterFunction, IID_IRasterFunction2, IID_IRasterKeyProperties}),
     {IID_IRasterFunctionTemplate, IID_IJSONRasterSerialize}, c_xml_type_RecastFunction, nullptr, toviGravonVersion6},
    // Services without a stored form.
    {"RasterFunctionHelper", CLSID_RasterFunctionHelper,
     {IID_IRasterFunctionHelper, IID_IRasterFunctionHelper2, IID_ISupportErrorInfo},
     {IID_IRasterFunction, IID_IPersistStream}},
    {"RasterJSONConverter", CLSID_RasterJSONConverter, {IID_IRasterJSONConverter},
     {IID_IRasterJSONTypeMapper, IID_IPersistStream}},
    {"RasterJSONTypeMapper", CLSID_RasterJSONTypeMapper,
     {IID_IRasterObjectTypeMapper, IID_IRasterJSONTypeMapper, IID_IRasterFunctionTemplateMapper},
     {IID_IRasterJSONConverter, IID_IPersistStream}},
    {"RelativePathManager", CLSID_RelativePathManager, {IID_IRelativePathManager},
     {IID_ICopyToPathManager, IID_ISupportErrorInfo, IID_IPersistStream}},
    {"CopyToPathManager", CLSID_CopyToPathManager, {IID_ICopyToPathManager},
     {IID_IRelativePathManager, IID_ISupportErrorInfo, IID_IPersistStream}},
};

// The ClassTable tests run once for each row, so a new class is covered by adding a row above.
// ClassRowName supplies the suffix of each test's name; gtest requires these suffixes to be unique
// and made of letters, digits and underscores, which the names in the rows have to respect.
INSTANTIATE_TEST_SUITE_P(Model, ClassTable, testing::ValuesIn(c_modelClasses), ClassRowName);

}  // namespace
