// Reading pixel blocks through a function raster dataset: every block is computed by the bound
// function when it is read. A raster holding the dataset's bands in order is filled by the
// function directly; any other selection or order is computed into a block of all the dataset's
// bands first, whose planes are then handed to the caller's planes.
#include "dataset/FunctionRasterBand.h"
#include "dataset/FunctionRasterDataset.h"

#include "interfaces/adapters.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelConvert.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterStatusHelper.h"
#include "platform/raster/RasterWorkspace.h"
#include "runtime/CreateObject.h"
#include "runtime/LocalArray.h"
#include "runtime/RequireInterface.h"

#include <algorithm>

HRESULT FunctionRasterDataset::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!m_function)
        return E_FAIL;
    // A user who cancelled a long read stops it here, at the next block, before any input is read.
    if (RasterStatusHelper().IsCancelled())
        return Error(RASTER_E_READ_CANCELLED);
    // The corner goes to the function as it comes: a function that needs one refuses NULL itself.
    if (!raster || !block)
        return E_POINTER;
    m_markedNoData.Clear();
    return WalkChain(ChainVisit::Kind::ReadPixels, [&] {
        return GuardedCall([&] {
            ComPtr<IRasterBandCollection> bands;
            ThrowIfFailed(RequireInterface(raster, &bands));
            LONG count = 0;
            ThrowIfFailed(bands->get_Count(&count));
            count = std::max<LONG>(count, 0);
            // Few rasters hold more than eight bands: their map stays off the heap.
            LocalArray<LONG, 8> map(count, true);
            LONG remapCount = 0;
            ThrowIfFailed(MapBands(bands.Get(), count, map.Data(), &remapCount));
            const bool direct = remapCount == 0 && !m_pixelConverter;
            HRESULT hr = direct ? m_function->Read(topLeft, raster, block)
                                : ReadIndirect(topLeft, raster, block, map.Data(), count);
            ThrowIfFailed(hr);
            ThrowIfFailed(MarkNoData(raster, block, map.Data(), count, direct));
            return S_OK;
        });
    });
}

// Entry i names the dataset band that the caller's band i stands for (-1: a band of another
// dataset). The remap count is 0 when the caller holds exactly the dataset's bands in order.
HRESULT FunctionRasterDataset::MapBands(IRasterBandCollection* bands, LONG count, LONG* map, LONG* remapCount)
{
    // A dataset whose binding failed keeps its function but has no output to read.
    if (!m_outputInfo) {
        DebugQueryInterfaceFailed(IID_IRasterInfo, E_POINTER);
        return E_POINTER;
    }
    *remapCount = 0;
    bool allOwn = true;
    for (LONG i = 0; i < count; ++i) {
        map[i] = -1;
        ComPtr<IRasterBand> band;
        ComPtr<IRasterDataset> owner;
        if (FAILED(bands->Item(i, band.Put())) || !band || FAILED(band->get_RasterDataset(owner.Put())) ||
            QueryTo<IUnknown>(owner.Get()).Get() != Identity()) {
            allOwn = false;
            ++*remapCount;
            continue;
        }
        // A band of this dataset is one of its own function bands: one that is not, or cannot
        // tell its index, is no band this read can fill.
        ComPtr<IFunctionRasterBand> functionBand;
        if (const HRESULT hr = RequireInterface(band.Get(), &functionBand); FAILED(hr))
            return hr;
        if (const HRESULT hr = functionBand->get_BandIndex(&map[i]); FAILED(hr))
            return hr;
        if (map[i] != i)
            ++*remapCount;
    }
    // A function that selects bands itself reads a raster of some of this dataset's bands
    // directly. A raster that also holds bands of other datasets is read through the full raster:
    // read directly, the function would write its own bands into the planes of the others.
    VARIANT_BOOL selectsBands = VARIANT_FALSE;
    m_outputInfo->get_SupportBandSelection(&selectsBands);
    if (selectsBands == VARIANT_TRUE && allOwn) {
        for (LONG i = 0; i < count; ++i)
            map[i] = i;
        *remapCount = 0;
        return S_OK;
    }
    if (count != static_cast<LONG>(m_bands.size()))
        ++*remapCount;
    return S_OK;
}

// The function computes every band of the dataset on the caller's frame; the caller's planes
// receive the bands they name, and planes of other datasets' bands are left as they are.
HRESULT FunctionRasterDataset::ReadIndirect(IPnt* topLeft, IRaster* raster, IPixelBlock* block, const LONG* map,
                                            LONG count)
{
    LONG width = 0, height = 0;
    rstPixelType requested = PT_UNKNOWN;
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    ThrowIfFailed(block->get_PixelType(0, &requested));
    ComPtr<IPixelBlock> internal;
    ThrowIfFailed(CreatePixelBlock(width, height, requested, internal.Put()));
    ComPtr<IRaster> full;
    ThrowIfFailed(CreateFullRaster(full.Put()));
    ComPtr<IRasterImpl> impl;
    ThrowIfFailed(RequireInterface(full.Get(), &impl));
    ThrowIfFailed(impl->Init(raster));
    // Packed colours blended by a resampler would mix their channels.
    if (m_pixelConverter.As<IRGB32PixelConverter>())
        ThrowIfFailed(full->put_ResampleMethod(RSP_NearestNeighbor));
    ThrowIfFailed(m_function->Read(topLeft, full.Get(), internal.Get()));
    return FillCallerBlock(internal.Get(), block, map, count);
}

// The pixel converter turns the dataset's pixels into another pixel type asked for; where it
// declines, or the types agree, each caller plane takes the band it names as it stands.
HRESULT FunctionRasterDataset::FillCallerBlock(IPixelBlock* internal, IPixelBlock* block, const LONG* map,
                                               LONG count)
{
    rstPixelType requested = PT_UNKNOWN;
    ThrowIfFailed(block->get_PixelType(0, &requested));
    ComPtr<IPixelBlock3> source;
    ThrowIfFailed(RequireInterface(internal, &source));
    ComPtr<IPixelBlock3> target;
    if (const HRESULT hr = RequireInterface(block, &target); FAILED(hr))
        return hr;
    if (m_pixelConverter && m_pixelType != requested && m_pixelConverter->Convert(source.Get(), target.Get()) == S_OK)
        return S_OK;
    return Convert(source.Get(), map, count, target.Get());
}

// A function that masks its output itself (IRasterFunction3) may decline the marking of NoData.
bool FunctionRasterDataset::FunctionAppliesMask() const
{
    auto masking = m_function.As<IRasterFunction3>();
    VARIANT_BOOL apply = VARIANT_FALSE;
    return !masking || (masking->get_ApplyMask(&apply) == S_OK && apply != VARIANT_FALSE);
}

// Pixels holding the caller's NoData become invalid in the planes this dataset filled; a block
// the function filled itself is spared the sweep when the function vouches that it holds none.
HRESULT FunctionRasterDataset::MarkNoData(IRaster* raster, IPixelBlock* block, const LONG* map, LONG count,
                                          bool filledByFunction)
{
    if (!FunctionAppliesMask())
        return S_OK;
    ComPtr<IRasterProps> props;
    if (const HRESULT hr = RequireInterface(raster, &props); FAILED(hr))
        return hr;
    Variant noData;
    if (FAILED(props->get_NoDataValue(&noData)) || noData.vt == VT_EMPTY)
        return S_OK;
    if (!filledByFunction || !FunctionLacks(noData)) {
        ComPtr<IPixelBlock3> target;
        if (const HRESULT hr = RequireInterface(block, &target); FAILED(hr))
            return hr;
        const HRESULT hr = Mask(noData, map, count, target.Get());
        if (FAILED(hr))
            return hr;
    }
    if (filledByFunction)
        m_markedNoData = noData;
    return S_OK;
}

HRESULT FunctionRasterDataset::LastReadLacks(const VARIANT& noData)
{
    return IsVouchedNoData(m_markedNoData, noData) ? S_OK : S_FALSE;
}

// Whether the function, looked for through the templates that hold it, says that the block its
// last read filled holds no pixel equal to noData.
bool FunctionRasterDataset::FunctionLacks(const VARIANT& noData) const
{
    constexpr int c_depth = 16;
    ComPtr<IRasterFunction> function = m_function;
    for (int depth = 0; depth < c_depth && function; ++depth) {
        if (auto aware = function.As<INoDataAwareRead>())
            return aware->LastReadLacks(noData) == S_OK;
        auto holder = function.As<IRasterFunctionTemplate>();
        ComPtr<IRasterFunction> inner;
        if (!holder || FAILED(holder->get_Function(inner.Put())))
            return false;
        function = inner;
    }
    return false;
}

HRESULT FunctionRasterDataset::Write(IPnt*, IPixelBlock*)
{
    return E_NOTIMPL;
}

// The dataset computes its pixels on the frame a raster asks for, so every level reads as the
// full resolution does. Through the controlling unknown: an aggregating object's Read is the one
// used.
HRESULT FunctionRasterDataset::ReadPyramid(IPnt* topLeft, LONG, IRaster* raster, IPixelBlock* block)
{
    auto reader = QueryTo<IRasterDataset3>(Identity());
    return reader ? reader->Read(topLeft, raster, block) : E_NOINTERFACE;
}

// ---- IRawBlocks -----------------------------------------------------------------------------

HRESULT FunctionRasterDataset::CreatePixelBlock(LONG width, LONG height, rstPixelType pixelType, IPixelBlock** block)
{
    if (!block)
        return E_POINTER;
    *block = nullptr;
    ComPtr<IPixelBlockImpl> made;
    HRESULT hr = CreateObject(CLSID_PixelBlock, &made);
    if (SUCCEEDED(hr))
        hr = made->Init(m_bandCount, width, height, pixelType);
    if (SUCCEEDED(hr))
        made->Reset();
    return SUCCEEDED(hr) ? made->QueryInterface(IID_IPixelBlock, reinterpret_cast<void**>(block)) : hr;
}

HRESULT FunctionRasterDataset::get_PixelConverter(IPixelConverter** converter)
{
    if (!converter)
        return E_POINTER;
    m_pixelConverter.CopyTo(converter);
    return S_OK;
}

HRESULT FunctionRasterDataset::putref_PixelConverter(IPixelConverter* converter)
{
    m_pixelConverter = ComPtr<IPixelConverter>(converter);
    return S_OK;
}

// A block of the dataset's own block grid: the leaf function's own data where it has raw blocks,
// else computed by the function on the dataset's own frame.
HRESULT FunctionRasterDataset::ReadBlock(LONG column, LONG row, LONG level, IPixelBlock* block)
{
    if (!block)
        return E_POINTER;
    m_markedNoData.Clear();
    return WalkRawBlocks([&] {
        OpenRawDataset();
        if (const ComPtr<IRawBlocks> raw = m_rawDataset)
            return raw->ReadBlock(column, row, level, block);
        if (level != 0)
            return E_INVALIDARG;
        if (!m_function)
            return E_FAIL;
        return GuardedCall([&] {
            LONG width = 0, height = 0;
            ThrowIfFailed(block->get_Width(&width));
            ThrowIfFailed(block->get_Height(&height));
            ComPtr<IPnt> topLeft;
            ThrowIfFailed(CreateObject(CLSID_Pnt, &topLeft));
            ThrowIfFailed(topLeft->SetCoords(static_cast<double>(column) * width, static_cast<double>(row) * height));
            return m_function->Read(topLeft.Get(), nullptr, block);
        });
    });
}

// The function's output is never written; a leaf function's own data may be.
HRESULT FunctionRasterDataset::WriteBlock(LONG column, LONG row, LONG level, IPixelBlock* block)
{
    return WalkRawBlocks([&] {
        OpenRawDataset();
        const ComPtr<IRawBlocks> raw = m_rawDataset;
        return raw ? raw->WriteBlock(column, row, level, block) : E_NOTIMPL;
    });
}

HRESULT FunctionRasterDataset::WalkRawBlocks(const std::function<HRESULT()>& walk)
{
    const HRESULT hr = WalkChain(ChainVisit::Kind::RawBlocks, walk);
    if (hr == TOVI_E_CHAIN_LEADS_BACK)
        m_rawDataset = nullptr;
    return hr;
}

HRESULT FunctionRasterDataset::OpenRawDataset()
{
    if (m_rawDataset || !m_function || !m_function.As<ILeafRasterFunction>())
        return S_OK;
    auto arguments = m_arguments.As<IRasterFunctionArguments>();
    Variant raster;
    if (!arguments || FAILED(arguments->GetValue(L"Raster", &raster)) || raster.vt != VT_UNKNOWN || !raster.punkVal)
        return S_OK;
    m_rawDataset = QueryTo<IRawBlocks>(raster.punkVal);
    auto name = QueryTo<IName>(raster.punkVal);
    ComPtr<IUnknown> opened;
    if (!m_rawDataset && name && SUCCEEDED(OpenDataset(name.Get(), opened.Put())) && opened)
        m_rawDataset = opened.As<IRawBlocks>();
    return S_OK;
}
