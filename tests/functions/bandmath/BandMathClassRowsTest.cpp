// The rows of the band-arithmetic classes in the one identity and persistence table.
#include "interfaces/bandmath.h"
#include "interfaces/json.h"
#include "interfaces/xml.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/functions/ClassTable.h"

namespace {

// Feeds the shared ClassTable suite one row for each function or arguments class of this family. A
// row ties a class identifier to its interface lists, its XML type and version, and a Configure
// step that gives a new object some state. The two arguments classes each name the other's
// interface in their second list, which keeps them apart.
const ClassRow c_bandMathClasses[] = {
    {"BandArithmeticFunction", CLSID_BandArithmeticFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_BandArithmeticFunction,
     nullptr, toviGravonVersion5, Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_DOUBLE); })},
    {"BandArithmeticFunctionArguments", CLSID_BandArithmeticFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IBandArithmeticFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_INDVIFunctionArguments}, c_xml_type_BandArithmeticFunctionArguments, nullptr,
     toviGravonVersion5, Configure<IBandArithmeticFunctionArguments>([](IBandArithmeticFunctionArguments* a) {
         // With the expression method chosen, the band text is a formula and not a list of band
         // numbers.
         a->put_Method(toviBandArithmeticExpression);
         a->put_BandIndexes(L"(B4 - B3) / (B4 + B3)");
     })},
    {"NDVIFunction", CLSID_NDVIFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_NDVIFunction, nullptr,
     toviGravonVersion4, Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"NDVIFunctionArguments", CLSID_NDVIFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_INDVIFunctionArguments, IID_INDVIFunctionArguments2,
                                  IID_INDVIFunctionArguments3, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IBandArithmeticFunctionArguments}, c_xml_type_NDVIFunctionArguments, nullptr,
     toviGravonVersion4, Configure<INDVIFunctionArguments3>([](INDVIFunctionArguments3* a) {
         // The values cover an integer, a text, a fraction, an enumeration and a flag. 25.5 is
         // exact in binary, so writing it as text and reading it back need not round it.
         a->put_VisibleBandID(3);
         a->put_InfraredBandName(L"NearInfrared");
         a->put_WavelengthMatchTolerance(25.5);
         a->put_MissingBandAction(toviMissingBandFail);
         a->put_ScientificOutput(1);
     })},
    {"KauthThomasFunction", CLSID_KauthThomasFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_TasseledCapFunction,
     nullptr, toviGravonVersion5,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_DOUBLE); })},
};

// A row added to the array runs without further change here. GoogleTest needs the names that
// ClassRowName gives to be unique within this instantiation.
INSTANTIATE_TEST_SUITE_P(BandMath, ClassTable, testing::ValuesIn(c_bandMathClasses), ClassRowName);

}  // namespace
