// The pansharpening functions' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/json.h"
#include "interfaces/pansharpen.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// Feeds the two pansharpening functions and their arguments classes to the parameterised
// ClassTable suite as plain data. A row ties a class name to its CLSID, two interface lists with
// no entry in common, an XML type name, a document version and a Configure step that gives an
// object values of its own. The Gram-Schmidt pair carries version 5 and the Pansharpening pair
// version 4.
const ClassRow c_pansharpenClasses[] = {
    {"PanSharpenGramSchmidtFunction",
     CLSID_PanSharpenGramSchmidtFunction,
     c_functionInterfaces,
     {IID_IRasterFunction2, IID_IJSONRasterSerialize},
     c_xml_type_PanSharpenGramSchmidtFunction,
     nullptr,
     toviGravonVersion5,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_USHORT); })},
    {"PanSharpenGramSchmidtFunctionArguments",
     CLSID_PanSharpenGramSchmidtFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IPanSharpenGramSchmidtFunctionArguments}),
     {IID_IRasterFunctionArguments2, IID_IJSONRasterSerialize},
     c_xml_type_PanSharpenGramSchmidtFunctionArguments,
     nullptr,
     toviGravonVersion5,
     Configure<IPanSharpenGramSchmidtFunctionArguments>([](auto* a) {
         // The values are exact binary fractions and sum to 2.5, so rounding or normalising on the
         // way would show.
         auto weights = Create<IDoubleArray>(CLSID_DoubleArray);
         weights->Add(0.25);
         weights->Add(0.75);
         weights->Add(1.5);
         a->putref_Weights(weights.Get());
     })},
    {"PansharpeningFunction",
     CLSID_PansharpeningFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize},
     c_xml_type_PansharpeningFunction,
     nullptr,
     toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_UCHAR); })},
    {"PansharpeningFunctionArguments",
     CLSID_PansharpeningFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON,
          {IID_IPansharpeningFunctionArguments, IID_IPansharpeningFunctionArguments2}),
     {IID_IRasterFunctionArguments2, IID_IJSONRasterSerialize},
     c_xml_type_PansharpeningFunctionArguments,
     nullptr,
     toviGravonVersion4,
     Configure<IPansharpeningFunctionArguments2>([](auto* a) {
         // Type, flag and cell size all differ from what a new object holds (weighted Brovey,
         // VARIANT_TRUE, 0), so a lost value cannot pass for a kept one.
         a->put_PansharpeningType(toviPansharpeningIHS);
         a->put_KeepStatsHistogram(VARIANT_FALSE);
         a->put_MaximumPansharpeningCellsize(2.5);
     })},
};

// ValuesIn takes the row count from the array type, so a new row needs no other change here.
INSTANTIATE_TEST_SUITE_P(Pansharpen, ClassTable, testing::ValuesIn(c_pansharpenClasses), ClassRowName);

}  // namespace
