// Blocks read through the Python adapter function: a script that hands its input back gives the
// input's pixels and validity exactly, whether the input's values are read from a file or shared
// from memory, with or without a NoData value; and the output gains no NoData of its own.
#include "interfaces/python.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/platform/python/PythonHostTestSupport.h"
#include "tests/support/DebugLines.h"

namespace {

const char* const c_passThrough = R"PY(
class PassThrough:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True}]

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["raster"].pixels}
)PY";

// Zeros among the values, and 7 for the NoData cases.
double Value(LONG, LONG x, LONG y) { return (3 * x + y) % 11; }

TEST(PythonAdapterReadTest, APassThroughScriptGivesItsInputsPixelsAndValidity)
{
    const struct {
        const wchar_t* format;
        std::optional<double> noData;
    } cases[] = {{L"GTiff", std::nullopt}, {L"MEM", std::nullopt}, {L"GTiff", 7.0}, {L"MEM", 7.0}};
    TestFolder data;
    ScriptFolder scripts;
    const std::wstring script = scripts.Write("pass.py", c_passThrough);
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << (c.noData ? " with NoData" : ""));
        // Blocks as wide as the raster, so that values kept in memory can be shared.
        constexpr LONG c_columns = 16;
        const std::wstring name = L"input" + std::to_wstring(number++) + L".tif";
        auto input = CreateFilledDataset(data, {name, c_columns, 40, 1, PT_SHORT, 0, 0, 10, c.noData, Value}, c.format);
        ASSERT_TRUE(input);
        auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
        arguments.As<IPythonAdapterFunctionArguments>()->put_PythonModule(script.c_str());
        arguments.As<IPythonAdapterFunctionArguments>()->put_ClassName(L"PassThrough");
        arguments->PutValue(L"raster", Variant(QueryTo<IUnknown>(input.Get()).Get()));
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_PythonAdapterFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        if (!c.noData) {
            Variant noData;
            raster.As<IRasterProps>()->get_NoDataValue(&noData);
            EXPECT_EQ(VT_EMPTY, noData.vt);
        }
        const auto planes = ReadRaster(raster.Get(), c_columns);
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return Value(0, x, y) == c.noData ? NAN : Value(0, x, y); });
    }
}

// Fills the output with the byte size of its input's pixels; "inheritProperties" from the argument.
const char* const c_sizeProbe = R"PY(
import numpy as np

class SizeProbe:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True},
                {"name": "inherit", "dataType": "numeric", "value": -1}]

    def options(self, arguments):
        return {"inheritProperties": int(arguments["inherit"])}

    def update_raster_info(self, arguments, inputs, output):
        output["pixelType"] = "float32"
        return output

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": np.full(output["shape"], inputs["raster"].bands[0].dtype.itemsize, np.float32)}
)PY";

// Every block of an input reaches the script in one pixel type: the output's while the reads
// impose it on the input (the default), the input's own otherwise.
TEST(PythonAdapterReadTest, EveryBlockOfAnInputArrivesInOnePixelType)
{
    const struct {
        LONG inherit;
        double bytes;
    } cases[] = {{-1, 4.0}, {12, 2.0}};
    TestFolder data;
    ScriptFolder scripts;
    const std::wstring script = scripts.Write("probe.py", c_sizeProbe);
    WriteGeoTiff(data, {L"input.tif", 40, 30, 1, PT_USHORT, 0, 0, 10, std::nullopt, Value});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "inheritProperties " << c.inherit);
        auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
        arguments.As<IPythonAdapterFunctionArguments>()->put_PythonModule(script.c_str());
        arguments.As<IPythonAdapterFunctionArguments>()->put_ClassName(L"SizeProbe");
        arguments->PutValue(L"raster", Variant(QueryTo<IUnknown>(OpenGeoTiff(data, L"input.tif").Get()).Get()));
        arguments->PutValue(L"inherit", Variant(c.inherit, VT_I4));
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_PythonAdapterFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        const auto planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG, LONG) { return c.bytes; });
    }
}

// An output raster without properties is read as it stands: the script gets no properties and
// the read answers what the helper answers for such a raster. Only padding or rescaling, which
// work on those properties, refuse it.
TEST(PythonAdapterReadTest, AnOutputRasterWithoutPropertiesIsReadAsItStands)
{
    const std::string script = R"PY(
class Options:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True}]

    def options(self, arguments):
        return OPTIONS

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["raster"].pixels}
)PY";
    const struct {
        const char* options;
        HRESULT expected;
        bool helperRead;
    } cases[] = {{"{}", E_POINTER, true},
                 {"{'padding': 1}", E_INVALIDARG, false},
                 {"{'samplingFactor': 0.5}", E_INVALIDARG, false}};
    TestFolder data;
    ScriptFolder scripts;
    WriteGeoTiff(data, {L"input.tif", 16, 16, 1, PT_UCHAR, 0, 0, 10, std::nullopt, Value});
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string text = script;
        text.replace(text.find("OPTIONS"), 7, c.options);
        auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
        arguments.As<IPythonAdapterFunctionArguments>()->put_PythonModule(
            scripts.Write("options" + std::to_string(++number) + ".py", text).c_str());
        arguments.As<IPythonAdapterFunctionArguments>()->put_ClassName(L"Options");
        arguments->PutValue(L"raster", Variant(QueryTo<IUnknown>(OpenGeoTiff(data, L"input.tif").Get()).Get()));
        auto function = Create<IRasterFunction>(CLSID_PythonAdapterFunction);
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ComPtr<IRaster> full;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(full.Put()));
        auto output = helper_test::Wrap(full.Get());
        output->hidden = &IID_IRasterProps;
        auto block = MakeBlock(1, 16, 16, PT_UCHAR);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] {
            hr = function->Read(topLeft.Get(), QueryTo<IRaster>(output.Get()).Get(), block.As<IPixelBlock>().Get());
        });
        EXPECT_EQ(c.expected, hr);
        // The helper reports the raster it could not read.
        const auto helperLine = QueryFailedLine(IID_IRasterProps, E_NOINTERFACE);
        EXPECT_EQ(c.helperRead, std::find(lines.begin(), lines.end(), helperLine) != lines.end());
    }
}

}  // namespace
