/*
 * Feeds small JSON texts to the template arguments class and checks what value comes back under a
 * given name. The fixture's Read parses the text, loads it into a new arguments object and looks
 * up one name, leaving the object, the JSON and a found flag in the fixture for later checks. One
 * test walks a table of member kinds; the other covers the raster member, where reading also
 * changes the JSON passed in.
 */
#include "model/RasterFunctionTemplateArguments.h"

#include "interfaces/geometry.h"
#include "interfaces/raster.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <functional>

namespace {

ComPtr<IJSONObject> Json(const wchar_t* text)
{
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(json->Parse(text), S_OK) << text;
    return json;
}

LONG MemberCount(IJSONObject* json)
{
    // Starting at -1 keeps a get_Count that fails without writing from passing for a real count.
    LONG count = -1;
    json->get_Count(&count);
    return count;
}

class TemplateArguments : public testing::Test {
protected:
    void TearDown() override { DllCanUnloadNow(); }

    // The arguments read from text, and the value stored under name.
    Variant Read(const wchar_t* text, const wchar_t* name, HRESULT expected = S_OK)
    {
        // A new object for each call, so a value left by an earlier row cannot satisfy a later
        // one.
        arguments = Create<IRasterFunctionArguments2>(CLSID_RasterFunctionTemplateArguments);
        json = Json(text);
        EXPECT_EQ(arguments->FromJSON(json.Get(), nullptr), expected) << text;
        Variant value;
        // Tells a missing name from a stored empty value, since value is VT_EMPTY in both cases:
        // the Items row gives stored true, an empty Colormap array gives false.
        stored = arguments->GetValue(name, &value) == S_OK;
        return value;
    }

    ComPtr<IRasterFunctionArguments2> arguments;
    ComPtr<IJSONObject> json;
    bool stored = false;
};

TEST_F(TemplateArguments, MembersBecomeValuesByTheirKind)
{
    struct Row {
        const char* sentence;
        const wchar_t* json;
        const wchar_t* name;
        std::function<bool(const Variant&)> expected;
    };
    auto object = [](auto iid) {
        return [iid](const Variant& v) {
            // A successful QueryInterface adds a reference, which is released below because only
            // the answer matters here.
            void* out = nullptr;
            bool ok = v.vt == VT_UNKNOWN && v.punkVal && SUCCEEDED(v.punkVal->QueryInterface(iid, &out));
            if (out)
                static_cast<IUnknown*>(out)->Release();
            return ok;
        };
    };
    const Row rows[] = {
        {"a number stays a number", L"{\"n\": 2.5}", L"n", [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 2.5; }},
        {"a text stays a text, the raster mark included", L"{\"Raster\": \"$$\"}", L"Raster",
         [](const Variant& v) { return v.vt == VT_BSTR && std::wstring(v.bstrVal) == L"$$"; }},
        {"a boolean stays a boolean", L"{\"b\": true}", L"b", [](const Variant& v) { return v.vt == VT_BOOL; }},
        {"a colormap array makes a colormap", L"{\"Colormap\": [[1, 255, 0, 0], [2, 0, 255, 0]]}", L"Colormap",
         object(IID_IRasterColormap)},
        {"a statistics array makes raster statistics", L"{\"Statistics\": [[0, 10, 5, 1]]}", L"Statistics",
         object(IID_IRasterStatisticsArray)},
        {"integers make a numbers array", L"{\"Values\": [1, 2, 3]}", L"Values", object(IID_IDoubleArray)},
        {"texts make a string array", L"{\"Names\": [\"a\", \"b\"]}", L"Names", object(IID_IStringArray)},
        {"an array of objects under another name is stored empty", L"{\"Items\": [{\"a\": 1}]}", L"Items",
         [](const Variant& v) { return v.vt == VT_EMPTY; }},
        {"an extent makes an envelope", L"{\"Extent\": {\"xmin\": 0, \"ymin\": 0, \"xmax\": 2, \"ymax\": 1}}",
         L"Extent", object(IID_IEnvelope)},
        {"a clipping geometry makes a polygon",
         L"{\"ClippingGeometry\": {\"rings\": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}}", L"ClippingGeometry",
         object(IID_IPolygon)},
        {"an object under another name stays a JSON object", L"{\"Other\": {\"xmin\": 0}}", L"Other",
         object(IID_IJSONObject)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sentence);
        Variant value = Read(row.json, row.name);
        EXPECT_TRUE(stored);
        EXPECT_TRUE(row.expected(value)) << "vt " << value.vt;
    }

    // Kept out of the table because the loop expects stored to be true for every row.
    Read(L"{\"Colormap\": []}", L"Colormap");
    EXPECT_FALSE(stored) << "an empty array is skipped";
}

TEST_F(TemplateArguments, NamedRasterMemberIsReadAsARasterAndRemovedFromTheJson)
{
    Variant raster = Read(L"{\"$$RasterVariable\": \"Raster\", \"Raster\": \"dem.tif\", \"n\": 1}", L"Raster");
    EXPECT_TRUE(raster.vt == VT_BSTR && std::wstring(raster.bstrVal) == L"dem.tif");
    // The JSON began with three members; the mark and the member it names are taken out, which
    // leaves only n.
    EXPECT_EQ(MemberCount(json.Get()), 1);
    Variant n;
    EXPECT_EQ(arguments->GetValue(L"n", &n), S_OK);

    // A raster member that gives no raster value ends the call: both members are gone all the
    // same, and nothing after them is read.
    Read(L"{\"$$RasterVariable\": \"Raster\", \"Raster\": [1], \"n\": 1}", L"n", E_INVALIDARG);
    // Here n is still in the JSON but was never stored, because reading stopped at the raster
    // member.
    EXPECT_FALSE(stored);
    EXPECT_EQ(MemberCount(json.Get()), 1);

    EXPECT_EQ(Create<IRasterFunctionArguments2>(CLSID_RasterFunctionTemplateArguments)->FromJSON(nullptr, nullptr),
              E_INVALIDARG);
}

}  // namespace
