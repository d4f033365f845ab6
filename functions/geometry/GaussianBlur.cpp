#include "functions/geometry/GaussianBlur.h"

#include "platform/win/ComPtr.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <type_traits>

namespace gauss_blur {

void ComputeGaussKernelParams(double scale, double& sigma, LONG& radius)
{
    sigma = scale * SigmaPerScale;
    const double reach = std::sqrt(-2.0 * std::log(KernelTailWeight)) * sigma;
    // A scale of NaN, infinity or one too large for a cell count gives no blur rather than a
    // kernel beyond any block.
    radius = reach >= 0.0 && reach < 1 << 20 ? static_cast<LONG>(reach) : 0;
}

void ComputeGaussKernel(double sigma, LONG radius, Kernel& kernel)
{
    // A negative radius gives the one-tap kernel: doubled as a size, it would ask for a kernel
    // of billions of taps.
    kernel.assign(2 * static_cast<size_t>(std::max<LONG>(radius, 0)) + 1, 0.0);
    const LONG r = static_cast<LONG>(kernel.size() / 2);
    for (LONG i = 0; i <= r; ++i)
        kernel[r + i] = kernel[r - i] = i == 0 ? 1.0 : std::exp(-double(i) * i / (2.0 * sigma * sigma));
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

HRESULT ShapeOf(IPixelBlock* block, BlockShape* shape)
{
    HRESULT hr = block->get_Width(&shape->width);
    if (SUCCEEDED(hr))
        hr = block->get_Height(&shape->height);
    if (SUCCEEDED(hr))
        hr = block->get_Planes(&shape->planes);
    return hr;
}

// The shape both blocks share: E_POINTER for a NULL block, E_FAIL for blocks of different shapes.
// It is read through IPixelBlock, so a caller's block of the wrong size is told so whatever it
// implements.
HRESULT CommonShape(IPixelBlock* source, IPixelBlock* destination, BlockShape* shape)
{
    if (!source || !destination)
        return E_POINTER;
    BlockShape other;
    HRESULT hr = ShapeOf(source, shape);
    if (SUCCEEDED(hr))
        hr = ShapeOf(destination, &other);
    if (FAILED(hr))
        return hr;
    return shape->width == other.width && shape->height == other.height && shape->planes == other.planes ? S_OK
                                                                                                        : E_FAIL;
}

// Blurs the planes of two blocks of the common shape; E_POINTER (after the query's debug line) for a
// block without planes to lend, unless there are no planes to blur.
HRESULT BlurPlanes(IPixelBlock* source, IPixelBlock* destination, LONG planes, const Kernel& horizontal,
                   const Kernel& vertical, const CellSelection* selection)
{
    if (planes < 1)
        return S_OK;
    ComPtr<IPixelBlock3> from, to;
    HRESULT hr = RequireInterface(source, &from);
    if (SUCCEEDED(hr))
        hr = RequireInterface(destination, &to);
    if (FAILED(hr))
        return hr;
    for (LONG plane = 0; plane < planes; ++plane) {
        PlaneView in, out;
        if (FAILED(hr = GetPlaneView(from.Get(), plane, &in)) || FAILED(hr = GetPlaneView(to.Get(), plane, &out)))
            return hr;
        if (in.type != out.type)
            return E_FAIL;
        const BitMask inMask(source, plane);
        BitMask outMask(destination, plane);
        hr = VisitRealPixelType(ElementType(in.type), [&](auto tag) {
            using T = typename decltype(tag)::Value;
            return detail::BlurPixelByMask(static_cast<const T*>(in.pixels), inMask, static_cast<T*>(out.pixels),
                                           outMask, horizontal, vertical, std::is_integral_v<T>, selection)
                       ? S_OK
                       : E_FAIL;
        });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT Blur(IPixelBlock* source, IPixelBlock* destination, const Kernel& horizontal, const Kernel& vertical)
{
    BlockShape shape;
    const HRESULT hr = CommonShape(source, destination, &shape);
    return FAILED(hr) ? hr : BlurPlanes(source, destination, shape.planes, horizontal, vertical, nullptr);
}

HRESULT BlurPixelAroundPoints(IPixelBlock* source, IPixelBlock* destination, const Kernel& horizontal,
                              const Kernel& vertical, LONG count, const WKSPoint* points, double xMin, double yMax,
                              double cellWidth, double cellHeight)
{
    if (count > 0 && !points)
        return E_POINTER;
    BlockShape shape;
    const HRESULT hr = CommonShape(source, destination, &shape);
    if (FAILED(hr))
        return hr;
    // A NaN cell size is refused with the sizes of 0 or less: every point would land at a NaN cell,
    // nothing would be selected, and a blur of nothing would be reported as a success.
    if (!(cellWidth > 0.0) || !(cellHeight > 0.0))
        return E_FAIL;
    CellSelection selection(shape.width, shape.height);
    for (LONG i = 0; i < count; ++i)
        selection.SelectAround((points[i].X - xMin) / cellWidth - 0.5, (yMax - points[i].Y) / cellHeight - 0.5);
    return BlurPlanes(source, destination, shape.planes, horizontal, vertical, &selection);
}

}  // namespace gauss_blur
