// The rows of the sensor calibration classes in the one identity and persistence table.
#include "interfaces/json.h"
#include "interfaces/sensor.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/ClassTable.h"

namespace {

// Feeds a parameterized suite with four rows, one for each function and one for its arguments
// object, so that a class is covered by a row and not by a test body. Each row joins a class id to
// interface lists, an XML type, a version and a callback that sets properties through the
// interface named in Configure.
const ClassRow c_sensorClasses[] = {
    {"SpectralConversionFunction", CLSID_SpectralConversionFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_ISupportErrorInfo},
     c_xml_type_SpectralConversionFunction, nullptr, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_USHORT); })},
    {"SpectralConversionFunctionArguments", CLSID_SpectralConversionFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_ISpectralConversionFunctionArguments,
                                              IID_ISpectralConversionFunctionArguments2, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_SpectralConversionFunctionArguments, nullptr, toviGravonVersion4,
     Configure<ISpectralConversionFunctionArguments2>([](ISpectralConversionFunctionArguments2* a) {
         // Four weights make a 2 x 2 matrix, row by row, the size two bands need: inputs 10 and 20
         // would give 0.5 * 10 - 0.25 * 20 = 0 and 2 * 10 + 20 = 40.
         auto matrix = Create<IDoubleArray>(CLSID_DoubleArray);
         for (double w : {0.5, -0.25, 2.0, 1.0})
             matrix->Add(w);
         // The arguments keep this array by reference, so a later change to it would show in them.
         a->putref_ConversionMatrix(matrix.Get());
         a->put_IsPseudoColorOutput(1);
     })},
    {"ReflectanceFunction", CLSID_ReflectanceFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_ISupportErrorInfo},
     c_xml_type_ReflectanceFunction, nullptr, toviGravonVersion5,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"ReflectanceFunctionArguments", CLSID_ReflectanceFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IReflectanceFunctionArguments, IID_IReflectanceFunctionArguments2, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_ISpectralConversionFunctionArguments}, c_xml_type_ReflectanceFunctionArguments,
     nullptr, toviGravonVersion5,
     Configure<IReflectanceFunctionArguments2>([](IReflectanceFunctionArguments2* a) {
         // The raster input's mark, first as the JSON form reads it: a form without one is not read.
         QueryTo<IRasterFunctionArguments>(a)->PutValue(L"Raster", Variant(L"$$"));
         auto gains = Create<IDoubleArray>(CLSID_DoubleArray);
         gains->Add(0.25);
         gains->Add(1.5);
         a->putref_RadianceGainValues(gains.Get());
         // The half is exact in binary, and a value cut to an integer would show as 41.
         a->put_SunElevation(41.5);
         a->put_Albedo(1);
     }),
     true},
};

// The prefix keeps these tests apart from other instantiations of the suite; googletest needs the
// generated names to be unique within it.
INSTANTIATE_TEST_SUITE_P(Sensor, ClassTable, testing::ValuesIn(c_sensorClasses), ClassRowName);

}  // namespace
