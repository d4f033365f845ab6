/*
 * Resamples a raster, blurring the input with a Gaussian kernel first where the output is coarse
 * enough to skip input cells. Read measures how many input cells an output pixel spans and picks a
 * road from that: a plain read through the bound helper, or a window of input cells that
 * ReadWindow blurs into an in-memory raster and resamples from there. A window over the cell limit
 * goes to ReadTiles, which calls Read again for pieces of the block; m_tileDepth keeps those calls
 * from splitting again. Arguments and input raster are set by BindOwn and shared by all reads.
 */
#include "functions/geometry/DownsampleFunction.h"

#include "functions/pansharpen/PanSharpenGramSchmidt.h"
#include "model/EnvelopeCopy.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/MemoryRaster.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <vector>

namespace downsample {

// Scales are input cells per output pixel. With startBlur 2 and stopBlurAll 8, and a positive
// radius, scales of 1.5 and 1.5 read plainly, 4 and 1.5 blur the whole window, and 10 and 4 blur
// only around the sample points. One axis reaching startBlur is enough to blur, and one axis past
// stopBlurAll is enough to leave the whole-window road.
Road ChooseRoad(double scaleX, double scaleY, LONG radiusX, LONG radiusY, double startBlur, double stopBlurAll)
{
    if ((startBlur > scaleX && startBlur > scaleY) || (radiusX <= 0 && radiusY <= 0))
        return Road::Plain;
    return stopBlurAll >= scaleX && stopBlurAll >= scaleY ? Road::Blurred : Road::Points;
}

// Splits the block, not the window, into tiles of equal size; the window's size only decides how
// many. For a window 5000 cells wide, a limit of 2048 and a block 256 pixels wide, across is 3 and
// the tile width 86; the tiles start at 0, 86 and 172, and the last reaches 2 pixels past the
// block.
TileLayout LayTiles(LONG columns, LONG rows, LONG blockWidth, LONG blockHeight, LONG maxCells)
{
    TileLayout layout;
    // Rounded up, and at least 1 for a window of one cell or more, so the divisions below have a
    // divisor.
    const LONG across = (columns + maxCells - 1) / maxCells, down = (rows + maxCells - 1) / maxCells;
    layout.width = std::max<LONG>(1, (blockWidth + across - 1) / across);
    layout.height = std::max<LONG>(1, (blockHeight + down - 1) / down);
    // Counted from the tile size: a tile wholly past the block would cost a nested read whose
    // pixels nobody gets, and its failure would fail a block already read in full.
    layout.across = (blockWidth + layout.width - 1) / layout.width;
    // Rounding the tile size up can leave fewer tiles than were asked for: 10 pixels in 6 parts
    // give a size of 2, which makes 5 tiles.
    layout.down = (blockHeight + layout.height - 1) / layout.height;
    return layout;
}

}  // namespace downsample

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER, .unbound = E_FAIL};

// A reference that is there and is no unknown coordinate system.
bool IsKnown(ISpatialReference* reference)
{
    // No reference and an unknown coordinate system count alike, so two rasters with one of each
    // can still be read together, without projection.
    return reference && !QueryTo<IUnknownCoordinateSystem>(reference);
}

// Null when the raster is no geodataset or gives no reference; IsKnown takes that null, so callers
// need no test of their own.
ComPtr<ISpatialReference> SpatialReferenceOf(IRaster* raster)
{
    ComPtr<ISpatialReference> reference;
    if (auto geo = QueryTo<IGeoDataset>(raster))
        geo->get_SpatialReference(reference.Put());
    return reference;
}

// Throws when the raster has no such interface, so the result is used without a null test, and a
// caller must run where throws are caught.
ComPtr<IRasterProps> PropsOf(IRaster* raster)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    return props;
}

// Fails for a NaN size as well, since neither comparison then holds. The outputs are already
// written in that case, so callers go by the result and not by the values.
HRESULT GetCellSize(IRaster* raster, double* cellX, double* cellY)
{
    RasterGrid grid;
    if (const HRESULT hr = ReadRasterGrid(PropsOf(raster).Get(), &grid); FAILED(hr))
        return hr;
    *cellX = grid.cellX;
    *cellY = grid.cellY;
    // A cell of no size would make the scale factors infinite.
    return grid.cellX > 0.0 && grid.cellY > 0.0 ? S_OK : E_FAIL;
}

ComPtr<IPnt> MakePoint(double x, double y)
{
    ComPtr<IPnt> point;
    ThrowIfFailed(CreateObject(CLSID_Pnt, &point));
    ThrowIfFailed(point->SetCoords(x, y));
    return point;
}

// The map extent of a block read from raster at its top-left cell, in raster's spatial reference.
HRESULT ComputePixelBlockExtent(IPnt* topLeft, IRaster* raster, IPixelBlock* block, ComPtr<IEnvelope>* extent)
{
    auto props = PropsOf(raster);
    ComPtr<IEnvelope> full;
    LONG width = 0, height = 0, blockWidth = 0, blockHeight = 0;
    HRESULT hr = props->get_Extent(full.Put());
    if (FAILED(hr))
        return hr;
    if (!full)
        return E_FAIL;
    // The results of these getters are not looked at: a getter that leaves its value alone leaves
    // 0, which the test below refuses before it can become a divisor.
    props->get_Width(&width);
    props->get_Height(&height);
    if (width < 1 || height < 1)
        return E_FAIL;
    block->get_Width(&blockWidth);
    block->get_Height(&blockHeight);
    double tx = 0, ty = 0, xMin, yMin, xMax, yMax;
    ThrowIfFailed(topLeft->QueryCoords(&tx, &ty));
    ThrowIfFailed(full->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    const double cw = (xMax - xMin) / width, ch = (yMax - yMin) / height;
    *extent = CopiedEnvelope(full.Get());
    // Rows count downward while map y grows upward, so the block's last row gives the smaller y.
    // With a top of 1000, cells 10 high, row 20 and a block of 5 rows, y runs from 750 to 800.
    return (*extent)->PutCoords(xMin + cw * tx, yMax - ch * (ty + blockHeight), xMin + cw * (tx + blockWidth),
                                yMax - ch * ty);
}

// Strict comparisons: envelopes that share only an edge, such as 0 to 10 and 10 to 20, do not
// overlap.
bool HasOverlap(IEnvelope* a, IEnvelope* b)
{
    double ax0, ay0, ax1, ay1, bx0, by0, bx1, by1;
    ThrowIfFailed(a->QueryCoords(&ax0, &ay0, &ax1, &ay1));
    ThrowIfFailed(b->QueryCoords(&bx0, &by0, &bx1, &by1));
    return std::min(ax1, bx1) > std::max(ax0, bx0) && std::min(ay1, by1) > std::max(ay0, by0);
}

// Grows the envelope outward to whole cells of the grid whose upper-left corner is (x0, y0);
// false, the envelope unchanged, when that leaves no cell.
bool SnapExtentToRaster(IEnvelope* envelope, double x0, double y0, double cellX, double cellY)
{
    double xMin, yMin, xMax, yMax;
    ThrowIfFailed(envelope->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    // Columns count from the left edge and rows from the top, so yMax gives the first row. With x0
    // at 100 and cells of 10, an envelope from 123 to 141 covers columns 2 to 5 and becomes 120 to
    // 150.
    const double c0 = std::floor((xMin - x0) / cellX), c1 = std::ceil((xMax - x0) / cellX);
    const double r0 = std::floor((y0 - yMax) / cellY), r1 = std::ceil((y0 - yMin) / cellY);
    // Written as a negation so that NaN bounds are refused too.
    if (!(c0 < c1 && r0 < r1))
        return false;
    ThrowIfFailed(envelope->PutCoords(x0 + cellX * c0, y0 - cellY * r1, x0 + cellX * c1, y0 - cellY * r0));
    return true;
}

// The in-memory raster dataset a window's blurred pixels are written into and read back from: the
// window's grid of the input, with the source block's planes and pixel type.
HRESULT CreateInMemRasterDsFromRefRaster(const DataGrid& grid, const BlockShape& shape, IRasterDataset** dataset)
{
    return MemoryRasterDataset::Make(grid, shape.planes, shape.type, L"", nullptr, dataset);
}

// The cell of the grid whose upper-left corner is (x0, y0) at the envelope's upper-left corner,
// each index rounded half away from zero.
ComPtr<IPnt> GetTLC(IEnvelope* extent, double x0, double y0, double cellX, double cellY)
{
    // A snapped corner divides to a nearly whole number that may fall just short of it; a bare
    // cast would turn 2.9999 into 2. Indices are negative where the window overhangs the input's
    // left or top edge, hence the separate case: -2.9999 must give -3.
    const auto round = [](double v) { return static_cast<LONG>(v < 0 ? v - 0.5 : v + 0.5); };
    double xMin, yMin, xMax, yMax;
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    return MakePoint(round((xMin - x0) / cellX), round((y0 - yMax) / cellY));
}

HRESULT ReadThrough(IRasterFunctionHelper2* helper, rstResamplingTypes method, IPnt* topLeft, IRaster* raster,
                    IPixelBlock* block)
{
    // The method is set both on the raster the helper is bound to and on the one being read, and
    // it stays set on them after the call.
    ComPtr<IRaster> source;
    helper->get_Raster(source.Put());
    if (source)
        source->put_ResampleMethod(method);
    raster->put_ResampleMethod(method);
    return helper->Read(topLeft, nullptr, raster, block);
}

}  // namespace

// The source window of a blurred read: whole input cells, grown by the kernel radius.
struct DownsampleFunction::Window {
    // In the input's spatial reference once Read has projected it, with the kernel radius already
    // added on each side.
    ComPtr<IEnvelope> extent;
    ComPtr<ISpatialReference> inputReference;
    ComPtr<ISpatialReference> outputReference;
    // The size of extent in input cells, radius included; this is what the tile limit is compared
    // with.
    LONG columns = 0;
    LONG rows = 0;
    double cellX = 0.0;
    double cellY = 0.0;
    // The input's upper-left corner, the origin from which the window's cell indices are counted.
    double inputXMin = 0.0;
    double inputYMax = 0.0;
    // Sigma and radius of the kernel along each axis.
    double sigmaX = 0.0;
    double sigmaY = 0.0;
    // In input cells, so it is multiplied by the cell size wherever map units are needed.
    LONG radiusX = 0;
    LONG radiusY = 0;
    downsample::Road road = downsample::Road::Plain;
};

DownsampleFunction::DownsampleFunction(IUnknown* outer) : KeyPassingFunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
    InvalidateRasterKeyProperty(RasterDB::c_name_DataType);
}

HRESULT DownsampleFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IDownsampleFunctionArguments>(arguments, [&](IDownsampleFunctionArguments* typed) -> HRESULT {
        ComPtr<IUnknown> value;
        HRESULT hr = typed->get_Raster(value.Put());
        if (FAILED(hr))
            return hr;
        ComPtr<IRaster> input;
        if (FAILED(hr = BasicFunction::Open(value.Get(), input.Put())))
            return hr;
        // m_inputRaster changes only after the helper has accepted the input, so that after a
        // successful Bind both refer to the same raster.
        if (FAILED(hr = m_helper->Bind(input.Get())))
            return hr;
        m_inputRaster = input;
        // The getters write to locals, and a member changes only on S_OK: an argument that is not
        // stored, or a getter that fails, leaves the value the function already had.
        rstResamplingTypes method = m_resamplingMethod;
        double start = m_startBlur, stop = m_stopBlurAll;
        if (typed->get_ResamplingMethod(&method) == S_OK)
            m_resamplingMethod = method;
        if (typed->get_StartBlurAtScaleFactor(&start) == S_OK)
            m_startBlur = start;
        if (typed->get_StopBlurAllAtScaleFactor(&stop) == S_OK)
            m_stopBlurAll = stop;
        return S_OK;
    });
}

HRESULT DownsampleFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    return GuardedCall([&] { return PassedProperty(KeyPropertiesOf(m_inputRaster.Get()).Get(), name, value); });
}

HRESULT DownsampleFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    return GuardedCall([&] { return PassedProperties(KeyPropertiesOf(m_inputRaster.Get()).Get(), names, values); });
}

HRESULT DownsampleFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    return GuardedCall(
        [&] { return PassedBandProperty(KeyPropertiesOf(m_inputRaster.Get()).Get(), name, band, value); });
}

HRESULT DownsampleFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    return GuardedCall([&] {
        // With a source the answer is the input's own, unfiltered by this function; without one
        // the base class answers.
        ComPtr<IRasterKeyProperties> source = KeyPropertiesOf(m_inputRaster.Get());
        return source ? source->GetAllBandProperties(band, names, values)
                      : FunctionClass::GetAllBandProperties(band, names, values);
    });
}

HRESULT DownsampleFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_inputRaster && m_helper, c_readStart, [&]() -> HRESULT {
        const auto inputReference = SpatialReferenceOf(m_inputRaster.Get());
        const auto outputReference = SpatialReferenceOf(raster);
        // One known and one unknown reference cannot be related by projection, so the read fails;
        // two unknown ones are taken to share the same coordinates.
        if (IsKnown(inputReference.Get()) != IsKnown(outputReference.Get()))
            return E_FAIL;
        double cellX = 0.0, cellY = 0.0;
        ComPtr<IEnvelope> extent;
        HRESULT hr = GetCellSize(m_inputRaster.Get(), &cellX, &cellY);
        if (SUCCEEDED(hr))
            hr = ComputePixelBlockExtent(topLeft, raster, block, &extent);
        // Rasters without a spatial reference have none to project onto: projecting onto none
        // fails, and would fail every read of them.
        if (SUCCEEDED(hr) && IsKnown(inputReference.Get()))
            hr = extent->Project(inputReference.Get());
        if (FAILED(hr))
            return hr;
        LONG width = 0, height = 0;
        block->get_Width(&width);
        block->get_Height(&height);
        double extentWidth = 0, extentHeight = 0;
        extent->get_Width(&extentWidth);
        extent->get_Height(&extentHeight);
        // A block of no pixels has no scale factor.
        if (width < 1 || height < 1)
            return E_FAIL;
        // Input cells per output pixel: a block 256 pixels wide covering 10240 units over cells of
        // 10 units gives 10240 / 256 / 10 = 4.
        const double scaleX = extentWidth / width / cellX, scaleY = extentHeight / height / cellY;

        Window window;
        // The radii are needed before the road is chosen, since a kernel without a positive radius
        // on either axis blurs nothing and the read can stay plain.
        gauss_blur::ComputeGaussKernelParams(scaleX, window.sigmaX, window.radiusX);
        gauss_blur::ComputeGaussKernelParams(scaleY, window.sigmaY, window.radiusY);
        window.road = downsample::ChooseRoad(scaleX, scaleY, window.radiusX, window.radiusY, m_startBlur, m_stopBlurAll);
        if (window.road == downsample::Road::Plain)
            return ReadThrough(m_helper.Get(), m_resamplingMethod, topLeft, raster, block);

        ComPtr<IEnvelope> inputExtent;
        ThrowIfFailed(PropsOf(m_inputRaster.Get())->get_Extent(inputExtent.Put()));
        // A caller's input that answers no extent has no grid to snap the window to.
        if (!inputExtent)
            return E_FAIL;
        double xMin, yMin, xMax, yMax;
        ThrowIfFailed(inputExtent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
        // A miss is S_FALSE, not a failure, and leaves the block untouched; ReadTiles counts on
        // both. Overlap is tested before the window grows, so a block beside the input is a miss
        // even when the kernel would reach into it.
        if (!HasOverlap(inputExtent.Get(), extent.Get()) || !SnapExtentToRaster(extent.Get(), xMin, yMax, cellX, cellY))
            return S_FALSE;
        // Gives the kernel its neighbours for the cells at the window's edge. Growing comes after
        // snapping and by whole cells, so the window stays on the input's grid.
        ThrowIfFailed(extent->Expand(window.radiusX * cellX, window.radiusY * cellY, VARIANT_FALSE));
        extent->get_Width(&extentWidth);
        extent->get_Height(&extentHeight);
        window.extent = extent;
        window.inputReference = inputReference;
        window.outputReference = outputReference;
        // The quotient is whole but for rounding error; adding 0.5 keeps 119.9999 from being cut
        // to 119.
        window.columns = static_cast<LONG>(extentWidth / cellX + 0.5);
        window.rows = static_cast<LONG>(extentHeight / cellY + 0.5);
        window.cellX = cellX;
        window.cellY = cellY;
        window.inputXMin = xMin;
        window.inputYMax = yMax;
        // A tile's own window includes the kernel radius and can still exceed the limit. It is
        // then read in one pass, because splitting it again might never end.
        if (m_tileDepth == 0 && (window.columns > m_maxTileCells || window.rows > m_maxTileCells))
            return ReadTiles(topLeft, raster, block, window);
        return ReadWindow(topLeft, raster, block, window);
    });
}

// Runs in four steps: the window's cells are read from the input, blurred into a second block of
// the same size, written to an in-memory raster on the same grid, and resampled from there into
// the caller's block. The last step works in map coordinates, so topLeft and raster are passed on
// as they came.
HRESULT DownsampleFunction::ReadWindow(IPnt* topLeft, IRaster* raster, IPixelBlock* block, const Window& window)
{
    const auto size = MakePoint(window.columns, window.rows);
    ComPtr<IPixelBlock> source, destination;
    HRESULT hr = m_inputRaster->CreatePixelBlock(size.Get(), source.Put());
    if (FAILED(hr))
        return hr;
    double wxMin, wyMin, wxMax, wyMax;
    ThrowIfFailed(window.extent->QueryCoords(&wxMin, &wyMin, &wxMax, &wyMax));
    // Cell indices on the input's grid, which may be negative or run past its end by the kernel
    // radius.
    const auto windowTopLeft =
        GetTLC(window.extent.Get(), window.inputXMin, window.inputYMax, window.cellX, window.cellY);
    if (FAILED(hr = m_inputRaster->Read(windowTopLeft.Get(), source.Get())))
        return hr;

    ComPtr<IPixelBlock3> sourcePlanes;
    ThrowIfFailed(RequireInterface(source.Get(), &sourcePlanes));
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(sourcePlanes.Get(), &shape));
    DataGrid grid{RasterGrid::FromCorner(wxMin, wyMax, window.cellX, window.cellY, window.columns, window.rows),
                  window.inputReference};
    ComPtr<IRasterDataset> dataset;
    if (FAILED(hr = CreateInMemRasterDsFromRefRaster(grid, shape, dataset.Put())))
        return hr;
    ComPtr<IRaster> memory;
    ThrowIfFailed(QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(memory.Put()));
    // Made by the in-memory raster, which takes this same block back in Write.
    if (FAILED(hr = memory->CreatePixelBlock(size.Get(), destination.Put())))
        return hr;

    // One kernel for each axis, as the scale factors, and so the sigmas and radii, may differ.
    gauss_blur::Kernel horizontal, vertical;
    gauss_blur::ComputeGaussKernel(window.sigmaX, window.radiusX, horizontal);
    gauss_blur::ComputeGaussKernel(window.sigmaY, window.radiusY, vertical);
    // The Points road hands over only the places that the output pixels sample, so the blur need
    // not cover all of a large window.
    hr = window.road == downsample::Road::Blurred
             ? gauss_blur::Blur(source.Get(), destination.Get(), horizontal, vertical)
             : BlurAroundSamples(raster, topLeft, block, source.Get(), destination.Get(), window, horizontal,
                                 vertical);
    if (FAILED(hr))
        return hr;
    source.Reset();
    // A window that did not reach the in-memory raster would be read back as nothing.
    auto edit = QueryTo<IRasterEdit>(memory.Get());
    if (!edit)
        return E_FAIL;
    // Cell (0, 0) is the window's corner here: the in-memory raster's grid starts there and not at
    // the input's corner.
    if (FAILED(hr = edit->Write(MakePoint(0, 0).Get(), destination.Get())))
        return hr;

    // A helper of its own: the function's helper stays bound to the input, whose description the
    // function publishes.
    ComPtr<IRasterFunctionHelper2> helper;
    ThrowIfFailed(CreateObject(CLSID_RasterFunctionHelper, &helper));
    // Carries the bound helper's settings over, so that the blurred copy is read by the same
    // reference properties as the input would be.
    LONG reference = 0;
    m_helper->get_ReferenceProperties(&reference);
    helper->put_ReferenceProperties(reference);
    if (FAILED(hr = helper->Bind(memory.Get())))
        return hr;
    hr = ReadThrough(helper.Get(), m_resamplingMethod, topLeft, raster, block);
    // Any success code becomes S_OK, so an S_FALSE from the inner read is not passed on as one of
    // this function's own.
    return FAILED(hr) ? hr : S_OK;
}

// Works out where each output pixel's centre falls in the input's spatial reference and lets the
// kernel run around those points. Each centre is projected on its own, because a regular output
// grid need not stay regular in the input's reference.
HRESULT DownsampleFunction::BlurAroundSamples(IRaster* raster, IPnt* topLeft, IPixelBlock* block,
                                              IPixelBlock* source, IPixelBlock* destination, const Window& window,
                                              const gauss_blur::Kernel& horizontal, const gauss_blur::Kernel& vertical)
{
    double cellX = 0.0, cellY = 0.0;
    ComPtr<IEnvelope> extent;
    // The output raster's cell size, which spaces the points; the input's is in window and goes to
    // the blur below.
    HRESULT hr = GetCellSize(raster, &cellX, &cellY);
    if (SUCCEEDED(hr))
        hr = ComputePixelBlockExtent(topLeft, raster, block, &extent);
    if (FAILED(hr))
        return hr;
    LONG width = 0, height = 0;
    block->get_Width(&width);
    block->get_Height(&height);
    double xMin, yMin, xMax, yMax, wxMin, wyMin, wxMax, wyMax;
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    // The cast comes before the product, so that width times height is not computed in 32 bits
    // where size_t is wider.
    std::vector<WKSPoint> points(static_cast<size_t>(width) * height);
    // The half cell moves each point from the pixel's edge to its centre: with xMin 100 and cells
    // of 40, the first is at 120. Rows start at yMin, so the points begin with the block's bottom
    // row.
    for (LONG i = 0; i < height; ++i)
        for (LONG j = 0; j < width; ++j)
            points[static_cast<size_t>(i) * width + j] = {xMin + cellX * (j + 0.5), yMin + cellY * (i + 0.5)};
    if (FAILED(hr = ProjectPoints(window.outputReference.Get(), window.inputReference.Get(),
                                  static_cast<LONG>(points.size()), points.data())))
        return hr;
    ThrowIfFailed(window.extent->QueryCoords(&wxMin, &wyMin, &wxMax, &wyMax));
    return gauss_blur::BlurPixelAroundPoints(source, destination, horizontal, vertical,
                                             static_cast<LONG>(points.size()), points.data(), wxMin, wyMax,
                                             window.cellX, window.cellY);
}

// Fills the block piece by piece, with one tile block reused for every piece. Each piece goes
// through Read with its own corner, so it gets its own extent, scale and window, kernel margin
// included. The first failure ends the loop, with the pieces before it already pasted.
HRESULT DownsampleFunction::ReadTiles(IPnt* topLeft, IRaster* raster, IPixelBlock* block, const Window& window)
{
    ComPtr<IPixelBlock3> planes;
    ThrowIfFailed(RequireInterface(block, &planes));
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
    // The tiles are of the block's first plane type and pasted byte for byte: a caller's later
    // plane of a narrower type would be written past its end. Refused before any tile is read.
    if (PlanesOfFirstType(planes.Get(), shape.planes) != S_OK)
        return E_NOTIMPL;
    const auto layout = downsample::LayTiles(window.columns, window.rows, shape.width, shape.height, m_maxTileCells);
    ComPtr<IPixelBlockImpl> tile;
    HRESULT hr = CreateObject(CLSID_PixelBlock, &tile);
    if (SUCCEEDED(hr))
        hr = tile->Init(shape.planes, layout.width, layout.height, shape.type);
    if (FAILED(hr))
        return hr;
    auto tilePlanes = QueryTo<IPixelBlock3>(tile.Get());
    double x0 = 0, y0 = 0;
    ThrowIfFailed(topLeft->QueryCoords(&x0, &y0));
    const PanSharpenGramSchmidt engine;
    for (LONG t = 0; t < layout.down; ++t)
        for (LONG u = 0; u < layout.across; ++u) {
            // Offsets in output pixels, used both to move the tile's corner on the raster and to
            // place it in the block.
            const LONG row = t * layout.height, column = u * layout.width;
            BYTE* mask = nullptr;
            size_t count = 0;
            ThrowIfFailed(GetPlaneMask(tilePlanes.Get(), 0, &mask, &count));
            // The tile still holds the piece before it, and a nested read that misses the input
            // returns S_FALSE without writing. Clearing the mask keeps those old pixels from being
            // pasted as valid. The count is in bits: 7396 pixels take 925 bytes.
            std::fill(mask, mask + (count + 7) / 8, BYTE{0});
            // The corner is made first: a throw between the two counts would leave the function
            // reading every later window in one pass.
            const ComPtr<IPnt> corner = MakePoint(x0 + column, y0 + row);
            ++m_tileDepth;
            hr = Read(corner.Get(), raster, tile.As<IPixelBlock>().Get());
            --m_tileDepth;
            // S_FALSE passes this test on purpose: the cleared tile is then pasted like any other.
            if (FAILED(hr))
                return hr;
            if (!engine.PasteBlock(tile.As<IPixelBlock>().Get(), block, row, column, 0))
                return E_FAIL;
        }
    return S_OK;
}

// Offers every argument of the table to the row by name; no result is checked in between, so the
// answer is S_OK once the loop ends.
HRESULT DownsampleFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    for (const ArgumentRow& argument : Rows())
        ResolveAndUpdate_ValueTypeDataset(this, argument.name, row, properties);
    return S_OK;
}
