// The function raster dataset with a spy function whose output description the tests set and
// whose pixels are a formula of band, column and row: binding and its fallbacks, the read paths
// (direct, remapped, single band), NoData marking, events, closing and band lifetime.
#include "dataset/FunctionRasterDataset.h"
#include "interfaces/adapters.h"
#include "interfaces/colour.h"
#include "interfaces/gdb.h"
#include "interfaces/resampling.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterStatusHelper.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/ClientObjects.h"

#include <cmath>
#include <fstream>

namespace {

// The spy's output: band b, column x, row y of the requesting raster's grid.
double SpyValue(LONG band, LONG x, LONG y)
{
    // The bands stay apart only while 10 * y + x is below 1000, and pixels of one band only while
    // x is below 10. Band 0 at column 3, row 2 gives 1000 + 20 + 3 = 1023, and band 1 at the same
    // place 2023; column 10 of row 0 gives 1010, the same as column 0 of row 1. A test that must
    // single out one pixel by its value needs a grid at most 10 cells wide.
    return 1000.0 * (band + 1) + 10.0 * y + x;
}

class SpyFunction final : public ComClass<SpyFunction, IRasterFunction2, IRasterFunction3> {
public:
    // Each spy has a description of its own, which tests go on editing through this pointer until
    // they bind. Setting it to null plays a function that has no output description.
    ComPtr<IRasterInfo> info = Create<IRasterInfo>(CLSID_RasterInfo);
    // PT_UNKNOWN stands for no request: the pixel type of the output description then holds. Any
    // other value is expected to win over the description's type.
    rstPixelType askedPixelType = PT_UNKNOWN;
    LONG invalidProperties = 0;
    HRESULT readResult = S_OK;
    HRESULT applyMaskResult = S_OK;
    VARIANT_BOOL applyMask = VARIANT_TRUE;
    // Starts as bilinear, which is also what the converter test puts on its raster, so a read by
    // the nearest pixel shows up as a change.
    rstResamplingTypes lastMethod = RSP_BilinearInterpolation;
    // The raster and the block are borrowed pointers kept after the read returns. They serve to
    // compare identity with objects the test still holds and must not be called through. Null is
    // also a real answer here: reads of raw blocks come without a raster.
    IRaster* lastRaster = nullptr;
    IPixelBlock* lastBlock = nullptr;
    // No read in these tests starts at a negative corner, so -1 tells "not read yet" from a read
    // at (0, 0).
    double lastX = -1.0, lastY = -1.0;
    LONG reads = 0;

    SpyFunction() : ComClass(nullptr) {}

    // A grid of columns x rows cells of 10 units from (1000, 2000) down, in UTM 33N.
    void Describe(LONG columns, LONG rows, LONG bands, rstPixelType type)
    {
        // The top edge stays at 2000 and rows grow downwards, so only the lower and right edges
        // depend on the size. For 4 columns and 3 rows the envelope is (1000, 1970) to (1040,
        // 2000); for 40 by 30 it is (1000, 1700) to (1400, 2000).
        auto extent = Create<IEnvelope>(CLSID_Envelope);
        extent->PutCoords(1000.0, 2000.0 - 10.0 * rows, 1000.0 + 10.0 * columns, 2000.0);
        extent->putref_SpatialReference(SpatialReferenceOf(32633).Get());
        auto cell = Create<IPnt>(CLSID_Pnt);
        cell->SetCoords(10.0, 10.0);
        // Extent and native extent start out equal, in the same coordinate system, so the
        // description implies no transformation between native and map space. Tests that want the
        // two to differ replace the native extent afterwards.
        info->put_Extent(extent.Get());
        info->put_NativeExtent(extent.Get());
        info->putref_NativeSpatialReference(SpatialReferenceOf(32633).Get());
        info->put_CellSize(cell.Get());
        info->put_BandCount(bands);
        info->put_PixelType(type);
    }

    HRESULT get_Name(BSTR* name) override { return (*name = SysAllocString(L"Spy")) ? S_OK : E_OUTOFMEMORY; }
    HRESULT put_Name(LPCWSTR) override { return S_OK; }
    HRESULT get_Description(BSTR* text) override { return (*text = SysAllocString(L"")) ? S_OK : E_OUTOFMEMORY; }
    HRESULT put_Description(LPCWSTR) override { return S_OK; }
    HRESULT get_PixelType(rstPixelType* type) override { return (*type = askedPixelType), S_OK; }
    HRESULT put_PixelType(rstPixelType type) override { return (askedPixelType = type), S_OK; }
    // Only a null argument is refused. The object is not stored, which is why any COM object will
    // do as arguments.
    HRESULT Bind(IUnknown* arguments) override { return arguments ? S_OK : E_INVALIDARG; }
    HRESULT get_Valid(VARIANT_BOOL* valid) override { return (*valid = VARIANT_TRUE), S_OK; }
    HRESULT Update() override { return S_OK; }
    HRESULT get_RasterInfo(IRasterInfo** out) override
    {
        // The answer is S_OK even when the description was set to null, so a caller has to look at
        // the pointer as well as the code. The test of a function without raster info relies on
        // that.
        info.CopyTo(out);
        return S_OK;
    }
    // Records the call first and decides on its outcome afterwards, so a read that is told to fail
    // still counts and still shows its raster, block and corner. A test that expects the function
    // to be left alone can therefore rely on the count staying at 0.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override
    {
        ++reads;
        lastRaster = raster;
        lastBlock = block;
        // Raw block reads pass no raster; the method recorded last then stays as it was.
        if (raster)
            raster->get_ResampleMethod(&lastMethod);
        topLeft->QueryCoords(&lastX, &lastY);
        // Only failure codes stop here. A success code such as S_FALSE goes on to fill the block
        // and is returned at the end, which lets a test see what the dataset makes of it.
        if (FAILED(readResult))
            return readResult;
        auto block3 = QueryTo<IPixelBlock3>(block);
        LONG planes = 0, width = 0, height = 0;
        block->get_Planes(&planes);
        block->get_Width(&width);
        block->get_Height(&height);
        // The plane number itself is taken as the band, whatever bands the raster names. This is
        // what lets the tests tell a direct read from a remapped one: a raster of bands 2, 1, 0
        // read directly still gets band 0 in plane 0.
        for (LONG p = 0; p < planes; ++p) {
            std::vector<double> values;
            // Values are laid out row by row with the column running fastest, so pixel (x, y) of
            // the block is element y * width + x. The block's corner is added to both, which makes
            // the formula run in the coordinates of the whole grid: a block read at (2, 1) holds
            // the value of (3, 2) at its own (1, 1).
            for (LONG y = 0; y < height; ++y)
                for (LONG x = 0; x < width; ++x)
                    values.push_back(SpyValue(p, static_cast<LONG>(lastX) + x, static_cast<LONG>(lastY) + y));
            Fill(block3.Get(), p, values);
        }
        return readResult;
    }
    HRESULT ComputeFootprint(LONG, IGeometry**) override { return E_NOTIMPL; }
    HRESULT RefreshCache() override { return S_OK; }
    HRESULT ClearCache(IUnknown*) override { return S_OK; }
    HRESULT GetFiles(IGeometry*, IStringArray**) override { return E_NOTIMPL; }
    HRESULT get_ProcessingCost(double*) override { return E_NOTIMPL; }
    HRESULT get_IsCacheStale(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_IsActive(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_InvalidDatasetProperties(LONG* mask) override { return (*mask = invalidProperties), S_OK; }
    HRESULT put_InvalidDatasetProperties(LONG mask) override { return (invalidProperties = mask), S_OK; }
    // The value is written even when the code is a failure. With E_FAIL and VARIANT_TRUE together
    // a test can show that the dataset goes by the code and does not trust the value beside it.
    HRESULT get_ApplyMask(VARIANT_BOOL* apply) override { return (*apply = applyMask), applyMaskResult; }
    HRESULT put_ApplyMask(VARIANT_BOOL apply) override { return (applyMask = apply), S_OK; }
};

ComPtr<SpyFunction> NewSpy(LONG columns, LONG rows, LONG bands, rstPixelType type)
{
    // Adopt takes over the reference the new object starts with instead of adding one; wrapping it
    // in the ordinary way would leave one reference too many and the spy would stay alive after
    // the test.
    auto spy = ComPtr<SpyFunction>::Adopt(new SpyFunction());
    spy->Describe(columns, rows, bands, type);
    return spy;
}

// Any object serves as the spy's arguments.
ComPtr<IUnknown> Arguments()
{
    return Create<IUnknown>(CLSID_PropertySet);
}

// Takes the getter as a pointer to member, so one helper serves properties of different types,
// with T deduced from the getter. It uses EXPECT because the fatal ASSERT macros need a function
// that returns void; after a failed getter the test goes on with whatever the value holds, which
// starts as zero.
template <class T>
T Got(IRasterProps* props, HRESULT (IRasterProps::*getter)(T*))
{
    T value{};
    EXPECT_EQ(S_OK, (props->*getter)(&value));
    return value;
}

// Keeps the name and the object of each event in the order they arrive. The two vectors grow
// together, so the same index in both belongs to the same event.
class RecordingSink final : public ComClass<RecordingSink, IRasterDataManagementEvents> {
public:
    std::vector<std::wstring> events;
    // Addresses for comparing identity, with no reference held. They mean something only while the
    // test keeps the sending object alive.
    std::vector<IUnknown*> objects;

    RecordingSink() : ComClass(nullptr) {}
    HRESULT OnDataManagementEvent(BSTR name, VARIANT value) override
    {
        events.emplace_back(name);
        // The object is asked for IUnknown because that is the one interface by which COM objects
        // may be compared. The temporary pointer releases its reference at the end of the
        // expression and leaves just the address. A value of another type is recorded as null, so
        // both vectors still grow by one.
        objects.push_back(value.vt == VT_UNKNOWN ? QueryTo<IUnknown>(value.punkVal).Get() : nullptr);
        return S_OK;
    }
};

}  // namespace

namespace {

// An object that aggregates a dataset and answers itself its implementation interface, with a
// format of its own, and its connection points, with a data-management events point of its own;
// everything else is the dataset's, except the interface it is told to refuse.
class DatasetOwner final : public IFunctionRasterDatasetImpl, public IConnectionPointContainer {
public:
    // The count is already 1 when the body runs, because the member initialisers come first. The
    // dataset may therefore take and release references on this object while it is being created
    // without bringing the count to 0.
    DatasetOwner()
    {
        // The cast names which of the two IUnknown bases is the controlling one, and it is the
        // same one QueryInterface answers, as identity demands. COM lets an aggregated object be
        // created only with IID_IUnknown: what comes back is the dataset's private IUnknown, whose
        // queries and count are its own and do not lead back here.
        EXPECT_EQ(S_OK, AfCreateInstance(CLSID_FunctionRasterDataset, static_cast<IFunctionRasterDatasetImpl*>(this),
                                         CLSCTX_ALL, IID_IUnknown, m_inner.PutVoid()));
    }
    // The connection point holds a plain pointer to this object as its container. A client may
    // keep the point longer than the owner, so the point has to forget its container before the
    // owner goes.
    ~DatasetOwner() { m_events->DetachContainer(); }

    // GUID_NULL names no interface the dataset asks for, so nothing is refused until a test sets
    // this. It is read on each query and so takes effect at once, but it does not take back
    // interfaces already handed out.
    IID refused = GUID_NULL;
    int loads = 0;
    // The pointer is not copied, so it has to point to text that outlives the owner; the tests use
    // string literals.
    const wchar_t* format = L"AMD";

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // The refusal is tested before anything else, so it covers the interfaces answered here as
        // well as those of the dataset. COM requires the output to be null when a query fails.
        if (iid == refused) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // IUnknown is answered by the same base as the implementation interface, so repeated
        // queries give one address for the aggregate. All remaining interfaces come from the
        // dataset's private IUnknown; by the aggregation rules, queries made through those
        // pointers come back to this method.
        if (iid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (iid == IID_IUnknown || iid == IID_IFunctionRasterDatasetImpl)
            *out = static_cast<IFunctionRasterDatasetImpl*>(this);
        else
            return m_inner->QueryInterface(iid, out);
        // Reached only for the pointers to this object. A pointer from the dataset has already
        // been counted by the dataset's own answer, and counting it again here would leak the
        // aggregate.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        if (--m_count > 0)
            return m_count;
        // With the count set back to 1, a pair of AddRef and Release goes 1, 2, 1 and does not
        // reach 0 again. Left at 0, the same pair would go 0, 1, 0 and delete the object a second
        // time.
        m_count = 1;  // the dataset's calls while it goes come back through this object
        delete this;
        return 0;
    }

    // The one answer that differs from the dataset's own; the methods below hand their call on to
    // it. The caller owns the string.
    HRESULT get_DatasetFormat(BSTR* answer) override { return (*answer = SysAllocString(format)), S_OK; }
    HRESULT Load(IStream* stream, IName* name, VARIANT_BOOL permanent) override
    {
        // Counted before the call is passed on, so a load that fails is counted too. The count
        // shows that the dataset went through its controlling object and did not call its own
        // method directly.
        ++loads;
        return Inner()->Load(stream, name, permanent);
    }
    HRESULT SaveTo(LPCWSTR name, IWorkspace* workspace) override { return Inner()->SaveTo(name, workspace); }
    HRESULT Postload(IDatasetName* name, IUnknown* arguments) override { return Inner()->Postload(name, arguments); }
    HRESULT CopyBasic(BSTR name, IWorkspace* workspace, IDataset** copy) override
    {
        return Inner()->CopyBasic(name, workspace, copy);
    }
    HRESULT get_LeafRasterDatasets(IArray** datasets) override { return Inner()->get_LeafRasterDatasets(datasets); }
    HRESULT OnRefresh() override { return Inner()->OnRefresh(); }
    HRESULT OnAlterDefinition() override { return Inner()->OnAlterDefinition(); }
    HRESULT Reinitialize() override { return Inner()->Reinitialize(); }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        // Only the data-management events have a connection point here. The point is found through
        // the owner, so a sink connected to it sees an event only if the dataset looks for its
        // connection points through the controlling object.
        if (iid != IID_IRasterDataManagementEvents)
            return CONNECT_E_NOCONNECTION;
        return m_events->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(point));
    }

private:
    // Asks the dataset's private IUnknown, which yields the dataset's own implementation. Asking
    // this object would return this object, and each forwarded call would then call itself without
    // end. The pointer is fetched for each call and not kept, since references to an aggregated
    // interface count on the owner: one held as a member would keep the owner alive for good.
    ComPtr<IFunctionRasterDatasetImpl> Inner() const { return QueryTo<IFunctionRasterDatasetImpl>(m_inner.Get()); }

    // Born with one reference, which Adopt takes over in the tests.
    ULONG m_count = 1;
    // Declared before the dataset on purpose or not, the order matters: members are destroyed in
    // reverse, so the dataset goes first while the connection point still exists, and a dataset
    // that looks for the point on its way out finds a live object.
    ComPtr<ConnectionPoint> m_events = ComPtr<ConnectionPoint>::Adopt(
        new ConnectionPoint(static_cast<IConnectionPointContainer*>(this), IID_IRasterDataManagementEvents));
    // The dataset's private IUnknown. It does not count on the owner, so holding it makes no
    // cycle, and releasing it is what ends the dataset.
    ComPtr<IUnknown> m_inner;
};

}  // namespace

// The dataset asks its controlling object for its format: an aggregating object answers it.
TEST(FunctionRasterDatasetTest, AnAggregatingObjectAnswersTheFormat)
{
    auto outer = ComPtr<IFunctionRasterDatasetImpl>::Adopt(new DatasetOwner);
    auto dataset = QueryTo<IFunctionRasterDataset>(outer.Get());
    ASSERT_EQ(S_OK, dataset->Init(NewSpy(4, 3, 1, PT_UCHAR).Get(), Arguments().Get()));
    BString format;
    // A dataset that stands alone answers AFR, as the binding test below expects, so AMD can only
    // have come from the owner.
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset>(outer.Get())->get_Format(&format));
    EXPECT_STREQ(L"AMD", format);
}

// The format an aggregating object answers is the dataset's own: made permanent without a format,
// the dataset is written in it; saved in it, the dataset is copied, and in another its pixels are.
TEST(FunctionRasterDatasetTest, SavingWithoutAFormatOrInItsOwnTakesTheOneTheAggregatingObjectAnswers)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"image.tif", 4, 3, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt,
                          [](LONG, LONG x, LONG y) { return x + y; }});
    // The fields are out of reach of the COM interfaces, so the test keeps the plain pointer next
    // to the counted one. The object belongs to the counted pointer, and the plain one is valid as
    // long as that lives.
    auto* owner = new DatasetOwner;
    owner->format = L"GTiff";
    auto outer = ComPtr<IFunctionRasterDatasetImpl>::Adopt(owner);
    ASSERT_EQ(S_OK, QueryTo<IFunctionRasterDataset>(outer.Get())
                        ->Init(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(),
                               IdentityOf(OpenGeoTiff(folder, L"image.tif")).Get()));
    ComPtr<IDataset> saved;
    // The format argument is null, so the format has to be looked up. The owner answers GTiff, and
    // the result is an image file with no dataset definition beside it; had the dataset used its
    // own AFR, the file would be pixels.afr.
    ASSERT_EQ(S_OK, QueryTo<ITemporaryDataset>(outer.Get())
                        ->MakePermanentAs(BString(L"pixels.tif"), folder.Workspace().Get(), nullptr, saved.Put()));
    EXPECT_TRUE(std::filesystem::exists(WideToUtf8(folder.File(L"pixels.tif"))));
    EXPECT_FALSE(std::filesystem::exists(WideToUtf8(folder.File(L"pixels.afr"))));

    ComPtr<IRasterDataset> copy;
    // The format is given in lower case while the owner answers GTiff, so the comparison must
    // ignore case. As the two match, the definition is copied and the name's ending changes with
    // it: copy.tif becomes copy.afr.
    ASSERT_EQ(S_OK, QueryTo<ISaveAs2>(outer.Get())
                        ->SaveAsRasterDataset(BString(L"copy.tif"), folder.Workspace().Get(), BString(L"gtiff"),
                                              nullptr, copy.Put()));
    EXPECT_TRUE(std::filesystem::exists(WideToUtf8(folder.File(L"copy.afr"))))
        << "a copy of the dataset, not its pixels";
}

// The interfaces the dataset asks of its controlling object to write back and refresh its
// definition, to search its chain, to install its properties and to load cannot be done without: a controlling object that
// refuses them gets E_POINTER. The caller takes the interface it calls before the refusal.
TEST(FunctionRasterDatasetTest, AnAggregatingObjectThatRefusesAnInterfaceTheDatasetNeedsGetsEPointer)
{
    using Call = std::function<HRESULT()>;
    TestFolder folder;
    // The file's bytes are read before the dataset asks for what loads them.
    const std::wstring file = folder.File(L"bytes.afr");
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before anything opens it. The content is no valid dataset and need not be, since the
    // expected answer comes from the refused interface.
    std::ofstream(WideToUtf8(file)) << "bytes";
    // Each row works in two steps. Its prepare function takes the interface to call while nothing
    // is refused and returns the call; the loop then sets the refusal and runs it. Taken in the
    // other order, the query for the calling interface could itself be refused and the test would
    // measure the wrong thing.
    const struct {
        const char* call;
        IID refused;
        std::function<Call(IUnknown*)> prepare;
    } cases[] = {
        {"ComputeStatisticsHistogram", IID_IFunctionRasterDatasetImpl,
         [](IUnknown* outer) -> Call {
             // The interface is moved into the closure, so the returned call holds its own
             // reference to the aggregate and stays valid after prepare has returned.
             return [edit = QueryTo<IRasterDatasetEdit3>(outer)] {
                 return edit->ComputeStatisticsHistogram(1, 1, Variant(), VARIANT_TRUE);
             };
         }},
        {"Refresh", IID_IFunctionRasterDatasetImpl,
         [](IUnknown* outer) -> Call {
             return [dataset = QueryTo<IRasterDataset3>(outer)] { return dataset->Refresh(); };
         }},
        {"get_CanAlterGeodataXform", IID_IGeoDatasetSchemaEdit,
         [](IUnknown* outer) -> Call {
             return [edit = QueryTo<IGeoDatasetSchemaEdit2>(outer)] {
                 VARIANT_BOOL canAlter = VARIANT_FALSE;
                 return edit->get_CanAlterGeodataXform(&canAlter);
             };
         }},
        {"Synchronize", IID_IFunctionRasterDatasetImpl,
         [](IUnknown* outer) -> Call {
             return [dataset = QueryTo<IFunctionRasterDataset2>(outer)] { return dataset->Synchronize(); };
         }},
        {"Simplify", IID_IFunctionRasterDataset2,
         [](IUnknown* outer) -> Call {
             return [dataset = QueryTo<IFunctionRasterDataset2>(outer)] { return dataset->Simplify(); };
         }},
        {"DeleteStats", IID_IRasterDataset3,
         [](IUnknown* outer) -> Call {
             return [edit = QueryTo<IRasterDatasetEdit>(outer)] { return edit->DeleteStats(); };
         }},
        {"Init of a function that calls the properties invalid", IID_IFunctionRasterDataset2,
         [](IUnknown* outer) -> Call {
             // The loop has already bound an ordinary spy. This second one reports a non-zero mask
             // of invalid properties, and it is the Init with that mask that needs the refused
             // interface; the first Init passes without it.
             auto spy = NewSpy(4, 3, 1, PT_UCHAR);
             spy->invalidProperties = 8;
             return [dataset = QueryTo<IFunctionRasterDataset>(outer), spy] {
                 return dataset->Init(spy.Get(), Arguments().Get());
             };
         }},
        {"AlterSpatialReference without properties", IID_IFunctionRasterDataset2,
         [](IUnknown* outer) -> Call {
             return [edit = QueryTo<IGeoDatasetSchemaEdit>(outer)] {
                 return edit->AlterSpatialReference(SpatialReferenceOf(32633).Get());
             };
         }},
        {"IPersistStream::Load", IID_IFunctionRasterDatasetImpl,
         [](IUnknown* outer) -> Call {
             ComPtr<IObjectStream> stream;
             // The stream stays empty. The refused interface alone has to end the load, so nothing
             // needs to be readable in it.
             EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
             return [persist = QueryTo<IPersistStream>(outer), stream] { return persist->Load(stream.Get()); };
         }},
        {"OpenFromFile", IID_IFunctionRasterDatasetImpl,
         [&](IUnknown* outer) -> Call {
             // The file name is captured by reference, which is sound because the call runs inside
             // this test, while the string is still in scope.
             return [dataset = QueryTo<IRasterDataset>(outer), &file] { return dataset->OpenFromFile(file.c_str()); };
         }},
        {"SaveTo a workspace", IID_IPersistStream,
         [&](IUnknown* outer) -> Call {
             return [impl = QueryTo<IFunctionRasterDatasetImpl>(outer), workspace = folder.Workspace()] {
                 return impl->SaveTo(L"saved.afr", workspace.Get());
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Every case gets a new owner, because a refusal stays in force and one call may change
        // the dataset for the next. The reference taken over by Adopt frees it at the end of the
        // pass.
        auto* owner = new DatasetOwner;
        auto outer = ComPtr<IFunctionRasterDatasetImpl>::Adopt(owner);
        ASSERT_EQ(S_OK, QueryTo<IFunctionRasterDataset>(outer.Get())->Init(NewSpy(4, 3, 1, PT_UCHAR).Get(),
                                                                            Arguments().Get()));
        // The call is built before the refusal is set on the next line, so it already holds the
        // interface it goes through.
        const Call call = c.prepare(outer.Get());
        owner->refused = c.refused;
        EXPECT_EQ(E_POINTER, call());
    }
    // A key property set on a dataset that cannot get a property set of its own: E_FAIL, whatever
    // kept it from one.
    auto* owner = new DatasetOwner;
    auto outer = ComPtr<IFunctionRasterDatasetImpl>::Adopt(owner);
    ASSERT_EQ(S_OK, QueryTo<IFunctionRasterDataset>(outer.Get())->Init(NewSpy(4, 3, 1, PT_UCHAR).Get(),
                                                                        Arguments().Get()));
    owner->refused = IID_IFunctionRasterDataset2;
    // The interface for key properties is queried while another one is refused, so the query
    // succeeds and it is SetProperty that runs into the refusal. This path answers E_FAIL where
    // the calls in the table above answer E_POINTER.
    EXPECT_EQ(E_FAIL, QueryTo<IRasterKeyProperties>(outer.Get())->SetProperty(L"SensorName", Variant(L"S")));
}

// A stream loaded through the persistence interface is loaded by the controlling object. (The
// stream holds no function: the bound dataset keeps its own.)
TEST(FunctionRasterDatasetTest, AnAggregatingObjectLoadsTheStream)
{
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    // The dataset that is saved is a fresh one with nothing bound, which is why the stream carries
    // no function.
    ASSERT_EQ(S_OK, Create<IPersistStream>(CLSID_FunctionRasterDataset)->Save(stream.Get(), FALSE));
    // Saving leaves the stream's position behind the last byte written. Without going back to the
    // start, the load would find nothing to read.
    ASSERT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    auto* owner = new DatasetOwner;
    auto outer = ComPtr<IFunctionRasterDatasetImpl>::Adopt(owner);
    ASSERT_EQ(S_OK, QueryTo<IFunctionRasterDataset>(outer.Get())->Init(NewSpy(4, 3, 1, PT_UCHAR).Get(),
                                                                        Arguments().Get()));
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(outer.Get())->Load(stream.Get()));
    // Exactly one load went through the owner. A dataset that called its own Load would leave the
    // count at 0 although the stream was read just the same.
    EXPECT_EQ(1, owner->loads);
}

// Events go out through the connection points the controlling object serves.
TEST(FunctionRasterDatasetTest, AnAggregatingObjectsSinksReceiveTheDatasetsEvents)
{
    auto outer = ComPtr<IFunctionRasterDatasetImpl>::Adopt(new DatasetOwner);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, QueryTo<IConnectionPointContainer>(outer.Get())
                        ->FindConnectionPoint(IID_IRasterDataManagementEvents, point.Put()));
    auto sink = ComPtr<RecordingSink>::Adopt(new RecordingSink());
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(static_cast<IRasterDataManagementEvents*>(sink.Get()), &cookie));
    // Nothing was bound before this call, so the test also shows that closing an unbound dataset
    // still sends its event.
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset4>(outer.Get())->Close());
    EXPECT_EQ((std::vector<std::wstring>{L"CLOSE"}), sink->events);
    // The object sent along is the aggregate: its identity is the owner's IUnknown and not the
    // private one of the dataset inside.
    EXPECT_EQ((std::vector<IUnknown*>{QueryTo<IUnknown>(outer.Get()).Get()}), sink->objects);
    // The connection holds a reference to the sink until it is undone.
    point->Unadvise(cookie);
}

TEST(FunctionRasterDatasetTest, BindingDescribesTheFunctionsOutput)
{
    // 40 by 30 cells of 10 units, so the extent expected below runs from 2000 down to 2000 - 300 =
    // 1700 and from 1000 to 1000 + 400 = 1400.
    auto spy = NewSpy(40, 30, 3, PT_FLOAT);
    VARIANT noData;
    noData.vt = VT_R8;
    noData.dblVal = -1.0;
    spy->info->put_NoData(noData);
    spy->info.As<IRasterInfo3>()->put_PyramidResamplingType(RSP_CubicConvolution);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());

    LONG count = 0;
    dataset.As<IRasterBandCollection>()->get_Count(&count);
    EXPECT_EQ(3, count);
    // Starts with a method other than the expected one, so a getter that writes nothing cannot
    // pass. The codes of these getters are not looked at.
    rstResamplingTypes pyramidResampling = RSP_NearestNeighbor;
    dataset.As<IRasterPyramid3>()->get_PyramidResamplingMethod(&pyramidResampling);
    EXPECT_EQ(RSP_CubicConvolution, pyramidResampling);
    BString format;
    dataset.As<IRasterDataset>()->get_Format(&format);
    EXPECT_STREQ(L"AFR", format);
    ComPtr<IEnvelope> extent;
    dataset.As<IGeoDataset>()->get_Extent(extent.Put());
    double xMin, yMin, xMax, yMax;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_EQ((std::vector<double>{1000, 1700, 1400, 2000}), (std::vector<double>{xMin, yMin, xMax, yMax}));
    for (LONG b = 0; b < 3; ++b) {
        auto props = BandOf(dataset.Get(), b).As<IRasterProps>();
        EXPECT_EQ(40, Got(props.Get(), &IRasterProps::get_Width));
        EXPECT_EQ(30, Got(props.Get(), &IRasterProps::get_Height));
        EXPECT_EQ(PT_FLOAT, Got(props.Get(), &IRasterProps::get_PixelType));
        Variant bandNoData;
        props->get_NoDataValue(&bandNoData);
        // The type is checked as well as the value: the band keeps the double it was given and
        // does not convert it to its own pixel type.
        EXPECT_EQ(VT_R8, bandNoData.vt);
        EXPECT_EQ(-1.0, bandNoData.dblVal);
        BString name;
        BandOf(dataset.Get(), b).As<IDataset>()->get_Name(&name);
        // Default names count from 1 while band indexes count from 0, so band 0 is Band_1.
        EXPECT_EQ(L"Band_" + std::to_wstring(b + 1), std::wstring(name));
    }
}

// The fallbacks that make every bound dataset a valid raster.
struct FallbackCase {
    // For the reader of the table only; the tests themselves are named by number.
    const char* what;
    LONG columns, rows, bands;  // columns 0: the output has no extent at all
    rstPixelType type;
    rstPixelType asked;  // the pixel type asked of the function
    // What the bound dataset must report: the size and pixel type of its first band, and the
    // number of bands.
    LONG width, height, bandCount;
    rstPixelType pixelType;
};

class FunctionRasterDatasetFallbackTest : public testing::TestWithParam<FallbackCase> {};

TEST_P(FunctionRasterDatasetFallbackTest, BindingFallsBackToAValidRaster)
{
    const FallbackCase& c = GetParam();
    auto spy = ComPtr<SpyFunction>::Adopt(new SpyFunction());
    // With 0 columns nothing is described, so the info keeps the state of a new object without an
    // extent. Band count and pixel type are set after this in either case, so a row can combine a
    // missing grid with a band count of its own.
    if (c.columns > 0)
        spy->Describe(c.columns, c.rows, c.bands, c.type);
    spy->info->put_BandCount(c.bands);
    spy->info->put_PixelType(c.type);
    spy->askedPixelType = c.asked;
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    LONG count = 0;
    dataset.As<IRasterBandCollection>()->get_Count(&count);
    EXPECT_EQ(c.bandCount, count);
    // Band 0 must exist in every row, even in the one whose output has no bands, since the dataset
    // falls back to one band there.
    auto props = BandOf(dataset.Get(), 0).As<IRasterProps>();
    EXPECT_EQ(c.width, Got(props.Get(), &IRasterProps::get_Width));
    EXPECT_EQ(c.height, Got(props.Get(), &IRasterProps::get_Height));
    EXPECT_EQ(c.pixelType, Got(props.Get(), &IRasterProps::get_PixelType));
    ComPtr<IPnt> cell;
    ASSERT_EQ(S_OK, props->MeanCellSize(cell.Put()));
    double cellX = 0, cellY = 0;
    cell->QueryCoords(&cellX, &cellY);
    // The cell size has to be positive in the fallback cases too: a size of 0 would make any
    // conversion between map units and pixels divide by zero.
    EXPECT_GT(cellX, 0.0);
    EXPECT_GT(cellY, 0.0);
}

// The rows vary one defect at a time. Without a grid or without bands the dataset shrinks to 1 by
// 1 with one band, even though the second row has a good grid of 100 by 100. The last two keep
// their 20 by 10 grid and differ in the type asked for. Tests are named by index because
// GoogleTest allows only letters, digits and underscores in a parameter's name, which the
// sentences do not meet.
INSTANTIATE_TEST_SUITE_P(
    Cases, FunctionRasterDatasetFallbackTest,
    testing::Values(FallbackCase{"an output without grid opens as one unsigned 8-bit cell", 0, 0, 1, PT_UNKNOWN,
                                 PT_UNKNOWN, 1, 1, 1, PT_UCHAR},
                    FallbackCase{"an output without bands opens as one cell of one band", 100, 100, 0, PT_FLOAT,
                                 PT_UNKNOWN, 1, 1, 1, PT_FLOAT},
                    FallbackCase{"a valid grid keeps an undecided pixel type", 20, 10, 2, PT_UNKNOWN, PT_UNKNOWN, 20,
                                 10, 2, PT_UNKNOWN},
                    FallbackCase{"the pixel type asked of the function wins", 20, 10, 2, PT_FLOAT, PT_SHORT, 20, 10,
                                 2, PT_SHORT}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return "Case" + std::to_string(info.index); });

// A 4 x 2 output whose native extent gives no grid opens on one default cell, which its grid
// divides: at the default origin without an extent, at the extent's corner when it has no area
// (taken as it is, it would give a cell size of 0).
TEST(FunctionRasterDatasetTest, AnOutputWithoutGridExtentGetsOneDefaultCell)
{
    struct Case {
        const char* what;
        bool empty;  // else the zero-area extent (50, 20, 50, 20)
        double xMin, yMin, xMax, yMax;
    };
    // The default cell is 1 by 1 and hangs below its origin, as rows run downwards. From (0, 0) it
    // covers (0, -1) to (1, 0); from the corner (50, 20) it covers (50, 19) to (51, 20).
    const Case cases[] = {
        {"no extent", true, 0.0, -1.0, 1.0, 0.0},
        {"an extent without area", false, 50.0, 19.0, 51.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto spy = NewSpy(4, 2, 1, PT_UCHAR);
        // A new envelope that was given no coordinates is empty, which is the first case as it
        // stands.
        auto native = Create<IEnvelope>(CLSID_Envelope);
        if (!c.empty)
            native->PutCoords(50.0, 20.0, 50.0, 20.0);
        // Only the native extent is replaced. The map extent from Describe is still a good one at
        // (1000, 1980), yet the test expects both extents of the dataset to be the default cell,
        // so the map extent has to be derived from the native one.
        spy->info->put_NativeExtent(native.Get());
        auto dataset = BindDataset(spy.Get(), Arguments().Get());
        auto geo = dataset.As<IGeoDataset2>();
        ComPtr<IEnvelope> extents[2];
        geo->get_NativeExtent(extents[0].Put());
        geo->get_Extent(extents[1].Put());
        for (const auto& extent : extents) {
            double xMin, yMin, xMax, yMax;
            ASSERT_TRUE(extent);
            extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
            EXPECT_EQ(c.xMin, xMin);
            EXPECT_EQ(c.yMin, yMin);
            EXPECT_EQ(c.xMax, xMax);
            EXPECT_EQ(c.yMax, yMax);
        }
        auto props = BandOf(dataset.Get(), 0).As<IRasterProps>();
        // The output keeps its 4 columns and 2 rows although the extent is a single unit cell, so
        // the cell size follows from the division: 1 / 4 = 0.25 across and 1 / 2 = 0.5 down.
        EXPECT_EQ(4, Got(props.Get(), &IRasterProps::get_Width));
        ComPtr<IPnt> cell;
        ASSERT_EQ(S_OK, props->MeanCellSize(cell.Put()));
        double cellX = 0, cellY = 0;
        cell->QueryCoords(&cellX, &cellY);
        EXPECT_EQ(0.25, cellX);
        EXPECT_EQ(0.5, cellY);
    }
}

TEST(FunctionRasterDatasetTest, AskedPixelTypeReplacesNoDataByTheTypesDefault)
{
    auto spy = NewSpy(4, 4, 1, PT_FLOAT);
    VARIANT noData;
    noData.vt = VT_R8;
    // A value an unsigned 8-bit pixel cannot hold, so keeping it for the asked type would leave a
    // NoData that matches no pixel.
    noData.dblVal = -5.0;
    spy->info->put_NoData(noData);
    spy->askedPixelType = PT_UCHAR;
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    Variant bandNoData;
    BandOf(dataset.Get(), 0).As<IRasterProps>()->get_NoDataValue(&bandNoData);
    // The test fixes the value and not the variant type it is held in, so it is converted to a
    // double before the comparison.
    ASSERT_EQ(S_OK, VariantChangeType(&bandNoData, &bandNoData, 0, VT_R8));
    EXPECT_EQ(255.0, bandNoData.dblVal);
}

// A binding without function or arguments is refused after the previous one was let go: the
// dataset is closed (the last output description stays) and sends no event for it.
TEST(FunctionRasterDatasetTest, ARefusedBindingClosesTheDataset)
{
    for (bool withoutFunction : {true, false}) {
        SCOPED_TRACE(withoutFunction ? "no function" : "no arguments");
        auto spy = NewSpy(8, 8, 2, PT_FLOAT);
        auto dataset = BindDataset(spy.Get(), Arguments().Get());
        ComPtr<IConnectionPoint> point;
        // The sink is connected after the first, successful binding, so anything it receives
        // belongs to the refused one.
        ASSERT_EQ(S_OK, dataset.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IRasterDataManagementEvents,
                                                                                     point.Put()));
        auto sink = ComPtr<RecordingSink>::Adopt(new RecordingSink());
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, point->Advise(static_cast<IRasterDataManagementEvents*>(sink.Get()), &cookie));

        // Both ways to refuse are tried on a dataset that is already bound. What matters is the
        // state afterwards: the old function and arguments are gone and not put back.
        EXPECT_EQ(E_INVALIDARG, withoutFunction ? dataset->Init(nullptr, Arguments().Get())
                                                : dataset->Init(spy.Get(), nullptr));
        // Starts at -1 so that the 0 expected below must have been written by the call.
        LONG count = -1;
        dataset.As<IRasterBandCollection>()->get_Count(&count);
        EXPECT_EQ(0, count);
        ComPtr<IRasterFunction> function;
        ComPtr<IUnknown> arguments;
        ComPtr<IRasterInfo> info;
        dataset->get_Function(function.Put());
        dataset->get_Arguments(arguments.Put());
        dataset->get_RasterInfo(info.Put());
        EXPECT_FALSE(function);
        EXPECT_FALSE(arguments);
        // The same object the spy owns, compared by address: the dataset kept the description of
        // the earlier binding and did not make a new one.
        EXPECT_EQ(spy->info.Get(), info.Get());
        EXPECT_TRUE(sink->events.empty());
        point->Unadvise(cookie);
    }
}

TEST(FunctionRasterDatasetTest, AFunctionWithoutRasterInfoIsRefused)
{
    auto spy = ComPtr<SpyFunction>::Adopt(new SpyFunction());
    spy->info = nullptr;
    // The third argument is the code the binding is expected to fail with. The spy answers S_OK
    // with a null description here, so the dataset has to notice the missing object itself.
    BindDataset(spy.Get(), Arguments().Get(), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

TEST(FunctionRasterDatasetTest, AFullRasterIsFilledByTheFunctionDirectly)
{
    auto spy = NewSpy(100, 70, 3, PT_FLOAT);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto planes = ReadRaster(raster.Get(), 32);
    ASSERT_EQ(3u, planes.size());
    // The values go up to 1000 + 690 + 99 = 1789 in band 0 and start at 2000 in band 1, so at this
    // size a plane filled from the wrong band cannot pass.
    for (LONG b = 0; b < 3; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) { return SpyValue(b, x, y); });

    // One point does two jobs: it is the size of the block, 16 by 16, and then the corner the
    // block is read from, (16, 16).
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(16, 16);
    ComPtr<IPixelBlock> block;
    raster->CreatePixelBlock(size.Get(), block.Put());
    raster->Read(size.Get(), block.Get());
    // Comparing addresses is what proves the direct path. The pixels would be the same if the
    // dataset had read into a block of its own and copied the planes.
    EXPECT_EQ(block.Get(), spy->lastBlock) << "a raster of every band in order reads without a copy";
    EXPECT_EQ(raster.Get(), spy->lastRaster);
}

// Which dataset band each plane of the caller's raster receives.
struct BandMapCase {
    const char* what;
    std::vector<LONG> bands;    // dataset bands of the caller's raster, -1: a band of another dataset
    bool selectsBands = false;  // the function declares that it selects bands itself
    bool direct = false;        // the function gets the caller's raster and block
};

class FunctionRasterDatasetBandMapTest : public testing::TestWithParam<BandMapCase> {};

TEST_P(FunctionRasterDatasetBandMapTest, EachPlaneReceivesTheBandItNames)
{
    const BandMapCase& c = GetParam();
    auto spy = NewSpy(20, 12, 3, PT_FLOAT);
    spy->info->put_SupportBandSelection(c.selectsBands ? VARIANT_TRUE : VARIANT_FALSE);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    // This dataset has the same size and formula but one band, so the plane fed from it holds the
    // values of band 0. That is why the expectation below turns -1 into 0.
    auto other = BindDataset(NewSpy(20, 12, 1, PT_FLOAT).Get(), Arguments().Get());
    auto raster = Create<IRasterBandCollection>(CLSID_GenericRaster);
    for (LONG index : c.bands)
        raster->AppendBand(index < 0 ? BandOf(other.Get(), 0).Get() : BandOf(dataset.Get(), index).Get());
    auto planes = ReadRaster(raster.As<IRaster>().Get(), 8);
    for (size_t j = 0; j < planes.size(); ++j) {
        // The spy computes band j into plane j: read directly, that is what each plane holds.
        const LONG band = c.direct ? static_cast<LONG>(j) : c.bands[j] < 0 ? 0 : c.bands[j];
        ExpectPlane(planes[j], [&](LONG x, LONG y) { return SpyValue(band, x, y); });
    }
    // Both directions are checked: a direct read must hand over the caller's raster, and a
    // remapped one must not. The last table row shows that a band of another dataset forces
    // remapping even when the function says it selects bands itself.
    EXPECT_EQ(c.direct, raster.As<IRaster>().Get() == spy->lastRaster)
        << "remapped reads go through a full raster";
}

INSTANTIATE_TEST_SUITE_P(Cases, FunctionRasterDatasetBandMapTest,
                         testing::Values(BandMapCase{"reverse order", {2, 1, 0}}, BandMapCase{"one band", {1}},
                                         BandMapCase{"a band twice", {0, 0}},
                                         BandMapCase{"with a band of another dataset", {2, -1}},
                                         BandMapCase{"selecting function, reverse order", {2, 1, 0}, true, true},
                                         BandMapCase{"selecting function, one band", {1}, true, true},
                                         BandMapCase{"selecting function, a band of another dataset", {2, -1}, true,
                                                     false}),
                         [](const testing::TestParamInfo<BandMapCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST(FunctionRasterDatasetTest, ABandsOwnRasterReadsThatBand)
{
    auto spy = NewSpy(10, 10, 3, PT_FLOAT);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    // The raster is made from the band and not from the dataset, so it has one plane and the read
    // has to pick band 2 out of the three the function computes.
    ASSERT_EQ(S_OK, BandOf(dataset.Get(), 2).As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
    auto planes = ReadRaster(raster.Get());
    ASSERT_EQ(1u, planes.size());
    // The first pixel must be 3000. A plane number mistaken for a band number would give 1000.
    ExpectPlane(planes[0], [](LONG x, LONG y) { return SpyValue(2, x, y); });
}

TEST(FunctionRasterDatasetTest, ARemappedReadRefusesACallerBlockWithoutPlanes)
{
    auto spy = NewSpy(10, 10, 3, PT_FLOAT);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    // A raster of one band out of three cannot be read directly, so this read needs the caller's
    // block as IPixelBlock3 to copy planes into it.
    ASSERT_EQ(S_OK, BandOf(dataset.Get(), 2).As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    auto planeless = MakeBlockWithoutPlanes(1, 4, 3, PT_FLOAT);
    HRESULT hr = S_OK;
    // The read runs inside the capture, and its code is carried out through the reference so that
    // both can be checked: the caller gets E_POINTER, while the debug line names the query's own
    // E_NOINTERFACE.
    const auto lines = CaptureDebugLines(
        [&] { hr = dataset.As<IRasterDataset3>()->Read(topLeft.Get(), raster.Get(), planeless.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IPixelBlock3, E_NOINTERFACE)}, lines);
}

TEST(FunctionRasterDatasetTest, PixelsHoldingNoDataAreInvalid)
{
    auto spy = NewSpy(10, 10, 2, PT_FLOAT);
    VARIANT noData;
    noData.vt = VT_R8;
    // The value of column 3, row 2 in band 0: 1000 + 20 + 3 = 1023. On a 10 by 10 grid band 0 runs
    // from 1000 to 1099 without repeats, so one pixel matches, and band 1 starts at 2000 and has
    // none.
    noData.dblVal = SpyValue(0, 3, 2);
    spy->info->put_NoData(noData);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put());
    auto planes = ReadRaster(raster.Get());
    // An invalid pixel is expected as NaN in the plane that was read back.
    ExpectPlane(planes[0], [](LONG x, LONG y) { return x == 3 && y == 2 ? NAN : SpyValue(0, x, y); });
    ExpectPlane(planes[1], [](LONG x, LONG y) { return SpyValue(1, x, y); });
}

TEST(FunctionRasterDatasetTest, AFunctionThatDeclinesMaskingGetsNoNoDataMarking)
{
    // The dataset marks NoData only when the function both answers successfully and says yes. A
    // function that cannot tell is treated like one that declines, although the value it wrote was
    // VARIANT_TRUE.
    const struct {
        const char* what;
        HRESULT answer;
        VARIANT_BOOL apply;
        bool marked;
    } cases[] = {{"applies the mask", S_OK, VARIANT_TRUE, true},
                 {"declines", S_OK, VARIANT_FALSE, false},
                 {"cannot tell", E_FAIL, VARIANT_TRUE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto spy = NewSpy(10, 10, 1, PT_FLOAT);
        VARIANT noData;
        noData.vt = VT_R8;
        noData.dblVal = SpyValue(0, 3, 2);
        spy->info->put_NoData(noData);
        spy->applyMaskResult = c.answer;
        spy->applyMask = c.apply;
        auto dataset = BindDataset(spy.Get(), Arguments().Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put());
        const Plane plane = ReadRaster(raster.Get())[0];
        // The pixel at (3, 2) holds the NoData value 1023. Its neighbour (4, 2), with 1024, has to
        // come through in all three cases, which rules out a read that failed as a whole.
        EXPECT_EQ(c.marked, std::isnan(plane.At(3, 2)));
        EXPECT_EQ(SpyValue(0, 4, 2), plane.At(4, 2));
    }
}

// A pixel converter that fills every plane of the block it is given with 77, or declines.
template <class Interface>
class FillingConverter final : public ComClass<FillingConverter<Interface>, Interface> {
public:
    HRESULT answer = S_OK;
    LONG calls = 0;

    // The base is written out with its arguments because it depends on the template parameter, and
    // the short name of such a base is not found inside a class template.
    FillingConverter() : ComClass<FillingConverter<Interface>, Interface>(nullptr) {}
    HRESULT Convert(IPixelBlock3*, IPixelBlock3* target) override
    {
        ++calls;
        LONG planes = 0, width = 0, height = 0;
        auto block = QueryTo<IPixelBlock>(target);
        block->get_Planes(&planes);
        block->get_Width(&width);
        block->get_Height(&height);
        // The answer is part of the loop's condition, so a converter told to decline leaves the
        // target as it found it and the dataset has to supply the pixels.
        for (LONG p = 0; answer == S_OK && p < planes; ++p)
            Fill(target, p, std::vector<double>(static_cast<size_t>(width) * height, 77.0));
        return answer;
    }
};

TEST(FunctionRasterDatasetTest, APixelConverterServesReadsOfAnotherPixelType)
{
    // The converter is called only when the block's type differs from the dataset's. In the second
    // row its 77 must arrive; in the third it answers S_FALSE, and the function's values must
    // arrive in the other type, which they do unchanged because they are whole numbers.
    const struct {
        const char* what;
        rstPixelType asked;
        HRESULT converterAnswer;
        bool converted;  // the block holds the converter's pixels, else the function's
        LONG calls;
    } cases[] = {{"the dataset's own type: planes copied", PT_FLOAT, S_OK, false, 0},
                 {"another type: the converter's pixels", PT_LONG, S_OK, true, 1},
                 {"the converter declines: converted plainly", PT_LONG, S_FALSE, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto spy = NewSpy(8, 8, 2, PT_FLOAT);
        auto dataset = BindDataset(spy.Get(), Arguments().Get());
        auto converter = ComPtr<FillingConverter<IPixelConverter>>::Adopt(new FillingConverter<IPixelConverter>());
        converter->answer = c.converterAnswer;
        auto conversion = dataset.As<IPixelConversion>();
        ASSERT_TRUE(conversion);
        ASSERT_EQ(S_OK, conversion->putref_PixelConverter(converter.Get()));
        ComPtr<IPixelConverter> held;
        ASSERT_EQ(S_OK, conversion->get_PixelConverter(held.Put()));
        EXPECT_EQ(static_cast<IPixelConverter*>(converter.Get()), held.Get());

        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto block = MakeBlock(2, 4, 4, c.asked);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(2, 1);
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset3>()->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
        // This holds in the first row as well: once a converter is set the function is not given
        // the caller's raster, even when the types agree and the planes are merely copied.
        EXPECT_NE(raster.Get(), spy->lastRaster) << "a converter is served through the dataset's own block";
        // One call serves the whole block. With two planes the count is still 1.
        EXPECT_EQ(c.calls, converter->calls);
        for (LONG p = 0; p < 2; ++p) {
            const auto values = Read(block.Get(), p, 16);
            // Element 4 + 1 is column 1, row 1 of a block 4 wide. The block starts at (2, 1), so
            // this is pixel (3, 2) of the dataset: 1023 in the first plane and 2023 in the second.
            // An error in the offset or the row length would change the value.
            EXPECT_EQ(c.converted ? 77.0 : SpyValue(p, 3, 2), values[4 + 1]);
        }
    }
}

TEST(FunctionRasterDatasetTest, APackedColourConverterReadsByTheNearestPixel)
{
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed colour converter" : "no converter");
        auto spy = NewSpy(8, 8, 1, PT_FLOAT);
        auto dataset = BindDataset(spy.Get(), Arguments().Get());
        // The kind of converter is told by its interface: this one also implements
        // IRGB32PixelConverter. Mixing neighbouring packed colours would carry bits from one
        // channel into the next, so such pixels have to be taken whole.
        if (packed)
            dataset.As<IPixelConversion>()->putref_PixelConverter(
                ComPtr<FillingConverter<IRGB32PixelConverter>>::Adopt(new FillingConverter<IRGB32PixelConverter>())
                    .Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        // Set on the raster in both passes. The spy notes the method of the raster it is given, so
        // the packed pass shows that the dataset changes it on the way, and the other that it
        // leaves it alone.
        raster->put_ResampleMethod(RSP_BilinearInterpolation);
        ReadRaster(raster.Get());
        EXPECT_EQ(packed ? RSP_NearestNeighbor : RSP_BilinearInterpolation, spy->lastMethod);
    }
}

TEST(FunctionRasterDatasetTest, TheAttributeTableIsTheFunctionOutputsTable)
{
    for (bool withTable : {false, true}) {
        SCOPED_TRACE(withTable ? "with a table" : "without a table");
        auto spy = NewSpy(4, 4, 2, PT_UCHAR);
        auto table = Create<ITable>(CLSID_SimpleRasterTable);
        if (withTable)
            spy->info.As<IRasterInfo2>()->putref_AttributeTable(table.Get());
        auto dataset = BindDataset(spy.Get(), Arguments().Get());
        // Having no table is not an error: the answer is S_FALSE, a success code, with a null
        // table. A caller that tests only for failure must still look at the pointer.
        const HRESULT expected = withTable ? S_OK : S_FALSE;
        IUnknown* const expectedTable = withTable ? table.As<IUnknown>().Get() : nullptr;
        ComPtr<ITable> got;
        EXPECT_EQ(expected, dataset.As<IRasterDatasetImpl>()->get_AttributeTable(got.Put()));
        EXPECT_EQ(expectedTable, got.As<IUnknown>().Get());
        for (LONG b = 0; b < 2; ++b) {
            auto band = BandOf(dataset.Get(), b);
            // Starts as true, so that the false expected without a table must have been written.
            VARIANT_BOOL has = VARIANT_TRUE;
            EXPECT_EQ(expected, band->HasTable(&has));
            EXPECT_EQ(withTable ? VARIANT_TRUE : VARIANT_FALSE, has);
            // The output pointer may be null, because the code alone already tells whether there
            // is a table.
            EXPECT_EQ(expected, band->HasTable(nullptr));
            ComPtr<ITable> bandTable;
            EXPECT_EQ(expected, band->get_AttributeTable(bandTable.Put()));
            // Both bands give out the very table of the function's output, compared as IUnknown,
            // and not a copy for each band.
            EXPECT_EQ(expectedTable, bandTable.As<IUnknown>().Get());
        }
    }
}

TEST(FunctionRasterDatasetTest, ReadFailuresAndSuccessCodes)
{
    auto spy = NewSpy(10, 10, 1, PT_FLOAT);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put());
    auto size = Create<IPnt>(CLSID_Pnt);
    // Used as the block's size and as the corner to read from, so the reads cover columns and rows
    // 4 to 7 of the 10 by 10 grid.
    size->SetCoords(4, 4);
    ComPtr<IPixelBlock> block;
    raster->CreatePixelBlock(size.Get(), block.Put());
    auto read = dataset.As<IRasterDataset3>();

    // The function's other success codes do not reach the caller; S_FALSE comes out as S_OK.
    // Failure codes pass through unchanged, as the next read shows.
    spy->readResult = S_FALSE;
    EXPECT_EQ(S_OK, read->Read(size.Get(), raster.Get(), block.Get()));
    spy->readResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, read->Read(size.Get(), raster.Get(), block.Get()));
    EXPECT_EQ(E_POINTER, read->Read(size.Get(), nullptr, block.Get()));
    dataset.As<IRasterDataset4>()->Close();
    // The raster and block are still good here. It is the dataset that has lost its function, and
    // the read says so with E_FAIL, where a missing raster gave E_POINTER.
    EXPECT_EQ(E_FAIL, read->Read(size.Get(), raster.Get(), block.Get()));
}

// A raster that holds no bands it could name.
class RasterWithoutBands final : public ComClass<RasterWithoutBands, IRaster> {
public:
    // What counts is the interface this class leaves out: a query for IRasterBandCollection fails,
    // and the read has to stop there. The methods can stay unimplemented because the read gives up
    // before it needs them.
    RasterWithoutBands() : ComClass(nullptr) {}
    HRESULT CreatePixelBlock(IPnt*, IPixelBlock**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_ResampleMethod(rstResamplingTypes*) override { return E_NOTIMPL; }
    HRESULT put_ResampleMethod(rstResamplingTypes) override { return E_NOTIMPL; }
};

// A read that cannot go on for want of an object answers E_POINTER with the debug line of the
// missing interface; the function is not read.
TEST(FunctionRasterDatasetTest, AReadMissingAnObjectFailsWithItsDebugLine)
{
    auto source = BindDataset(NewSpy(10, 10, 1, PT_FLOAT).Get(), Arguments().Get());
    ComPtr<IRaster> sourceRaster;
    source.As<IRasterDataset>()->CreateDefaultRaster(sourceRaster.Put());
    auto bandless = ComPtr<RasterWithoutBands>::Adopt(new RasterWithoutBands());
    // The dataset's own bands, in a raster that cannot tell its NoData.
    auto propsless = helper_test::Wrap(sourceRaster.Get());
    propsless->hidden = &IID_IRasterProps;

    // A binding refused for a function without output description keeps that function.
    auto unbound = ComPtr<SpyFunction>::Adopt(new SpyFunction());
    unbound->info = nullptr;
    auto failedBinding = BindDataset(unbound.Get(), Arguments().Get(), E_INVALIDARG);
    const struct {
        const char* what;
        IFunctionRasterDataset2* dataset;
        // Set only where the test can look at a spy's read count; null skips that check.
        SpyFunction* function;
        // The raster lent to the failed binding belongs to another dataset. It is a complete
        // raster, so the missing output description is the only thing the read can stumble over.
        IRaster* raster;
        const IID& missing;
        HRESULT lineCode;
    } cases[] = {
        {"a raster without bands", source.Get(), nullptr, static_cast<IRaster*>(bandless.Get()),
         IID_IRasterBandCollection, E_NOINTERFACE},
        {"a dataset whose binding failed", failedBinding.Get(), unbound.Get(), sourceRaster.Get(), IID_IRasterInfo,
         E_POINTER},
        {"a raster without its properties", source.Get(), nullptr, static_cast<IRaster*>(propsless.Get()),
         IID_IRasterProps, E_NOINTERFACE},
    };
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    auto block = MakeBlock(1, 4, 4, PT_FLOAT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = S_OK;
        // Comparing with a vector of one line also rules out any further line, so the read has to
        // stop at the first missing object.
        const auto lines = CaptureDebugLines([&] {
            hr = QueryTo<IRasterDataset3>(c.dataset)->Read(topLeft.Get(), c.raster, block.As<IPixelBlock>().Get());
        });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(c.missing, c.lineCode)}, lines);
        if (c.function) {
            EXPECT_EQ(0, c.function->reads);
        }
    }
}

TEST(FunctionRasterDatasetTest, ACancelledReadStopsBeforeTheFunctionReads)
{
    auto spy = NewSpy(10, 10, 1, PT_FLOAT);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put());
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(4, 4);
    ComPtr<IPixelBlock> block;
    raster->CreatePixelBlock(size.Get(), block.Put());
    auto read = dataset.As<IRasterDataset3>();
    {
        // Cancelling lasts as long as this object, so the braces mark exactly the reads that are
        // cancelled. The callback says yes each time it is asked.
        RasterCancelScope cancelled([] { return true; });
        // COM keeps error information per thread. An older error would otherwise be taken for the
        // one the cancelled read has to set.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(RASTER_E_READ_CANCELLED, read->Read(size.Get(), raster.Get(), block.Get()));
        EXPECT_EQ(0, spy->reads);
        ExpectDatasetError(RASTER_E_READ_CANCELLED);
        // Cancelled is the first answer, before the arguments are looked at.
        EXPECT_EQ(RASTER_E_READ_CANCELLED, read->Read(size.Get(), nullptr, block.Get()));
    }
    // The same read with the same objects succeeds once the scope has ended, so cancelling leaves
    // nothing behind in the dataset. The count of 1 confirms that the cancelled calls did not
    // reach the function.
    EXPECT_EQ(S_OK, read->Read(size.Get(), raster.Get(), block.Get()));
    EXPECT_EQ(1, spy->reads);
}

TEST(FunctionRasterDatasetTest, RawBlocksReadTheBlockGridOfTheFunction)
{
    auto spy = NewSpy(1024, 1024, 2, PT_FLOAT);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    auto raw = dataset.As<IRawBlocks>();
    ComPtr<IPixelBlock> block;
    // The planes are not asked for: the block gets one for each band of the dataset, 2 here.
    ASSERT_EQ(S_OK, raw->CreatePixelBlock(256, 128, PT_FLOAT, block.Put()));
    LONG planes = 0;
    block->get_Planes(&planes);
    EXPECT_EQ(2, planes);
    // The block's own size sets the step of the grid. Column 2 of blocks 256 wide starts at 2 *
    // 256 = 512, and row 3 of blocks 128 high at 3 * 128 = 384. Swapping the two would give 768
    // and 256.
    ASSERT_EQ(S_OK, raw->ReadBlock(2, 3, 0, block.Get()));
    EXPECT_EQ(512.0, spy->lastX);
    EXPECT_EQ(384.0, spy->lastY);
    // A raw read passes the function no raster, so a function has to cope with null here.
    EXPECT_EQ(nullptr, spy->lastRaster);
    EXPECT_EQ(E_INVALIDARG, raw->ReadBlock(0, 0, 1, block.Get()));
    EXPECT_EQ(E_NOTIMPL, raw->WriteBlock(0, 0, 0, block.Get()));
    // A dataset without bands has none to make a block of.
    block = nullptr;
    EXPECT_EQ(E_INVALIDARG, Create<IRawBlocks>(CLSID_FunctionRasterDataset)->CreatePixelBlock(4, 4, PT_FLOAT, block.Put()));
    EXPECT_FALSE(block);
}

TEST(FunctionRasterDatasetTest, RawBlocksOfALeafFunctionAreItsInputsOwn)
{
    auto spy = NewSpy(1024, 1024, 1, PT_FLOAT);
    auto inner = BindDataset(spy.Get(), Arguments().Get());
    auto arguments = Create<IRasterInfoFunctionArguments>(CLSID_RasterInfoFunctionArguments);
    // The inner dataset is the input of the outer one, so a read can be followed from the outer
    // dataset down to the spy.
    ASSERT_EQ(S_OK, arguments->putref_Raster(inner.Get()));
    auto outer = BindDataset(Create<IRasterFunction>(CLSID_RasterInfoFunction).Get(), arguments.Get());
    auto raw = outer.As<IRawBlocks>();
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, raw->CreatePixelBlock(256, 128, PT_FLOAT, block.Put()));
    // Binding the outer dataset may already have read from the inner one, so the count starts anew
    // and covers only the raw read.
    spy->reads = 0;
    ASSERT_EQ(S_OK, raw->ReadBlock(2, 3, 0, block.Get()));
    EXPECT_EQ(1, spy->reads);
    EXPECT_EQ(512.0, spy->lastX);
    EXPECT_EQ(384.0, spy->lastY);
    // An ordinary read of the inner dataset would bring a raster along. Null shows that the call
    // was handed on as a raw block read with the same column and row.
    EXPECT_EQ(nullptr, spy->lastRaster) << "the inner dataset's own block grid";
    EXPECT_EQ(E_NOTIMPL, raw->WriteBlock(0, 0, 0, block.Get())) << "the inner dataset's answer";
}

// ---------------------------------------------------------------------------------------------
// Events, closing, lifetime
// ---------------------------------------------------------------------------------------------

TEST(FunctionRasterDatasetTest, EventsReachEveryConnectedSink)
{
    auto spy = NewSpy(4, 4, 1, PT_FLOAT);
    // Created without a binding, so that the sinks are in place before Init and its silence can be
    // observed.
    auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, dataset.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IRasterDataManagementEvents,
                                                                                 point.Put()));
    auto first = ComPtr<RecordingSink>::Adopt(new RecordingSink());
    auto second = ComPtr<RecordingSink>::Adopt(new RecordingSink());
    DWORD cookies[2] = {};
    ASSERT_EQ(S_OK, point->Advise(static_cast<IRasterDataManagementEvents*>(first.Get()), &cookies[0]));
    ASSERT_EQ(S_OK, point->Advise(static_cast<IRasterDataManagementEvents*>(second.Get()), &cookies[1]));

    ASSERT_EQ(S_OK, dataset->Init(spy.Get(), Arguments().Get()));
    EXPECT_TRUE(first->events.empty()) << "binding sends nothing";
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset4>()->Close());
    // Closing let go of the function and the arguments. Both have to be given again before Reopen
    // has anything to bind.
    dataset->putref_Function(spy.Get());
    dataset->putref_Arguments(Arguments().Get());
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset4>()->Reopen());
    for (RecordingSink* sink : {first.Get(), second.Get()}) {
        // Each sink gets both events, in the order of the calls, and giving the function and
        // arguments back sends none in between.
        EXPECT_EQ((std::vector<std::wstring>{L"CLOSE", L"REOPEN"}), sink->events);
        EXPECT_EQ(QueryTo<IUnknown>(dataset.Get()).Get(), sink->objects.front());
    }
    // Each connection has its own cookie and has to be undone with it; until then the point keeps
    // its sink alive.
    for (DWORD cookie : cookies)
        point->Unadvise(cookie);
}

TEST(FunctionRasterDatasetTest, ClosingLetsGoOfTheBinding)
{
    auto spy = NewSpy(4, 4, 2, PT_FLOAT);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset4>()->Close());
    ComPtr<IRasterFunction> function;
    // The getter's code is not checked; an empty pointer is what tells that the function was let
    // go.
    dataset->get_Function(function.Put());
    EXPECT_FALSE(function);
    LONG count = -1;
    dataset.As<IRasterBandCollection>()->get_Count(&count);
    EXPECT_EQ(0, count);
    ComPtr<IRasterInfo> info;
    dataset->get_RasterInfo(info.Put());
    EXPECT_TRUE(info) << "the last output description stays";
}

// A band a client keeps after its dataset closed, or after the dataset went, answers failures:
// what goes to the dataset finds no object (E_POINTER), and no raster of the band can be made.
TEST(FunctionRasterDatasetTest, ABandOutlivingItsDatasetFailsSafely)
{
    for (bool release : {false, true}) {
        // The spy is held by the dataset alone, so in the pass that releases the dataset nothing
        // outside the band keeps the parts of it alive.
        auto dataset = BindDataset(NewSpy(4, 4, 2, PT_FLOAT).Get(), Arguments().Get());
        auto band = BandOf(dataset.Get(), 1);
        // Two ways to lose the dataset: the object itself goes, or it lives on but is closed. The
        // band must behave the same in both, so it cannot lean on a plain pointer to its dataset.
        if (release)
            dataset = nullptr;
        else
            dataset.As<IRasterDataset4>()->Close();
        ComPtr<IRasterDataset> parent;
        BString text;
        ComPtr<ITable> table;
        // These are the calls a band passes to its dataset. Keeping them as closures lets one loop
        // check them all and name the one that fails.
        const std::pair<const char*, std::function<HRESULT()>> forwarded[] = {
            {"get_RasterDataset", [&] { return band->get_RasterDataset(parent.Put()); }},
            {"get_Format", [&] { return band.As<IRasterDataset>()->get_Format(&text); }},
            {"get_CompleteName", [&] { return band.As<IRasterDataset>()->get_CompleteName(&text); }},
            {"HasTable", [&] { return band->HasTable(nullptr); }},
            {"get_AttributeTable", [&] { return band->get_AttributeTable(table.Put()); }},
            {"put_NoDataValue", [&] { return band.As<IRasterProps>()->put_NoDataValue(Variant(3.0)); }},
            {"ComputeStatsHistogram", [&] { return band.As<IRasterBandEdit2>()->ComputeStatsHistogram(0); }}};
        for (const auto& [operation, call] : forwarded)
            EXPECT_EQ(E_POINTER, call()) << operation;
        ComPtr<IRaster> raster;
        EXPECT_EQ(E_FAIL, band.As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
        LONG interpretation = -1;
        // What the band holds itself is still answered: the interpretation, and the width of 4 it
        // was given when it was bound.
        EXPECT_EQ(S_OK, band.As<IFunctionRasterBand>()->get_ColorInterpretation(&interpretation));
        EXPECT_EQ(0, interpretation);
        LONG width = 0;
        EXPECT_EQ(S_OK, band.As<IRasterProps>()->get_Width(&width));
        EXPECT_EQ(4, width);
    }
}

TEST(FunctionRasterDatasetTest, TheWorkspaceFindsTheOpenDatasetByItsPath)
{
    auto dataset = BindDataset(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get());
    BString path;
    // The path is taken while the dataset is open, because it is the key for both searches below.
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset>()->get_CompleteName(&path));
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, dataset.As<IDataset>()->get_Workspace(workspace.Put()));
    auto registry = workspace.As<IRasterWorkspaceImpl>();
    ComPtr<IRasterDataset> found;
    ASSERT_EQ(S_OK, registry->FindDataset(path, found.Put()));
    EXPECT_EQ(QueryTo<IUnknown>(dataset.Get()).Get(), QueryTo<IUnknown>(found.Get()).Get());
    // The test lets go of what it found, so the second search starts with an empty pointer. The
    // dataset itself is still held.
    found = nullptr;
    dataset.As<IRasterDataset4>()->Close();
    // The dataset object is alive but closed, so it is closing and not destruction that takes it
    // out of the workspace's list. Not finding anything is the success code S_FALSE.
    EXPECT_EQ(S_FALSE, registry->FindDataset(path, found.Put()));
}

// ---------------------------------------------------------------------------------------------
// The dataset in its workspace and catalog
// ---------------------------------------------------------------------------------------------

// The footprint of a chain over a GeoTIFF is the file's outline, carried once through the
// transformation a user gave the dataset.
TEST(FunctionRasterDatasetTest, TheFootprintIsTheChainsOutlineThroughTheDatasetsTransformation)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"image.tif", 20, 10, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt,
                          [](LONG, LONG x, LONG y) { return x + y; }});
    auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
    ComPtr<IGeometry> footprint;
    // A dataset with nothing bound must fail, but the test leaves the code open.
    EXPECT_TRUE(FAILED(dataset->ComputeFootprint(0, footprint.Put()))) << "nothing is bound";
    ASSERT_EQ(S_OK, dataset->Init(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(),
                                  IdentityOf(OpenGeoTiff(folder, L"image.tif")).Get()));
    // Checks three things of a fresh footprint: area, bounds and coordinate system. The area
    // matters beside the bounds because a rotated or cut outline can have the same envelope. The
    // ASSERT macros return from the lambda only, so a failure in the first call does not keep the
    // second from running.
    const auto outline = [&](double area, std::vector<double> bounds) {
        ComPtr<IGeometry> footprint;
        ASSERT_EQ(S_OK, dataset->ComputeFootprint(0, footprint.Put()));
        double measured = 0.0;
        ASSERT_EQ(S_OK, footprint.As<IArea>()->get_Area(&measured));
        EXPECT_NEAR(area, measured, 1e-6);
        ComPtr<IEnvelope> envelope;
        footprint->get_Envelope(envelope.Put());
        std::vector<double> found(4);
        envelope->QueryCoords(&found[0], &found[1], &found[2], &found[3]);
        EXPECT_EQ(bounds, found);
        ComPtr<ISpatialReference> reference;
        LONG code = 0;
        footprint->get_SpatialReference(reference.Put());
        EXPECT_TRUE(reference && SUCCEEDED(reference->get_FactoryCode(&code)) && code == 32633) << code;
    };
    // 20 by 10 cells of 10 units from (0, 0): 200 by 100.
    outline(200.0 * 100.0, {0, 0, 200, 100});

    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    auto from = Create<IEnvelope>(CLSID_Envelope);
    auto to = Create<IEnvelope>(CLSID_Envelope);
    from->PutCoords(0, 0, 200, 100);
    to->PutCoords(1000, 5000, 1400, 5300);
    // Stretches by 2 across and 3 down and shifts by (1000, 5000), so the corner (200, 100) goes
    // to (1400, 5300). Applied twice, the same corner would land at x = 2 * 1400 + 1000 = 3800, so
    // the bounds below show a second application at once.
    ASSERT_EQ(S_OK, affine->DefineFromEnvelopes(from.Get(), to.Get()));
    // The transformation has to say which system it ends in; the footprint is expected to carry
    // this one.
    affine.As<IGeodataXform>()->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    ASSERT_EQ(S_OK, dataset.As<IGeoDatasetSchemaEdit2>()->AlterGeodataXform(affine.As<IGeodataXform>().Get()));
    outline(400.0 * 300.0, {1000, 5000, 1400, 5300});
    EXPECT_EQ(E_POINTER, dataset->ComputeFootprint(0, nullptr));
}

TEST(FunctionRasterDatasetTest, TheDataElementDescribesTheDataset)
{
    auto dataset = BindDataset(NewSpy(6, 4, 3, PT_FLOAT).Get(), Arguments().Get());
    ComPtr<IDEDataset> element;
    // The element is filled in when it is asked for, so the checks compare it with the dataset's
    // own answers and not with fixed texts where the name and path are made by the dataset.
    ASSERT_EQ(S_OK, dataset.As<IDatasetComponent>()->get_DataElement(element.Put()));
    auto described = element.As<IDataElement>();
    BString name, catalogPath, ownName, completeName, format;
    described->get_Name(&name);
    described->get_CatalogPath(&catalogPath);
    dataset.As<IDataset>()->get_Name(&ownName);
    dataset.As<IRasterDataset>()->get_CompleteName(&completeName);
    EXPECT_EQ(std::wstring(ownName), std::wstring(name));
    EXPECT_EQ(std::wstring(completeName), std::wstring(catalogPath));
    VARIANT_BOOL described1 = VARIANT_FALSE, described2 = VARIANT_FALSE;
    described->get_FullyDescribed(&described1);
    described->get_ChildrenListed(&described2);
    EXPECT_EQ(VARIANT_TRUE, described1);
    EXPECT_EQ(VARIANT_TRUE, described2);
    LONG bands = 0;
    element.As<IDERasterDataset>()->get_BandCount(&bands);
    element.As<IDERasterDataset>()->get_Format(&format);
    EXPECT_EQ(3, bands);
    EXPECT_EQ(L"AFR", std::wstring(format));
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, element.As<IDEGeoDataset>()->get_Extent(extent.Put()));
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
    EXPECT_EQ(1000.0, xmin);
    // 6 columns of 10 units from 1000.
    EXPECT_EQ(1060.0, xmax);
    ComPtr<ISpatialReference> reference;
    element.As<IDEGeoDataset>()->get_SpatialReference(reference.Put());
    EXPECT_TRUE(reference);
}

TEST(FunctionRasterDatasetTest, ParentNativeTypeAndMetadataEditing)
{
    auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    auto component = dataset.As<IDatasetComponent>();
    ComPtr<IDataset> parent;
    // Having no parent is S_OK with a null pointer, so a caller has to test the pointer.
    EXPECT_EQ(S_OK, component->get_Parent(parent.Put()));
    EXPECT_FALSE(parent) << "an unbound dataset has no workspace";
    EXPECT_EQ(E_POINTER, component->get_Parent(nullptr));
    ASSERT_EQ(S_OK, dataset->Init(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get()));
    ASSERT_EQ(S_OK, component->get_Parent(parent.Put()));
    ComPtr<IWorkspace> workspace;
    dataset.As<IDataset>()->get_Workspace(workspace.Put());
    // After binding the parent is the workspace itself, compared by identity since the two come
    // through different interfaces.
    EXPECT_EQ(QueryTo<IUnknown>(workspace.Get()).Get(), QueryTo<IUnknown>(parent.Get()).Get());

    // The platform's folder workspaces give their datasets no native type.
    ComPtr<INativeType> type;
    EXPECT_EQ(S_FALSE, dataset.As<INativeTypeInfo>()->get_NativeType(type.Put()));
    EXPECT_FALSE(type);
    VARIANT_BOOL canEdit = VARIANT_TRUE;
    EXPECT_EQ(S_OK, dataset.As<IMetadataEdit>()->get_CanEditMetadata(&canEdit));
    EXPECT_EQ(VARIANT_FALSE, canEdit) << "the dataset's metadata is made from its definition";
}

TEST(FunctionRasterDatasetTest, LevelsOfDetailNeedABinding)
{
    auto dataset = Create<IRasterDataset3>(CLSID_FunctionRasterDataset);
    ComPtr<IRasterLODInfos> lods;
    // Unbound, the call fails; bound to a function without levels of detail, it succeeds below and
    // gives null. The two cases can be told apart by the code alone.
    EXPECT_EQ(E_FAIL, dataset->get_LODInfos(lods.Put()));
    EXPECT_EQ(E_POINTER, dataset->get_LODInfos(nullptr));
    ASSERT_EQ(S_OK, QueryTo<IFunctionRasterDataset>(dataset.Get())->Init(NewSpy(4, 4, 1, PT_FLOAT).Get(),
                                                                          Arguments().Get()));
    EXPECT_EQ(S_OK, dataset->get_LODInfos(lods.Put()));
    EXPECT_FALSE(lods);
}

TEST(FunctionRasterDatasetTest, ADatasetWithoutNameObjectMakesOneInItsWorkspace)
{
    auto dataset = BindDataset(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get());
    // Taken before closing, to compare with the name in the object made later.
    BString datasetName;
    dataset.As<IDataset>()->get_Name(&datasetName);
    // Binding gives the dataset a name object. It is closed and the name set to null so that the
    // next get_FullName has to make a new one; the workspace is still known, as the workspace name
    // below shows.
    dataset.As<IRasterDataset4>()->Close();
    ASSERT_EQ(S_OK, dataset->putref_FullName(nullptr));
    ComPtr<IName> made;
    ASSERT_EQ(S_OK, dataset.As<IDataset>()->get_FullName(made.Put()));
    auto name = made.As<IDatasetName>();
    ASSERT_TRUE(name);
    BString category, madeName;
    name->get_Category(&category);
    name->get_Name(&madeName);
    EXPECT_EQ(L"Raster Dataset", std::wstring(category));
    EXPECT_EQ(std::wstring(datasetName), std::wstring(madeName));
    ComPtr<IWorkspaceName> workspaceName;
    ASSERT_EQ(S_OK, name->get_WorkspaceName(workspaceName.Put()));
    EXPECT_TRUE(workspaceName);
    ComPtr<IName> again;
    dataset.As<IDataset>()->get_FullName(again.Put());
    EXPECT_EQ(made.Get(), again.Get()) << "the name made is kept";

    auto unbound = Create<IDataset>(CLSID_FunctionRasterDataset);
    ComPtr<IName> none;
    // The name object is built from the workspace, and a dataset that was not bound has none.
    EXPECT_EQ(E_FAIL, unbound->get_FullName(none.Put())) << "without a workspace no name can be made";

    // A name of another kind cannot take the definition: the binding fails with the query's code
    // and line.
    auto fresh = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    // The wrong kind of name is accepted here and found out only in Init, where the dataset
    // queries it for the interface that takes the definition.
    ASSERT_EQ(S_OK, fresh->putref_FullName(Create<IName>(CLSID_RasterDatasetName).Get()));
    HRESULT hr = S_OK;
    const auto lines =
        CaptureDebugLines([&] { hr = fresh->Init(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get()); });
    EXPECT_EQ(E_NOINTERFACE, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IFunctionRasterDatasetName, E_NOINTERFACE)}, lines);
}

// The stored raster info's statistics reach the bands unless the function calls them invalid;
// then they are dropped from it, and only where it has them.
TEST(FunctionRasterDatasetTest, StoredStatisticsAreAppliedUnlessInvalid)
{
    struct Case {
        const char* what;
        LONG invalid;
        bool stored;  // the stored info holds statistics for band 0
        bool applied;
        // Read after binding from the very object that was stored, so they show whether the
        // binding changed it.
        HRESULT statistics0, statistics1, histogram0;  // the stored info's answers after binding
    };
    // In the second row the entry for band 0 remains but is empty: the getter still succeeds and
    // gives null. E_INVALIDARG means there is no entry at that index at all. Dropping must not
    // create entries, which the third row checks for statistics and histograms with a stored info
    // that had none.
    const Case cases[] = {
        {"stored statistics are applied", 0, true, true, S_OK, E_INVALIDARG, E_INVALIDARG},
        {"invalid statistics are dropped where stored", 2, true, false, S_OK, E_INVALIDARG, E_INVALIDARG},
        {"a stored info without any gains no entries", 6, false, false, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto spy = NewSpy(4, 4, 2, PT_FLOAT);
        spy->invalidProperties = c.invalid;
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        auto stored = Create<IRasterInfo2>(CLSID_RasterInfo);
        if (c.stored) {
            auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
            statistics->put_Minimum(1.0);
            stored->putref_Statistics(0, statistics.Get());
        }
        auto properties = Create<IPropertySet>(CLSID_PropertySet);
        properties->SetProperty(c_storedRasterInfoKey, Variant(static_cast<IUnknown*>(stored.Get())));
        // The properties have to be in place before Init, because it is the binding that reads the
        // stored info and passes its statistics to the bands.
        ASSERT_EQ(S_OK, dataset->putref_Properties(properties.Get()));
        ASSERT_EQ(S_OK, dataset->Init(spy.Get(), Arguments().Get()));
        ComPtr<IRasterStatistics> bandStatistics;
        BandOf(dataset.Get(), 0)->get_Statistics(bandStatistics.Put());
        // Asked of the band and, further down, of the stored info; both have to agree on whether
        // the statistics are still there.
        EXPECT_EQ(c.applied, static_cast<bool>(bandStatistics));

        ComPtr<IRasterStatistics> statistics0, statistics1;
        ComPtr<IRasterHistogram> histogram0;
        EXPECT_EQ(c.statistics0, stored->get_Statistics(0, statistics0.Put()));
        EXPECT_EQ(c.applied, static_cast<bool>(statistics0)) << "dropped statistics leave the stored info";
        EXPECT_EQ(c.statistics1, stored->get_Statistics(1, statistics1.Put()));
        EXPECT_EQ(c.histogram0, stored->get_Histogram(0, histogram0.Put()));
    }
}

// A "RasterInfo" entry without an object holds no raster info: an edit that keeps its value there
// makes a new one, as for a missing entry.
TEST(FunctionRasterDatasetTest, AStoredEntryWithoutObjectGetsANewRasterInfo)
{
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    // The entry exists and has the type of an object, but the object is null. Testing for the
    // entry's presence alone would lead to a call through null.
    properties->SetProperty(c_storedRasterInfoKey, Variant(static_cast<IUnknown*>(nullptr)));
    auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, dataset->putref_Properties(properties.Get()));
    ASSERT_EQ(S_OK, dataset->Init(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get()));
    auto xform = Create<IGeodataXform>(CLSID_IdentityXform);
    ASSERT_EQ(S_OK, dataset.As<IGeoDatasetSchemaEdit2>()->AlterGeodataXform(xform.Get()));
    Variant held;
    // Read from the test's own property set, so the new info must have been put into the set the
    // dataset was given and not into a copy.
    properties->GetProperty(c_storedRasterInfoKey, &held);
    auto stored = QueryTo<IRasterInfo>(held.vt == VT_UNKNOWN ? held.punkVal : nullptr);
    ASSERT_TRUE(stored);
    ComPtr<IGeodataXform> kept;
    stored->get_GeodataXform(kept.Put());
    // The stored info holds the same transformation object that was passed in, compared by
    // identity.
    EXPECT_EQ(QueryTo<IUnknown>(xform.Get()).Get(), QueryTo<IUnknown>(kept.Get()).Get());
}

// The output's native extent is labelled UTM 34N while its native coordinate system is UTM 33N:
// which of them a stored transformation ends in tells who gave it its coordinate system. One that
// names its own map space keeps it, and so does the extent moved through it.
TEST(FunctionRasterDatasetTest, AStoredTransformationEndsInTheCoordinateSystemOfItsMapSpace)
{
    // A null reference gives an identity without any coordinate system, which is a different case
    // from one that names the unknown system.
    const auto identityIn = [](ComPtr<ISpatialReference> reference) {
        auto identity = Create<IGeodataXform>(CLSID_IdentityXform);
        identity->putref_SpatialReference(reference.Get());
        return identity;
    };
    // A shift of the native coordinates by (1600000, 5900000) into Web Mercator.
    const auto shiftIntoWebMercator = [] {
        const WKSPoint from[] = {{0, 0}, {1, 0}, {0, 1}};
        const WKSPoint to[] = {{1600000, 5900000}, {1600001, 5900000}, {1600000, 5900001}};
        auto shift = Create<IPolynomialXform>(CLSID_PolynomialXform);
        // A first-order polynomial has three coefficients for each axis, so three points that do
        // not lie on one line determine it exactly. One unit across and one up keep their length,
        // which leaves a pure shift.
        EXPECT_EQ(S_OK, shift->DefineFromControlPoints(1, 3, from, to));
        auto xform = shift.As<IGeodataXform>();
        xform->putref_SpatialReference(SpatialReferenceOf(3857).Get());
        return xform;
    };
    struct Case {
        const char* what;
        ComPtr<IGeodataXform> stored;
        LONG expectedCode;
        double expectedXMin;
    };
    // The shift moves the left edge from 1000 to 1600000 + 1000 = 1601000; an identity leaves it
    // at 1000. The three codes differ, so each row tells where the dataset took its system from:
    // the native extent, the native system or the transformation.
    const Case cases[] = {
        {"an identity in the unknown system takes the native extent's",
         identityIn(Create<ISpatialReference>(CLSID_UnknownCoordinateSystem)), 32634, 1000.0},
        {"an identity without a system takes the native one", identityIn(nullptr), 32633, 1000.0},
        {"a transformation into Web Mercator keeps its own", shiftIntoWebMercator(), 3857, 1601000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto spy = NewSpy(4, 4, 1, PT_FLOAT);
        ComPtr<IEnvelope> nativeExtent;
        spy->info->get_NativeExtent(nativeExtent.Put());
        nativeExtent->putref_SpatialReference(SpatialReferenceOf(32634).Get());
        // Put back after the change, so the label reaches the info whether the getter handed out
        // the info's own envelope or a copy.
        spy->info->put_NativeExtent(nativeExtent.Get());
        auto stored = Create<IRasterInfo>(CLSID_RasterInfo);
        stored->putref_GeodataXform(c.stored.Get());
        auto properties = Create<IPropertySet>(CLSID_PropertySet);
        properties->SetProperty(c_storedRasterInfoKey, Variant(static_cast<IUnknown*>(stored.Get())));
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        ASSERT_EQ(S_OK, dataset->putref_Properties(properties.Get()));
        ASSERT_EQ(S_OK, dataset->Init(spy.Get(), Arguments().Get()));
        // A missing reference and one without a code both give 0, which matches none of the
        // expected codes and so fails the comparison without a call through null.
        const auto codeOf = [](ISpatialReference* reference) {
            LONG code = 0;
            return reference && SUCCEEDED(reference->get_FactoryCode(&code)) ? code : 0;
        };
        ComPtr<ISpatialReference> reference, mapReference;
        ComPtr<IGeodataXform> xform;
        ComPtr<IEnvelope> extent;
        auto geo = dataset.As<IGeoDataset2>();
        geo->get_SpatialReference(reference.Put());
        ASSERT_EQ(S_OK, geo->get_GeodataXform(xform.Put()));
        xform->get_SpatialReference(mapReference.Put());
        geo->get_Extent(extent.Put());
        double xMin = 0.0;
        extent->get_XMin(&xMin);
        EXPECT_EQ(c.expectedCode, codeOf(reference.Get())) << "the dataset";
        EXPECT_EQ(c.expectedCode, codeOf(mapReference.Get())) << "its transformation";
        // The extent passed through a fitted polynomial, so a small rounding error is allowed.
        EXPECT_NEAR(c.expectedXMin, xMin, 1e-3) << "the extent";
    }
}

// ---------------------------------------------------------------------------------------------
// Bands
// ---------------------------------------------------------------------------------------------

TEST(FunctionRasterBandTest, NamesFollowTheBandsPositionAndItsDataset)
{
    auto dataset = BindDataset(NewSpy(4, 4, 3, PT_FLOAT).Get(), Arguments().Get());
    BString path, browseName, complete, name, longName;
    dataset.As<IRasterDataset>()->get_CompleteName(&path);
    dataset.As<IDataset>()->get_BrowseName(&browseName);
    auto band = BandOf(dataset.Get(), 1);
    band.As<IDataset>()->get_Name(&name);
    band.As<IDataset>()->get_BrowseName(&longName);
    ASSERT_EQ(S_OK, band.As<IRasterDataset>()->get_CompleteName(&complete));
    EXPECT_STREQ(L"Band_2", name);
    // The band's three texts are each built from another one of its dataset: the plain name stands
    // alone, the browse name follows the dataset's browse name after a dash, and the complete name
    // puts the band in brackets behind the path.
    EXPECT_EQ(std::wstring(browseName) + L" - Band_2", std::wstring(longName));
    EXPECT_EQ(std::wstring(path) + L"(Band_2)", std::wstring(complete));
    LONG index = -1;
    band.As<IFunctionRasterBand>()->get_BandIndex(&index);
    EXPECT_EQ(1, index);
    VARIANT_BOOL answer = VARIANT_TRUE;
    // CanDelete is judged by its S_FALSE. The variable is written again by CanRename, so the check
    // after it speaks for renaming, which answers S_OK and says no through the value.
    EXPECT_EQ(S_FALSE, band.As<IDataset>()->CanDelete(&answer));
    EXPECT_EQ(S_OK, band.As<IDataset>()->CanRename(&answer));
    EXPECT_EQ(VARIANT_FALSE, answer);
}

// The full name of a band names it within its dataset's full name, and opens that band again.
TEST(FunctionRasterBandTest, AFullNameNamesTheBandWithinItsDatasetsFullName)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"image.tif", 6, 4, 2, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt,
                          [](LONG b, LONG x, LONG y) { return b + x + y; }});
    auto dataset = CreateByProgID<IFunctionRasterDataset>(L"FunctionRasterDataset");
    ASSERT_EQ(S_OK, dataset->Init(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(),
                                  IdentityOf(OpenGeoTiff(folder, L"image.tif")).Get()));
    BString path;
    dataset.As<IRasterDataset>()->get_CompleteName(&path);
    // Taken first, to be compared with the dataset name the band's name gives out.
    ComPtr<IName> datasetName;
    ASSERT_EQ(S_OK, dataset.As<IDataset>()->get_FullName(datasetName.Put()));
    auto band = BandOf(dataset.Get(), 1).As<IDataset>();

    ComPtr<IName> fullName;
    ASSERT_EQ(S_OK, band->get_FullName(fullName.Put()));
    BString text, name, category;
    // Starts as another dataset type, so the band type expected below must have been written.
    toviDatasetType type = toviDTContainer;
    fullName->get_NameString(&text);
    auto asDatasetName = fullName.As<IDatasetName>();
    asDatasetName->get_Name(&name);
    asDatasetName->get_Category(&category);
    asDatasetName->get_Type(&type);
    // The band appears in two forms: the name string puts it before the path, with the category in
    // front, and the dataset name puts it behind the path after a slash. Code that takes either
    // apart depends on this order.
    EXPECT_EQ(L"Raster Band: Band_2 " + std::wstring(path), std::wstring(text));
    EXPECT_EQ(std::wstring(path) + L"/Band_2", std::wstring(name));
    EXPECT_STREQ(L"Raster Band", category);
    EXPECT_EQ(toviDTRasterBand, type);
    ComPtr<IDatasetName> ofDataset;
    ASSERT_EQ(S_OK, fullName.As<IRasterBandName>()->get_RasterDatasetName(ofDataset.Put()));
    // The very name object of the dataset and no copy, so a change to it is seen from the band's
    // name too.
    EXPECT_TRUE(IsSameObject(ofDataset.Get(), datasetName.Get()));

    ComPtr<IName> again;
    ASSERT_EQ(S_OK, band->get_FullName(again.Put()));
    // The name is made once and kept; asking again gives the same object.
    EXPECT_TRUE(IsSameObject(again.Get(), fullName.Get()));
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, fullName->Open(opened.Put()));
    // While the dataset is open, opening the name leads back to the existing band and does not
    // make a second one.
    EXPECT_TRUE(IsSameObject(opened.Get(), band.Get()));
    EXPECT_EQ(E_POINTER, band->get_FullName(nullptr));
}

// A band name key property of the dataset renames its band; an empty one leaves the default.
TEST(FunctionRasterBandTest, BandNameKeyPropertiesRenameBands)
{
    auto bandSets = Create<IArray>(CLSID_Array);
    // The sets are matched to bands by position, and there are only two for three bands. Band 0 is
    // renamed, band 1 has a set whose name is empty, and band 2 has no set at all.
    for (const wchar_t* name : {L"Red", L""}) {
        auto set = Create<IPropertySet>(CLSID_PropertySet);
        set->SetProperty(L"BandName", Variant(name));
        bandSets->Add(set.Get());
    }
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    properties->SetProperty(L"BandProperties", Variant(static_cast<IUnknown*>(bandSets.Get())));
    auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    // Given before Init, since the bands get their names when they are made.
    dataset->putref_Properties(properties.Get());
    ASSERT_EQ(S_OK, dataset->Init(NewSpy(4, 4, 3, PT_FLOAT).Get(), Arguments().Get()));
    const wchar_t* expected[] = {L"Red", L"Band_2", L"Band_3"};
    for (LONG b = 0; b < 3; ++b) {
        BString name;
        BandOf(dataset.Get(), b).As<IDataset>()->get_Name(&name);
        EXPECT_STREQ(expected[b], name);
    }
    ComPtr<IRasterBand> red;
    // The search ignores case: red finds Red.
    EXPECT_EQ(S_OK, dataset.As<IRasterBandCollection>()->get_BandByName(BString(L"red"), red.Put()));
    ComPtr<IPropertySet> redProperties, thirdProperties;
    EXPECT_EQ(S_OK, red.As<IDataset>()->get_PropertySet(redProperties.Put()));
    Variant redName;
    redProperties->GetProperty(L"BandName", &redName);
    EXPECT_STREQ(L"Red", redName.bstrVal);
    // A band without a set of its own answers E_FAIL, although the dataset has band properties for
    // the others.
    EXPECT_EQ(E_FAIL, BandOf(dataset.Get(), 2).As<IDataset>()->get_PropertySet(thirdProperties.Put()));
}

// The raster info's NoData as the bands take it: an array gives its last value to every further
// band, and the marker value means no NoData.
TEST(FunctionRasterBandTest, NoDataOfEachBandFromTheRasterInfo)
{
    auto spy = NewSpy(4, 4, 3, PT_FLOAT);
    // Two values for three bands, so the last one has to be used again.
    SAFEARRAY* values = SafeArrayCreateVector(VT_R8, 0, 2);
    LONG index = 0;
    double first = 7.0, second = -999999999.0;
    SafeArrayPutElement(values, &index, &first);
    index = 1;
    SafeArrayPutElement(values, &index, &second);
    Variant noData;
    noData.vt = VT_ARRAY | VT_R8;
    noData.parray = values;
    spy->info->put_NoData(noData);
    auto dataset = BindDataset(spy.Get(), Arguments().Get());
    // Band 0 takes 7. Band 1 takes the marker, which leaves it without NoData, and band 2 takes
    // over the last value, so it is empty as well. A rule that repeated the last real number would
    // give band 2 a 7.
    const VARTYPE expected[] = {VT_R8, VT_EMPTY, VT_EMPTY};
    for (LONG b = 0; b < 3; ++b) {
        Variant bandNoData;
        BandOf(dataset.Get(), b).As<IRasterProps>()->get_NoDataValue(&bandNoData);
        EXPECT_EQ(expected[b], bandNoData.vt) << "band " << b;
    }
}

// Numbers (integers and floating point) are taken as NoData and an empty value removes it; any
// other value is refused and leaves the band's NoData as it was.
TEST(FunctionRasterBandTest, PuttingNoData)
{
    // Sets the type and the raw bits apart, so the table can hold types the Variant class may not
    // build, including one that does not exist. The value members share their storage, so on a
    // little-endian machine the bits 5 read as a short give 5.
    auto raw = [](VARTYPE type, LONGLONG bits) {
        VARIANT value;
        VariantInit(&value);
        value.vt = type;
        value.llVal = bits;
        return value;
    };
    const BString text(L"three");
    VARIANT textValue = raw(VT_BSTR, 0);
    // The string is borrowed from the variable above. These plain VARIANT values are not cleared
    // by anyone, so it is freed once, by its owner.
    textValue.bstrVal = text;
    const struct {
        const char* given;
        VARIANT value;
        HRESULT expected;
        VARTYPE heldType;
        double held;
    } cases[] = {
        {"R8", Variant(5.0), S_OK, VT_R8, 5.0},
        {"I2", raw(VT_I2, 5), S_OK, VT_I2, 5.0},
        {"BSTR", textValue, E_INVALIDARG, VT_R8, 3.0},
        {"BOOL", raw(VT_BOOL, VARIANT_TRUE), E_INVALIDARG, VT_R8, 3.0},
        {"DATE", raw(VT_DATE, 0), E_INVALIDARG, VT_R8, 3.0},
        {"invalid type", raw(0x7FFF, 0), E_INVALIDARG, VT_R8, 3.0},
        {"EMPTY", raw(VT_EMPTY, 0), S_OK, VT_EMPTY, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto dataset = BindDataset(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get());
        auto props = BandOf(dataset.Get(), 0).As<IRasterProps>();
        // Puts a known 3 in first. A refused value must leave this 3 in place, and the empty value
        // has something to remove.
        ASSERT_EQ(S_OK, props->put_NoDataValue(Variant(3.0)));
        EXPECT_EQ(c.expected, props->put_NoDataValue(c.value));
        Variant held;
        ASSERT_EQ(S_OK, props->get_NoDataValue(&held));
        EXPECT_EQ(c.heldType, held.vt);
        // An empty NoData has no number to compare; for it the type says everything.
        if (held.vt != VT_EMPTY) {
            EXPECT_EQ(c.held, static_cast<double>(held));
        }
    }
}

// A value given by reference is kept as the value: the caller's variable may be gone by the time
// the band hands its NoData out.
TEST(FunctionRasterBandTest, NoDataGivenByReferenceIsKeptAsTheValue)
{
    auto dataset = BindDataset(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get());
    auto props = BandOf(dataset.Get(), 0).As<IRasterProps>();
    {
        double given = 4.0;
        VARIANT reference;
        VariantInit(&reference);
        reference.vt = VT_BYREF | VT_R8;
        reference.pdblVal = &given;
        EXPECT_EQ(S_OK, props->put_NoDataValue(reference));
        // The variable changes after the call, so a band that kept the reference would now see 9.
        // The braces then end its life before the value is read back.
        given = 9.0;
    }
    Variant held;
    ASSERT_EQ(S_OK, props->get_NoDataValue(&held));
    EXPECT_EQ(VT_R8, held.vt);
    EXPECT_EQ(4.0, held.dblVal);
}

// Replacing the parent pointer leaves the band with the dataset that made it; the band's
// property set is the new parent's entry for it.
TEST(FunctionRasterBandTest, ANewParentKeepsTheOwningDataset)
{
    auto dataset = BindDataset(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get());
    auto band = BandOf(dataset.Get(), 0);
    auto other = BindDataset(NewSpy(4, 4, 1, PT_FLOAT).Get(), Arguments().Get());
    // The marker is put on band 0 of the second dataset only, so finding it through the band shows
    // that the band looks up its properties in the new parent.
    ASSERT_EQ(S_OK, other.As<IRasterKeyProperties>()->SetBandProperty(L"Marker", 0, Variant(7.0)));
    ASSERT_EQ(S_OK, band.As<IFunctionRasterBand>()->put_ParentDataset(other.As<IRasterDataset>().Get()));
    ComPtr<IPropertySet> properties;
    ASSERT_EQ(S_OK, band.As<IDataset>()->get_PropertySet(properties.Put()));
    Variant marker;
    EXPECT_EQ(S_OK, properties->GetProperty(L"Marker", &marker));
    EXPECT_EQ(7.0, marker.dblVal);

    ASSERT_EQ(S_OK, band.As<IFunctionRasterBand>()->put_ParentDataset(nullptr));
    EXPECT_EQ(E_FAIL, band.As<IDataset>()->get_PropertySet(properties.Put()));
    ComPtr<IRasterDataset> parent;
    // With the parent set to null, calls that go to the parent fail.
    EXPECT_EQ(E_POINTER, band->get_RasterDataset(parent.Put()));
    // S_FALSE is a real answer, no table, from the dataset that made the band. A band whose
    // dataset is gone gives E_POINTER to the same call, so the tie to the maker does not run
    // through the parent pointer.
    EXPECT_EQ(S_FALSE, band->HasTable(nullptr));
}

// A function that resamples its output leaves the dataset's rasters free to resample; otherwise
// the resampler its output names reaches the raster's transformer.
TEST(FunctionRasterDatasetTest, ARasterOfTheDatasetLearnsHowTheOutputMayBeResampled)
{
    struct Case {
        const char* sentence;
        VARIANT_BOOL resampling;
        bool withResampler;
        bool transformerHoldsIt;
    };
    // The transformer may hold the resampler only when one is set and the function does not
    // resample itself. In the second row it is set and still has to be kept back, since the output
    // would otherwise be resampled twice.
    const Case cases[] = {
        {"a resampler reaches the transformer", VARIANT_FALSE, true, true},
        {"a resampling function keeps it from the transformer", VARIANT_TRUE, true, false},
        {"without a resampler the transformer holds none", VARIANT_FALSE, false, false},
    };
    for (const Case& c : cases) {
        auto spy = NewSpy(20, 10, 1, PT_UCHAR);
        auto resampler = Create<IPixelResampler>(CLSID_RGB32PixelResampler);
        spy->info->put_Resampling(c.resampling);
        if (c.withResampler)
            spy->info.As<IRasterInfo2>()->putref_PixelResampler(resampler.Get());
        auto dataset = BindDataset(spy.Get(), Arguments().Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put())) << c.sentence;
        auto transformer = QueryTo<IRasterXformer>(QueryTo<IRaster2>(raster.Get()).Get());
        ASSERT_TRUE(transformer) << c.sentence;
        ComPtr<IPixelResampler> held;
        // No resampler is the success code S_FALSE with a null pointer, so both are checked.
        EXPECT_EQ(c.transformerHoldsIt ? S_OK : S_FALSE, transformer->get_PixelResampler(held.Put())) << c.sentence;
        EXPECT_EQ(c.transformerHoldsIt ? resampler.Get() : nullptr, held.Get()) << c.sentence;
        LONG nearestOnly = -1;
        EXPECT_EQ(S_OK, raster.As<IRasterPrivate>()->get_NativeResampling(&nearestOnly)) << c.sentence;
        // Zero in all three rows: neither the resampler nor the function's own resampling
        // restricts the raster. The variable starts at -1 so that the 0 must have been written.
        EXPECT_EQ(0, nearestOnly) << c.sentence;
    }
}
