// The dodging function with a colour correction standing in for the mosaic's: no bind without
// it, the correction readied once per bind with the raster's object id, every block corrected in
// the input's pixel type and converted into the caller's.
#include "interfaces/stretch.h"
#include "platform/framework/AfStream.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Adds ten times the object id to every value of plane 0 and remembers the ids it was readied for.
class AddingCorrection final : public PlatformObject<AddingCorrection, IRasterColorCorrection> {
public:
    HRESULT PrepareRaster(IUnknown*, IRaster* raster, LONG rasterId) override
    {
        if (!raster)
            return E_INVALIDARG;
        prepared.push_back(rasterId);
        return S_OK;
    }
    HRESULT CorrectBlock(IRaster*, LONG rasterId, IPnt*, IPixelBlock* block) override
    {
        auto block3 = QueryTo<IPixelBlock3>(block);
        LONG width = 0, height = 0;
        block3->get_Width(&width);
        block3->get_Height(&height);
        auto values = Read(block3.Get(), 0, static_cast<size_t>(width) * height);
        for (double& v : values)
            v += 10.0 * rasterId;
        seenTypes.push_back(TypeOf(block3.Get(), 0));
        Fill(block3.Get(), 0, values);
        return S_OK;
    }

    std::vector<LONG> prepared;
    std::vector<rstPixelType> seenTypes;
};

}  // namespace

TEST(Dodging, CorrectsEveryBlockInTheInputTypeAndConvertsItIntoTheCallers)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"one.tif", 6, 5, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                          [](LONG, LONG x, LONG y) { return x * 10 + y; }});
    auto arguments = Create<IDodgingFunctionArguments>(CLSID_DodgingFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"one.tif").Get());
    arguments->put_RasterOID(3);
    auto function = Create<IRasterFunction>(CLSID_DodgingFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_PENDING, function->Bind(arguments.Get()));

    ComPtr<IRasterColorCorrection> held;
    ASSERT_EQ(S_OK, AddingCorrection::CreateInstance(IID_IRasterColorCorrection, held.PutVoid()));
    auto* correction = static_cast<AddingCorrection*>(held.Get());
    auto dodging = function.As<IDodgingFunction>();
    ComPtr<IRasterColorCorrection> none;
    EXPECT_EQ(S_OK, dodging->get_RasterColorCorrection(none.Put())) << "none held is an answer too";
    EXPECT_FALSE(none);
    EXPECT_EQ(E_POINTER, dodging->get_RasterColorCorrection(nullptr));
    ASSERT_EQ(S_OK, dodging->putref_RasterColorCorrection(held.Get()));
    auto dataset = BindDataset(function.Get(), arguments.Get());
    EXPECT_EQ(std::vector<LONG>{3}, correction->prepared);

    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ExpectPlane(ReadRaster(raster.Get()).front(), [](LONG x, LONG y) { return x * 10 + y + 30; });
    raster.As<IRasterProps>()->put_PixelType(PT_FLOAT);
    ExpectPlane(ReadRaster(raster.Get()).front(), [](LONG x, LONG y) { return x * 10 + y + 30; });
    for (rstPixelType type : correction->seenTypes)
        EXPECT_EQ(PT_UCHAR, type);

    // A raster of no size reads nothing: no pixel of the read before comes out again.
    auto topLeftCorner = Create<IPnt>(CLSID_Pnt);
    auto floats = MakeBlock(1, 6, 5, PT_FLOAT);
    ASSERT_EQ(S_OK, function->Read(topLeftCorner.Get(), raster.Get(), floats.As<IPixelBlock>().Get()));
    auto empty = helper_test::Wrap(raster.Get());
    empty->noSize = true;
    auto after = MakeBlock(1, 6, 5, PT_FLOAT);
    function->Read(topLeftCorner.Get(), QueryTo<IRaster>(empty.Get()).Get(), after.As<IPixelBlock>().Get());
    EXPECT_EQ(std::vector<int>(30, 0), Validity(after.Get(), 0, 30));

    // A correction taken away after the Bind: blocks are refused, not corrected through nothing.
    ASSERT_EQ(S_OK, dodging->putref_RasterColorCorrection(nullptr));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    auto block = MakeBlock(1, 6, 5, PT_UCHAR);
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));

    // A function loaded from a stream has no correction until one is given again.
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    ASSERT_EQ(S_OK, function.As<IPersistStream>()->Save(stream.Get(), FALSE));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = Create<IRasterFunction>(CLSID_DodgingFunction);
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(stream.Get()));
    EXPECT_EQ(E_PENDING, loaded->Bind(arguments.Get()));
}

// An input that cannot tell its pixel type is reported and refused before the correction is
// readied for it.
TEST(Dodging, BindRefusesAnInputWithoutItsProperties)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"one.tif", 6, 5, 1, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG y) { return x + y; }});
    auto input = helper_test::Wrap(helper_test::FullRaster(OpenGeoTiff(folder, L"one.tif").Get()).Get());
    input->hidden = &IID_IRasterProps;
    auto arguments = Create<IDodgingFunctionArguments>(CLSID_DodgingFunctionArguments);
    arguments->putref_Raster(input.As<IUnknown>().Get());
    ComPtr<IRasterColorCorrection> held;
    ASSERT_EQ(S_OK, AddingCorrection::CreateInstance(IID_IRasterColorCorrection, held.PutVoid()));
    auto function = Create<IRasterFunction>(CLSID_DodgingFunction);
    ASSERT_EQ(S_OK, function.As<IDodgingFunction>()->putref_RasterColorCorrection(held.Get()));
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = function->Bind(arguments.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)}, lines);
    EXPECT_TRUE(static_cast<AddingCorrection*>(held.Get())->prepared.empty());
}
