// The library's XML and JSON names and their registration with the platform's type mapper.
#include "model/FunctionRasterXmlTypes.h"
#include "interfaces/model.h"
#include "platform/framework/afcore.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/win/ComPtr.h"
#include "runtime/ClassIds.h"
#include "runtime/ServerEntryPoints.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

namespace {

// Checks the library's name tables first, then the lookups built on those names in both
// directions: type name to class through the XML and JSON mappers, and class back to type name
// through XmlTypeOfClass. This first test walks the type and element tables entry by entry,
// comparing each wide string with its BSTR twin, and then probes the type table for names that
// must or must not be there.
TEST(FunctionRasterXmlTypesTest, TheTableHoldsEveryNameOnceWithAnEqualBstrTwin)
{
    for (const std::span<const XmlName> names : {c_xmlTypeNames, c_xmlElementNames}) {
        // Starts afresh for each table, so a name may stand in both the type and the element
        // table; only a repeat within one table fails.
        std::set<std::wstring> distinct;
        for (const XmlName& name : names) {
            const BSTR twin = *name.bstr;
            // An assertion rather than an expectation: a null twin ends the test before its length
            // and text are compared.
            ASSERT_NE(nullptr, twin) << WideToUtf8(name.text);
            // SysStringLen reads the stored length while wcslen counts up to the terminator, so
            // "Function" must give 8 both ways. The text comparison below stops at the first null
            // character and would miss a wrong stored length.
            EXPECT_EQ(std::wcslen(name.text), SysStringLen(twin)) << WideToUtf8(name.text);
            EXPECT_STREQ(name.text, twin);
            EXPECT_TRUE(distinct.insert(name.text).second) << "twice: " << WideToUtf8(name.text);
        }
    }
    std::set<std::wstring> types;
    for (const XmlName& name : c_xmlTypeNames)
        types.insert(name.text);
    for (const wchar_t* type : {L"TasseledCapFunction", L"ArrayOfRasterHistogram", L"RegionGrowFunctionArguments",
                                L"FunctionRasterDataset", L"RasterFunction", L"TemperatureFunctionArguments"})
        EXPECT_TRUE(types.count(type)) << WideToUtf8(type);
    // The class CLSID_KauthThomasFunction goes by the type name TasseledCapFunction, so its own
    // name must not appear as a type.
    EXPECT_FALSE(types.count(L"KauthThomasFunction"));
    // Pins the order as well as the content: an element name put in front of this one fails here.
    EXPECT_STREQ(L"Function", c_xmlElementNames[0].text);
}

TEST(FunctionRasterXmlTypesTest, ThreeElementsAreWrittenUnderOtherNames)
{
    EXPECT_STREQ(L"PixelSizeX", c_xml_element_CellsizeX);
    EXPECT_STREQ(L"PixelSizeY", c_xml_element_CellsizeY);
    EXPECT_STREQ(L"ThumbnailEx", c_xml_element_Base64Thumbnail);
    EXPECT_STREQ(L"PixelSizeX", c_bstr_xml_element_CellsizeX);
    EXPECT_STREQ(L"Value", c_bstr_xml_element_Value);
    EXPECT_STREQ(L"functionType", c_json_element_Type);
    EXPECT_STREQ(L"outputPixelType", c_json_element_PixelType);
}

TEST(FunctionRasterXmlTypesTest, TypeNamesOfServedClassesFindTheirClassInTheTypeMapper)
{
    // A name in the type table need not have a class: RasterFunction is listed there, yet its
    // lookup must answer REGDB_E_CLASSNOTREG.
    struct Case {
        const wchar_t* type;
        const CLSID* clsid;  // NULL: no class writes the type
    };
    const Case cases[] = {{L"RasterInfo", &CLSID_RasterInfo},
                          {L"RecastFunctionArguments", &CLSID_RecastFunctionArguments},
                          {L"TasseledCapFunction", &CLSID_KauthThomasFunction},
                          {L"Argument", nullptr},
                          {L"RasterFunction", nullptr},
                          {L"TemperatureFunction", nullptr}};
    for (const Case& c : cases) {
        // Reset for each case, so a class found for the previous name cannot pass for this one.
        CLSID found = CLSID_NULL;
        const HRESULT hr = XmlTypeMapperFindClass(nullptr, c.type, &found);
        if (c.clsid) {
            EXPECT_EQ(S_OK, hr) << c.type;
            EXPECT_EQ(*c.clsid, found) << c.type;
        } else {
            EXPECT_EQ(REGDB_E_CLASSNOTREG, hr) << c.type;
        }
    }
}

// The classes of the object runtime, the function model and the function raster dataset that
// persist themselves: the XML readers, the JSON converter (through the JSON type mapper) and the
// JSON writers all find them by one name.
TEST(FunctionRasterXmlTypesTest, EveryBuiltPersistentClassIsMadeByItsTypeNameThroughBothMappers)
{
    struct Case {
        const wchar_t* type;
        const CLSID* clsid;
        bool jsonTyped;  // answers its XML type as its JSON type name
    };
    const Case cases[] = {
        {L"RasterInfo", &CLSID_RasterInfo, true},
        {L"ArrayOfRasterInfo", &CLSID_RasterInfos, false},
        {L"FunctionRasterDataset", &CLSID_FunctionRasterDataset, false},
        {L"FunctionRasterDatasetName", &CLSID_FunctionRasterDatasetName, false},
        {L"IdentityFunction", &CLSID_IdentityFunction, false},
        {L"ArithmeticFunction", &CLSID_ArithmeticFunction, false},
        {L"ArithmeticFunctionArguments", &CLSID_ArithmeticFunctionArguments, false},
        {L"RasterFunctionTemplate", &CLSID_RasterFunctionTemplate, true},
        {L"RasterFunctionVariable", &CLSID_RasterFunctionVariable, true},
        {L"RasterFunctionTemplateArguments", &CLSID_RasterFunctionTemplateArguments, true},
        {L"RasterFunctionCollection", &CLSID_RasterFunctionCollection, false},
        {L"Scalar", &CLSID_Scalar, false},
        {L"RecastFunction", &CLSID_RecastFunction, false},
        {L"RecastFunctionArguments", &CLSID_RecastFunctionArguments, false},
    };
    // Answers CLSID_NULL when the object has no IPersist or GetClassID fails, which then shows up
    // as a mismatch with the expected class.
    auto classOf = [](IUnknown* object) {
        CLSID clsid = CLSID_NULL;
        ComPtr<IPersist> persist = QueryTo<IPersist>(object);
        return persist && SUCCEEDED(persist->GetClassID(&clsid)) ? clsid : CLSID_NULL;
    };
    {
        // Declared in an inner block so that the mapper and the objects made from it are released
        // before DllCanUnloadNow is called.
        ComPtr<IRasterObjectTypeMapper> jsonMapper;
        ASSERT_EQ(S_OK, AfCreateInstance(CLSID_RasterJSONTypeMapper, nullptr, CLSCTX_ALL, IID_IRasterObjectTypeMapper,
                                         jsonMapper.PutVoid()));
        for (const Case& c : cases) {
            ComPtr<IUnknown> byXml, byJson;
            ASSERT_EQ(S_OK, XmlTypeMapperCreateObject(nullptr, c.type, byXml.Put())) << c.type;
            EXPECT_EQ(*c.clsid, classOf(byXml.Get())) << c.type;
            EXPECT_TRUE(QueryTo<IXMLSerialize>(byXml.Get())) << c.type;
            ASSERT_EQ(S_OK, jsonMapper->ToObject(c.type, byJson.Put())) << c.type;
            EXPECT_EQ(*c.clsid, classOf(byJson.Get())) << c.type;

            BString jsonType;
            // Asked of the object made through the XML mapper; the one from the JSON mapper is
            // checked for its class only.
            ComPtr<IJSONRasterSerialize> json = QueryTo<IJSONRasterSerialize>(byXml.Get());
            const HRESULT hr = json ? json->get_TypeName(&jsonType) : E_NOINTERFACE;
            // Only S_OK counts as typed. For a false case such as Scalar, a missing
            // IJSONRasterSerialize and a get_TypeName that answers anything else both pass.
            EXPECT_EQ(c.jsonTyped, hr == S_OK) << c.type;
            if (c.jsonTyped) {
                EXPECT_STREQ(c.type, jsonType) << c.type;
            }
        }
    }
    DllCanUnloadNow();
}

// The reverse of the mapper lookup: TasseledCapFunction leads to CLSID_KauthThomasFunction above,
// and that class must lead back to the same name here. A class without an XML type gives a null
// pointer, not an empty string.
TEST(FunctionRasterXmlTypesTest, TheXmlTypeOfAClassIsTheNameItWritesForItself)
{
    EXPECT_STREQ(L"ArithmeticFunction", XmlTypeOfClass(CLSID_ArithmeticFunction));
    EXPECT_STREQ(L"RecastFunctionArguments", XmlTypeOfClass(CLSID_RecastFunctionArguments));
    EXPECT_STREQ(L"TasseledCapFunction", XmlTypeOfClass(CLSID_KauthThomasFunction));
    EXPECT_EQ(nullptr, XmlTypeOfClass(CLSID_RasterFunctionHelper));
    EXPECT_EQ(nullptr, XmlTypeOfClass(CLSID_NULL));
}

}  // namespace
