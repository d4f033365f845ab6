// The stretch, statistics-and-histogram, dodging and contrast-and-brightness classes' rows of the
// identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/json.h"
#include "interfaces/stretch.h"
#include "interfaces/values.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/functions/enhance/EnhanceTestSupport.h"

namespace {

// The common base for the three function classes here other than StretchFunction. Their rows put
// IRasterFunction2 in the second interface list, while the stretch row adds it to the first. It
// must be defined above the table, because objects in one source file are initialized in the order
// they are written and the rows copy from it.
const std::vector<IID> c_plainFunction = Plus(c_persistenceInterfaces, {IID_IRasterFunction});

// Two rows for each of four functions, the function and then its arguments. The dodging arguments
// are built on the interface list without JSON, and their row expects E_NOTIMPL for the null
// Resolve call.
const ClassRow c_enhanceClasses[] = {
    {"StretchFunction", CLSID_StretchFunction, Plus(c_functionInterfaces, {IID_IRasterFunction2}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_StretchFunction, nullptr,
     toviGravonVersion4, {}, false, false, {{NullCall::IsActive, E_INVALIDARG}}},
    {"StretchFunctionArguments", CLSID_StretchFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IStretchFunctionArguments, IID_IStretchFunctionArguments2, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IJSONRasterSerialize, IID_IPropertySet}, c_xml_type_StretchFunctionArguments, nullptr,
     toviGravonVersion4, Configure<IStretchFunctionArguments2>([](IStretchFunctionArguments2* a) {
         // Minimum, maximum and number of deviations are all different, so values that changed
         // places would not compare equal.
         a->put_StretchType(toviRasterStretchStandardDeviations);
         a->put_Min(10);
         a->put_Max(200);
         a->put_NumberOfStandardDeviations(1.5);
         a->put_DRA(VARIANT_TRUE);
         a->putref_Statistics(Statistics(0, 100, 40, 9).Get());
     })},
    {"StatisticsHistogramFunction", CLSID_StatisticsHistogramFunction, Plus(c_plainFunction, {IID_IRasterKeyProperties}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize},
     c_xml_type_StatisticsHistogramFunction, nullptr, toviGravonVersion6, {}},
    {"StatisticsHistogramFunctionArguments", CLSID_StatisticsHistogramFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IStatisticsHistogramFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_StatisticsHistogramFunctionArguments, nullptr, toviGravonVersion6, {}},
    {"DodgingFunction", CLSID_DodgingFunction, Plus(c_plainFunction, {IID_IDodgingFunction, IID_IRasterKeyProperties}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl}, c_xml_type_DodgingFunction, nullptr, toviGravonVersion4, {}},
    {"DodgingFunctionArguments", CLSID_DodgingFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IDodgingFunctionArguments, IID_ISupportErrorInfo}), {},
     c_xml_type_DodgingFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IDodgingFunctionArguments>([](IDodgingFunctionArguments* a) { a->put_RasterOID(17); }), false, false,
     {{NullCall::Resolve, E_NOTIMPL}}},
    {"ContrastBrightnessFunction", CLSID_ContrastBrightnessFunction, c_plainFunction,
     {IID_IRasterFunction2, IID_IRasterKeyProperties, IID_IRasterFunctionImpl}, c_xml_type_ContrastBrightnessFunction,
     nullptr, toviGravonVersion5, {}},
    {"ContrastBrightnessFunctionArguments", CLSID_ContrastBrightnessFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IContrastBrightnessFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_ContrastBrightnessFunctionArguments, nullptr, toviGravonVersion5,
     Configure<IContrastBrightnessFunctionArguments>([](IContrastBrightnessFunctionArguments* a) {
         // One offset is positive and whole, the other negative with a fraction that binary holds
         // exactly, so a lost sign, a cut fraction or a swap of the two would change the values.
         a->put_ContrastOffset(30);
         a->put_BrightnessOffset(-12.5);
     })},
};

}  // namespace

// Runs the shared ClassTable tests over these rows, so a class added to the table above needs no
// test of its own here. The prefix must differ from those other source files use for ClassTable in
// the same program.
INSTANTIATE_TEST_SUITE_P(Enhance, ClassTable, testing::ValuesIn(c_enhanceClasses), ClassRowName);
