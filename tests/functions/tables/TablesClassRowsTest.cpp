// The remap, selection and table classes' rows of the identity and persistence table. The
// arguments carry record sets and value sets, which travel inside their stream and XML forms.
#include "tests/functions/ClassTable.h"

#include "interfaces/json.h"
#include "interfaces/remap.h"
#include "model/FunctionRasterXmlTypes.h"
#include "tests/functions/tables/TablesTestSupport.h"

namespace {

using namespace tables_test;

// A record set of two rows, read from JSON by the platform's converter.
ComPtr<IRecordSet> TwoRowRecordSet()
{
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    // The two fields differ in type, and the second row leaves Out null, so the persisted forms
    // have to carry a missing value as well as numbers.
    EXPECT_EQ(S_OK, json->Parse(L"{\"fields\": [{\"name\": \"Low\", \"type\": \"Integer\"}, "
                                L"{\"name\": \"Out\", \"type\": \"Double\"}], "
                                L"\"rows\": [{\"attributes\": {\"Low\": 1, \"Out\": 2.5}}, "
                                L"{\"attributes\": {\"Low\": 4, \"Out\": null}}]}"));
    ComPtr<IRecordSet> records;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. After a failed read the caller gets whatever records then holds.
    EXPECT_EQ(S_OK, Create<IJSONConverterGdb>(CLSID_JSONConverterGdb)
                        ->ReadRecordSet(json.Get(), nullptr, nullptr, records.Put(), nullptr));
    return records;
}

// In each row the first interface list holds what the class answers and the second what it must
// not. The function rows need no set-up and pass {}, while the arguments rows pass a lambda that
// fills a new object. Record sets are created inside those lambdas, when an object is configured,
// and not while this table is initialised.
const ClassRow c_tablesClasses[] = {
    {"RemapFunction", CLSID_RemapFunction, Plus(c_functionInterfaces, {IID_IRasterFunction2}),
     {IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_RemapFunction, nullptr,
     toviGravonVersion4, {}},
    {"RemapFunctionArguments", CLSID_RemapFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRasterFunctionArguments2, IID_IRemapFunctionArguments, IID_IRemapFunctionArguments2,
           IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IPropertySet, IID_IJSONRasterSerialize}, c_xml_type_RemapFunctionArguments, nullptr,
     toviGravonVersion4, Configure<IRemapFunctionArguments2>([](IRemapFunctionArguments2* a) {
         a->put_AllowUnmatched(VARIANT_FALSE);
         a->put_UseTable(VARIANT_TRUE);
         // The table is set by name, as an IUnknown. UseTable is on, yet the range lists are
         // filled too, so both ways of describing a remap are there to be persisted.
         QueryTo<IRasterFunctionArguments>(a)->PutValue(L"Table", Variant(TwoRowRecordSet().As<IUnknown>().Get()));
         // Both field names must match those in TwoRowRecordSet.
         a->put_InputField(BString(L"Low"));
         a->put_OutputField(BString(L"Out"));
         a->put_RemapTableType(toviRemapTableEveryBlock);
         // Both rows satisfy this, with Low at 1 and 4.
         a->put_DefinitionExpression(BString(L"Low > 0"));
         // Two numbers bound one range, so one output value goes with them. The NoData pair, 20 to
         // 30, lies clear of it.
         a->putref_InputRanges(Doubles({0, 10}).Get());
         a->putref_OutputValues(Doubles({1}).Get());
         a->putref_NoDataRanges(Doubles({20, 30}).Get());
     })},
    {"SelectionFunction", CLSID_SelectionFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_SelectionFunction, nullptr,
     toviGravonVersion5, {}},
    {"SelectionFunctionArguments", CLSID_SelectionFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_ISelectionFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction, IID_IJSONRasterSerialize}, c_xml_type_SelectionFunctionArguments, nullptr,
     toviGravonVersion5, Configure<ISelectionFunctionArguments>([](ISelectionFunctionArguments* a) {
         // The set is filled through IUniqueDoubleValues and handed over through IUniqueValues,
         // two interfaces of one object. The values are added in descending order and include a
         // negative fraction.
         auto values = Create<IUniqueDoubleValues>(CLSID_UniqueValues);
         values->AddDouble(3);
         values->AddDouble(-0.5);
         a->putref_UniqueValues(values.As<IUniqueValues>().Get());
     })},
    {"TableFunction", CLSID_TableFunction,
     {IID_IRasterFunction, IID_IPersistStream, IID_IDocumentVersionSupport, IID_IXMLSerialize, IID_IXMLVersionSupport},
     {IID_IRasterFunction2, IID_IRasterKeyProperties, IID_IJSONRasterSerialize, IID_ISupportErrorInfo},
     c_xml_type_TableFunction, nullptr, toviGravonVersion5, {}},
    {"TableFunctionArguments", CLSID_TableFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_ITableFunctionArguments}),
     {IID_IRasterFunction, IID_IJSONRasterSerialize, IID_ISupportErrorInfo}, c_xml_type_TableFunctionArguments,
     nullptr, toviGravonVersion5, Configure<ITableFunctionArguments>([](ITableFunctionArguments* a) {
         a->putref_AttributeTable(TwoRowRecordSet().Get());
     })},
};

// Each row becomes its own instance of the ClassTable tests, so a class is covered by adding a row
// above.
INSTANTIATE_TEST_SUITE_P(Tables, ClassTable, testing::ValuesIn(c_tablesClasses), ClassRowName);

}  // namespace
