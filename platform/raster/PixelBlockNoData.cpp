#include "platform/raster/PixelBlockNoData.h"

#include "interfaces/dataset.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// The NoData of each of planeCount planes, as real numbers; no value where there is none.
HRESULT PlaneNoData(const VARIANT& noData, LONG planeCount, std::vector<std::optional<double>>* values)
{
    values->assign(static_cast<size_t>(std::max(planeCount, LONG{0})), std::nullopt);
    if (noData.vt == VT_EMPTY)
        return S_OK;
    const bool perPlane = (noData.vt & VT_ARRAY) != 0;
    for (LONG p = 0; p < planeCount; ++p) {
        VARIANT element, number;
        VariantInit(&element);
        VariantInit(&number);
        if (perPlane) {
            HRESULT hr = GetSafeArrayElement(noData, p, &element);
            if (hr == DISP_E_BADINDEX)
                break;
            if (FAILED(hr))
                return E_INVALIDARG;
        }
        HRESULT hr = VariantChangeType(&number, perPlane ? &element : &noData, 0, VT_R8);
        VariantClear(&element);
        if (FAILED(hr))
            return E_INVALIDARG;
        (*values)[static_cast<size_t>(p)] = number.dblVal;
    }
    return S_OK;
}

template <class Tag>
void FillPlane(const PlaneView& plane, double value)
{
    auto* pixels = static_cast<typename Tag::Value*>(plane.pixels);
    const auto stored = StorePixel<Tag>(value);
    if constexpr (Tag::isComplex) {
        for (size_t i = 0; i < plane.PixelCount(); ++i) {
            pixels[2 * i] = stored;
            pixels[2 * i + 1] = 0;
        }
    } else {
        std::fill_n(pixels, plane.PixelCount(), stored);
    }
}

void InvalidateAll(const PlaneView& plane)
{
    const size_t pixels = plane.PixelCount();
    std::memset(plane.mask, 0, pixels / 8);
    if (const unsigned spare = pixels % 8)
        plane.mask[pixels / 8] = static_cast<BYTE>(0xFFu >> spare);
}

// The value of Tag's type that NoData stands for; none when no pixel of the type can hold it.
template <class Tag>
std::optional<typename Tag::Value> MatchValue(double noData)
{
    if constexpr (Tag::isInteger) {
        if (!(noData >= Tag::lowest && noData <= Tag::highest) || std::trunc(noData) != noData)
            return std::nullopt;
        return static_cast<typename Tag::Value>(noData);
    } else {
        if (std::isfinite(noData) && (noData < Tag::lowest || noData > Tag::highest))
            return std::nullopt;
        return static_cast<typename Tag::Value>(noData);
    }
}

// Clears the mask bit of every pixel whose (real) value equals match (or is NaN, for a NaN
// match). A chunk is first only counted, a sweep the compiler vectorises without packing
// anything; chunks without a hit (nearly all) leave the mask alone, the others are compared into a
// byte per pixel, and only the runs of eight pixels with a hit are packed into their mask byte.
template <class Tag, bool MatchNaN>
TOVI_KERNEL_TARGETS void MaskPlane(const PlaneView& plane, typename Tag::Value match)
{
    constexpr size_t chunk = 256;
    const auto* pixels = static_cast<const typename Tag::Value*>(plane.pixels);
    const size_t pixelCount = plane.PixelCount();
    BYTE kept[chunk];
    for (size_t first = 0; first < pixelCount; first += chunk) {
        const size_t count = std::min(chunk, pixelCount - first);
        const auto* values = pixels + first * Tag::components;
        size_t hits = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto value = values[i * Tag::components];
            hits += MatchNaN ? value != value : value == match;
        }
        if (!hits)
            continue;
        for (size_t i = 0; i < count; ++i) {
            const auto value = values[i * Tag::components];
            kept[i] = (MatchNaN ? value != value : value == match) ? 0 : 0xFF;
        }
        std::fill(kept + count, kept + chunk, BYTE{0xFF});  // the spare bits of the last byte
        for (size_t i = 0; i < count; i += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, kept + i, sizeof eight);
            if (eight != ~std::uint64_t{0})
                plane.mask[(first + i) / 8] &= PackEightCells(kept + i);
        }
    }
}

// A plane whose pixels are only read and whose mask is written: a block that shares stored
// values keeps sharing them.
HRESULT MarkingView(IPixelBlock3* block, LONG plane, PlaneView* view)
{
    auto shared = QueryTo<ISharedPixelBlock>(block);
    if (!shared)
        return GetPlaneView(block, plane, view);
    BlockShape shape;
    const void* pixels = nullptr;
    size_t count = 0;
    HRESULT hr = GetBlockShape(block, &shape);
    if (SUCCEEDED(hr))
        hr = block->get_PixelType(plane, &view->type);
    if (SUCCEEDED(hr))
        hr = shared->QueryReadOnlyPlane(plane, &pixels, nullptr);
    if (SUCCEEDED(hr))
        hr = GetPlaneMask(block, plane, &view->mask, &count);
    if (FAILED(hr))
        return hr;
    view->pixels = const_cast<void*>(pixels);
    view->width = shape.width;
    view->height = shape.height;
    return S_OK;
}

// Reaches the planes chosen by the band map (all planes for NULL) and their NoData; the pixels
// are written only when fill says so.
HRESULT PreparePlanes(IPixelBlock3* block, const VARIANT& noData, const LONG* bandMap, LONG count, bool fill,
                      std::vector<std::pair<PlaneView, std::optional<double>>>* planes)
{
    BlockShape shape;
    HRESULT hr = GetBlockShape(block, &shape);
    if (FAILED(hr))
        return hr;
    if (count < 0)
        count = shape.planes;
    if (count > shape.planes)
        return E_INVALIDARG;
    std::vector<std::optional<double>> values;
    if (FAILED(hr = PlaneNoData(noData, count, &values)))
        return hr;
    for (LONG j = 0; j < count; ++j) {
        if (bandMap && bandMap[j] < 0)
            continue;
        PlaneView view;
        if (FAILED(hr = fill ? GetPlaneView(block, j, &view) : MarkingView(block, j, &view)))
            return hr;
        planes->emplace_back(view, values[static_cast<size_t>(j)]);
    }
    return S_OK;
}

}  // namespace

HRESULT Clear(IPixelBlock3* block, const VARIANT& noData)
{
    if (!block)
        return E_POINTER;
    return GuardedCall([&] {
        std::vector<std::pair<PlaneView, std::optional<double>>> planes;
        ThrowIfFailed(PreparePlanes(block, noData, nullptr, -1, true, &planes));
        for (const auto& entry : planes) {
            const PlaneView& plane = entry.first;
            const std::optional<double>& value = entry.second;
            VisitPixelType(plane.type, [&](auto tag) {
                FillPlane<decltype(tag)>(plane, value.value_or(0.0));
                return S_OK;
            });
            InvalidateAll(plane);
        }
        return S_OK;
    });
}

HRESULT Mask(const VARIANT& noData, const LONG* bandMap, LONG count, IPixelBlock3* block)
{
    if (!block)
        return E_POINTER;
    if (count < 0)
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::vector<std::pair<PlaneView, std::optional<double>>> planes;
        ThrowIfFailed(PreparePlanes(block, noData, bandMap, count, false, &planes));
        for (const auto& entry : planes) {
            const PlaneView& plane = entry.first;
            const std::optional<double>& value = entry.second;
            if (!value)
                continue;
            VisitPixelType(plane.type, [&](auto tag) {
                using Tag = decltype(tag);
                if (const auto match = MatchValue<Tag>(*value)) {
                    if (*match != *match)
                        MaskPlane<Tag, true>(plane, *match);
                    else
                        MaskPlane<Tag, false>(plane, *match);
                }
                return S_OK;
            });
        }
        return S_OK;
    });
}

HRESULT Mask(const VARIANT& noData, IPixelBlock3* block)
{
    if (!block)
        return E_POINTER;
    LONG planes = 0;
    if (HRESULT hr = block->get_Planes(&planes); FAILED(hr))
        return hr;
    return Mask(noData, nullptr, planes, block);
}

namespace {

// The one dataset behind every band of raster, NULL when there are none or several.
ComPtr<IUnknown> SoleDataset(IRasterBandCollection* bands)
{
    LONG count = 0;
    if (FAILED(bands->get_Count(&count)))
        return nullptr;
    ComPtr<IUnknown> sole;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRasterBand> band;
        ComPtr<IRasterDataset> dataset;
        if (FAILED(bands->Item(i, band.Put())) || !band || FAILED(band->get_RasterDataset(dataset.Put())))
            return nullptr;
        ComPtr<IUnknown> identity = QueryTo<IUnknown>(dataset.Get());
        if (!identity || (sole && sole.Get() != identity.Get()))
            return nullptr;
        sole = identity;
    }
    return sole;
}

// Whether block was read from raster as it stands: the raster's pixel type and band count, and
// no pixel filter to change values after the datasets filled it.
bool ReadAsItStands(IRaster* raster, IRasterBandCollection* bands, IPixelBlock* block)
{
    auto props = QueryTo<IRasterProps>(raster);
    auto operation = QueryTo<IPixelOperation>(raster);
    ComPtr<IPixelFilter> filter;
    if (!props || !operation || FAILED(operation->get_PixelFilter(filter.Put())) || filter)
        return false;
    rstPixelType rasterType = PT_UNKNOWN, blockType = PT_UNKNOWN;
    LONG count = 0, planes = 0;
    return SUCCEEDED(props->get_PixelType(&rasterType)) && SUCCEEDED(block->get_PixelType(0, &blockType)) &&
           SUCCEEDED(bands->get_Count(&count)) && SUCCEEDED(block->get_Planes(&planes)) &&
           rasterType == blockType && count == planes;
}

}  // namespace

HRESULT VouchedNoData(IRaster* raster, IPixelBlock* block, VARIANT* noData)
{
    if (!noData)
        return E_POINTER;
    VariantInit(noData);
    auto bands = QueryTo<IRasterBandCollection>(raster);
    if (!bands || !block || !ReadAsItStands(raster, bands.Get(), block))
        return S_FALSE;
    auto aware = QueryTo<INoDataAwareRead>(SoleDataset(bands.Get()).Get());
    Variant value;
    if (!aware || FAILED(QueryTo<IRasterProps>(raster)->get_NoDataValue(&value)) || aware->LastReadLacks(value) != S_OK)
        return S_FALSE;
    return VariantCopy(noData, &value);
}

bool IsVouchedNoData(const VARIANT& vouched, const VARIANT& asked)
{
    return vouched.vt == VT_R8 && asked.vt == VT_R8 && vouched.dblVal == asked.dblVal;
}
