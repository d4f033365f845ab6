// The table function and its simple attribute table: the rows ConstructSimpleRAT builds, the
// table reaching the dataset's description, the record-set copy Bind falls back on, and what Bind
// refuses.
#include "functions/tables/TableFunction.h"

#include "tests/functions/tables/TablesTestSupport.h"
#include "tests/support/ArrayStandIns.h"

#include <gtest/gtest.h>

namespace {

using namespace tables_test;

// An empty list still yields an array object, one with no elements, which the "no values" case
// below depends on to tell an empty list from a missing one.
ComPtr<ILongArray> Longs(const std::vector<LONG>& values)
{
    auto array = Create<ILongArray>(CLSID_LongArray);
    for (LONG value : values)
        array->Add(value);
    return array;
}

ComPtr<IStringArray> Texts(const std::vector<const wchar_t*>& texts)
{
    auto array = Create<IStringArray>(CLSID_StrArray);
    for (const wchar_t* text : texts)
        array->Add(text);
    return array;
}

// The rows of a table, each as its values in field order.
// The arguments' JSON reader. The class answers no interface that offers it to a client, so the
// test calls it on the class.
HRESULT ReadJson(ITableFunctionArguments* arguments, IJSONObject* json)
{
    // The cast goes from the interface down to the class without a check, so it is valid only for
    // an object created from CLSID_TableFunctionArguments.
    return static_cast<TableFunctionArguments*>(arguments)->FromJSON(json, nullptr);
}

// Reads the whole table into memory, indexed as [row][field], with field 0 first. An empty table
// gives an empty vector.
std::vector<std::vector<Variant>> RowsOf(ITable* table)
{
    std::vector<std::vector<Variant>> rows;
    ComPtr<IFields> fields;
    LONG count = 0;
    EXPECT_EQ(S_OK, table->get_Fields(fields.Put()));
    fields->get_FieldCount(&count);
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Search(nullptr, VARIANT_FALSE, cursor.Put()));
    ComPtr<IRow> row;
    // The test of the cursor keeps a failed Search from being followed by a call through null.
    // Whatever NextRow answers other than S_OK ends the loop, so an error part way shows up as too
    // few rows.
    while (cursor && cursor->NextRow(row.Put()) == S_OK) {
        // The row gets its full width first, since get_Value writes straight into the elements.
        rows.emplace_back(static_cast<size_t>(count));
        for (LONG f = 0; f < count; ++f)
            row->get_Value(f, &rows.back()[f]);
    }
    return rows;
}

// Follows the arguments' stored object to its record set and on to the table. Null comes back when
// the stored object offers no IRecordSet, and the tests read that as "no table was kept".
ComPtr<ITable> StoredTable(ITableFunctionArguments* arguments)
{
    ComPtr<IUnknown> stored;
    arguments->get_AttributeTable(stored.Put());
    ComPtr<ITable> table;
    if (ComPtr<IRecordSet> records = QueryTo<IRecordSet>(stored.Get()))
        records->get_Table(table.Put());
    return table;
}

// Converts to a 32-bit integer so that a comparison does not depend on the integer type a field
// uses. A value that cannot be converted gives -12345, which no expectation here contains, so it
// fails the comparison instead of passing as zero.
LONG Number(const Variant& value)
{
    Variant converted;
    return SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_I4)) ? converted.lVal : -12345;
}

TEST(TableFunctionArguments, ASimpleAttributeTableHasARowPerValue)
{
    auto made = Create<ITableFunctionArguments>(CLSID_TableFunctionArguments);
    auto* arguments = static_cast<TableFunctionArguments*>(made.Get());
    // Each value takes four consecutive colour components, so 20 gets 300, 5, 6, 300. The two 300s
    // probe a component beyond a byte, once as red and once as alpha.
    ASSERT_EQ(S_OK, arguments->ConstructSimpleRAT(Longs({10, 20}).Get(), Texts({L"water", L"forest"}).Get(),
                                                  Longs({1, 2, 3, 4, 300, 5, 6, 300}).Get()));
    auto table = StoredTable(made.Get());
    ASSERT_TRUE(table);
    const wchar_t* names[] = {L"ObjectID", L"Value", L"ClassName", L"Red", L"Green", L"Blue", L"Alpha"};
    for (LONG f = 0; f < 7; ++f) {
        // Starting at -1 makes a lookup that writes nothing fail for field 0 as well.
        LONG index = -1;
        table->FindField(BString(names[f]), &index);
        EXPECT_EQ(f, index) << Narrow(names[f]);
    }
    const auto rows = RowsOf(table.Get());
    ASSERT_EQ(2u, rows.size());
    // The columns are fields 1 to 6, hence the f - 1 below; the 0 in the second column only holds
    // the place of ClassName, which is text and checked apart. Red 300 is kept as its low byte,
    // 300 - 256 = 44, while alpha 300 is stored unchanged.
    const LONG expected[2][6] = {{10, 0, 1, 2, 3, 4}, {20, 0, 44, 5, 6, 300}};
    for (size_t r = 0; r < 2; ++r) {
        // Object IDs count from 1, in the order of the values.
        EXPECT_EQ(static_cast<LONG>(r + 1), Number(rows[r][0]));
        for (size_t f : {1u, 3u, 4u, 5u, 6u})
            EXPECT_EQ(expected[r][f - 1], Number(rows[r][f])) << r << " " << f;
        ASSERT_EQ(VT_BSTR, rows[r][2].vt);
    }
    EXPECT_STREQ(L"forest", rows[1][2].bstrVal);

    struct Case {
        const char* says;
        ComPtr<ILongArray> values;
        ComPtr<IStringArray> names;
        ComPtr<ILongArray> colors;
    };
    // Each entry breaks one rule: two values need exactly two names and eight colour components.
    // In the last, 4 * 2^30 = 2^32 would wrap to 0 in 32 bits and so match the empty colour list.
    const Case refused[] = {
        {"seven colour components", Longs({1, 2}), Texts({L"a", L"b"}), Longs({1, 2, 3, 4, 5, 6, 7})},
        {"three names", Longs({1, 2}), Texts({L"a", L"b", L"c"}), Longs({1, 2, 3, 4, 5, 6, 7, 8})},
        {"no values", Longs({}), Texts({}), Longs({})},
        {"a missing list", Longs({1}), nullptr, Longs({1, 2, 3, 4})},
        // Four times the count is beyond a LONG: the colours are compared in 64 bits.
        {"a count of 2^30 with no colours", Claiming<ILongArray, LONG>(1 << 30),
         Claiming<IStringArray, BSTR, LPCWSTR>(1 << 30), Longs({})},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.says);
        // New arguments for every case, so that a table found afterwards can only come from the
        // refused call.
        auto fresh = Create<ITableFunctionArguments>(CLSID_TableFunctionArguments);
        EXPECT_EQ(E_INVALIDARG, static_cast<TableFunctionArguments*>(fresh.Get())
                                    ->ConstructSimpleRAT(c.values.Get(), c.names.Get(), c.colors.Get()));
        EXPECT_FALSE(StoredTable(fresh.Get()));
    }
}

// A JSON form without its raster is not read: not even the lists are taken.
TEST(TableFunctionArguments, AJsonFormWithoutItsRasterIsNotRead)
{
    auto arguments = Create<ITableFunctionArguments>(CLSID_TableFunctionArguments);
    auto object = Create<IJSONObject>(CLSID_JSONObject);
    // The lists agree with each other, one value with one name and four components, so the absent
    // raster is the only reason left not to read them.
    ASSERT_EQ(S_OK, object->Parse(L"{\"Values\": [1], \"ClassNames\": [\"a\"], \"RGBAColors\": [1, 2, 3, 4]}"));
    // S_FALSE counts as success under SUCCEEDED, so the exact code is compared.
    EXPECT_EQ(S_FALSE, ReadJson(arguments.Get(), object.Get()));
    EXPECT_FALSE(StoredTable(arguments.Get()));
}

class TableFunctionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // One band of 20 x 10 bytes holding 0 to 3 in diagonal stripes, with 0 as the NoData
        // value.
        WriteGeoTiff(m_folder, {L"classes.tif", 20, 10, 1, PT_UCHAR, 0, 0, 1, 0.0,
                                [](LONG, LONG x, LONG y) { return (x + y) % 4; }});
    }

    // The members of the JSON form after a raster, which the file then replaces.
    ComPtr<ITableFunctionArguments> FromJson(const std::wstring& members)
    {
        auto arguments = Create<ITableFunctionArguments>(CLSID_TableFunctionArguments);
        auto object = Create<IJSONObject>(CLSID_JSONObject);
        // The members follow a comma, so an empty string would not be valid JSON. The "$$" is
        // there because the reader takes nothing from a form without a raster.
        EXPECT_EQ(S_OK, object->Parse((L"{\"Raster\": \"$$\", " + members + L"}").c_str()));
        EXPECT_EQ(S_OK, ReadJson(arguments.Get(), object.Get()));
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"classes.tif").Get());
        return arguments;
    }

    // Binds a new function on each call and takes the table from the function's raster info, not
    // from the arguments, so a table returned here has passed through Bind. Pixels are read only
    // when planes is given.
    static ComPtr<ITable> AttachedTable(IUnknown* arguments, std::vector<Plane>* planes = nullptr)
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_TableFunction).Get(), arguments);
        ComPtr<IRasterFunction> function;
        dataset->get_Function(function.Put());
        ComPtr<IRasterInfo> info;
        EXPECT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        ComPtr<ITable> table;
        // The result code is left unchecked because some tests expect no table here.
        info.As<IRasterInfo2>()->get_AttributeTable(table.Put());
        if (planes) {
            ComPtr<IRaster> raster;
            EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
            *planes = ReadRaster(raster.Get(), 8);
        }
        return table;
    }

    TestFolder m_folder;
};

TEST_F(TableFunctionTest, ASimpleTableFromJsonReachesTheOutputAndPixelsPassThrough)
{
    auto arguments = FromJson(L"\"Values\": [1, 2, 3], \"ClassNames\": [\"a\", \"b\", \"c\"], "
                              L"\"RGBAColors\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]");
    std::vector<Plane> planes;
    auto table = AttachedTable(arguments.Get(), &planes);
    ASSERT_TRUE(table);
    EXPECT_EQ(3u, RowsOf(table.Get()).size());
    LONG index = -1;
    table->FindField(BString(L"Alpha"), &index);
    EXPECT_EQ(6, index);
    ASSERT_EQ(1u, planes.size());
    // Pixels keep their values, except that the file's NoData value 0 reads as NaN.
    ExpectPlane(planes[0], [](LONG x, LONG y) { return (x + y) % 4 == 0 ? NAN : (x + y) % 4; });
}

// The raster being read imposes its NoData on the input, as it does through other functions.
TEST_F(TableFunctionTest, TheRasterBeingReadImposesItsNoDataOnTheInput)
{
    auto arguments = FromJson(L"\"Values\": [1, 2, 3], \"ClassNames\": [\"a\", \"b\", \"c\"], "
                              L"\"RGBAColors\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]");
    auto function = Create<IRasterFunction>(CLSID_TableFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, L"classes.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Changes NoData on this raster only; the arguments were bound with their own opening of the
    // same file.
    ASSERT_EQ(S_OK, raster.As<IRasterProps>()->put_NoDataValue(Variant(2.0)));
    auto block = MakeBlock(1, 20, 10, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.Get()));
    const auto valid = Validity(block.As<IPixelBlock3>().Get(), 0, 200);
    // 0 is invalid through the file's NoData and 2 through the raster's, which leaves 1 and 3:
    // exactly the pixels where x + y is odd.
    for (LONG y = 0; y < 10; ++y)
        for (LONG x = 0; x < 20; ++x)
            EXPECT_EQ((x + y) % 2 != 0, valid[static_cast<size_t>(y) * 20 + x] != 0) << x << ", " << y;
}

TEST_F(TableFunctionTest, ARecordSetInJsonIsTheTableAndTheListsAreNotRead)
{
    // Two values without names or colours would be refused if they were read, so the S_OK that
    // FromJson expects already shows that the lists were skipped.
    auto arguments = FromJson(L"\"AttributeTable\": {\"fields\": [{\"name\": \"Value\", \"type\": \"Integer\"}], "
                              L"\"rows\": [{\"attributes\": {\"Value\": 7}}]}, \"Values\": [1, 2]");
    auto table = AttachedTable(arguments.Get());
    ASSERT_TRUE(table);
    EXPECT_EQ(1u, RowsOf(table.Get()).size());
    // Without a record set the lists do count, and a lone "Values" is refused even though the
    // arguments hold a table from the earlier read.
    auto empty = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, empty->Parse(L"{\"Raster\": \"$$\", \"Values\": [1]}"));
    EXPECT_EQ(E_INVALIDARG, ReadJson(arguments.Get(), empty.Get()));
}

// A table that no longer opens is replaced by the copy a save kept of it.
TEST_F(TableFunctionTest, BindFallsBackOnTheCachedRecordSet)
{
    auto arguments = FromJson(L"\"Values\": [5], \"ClassNames\": [\"x\"], \"RGBAColors\": [1, 2, 3, 4]");
    ComPtr<IUnknown> records;
    // Fetched before the table argument is overwritten below, since this record set serves as the
    // saved copy.
    arguments->get_AttributeTable(records.Put());
    auto named = arguments.As<IRasterFunctionArguments>();
    // What a load of a saved copy leaves when the table argument no longer opens.
    ASSERT_EQ(S_OK, named->PutValue(L"AttributeTable", Variant(Doubles({1}).As<IUnknown>().Get())));
    // The copy must go in after the table argument, because putting that argument drops whatever
    // copy is held.
    ASSERT_EQ(S_OK, named->PutValue(c_AttributeTableAsRecordSet, Variant(records.Get())));
    auto table = AttachedTable(arguments.Get());
    ASSERT_TRUE(table);
    EXPECT_EQ(1u, RowsOf(table.Get()).size());
    // A record set given as the table stands, even one that holds none: the copy is not consulted.
    ASSERT_EQ(S_OK, named->PutValue(L"AttributeTable", Variant(Create<IUnknown>(CLSID_RecordSet).Get())));
    // Put again because the line above dropped the copy; without this the test could not tell an
    // ignored copy from an absent one.
    ASSERT_EQ(S_OK, named->PutValue(c_AttributeTableAsRecordSet, Variant(records.Get())));
    EXPECT_FALSE(AttachedTable(arguments.Get()));
    // Changing the table argument, in any letter case, drops the copy.
    ASSERT_EQ(S_OK, named->PutValue(L"attributetable", Variant(Doubles({1}).As<IUnknown>().Get())));
    // The array of doubles is no table and the copy is gone, so the function still binds but its
    // output carries no table.
    EXPECT_FALSE(AttachedTable(arguments.Get()));
}

TEST_F(TableFunctionTest, BindRefusesInputsThatAreNotOneBandOfIntegers)
{
    // Each file breaks a single condition: this one has integers but three bands, the next has one
    // band but floats.
    WriteGeoTiff(m_folder, {L"three.tif", 4, 4, 3, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    WriteGeoTiff(m_folder, {L"float.tif", 4, 4, 1, PT_FLOAT, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    auto function = Create<IRasterFunction>(CLSID_TableFunction);
    auto arguments = FromJson(L"\"Values\": [1], \"ClassNames\": [\"x\"], \"RGBAColors\": [1, 2, 3, 4]");
    // A successful binding comes first, so that the end of the test has a state to compare with.
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    for (const wchar_t* name : {L"three.tif", L"float.tif"}) {
        arguments->putref_Raster(OpenGeoTiff(m_folder, name).Get());
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get())) << Narrow(name);
    }
    arguments->putref_Raster(nullptr);
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // The binding that succeeded stays.
    ComPtr<IRasterInfo> info;
    // One band is that of classes.tif; three would mean that a refused input had replaced the
    // binding.
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG bands = 0;
    info->get_BandCount(&bands);
    EXPECT_EQ(1, bands);
}

}  // namespace
