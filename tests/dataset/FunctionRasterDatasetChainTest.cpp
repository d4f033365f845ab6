// What a function raster dataset knows of its chain: the member and leaf datasets of a chain of
// three function raster datasets over GeoTIFFs, its functions and arguments by class and name,
// folding band extractions, reinitialising inputs, cell sizes with the mosaic lock, pyramids
// passed to the member datasets and pyramid levels read at full resolution.
#include "dataset/FunctionRasterDataset.h"
#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/raster/RasterSettingsSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

namespace {

// A function whose output is a grid of columns x rows cells of `cell` units from (0, 0) up, with
// the pyramid levels asked for; it reads zeros, counts its bindings and may be a mosaic function.
class FixedFunction final : public ComClass<FixedFunction, IRasterFunction, IMosaicFunction> {
public:
    // Every dataset bound to this function sees this one object, since get_RasterInfo hands it out
    // without making a copy.
    ComPtr<IRasterInfo> info = Create<IRasterInfo>(CLSID_RasterInfo);
    // Whether the function answers for IMosaicFunction. The lock test sets it before a dataset is
    // bound over the function.
    bool mosaic = false;
    // The item limit that the mosaic lock reads and replaces. It is public so that a test can also
    // change it directly between a lock and an unlock.
    LONG limit = 20;
    // Counts the Bind calls that had arguments. Init accounts for the first, so a test takes a
    // count above 1 as proof that something bound the function again.
    LONG binds = 0;

    // The default levels, 1 to 30, describe a grid of many resolutions. Levels 1 to 0 give a level
    // count of 0 - 1 + 1 = 0, the single-resolution case, and 3 to 0 give -2.
    FixedFunction(LONG columns, LONG rows, double cellX, double cellY, LONG firstLevel, LONG maximumLevel)
        : ComClass(nullptr)
    {
        auto extent = Create<IEnvelope>(CLSID_Envelope);
        // The extent follows from the grid, so the two agree: 100 columns of 10 units and 50 rows
        // of 20 units span (0, 0) to (1000, 1000).
        extent->PutCoords(0.0, 0.0, cellX * columns, cellY * rows);
        auto cell = Create<IPnt>(CLSID_Pnt);
        cell->SetCoords(cellX, cellY);
        info->put_Extent(extent.Get());
        info->put_NativeExtent(extent.Get());
        info->put_CellSize(cell.Get());
        info->put_BandCount(1);
        info->put_PixelType(PT_UCHAR);
        info->put_FirstPyramidLevel(firstLevel);
        info->put_MaximumPyramidLevel(maximumLevel);
    }

    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        // IMosaicFunction is among the base interfaces, so without this check the base class would
        // answer for it and every fixed function would pass for a mosaic.
        if (iid == IID_IMosaicFunction && !mosaic) {
            if (out)
                *out = nullptr;
            // The caller's pointer was cleared first, as COM asks of a query that fails.
            return E_NOINTERFACE;
        }
        return ComClass::InternalQueryInterface(iid, out);
    }

    HRESULT get_Name(BSTR* name) override { return (*name = SysAllocString(L"Fixed")) ? S_OK : E_OUTOFMEMORY; }
    HRESULT put_Name(LPCWSTR) override { return S_OK; }
    HRESULT get_Description(BSTR* text) override { return (*text = SysAllocString(L"")) ? S_OK : E_OUTOFMEMORY; }
    HRESULT put_Description(LPCWSTR) override { return S_OK; }
    HRESULT get_PixelType(rstPixelType* type) override { return (*type = PT_UNKNOWN), S_OK; }
    HRESULT put_PixelType(rstPixelType) override { return S_OK; }
    // Null arguments are refused and not counted. This is why tests that need no input bind over
    // an empty property set and not over null.
    HRESULT Bind(IUnknown* arguments) override { return arguments ? (++binds, S_OK) : E_INVALIDARG; }
    HRESULT get_Valid(VARIANT_BOOL* valid) override { return (*valid = VARIANT_TRUE), S_OK; }
    HRESULT Update() override { return S_OK; }
    HRESULT get_RasterInfo(IRasterInfo** out) override
    {
        info.CopyTo(out);
        return S_OK;
    }
    // The block is left as it came, so a reader gets whatever the block held when it was handed
    // in.
    HRESULT Read(IPnt*, IRaster*, IPixelBlock*) override { return S_OK; }
    HRESULT get_MaxMosaicImageCount(LONG* count) override { return (*count = limit), S_OK; }
    // Lock and Unlock reach the limit through this setter, and tests then look at the field to see
    // what was written.
    HRESULT put_MaxMosaicImageCount(LONG count) override { return (limit = count), S_OK; }
};

ComPtr<FixedFunction> Fixed(LONG columns = 10, LONG rows = 10, double cellX = 10.0, double cellY = 10.0,
                            LONG firstLevel = 1, LONG maximumLevel = 30)
{
    return ComPtr<FixedFunction>::Adopt(new FixedFunction(columns, rows, cellX, cellY, firstLevel, maximumLevel));
}

// Arguments of the band-extraction function, as far as a chain walk and the fold see them.
class ExtractBands final
    : public ComClass<ExtractBands, IExtractBandFunctionArguments, IRasterFunctionArguments, IPersist> {
public:
    // Public so that a test can see where the extraction reads from after a fold has linked it
    // past the inner one.
    ComPtr<IUnknown> raster;
    // The band ids in the order they are delivered. A null list differs from an empty one: the
    // empty list asks for no bands, the null one makes get_BandIDs answer S_FALSE.
    ComPtr<ILongArray> bands;

    ExtractBands(IUnknown* input, const std::vector<LONG>& ids) : ComClass(nullptr), raster(input)
    {
        bands = Create<ILongArray>(CLSID_LongArray);
        for (LONG id : ids)
            bands->Add(id);
    }

    // Copies the ids into a vector so that expectations can compare them with a plain list. The
    // band list must not be null here.
    std::vector<LONG> Bands() const
    {
        std::vector<LONG> ids;
        LONG count = 0;
        bands->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            LONG id = 0;
            bands->get_Element(i, &id);
            ids.push_back(id);
        }
        return ids;
    }

    // Gives the class identifier of the platform's own band-extraction arguments, so code that
    // goes by class takes this object for one of them.
    HRESULT GetClassID(CLSID* clsid) override { return (*clsid = CLSID_ExtractBandFunctionArguments), S_OK; }
    HRESULT get_Raster(IUnknown** out) override
    {
        raster.CopyTo(out);
        return S_OK;
    }
    HRESULT putref_Raster(IUnknown* input) override { return (raster = ComPtr<IUnknown>(input)), S_OK; }
    HRESULT get_BandIDs(ILongArray** out) override
    {
        bands.CopyTo(out);
        return bands ? S_OK : S_FALSE;
    }
    HRESULT putref_BandIDs(ILongArray* ids) override { return (bands = ComPtr<ILongArray>(ids)), S_OK; }
    // Offers the input raster as the one argument value, which lets a walk over the values go on
    // into the input. The band list is left out because it leads to no dataset.
    HRESULT get_Values(IVariantArray** values) override
    {
        auto made = Create<IVariantArray>(CLSID_VarArray);
        made->Add(Variant(raster.Get()));
        *values = made.Detach();
        return S_OK;
    }
    HRESULT GetValue(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT PutValue(LPCWSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT Remove(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT get_Names(IStringArray**) override { return E_NOTIMPL; }
    HRESULT get_FileList(IStringArray**) override { return E_NOTIMPL; }
    HRESULT Resolve(IRow*, IPropertySet*) override { return E_NOTIMPL; }
    HRESULT Update(IRow*, IPropertySet*, IRasterFunctionArguments*) override { return E_NOTIMPL; }
};

ComPtr<ExtractBands> Extract(IUnknown* input, const std::vector<LONG>& ids)
{
    return ComPtr<ExtractBands>::Adopt(new ExtractBands(input, ids));
}

// A property set holding each object as an argument value.
ComPtr<IPropertySet> Holding(std::initializer_list<IUnknown*> objects)
{
    // The values are numbered Input0, Input1 and so on, since a second value under the same name
    // would replace the first.
    auto set = Create<IPropertySet>(CLSID_PropertySet);
    int n = 0;
    for (IUnknown* object : objects)
        set->SetProperty((L"Input" + std::to_wstring(n++)).c_str(), Variant(object));
    return set;
}

// Each element is queried for IUnknown before it is kept. COM gives one object the same IUnknown
// pointer each time, so the results can be compared as identities, whichever interface the array
// stored.
std::vector<ComPtr<IUnknown>> Elements(IArray* array)
{
    std::vector<ComPtr<IUnknown>> elements;
    LONG count = 0;
    // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions can only be used in
    // functions that return nothing.
    EXPECT_EQ(S_OK, array->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        array->get_Element(i, element.Put());
        elements.push_back(element.As<IUnknown>());
    }
    return elements;
}

ComPtr<IUID> UidOf(REFCLSID clsid)
{
    auto uid = Create<IUID>(CLSID_UID);
    uid.As<IUIDAdmin>()->put_GUID(&clsid);
    return uid;
}

// Over the 12 x 8 cells of the test files the values run from 1 to 1 + (11 + 14) = 26, so the
// remainder never wraps there. Four times the largest is 104, which still fits the files' 8-bit
// pixels.
double Value(LONG, LONG x, LONG y)
{
    return 1 + (x + 2 * y) % 50;
}

// top = (middle + b) * 2, middle = identity of bottom, bottom = identity of a.tif: three
// function raster datasets over two GeoTIFFs.
class ThreeLevelChain : public testing::Test {
protected:
    // The chain is built from the inside out, because BindDataset binds at once and each dataset
    // needs its input bound before it.
    void SetUp() override
    {
        WriteGeoTiff(m_folder, TiffSpec{L"a.tif", 12, 8, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, Value});
        WriteGeoTiff(m_folder, TiffSpec{L"b.tif", 12, 8, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, Value});
        a = OpenGeoTiff(m_folder, L"a.tif");
        b = OpenGeoTiff(m_folder, L"b.tif");
        bottom = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), a.Get());
        middle = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), bottom.Get());
        sumArguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        sumArguments->putref_Raster(middle.Get());
        sumArguments->putref_Raster2(b.Get());
        // Both files hold the same values, so the sum is twice Value at each cell.
        sumArguments->put_Operation(toviRasterArithmeticPlus);
        sum = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), sumArguments.Get());
        topArguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        topArguments->putref_Raster(sum.Get());
        // The factor is a number and not a raster object, so it goes in by argument name instead
        // of through putref_Raster2. Doubling the sum makes the top dataset 4 * Value: cell (3, 2)
        // holds 8 in the files and 32 at the top.
        topArguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", Variant(2.0));
        topArguments->put_Operation(toviRasterArithmeticTimes);
        top = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), topArguments.Get());
    }

    // Declared first, so it is destroyed last: the datasets below let go of the files before the
    // folder is removed.
    TestFolder m_folder;
    ComPtr<IRasterDataset> a, b;
    ComPtr<IFunctionRasterDataset2> bottom, middle, sum, top;
    // Kept so that a test can change the inputs of a dataset that is already bound, and can
    // recognise the argument objects a search finds.
    ComPtr<IArithmeticFunctionArguments> sumArguments, topArguments;
};

// Turns objects held by different interfaces into comparable identity pointers. The pointers own
// nothing: the reference each query takes is gone by the next statement, so they are good for
// comparing while the caller keeps the objects, and for nothing else.
std::vector<IUnknown*> Identities(std::initializer_list<IUnknown*> objects)
{
    std::vector<IUnknown*> identities;
    for (IUnknown* object : objects)
        identities.push_back(QueryTo<IUnknown>(object).Get());
    return identities;
}

// Takes the pointers as they are, which relies on the list coming from Elements, where they have
// already been queried for IUnknown.
std::vector<IUnknown*> Identities(const std::vector<ComPtr<IUnknown>>& objects)
{
    std::vector<IUnknown*> identities;
    for (const auto& object : objects)
        identities.push_back(object.Get());
    return identities;
}

}  // namespace

TEST_F(ThreeLevelChain, MembersAndLeavesAreListedOutermostFirstEachOnce)
{
    ComPtr<IArray> members, leaves;
    ASSERT_EQ(S_OK, top->get_MemberRasterDatasets(members.Put()));
    ASSERT_EQ(S_OK, top.As<IFunctionRasterDatasetImpl>()->get_LeafRasterDatasets(leaves.Put()));
    // The walk goes down one input to its end before it takes the next: middle, bottom and a.tif
    // come before b.tif, though b.tif is a direct input of sum. The dataset asked is not in its
    // own list.
    EXPECT_EQ(Identities({sum.Get(), middle.Get(), bottom.Get(), a.Get(), b.Get()}), Identities(Elements(members.Get())));
    // Leaves are the members that are not function raster datasets themselves, in the same order.
    EXPECT_EQ(Identities({a.Get(), b.Get()}), Identities(Elements(leaves.Get())));

    // The same input twice is one member.
    sumArguments->putref_Raster2(a.Get());
    // The arguments object was changed without binding sum or top again, and the new input already
    // shows. The list must therefore be gathered from the arguments at the time of the call.
    ASSERT_EQ(S_OK, top->get_MemberRasterDatasets(members.Put()));
    EXPECT_EQ(Identities({sum.Get(), middle.Get(), bottom.Get(), a.Get()}), Identities(Elements(members.Get())));

    EXPECT_EQ(E_POINTER, top->get_MemberRasterDatasets(nullptr));
    EXPECT_EQ(E_POINTER, top.As<IFunctionRasterDatasetImpl>()->get_LeafRasterDatasets(nullptr));
    EXPECT_EQ(E_POINTER, top->get_MemberDatasetNames(nullptr));
}

TEST_F(ThreeLevelChain, FunctionsAndArgumentsAreFoundByClassAndName)
{
    ComPtr<IRasterFunction> topFunction, sumFunction, middleFunction, bottomFunction;
    top->get_Function(topFunction.Put());
    sum->get_Function(sumFunction.Put());
    middle->get_Function(middleFunction.Put());
    bottom->get_Function(bottomFunction.Put());

    ComPtr<IArray> found;
    ASSERT_EQ(S_OK, top->FindMemberFunctionsByCLSID(UidOf(CLSID_ArithmeticFunction).Get(), found.Put()));
    // Unlike the member list, the search starts with the dataset asked, so its own function is the
    // first match.
    EXPECT_EQ(Identities({topFunction.Get(), sumFunction.Get()}), Identities(Elements(found.Get())));
    ASSERT_EQ(S_OK, top->FindMemberFunctionsByCLSID(UidOf(CLSID_IdentityFunction).Get(), found.Put()));
    EXPECT_EQ(Identities({middleFunction.Get(), bottomFunction.Get()}), Identities(Elements(found.Get())));

    BString name;
    // The name is taken from the function itself and put in upper case, so the search below
    // succeeds only if it ignores case.
    ASSERT_EQ(S_OK, bottomFunction->get_Name(&name));
    std::wstring shouted(name);
    for (wchar_t& c : shouted)
        c = towupper(c);
    ASSERT_EQ(S_OK, top->FindMemberFunctionsByName(shouted.c_str(), found.Put()));
    EXPECT_EQ(Identities({middleFunction.Get(), bottomFunction.Get()}), Identities(Elements(found.Get())));

    ASSERT_EQ(S_OK, top->FindMemberFunctionsArgumentsByCLSID(UidOf(CLSID_ArithmeticFunctionArguments).Get(),
                                                             found.Put()));
    EXPECT_EQ(Identities({topArguments.Get(), sumArguments.Get()}), Identities(Elements(found.Get())));

    // This identifier belongs to an arguments class, so no function of the chain matches. Finding
    // nothing is a success with an empty array, not an error.
    ASSERT_EQ(S_OK, top->FindMemberFunctionsByCLSID(UidOf(CLSID_ExtractBandFunctionArguments).Get(), found.Put()));
    EXPECT_TRUE(Elements(found.Get()).empty());
    // A missing name is a bad argument, while a missing place for the answer is a bad pointer, so
    // the two calls fail with different codes.
    EXPECT_EQ(E_INVALIDARG, top->FindMemberFunctionsByName(nullptr, found.Put()));
    EXPECT_EQ(E_POINTER, top->FindMemberFunctionsByCLSID(UidOf(CLSID_IdentityFunction).Get(), nullptr));
}

// Saved and opened again, the chain's arguments hold names where they held datasets.
TEST_F(ThreeLevelChain, TheNamesOfAReopenedChainAreListedAndItsMembersStillFound)
{
    ASSERT_EQ(S_OK, top.As<IFunctionRasterDatasetImpl>()->SaveTo(L"top.afr", m_folder.Workspace().Get()));
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"top.afr").c_str()));
    ComPtr<IArray> names, members;
    ASSERT_EQ(S_OK, reopened.As<IFunctionRasterDataset2>()->get_MemberDatasetNames(names.Put()));
    // How many names there are is left open: at least one must be listed, and each must be a
    // dataset name.
    EXPECT_FALSE(Elements(names.Get()).empty());
    for (const auto& name : Elements(names.Get()))
        EXPECT_TRUE(QueryTo<IDatasetName>(name.Get()));
    // The arguments hold names now, so the files can only be listed as datasets if the walk opens
    // those names.
    ASSERT_EQ(S_OK, reopened.As<IFunctionRasterDatasetImpl>()->get_LeafRasterDatasets(members.Put()));
    std::vector<std::wstring> leafPaths;
    for (const auto& leaf : Elements(members.Get())) {
        BString path;
        QueryTo<IRasterDataset>(leaf.Get())->get_CompleteName(&path);
        // The folder gets a new name with each run, so only the last part of each path is
        // compared.
        leafPaths.push_back(std::filesystem::path(WideToUtf8(std::wstring(path))).filename().wstring());
    }
    EXPECT_EQ((std::vector<std::wstring>{L"a.tif", L"b.tif"}), leafPaths);
}

TEST(FunctionRasterDatasetChainTest, AChainWithoutDatasetsHasEmptyMemberLists)
{
    // The property set gives the function the non-null arguments its Bind insists on, without
    // putting a dataset into the chain.
    auto dataset = BindDataset(Fixed().Get(), Create<IUnknown>(CLSID_PropertySet).Get());
    ComPtr<IArray> members, leaves, names;
    // An empty chain still answers with an array, and the checks below depend on it: Elements
    // calls into the array without testing it for null.
    ASSERT_EQ(S_OK, dataset->get_MemberRasterDatasets(members.Put()));
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->get_LeafRasterDatasets(leaves.Put()));
    ASSERT_EQ(S_OK, dataset->get_MemberDatasetNames(names.Put()));
    EXPECT_TRUE(Elements(members.Get()).empty());
    EXPECT_TRUE(Elements(leaves.Get()).empty());
    EXPECT_TRUE(Elements(names.Get()).empty());
}

// outer band list over inner band list folds into one extraction straight from the inner input.
TEST(FunctionRasterDatasetChainTest, TwoBandExtractionsFoldIntoOne)
{
    struct Case {
        std::vector<LONG> outer, inner, folded;
    };
    // Each outer id is a position in the inner list, counted from 0, and is replaced by the id
    // found there. In the first case position 2 holds 9 and position 0 holds 5, so {2, 0} over {5,
    // 7, 9} becomes {9, 5} in the outer order. Positions outside the inner list drop out without
    // failing the fold.
    const Case cases[] = {
        {{2, 0}, {5, 7, 9}, {9, 5}},
        {{0, 3}, {4, 6}, {4}},      // 3 lies outside the inner list
        {{}, {1, 2}, {}},           // nothing asked: nothing delivered
        {{-1, 5}, {1, 2}, {}},      // every id outside
    };
    for (const Case& c : cases) {
        auto input = Create<IUnknown>(CLSID_PropertySet);
        auto inner = Extract(input.Get(), c.inner);
        // The cast picks one interface of the object: it has several COM interfaces as bases, each
        // with an IUnknown of its own, so a direct conversion to IUnknown would be ambiguous.
        auto innerDataset = BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(inner.Get()));
        auto outer = Extract(innerDataset.Get(), c.outer);
        auto function = Fixed();
        auto dataset = BindDataset(function.Get(), static_cast<IRasterFunctionArguments*>(outer.Get()));

        EXPECT_EQ(S_OK, dataset->Simplify());
        EXPECT_EQ(c.folded, outer->Bands());
        // The outer extraction now reads the innermost input itself, and the inner dataset is no
        // longer between them.
        EXPECT_EQ(input, outer->raster);
        EXPECT_EQ(c.inner, inner->Bands());  // the inner step is left as it was
        EXPECT_GT(function->binds, 1);       // bound again by the refresh
    }
}

TEST(FunctionRasterDatasetChainTest, EachSimplifyFoldsOnePairUntilNothingIsLeft)
{
    auto input = Create<IUnknown>(CLSID_PropertySet);
    auto third = Extract(input.Get(), {10, 11, 12, 13});
    // The temporary dataset lives on through the arguments that were just given it as their
    // raster.
    auto second = Extract(BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(third.Get())).Get(), {3, 1, 0});
    auto first = Extract(BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(second.Get())).Get(), {1, 2});
    auto dataset = BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(first.Get()));

    EXPECT_EQ(S_OK, dataset->Simplify());
    // The outermost pair folds first: positions 1 and 2 of {3, 1, 0} give {1, 0}. Folding the
    // inner pair first would have left this list at {1, 2}.
    EXPECT_EQ((std::vector<LONG>{1, 0}), first->Bands());
    EXPECT_EQ(S_OK, dataset->Simplify());
    // The second fold looks up positions 1 and 0 in {10, 11, 12, 13}, which gives {11, 10}.
    EXPECT_EQ((std::vector<LONG>{11, 10}), first->Bands());
    EXPECT_EQ(input, first->raster);
    // With a single extraction left there is no pair to fold, and S_FALSE tells a caller that
    // repeats the call when to stop.
    EXPECT_EQ(S_FALSE, dataset->Simplify());
}

TEST(FunctionRasterDatasetChainTest, ChainsWithoutTwoLinkedExtractionsAreNotFolded)
{
    // One extraction only.
    auto single = Extract(Create<IUnknown>(CLSID_PropertySet).Get(), {0});
    auto function = Fixed();
    auto dataset = BindDataset(function.Get(), static_cast<IRasterFunctionArguments*>(single.Get()));
    EXPECT_EQ(S_FALSE, dataset->Simplify());
    // The one binding is that of Init: a Simplify that folds nothing does not bind the function
    // again.
    EXPECT_EQ(1, function->binds);

    // Two extractions, the outer one reading a plain input beside the inner one's dataset.
    auto inner = Extract(Create<IUnknown>(CLSID_PropertySet).Get(), {1});
    auto innerDataset = BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(inner.Get()));
    // The inner dataset sits inside a property set, so a walk can reach it, but it is not itself
    // the raster of the outer extraction. Only that direct link lets two extractions fold.
    auto outer = Extract(Holding({innerDataset.Get()}).Get(), {0});
    auto apart = BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(outer.Get()));
    EXPECT_EQ(S_FALSE, apart->Simplify());
    EXPECT_EQ(std::vector<LONG>{0}, outer->Bands());

    // An outer extraction without a band list over an inner one: nothing to compose, a failure.
    auto listed = Extract(Create<IUnknown>(CLSID_PropertySet).Get(), {1});
    auto unlisted = Extract(BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(listed.Get())).Get(), {});
    // Passing {} above made an empty list, which would fold to an empty list. Removing the list
    // altogether is what brings about the failure.
    unlisted->bands = nullptr;
    EXPECT_EQ(E_POINTER, BindDataset(Fixed().Get(), static_cast<IRasterFunctionArguments*>(unlisted.Get()))->Simplify());
    EXPECT_EQ(std::vector<LONG>{1}, listed->Bands());
}

// Another maker's object that calls itself a dataset name (handing out a real one's interface)
// and cannot be opened as a name.
class UnopenableName final : public PlatformObject<UnopenableName, IUnknown> {
public:
    explicit UnopenableName(IFunctionRasterDatasetName* name) : m_name(name) {}
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // The interface handed out belongs to the real name, so queries made on it go there. A
        // query for IName made on this object goes to the base class, which does not know it, and
        // that is the failure the test needs.
        return iid == IID_IFunctionRasterDatasetName ? m_name->QueryInterface(iid, out)
                                                     : PlatformObject::QueryInterface(iid, out);
    }

private:
    ComPtr<IFunctionRasterDatasetName> m_name;
};

TEST(FunctionRasterDatasetChainTest, ReinitialisingInputsBindsNestedDatasetsAgain)
{
    auto innerFunction = Fixed();
    auto inner = BindDataset(innerFunction.Get(), Create<IUnknown>(CLSID_PropertySet).Get());
    auto outer = BindDataset(Fixed().Get(), Holding({inner.Get()}).Get());
    // The overload of Reinitialize that takes an input is called on the class itself. The plain
    // pointer holds no reference and stays good as long as outer does.
    auto* dataset = static_cast<FunctionRasterDataset*>(outer.Get());

    // The cast selects the overload for a single object. A null input is accepted and binds
    // nothing.
    EXPECT_EQ(S_OK, dataset->Reinitialize(static_cast<IUnknown*>(nullptr)));
    EXPECT_EQ(1, innerFunction->binds);
    auto list = Create<IArray>(CLSID_Array);
    list->Add(inner.Get());
    // A null entry in a list must not make the walk fail.
    list->Add(nullptr);
    EXPECT_EQ(S_OK, dataset->Reinitialize(list.Get()));
    EXPECT_EQ(2, innerFunction->binds);
    EXPECT_EQ(S_OK, dataset->Reinitialize(Holding({inner.Get()}).Get()));
    EXPECT_EQ(3, innerFunction->binds);

    // A name that cannot be opened ends the walk with the failed query's debug line.
    ComPtr<IUnknown> unopenable;
    ASSERT_EQ(S_OK, UnopenableName::CreateInstance(
                        IID_IUnknown, unopenable.PutVoid(),
                        Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName).Get()));
    // Starts as a failure, so that the S_OK expected below can only come from the call.
    HRESULT hr = E_FAIL;
    const auto lines = CaptureDebugLines([&] { hr = dataset->Reinitialize(unopenable.Get()); });
    EXPECT_EQ(S_OK, hr);
    // 80004002 is E_NOINTERFACE. The debug line is the only trace of the failed query, since the
    // call itself still answers S_OK.
    EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(IID_IName) + L" failed: 80004002\n"}, lines);

    // Merge arguments whose rasters are no list: the query's line, and nothing to reinitialise.
    auto merge = Create<IMergeRastersFunctionArguments>(CLSID_MergeRastersFunctionArguments);
    ASSERT_EQ(S_OK, merge->putref_Rasters(inner.Get()));
    const auto mergeLines = CaptureDebugLines([&] { hr = dataset->Reinitialize(merge.Get()); });
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(IID_IArray) + L" failed: 80004002\n"},
              mergeLines);
    // Still 3: the dataset given as the merge's rasters was not reached, because only a list is
    // walked there.
    EXPECT_EQ(3, innerFunction->binds);
}

// Reinitialising the dataset binds its inputs again before itself: those its template holds and
// its own. A chain that leads back to the dataset fails, and nothing of it binds again.
TEST(FunctionRasterDatasetChainTest, ReinitialisingTheDatasetReachesTheInputsOfItsTemplateAndItsOwn)
{
    // One function for each place an input can sit, and one for the outer dataset, so the counts
    // tell which of them was bound again.
    auto templated = Fixed(), held = Fixed(), outerFunction = Fixed();
    auto inTemplate = BindDataset(templated.Get(), Create<IUnknown>(CLSID_PropertySet).Get());
    auto inArguments = BindDataset(held.Get(), Create<IUnknown>(CLSID_PropertySet).Get());
    auto functionTemplate = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
    functionTemplate->putref_Function(outerFunction.Get());
    functionTemplate->putref_Arguments(Holding({inTemplate.Get()}).Get());
    auto arguments = Holding({inArguments.Get()});
    auto outer = BindDataset(functionTemplate.As<IRasterFunction>().Get(), arguments.Get());
    // Binding the template binds the function it holds, once.
    ASSERT_EQ(1, outerFunction->binds);

    ASSERT_EQ(S_OK, outer.As<IFunctionRasterDatasetImpl>()->Reinitialize());
    // Each of the three goes from 1 to 2, so no input is bound twice in one pass.
    EXPECT_EQ(2, templated->binds);
    EXPECT_EQ(2, held->binds);
    EXPECT_EQ(2, outerFunction->binds);

    // The nested dataset reads the outer one.
    inArguments->putref_Arguments(Holding({outer.Get()}).Get());
    EXPECT_EQ(TOVI_E_CHAIN_LEADS_BACK, outer.As<IFunctionRasterDatasetImpl>()->Reinitialize());
    // The counts have not moved since the last call, so the loop must be found before the first
    // binding and not on the way through the chain.
    EXPECT_EQ(2, held->binds);
    EXPECT_EQ(2, outerFunction->binds);
    inArguments->putref_Arguments(nullptr);  // lets the two datasets go
}

// Two variables that hold each other stand for nothing: binding over them fails, and the walks
// of a dataset whose arguments hold them (reinitialising its inputs, describing its chain) end.
TEST(FunctionRasterDatasetChainTest, VariablesHoldingEachOtherEndEveryWalk)
{
    auto first = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    auto second = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    ASSERT_EQ(S_OK, first->put_Value(Variant(second.Get())));
    ASSERT_EQ(S_OK, second->put_Value(Variant(first.Get())));

    auto identity = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    // The identity function needs a raster behind its argument, and following the two variables
    // never leads to one.
    EXPECT_EQ(E_INVALIDARG, identity->Init(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), first.Get()));

    // The fixed function accepts any arguments that are not null, which gives a bound dataset
    // whose walks can then be tried on the loop.
    auto outer = BindDataset(Fixed().Get(), first.Get());
    EXPECT_EQ(S_OK, static_cast<FunctionRasterDataset*>(outer.Get())->Reinitialize(Holding({first.Get()}).Get()));
    ComPtr<IPropertySet> metadata;
    EXPECT_EQ(S_OK, outer.As<IMetadata>()->get_Metadata(metadata.Put()));

    // Each holds the other alive until one lets go.
    first->put_Value(Variant());
}

TEST(FunctionRasterDatasetChainTest, ReinitialisingARasterInputGivesItBackItsOwnSettings)
{
    TestFolder folder;
    auto input = CreateFilledDataset(
        folder, TiffSpec{L"input", 4, 3, 1, PT_UCHAR, 100.0, 200.0, 10.0, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }},
        L"MEM");
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, input.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Taken before the settings are changed, as the state the raster has to return to.
    const RasterSettings own = SettingsOf(raster.Get());
    ImposeOtherSettings(raster.Get());
    // The dataset's own arguments do not hold the raster. It is reached only through the property
    // set handed to Reinitialize.
    auto outer = BindDataset(Fixed().Get(), Create<IUnknown>(CLSID_PropertySet).Get());
    EXPECT_EQ(S_OK, static_cast<FunctionRasterDataset*>(outer.Get())->Reinitialize(Holding({raster.Get()}).Get()));
    EXPECT_EQ(own, SettingsOf(raster.Get()));
}

TEST(FunctionRasterDatasetChainTest, CellSizesComeFromTheFirstMultiresolutionMemberOrTheGrid)
{
    // No cell size is negative, so a value left at -1 would show that the query wrote nothing.
    double finest = -1.0, coarsest = -1.0;
    // One resolution only (maximum level 0 below first level 1): the mean cell size of the grid.
    auto single = BindDataset(Fixed(100, 50, 10.0, 20.0, 1, 0).Get(), Create<IUnknown>(CLSID_PropertySet).Get());
    ASSERT_EQ(S_OK, single.As<IMultiresolutionRasterDataset>()->QueryCellSizes(&finest, &coarsest));
    // The mean of 10 and 20. With one resolution the finest and the coarsest size are the same.
    EXPECT_EQ(15.0, finest);
    EXPECT_EQ(15.0, coarsest);

    // Levels, and a member that answers: the member's sizes.
    auto outer = BindDataset(Fixed(10, 10, 40.0, 40.0).Get(), Holding({single.Get()}).Get());
    ASSERT_EQ(S_OK, outer.As<IMultiresolutionRasterDataset>()->QueryCellSizes(&finest, &coarsest));
    // The grid of outer has cells of 40, so 15 can only have come from the member.
    EXPECT_EQ(15.0, finest);

    // Only a level count of 0 means one resolution: a negative one asks the members too.
    auto inverted = BindDataset(Fixed(10, 10, 40.0, 40.0, 3, 0).Get(), Holding({single.Get()}).Get());
    ASSERT_EQ(S_OK, inverted.As<IMultiresolutionRasterDataset>()->QueryCellSizes(&finest, &coarsest));
    EXPECT_EQ(15.0, finest);

    // Levels but no member that answers: the grid's own size, not 0.
    auto alone = BindDataset(Fixed(10, 10, 40.0, 40.0).Get(), Create<IUnknown>(CLSID_PropertySet).Get());
    ASSERT_EQ(S_OK, alone.As<IMultiresolutionRasterDataset>()->QueryCellSizes(&finest, &coarsest));
    EXPECT_EQ(40.0, coarsest);

    // A member list that cannot be made fails the query and the lock.
    {
        // While this object lives, the class of the set that the member list needs cannot be
        // created. The block ends the replacement before the checks that follow.
        PlatformClassReplaced<CLSID_Set> noSet(&PlatformClassReplaced<CLSID_Set>::Missing);
        EXPECT_EQ(REGDB_E_CLASSNOTREG, outer.As<IMultiresolutionRasterDataset>()->QueryCellSizes(&finest, &coarsest));
        EXPECT_EQ(REGDB_E_CLASSNOTREG, outer.As<IMultiresolutionRasterDataset>()->Lock(30.0));
        EXPECT_EQ(REGDB_E_CLASSNOTREG, outer.As<IMultiresolutionRasterDataset>()->Unlock());
    }

    EXPECT_EQ(E_POINTER, alone.As<IMultiresolutionRasterDataset>()->QueryCellSizes(nullptr, &coarsest));
    EXPECT_EQ(E_POINTER, alone.As<IMultiresolutionRasterDataset>()->QueryCellSizes(&finest, nullptr));
}

TEST(FunctionRasterDatasetChainTest, LockingAMosaicLiftsItsItemLimitUntilUnlocked)
{
    auto mosaic = Fixed();
    // Set before binding, so the function already answers as a mosaic when the dataset first sees
    // it.
    mosaic->mosaic = true;
    auto dataset = BindDataset(mosaic.Get(), Create<IUnknown>(CLSID_PropertySet).Get()).As<IMultiresolutionRasterDataset>();
    ASSERT_EQ(S_OK, dataset->Lock(30.0));
    EXPECT_EQ(-1, mosaic->limit);
    ASSERT_EQ(S_OK, dataset->Lock(30.0));  // the limit saved first stays
    // Had the second Lock saved the limit again, it would have saved -1, and this Unlock would put
    // back -1 instead of 20.
    ASSERT_EQ(S_OK, dataset->Unlock());
    EXPECT_EQ(20, mosaic->limit);
    // A value of its own, so that an Unlock which wrote the old 20 once more would be noticed.
    mosaic->limit = 7;
    ASSERT_EQ(S_OK, dataset->Unlock());  // nothing saved any more
    EXPECT_EQ(7, mosaic->limit);

    // A limit already lifted saves nothing.
    mosaic->limit = -1;
    ASSERT_EQ(S_OK, dataset->Lock(30.0));
    // Changed during the lock: if Lock had saved the -1 it found, Unlock would write it over this
    // 5.
    mosaic->limit = 5;
    ASSERT_EQ(S_OK, dataset->Unlock());
    EXPECT_EQ(5, mosaic->limit);

    // A member mosaic is locked through the dataset that reads it.
    auto outer = BindDataset(Fixed().Get(), Holding({dataset.Get()}).Get()).As<IMultiresolutionRasterDataset>();
    ASSERT_EQ(S_OK, outer->Lock(10.0));
    EXPECT_EQ(-1, mosaic->limit);
    ASSERT_EQ(S_OK, outer->Unlock());
    EXPECT_EQ(5, mosaic->limit);
}

TEST_F(ThreeLevelChain, PyramidRequestsReachTheFilesAndTheDatasetBindsAgain)
{
    auto pyramids = top.As<IRasterPyramid3>();
    ASSERT_TRUE(pyramids);
    ComPtr<IArray> before;
    ASSERT_EQ(S_OK, top->get_MemberRasterDatasets(before.Put()));
    EXPECT_EQ(S_OK, pyramids->Create());
    EXPECT_EQ(S_OK, pyramids->BuildPyramid(2, RSP_NearestNeighbor));
    EXPECT_EQ(S_OK, pyramids->DeletePyramid());
    // Members that cannot be listed: neither request reports pyramids dealt with.
    {
        // Without the set the member datasets cannot be listed, so the request has to fail and
        // must not report success for files it never reached.
        PlatformClassReplaced<CLSID_Set> noSet(&PlatformClassReplaced<CLSID_Set>::Missing);
        EXPECT_EQ(REGDB_E_CLASSNOTREG, pyramids->BuildPyramid(2, RSP_NearestNeighbor));
        EXPECT_EQ(REGDB_E_CLASSNOTREG, pyramids->DeletePyramid());
    }
    // Starts as true, so the false expected below must have been written by the call.
    VARIANT_BOOL present = VARIANT_TRUE;
    EXPECT_EQ(S_OK, pyramids->get_Present(&present));
    EXPECT_EQ(VARIANT_FALSE, present);
    // Still a readable dataset after binding again.
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, top.As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
    // Blocks of 8 over 12 columns take two reads, one 8 and one 4 columns wide, so a block cut
    // short at the edge is read as well.
    auto planes = ReadRaster(raster.Get(), 8);
    ASSERT_EQ(1u, planes.size());
    // Each file contributes Value once to the sum, and the top doubles it, hence the factor 4.
    ExpectPlane(planes[0], [](LONG x, LONG y) { return 4.0 * Value(0, x, y); });
}

// A client reading a pyramid level of a chain over a GeoTIFF gets the full resolution's pixels,
// whatever the level it names.
TEST(FunctionRasterDatasetChainTest, EveryPyramidLevelReadsTheFullResolution)
{
    TestFolder folder;
    // One column to the right adds 7 and one row down adds 1, so a block read from a neighbouring
    // cell or at a coarser step gives other values.
    const auto value = [](LONG, LONG x, LONG y) { return 7.0 * x + y; };
    WriteGeoTiff(folder, {L"dem.tif", 20, 10, 1, PT_FLOAT, 0.0, 0.0, 10.0, std::nullopt, value});
    auto dataset = CreateByProgID<IRasterDataset3>(L"FunctionRasterDataset");
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDataset>()->Init(
                        CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(),
                        IdentityOf(OpenGeoTiff(folder, L"dem.tif")).Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset->CreateDefaultRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // The corner counts in cells of the full resolution at each level. The 8 x 6 block covers
    // columns 3 to 10 and rows 2 to 7, inside the 20 x 10 grid, so it has no pixels beyond the
    // edge.
    topLeft->SetCoords(3, 2);
    // The first pixel is 7 * 3 + 2 = 23 at each level. If level 1 scaled the corner by two, the
    // read would start at (6, 4) and give 46.
    for (LONG level : {0, 1, 4}) {
        SCOPED_TRACE(level);
        // A new block for each level, so pixels left from the level before cannot pass for a
        // correct read.
        auto block = MakeBlock(1, 8, 6, PT_FLOAT);
        ASSERT_EQ(S_OK, dataset->ReadPyramid(topLeft.Get(), level, raster.Get(), block.Get()));
        const std::vector<double> read = Read(block.Get(), 0, 48);
        // Pixels come row by row: x = 1, y = 1 is element 9 and must equal the value of cell (4,
        // 3), which is 31.
        for (LONG y = 0; y < 6; ++y)
            for (LONG x = 0; x < 8; ++x)
                EXPECT_EQ(value(0, 3 + x, 2 + y), read[y * 8 + x]);
    }
}
