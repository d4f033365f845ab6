// The mosaic-rasters function end to end, the way a client uses it: made by class identifier,
// bound over a list of GeoTIFFs, read through a function raster dataset and compared with
// gdalbuildvrt + gdal_translate on its own grid. Its items come in the order "LowPS,OBJECTID":
// the inputs nearest the output's cell size first, in list order among those of one cell size;
// gdalbuildvrt lets the last listed source win, so the peer lists them in reverse.
#include "tests/functions/mosaic/MergeTestSupport.h"

#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/win/PlatformClass.h"
#include "model/FunctionRasterXmlTypes.h"
#include "tests/functions/ClassTable.h"
#include "tests/platform/TestSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace {

double MosaicInputValue(int i, LONG band, LONG x, LONG y)
{
    if ((x * 3 + y + i) % 11 == 0)
        return 0.0;
    return static_cast<double>((x * 7 + y * 13 + i * 31 + band * 5) % 200 + 1);
}

// The temporary catalogs in the scratch workspace (tables named "z" + GUID groups + "y").
int ScratchCatalogCount()
{
    ComPtr<IWorkspace> scratch;
    Create<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory)->get_DefaultScratchWorkspace(scratch.Put());
    BString path;
    scratch->get_PathName(&path);
    sqlite3* database = nullptr;
    int count = -1;
    if (sqlite3_open_v2(Narrow(std::wstring(path)).c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND length(name) = 38 AND "
                           "name GLOB 'z*_*_*_*_*y'",
                           -1, &statement, nullptr);
        if (statement && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return count;
}

// A catalog of the scratch workspace that names a raster field its table does not have, so that
// no input's row can be stored in it; everything else is the catalog's own.
class CatalogNamingNoRasterField final
    : public PlatformObject<CatalogNamingNoRasterField, IRasterCatalog, IRasterFieldInfo> {
public:
    explicit CatalogNamingNoRasterField(IRasterCatalog* catalog) : m_catalog(catalog) {}
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        const HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? m_catalog->QueryInterface(iid, out) : hr;
    }
    HRESULT get_RasterFieldName(BSTR* name) override
    {
        *name = BString(L"Elsewhere").Detach();
        return S_OK;
    }

private:
    ComPtr<IRasterCatalog> m_catalog;
};

// The scratch workspace, its catalogs made as CatalogNamingNoRasterField.
class ScratchNamingNoRasterField final
    : public PlatformObject<ScratchNamingNoRasterField, IWorkspace, IRasterWorkspaceEx> {
public:
    explicit ScratchNamingNoRasterField(IWorkspace* scratch) : m_scratch(scratch) {}
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        const HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? m_scratch->QueryInterface(iid, out) : hr;
    }
    HRESULT get_PathName(BSTR* path) override { return m_scratch->get_PathName(path); }
    HRESULT get_Type(toviWorkspaceType* type) override { return m_scratch->get_Type(type); }
    HRESULT get_WorkspaceFactory(IWorkspaceFactory** factory) override
    {
        return m_scratch->get_WorkspaceFactory(factory);
    }
    HRESULT CreateRasterCatalog(BSTR name, IFields* fields, BSTR shapeField, BSTR rasterField, BSTR keyword,
                                IRasterCatalog** catalog) override
    {
        ComPtr<IRasterCatalog> made;
        const HRESULT hr = QueryTo<IRasterWorkspaceEx>(m_scratch.Get())
                               ->CreateRasterCatalog(name, fields, shapeField, rasterField, keyword, made.Put());
        *catalog = made ? new CatalogNamingNoRasterField(made.Get()) : nullptr;
        return hr;
    }

private:
    ComPtr<IWorkspace> m_scratch;
};

// While one lives, the scratch workspace factory hands out ScratchNamingNoRasterField.
class CatalogsNamingNoRasterField {
public:
    CatalogsNamingNoRasterField()
    {
        if (!Real())
            CoGetClassObject(CLSID_ScratchWorkspaceFactory, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             Real().PutVoid());
        TOVIRegisterPlatformClass(CLSID_ScratchWorkspaceFactory, &Maker);
        Active() = true;
    }
    ~CatalogsNamingNoRasterField() { Active() = false; }
    CatalogsNamingNoRasterField(const CatalogsNamingNoRasterField&) = delete;
    CatalogsNamingNoRasterField& operator=(const CatalogsNamingNoRasterField&) = delete;

private:
    class Factory final : public PlatformObject<Factory, IScratchWorkspaceFactory> {
    public:
        static HRESULT CreateInstance(REFIID iid, void** out)
        {
            return ComPtr<Factory>::Adopt(new Factory)->QueryInterface(iid, out);
        }
        HRESULT get_DefaultScratchWorkspace(IWorkspace** workspace) override
        {
            ComPtr<IScratchWorkspaceFactory> real;
            ComPtr<IWorkspace> scratch;
            HRESULT hr = Real()->CreateInstance(nullptr, IID_IScratchWorkspaceFactory, real.PutVoid());
            if (SUCCEEDED(hr))
                hr = real->get_DefaultScratchWorkspace(scratch.Put());
            *workspace = scratch ? new ScratchNamingNoRasterField(scratch.Get()) : nullptr;
            return hr;
        }
    };

    static ComPtr<IClassFactory>& Real()
    {
        static ComPtr<IClassFactory> real;
        return real;
    }
    static bool& Active()
    {
        static bool active = false;
        return active;
    }
    static HRESULT Maker(REFIID iid, void** out)
    {
        return Active() ? PlatformClassFactory<Factory>::GetClassObject(iid, out) : Real()->QueryInterface(iid, out);
    }
};

class MosaicRastersTest : public testing::Test {
protected:
    // Input i: 2 bands of 24 x 18 cells of cell metres (its extent in 10 m cells the same),
    // 60 m right of and 0 or 30 m above the one before.
    std::wstring WriteInput(int i, double cell = 10.0)
    {
        const std::wstring name = L"in" + std::to_wstring(i) + L".tif";
        const LONG columns = static_cast<LONG>(240.0 / cell), rows = static_cast<LONG>(180.0 / cell);
        WriteGeoTiff(m_folder, TiffSpec{name, columns, rows, 2, PT_UCHAR, c_x + 60.0 * i, c_y + 30.0 * (i % 2), cell,
                                        0.0, [=](LONG b, LONG x, LONG y) { return MosaicInputValue(i, b, x, y); }});
        m_names.push_back(name);
        return name;
    }

    ComPtr<IArray> Inputs()
    {
        std::vector<ComPtr<IUnknown>> datasets;
        for (const auto& name : m_names)
            datasets.push_back(OpenGeoTiff(m_folder, name).As<IUnknown>());
        return ListOf(datasets);
    }

    static ComPtr<IMosaicRastersFunctionArguments> Arguments(IUnknown* rasters, rstMosaicOperatorType type = MT_FIRST)
    {
        auto arguments = Create<IMosaicRastersFunctionArguments>(CLSID_MosaicRastersFunctionArguments);
        arguments->putref_Rasters(rasters);
        arguments->put_MosaicType(type);
        return arguments;
    }

    static std::vector<Plane> ReadAll(IFunctionRasterDataset2* dataset)
    {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
        return raster ? ReadRaster(raster.Get(), 16) : std::vector<Plane>{};
    }

    // gdalbuildvrt + gdal_translate over the inputs in order (first wins) on the grid.
    std::vector<Plane> Peer(const std::vector<int>& order, const MergeGrid& grid)
    {
        std::string inputs;
        for (auto i = order.rbegin(); i != order.rend(); ++i)
            inputs += " '" + Narrow(m_folder.File(m_names[static_cast<size_t>(*i)])) + "'";
        const std::string vrt = Narrow(m_folder.File(L"peer.vrt"));
        RunTool("gdalbuildvrt -q -r near -srcnodata 0 -vrtnodata 0" + grid.Te() + " '" + vrt + "'" + inputs);
        RunTool("gdal_translate -q '" + vrt + "' '" + vrt + ".tif'");
        return ReadFile(vrt + ".tif");
    }

    static void ExpectSame(const std::vector<Plane>& actual, const std::vector<Plane>& expected)
    {
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t b = 0; b < expected.size(); ++b)
            EXPECT_EQ(0, Mismatches(actual[b], expected[b])) << "band " << b;
    }

    TestFolder m_folder;
    std::vector<std::wstring> m_names;
};

// The first input has 30 m cells, the others 10 m: the mosaic's cell is the finest, and the
// coarse input comes last although it is listed first. The output takes the first input's band
// statistics.
TEST_F(MosaicRastersTest, InputsMosaicInCellSizeThenListOrderAsTheVrtOfThatOrderReversed)
{
    WriteInput(0, 30.0);
    WriteInput(1);
    WriteInput(2);
    auto inputs = Inputs();
    ComPtr<IUnknown> first;
    inputs->get_Element(0, first.Put());
    ComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, QueryTo<IRasterBandCollection>(first.Get())->Item(0, band.Put()));
    ASSERT_EQ(S_OK, band->ComputeStatsAndHist());

    auto function = Create<IRasterFunction>(CLSID_MosaicRastersFunction);
    auto dataset = BindDataset(function.Get(), Arguments(inputs.Get()).Get());
    const MergeGrid grid = GridOf(function.Get());
    EXPECT_DOUBLE_EQ(10.0, grid.cellX);
    EXPECT_EQ(36, grid.width);  // 2 x 60 m + 240 m
    EXPECT_EQ(21, grid.height);
    ExpectSame(ReadAll(dataset.Get()), Peer({1, 2, 0}, grid));

    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    ComPtr<IRasterStatistics> expected, output;
    band->get_Statistics(expected.Put());
    ASSERT_EQ(S_OK, info.As<IRasterInfo2>()->get_Statistics(0, output.Put()));
    ASSERT_TRUE(output);
    double expectedMaximum = 0, outputMaximum = 0;
    expected->get_Maximum(&expectedMaximum);
    output->get_Maximum(&outputMaximum);
    EXPECT_EQ(expectedMaximum, outputMaximum);
}

// The arguments' operator decides where inputs overlap, here with the first input given as a raster
// rather than a dataset: its dataset gives the catalog's spatial reference, the raster itself is
// the item.
TEST_F(MosaicRastersTest, TheOperatorComesFromTheArguments)
{
    for (int i = 0; i < 3; ++i)
        WriteInput(i);
    auto inputs = Inputs();
    ComPtr<IUnknown> first;
    inputs->get_Element(0, first.Put());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(first.Get())->CreateFullRaster(raster.Put()));
    inputs->Remove(0);
    inputs->Insert(0, raster.Get());
    auto function = Create<IRasterFunction>(CLSID_MosaicRastersFunction);
    auto dataset = BindDataset(function.Get(), Arguments(inputs.Get(), MT_LAST).Get());
    // The last valid value wins: the list order as gdalbuildvrt takes it.
    ExpectSame(ReadAll(dataset.Get()), Peer({2, 1, 0}, GridOf(function.Get())));
}

// The catalog lies in a copy of the first input's spatial reference, made precise; it gets the
// default xy resolution and tolerance when it holds no resolution of its own, and the copy keeps
// the one the input's reference holds (a coarse one, without tolerance). An unknown system is set
// up anew all the same. The input's own reference comes out of the Bind as it went in.
TEST_F(MosaicRastersTest, TheCatalogsSpatialReferenceIsMadePrecise)
{
    ExpectXYPrecisionCases(m_folder,
                           {
                               {"projected", 32633, false, {VARIANT_TRUE, 1e-4, 1e-3}},
                               {"projected with its own resolution", 32633, true, {VARIANT_TRUE, 0.1, 0.0}},
                               {"geographic with its own resolution", 4326, true, {VARIANT_TRUE, 1e-6, 0.0}},
                               {"unknown with its own resolution", 0, true, {VARIANT_TRUE, 1e-4, 1e-3}},
                           },
                           [&](IUnknown* first, ISpatialReference* own) {
                               auto function = Create<IRasterFunction>(CLSID_MosaicRastersFunction);
                               const auto arguments = Arguments(ListOf({ComPtr<IUnknown>(first)}).Get());
                               return BoundOutputReference(function.Get(), arguments.Get(), own);
                           });
}

// Bad arguments fail Bind and leave the binding before, and its pixels, as they were.
TEST_F(MosaicRastersTest, BadInputsFailAndKeepTheBindingBefore)
{
    for (int i = 0; i < 3; ++i)
        WriteInput(i);
    auto function = Create<IRasterFunction>(CLSID_MosaicRastersFunction);
    auto dataset = BindDataset(function.Get(), Arguments(Inputs().Get()).Get());
    const auto before = ReadAll(dataset.Get());

    CountedObject nothing;
    auto withBadMiddle = Inputs();
    withBadMiddle->Insert(1, &nothing);
    ComPtr<IUnknown> single;
    withBadMiddle->get_Element(0, single.Put());
    struct Case {
        const char* says;
        ComPtr<IUnknown> arguments;
        HRESULT answer = E_INVALIDARG;
        bool rowsNotStored = false;  // the catalog does not store the inputs' rows
    };
    const Case cases[] = {
        {"no arguments", nullptr},
        {"arguments of another function", Create<IUnknown>(CLSID_MergeRastersFunctionArguments)},
        {"no rasters", Arguments(nullptr).As<IUnknown>()},
        {"a single raster, not in a list", Arguments(single.Get()).As<IUnknown>()},
        {"an empty list", Arguments(Create<IUnknown>(CLSID_Array).Get()).As<IUnknown>()},
        {"an input that does not open", Arguments(withBadMiddle.Get()).As<IUnknown>()},
        {"a row the catalog does not store", Arguments(Inputs().Get()).As<IUnknown>(), S_FALSE, true},
    };
    for (const Case& c : cases) {
        std::optional<CatalogsNamingNoRasterField> notStored;
        if (c.rowsNotStored)
            notStored.emplace();
        EXPECT_EQ(c.answer, function->Bind(c.arguments.Get())) << c.says;
        auto unbound = Create<IRasterFunction>(CLSID_MosaicRastersFunction);
        EXPECT_EQ(c.answer, unbound->Bind(c.arguments.Get())) << c.says;
        VARIANT_BOOL valid = VARIANT_TRUE;
        unbound->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid) << c.says << ": a new function stays unbound";
    }
    const auto after = ReadAll(dataset.Get());
    ASSERT_EQ(before.size(), after.size());
    for (size_t b = 0; b < before.size(); ++b)
        EXPECT_EQ(0, Mismatches(after[b], before[b]));
}

// Every catalog a function makes goes: the one a rebind replaces, the one a failed Bind made, and
// the function's own when it is released.
TEST_F(MosaicRastersTest, TemporaryCatalogsAreDroppedWithTheBindingThatReadsThem)
{
    for (int i = 0; i < 3; ++i)
        WriteInput(i);
    const int before = ScratchCatalogCount();
    ASSERT_GE(before, 0);
    {
        auto function = Create<IRasterFunction>(CLSID_MosaicRastersFunction);
        auto dataset = BindDataset(function.Get(), Arguments(Inputs().Get()).Get());
        EXPECT_EQ(before + 1, ScratchCatalogCount());
        ASSERT_EQ(S_OK, function->Bind(Arguments(Inputs().Get(), MT_LAST).Get()));
        EXPECT_EQ(before + 1, ScratchCatalogCount()) << "rebound";
        auto partly = Inputs();
        CountedObject nothing;
        partly->Add(&nothing);
        EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(partly.Get()).Get()));
        EXPECT_EQ(before + 1, ScratchCatalogCount()) << "failed after two rows";
        EXPECT_FALSE(ReadAll(dataset.Get()).empty()) << "the binding still reads its catalog";
    }
    EXPECT_EQ(before, ScratchCatalogCount()) << "released";
}

// A mosaic saved as a function raster dataset file reopens over a catalog of its own with the
// same pixels.
TEST_F(MosaicRastersTest, AnAfrFileReopensWithTheSamePixels)
{
    for (int i = 0; i < 3; ++i)
        WriteInput(i);
    auto function = Create<IRasterFunction>(CLSID_MosaicRastersFunction);
    auto dataset = BindDataset(function.Get(), Arguments(Inputs().Get(), MT_MAX).Get());
    const auto before = ReadAll(dataset.Get());
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"mosaic.afr", m_folder.Workspace().Get()));
    dataset.Reset();
    function.Reset();

    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"mosaic.afr").c_str()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto after = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(before.size(), after.size());
    for (size_t b = 0; b < before.size(); ++b)
        EXPECT_EQ(0, Mismatches(after[b], before[b]));
}

const ClassRow c_mosaicRastersClasses[] = {
    {"MosaicRastersFunction", CLSID_MosaicRastersFunction,
     {IID_IRasterFunction, IID_IPersistStream, IID_IPersist, IID_IDocumentVersionSupport, IID_IXMLSerialize,
      IID_IXMLVersionSupport},
     {IID_IRasterFunction2, IID_IRasterKeyProperties, IID_ISupportErrorInfo, IID_IJSONRasterSerialize},
     c_xml_type_MosaicRastersFunction, nullptr, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_SHORT); })},
    {"MosaicRastersFunctionArguments", CLSID_MosaicRastersFunctionArguments,
     {IID_IRasterFunctionArguments, IID_IMosaicRastersFunctionArguments, IID_IPersistStream,
      IID_IDocumentVersionSupport, IID_IXMLSerialize, IID_IXMLVersionSupport},
     {IID_IRasterFunctionArguments2, IID_IRasterFunction, IID_ISupportErrorInfo}, c_xml_type_MosaicRastersFunctionArguments,
     nullptr, toviGravonVersion4, Configure<IMosaicRastersFunctionArguments>([](IMosaicRastersFunctionArguments* a) {
         auto rasters = Create<IArray>(CLSID_Array);
         auto box = Create<IEnvelope>(CLSID_Envelope);
         box->PutCoords(0, 0, 10, 10);
         rasters->Add(box.Get());
         a->putref_Rasters(rasters.Get());
         a->put_MosaicType(MT_MEAN);
     }), false, true, {{NullCall::Resolve, E_NOTIMPL}}},
};

INSTANTIATE_TEST_SUITE_P(MosaicRasters, ClassTable, testing::ValuesIn(c_mosaicRastersClasses), ClassRowName);

}  // namespace
