// The rows of the constant, complex, threshold, transpose-bits and unit-conversion classes in the
// one identity and persistence table.
#include "interfaces/json.h"
#include "interfaces/local.h"
#include "interfaces/xml.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/functions/ClassTable.h"

namespace {

const ClassRow c_localFunctionClasses[] = {
    {"ComplexFunction", CLSID_ComplexFunction, Plus({IID_IRasterFunction}, c_persistenceInterfaces),
     {IID_IRasterKeyProperties, IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo},
     c_xml_type_ComplexFunction, nullptr, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_DOUBLE); })},
    {"ConstantFunction", CLSID_ConstantFunction,
     Plus({IID_IRasterFunction, IID_IRasterizingRasterFunction, IID_IRasterKeyProperties}, c_persistenceInterfaces),
     {IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_ConstantFunction, nullptr,
     toviGravonVersion4, Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"ConstantFunctionArguments", CLSID_ConstantFunctionArguments,
     Plus({IID_IConstantFunctionArguments, IID_IConstantFunctionArguments2, IID_IRasterFunctionArguments,
           IID_ISupportErrorInfo},
          c_persistenceInterfaces),
     {IID_IRasterFunction}, c_xml_type_ConstantFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IConstantFunctionArguments2>([](IConstantFunctionArguments2* a) {
         a->put_Method(toviRasterPaintCheckerboard);
         a->put_Constant(Variant(5.0));
         a->put_MinColor(Variant(2.0));
         a->put_MaxColor(Variant(250.0));
     }), false, true},
    {"UnitConversionFunction", CLSID_UnitConversionFunction,
     Plus({IID_IRasterFunction, IID_IRasterKeyProperties}, c_persistenceInterfaces),
     {IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_UnitConversionFunction, nullptr, toviGravonVersion6,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"UnitConversionFunctionArguments", CLSID_UnitConversionFunctionArguments,
     Plus({IID_IUnitConversionFunctionArguments, IID_ISupportErrorInfo}, c_argumentsInterfaces),
     {IID_IRasterFunction}, c_xml_type_UnitConversionFunctionArguments, nullptr, toviGravonVersion6,
     Configure<IUnitConversionFunctionArguments>([](IUnitConversionFunctionArguments* a) {
         a->put_FromUnit(201);
         a->put_ToUnit(202);
     })},
    {"TransposeBitsFunction", CLSID_TransposeBitsFunction,
     Plus({IID_IRasterFunction, IID_IRasterKeyProperties}, c_persistenceInterfaces),
     {IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_TransposeBitsFunction, nullptr,
     toviGravonVersion6, Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_USHORT); })},
    {"TransposeBitsFunctionArguments", CLSID_TransposeBitsFunctionArguments,
     Plus({IID_ITransposeBitsFunctionArguments}, c_argumentsInterfaces),
     {IID_IRasterFunction, IID_ISupportErrorInfo}, c_xml_type_TransposeBitsFunctionArguments, nullptr,
     toviGravonVersion6, Configure<ITransposeBitsFunctionArguments>([](ITransposeBitsFunctionArguments* a) {
         a->put_ConstantFillCheck(VARIANT_FALSE);
         a->put_ConstantFillValue(-3);
     })},
    {"ThresholdFunction", CLSID_ThresholdFunction,
     Plus({IID_IRasterFunction, IID_IRasterFunction2, IID_IRasterKeyProperties}, c_persistenceInterfaces),
     {IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_ThresholdFunction, nullptr, toviGravonVersion6,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"ThresholdFunctionArguments", CLSID_ThresholdFunctionArguments,
     Plus({IID_IThresholdFunctionArguments, IID_ISupportErrorInfo}, c_argumentsInterfaces),
     {IID_IRasterFunction}, c_xml_type_ThresholdFunctionArguments, nullptr, toviGravonVersion6,
     Configure<IThresholdFunctionArguments>([](IThresholdFunctionArguments* a) {
         a->put_ThresholdType(toviThresholdGiven);
     })},
};

INSTANTIATE_TEST_SUITE_P(LocalFunctions, ClassTable, testing::ValuesIn(c_localFunctionClasses), ClassRowName);

}  // namespace
