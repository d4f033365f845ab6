// Item function templates: the field-variable grammar, field values put from item rows, "$"
// tokens replaced by the item, and the renaming of the item raster variable.
#include "functions/mosaic/ItemTemplates.h"
#include "functions/mosaic/MosaicItems.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The prefix and the excluded name "Raster" are matched in any case. A bracket after the field
// name ends it: text inside is the condition, and empty brackets mark an array. In "Date[Red" the
// bracket is never closed, so the field is Date and "Red" is dropped rather than taken as a
// condition.
TEST(ItemTemplatesTest, FieldVariablesNameAFieldWithAConditionOrAnArrayFlag)
{
    struct Case {
        const wchar_t* text;
        bool isField;
        const wchar_t* field;
        const wchar_t* condition;
        bool isArray;
    };
    const Case cases[] = {
        {L"@Field.ProductName", true, L"ProductName", L"", false},
        {L"@FIELD.AcquisitionDate[Blue]", true, L"AcquisitionDate", L"Blue", false},
        {L"@field.CloudCover[]", true, L"CloudCover", L"", true},
        {L"@Field.[A]", true, L"[A]", L"", false},  // a "[" first leaves it all the field name
        {L"@Field.Date[Red", true, L"Date", L"", false},
        {L"@Field.Raster", false, L"", L"", false},
        {L"@FIELD.raster", false, L"", L"", false},
        {L"Field.Name", false, L"", L"", false},
    };
    for (const Case& c : cases) {
        std::wstring field, condition;
        bool isArray = false;
        ASSERT_EQ(c.isField, ParseFieldVariable(c.text, &field, &condition, &isArray)) << c.text;
        // For a text that is no field variable only the answer is checked, not what the outputs
        // hold.
        if (c.isField) {
            EXPECT_EQ(c.field, field) << c.text;
            EXPECT_EQ(c.condition, condition) << c.text;
            EXPECT_EQ(c.isArray, isArray) << c.text;
        }
    }
}

// An empty list of values gives an empty set of arguments, which the field tests fill through
// AddFieldVariables.
ComPtr<IRasterFunctionArguments> ArgumentsOf(const std::vector<std::pair<const wchar_t*, Variant>>& values)
{
    auto arguments = Create<IRasterFunctionArguments>(CLSID_RasterFunctionTemplateArguments);
    for (const auto& value : values)
        arguments->PutValue(value.first, value.second);
    return arguments;
}

// An object that is no array counts as 0, so a wrong result fails the comparison instead of
// calling through a null pointer.
LONG CountOf(IUnknown* list)
{
    LONG count = 0;
    if (auto array = QueryTo<IArray>(list))
        array->get_Count(&count);
    return count;
}

TEST(ItemTemplatesTest, TheFirstTextArgumentOfDollarTokensBecomesTheItem)
{
    auto item = Create<IUnknown>(CLSID_Envelope);
    // The replaced argument is NULL where the call must find nothing to replace and answer
    // S_FALSE.
    struct Case {
        const char* sentence;
        std::vector<std::pair<const wchar_t*, Variant>> values;
        HRESULT answer;
        const wchar_t* replaced;  // the argument that holds the item after the call
        LONG arrayCount;          // 0: the item itself
    };
    // The place of the comma picks the separator. In ",$$" the only comma comes first, so the text
    // is split at blanks and its one piece, ",$$", is no token. In ",$,$$" a later comma makes it
    // split at commas: the empty piece before the first adds nothing, and "$" and "$$" give two
    // items.
    const Case cases[] = {
        {"a lone $$ is the item", {{L"A", Variant(L"$$")}}, S_OK, L"A", 0},
        {"$ , $$ is the item twice", {{L"A", Variant(L"$ , $$")}}, S_OK, L"A", 2},
        {"a text without tokens passes to the next", {{L"A", Variant(L"x y")}, {L"B", Variant(L"$")}}, S_OK, L"B", 0},
        {"only the first is replaced", {{L"A", Variant(L"$")}, {L"B", Variant(L"$$")}}, S_OK, L"A", 0},
        {"a comma first splits at blanks", {{L"A", Variant(L",$$")}}, S_FALSE, nullptr, 0},
        {"a later comma splits at commas, also after one first", {{L"A", Variant(L",$,$$")}}, S_OK, L"A", 2},
        {"numbers are not texts", {{L"A", Variant(3.0)}}, S_FALSE, nullptr, 0},
    };
    for (const Case& c : cases) {
        auto arguments = ArgumentsOf(c.values);
        EXPECT_EQ(c.answer, ResolveItemVariables(arguments.Get(), item.Get())) << c.sentence;
        if (!c.replaced)
            continue;
        Variant value;
        arguments->GetValue(c.replaced, &value);
        // Checked with ASSERT because the lines below read the union's object pointer, which means
        // something only for this type.
        ASSERT_EQ(VT_UNKNOWN, value.vt) << c.sentence;
        if (c.arrayCount == 0)
            EXPECT_TRUE(IsSameObject(item.Get(), value.punkVal)) << c.sentence;
        else
            EXPECT_EQ(c.arrayCount, CountOf(value.punkVal)) << c.sentence;
    }
    EXPECT_EQ(E_INVALIDARG, ResolveItemVariables(nullptr, item.Get()));
}

// Without aliases the variable's alias list is never set, so callers also cover a variable that
// has none.
ComPtr<IRasterFunctionVariable> VariableOf(const wchar_t* name, const std::vector<const wchar_t*>& aliases = {})
{
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Name(name);
    if (!aliases.empty()) {
        auto list = Create<IStringArray>(CLSID_StrArray);
        for (const wchar_t* alias : aliases)
            list->Add(alias);
        variable->putref_Aliases(list.Get());
    }
    return variable;
}

// A template over the identity function whose arguments hold the variables given.
ComPtr<IRasterFunctionTemplate> TemplateOf(const std::vector<ComPtr<IRasterFunctionVariable>>& variables)
{
    auto rasterTemplate = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
    rasterTemplate->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
    auto arguments = Create<IRasterFunctionArguments>(CLSID_RasterFunctionTemplateArguments);
    // The argument names V0, V1 and so on are distinct, so no variable overwrites another, and
    // they differ from the variables' own names, which are what the functions under test must go
    // by.
    for (size_t i = 0; i < variables.size(); ++i)
        arguments->PutValue((L"V" + std::to_wstring(i)).c_str(), Variant(static_cast<IUnknown*>(variables[i].Get())));
    rasterTemplate->putref_Arguments(arguments.Get());
    return rasterTemplate;
}

// A variable without a name gives an empty text; a std::wstring must not be built from a null
// pointer.
std::wstring VariableName(IRasterFunctionVariable* variable)
{
    BString name;
    variable->get_Name(&name);
    return name ? std::wstring(name) : std::wstring();
}

// Rows of a table in memory with the fields Name, Date and Tag.
class FieldVariablesTest : public testing::Test {
protected:
    // Builds the table in the order its parts need: fields, workspace, table, then rows. Each test
    // gets a fresh fixture, so what one test stores is not seen by another.
    void SetUp() override
    {
        auto fields = Create<IFieldsEdit>(CLSID_Fields);
        for (auto [name, type] : {std::pair{L"Name", toviFieldTypeString}, std::pair{L"Date", toviFieldTypeDouble},
                                  std::pair{L"Tag", toviFieldTypeString}}) {
            auto field = Create<IFieldEdit>(CLSID_Field);
            field->put_Name(BString(name));
            field->put_Type(type);
            fields->AddField(field.As<IField>().Get());
        }
        auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
        ComPtr<IWorkspaceName> name;
        factory->Create(nullptr, BString(L"MyInMemWs"), nullptr, 0, name.Put());
        ComPtr<IUnknown> workspace;
        name.As<IName>()->Open(workspace.Put());
        ASSERT_EQ(S_OK, QueryTo<IFeatureWorkspace>(workspace.Get())
                            ->CreateTable(BString(L"Items"), fields.As<IFields>().Get(), nullptr, nullptr, nullptr,
                                          m_table.Put()));
        // The dates 1, 2 and 3 tell which row a value came from. The tags differ in case from the
        // condition tested later, and the third row has none.
        const std::vector<std::tuple<const wchar_t*, double, const wchar_t*>> rows = {
            {L"one", 1.0, L"red"}, {L"two", 2.0, L"Blue"}, {L"three", 3.0, nullptr}};
        for (const auto& [text, date, tag] : rows) {
            ComPtr<IRow> row;
            m_table->CreateRow(row.Put());
            // Values start at index 1, the index at which Name is later expected to be found; Date
            // follows at 2 and Tag at 3.
            row->put_Value(1, Variant(text));
            row->put_Value(2, Variant(date));
            // A missing tag is stored as a database null, not as an empty text, so conditions also
            // meet a row without any tag value.
            row->put_Value(3, tag ? Variant(tag) : Variant(0, VT_NULL));
            row->Store();
            m_rows.push_back(row);
        }
        // The fields are read back from the table rather than taken from the collection built
        // above, so the indexes found in them are those of the rows.
        m_table->get_Fields(m_fields.Put());
    }

    ComPtr<ITable> m_table;
    ComPtr<IFields> m_fields;
    std::vector<ComPtr<IRow>> m_rows;
};

// First the variables are matched to field indexes once, then each row puts its values through
// those indexes. A value goes under the variable's own name, even when only an alias names the
// field.
TEST_F(FieldVariablesTest, FieldVariablesTakeTheRowValuesOfTheirFieldUnderTheirOwnName)
{
    auto rasterTemplate = TemplateOf({VariableOf(L"Image", {L"x", L"@FIELD.Name"}), VariableOf(L"@Field.Date[]"),
                                      VariableOf(L"@Field.Date[RED]"), VariableOf(L"@Field.Missing"),
                                      VariableOf(L"Other", {L"y", L"@Field.Tag", L"@Field.Date"}),
                                      VariableOf(L"Plain", {L"x"}), VariableOf(L"@Field.Raster")});
    std::vector<FieldVariableInfo> infos;
    // The entries keep the order of the variables. "Plain" has no alias in the field form and
    // "@Field.Raster" is excluded, which leaves five of the seven.
    ASSERT_EQ(S_OK, QueryFieldVariablesInfo(QueryTo<IRasterFunction>(rasterTemplate.Get()).Get(), m_fields.Get(), &infos));
    // The first alias in the field form counts; "@Field.Raster" is no field variable.
    ASSERT_EQ(5u, infos.size());
    EXPECT_EQ(L"Image", infos[0].name);
    EXPECT_EQ(1, infos[0].fieldIndex);
    // A field the table lacks still has its entry, with index -1; AddFieldVariables then puts no
    // value for it, as checked below.
    EXPECT_EQ(-1, infos[3].fieldIndex);
    EXPECT_EQ(L"Other", infos[4].name);
    // "Other" names Tag before Date among its aliases, so it takes index 3 and not 2.
    EXPECT_EQ(3, infos[4].fieldIndex);

    auto arguments = ArgumentsOf({});
    // All rows go into the same arguments: a plain variable is overwritten by each row, while an
    // array variable grows by one value per row. The 3 is the index of the Tag field that
    // conditions are compared with.
    for (const auto& row : m_rows)
        EXPECT_EQ(S_OK, AddFieldVariables(row.Get(), infos, 3, arguments.Get()));
    Variant image, dates, red, missing;
    arguments->GetValue(L"Image", &image);
    EXPECT_STREQ(L"three", image.bstrVal);  // the last row's
    arguments->GetValue(L"@Field.Date[]", &dates);
    ASSERT_EQ(VT_UNKNOWN, dates.vt);
    auto collected = QueryTo<IVariantArray>(dates.punkVal);
    LONG count = 0;
    collected->get_Count(&count);
    ASSERT_EQ(3, count);
    for (LONG i = 0; i < 3; ++i) {
        Variant date;
        collected->get_Element(i, &date);
        // The array keeps the order in which the rows were added: element 0 is 1.0, element 2 is
        // 3.0.
        EXPECT_EQ(i + 1.0, date.dblVal);
    }
    arguments->GetValue(L"@Field.Date[RED]", &red);
    // The rows tagged Blue and null come later, so a condition that let them through would leave
    // 2.0 or 3.0 here.
    EXPECT_EQ(1.0, red.dblVal);  // only from the row tagged red, in any case
    arguments->GetValue(L"@Field.Missing", &missing);
    EXPECT_EQ(VT_EMPTY, missing.vt);

    // Without a tag field a condition is never met.
    auto untagged = ArgumentsOf({});
    // The first row is tagged red and would meet the condition; the tag index of -1 alone keeps
    // the value out.
    AddFieldVariables(m_rows[0].Get(), infos, -1, untagged.Get());
    untagged->GetValue(L"@Field.Date[RED]", &missing);
    EXPECT_EQ(VT_EMPTY, missing.vt);
    // A function that is no template has no variables to look through, which is answered with
    // S_FALSE; a missing function is an error.
    EXPECT_EQ(S_FALSE, QueryFieldVariablesInfo(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), m_fields.Get(), &infos));
    EXPECT_EQ(E_INVALIDARG, QueryFieldVariablesInfo(nullptr, nullptr, &infos));
}

TEST(ItemTemplatesTest, TheItemRasterVariableIsRenamedWhateverItsCase)
{
    auto a = VariableOf(L"@field.raster"), b = VariableOf(L"RASTER"), c = VariableOf(L"Raster2", {L"Raster"});
    auto rasterTemplate = TemplateOf({a, b, c});
    // The new name is put on the variable objects themselves, so the change shows through a, b and
    // c, which the template shares.
    EXPECT_EQ(S_OK, RenameFieldRasterVariable(rasterTemplate.Get(), L"Field.Raster"));
    EXPECT_EQ(L"Field.Raster", VariableName(a.Get()));
    EXPECT_EQ(L"Field.Raster", VariableName(b.Get()));
    EXPECT_EQ(L"Raster2", VariableName(c.Get()));  // aliases are not looked at
    EXPECT_EQ(S_FALSE, RenameFieldRasterVariable(nullptr, L"Field.Raster"));
    // With no template, or one without variables, there is nothing to rename: S_FALSE rather than
    // an error.
    EXPECT_EQ(S_FALSE, RenameFieldRasterVariable(TemplateOf({}).Get(), L"Field.Raster"));
}

}  // namespace

// A "Raster[]" variable of an item template takes the dataset names of the items that share the
// row's group value, and of the items of the group "*", in catalog order; the value is quoted, not
// read as SQL. Grouping templates and group fields that are "*" or absent leave it alone.
TEST(ItemTemplatesTest, TheGroupVariableTakesTheItemsOfTheRowsGroup)
{
    TestFolder folder;
    std::vector<CatalogItem> rows;
    // The object IDs run from 1 in this order: IDs 1 and 3 share the tag "a", 4 is in the group of
    // all, and 5 has a quote that would end an SQL text early if it were not doubled.
    for (const wchar_t* tag : {L"a", L"b", L"a", L"*", L"O'b"}) {
        CatalogItem item{{0, 0, 10, 10}, 1.0};
        item.tag = tag;
        // The number is taken before the row is added, so the first file is item1.tif and each
        // path identifies one object ID.
        item.path = folder.File(L"item" + std::to_wstring(rows.size() + 1) + L".tif");
        rows.push_back(item);
    }
    MosaicItemSettings settings;
    settings.catalog = MakeCatalog(rows, SpatialReferenceOf(32633).Get());
    settings.rasterFieldName = L"Path";
    // The index is looked up in the catalog, so the catalog must be set first; both are in place
    // before the items are made from the settings.
    settings.catalog->FindField(BString(L"Path"), &settings.pathFieldIndex);
    MosaicItems items(settings);
    auto itemTemplate = TemplateOf({VariableOf(L"Raster[]")});
    struct Case {
        const char* sentence;
        LONG oid;
        const wchar_t* groupField;
        toviRasterFunctionTemplateType type;
        HRESULT answer;
        std::vector<LONG> members;  // the object IDs whose items the variable takes
    };
    // Row 1 has the tag "a", which gives 1 and 3, and the group "*" adds 4. Row 5 gives 4 before
    // 5: the catalog's order counts, not the row's own group first.
    const Case cases[] = {
        {"the row's group and the group of all", 1, L"Tag", toviRasterFunctionTemplateTypeItem, S_OK, {1, 3, 4}},
        {"a quote in the group value", 5, L"Tag", toviRasterFunctionTemplateTypeItem, S_OK, {4, 5}},
        {"a grouping template", 1, L"Tag", toviRasterFunctionTemplateTypeItemGroup, S_FALSE, {}},
        {"the group field *", 1, L"*", toviRasterFunctionTemplateTypeItem, S_FALSE, {}},
        {"a group field the catalog lacks", 1, L"Sensor", toviRasterFunctionTemplateTypeItem, S_FALSE, {}},
    };
    for (const Case& c : cases) {
        // Two templates take part: this one, set as the item function, carries the type and the
        // group field, while itemTemplate holds the variable to fill.
        auto mosaicTemplate = Create<IRasterFunctionTemplate4>(CLSID_RasterFunctionTemplate);
        mosaicTemplate->put_Type(c.type);
        mosaicTemplate->put_GroupFieldName(c.groupField);
        settings.itemFunction = mosaicTemplate.As<IRasterFunction>();
        // Fresh arguments for each case, so a list put by an earlier case cannot pass for a result
        // where nothing should be put.
        auto arguments = Create<IRasterFunctionArguments>(CLSID_RasterFunctionTemplateArguments);
        ComPtr<IRow> row;
        ASSERT_EQ(S_OK, settings.catalog->GetRow(c.oid, row.Put()));
        EXPECT_EQ(c.answer, ResolveRasterGroupVariables(items, settings, row.Get(), itemTemplate.Get(), arguments.Get()))
            << c.sentence;
        Variant value;
        arguments->GetValue(L"Raster[]", &value);
        // Where the variable is left alone the argument must stay unset, not become an empty list.
        if (c.answer != S_OK) {
            EXPECT_EQ(VT_EMPTY, value.vt) << c.sentence;
            continue;
        }
        ASSERT_EQ(VT_UNKNOWN, value.vt) << c.sentence;
        auto names = QueryTo<IArray>(value.punkVal);
        std::vector<std::wstring> paths;
        LONG count = 0;
        names->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> name;
            BString path;
            names->get_Element(i, name.Put());
            // The elements are dataset names, not opened datasets, and the name of each is
            // compared with the path stored in the catalog.
            QueryTo<IDatasetName>(name.Get())->get_Name(&path);
            paths.push_back(static_cast<BSTR>(path));
        }
        std::vector<std::wstring> expected;
        // Object IDs start at 1 and the rows vector at 0, hence the subtraction: ID 4 is rows[3],
        // item4.tif.
        for (LONG oid : c.members)
            expected.push_back(rows[static_cast<size_t>(oid - 1)].path);
        EXPECT_EQ(expected, paths) << c.sentence;
    }
}
