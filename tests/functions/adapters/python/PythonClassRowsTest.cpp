// The Python adapter's rows of the identity and persistence table.
#include "tests/functions/ClassTable.h"

#include "interfaces/dataset.h"
#include "interfaces/json.h"
#include "interfaces/python.h"
#include "interfaces/values.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"

namespace {

// A row pairs a class with the interfaces it has to answer and then those it has to refuse: the
// memoizer's row names IRasterFunction, IPersistStream and IClassID in the second list. Entries a
// row leaves off at its end are value-initialized, as in that same short row.
const ClassRow c_pythonClasses[] = {
    {"PythonAdapterFunction", CLSID_PythonAdapterFunction,
     Plus(c_functionInterfaces, {IID_IRasterFunction2, IID_IJSONRasterSerialize}), {IID_IRasterFunctionImpl},
     c_xml_type_PythonAdapterFunction, c_xml_type_PythonAdapterFunction, toviGravonVersion6, {}, false, false,
     {{NullCall::Serialize, c_eitherRefusal}}},
    {"PythonAdapterFunctionArguments", CLSID_PythonAdapterFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IPythonAdapterFunctionArguments, IID_IRelativePathSupport, IID_IPropertySet2,
                                  IID_IItemPaths, IID_IItemPaths2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}),
     {}, c_xml_type_PythonAdapterFunctionArguments, c_xml_type_PythonAdapterFunctionArguments, toviGravonVersion6,
     Configure<IPythonAdapterFunctionArguments>([](IPythonAdapterFunctionArguments* arguments) {
         // The module path and class name go in through the adapter's own interface, the script's
         // factor by name through the general one, so both routes have put a value into the
         // configured object.
         arguments->put_PythonModule(L"/opt/scripts/doubler.py");
         arguments->put_ClassName(L"Doubler");
         QueryTo<IRasterFunctionArguments>(arguments)->PutValue(L"factor", Variant(2.5));
     }), false, false, {{NullCall::Serialize, E_INVALIDARG}}},
    // The platform memoizer under another class: no class identity or error support of its own.
    {"PythonAdapterFunctionMemoizer", CLSID_PythonAdapterFunctionMemoizer, {IID_IObjectMemoizer},
     {IID_IRasterFunction, IID_IPersistStream, IID_IClassID}},
};
// The suite's tests run once for each row, so a class added to the array is covered without
// further code.
INSTANTIATE_TEST_SUITE_P(Python, ClassTable, testing::ValuesIn(c_pythonClasses), ClassRowName);

}  // namespace
