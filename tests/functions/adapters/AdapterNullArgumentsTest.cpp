// What the caching, adapter, trend and vector-field classes answer for NULL and empty arguments,
// made by ProgID as a client makes them: one row per call, each before any binding.
#include "interfaces/adapters.h"
#include "interfaces/dataset.h"
#include "interfaces/json.h"
#include "interfaces/python.h"
#include "interfaces/surface.h"
#include "interfaces/xml.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One call on one fresh object with the exact code it must return. Rows share nothing, so they can
// be added or reordered freely.
struct NullCase {
    const wchar_t* className;
    // Only a label for the failure message; nothing parses it, so it has to be kept in line with
    // the lambda by hand.
    const char* call;
    // Takes the plain IUnknown, which lets calls on many different interfaces share one array.
    std::function<HRESULT(IUnknown*)> make;
    // Compared for equality and not just for success or failure, so the S_FALSE of put_ApplyMask
    // is told apart from S_OK.
    HRESULT expected;
};

template <class I, class Call>
std::function<HRESULT(IUnknown*)> On(Call call)
{
    // The call is captured by value because the parameter is gone once On returns, long before the
    // test runs the row.
    return [call](IUnknown* object) {
        // Holds the interface for the length of the call and releases it when the lambda returns.
        ComPtr<I> typed = QueryTo<I>(object);
        // An object without the interface answers E_NOINTERFACE instead of being called through a
        // null pointer. No row expects that code, so such an object shows as an ordinary mismatch.
        return typed ? call(typed.Get()) : E_NOINTERFACE;
    };
}

// A get_ call given NULL for its result answers E_POINTER, except get_IsCacheStale, which answers
// E_INVALIDARG. Every Bind(NULL), Serialize(NULL) and Update with NULLs answers E_INVALIDARG. An
// empty string is not treated alike everywhere: put_PythonModule refuses it like NULL, while
// put_ClassName refuses NULL but takes the empty string with S_OK.
const NullCase c_cases[] = {
    {L"TrendFunctionArguments", "get_PlaneParameters(NULL)",
     On<ITrendFunctionArguments>([](auto* a) { return a->get_PlaneParameters(nullptr); }), E_POINTER},
    {L"TrendFunctionArguments", "get_CurveParameters(NULL)",
     On<ITrendFunctionArguments>([](auto* a) { return a->get_CurveParameters(nullptr); }), E_POINTER},
    {L"TrendFunction", "Bind(NULL)", On<IRasterFunction>([](auto* f) { return f->Bind(nullptr); }), E_INVALIDARG},
    {L"VectorFieldFunctionArguments", "get_AngleReferenceSystem(NULL)",
     On<IVectorFieldFunctionArguments>([](auto* a) { return a->get_AngleReferenceSystem(nullptr); }), E_POINTER},
    {L"VectorFieldFunctionArguments", "Update(NULL, NULL, NULL)",
     On<IRasterFunctionArguments>([](auto* a) { return a->Update(nullptr, nullptr, nullptr); }), E_INVALIDARG},
    {L"VectorFieldFunctionArguments", "Serialize(NULL)",
     On<IXMLSerialize>([](auto* a) { return a->Serialize(nullptr); }), E_INVALIDARG},
    {L"VectorFieldFunction", "Bind(NULL)", On<IRasterFunction>([](auto* f) { return f->Bind(nullptr); }), E_INVALIDARG},
    {L"VectorFieldFunction", "Read(NULL, NULL, NULL)",
     On<IRasterFunction>([](auto* f) { return f->Read(nullptr, nullptr, nullptr); }), E_INVALIDARG},
    {L"VectorFieldFunction", "GetAllBandProperties(0, NULL, NULL)",
     On<IRasterKeyProperties>([](auto* f) { return f->GetAllBandProperties(0, nullptr, nullptr); }), E_POINTER},
    {L"BufferedRasterFunction", "Bind(NULL)", On<IRasterFunction>([](auto* f) { return f->Bind(nullptr); }),
     E_INVALIDARG},
    {L"CachedRasterFunctionArguments", "get_CompressionType(NULL)",
     On<ICachedRasterFunctionArguments>([](auto* a) { return a->get_CompressionType(nullptr); }), E_POINTER},
    {L"CachedRasterFunctionArguments", "get_RequestSizeType(NULL)",
     On<ICachedRasterFunctionArguments>([](auto* a) { return a->get_RequestSizeType(nullptr); }), E_POINTER},
    {L"CachedRasterFunctionArguments", "get_CacheLocation(NULL)",
     On<IRasterCacheArguments>([](auto* a) { return a->get_CacheLocation(nullptr); }), E_POINTER},
    {L"CachedRasterFunction", "get_CachedRasterFileName(NULL)",
     On<ICachedRasterFunction>([](auto* f) { return f->get_CachedRasterFileName(nullptr); }), E_POINTER},
    {L"CachedRasterFunction", "get_IsCacheStale(NULL)",
     On<IRasterFunction2>([](auto* f) { return f->get_IsCacheStale(nullptr); }), E_INVALIDARG},
    {L"CachedRasterFunction", "GetFiles(NULL, NULL)",
     On<IRasterFunction2>([](auto* f) { return f->GetFiles(nullptr, nullptr); }), E_POINTER},
    {L"CachedRasterFunction", "Bind(NULL)", On<IRasterFunction>([](auto* f) { return f->Bind(nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "get_PythonModule(NULL)",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->get_PythonModule(nullptr); }), E_POINTER},
    {L"PythonAdapterFunctionArguments", "put_PythonModule(NULL)",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->put_PythonModule(nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "put_PythonModule(\"\")",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->put_PythonModule(L""); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "get_ClassName(NULL)",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->get_ClassName(nullptr); }), E_POINTER},
    {L"PythonAdapterFunctionArguments", "put_ClassName(NULL)",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->put_ClassName(nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "put_ClassName(\"\")",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->put_ClassName(L""); }), S_OK},
    {L"PythonAdapterFunctionArguments", "get_ParameterInfo(NULL)",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->get_ParameterInfo(nullptr); }), E_POINTER},
    {L"PythonAdapterFunctionArguments", "get_Attributes(NULL)",
     On<IPythonAdapterFunctionArguments>([](auto* a) { return a->get_Attributes(nullptr); }), E_POINTER},
    {L"PythonAdapterFunctionArguments", "get_ParameterInfo without a module",
     On<IPythonAdapterFunctionArguments>([](auto* a) {
         // A real place for the result, so E_PENDING can only come from the module not being set.
         // With NULL the same getter answers E_POINTER, as a row above shows, so the pointer is
         // tested before the module.
         ComPtr<IUnknown> info;
         return a->get_ParameterInfo(info.Put());
     }),
     E_PENDING},
    {L"PythonAdapterFunctionArguments", "get_BasePath(NULL)",
     On<IRelativePathSupport>([](auto* a) { return a->get_BasePath(nullptr); }), E_POINTER},
    {L"PythonAdapterFunctionArguments", "Update(NULL, NULL, NULL)",
     On<IRasterFunctionArguments>([](auto* a) { return a->Update(nullptr, nullptr, nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "FromJSON(NULL)",
     On<IRasterFunctionArguments2>([](auto* a) { return a->FromJSON(nullptr, nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "Serialize(NULL)",
     On<IXMLSerialize>([](auto* a) { return a->Serialize(nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "GetPathsEx(NULL, NULL)",
     On<IItemPaths2>([](auto* a) { return a->GetPathsEx(nullptr, nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunctionArguments", "get_TypeName(NULL)",
     On<IJSONRasterSerialize>([](auto* a) { return a->get_TypeName(nullptr); }), E_POINTER},
    {L"PythonAdapterFunction", "Serialize(NULL)", On<IXMLSerialize>([](auto* f) { return f->Serialize(nullptr); }),
     E_INVALIDARG},
    {L"PythonAdapterFunction", "get_TypeName(NULL)",
     On<IJSONRasterSerialize>([](auto* f) { return f->get_TypeName(nullptr); }), E_POINTER},
    {L"PythonAdapterFunction", "get_RasterInfo(NULL)",
     On<IRasterFunction>([](auto* f) { return f->get_RasterInfo(nullptr); }), E_POINTER},
    {L"PythonAdapterFunction", "get_RasterInfo before a binding",
     On<IRasterFunction>([](auto* f) {
         // The result pointer is good here, which leaves the absent binding as the reason for
         // E_PENDING. The row before it passes NULL on an equally unbound function and gets
         // E_POINTER, so the pointer test comes first.
         ComPtr<IRasterInfo> info;
         return f->get_RasterInfo(info.Put());
     }),
     E_PENDING},
    {L"PythonAdapterFunction", "GetAllProperties(NULL, NULL)",
     On<IRasterKeyProperties>([](auto* f) { return f->GetAllProperties(nullptr, nullptr); }), E_POINTER},
    {L"PythonAdapterFunction", "GetAllBandProperties(0, NULL, NULL)",
     On<IRasterKeyProperties>([](auto* f) { return f->GetAllBandProperties(0, nullptr, nullptr); }), E_POINTER},
    {L"PythonAdapterFunction", "Read(NULL, NULL, NULL)",
     On<IRasterFunction>([](auto* f) { return f->Read(nullptr, nullptr, nullptr); }), E_INVALIDARG},
    {L"PythonAdapterFunction", "Bind(NULL)", On<IRasterFunction>([](auto* f) { return f->Bind(nullptr); }),
     E_INVALIDARG},
    {L"RasterInfoFunctionArguments", "get_RasterInfo(NULL)",
     On<IRasterInfoFunctionArguments>([](auto* a) { return a->get_RasterInfo(nullptr); }), E_POINTER},
    {L"RasterInfoFunctionArguments", "get_RasterInfo with none stored",
     On<IRasterInfoFunctionArguments>([](auto* a) {
         // Having no raster info is a normal state for the arguments and answers S_OK, unlike the
         // unbound Python function above with its E_PENDING. The row checks the code alone and
         // does not look at what info holds afterwards.
         ComPtr<IRasterInfo> info;
         return a->get_RasterInfo(info.Put());
     }),
     S_OK},
    {L"RasterInfoFunction", "get_ApplyMask(NULL)",
     On<IRasterFunction3>([](auto* f) { return f->get_ApplyMask(nullptr); }), E_POINTER},
    {L"RasterInfoFunction", "put_ApplyMask(VARIANT_TRUE)",
     On<IRasterFunction3>([](auto* f) { return f->put_ApplyMask(VARIANT_TRUE); }), S_FALSE},
    {L"RasterInfoFunction", "GetProperty(NULL, value)",
     On<IRasterKeyProperties>([](auto* f) {
         // The empty VARIANT gives the call a valid result pointer, so E_INVALIDARG must be due to
         // the NULL name.
         VARIANT value{};
         return f->GetProperty(nullptr, &value);
     }),
     E_INVALIDARG},
    {L"RasterInfoFunction", "GetProperty(\"\", value)",
     On<IRasterKeyProperties>([](auto* f) {
         // Same set-up with a name that is present but has no characters: it is refused with the
         // same code as NULL. The next row turns it round, a usable name with no result pointer,
         // and gets E_POINTER.
         VARIANT value{};
         return f->GetProperty(L"", &value);
     }),
     E_INVALIDARG},
    {L"RasterInfoFunction", "GetProperty(name, NULL)",
     On<IRasterKeyProperties>([](auto* f) { return f->GetProperty(L"SensorName", nullptr); }), E_POINTER},
    {L"RasterInfoFunction", "SetProperty(NULL, value)",
     On<IRasterKeyProperties>([](auto* f) { return f->SetProperty(nullptr, VARIANT{}); }), E_INVALIDARG},
    {L"RasterInfoFunction", "RemoveProperty(\"\")",
     On<IRasterKeyProperties>([](auto* f) { return f->RemoveProperty(L""); }), E_INVALIDARG},
    {L"RasterInfoFunction", "GetAllProperties(NULL, NULL)",
     On<IRasterKeyProperties>([](auto* f) { return f->GetAllProperties(nullptr, nullptr); }), E_POINTER},
    {L"RasterInfoFunction", "GetBandProperty(NULL, 0, value)",
     On<IRasterKeyProperties>([](auto* f) {
         // The band form follows the same rule as GetProperty: with a valid value pointer and band
         // 0, the NULL name alone brings E_INVALIDARG. With a name and no value pointer the row
         // after it expects E_POINTER.
         VARIANT value{};
         return f->GetBandProperty(nullptr, 0, &value);
     }),
     E_INVALIDARG},
    {L"RasterInfoFunction", "GetBandProperty(name, 0, NULL)",
     On<IRasterKeyProperties>([](auto* f) { return f->GetBandProperty(L"SensorName", 0, nullptr); }), E_POINTER},
    {L"RasterInfoFunction", "SetBandProperty(\"\", 0, value)",
     On<IRasterKeyProperties>([](auto* f) { return f->SetBandProperty(L"", 0, VARIANT{}); }), E_INVALIDARG},
    {L"RasterInfoFunction", "ComputeFootprint before a binding",
     On<IRasterFunction2>([](auto* f) {
         // The loop in the test binds nothing, so the function has no raster to take a footprint
         // from; the valid result pointer keeps a pointer error from hiding that.
         ComPtr<IGeometry> footprint;
         return f->ComputeFootprint(0, footprint.Put());
     }),
     E_PENDING},
    {L"RasterInfoFunction", "Bind(NULL)", On<IRasterFunction>([](auto* f) { return f->Bind(nullptr); }), E_INVALIDARG},
};

// Runs the whole table in one test, so a failure has to name its row itself.
TEST(AdapterNullArguments, EachCallAnswersItsOwnCode)
{
    for (const NullCase& c : c_cases) {
        // Made anew for each row. Some rows change the object, such as put_ClassName with an empty
        // string or put_ApplyMask, and on a shared object those settings would reach the rows that
        // follow.
        const ComPtr<IUnknown> object = CreateByProgID(c.className);
        // Stops the whole test when a class can't be made, because the row's call would otherwise
        // query a null object. The rows after it are then not run.
        ASSERT_TRUE(object) << WideToUtf8(c.className);
        // A wrong code doesn't stop the loop, so one run reports each row that differs. The
        // message joins class and call, for example TrendFunction::Bind(NULL).
        EXPECT_EQ(c.expected, c.make(object.Get())) << WideToUtf8(c.className) << "::" << c.call;
    }
}

}  // namespace
