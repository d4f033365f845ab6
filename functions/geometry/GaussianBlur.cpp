#include "functions/geometry/GaussianBlur.h"

#include "platform/win/ComPtr.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/RequireInterface.h"

#include <cmath>

namespace gauss_blur {

KernelParams ComputeGaussKernelParams(double scale, double sigmaPerScale, double tailWeight)
{
    KernelParams params;
    params.sigma = scale * sigmaPerScale;
    const double reach = std::sqrt(-2.0 * std::log(tailWeight)) * params.sigma;
    // A scale of NaN, infinity or one too large for a cell count gives no blur rather than a
    // kernel beyond any block.
    params.radius = reach >= 0.0 && reach < 1 << 20 ? static_cast<LONG>(reach) : 0;
    return params;
}

Kernel ComputeGaussKernel(double sigma, LONG radius)
{
    Kernel kernel(2 * static_cast<size_t>(std::max<LONG>(radius, 0)) + 1);
    const LONG r = static_cast<LONG>(kernel.size() / 2);
    for (LONG i = 0; i <= r; ++i)
        kernel[r + i] = kernel[r - i] = i == 0 ? 1.0 : std::exp(-double(i) * i / (2.0 * sigma * sigma));
    return kernel;
}

void CellSelection::SelectAround(double column, double row)
{
    // Far-away points are dropped before the conversion, which could not hold them.
    if (!(column > -2.0 && column < m_width && row > -2.0 && row < m_height))
        return;
    const LONG c = static_cast<LONG>(column), r = static_cast<LONG>(row);
    Select(r, c);
    Select(r, c + 1);
    Select(r + 1, c);
    Select(r + 1, c + 1);
}

namespace {

// Both blocks as IPixelBlock3 with their common shape: E_POINTER for a NULL block, E_FAIL for
// blocks of different shapes, then E_POINTER (after the query's debug line) for a block without
// planes to lend. The shapes are compared first, through IPixelBlock, so a caller's block of the
// wrong size is told so whatever it implements.
struct BlockPair {
    ComPtr<IPixelBlock3> from, to;
    BlockShape shape;
};

HRESULT ShapeOf(IPixelBlock* block, BlockShape* shape)
{
    HRESULT hr = block->get_Width(&shape->width);
    if (SUCCEEDED(hr))
        hr = block->get_Height(&shape->height);
    if (SUCCEEDED(hr))
        hr = block->get_Planes(&shape->planes);
    return hr;
}

HRESULT PairOf(IPixelBlock* source, IPixelBlock* destination, BlockPair* pair)
{
    if (!source || !destination)
        return E_POINTER;
    BlockShape other;
    HRESULT hr = ShapeOf(source, &pair->shape);
    if (SUCCEEDED(hr))
        hr = ShapeOf(destination, &other);
    if (FAILED(hr))
        return hr;
    const BlockShape& shape = pair->shape;
    if (shape.width != other.width || shape.height != other.height || shape.planes != other.planes)
        return E_FAIL;
    hr = RequireInterface(source, &pair->from);
    if (SUCCEEDED(hr))
        hr = RequireInterface(destination, &pair->to);
    return hr;
}

}  // namespace

HRESULT BlurBlock(IPixelBlock* source, IPixelBlock* destination, const Kernel& horizontal, const Kernel& vertical,
                  const CellSelection* selection)
{
    BlockPair pair;
    HRESULT hr = PairOf(source, destination, &pair);
    if (FAILED(hr))
        return hr;
    for (LONG plane = 0; plane < pair.shape.planes; ++plane) {
        PlaneView in, out;
        if (FAILED(hr = GetPlaneView(pair.from.Get(), plane, &in)) ||
            FAILED(hr = GetPlaneView(pair.to.Get(), plane, &out)))
            return hr;
        if (in.type != out.type)
            return E_FAIL;
        hr = VisitRealPixelType(ElementType(in.type), [&](auto tag) {
            using T = typename decltype(tag)::Value;
            BlurPlane(static_cast<const T*>(in.pixels), in.mask, static_cast<T*>(out.pixels), out.mask, in.width,
                      in.height, horizontal, vertical, selection);
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT BlurAroundPoints(IPixelBlock* source, IPixelBlock* destination, const Kernel& horizontal,
                         const Kernel& vertical, LONG count, const WKSPoint* points, double xMin, double yMax,
                         double cellWidth, double cellHeight)
{
    if (count > 0 && !points)
        return E_POINTER;
    BlockPair pair;
    const HRESULT hr = PairOf(source, destination, &pair);
    if (FAILED(hr))
        return hr;
    if (!(cellWidth > 0.0) || !(cellHeight > 0.0))
        return E_FAIL;
    CellSelection selection(pair.shape.width, pair.shape.height);
    for (LONG i = 0; i < count; ++i)
        selection.SelectAround((points[i].X - xMin) / cellWidth - 0.5, (yMax - points[i].Y) / cellHeight - 0.5);
    return BlurBlock(source, destination, horizontal, vertical, &selection);
}

}  // namespace gauss_blur
