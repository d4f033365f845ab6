// The resampling and reprojection classes' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/json.h"
#include "interfaces/resampling.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// Plus builds each list from an existing one, so an interface added here reaches the row of every
// function class below, but not the arguments rows, which start from their own base lists. It has
// to stay above the table: objects at namespace scope in one file are initialised in order of
// definition, and the table reads this vector while it is being built.
const std::vector<IID> c_ownFunctionInterfaces = Plus(c_persistenceInterfaces, {IID_IRasterFunction});

// Cells are positional: name, class id, the interfaces expected, those expected to be absent, the
// XML type name, a second type name, the version and an optional configuring step. The second type
// name is filled in just where the expected list names IID_IJSONRasterSerialize and is nullptr
// otherwise, so change the two together. A function and its arguments class carry the same
// version, for example 4 for the Geometric pair and 5 for the Reproject pair. Function rows pass
// {} as the configuring step, while arguments rows set properties there.
const ClassRow c_geometryClasses[] = {
    {"DownsampleFunction", CLSID_DownsampleFunction, Plus(c_ownFunctionInterfaces, {IID_IRasterKeyProperties}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_DownsampleFunction, nullptr,
     toviGravonVersion6, {}},
    {"DownsampleFunctionArguments", CLSID_DownsampleFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IDownsampleFunctionArguments}),
     {IID_IRasterFunctionArguments2, IID_IRasterFunction, IID_IJSONRasterSerialize}, c_xml_type_DownsampleFunctionArguments,
     nullptr, toviGravonVersion6, Configure<IDownsampleFunctionArguments>([](IDownsampleFunctionArguments* a) {
         // The two blur factors differ, and start (1.5) lies below stop (4), so a mix-up between
         // them changes the object's state.
         a->put_ResamplingMethod(RSP_CubicConvolution);
         a->put_StartBlurAtScaleFactor(1.5);
         a->put_StopBlurAllAtScaleFactor(4);
     })},
    {"ResampleFunction", CLSID_ResampleFunction, Plus(c_ownFunctionInterfaces, {IID_IJSONRasterSerialize}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IRasterKeyProperties}, c_xml_type_ResampleFunction,
     c_xml_type_ResampleFunction, toviGravonVersion6, {}},
    {"ResampleFunctionArguments", CLSID_ResampleFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterFunctionArguments2, IID_IResampleFunctionArguments, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_ResampleFunctionArguments, c_xml_type_ResampleFunctionArguments,
     toviGravonVersion6, Configure<IResampleFunctionArguments>([](IResampleFunctionArguments* a) {
         a->put_ResamplingType(RSP_Maximum);
         // VT_I4 fixes the variant's type as a 32-bit integer, so the value's type does not depend
         // on how the literal 5 would convert.
         Variant hint(5, VT_I4);
         // The hint is set by name through the general arguments interface of the same object, so
         // it joins the resampling type set above.
         QueryTo<IRasterFunctionArguments>(a)->PutValue(L"ResamplingHint", hint);
     }), false, true},
    {"ReprojectFunction", CLSID_ReprojectFunction, Plus(c_ownFunctionInterfaces, {IID_IRasterKeyProperties}),
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize}, c_xml_type_ReprojectFunction, nullptr,
     toviGravonVersion5, {}, false, false, {{NullCall::KeyProperty, E_INVALIDARG}}},
    {"ReprojectFunctionArguments", CLSID_ReprojectFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IReprojectFunctionArguments}), {},
     c_xml_type_ReprojectFunctionArguments, nullptr, toviGravonVersion5,
     Configure<IReprojectFunctionArguments>([](IReprojectFunctionArguments* a) {
         // X and Y get different numbers in both pairs, 30 against 25 and 5 against -7.5, so
         // swapped axes would show. The last one also brings in a sign and a fraction.
         a->put_XCellsize(30);
         a->put_YCellsize(25);
         a->put_XOrigin(5);
         a->put_YOrigin(-7.5);
     }), false, true},
    {"GeometricFunction", CLSID_GeometricFunction,
     Plus(c_ownFunctionInterfaces, {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IGeometricFunction,
                                    IID_IRasterKeyProperties, IID_IGeodataXformFunction}),
     {IID_IJSONRasterSerialize, IID_ILeafRasterFunction}, c_xml_type_GeometricFunction, nullptr, toviGravonVersion4,
     {}},
    {"GeometricFunctionArguments", CLSID_GeometricFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterFunctionArguments2, IID_IGeometricFunctionArguments, IID_IGeometricFunctionArguments2}),
     {IID_IRasterFunction, IID_IJSONRasterSerialize}, c_xml_type_GeometricFunctionArguments, nullptr,
     toviGravonVersion4, Configure<IGeometricFunctionArguments2>([](IGeometricFunctionArguments2* a) {
         // The raster as a template's input mark, which its JSON form keeps.
         QueryTo<IRasterFunctionArguments>(a)->PutValue(L"Raster", Variant(L"$$"));
         a->put_ZFactor(2.5);
         a->put_ConstantZ(120);
         auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
         auto from = Create<IEnvelope>(CLSID_Envelope), to = Create<IEnvelope>(CLSID_Envelope);
         // The envelopes need their coordinates before DefineFromEnvelopes reads them. Mapping the
         // unit square onto (10, 20)-(12, 22) gives x' = 10 + 2x and y' = 20 + 2y, so (0.5, 0.5)
         // goes to (11, 21).
         from->PutCoords(0, 0, 1, 1);
         to->PutCoords(10, 20, 12, 22);
         affine->DefineFromEnvelopes(from.Get(), to.Get());
         // The pointer returned by As is a temporary that lasts until the end of this statement,
         // which covers the call. By COM rules, an object that keeps the transform afterwards
         // holds its own reference, as the local affine is released when the lambda returns.
         a->putref_GeodataXform(affine.As<IGeodataXform>().Get());
         // VARIANT_TRUE is -1, so a plain 1 or true is not the same value.
         a->put_AppendGeodataXform(VARIANT_TRUE);
         a->put_XCellsize(0);
     }),
     true, true},
    // The interpolation classes answer as supported from document version 6, the first one their
    // save table writes them into, and not from 7: a document that Save writes them into must not
    // be told it cannot hold them.
    {"InterpolateIrregularDataFunction", CLSID_InterpolateIrregularDataFunction,
     Plus(c_ownFunctionInterfaces, {IID_IRasterFunction2, IID_ILeafRasterFunction, IID_IRasterizingRasterFunction,
                                    IID_IRasterKeyProperties, IID_IJSONRasterSerialize}),
     {IID_IRasterFunctionImpl}, c_xml_type_InterpolateIrregularDataFunction,
     c_xml_type_InterpolateIrregularDataFunction, toviGravonVersion6, {}},
    {"InterpolateIrregularDataFunctionArguments", CLSID_InterpolateIrregularDataFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IRasterFunctionArguments2, IID_IInterpolateIrregularDataFunctionArguments,
                                  IID_IJSONRasterSerialize, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_InterpolateIrregularDataFunctionArguments,
     c_xml_type_InterpolateIrregularDataFunctionArguments, toviGravonVersion6,
     Configure<IInterpolateIrregularDataFunctionArguments>([](IInterpolateIrregularDataFunctionArguments* a) {
         // The three settings are of different kinds, an enumeration value, a string and a number,
         // so the configured state covers each of them.
         a->put_InterpolationMethod(toviInterpolateInverseDistance);
         a->put_ValueField(L"height");
         a->put_Radius(25);
     }), false, true},
};

// ValuesIn copies the array, and each parameterised test of ClassTable runs once per row, so a new
// row needs no further registration. GoogleTest requires the names ClassRowName returns to be
// unique within this instantiation, and the Geometry prefix keeps them apart from other
// instantiations of the suite.
INSTANTIATE_TEST_SUITE_P(Geometry, ClassTable, testing::ValuesIn(c_geometryClasses), ClassRowName);

}  // namespace
