// The segmentation classes' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/segment.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/BString.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// Holds the identity data of six classes: the function and the arguments object of mean shift,
// region grow and segment-to-index. A row pairs a class identifier with two interface lists, its
// XML type names, a version and, for arguments objects, a Configure callback that stores values
// through the typed setters. The function rows have an empty callback. The rows are plain data
// until the suite instantiation at the end passes them to ClassTable. ISupportErrorInfo sits in
// the first list for the region-grow and index arguments but in the second for the mean-shift
// arguments, so the rows cannot be copied from one another unchecked.
const ClassRow c_segmentClasses[] = {
    {"SegmentMeanShiftFunction", CLSID_SegmentMeanShiftFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_IJSONRasterSerialize}), {IID_IRasterFunctionImpl, IID_ISupportErrorInfo},
     c_xml_type_SegmentMeanShiftFunction, c_xml_type_SegmentMeanShiftFunction, toviGravonVersion6, {}},
    {"SegmentMeanShiftFunctionArguments", CLSID_SegmentMeanShiftFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterFunctionArguments2, IID_ISegmentMeanShiftFunctionArguments, IID_IJSONRasterSerialize}),
     {IID_IRasterFunction, IID_ISupportErrorInfo, IID_IPropertySet}, c_xml_type_SegmentMeanShiftFunctionArguments,
     c_xml_type_SegmentMeanShiftFunctionArguments, toviGravonVersion6,
     Configure<ISegmentMeanShiftFunctionArguments>([](ISegmentMeanShiftFunctionArguments* a) {
         // The five values differ from the getters' defaults (6.5, 0, 20, false and -1), so a
         // value that gets lost cannot pass for one that was kept.
         a->put_SpectralRadius(12.5);
         a->put_SpatialDetail(4);
         a->put_MinNumPixelsPerSegment(50);
         a->put_BoundariesOnly(VARIANT_TRUE);
         a->put_NumThreadsToUse(2);
     })},
    {"RegionGrowFunction", CLSID_RegionGrowFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_IJSONRasterSerialize}), {IID_IRasterFunctionImpl, IID_ISupportErrorInfo},
     c_xml_type_RegionGrowFunction, c_xml_type_RegionGrowFunction, toviGravonVersion7, {}},
    {"RegionGrowFunctionArguments", CLSID_RegionGrowFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterFunctionArguments2, IID_IRegionGrowFunctionArguments, IID_IJSONRasterSerialize,
           IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IPropertySet}, c_xml_type_RegionGrowFunctionArguments,
     c_xml_type_RegionGrowFunctionArguments, toviGravonVersion7,
     Configure<IRegionGrowFunctionArguments>([](IRegionGrowFunctionArguments* a) {
         // These are field names held as text; no table is attached, so nothing here has to
         // contain such fields.
         a->put_MaxGrowthRadiusField(BString(L"Radius"));
         a->put_SimilarityThresholdField(BString(L"Threshold"));
         a->put_FillValueField(BString(L"Fill"));
     })},
    {"SegmentToIndexFunction", CLSID_SegmentToIndexFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_IJSONRasterSerialize}), {IID_IRasterFunctionImpl, IID_ISupportErrorInfo},
     c_xml_type_SegmentToIndexFunction, c_xml_type_SegmentToIndexFunction, toviGravonVersion6, {}},
    {"SegmentToIndexFunctionArguments", CLSID_SegmentToIndexFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterFunctionArguments2, IID_ISegmentToIndexFunctionArguments, IID_IJSONRasterSerialize,
           IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IPropertySet}, c_xml_type_SegmentToIndexFunctionArguments,
     c_xml_type_SegmentToIndexFunctionArguments, toviGravonVersion6,
     Configure<ISegmentToIndexFunctionArguments>([](ISegmentToIndexFunctionArguments* a) { a->put_AddedFrameWidth(5); })},
};

// ValuesIn copies the rows, and ClassRowName supplies the test name suffixes, which googletest
// requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Segmentation, ClassTable, testing::ValuesIn(c_segmentClasses), ClassRowName);

}  // namespace
