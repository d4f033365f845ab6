// The extract-band and composite-band functions as a client drives them: bands chosen by ids,
// names, wavelengths and band texts, or stacked from several inputs, read through the
// function raster dataset from GeoTIFFs whose cells tell which file and band they come from.
#include "interfaces/extent.h"
#include "interfaces/json.h"
#include "interfaces/values.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/extent/ValueArrays.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/QueryFailing.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace extent_test;

// Three columns keep the column in the units digit of a cell value, so it cannot spill into the
// band digit above it. The row does not enter the value.
constexpr LONG c_selectionColumns = 3, c_selectionRows = 2;

// A GeoTIFF whose cells hold 100 x file + 10 x band + column.
ComPtr<IRasterDataset> Tagged(const TestFolder& folder, LONG file, LONG bandCount)
{
    const std::wstring name = L"file" + std::to_wstring(file) + L".tif";
    // Cell 121 is file 1, band 2, column 1. The lambda captures file by value and leaves out the
    // row, so both rows of a band are alike. The digits stay separable while bands and columns
    // number at most ten.
    WriteGeoTiff(folder, {name, c_selectionColumns, c_selectionRows, bandCount, PT_USHORT, 0, 0, 10, std::nullopt,
                          [file](LONG b, LONG x, LONG) { return 100.0 * file + 10 * b + x; }});
    return OpenGeoTiff(folder, name);
}

// The source (10 x file + band) of each band of raster, checked on every cell.
std::vector<LONG> SourcesOf(IRaster* raster)
{
    // One entry per plane, in the order the raster hands them out, so a reordered or repeated band
    // shows up as a reordered or repeated number.
    std::vector<LONG> sources;
    for (const Plane& plane : ReadRaster(raster)) {
        // Column 0 adds nothing to the value, so the corner cell is exactly 10 x source: 120 for
        // band 2 of file 1, giving 12.
        const LONG source = static_cast<LONG>(plane.At(0, 0)) / 10;
        // The source is guessed from one cell and then held against the whole plane, so a plane
        // mixing two bands or with shifted columns fails here even if its corner is right.
        ExpectPlane(plane, [&](LONG x, LONG) { return 10.0 * source + x; });
        sources.push_back(source);
    }
    return sources;
}

// Reads the dataset through a full raster and hands it to the overload above. If no raster comes
// back, the failure is recorded and an empty list returned, so the caller's comparison fails
// instead of a null raster being read.
std::vector<LONG> SourcesOf(IFunctionRasterDataset2* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return raster ? SourcesOf(raster.Get()) : std::vector<LONG>{};
}

// Packs the objects into one array in the given order, which is the order the composite tests
// expect the bands to be stacked in. An empty vector gives an array without elements, not a null
// pointer.
ComPtr<IUnknown> Objects(const std::vector<IUnknown*>& values)
{
    auto array = Create<IArray>(CLSID_Array);
    for (IUnknown* v : values)
        array->Add(v);
    return array.As<IUnknown>();
}

// The band lists of arguments as one line: "BandIDs 0 2; BandNames Red; BandWavelengths 0.55".
std::wstring ListsOf(IExtractBandFunctionArguments2* arguments)
{
    std::wostringstream text;
    // tellp is above 0 once a list has been written, so the separator goes between lists and not
    // before the first. Lists come out in the fixed order ids, names, wavelengths, whatever order
    // they were set in.
    auto begin = [&](const wchar_t* name) { text << (text.tellp() > 0 ? L"; " : L"") << name; };
    ComPtr<ILongArray> ids;
    ComPtr<IStringArray> names;
    ComPtr<IDoubleArray> wavelengths;
    LONG count = 0;
    // Anything but S_OK counts as no list and prints nothing. A list that is there but empty still
    // prints its name, so the two cases read differently in the tests.
    if (arguments->get_BandIDs(ids.Put()) == S_OK && SUCCEEDED(ids->get_Count(&count))) {
        begin(L"BandIDs");
        // The loop stops at the first element that cannot be read, so a broken list shows as a
        // shortened line rather than as stale numbers.
        for (LONG i = 0, v = 0; i < count && SUCCEEDED(ids->get_Element(i, &v)); ++i)
            text << L' ' << v;
    }
    if (arguments->get_BandNames(names.Put()) == S_OK && SUCCEEDED(names->get_Count(&count))) {
        begin(L"BandNames");
        for (LONG i = 0; i < count; ++i) {
            BString v;
            names->get_Element(i, &v);
            text << L' ' << static_cast<BSTR>(v);
        }
    }
    if (arguments->get_BandWavelengths(wavelengths.Put()) == S_OK && wavelengths &&
        SUCCEEDED(wavelengths->get_Count(&count))) {
        begin(L"BandWavelengths");
        double v = 0;
        for (LONG i = 0; i < count && SUCCEEDED(wavelengths->get_Element(i, &v)); ++i)
            text << L' ' << v;
    }
    return text.str();
}

// Three bands named Blue, Green and Red, centred at 480, 560 and 655 nm, over file 0.
class ExtractBand : public testing::Test {
protected:
    void SetUp() override
    {
        // The identity function passes the cells through unchanged and gives the test a function
        // dataset whose key properties can be set per band. Since the file number is 0, the
        // sources read back are simply the band numbers 0, 1 and 2.
        m_input = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), Tagged(m_folder, 0, 3).Get());
        auto keys = m_input.As<IRasterKeyProperties>();
        const wchar_t* names[] = {L"Blue", L"Green", L"Red"};
        const double centres[] = {480, 560, 655};
        for (LONG b = 0; b < 3; ++b) {
            keys->SetBandProperty(RasterDB::c_name_BandName, b, Variant(names[b]));
            // Each range reaches 20 nm to both sides of its centre: 460 to 500 for Blue, 540 to
            // 580 for Green, 635 to 675 for Red.
            keys->SetBandProperty(RasterDB::c_name_WavelengthMin, b, Variant(centres[b] - 20));
            keys->SetBandProperty(RasterDB::c_name_WavelengthMax, b, Variant(centres[b] + 20));
        }
    }

    // No band list is set here, so each test adds just those it is about. Tests that only look at
    // the lists, and never bind, pass a null raster.
    ComPtr<IExtractBandFunctionArguments2> Arguments(IUnknown* raster)
    {
        auto arguments = Create<IExtractBandFunctionArguments2>(CLSID_ExtractBandFunctionArguments);
        arguments->putref_Raster(raster);
        return arguments;
    }

    // Declared before m_input because members are destroyed in reverse order: the dataset is
    // released before the folder its file lies in.
    TestFolder m_folder;
    ComPtr<IFunctionRasterDataset2> m_input;
};

}  // namespace

// Each row sets up fresh arguments and a fresh function, binds them, and compares the result and
// the debug lines. Rows that bind are also read, to see which source bands come out and in what
// order.
TEST_F(ExtractBand, ChoosesReordersAndRepeatsBandsByIdNameAndWavelength)
{
    using Ids = std::optional<std::vector<LONG>>;
    struct Case {
        const char* says;
        // No value leaves BandIDs unset, while an empty vector sets a list without elements. The
        // difference matters under action 1, where the first fails as not found and the second
        // takes all three bands.
        Ids ids;
        std::vector<const wchar_t*> names;  // empty: no names
        std::vector<double> wavelengths;    // empty: no wavelengths
        // As the rows show, 0 settles for some band, 1 fails on an id outside, an unmatched name
        // or wavelength, and on no list at all, and 2 fails on an id outside but still takes every
        // band when there is no list.
        LONG action;
        HRESULT bind;
        // Source bands in output order, compared only when bind is a success. For wavelengths
        // {650, NAN} under action 0, 650 falls in Red's range and gives 2, and the NaN falls back
        // to the first band, giving {2, 0}.
        std::vector<LONG> bands;
        // Whether the input is a caller's raster without a band collection.
        bool withoutBands = false;
    } cases[] = {
        {"ids reorder", std::vector<LONG>{2, 0}, {}, {}, 0, S_OK, {2, 0}},
        {"ids repeat", std::vector<LONG>{1, 1, 0}, {}, {}, 0, S_OK, {1, 1, 0}},
        {"an id past the bands is the last band", std::vector<LONG>{0, 5}, {}, {}, 0, S_OK, {0, 2}},
        {"an id below 0 is the first band", std::vector<LONG>{-4}, {}, {}, 0, S_OK, {0}},
        {"an id outside fails under action 1", std::vector<LONG>{0, 5}, {}, {}, 1, RASTER_E_BAND_OUT_OF_RANGE, {}},
        {"an id outside fails under action 2", std::vector<LONG>{0, 5}, {}, {}, 2, RASTER_E_BAND_OUT_OF_RANGE, {}},
        {"no list takes every band", std::nullopt, {}, {}, 0, S_OK, {0, 1, 2}},
        {"no list takes every band under action 2", std::nullopt, {}, {}, 2, S_OK, {0, 1, 2}},
        {"no list fails under action 1", std::nullopt, {}, {}, 1, RASTER_E_BAND_NOT_FOUND, {}},
        {"an empty id list takes every band", std::vector<LONG>{}, {}, {}, 1, S_OK, {0, 1, 2}},
        {"names win over ids", std::vector<LONG>{1}, {L"red", L"BLUE"}, {}, 0, S_OK, {2, 0}},
        {"wavelengths within the tolerance", std::nullopt, {}, {650, 490}, 0, S_OK, {2, 0}},
        {"a wavelength beyond the tolerance is the first band", std::nullopt, {}, {900}, 0, S_OK, {0}},
        {"a NaN wavelength matches no band", std::nullopt, {}, {650, NAN}, 0, S_OK, {2, 0}},
        {"a NaN wavelength fails under action 1", std::nullopt, {}, {NAN}, 1, RASTER_E_BAND_NOT_FOUND, {}},
        {"a name not found fails under action 1", std::nullopt, {L"Thermal"}, {}, 1, RASTER_E_BAND_NOT_FOUND, {}},
        {"an input without a band collection", std::vector<LONG>{0}, {}, {}, 0, E_POINTER, {}, true},
    };
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, m_input.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    auto withoutBands = helper_test::Wrap(full.Get());
    // The wrapper goes on passing as a raster but refuses this one interface, which the function
    // needs to get at the input's bands. The row using it expects E_POINTER from Bind.
    withoutBands->hidden = &IID_IRasterBandCollection;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments =
            Arguments(c.withoutBands ? static_cast<IRaster2*>(withoutBands.Get()) : m_input.As<IUnknown>().Get());
        // Lists are put only when the row has them, because a list that is set but empty is not
        // the same to the function as one never set.
        if (c.ids)
            arguments->putref_BandIDs(Longs(*c.ids).Get());
        if (!c.names.empty())
            arguments->putref_BandNames(Texts(c.names).Get());
        if (!c.wavelengths.empty())
            arguments->putref_BandWavelengths(Doubles(c.wavelengths).Get());
        arguments->put_MissingBandAction(static_cast<toviMissingBandAction>(c.action));
        auto function = Create<IRasterFunction>(CLSID_ExtractBandFunction);
        HRESULT bound = S_OK;
        // Only Bind runs inside the capture, so lines written while the arguments are built or the
        // raster is read do not count.
        const auto lines = CaptureDebugLines([&] { bound = function->Bind(arguments.Get()); });
        ASSERT_EQ(c.bind, bound);
        // The refused query must be reported exactly once, and the other rows must report nothing,
        // including those whose Bind fails over a missing band.
        EXPECT_EQ(c.withoutBands ? std::vector{QueryFailedLine(IID_IRasterBandCollection, E_NOINTERFACE)}
                                 : std::vector<std::wstring>{},
                  lines);
        // A row that is meant to fail has no output to read, so it ends here.
        if (SUCCEEDED(c.bind)) {
            EXPECT_EQ(c.bands, SourcesOf(BindDataset(function.Get(), arguments.Get()).Get()));
        }
    }
}

TEST_F(ExtractBand, AnEmptyNameListChoosesEveryBandWhateverTheIds)
{
    // The lookup answers an empty list for no names; the ids are only asked when it answers none.
    auto arguments = Arguments(m_input.Get());
    arguments->putref_BandIDs(Longs({1}).Get());
    // This sets a list with no elements, not a null list. Were the names passed over, id 1 would
    // decide and the result would be {1} instead of all three bands.
    arguments->putref_BandNames(Texts({}).Get());
    auto function = Create<IRasterFunction>(CLSID_ExtractBandFunction);
    EXPECT_EQ((std::vector<LONG>{0, 1, 2}), SourcesOf(BindDataset(function.Get(), arguments.Get()).Get()));
}

TEST_F(ExtractBand, BandTextsFillOneListAndClearTheOthers)
{
    // Whole numbers in a text are 1-based and stored one lower, so "1 3 2" becomes ids 0 2 1 and
    // "0" becomes -1. The same kind of text turns into wavelengths when its numbers are all large,
    // as in "450 550;650", or when one is negative after the first, as in "2 -3". With a small
    // number beside it, 450 is an id again: "1 450" gives 0 449.
    struct Case {
        const wchar_t* text;
        HRESULT result;
        // What ListsOf prints after Init. An empty string beside E_INVALIDARG means the old lists
        // are gone although the text was refused. An empty or null text answers S_FALSE instead
        // and leaves all three as they were.
        const wchar_t* lists;
    } cases[] = {
        {L"1 3 2", S_OK, L"BandIDs 0 2 1"},
        {L"2;1", S_OK, L"BandIDs 1 0"},
        {L" 450 550;650 ", S_OK, L"BandWavelengths 450 550 650"},
        {L"1 450", S_OK, L"BandIDs 0 449"},
        {L"0.55 0.65", S_OK, L"BandWavelengths 0.55 0.65"},
        {L"0,55;0,65", S_OK, L"BandWavelengths 0.55 0.65"},
        {L"2 -3", S_OK, L"BandWavelengths 2 -3"},
        {L"1 99999999999", S_OK, L"BandIDs 0 2147483647"},
        {L"0", S_OK, L"BandIDs -1"},
        {L"Blue; Green", S_OK, L"BandNames Blue Green"},
        {L"Blue;\nGreen\r\n;Red", S_OK, L"BandNames Blue Green Red"},
        {L"450;\n550\n;650", S_OK, L"BandWavelengths 450 550 650"},
        {L"B4", S_OK, L"BandNames B4"},
        {L"Ωmega", S_OK, L"BandNames Ωmega"},
        {L"-1", E_INVALIDARG, L""},
        {L"#3", E_INVALIDARG, L""},
        {L" ; ", E_INVALIDARG, L""},
        {L"", S_FALSE, L"BandIDs 5; BandNames Old; BandWavelengths 1"},
        {nullptr, S_FALSE, L"BandIDs 5; BandNames Old; BandWavelengths 1"},
    };
    for (const Case& c : cases) {
        // A std::wstring must not be built from a null pointer, so the null row is traced under a
        // placeholder. Init itself still gets the null.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text ? c.text : L"(NULL)")));
        auto arguments = Arguments(nullptr);
        // All three lists start out filled with values that no successful row expects, so a list
        // that Init fails to clear shows up in the printed line.
        arguments->putref_BandIDs(Longs({5}).Get());
        arguments->putref_BandNames(Texts({L"Old"}).Get());
        arguments->putref_BandWavelengths(Doubles({1}).Get());
        EXPECT_EQ(c.result, arguments->Init(c.text));
        EXPECT_EQ(std::wstring(c.lists), ListsOf(arguments.Get()));
    }
}

TEST_F(ExtractBand, BandTextsReadTheirDecimalsAlikeUnderADecimalCommaLocale)
{
    // The host's C numeric locale, set to one whose decimal point is a comma, and put back after.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Stays null unless one of the names below both exists on the host and really has a decimal
    // comma.
    const char* comma = nullptr;
    // Locale names differ between platforms, hence the several spellings. For an unknown name
    // setlocale returns null and changes nothing, and the loop goes on to the next.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',') {
            comma = name;
            break;
        }
    // A name may have been accepted without having a comma, so the old locale is put back here too
    // before the skip leaves the test.
    if (!comma) {
        std::setlocale(LC_NUMERIC, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma on this host";
    }
    // The checks in this loop are EXPECT, not ASSERT. An ASSERT would return from the test at once
    // and leave the comma locale set for the tests that run after it.
    for (const wchar_t* text : {L"0.55 0.65", L"0,55;0,65"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        auto arguments = Arguments(nullptr);
        EXPECT_EQ(S_OK, arguments->Init(text));
        // The expected text keeps its decimal points because wide streams format by the C++
        // locale, which setlocale does not change. A comma here would therefore not come from the
        // printing.
        EXPECT_EQ(L"BandWavelengths 0.55 0.65", ListsOf(arguments.Get()));
    }
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST_F(ExtractBand, ABandTextGoesIntoTheTemplateVariableHoldingTheList)
{
    auto arguments = Arguments(nullptr);
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    // The variable starts out holding the list {7}, which shares no value with the expected
    // result, so an untouched variable is told apart from one that was written.
    variable->put_Value(Variant(Longs({7}).Get()));
    arguments.As<IRasterFunctionArguments>()->PutValue(L"BandIDs", Variant(variable.Get()));

    ASSERT_EQ(S_OK, arguments->Init(L"2 1"));
    Variant held, value;
    arguments.As<IRasterFunctionArguments>()->GetValue(L"BandIDs", &held);
    ASSERT_EQ(VT_UNKNOWN, held.vt);
    // Init must leave the variable in its place under BandIDs and change what it holds. Replacing
    // it with a bare list would cut the tie to the variable, which the test still holds and reads
    // next.
    EXPECT_TRUE(QueryTo<IRasterFunctionVariable>(held.punkVal)) << "the list is still the variable";
    variable->get_Value(&value);
    // punkVal is only meaningful when the variant holds an object, so any other type is turned
    // into a null pointer rather than read.
    auto ids = QueryTo<ILongArray>(value.vt == VT_UNKNOWN ? value.punkVal : nullptr);
    ASSERT_TRUE(ids);
    LONG count = 0, first = 0, second = 0;
    ids->get_Count(&count);
    ids->get_Element(0, &first);
    ids->get_Element(1, &second);
    EXPECT_EQ(2, count);
    // "2 1" is 1-based and arrives as 1, 0, just as it does for a plain list.
    EXPECT_EQ(1, first);
    EXPECT_EQ(0, second);
}

TEST_F(ExtractBand, IsActiveExactlyWhenBandPropertiesDecideTheChoice)
{
    auto function = Create<IRasterFunction2>(CLSID_ExtractBandFunction);
    VARIANT_BOOL active = VARIANT_FALSE;
    EXPECT_EQ(E_INVALIDARG, function->get_IsActive(nullptr));
    // The flag starts as VARIANT_FALSE so that the next check can tell it was written: an unbound
    // function fails the call and still reports itself active.
    EXPECT_EQ(E_INVALIDARG, function->get_IsActive(&active)) << "never bound";
    EXPECT_EQ(VARIANT_TRUE, active);

    auto arguments = Arguments(m_input.Get());
    arguments->putref_BandIDs(Longs({1}).Get());
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    EXPECT_EQ(S_OK, function->get_IsActive(&active));
    EXPECT_EQ(VARIANT_FALSE, active) << "ids alone";
    // The names go into the arguments the function already holds, and Bind is not called again.
    // The changed answer shows that the arguments are looked at on each call, not remembered from
    // Bind.
    arguments->putref_BandNames(Texts({}).Get());
    EXPECT_EQ(S_OK, function->get_IsActive(&active));
    EXPECT_EQ(VARIANT_TRUE, active) << "names, even none";

    // Wraps the arguments so that the query for this one interface can be made to fail later.
    // Adopt takes over the reference that new created, without adding another.
    auto failing = ComPtr<QueryFailing>::Adopt(new QueryFailing(arguments.Get(), IID_IExtractBandFunctionArguments2));
    ASSERT_EQ(S_OK, function->Bind(failing.Get()));
    // Switched on only after Bind, which needs the same arguments to answer. From here on the
    // function holds arguments it can no longer query.
    failing->answer = E_FAIL;
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = function->get_IsActive(&active); });
    EXPECT_EQ(E_INVALIDARG, hr) << "held arguments that no longer answer";
    EXPECT_EQ(std::vector{QueryFailedLine(IID_IExtractBandFunctionArguments2, E_FAIL)}, lines);
}

TEST_F(ExtractBand, ArgumentsReadJsonAndTakeTheTemplatesLists)
{
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(LR"({"BandIDs": [2, 0], "MissingBandAction": 1, "WavelengthMatchTolerance": 5})"));
    auto arguments = Arguments(nullptr);
    auto general = arguments.As<IRasterFunctionArguments2>();
    // The JSON has ids, an action and a tolerance but no Raster, and that alone makes FromJSON
    // answer S_FALSE and leave the arguments untouched. Once Raster is added below, the same
    // object is read in full.
    EXPECT_EQ(S_FALSE, general->FromJSON(json.Get(), nullptr)) << "no raster: nothing read";
    EXPECT_EQ(L"", ListsOf(arguments.Get()));
    json->AddValue(L"Raster", Variant(L"somewhere.tif"));
    ASSERT_EQ(S_OK, general->FromJSON(json.Get(), nullptr));
    EXPECT_EQ(L"BandIDs 2 0", ListsOf(arguments.Get())) << "JSON ids are 0-based already";
    // Both variables start with values other than the expected ones, so a getter that writes
    // nothing is noticed.
    toviMissingBandAction action = toviMissingBandBestMatch;
    double tolerance = 0;
    arguments->get_MissingBandAction(&action);
    arguments->get_WavelengthMatchTolerance(&tolerance);
    EXPECT_EQ(toviMissingBandFail, action);
    EXPECT_EQ(5.0, tolerance);

    // Names and wavelengths are added so that there is something to drop: after Update only the
    // template's ids may be left, with {2, 0} replaced by {1}.
    arguments->putref_BandNames(Texts({L"Red"}).Get());
    arguments->putref_BandWavelengths(Doubles({655}).Get());
    auto idsOnly = Arguments(nullptr);
    idsOnly->putref_BandIDs(Longs({1}).Get());
    EXPECT_EQ(S_OK, general->Update(nullptr, nullptr, idsOnly.As<IRasterFunctionArguments>().Get()));
    EXPECT_EQ(L"BandIDs 1", ListsOf(arguments.Get())) << "lists the template lacks are dropped";
    // A template without any of the three lists is refused.
    EXPECT_EQ(E_FAIL, general->Update(nullptr, nullptr, Arguments(nullptr).As<IRasterFunctionArguments>().Get()));
}

TEST_F(ExtractBand, TwoExtractionsInAChainReadAsOne)
{
    auto inner = Arguments(m_input.Get());
    inner->putref_BandIDs(Longs({2, 1, 0}).Get());
    auto innerDataset = BindDataset(Create<IRasterFunction>(CLSID_ExtractBandFunction).Get(), inner.Get());
    auto outer = Arguments(innerDataset.Get());
    // The outer ids count the bands of the inner result, not those of the file. The inner order is
    // 2, 1, 0, so outer id 1 is source 1 and outer id 0 is source 2, giving {1, 2}.
    outer->putref_BandIDs(Longs({1, 0}).Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ExtractBandFunction).Get(), outer.Get());
    EXPECT_EQ((std::vector<LONG>{1, 2}), SourcesOf(dataset.Get()));
}

TEST(CompositeBand, StacksTheBandsOfItsInputsInOrder)
{
    TestFolder folder;
    // File 0 yields the sources 0 to 2, file 1 yields 10 to 12, and the one-band file 2 below
    // yields 20, so each number in a result names both its input and its band.
    auto first = Tagged(folder, 0, 3), second = Tagged(folder, 1, 3);
    auto single = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), Tagged(folder, 2, 1).Get());
    ComPtr<IRasterBand> band0, band1;
    first.As<IRasterBandCollection>()->Item(0, band0.Put());
    first.As<IRasterBandCollection>()->Item(1, band1.Put());
    ComPtr<IRaster> full, chosen;
    first.As<IRasterDataset2>()->CreateFullRaster(full.Put());
    const LONG indexes[] = {2, 0};
    // The selection is a raster of its own, showing bands 2 and 0 of the first file. The composite
    // has to stack those two in that order rather than go back to all three bands of the file
    // beneath.
    ASSERT_EQ(S_OK, CreateBandSelection(full.Get(), indexes, 2, chosen.Put()));
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Value(Variant(Objects({first.Get(), second.Get()}).Get()));

    struct Case {
        const char* says;
        // Handed to the function as its whole argument: an array, a single dataset, or a variable
        // whose value is an array.
        ComPtr<IUnknown> inputs;
        std::vector<LONG> bands;
    } cases[] = {
        {"two datasets", Objects({first.Get(), second.Get()}), {0, 1, 2, 10, 11, 12}},
        {"the same dataset twice", Objects({first.Get(), first.Get()}), {0, 1, 2, 0, 1, 2}},
        {"two bands, then a one-band function dataset", Objects({band1.Get(), band0.Get(), single.Get()}),
         {1, 0, 20}},
        {"one dataset given alone", ComPtr<IUnknown>(second.Get()), {10, 11, 12}},
        {"a raster of chosen bands gives those bands", Objects({chosen.Get(), second.Get()}), {2, 0, 10, 11, 12}},
        {"a variable holding the array", ComPtr<IUnknown>(variable.Get()), {0, 1, 2, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_CompositeBandFunction).Get(), c.inputs.Get());
        EXPECT_EQ(c.bands, SourcesOf(dataset.Get()));
    }
    // A raster whose query for a variable fails otherwise than plainly is reported and stacked as
    // itself.
    auto failing = helper_test::Wrap(full.Get());
    // Unlike a plain E_NOINTERFACE, which just says the raster is no variable, E_FAIL is an
    // unexpected answer and so gets a debug line.
    failing->hidden = &IID_IRasterFunctionVariable;
    failing->hiddenAnswer = E_FAIL;
    std::vector<LONG> stacked;
    // The capture covers both binding and reading, and still exactly one line is expected from the
    // two together.
    const auto lines = CaptureDebugLines([&] {
        stacked = SourcesOf(BindDataset(Create<IRasterFunction>(CLSID_CompositeBandFunction).Get(),
                                        static_cast<IRaster2*>(failing.Get()))
                                .Get());
    });
    EXPECT_EQ((std::vector<LONG>{0, 1, 2}), stacked);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterFunctionVariable, E_FAIL)}, lines);

    auto function = Create<IRasterFunction>(CLSID_CompositeBandFunction);
    // A number array is a valid COM object but neither raster, dataset nor band, so it must be
    // turned down even after a good first input.
    auto number = Create<IUnknown>(CLSID_DoubleArray);
    EXPECT_EQ(E_INVALIDARG, function->Bind(Objects({}).Get())) << "no input";
    EXPECT_EQ(E_INVALIDARG, function->Bind(Objects({first.Get(), number.Get()}).Get())) << "an input that is no raster";
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
}

TEST(CompositeBand, KeyPropertiesAreTheFirstInputsButTheBandCount)
{
    TestFolder folder;
    auto tagged = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), Tagged(folder, 0, 3).Get());
    auto keys = tagged.As<IRasterKeyProperties>();
    keys->SetProperty(RasterDB::c_name_SensorName, Variant(L"Alpha"));
    // The input claims 3 bands, while the composite below has 3 + 1 = 4. Passing this property on
    // would give a wrong count, so the function has to withhold it.
    keys->SetProperty(L"BAND_COUNT", Variant(3, VT_I4));
    ComPtr<IRaster> raster;
    tagged.As<IRasterDataset2>()->CreateFullRaster(raster.Put());

    auto function = Create<IRasterFunction>(CLSID_CompositeBandFunction);
    ASSERT_EQ(S_OK, function->Bind(Objects({raster.Get(), Tagged(folder, 1, 1).Get()}).Get()));
    auto properties = function.As<IRasterKeyProperties>();
    // The same checks run twice, before and after Update, because the properties come by a
    // different route each time and both must leave out the band count.
    for (bool updated : {false, true}) {
        SCOPED_TRACE(updated ? "after Update, from the arguments' first input" : "from the first input's raster");
        if (updated) {
            ASSERT_EQ(S_OK, function->Update());
        }
        // Declared inside the loop, so the second pass starts with empty variants and cannot
        // succeed on values left from the first.
        Variant sensor, count;
        EXPECT_EQ(S_OK, properties->GetProperty(RasterDB::c_name_SensorName, &sensor));
        ASSERT_EQ(VT_BSTR, sensor.vt);
        EXPECT_STREQ(L"Alpha", sensor.bstrVal);
        EXPECT_EQ(S_OK, properties->GetProperty(L"BAND_COUNT", &count));
        // The query succeeds with an empty value instead of failing, so a caller has to look at
        // the type and not just at the result code.
        EXPECT_EQ(VT_EMPTY, count.vt);

        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        ASSERT_EQ(S_OK, properties->GetAllProperties(names.Put(), values.Put()));
        LONG total = 0, valueCount = 0;
        names->get_Count(&total);
        values->get_Count(&valueCount);
        // Names and values are parallel arrays matched by index, so their lengths must agree.
        EXPECT_EQ(total, valueCount);
        bool sensorListed = false;
        for (LONG i = 0; i < total; ++i) {
            BString name;
            names->get_Element(i, &name);
            // Withholding the count from GetProperty is not enough: it must not be listed here
            // either, or a caller copying all properties would still pick it up.
            EXPECT_STRNE(L"BAND_COUNT", static_cast<BSTR>(name));
            sensorListed |= std::wstring(static_cast<BSTR>(name)) == RasterDB::c_name_SensorName;
        }
        EXPECT_TRUE(sensorListed);
    }
}
