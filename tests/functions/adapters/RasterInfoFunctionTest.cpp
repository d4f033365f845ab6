/*
 * Binds the raster-info function to small GeoTIFFs written into a temporary folder and checks the
 * frame, pixels, warnings, saved forms and key properties that come out. The helpers build stored
 * descriptions, dataset names and arguments; a test puts its named values into the arguments
 * first, binds the function, then reads the result through the function or a dataset made from it.
 * A raster that cannot be opened is bound as a checkerboard with the stored geometry, so many
 * tests pass a missing file to find out which description a function holds. Streams pass state
 * from one object to another and have to be rewound between saving and loading.
 */
#include "functions/adapters/RasterInfoFunction.h"

#include "platform/win/com.h"
#include "interfaces/json.h"
#include "platform/framework/AfStream.h"
#include "platform/raster/CheckerboardValues.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/winbase.h"
#include "runtime/AFClone.h"
#include "tests/functions/adapters/AdapterTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/platform/framework/XmlDocument.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"
#include "tests/support/QueryFailing.h"
#include "platform/framework/xml/XMLSerializer.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>

namespace {

// A 101 x 101 single-band GeoTIFF of 10 m cells over x 0 .. 1010, y -10 .. 1000; cell values
// count columns, and 7 stands in the first column.
TiffSpec InfoInput()
{
    // The origin is the lower edge: 101 rows of 10 m from y -10 end at y 1000. The lambda's second
    // argument is the column, so column 1 reads 11, column 20 reads 30 and column 100 reads 110.
    // The smallest of those values is 11, so 7 marks the first column alone and can serve as its
    // NoData.
    TiffSpec tiff;
    tiff.name = L"input.tif";
    tiff.columns = 101;
    tiff.rows = 101;
    tiff.originY = -10;
    tiff.value = [](LONG, LONG x, LONG) { return x == 0 ? 7.0 : double(x % 200 + 10); };
    return tiff;
}

// Builds a one-band, 8-bit description with square cells. Width and height are not set here but
// follow from the extent and the cell size, as 640 / 10 gives 64 columns. No native extent or
// transformation is recorded; a test that needs one adds it afterwards.
ComPtr<IRasterInfo> Description(double xmin, double ymin, double xmax, double ymax, double cell)
{
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(xmin, ymin, xmax, ymax);
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(cell, cell);
    info->put_Extent(extent.Get());
    info->put_CellSize(size.Get());
    info->put_BandCount(1);
    info->put_PixelType(PT_UCHAR);
    return info;
}

// A caller's envelope that answers nothing, its emptiness test included.
class EnvelopeWithoutAnswers final : public PlatformObject<EnvelopeWithoutAnswers, IEnvelope> {
public:
    // Each method fails without writing its out parameter, so a caller that ignores the result
    // goes on with whatever its own variable held before the call.
    HRESULT get_GeometryType(toviGeometryType*) override { return E_FAIL; }
    HRESULT get_SpatialReference(ISpatialReference**) override { return E_FAIL; }
    HRESULT putref_SpatialReference(ISpatialReference*) override { return E_FAIL; }
    HRESULT get_IsEmpty(VARIANT_BOOL*) override { return E_FAIL; }
    HRESULT SetEmpty() override { return E_FAIL; }
    HRESULT QueryEnvelope(IEnvelope*) override { return E_FAIL; }
    HRESULT get_Envelope(IEnvelope**) override { return E_FAIL; }
    HRESULT Project(ISpatialReference*) override { return E_FAIL; }
    HRESULT get_XMin(double*) override { return E_FAIL; }
    HRESULT put_XMin(double) override { return E_FAIL; }
    HRESULT get_YMin(double*) override { return E_FAIL; }
    HRESULT put_YMin(double) override { return E_FAIL; }
    HRESULT get_XMax(double*) override { return E_FAIL; }
    HRESULT put_XMax(double) override { return E_FAIL; }
    HRESULT get_YMax(double*) override { return E_FAIL; }
    HRESULT put_YMax(double) override { return E_FAIL; }
    HRESULT get_Width(double*) override { return E_FAIL; }
    HRESULT get_Height(double*) override { return E_FAIL; }
    HRESULT QueryCoords(double*, double*, double*, double*) override { return E_FAIL; }
    HRESULT PutCoords(double, double, double, double) override { return E_FAIL; }
    HRESULT get_UpperLeft(IPoint**) override { return E_FAIL; }
    HRESULT get_LowerLeft(IPoint**) override { return E_FAIL; }
    HRESULT Expand(double, double, VARIANT_BOOL) override { return E_FAIL; }
    HRESULT Union(IEnvelope*) override { return E_FAIL; }
    HRESULT Intersect(IEnvelope*) override { return E_FAIL; }
};

// Either pointer may be null: no raster leaves nothing to resolve, and no stored description makes
// the function learn one from the raster. Named values such as Overwrite are added by the caller
// before Bind.
ComPtr<IRasterInfoFunctionArguments> Arguments(IUnknown* raster, IRasterInfo* stored)
{
    auto arguments = Create<IRasterInfoFunctionArguments>(CLSID_RasterInfoFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_RasterInfo(stored);
    return arguments;
}

// Writes value into the union member that belongs to the type. For VT_I8 it is multiplied by
// 10,000,000,000, so 1 becomes a number that does not fit in 32 bits; for VT_BOOL any value but 0
// becomes VARIANT_TRUE. Other types go through lVal, which suits 32-bit integers only.
void PutValue(IUnknown* arguments, const wchar_t* name, VARTYPE type, LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    if (type == VT_BOOL)
        v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    else if (type == VT_I8)
        v.llVal = value * 10000000000LL;
    else
        v.lVal = value;
    QueryTo<IRasterFunctionArguments>(arguments)->PutValue(name, v);
}

// The name of a file of the folder (which need not exist).
ComPtr<IUnknown> FileName(const std::wstring& folder, const wchar_t* file)
{
    auto workspace = Create<IWorkspaceName>(CLSID_WorkspaceName);
    workspace->put_PathName(BString(folder.c_str()));
    auto name = Create<IDatasetName>(CLSID_RasterDatasetName);
    name->put_Name(BString(file));
    name->putref_WorkspaceName(workspace.Get());
    return name.As<IUnknown>();
}

// The tests never write missing.tif, and building the name opens nothing, so the failure comes
// only when a function tries to open it.
ComPtr<IUnknown> MissingRaster(const TestFolder& folder) { return FileName(folder.Path(), L"missing.tif"); }

// Reaches the methods of the implementing class that are not called through an interface. The cast
// holds only for objects of CLSID_RasterInfoFunction. The temporary reference is released on
// return, so the result owns nothing and the caller must keep its own reference while using it.
RasterInfoFunction* Object(IRasterFunction* function)
{
    return static_cast<RasterInfoFunction*>(QueryTo<IRasterFunction3>(function).Get());
}

// The description that the helper builds for a raster.
ComPtr<IRasterInfo> NativeInfo(IUnknown* raster)
{
    // With no stored description, Resolve has to learn one from the raster itself. If it fails the
    // result can be null, which is why callers that depend on it test it first.
    auto arguments = Arguments(raster, nullptr);
    EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->Resolve(nullptr, nullptr));
    ComPtr<IRasterInfo> info;
    arguments->get_RasterInfo(info.Put());
    return info;
}

ComPtr<IEnvelope> Envelope(double xmin, double ymin, double xmax, double ymax)
{
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(xmin, ymin, xmax, ymax);
    return extent;
}

// The order is xmin, ymin, xmax, ymax. A null envelope gives four zeros, so a missing extent shows
// up as a failed comparison rather than a crash.
std::array<double, 4> Corners(IEnvelope* envelope)
{
    std::array<double, 4> c{};
    if (envelope)
        envelope->QueryCoords(&c[0], &c[1], &c[2], &c[3]);
    return c;
}

// Takes the getter as a member pointer, so the same code reads the extent and the native extent of
// a description. If the getter leaves the pointer null, the result is four zeros.
template <class Getter>
std::array<double, 4> CornersOf(IRasterInfo* info, Getter getter)
{
    ComPtr<IEnvelope> extent;
    (info->*getter)(extent.Put());
    return Corners(extent.Get());
}

// Save leaves the stream position behind the last byte written, so the stream is rewound here; a
// Load without that would start at the end and find nothing. FALSE asks the object not to clear
// its dirty flag, as the tests go on using it.
ComPtr<IObjectStream> Saved(IUnknown* object)
{
    ComPtr<IObjectStream> stream;
    CreateMemoryStream(nullptr, stream.Put(), TRUE);
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(object)->Save(stream.Get(), FALSE));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return stream;
}

// The caller names the class to create, and that class has to be the one that wrote the stream.
// Reading starts at the stream's current position, which Saved has put at the beginning.
template <class T>
ComPtr<T> Loaded(REFCLSID clsid, IStream* stream)
{
    auto loaded = Create<IPersistStream>(clsid);
    EXPECT_EQ(S_OK, loaded->Load(stream));
    return loaded.As<T>();
}

// Compares the counts of cells and the right and lower edges, the two edges that move when a
// geometry is rounded to whole cells. The left and upper edges are read but not compared.
void ExpectFrame(IRasterFunction* function, LONG width, LONG height, double xmax, double ymin)
{
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    LONG w = 0, h = 0;
    info->get_Width(&w);
    info->get_Height(&h);
    ComPtr<IEnvelope> extent;
    info->get_Extent(extent.Put());
    double x0, y0, x1, y1;
    extent->QueryCoords(&x0, &y0, &x1, &y1);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_DOUBLE_EQ(xmax, x1);
    EXPECT_DOUBLE_EQ(ymin, y0);
}

// A description at scale times the input's frame that records the native extent it was made on.
ComPtr<IRasterInfo> Recorded(double scale)
{
    // Cell and extent grow together, so the count of cells stays the same: at scale 2 the extent
    // is 2020 wide with cells of 20, which is 101 columns, as many as input.tif has. The lower
    // edge is 0 here but -10 in the file, so the recorded extent differs from the file's at any
    // scale.
    auto info = Description(0, 0, 1010 * scale, 1010 * scale, 10 * scale);
    info->put_NativeExtent(Envelope(0, 0, 1010 * scale, 1010 * scale).Get());
    return info;
}

// Arguments that open the folder's input.tif by name and overwrite its geometry with stored.
ComPtr<IRasterInfoFunctionArguments> OverwriteArguments(const TestFolder& folder, IRasterInfo* stored)
{
    // The raster is passed as a name, so the function opens the file itself on each Bind instead
    // of sharing one raster that an earlier Bind may have changed.
    auto arguments = Arguments(FileName(folder.Path(), L"input.tif").Get(), stored);
    PutValue(arguments.Get(), L"Overwrite", VT_I4, 1);
    return arguments;
}

// A dataset of another maker, which takes no pixel converter.
class ForeignDataset final : public PlatformObject<ForeignDataset, IRasterDataset> {
public:
    // The class offers IRasterDataset alone, so asking it for the interface that takes a pixel
    // converter ends in E_NOINTERFACE, the answer a Bind with an integer Overview is expected to
    // pass on.
    HRESULT get_Format(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SensorType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_CompressionType(BSTR*) override { return E_NOTIMPL; }
    HRESULT CreateDefaultRaster(IRaster**) override { return E_NOTIMPL; }
    HRESULT CanCopy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT OpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT PrecalculateStats(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_CompleteName(BSTR*) override { return E_NOTIMPL; }
    HRESULT BasicOpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
};

}  // namespace

// Overwriting keeps the stored left and upper edges and moves the other two to whole cells. A
// count is the length over the cell size plus 0.6, cut to an integer: 1005 gives 101.1, so 101
// columns ending at x 1010, while 1003 gives 100.9, so 100 columns ending at x 1000. From y 996,
// 100 rows reach down to -4.
TEST(RasterInfoFunction, OverwritesTheGeometryInWholeCellsFromSixTenthsOfACellOn)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    const struct {
        double xmax, ymin, cell;
        LONG width, height;
        double expectedXmax, expectedYmin;
    } cases[] = {
        {1005, 0, 10, 101, 100, 1010, -4},  // 100.5 + 0.6 -> 101 columns; 99.6 + 0.6 -> 100 rows from y 996 down
        {1003, 0, 10, 100, 100, 1000, -4},  // 100.3 + 0.6 -> 100 columns
        // Cell sizes that give no count of cells leave the frame the stored extent put.
        {1005, 0, 0, 101, 101, 1005, 0},
        {1005, 0, 1e-300, 101, 101, 1005, 0},
    };
    // The two odd cell sizes fail in different ways: 1005 / 0 is infinite, while 1005 / 1e-300 is
    // about 1e303, finite but far beyond a LONG. In both cases the raster keeps its own 101 x 101
    // cells and takes the stored edges at x 1005 and y 0 unrounded.
    for (const auto& c : cases) {
        auto arguments = Arguments(OpenGeoTiff(folder, L"input.tif").Get(), Description(0, c.ymin + 0, c.xmax, 996, c.cell).Get());
        PutValue(arguments.Get(), L"Overwrite", VT_BOOL, 1);
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ExpectFrame(function.Get(), c.width, c.height, c.expectedXmax, c.expectedYmin);
    }
    // Without "Overwrite" the raster keeps its own geometry.
    auto arguments = Arguments(OpenGeoTiff(folder, L"input.tif").Get(), Description(0, 0, 1005, 996, 10).Get());
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ExpectFrame(function.Get(), 101, 101, 1010, -10);
}

// Both adapters paint their placeholder in these colours: one per band, 0 and the largest value of
// the pixel type up to 255.
TEST(RasterInfoFunction, PlaceholderColoursStandApartInEveryPixelType)
{
    // The second colour is the largest value of the type with 255 as its cap: 127 for the signed
    // 8-bit type and 15 for the 4-bit type, but 255 for 32-bit integers and floats, whose own
    // ranges go much further.
    const struct {
        rstPixelType type;
        LONG bands;
        double second;
    } cases[] = {{PT_UCHAR, 1, 255}, {PT_CHAR, 3, 127}, {PT_U4, 2, 15}, {PT_LONG, 1, 255}, {PT_FLOAT, 1, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto info = Description(0, 0, 10, 10, 1);
        info->put_PixelType(c.type);
        info->put_BandCount(c.bands);
        ComPtr<IDoubleArray> first, second;
        ASSERT_EQ(S_OK, RasterUtil::QueryRasterCheckerboardValues(info.Get(), first.Put(), second.Put()));
        LONG firstCount = 0, secondCount = 0;
        first->get_Count(&firstCount);
        second->get_Count(&secondCount);
        EXPECT_EQ(c.bands, firstCount);
        EXPECT_EQ(c.bands, secondCount);
        // Both start at -1, which no row expects, so a getter that writes nothing cannot pass. The
        // last band is the one read, which shows that the arrays are filled to their end and not
        // just at the first element.
        double low = -1, high = -1;
        first->get_Element(c.bands - 1, &low);
        second->get_Element(c.bands - 1, &high);
        EXPECT_EQ(0, low);
        EXPECT_EQ(c.second, high);
    }
    ComPtr<IDoubleArray> first, second;
    EXPECT_EQ(E_INVALIDARG, RasterUtil::QueryRasterCheckerboardValues(nullptr, first.Put(), second.Put()));
    EXPECT_EQ(E_POINTER, RasterUtil::QueryRasterCheckerboardValues(Description(0, 0, 10, 10, 1).Get(), first.Put(), nullptr));
}

// Bind succeeds even though the raster is missing, so the caller learns of the checkerboard only
// through the thread's error information and the server log. With AllowQuickOpen set to a nonzero
// 32-bit integer the function does not try the file at all, and both stay empty.
TEST(RasterInfoFunction, BindsACheckerboardWithAWarningWhenItsRasterCannotBeOpened)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    const struct {
        const char* what;
        LONG allowQuickOpen;  // -1: absent
        VARTYPE type;
        bool reported;
    } cases[] = {
        {"no quick open", -1, VT_I4, true},
        {"quick open 0 is as absent", 0, VT_I4, true},
        {"quick open 1: nothing opened, nothing reported", 1, VT_I4, false},
        {"quick open as a boolean does not count", 1, VT_BOOL, true},
        {"quick open beyond 32 bits counts as not set", 1, VT_I8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto arguments = Arguments(MissingRaster(folder).Get(), Description(0, 0, 640, 640, 10).Get());
        if (c.allowQuickOpen >= 0)
            PutValue(arguments.Get(), L"AllowQuickOpen", c.type, c.allowQuickOpen);
        ServerLogRecorder log;
        // Error information belongs to the thread and outlives a call. Without clearing it, the
        // warning of an earlier row would be read as the warning of this one, and the row that
        // expects none would fail.
        SetErrorInfo(0, nullptr);
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        // The warning is read directly after Bind, before any other call can replace the thread's
        // error information. The dataset is created ahead of Bind for the same reason, though it
        // is used only further down.
        const HRESULT hr = function->Bind(arguments.Get());
        std::wstring source;
        const HRESULT warning = ThreadError(&source);
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(c.reported ? RASTER_E_USING_STORED_DESCRIPTION : S_OK, warning);
        EXPECT_EQ(c.reported ? L"RasterInfoFunction" : L"", source);
        // The operator's log tells of the placeholder once, at the level servers write.
        EXPECT_EQ(c.reported ? 1 : 0, log.Count(2, L"RasterInfoFunction", 80020));
        // Counting all entries as well as the matching ones catches an additional message of
        // another level, source or code.
        EXPECT_EQ(c.reported ? 1u : 0u, log.entries.size());

        // The placeholder has the stored geometry and paints squares of two colours.
        ExpectFrame(function.Get(), 64, 64, 640, 0);
        ASSERT_EQ(S_OK, dataset->Init(function.Get(), arguments.Get()));
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto plane = ReadRaster(raster.Get())[0];
        // One step along a row crosses an odd number of squares from the first corner to the last,
        // so the colours differ; going down as well crosses an odd number again, so the opposite
        // corner has the first colour back. A plane of a single colour would fail the first check.
        EXPECT_NE(plane.At(0, 0), plane.At(63, 0));
        EXPECT_EQ(plane.At(0, 0), plane.At(63, 63));
    }
    // Neither a raster nor a description: nothing to stand for it.
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(MissingRaster(folder).Get(), nullptr).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IUnknown>(CLSID_ConstantFunctionArguments).Get()));
}

// Arguments of another maker that answer the raster-info interface but cannot be read by name
// are refused with the query's answer and its line; arguments whose query for the raster-info
// interface fails are E_INVALIDARG, with the query's line unless they plainly refused it. Either
// leaves the function unbound.
TEST(RasterInfoFunction, ArgumentsWhoseQueriesFailAreRefused)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    const struct {
        const char* says;
        const IID& failing;
        HRESULT answer;
        HRESULT expected;
        std::vector<std::wstring> lines;
    } rows[] = {
        {"not by name", IID_IRasterFunctionArguments, E_NOINTERFACE, E_NOINTERFACE,
         {QueryFailedLine(IID_IRasterFunctionArguments, E_NOINTERFACE)}},
        {"no raster-info arguments", IID_IRasterInfoFunctionArguments, E_NOINTERFACE, E_INVALIDARG, {}},
        {"a failing query for the raster-info arguments", IID_IRasterInfoFunctionArguments, E_FAIL, E_INVALIDARG,
         {QueryFailedLine(IID_IRasterInfoFunctionArguments, E_FAIL)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        auto inner = Arguments(FileName(folder.Path(), L"input.tif").Get(), nullptr);
        // The inner arguments are complete and name a file that exists, so the one query that the
        // wrapper fails is the only reason Bind has to refuse them.
        auto arguments = ComPtr<QueryFailing>::Adopt(new QueryFailing(inner.Get(), row.failing, row.answer));
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        HRESULT hr = S_OK;
        // Only Bind runs inside the capture, so lines written while the arguments are built do not
        // count. The whole list is compared, which makes an extra line fail the row just as a
        // missing one does.
        const auto lines = CaptureDebugLines([&] { hr = function->Bind(static_cast<IUnknown*>(arguments.Get())); });
        EXPECT_EQ(row.expected, hr);
        EXPECT_EQ(row.lines, lines);
        // Starts as true so that a getter that leaves the variable alone fails the check.
        VARIANT_BOOL valid = VARIANT_TRUE;
        EXPECT_EQ(S_OK, function->get_Valid(&valid));
        EXPECT_EQ(VARIANT_FALSE, valid);
    }
}

// A band count no raster can have is refused by the description in every form it may come in,
// before anything is made per band; the most bands a raster may have open as a placeholder.
TEST(RasterInfoFunction, ADescriptionRefusesBandCountsNoRasterCanHave)
{
    // The limit is 65535, so 65536 is the first count too many. A refused count leaves the earlier
    // value in place, here the 1 that Description put.
    auto info = Description(0, 0, 40, 40, 10);
    for (const LONG count : {2000000000L, 65536L, -1L}) {
        EXPECT_EQ(E_INVALIDARG, info->put_BandCount(count)) << count;
        LONG kept = 0;
        info->get_BandCount(&kept);
        EXPECT_EQ(1, kept);
    }

    // The stream form with its count edited to 196,609 (a change of a few bytes).
    ASSERT_EQ(S_OK, info->put_BandCount(54321));
    auto stream = Saved(info.Get());
    // STATFLAG_NONAME asks for no name, which would otherwise be allocated and have to be freed;
    // only the size is needed, to read the whole stream in one go.
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    AfStreamRead(stream.Get(), bytes.data(), static_cast<ULONG>(bytes.size()));
    // 54321 is 0xD431, stored low byte first as 31 D4 00 00. The edited bytes make 0x00030001, or
    // 196,609, whose lower 16 bits are 1: a reader that cut the count to 16 bits before testing it
    // would see one band and accept the stream.
    const BYTE count[] = {0x31, 0xD4, 0, 0}, edited[] = {0x01, 0x00, 0x03, 0x00};
    // Replaces the first run of bytes that matches. The count was set to 54321 beforehand so that
    // it has a distinctive pattern to search for; a small count such as 1 could match some other
    // field of the stream.
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(count), std::end(count));
    ASSERT_NE(bytes.end(), at);
    std::copy(std::begin(edited), std::end(edited), at);
    ComPtr<IObjectStream> hostile;
    CreateMemoryStream(nullptr, hostile.Put(), TRUE);
    AfStreamWrite(hostile.Get(), bytes.data(), static_cast<ULONG>(bytes.size()));
    hostile->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(E_FAIL, Create<IPersistStream>(CLSID_RasterInfo)->Load(hostile.Get()));

    // The JSON form: the count is not taken.
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(L"{\"bandCount\": 2000000000}"));
    ASSERT_EQ(S_OK, info.As<IJSONRasterSerialize>()->DeserializeJSONObject(json.Get()));
    // Deserializing answers S_OK although the count in it is refused, so only reading the count
    // back shows that the earlier 54321 is still there. This differs from the stream form, where a
    // bad count fails the whole Load.
    LONG read = 0;
    info->get_BandCount(&read);
    EXPECT_EQ(54321, read);

    // Without a raster, the stored description of the most bands opens as a placeholder.
    info = Description(0, 0, 40, 40, 10);
    ASSERT_EQ(S_OK, info->put_BandCount(65535));
    auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, dataset->Init(Create<IRasterFunction>(CLSID_RasterInfoFunction).Get(),
                                  Arguments(MissingRaster(TestFolder()).Get(), info.Get()).Get()));
    LONG bands = 0;
    dataset.As<IRasterBandCollection>()->get_Count(&bands);
    EXPECT_EQ(65535, bands);
}

// Masked pixels are read back as NaN. Each row looks at the first column, whose value 7 equals the
// stored NoData, and at its neighbour with 11, which must come through unchanged whether or not
// there is a mask.
TEST(RasterInfoFunction, MasksTheStoredNoDataAndNothingWithoutIt)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    const auto withNoData = [] {
        auto stored = Description(0, -10, 1010, 1000, 10);
        stored->put_NoData(Variant(7.0));
        return stored;
    };
    // Binds the given function object rather than a new one, so calling it twice with the same
    // function shows what the second Bind keeps from the first.
    const auto firstPixelsOf = [&](IRasterFunction* function, IRasterInfo* stored) {
        auto dataset = BindDataset(function, Arguments(OpenGeoTiff(folder, L"input.tif").Get(), stored).Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        const auto plane = ReadRaster(raster.Get())[0];
        return std::make_pair(plane.At(0, 50), plane.At(1, 50));
    };
    // A Bind without a description follows one whose NoData masked: nothing is masked by it.
    const struct {
        const char* says;
        ComPtr<IRasterInfo> stored;
        bool reboundWithoutDescription;
        bool masked;
    } cases[] = {
        {"a stored NoData", withNoData(), false, true},
        {"a description without NoData", Description(0, -10, 1010, 1000, 10), false, false},
        {"no description after one with NoData", withNoData(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        auto pixels = firstPixelsOf(function.Get(), c.stored.Get());
        // The pixels of the first Bind are dropped here, and only those read after the Bind
        // without a description are checked.
        if (c.reboundWithoutDescription)
            pixels = firstPixelsOf(function.Get(), nullptr);
        EXPECT_EQ(c.masked, std::isnan(pixels.first));
        EXPECT_EQ(11, pixels.second);
    }
}

// Whether a description was kept cannot be asked directly, so the test saves the function, loads
// it into a new one and binds that to a missing file with no stored description. A kept
// description gives S_OK and a placeholder; without one there is nothing to draw and Bind answers
// E_INVALIDARG.
TEST(RasterInfoFunction, KeepsTheLearnedDescriptionOnlyWhenCaching)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    for (bool caching : {false, true}) {
        auto arguments = Arguments(OpenGeoTiff(folder, L"input.tif").Get(), nullptr);
        arguments->put_Caching(caching ? VARIANT_TRUE : VARIANT_FALSE);
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        auto loaded = Loaded<IRasterFunction>(CLSID_RasterInfoFunction, Saved(function.Get()).Get());
        // The loaded function binds the placeholder of the description it kept, or has none.
        auto missing = Arguments(MissingRaster(folder).Get(), nullptr);
        EXPECT_EQ(caching ? S_OK : E_INVALIDARG, loaded->Bind(missing.Get()));
    }
}

// Resolve answers S_FALSE while there is no raster to learn from, and that is no error: the same
// object resolves fully once a raster is put in.
TEST(RasterInfoFunctionArguments, ResolveFillsTheDescriptionAndSavingLeavesOutAllowQuickOpen)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    auto arguments = Arguments(nullptr, nullptr);
    auto resolving = arguments.As<IRasterFunctionArguments>();
    EXPECT_EQ(S_FALSE, resolving->Resolve(nullptr, nullptr));
    arguments->putref_Raster(OpenGeoTiff(folder, L"input.tif").Get());
    EXPECT_EQ(S_OK, resolving->Resolve(nullptr, nullptr));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, arguments->get_RasterInfo(info.Put()));
    ASSERT_TRUE(info);
    LONG width = 0;
    info->get_Width(&width);
    EXPECT_EQ(101, width);

    // Starts as true, the opposite of the expected default, so the check also proves that the
    // getter writes its result.
    VARIANT_BOOL caching = VARIANT_TRUE;
    EXPECT_EQ(S_OK, arguments->get_Caching(&caching));
    EXPECT_EQ(VARIANT_FALSE, caching);
    // 1 is neither of the two VARIANT_BOOL values, VARIANT_TRUE being -1. Reading back
    // VARIANT_TRUE shows that any nonzero input is brought to the proper value, which code
    // comparing with VARIANT_TRUE depends on.
    arguments->put_Caching(1);
    arguments->get_Caching(&caching);
    EXPECT_EQ(VARIANT_TRUE, caching);

    // Saving arguments without the value does not add an empty one.
    Saved(arguments.Get());
    VARIANT absent;
    VariantInit(&absent);
    EXPECT_EQ(S_FALSE, resolving->GetValue(L"AllowQuickOpen", &absent));

    // The value is left out of the stream only. The loaded copy answers S_FALSE for it, while the
    // arguments that were saved must still have it, so saving may not change the live object for
    // good.
    PutValue(arguments.Get(), L"AllowQuickOpen", VT_I4, 1);
    ComPtr<IObjectStream> stream;
    CreateMemoryStream(nullptr, stream.Put(), TRUE);
    ASSERT_EQ(S_OK, arguments.As<IPersistStream>()->Save(stream.Get(), FALSE));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = Create<IPersistStream>(CLSID_RasterInfoFunctionArguments);
    ASSERT_EQ(S_OK, loaded->Load(stream.Get()));
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(S_FALSE, loaded.As<IRasterFunctionArguments>()->GetValue(L"AllowQuickOpen", &value));
    EXPECT_EQ(S_OK, resolving->GetValue(L"AllowQuickOpen", &value)) << "the saved object keeps it";
    VariantClear(&value);
}

// QuickOpen takes a file only by name and only with a description that fits what the file holds.
// In every other row it answers E_FAIL and hands out no raster.
TEST(RasterInfoFunction, QuickOpensOnlyAFileThatIsTheDescribedRaster)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    TiffSpec small = InfoInput();
    small.name = L"small.tif";
    small.columns = small.rows = 50;
    WriteGeoTiff(folder, small);
    // A colon in a file's name makes it no variable of another file.
    TiffSpec colon = InfoInput();
    colon.name = L"ab:cd.tif";
    WriteGeoTiff(folder, colon);
    auto native = NativeInfo(FileName(folder.Path(), L"input.tif").Get());
    ASSERT_TRUE(native);
    // The description is cloned before its format is changed. Several rows share the native one,
    // so writing the cache format into it directly would make those rows fail as well.
    auto cacheFormat = [&](const wchar_t* format) {
        auto info = ComPtr<IRasterInfo>(native);
        ComPtr<IUnknown> copy;
        DeepClone(info.Get(), copy.Put());
        auto described = copy.As<IRasterInfo>();
        described->put_Format(format);
        return described;
    };
    const struct {
        const char* what;
        ComPtr<IUnknown> raster;
        ComPtr<IRasterInfo> info;
        HRESULT expected;
    } cases[] = {
        {"the described file", FileName(folder.Path(), L"input.tif"), native, S_OK},
        {"a file whose name holds a colon", FileName(folder.Path(), L"ab:cd.tif"), native, S_OK},
        {"no description", FileName(folder.Path(), L"input.tif"), nullptr, E_FAIL},
        {"a cache's description", FileName(folder.Path(), L"input.tif"), cacheFormat(L"Cache/TIFF"), E_FAIL},
        {"the cache test minds case", FileName(folder.Path(), L"input.tif"), cacheFormat(L"cache/TIFF"), S_OK},
        {"a file replaced by another raster", FileName(folder.Path(), L"small.tif"), native, E_FAIL},
        {"a missing folder", FileName(folder.File(L"gone"), L"input.tif"), native, E_FAIL},
        {"a raster rather than a name", OpenGeoTiff(folder, L"input.tif").As<IUnknown>(), native, E_FAIL},
    };
    // input.tif has 101 x 101 cells and small.tif 50 x 50 from the same origin, so the description
    // learned from the first does not fit the second although both can be opened. The row for the
    // missing folder fails at the file itself, however well the description would fit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IRaster> raster;
        EXPECT_EQ(c.expected, RasterInfoFunction::QuickOpen(c.raster.Get(), c.info.Get(), raster.Put()));
        EXPECT_EQ(c.expected == S_OK, static_cast<bool>(raster));
    }
}

// The function is saved with the description of a 101 x 101 file. When a 50 x 50 file then takes
// the same name, the loaded function has to notice that its description no longer fits and show
// the new file, not the frame it remembers.
TEST(RasterInfoFunction, AKeptDescriptionOpensItsFileQuicklyButNeverAReplacedOne)
{
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "unchanged");
        TestFolder folder;
        WriteGeoTiff(folder, InfoInput());
        ComPtr<IObjectStream> saved;
        {
            // These objects live in a block of their own so that their references are gone before
            // the file is removed and written again; Windows can refuse to delete a file that is
            // still held open. Only the saved stream is needed afterwards.
            auto arguments = Arguments(FileName(folder.Path(), L"input.tif").Get(), nullptr);
            arguments->put_Caching(VARIANT_TRUE);
            auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
            ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
            saved = Saved(function.Get());
        }
        if (replaced) {
            TiffSpec other = InfoInput();
            other.columns = other.rows = 50;
            std::filesystem::remove(folder.File(L"input.tif"));
            WriteGeoTiff(folder, other);
        }
        auto loaded = Loaded<IRasterFunction>(CLSID_RasterInfoFunction, saved.Get());
        auto arguments = Arguments(FileName(folder.Path(), L"input.tif").Get(), nullptr);
        auto dataset = BindDataset(loaded.Get(), arguments.Get());
        // The new file has 50 columns of 10 m, so its right edge is at 500 instead of 1010. The
        // lower edge stays at -10 because the origin is the lower left corner in both files.
        ExpectFrame(loaded.Get(), replaced ? 50 : 101, replaced ? 50 : 101, replaced ? 500 : 1010, replaced ? -10 : -10);
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto plane = ReadRaster(raster.Get())[0];
        // Both positions lie within 50 x 50 cells, so the same checks serve either file: 7 in the
        // first column, and 20 + 10 = 30 in column 20.
        EXPECT_EQ(7, plane.At(0, 20));
        EXPECT_EQ(30, plane.At(20, 20));
    }
}

// TransformNativeExtent changes a description made for one native extent so that it fits the
// extent the dataset really has. It puts an affine step from the actual extent to the recorded one
// in front of the stored transformation, then records the actual extent.
TEST(RasterInfoFunction, FitsTheStoredGeometryToTheDatasetsActualNativeExtent)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    auto dataset = OpenGeoTiff(folder, L"input.tif");
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    // The file covers x 0 .. 1010, y -10 .. 1000; the description was made for it at twice the scale.
    auto recordedAt = [](double scale, IGeodataXform* xform) {
        auto info = Description(0, 0, 1010 * scale, 1010 * scale, 10 * scale);
        info->put_NativeExtent(Envelope(0, 0, 1010 * scale, 1010 * scale).Get());
        info->putref_GeodataXform(xform);
        return info;
    };
    // This description records no native extent, so there is nothing to compare with the dataset
    // and the answer is S_FALSE. A missing dataset is an error instead.
    auto empty = Description(0, 0, 2020, 2020, 20);
    EXPECT_EQ(S_FALSE, Object(function.Get())->TransformNativeExtent(dataset.Get(), empty.Get()));
    EXPECT_EQ(E_INVALIDARG, Object(function.Get())->TransformNativeExtent(nullptr, empty.Get()));

    // Takes the native extent from the dataset itself, so the two are equal to the last bit and no
    // step is needed. The answer is still S_OK, and the check for no transformation tells this
    // case from one where a step was added.
    auto same = Description(0, -10, 1010, 1000, 10);
    ComPtr<IEnvelope> actual;
    dataset.As<IGeoDataset2>()->get_NativeExtent(actual.Put());
    same->put_NativeExtent(actual.Get());
    EXPECT_EQ(S_OK, Object(function.Get())->TransformNativeExtent(dataset.Get(), same.Get()));
    ComPtr<IGeodataXform> none;
    same->get_GeodataXform(none.Put());
    EXPECT_FALSE(none) << "equal native extents change nothing";

    auto identity = Create<IGeodataXform>(CLSID_IdentityXform);
    identity->putref_SpatialReference(SpatialReferenceOf(4326).Get());
    // The step maps the file's extent onto the recorded 0 .. 2020 as x' = 2x and y' = 2y + 20: y
    // -10 goes to 0 and y 1000 to 2020. The native extent therefore becomes the file's while the
    // extent and the cell size of 20 stay as stored.
    auto scaled = recordedAt(2, identity.Get());
    ASSERT_EQ(S_OK, Object(function.Get())->TransformNativeExtent(dataset.Get(), scaled.Get()));
    ComPtr<ISpatialReference> kept;
    scaled->get_SpatialReference(kept.Put());
    LONG code = 0;
    ASSERT_TRUE(kept) << "the affine step in place of the identity keeps its spatial reference";
    kept->get_FactoryCode(&code);
    EXPECT_EQ(4326, code);
    EXPECT_EQ((std::array<double, 4>{0, -10, 1010, 1000}), CornersOf(scaled.Get(), &IRasterInfo::get_NativeExtent));
    EXPECT_EQ((std::array<double, 4>{0, 0, 2020, 2020}), CornersOf(scaled.Get(), &IRasterInfo::get_Extent));
    ComPtr<IPnt> cell;
    scaled->get_CellSize(cell.Put());
    double cx = 0, cy = 0;
    cell->QueryCoords(&cx, &cy);
    EXPECT_DOUBLE_EQ(20, cx);
    EXPECT_DOUBLE_EQ(20, cy);

    // The step goes into the stored chain and approximation themselves, first: a caller holding
    // them holds the fitted transformation.
    const struct {
        const char* what;
        bool approximated, chained;
    } held[] = {{"a chain", false, true}, {"an approximation", true, false}, {"an approximation of a chain", true, true}};
    for (const auto& h : held) {
        SCOPED_TRACE(h.what);
        auto shift = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
        // Both envelopes are 2020 wide and high, so this transformation only adds 100 to x and y.
        // That makes its place before or after the scaling step visible in the final extent.
        shift->DefineFromEnvelopes(Envelope(0, 0, 2020, 2020).Get(), Envelope(100, 100, 2120, 2120).Get());
        auto xform = shift.As<IGeodataXform>();
        ComPtr<ICompositeXform> chain;
        if (h.chained) {
            chain = Create<ICompositeXform>(CLSID_CompositeXform);
            chain->Add(xform.Get());
            xform = chain.As<IGeodataXform>();
        }
        ComPtr<IApproximationXform> approximation;
        if (h.approximated) {
            approximation = Create<IApproximationXform>(CLSID_ApproximationXform);
            approximation->putref_GeodataXform(xform.Get());
            xform = approximation.As<IGeodataXform>();
        }
        auto stored = recordedAt(2, xform.Get());
        ASSERT_EQ(S_OK, Object(function.Get())->TransformNativeExtent(dataset.Get(), stored.Get()));
        ComPtr<IGeodataXform> outer, inner;
        stored->get_GeodataXform(outer.Put());
        // Two interface pointers to one COM object may differ, but its IUnknown pointer is the
        // same each time, so both sides are compared through IUnknown. Equality means the stored
        // transformation was changed in place and not swapped for a new one.
        EXPECT_EQ(xform.As<IUnknown>().Get(), QueryTo<IUnknown>(outer.Get()).Get());
        if (approximation)
            approximation->get_GeodataXform(inner.Put());
        else
            inner = outer;
        if (chain) {
            EXPECT_EQ(chain.As<IUnknown>().Get(), QueryTo<IUnknown>(inner.Get()).Get());
        }
        LONG count = 0;
        // An approximation without a chain has to hold a new chain afterwards, made of the step
        // and the shift. In the rows that already had a chain the same object must be there with
        // one more entry, so the count is 2 in all three.
        ASSERT_TRUE(QueryTo<ICompositeXform>(inner.Get()));
        QueryTo<ICompositeXform>(inner.Get())->get_Count(&count);
        EXPECT_EQ(2, count);
        // With the step first, x 0 and 1010 become 0 and 2020, and the shift then gives 100 and
        // 2120. In the other order the shift would be doubled too, and x would run from 200 to
        // 2220.
        EXPECT_EQ((std::array<double, 4>{100, 100, 2120, 2120}), CornersOf(stored.Get(), &IRasterInfo::get_Extent));
    }
}

// The frame comes from the recorded geometry, yet the pixels are those of the file cell by cell:
// column 0 reads 7 and column 100 reads 100 + 10 = 110. The transformation relabels the cells and
// does not resample them.
TEST(RasterInfoFunction, OverwriteReadsTheFileOnTheFittedGeometryAndFlagsAChangedTransformation)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    auto arguments = OverwriteArguments(folder, Recorded(2).Get());
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ExpectFrame(function.Get(), 101, 101, 2020, 0);
    ComPtr<IRaster> raster;
    dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    auto plane = ReadRaster(raster.Get())[0];
    EXPECT_EQ(7, plane.At(0, 50));
    EXPECT_EQ(110, plane.At(100, 50));

    // All rows bind the one function, and each mask tells whether the transformation changed since
    // the Bind before it, so their order matters. A change gives 1, and binding the same arguments
    // again must bring it back to 0.
    const struct {
        const char* what;
        double scale;  // 0: the same arguments again
        LONG mask;
    } rebinds[] = {{"the same arguments", 0, 0}, {"another recorded extent", 3, 1}, {"that one again", 0, 0}};
    LONG mask = -1;
    // Keeps the arguments used last, so a row with scale 0 repeats whatever came before it: the
    // first row repeats the original ones and the last row those of scale 3.
    auto rebound = arguments;
    for (const auto& r : rebinds) {
        SCOPED_TRACE(r.what);
        if (r.scale > 0)
            rebound = OverwriteArguments(folder, Recorded(r.scale).Get());
        ASSERT_EQ(S_OK, function->Bind(rebound.Get()));
        function.As<IRasterFunction2>()->get_InvalidDatasetProperties(&mask);
        EXPECT_EQ(r.mask, mask);
    }
}

TEST(RasterInfoFunction, OverwriteGoesOnPastAFrameTheRasterRefuses)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    // Two Binds with different recorded extents are needed to raise the flag. Only when it stands
    // at 1 does the 0 at the end prove that the last Bind cleared it.
    ASSERT_EQ(S_OK, function->Bind(OverwriteArguments(folder, Recorded(2).Get()).Get()));
    ASSERT_EQ(S_OK, function->Bind(OverwriteArguments(folder, Recorded(3).Get()).Get()));
    LONG mask = 0;
    function.As<IRasterFunction2>()->get_InvalidDatasetProperties(&mask);
    ASSERT_EQ(1, mask);

    // Three metres at a ten-metre cell round to no column, which the raster refuses; the stored
    // pixel type still applies and the transformation flag of the last bind is cleared.
    auto narrow = Description(0, 0, 3, 996, 10);
    narrow->put_PixelType(PT_FLOAT);
    // 3 / 10 + 0.6 is 0.9, which is cut to 0 columns. Bind still answers S_OK, so the refused
    // frame does not stop the steps after it.
    ASSERT_EQ(S_OK, function->Bind(OverwriteArguments(folder, narrow.Get()).Get()));
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    rstPixelType type = PT_UNKNOWN;
    info->get_PixelType(&type);
    EXPECT_EQ(PT_FLOAT, type);
    function.As<IRasterFunction2>()->get_InvalidDatasetProperties(&mask);
    EXPECT_EQ(0, mask);
}

// The key properties live in a property set stored among the arguments, and the function reads and
// writes that same set. They therefore travel wherever the arguments are saved, while the
// function's own stream carries the description.
TEST(RasterInfoFunction, KeyPropertiesComeFromTheCacheThatTravelsWithTheArguments)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    auto arguments = Arguments(FileName(folder.Path(), L"input.tif").Get(), nullptr);
    arguments->put_Caching(VARIANT_TRUE);
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    auto properties = function.As<IRasterKeyProperties>();
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    // Bind itself puts this value into the arguments. The pointer taken from it is held through
    // the next steps, so a property set through the function can be seen arriving in the very same
    // object.
    Variant cached;
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->GetValue(L"_CachedProperties", &cached));
    ASSERT_EQ(VT_UNKNOWN, cached.vt);
    auto cache = QueryTo<IPropertySet>(cached.punkVal);
    ASSERT_TRUE(cache);

    // Setting goes into the arguments' own cache.
    ASSERT_EQ(S_OK, properties->SetProperty(L"CloudCover", Variant(0.25)));
    Variant value;
    EXPECT_EQ(S_OK, cache->GetProperty(L"CloudCover", &value));
    // The raster has one band, so band 0 exists and band 5 does not. An index beyond the bands
    // gives S_FALSE, which SUCCEEDED counts as success; a caller has to compare with S_OK to know
    // that the value was stored.
    EXPECT_EQ(S_FALSE, properties->SetBandProperty(L"BandName", 5, Variant(L"Red")));
    EXPECT_EQ(S_OK, properties->SetBandProperty(L"BandName", 0, Variant(L"Red")));
    ASSERT_EQ(S_OK, properties->SetProperty(L"SensorName", Variant()));
    EXPECT_EQ(S_FALSE, properties->GetProperty(L"SensorName", &value)) << "an empty cached value falls through";

    // The cache persists with the arguments in their XML form too.
    BString xml;
    ASSERT_EQ(S_OK, SaveAsXmlString(arguments.Get(), L"Arguments", &xml));
    ComPtr<IUnknown> fromXml;
    ASSERT_EQ(S_OK, ReadXmlDocument(xml, &fromXml));
    Variant xmlCache;
    ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(fromXml.Get())->GetValue(L"_CachedProperties", &xmlCache));
    ASSERT_EQ(VT_UNKNOWN, xmlCache.vt);
    EXPECT_EQ(S_OK, QueryTo<IPropertySet>(xmlCache.punkVal)->GetProperty(L"CloudCover", &value));

    // A loaded function that kept its description binds without learning: the persisted cache answers.
    auto loadedArguments = Loaded<IUnknown>(CLSID_RasterInfoFunctionArguments, Saved(arguments.Get()).Get());
    auto loaded = Loaded<IRasterFunction>(CLSID_RasterInfoFunction, Saved(function.Get()).Get());
    ASSERT_EQ(S_OK, loaded->Bind(loadedArguments.Get()));
    auto loadedProperties = loaded.As<IRasterKeyProperties>();
    ASSERT_EQ(S_OK, loadedProperties->GetProperty(L"CloudCover", &value));
    EXPECT_EQ(0.25, value.dblVal);
    ASSERT_EQ(S_OK, loadedProperties->GetBandProperty(L"BandName", 0, &value));
    EXPECT_EQ(std::wstring(L"Red"), value.bstrVal);
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    ASSERT_EQ(S_OK, loadedProperties->GetAllBandProperties(0, names.Put(), values.Put()));

    // Bad names, NULL outs, and an unbound function with nothing to list.
    EXPECT_EQ(E_INVALIDARG, properties->GetProperty(L"", &value));
    EXPECT_EQ(E_POINTER, properties->GetProperty(L"CloudCover", nullptr));
    EXPECT_EQ(E_INVALIDARG, properties->SetProperty(nullptr, Variant(1.0)));
    EXPECT_EQ(E_POINTER, properties->GetAllProperties(names.Put(), nullptr));
    auto unbound = Create<IRasterKeyProperties>(CLSID_RasterInfoFunction);
    // With nothing bound the call still hands out an array, an empty one, so a caller can ask for
    // its count without testing for null first. The count starts at -1 to show that it was
    // written.
    ASSERT_EQ(S_FALSE, unbound->GetAllProperties(names.Put(), values.Put()));
    LONG count = -1;
    names->get_Count(&count);
    EXPECT_EQ(0, count);

    // Band sets built for an unbound function come from its helper's description, whose failure
    // is answered; a description of no band leaves no set to take the value.
    const struct {
        const char* what;
        bool describes;
        HRESULT expected;
    } bandSets[] = {{"a description of no band", true, S_FALSE}, {"no description", false, REGDB_E_CLASSNOTREG}};
    for (const auto& c : bandSets) {
        SCOPED_TRACE(c.what);
        auto fresh = Create<IRasterKeyProperties>(CLSID_RasterInfoFunction);
        // The optional ends with its iteration, so the class is missing only during the row that
        // asks for it. The function is created before that, so the failure comes from building its
        // description and not from creating the function.
        std::optional<PlatformClassReplaced<CLSID_RasterInfo>> noInfo;
        if (!c.describes)
            noInfo.emplace(&PlatformClassReplaced<CLSID_RasterInfo>::Missing);
        EXPECT_EQ(c.expected, fresh->SetBandProperty(L"BandName", 0, Variant(L"Red")));
    }
}

// A failed emptiness test counts as not empty, so an envelope that cannot answer is still used.
// Only a null pointer or a clear yes makes it empty.
TEST(RasterInfoFunction, AnEnvelopeIsEmptyOnlyWhenMissingOrItSaysSo)
{
    auto empty = Create<IEnvelope>(CLSID_Envelope);
    auto filled = Create<IEnvelope>(CLSID_Envelope);
    filled->PutCoords(0, 0, 10, 10);
    auto mute = ComPtr<IEnvelope>::Adopt(new EnvelopeWithoutAnswers());
    const struct {
        const char* what;
        IEnvelope* envelope;
        int expected;
    } cases[] = {{"none", nullptr, 1}, {"empty", empty.Get(), 1}, {"filled", filled.Get(), 0},
                 {"a test that fails", mute.Get(), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, RasterInfoFunction::IsEmpty(c.envelope));
    }
}

// What counts is that Overview is present as an integer, not its value: each row that has it puts
// 0. The converter goes onto the dataset of the raster in use, and a dataset that cannot take one
// makes the whole Bind fail.
TEST(RasterInfoFunction, AnIntegerOverviewGivesTheRastersDatasetAPyramidConverter)
{
    enum class Source { File, Foreign, Placeholder };  // Foreign: the caller's raster of a dataset that takes no converter
    const struct {
        const char* what;
        VARTYPE type;  // VT_EMPTY: absent
        bool attached;
        Source source = Source::File;
        HRESULT bound = S_OK;
    } cases[] = {{"absent", VT_EMPTY, false},
                 {"0 counts", VT_I4, true},
                 {"a boolean does not", VT_BOOL, false},
                 {"a placeholder's dataset takes it", VT_I4, false, Source::Placeholder},
                 {"a foreign dataset without it", VT_EMPTY, false, Source::Foreign},
                 {"a foreign dataset fails the bind", VT_I4, false, Source::Foreign, E_NOINTERFACE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder folder;
        WriteGeoTiff(folder, InfoInput());
        // The test opens the file itself and later looks for the converter on this object, while
        // the function is given only the file's name. The row that expects a converter therefore
        // relies on both openings reaching the same dataset.
        auto input = OpenGeoTiff(folder, L"input.tif");
        ComPtr<IUnknown> raster = FileName(folder.Path(), L"input.tif");
        if (c.source == Source::Foreign) {
            ComPtr<IRaster> full;
            input.As<IRasterDataset2>()->CreateFullRaster(full.Put());
            auto wrapped = helper_test::Wrap(full.Get());
            wrapped->dataset = ComPtr<IRasterDataset>::Adopt(new ForeignDataset());
            raster = wrapped.As<IUnknown>();
        }
        auto arguments = c.source == Source::Placeholder
                             ? Arguments(MissingRaster(folder).Get(), Description(0, 0, 100, 100, 10).Get())
                             : Arguments(raster.Get(), nullptr);
        if (c.type != VT_EMPTY)
            PutValue(arguments.Get(), L"Overview", c.type, 0);
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        ASSERT_EQ(c.bound, function->Bind(arguments.Get()));
        if (FAILED(c.bound)) {
            // Nothing is bound nor cached with the arguments; the description learned stays.
            VARIANT_BOOL valid = VARIANT_TRUE;
            function->get_Valid(&valid);
            EXPECT_FALSE(valid);
            Variant cached;
            QueryTo<IRasterFunctionArguments>(arguments.Get())->GetValue(L"_CachedProperties", &cached);
            EXPECT_NE(VT_UNKNOWN, cached.vt);
            // Caching is off here, and a Bind that succeeds without it leaves no description in
            // the saved function. The failed Bind still does, so the loaded function can open a
            // placeholder for the missing file.
            auto loaded = Loaded<IRasterFunction>(CLSID_RasterInfoFunction, Saved(function.Get()).Get());
            EXPECT_EQ(S_OK, loaded->Bind(Arguments(MissingRaster(folder).Get(), nullptr).Get()));
        }
        ComPtr<IPixelConverter> converter;
        input.As<IPixelConversion>()->get_PixelConverter(converter.Put());
        ASSERT_EQ(c.attached, static_cast<bool>(converter));
        // Stays all zero when there is no converter, so the comparison below is false for those
        // rows and one check serves them all.
        CLSID clsid{};
        if (converter)
            converter.As<IPersist>()->GetClassID(&clsid);
        EXPECT_EQ(c.attached, clsid == CLSID_PyramidPixelConverter);
    }
}

// PrepareConstantFunctionRasterInfo fills what a stored description lacks from the native one and
// leaves alone what it already has. The bare description tests the filling, and the whole one
// tests the leaving alone.
TEST(RasterInfoFunction, PreparesThePlaceholderDescriptionFromTheNativeOne)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    auto native = NativeInfo(FileName(folder.Path(), L"input.tif").Get());
    // Levels 1 and 3 are put in by hand so that finding them in the prepared descriptions shows
    // they were copied from this one.
    native->put_FirstPyramidLevel(1);
    native->put_MaximumPyramidLevel(3);

    auto bare = Create<IRasterInfo>(CLSID_RasterInfo);
    bare->put_PixelType(PT_UNKNOWN);
    // A description without extent or pixel type cannot be completed when there is no native one.
    // The same object is then used again, so the refused call must leave it in a state that can
    // still be filled.
    EXPECT_EQ(E_INVALIDARG, RasterInfoFunction::PrepareConstantFunctionRasterInfo(bare.Get(), nullptr));
    ASSERT_EQ(S_OK, RasterInfoFunction::PrepareConstantFunctionRasterInfo(bare.Get(), native.Get()));
    LONG width = 0, bands = 0, level = 0;
    rstPixelType type = PT_UNKNOWN;
    bare->get_Width(&width);
    bare->get_BandCount(&bands);
    bare->get_PixelType(&type);
    bare->get_MaximumPyramidLevel(&level);
    EXPECT_EQ(101, width);
    EXPECT_EQ(1, bands);
    EXPECT_EQ(PT_UCHAR, type);
    EXPECT_EQ(3, level);
    ComPtr<IGeodataXform> xform;
    bare->get_GeodataXform(xform.Put());
    EXPECT_TRUE(QueryTo<IIdentityXform>(xform.Get())) << "a native description without a transformation";
    EXPECT_EQ((std::array<double, 4>{0, -10, 1010, 1000}), CornersOf(bare.Get(), &IRasterInfo::get_NativeExtent));

    // A whole description keeps its geometry and its own cell size.
    auto whole = Description(0, 0, 640, 640, 20);
    whole->put_NativeExtent(Envelope(0, 0, 640, 640).Get());
    whole->putref_GeodataXform(Create<IGeodataXform>(CLSID_IdentityXform).Get());
    ASSERT_EQ(S_OK, RasterInfoFunction::PrepareConstantFunctionRasterInfo(whole.Get(), native.Get()));
    // 640 / 20 gives 32 columns, so neither the native count of 101 nor the native cell size of 10
    // has crept in. The first pyramid level still comes from the native description, as this one
    // never set it.
    whole->get_Width(&width);
    whole->get_FirstPyramidLevel(&level);
    EXPECT_EQ(32, width);
    EXPECT_EQ(1, level);
}

// Without Overwrite the stored description may change the coordinate system the file is labelled
// with, but not its cells. The file's own code is 32633, which stays unless the stored reference
// is a known one.
TEST(RasterInfoFunction, WithoutOverwriteOnlyAKnownStoredSpatialReferenceIsApplied)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    const struct {
        const char* what;
        ComPtr<ISpatialReference> stored;
        LONG expected;
    } cases[] = {
        {"a known one replaces the file's", SpatialReferenceOf(4326), 4326},
        {"an unknown one changes nothing", Create<ISpatialReference>(CLSID_UnknownCoordinateSystem), 32633},
        {"none changes nothing", nullptr, 32633},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = Description(0, 0, 640, 640, 20);
        // The spatial reference is stored on the transformation, not on the description, so the
        // description gets it by way of the identity transformation. A null reference is put the
        // same way and stands for a description that knows none.
        auto xform = Create<IGeodataXform>(CLSID_IdentityXform);
        xform->putref_SpatialReference(c.stored.Get());
        stored->putref_GeodataXform(xform.Get());
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        auto dataset = BindDataset(function.Get(), Arguments(FileName(folder.Path(), L"input.tif").Get(), stored.Get()).Get());
        ComPtr<ISpatialReference> reference;
        dataset.As<IGeoDataset>()->get_SpatialReference(reference.Put());
        LONG code = 0;
        ASSERT_TRUE(reference);
        reference->get_FactoryCode(&code);
        EXPECT_EQ(c.expected, code);
        // The stored geometry would give 32 x 32 cells up to x 640, so the file's 101 x 101 cells
        // up to 1010 show that it was not used.
        ExpectFrame(function.Get(), 101, 101, 1010, -10);
    }
}

TEST(RasterInfoFunction, TheFootprintIsTheOpenedRastersOutline)
{
    TestFolder folder;
    WriteGeoTiff(folder, InfoInput());
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    auto footprintOf = QueryTo<IRasterFunction2>(function.Get());
    ComPtr<IGeometry> footprint;
    // A null out pointer is answered with E_POINTER even before anything is bound, so that test
    // comes ahead of the test for a bound raster. A valid pointer then gets E_PENDING until Bind
    // has succeeded.
    EXPECT_EQ(E_POINTER, footprintOf->ComputeFootprint(0, nullptr));
    EXPECT_EQ(E_PENDING, footprintOf->ComputeFootprint(0, footprint.Put()));
    ASSERT_EQ(S_OK, function->Bind(Arguments(OpenGeoTiff(folder, L"input.tif").Get(), nullptr).Get()));
    ASSERT_EQ(S_OK, footprintOf->ComputeFootprint(0, footprint.Put()));
    ComPtr<IEnvelope> bounds;
    footprint->get_Envelope(bounds.Put());
    const std::array<double, 4> expected{0, -10, 1010, 1000};
    EXPECT_EQ(expected, Corners(bounds.Get()));
}
