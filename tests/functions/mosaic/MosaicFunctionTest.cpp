// The mosaic function made by class identifier: its settings and their side effects, its stream
// form across versions, its binding to a catalog of the store (fields, extent and cell size), the
// where clause of its item query and the order of the items each mosaic method gives.
#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "interfaces/xml.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/gdb/FIDSets.h"
#include "tests/support/DebugLines.h"
#include "tests/support/FeatureClassStandIns.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Exercises the mosaic function through its COM interfaces: settings are put and read back, a
// catalog is bound, its items are searched, and the state is streamed out and in. The catalog
// fixture builds a table in the store, binds a function to it and turns a search cursor into a
// list of object ids, which is how item order is checked. Wrappers around that table refuse an
// interface, replace its fields or report a stale extent, so that single steps of Bind can be
// observed. Bind has to come before Update and before the seamline method is chosen, while Load
// may precede it.
ComPtr<IMosaicFunction3> NewMosaic() { return Create<IMosaicFunction3>(CLSID_MosaicFunction); }

// A BSTR without text may be a null pointer, from which a std::wstring cannot be built, so zero
// length is turned into an empty literal first. Null and empty therefore compare equal in these
// tests.
std::wstring Text(const BString& text) { return text.Length() ? static_cast<BSTR>(text) : L""; }

// Runs a text getter on a fresh BString. The S_OK check is an EXPECT because the function returns
// a value, and an ASSERT is allowed in void functions only; a failing getter is reported and the
// caller goes on with whatever text it left.
template <class Get>
std::wstring TextOf(Get get)
{
    BString text;
    EXPECT_EQ(S_OK, get(&text));
    return Text(text);
}

// Pastes the property onto get_, so TEXT_OF(mosaic, LockRasterID) calls mosaic->get_LockRasterID.
// The object is captured by reference and used with ->, which lets a ComPtr be passed as it is.
#define TEXT_OF(object, property) TextOf([&](BSTR* t) { return (object)->get_##property(t); })

// Serves for two kinds of pair: a place, as for the viewpoint, and a cell size in x and y, as
// ConstructQueryExpression takes it.
ComPtr<IPoint> PointAt(double x, double y)
{
    auto point = Create<IPoint>(CLSID_Point);
    point->PutCoords(x, y);
    return point;
}

// Pins the state of a function before any Bind or Load. Other tests lean on these values: a stream
// of an older version leaves the settings it lacks at the defaults checked here.
TEST(MosaicFunctionTest, NewFunctionHasTheDocumentedDefaults)
{
    auto mosaic = NewMosaic();
    VARIANT_BOOL flag = 0;
    struct FlagCase {
        HRESULT (IMosaicFunction3::*get)(VARIANT_BOOL*);
        VARIANT_BOOL expected;
    };
    // Pointers to members let one loop read flags that differ in nothing but their getter. Drawing
    // footprints, clipping to the boundary and footprints that may contain NoData start on; colour
    // correction and clipping to the footprint start off.
    for (const FlagCase& c : {FlagCase{&IMosaicFunction3::get_Ascending, VARIANT_TRUE},
                              FlagCase{&IMosaicFunction3::get_ApplyColorCorrection, VARIANT_FALSE},
                              FlagCase{&IMosaicFunction3::get_DrawFootprint, VARIANT_TRUE},
                              FlagCase{&IMosaicFunction3::get_ClipToFootprint, VARIANT_FALSE},
                              FlagCase{&IMosaicFunction3::get_ClipToBoundary, VARIANT_TRUE},
                              FlagCase{&IMosaicFunction3::get_FootprintMayContainNoData, VARIANT_TRUE}}) {
        EXPECT_EQ(S_OK, (mosaic.Get()->*c.get)(&flag));
        EXPECT_EQ(c.expected, flag);
    }
    // Each variable starts at a value other than the expected default, for example seamline
    // against none and 0 against 20. A getter that answered without writing would therefore be
    // caught.
    toviMosaicMethod method = toviMosaicSeamline;
    rstMosaicOperatorType type = MT_NONE;
    LONG count = 0, width = 0;
    double width2 = 0.0;
    toviBlendWidthUnits units = toviBlendWidthMapUnits;
    mosaic->get_MosaicMethod(&method);
    mosaic->get_MosaicOperatorType(&type);
    mosaic->get_MaxMosaicImageCount(&count);
    mosaic->get_BlendingWidth(&width);
    mosaic->get_BlendingWidth2(&width2);
    mosaic->get_BlendingWidthUnits(&units);
    EXPECT_EQ(toviMosaicNone, method);
    EXPECT_EQ(MT_FIRST, type);
    EXPECT_EQ(20, count);
    EXPECT_EQ(10, width);
    EXPECT_EQ(10.0, width2);
    EXPECT_EQ(toviBlendWidthPixels, units);
    // The flag still holds VARIANT_TRUE from the loop's last case, so VARIANT_FALSE here has to
    // come from this call.
    EXPECT_EQ(S_OK, mosaic.As<IMosaicFunctionImpl>()->get_ShowProgress(&flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    EXPECT_EQ(L"", TEXT_OF(mosaic, RasterFieldName));
    ComPtr<IMosaicOperator> none;
    EXPECT_EQ(S_OK, mosaic->get_MosaicOperator(none.Put()));
    EXPECT_FALSE(none);
    ComPtr<IPnt> visible;
    // A new function answers with a point and not with null, holding -1 in both directions. With
    // that maximum IsVisible answers S_FALSE, as the test of visibility shows.
    ASSERT_EQ(S_OK, mosaic->get_MaximumVisibleCellsize(visible.Put()));
    double x = 0.0, y = 0.0;
    visible->QueryCoords(&x, &y);
    EXPECT_EQ(-1.0, x);
    EXPECT_EQ(-1.0, y);
    // A null out pointer gets two different answers: E_POINTER from the plain getters tried here,
    // but E_INVALIDARG from the one that copies a VARIANT out. A change that unifies them would be
    // seen by callers.
    EXPECT_EQ(E_POINTER, mosaic->get_MosaicMethod(nullptr));
    EXPECT_EQ(E_INVALIDARG, mosaic->get_OrderByBaseValue(nullptr)) << "the copy's own answer";
}

// Type and object are two views of one setting. Choosing MT_MEAN makes the function create the
// operator itself, while choosing MT_FIRST drops it again, so a null operator together with
// MT_FIRST is a complete state and no error.
TEST(MosaicFunctionTest, OperatorTypeComesWithItsOperatorObject)
{
    auto mosaic = NewMosaic();
    rstMosaicOperatorType type = MT_NONE;
    ComPtr<IMosaicOperator> held;
    ASSERT_EQ(S_OK, mosaic->put_MosaicOperatorType(MT_MEAN));
    mosaic->get_MosaicOperatorType(&type);
    mosaic->get_MosaicOperator(held.Put());
    EXPECT_EQ(MT_MEAN, type);
    EXPECT_TRUE(held);
    ASSERT_EQ(S_OK, mosaic->put_MosaicOperatorType(MT_FIRST));
    mosaic->get_MosaicOperatorType(&type);
    mosaic->get_MosaicOperator(held.Put());
    EXPECT_EQ(MT_FIRST, type);
    EXPECT_FALSE(held);
    // Any object, or none, set by the caller makes the type the caller's.
    auto mean = Create<IMosaicOperator>(CLSID_MeanMosaicker);
    // The cast gives both elements the same type, without which the braced list would have no
    // single element type to deduce. The null case matters: clearing the operator does not bring
    // back MT_FIRST but leaves MT_CUSTOM with no object.
    for (IMosaicOperator* given : {mean.Get(), static_cast<IMosaicOperator*>(nullptr)}) {
        ASSERT_EQ(S_OK, mosaic->putref_MosaicOperator(given));
        mosaic->get_MosaicOperatorType(&type);
        EXPECT_EQ(MT_CUSTOM, type);
    }
}

// Several setters do not store what they are given but a normalised form, or change a second
// property as well. This test holds those side effects in place, on a function that has no
// catalog.
TEST(MosaicFunctionTest, SettingsAreStoredAsTheirOperationsSay)
{
    auto mosaic = NewMosaic();
    // Semicolons become commas and nothing else is touched: the blank before 7 stays, and the
    // comma that was there already is kept. The clause built from the list later relies on commas,
    // since the text goes between the brackets of an SQL IN.
    ASSERT_EQ(S_OK, mosaic->put_LockRasterID(BString(L"3;12; 7,9")));
    EXPECT_EQ(L"3,12, 7,9", TEXT_OF(mosaic, LockRasterID));
    LONG width = 0;
    double width2 = 0.0;
    // The two blending widths are one value seen as a double and as a LONG. The LONG is cut toward
    // zero: 7.9 reads as 7 and -7.9 as -7, where rounding down would give -8. Setting the LONG to
    // 12 sets the double to 12.0 in turn.
    for (const auto& [stored, truncated] : std::vector<std::pair<double, LONG>>{{7.9, 7}, {-7.9, -7}}) {
        mosaic->put_BlendingWidth2(stored);
        mosaic->get_BlendingWidth(&width);
        EXPECT_EQ(truncated, width);
    }
    mosaic->put_BlendingWidth(12);
    mosaic->get_BlendingWidth2(&width2);
    EXPECT_EQ(12.0, width2);
    // Null is accepted and stored as (0, 0), which is not the (-1, -1) of a new function. The
    // variables start at -1 to tell the two apart.
    ASSERT_EQ(S_OK, mosaic->put_MaximumVisibleCellsize(nullptr));
    ComPtr<IPnt> visible;
    mosaic->get_MaximumVisibleCellsize(visible.Put());
    double x = -1.0, y = -1.0;
    visible->QueryCoords(&x, &y);
    EXPECT_EQ(0.0, x);
    EXPECT_EQ(0.0, y);
    // Without a catalog there is no "SOrder" field to serve the seamline method.
    EXPECT_EQ(S_FALSE, mosaic->put_MosaicMethod(toviMosaicSeamline));
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED would miss the refusal. The
    // method read back is still none; the variable starts at the refused value to prove that.
    toviMosaicMethod method = toviMosaicSeamline;
    mosaic->get_MosaicMethod(&method);
    EXPECT_EQ(toviMosaicNone, method);
    EXPECT_EQ(S_OK, mosaic->put_MosaicMethod(toviMosaicCenter));
    LONG index = 0;
    // Without a bound catalog there is no field to point at, which is told by S_FALSE and an index
    // of -1 in place of a failure code.
    EXPECT_EQ(S_FALSE, mosaic->get_RasterFieldIndex(&index));
    EXPECT_EQ(-1, index);
}

// Both directions count: against a maximum of 10, a cell of 20 by 5 is not visible because of its
// y alone. The HRESULT carries the same answer as the flag, so the flag pointer may be null.
TEST(MosaicFunctionTest, VisibleOnlyAboveTheMaximumVisibleCellsize)
{
    struct Case {
        double maximum, x, y;
        HRESULT answer;
        VARIANT_BOOL visible;
    };
    for (const Case& c : {Case{10, 20, 20, S_OK, VARIANT_TRUE}, Case{10, 20, 5, S_FALSE, VARIANT_FALSE},
                          Case{-1, 20, 20, S_FALSE, VARIANT_FALSE}}) {
        auto mosaic = NewMosaic();
        auto maximum = Create<IPnt>(CLSID_Pnt);
        maximum->SetCoords(c.maximum, c.maximum);
        mosaic->put_MaximumVisibleCellsize(maximum.Get());
        // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, so both expected answers have
        // to be written by the call.
        VARIANT_BOOL visible = 1;
        EXPECT_EQ(c.answer, mosaic->IsVisible(c.x, c.y, &visible));
        EXPECT_EQ(c.visible, visible);
        EXPECT_EQ(c.answer, mosaic->IsVisible(c.x, c.y, nullptr));
    }
}

// An argument that is not stored is told by S_FALSE, with a usable value still written where there
// is one: 0.8 for the tolerance and MT_FIRST for the operator type. Callers may use the value
// without looking at the answer.
TEST(MosaicFunctionTest, ArgumentGettersAnswerSFalseWhileNothingIsStored)
{
    auto arguments = Create<IMosaicFunctionArguments2>(CLSID_MosaicFunctionArguments);
    double tolerance = 0.0;
    EXPECT_EQ(S_FALSE, arguments->get_CellSizeTolerance(&tolerance));
    EXPECT_EQ(0.8, tolerance);
    arguments->put_CellSizeTolerance(0.25);
    EXPECT_EQ(S_OK, arguments->get_CellSizeTolerance(&tolerance));
    EXPECT_EQ(0.25, tolerance);
    // The object arguments answer S_FALSE and NULL while unset, S_OK and the object once stored.
    using Get = HRESULT (IMosaicFunctionArguments2::*)(IUnknown**);
    using Put = HRESULT (IMosaicFunctionArguments2::*)(IUnknown*);
    struct ObjectCase {
        const char* name;
        Get get;
        Put put;
    };
    for (const ObjectCase& c : {ObjectCase{"Catalog", &IMosaicFunctionArguments2::get_Catalog,
                                           &IMosaicFunctionArguments2::putref_Catalog},
                                ObjectCase{"Boundary", &IMosaicFunctionArguments2::get_Boundary,
                                           &IMosaicFunctionArguments2::putref_Boundary},
                                ObjectCase{"Seamline", &IMosaicFunctionArguments2::get_Seamline,
                                           &IMosaicFunctionArguments2::putref_Seamline},
                                ObjectCase{"StereoTable", &IMosaicFunctionArguments2::get_StereoTable,
                                           &IMosaicFunctionArguments2::putref_StereoTable},
                                ObjectCase{"DodgingTable", &IMosaicFunctionArguments2::get_DodgingTable,
                                           &IMosaicFunctionArguments2::putref_DodgingTable}}) {
        // The pointer starts out holding an object, so finding it empty afterwards is not merely
        // its initial state.
        ComPtr<IUnknown> read = Create<IUnknown>(CLSID_Pnt);
        EXPECT_EQ(S_FALSE, (arguments.Get()->*c.get)(read.Put())) << c.name;
        EXPECT_FALSE(read) << c.name;
        // The object stored is a plain point, whatever the argument is called. The setters take it
        // with S_OK, so they check no type; an unsuitable catalog is turned down later, by Bind.
        const ComPtr<IUnknown> stored = Create<IUnknown>(CLSID_Pnt);
        ASSERT_EQ(S_OK, (arguments.Get()->*c.put)(stored.Get())) << c.name;
        EXPECT_EQ(S_OK, (arguments.Get()->*c.get)(read.Put())) << c.name;
        EXPECT_EQ(stored.Get(), read.Get()) << c.name;
    }
    auto mosaicRasters = Create<IMosaicRastersFunctionArguments>(CLSID_MosaicRastersFunctionArguments);
    ComPtr<IUnknown> rasters;
    // Starts at MT_LAST so that the MT_FIRST read below must have been written, although the
    // getter answers S_FALSE.
    rstMosaicOperatorType type = MT_LAST;
    EXPECT_EQ(S_FALSE, mosaicRasters->get_Rasters(rasters.Put()));
    EXPECT_FALSE(rasters);
    EXPECT_EQ(S_FALSE, mosaicRasters->get_MosaicType(&type));
    EXPECT_EQ(MT_FIRST, type);
    mosaicRasters->put_MosaicType(MT_MEAN);
    EXPECT_EQ(S_OK, mosaicRasters->get_MosaicType(&type));
    EXPECT_EQ(MT_MEAN, type);
    // An object that is no raster info reads back as none.
    arguments.As<IRasterFunctionArguments>()->PutValue(L"RasterInfo", Variant(Create<IUnknown>(CLSID_Pnt).Get()));
    ComPtr<IRasterInfo> info;
    EXPECT_EQ(S_OK, arguments->get_RasterInfo(info.Put()));
    EXPECT_FALSE(info);
    // Matches this class's row in the class table, where IXMLSerialize stands among the interfaces
    // it must not answer.
    ComPtr<IUnknown> answered;
    EXPECT_EQ(E_NOINTERFACE, arguments->QueryInterface(IID_IXMLSerialize, answered.PutVoid()));
}

// ---- Where clause of the item query -----------------------------------------------------------

struct ClauseCase {
    const char* sentence;
    const wchar_t* definition;
    const wchar_t* where;
    toviMosaicMethod method;
    const wchar_t* lockIds;
    // When true, the two pixel-size fields are named. When false they stay unnamed, which is what
    // keeps the range out of the clause.
    bool pixelSizeRange;
    // A negative value means that LockCellsize is not called at all, so no cap applies.
    double lockedCellsize;
    // Used for both x and y of the cell size asked for. A negative size stands for none, and the
    // clause then has no pixel-size range even though the fields are named.
    double cellsize;
    const wchar_t* expected;
    // The levels of detail of a field "LOD": -1 none set, else that many of (1, 0), (2, 1), (4, 2).
    int levels = -1;
};

class MosaicClauseTest : public testing::TestWithParam<ClauseCase> {};

// Builds the clause without any catalog, since it depends on settings alone. The lock field is
// named F in all the cases, yet F appears in a clause only under the lock-raster method.
TEST_P(MosaicClauseTest, ClauseForCellsize)
{
    const ClauseCase& c = GetParam();
    auto mosaic = NewMosaic();
    mosaic->put_DefinitionExpression(BString(c.definition));
    mosaic->put_WhereClause(BString(c.where));
    mosaic->put_MosaicMethod(c.method);
    mosaic->put_LockRasterFieldName(BString(L"F"));
    mosaic->put_LockRasterID(BString(c.lockIds));
    if (c.pixelSizeRange) {
        mosaic->put_MinCellsizeFieldName(BString(L"MinPS"));
        mosaic->put_MaxCellsizeFieldName(BString(L"MaxPS"));
    }
    if (c.lockedCellsize >= 0.0)
        mosaic->LockCellsize(c.lockedCellsize);
    if (c.levels >= 0) {
        // The levels pair a cell size with a number: 1 with 0, 2 with 1, 4 with 2. A size of 1.51
        // is 0.49 from 2 and 0.51 from 1, so level 1 is chosen. An object with no levels is given
        // as well, and then the field name alone adds nothing to the clause.
        auto levels = Create<IMosaicLODInfos>(CLSID_MosaicLODInfos);
        for (int level = 0; level < c.levels; ++level)
            levels->Add(1 << level, level);
        mosaic->put_LODFieldName(BString(L"LOD"));
        mosaic->putref_LODInfos(levels.Get());
    }
    BString clause;
    ASSERT_EQ(S_OK, mosaic->ConstructQueryExpression(PointAt(c.cellsize, c.cellsize).Get(), &clause));
    EXPECT_EQ(std::wstring(c.expected), Text(clause));
}

// Parts are bracketed only when joined, so a lone part stays as written. The lock condition comes
// first, the definition next, the pixel-size range last. The range uses the size asked for in its
// lower test and the smaller of that and the locked size in its upper one: 2 locked at 1 gives
// MinPS <= 2 AND MaxPS > 1. A lock text that is not a list of ids must never reach the SQL; it is
// replaced by 0 = 1, which selects no row, whereas an empty list merely drops the condition.
const ClauseCase c_clauses[] = {
    {"definition and where clause both", L"A", L"B", toviMosaicNone, L"", false, -1, 2, L"( A ) AND ( B )"},
    {"where clause alone", L"", L"B", toviMosaicNone, L"", false, -1, 2, L"B"},
    {"one locked id", L"", L"", toviMosaicLockRaster, L"12", false, -1, 2, L"F = 12"},
    {"locked list", L"", L"", toviMosaicLockRaster, L"12;13", false, -1, 2, L"F IN ( 12,13 )"},
    {"locked id before the definition", L"A", L"", toviMosaicLockRaster, L"12", false, -1, 2, L"( F = 12 ) AND ( A )"},
    {"empty lock list", L"A", L"", toviMosaicLockRaster, L"", false, -1, 2, L"A"},
    {"lock list that is no id list selects nothing", L"", L"", toviMosaicLockRaster, L"1) OR (1=1", false, -1, 2,
     L"0 = 1"},
    {"pixel-size range capped by the locked size", L"", L"", toviMosaicNone, L"", true, 1.0, 2.0,
     L"MinPS <= 2 AND MaxPS > 1"},
    {"pixel-size range after the base", L"A", L"", toviMosaicNone, L"", true, -1, 0.25,
     L"( A ) AND MinPS <= 0.25 AND MaxPS > 0.25"},
    {"no cell size", L"A", L"", toviMosaicNone, L"", true, -1, -1.0, L"A"},
    {"the level nearest the cell size", L"A", L"", toviMosaicNone, L"", false, -1, 1.51, L"( A ) AND LOD = 1", 3},
    {"levels that hold none select by no level", L"A", L"", toviMosaicNone, L"", false, -1, 1.51, L"A", 0},
};

// The sentence of a case becomes its test name, so sentences have to stay distinct: GoogleTest
// refuses duplicate names within a suite.
INSTANTIATE_TEST_SUITE_P(Mosaic, MosaicClauseTest, testing::ValuesIn(c_clauses),
                         [](const testing::TestParamInfo<ClauseCase>& info) { return ParamName(info.param.sentence); });

// ---- A catalog in the store -------------------------------------------------------------------

// A catalog of rectangular footprints in UTM 32N.
class MosaicCatalogTest : public testing::Test {
protected:
    // The qualified call below reaches the free function of the same name, which this member
    // hides. The spatial reference is kept because search windows have to be given in it. An
    // ASSERT that fails here leaves only this helper, not the test that called it.
    void MakeCatalog(const std::vector<CatalogItem>& items, bool withPath = true)
    {
        m_reference = SpatialReferenceOf(32632);
        m_catalog = ::MakeCatalog(items, m_reference.Get(), withPath);
        ASSERT_TRUE(m_catalog);
    }

    ComPtr<IMosaicFunctionArguments2> Arguments() { return MosaicArguments(m_catalog.Get(), PT_UCHAR); }

    // A failed Bind is reported but does not stop the test, as this function returns a value.
    // Tests that expect Bind to fail call it themselves instead.
    ComPtr<IMosaicFunction3> BoundMosaic()
    {
        auto mosaic = NewMosaic();
        EXPECT_EQ(S_OK, mosaic.As<IRasterFunction>()->Bind(Arguments().Get()));
        return mosaic;
    }

    // Returns object ids in the order the cursor delivers them, which is the mosaic's order for
    // the window. A failed search is reported and yields an empty list.
    std::vector<LONG> Order(IMosaicFunction3* mosaic, const WKSEnvelope& window)
    {
        auto filter = Create<ISpatialFilter>(CLSID_SpatialFilter);
        auto envelope = Create<IEnvelope>(CLSID_Envelope);
        envelope->PutCoords(window.XMin, window.YMin, window.XMax, window.YMax);
        // The window's numbers mean something only in a spatial reference, so the catalog's own is
        // attached before the geometry goes into the filter.
        envelope.As<IGeometry>()->putref_SpatialReference(m_reference.Get());
        filter->putref_Geometry(envelope.As<IGeometry>().Get());
        filter->put_SpatialRel(1);
        ComPtr<ICursor> rows;
        EXPECT_EQ(S_OK, mosaic->Search(filter.Get(), nullptr, rows.Put()));
        std::vector<LONG> oids;
        ComPtr<IRow> row;
        // The loop ends at the first answer other than S_OK, which covers both the end of the rows
        // and an error. An id that could not be read would stay -1 and break the comparison.
        while (rows && rows->NextRow(row.Put()) == S_OK) {
            LONG oid = -1;
            row->get_OID(&oid);
            oids.push_back(oid);
        }
        return oids;
    }

    // The extent of footprints spanning 0 .. 10.5 by 0 .. 10.1, made whole cells of 1 m.
    static void ExpectWholeCellsOfTheFootprints(IEnvelope* extent)
    {
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
        // The upper-left corner (0, 10.1) is the anchor. Eleven columns of 1 m reach right to 11,
        // past the footprints' 10.5, while ten rows reach down to 10.1 - 10 = 0.1, short of the
        // footprints' 0.
        EXPECT_DOUBLE_EQ(0.0, xMin);
        EXPECT_DOUBLE_EQ(11.0, xMax);
        // The catalog's extent comes from its spatial index, which holds bounds a little outward.
        EXPECT_NEAR(0.1, yMin, 1e-6);
        EXPECT_NEAR(10.1, yMax, 1e-6);
    }

    ComPtr<ISpatialReference> m_reference;
    ComPtr<ITable> m_catalog;
};

TEST_F(MosaicCatalogTest, BindReadsTheSchemaAndSnapsTheCatalogExtentToWholeCells)
{
    // Footprints spanning 0 .. 10.5 by 0 .. 10.1 at 1 m: 10.5 + 0.8 gives 11 columns, 10.1 + 0.8
    // gives 10 rows, the upper-left corner staying.
    MakeCatalog({{{0, 0, 6, 10.1}, 1.0, 0, L"a"}, {{4, 2, 10.5, 8}, 2.0, 0, L"b"}});
    // No item opens: without a sample the catalog's "LowPS" decides no cell size, and a
    // description that leaves it open is invalid.
    auto undecided = BoundMosaic();
    // Starts as VARIANT_TRUE so that the undecided binding has to write VARIANT_FALSE. Bind itself
    // answered S_OK, so validity must be asked for separately.
    VARIANT_BOOL valid = VARIANT_TRUE;
    undecided.As<IRasterFunction>()->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    auto mosaic = NewMosaic();
    // These arguments carry a cell size of 1 m, which decides what the catalog alone could not.
    // The fixture's own Arguments leave it open.
    ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->Bind(ClientMosaicArguments(m_catalog.Get(), m_reference.Get(), 1.0).Get()));
    mosaic.As<IRasterFunction>()->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);
    // The field names were not set by the test: Bind found them in the catalog's schema, and the
    // lock field is the table's object id field.
    EXPECT_EQ(L"Path", TEXT_OF(mosaic, RasterFieldName));
    EXPECT_EQ(L"LowPS", TEXT_OF(mosaic, CellsizeFieldName));
    EXPECT_EQ(L"MinPS", TEXT_OF(mosaic, MinCellsizeFieldName));
    EXPECT_EQ(L"OBJECTID", TEXT_OF(mosaic, LockRasterFieldName));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->get_RasterInfo(info.Put()));
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, info->get_Extent(extent.Put()));
    ExpectWholeCellsOfTheFootprints(extent.Get());
    LONG width = 0, height = 0;
    info->get_Width(&width);
    info->get_Height(&height);
    EXPECT_EQ(11, width);
    EXPECT_EQ(10, height);
    // The default maximum visible cell size is four cells.
    VARIANT_BOOL visible = VARIANT_FALSE;
    // The comparison is strict. With cells of 1 m the limit is 4, so a cell size of exactly 4.0 is
    // not visible and 4.5 is.
    EXPECT_EQ(S_FALSE, mosaic->IsVisible(4.0, 4.0, &visible));
    EXPECT_EQ(S_OK, mosaic->IsVisible(4.5, 4.5, &visible));
}

// A catalog of the store whose extent, as a feature class that does not keep it current, is
// empty until it is brought up to date; what else is asked of it goes to the store's catalog.
class StaleExtentCatalog final
    : public ForwardingFeatureClass<StaleExtentCatalog, IGeoDataset, IFeatureClassManage> {
public:
    // With current true the store's extent is reported from the start. Otherwise the extent stays
    // empty until UpdateExtent has answered S_OK, and updateAnswer fixes whether it ever does.
    StaleExtentCatalog(ITable* store, bool current, HRESULT updateAnswer)
        : ForwardingFeatureClass(store), m_current(current), m_updateAnswer(updateAnswer)
    {
    }

    // Interfaces this class lacks are taken from the store's table. A pointer obtained that way
    // belongs to the store, so queries made through it no longer pass through this wrapper and do
    // not see its stale extent.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        const HRESULT hr = ForwardingFeatureClass::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? m_store->QueryInterface(iid, out) : hr;
    }

    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        return QueryTo<IGeoDataset>(m_store.Get())->get_SpatialReference(reference);
    }
    // The stale state is not an error: a new, empty envelope is handed to the caller with S_OK.
    // Emptiness is the one sign by which the mosaic can tell that an update is needed.
    HRESULT get_Extent(IEnvelope** extent) override
    {
        if (m_current)
            return QueryTo<IGeoDataset>(m_store.Get())->get_Extent(extent);
        *extent = Create<IEnvelope>(CLSID_Envelope).Detach();
        return S_OK;
    }
    // Counts the call before anything else, so attempts that fail are counted too. Once the extent
    // is current it stays so, whatever later calls answer.
    HRESULT UpdateExtent() override
    {
        ++updates;
        m_current = m_current || m_updateAnswer == S_OK;
        return m_updateAnswer;
    }

    int updates = 0;

private:
    bool m_current;
    HRESULT m_updateAnswer;
};

// The extent of a catalog that reports an empty one is brought up to date once, and the catalog
// is asked again only when the update answers S_OK.
TEST_F(MosaicCatalogTest, AnEmptyCatalogExtentIsBroughtUpToDateBeforeItIsTaken)
{
    MakeCatalog({{{0, 0, 6, 10.1}, 1.0, 0, L"a"}, {{4, 2, 10.5, 8}, 2.0, 0, L"b"}});
    struct Case {
        bool current;
        HRESULT updateAnswer;
        int updates;
        VARIANT_BOOL valid;
    };
    // The first case would fail its update, but none is asked for because the extent is there
    // already, so the count stays 0. S_FALSE is handled like E_FAIL: although it is a success
    // code, it does not promise a fresh extent.
    for (const Case& c : {Case{true, E_FAIL, 0, VARIANT_TRUE}, Case{false, S_OK, 1, VARIANT_TRUE},
                          Case{false, S_FALSE, 1, VARIANT_FALSE}, Case{false, E_FAIL, 1, VARIANT_FALSE}}) {
        ComPtr<ITable> catalog;
        ASSERT_EQ(S_OK, StaleExtentCatalog::CreateInstance(IID_ITable, catalog.PutVoid(), m_catalog.Get(), c.current,
                                                           c.updateAnswer));
        auto mosaic = NewMosaic();
        // Bind succeeds in all four cases. A catalog that cannot supply its extent shows only as a
        // function that is not valid and an extent that is empty.
        ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->Bind(
                            ClientMosaicArguments(catalog.Get(), m_reference.Get(), 1.0).Get()));
        // The downcast holds because CreateInstance was asked for ITable, which the wrapper
        // implements itself. An interface forwarded to the store could not be cast back this way.
        EXPECT_EQ(c.updates, static_cast<StaleExtentCatalog*>(catalog.Get())->updates) << c.updateAnswer;
        VARIANT_BOOL valid = VARIANT_FALSE;
        mosaic.As<IRasterFunction>()->get_Valid(&valid);
        EXPECT_EQ(c.valid, valid) << c.updateAnswer;
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->get_RasterInfo(info.Put()));
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        ASSERT_TRUE(extent);
        VARIANT_BOOL empty = VARIANT_FALSE;
        extent->get_IsEmpty(&empty);
        EXPECT_EQ(c.valid ? VARIANT_FALSE : VARIANT_TRUE, empty) << c.updateAnswer;
        if (c.valid)
            ExpectWholeCellsOfTheFootprints(extent.Get());
    }
}

// Three things are refused with the same E_INVALIDARG: a table made without the raster path field,
// a null argument, and an object that is no argument object at all.
TEST_F(MosaicCatalogTest, BindRefusesWhatIsNoCatalogOfRasters)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}}, false);
    auto mosaic = NewMosaic();
    EXPECT_EQ(E_INVALIDARG, mosaic.As<IRasterFunction>()->Bind(Arguments().Get()));
    EXPECT_EQ(E_INVALIDARG, mosaic.As<IRasterFunction>()->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, mosaic.As<IRasterFunction>()->Bind(Create<IUnknown>(CLSID_Pnt).Get()));
    // None of the binds above succeeded, so there is nothing to bring up to date. That is reported
    // as E_PENDING, apart from the E_INVALIDARG of a bad argument.
    EXPECT_EQ(E_PENDING, mosaic.As<IRasterFunction>()->Update());
}

// What a raster catalog answers when asked for the name of its raster field.
struct RasterFieldAnswer {
    HRESULT answer;
    const wchar_t* name;
};

// A catalog table of another maker that lacks one interface: its table operations and other
// interfaces are those of the table it wraps, the refused one it does not answer.
// Given fields, it lists them in place of the table's own; given a raster field answer, it is a
// raster catalog that answers so.
class CatalogRefusing final : public PlatformObject<CatalogRefusing, ITable, IRasterCatalog> {
public:
    // Each parameter switches one deviation on. IID_NULL refuses no real interface, null fields
    // leave the table's own list in place, and no raster field answer means that the object denies
    // being a raster catalog.
    CatalogRefusing(ITable* inner, REFIID refused, IFields* fields = nullptr,
                    std::optional<RasterFieldAnswer> rasterField = std::nullopt)
        : m_inner(inner), m_refused(refused), m_fields(fields), m_rasterField(rasterField)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // The refusal has to come before both lookups below. The base class would answer
        // IRasterCatalog, since this class implements it, and the wrapped table could supply the
        // refused interface. A null out pointer is left for the base class to deal with.
        if (out && (iid == m_refused || (iid == IID_IRasterCatalog && !m_rasterField))) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        const HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? m_inner->QueryInterface(iid, out) : hr;
    }
    // Reads the optional without testing it. That holds because QueryInterface gives out
    // IRasterCatalog only when the answer is present. The name is written even with a failing
    // answer, so the mosaic has to go by the HRESULT and not by the text.
    HRESULT get_RasterFieldName(BSTR* name) override
    {
        *name = SysAllocString(m_rasterField->name);
        return m_rasterField->answer;
    }
    HRESULT FindField(BSTR name, LONG* index) override { return m_inner->FindField(name, index); }
    HRESULT get_Fields(IFields** fields) override
    {
        return m_fields ? GetOutObject(m_fields, fields) : m_inner->get_Fields(fields);
    }
    HRESULT get_HasOID(VARIANT_BOOL* has) override { return m_inner->get_HasOID(has); }
    HRESULT get_OIDFieldName(BSTR* name) override { return m_inner->get_OIDFieldName(name); }
    HRESULT GetRow(LONG id, IRow** row) override { return m_inner->GetRow(id, row); }
    HRESULT GetRows(VARIANT ids, VARIANT_BOOL recycling, ICursor** cursor) override
    {
        return m_inner->GetRows(ids, recycling, cursor);
    }
    HRESULT RowCount(IQueryFilter* filter, LONG* count) override { return m_inner->RowCount(filter, count); }
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override
    {
        return m_inner->Search(filter, recycling, cursor);
    }
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override
    {
        return m_inner->Update(filter, recycling, cursor);
    }

private:
    ComPtr<ITable> m_inner;
    // Held by value, because REFIID is a reference and the argument need not outlive the
    // constructor.
    const IID m_refused;
    ComPtr<IFields> m_fields;
    std::optional<RasterFieldAnswer> m_rasterField;
};

// A raster catalog's own name for its raster field is taken whenever it gives one with S_OK, an
// empty name too; otherwise the catalog's "Path" serves.
TEST_F(MosaicCatalogTest, ARasterCatalogsOwnRasterFieldNameIsTakenWheneverItIsGiven)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}});
    struct Case {
        RasterFieldAnswer given;
        const wchar_t* taken;
    };
    // S_FALSE comes with the name Raster and is still passed over, which shows that S_OK itself is
    // required and success in general is not enough. The empty name given with S_OK is kept as
    // empty, and Bind still succeeds.
    for (const Case& c : {Case{{S_OK, L"Raster"}, L"Raster"}, Case{{S_OK, L""}, L""},
                          Case{{S_FALSE, L"Raster"}, L"Path"}, Case{{E_FAIL, L"Raster"}, L"Path"}}) {
        auto catalog = ComPtr<ITable>::Adopt(new CatalogRefusing(m_catalog.Get(), IID_NULL, nullptr, c.given));
        auto mosaic = NewMosaic();
        EXPECT_EQ(S_OK, mosaic.As<IRasterFunction>()->Bind(
                            ClientMosaicArguments(catalog.Get(), m_reference.Get(), 1.0).Get()));
        EXPECT_EQ(c.taken, TEXT_OF(mosaic, RasterFieldName)) << c.given.answer << " " << c.given.name;
    }
}

// Asked for its finest cell size, a catalog that is no dataset has no workspace to query: the
// query says which interface it lacked, and the item decides the cell size.
TEST(MosaicFunctionTest, ACatalogWithoutDatasetIdentitySaysSoWhenItsCellSizeIsAsked)
{
    // The file has 10 by 10 cells of 10 m from (300000, 4000000), so it fills its footprint up to
    // (300100, 4000100) exactly. The cell size expected at the end is the file's 10.
    TestFolder folder;
    WriteGeoTiff(folder, {L"item.tif", 10, 10, 1, PT_UCHAR, 300000, 4000000, 10, std::nullopt,
                          [](LONG, LONG, LONG) { return 1.0; }});
    CatalogItem item{{300000, 4000000, 300100, 4000100}, 10.0};
    item.path = folder.File(L"item.tif");
    const ComPtr<ITable> store = MakeCatalog({item}, SpatialReferenceOf(32633).Get());
    // The store's table is a dataset; only the wrapper denies it. All the rest of the catalog
    // works, so the binding can go on after the failed query.
    auto catalog = ComPtr<ITable>::Adopt(new CatalogRefusing(store.Get(), IID_IDataset));
    auto mosaic = NewMosaic();
    HRESULT bound = E_FAIL;
    // The lambda runs inside the capture, so the result has to leave it through bound. That starts
    // at E_FAIL and cannot pass for success if the call is not made.
    const auto lines = CaptureDebugLines(
        [&] { bound = mosaic.As<IRasterFunction>()->Bind(MosaicArguments(catalog.Get()).Get()); });
    ASSERT_EQ(S_OK, bound);
    // Looks for one line among those captured and does not compare the whole list, so that other
    // messages written during Bind do not break the test.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), QueryFailedLine(IID_IDataset, E_NOINTERFACE)));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->get_RasterInfo(info.Put()));
    ComPtr<IPnt> cell;
    ASSERT_EQ(S_OK, info->get_CellSize(cell.Put()));
    double x = 0, y = 0;
    cell->QueryCoords(&x, &y);
    EXPECT_EQ(10.0, x);
    EXPECT_EQ(10.0, y);
}

// The table's fields, its shape field without a geometry definition.
ComPtr<IFields> FieldsWithoutGeometryDefinition(ITable* table)
{
    // Makes a new field list in which fields of other types are the table's own objects, while the
    // shape field is replaced by a bare one. The table itself is not changed, and the order of the
    // fields is kept, so indexes still fit.
    ComPtr<IFields> fields;
    EXPECT_EQ(S_OK, table->get_Fields(fields.Put()));
    auto edited = Create<IFieldsEdit>(CLSID_Fields);
    LONG count = 0;
    fields->get_FieldCount(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        fields->get_Field(i, field.Put());
        toviFieldType type = toviFieldTypeInteger;
        field->get_Type(&type);
        if (type == toviFieldTypeGeometry) {
            BString name;
            field->get_Name(&name);
            // Only the name and the type are carried over. The field is thus still found as the
            // geometry field, but asking it for its geometry definition yields nothing.
            auto bare = Create<IFieldEdit>(CLSID_Field);
            bare->put_Name(name);
            bare->put_Type(type);
            field = bare.As<IField>();
        }
        edited->AddField(field.Get());
    }
    return edited.As<IFields>();
}

// A catalog table that is no feature class has no shape field to read, and a shape field
// without a geometry definition no spatial reference: the bind fails at the query, which says
// which interface was missing.
TEST(MosaicFunctionTest, ACatalogWithoutShapeDefinitionFailsTheBindAtTheQuery)
{
    const ComPtr<ITable> store = MakeCatalog({CatalogItem{{0, 0, 10, 10}, 1.0}}, SpatialReferenceOf(32633).Get());
    struct Case {
        ComPtr<ITable> catalog;
        IID missing;
        HRESULT reported;
    };
    // The two failures differ in kind. A table that refuses IFeatureClass is a real object
    // answering E_NOINTERFACE, whereas the missing geometry definition is a null pointer, for
    // which the query reports E_POINTER. Bind returns E_POINTER in both cases, so only the debug
    // line tells them apart.
    for (const Case& c :
         {Case{ComPtr<ITable>::Adopt(new CatalogRefusing(store.Get(), IID_IFeatureClass)), IID_IFeatureClass,
               E_NOINTERFACE},
          Case{ComPtr<ITable>::Adopt(
                   new CatalogRefusing(store.Get(), IID_NULL, FieldsWithoutGeometryDefinition(store.Get()).Get())),
               IID_IGeometryDef, E_POINTER}}) {
        HRESULT bound = S_OK;
        const auto lines = CaptureDebugLines(
            [&] { bound = NewMosaic().As<IRasterFunction>()->Bind(MosaicArguments(c.catalog.Get()).Get()); });
        EXPECT_EQ(E_POINTER, bound);
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), QueryFailedLine(c.missing, c.reported)))
            << testing::PrintToString(lines);
    }
}

// The description is changed in place and not put back, so the test relies on get_RasterInfo
// handing out the arguments' own object. A cell size is set as well, leaving the infinite right
// edge as the thing that is wrong.
TEST_F(MosaicCatalogTest, AnExtentThatIsNotFiniteFailsTheBind)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}});
    auto arguments = Arguments();
    ComPtr<IRasterInfo> info;
    arguments->get_RasterInfo(info.Put());
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(0, 0, HUGE_VAL, 10);
    info->put_Extent(extent.Get());
    auto cell = Create<IPnt>(CLSID_Pnt);
    cell->SetCoords(1, 1);
    info->put_CellSize(cell.Get());
    EXPECT_EQ(E_FAIL, NewMosaic().As<IRasterFunction>()->Bind(arguments.Get()));
}

// The output's spatial reference is that of the arguments' transformation, else the catalog's: a
// native spatial reference alone decides nothing.
TEST_F(MosaicCatalogTest, TheOutputTakesTheTransformationsSpatialReferenceElseTheCatalogs)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}});
    struct Case {  // EPSG codes, 0 for none
        LONG transformation;
        LONG native;
        LONG output;
    };
    // The second case is the telling one: a native reference of 4326 without a transformation
    // still gives the catalog's 32632. In the last case both are set and the transformation's
    // 32633 wins.
    for (const Case& c : {Case{0, 0, 32632}, Case{0, 4326, 32632}, Case{4326, 0, 4326}, Case{32633, 4326, 32633}}) {
        auto arguments = Arguments();
        ComPtr<IRasterInfo> preset;
        arguments->get_RasterInfo(preset.Put());
        if (c.transformation)
            preset->putref_GeodataXform(TransformationIn(SpatialReferenceOf(c.transformation).Get()).Get());
        if (c.native)
            preset->putref_NativeSpatialReference(SpatialReferenceOf(c.native).Get());
        auto mosaic = NewMosaic();
        ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->Bind(arguments.Get()));
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->get_RasterInfo(info.Put()));
        ComPtr<ISpatialReference> output;
        // The result is read from the same property that the preset filled, so a preset merely
        // passed through would show as 4326 in the second and the fourth case.
        info->get_NativeSpatialReference(output.Put());
        ASSERT_TRUE(output);
        LONG code = 0;
        output->get_FactoryCode(&code);
        EXPECT_EQ(c.output, code) << c.transformation << " " << c.native;
    }
}

// A transformation of a caller's that has no stream form.
class TransientTransformation final : public PlatformObject<TransientTransformation, IGeodataXform> {
public:
    // Answers S_OK with no reference at all. The transforming calls below succeed too and leave
    // their input untouched, so the one thing this object lacks is a stream form.
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        *reference = nullptr;
        return S_OK;
    }
    HRESULT putref_SpatialReference(ISpatialReference*) override { return S_OK; }
    HRESULT Transform(toviTransformDirection, LONG, WKSPoint*) override { return S_OK; }
    HRESULT TransformEnvelope(toviTransformDirection, IEnvelope*) override { return S_OK; }
    HRESULT TransformCellsize(toviTransformDirection, double*, double*, IEnvelope*) override { return S_OK; }
};

// An output description that cannot be copied (its transformation has no stream form) leaves the
// function without one: the bind reads the catalog's fields, then says which object it lacked
// and fails.
TEST_F(MosaicCatalogTest, AnOutputDescriptionThatCannotBeCopiedFailsTheBindAfterTheFields)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}});
    auto arguments = Arguments();
    ComPtr<IRasterInfo> preset;
    arguments->get_RasterInfo(preset.Put());
    preset->putref_GeodataXform(ComPtr<IGeodataXform>::Adopt(new TransientTransformation()).Get());
    auto mosaic = NewMosaic();
    HRESULT bound = S_OK;
    const auto lines = CaptureDebugLines([&] { bound = mosaic.As<IRasterFunction>()->Bind(arguments.Get()); });
    // The copy that failed left a null description. The later query for IRasterInfo on it is what
    // fails and sets the answer, hence E_POINTER and not a streaming error.
    EXPECT_EQ(E_POINTER, bound);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), QueryFailedLine(IID_IRasterInfo, E_POINTER)));
    // The field names are already in place although Bind failed. A failed Bind therefore does not
    // restore the function to its earlier state.
    EXPECT_EQ(L"Path", TEXT_OF(mosaic, RasterFieldName));
    EXPECT_EQ(L"LowPS", TEXT_OF(mosaic, CellsizeFieldName));
}

// The footprint centres are (5, 5), (10, 5), (13, 5) and (17, 5), and the window touches all four.
// For the centre method the squared distances to (11, 4) are 37, 2, 5 and 37: item 2 leads, items
// 1 and 4 tie and keep their table order, and item 3 comes last despite its 5 because its z-order
// is higher. For the north-west method the squared distances to (0, 10) are 50, 125, 194 and 314,
// again with item 3 moved to the end.
TEST_F(MosaicCatalogTest, MethodsOrderTheItemsOfAWindow)
{
    // Items 1 to 4 along x; item 3 has the highest z-order and item 4 the finest cells.
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"},
                 {{5, 0, 15, 10}, 1.0, 0, L"b"},
                 {{8, 0, 18, 10}, 1.0, 1, L"c"},
                 {{12, 0, 22, 10}, 1.0, 0, L"d"}});
    const WKSEnvelope window{9, 2, 13, 6};  // centre (11, 4)
    struct Case {
        toviMosaicMethod method;
        const wchar_t* lockIds;
        std::vector<LONG> order;
        VARIANT_BOOL ascending = VARIANT_TRUE;
    };
    for (const Case& c : {Case{toviMosaicNone, L"", {1, 2, 3, 4}},
                          // z-order first (smaller first), then distance of the centre to (11, 4).
                          Case{toviMosaicCenter, L"", {2, 1, 4, 3}},
                          // the item centre nearest the mosaic's upper-left corner (0, 10).
                          Case{toviMosaicNorthWest, L"", {1, 2, 4, 3}},
                          // the listed items alone, in list order.
                          Case{toviMosaicLockRaster, L"3,1", {3, 1}},
                          // the list's order whichever way the other methods sort.
                          Case{toviMosaicLockRaster, L"3,1", {3, 1}, VARIANT_FALSE}}) {
        // A new function is made for each case, so no method, lock list or direction carries over.
        // Bind comes first, and the settings then apply to the next search without another Bind.
        auto mosaic = BoundMosaic();
        ASSERT_EQ(S_OK, mosaic->put_MosaicMethod(c.method));
        mosaic->put_LockRasterID(BString(c.lockIds));
        mosaic->put_Ascending(c.ascending);
        EXPECT_EQ(c.order, Order(mosaic.Get(), window)) << c.method << " ascending " << c.ascending;
    }
}

// The search works on a copy of the caller's filter, which keeps its where clause; a filter that
// cannot be copied is refused.
TEST_F(MosaicCatalogTest, SearchLeavesTheCallersFilterAsItWas)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}, {{5, 0, 15, 10}, 1.0, 0, L"b"}});
    auto mosaic = BoundMosaic();
    // The definition excludes item 1 and the caller's clause excludes nothing, so finding item 2
    // alone shows that the two conditions were joined.
    mosaic->put_DefinitionExpression(BString(L"Tag <> 'a'"));
    auto filter = Create<IQueryFilter>(CLSID_QueryFilter);
    filter->put_WhereClause(BString(L"OBJECTID > 0"));
    ComPtr<ICursor> rows;
    ASSERT_EQ(S_OK, mosaic->Search(filter.Get(), nullptr, rows.Put()));
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, rows->NextRow(row.Put()));
    LONG oid = -1;
    row->get_OID(&oid);
    EXPECT_EQ(2, oid);
    EXPECT_NE(S_OK, rows->NextRow(row.Put()));
    BString where;
    // Had the search written the joined clause into the caller's filter, a second search with the
    // same filter would carry the definition twice.
    filter->get_WhereClause(&where);
    EXPECT_EQ(L"OBJECTID > 0", Text(where));
    // A filter of no IClone.
    struct Bare : IQueryFilter {
        HRESULT QueryInterface(REFIID iid, void** out) override
        {
            *out = iid == IID_IUnknown || iid == IID_IQueryFilter ? this : nullptr;
            return *out ? S_OK : E_NOINTERFACE;
        }
        // The object lives on the stack, so the counts are constants and Release destroys nothing.
        // It has to outlive the search that uses it.
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        HRESULT get_WhereClause(BSTR* clause) override { return SysAllocated(clause); }
        HRESULT put_WhereClause(BSTR) override { return S_OK; }
        HRESULT get_SubFields(BSTR* fields) override { return SysAllocated(fields); }
        HRESULT put_SubFields(BSTR) override { return S_OK; }
        HRESULT AddField(BSTR) override { return S_OK; }
        static HRESULT SysAllocated(BSTR* text)
        {
            *text = SysAllocString(L"");
            return S_OK;
        }
    } bare;
    EXPECT_EQ(E_INVALIDARG, mosaic->Search(&bare, nullptr, rows.Put()));
}

// A caller's set of ids that offers nothing more than reading them.
struct PlainIds : IFIDSet {
    // Offers only IUnknown and IFIDSet, so the search cannot ask this set to intersect itself with
    // another and has to walk the ids instead.
    explicit PlainIds(std::vector<LONG> held) : ids(std::move(held)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = iid == IID_IUnknown || iid == IID_IFIDSet ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Add(LONG) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG* count) override
    {
        *count = static_cast<LONG>(ids.size());
        return S_OK;
    }
    // The reading position belongs to the set and not to the reader, so a new pass has to start
    // with Reset or it resumes where the last one stopped.
    HRESULT Reset() override
    {
        next = 0;
        return S_OK;
    }
    // Past the last id it writes -1 and answers S_FALSE, and it goes on doing so until Reset. The
    // ids held have to be non-negative, as a negative one would look like the end.
    HRESULT Next(LONG* id) override
    {
        *id = next < ids.size() ? ids[next++] : -1;
        return *id < 0 ? S_FALSE : S_OK;
    }
    std::vector<LONG> ids;
    size_t next = 0;
};

// A filter whose copy, the one the search goes on with, shows the ids the catalog is asked for.
struct IdsFilter : IQueryFilter, IQueryFilterFIDSet, IClone {
    // Each interface is a separate base with its own pointer value, so the casts cannot be left
    // out. IUnknown is reached by way of IQueryFilter, since three bases make a direct conversion
    // ambiguous.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IQueryFilter)
            *out = static_cast<IQueryFilter*>(this);
        else if (iid == IID_IQueryFilterFIDSet)
            *out = static_cast<IQueryFilterFIDSet*>(this);
        else
            *out = iid == IID_IClone ? static_cast<IClone*>(this) : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Nothing here is counted: the original lives on the test's stack and its copy belongs to the
    // original. Pointers handed out stay usable only as long as the original filter lives.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT get_WhereClause(BSTR* clause) override
    {
        *clause = SysAllocString(where);
        return S_OK;
    }
    HRESULT put_WhereClause(BSTR clause) override
    {
        where = BString(clause);
        return S_OK;
    }
    HRESULT get_SubFields(BSTR* fields) override
    {
        *fields = SysAllocString(L"*");
        return S_OK;
    }
    HRESULT put_SubFields(BSTR) override { return S_OK; }
    HRESULT AddField(BSTR) override { return S_OK; }
    // A filter without ids answers S_OK with a null set, so the caller has to test the pointer. A
    // set that exists is given with a reference the caller must release.
    HRESULT get_FIDSet(IFIDSet** out) override
    {
        if ((*out = ids.Get()))
            ids->AddRef();
        return S_OK;
    }
    // The set is stored even when a refusal is answered. What counts for the caller is the
    // HRESULT, which the search has to pass on.
    HRESULT putref_FIDSet(IFIDSet* held) override
    {
        ids = ComPtr<IFIDSet>(held);
        return refusal;
    }
    // The copy stays owned by this filter, which is how the test can look into it after the
    // search. Cloning again would destroy the earlier copy. The refusal is copied too, because the
    // limits are put on the copy and not on the original.
    HRESULT Clone(IClone** out) override
    {
        copy = std::make_unique<IdsFilter>();
        copy->ids = ids;
        copy->refusal = refusal;
        *out = copy.get();
        return S_OK;
    }
    HRESULT Assign(IClone*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsIdentical(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }

    BString where;
    ComPtr<IFIDSet> ids;
    HRESULT refusal = S_OK;  // what taking a set answers
    std::unique_ptr<IdsFilter> copy;
};

// The search keeps the ids of the caller's filter that the definition's and the function's sets
// hold too, in the order of the caller's set, whether or not that set can intersect itself.
TEST_F(MosaicCatalogTest, SearchLimitsTheFiltersIdsInTheirOrder)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"},
                 {{0, 0, 10, 10}, 1.0, 0, L"b"},
                 {{0, 0, 10, 10}, 1.0, 0, L"c"},
                 {{0, 0, 10, 10}, 1.0, 0, L"d"}});
    // One object serves as the filter's set in the last case, and it is declared before the cases
    // so that it outlives the pointers to it.
    PlainIds plain({4, 2, 3});
    const struct {
        const char* says;
        ComPtr<IFIDSet> filterIds;
        std::vector<LONG> definition, fids, searched;
    } cases[] = {
        {"the definition's ids", FIDSetOf({4, 2, 3}), {3, 4}, {}, {4, 3}},
        {"the definition's and the function's", FIDSetOf({4, 2, 3}), {3, 4, 1}, {1, 3}, {3}},
        {"a filter without ids", nullptr, {3, 4}, {}, {3, 4}},
        {"a caller's set that cannot intersect", ComPtr<IFIDSet>(&plain), {3, 4}, {}, {4, 3}},
    };
    // Worked through for the second case: of 4, 2, 3 the definition's 3, 4, 1 keeps 4 and 3, and
    // the function's 1, 3 then keeps 3 alone. In the first case the result is 4, 3 and not 3, 4,
    // since the caller's order is kept. With no ids in the filter, the definition's set is used as
    // it stands.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto mosaic = BoundMosaic();
        ASSERT_EQ(S_OK, mosaic->putref_DefinitionFIDs(FIDSetOf(c.definition).Get()));
        // An empty list in a case means that the function gets no set of its own, which is not the
        // same as giving it an empty one.
        if (!c.fids.empty()) {
            ASSERT_EQ(S_OK, mosaic->putref_FIDs(FIDSetOf(c.fids).Get()));
        }
        IdsFilter filter;
        filter.ids = c.filterIds;
        ComPtr<ICursor> rows;
        ASSERT_EQ(S_OK, mosaic->Search(&filter, nullptr, rows.Put()));
        // A missing copy would mean that the search went on with the caller's own filter. The test
        // stops here then, as the next line reads the copy's ids.
        ASSERT_TRUE(filter.copy && filter.copy->ids);
        EXPECT_EQ(c.searched, IdsOf(filter.copy->ids.Get()));
        std::vector<LONG> found;
        ComPtr<IRow> row;
        while (rows->NextRow(row.Put()) == S_OK) {
            LONG oid = -1;
            row->get_OID(&oid);
            found.push_back(oid);
        }
        // The order in which rows come back is not what this test is about, so both lists are
        // sorted and only membership is compared. The order of the ids was checked on the filter's
        // copy above.
        std::sort(found.begin(), found.end());
        std::vector<LONG> expected = c.searched;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, found);
        // The cursor is let go while the filter and its copy still exist, because neither of them
        // counts references.
        rows = nullptr;
    }
    // A filter that cannot take the limits fails the search rather than searching without them.
    auto mosaic = BoundMosaic();
    mosaic->putref_DefinitionFIDs(FIDSetOf({3}).Get());
    // Ignoring the refusal would return items outside the definition's set. The filter's own code
    // comes back unchanged, and no cursor is handed out.
    IdsFilter refusing;
    refusing.refusal = E_ACCESSDENIED;
    ComPtr<ICursor> rows;
    EXPECT_EQ(E_ACCESSDENIED, mosaic->Search(&refusing, nullptr, rows.Put()));
    EXPECT_FALSE(rows);
}

// An item template that names its items by dataset variables, with a tag field, limits the items
// to those whose tag (in any letter case) is one of the names, quoted as SQL text; a template that
// takes whole groups ("Raster[]") or names no dataset does not.
TEST_F(MosaicCatalogTest, AnItemTemplateLimitsTheItemsToTheTagsItNames)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"},
                 {{0, 0, 10, 10}, 1.0, 0, L"b"},
                 {{0, 0, 10, 10}, 1.0, 0, L"c"},
                 {{0, 0, 10, 10}, 1.0, 0, L"B"},
                 {{0, 0, 10, 10}, 1.0, 0, L"O'b"}});
    struct Variable {
        const wchar_t* name;
        bool isDataset;
    };
    struct Case {
        std::vector<Variable> variables;
        std::vector<LONG> found;
    };
    // In the first case B and b name the same tags once case is ignored, so items 2 and 4 both
    // match, and c is left out. The second name holds a quote, which has to be doubled inside the
    // SQL literal for the clause to parse. In the third, one group variable lifts the limit even
    // though a is named beside it.
    const Case cases[] = {
        {{{L"a", true}, {L"B", true}, {L"b", true}}, {1, 2, 4}},
        {{{L"o'B", true}}, {5}},
        {{{L"Raster[]", true}, {L"a", true}}, {1, 2, 3, 4, 5}},
        {{{L"a", false}}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        auto arguments = Create<IRasterFunctionArguments>(CLSID_RasterFunctionTemplateArguments);
        for (const Variable& v : c.variables) {
            auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
            variable->put_Name(v.name);
            variable->put_IsDataset(v.isDataset ? VARIANT_TRUE : VARIANT_FALSE);
            arguments->PutValue(v.name, Variant(static_cast<IUnknown*>(variable.Get())));
        }
        // The type, the tag field and the arguments together make the limit possible. The wrapped
        // identity function has no part in choosing the items.
        auto itemTemplate = Create<IRasterFunctionTemplate4>(CLSID_RasterFunctionTemplate);
        itemTemplate->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
        itemTemplate->putref_Arguments(arguments.Get());
        itemTemplate->put_Type(toviRasterFunctionTemplateTypeItem);
        itemTemplate->put_TagFieldName(L"Tag");
        auto mosaic = BoundMosaic();
        // The template is set after Bind and takes effect on the next search, so the limit is
        // worked out when searching and not when binding.
        ASSERT_EQ(S_OK, mosaic.As<IMosaicFunctionImpl>()->putref_ItemFunction(itemTemplate.As<IRasterFunction>().Get()));
        EXPECT_EQ(c.found, Order(mosaic.Get(), {1, 1, 9, 9})) << c.variables.front().name;
    }
}

// The base 12 is 7, 2 and 1 away from the centres at 5, 10 and 13, so ascending order is 3, 2, 1.
// Descending reverses the distances and not the field values. The base is given as text here and
// is turned into a number first.
TEST_F(MosaicCatalogTest, AttributeMethodPutsValuesNearTheBaseFirst)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}, {{5, 0, 15, 10}, 1.0, 0, L"b"}, {{8, 0, 18, 10}, 1.0, 0, L"c"}});
    auto mosaic = BoundMosaic();
    mosaic->put_MosaicMethod(toviMosaicAttribute);
    mosaic->put_OrderByFieldName(BString(L"CenterX"));
    mosaic->put_OrderByBaseValue(Variant(L"12"));  // centres at 5, 10 and 13
    EXPECT_EQ((std::vector<LONG>{3, 2, 1}), Order(mosaic.Get(), {9, 1, 10, 2}));
    mosaic->put_Ascending(VARIANT_FALSE);
    EXPECT_EQ((std::vector<LONG>{1, 2, 3}), Order(mosaic.Get(), {9, 1, 10, 2}));
}

// A base value text is read as a plain decimal number: no "nan", "inf" or hexadecimal forms,
// only the leading decimal part of a text that goes on with something else.
TEST_F(MosaicCatalogTest, AttributeMethodReadsABaseTextAsADecimalNumber)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}, {{5, 0, 15, 10}, 1.0, 0, L"b"}, {{8, 0, 18, 10}, 1.0, 0, L"c"}});
    // The orders reveal the number that was read. For nan and inf, descending 3, 2, 1 is what a
    // base of 0 gives, the centres then being 5, 10 and 13 away. 0x10 stops after its 0 and gives
    // 1, 2, 3, where 16 would give 3, 2, 1. 1e3 is read in full, and 9.5x as 9.5, with distances
    // of 4.5, 0.5 and 3.5.
    const struct {
        const wchar_t* base;
        bool ascending;
        std::vector<LONG> order;  // centres at 5, 10 and 13
    } cases[] = {
        {L"nan", false, {3, 2, 1}}, {L"inf", false, {3, 2, 1}}, {L"0x10", true, {1, 2, 3}},
        {L"1e3", true, {3, 2, 1}},  {L"9.5x", true, {2, 3, 1}},
    };
    for (const auto& c : cases) {
        auto mosaic = BoundMosaic();
        mosaic->put_MosaicMethod(toviMosaicAttribute);
        mosaic->put_OrderByFieldName(BString(L"CenterX"));
        mosaic->put_OrderByBaseValue(Variant(c.base));
        mosaic->put_Ascending(c.ascending ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(c.order, Order(mosaic.Get(), {9, 1, 10, 2})) << c.base;
    }
}

// On a bound function the method is accepted, whereas without a catalog the setter answers S_FALSE
// and keeps the old one. Load has to bypass that check, or a stored seamline function would fall
// back to none before its catalog is known.
TEST_F(MosaicCatalogTest, SeamlineMethodNeedsTheCatalogAndSurvivesTheStream)
{
    MakeCatalog({{{0, 0, 10, 10}, 1.0, 0, L"a"}});
    auto mosaic = BoundMosaic();
    ASSERT_EQ(S_OK, mosaic->put_MosaicMethod(toviMosaicSeamline));
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    ASSERT_EQ(S_OK, mosaic.As<IPersistStream>()->Save(stream.Get(), FALSE));
    // Saving leaves the position at the end of the stream, so it has to be rewound before anything
    // can be loaded.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    // A function read back before any Bind keeps the method, for the catalog it is bound to next.
    auto loaded = NewMosaic();
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(stream.Get()));
    toviMosaicMethod method = toviMosaicNone;
    loaded->get_MosaicMethod(&method);
    EXPECT_EQ(toviMosaicSeamline, method);
    EXPECT_EQ(S_OK, loaded.As<IRasterFunction>()->Bind(Arguments().Get()));
    loaded->get_MosaicMethod(&method);
    EXPECT_EQ(toviMosaicSeamline, method);
}

// ---- The output within the horizon of its spatial reference -----------------------------------

struct HorizonCase {
    const char* sentence;
    LONG catalogReference;  // EPSG codes
    WKSEnvelope footprint;
    LONG outputReference;  // 0: the catalog's own spatial reference
    // Cell size in units of the output, set in advance so that the extent is the only thing left
    // for Bind to work out. It also scales the tolerances.
    double cell;
    // The extent expected, within slack cells: the bounds of the part of the footprint the
    // output's horizon holds.
    std::optional<WKSEnvelope> extent;
    // A fraction of a cell, not a distance: 1.2 at 10000 m allows 12 km. The tiny default demands
    // the exact edges and suits cases whose snapping is known.
    double slack = 1e-6;
};

class MosaicHorizonTest : public testing::TestWithParam<HorizonCase> {};

// The extent is whole cells inside the horizon, and a horizon edge that cuts it leaves less than a
// cell of the horizon out.
TEST_P(MosaicHorizonTest, TheOutputStaysWithinTheHorizonOfItsSpatialReference)
{
    const HorizonCase& c = GetParam();
    auto catalogReference = SpatialReferenceOf(c.catalogReference);
    auto catalog = MakeCatalog({{c.footprint, c.cell, 0, L"a"}}, catalogReference.Get());
    auto arguments = MosaicArguments(catalog.Get(), PT_UCHAR);
    ComPtr<IRasterInfo> preset;
    arguments->get_RasterInfo(preset.Put());
    // With no output reference given, no transformation is set either, so Bind has to fall back on
    // the catalog's system. The test uses the same one for its own comparison.
    auto output = c.outputReference ? SpatialReferenceOf(c.outputReference) : catalogReference;
    if (c.outputReference)
        preset->putref_GeodataXform(TransformationIn(output.Get()).Get());
    auto cell = Create<IPnt>(CLSID_Pnt);
    cell->SetCoords(c.cell, c.cell);
    preset->put_CellSize(cell.Get());
    auto mosaic = NewMosaic();
    ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->Bind(arguments.Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->get_RasterInfo(info.Put()));
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, info->get_Extent(extent.Put()));
    WKSEnvelope e{};
    extent->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax);
    LONG width = 0, height = 0;
    info->get_Width(&width);
    info->get_Height(&height);
    // The extent and the column and row counts have to agree, or pixels would not be of the size
    // asked for. The tolerance is a millionth of a cell, so it holds for degrees as well as for
    // metres.
    EXPECT_NEAR(width * c.cell, e.XMax - e.XMin, 1e-6 * c.cell);
    EXPECT_NEAR(height * c.cell, e.YMax - e.YMin, 1e-6 * c.cell);
    ComPtr<IEnvelope> horizon;
    // Not each system need report a horizon, so the check applies only on S_OK. It has no
    // tolerance: an extent even slightly outside could contain places the projection cannot
    // convert.
    if (GetHorizon(output.Get(), horizon.Put()) == S_OK) {
        WKSEnvelope h{};
        horizon->QueryCoords(&h.XMin, &h.YMin, &h.XMax, &h.YMax);
        EXPECT_LE(h.XMin, e.XMin);
        EXPECT_LE(h.YMin, e.YMin);
        EXPECT_GE(h.XMax, e.XMax);
        EXPECT_GE(h.YMax, e.YMax);
        EXPECT_GT(e.XMax - e.XMin + 2.0 * c.cell, std::min(h.XMax, c.footprint.XMax) - std::max(h.XMin, c.footprint.XMin));
    }
    // A case without an expected extent still has to pass the checks above on whole cells and on
    // the horizon.
    if (c.extent) {
        const double tolerance = c.slack * c.cell;
        EXPECT_NEAR(c.extent->XMin, e.XMin, tolerance);
        EXPECT_NEAR(c.extent->YMin, e.YMin, tolerance);
        EXPECT_NEAR(c.extent->XMax, e.XMax, tolerance);
        EXPECT_NEAR(c.extent->YMax, e.YMax, tolerance);
    }
}

// The extents of catalogs in WGS 84 taken into projections are the bounds of the footprint's part
// within what each projection holds, as gdaltransform projects a grid of that part every quarter
// of a degree; the mosaic's extent is snapped to whole cells from its upper-left corner, so its
// right and bottom edges may lie a cell in.
constexpr WKSEnvelope c_world{-180, -90, 180, 90};
const HorizonCase c_horizonCases[] = {
    {"a world catalog into web Mercator at 100 km holds the square world", 4326, c_world, 3857, 100000.0,
     WKSEnvelope{-20037508.3, -20037508.3, 20037508.3, 20037508.3}, 1.0},
    {"a world catalog into UTM 32N holds the band 45 degrees either side of 9 E", 4326, c_world, 32632, 10000.0,
     WKSEnvelope{-5125021.0, -9997964.9, 6125021.0, 9997964.9}, 1.2},
    {"a world catalog into LAEA Europe holds the hemisphere around 52 N from 38 S", 4326, c_world, 3035, 10000.0,
     WKSEnvelope{-7794609.4, -5776544.8, 16436609.4, 15851661.2}, 1.2},
    {"a world catalog into polar stereographic north holds the northern hemisphere", 4326, c_world, 3413, 10000.0,
     WKSEnvelope{-12330389.2, -12330389.2, 12330389.2, 12330389.2}, 1.2},
    {"a world catalog into Lambert 93 holds the hemisphere of the cone's pole", 4326, c_world, 2154, 10000.0,
     WKSEnvelope{-11054254.3, 901356.6, 12454254.3, 20306442.2}, 1.2},
    {"Europe into LAEA Europe", 4326, {-25, 34, 45, 72}, 3035, 10000.0,
     WKSEnvelope{1172449.5, 1218180.2, 7469550.5, 5735170.1}, 1.2},
    {"Europe into Lambert 93", 4326, {-25, 34, 45, 72}, 2154, 10000.0,
     WKSEnvelope{-1887737.8, 5202754.8, 4479867.6, 9982973.0}, 1.2},
    {"North America into polar stereographic north", 4326, {-170, 15, -50, 75}, 3413, 10000.0,
     WKSEnvelope{-9477850.3, -9441784.2, -142402.0, 5436271.6}, 1.2},
    {"South America into polar stereographic north keeps what lies north of the equator", 4326, {-82, -56, -34, 13},
     3413, 10000.0, WKSEnvelope{-7420613.5, -12330389.2, 2352749.2, -7844850.6}, 1.2},
    {"Africa into UTM 32N", 4326, {-20, -35, 52, 38}, 32632, 10000.0,
     WKSEnvelope{-2875420.0, -4849371.2, 5814614.9, 5197358.8}, 1.2},
    {"a catalog reaching 60 degrees either side of 9 E into UTM 32N at 10 km", 4326, {-51, -60, 69, 60}, 32632, 10000.0,
     std::nullopt},
    {"footprints past the globe into WGS 84 at 1 degree", 4326, {-200, -100, 200, 100}, 4326, 1.0,
     WKSEnvelope{-180, -90, 180, 90}},
    {"data kept from 0 to 360 degrees into the catalog's own system", 4326, {0, -100, 360, 100}, 0, 1.0,
     WKSEnvelope{0, -90, 360, 90}},
    {"footprints past the horizon of their own Lambert conic system at 1000 km", 2154, {-5e7, -5e7, 5e7, 5e7}, 2154,
     1e6, WKSEnvelope{-11054254.3, 1306442.2, 11945745.7, 20306442.2}, 1e-6},
};

INSTANTIATE_TEST_SUITE_P(Mosaic, MosaicHorizonTest, testing::ValuesIn(c_horizonCases),
                         [](const testing::TestParamInfo<HorizonCase>& info) { return ParamName(info.param.sentence); });

// A catalog wholly past the horizon of the output's projection (Antarctica into polar
// stereographic north) holds no place of the output: the mosaic binds as over a catalog without
// rows, its extent empty, and is not valid. A dataset over it reads nothing but NoData: no item
// stands behind any pixel.
TEST(MosaicHorizon, ACatalogWhollyPastTheHorizonBindsAsOneWithoutRows)
{
    auto wgs84 = SpatialReferenceOf(4326);
    struct Case {
        const char* sentence;
        std::vector<CatalogItem> items;
    };
    // The empty catalog is the reference and Antarctica has to behave just like it, so both go
    // through the same checks. Its footprint ends at 60 S, while the projection holds the northern
    // hemisphere.
    for (const Case& c : {Case{"a catalog without rows", {}},
                          Case{"Antarctica into polar stereographic north", {{{-180, -90, 180, -60}, 0.1}}}}) {
        SCOPED_TRACE(c.sentence);
        auto arguments =
            ClientMosaicArguments(MakeCatalog(c.items, wgs84.Get()).Get(), SpatialReferenceOf(3413).Get(), 1e4);
        auto mosaic = CreateByProgID<IRasterFunction>(L"MosaicFunction");
        ASSERT_EQ(S_OK, mosaic->Bind(arguments.As<IUnknown>().Get()));
        // Bind has answered S_OK, so the invalid state can be learnt only from here. The flag
        // starts at the opposite value.
        VARIANT_BOOL valid = VARIANT_TRUE;
        ASSERT_EQ(S_OK, mosaic->get_Valid(&valid));
        EXPECT_EQ(VARIANT_FALSE, valid);
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, mosaic->get_RasterInfo(info.Put()));
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        ASSERT_TRUE(extent);
        VARIANT_BOOL empty = VARIANT_FALSE;
        extent->get_IsEmpty(&empty);
        EXPECT_EQ(VARIANT_TRUE, empty);

        auto dataset = CreateByProgID<IFunctionRasterDataset>(L"FunctionRasterDataset");
        // An invalid function does not keep the dataset from being set up or a raster from being
        // made. The lack of items shows only in the pixels.
        ASSERT_EQ(S_OK, dataset->Init(mosaic.Get(), arguments.As<IUnknown>().Get()));
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        for (const Plane& plane : ReadRaster(raster.Get()))
            ExpectPlane(plane, [](LONG, LONG) { return NAN; });
    }
}

// ---- Stream form ------------------------------------------------------------------------------

// The bytes of a function saved for a document version, with settings that differ from the
// defaults in every version-dependent item.
std::vector<BYTE> SavedBytes(toviGravonVersion document, ComPtr<IMosaicFunction3>* saved = nullptr)
{
    auto mosaic = NewMosaic();
    mosaic->put_ClipToFootprint(VARIANT_TRUE);
    mosaic->put_ClipToBoundary(VARIANT_FALSE);
    mosaic->put_FootprintMayContainNoData(VARIANT_FALSE);
    mosaic->put_LockRasterID(BString(L"4;5"));
    mosaic->put_MosaicOperatorType(MT_MEAN);
    mosaic->put_OrderByBaseValue(Variant(2.5));
    ComPtr<IObjectStream> stream;
    EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    // The version has to be on the stream before Save, because it is the stream that tells the
    // function which form to write.
    stream->put_DocumentVersion(document);
    EXPECT_EQ(S_OK, mosaic.As<IPersistStream>()->Save(stream.Get(), FALSE));
    ULARGE_INTEGER end{};
    // Seeking by zero from the current place reports the position, which right after Save is the
    // number of bytes written.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
    std::vector<BYTE> bytes(end.QuadPart);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    // The function itself is handed back on request, since VersionOffset needs its name and
    // description to find the place to patch.
    if (saved)
        *saved = mosaic;
    return bytes;
}

// Where the function's own version stands: after the base's int16 version, name, description,
// int32 pixel type and int16 resampling flag.
size_t VersionOffset(IMosaicFunction3* mosaic)
{
    BString name, description;
    ComPtr<IRasterFunction> function = QueryTo<IRasterFunction>(mosaic);
    function->get_Name(&name);
    function->get_Description(&description);
    // Texts are a 4-byte length followed by 4 bytes for each character. With an empty name and
    // description the offset is 16, and a name of ten characters would move it to 56.
    return 2 + 4 + 4 * name.Length() + 4 + 4 * description.Length() + 4 + 2;
}

struct StreamCase {
    const char* sentence;
    // Written over the 9 that was saved. The number alone decides what Load looks for, so the end
    // of the stream has to be cut or extended to match it.
    short version;
    // The tail is 2 + 20 + 20 + 6 = 48 bytes, so version 1 loses all of it. Version 5 loses the
    // ids and the flags, 26 bytes. Version 3 loses 46, which leaves the clip flag, and then gets
    // 20 zero bytes, an empty object record, in place of the point it once held.
    size_t cut;             // bytes removed from the end of a version-9 stream
    size_t added;           // zero bytes added at the end
    HRESULT answer;
    // What the loaded function must report. Settings that a version does not hold are expected at
    // their defaults, off, on and on, which are the opposite of what was saved.
    VARIANT_BOOL clipToFootprint, clipToBoundary, mayContainNoData;
};

class MosaicStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(MosaicStreamTest, OlderVersionsReadTheirItemsOnly)
{
    const StreamCase& c = GetParam();
    ComPtr<IMosaicFunction3> saved;
    std::vector<BYTE> bytes = SavedBytes(toviGravonVersion5, &saved);
    const size_t at = VersionOffset(saved.Get());
    short version = 0;
    std::memcpy(&version, bytes.data() + at, 2);
    // Checks that the offset really points at the version before it is overwritten. If the layout
    // in front of it changes, the test stops here and does not patch some other bytes.
    ASSERT_EQ(9, version);
    std::memcpy(bytes.data() + at, &c.version, 2);
    bytes.resize(bytes.size() - c.cut);
    bytes.insert(bytes.end(), c.added, 0);
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = NewMosaic();
    ASSERT_EQ(c.answer, loaded.As<IPersistStream>()->Load(stream.Get()));
    // The flags are checked even for the refused version. A failed Load has to leave them at their
    // defaults and not half read.
    VARIANT_BOOL flag = 1;
    loaded->get_ClipToFootprint(&flag);
    EXPECT_EQ(c.clipToFootprint, flag);
    loaded->get_ClipToBoundary(&flag);
    EXPECT_EQ(c.clipToBoundary, flag);
    loaded->get_FootprintMayContainNoData(&flag);
    EXPECT_EQ(c.mayContainNoData, flag);
    if (c.answer != S_OK)
        return;
    // Load has to end exactly at the last byte. Several objects can share one stream, so reading
    // too little or too much would put the next one out of step.
    ULARGE_INTEGER position{};
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(bytes.size(), position.QuadPart);
    // Read as stored, semicolons included in older streams; the mean comes with its object.
    EXPECT_EQ(L"4,5", TEXT_OF(loaded, LockRasterID));
    ComPtr<IMosaicOperator> mean;
    loaded->get_MosaicOperator(mean.Put());
    EXPECT_TRUE(mean);
}

// A NULL object record is 20 bytes; the version-9 tail is clip to footprint (2), the definition
// geometry and FIDs (20 each) and three flags (6).
const StreamCase c_streams[] = {
    {"version 1 ends with the cell-size field name", 1, 48, 0, S_OK, VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE},
    {"a version below the first reads as the first", -1, 48, 0, S_OK, VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE},
    {"version 3 carries a point that is skipped", 3, 46, 20, S_OK, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE},
    {"version 5 has the geometry without the ids", 5, 26, 0, S_OK, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE},
    {"version 6", 6, 6, 0, S_OK, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE},
    {"version 9", 9, 0, 0, S_OK, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE},
    {"version 10 ends with an int16 that is skipped", 10, 0, 2, S_OK, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE},
    {"version 11 is refused", 11, 0, 0, E_FAIL, VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE},
};

INSTANTIATE_TEST_SUITE_P(Mosaic, MosaicStreamTest, testing::ValuesIn(c_streams),
                         [](const testing::TestParamInfo<StreamCase>& info) { return ParamName(info.param.sentence); });

// The three flags take two bytes each, hence the 6. Both streams come from the same settings, so
// no other difference can enter the sizes. A document version of 3 is refused outright, as no form
// of this function is written for it.
TEST(MosaicFunctionTest, DocumentFiveWritesTheThreeFlagsMore)
{
    EXPECT_EQ(SavedBytes(toviGravonVersion4).size() + 6, SavedBytes(toviGravonVersion5).size());
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    stream->put_DocumentVersion(toviGravonVersion3);
    EXPECT_EQ(E_FAIL, NewMosaic().As<IPersistStream>()->Save(stream.Get(), FALSE));
}

// The function's own bytes (from its version on) of a function whose every stored setting
// differs from its default, one object among them, saved for a document version.
std::vector<BYTE> OwnBytes(IMosaicFunction3* mosaic, toviGravonVersion document)
{
    ComPtr<IObjectStream> stream;
    EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    stream->put_DocumentVersion(document);
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(mosaic)->Save(stream.Get(), FALSE));
    ULARGE_INTEGER end{};
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
    std::vector<BYTE> bytes(end.QuadPart);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    // Drops the base's part, whose length depends on the name and description. What is left begins
    // with the function's own version and can be compared with fixed text.
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(VersionOffset(mosaic)));
    return bytes;
}

std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string text;
    // Writes the high half of each byte first, so the text follows the stream byte by byte and a
    // difference can be counted back to its offset, two characters to the byte.
    for (BYTE b : bytes) {
        text += "0123456789abcdef"[b >> 4];
        text += "0123456789abcdef"[b & 15];
    }
    return text;
}

// Settings of the same kind get different values: each text is distinct, and the points are (2, 3)
// and (7, 8). Two fields swapped in the stream would otherwise give the same bytes. A setting
// newly added to the stream belongs here too, or its bytes would be checked at the default only.
ComPtr<IMosaicFunction3> EverySettingSet()
{
    auto mosaic = NewMosaic();
    mosaic->put_DefinitionExpression(BString(L"d"));
    mosaic->put_RasterFieldName(BString(L"r"));
    mosaic->put_MinCellsizeFieldName(BString(L"mn"));
    mosaic->put_MaxCellsizeFieldName(BString(L"mx"));
    mosaic->put_LODFieldName(BString(L"l"));
    auto visible = Create<IPnt>(CLSID_Pnt);
    visible->SetCoords(2.0, 3.0);
    mosaic->put_MaximumVisibleCellsize(visible.Get());
    mosaic->put_DrawFootprint(VARIANT_FALSE);
    // The attribute method needs no catalog. Seamline would be refused here, and the default would
    // be stored in its place.
    mosaic->put_MosaicMethod(toviMosaicAttribute);
    mosaic->put_OrderByFieldName(BString(L"o"));
    mosaic->put_OrderByBaseValue(Variant(2.5));
    mosaic->put_LockRasterFieldName(BString(L"k"));
    mosaic->put_LockRasterID(BString(L"4;5"));
    mosaic->putref_Viewpoint(PointAt(7.0, 8.0).Get());
    mosaic->put_Ascending(VARIANT_FALSE);
    // A built-in type, so that Load can make the operator again from its code. A caller's own
    // operator would come back without its object.
    mosaic->put_MosaicOperatorType(MT_MEAN);
    mosaic->put_WhereClause(BString(L"w"));
    mosaic->put_CellsizeFieldName(BString(L"c"));
    mosaic->put_ClipToFootprint(VARIANT_TRUE);
    mosaic->put_ClipToBoundary(VARIANT_FALSE);
    mosaic->put_FootprintMayContainNoData(VARIANT_FALSE);
    return mosaic;
}

// The stream form is what stored documents hold: its bytes stay as they are, and a load of them
// gives back a function that saves the same bytes.
TEST(MosaicFunctionTest, StreamFormKeepsItsBytes)
{
    const struct {
        toviGravonVersion document;
        const char* bytes;
    } cases[] = {
        {toviGravonVersion4,
             "0600000000000000000000000000000000000000000001000000640000000100000072000000020000006d0000006e00"
             "0000020000006d00000078000000010000006c0000000000000000000000000000000000000000000000000000000000"
             "004000000000000008400000000000000000000000000000000000000000000004000000010000006f00000005000000"
             "000000000440010000006b00000003000000340000002c00000035000000d2684597000b064a963edf3d4f2c4cd12e00"
             "000001000000000000001c40000000000000204000000000000000000000000000000000000000000000000000000000"
             "00000500000001000000770000000100000063000000ffff000000000000000000000000000000000000000000000000"
             "00000000000000000000000000000000"},
        {toviGravonVersion5,
             "0900000000000000000000000000000000000000000001000000640000000100000072000000020000006d0000006e00"
             "0000020000006d00000078000000010000006c0000000000000000000000000000000000000000000000000000000000"
             "004000000000000008400000000000000000000000000000000000000000000004000000010000006f00000005000000"
             "000000000440010000006b00000003000000340000002c00000035000000d2684597000b064a963edf3d4f2c4cd12e00"
             "000001000000000000001c40000000000000204000000000000000000000000000000000000000000000000000000000"
             "00000500000001000000770000000100000063000000ffff000000000000000000000000000000000000000000000000"
             "00000000000000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        auto mosaic = EverySettingSet();
        // Compared as text, so that a failure prints both forms in full. A mismatch here means
        // that documents already stored would be read differently, so the expected text is not to
        // be adjusted to fit new code.
        EXPECT_EQ(c.bytes, Hex(OwnBytes(mosaic.Get(), c.document))) << "document " << c.document;
        ComPtr<IObjectStream> stream;
        ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
        stream->put_DocumentVersion(c.document);
        ASSERT_EQ(S_OK, mosaic.As<IPersistStream>()->Save(stream.Get(), FALSE));
        stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        auto loaded = NewMosaic();
        ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(stream.Get()));
        // Saving the loaded function again catches a setting that Load reads past without keeping:
        // its bytes would fall back to the default.
        EXPECT_EQ(c.bytes, Hex(OwnBytes(loaded.Get(), c.document))) << "document " << c.document;
    }
}

// The stream holds the operator's code but not the caller's object. After Load the type is
// MT_CUSTOM with no operator, and the caller has to set its own again. That differs from MT_MEAN
// chosen by type, which comes back with its object, even though the object given here is a mean as
// well.
TEST(MosaicFunctionTest, CallersOperatorComesBackAsItsCodeAlone)
{
    auto mosaic = NewMosaic();
    mosaic->putref_MosaicOperator(Create<IMosaicOperator>(CLSID_MeanMosaicker).Get());
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    ASSERT_EQ(S_OK, mosaic.As<IPersistStream>()->Save(stream.Get(), FALSE));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = NewMosaic();
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(stream.Get()));
    rstMosaicOperatorType type = MT_NONE;
    loaded->get_MosaicOperatorType(&type);
    ComPtr<IMosaicOperator> none;
    loaded->get_MosaicOperator(none.Put());
    EXPECT_EQ(MT_CUSTOM, type);
    EXPECT_FALSE(none);
}

}  // namespace
