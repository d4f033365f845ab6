// The classification classes' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/classify.h"
#include "interfaces/json.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/BString.h"
#include "platform/win/combase.h"
#include "runtime/ClassIds.h"

namespace {

// Supplies the rows by which the shared ClassTable suite checks the classify function and its
// arguments. The two answer lists extend the common interface lists through Plus, and the rows
// then pair them with class ids, names and a Configure step that gives the object some state.
const std::vector<IID> c_functionAnswers =
    Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_IJSONRasterSerialize});
const std::vector<IID> c_argumentsAnswers =
    Plus(c_argumentsInterfaces,
         {IID_IClassifyFunctionArguments, IID_IJSONRasterSerialize, IID_IJSONObjectSerialize, IID_ISupportErrorInfo});

const ClassRow c_classifyClasses[] = {
    {"ClassifyFunction", CLSID_ClassifyFunction, c_functionAnswers, {IID_IRasterFunctionImpl},
     c_xml_type_ClassifyFunction, c_xml_type_ClassifyFunction, toviGravonVersion6,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_USHORT); })},
    {"ClassifyFunctionArguments", CLSID_ClassifyFunctionArguments, c_argumentsAnswers, {IID_IRasterFunction},
     c_xml_type_ClassifyFunctionArguments, c_xml_type_ClassifyFunctionArguments, toviGravonVersion6,
     Configure<IClassifyFunctionArguments>([](IClassifyFunctionArguments* a) {
         a->put_ClassifierDefinitionFile(BString(L"/data/classes.json"));
         // 64 differs from the default width of 128, so a width lost on the way does not pass for
         // a stored one.
         a->put_AddedFrameWidth(64);
         // A definition object persists with the arguments as its JSON text.
         ComPtr<IJSONObject> definition;
         CoCreateInstance(CLSID_JSONObject, nullptr, CLSCTX_ALL, IID_IJSONObject, definition.PutVoid());
         EXPECT_EQ(S_OK, definition->Parse(LR"({"FileVersion": 3, "Definitions": [{"Classifier": "MaximumLikelihood",
                               "Mins": [0.1, -2.5e-300], "NumberBands": 2, "Name": "n\u00e9"}]})"));
         a->putref_ClassifierDefinition(definition.Get());
     })},
};

INSTANTIATE_TEST_SUITE_P(Classify, ClassTable, testing::ValuesIn(c_classifyClasses), ClassRowName);

}  // namespace
