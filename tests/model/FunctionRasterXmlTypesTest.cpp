// The library's XML and JSON names and their registration with the platform's type mapper.
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "runtime/ClassIds.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

namespace {

TEST(FunctionRasterXmlTypesTest, TheTableHoldsEveryNameOnceWithAnEqualBstrTwin)
{
    ASSERT_EQ(143u, c_xmlTypeNameCount);
    ASSERT_EQ(33u, c_xmlElementNameCount);
    std::set<std::wstring> types, elements;
    for (size_t i = 0; i < c_xmlTypeNameCount + c_xmlElementNameCount; ++i) {
        const XmlName& name = c_xmlNames[i];
        const BSTR twin = *name.bstr;
        ASSERT_NE(nullptr, twin) << i;
        EXPECT_EQ(std::wcslen(name.text), SysStringLen(twin)) << i;
        EXPECT_STREQ(name.text, twin) << i;
        EXPECT_TRUE((i < c_xmlTypeNameCount ? types : elements).insert(name.text).second) << "twice: " << i;
    }
    EXPECT_TRUE(types.count(L"TasseledCapFunction"));
    EXPECT_TRUE(types.count(L"ArrayOfRasterHistogram"));
    EXPECT_STREQ(L"RegionGrowFunctionArguments", c_xmlNames[c_xmlTypeNameCount - 3].text);
    EXPECT_STREQ(L"FunctionRasterDataset", c_xmlNames[0].text);
    EXPECT_STREQ(L"Function", c_xmlNames[c_xmlTypeNameCount].text);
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

}  // namespace
