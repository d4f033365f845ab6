#include "functions/adapters/RasterInfoFunction.h"

#include "interfaces/com.h"
#include "platform/framework/AfStream.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/winbase.h"
#include "tests/functions/adapters/AdapterTestSupport.h"

#include <cmath>

namespace {

// A 101 x 101 single-band GeoTIFF of 10 m cells over x 0 .. 1010, y -10 .. 1000; cell values
// count columns, and 7 stands in the first column.
TiffSpec Input()
{
    TiffSpec tiff;
    tiff.name = L"input.tif";
    tiff.columns = 101;
    tiff.rows = 101;
    tiff.originY = -10;
    tiff.value = [](LONG, LONG x, LONG) { return x == 0 ? 7.0 : double(x % 200 + 10); };
    return tiff;
}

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

ComPtr<IRasterInfoFunctionArguments> Arguments(IUnknown* raster, IRasterInfo* stored)
{
    auto arguments = Create<IRasterInfoFunctionArguments>(CLSID_RasterInfoFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_RasterInfo(stored);
    return arguments;
}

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

// The name of a file of the folder that does not exist.
ComPtr<IUnknown> MissingRaster(const TestFolder& folder)
{
    auto workspace = Create<IWorkspaceName>(CLSID_WorkspaceName);
    workspace->put_PathName(BString(folder.Path().c_str()));
    auto name = Create<IDatasetName>(CLSID_RasterDatasetName);
    name->put_Name(BString(L"missing.tif"));
    name->putref_WorkspaceName(workspace.Get());
    return name.As<IUnknown>();
}

HRESULT ThreadError(std::wstring* source)
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK)
        return S_OK;
    ComPtr<IErrorRecords> records = info.As<IErrorRecords>();
    ERRORINFO basic{};
    records->GetBasicErrorInfo(0, &basic);
    ComPtr<IErrorInfo> first;
    records->GetErrorInfo(0, 0, first.Put());
    BString text;
    first->GetSource(&text);
    *source = text ? std::wstring(text) : L"";
    return basic.hrError;
}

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

}  // namespace

TEST(RasterInfoFunction, OverwritesTheGeometryInWholeCellsFromSixTenthsOfACellOn)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    const struct {
        double xmax, ymin;
        LONG width, height;
        double expectedXmax, expectedYmin;
    } cases[] = {
        {1005, 0, 101, 100, 1010, -4},  // 100.5 + 0.6 -> 101 columns; 99.6 + 0.6 -> 100 rows from y 996 down
        {1003, 0, 100, 100, 1000, -4},  // 100.3 + 0.6 -> 100 columns
    };
    for (const auto& c : cases) {
        auto arguments = Arguments(OpenGeoTiff(folder, L"input.tif").Get(), Description(0, c.ymin + 0, c.xmax, 996, 10).Get());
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

TEST(RasterInfoFunction, BindsACheckerboardWithAWarningWhenItsRasterCannotBeOpened)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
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
        int logged = 0;
        auto previous = TOVISetDebugOutputHook([&](const std::wstring& line) {
            logged += line.find(L"80020") != std::wstring::npos ? 1 : 0;
        });
        SetErrorInfo(0, nullptr);
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        const HRESULT hr = function->Bind(arguments.Get());
        std::wstring source;
        const HRESULT warning = ThreadError(&source);
        TOVISetDebugOutputHook(previous);
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(c.reported ? RASTER_E_USING_STORED_DESCRIPTION : S_OK, warning);
        EXPECT_EQ(c.reported ? L"RasterInfoFunction" : L"", source);
        EXPECT_EQ(c.reported ? 1 : 0, logged);

        // The placeholder has the stored geometry and paints squares of two colours.
        ExpectFrame(function.Get(), 64, 64, 640, 0);
        ASSERT_EQ(S_OK, dataset->Init(function.Get(), arguments.Get()));
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto plane = ReadRaster(raster.Get())[0];
        EXPECT_NE(plane.At(0, 0), plane.At(63, 0));
        EXPECT_EQ(plane.At(0, 0), plane.At(63, 63));
    }
    // Neither a raster nor a description: nothing to stand for it.
    auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(MissingRaster(folder).Get(), nullptr).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IUnknown>(CLSID_ConstantFunctionArguments).Get()));
}

TEST(RasterInfoFunction, MasksTheStoredNoDataAndNothingWithoutIt)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    for (bool withNoData : {true, false}) {
        auto stored = Description(0, -10, 1010, 1000, 10);
        if (withNoData) {
            VARIANT noData;
            noData.vt = VT_R8;
            noData.dblVal = 7;
            stored->put_NoData(noData);
        }
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        auto arguments = Arguments(OpenGeoTiff(folder, L"input.tif").Get(), stored.Get());
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto plane = ReadRaster(raster.Get())[0];
        EXPECT_EQ(withNoData, std::isnan(plane.At(0, 50)));
        EXPECT_EQ(11, plane.At(1, 50));
    }
}

TEST(RasterInfoFunction, KeepsTheLearnedDescriptionOnlyWhenCaching)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
    for (bool caching : {false, true}) {
        auto arguments = Arguments(OpenGeoTiff(folder, L"input.tif").Get(), nullptr);
        arguments->put_Caching(caching ? VARIANT_TRUE : VARIANT_FALSE);
        auto function = Create<IRasterFunction>(CLSID_RasterInfoFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IObjectStream> stream;
        CreateMemoryStream(nullptr, stream.Put(), TRUE);
        ASSERT_EQ(S_OK, function.As<IPersistStream>()->Save(stream.Get(), FALSE));
        stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        auto loaded = Create<IPersistStream>(CLSID_RasterInfoFunction);
        ASSERT_EQ(S_OK, loaded->Load(stream.Get()));
        // The loaded function binds the placeholder of the description it kept, or has none.
        auto missing = Arguments(MissingRaster(folder).Get(), nullptr);
        EXPECT_EQ(caching ? S_OK : E_INVALIDARG, loaded.As<IRasterFunction>()->Bind(missing.Get()));
    }
}

TEST(RasterInfoFunctionArguments, ResolveFillsTheDescriptionAndSavingLeavesOutAllowQuickOpen)
{
    TestFolder folder;
    WriteGeoTiff(folder, Input());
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

    VARIANT_BOOL caching = VARIANT_TRUE;
    EXPECT_EQ(S_OK, arguments->get_Caching(&caching));
    EXPECT_EQ(VARIANT_FALSE, caching);
    arguments->put_Caching(1);
    arguments->get_Caching(&caching);
    EXPECT_EQ(VARIANT_TRUE, caching);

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
