#include "functions/adapters/BufferedRasterFunction.h"

#include "platform/framework/Variant.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <cstring>

namespace {

// A request within this part of a cell of the kept grid lies on it.
constexpr double c_tolerance = 1e-5;

// The input bands that reading raster through the helper selects (empty: all, in order).
HRESULT SelectionOf(IRasterFunctionHelper2* helper, IRaster* raster, ComPtr<IRaster>* input,
                    std::vector<LONG>* selection)
{
    ComPtr<ILongArray> indexes;
    const HRESULT hr = helper->CreateRaster(nullptr, raster, indexes.Put(), input->Put());
    if (FAILED(hr))
        return hr;
    selection->clear();
    LONG count = 0;
    if (hr == S_OK && indexes && SUCCEEDED(indexes->get_Count(&count)))
        for (LONG i = 0; i < count; ++i) {
            LONG index = 0;
            ThrowIfFailed(indexes->get_Element(i, &index));
            selection->push_back(index);
        }
    return S_OK;
}

// S_OK when a getter that answered got gave object; else E_POINTER after the debug line of the
// missing object (the getter's failure, or E_POINTER for a success with nothing).
template <class I>
HRESULT Given(HRESULT got, const ComPtr<I>& object)
{
    if (SUCCEEDED(got) && object)
        return S_OK;
    DebugQueryInterfaceFailed(IidOf<I>::value, FAILED(got) ? got : E_POINTER);
    return E_POINTER;
}

// The cell size and extent of raster, through its IRasterImpl; E_POINTER after the debug line of
// what is missing (the raster, its IRasterImpl, the cell size or the extent).
HRESULT FrameOf(IRaster* raster, ComPtr<IPnt>* cellSize, ComPtr<IEnvelope>* extent)
{
    ComPtr<IRasterImpl> impl;
    HRESULT hr = RequireInterface(raster, &impl);
    if (SUCCEEDED(hr))
        hr = Given(impl->get_CellSize(cellSize->Put()), *cellSize);
    if (SUCCEEDED(hr))
        hr = Given(impl->get_Extent(extent->Put()), *extent);
    return hr;
}

}  // namespace

// ---- BufferedRasterFunction ---------------------------------------------------------------------

BufferedRasterFunction::BufferedRasterFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion7, TextsOfRow{}) {}

HRESULT BufferedRasterFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IUnknown> input(arguments);
        if (auto typed = QueryTo<IBufferedRasterFunctionArguments>(arguments)) {
            input.Reset();
            typed->get_Raster(input.Put());
        }
        ComPtr<IRaster> raster;
        BasicFunction::Open(input.Get(), raster.Put());
        if (!raster)
            return E_INVALIDARG;
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        const HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr)) {
            // The helper may hold the refused input: neither the block kept from the input before
            // nor reads through the helper are this binding's, so nothing is bound.
            m_valid = 0;
            m_arguments.Reset();
            m_input.Reset();
            Update();
            return hr;
        }
        // A block kept from another input would be served as this input's pixels.
        if (!IsSameObject(input.Get(), m_input.Get()))
            Update();
        m_input = input;
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT BufferedRasterFunction::CreatePixelBlock(rstPixelType pixelType, LONG width, LONG height, LONG bandCount)
{
    if (m_kept && pixelType == m_keptPixelType && width == m_keptWidth && height == m_keptHeight &&
        bandCount == m_keptBandCount)
        return S_FALSE;
    ComPtr<IPixelBlockImpl> made;
    HRESULT hr = CreateObject(CLSID_PixelBlock, &made);
    if (SUCCEEDED(hr))
        hr = made->Init(bandCount, width, height, pixelType);
    ComPtr<IPixelBlock> block;
    if (SUCCEEDED(hr))
        hr = RequireInterface(made.Get(), &block);
    if (FAILED(hr))
        return hr;
    m_keptPixelType = pixelType;
    m_keptWidth = width;
    m_keptHeight = height;
    m_keptBandCount = bandCount;
    m_kept = block;
    return S_OK;
}

bool BufferedRasterFunction::Serves(const Rectangle& request, double cellX, double cellY, rstPixelType type,
                                    LONG bands, const std::vector<LONG>& selection, LONG* column, LONG* row) const
{
    if (!m_kept || type != m_keptPixelType || bands != m_keptBandCount || selection != m_keptSelection)
        return false;
    if (!(std::fabs(m_keptCellX / cellX - 1) <= c_tolerance && std::fabs(m_keptCellY / cellY - 1) <= c_tolerance))
        return false;
    if (!((m_keptExtent.xmin - request.xmin) / cellX <= c_tolerance &&
          (m_keptExtent.ymin - request.ymin) / cellY <= c_tolerance &&
          (request.xmax - m_keptExtent.xmax) / cellX <= c_tolerance &&
          (request.ymax - m_keptExtent.ymax) / cellY <= c_tolerance))
        return false;
    const double dx = (request.xmin - m_keptExtent.xmin) / cellX;
    const double dy = (m_keptExtent.ymax - request.ymax) / cellY;
    const double n = std::floor(dx + 0.5), m = std::floor(dy + 0.5);
    if (!(std::fabs(dx - n) <= c_tolerance && std::fabs(dy - m) <= c_tolerance))
        return false;
    *column = static_cast<LONG>(n);
    *row = static_cast<LONG>(m);
    return true;
}

HRESULT BufferedRasterFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    m_servedNoData.Clear();
    return GuardedRead(topLeft, raster, block, m_helper && m_valid, {}, [&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        ThrowIfFailed(RequireInterface(block, &output));
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        ComPtr<IPnt> cellSize;
        ComPtr<IEnvelope> extent;
        ThrowIfFailed(FrameOf(raster, &cellSize, &extent));
        double cx = 0, cy = 0, xmin = 0, ymin = 0, xmax = 0, ymax = 0, column = 0, row = 0;
        ThrowIfFailed(cellSize->QueryCoords(&cx, &cy));
        ThrowIfFailed(extent->QueryCoords(&xmin, &ymin, &xmax, &ymax));
        ThrowIfFailed(topLeft->QueryCoords(&column, &row));
        Rectangle request;
        request.xmin = xmin + column * cx;
        request.ymax = ymax - row * cy;
        request.xmax = request.xmin + shape.width * cx;
        request.ymin = request.ymax - shape.height * cy;

        ComPtr<IRaster> input;
        std::vector<LONG> selection;
        ThrowIfFailed(SelectionOf(m_helper.Get(), raster, &input, &selection));
        LONG n = 0, m = 0;
        if (!Serves(request, cx, cy, shape.type, shape.planes, selection, &n, &m)) {
            // Nothing is served from the block while it is being refilled: a failed fill leaves
            // it half overwritten. A block lent to readers stays as they saw it: a new one is
            // filled.
            m_keptCellX = m_keptCellY = 0;
            m_keptNoData.Clear();
            if (m_lent)
                m_kept = nullptr;
            m_lent = false;
            ThrowIfFailed(CreatePixelBlock(shape.type, shape.width, shape.height, shape.planes));
            const HRESULT filled = m_helper->Read(topLeft, input.Get(), raster, m_kept.Get());
            ThrowIfFailed(filled);
            // Nothing read: the block holds the rectangle before, or a new block's zeros, and none
            // of it is the input's.
            if (filled == S_FALSE)
                ThrowIfFailed(ClearValidity(Needed<IPixelBlock3>(m_kept).Get()));
            if (filled == S_OK)
                VouchedNoData(input.Get(), m_kept.Get(), &m_keptNoData);
            m_keptExtent = request;
            m_keptCellX = cx;
            m_keptCellY = cy;
            m_keptSelection = std::move(selection);
        }
        const HRESULT hr = Serve(n, m, output.Get(), shape);
        if (SUCCEEDED(hr))
            m_servedNoData = m_keptNoData;
        return hr;
    });
}

// The kept block's window at (column, row) into block: a block of the kept one's size that
// accepts shared planes takes its values without a copy, and a copy of its masks.
HRESULT BufferedRasterFunction::Serve(LONG column, LONG row, IPixelBlock3* block, const BlockShape& shape)
{
    auto sharing = QueryTo<ISharedPixelBlock>(block);
    auto kept = m_kept.As<ISharedPixelBlock>();
    VARIANT_BOOL accepts = VARIANT_FALSE;
    if (column != 0 || row != 0 || shape.width != m_keptWidth || shape.height != m_keptHeight || !sharing ||
        !kept || FAILED(sharing->get_AcceptsSharedPlanes(&accepts)) || !accepts)
        return Subset(column, row, m_kept.Get(), block);
    for (LONG p = 0; p < shape.planes; ++p) {
        const void* pixels = nullptr;
        const BYTE* mask = nullptr;
        BYTE* target = nullptr;
        size_t count = 0;
        ThrowIfFailed(kept->QueryReadOnlyPlane(p, &pixels, &mask));
        ThrowIfFailed(GetPlaneMask(block, p, &target, &count));
        std::memcpy(target, mask, (count + 7) / 8);
        ThrowIfFailed(sharing->SharePlane(p, pixels, m_kept.Get()));
    }
    m_lent = true;
    return S_OK;
}

HRESULT BufferedRasterFunction::Update()
{
    m_keptCellX = m_keptCellY = 0;
    m_kept = nullptr;
    m_lent = false;
    m_keptNoData.Clear();
    m_servedNoData.Clear();
    return S_OK;
}

HRESULT BufferedRasterFunction::LastReadLacks(const VARIANT& noData)
{
    return IsVouchedNoData(m_servedNoData, noData) ? S_OK : S_FALSE;
}
