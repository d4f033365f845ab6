// The rasterize classes' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/local.h"
#include "interfaces/rasterize.h"
#include "model/FunctionRasterXmlTypes.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// One row for the function and one for its arguments. ISupportErrorInfo stands in the second
// interface list of the function but in the first of the arguments, so the lists cannot be copied
// from one row to the other.
const ClassRow c_rasterizeClasses[] = {
    {"RasterizeFeatureClassFunction", CLSID_RasterizeFeatureClassFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_IRasterizingRasterFunction, IID_IJSONRasterSerialize,
                                 IID_IJSONObjectSerialize}),
     {IID_ISupportErrorInfo, IID_IRasterFunctionImpl}, c_xml_type_RasterizeFeatureClassFunction,
     c_xml_type_RasterizeFeatureClassFunction, toviGravonVersion6,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"RasterizeFeatureClassFunctionArguments", CLSID_RasterizeFeatureClassFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterizeFeatureClassFunctionArguments, IID_IRasterizeFeatureClassFunctionArguments2,
           IID_IJSONRasterSerialize, IID_IJSONObjectSerialize, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_RasterizeFeatureClassFunctionArguments,
     c_xml_type_RasterizeFeatureClassFunctionArguments, toviGravonVersion6,
     Configure<IRasterizeFeatureClassFunctionArguments2>([](IRasterizeFeatureClassFunctionArguments2* a) {
         a->put_ClassIndexField(BString(L"cls"));
         // New arguments answer toviRasterizeFirst, so a value other than that default is set
         // here; a method that got lost would otherwise look the same as one that was kept.
         a->put_ResolveOverlapMethod(toviRasterizeMaximum);
     })},
};

// The tests of ClassTable run once for each row, under the name ClassRowName gives it, so a class
// added to the array is covered without further code.
INSTANTIATE_TEST_SUITE_P(Rasterize, ClassTable, testing::ValuesIn(c_rasterizeClasses), ClassRowName);

}  // namespace
