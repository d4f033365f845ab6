// The colour functions' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/colour.h"
#include "interfaces/json.h"
#include "interfaces/surface.h"
#include "interfaces/terrain.h"
#include "model/FunctionRasterXmlTypes.h"
#include "tests/functions/colour/ColourTestSupport.h"

namespace {

using colour_test::MakeColormap;

// RGB32Function answers the raster function interface and persistence alone; its row also lists
// key properties among the interfaces it must refuse.
const std::vector<IID> c_plainFunction = Plus(c_persistenceInterfaces, {IID_IRasterFunction});
const std::vector<IID> c_notAnswered = {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize};

// The rows read the two vectors above while they are built. Objects of one file are initialized in
// the order they stand, so those vectors must stay ahead of this array.
const ClassRow c_colourClasses[] = {
    {"ColormapToRGBFunction", CLSID_ColormapToRGBFunction, c_functionInterfaces, c_notAnswered,
     c_xml_type_ColormapToRGBFunction, nullptr, toviGravonVersion4, {}},
    {"RGB32Function", CLSID_RGB32Function, c_plainFunction, Plus(c_notAnswered, {IID_IRasterKeyProperties}),
     c_xml_type_RGB32Function, nullptr, toviGravonVersion4, {}},
    {"RGB32ToRGBFunction", CLSID_RGB32ToRGBFunction, c_functionInterfaces, c_notAnswered,
     c_xml_type_RGB32ToRGBFunction, nullptr, toviGravonVersion4, {}},
    {"ColorspaceConversionFunction", CLSID_ColorspaceConversionFunction, c_functionInterfaces, c_notAnswered,
     c_xml_type_ColorspaceConversionFunction, nullptr, toviGravonVersion4, {}},
    {"ColorspaceConversionFunctionArguments", CLSID_ColorspaceConversionFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IColorspaceConversionFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IJSONRasterSerialize}, c_xml_type_ColorspaceConversionFunctionArguments, nullptr,
     toviGravonVersion4,
     Configure<IColorspaceConversionFunctionArguments>(
         [](IColorspaceConversionFunctionArguments* a) { a->put_ConversionType(toviColorspaceHSVToRGB); }),
     false, true},
    {"GrayscaleFunction", CLSID_GrayscaleFunction, c_functionInterfaces, c_notAnswered, c_xml_type_GrayscaleFunction,
     nullptr, toviGravonVersion4, {}},
    {"GrayscaleFunctionArguments", CLSID_GrayscaleFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IGrayscaleFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IJSONRasterSerialize}, c_xml_type_GrayscaleFunctionArguments, nullptr,
     toviGravonVersion4, Configure<IGrayscaleFunctionArguments>([](IGrayscaleFunctionArguments* a) {
         // The local reference to the array ends with the lambda, so the arguments must hold one
         // of their own. The two weights differ, so a changed order would show.
         auto weights = Create<IDoubleArray>(CLSID_DoubleArray);
         weights->Add(1);
         weights->Add(2);
         a->putref_ConversionParameters(weights.Get());
     }), false, true},
    {"RGBToColormapFunction", CLSID_RGBToColormapFunction, c_functionInterfaces, c_notAnswered,
     c_xml_type_RGBToColormapFunction, nullptr, toviGravonVersion5, {}},
    {"ColormapFunction", CLSID_ColormapFunction, c_functionInterfaces, c_notAnswered, c_xml_type_ColormapFunction,
     nullptr, toviGravonVersion4, {}},
    {"ColormapFunctionArguments", CLSID_ColormapFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IColormapFunctionArguments}),
     {IID_IRasterFunction, IID_ISupportErrorInfo, IID_IJSONRasterSerialize}, c_xml_type_ColormapFunctionArguments,
     nullptr, toviGravonVersion4, Configure<IColormapFunctionArguments>([](IColormapFunctionArguments* a) {
         // The seed belongs to the random ramp's own interface, while the arguments take an
         // IColorRamp, hence the query on the same object. Ramp and colormap are both set, so the
         // row covers the two object-valued properties together.
         auto ramp = Create<IRandomColorRamp>(CLSID_RandomColorRamp);
         ramp->put_Seed(3);
         a->putref_ColorRamp(ramp.As<IColorRamp>().Get());
         // The colormap is a temporary whose reference goes at the end of this statement; from
         // then on the arguments have to keep it alive.
         a->putref_Colormap(MakeColormap({0xFF010203, 0xFF040506}).Get());
     }), false, true},
    {"ShadedReliefFunction", CLSID_ShadedReliefFunction, c_functionInterfaces, c_notAnswered,
     c_xml_type_ShadedReliefFunction, nullptr, toviGravonVersion4, {}},
    {"ShadedReliefFunctionArguments", CLSID_ShadedReliefFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IShadedReliefFunctionArguments, IID_ISlopeScalingArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IJSONRasterSerialize}, c_xml_type_ShadedReliefFunctionArguments, nullptr,
     toviGravonVersion4, Configure<IShadedReliefFunctionArguments>([](IShadedReliefFunctionArguments* a) {
         a->put_Azimuth(90);
         a->putref_Colormap(MakeColormap({0xFF0000FF}).Get());
         // The scaling type sits on the second interface of the same arguments object, so it is
         // reached by a query. It is state beyond IShadedReliefFunctionArguments that the row has
         // to cover.
         QueryTo<ISlopeScalingArguments>(a)->put_ScalingType(toviSlopePercentRise);
     }), false, true},
};

// Runs the tests of the ClassTable suite once per row. gtest refuses duplicate test names, so
// ClassRowName has to give a different one for each row.
INSTANTIATE_TEST_SUITE_P(Colour, ClassTable, testing::ValuesIn(c_colourClasses), ClassRowName);

}  // namespace
