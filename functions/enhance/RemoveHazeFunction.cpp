#include "functions/enhance/RemoveHazeFunction.h"

#include "functions/enhance/HazeKernels.h"
#include "functions/pansharpen/PanSharpenGramSchmidt.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER};

constexpr const wchar_t* c_bandKeys[3] = {L"RedBandIndex", L"GreenBandIndex", L"BlueBandIndex"};

bool IsComputedMethod(LONG method)
{
    return static_cast<ULONG>(method) <= toviRemoveHazeDarkChannelPrior;
}

ComPtr<IPixelBlock3> NewBlock(LONG planes, LONG width, LONG height, rstPixelType type)
{
    ComPtr<IPixelBlock4> block;
    ThrowIfFailed(CreateObject(CLSID_PixelBlock, &block));
    ThrowIfFailed(block->Init(planes, width, height, type));
    return block.As<IPixelBlock3>();
}

PlaneView ViewOf(IPixelBlock* block, LONG plane)
{
    ComPtr<IPixelBlock3> planes;
    ThrowIfFailed(RequireInterface(block, &planes));
    PlaneView view;
    ThrowIfFailed(GetPlaneView(planes.Get(), plane, &view));
    return view;
}

void ClearMask(IPixelBlock* block)
{
    const PlaneView view = ViewOf(block, 0);
    std::memset(view.mask, 0, view.MaskBytes());
}

// The bands of a work block as the kernels see them.
template <class T>
haze::WorkPlanes<T> WorkPlanesOf(IPixelBlock* block)
{
    const PlaneView first = ViewOf(block, 0);
    haze::WorkPlanes<T> planes{first.width, first.height, {}, first.mask};
    LONG count = 0;
    ThrowIfFailed(block->get_Planes(&count));
    for (LONG b = 0; b < count; ++b)
        planes.bands.push_back(static_cast<T*>(ViewOf(block, b).pixels));
    return planes;
}

// A grown side as a 32-bit count; E_INVALIDARG (thrown) beyond it.
LONG GrownSide(std::int64_t side)
{
    if (side > std::numeric_limits<LONG>::max())
        ThrowIfFailed(E_INVALIDARG);
    return static_cast<LONG>(side);
}

template <class T>
bool AnyValid(const haze::WorkPlanes<T>& planes)
{
    for (size_t n = 0; n < planes.Count(); ++n)
        if (haze::IsValid(planes.mask, n))
            return true;
    return false;
}

// Pixels that are 0 in every band leave band 0's mask.
template <class T>
void FilterNoDataPixels(IPixelBlock* block, T value)
{
    const haze::WorkPlanes<T> planes = WorkPlanesOf<T>(block);
    for (size_t n = 0; n < planes.Count(); ++n) {
        if (!haze::IsValid(planes.mask, n))
            continue;
        bool all = true;
        for (const T* band : planes.bands)
            all = all && band[n] == value;
        if (all)
            planes.mask[n >> 3] &= static_cast<BYTE>(~(0x80u >> (n & 7)));
    }
}

}  // namespace

// ---- RemoveHazeFunction ---------------------------------------------------------------------------

RemoveHazeFunction::RemoveHazeFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{}) {}

HRESULT RemoveHazeFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IRemoveHazeFunctionArguments>(arguments, [&](IRemoveHazeFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        toviRasterRemoveHazeMethod method = toviRemoveHazeTileDarkObject;
        HRESULT hr = typed->get_Method(&method);
        if (FAILED(hr))
            return hr;
        m_bindingReplaced = true;
        m_method = method;
        m_windowSize = 0;
        if (IsComputedMethod(m_method)) {
            if (FAILED(hr = typed->get_WindowSize(&m_windowSize)))
                return hr;
        }
        // The haze-free reference is opened as every raster argument is, and let go when Bind
        // ends: no method reads it, and one that does not open fails nothing.
        ComPtr<IUnknown> reference;
        typed->get_NoHazeRefRaster(reference.Put());
        ComPtr<IRaster> referenceRaster;
        BasicFunction::Open(reference.Get(), referenceRaster.Put());
        if (IsComputedMethod(m_method)) {
            // The colour bands are named by the bands' key properties.
            if (!KeyPropertiesOf(raster.Get()))
                return E_INVALIDARG;
            if (FAILED(hr = GetRGBBandIndexes(raster.Get())))
                return hr;
            // Tiles need a size; no window has a negative one. Refused after the bands, so that a
            // raster the function cannot work on is reported as such whatever its window.
            if (m_windowSize < 0 || (m_method == toviRemoveHazeTileDarkObject && m_windowSize < 1))
                return E_INVALIDARG;
        }
        return m_helper->Bind(raster.Get());
    });
}

HRESULT RemoveHazeFunction::GetRGBBandIndexes(IRaster* raster)
{
    return GuardedCall([&] {
        ComPtr<IRasterBandCollection> bands;
        ThrowIfFailed(RequireInterface(raster, &bands));
        LONG count = 0;
        ThrowIfFailed(bands->get_Count(&count));
        if (count <= 2)
            return E_NOTIMPL;
        if (!KeyPropertiesOf(raster))
            return E_INVALIDARG;
        std::array<LONG, 3> found{-1, -1, -1};
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IRasterBand> band;
            ThrowIfFailed(bands->Item(i, band.Put()));
            for (size_t k = 0; k < 3; ++k) {
                Variant value;
                if (GetBandKeyProperty(band.Get(), c_bandKeys[k], &value) == S_OK && value.vt != VT_EMPTY)
                    found[k] = i;
            }
        }
        if (found[0] >= 0 && found[1] >= 0 && found[2] >= 0) {
            m_bandIndexes = found;
            return S_OK;
        }
        const char* choice = "GetRGBBandIndexes_RGB";
        m_bandIndexes = {0, 1, 2};
        if (count == 8) {
            choice = "GetRGBBandIndexes_WV2";
            m_bandIndexes = {4, 2, 1};
        } else if (count > 3) {
            choice = "GetRGBBandIndexes_BGR";
            m_bandIndexes = {2, 1, 0};
        }
        std::printf("%s\n", choice);
        return S_OK;
    });
}

HRESULT RemoveHazeFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_valid, c_readStart, [&] {
        ComPtr<IRasterInfo> info;
        LONG inputBands = 0, outputBands = 0, width = 0, height = 0;
        rstPixelType type = PT_UNKNOWN;
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(info->get_BandCount(&inputBands));
        ThrowIfFailed(block->get_Planes(&outputBands));
        m_singleBandOutput = outputBands == 1;
        if (outputBands != inputBands && outputBands != 1)
            return E_FAIL;
        ThrowIfFailed(block->get_PixelType(0, &type));
        ThrowIfFailed(block->get_Width(&width));
        ThrowIfFailed(block->get_Height(&height));
        if (!IsComputedMethod(m_method))
            return E_NOTIMPL;
        // The dark channel prior reads the output's bands alone: one band holds no red, green and
        // blue.
        if (m_method == toviRemoveHazeDarkChannelPrior && m_singleBandOutput)
            return E_FAIL;

        // Tiles without a size, or a negative window, never reach the kernels: cutting tiles would
        // divide by zero, and a negative radius would have the filter read before the block.
        if (m_windowSize < 0 || (m_method == toviRemoveHazeTileDarkObject && m_windowSize < 1))
            return E_INVALIDARG;

        // The grown block and the output's place in it.
        const std::int64_t s = m_windowSize;
        std::int64_t grownWidth = width, grownHeight = height;
        if (m_method == toviRemoveHazeTileDarkObject && (width % s != 0 || height % s != 0)) {
            grownWidth = static_cast<std::int64_t>(std::ceil(static_cast<double>(width) / s) * s);
            grownHeight = static_cast<std::int64_t>(std::ceil(static_cast<double>(height) / s) * s);
        } else if (m_method != toviRemoveHazeTileDarkObject) {
            grownWidth += s & ~std::int64_t{1};
            grownHeight += s & ~std::int64_t{1};
        }
        const bool inPlace = m_method != toviRemoveHazeDarkChannelPrior && grownWidth == width &&
                             grownHeight == height && !m_singleBandOutput;
        grownWidth += (grownWidth - width) % 2;
        grownHeight += (grownHeight - height) % 2;
        const LONG offsetX = GrownSide((grownWidth - width) / 2), offsetY = GrownSide((grownHeight - height) / 2);
        ComPtr<IPixelBlock> read(block);
        if (!inPlace) {
            read = NewBlock(inputBands, GrownSide(grownWidth), GrownSide(grownHeight), type).As<IPixelBlock>();
            ClearMask(read.Get());
        }

        double x = 0.0, y = 0.0;
        ThrowIfFailed(topLeft->QueryCoords(&x, &y));
        ComPtr<IPnt> position;
        ThrowIfFailed(CreateObject(CLSID_Pnt, &position));
        ThrowIfFailed(position->SetCoords(x - offsetX, y - offsetY));
        HRESULT hr = m_helper->Read(position.Get(), nullptr, raster, read.Get());
        if (FAILED(hr) || FAILED(hr = IntersectAllMasks_and_FilterCertainNoDataPixels(read.Get())))
            return hr;

        LONG readWidth = 0, readHeight = 0;
        ThrowIfFailed(read->get_Width(&readWidth));
        ThrowIfFailed(read->get_Height(&readHeight));
        ComPtr<IPixelBlock> work = NewBlock(3, readWidth, readHeight, type).As<IPixelBlock>();
        ClearMask(work.Get());
        for (LONG b = 0; b < 3; ++b)
            if (FAILED(hr = CopyBand(read.Get(), m_bandIndexes[b], work.Get(), b)))
                return hr;
        if (FAILED(hr = RunMethod(work.Get())))
            return hr;
        for (LONG b = 0; b < 3; ++b)
            if (FAILED(hr = CopyBand(work.Get(), b, read.Get(), b)))
                return hr;
        if (IsSameObject(read.Get(), block))
            return S_OK;
        const PanSharpenGramSchmidt engine;
        return engine.CropBlock(read.Get(), offsetY, offsetX, block, m_singleBandOutput ? 1 : 0) ? S_OK : E_FAIL;
    });
}

HRESULT RemoveHazeFunction::RunMethod(IPixelBlock* work)
{
    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(work->get_PixelType(0, &type));
    const LONG radius = m_windowSize / 2;
    return VisitRealPixelType(type, [&](auto tag) -> HRESULT {
        using T = typename decltype(tag)::Value;
        haze::WorkPlanes<T> planes = WorkPlanesOf<T>(work);
        switch (m_method) {
        case toviRemoveHazeTileDarkObject:
            haze::SubtractDarkPixel(planes, m_windowSize, m_singleBandOutput);
            return S_OK;
        case toviRemoveHazeSlidingDarkObject:
            haze::SubtractDarkPixelSlide(planes, radius, m_singleBandOutput);
            return S_OK;
        default:
            // S_FALSE (nothing to remove) leaves the bands as they were read. A block without a
            // valid pixel (all NoData, or beyond the raster) has no light to estimate either: were
            // it a failure, no read over a NoData area would succeed.
            if constexpr (std::is_integral_v<T>) {
                if (!AnyValid(planes))
                    return S_OK;
                const HRESULT hr = haze::DarkChannelPrior(
                    planes, radius, haze::DarkChannelConstants{m_candidateFraction, m_strength, m_minimumTransmission});
                return FAILED(hr) ? hr : S_OK;
            } else
                return E_NOTIMPL;
        }
    });
}

HRESULT RemoveHazeFunction::CopyBand(IPixelBlock* source, LONG a, IPixelBlock* target, LONG b)
{
    if (!source || !target)
        return E_POINTER;
    return GuardedCall([&] {
        LONG sourceBands = 0, targetBands = 0;
        ThrowIfFailed(source->get_Planes(&sourceBands));
        ThrowIfFailed(target->get_Planes(&targetBands));
        // A plane that is not there, below zero as above the count, would be copied from or
        // into memory the block does not own.
        if (a < 0 || b < 0 || a >= sourceBands || b >= targetBands)
            return E_FAIL;
        const PlaneView from = ViewOf(source, a), to = ViewOf(target, b);
        if (from.width != to.width || from.height != to.height || from.type != to.type)
            return E_FAIL;
        // Every pixel whole, complex ones too: a byte per pixel would copy the first part of the
        // plane and leave the rest of the target as it was.
        std::memcpy(to.pixels, from.pixels, from.PixelCount() * PixelSize(from.type));
        const PlaneView fromFirst = ViewOf(source, 0);
        std::memcpy(ViewOf(target, 0).mask, fromFirst.mask, fromFirst.MaskBytes());
        if (b > 0)
            std::memcpy(to.mask, fromFirst.mask, fromFirst.MaskBytes());
        return S_OK;
    });
}

HRESULT RemoveHazeFunction::IntersectAllMasks_and_FilterCertainNoDataPixels(IPixelBlock* block)
{
    if (!block)
        return E_POINTER;
    return GuardedCall([&] {
        LONG count = 0;
        ThrowIfFailed(block->get_Planes(&count));
        const PlaneView first = ViewOf(block, 0);
        for (LONG i = 1; i < count; ++i) {
            const PlaneView band = ViewOf(block, i);
            BasicFunction::IntersectMask(first.mask, band.mask, static_cast<LONG>(first.MaskBytes()));
            if (band.type != first.type)
                return E_FAIL;
        }
        const HRESULT filtered = VisitRealPixelType(first.type, [&](auto tag) {
            using T = typename decltype(tag)::Value;
            if constexpr (std::is_integral_v<T> && sizeof(T) >= 2)
                FilterNoDataPixels<T>(block, T{0});
            return S_OK;
        });
        // Types without a filter, complex ones too, keep the intersected masks alone.
        return filtered == E_NOTIMPL ? S_OK : filtered;
    });
}
