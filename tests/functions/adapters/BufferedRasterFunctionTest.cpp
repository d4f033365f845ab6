/*
 * Checks when the buffered function answers a read from the block it keeps and when it goes back
 * to its input. MakeBuffered puts a counting raster under the function and opens the function's
 * full raster as output; the tests read from that output and compare the shared read count and the
 * pixel values. A count that stays the same means the kept block served the read. Pixel values
 * encode the cell they come from, so a block taken from the wrong place, band or input shows as a
 * wrong number. The last test drives the function directly, with rasters that hold back parts of
 * their frame.
 */
#include "functions/adapters/BufferedRasterFunction.h"

#include "tests/functions/adapters/AdapterTestSupport.h"

#include <cmath>

namespace {

// A 256 x 256 single-band input of 10 m cells whose value names its cell.
TiffSpec BufferedInput(const wchar_t* name)
{
    TiffSpec tiff;
    tiff.name = name;
    tiff.columns = 256;
    tiff.rows = 256;
    tiff.pixelType = PT_USHORT;
    // Cell (5, 3) holds 5 + 256 * 3 = 773. Rows 200 to 255 repeat the values of rows 0 to 55,
    // which keeps the largest value at 255 + 256 * 199 = 51199, within the range of PT_USHORT.
    tiff.value = [](LONG, LONG x, LONG y) { return double(x + 256 * (y % 200)); };
    return tiff;
}

// Everything a test needs to watch one bound function: the input's counter and failure switch, the
// function itself, and the raster to read from.
struct Buffered {
    // Shared with the counting raster and its clones, so reads are seen here even though the
    // binding works on a clone.
    std::shared_ptr<int> counter;
    std::shared_ptr<bool> failNext;
    ComPtr<IRasterFunction> function;
    ComPtr<IRaster> output;  // the function raster dataset's full raster
};

// Binds through an arguments object, with the counting raster as its input. Set-up must not read
// any pixels itself, since the tests expect a count of exactly 1 after their first read.
Buffered MakeBuffered(IRasterDataset* input)
{
    Buffered made;
    auto raster = CountedRaster(input, &made.counter, &made.failNext);
    made.function = Create<IRasterFunction>(CLSID_BufferedRasterFunction);
    auto arguments = Create<IBufferedRasterFunctionArguments>(CLSID_BufferedRasterFunctionArguments);
    arguments->putref_Raster(raster.Get());
    auto dataset = BindDataset(made.function.Get(), arguments.Get());
    dataset.As<IRasterDataset2>()->CreateFullRaster(made.output.Put());
    return made;
}

// Moves the output's upper-left corner by (dx, dy) cells (right and down) and scales its cells by
// scale.
void Reframe(IRaster* raster, double dx, double dy, double scale)
{
    auto props = QueryTo<IRasterProps>(raster);
    // Scale 2 gives 128 cells, and scale 1 + 1e-7 gives 255.99997, which rounds to 256.
    const LONG size = static_cast<LONG>(std::lround(256 / scale));
    // Cells are 10 m and the input's top edge lies at 256 * 10 = 2560. A shift of (5, 3) cells
    // gives left 50 and top 2530; dy is subtracted because map y grows upwards while rows grow
    // downwards.
    const double left = dx * 10, top = 2560 - dy * 10;
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    // Built from the rounded size, so extent divided by cell count is 10 * scale again. With scale
    // 2 that is 128 * 20 = 2560.
    extent->PutCoords(left, top - size * 10 * scale, left + size * 10 * scale, top);
    props->put_Extent(extent.Get());
    props->put_Width(size);
    props->put_Height(size);
}

// A raster being read, of another maker, that shows as much of its frame as its case lets it:
// IRasterImpl or not, then a cell size and an extent, each given (S_OK), answered as nothing
// (S_FALSE: S_OK with no object) or refused with a failure.
class PartialFrameRaster final : public PlatformObject<PartialFrameRaster, IRaster, IRasterImpl> {
public:
    // With these defaults the raster shows its whole frame; each case of the test takes away one
    // part.
    bool answersImpl = true;
    HRESULT cellSize = S_OK;
    HRESULT extent = S_OK;

    // The class does implement IRasterImpl, so hiding it has to happen here, before the base class
    // would hand it out. The result is set to null on refusal, as COM requires of a failed
    // QueryInterface.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid != IID_IRasterImpl || answersImpl)
            return PlatformObject::QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Only the extent and the cell size are ever answered; the rest of the interface has nothing
    // behind it.
    HRESULT CreatePixelBlock(IPnt*, IPixelBlock**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_ResampleMethod(rstResamplingTypes*) override { return E_NOTIMPL; }
    HRESULT put_ResampleMethod(rstResamplingTypes) override { return E_NOTIMPL; }
    HRESULT get_Extent(IEnvelope** out) override { return Answer(extent, CLSID_Envelope, out); }
    HRESULT get_Width(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Height(LONG*) override { return E_NOTIMPL; }
    HRESULT get_BandCount(LONG*) override { return E_NOTIMPL; }
    HRESULT get_CellSize(IPnt** out) override { return Answer(cellSize, CLSID_Pnt, out); }
    HRESULT get_PixelType(rstPixelType*) override { return E_NOTIMPL; }
    HRESULT get_NoData(VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_NoData(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_SpatialReference(ISpatialReference**) override { return E_NOTIMPL; }
    HRESULT Init(IRaster*) override { return E_NOTIMPL; }
    HRESULT CreateBandRaster(LONG, IRaster**) override { return E_NOTIMPL; }

private:
    // Three outcomes from one setting: S_OK gives a new object whose reference passes to the
    // caller through Detach, S_FALSE gives S_OK with a null object, and a failure such as E_FAIL
    // is returned as it is, also with null.
    template <class I>
    static HRESULT Answer(HRESULT answer, const CLSID& clsid, I** out)
    {
        *out = answer == S_OK ? Create<I>(clsid).Detach() : nullptr;
        return FAILED(answer) ? answer : S_OK;
    }
};

}  // namespace

TEST(BufferedRasterFunction, ServesReadsInsideTheKeptBlockWithoutReadingItsInputAgain)
{
    TestFolder folder;
    auto input = CreateFilledDataset(folder, BufferedInput(L"in"), L"MEM");
    // The kept block covers columns and rows 0 to 255 in PT_USHORT. A request from 64 with size
    // 128 ends at 192 and fits; one from 192 ends at 320 and does not. Shifts by whole cells still
    // line up with the kept cells, while half a cell or a doubled cell size does not.
    const struct {
        const char* what;
        LONG column, row, width, height;
        rstPixelType type;
        double dx, dy, scale;  // the output's frame against the input's
        bool served;
    } cases[] = {
        {"the same block again", 0, 0, 256, 256, PT_USHORT, 0, 0, 1, true},
        {"a block 64 columns and rows inside", 64, 64, 128, 128, PT_USHORT, 0, 0, 1, true},
        {"a block sticking out of the kept one", 192, 192, 128, 128, PT_USHORT, 0, 0, 1, false},
        {"a block in another pixel type", 0, 0, 64, 64, PT_FLOAT, 0, 0, 1, false},
        {"a frame shifted by half a cell", 10, 10, 64, 64, PT_USHORT, 0.5, 0.5, 1, false},
        {"a frame shifted by whole cells", 10, 10, 64, 64, PT_USHORT, 5, 3, 1, true},
        {"a frame of larger cells", 0, 0, 64, 64, PT_USHORT, 0, 0, 2, false},
        {"a frame of cells larger by less than the tolerance", 0, 0, 64, 64, PT_USHORT, 0, 0, 1 + 1e-7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own function, so the kept block is always the full raster read just
        // below and the count starts from 1.
        Buffered buffered = MakeBuffered(input.Get());
        ReadBlock(buffered.output.Get(), 0, 0, 256, 256, PT_USHORT, 1);
        ASSERT_EQ(1, *buffered.counter);
        // The frame changes only after the block is kept, so the function has to compare the frame
        // of the new request with that of the kept block.
        Reframe(buffered.output.Get(), c.dx, c.dy, c.scale);
        auto block = ReadBlock(buffered.output.Get(), c.column, c.row, c.width, c.height, c.type, 1);
        // The first read already counted 1, so a served request leaves it there and any other
        // makes it 2.
        EXPECT_EQ(c.served ? 1 : 2, *buffered.counter);
        // Served or read, the first pixel is the input's cell under its centre.
        const double x = c.dx + (c.column + 0.5) * c.scale, y = c.dy + (c.row + 0.5) * c.scale;
        // The half-cell shift puts the centre at 0.5 + 10.5 = 11, and scale 2 puts it at 0.5 * 2 =
        // 1, both on an edge. For these cases the read count above is the whole check.
        if (x == std::floor(x) || y == std::floor(y))
            continue;  // a centre on a cell edge may take either cell
        // For the shift by (5, 3) the centre is at (15.5, 13.5), which lies in cell (15, 13) and
        // has the value 15 + 256 * 13 = 3343. The positions are positive, so the cast rounds down.
        const LONG column = static_cast<LONG>(x), row = static_cast<LONG>(y);
        EXPECT_EQ(column + 256 * (row % 200), Read(block.Get(), 0, 1)[0]);
    }
}

TEST(BufferedRasterFunction, UpdateForgetsTheKeptBlock)
{
    TestFolder folder;
    auto input = CreateFilledDataset(folder, BufferedInput(L"in"), L"MEM");
    Buffered buffered = MakeBuffered(input.Get());
    ReadBlock(buffered.output.Get(), 0, 0, 128, 128, PT_USHORT, 1);
    ReadBlock(buffered.output.Get(), 0, 0, 128, 128, PT_USHORT, 1);
    // Shows that the block really was kept before Update; without this the later count would prove
    // nothing.
    EXPECT_EQ(1, *buffered.counter);
    EXPECT_EQ(S_OK, buffered.function->Update());
    // The same request as before, so only Update can be the reason for a second read of the input.
    ReadBlock(buffered.output.Get(), 0, 0, 128, 128, PT_USHORT, 1);
    EXPECT_EQ(2, *buffered.counter);
}

TEST(BufferedRasterFunction, RebindingToTheSameInputKeepsTheKeptBlockAndToAnotherForgetsIt)
{
    TestFolder folder;
    auto first = CreateFilledDataset(folder, BufferedInput(L"first"), L"MEM");
    TiffSpec other = BufferedInput(L"other");
    // One constant value, different from the 5 that the first input has at the pixel checked
    // below.
    other.value = [](LONG, LONG, LONG) { return 7.0; };
    auto second = CreateFilledDataset(folder, other, L"MEM");
    std::shared_ptr<int> counter;
    auto raster = CountedRaster(first.Get(), &counter);
    auto function = Create<IRasterFunction>(CLSID_BufferedRasterFunction);
    auto dataset = BindDataset(function.Get(), raster.Get());
    ComPtr<IRaster> output;
    dataset.As<IRasterDataset2>()->CreateFullRaster(output.Put());
    ReadBlock(output.Get(), 0, 0, 128, 128, PT_USHORT, 1);

    // The very same raster object again, so the block read above must still serve the next
    // request.
    ASSERT_EQ(S_OK, function->Bind(raster.Get()));
    auto block = ReadBlock(output.Get(), 0, 0, 128, 128, PT_USHORT, 1);
    EXPECT_EQ(1, *counter);
    EXPECT_EQ(5, Read(block.Get(), 0, 128)[5]);

    ASSERT_EQ(S_OK, function->Bind(second.Get()));
    block = ReadBlock(output.Get(), 0, 0, 128, 128, PT_USHORT, 1);
    // The second input has no counter, so the value shows where the pixels came from: 7 from the
    // new input, 5 from a block left over from the first.
    EXPECT_EQ(7, Read(block.Get(), 0, 128)[5]);
}

TEST(BufferedRasterFunction, ServesNothingFromABlockWhoseRefillFailed)
{
    TestFolder folder;
    auto input = CreateFilledDataset(folder, BufferedInput(L"in"), L"MEM");
    Buffered buffered = MakeBuffered(input.Get());
    ReadBlock(buffered.output.Get(), 0, 0, 128, 128, PT_USHORT, 1);
    // A read elsewhere refills the kept block, and fails half way.
    *buffered.failNext = true;
    // The failing read fills the block with 99 before it returns E_FAIL and counts as the second
    // read. The area doesn't overlap the first block, so it can't be served from there.
    ReadBlock(buffered.output.Get(), 128, 128, 128, 128, PT_USHORT, 1, E_FAIL);
    // The first block again: read anew, not taken from the overwritten block.
    auto block = ReadBlock(buffered.output.Get(), 0, 0, 64, 64, PT_USHORT, 1);
    // First block, failed refill and this read make 3. A count of 2 would mean the pixels were
    // taken from the block the failed read had overwritten.
    EXPECT_EQ(3, *buffered.counter);
    EXPECT_EQ(5, Read(block.Get(), 0, 6)[5]);
}

TEST(BufferedRasterFunction, BindsToArgumentsOrToARasterGivenDirectly)
{
    TestFolder folder;
    auto input = CreateFilledDataset(folder, BufferedInput(L"in"), L"MEM");
    auto function = Create<IRasterFunction>(CLSID_BufferedRasterFunction);
    auto empty = Create<IBufferedRasterFunctionArguments>(CLSID_BufferedRasterFunctionArguments);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(empty.Get()));
    // Starts as true, so a get_Valid that wrote nothing would fail the check below.
    VARIANT_BOOL valid = VARIANT_TRUE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    // The refused bindings before it leave the function usable: a dataset given without an
    // arguments object now binds on the same instance.
    EXPECT_EQ(S_OK, function->Bind(input.Get()));
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    LONG bands = 0;
    info->get_BandCount(&bands);
    EXPECT_EQ(1, bands);
}

TEST(BufferedRasterFunction, ServesNoBandsOfAnotherSelection)
{
    TestFolder folder;
    TiffSpec tiff = BufferedInput(L"in3");
    tiff.bandCount = 3;
    // Bands lie in 0 to 49, 100 to 149 and 200 to 249, so a value tells its band.
    tiff.value = [](LONG b, LONG x, LONG) { return double(100 * b + x % 50); };
    auto input = CreateFilledDataset(folder, tiff, L"MEM");
    std::shared_ptr<int> counter;
    auto raster = CountedRaster(input.Get(), &counter);
    auto function = Create<IRasterFunction>(CLSID_BufferedRasterFunction);
    auto dataset = BindDataset(function.Get(), raster.Get());
    ComPtr<IRaster> output;
    dataset.As<IRasterDataset2>()->CreateFullRaster(output.Put());

    // Two single-band views of the output: band 1, then band 3, read at the same place.
    auto bands = output.As<IRasterBandCollection>();
    // Item counts from zero, so these are the first and the third band.
    for (LONG band : {0L, 2L}) {
        ComPtr<IRasterBand> chosen;
        bands->Item(band, chosen.Put());
        // A new view for each band with just that band in it; place, size and pixel type of the
        // two reads are equal, so only the band selection differs.
        auto view = Create<IRasterBandCollection>(CLSID_GenericRaster);
        view->AppendBand(chosen.Get());
        auto block = ReadBlock(view.As<IRaster>().Get(), 0, 0, 32, 32, PT_USHORT, 1);
        // Column 7 of the first row holds 7 in the first band and 207 in the third. A second read
        // served from the first one's block would show 7.
        EXPECT_EQ(100 * band + 7, Read(block.Get(), 0, 32)[7]) << "band " << band;
    }
}

// A reader's block that takes shared planes is served the kept values without a copy, and keeps
// them while the kept block is refilled for another request.
TEST(BufferedRasterFunction, ABlockServedWithoutACopyKeepsItsValuesThroughARefill)
{
    TestFolder folder;
    auto input = CreateFilledDataset(folder, BufferedInput(L"in"), L"MEM");
    Buffered buffered = MakeBuffered(input.Get());
    auto size = Create<IPnt>(CLSID_Pnt);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(128, 128);
    topLeft->SetCoords(0, 0);
    ComPtr<IPixelBlock> first;
    ASSERT_EQ(S_OK, buffered.output->CreatePixelBlock(size.Get(), first.Put()));
    auto sharing = QueryTo<ISharedPixelBlock>(first.Get());
    // Set before the read, since it is during the read that the block may be given shared planes.
    ASSERT_EQ(S_OK, sharing->put_AcceptsSharedPlanes(VARIANT_TRUE));
    ASSERT_EQ(S_OK, buffered.output->Read(topLeft.Get(), first.Get()));
    // Lies outside the first request, so the function has to read its input again and fill its
    // kept block with other values while first still holds its own.
    ReadBlock(buffered.output.Get(), 128, 128, 128, 128, PT_USHORT, 1);
    EXPECT_EQ(2, *buffered.counter);
    const void* pixels = nullptr;
    ASSERT_EQ(S_OK, sharing->QueryReadOnlyPlane(0, &pixels, nullptr));
    // Row 3, column 5 of a block 128 wide is index 389 and holds 773. Had the refill written into
    // the shared plane, the pixel would be that of cell (133, 131), 133 + 256 * 131 = 33669.
    EXPECT_EQ(5 + 256 * 3, static_cast<const unsigned short*>(pixels)[3 * 128 + 5]);
}

// A raster being read whose frame the function cannot take is refused with E_POINTER, and the
// debug line names what was missing.
TEST(BufferedRasterFunction, RefusesARasterWithoutItsFrameWithADebugLine)
{
    TestFolder folder;
    auto input = CreateFilledDataset(folder, BufferedInput(L"in"), L"MEM");
    auto function = Create<IRasterFunction>(CLSID_BufferedRasterFunction);
    // Bound to a good input first, so the refusals below come from the raster passed to Read and
    // not from an unbound function.
    ASSERT_EQ(S_OK, function->Bind(input.Get()));
    // missing and reported make up the expected debug line. A part that is refused is reported
    // with its own code, while one answered with S_OK and no object is reported as E_POINTER, as
    // is a raster that isn't given.
    const struct {
        const char* what;
        bool given, answersImpl;
        HRESULT cellSize, extent;
        const IID& missing;
        HRESULT reported;
    } cases[] = {
        {"no raster", false, true, S_OK, S_OK, IID_IRasterImpl, E_POINTER},
        {"a raster without IRasterImpl", true, false, S_OK, S_OK, IID_IRasterImpl, E_NOINTERFACE},
        {"a cell size refused", true, true, E_FAIL, S_OK, IID_IPnt, E_FAIL},
        {"no cell size", true, true, S_FALSE, S_OK, IID_IPnt, E_POINTER},
        {"an extent refused", true, true, S_OK, E_FAIL, IID_IEnvelope, E_FAIL},
        {"no extent", true, true, S_OK, S_FALSE, IID_IEnvelope, E_POINTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto raster = ComPtr<PartialFrameRaster>::Adopt(new PartialFrameRaster());
        raster->answersImpl = c.answersImpl;
        raster->cellSize = c.cellSize;
        raster->extent = c.extent;
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(0, 0);
        auto block = MakeBlock(1, 16, 16, PT_USHORT);
        HRESULT hr = S_OK;
        // The lambda captures by reference, so the code of the read gets out to hr while the lines
        // written during it are collected.
        const auto lines = CaptureDebugLines([&] {
            hr = function->Read(topLeft.Get(), c.given ? raster.As<IRaster>().Get() : nullptr,
                                block.As<IPixelBlock>().Get());
        });
        // The caller gets the same code in every case; the cause, such as E_NOINTERFACE or E_FAIL,
        // appears only in the debug line.
        EXPECT_EQ(E_POINTER, hr);
        // Compares the whole list, so a second line fails the test just as a missing one does.
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(c.missing, c.reported)}, lines);
    }
}
