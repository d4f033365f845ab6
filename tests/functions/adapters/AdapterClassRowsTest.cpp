// The buffered and cached functions' rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/adapters.h"
#include "interfaces/json.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/BString.h"
#include "runtime/ClassIds.h"

namespace {

// Shared by the three function rows below. The arguments rows can't use it, because they list
// IID_ISupportErrorInfo among the interfaces they do offer.
const std::vector<IID> c_refusedByFunctions = {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize,
                                               IID_ISupportErrorInfo};

// Rows come in pairs, a function and then its arguments, and both rows of a pair carry the same
// version constant. The buffered arguments build on c_argumentsInterfaces and offer
// IID_IRasterFunctionArguments2; the cached and raster info arguments build on the list without
// JSON and name that interface among the refused ones. Moving an interface from one list to the
// other changes what the class is expected to answer, so keep both lists in step.
const ClassRow c_adapterClasses[] = {
    {"BufferedRasterFunction", CLSID_BufferedRasterFunction, Plus(c_functionInterfaces, {IID_IRasterFunction2}),
     c_refusedByFunctions, c_xml_type_BufferedRasterFunction, nullptr, toviGravonVersion7,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"BufferedRasterFunctionArguments", CLSID_BufferedRasterFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterFunctionArguments2, IID_IBufferedRasterFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IPropertySet, IID_IJSONRasterSerialize}, c_xml_type_BufferedRasterFunctionArguments, nullptr,
     toviGravonVersion7, {}},
    {"CachedRasterFunction", CLSID_CachedRasterFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_ICachedRasterFunction}), c_refusedByFunctions,
     c_xml_type_CachedRasterFunction, nullptr, toviGravonVersion5,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"CachedRasterFunctionArguments", CLSID_CachedRasterFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON,
          {IID_ICachedRasterFunctionArguments, IID_IRasterCacheArguments, IID_ISupportErrorInfo}),
     {IID_IPropertySet, IID_IJSONRasterSerialize, IID_IRasterFunctionArguments2},
     c_xml_type_CachedRasterFunctionArguments, nullptr, toviGravonVersion5,
     Configure<ICachedRasterFunctionArguments>([](ICachedRasterFunctionArguments* a) {
         a->put_CompressionType(toviCachedRasterCompressionJPEG);
         a->put_CompressionQuality(55);
         a->put_MaxAllowedInputCols(1000);
         // The BString is a temporary that ends with this statement, so the name can only be found
         // later if the object holds it independently of this buffer.
         a->put_CacheBaseName(BString(L"kept"));
         // A fraction, so a property that kept only whole numbers would not give the same value
         // back.
         a->put_RequestSize(2.5);
         a->put_RequestSizeType(toviRequestSizeCellSize);
     })},
    {"RasterInfoFunction", CLSID_RasterInfoFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_IRasterFunction3, IID_ILeafRasterFunction}),
     c_refusedByFunctions, c_xml_type_RasterInfoFunction, nullptr, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_USHORT); }), false, false,
     // Its cached key properties test the name before the value's pointer.
     {{NullCall::KeyProperty, E_INVALIDARG}, {NullCall::BandKeyProperty, E_INVALIDARG}}},
    {"RasterInfoFunctionArguments", CLSID_RasterInfoFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IRasterInfoFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IPropertySet, IID_IJSONRasterSerialize, IID_IRasterFunctionArguments2},
     c_xml_type_RasterInfoFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IRasterInfoFunctionArguments>([](IRasterInfoFunctionArguments* a) { a->put_Caching(VARIANT_TRUE); }),
     false, false, {{NullCall::Resolve, S_FALSE}}},
};

// A new row above is enough to add a class to the suite. googletest needs the names that
// ClassRowName yields to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Adapters, ClassTable, testing::ValuesIn(c_adapterClasses), ClassRowName);

}  // namespace
