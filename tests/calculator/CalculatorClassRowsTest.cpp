// The rows of the raster calculator function and its arguments in the one identity and
// persistence table.
#include "interfaces/calculator.h"
#include "interfaces/json.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/calculator/CalculatorTestSupport.h"
#include "tests/functions/ClassTable.h"

namespace {

// Supported from document version 6, where their save table first writes them, not from 7: a
// document that Save writes them into must not be told it cannot hold them.
const ClassRow c_calculatorClasses[] = {
    {"RasterCalculatorFunction", CLSID_RasterCalculatorFunction, Plus({IID_IRasterFunction2}, c_functionInterfaces),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_ISupportErrorInfo},
     c_xml_type_RasterCalculatorFunction, nullptr, toviGravonVersion6,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_Description(L"A calculator"); })},
    {"RasterCalculatorFunctionArguments", CLSID_RasterCalculatorFunctionArguments,
     Plus({IID_IRasterCalculatorFunctionArguments, IID_ISupportErrorInfo}, c_argumentsInterfaces),
     {IID_IRasterFunction, IID_IPropertySet, IID_IJSONRasterSerialize}, c_xml_type_RasterCalculatorFunctionArguments,
     nullptr, toviGravonVersion6,
     Configure<IRasterCalculatorFunctionArguments>([](IRasterCalculatorFunctionArguments* a) {
         a->putref_InputNames(calculator_test::Names({L"A", L"B"}).Get());
         a->put_Expression(L"Con(A > 0, A, -B) * 2");
         a->put_ExtentType(toviExtentUnionOf);
         a->put_CellsizeType(toviCellsizeMaxOf);
     }),
     true},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Calculator, ClassTable, testing::ValuesIn(c_calculatorClasses), ClassRowName);
