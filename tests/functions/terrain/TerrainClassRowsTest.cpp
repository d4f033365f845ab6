// The terrain and surface functions' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/surface.h"
#include "interfaces/terrain.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// Builds the answered-interface list of the slope and hillshade arguments rows: the shared
// c_argumentsInterfaces first, then the class's own. The shared list is copied before the insert,
// so one row's additions never reach another row.
std::vector<IID> ArgumentsAnd(std::initializer_list<IID> own)
{
    std::vector<IID> answers = c_argumentsInterfaces;
    answers.insert(answers.end(), own);
    return answers;
}

// Shared by the function rows that set PT_FLOAT; the curvature row sets PT_SHORT in a lambda of
// its own. It must stay above c_terrainClasses, because namespace-scope objects of one source file
// are initialized in order of definition and the table copies it.
const auto c_pixelTypeFloat = Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); });

// Gives slope and hillshade arguments the same four scaling settings. Each differs from what new
// hillshade arguments answer (0.024, 0.664, toviSlopeDegree and 0), so a setting lost in
// persistence cannot pass for a default. The results are not checked here, so keep the factor and
// power at 0 or above: a negative one is refused with E_INVALIDARG and the former value stays.
void PutScaling(ISlopeScalingArguments* scaling)
{
    scaling->put_PixelSizeFactor(0.5);
    scaling->put_PixelSizePower(1.5);
    scaling->put_ScalingType(toviSlopeScaled);
    // Any nonzero flag is stored as a VT_BOOL of VARIANT_TRUE, so this 1 is held as -1.
    scaling->put_RemoveEdgeEffect(1);
}

// In each row the first interface list holds what the object answers and the second what it must
// not, so no IID may stand in both. The class id, XML type and document version must belong to the
// same class as the name.
const ClassRow c_terrainClasses[] = {
    {"SlopeFunction", CLSID_SlopeFunction, Plus(c_functionInterfaces, {IID_IRasterFunction2}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize},
     c_xml_type_SlopeFunction, nullptr, toviGravonVersion4, c_pixelTypeFloat},
    {"SlopeFunctionArguments", CLSID_SlopeFunctionArguments, ArgumentsAnd({IID_ISlopeFunctionArguments, IID_ISlopeScalingArguments}),
     {IID_IRasterFunction, IID_IHillshadeFunctionArguments}, c_xml_type_SlopeFunctionArguments, nullptr,
     toviGravonVersion4, Configure<ISlopeFunctionArguments>([](ISlopeFunctionArguments* a) {
         a->put_ZFactor(2.5);
         // The scaling settings sit on a second interface of the same object. The temporary
         // pointer from QueryTo lives until the end of the full expression, which keeps the raw
         // pointer valid throughout PutScaling.
         PutScaling(QueryTo<ISlopeScalingArguments>(a).Get());
     }), false, true},
    {"AspectFunction", CLSID_AspectFunction, Plus(c_functionInterfaces, {IID_IRasterFunction2}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize},
     c_xml_type_AspectFunction, nullptr, toviGravonVersion4, c_pixelTypeFloat},
    {"HillshadeFunction", CLSID_HillshadeFunction, Plus(c_functionInterfaces, {IID_IRasterFunction2}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_HillshadeFunction, nullptr, toviGravonVersion4,
     c_pixelTypeFloat},
    {"HillshadeFunctionArguments", CLSID_HillshadeFunctionArguments,
     ArgumentsAnd({IID_IHillshadeFunctionArguments, IID_ISlopeScalingArguments}),
     {IID_IRasterFunction, IID_ISlopeFunctionArguments},
     c_xml_type_HillshadeFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IHillshadeFunctionArguments>([](IHillshadeFunctionArguments* a) {
         a->put_Azimuth(12.0);
         // A negative altitude is in range: the setter takes -90 to 90, both ends included.
         a->put_Altitude(-30.0);
         // Zero is the lowest z-factor accepted and differs from the default of 1, so a stored 0
         // has to be told apart from no value at all.
         a->put_ZFactor(0.0);
         PutScaling(QueryTo<ISlopeScalingArguments>(a).Get());
     }), false, true},
    {"CurvatureFunction", CLSID_CurvatureFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_CurvatureFunction, nullptr,
     toviGravonVersion6, Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"CurvatureFunctionArguments", CLSID_CurvatureFunctionArguments,
     {IID_IRasterFunctionArguments2, IID_ICurvatureFunctionArguments, IID_IPersistStream, IID_IDocumentVersionSupport,
      IID_IXMLSerialize},
     {IID_IXMLVersionSupport, IID_IRasterFunction}, c_xml_type_CurvatureFunctionArguments, nullptr, toviGravonVersion6,
     Configure<ICurvatureFunctionArguments>([](ICurvatureFunctionArguments* a) {
         a->put_Type(toviCurvatureProfile);
         // Unlike the default of 1, so the stored value can be told from an unset one.
         a->put_ZFactor(0.25);
     }), false, true},
    {"SAIFunction", CLSID_SAIFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_SAIFunction, nullptr,
     toviGravonVersion4, c_pixelTypeFloat},
    {"SAIFunctionArguments", CLSID_SAIFunctionArguments,
     {IID_IRasterFunctionArguments, IID_ISAIFunctionArguments, IID_IPersistStream, IID_IDocumentVersionSupport},
     {IID_IXMLSerialize, IID_IRasterFunctionArguments2}, nullptr, nullptr, toviGravonVersion4,
     Configure<ISAIFunctionArguments>([](ISAIFunctionArguments* a) { a->put_ZFactor(3.5); }), false, true,
     {{NullCall::Resolve, E_NOTIMPL}}},
    {"TrendFunction", CLSID_TrendFunction,
     {IID_IRasterFunction, IID_IPersistStream, IID_IDocumentVersionSupport, IID_IXMLSerialize, IID_IXMLVersionSupport},
     {IID_IRasterFunction2, IID_IRasterKeyProperties, IID_IJSONRasterSerialize}, c_xml_type_TrendFunction, nullptr,
     toviGravonVersion4, c_pixelTypeFloat},
    {"TrendFunctionArguments", CLSID_TrendFunctionArguments,
     {IID_ITrendFunctionArguments, IID_IRasterFunctionArguments, IID_IPersistStream, IID_IDocumentVersionSupport,
      IID_IXMLSerialize, IID_IXMLVersionSupport, IID_ISupportErrorInfo},
     {IID_IRasterFunctionArguments2}, c_xml_type_TrendFunctionArguments, nullptr, toviGravonVersion4,
     Configure<ITrendFunctionArguments>([](ITrendFunctionArguments* a) {
         // The local pointer drops its reference when the lambda ends; from then on the array
         // lives by the reference the arguments hold.
         auto plane = Create<IDoubleArray>(CLSID_DoubleArray);
         plane->Add(1.5);
         // Differs from the first element in both size and sign, so a swapped order or a lost sign
         // would show.
         plane->Add(-2.0);
         a->putref_PlaneParameters(plane.Get());
     }), false, true},
    {"VectorFieldFunction", CLSID_VectorFieldFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_VectorFieldFunction, nullptr,
     toviGravonVersion6, c_pixelTypeFloat},
    {"VectorFieldFunctionArguments", CLSID_VectorFieldFunctionArguments,
     {IID_IVectorFieldFunctionArguments, IID_IRasterFunctionArguments, IID_IPersistStream, IID_IDocumentVersionSupport,
      IID_IXMLSerialize, IID_IXMLVersionSupport, IID_ISupportErrorInfo},
     {IID_IRasterFunctionArguments2}, c_xml_type_VectorFieldFunctionArguments, nullptr, toviGravonVersion6,
     Configure<IVectorFieldFunctionArguments>([](IVectorFieldFunctionArguments* a) {
         // The only text among the values this table configures; the next setting is an enumerated
         // one.
         a->put_InputDataType(L"Vector-UV");
         a->put_AngleReferenceSystem(toviAngleReferenceArithmetic);
     }), false, true, {{NullCall::Serialize, c_eitherRefusal}}},
};

// Runs every ClassTable test once for each row, so a new class needs only a new row. GoogleTest
// requires the names from ClassRowName to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Terrain, ClassTable, testing::ValuesIn(c_terrainClasses), ClassRowName);

}  // namespace
