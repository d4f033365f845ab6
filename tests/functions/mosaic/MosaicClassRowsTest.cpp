// The mosaicking classes' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "interfaces/values.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// Describes the mosaicking classes to the shared ClassTable suite, one row per class, so that the
// identity and persistence checks need no code of their own here. A row gives the class
// identifier, the interfaces it must answer, those it must refuse, its XML type name where it has
// one, a document version and a step that fills the object with settings before it is streamed.
// BoxEnvelope supplies small persistable geometries for those steps.
ComPtr<IEnvelope> BoxEnvelope(double xMin, double yMin, double xMax, double yMax)
{
    auto box = Create<IEnvelope>(CLSID_Envelope);
    box->PutCoords(xMin, yMin, xMax, yMax);
    return box;
}

// The rows are positional aggregates, so an item added to one has to keep its place. The last list
// names calls with a null argument and the answer this class gives to them, such as E_NOTIMPL for
// GetSizeMax on the levels object. MosaicLODInfos passes {} as its configuring step and so is
// streamed as created.
const ClassRow c_mosaicClasses[] = {
    {"MergeRastersFunction", CLSID_MergeRastersFunction,
     Plus(c_persistenceInterfaces, {IID_IRasterFunction, IID_IRasterFunction2}),
     {IID_IRasterKeyProperties, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_MergeRastersFunction,
     nullptr, toviGravonVersion5,
     // The description a Bind makes has no XML form: the bound state's stream is tested with the
     // merge itself.
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"MergeRastersFunctionArguments", CLSID_MergeRastersFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IMergeRastersFunctionArguments}), {IID_IRasterFunction},
     c_xml_type_MergeRastersFunctionArguments, nullptr, toviGravonVersion5,
     Configure<IMergeRastersFunctionArguments>([](IMergeRastersFunctionArguments* a) {
         auto rasters = Create<IArray>(CLSID_Array);
         rasters->Add(BoxEnvelope(0, 0, 10, 10).Get());
         rasters->Add(BoxEnvelope(5, 5, 20, 20).Get());
         a->putref_Rasters(rasters.Get());
         a->putref_Footprints(BoxEnvelope(1, 2, 3, 4).Get());
         // This argument is put by name, as a 32-bit integer and not as an operator object.
         QueryTo<IRasterFunctionArguments>(a)->PutValue(L"MosaicOperator", Variant(4, VT_I4));
     }), false, true, {{NullCall::Load, E_INVALIDARG}, {NullCall::Save, E_INVALIDARG}}},
    // Only the base's part travels in XML: the mosaic's own settings are streamed in its tests.
    {"MosaicFunction", CLSID_MosaicFunction,
     Plus(c_functionInterfaces,
          {IID_IMosaicFunction, IID_IMosaicFunction2, IID_IMosaicFunction3, IID_IMosaicFunctionImpl,
           IID_IRasterizingRasterFunction, IID_IObjectClassEvents, IID_IInternalCursorEvents, IID_ISupportErrorInfo}),
     {IID_IRasterFunction2, IID_IJSONRasterSerialize}, c_xml_type_MosaicFunction, nullptr, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"MosaicFunctionArguments", CLSID_MosaicFunctionArguments,
     {IID_IRasterFunctionArguments, IID_IMosaicFunctionArguments, IID_IMosaicFunctionArguments2, IID_IPersistStream,
      IID_IDocumentVersionSupport, IID_ISupportErrorInfo},
     {IID_IXMLSerialize, IID_IRasterFunctionArguments2}, nullptr, nullptr, toviGravonVersion4,
     Configure<IMosaicFunctionArguments2>([](IMosaicFunctionArguments2* a) {
         // 0.3 differs from the 0.8 that the getter reports while nothing is stored, so a
         // tolerance lost in the stream cannot pass for the default.
         a->put_CellSizeTolerance(0.3);
         a->putref_Boundary(BoxEnvelope(1, 2, 3, 4).Get());
     }), false, true, {{NullCall::Resolve, E_NOTIMPL}}},
    {"MosaicLODInfos", CLSID_MosaicLODInfos, {IID_IMosaicLODInfos, IID_IPersistStream, IID_IDocumentVersionSupport,
                                              IID_IXMLSerialize, IID_IXMLVersionSupport},
     // The XML form holds no levels: an object with levels is streamed in its own tests.
     {IID_IRasterFunction}, c_xml_type_MosaicLODInfos, nullptr, toviGravonVersion4, {}, false, false,
     {{NullCall::GetSizeMax, E_NOTIMPL}}},
};

INSTANTIATE_TEST_SUITE_P(Mosaic, ClassTable, testing::ValuesIn(c_mosaicClasses), ClassRowName);

}  // namespace
