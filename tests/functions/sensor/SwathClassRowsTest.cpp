// The rows of the swath classes in the one identity and persistence table.
#include "interfaces/swath.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/ClassTable.h"

namespace {

// Puts the swath function and its arguments object through the shared parameterized suite, each
// row giving the identity, interfaces and XML type along with a callback that sets one property.
// The arguments row picks inverse distance, 4, because an unset method reads as 0, nearest, and
// could not be told from a lost value.
const ClassRow c_swathClasses[] = {
    {"SwathFunction", CLSID_SwathFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_ILeafRasterFunction, IID_IRasterizingRasterFunction}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_SwathFunction, nullptr,
     toviGravonVersion7, Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"SwathFunctionArguments", CLSID_SwathFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_ISwathFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_SwathFunctionArguments, nullptr, toviGravonVersion7,
     Configure<ISwathFunctionArguments>(
         [](ISwathFunctionArguments* a) { a->put_InterpolationMethod(toviInterpolateInverseDistance); })},
};

// Rows added to the array join the suite with no change here.
INSTANTIATE_TEST_SUITE_P(Swath, ClassTable, testing::ValuesIn(c_swathClasses), ClassRowName);

}  // namespace
