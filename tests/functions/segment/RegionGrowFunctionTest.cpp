// The region-grow function and its arguments: the seed table kept as a record set, seeds from
// JSON, Bind, and grown regions read by class identifier through the function raster dataset.
#include "functions/segment/RegionGrowFunction.h"
#include "interfaces/segment.h"
#include "interfaces/xml.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/functions/segment/SeedTableSupport.h"
#include "tests/model/JsonTestObjects.h"
#include "tests/platform/framework/XmlDocument.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// The name under which the arguments keep the record-set copy of the seed table. The tests read it
// through StoredObject, and the fallback test writes to it with PutValue, so both must spell it
// alike.
constexpr LPCWSTR c_cache = L"AttributeTableAsRecordSet";

// Created through the class identifier, as a client would make them. OwnArguments below builds the
// same class directly where a test must call members that have no interface.
ComPtr<IRegionGrowFunctionArguments> NewArguments()
{
    return Create<IRegionGrowFunctionArguments>(CLSID_RegionGrowFunctionArguments);
}

// Reads a named value through the generic arguments interface. A name that holds no object,
// whether it is missing or of another type, gives null. The tests take that null to mean that no
// copy is kept, so the result of GetValue itself is not looked at.
ComPtr<IUnknown> StoredObject(IUnknown* arguments, LPCWSTR name)
{
    Variant value;
    QueryTo<IRasterFunctionArguments>(arguments)->GetValue(name, &value);
    return value.vt == VT_UNKNOWN ? ComPtr<IUnknown>(value.punkVal) : nullptr;
}

// Counts by walking a cursor to its end, so it proves that the rows can still be read and not only
// that the table exists. The checks are EXPECT and not ASSERT because gtest's ASSERT returns
// without a value, which a function returning LONG cannot do.
LONG RowCount(IRecordSet* recordSet)
{
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, recordSet->get_Table(table.Put()));
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Search(nullptr, VARIANT_TRUE, cursor.Put()));
    LONG count = 0;
    ComPtr<IRow> row;
    // Any result but S_OK ends the count, so a cursor that fails half way shows up as too few
    // rows.
    while (cursor->NextRow(row.Put()) == S_OK)
        ++count;
    return count;
}

// The document version belongs to the stream and not to the save call, so the stream is made at
// the newest version before the object is written to it.
std::vector<BYTE> RecordOf(IUnknown* object)
{
    auto stream = StreamAt(toviGravonVersionNewest);
    EXPECT_EQ(S_OK, SaveObject(object, stream.Get(), FALSE));
    return BytesOf(stream.Get());
}

// Saves to bytes and loads from a second stream made of those bytes alone. Nothing but the bytes
// passes from the object to its copy.
ComPtr<IUnknown> StreamRoundTrip(IUnknown* object)
{
    ComPtr<IUnknown> copy;
    EXPECT_EQ(S_OK, LoadObject(copy.PutVoid(), IID_IUnknown, StreamOfBytes(RecordOf(object)).Get()));
    return copy;
}

// The XML counterpart of StreamRoundTrip, with "Value" as the name the object is saved under. Both
// return the loaded object as IUnknown, so a test can run either way with the same checks.
ComPtr<IUnknown> XmlRoundTrip(IUnknown* object)
{
    BString xml;
    EXPECT_EQ(S_OK, SaveAsXmlString(object, L"Value", &xml));
    ComPtr<IUnknown> copy;
    EXPECT_EQ(S_OK, ReadXmlDocument(xml, &copy));
    return copy;
}

// The values stand in the order x, y, radius, threshold, fill and activity. The first seed leaves
// its fill empty and the second sets 7; both leave the activity empty.
const std::vector<Seed> c_twoSeeds = {{15, 25, Variant(20.0), Variant(5.0), Variant(), Variant()},
                                      {45, 55, Variant(30.0), Variant(2.0), Variant(7.0), Variant()}};

// The arguments object itself, for the members no interface reaches.
struct OwnArguments {
    // The null argument is the outer object, so this one stands alone and is not aggregated. The
    // member must stay declared before owner, whose initializer uses it: members are initialised
    // in the order of their declaration.
    RegionGrowFunctionArguments* object = new RegionGrowFunctionArguments(nullptr);
    // Adopt takes over the reference the new object starts with and adds none. The raw pointer
    // above is therefore good for as long as this member lives, and must not be deleted or
    // released by a test.
    ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
};

// Follows one arguments object through the life of its copy: made on the first call, kept by the
// second, gone with the table, not made without a table, and not made when the seeds are only a
// name. Each step starts from the state the step before left behind.
TEST(RegionGrowFunctionArguments, TheSeedTableIsCopiedOnceWithItsRowsWhichOutliveIt)
{
    OwnArguments arguments;
    arguments.object->putref_PointFeatureClass(SeedTable(c_twoSeeds).Get());
    arguments.object->CacheTableAsRecordSet();
    // A change to another named value between the two caching calls. It must leave the copy in
    // place, or the comparison of pointers further down would find a second copy.
    arguments.object->PutValue(L"FillValueField", Variant(L"Fill"));
    auto copy = StoredObject(arguments.owner.Get(), c_cache).As<IRecordSet>();
    ASSERT_TRUE(copy);
    arguments.object->CacheTableAsRecordSet();
    EXPECT_EQ(copy.Get(), StoredObject(arguments.owner.Get(), c_cache).As<IRecordSet>().Get()) << "made once";
    // Removing the seeds drops the copy from the named values, but the test still holds its own
    // reference. The two rows counted next therefore come from the copy itself, with the table it
    // was made from no longer among the arguments.
    arguments.object->Remove(L"PointFeatureClass");
    EXPECT_EQ(2, RowCount(copy.Get()));
    // Nothing to copy: no copy, and no failure.
    arguments.object->CacheTableAsRecordSet();
    EXPECT_FALSE(StoredObject(arguments.owner.Get(), c_cache));
    // A name is kept as it stands: saving opens no table to copy it.
    const ComPtr<ITable> named = SeedTable(c_twoSeeds);
    ComPtr<IName> name;
    ASSERT_EQ(S_OK, named.As<IDataset>()->get_FullName(name.Put()));
    // Hands over the name object of the table and not the table, after the step above left the
    // arguments without seeds or copy.
    arguments.object->putref_PointFeatureClass(name.As<IUnknown>().Get());
    arguments.object->CacheTableAsRecordSet();
    EXPECT_FALSE(StoredObject(arguments.owner.Get(), c_cache));
}

// Seeds that are already a record set need no second copy, so the named value must be the very
// same object. Each format starts from new arguments that share the one record set.
TEST(RegionGrowFunctionArguments, ARecordSetOfSeedsIsItsOwnCopyAndTravelsThroughStreamAndXml)
{
    auto recordSet = Create<IRecordSetInit>(CLSID_RecordSet);
    ASSERT_EQ(S_OK, recordSet->SetSourceTable(SeedTable(c_twoSeeds).Get(), nullptr));
    for (const bool xml : {false, true}) {
        auto arguments = NewArguments();
        arguments->putref_PointFeatureClass(recordSet.Get());
        auto loaded = xml ? XmlRoundTrip(arguments.Get()) : StreamRoundTrip(arguments.Get());
        // Both sides are compared as IUnknown, since COM promises one pointer per object only for
        // that interface. The check runs after the save, so it also shows that saving did not
        // replace the record set by another.
        EXPECT_EQ(recordSet.As<IUnknown>().Get(), StoredObject(arguments.Get(), c_cache).Get()) << xml;
        ASSERT_TRUE(loaded) << xml;
        // Both names must arrive, each as a record set with its two rows: the seeds themselves and
        // the copy kept beside them.
        for (LPCWSTR key : {L"PointFeatureClass", c_cache}) {
            auto carried = StoredObject(loaded.Get(), key).As<IRecordSet>();
            ASSERT_TRUE(carried) << xml;
            EXPECT_EQ(2, RowCount(carried.Get())) << xml;
        }
    }
}

// Every way of changing the seed table drops the copy; changing anything else keeps it.
TEST(RegionGrowFunctionArguments, TheCopyNeverOutlivesTheTableItWasMadeFrom)
{
    using Change = std::function<void(RegionGrowFunctionArguments*)>;
    // One table serves each case that puts a value in. It holds the same rows as the table it
    // replaces, so a copy is dropped because the table was set again and not because its contents
    // differ.
    auto other = Variant(SeedTable(c_twoSeeds).As<IUnknown>().Get());
    const struct {
        const char* change;
        Change apply;
        // Whether the copy must be gone after the change. The cases that expect false matter as
        // much as the others: they show that the copy is not simply dropped on any call.
        bool drops;
    } cases[] = {
        {"putref_PointFeatureClass", [&](auto* a) { a->putref_PointFeatureClass(other.punkVal); }, true},
        {"PutValue in other letters", [&](auto* a) { a->PutValue(L"pointfeatureclass", other); }, true},
        {"Remove in other letters", [](auto* a) { a->Remove(L"POINTFEATURECLASS"); }, true},
        {"SetProperty", [&](auto* a) { a->SetProperty(L"PointFeatureClass", other); }, true},
        {"RemoveProperty", [](auto* a) { a->RemoveProperty(L"PointFeatureClass"); }, true},
        {"SetProperties naming it among texts",
         [&](auto* a) {
             Variant names, values;
             names.vt = VT_ARRAY | VT_BSTR;
             // Vectors with lower bound 0 and three elements each, so that index i pairs a name
             // with its value. The seed table's name stands last, after a null name, so the search
             // must neither stop at the first entry nor fail on the null.
             names.parray = SafeArrayCreateVector(VT_BSTR, 0, 3);
             values.vt = VT_ARRAY | VT_VARIANT;
             values.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
             const wchar_t* texts[] = {L"FillValueField", nullptr, L"POINTFEATURECLASS"};
             for (LONG i = 0; i < 3; ++i) {
                 // The array keeps a copy of the text.
                 BString text(texts[i] ? texts[i] : L"");
                 // For an array of BSTR the element is passed as the string pointer itself and not
                 // as its address. A null pointer stores a null name, which is what index 1 needs.
                 SafeArrayPutElement(names.parray, &i, texts[i] ? static_cast<BSTR>(text) : nullptr);
                 // For an array of VARIANT the address of the variant is passed, and the array
                 // stores a copy of it.
                 SafeArrayPutElement(values.parray, &i, static_cast<VARIANT*>(&other));
             }
             a->SetProperties(names, values);
         },
         true},
        {"SetProperties with one name that is no array", [&](auto* a) { a->SetProperties(Variant(L"PointFeatureClass"), other); },
         false},
        {"putref_Raster", [&](auto* a) { a->putref_Raster(other.punkVal); }, false},
        {"Remove of another name", [](auto* a) { a->Remove(L"FillValueField"); }, false},
    };
    // Each case gets new arguments with a new copy, and the assertion before the change makes sure
    // there was a copy to drop. Without it a case that expects a drop would pass even if caching
    // had never worked.
    for (const auto& c : cases) {
        OwnArguments arguments;
        arguments.object->putref_PointFeatureClass(SeedTable(c_twoSeeds).Get());
        arguments.object->CacheTableAsRecordSet();
        ASSERT_TRUE(StoredObject(arguments.owner.Get(), c_cache)) << c.change;
        c.apply(arguments.object);
        EXPECT_EQ(c.drops, !StoredObject(arguments.owner.Get(), c_cache)) << c.change;
    }
}

}  // namespace

namespace {

// The grid is kept small enough for the plain reference below to walk it cell by cell. With 40
// columns, 30 rows and cells of 10 it covers 400 by 300 map units. Neither side is a multiple of 7
// or 16, so blocks of those sizes are cut off at the right and bottom edges.
constexpr LONG c_columns = 40;
constexpr LONG c_rows = 30;
constexpr double c_cell = 10.0;
constexpr double c_originX = 500000.0;
constexpr double c_originY = 4000000.0;  // lower-left corner

// Patches of values 20 apart with a ramp of 0 to 3 inside each, and a NoData column.
double Pixel(LONG band, LONG x, LONG y)
{
    // 0 is the NoData value the input file is given, and the formula below never yields less than
    // 40, so this column is the only invalid one. It runs through all rows and so splits the
    // raster in two for a region that grows from cell to cell.
    if (x == 25)
        return 0.0;
    // At column 5, row 4 of band 0 the patch term is 0 and the ramp (5 + 4) % 4 = 1, which gives
    // 41. The largest value is 40 + 40 + 3 = 83 in band 0 and 143 in band 2, so three bands still
    // fit a byte.
    return 40 + ((x / 8 + y / 6) % 3) * 20 + (x + y) % 4 + band * 30;
}

// Column 0 gives 500005. The centre leaves half a cell, 5 map units, on each side, so the small
// error of projecting a seed there and back does not move it to another cell.
double CentreX(LONG column) { return c_originX + (column + 0.5) * c_cell; }
// Rows count downwards from the top while y grows upwards from the lower-left origin, hence the
// subtraction. Row 0 gives 4000295 and row 29 gives 4000005.
double CentreY(LONG row) { return c_originY + (c_rows - row - 0.5) * c_cell; }

// A seed in cells of the test grid, the form the reference takes. SeedsAt turns it into map
// coordinates and column values, with a fill of -1 becoming an empty value.
struct Grown {
    LONG column, row;
    double radius, threshold, fill;  // radius in map units; fill -1: the seed pixel's values
};

// A plain reference: each seed's 8-connected region of valid pixels strictly inside its ring and
// closer than the threshold to the seed pixel, painted in seed order over the input (its bands,
// NaN where invalid).
std::vector<std::vector<double>> Painted(const std::vector<std::vector<double>>& input, const std::vector<Grown>& seeds)
{
    // The number of bands comes from the input, so the same reference serves one and three bands.
    // Each band is a flat list of cells, row after row.
    const auto bands = static_cast<LONG>(input.size());
    // Growth and seed values are read from the input and only the painting goes to this copy. A
    // seed that lies inside an earlier seed's region thus still compares against the original
    // pixels, while its paint covers the earlier one.
    auto image = input;
    for (const Grown& seed : seeds) {
        // The radius in cells, rounded by adding a half and cutting off. A radius of 35 gives 70 /
        // 20 + 0.5 = 4, and 30 gives 3.5, cut to 3. As the distance must be less than the ring,
        // these reach 3 and 2 cells from the seed, while a ring of 0 or 1 leaves the seed pixel
        // alone.
        const LONG ring = static_cast<LONG>(2 * seed.radius / (2 * c_cell) + 0.5);
        // The seed must lie on the grid, since nothing checks its column or row before this index
        // is used. Tests with seeds outside the raster therefore list no Grown for them.
        const LONG s = seed.row * c_columns + seed.column;
        // Looking at the first band is enough, because the inputs built here set a cell to NaN in
        // each band or in none. A seed on such a cell paints nothing.
        if (std::isnan(input[0][s]))
            continue;
        std::vector<bool> seen(c_columns * c_rows, false);
        // The region starts with the seed pixel, which is painted whatever the threshold is. The
        // frontier holds the cells added in the last round, and growth stops when a round adds
        // none.
        std::vector<LONG> region{s}, frontier{s};
        seen[s] = true;
        while (!frontier.empty()) {
            std::vector<LONG> next;
            for (LONG p : frontier)
                for (LONG dy = -1; dy <= 1; ++dy)
                    for (LONG dx = -1; dx <= 1; ++dx) {
                        // The index is computed before the bounds are known, so it can name a
                        // wrong cell: going left from column 0 of row 1 gives 39, the last cell of
                        // row 0. The range tests must therefore stand before seen[q] in the
                        // condition, where short-circuiting keeps q from being used.
                        const LONG x = p % c_columns + dx, y = p / c_columns + dy, q = y * c_columns + x;
                        if (x < 0 || y < 0 || x >= c_columns || y >= c_rows || seen[q] ||
                            std::max(std::abs(x - seed.column), std::abs(y - seed.row)) >= ring ||
                            std::isnan(input[0][q]))
                            continue;
                        // Marked before the threshold is tested, so a rejected cell is not looked
                        // at again from another neighbour. That changes no result, as the
                        // difference is always taken to the seed pixel and not to the neighbour
                        // the cell was reached from.
                        seen[q] = true;
                        double d = 0;
                        // Sums the squared differences over the bands, so more bands make the same
                        // threshold stricter. For the seed at column 0, row 29 with threshold 2.5,
                        // a cell 2 higher gives 4 in one band, below 6.25, but 12 in three bands,
                        // which is rejected.
                        for (LONG b = 0; b < bands; ++b)
                            d += (input[b][q] - input[b][s]) * (input[b][q] - input[b][s]);
                        if (d < seed.threshold * seed.threshold) {
                            next.push_back(q);
                            region.push_back(q);
                        }
                    }
            // The new cells are gathered apart and swapped in only here, since adding to the
            // frontier while the loop above walks it would invalidate the loop's iterators.
            frontier = next;
        }
        // Without a fill each band takes its own value from the seed pixel; with one, each band
        // takes the same number. The value is read from the input, so a seed painted over earlier
        // still spreads its original colour.
        for (LONG q : region)
            for (LONG b = 0; b < bands; ++b)
                image[b][q] = seed.fill == -1.0 ? input[b][s] : seed.fill;
    }
    return image;
}

// The input of Pixel, its NoData column NaN.
std::vector<std::vector<double>> Painted(LONG bands, const std::vector<Grown>& seeds)
{
    // Builds the picture from the formula and not from the file, so an error in writing or reading
    // the raster shows up as a difference too. With an empty list of seeds the result is the input
    // itself.
    std::vector<std::vector<double>> input(bands, std::vector<double>(c_columns * c_rows));
    for (LONG b = 0; b < bands; ++b)
        for (LONG y = 0; y < c_rows; ++y)
            for (LONG x = 0; x < c_columns; ++x)
                input[b][y * c_columns + x] = Pixel(b, x, y) == 0.0 ? NAN : Pixel(b, x, y);
    return Painted(input, seeds);
}

// Seeds two blocks share, one on the raster's edge, one beside the NoData column, one whose
// region another overlaps, one in NoData, one inactive.
const std::vector<Grown> c_grown = {
    {5, 4, 35.0, 3.5, -1.0}, {15, 13, 60.0, 25.0, 200.0}, {17, 14, 30.0, 25.0, 250.0},
    {0, 29, 45.0, 2.5, 7.0}, {24, 20, 50.0, 40.0, -1.0}, {25, 3, 30.0, 50.0, 9.0},
};

// Returns one seed more than it is given: an inactive one stands at the end. A caller whose table
// has no activity column must take it off with pop_back, or it would grow like the rest. The
// others keep the order of the list, which decides whose paint lies on top.
std::vector<Seed> SeedsAt(const std::vector<Grown>& grown, LONG code)
{
    std::vector<Seed> seeds;
    // The cell centres are in the raster's own reference, 32633, and are projected to the one
    // asked for. With the same code on both sides the coordinates stay in the raster's system.
    auto from = SpatialReferenceOf(32633), to = SpatialReferenceOf(code);
    for (const Grown& g : grown) {
        auto point = Create<IPoint>(CLSID_Point);
        point->PutCoords(CentreX(g.column), CentreY(g.row));
        point.As<IGeometry>()->putref_SpatialReference(from.Get());
        // Project changes the point in place and needs its reference set first. The coordinates
        // are read back only after it.
        point.As<IGeometry>()->Project(to.Get());
        double x = 0, y = 0;
        point->QueryCoords(&x, &y);
        // A fill of -1 becomes an empty variant, which a table holds as a missing value. The
        // activity is a 4-byte integer, 1 for each seed that grows.
        seeds.push_back({x, y, Variant(g.radius), Variant(g.threshold),
                         g.fill == -1.0 ? Variant() : Variant(g.fill), Variant(1, VT_I4)});
    }
    // Never grown: its "IsActive" is 0.
    seeds.push_back({CentreX(30), CentreY(10), Variant(80.0), Variant(90.0), Variant(1.0), Variant(0, VT_I4)});
    return seeds;
}

class RegionGrowFunctionTest : public testing::Test {
protected:
    ComPtr<IRasterDataset> Input(LONG bands, rstPixelType type = PT_UCHAR)
    {
        // A counter makes each name new, because a test may create several inputs in the one
        // folder and an earlier one can still be open.
        const std::wstring name = L"in" + std::to_wstring(m_count++) + L".tif";
        WriteGeoTiff(m_folder, {.name = name, .columns = c_columns, .rows = c_rows, .bandCount = bands,
                                .pixelType = type, .originX = c_originX, .originY = c_originY, .cell = c_cell,
                                .noData = 0.0, .value = Pixel});
        return OpenGeoTiff(m_folder, name);
    }

    static ComPtr<IRegionGrowFunctionArguments> Arguments(IUnknown* raster, IUnknown* points, bool fill = true)
    {
        auto arguments = NewArguments();
        arguments->putref_Raster(raster);
        arguments->putref_PointFeatureClass(points);
        // The names must match the columns of the table the seeds come from. Binding looks the
        // fields up by these names and refuses one that is missing.
        arguments->put_MaxGrowthRadiusField(BString(L"Radius"));
        arguments->put_SimilarityThresholdField(BString(L"Threshold"));
        if (fill)
            arguments->put_FillValueField(BString(L"Fill"));
        return arguments;
    }

    // Binds the function and its arguments into a dataset and asks that for a raster. Pixels are
    // computed when a block is read, so a test can keep this raster and read it several times, or
    // read it while a class is replaced.
    static ComPtr<IRaster> GrowingRaster(IUnknown* arguments)
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RegionGrowFunction).Get(), arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return raster;
    }

    // Makes a new raster on each call, so no read profits from regions grown by an earlier call.
    // Tests that want reuse keep one GrowingRaster and call ReadRaster on it instead. With the
    // default size of 16 the grid falls into 3 by 2 blocks.
    static std::vector<Plane> Grow(IUnknown* arguments, LONG blockSize = 16)
    {
        return ReadRaster(GrowingRaster(arguments).Get(), blockSize);
    }

    static void ExpectPainted(const std::vector<Plane>& planes, const std::vector<std::vector<double>>& expected)
    {
        // Stops before the loop when the band counts differ, as the loop indexes both lists with
        // the same number.
        ASSERT_EQ(planes.size(), expected.size());
        for (size_t b = 0; b < planes.size(); ++b)
            ExpectPlane(planes[b], [&](LONG x, LONG y) { return expected[b][y * c_columns + x]; });
    }

    TestFolder m_folder;
    int m_count = 0;
};

}  // namespace

// Whatever block asks, a seed's region is grown whole and painted where it falls on the block, so
// that blocks of any size give the same raster; seeds in another spatial reference land on the
// same cells.
TEST_F(RegionGrowFunctionTest, RegionsFromAFeatureClassEqualAPlainReference)
{
    // Three bands check that the distance is summed over the bands and that each one is painted.
    // The second code has the seeds in degrees, so they must be projected before they can be
    // matched to cells.
    for (LONG bands : {1, 3}) {
        for (LONG code : {32633, 4326}) {
            auto arguments = Arguments(Input(bands).Get(),
                                       SeedTable(SeedsAt(c_grown, code), {.spatialReference = code, .withIsActive = true}).Get());
            // One raster read in blocks of several sizes: the later reads paint regions the
            // first grew.
            auto raster = GrowingRaster(arguments.Get());
            // 64 is larger than the grid, so the first read takes everything in one block. 7 then
            // cuts it into 6 by 5 blocks and 16 into 3 by 2, where regions cross the block borders
            // and must meet without a seam.
            for (LONG blockSize : {64, 7, 16})
                ExpectPainted(ReadRaster(raster.Get(), blockSize), Painted(bands, c_grown));
        }
    }
    // Guards against an empty success: if the seeds painted nothing, the comparisons above would
    // only show that the input equals itself.
    const auto painted = Painted(1, c_grown), input = Painted(1, {});
    LONG changed = 0;
    for (size_t n = 0; n < painted[0].size(); ++n)
        changed += painted[0][n] != input[0][n] && !std::isnan(input[0][n]);
    EXPECT_GT(changed, 40) << "the seeds paint regions";
}

// Seeds in the platform's feature class in memory, which is a table like a class of the store.
TEST_F(RegionGrowFunctionTest, SeedsInAFeatureClassInMemoryGrowAsFromTheStore)
{
    // The class is defined with its point type and reference first and then given its columns.
    // Each later AddFeature lists its values in the order in which the columns were added.
    auto points = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
    ASSERT_EQ(S_OK, points->Define(toviGeometryPoint, VARIANT_FALSE, SpatialReferenceOf(32633).Get()));
    for (const wchar_t* name : {L"Radius", L"Threshold", L"Fill"})
        ASSERT_EQ(S_OK, points->AddField(name, toviFieldTypeDouble));
    std::vector<Seed> seeds = SeedsAt(c_grown, 32633);
    seeds.pop_back();  // the inactive one: this class has no "IsActive"
    for (const Seed& seed : seeds) {
        const WKSPointZ at{seed.x, seed.y, 0.0};
        // Plain copies of the variants, made without counting or copying what they hold. That is
        // enough here because a double or an empty variant owns nothing to release.
        const VARIANT values[] = {seed.radius, seed.threshold, seed.fill};
        ASSERT_EQ(S_OK, points->AddFeature(1, &at, 3, values));
    }
    ExpectPainted(Grow(Arguments(Input(3).Get(), points.Get()).Get()), Painted(3, c_grown));
}

// A list of a hundred thousand seeds, several on most cells, read in blocks each of which many
// seeds reach: the same raster as the reference.
TEST_F(RegionGrowFunctionTest, AHundredThousandSeedsPaintAsTheReference)
{
    auto points = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
    ASSERT_EQ(S_OK, points->Define(toviGeometryPoint, VARIANT_FALSE, SpatialReferenceOf(32633).Get()));
    for (const wchar_t* name : {L"Radius", L"Threshold", L"Fill"})
        ASSERT_EQ(S_OK, points->AddField(name, toviFieldTypeDouble));
    std::vector<Grown> grown;
    // The fixed start value gives the same seeds on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int i = 0; i < 100000; ++i) {
        const auto column = static_cast<LONG>(random() % c_columns), row = static_cast<LONG>(random() % c_rows);
        // Radii of 0, 10, 20 and 30 give rings of 0 to 3, so a region reaches at most 2 cells from
        // its seed. Two seeds in three have no fill. A braced list is evaluated from left to
        // right, which fixes the order of the random draws.
        grown.push_back({column, row, 10.0 * (random() % 4), 1.0 + random() % 30, i % 3 ? -1.0 : double(i % 200)});
        const WKSPointZ at{CentreX(column), CentreY(row), 0.0};
        const VARIANT values[] = {Variant(grown.back().radius), Variant(grown.back().threshold),
                                  grown.back().fill == -1.0 ? Variant() : Variant(grown.back().fill)};
        // Features are added in the order of the list, as later seeds paint over earlier ones.
        // With about 83 seeds for each of the 1200 cells, nearly any mistake in that order would
        // change the picture.
        ASSERT_EQ(S_OK, points->AddFeature(1, &at, 3, values));
    }
    // Blocks of 8 cut the grid into 5 by 4 pieces, each reached by thousands of seeds, including
    // ones that lie in the neighbouring blocks.
    ExpectPainted(Grow(Arguments(Input(1).Get(), points.Get()).Get(), 8), Painted(1, grown));
}

// An input without NoData whose mask leaves the NoData column out (its cells hold a value like
// their neighbours'): the cells stay invalid, seeds beside them grow as beside NoData, and blocks
// of any size give the same raster. So also when the valid cells take every value of their byte,
// which leaves no value free to mark the invalid ones with.
TEST_F(RegionGrowFunctionTest, CellsTheInputsMaskLeavesOutStayInvalid)
{
    const struct {
        const char* values;
        // The value of a cell as written to the file, before the mask. The second layout counts
        // through the cells modulo 256, and the 1200 cells are enough to use each byte value
        // several times.
        double (*value)(LONG x, LONG y);
    } layouts[] = {
        {"patches", [](LONG x, LONG y) { return Pixel(0, x, y); }},
        {"every byte value", [](LONG x, LONG y) { return static_cast<double>((x + c_columns * y) % 256); }},
    };
    // Seeds on both sides of the masked column: columns 24 and 23 to its left and 26 to its right.
    // Their squares all reach over it, so a region that ignored the mask would spill to the other
    // side.
    const std::vector<Grown> grown = {{24, 20, 50.0, 40.0, -1.0}, {26, 8, 40.0, 30.0, 90.0}, {23, 2, 60.0, 45.0, 3.0}};
    std::vector<Seed> seeds = SeedsAt(grown, 32633);
    seeds.pop_back();  // the inactive one: this class has no "IsActive"
    for (const auto& layout : layouts) {
        const std::wstring name = L"masked" + std::to_wstring(m_count++) + L".tif";
        auto workspace = m_folder.Workspace().As<IRasterWorkspace2>();
        auto origin = Create<IPoint>(CLSID_Point);
        origin->PutCoords(c_originX, c_originY);
        ComPtr<IRasterDataset> created;
        // The file is made here and not through Input, because that helper gives its files a
        // NoData value and this test needs one that has only a mask.
        ASSERT_EQ(S_OK, workspace->CreateRasterDataset(BString(name.c_str()), BString(L"GTiff"), origin.Get(), c_columns,
                                                       c_rows, c_cell, c_cell, 1, PT_UCHAR,
                                                       SpatialReferenceOf(32633).Get(), VARIANT_TRUE, created.Put()));
        auto block = MakeBlock(1, c_columns, c_rows, PT_UCHAR);
        std::vector<double> values;
        std::vector<int> valid;
        std::vector<std::vector<double>> input(1);
        for (LONG y = 0; y < c_rows; ++y)
            for (LONG x = 0; x < c_columns; ++x) {
                // The masked column repeats the value of column 24. It would therefore pass the
                // threshold wherever its neighbour does, and only the mask can keep it out.
                values.push_back(layout.value(x == 25 ? 24 : x, y));
                valid.push_back(x != 25);
                // The expected picture marks the column as NaN, the form in which the reference
                // leaves cells alone. The file itself holds an ordinary value there.
                input[0].push_back(x == 25 ? NAN : values.back());
            }
        Fill(block.Get(), 0, values);
        // The mask travels with the block: 0 for column 25 and 1 elsewhere. It is set before
        // Write, which puts values and validity into the file together.
        SetValidity(block.Get(), 0, valid);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(0, 0);
        ASSERT_EQ(S_OK, created.As<IRasterDataset3>()->Write(topLeft.Get(), block.As<IPixelBlock>().Get()));
        // Lets go of the dataset that wrote the file before the file is opened again by name, so
        // the reading does not run beside a writer that is still open.
        created.Reset();

        auto raster = GrowingRaster(Arguments(OpenGeoTiff(m_folder, name).Get(), SeedTable(seeds).Get()).Get());
        // One raster is read at each of the sizes, from a single block of the whole grid down to 8
        // by 6 blocks of 5. The later reads must give the same invalid cells as the first.
        for (LONG blockSize : {64, 7, 16, 5}) {
            SCOPED_TRACE(testing::Message() << layout.values << ", blocks of " << blockSize);
            ExpectPainted(ReadRaster(raster.Get(), blockSize), Painted(input, grown));
        }
    }
}

namespace {

// The seeds as a "SeedPoints" list under the default names (fill -1 for none), in the spatial
// reference of code.
std::wstring SeedPointsJson(const std::vector<Grown>& grown, LONG code, const std::wstring& radiusName = L"MaxGrowthRadius")
{
    std::wostringstream json;
    // Seventeen digits bring a double back unchanged. With the stream's default of six, the y of
    // row 0, 4000295, would be written as 4.0003e+06, which is the upper edge of the raster and no
    // longer the centre of a cell.
    json.precision(17);
    json << L"[";
    const std::vector<Seed> seeds = SeedsAt(grown, code);
    // Runs over the list it was given and not over the seeds, which leaves out the inactive one
    // SeedsAt adds at the end. This JSON has no member for activity.
    for (size_t i = 0; i < grown.size(); ++i)
        json << (i ? L"," : L"") << L"{\"geometry\":{\"x\":" << seeds[i].x << L",\"y\":" << seeds[i].y
             << L",\"spatialReference\":{\"wkid\":" << code << L"}},\"" << radiusName << L"\":" << grown[i].radius
             << L",\"SimilarityThreshold\":" << grown[i].threshold << L",\"FillValue\":" << grown[i].fill << L"}";
    json << L"]";
    return json.str();
}

// The members are pasted behind the raster, so a text that is not empty must begin with a comma.
// The raster is taken out after parsing and not left out of the text, because the leading comma
// would otherwise make the JSON invalid.
HRESULT ReadJson(IRegionGrowFunctionArguments* arguments, const std::wstring& members, bool withRaster = true)
{
    auto json = ParseObject((L"{\"Raster\": \"$$\"" + members + L"}").c_str());
    if (!withRaster)
        json->Remove(L"Raster");
    EXPECT_TRUE(json) << std::string(members.begin(), members.end());
    return QueryTo<IRasterFunctionArguments2>(arguments)->FromJSON(json.Get(), nullptr);
}

}  // namespace

// Seeds listed in JSON under the default names bind (the names become the arguments') and grow
// as from a feature class, whatever spatial reference their points are in, the raster set
// afterwards. A JSON form without a raster is not read.
TEST_F(RegionGrowFunctionTest, SeedPointsFromJsonGrowAsFromAFeatureClass)
{
    const std::vector<Grown> active(c_grown.begin(), c_grown.end());
    for (LONG code : {32633, 4326}) {
        auto arguments = NewArguments();
        const std::wstring seeds = L", \"SeedPoints\": " + SeedPointsJson(active, code);
        // Refused for want of a raster although the seeds are good. S_FALSE is a success code in
        // COM, so only the exact comparison tells it from a reading that took place.
        ASSERT_EQ(S_FALSE, ReadJson(arguments.Get(), seeds, false));
        ComPtr<IUnknown> points;
        arguments->get_PointFeatureClass(points.Put());
        EXPECT_FALSE(points);
        // The same object is read again with the raster present, which shows that the refusal
        // before left nothing behind that gets in the way.
        ASSERT_EQ(S_OK, ReadJson(arguments.Get(), seeds));
        // Puts the real input in place of the text "$$". This comes after the reading, since the
        // JSON would set the raster again.
        arguments->putref_Raster(Input(3).Get());
        BString radius;
        arguments->get_MaxGrowthRadiusField(&radius);
        EXPECT_STREQ(L"MaxGrowthRadius", radius);
        ExpectPainted(Grow(arguments.Get()), Painted(3, active));
    }
    auto named = NewArguments();
    // Names another member for the radius, which the seeds then carry as "R". The threshold and
    // fill keep their default names, so given and default names must work side by side.
    ASSERT_EQ(S_OK, ReadJson(named.Get(), L", \"MaxGrowthRadiusField\": \"R\", \"SeedPoints\": " +
                                              SeedPointsJson(active, 32633, L"R")));
    named->putref_Raster(Input(1).Get());
    ExpectPainted(Grow(named.Get()), Painted(1, active));
}

// Bad or hostile seed lists are refused and leave the seeds as they were.
TEST(RegionGrowFunctionArguments, SeedPointsJsonIsCheckedBeforeItIsTrusted)
{
    const std::wstring point = LR"("geometry": {"x": 1, "y": 2, "spatialReference": {"wkid": 32633}})";
    // A complete seed that would be accepted alone. Placed ahead of a bad one, it shows that the
    // whole list is checked before any of it is kept.
    const std::wstring good = L"{" + point + LR"(, "MaxGrowthRadius": 10, "SimilarityThreshold": 2})";
    const struct {
        const char* json;
        std::wstring members;
    } cases[] = {
        {"no seeds", L""},
        {"an empty list", LR"(, "SeedPoints": [])"},
        {"seeds that are no list", LR"(, "SeedPoints": {"a": 1})"},
        {"a seed that is no object", L", \"SeedPoints\": [" + good + L", 5]"},
        {"a seed without geometry", LR"(, "SeedPoints": [{"MaxGrowthRadius": 1, "SimilarityThreshold": 1}])"},
        {"a radius that is text", L", \"SeedPoints\": [{" + point + LR"(, "MaxGrowthRadius": "9", "SimilarityThreshold": 2}])"},
        {"a later seed without threshold", L", \"SeedPoints\": [" + good + L", {" + point + LR"(, "MaxGrowthRadius": 1}])"},
        {"a first point without spatial reference",
         LR"(, "SeedPoints": [{"geometry": {"x": 1, "y": 2}, "MaxGrowthRadius": 1, "SimilarityThreshold": 1}])"},
        {"a seed that is null", L", \"SeedPoints\": [" + good + L", null]"},
        {"a geometry that is a list", LR"(, "SeedPoints": [{"geometry": [1, 2], "MaxGrowthRadius": 1, "SimilarityThreshold": 1}])"},
        {"a threshold that is an object", L", \"SeedPoints\": [{" + point + LR"(, "MaxGrowthRadius": 1, "SimilarityThreshold": {"v": 1}}])"},
        {"a radius that is null", L", \"SeedPoints\": [{" + point + LR"(, "MaxGrowthRadius": null, "SimilarityThreshold": 2}])"},
        {"a geometry that is no point", LR"(, "SeedPoints": [{"geometry": {"paths": 3}, "MaxGrowthRadius": 1, "SimilarityThreshold": 1}])"},
    };
    for (const auto& c : cases) {
        auto arguments = NewArguments();
        // Starts from an object that is neither a table nor a record set. If a record set is found
        // here after the refusal, it can only have come from the refused list.
        arguments->putref_PointFeatureClass(Create<IUnknown>(CLSID_Pnt).Get());
        // FAILED is false for S_FALSE, so these lists must give a real error and not the mild
        // answer that a missing raster gets.
        EXPECT_TRUE(FAILED(ReadJson(arguments.Get(), c.members))) << c.json;
        ComPtr<IUnknown> seeds;
        arguments->get_PointFeatureClass(seeds.Put());
        EXPECT_FALSE(QueryTo<IRecordSet>(seeds.Get())) << c.json;
    }
}

// The first seed decides whether there is a fill-value field.
TEST(RegionGrowFunctionArguments, TheFirstSeedDecidesTheFillField)
{
    const std::wstring point = LR"("geometry": {"x": 1, "y": 2, "spatialReference": {"wkid": 32633}}, "MaxGrowthRadius": 3, "SimilarityThreshold": 2)";
    const struct {
        const char* order;
        std::wstring first, second;
        // The expected values of the fill field in seed order. When the first seed has a fill and
        // the second has none, the column exists and the second row must hold -1, the mark for no
        // fill.
        std::vector<double> fills;  // empty: no fill field
    } cases[] = {
        {"first with, second without", LR"(, "FillValue": 5)", L"", {5.0, -1.0}},
        {"first without, second with", L"", LR"(, "FillValue": 5)", {}},
    };
    for (const auto& c : cases) {
        auto arguments = NewArguments();
        ASSERT_EQ(S_OK, ReadJson(arguments.Get(), L", \"SeedPoints\": [{" + point + c.first + L"}, {" + point + c.second + L"}]"));
        ComPtr<IUnknown> seeds;
        arguments->get_PointFeatureClass(seeds.Put());
        ComPtr<ITable> table;
        ASSERT_EQ(S_OK, QueryTo<IRecordSet>(seeds.Get())->get_Table(table.Put()));
        // Starts at -1, which is also what a field that is not found must leave here.
        LONG fill = -1;
        table->FindField(BString(L"FillValue"), &fill);
        BString fillName;
        arguments->get_FillValueField(&fillName);
        // Without the field the arguments must not name one either, or binding would later look
        // for a column the table does not have.
        if (c.fills.empty()) {
            EXPECT_EQ(-1, fill) << c.order;
            EXPECT_FALSE(fillName) << c.order;
            continue;
        }
        ASSERT_GE(fill, 0) << c.order;
        EXPECT_STREQ(L"FillValue", fillName);
        ComPtr<ICursor> cursor;
        table->Search(nullptr, VARIANT_TRUE, cursor.Put());
        ComPtr<IRow> row;
        for (double expected : c.fills) {
            ASSERT_EQ(S_OK, cursor->NextRow(row.Put()));
            Variant value;
            row->get_Value(fill, &value);
            // Reads the double member directly, so the field must be of type double for the value
            // to match.
            EXPECT_EQ(expected, value.dblVal) << c.order;
        }
    }
}

TEST_F(RegionGrowFunctionTest, BindRefusesArgumentsItCannotGrowFrom)
{
    auto raster = Input(1);
    auto seeds = SeedTable(SeedsAt(c_grown, 32633));
    // Each case begins with arguments that bind and changes one thing, so the result belongs to
    // that change. Compare the two fill cases: a name the table does not have is refused, while no
    // name at all is accepted and means seeds without a fill.
    const auto with = [&](auto change) {
        auto arguments = Arguments(raster.Get(), seeds.Get());
        change(arguments.Get());
        return arguments.template As<IUnknown>();
    };
    const struct {
        const char* arguments;
        ComPtr<IUnknown> value;
        HRESULT expected;
    } cases[] = {
        {"none", nullptr, E_INVALIDARG},
        {"of another function", Create<IUnknown>(CLSID_SegmentToIndexFunctionArguments), E_INVALIDARG},
        {"without raster", with([](auto* a) { a->putref_Raster(nullptr); }), E_INVALIDARG},
        {"without seeds", with([](auto* a) { a->putref_PointFeatureClass(nullptr); }), E_INVALIDARG},
        {"seeds that are no table", with([](auto* a) { a->putref_PointFeatureClass(Create<IUnknown>(CLSID_Pnt).Get()); }),
         E_INVALIDARG},
        {"no radius field named", with([](auto* a) { a->put_MaxGrowthRadiusField(nullptr); }), E_INVALIDARG},
        {"an empty threshold field", with([](auto* a) { a->put_SimilarityThresholdField(BString(L"")); }), E_INVALIDARG},
        {"a missing fill field", with([](auto* a) { a->put_FillValueField(BString(L"F")); }), E_INVALIDARG},
        {"no fill field", with([](auto* a) { a->put_FillValueField(nullptr); }), S_OK},
        {"polygons",
         with([](auto* a) {
             // Polygons are refused while binding. Multipoints pass here and fail only when a
             // block is read, which ReadsRefuseSeedsTheyCannotGrow checks.
             a->putref_PointFeatureClass(SeedTable({}, {.shapeType = toviGeometryPolygon}).Get());
         }),
         E_FAIL},
        {"multipoints", with([](auto* a) { a->putref_PointFeatureClass(SeedTable({}, {.shapeType = toviGeometryMultipoint}).Get()); }),
         S_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Create<IRasterFunction>(CLSID_RegionGrowFunction)->Bind(c.value.Get())) << c.arguments;
}

// The function's record ends in its version, 1, in documents from version 6 on; older ones
// cannot hold it.
TEST(RegionGrowFunction, StreamsIntoDocumentsFromVersionSixOn)
{
    // The stream carries the document version, so the function learns only while saving that the
    // document is too old for it.
    EXPECT_EQ(E_FAIL, Create<IPersistStream>(CLSID_RegionGrowFunction)->Save(StreamAt(toviGravonVersion5).Get(), FALSE));
    for (const toviGravonVersion document : {toviGravonVersion6, toviGravonVersion7}) {
        auto stream = StreamAt(document);
        ASSERT_EQ(S_OK, Create<IPersistStream>(CLSID_RegionGrowFunction)->Save(stream.Get(), FALSE)) << document;
        const std::vector<BYTE> bytes = BytesOf(stream.Get());
        // Needed before the last two bytes are taken, as stepping back two from the end of a
        // shorter vector is undefined.
        ASSERT_GE(bytes.size(), 2u);
        // The version is a 16-bit number with its low byte first, so 1 is stored as the bytes 1
        // and 0.
        EXPECT_EQ((std::vector<BYTE>{1, 0}), std::vector<BYTE>(bytes.end() - 2, bytes.end())) << document;
    }
}

namespace {

// Region-grow arguments made outside the library: the typed interface alone, no named values.
class TypedOnlyArguments final : public PlatformObject<TypedOnlyArguments, IRegionGrowFunctionArguments> {
public:
    // The real arguments that answer each call. It must be set before the object is used, since no
    // method checks it. The outer class lists the typed interface alone, so a query for the named
    // values finds nothing even though the inner object has them.
    ComPtr<IRegionGrowFunctionArguments> inner;

    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_PointFeatureClass(IUnknown** points) override { return inner->get_PointFeatureClass(points); }
    HRESULT putref_PointFeatureClass(IUnknown* points) override { return inner->putref_PointFeatureClass(points); }
    HRESULT get_MaxGrowthRadiusField(BSTR* name) override { return inner->get_MaxGrowthRadiusField(name); }
    HRESULT put_MaxGrowthRadiusField(BSTR name) override { return inner->put_MaxGrowthRadiusField(name); }
    HRESULT get_SimilarityThresholdField(BSTR* name) override { return inner->get_SimilarityThresholdField(name); }
    HRESULT put_SimilarityThresholdField(BSTR name) override { return inner->put_SimilarityThresholdField(name); }
    HRESULT get_FillValueField(BSTR* name) override { return inner->get_FillValueField(name); }
    HRESULT put_FillValueField(BSTR name) override { return inner->put_FillValueField(name); }
};

}  // namespace

// Arguments made outside the library bind from their typed interface while their seeds open;
// seeds that do not open send Bind to the copy kept among the named values, which such arguments
// cannot show: E_POINTER with the query's debug line, and the binding before stays.
TEST_F(RegionGrowFunctionTest, ArgumentsWithoutNamedValuesBindUntilTheSeedsMustComeFromTheCopy)
{
    auto raster = Input(1);
    const auto typedOnly = [&](IUnknown* points) {
        auto arguments = ComPtr<TypedOnlyArguments>::Adopt(new TypedOnlyArguments());
        arguments->inner = Arguments(raster.Get(), points);
        return arguments.As<IUnknown>();
    };
    auto function = Create<IRasterFunction>(CLSID_RegionGrowFunction);
    // The seeds open as a table, so binding has no need of the named values. It also gives the
    // function the state that the failed binding below must leave standing.
    ASSERT_EQ(S_OK, function->Bind(typedOnly(SeedTable(SeedsAt(c_grown, 32633)).Get()).Get()));
    HRESULT hr = S_OK;
    const auto lines =
        CaptureDebugLines([&] { hr = function->Bind(typedOnly(Create<IUnknown>(CLSID_Pnt).Get()).Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterFunctionArguments, E_NOINTERFACE)}, lines);
    VARIANT_BOOL valid = VARIANT_FALSE;
    function->get_Valid(&valid);
    // Still valid from the first Bind: the failure must not clear what was bound before.
    EXPECT_EQ(VARIANT_TRUE, valid);
}

// Seeds that do not open any more are taken from the record-set copy the arguments keep.
TEST_F(RegionGrowFunctionTest, BindFallsBackOnTheCopyOfTheSeeds)
{
    OwnArguments arguments;
    arguments.object->putref_Raster(Input(1).Get());
    arguments.object->put_MaxGrowthRadiusField(BString(L"Radius"));
    arguments.object->put_SimilarityThresholdField(BString(L"Threshold"));
    arguments.object->put_FillValueField(BString(L"Fill"));
    // The columns are named before this and the copy is made after it, because caching copies the
    // table that is set at that moment.
    arguments.object->putref_PointFeatureClass(SeedTable(SeedsAt(c_grown, 32633), {.withIsActive = true}).Get());
    arguments.object->CacheTableAsRecordSet();
    // The copy is held here because setting other seeds drops it from the named values. It must be
    // put back after that change and not before, or it would be gone again.
    Variant copy(StoredObject(arguments.owner.Get(), c_cache).Get());
    // A name that no longer opens stands where the table was; the copy stays beside it.
    arguments.object->putref_PointFeatureClass(Create<IUnknown>(CLSID_CacheTableName).Get());
    arguments.object->PutValue(c_cache, copy);
    ASSERT_TRUE(StoredObject(arguments.owner.Get(), c_cache));
    ExpectPainted(Grow(arguments.owner.Get()), Painted(1, c_grown));
}

// Which features are seeds, and what their values become.
TEST_F(RegionGrowFunctionTest, SeedValuesAndActivityFollowTheirFields)
{
    // The threshold is fixed at 50. Values in one band of this input differ by at most 43, so each
    // valid cell within the ring is taken and the outcome depends only on the radius, the fill and
    // the activity.
    const auto seed = [](LONG column, LONG row, Variant radius, Variant fill, Variant active) {
        return Seed{CentreX(column), CentreY(row), radius, Variant(50.0), fill, active};
    };
    const struct {
        const char* seeds;
        // What the table holds, and beside it what the reference is told to paint. A radius of 20
        // gives a ring of 2 and so a square of 3 by 3 cells.
        std::vector<Seed> features;
        // Empty means that the input must come back unchanged. For the radius of 1e300 the
        // reference uses 1e6 instead, because 1e300 cannot be converted to a LONG while a ring of
        // 100000 still covers the grid. That region fills columns 0 to 24 and stops at the NoData
        // column.
        std::vector<Grown> grown;
    } cases[] = {
        {"none", {}, {}},
        {"only inactive ones", {seed(5, 5, Variant(30.0), Variant(3.0), Variant(0, VT_I4))}, {}},
        {"active as 1, 2 or NULL",
         {seed(5, 5, Variant(20.0), Variant(3.0), Variant(1, VT_I4)),
          seed(15, 5, Variant(20.0), Variant(4.0), Variant(2, VT_I4)),
          seed(5, 15, Variant(20.0), Variant(5.0), Variant())},
         {{5, 5, 20.0, 50.0, 3.0}, {15, 5, 20.0, 50.0, 4.0}, {5, 15, 20.0, 50.0, 5.0}}},
        {"a NULL radius grows the seed alone; a NULL fill is none",
         {seed(5, 5, Variant(), Variant(), Variant())}, {{5, 5, 0.0, 50.0, -1.0}}},
        {"seeds outside the raster, one whose square would reach it",
         {seed(-2, 5, Variant(100.0), Variant(3.0), Variant()), seed(5, c_rows + 40, Variant(10.0), Variant(3.0), Variant())},
         {}},
        {"a NaN radius grows the seed alone", {seed(5, 5, Variant(std::nan("")), Variant(3.0), Variant())},
         {{5, 5, 0.0, 50.0, 3.0}}},
        {"a negative radius grows the seed alone", {seed(5, 5, Variant(-30.0), Variant(3.0), Variant())},
         {{5, 5, 0.0, 50.0, 3.0}}},
        {"a radius far beyond the raster grows no further than the raster",
         {seed(20, 15, Variant(1e300), Variant(9.0), Variant())}, {{20, 15, 1e6, 50.0, 9.0}}},
    };
    auto raster = Input(1);
    for (const auto& c : cases) {
        auto arguments = Arguments(raster.Get(), SeedTable(c.features, {.withIsActive = true}).Get());
        for (LONG blockSize : {16, 64})
            ExpectPainted(Grow(arguments.Get(), blockSize), Painted(1, c.grown));
    }
}

// A Bind that fails on a field keeps no field index of the feature class before it, not even of
// the fields it did not reach: the function, still bound, reads the new seeds by none of them
// (the seeds' "IsActive" 0 and fill value are not seen).
TEST_F(RegionGrowFunctionTest, ABindFailingOnAFieldKeepsNoIndexOfTheClassBefore)
{
    auto input = Input(1);
    auto function = Create<IRasterFunction>(CLSID_RegionGrowFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(input.Get(), SeedTable(SeedsAt(c_grown, 32633), {.withIsActive = true}).Get()).Get()));
    // The second seed of the list alone, with the extra inactive one taken off. Its activity is
    // then set to 0, so it would not grow if the function still looked at that column.
    std::vector<Seed> inactive = SeedsAt({c_grown[1]}, 32633);
    inactive.pop_back();
    inactive[0].isActive = Variant(0, VT_I4);
    auto rebound = Arguments(input.Get(), SeedTable(inactive, {.withIsActive = true}).Get());
    rebound->put_FillValueField(BString(L"F"));
    // Fails because the table has no field "F", after the new seeds were found. What the function
    // does next with those seeds is the subject of the test.
    ASSERT_EQ(E_INVALIDARG, function->Bind(rebound.Get()));

    ComPtr<IRaster> raster;
    // The raster of the input itself, as the function is called directly here and not through a
    // dataset that would fetch it.
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(input.Get())->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    auto block = MakeBlock(1, c_columns, c_rows, PT_UCHAR);
    // One block over the whole grid from cell (0, 0), so the picture can be compared without
    // joining blocks.
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
    const size_t count = static_cast<size_t>(c_columns) * c_rows;
    Plane plane{c_columns, c_rows, Read(block.Get(), 0, count)};
    const auto valid = Validity(block.Get(), 0, count);
    // Brings the block into the form of the reference, with invalid cells as NaN. The values
    // stored below invalid cells carry no meaning and must not be compared.
    for (size_t n = 0; n < count; ++n)
        plane.values[n] = valid[n] ? plane.values[n] : NAN;
    const Grown& seed = c_grown[1];
    // The seed grows although its row says inactive, and it spreads its own pixel value and not
    // its fill of 200: neither column is read.
    ExpectPainted({plane}, Painted(1, {{seed.column, seed.row, seed.radius, seed.threshold, -1.0}}));
}

// Seeds on complex pixels, and multipoint seeds, bind but cannot be grown; an unbound function
// reads nothing.
TEST_F(RegionGrowFunctionTest, ReadsRefuseSeedsTheyCannotGrow)
{
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(Input(1).Get())->CreateFullRaster(raster.Put()));
    const struct {
        const char* seeds;
        rstPixelType type;
        toviGeometryType shapes;
        HRESULT expected;
    } cases[] = {
        {"on complex pixels", PT_COMPLEX, toviGeometryPoint, E_NOTIMPL},
        {"of multipoints", PT_UCHAR, toviGeometryMultipoint, E_FAIL},
    };
    for (const auto& c : cases) {
        auto arguments = Arguments(Input(1, c.type).Get(), SeedTable(SeedsAt(c_grown, 32633), {.shapeType = c.shapes}).Get());
        auto function = Create<IRasterFunction>(CLSID_RegionGrowFunction);
        // Binding succeeds in both cases, so the error comes from the read that follows.
        ASSERT_EQ(S_OK, function->Bind(arguments.Get())) << c.seeds;
        // The block has the same pixel type as the input that was bound, so the complex case is
        // complex on both sides.
        auto block = MakeBlock(1, 16, 16, c.type);
        EXPECT_EQ(c.expected, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get())) << c.seeds;
        // A missing corner is reported as a null pointer, ahead of the errors that the seeds would
        // cause.
        EXPECT_EQ(E_POINTER, function->Read(nullptr, raster.Get(), block.As<IPixelBlock>().Get()));
    }
    auto unbound = Create<IRasterFunction>(CLSID_RegionGrowFunction);
    EXPECT_EQ(E_POINTER, unbound->Read(topLeft.Get(), raster.Get(), MakeBlock(1, 16, 16, PT_UCHAR).As<IPixelBlock>().Get()))
        << "before Bind";
}

namespace {

// A dataset seen through a stand-in that answers no full raster, as a dataset of another maker can.
class DatasetWithoutFullRaster final : public PlatformObject<DatasetWithoutFullRaster, IRasterDataset> {
public:
    ComPtr<IRasterDataset> inner;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IRasterDataset2) {
            *out = nullptr;
            // The out pointer is cleared first, as COM asks of a query that fails.
            return E_NOINTERFACE;
        }
        HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? inner->QueryInterface(iid, out) : hr;
    }
    HRESULT get_Format(BSTR* format) override { return inner->get_Format(format); }
    HRESULT get_SensorType(BSTR* type) override { return inner->get_SensorType(type); }
    HRESULT get_CompressionType(BSTR* type) override { return inner->get_CompressionType(type); }
    HRESULT CreateDefaultRaster(IRaster** raster) override { return inner->CreateDefaultRaster(raster); }
    HRESULT CanCopy(VARIANT_BOOL* can) override { return inner->CanCopy(can); }
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override { return inner->Copy(name, workspace, copy); }
    HRESULT OpenFromFile(LPCWSTR path) override { return inner->OpenFromFile(path); }
    HRESULT PrecalculateStats(VARIANT bands) override { return inner->PrecalculateStats(bands); }
    HRESULT get_CompleteName(BSTR* name) override { return inner->get_CompleteName(name); }
    HRESULT BasicOpenFromFile(LPCWSTR path) override { return inner->BasicOpenFromFile(path); }
};

// The raster workspace factory of a scope whose workspaces are `s_workspace` and create datasets
// without a full raster.
class WorkspacesOfDatasetsWithoutFullRaster final
    : public PlatformObject<WorkspacesOfDatasetsWithoutFullRaster, IWorkspaceFactory, IWorkspace, IRasterWorkspace2> {
public:
    // Static because the class factory makes the object itself, which leaves the test no chance to
    // hand it a workspace. The test sets it before the class is replaced and clears it afterwards.
    static inline ComPtr<IRasterWorkspace2> s_workspace;

    HRESULT OpenFromFile(BSTR, LONG, IWorkspace** workspace) override
    {
        // The object is factory and workspace at once, so opening a path returns another interface
        // of the same object. The query adds the reference that the caller will release.
        return QueryInterface(IID_IWorkspace, reinterpret_cast<void**>(workspace));
    }
    HRESULT IsWorkspace(BSTR, VARIANT_BOOL* is) override
    {
        *is = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_PathName(BSTR* path) override { return s_workspace.As<IWorkspace>()->get_PathName(path); }
    HRESULT get_Type(toviWorkspaceType* type) override { return s_workspace.As<IWorkspace>()->get_Type(type); }
    HRESULT get_WorkspaceFactory(IWorkspaceFactory** factory) override
    {
        return QueryInterface(IID_IWorkspaceFactory, reinterpret_cast<void**>(factory));
    }
    // Opened datasets are passed on as they are; only created ones are wrapped. The refusal
    // therefore meets just the dataset that the read makes for itself.
    HRESULT OpenRasterDataset(BSTR name, IRasterDataset** dataset) override { return s_workspace->OpenRasterDataset(name, dataset); }
    HRESULT CreateRasterDataset(BSTR name, BSTR format, IPoint* origin, LONG columns, LONG rows, double cellX,
                                double cellY, LONG bands, rstPixelType type, ISpatialReference* reference,
                                VARIANT_BOOL permanent, IRasterDataset** dataset) override
    {
        auto wrapped = ComPtr<DatasetWithoutFullRaster>::Adopt(new DatasetWithoutFullRaster());
        // The real workspace creates the dataset straight into the wrapper. When that fails, the
        // wrapper is released on return and the caller's pointer is left untouched.
        HRESULT hr = s_workspace->CreateRasterDataset(name, format, origin, columns, rows, cellX, cellY, bands, type,
                                                      reference, permanent, wrapped->inner.Put());
        if (FAILED(hr))
            return hr;
        *dataset = wrapped.As<IRasterDataset>().Detach();
        return S_OK;
    }
};

}  // namespace

// A block whose pixels cannot be handed on through an in-memory raster (its dataset answers no
// full raster) is reported and fails.
TEST_F(RegionGrowFunctionTest, AReadWhoseInMemoryDatasetHasNoFullRasterIsReportedAndFails)
{
    // Everything that needs the ordinary workspaces is made before the class is replaced: the
    // input file, the seeds, the binding and the raster.
    auto raster = GrowingRaster(Arguments(Input(1).Get(), SeedTable(SeedsAt(c_grown, 32633)).Get()).Get());
    WorkspacesOfDatasetsWithoutFullRaster::s_workspace = m_folder.Workspace().As<IRasterWorkspace2>();
    auto block = MakeBlock(1, 16, 16, PT_UCHAR);
    HRESULT hr = S_OK;
    std::vector<std::wstring> lines;
    {
        // The replacement lasts for these braces only, and the read is the one step done inside
        // them.
        PlatformClassReplaced<CLSID_RasterWorkspaceFactory> replaced(
            &PlatformClassFactory<WorkspacesOfDatasetsWithoutFullRaster>::GetClassObject);
        lines = CaptureDebugLines([&] { hr = raster->Read(Create<IPnt>(CLSID_Pnt).Get(), block.As<IPixelBlock>().Get()); });
    }
    // A static would otherwise hold the workspace beyond the life of the test's folder.
    WorkspacesOfDatasetsWithoutFullRaster::s_workspace.Reset();
    EXPECT_EQ(E_POINTER, hr);
    // The missing interface must be reported once, and nothing else with it.
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterDataset2, E_NOINTERFACE)}, lines);
}

// A block beside the input raster (its frame in the input holds no cell) reads as the input
// there, no pixel valid, also where a seed's square reaches past the raster's edge towards it.
TEST_F(RegionGrowFunctionTest, ABlockBesideTheInputReadsAsTheInput)
{
    ComPtr<IRaster> raster;
    auto input = Input(1);
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(input.Get())->CreateFullRaster(raster.Put()));
    // A seed in the last column, 39, with a ring of 6. Its square would run on to column 44 and so
    // into the block that starts at column 40, where there are no input cells to paint.
    const std::vector<Grown> edge = {{c_columns - 1, 3, 60.0, 50.0, 9.0}};
    auto function = Create<IRasterFunction>(CLSID_RegionGrowFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(input.Get(), SeedTable(SeedsAt(edge, 32633)).Get()).Get()));
    const struct {
        const char* where;
        double x, y;
    } blocks[] = {
        {"touching the right edge", c_columns, 0},
        {"past the right edge", c_columns + 8, 0},
        {"above and left", -20, -20},
    };
    for (const auto& b : blocks) {
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        // Cells count from the raster's upper-left corner, so 40 is the first column past the edge
        // and negative numbers lie above and to the left. None of the three blocks of 8 by 8
        // touches a cell of the input.
        topLeft->SetCoords(b.x, b.y);
        auto block = MakeBlock(1, 8, 8, PT_UCHAR);
        EXPECT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get())) << b.where;
        // All 64 cells of the block must be invalid, and the read must still succeed.
        EXPECT_EQ(std::vector<int>(64, 0), Validity(block.Get(), 0, 64)) << b.where;
    }
}

// Seeds listed in JSON travel inside the chain's file, which reopens with the same pixels.
TEST_F(RegionGrowFunctionTest, AChainSavedAsAnAfrFileReopensWithTheSamePixels)
{
    auto arguments = NewArguments();
    // The seeds are given in degrees, so their spatial reference has to survive the file as well
    // as their values.
    ASSERT_EQ(S_OK, ReadJson(arguments.Get(), L", \"SeedPoints\": " + SeedPointsJson(c_grown, 4326)));
    arguments->putref_Raster(Input(3).Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RegionGrowFunction).Get(), arguments.Get());
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"grow.afr", m_folder.Workspace().Get()));
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    // The reopened dataset is given only the path. What it paints must come from the file and the
    // input raster it refers to.
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"grow.afr").c_str()));
    ComPtr<IRaster> again;
    ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(again.Put()));
    ExpectPainted(ReadRaster(again.Get(), 16), Painted(3, c_grown));
}

namespace {

// The seeds as a JSON record set of points with the fields "Radius", "Threshold" and "Fill".
std::wstring RecordSetJson(const std::vector<Grown>& grown, LONG code)
{
    std::wostringstream json;
    json.precision(17);
    // The reference is stated once for the whole set, while a "SeedPoints" list repeats it in each
    // geometry.
    json << LR"({"geometryType": "point", "spatialReference": {"wkid": )" << code
         << LR"(}, "fields": [{"name": "Radius", "type": "Double"}, {"name": "Threshold", "type": "Double"},
                              {"name": "Fill", "type": "Double"}], "rows": [)";
    const std::vector<Seed> seeds = SeedsAt(grown, code);
    for (size_t i = 0; i < grown.size(); ++i) {
        json << (i ? L"," : L"") << LR"({"geometry": {"x": )" << seeds[i].x << L", \"y\": " << seeds[i].y
             << LR"(}, "attributes": {"Radius": )" << grown[i].radius << L", \"Threshold\": " << grown[i].threshold;
        // A seed without a fill leaves the attribute out, so the field exists in the set while
        // this row has no value for it.
        if (grown[i].fill != -1.0)
            json << L", \"Fill\": " << grown[i].fill;
        json << L"}}";
    }
    json << L"]}";
    return json.str();
}

}  // namespace

// A record set in JSON under "PointFeatureClass" is the seeds; one that does not read leaves them
// to "SeedPoints".
TEST_F(RegionGrowFunctionTest, SeedsFromAJsonRecordSet)
{
    const std::wstring names =
        LR"(, "MaxGrowthRadiusField": "Radius", "SimilarityThresholdField": "Threshold", "FillValueField": "Fill")";
    auto arguments = NewArguments();
    // The field names come with the JSON because these columns do not bear the default names that
    // "SeedPoints" uses.
    ASSERT_EQ(S_OK, ReadJson(arguments.Get(), names + L", \"PointFeatureClass\": " + RecordSetJson(c_grown, 4326)));
    arguments->putref_Raster(Input(1).Get());
    ExpectPainted(Grow(arguments.Get()), Painted(1, c_grown));

    const std::vector<Grown> one = {c_grown[1]};
    auto fallback = NewArguments();
    // The value 3 is no list of fields, so the record set cannot be read and the list behind it is
    // used. No field names are given here, so the defaults of "SeedPoints" apply.
    ASSERT_EQ(S_OK, ReadJson(fallback.Get(), LR"(, "PointFeatureClass": {"fields": 3}, "SeedPoints": )" +
                                                 SeedPointsJson(one, 32633)));
    fallback->putref_Raster(Input(1).Get());
    ExpectPainted(Grow(fallback.Get()), Painted(1, one));
}
