// The extent, mask and band-selection functions' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/extent.h"
#include "interfaces/json.h"
#include "interfaces/values.h"
#include "interfaces/xml.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/extent/ValueArrays.h"

namespace {

using namespace extent_test;

// Base interface list for the function rows below; a row adds its extras with Plus. It has to stay
// above c_extentClasses, whose initializers read it, because namespace-scope objects in one file
// are built in the order they are defined.
const std::vector<IID> c_plainFunction = Plus(c_persistenceInterfaces, {IID_IRasterFunction});

// Each function's row is followed by the row of its arguments class, except CompositeBandFunction,
// which has no arguments row here. The initializers are positional, so a row that needs the last
// field, the expected results of null calls, must also spell out the two flags before it. An IID
// stands in one of a row's two interface lists and not in both, so a class that gains an interface
// needs its IID moved from the second list to the first. The Clip rows give their XML type twice,
// where the others pass nullptr the second time. An empty {} in place of Configure leaves the
// object as created.
const ClassRow c_extentClasses[] = {
    {"ClipFunction", CLSID_ClipFunction,
     Plus(c_plainFunction, {IID_IRasterFunctionImpl, IID_IRasterKeyProperties, IID_IJSONRasterSerialize}),
     {IID_IRasterFunction2}, c_xml_type_ClipFunction, c_xml_type_ClipFunction, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"ClipFunctionArguments", CLSID_ClipFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IClipFunctionArguments, IID_IClipFunctionArguments2, IID_IJSONRasterSerialize,
                                  IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_ClipFunctionArguments, c_xml_type_ClipFunctionArguments, toviGravonVersion4,
     Configure<IClipFunctionArguments2>([](IClipFunctionArguments2* a) {
         // The JSON form writes the geometries after the other values: put in that order, the
         // arguments read back in the same order.
         auto extent = Create<IEnvelope>(CLSID_Envelope);
         // Four different numbers, so that two coordinates exchanged on the way out or back would
         // show.
         extent->PutCoords(1, 2, 30, 40);
         a->put_ClippingType(toviRasterClippingInside);
         // One envelope object is handed over twice, here through its IGeometry interface and then
         // as the extent, so both values carry the same coordinates.
         a->putref_ClippingGeometry(extent.As<IGeometry>().Get());
         a->putref_Extent(extent.Get());
     }), false, true, {{NullCall::Resolve, S_FALSE}}},
    {"MaskFunction", CLSID_MaskFunction, c_plainFunction,
     {IID_IRasterFunction2, IID_IRasterKeyProperties, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize},
     c_xml_type_MaskFunction, nullptr, toviGravonVersion4, {}},
    {"MaskFunctionArguments", CLSID_MaskFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IMaskFunctionArguments, IID_IMaskFunctionArguments2, IID_ISupportErrorInfo}),
     {IID_IRasterFunction},
     c_xml_type_MaskFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IMaskFunctionArguments2>([](IMaskFunctionArguments2* a) {
         // The list is flat, a minimum and a maximum for each band in turn: band 0 gets 10 to 20
         // and band 1 gets 0 to 5.
         a->putref_IncludedRanges(Doubles({10, 20, 0, 5}).Get());
         // Differs from the toviNoDataMatchAny that unset arguments report, so a value lost in
         // storage cannot pass for the stored one.
         a->put_NoDataInterpretation(toviNoDataMatchAll);
     })},
    {"FootprintFunction", CLSID_FootprintFunction, c_plainFunction,
     {IID_IRasterFunction2, IID_IRasterKeyProperties, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize},
     c_xml_type_FootprintFunction, nullptr, toviGravonVersion4, {}},
    {"FootprintFunctionArguments", CLSID_FootprintFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IFootprintFunctionArguments, IID_ISupportErrorInfo}), {},
     c_xml_type_FootprintFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IFootprintFunctionArguments>(
         [](IFootprintFunctionArguments* a) { a->putref_IncludedRanges(Doubles({1, 2}).Get()); }), false, true,
     {{NullCall::Resolve, E_NOTIMPL}}},
    {"ExcludedAreaFunction", CLSID_ExcludedAreaFunction, Plus(c_plainFunction, {IID_IRasterKeyProperties}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_ExcludedAreaFunction,
     nullptr, toviGravonVersion4, {}},
    {"ExcludedAreaFunctionArguments", CLSID_ExcludedAreaFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IExcludedAreaFunctionArguments, IID_ISupportErrorInfo}), {},
     c_xml_type_ExcludedAreaFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IExcludedAreaFunctionArguments>([](IExcludedAreaFunctionArguments* a) {
         // The threshold and the bit depth differ, so one stored in the other's place would be
         // noticed.
         a->put_MagitaThreshold(40);
         a->put_PixelBitDepth(12);
     }), false, true, {{NullCall::Resolve, E_NOTIMPL}}},
    {"ExtractBandFunction", CLSID_ExtractBandFunction,
     Plus(c_plainFunction, {IID_IRasterFunction2, IID_IRasterKeyProperties}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_ExtractBandFunction, nullptr,
     toviGravonVersion4, {}, false, false, {{NullCall::IsActive, E_INVALIDARG}}},
    {"ExtractBandFunctionArguments", CLSID_ExtractBandFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IExtractBandFunctionArguments, IID_IExtractBandFunctionArguments2, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_ExtractBandFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IExtractBandFunctionArguments2>([](IExtractBandFunctionArguments2* a) {
         // Descending on purpose: band order matters in a selection, and a list that came back
         // sorted would differ from this one.
         a->putref_BandIDs(Longs({2, 0}).Get());
         a->putref_BandWavelengths(Doubles({480, 655}).Get());
         a->put_MissingBandAction(toviMissingBandFail);
         // A fraction, so that a conversion to an integer would show; 12.5 has an exact binary
         // form, so writing it as text and reading it back need not round it.
         a->put_WavelengthMatchTolerance(12.5);
     }), false, true},
    {"CompositeBandFunction", CLSID_CompositeBandFunction, Plus(c_plainFunction, {IID_IRasterKeyProperties}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_CompositeBandFunction,
     nullptr, toviGravonVersion4, {}},
};

// Runs the ClassTable tests once for each row. GoogleTest requires the names that ClassRowName
// returns to be unique and made of letters, digits and underscores, which a new row has to
// respect.
INSTANTIATE_TEST_SUITE_P(Extent, ClassTable, testing::ValuesIn(c_extentClasses), ClassRowName);

}  // namespace
