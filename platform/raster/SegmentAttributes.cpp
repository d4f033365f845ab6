#include "platform/raster/SegmentAttributes.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const wchar_t* c_flagNames[UsedAttributes::FlagCount] = {
    L"Count", L"Mean", L"Mean2", L"StdDev2", L"Compactness", L"Rectangularity",
};

// Band counts beyond this cannot come from a raster a classifier was trained on.
constexpr LONG c_maxBandCount = 256;

bool ReadCount(IJSONObject* selection, const wchar_t* name, LONG* count)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    LONG value = 0;
    if (FAILED(selection->GetLong(name, &value, &found)) || !found)
        value = 0;
    *count = value;
    return value >= 0 && value <= c_maxBandCount;
}

}  // namespace

HRESULT UsedAttributes::ReadFromJson(IJSONObject* definition)
{
    if (!definition)
        return E_POINTER;
    ComPtr<IJSONObject> selection;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(definition->GetObject(L"SegmentAttributes", selection.Put(), &found)) || !found || !selection)
        return E_INVALIDARG;
    UsedAttributes read;
    for (int f = 0; f < FlagCount; ++f) {
        VARIANT_BOOL on = VARIANT_FALSE;
        found = VARIANT_FALSE;
        if (SUCCEEDED(selection->GetBoolean(c_flagNames[f], &on, &found)) && found)
            read.flags[f] = on ? 1 : 0;
    }
    if (!ReadCount(selection.Get(), L"BandCount", &read.bandCount) ||
        !ReadCount(selection.Get(), L"BandCount2", &read.bandCount2) || read.NumActiveCols() == 0)
        return E_INVALIDARG;
    *this = read;
    return S_OK;
}

LONG UsedAttributes::NumActiveCols() const
{
    return flags[Count] + flags[Mean] * bandCount + (flags[Mean2] + flags[StdDev2]) * bandCount2 +
           flags[Compactness] + flags[Rectangularity];
}

// ---- SegmentAttributes ---------------------------------------------------------------------------

namespace {

// The planes of a block as doubles, pixel-major per plane, with the mask of plane 0.
struct BlockValues {
    LONG width = 0;
    LONG height = 0;
    LONG planes = 0;
    std::vector<double> values;  // plane p of pixel i at p * pixels + i
    const BYTE* mask = nullptr;

    size_t Pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    double At(LONG plane, size_t i) const { return values[static_cast<size_t>(plane) * Pixels() + i]; }
    bool Valid(size_t i) const { return (mask[i >> 3] & (0x80 >> (i & 7))) != 0; }
};

HRESULT ReadBlock(IPixelBlock3* block, BlockValues* out)
{
    BlockShape shape;
    HRESULT hr = GetBlockShape(block, &shape);
    if (FAILED(hr))
        return hr;
    out->width = shape.width;
    out->height = shape.height;
    out->planes = shape.planes;
    out->values.resize(out->Pixels() * static_cast<size_t>(shape.planes));
    ComPtr<ISharedPixelBlock> shared = QueryTo<ISharedPixelBlock>(block);
    if (!shared)
        return E_NOINTERFACE;
    for (LONG p = 0; p < shape.planes; ++p) {
        const void* planePixels = nullptr;
        const BYTE* mask = nullptr;
        if (FAILED(hr = shared->QueryReadOnlyPlane(p, &planePixels, &mask)))
            return hr;
        if (p == 0)
            out->mask = mask;
        hr = VisitRealPixelType(shape.type, [&](auto tag) {
            const auto* pixels = static_cast<const typename decltype(tag)::Value*>(planePixels);
            std::copy(pixels, pixels + out->Pixels(), out->values.begin() + static_cast<ptrdiff_t>(p * out->Pixels()));
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

LONG Root(std::vector<LONG>& parent, LONG i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

void Join(std::vector<LONG>& parent, LONG a, LONG b)
{
    a = Root(parent, a);
    b = Root(parent, b);
    // The lower pixel stays the root, so that a region's root is its first pixel.
    if (a != b)
        parent[std::max(a, b)] = std::min(a, b);
}

bool SameValues(const BlockValues& block, size_t a, size_t b)
{
    for (LONG p = 0; p < block.planes; ++p)
        if (block.At(p, a) != block.At(p, b))
            return false;
    return true;
}

}  // namespace

HRESULT SegmentAttributes::CreateIndexBlockFromSegmentBlock(IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock,
                                                            LONG* count)
{
    return Number(nullptr, segmentBlock, indexBlock, count);
}

HRESULT SegmentAttributes::CreateIntraIndexBlockFromSegmentBlock(IPixelBlock3* interIndexBlock,
                                                                 IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock,
                                                                 LONG* count)
{
    if (!interIndexBlock)
        return E_POINTER;
    return Number(interIndexBlock, segmentBlock, indexBlock, count);
}

HRESULT SegmentAttributes::Number(IPixelBlock3* interIndexBlock, IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock,
                                  LONG* count)
{
    if (!segmentBlock || !indexBlock || !count)
        return E_POINTER;
    return GuardedCall([&] {
        BlockValues segments, inter;
        PlaneView index;
        ThrowIfFailed(ReadBlock(segmentBlock, &segments));
        ThrowIfFailed(GetPlaneView(indexBlock, 0, &index));
        if (interIndexBlock)
            ThrowIfFailed(ReadBlock(interIndexBlock, &inter));
        if (index.type != PT_LONG || index.width != segments.width || index.height != segments.height ||
            (interIndexBlock && (inter.width != segments.width || inter.height != segments.height)))
            return E_INVALIDARG;
        const size_t pixels = segments.Pixels();
        std::vector<char> member(pixels);
        for (size_t i = 0; i < pixels; ++i)
            member[i] = segments.Valid(i) && !(interIndexBlock && inter.Valid(i) && inter.At(0, i) > 0);
        std::vector<LONG> parent(pixels);
        for (size_t i = 0; i < pixels; ++i)
            parent[i] = static_cast<LONG>(i);
        const auto width = static_cast<size_t>(segments.width);
        for (size_t i = 0; i < pixels; ++i) {
            if (!member[i])
                continue;
            if (i % width > 0 && member[i - 1] && SameValues(segments, i, i - 1))
                Join(parent, static_cast<LONG>(i), static_cast<LONG>(i - 1));
            if (i >= width && member[i - width] && SameValues(segments, i, i - width))
                Join(parent, static_cast<LONG>(i), static_cast<LONG>(i - width));
        }
        auto* numbers = static_cast<LONG*>(index.pixels);
        std::memset(index.mask, 0, index.MaskBytes());
        LONG next = 0;
        for (size_t i = 0; i < pixels; ++i) {
            if (!member[i])
                continue;
            const LONG root = Root(parent, static_cast<LONG>(i));
            // A region's root is its first pixel, numbered when it is reached.
            numbers[i] = root == static_cast<LONG>(i) ? next++ : numbers[root];
            index.mask[i >> 3] |= static_cast<BYTE>(0x80 >> (i & 7));
        }
        *count = next;
        return S_OK;
    });
}

namespace {

// Running sums of one segment.
struct SegmentSums {
    double pixels = 0;
    double perimeter = 0;
    LONG left = 0, right = -1, top = 0, bottom = -1;
    std::vector<double> sum;    // the segmented raster's bands
    std::vector<double> sum2;   // the second raster's bands
    std::vector<double> square2;
};

}  // namespace

HRESULT SegmentAttributes::Compute(IPixelBlock3* indexBlock, IPixelBlock3* segmentBlock, IPixelBlock3* secondBlock,
                                   LONG count, const UsedAttributes& used)
{
    if (!indexBlock || !segmentBlock)
        return E_POINTER;
    const bool needsSecond = used.flags[UsedAttributes::Mean2] || used.flags[UsedAttributes::StdDev2];
    if (count < 0 || (needsSecond && !secondBlock))
        return E_INVALIDARG;
    return GuardedCall([&] {
        BlockValues index, first, second;
        ThrowIfFailed(ReadBlock(indexBlock, &index));
        ThrowIfFailed(ReadBlock(segmentBlock, &first));
        if (needsSecond)
            ThrowIfFailed(ReadBlock(secondBlock, &second));
        const bool sameSize = first.width == index.width && first.height == index.height &&
                              (!needsSecond || (second.width == index.width && second.height == index.height));
        if (!sameSize || (used.flags[UsedAttributes::Mean] && first.planes < used.bandCount) ||
            (needsSecond && second.planes < used.bandCount2))
            return E_INVALIDARG;
        std::vector<SegmentSums> sums(static_cast<size_t>(count));
        for (SegmentSums& s : sums) {
            s.sum.assign(static_cast<size_t>(used.bandCount), 0.0);
            s.sum2.assign(static_cast<size_t>(used.bandCount2), 0.0);
            s.square2.assign(static_cast<size_t>(used.bandCount2), 0.0);
        }
        const auto width = static_cast<size_t>(index.width);
        auto segmentOf = [&](size_t i) { return index.Valid(i) ? static_cast<LONG>(index.At(0, i)) : -1; };
        for (size_t i = 0; i < index.Pixels(); ++i) {
            const LONG k = segmentOf(i);
            if (k < 0)
                continue;
            if (k >= count)
                return E_INVALIDARG;
            SegmentSums& s = sums[static_cast<size_t>(k)];
            const auto column = static_cast<LONG>(i % width), row = static_cast<LONG>(i / width);
            if (s.pixels == 0) {
                s.left = s.right = column;
                s.top = s.bottom = row;
            }
            s.left = std::min(s.left, column);
            s.right = std::max(s.right, column);
            s.bottom = row;
            s.pixels += 1;
            // Edges to a pixel of another segment, or to none, count to the perimeter.
            s.perimeter += (column == 0 || segmentOf(i - 1) != k) + (column + 1 == index.width || segmentOf(i + 1) != k) +
                           (row == 0 || segmentOf(i - width) != k) +
                           (row + 1 == index.height || segmentOf(i + width) != k);
            for (LONG b = 0; b < used.bandCount; ++b)
                s.sum[b] += first.At(b, i);
            for (LONG b = 0; needsSecond && b < used.bandCount2; ++b) {
                s.sum2[b] += second.At(b, i);
                s.square2[b] += second.At(b, i) * second.At(b, i);
            }
        }
        m_columns = used.NumActiveCols();
        m_attributes.clear();
        m_attributes.reserve(static_cast<size_t>(count) * static_cast<size_t>(m_columns));
        for (const SegmentSums& s : sums) {
            const double n = s.pixels > 0 ? s.pixels : 1.0;
            if (used.flags[UsedAttributes::Count])
                m_attributes.push_back(s.pixels);
            for (LONG b = 0; used.flags[UsedAttributes::Mean] && b < used.bandCount; ++b)
                m_attributes.push_back(s.sum[b] / n);
            for (LONG b = 0; used.flags[UsedAttributes::Mean2] && b < used.bandCount2; ++b)
                m_attributes.push_back(s.sum2[b] / n);
            for (LONG b = 0; used.flags[UsedAttributes::StdDev2] && b < used.bandCount2; ++b) {
                const double mean = s.sum2[b] / n;
                m_attributes.push_back(std::sqrt(std::max(0.0, s.square2[b] / n - mean * mean)));
            }
            if (used.flags[UsedAttributes::Compactness])
                m_attributes.push_back(s.perimeter > 0 ? 4.0 * M_PI * s.pixels / (s.perimeter * s.perimeter) : 0.0);
            if (used.flags[UsedAttributes::Rectangularity]) {
                const double box = static_cast<double>(s.right - s.left + 1) * static_cast<double>(s.bottom - s.top + 1);
                m_attributes.push_back(box > 0 ? s.pixels / box : 0.0);
            }
        }
        return S_OK;
    });
}

HRESULT SegmentAttributes::GetActiveAttributes(LONG i, std::vector<double>* values) const
{
    if (!values)
        return E_POINTER;
    const auto first = static_cast<size_t>(i) * static_cast<size_t>(m_columns);
    if (i < 0 || m_columns <= 0 || first + static_cast<size_t>(m_columns) > m_attributes.size())
        return E_INVALIDARG;
    values->assign(m_attributes.begin() + static_cast<ptrdiff_t>(first),
                   m_attributes.begin() + static_cast<ptrdiff_t>(first + static_cast<size_t>(m_columns)));
    return S_OK;
}
