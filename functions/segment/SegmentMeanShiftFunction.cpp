#include "functions/segment/SegmentMeanShiftFunction.h"

#include "functions/segment/SegmentWindow.h"
#include "functions/segment/msImageProcessor.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterGrid.h"
#include "platform/win/winbase.h"
#include "runtime/CreateObject.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER};

// A detail level d (1 to 20) stands for the radius 22 - d.
constexpr double c_detailBase = 22.0;
constexpr double c_maxDetail = 20.0;

// The window a block is segmented in: the block grown by the frame on every side, clipped to the
// raster's grid, and the block's place in it.
struct Window {
    LONG x0 = 0, y0 = 0;
    LONG width = 0, height = 0;
    LONG columnOffset = 0, rowOffset = 0;
};

Window WindowOf(double tlx, double tly, LONG w, LONG h, LONG frame, LONG rasterWidth, LONG rasterHeight)
{
    const auto side = [frame](double corner, LONG size, LONG rasterSize, LONG* start, LONG* offset) {
        const double origin = std::max(corner - frame, 0.0);
        const std::int64_t shift = std::min<std::int64_t>(0, static_cast<std::int64_t>(corner - frame));
        const std::int64_t first = size + 2 * std::int64_t{frame} + shift;
        const std::int64_t clipped =
            first + std::min<std::int64_t>(0, static_cast<std::int64_t>(rasterSize - origin - first));
        *start = static_cast<LONG>(origin);
        *offset = static_cast<LONG>(frame + shift);
        return static_cast<LONG>(std::max<std::int64_t>(clipped, 0));
    };
    Window window;
    window.width = side(tlx, w, rasterWidth, &window.x0, &window.columnOffset);
    window.height = side(tly, h, rasterHeight, &window.y0, &window.rowOffset);
    return window;
}

ComPtr<IPixelBlock3> CreatePixelBlock(LONG bands, LONG width, LONG height)
{
    ComPtr<IPixelBlock4> block;
    ThrowIfFailed(CreateObject(CLSID_PixelBlock, &block));
    ThrowIfFailed(block->Init(bands, width, height, PT_UCHAR));
    return block.As<IPixelBlock3>();
}

BYTE* BandPixels(IPixelBlock3* block, LONG band)
{
    PlaneView view;
    ThrowIfFailed(GetPlaneView(block, band, &view));
    return static_cast<BYTE*>(view.pixels);
}

// Only pixels whose value changes against the left or upper neighbour, in any band, stay valid
// (as 1); the outermost rows and columns never do.
void KeepBoundaries(IPixelBlock* block, LONG bands, LONG width, LONG height)
{
    ComPtr<IPixelBlock3> planes = QueryTo<IPixelBlock3>(block);
    std::vector<BYTE*> pixels;
    for (LONG b = 0; b < bands; ++b)
        pixels.push_back(BandPixels(planes.Get(), b));
    BitMask valid(block, 0);
    BitMask boundaries(width, height);
    for (LONG r = 1; r + 1 < height; ++r) {
        for (LONG c = 1; c + 1 < width; ++c) {
            const LONG n = r * width + c;
            if (!valid.IsValid(n))
                continue;
            const bool changes = std::any_of(pixels.begin(), pixels.end(), [&](const BYTE* band) {
                return band[n] != band[n - 1] || band[n] != band[n - width];
            });
            if (changes)
                boundaries.SetValid(c, r, 1, 1);
        }
    }
    ThrowIfFailed(valid.Copy(boundaries, 0, 0, 0, 0, 0, 0));
    for (LONG n = 0; n < width * height; ++n)
        if (valid.IsValid(n))
            for (BYTE* band : pixels)
                band[n] = 1;
}

// A detail level replaces the radius: 0 leaves it, 1 to 20 give 22 - detail, anything else
// (NaN included) is refused.
template <class T>
HRESULT RadiusFromDetail(T detail, T radius, T* effective)
{
    if (detail == 0) {
        *effective = radius;
        return S_OK;
    }
    if (!(detail >= 1 && detail <= c_maxDetail))
        return E_INVALIDARG;
    *effective = static_cast<T>(c_detailBase - detail);
    return S_OK;
}

}  // namespace

// ---- SegmentMeanShiftFunction ---------------------------------------------------------------------

SegmentMeanShiftFunction::SegmentMeanShiftFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
    m_pixelType = PT_UCHAR;
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
    DefineRasterKeyProperty(RasterDB::c_name_Segmented, Variant(true));
}

HRESULT SegmentMeanShiftFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<ISegmentMeanShiftFunctionArguments>(arguments, [&](ISegmentMeanShiftFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        // Without a helper (its creation failed) there is nothing to bind the input to.
        if (!m_helper) {
            DebugQueryInterfaceFailed(IID_IRasterFunctionHelper2, E_POINTER);
            return E_POINTER;
        }
        m_helper->put_Resampling(VARIANT_TRUE);
        raster->put_ResampleMethod(RSP_BilinearInterpolation);
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        HRESULT hr = BindInput(raster.Get(), 4, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        m_input = raster;
        LONG bandCount = 0;
        ThrowIfFailed(info->get_BandCount(&bandCount));
        if (bandCount != 1 && bandCount != 3)
            return RasterUtil::ChainError(RASTER_E_BAND_COUNT_UNSUPPORTED, IID_IRasterFunction, m_name.c_str());
        m_bandCount = bandCount;
        if (inputType != PT_UCHAR)
            return RasterUtil::ChainError(RASTER_E_PIXEL_TYPE_NOT_U8, IID_IRasterFunction, m_name.c_str());
        ThrowIfFailed(info->put_PixelType(PT_UCHAR));
        Variant noData;
        noData.vt = VT_UI1;
        noData.bVal = 0;
        ThrowIfFailed(info->put_NoData(noData));

        double spectralDetail = 0.0, spectralRadius = 6.5;
        LONG spatialDetail = 0, spatialRadius = 7;
        typed->get_SpectralDetail(&spectralDetail);
        typed->get_SpectralRadius(&spectralRadius);
        typed->get_SpatialDetail(&spatialDetail);
        typed->get_SpatialRadius(&spatialRadius);
        if (FAILED(hr = RadiusFromDetail(spectralDetail, spectralRadius, &m_spectralRadius)) ||
            FAILED(hr = RadiusFromDetail(spatialDetail, spatialRadius, &m_spatialRadius)))
            return hr;
        typed->get_MinNumPixelsPerSegment(&m_minimumSegmentSize);
        typed->get_AddedFrameWidth(&m_frameWidth);
        typed->get_NumThreadsToUse(&m_threadCount);
        m_threadCount = std::max<LONG>(m_threadCount, -1);
        VARIANT_BOOL boundariesOnly = VARIANT_FALSE;
        typed->get_BoundariesOnly(&boundariesOnly);
        m_boundariesOnly = boundariesOnly != VARIANT_FALSE;
        return S_OK;
    });
}

LONG SegmentMeanShiftFunction::GetNumThreadsToUse()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 2 ? 1 : static_cast<LONG>(info.dwNumberOfProcessors / 2);
}

double SegmentMeanShiftFunction::ComputeAreaFactor(IRaster* raster) const
{
    ComPtr<IRasterInfo> input;
    ThrowIfFailed(m_helper->get_RasterInfo(input.Put()));
    // A helper that answers success without a description would have it dereferenced.
    if (!input) {
        DebugQueryInterfaceFailed(IID_IRasterInfo, E_POINTER);
        ThrowIfFailed(E_POINTER);
    }
    ComPtr<ISpatialReference> inputReference, requestedReference;
    ComPtr<IPnt> inputCell;
    ThrowIfFailed(input->get_SpatialReference(inputReference.Put()));
    ThrowIfFailed(input->get_CellSize(inputCell.Put()));
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    ThrowIfFailed(props->get_SpatialReference(requestedReference.Put()));
    RasterGrid requested;
    ThrowIfFailed(ReadRasterGrid(props.Get(), &requested));
    if (!inputCell)
        ThrowIfFailed(E_POINTER);
    double cx = requested.cellX, cy = requested.cellY, inX = 0, inY = 0;
    ThrowIfFailed(inputCell->QueryCoords(&inX, &inY));
    // A cell that cannot be taken across keeps its size; systems that differ only in their names
    // need no projection.
    if (!IsEqualLeftLongitudeNoNames(inputReference.Get(), requestedReference.Get()))
        ProjectCellSize(cx, cy, requestedReference.Get(), inputReference.Get(), requested.extent);
    // An input cell of no size gives no factor: its infinity or NaN would reach the conversion of
    // the scaled minimum segment to an integer. The requested cell then counts as the input's; so
    // does one whose size is no finite number (a raster answering a NaN cell size), whose NaN
    // factor would pass the max with 1 and make that conversion undefined.
    const double factor = inX > 0 && inY > 0 ? (cx * cy) / (inX * inY) : 1.0;
    return std::isfinite(factor) ? factor : 1.0;
}

HRESULT SegmentMeanShiftFunction::Segment(std::vector<unsigned char>& buffer, LONG width, LONG height,
                                          double areaFactor) const
{
    // An engine for this window alone, released on return: one kept between reads would hold about
    // a hundred bytes for every pixel of its window for the function's life.
    msImageProcessor engine;
    engine.DefineImage(buffer.data(), m_bandCount == 3 ? imageType::IMAGE_COLOR : imageType::IMAGE_GRAY, height, width);
    if (engine.ErrorStatus())
        return CleanUpAndFail(buffer);
    const LONG threads = m_threadCount >= 1 ? m_threadCount : GetNumThreadsToUse();
    engine.Filter(m_spatialRadius, static_cast<float>(m_spectralRadius), SpeedUpLevel::SPEEDUP_MEDIUM, threads);
    if (engine.ErrorStatus())
        return CleanUpAndFail(buffer);
    // The minimum segment keeps about its ground area whatever the requested cell size.
    const int minRegion = static_cast<int>(m_minimumSegmentSize / std::max(areaFactor, 1.0) + 0.5);
    if (minRegion >= 2) {
        engine.FuseRegions(static_cast<float>(m_spectralRadius), minRegion);
        if (engine.ErrorStatus())
            return CleanUpAndFail(buffer);
    }
    engine.GetResults(buffer.data());
    return engine.ErrorStatus() ? CleanUpAndFail(buffer) : S_OK;
}

// The window's buffer goes at once: a failed read has no use for it.
HRESULT SegmentMeanShiftFunction::CleanUpAndFail(std::vector<unsigned char>& buffer)
{
    std::vector<unsigned char>().swap(buffer);
    return E_FAIL;
}

HRESULT SegmentMeanShiftFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_valid, c_readStart, [&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        BitMask(block, 0).SetAllInvalid();
        LONG bands = 0, width = 0, height = 0;
        ThrowIfFailed(block->get_Planes(&bands));
        if (bands != m_bandCount)
            return S_FALSE;
        ThrowIfFailed(block->get_Width(&width));
        ThrowIfFailed(block->get_Height(&height));
        const double areaFactor = ComputeAreaFactor(raster);
        // Too large to segment: S_FALSE, with the first band left all invalid as set above.
        if (width > c_maxBlockSide || height > c_maxBlockSide)
            return S_FALSE;
        ComPtr<IRasterProps> props;
        ThrowIfFailed(RequireInterface(raster, &props));
        LONG rasterWidth = 0, rasterHeight = 0;
        ThrowIfFailed(props->get_Width(&rasterWidth));
        ThrowIfFailed(props->get_Height(&rasterHeight));
        double tlx = 0, tly = 0;
        ThrowIfFailed(topLeft->QueryCoords(&tlx, &tly));
        if (tlx + width <= 0 || tly + height <= 0 || tlx >= rasterWidth || tly >= rasterHeight)
            return S_FALSE;

        // The window is clipped to the raster, so a frame wider than the raster reads it whole.
        const Window window = WindowOf(tlx, tly, width, height, m_frameWidth, rasterWidth, rasterHeight);
        if (!segment::WindowFits(window.width, window.height, c_windowBytesPerPixel))
            return E_OUTOFMEMORY;
        ComPtr<IPnt> origin;
        ThrowIfFailed(CreateObject(CLSID_Pnt, &origin));
        ThrowIfFailed(origin->SetCoords(window.x0, window.y0));
        ComPtr<IPixelBlock3> read = CreatePixelBlock(bands, window.width, window.height);
        HRESULT hr = m_helper->Read(origin.Get(), nullptr, raster, read.As<IPixelBlock>().Get());
        if (FAILED(hr))
            return hr;

        // The engine's image: every valid pixel 1 to 255 in every band, invalid ones 0.
        const size_t windowPixels = static_cast<size_t>(window.width) * window.height;
        std::vector<unsigned char> buffer(windowPixels * bands, 0);
        BitMask readValid(read.As<IPixelBlock>().Get(), 0);
        for (LONG b = 0; b < bands; ++b) {
            const BYTE* pixels = BandPixels(read.Get(), b);
            if (b >= 1)
                BitMask(block, b).SetAllValid();
            for (size_t i = 0; i < windowPixels; ++i)
                if (readValid.IsValid(static_cast<LONG>(i)))
                    buffer[i * bands + b] = std::max<BYTE>(pixels[i], 1);
        }
        if (FAILED(hr = Segment(buffer, window.width, window.height, areaFactor)))
            return hr;

        BitMask valid(block, 0);
        std::vector<BYTE*> outputs;
        for (LONG b = 0; b < bands; ++b) {
            outputs.push_back(BandPixels(output.Get(), b));
            std::memset(outputs.back(), 0, static_cast<size_t>(width) * height);
        }
        const LONG firstRow = std::max<LONG>(0, -window.rowOffset);
        const LONG lastRow = height - std::max<LONG>(0, window.rowOffset + height - window.height);
        const LONG firstColumn = std::max<LONG>(0, -window.columnOffset);
        const LONG lastColumn = width - std::max<LONG>(0, window.columnOffset + width - window.width);
        for (LONG r = firstRow; r < lastRow; ++r) {
            for (LONG c = firstColumn; c < lastColumn; ++c) {
                const LONG n = (r + window.rowOffset) * window.width + c + window.columnOffset;
                if (!readValid.IsValid(n))
                    continue;
                for (LONG b = 0; b < bands; ++b)
                    outputs[b][r * width + c] = std::max<BYTE>(buffer[static_cast<size_t>(n) * bands + b], 1);
                valid.SetValid(c, r, 1, 1);
            }
        }
        if (m_boundariesOnly)
            KeepBoundaries(block, bands, width, height);
        return S_OK;
    });
}
