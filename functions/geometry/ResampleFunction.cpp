#include "functions/geometry/ResampleFunction.h"

#include "functions/geometry/ResampleKernels.h"
#include "model/EnvelopeCopy.h"
#include "model/RequiredGrid.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelConvert.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"

#include <cmath>
#include <cstring>

namespace {

constexpr LONG c_defaultHint = 4;
// What the helper imposes of the raster being read on the platform's reads: its pixel type (1)
// and grid (4).
constexpr LONG c_referenceProperties = 5;
// The most input cells one window read may fetch: a large ratio of output to input cell size
// would otherwise ask for a block beyond any memory.
constexpr double c_maxInputCells = double{1 << 28};

// A cell size that is NaN or infinite counts as none: the window reads would count their input
// cells from it into an undefined or empty block.
bool IsPositive(double v) { return std::isfinite(v) && v > 0.0; }

HRESULT PointCoords(IPnt* point, double* x, double* y)
{
    if (!point)
        return E_FAIL;
    return point->QueryCoords(x, y);
}

// The hint an arguments object carries: its integer "ResamplingHint", else 4. Arguments without
// IRasterFunctionArguments are a missing object, as the other interfaces Bind cannot do without.
HRESULT HintOf(IUnknown* arguments, LONG* hint)
{
    *hint = c_defaultHint;
    ComPtr<IRasterFunctionArguments> base;
    if (const HRESULT hr = RequireInterface(arguments, &base); FAILED(hr))
        return hr;
    Variant value;
    if (FAILED(base->GetValue(ResampleFunctionArguments::c_resamplingHint.name, &value)) || !value.IsInteger())
        return S_OK;
    if (value.vt != VT_I4 && FAILED(VariantChangeType(&value, &value, 0, VT_I4)))
        return S_OK;
    *hint = value.lVal;
    return S_OK;
}

template <class T>
HRESULT RunStatistic(rstResamplingTypes type, const resample_kernels::WindowGrid& grid, const PlaneView& in0,
                     const PlaneView* in1, const PlaneView& out0, const PlaneView* out1)
{
    using namespace resample_kernels;
    const T* input = static_cast<const T*>(in0.pixels);
    T* output = static_cast<T*>(out0.pixels);
    switch (type) {
    case RSP_Average:
        Resample(grid, in0.mask, out0.mask, Average<T>{input, output});
        break;
    case RSP_Minimum:
        Resample(grid, in0.mask, out0.mask, Minimum<T>{input, output});
        break;
    case RSP_Maximum:
        Resample(grid, in0.mask, out0.mask, Maximum<T>{input, output});
        break;
    default:
        Resample(grid, in0.mask, out0.mask,
                 VectorMean<T>{input, static_cast<const T*>(in1->pixels), output, static_cast<T*>(out1->pixels)});
        std::memcpy(out1->mask, out0.mask, out0.MaskBytes());
        break;
    }
    return S_OK;
}

// The grid of the width x height block at topLeft of the raster being read. A raster that answers
// no extent or cell size leaves no grid to gather windows on: the missing object's debug line and
// E_POINTER.
RasterGrid ReadRequestedGrid(IRasterProps* props, IPnt* topLeft, LONG width, LONG height)
{
    const RasterGrid whole = RequiredGrid(props);
    double column = 0.0, row = 0.0;
    ThrowIfFailed(topLeft->QueryCoords(&column, &row));
    return whole.Block(column, row, width, height);
}

}  // namespace

rstResamplingTypes ResamplingType(rstResamplingTypes type)
{
    return static_cast<ULONG>(type - RSP_Average) < 4 ? RSP_NearestNeighbor : type;
}

ResampleFunction::ResampleFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{}) {}

HRESULT ResampleFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&]() -> HRESULT {
        ComPtr<IResampleFunctionArguments> typed = QueryOptional<IResampleFunctionArguments>(arguments);
        ComPtr<IUnknown> input(arguments);
        if (typed) {
            input.Reset();
            typed->get_Raster(input.Put());
        }
        ComPtr<IRaster> raster;
        BasicFunction::Open(input.Get(), raster.Put());
        if (!raster)
            return E_INVALIDARG;
        // An output cell size that is no positive number is refused before anything changes: the
        // output description would derive no finite width or height from it.
        ComPtr<IPnt> outputCell;
        if (typed) {
            typed->get_OutputCellsize(outputCell.Put());
            double x = 0.0, y = 0.0;
            if (outputCell && (FAILED(outputCell->QueryCoords(&x, &y)) || !IsPositive(x) || !IsPositive(y)))
                return E_INVALIDARG;
        }
        m_helper->put_Resampling(VARIANT_TRUE);
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        m_helper->put_ReferenceProperties(c_referenceProperties);
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;

        LONG hint = c_defaultHint;
        if (typed && FAILED(hr = HintOf(arguments, &hint)))
            return hr;
        ComPtr<IRaster> helperRaster;
        ComPtr<IRasterInfo> info;
        m_helper->get_Raster(helperRaster.Put());
        m_helper->get_RasterInfo(info.Put());
        ComPtr<IRasterResamplingControl> control;
        ComPtr<IRasterInfo2> info2;
        if (FAILED(hr = RequireInterface(helperRaster.Get(), &control)) ||
            FAILED(hr = RequireInterface(info.Get(), &info2)))
            return hr;
        control->put_ResamplingHint(hint);

        ThrowIfFailed(info->get_PixelType(&m_workingType));
        ComPtr<IEnvelope> extent;
        ThrowIfFailed(info->get_Extent(extent.Put()));
        m_inputExtent = CopiedEnvelope(extent.Get());
        info->put_FirstPyramidLevel(1);
        info->put_MaximumPyramidLevel(0);
        info2->putref_LODInfos(nullptr);

        if (typed) {
            if (FAILED(hr = TakeInputCellSize(typed.Get(), info.Get())))
                return hr;
            if (outputCell)
                ThrowIfFailed(info->put_CellSize(outputCell.Get()));
            typed->get_ResamplingType(&m_type);
        }
        helperRaster->put_ResampleMethod(ResamplingType(m_type));
        // Bound, the function is valid, although its own rules would leave the flag as it was: a
        // function bound that called itself invalid would turn its callers away from its pixels.
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT ResampleFunction::TakeInputCellSize(IResampleFunctionArguments* arguments, IRasterInfo* info)
{
    ComPtr<IPnt> given;
    arguments->get_InputCellsize(given.Put());
    double x = 0.0, y = 0.0;
    if (given)
        given->QueryCoords(&x, &y);
    if (!IsPositive(x) || !IsPositive(y)) {
        ComPtr<IPnt> own;
        info->get_CellSize(own.Put());
        if (FAILED(PointCoords(own.Get(), &x, &y)))
            return E_FAIL;
    }
    if (!IsPositive(x) || !IsPositive(y))
        return E_FAIL;
    m_inputCellX = x;
    m_inputCellY = y;
    return S_OK;
}

HRESULT ResampleFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (ResamplingType(m_type) == m_type)
        return BasicFunction::Read(topLeft, raster, block);
    // Without the raster being read there is no grid to gather windows on: E_FAIL, whether bound
    // or not.
    const ReadStart start{.unbound = raster ? E_PENDING : E_FAIL};
    return GuardedRead(topLeft, raster, block, raster && m_helper, start,
                       [&] { return ReadWindows(topLeft, raster, block); });
}

HRESULT ResampleFunction::ReadWindows(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    ComPtr<IPixelBlock3> requested;
    BlockShape shape;
    ThrowIfFailed(RequireInterface(block, &requested));
    ThrowIfFailed(GetBlockShape(requested.Get(), &shape));
    if (m_type == RSP_VectorAverage && shape.planes != 2)
        return E_FAIL;
    ComPtr<IPixelBlock> working(block);
    // The statistics write every plane in the working type: a caller's block with a later plane of
    // another type would have it written past its end. Such a block is served through a working
    // block too, each plane converted into its own type.
    if (shape.type != m_workingType || PlanesOfFirstType(requested.Get(), shape.planes) != S_OK)
        ThrowIfFailed(CreatePixelBlock(shape.width, shape.height, shape.planes, &working));

    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    ComPtr<ISpatialReference> reference;
    props->get_SpatialReference(reference.Put());
    const RasterGrid cells = ReadRequestedGrid(props.Get(), topLeft, shape.width, shape.height);
    const double left = cells.extent.XMin, top = cells.extent.YMax;
    const double right = cells.extent.XMax, bottom = cells.extent.YMin;

    double icx = m_inputCellX, icy = m_inputCellY;
    ComPtr<ISpatialReference> inputReference;
    if (m_inputExtent)
        m_inputExtent->get_SpatialReference(inputReference.Put());
    ThrowIfFailed(ProjectCellSize(icx, icy, inputReference.Get(), reference.Get(), m_inputExtent.Get()));
    const double columnsExact = (right - left) / icx + 0.8, rowsExact = (top - bottom) / icy + 0.8;
    if (!(columnsExact >= 1.0 && rowsExact >= 1.0 && columnsExact * rowsExact <= c_maxInputCells))
        return E_FAIL;
    const auto columns = static_cast<LONG>(columnsExact), rows = static_cast<LONG>(rowsExact);

    ComPtr<IPixelBlock> input;
    ThrowIfFailed(CreatePixelBlock(columns, rows, shape.planes, &input));
    ComPtr<IRaster> view;
    ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, nullptr, view.Put()));
    ComPtr<IRasterProps> viewProps;
    ThrowIfFailed(RequireInterface(view.Get(), &viewProps));
    ComPtr<IEnvelope> window;
    ThrowIfFailed(CreateObject(CLSID_Envelope, &window));
    ThrowIfFailed(window->PutCoords(left, bottom, right, top));
    viewProps->put_SpatialReference(reference.Get());
    viewProps->put_Width(columns);
    viewProps->put_Height(rows);
    viewProps->put_Extent(window.Get());
    ComPtr<IPnt> origin;
    ThrowIfFailed(CreateObject(CLSID_Pnt, &origin));
    HRESULT hr = view->Read(origin.Get(), input.Get());
    if (FAILED(hr))
        return hr;

    ComPtr<IPixelBlock3> input3, working3;
    ThrowIfFailed(RequireInterface(input.Get(), &input3));
    ThrowIfFailed(RequireInterface(working.Get(), &working3));
    if (FAILED(hr = Resample(input3.Get(), working3.Get())))
        return hr;
    return working.Get() == block ? S_OK : Convert(working3.Get(), requested.Get());
}

HRESULT ResampleFunction::CreatePixelBlock(LONG width, LONG height, LONG planes, ComPtr<IPixelBlock>* block) const
{
    ComPtr<IPixelBlockImpl> made;
    HRESULT hr = CreateObject(CLSID_PixelBlock, &made);
    if (FAILED(hr))
        return hr;
    if (FAILED(made->Init(planes, width, height, m_workingType)))
        return E_FAIL;
    return made.As(block);
}

HRESULT ResampleFunction::Resample(IPixelBlock3* input, IPixelBlock3* output) const
{
    BlockShape in, out;
    ThrowIfFailed(GetBlockShape(input, &in));
    ThrowIfFailed(GetBlockShape(output, &out));
    const resample_kernels::WindowGrid grid{in.width, in.height, out.width, out.height};
    for (LONG k = 0; k < out.planes; ++k) {
        PlaneView in0, out0, in1, out1;
        ThrowIfFailed(GetPlaneView(input, k, &in0));
        ThrowIfFailed(GetPlaneView(output, k, &out0));
        std::memset(out0.mask, 0xFF, out0.MaskBytes());
        const bool pair = m_type == RSP_VectorAverage;
        if (pair) {
            if (++k >= out.planes)
                return E_FAIL;
            ThrowIfFailed(GetPlaneView(input, k, &in1));
            ThrowIfFailed(GetPlaneView(output, k, &out1));
        }
        const HRESULT hr = VisitRealPixelType(ElementType(m_workingType), [&](auto tag) {
            using T = typename decltype(tag)::Value;
            return RunStatistic<T>(m_type, grid, in0, pair ? &in1 : nullptr, out0, pair ? &out1 : nullptr);
        });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// ---- ResampleFunctionArguments --------------------------------------------------------------------

HRESULT ResampleFunctionArguments::get_ResamplingType(rstResamplingTypes* type)
{
    if (!type)
        return E_POINTER;
    return GetNumber(c_resamplingType, type) == S_OK ? S_OK : S_FALSE;
}

