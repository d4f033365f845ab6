// The filter and haze-removal functions' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/filters.h"
#include "interfaces/values.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// Describes the convolution, statistics, speckle and haze-removal functions and their arguments
// classes as data, so that one parameterised suite can check them all. A row ties a class
// identifier to two interface lists, an XML type name and a version constant. Rows of arguments
// classes also carry a Configure callback that fills a new object through its own interface, while
// rows of function classes leave that place empty. The ConvolutionFunction row alone adds an
// expected answer to a null call. ValuesIn hands the rows to ClassTable, and ClassRowName supplies
// the name of each case.
const ClassRow c_filterClasses[] = {
    {"ConvolutionFunction", CLSID_ConvolutionFunction,
     Plus(c_persistenceInterfaces, {IID_IRasterFunction, IID_IRasterFunction2}),
     {IID_IRasterKeyProperties, IID_IRasterFunctionImpl}, c_xml_type_ConvolutionFunction, nullptr, toviGravonVersion4,
     {}, false, false, {{NullCall::IsActive, E_INVALIDARG}}},
    {"ConvolutionFunctionArguments", CLSID_ConvolutionFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IConvolutionFunctionArguments, IID_IConvolutionFunctionArgumentsImpl,
                                  IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_ConvolutionFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IConvolutionFunctionArguments>([](IConvolutionFunctionArguments* a) {
         // The four coefficients match the 2 x 2 size set below; changing Columns or Rows means
         // changing their number too. They all differ, so a lost or reordered coefficient can be
         // told apart.
         auto kernel = Create<IDoubleArray>(CLSID_DoubleArray);
         for (double v : {1.0, -2.0, 0.5, 4.0})
             kernel->Add(v);
         a->put_Type(toviFilterCustom);
         a->put_Columns(2);
         a->put_Rows(2);
         a->put_Kernel(kernel.Get());
         // MirrorEdges is set through the Impl interface, so the same object is queried for it
         // rather than reached through the pointer the callback receives.
         QueryTo<IConvolutionFunctionArgumentsImpl>(a)->put_MirrorEdges(1);
     })},
    {"StatisticsFunction", CLSID_StatisticsFunction, c_functionInterfaces, {IID_IRasterFunction2},
     c_xml_type_StatisticsFunction, nullptr, toviGravonVersion4, {}},
    {"StatisticsFunctionArguments", CLSID_StatisticsFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IStatisticsFunctionArguments, IID_IStatisticsFunctionArguments2, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_StatisticsFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IStatisticsFunctionArguments2>([](IStatisticsFunctionArguments2* a) {
         // Columns and rows differ, 5 against 7, so that an exchange of the two would be visible.
         a->put_Type(toviFocalStandardDeviation);
         a->put_Columns(5);
         a->put_Rows(7);
         a->put_FillNoDataOnly(1);
     })},
    {"SpeckleFunction", CLSID_SpeckleFunction, c_functionInterfaces, {IID_IRasterFunction2},
     c_xml_type_SpeckleFunction, nullptr, toviGravonVersion5, {}},
    {"SpeckleFunctionArguments", CLSID_SpeckleFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_ISpeckleFunctionArguments, IID_ISupportErrorInfo}), {},
     c_xml_type_SpeckleFunctionArguments, nullptr, toviGravonVersion5,
     Configure<ISpeckleFunctionArguments>([](ISpeckleFunctionArguments* a) {
         a->put_FilterType(toviSpeckleFrost);
         a->put_FilterSize(toviSpeckle7x7);
         // The fractions 0.5 and 2.5 are exact in binary, so they can be compared without a
         // tolerance once written as text and read back.
         a->put_NoiseVariance(0.5);
         a->put_NLooks(4);
         a->put_DampFactor(2.5);
     })},
    {"RemoveHazeFunction", CLSID_RemoveHazeFunction, c_functionInterfaces, {IID_IRasterFunction2},
     c_xml_type_RemoveHazeFunction, nullptr, toviGravonVersion6, {}},
    {"RemoveHazeFunctionArguments", CLSID_RemoveHazeFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IRemoveHazeFunctionArguments, IID_ISupportErrorInfo}), {},
     c_xml_type_RemoveHazeFunctionArguments, nullptr, toviGravonVersion6,
     Configure<IRemoveHazeFunctionArguments>([](IRemoveHazeFunctionArguments* a) {
         a->put_Method(toviRemoveHazeDarkChannelPrior);
         a->put_WindowSize(15);
     })},
};

// ValuesIn copies the rows, and each becomes a separate test case, so a new class needs only a new
// row above.
INSTANTIATE_TEST_SUITE_P(Filters, ClassTable, testing::ValuesIn(c_filterClasses), ClassRowName);

}  // namespace
