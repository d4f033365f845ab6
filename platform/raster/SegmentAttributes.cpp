/*
 * Turns a segmented raster into numbered regions and builds a table with one row of measurements
 * per region for a classifier. Connected pixels of equal values are numbered into an index block,
 * or the numbers come from an inter-index raster through a mapper vector; Compute then sums over
 * the pixels of each number and stores the rows. The selected attributes fix the row's columns, so
 * the same selection must rule the computing and the reading of the rows. GetActiveAttributes
 * serves rows only once a Compute has succeeded. The helper at the end opens inter-index rasters
 * and finds their tile size, index count and block extents.
 */
#include "platform/raster/SegmentAttributes.h"

#include "interfaces/geometry.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterGrid.h"
#include "platform/win/ComPtr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A name's position here is the index of the flag it sets, so the order has to follow the
// enumerators that index flags.
constexpr const wchar_t* c_flagNames[UsedAttributes::FlagCount] = {
    L"Count", L"Mean", L"Mean2", L"StdDev2", L"Compactness", L"Rectangularity",
};

// Band counts beyond this cannot come from a raster a classifier was trained on.
constexpr LONG c_maxBandCount = 256;

// A missing or unreadable entry counts as 0, which passes; only a number below 0 or above
// c_maxBandCount makes the result false. The caller decides later whether a count of 0 leaves
// anything selected.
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

// Replaces the selection from the SegmentAttributes object of the definition. A flag that is
// absent stays as a new UsedAttributes has it, while a missing object, a band count out of range
// or a selection that yields no column gives E_INVALIDARG.
HRESULT UsedAttributes::ReadFromJson(IJSONObject* definition)
{
    if (!definition)
        return E_POINTER;
    ComPtr<IJSONObject> selection;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(definition->GetObject(L"SegmentAttributes", selection.Put(), &found)) || !found || !selection)
        return E_INVALIDARG;
    // Filled aside and assigned at the end, so a refused definition leaves the current selection
    // as it was.
    UsedAttributes read;
    for (int f = 0; f < FlagCount; ++f) {
        VARIANT_BOOL on = VARIANT_FALSE;
        found = VARIANT_FALSE;
        if (SUCCEEDED(selection->GetBoolean(c_flagNames[f], &on, &found)) && found)
            read.flags[f] = on ? 1 : 0;
    }
    // The counts are checked first, and the short circuit keeps NumActiveCols from multiplying
    // unchecked ones. With both at 256 and every flag on, the sum is at most 1 + 256 + 512 + 2 =
    // 771.
    if (!ReadCount(selection.Get(), L"BandCount", &read.bandCount) ||
        !ReadCount(selection.Get(), L"BandCount2", &read.bandCount2) || read.NumActiveCols() == 0)
        return E_INVALIDARG;
    *this = read;
    return S_OK;
}

// The length of one row of the attribute table, which must equal the number of values Compute
// pushes per segment. With Count, Mean and StdDev2 on, 3 bands and 4 second bands, it is 1 + 3 + 4
// = 8.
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
    // Borrowed from the block that was read, not copied: that block has to outlive this struct.
    const BYTE* mask = nullptr;

    size_t Pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    double At(LONG plane, size_t i) const { return values[static_cast<size_t>(plane) * Pixels() + i]; }
    // Mask bits run from the high bit down: pixel 10 is bit 0x20 of byte 1.
    bool Valid(size_t i) const { return (mask[i >> 3] & (0x80 >> (i & 7))) != 0; }
};

// Copies all planes of the block into out, widened to double, so that the callers need no code per
// pixel type. Validity comes from plane 0 alone; the masks of further planes are not looked at.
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
    // The read-only access suffices here and does not ask the block for writable pixels.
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
        // The visitor hands in a tag that carries the C++ type of the pixels, which turns the
        // untyped plane pointer into a typed one for the copy.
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

// Finds the representative of i's region by following parents up to a pixel that is its own
// parent. Each step also points the node at its grandparent, which shortens the path for later
// calls.
LONG Root(std::vector<LONG>& parent, LONG i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

// Merges two regions by linking one root under the other. Because the link goes from the higher to
// the lower pixel, a parent never lies after its child, and Number relies on that when it hands
// out numbers in one pass.
void Join(std::vector<LONG>& parent, LONG a, LONG b)
{
    a = Root(parent, a);
    b = Root(parent, b);
    // The lower pixel stays the root, so that a region's root is its first pixel.
    if (a != b)
        parent[std::max(a, b)] = std::min(a, b);
}

// Pixels belong together only when every plane matches exactly, without tolerance. A NaN equals
// nothing, not even another NaN, so such a pixel stays a region of its own.
bool SameValues(const BlockValues& block, size_t a, size_t b)
{
    for (LONG p = 0; p < block.planes; ++p)
        if (block.At(p, a) != block.At(p, b))
            return false;
    return true;
}

}  // namespace

// Numbers every valid pixel, as no inter-index block holds any back.
HRESULT SegmentAttributes::CreateIndexBlockFromSegmentBlock(IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock,
                                                            LONG* count)
{
    return Number(nullptr, segmentBlock, indexBlock, count);
}

HRESULT SegmentAttributes::CreateIntraIndexBlockFromSegmentBlock(IPixelBlock3* interIndexBlock,
                                                                 IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock,
                                                                 LONG* count)
{
    // Number takes NULL to mean that no pixel is held back, so a missing block has to be refused
    // here or all valid pixels would be numbered.
    if (!interIndexBlock)
        return E_POINTER;
    return Number(interIndexBlock, segmentBlock, indexBlock, count);
}

// Labels the regions in two passes: the first joins equal neighbours, the second numbers the roots
// from 0 in reading order. Pixels touch by their sides, not by corners. A block of rows 7 7 9 and
// 9 7 9 becomes 0 0 1 and 2 0 1 with a count of 3: the lower left 9 meets the others only through
// the 7s.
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
        // The numbers are written through a LONG pointer and by the segment block's pixel
        // positions, so type and size must both match.
        if (index.type != PT_LONG || index.width != segments.width || index.height != segments.height ||
            (interIndexBlock && (inter.width != segments.width || inter.height != segments.height)))
            return E_INVALIDARG;
        const size_t pixels = segments.Pixels();
        std::vector<char> member(pixels);
        // A pixel takes part when it is valid and has no inter-index above 0 yet; those that have
        // one are left out of the numbering and also separate the regions around them.
        for (size_t i = 0; i < pixels; ++i)
            member[i] = segments.Valid(i) && !(interIndexBlock && inter.Valid(i) && inter.At(0, i) > 0);
        std::vector<LONG> parent(pixels);
        for (size_t i = 0; i < pixels; ++i)
            parent[i] = static_cast<LONG>(i);
        const auto width = static_cast<size_t>(segments.width);
        // Looking left and up is enough, since the right and lower neighbours make the same
        // comparison when their turn comes. The test on i % width stops the first pixel of a row
        // from joining the last of the row above.
        for (size_t i = 0; i < pixels; ++i) {
            if (!member[i])
                continue;
            if (i % width > 0 && member[i - 1] && SameValues(segments, i, i - 1))
                Join(parent, static_cast<LONG>(i), static_cast<LONG>(i - 1));
            if (i >= width && member[i - width] && SameValues(segments, i, i - width))
                Join(parent, static_cast<LONG>(i), static_cast<LONG>(i - width));
        }
        auto* numbers = static_cast<LONG*>(index.pixels);
        // All pixels start invalid and only members get their bit back; the index value of the
        // others is not written, so it must not be read without the mask.
        std::memset(index.mask, 0, index.MaskBytes());
        LONG next = 0;
        for (size_t i = 0; i < pixels; ++i) {
            if (!member[i])
                continue;
            // The root is never after i, so numbers[root] has been written by the time another
            // pixel of the region reads it.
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
    // These starting values describe an empty box: right - left + 1 is 0, which gives a segment
    // without pixels a rectangularity of 0.
    LONG left = 0, right = -1, top = 0, bottom = -1;
    std::vector<double> sum;    // the segmented raster's bands
    std::vector<double> sum2;   // the second raster's bands
    std::vector<double> square2;
};

}  // namespace

// Sums over the pixels once, then derives one row per segment in the order of the numbers, so that
// row k belongs to index k. Index values must lie below count; an invalid or negative one belongs
// to no segment.
HRESULT SegmentAttributes::Compute(IPixelBlock3* indexBlock, IPixelBlock3* segmentBlock, IPixelBlock3* secondBlock,
                                   LONG count, const UsedAttributes& used)
{
    if (!indexBlock || !segmentBlock)
        return E_POINTER;
    // Only the selected attributes read bands: a band count that goes with no selected mean is no
    // count of planes, and summing that many bands read past the blocks' values.
    const bool needsMean = used.flags[UsedAttributes::Mean];
    // Both the mean and the deviation of the second raster are derived from the same sums, so
    // either flag calls for the second block.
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
        const LONG bands = needsMean ? used.bandCount : 0, bands2 = needsSecond ? used.bandCount2 : 0;
        if (!sameSize || first.planes < bands || (needsSecond && second.planes < bands2))
            return E_INVALIDARG;
        std::vector<SegmentSums> sums(static_cast<size_t>(count));
        for (SegmentSums& s : sums) {
            s.sum.assign(static_cast<size_t>(bands), 0.0);
            s.sum2.assign(static_cast<size_t>(bands2), 0.0);
            s.square2.assign(static_cast<size_t>(bands2), 0.0);
        }
        const auto width = static_cast<size_t>(index.width);
        // Gives -1 for a pixel outside every segment, which differs from any counted number and so
        // makes an edge towards it count.
        auto segmentOf = [&](size_t i) { return index.Valid(i) ? static_cast<LONG>(index.At(0, i)) : -1; };
        for (size_t i = 0; i < index.Pixels(); ++i) {
            const LONG k = segmentOf(i);
            if (k < 0)
                continue;
            // The number indexes sums directly, so one past the end has to be refused before it is
            // used.
            if (k >= count)
                return E_INVALIDARG;
            SegmentSums& s = sums[static_cast<size_t>(k)];
            const auto column = static_cast<LONG>(i % width), row = static_cast<LONG>(i / width);
            // The first pixel found sets the box. As the scan runs row by row, its row is the top
            // for good and the current row is the lowest so far; only left and right need
            // comparing.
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
            for (LONG b = 0; b < bands; ++b)
                s.sum[b] += first.At(b, i);
            for (LONG b = 0; b < bands2; ++b) {
                s.sum2[b] += second.At(b, i);
                s.square2[b] += second.At(b, i) * second.At(b, i);
            }
        }
        // The stored table is replaced only now, after all checks and sums, so a refused input
        // keeps the earlier rows.
        m_columns = used.NumActiveCols();
        m_attributes.clear();
        m_attributes.reserve(static_cast<size_t>(count) * static_cast<size_t>(m_columns));
        for (const SegmentSums& s : sums) {
            // A number that no pixel carries still gets its row, to keep the rows aligned with the
            // indices; dividing by 1 makes its means 0. The pushes below fix the column order, and
            // a new attribute needs the same change in NumActiveCols.
            const double n = s.pixels > 0 ? s.pixels : 1.0;
            if (used.flags[UsedAttributes::Count])
                m_attributes.push_back(s.pixels);
            for (LONG b = 0; used.flags[UsedAttributes::Mean] && b < used.bandCount; ++b)
                m_attributes.push_back(s.sum[b] / n);
            for (LONG b = 0; used.flags[UsedAttributes::Mean2] && b < used.bandCount2; ++b)
                m_attributes.push_back(s.sum2[b] / n);
            for (LONG b = 0; used.flags[UsedAttributes::StdDev2] && b < used.bandCount2; ++b) {
                // The population deviation, as the mean of the squares less the square of the
                // mean: values 2 and 4 give 20 / 2 - 3 * 3 = 1. Rounding can bring the difference
                // just below 0 for equal values, which the clamp keeps out of the square root.
                const double mean = s.sum2[b] / n;
                m_attributes.push_back(std::sqrt(std::max(0.0, s.square2[b] / n - mean * mean)));
            }
            // Relates the area to the perimeter squared, with 1 for an ideal circle. A single
            // pixel has 4 edges and gives 4 * pi / 16, about 0.785.
            if (used.flags[UsedAttributes::Compactness])
                m_attributes.push_back(s.perimeter > 0 ? 4.0 * M_PI * s.pixels / (s.perimeter * s.perimeter) : 0.0);
            if (used.flags[UsedAttributes::Rectangularity]) {
                // The bounding box counts both end cells, so columns 2 to 4 are 3 wide. A segment
                // that fills its box gets 1.
                const double box = static_cast<double>(s.right - s.left + 1) * static_cast<double>(s.bottom - s.top + 1);
                m_attributes.push_back(box > 0 ? s.pixels / box : 0.0);
            }
        }
        return S_OK;
    });
}

// Copies row i out of the flat table. With 5 columns, row 2 is the elements 10 to 14, and the
// table must hold at least 15.
HRESULT SegmentAttributes::GetActiveAttributes(LONG i, std::vector<double>* values) const
{
    if (!values)
        return E_POINTER;
    // For a negative i this wraps to a huge value, but the check on i comes first in the condition
    // below and refuses it.
    const auto first = static_cast<size_t>(i) * static_cast<size_t>(m_columns);
    if (i < 0 || m_columns <= 0 || first + static_cast<size_t>(m_columns) > m_attributes.size())
        return E_INVALIDARG;
    values->assign(m_attributes.begin() + static_cast<ptrdiff_t>(first),
                   m_attributes.begin() + static_cast<ptrdiff_t>(first + static_cast<size_t>(m_columns)));
    return S_OK;
}

// ---- Windows of rasters --------------------------------------------------------------------------

namespace {

// The cell count of a length of cells of the given size (a window's side is a whole number of
// cells: what is left is rounding).
LONG CellsOf(double length, double cell) { return static_cast<LONG>(std::lround(length / cell)); }

// A block of width x height pixels of raster read on the frame of window.
HRESULT ReadWindow(IRaster* raster, IEnvelope* window, LONG width, LONG height, ComPtr<IPixelBlock3>* block)
{
    // The frame is changed on a clone, because setting extent and size on the raster itself would
    // change it for its other users. Failures partly come back as a code and partly are thrown, so
    // calls belong inside a GuardedCall.
    ComPtr<IClone> source = QueryTo<IClone>(raster);
    if (!source)
        return E_NOINTERFACE;
    ComPtr<IClone> copy;
    ThrowIfFailed(source->Clone(copy.Put()));
    ComPtr<IRasterProps> frame = QueryTo<IRasterProps>(copy.Get());
    ComPtr<IRaster> framed = QueryTo<IRaster>(copy.Get());
    ComPtr<IPnt> point = CreateObject<IPnt>(CLSID_Pnt);
    if (!frame || !framed || !point)
        return E_NOINTERFACE;
    ThrowIfFailed(frame->put_Extent(window));
    ThrowIfFailed(frame->put_Width(width));
    ThrowIfFailed(frame->put_Height(height));
    // The one point serves twice: first as the size of the block to create, then as the corner to
    // read from, which is 0, 0 because the frame is the window itself.
    ThrowIfFailed(point->SetCoords(width, height));
    ComPtr<IPixelBlock> made;
    ThrowIfFailed(framed->CreatePixelBlock(point.Get(), made.Put()));
    ThrowIfFailed(point->SetCoords(0, 0));
    ThrowIfFailed(framed->Read(point.Get(), made.Get()));
    return QueryInto(made.Get(), block);
}

// An index block of the window: each pixel whose inter-index is listed holds its segment's
// number, every other pixel is invalid.
HRESULT MapInterIndices(IPixelBlock3* interIndices, const std::vector<LONG>& mapper, ComPtr<IPixelBlock3>* index)
{
    // The mapper holds a segment number at the position of each listed inter-index and a negative
    // value elsewhere, as SetupMapperVec builds it.
    BlockValues inter;
    ThrowIfFailed(ReadBlock(interIndices, &inter));
    ComPtr<IPixelBlock4> made = CreateObject<IPixelBlock4>(CLSID_PixelBlock);
    if (!made)
        return E_NOINTERFACE;
    ThrowIfFailed(made->Init(1, inter.width, inter.height, PT_LONG));
    PlaneView view;
    ThrowIfFailed(GetPlaneView(made.Get(), 0, &view));
    std::memset(view.mask, 0, view.MaskBytes());
    auto* numbers = static_cast<LONG*>(view.pixels);
    for (size_t i = 0; i < inter.Pixels(); ++i) {
        const double v = inter.Valid(i) ? inter.At(0, i) : 0.0;
        // An inter-index of 0 means no segment, and invalid pixels are treated as 0. Written as a
        // negation, the test also drops a NaN, and it bounds the value before it is cast to an
        // index.
        if (!(v > 0 && v < static_cast<double>(mapper.size())))
            continue;
        const LONG segment = mapper[static_cast<size_t>(v)];
        if (segment < 0)
            continue;
        numbers[i] = segment;
        view.mask[i >> 3] |= static_cast<BYTE>(0x80 >> (i & 7));
    }
    *index = QueryTo<IPixelBlock3>(made.Get());
    return S_OK;
}

}  // namespace

// Computes the table for a window of rasters by reading each on the same frame and passing the
// blocks to the other Compute. The cell size is that of the inter-index raster, so pixel i is the
// same place in all the blocks. The count must exceed every segment number in the mapper.
HRESULT SegmentAttributes::Compute(IEnvelope* window, IRaster* interIndexRaster, IRaster* raster, IRaster* raster2,
                                   LONG count, const std::vector<LONG>& mapper, const UsedAttributes& used)
{
    if (!window || !interIndexRaster || !raster)
        return E_POINTER;
    const bool needsSecond = used.flags[UsedAttributes::Mean2] || used.flags[UsedAttributes::StdDev2];
    if (count < 0 || (needsSecond && !raster2))
        return E_INVALIDARG;
    return GuardedCall([&] {
        RasterGrid grid;
        if (const HRESULT hr = ReadRasterGrid(interIndexRaster, &grid); hr == E_NOINTERFACE)
            return hr;
        else
            ThrowIfFailed(hr);
        const double cx = grid.cellX, cy = grid.cellY;
        double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        window->QueryCoords(&xmin, &ymin, &xmax, &ymax);
        // The sizes are divisors in CellsOf; the negated form refuses NaN as well as 0 and
        // negative sizes.
        if (!(cx > 0 && cy > 0))
            return E_INVALIDARG;
        const LONG width = CellsOf(xmax - xmin, cx), height = CellsOf(ymax - ymin, cy);
        if (width < 1 || height < 1)
            return E_INVALIDARG;
        ComPtr<IPixelBlock3> inter, index, segments, second;
        ThrowIfFailed(ReadWindow(interIndexRaster, window, width, height, &inter));
        ThrowIfFailed(MapInterIndices(inter.Get(), mapper, &index));
        ThrowIfFailed(ReadWindow(raster, window, width, height, &segments));
        if (needsSecond)
            ThrowIfFailed(ReadWindow(raster2, window, width, height, &second));
        // Without a selected attribute of the second raster this passes NULL, which the called
        // method accepts in that case.
        return Compute(index.Get(), segments.Get(), second.Get(), count, used);
    });
}

// Stacks the planes of a and then those of b in target, masks included: 3 planes and 2 planes
// become planes 0 to 2 and 3 to 4. Width, height and pixel type must agree, since the planes are
// copied as raw bytes.
HRESULT SegmentAttributes::MergeBlocks(IPixelBlock3* a, IPixelBlock3* b, IPixelBlock3* target)
{
    if (!a || !b || !target)
        return E_POINTER;
    return GuardedCall([&] {
        BlockShape first, second;
        ThrowIfFailed(GetBlockShape(a, &first));
        ThrowIfFailed(GetBlockShape(b, &second));
        if (first.width != second.width || first.height != second.height || first.type != second.type)
            return E_INVALIDARG;
        ComPtr<IPixelBlock4> made = QueryTo<IPixelBlock4>(target);
        if (!made)
            return E_NOINTERFACE;
        // Gives target its new shape; it has to come before the plane views of target are taken,
        // which address planes up to the new total.
        ThrowIfFailed(made->Init(first.planes + second.planes, first.width, first.height, first.type));
        const size_t pixelBytes = static_cast<size_t>(PixelSize(first.type));
        // Runs on across both sources, so the planes of b continue where those of a ended.
        LONG next = 0;
        for (IPixelBlock3* source : {a, b}) {
            LONG planes = 0;
            ThrowIfFailed(source->get_Planes(&planes));
            for (LONG p = 0; p < planes; ++p, ++next) {
                PlaneView from, to;
                ThrowIfFailed(GetPlaneView(source, p, &from));
                ThrowIfFailed(GetPlaneView(target, next, &to));
                std::memcpy(to.pixels, from.pixels, from.PixelCount() * pixelBytes);
                std::memcpy(to.mask, from.mask, from.MaskBytes());
            }
        }
        return S_OK;
    });
}

// Builds two lists that undo each other: mapper goes from an inter-index to its segment number,
// list from the number back. Present at 1 and 3 of four entries gives mapper -1, 0, -1, 1 and list
// 1, 3. The size of list is the count that goes with this mapper.
HRESULT SegmentAttributes::SetupMapperVec(const std::vector<bool>& present, std::vector<LONG>* mapper,
                                          std::vector<LONG>* list)
{
    if (!mapper || !list)
        return E_POINTER;
    mapper->assign(present.size(), -1);
    list->clear();
    for (size_t v = 0; v < present.size(); ++v) {
        if (!present[v])
            continue;
        (*mapper)[v] = static_cast<LONG>(list->size());
        list->push_back(static_cast<LONG>(v));
    }
    return S_OK;
}

HRESULT SegmentAttributes::GetTilingParams(IRaster* raster, LONG* originX, LONG* originY, LONG* columns,
                                           LONG* rows) const
{
    if (!raster || !originX || !originY || !columns || !rows)
        return E_POINTER;
    // The block size is a divisor below, so it has to be set to a positive value before this is
    // called.
    if (m_blockSize <= 0)
        return E_FAIL;
    // Tiles start at the raster's corner, and the counts round up so that a partial tile at the
    // edge is included: a width of 1000 with blocks of 256 gives 1255 / 256 = 4 columns.
    ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
    LONG width = 0, height = 0;
    if (!props || FAILED(props->get_Width(&width)) || FAILED(props->get_Height(&height)))
        return E_FAIL;
    *originX = 0;
    *originY = 0;
    *columns = (width + m_blockSize - 1) / m_blockSize;
    *rows = (height + m_blockSize - 1) / m_blockSize;
    return S_OK;
}

// ---- InterIndexRasterHelper ----------------------------------------------------------------------

String InterIndexRasterHelper::CreateInterIndexFnFromSegmFn(const wchar_t* path)
{
    // No path gives an empty string, which the caller has to tell from a file name.
    if (!path || !*path)
        return String();
    FileSystemPath name(path);
    // The extension goes first, so that the suffix is joined to the bare name and brings its own
    // .tif.
    name.SetExtension(nullptr);
    return String(name.GetFullPath().str() + L"_interindex.tif");
}

// Opens the folder as a workspace, then the file in it as a dataset, and hands out a raster over
// the whole dataset. The output is cleared first, so it is NULL after a failure on the way; on
// success the caller owns the reference.
HRESULT InterIndexRasterHelper::OpenRaster(const wchar_t* name, IRaster** raster)
{
    if (!name || !raster)
        return E_POINTER;
    *raster = nullptr;
    return GuardedCall([&] {
        const FileSystemPath path(name);
        if (path.GetFile().IsEmpty())
            return E_INVALIDARG;
        ComPtr<IWorkspaceFactory> factory = CreateObject<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
        if (!factory)
            return E_NOINTERFACE;
        ComPtr<IWorkspace> workspace;
        ThrowIfFailed(factory->OpenFromFile(BString(path.GetPath(false).c_str()), 0, workspace.Put()));
        ComPtr<IRasterWorkspace> rasters = QueryTo<IRasterWorkspace>(workspace.Get());
        ComPtr<IRasterDataset> dataset;
        if (!rasters)
            return E_NOINTERFACE;
        ThrowIfFailed(rasters->OpenRasterDataset(BString(path.GetFile().c_str()), dataset.Put()));
        ComPtr<IRasterDataset2> full = QueryTo<IRasterDataset2>(dataset.Get());
        return full ? full->CreateFullRaster(raster) : E_NOINTERFACE;
    });
}

// Accepts only a raster with one band and square tiles, because blockSize is reported as a single
// number. The outputs are written at the very end, so they keep their values when the call fails.
HRESULT InterIndexRasterHelper::GetInfo(IRaster* raster, LONG* blockSize, LONG* indexCount, double* unused)
{
    if (!raster || !blockSize || !indexCount || !unused)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<IRaster2> raster2 = QueryTo<IRaster2>(raster);
        ComPtr<IRasterDataset> dataset;
        if (!raster2 || FAILED(raster2->get_RasterDataset(dataset.Put())))
            return E_FAIL;
        ComPtr<IRasterDataset3> tiled = QueryTo<IRasterDataset3>(dataset.Get());
        ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
        ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(raster);
        LONG tileWidth = 0, tileHeight = 0, width = 0, height = 0, bandCount = 0;
        if (!tiled || !props || !bands || FAILED(tiled->get_BlockWidth(&tileWidth)) ||
            FAILED(tiled->get_BlockHeight(&tileHeight)) || FAILED(bands->get_Count(&bandCount)) ||
            bandCount != 1 || tileWidth != tileHeight || tileWidth < 1)
            return E_FAIL;
        ThrowIfFailed(props->get_Width(&width));
        ThrowIfFailed(props->get_Height(&height));
        // The largest inter-index, read tile by tile.
        double largest = 0;
        ComPtr<IPnt> point = CreateObject<IPnt>(CLSID_Pnt);
        // Stepping by the tile size keeps just one tile in memory at a time. Tiles at the right
        // and lower edges are cut to what is left: with a width of 1000 and tiles of 256, the last
        // starts at 768 and is 232 wide.
        for (LONG y = 0; y < height; y += tileWidth) {
            for (LONG x = 0; x < width; x += tileWidth) {
                // As in ReadWindow, the point is first the size of the block and then the position
                // it is read from.
                ThrowIfFailed(point->SetCoords(std::min(tileWidth, width - x), std::min(tileWidth, height - y)));
                ComPtr<IPixelBlock> block;
                ThrowIfFailed(raster->CreatePixelBlock(point.Get(), block.Put()));
                ThrowIfFailed(point->SetCoords(x, y));
                ThrowIfFailed(raster->Read(point.Get(), block.Get()));
                BlockValues values;
                ThrowIfFailed(ReadBlock(QueryTo<IPixelBlock3>(block.Get()).Get(), &values));
                for (size_t i = 0; i < values.Pixels(); ++i)
                    if (values.Valid(i))
                        largest = std::max(largest, values.At(0, i));
            }
        }
        // Checked before the cast, so that the value fits a LONG. The count is the largest index
        // plus 1, so a vector of that size can be indexed by every inter-index; a raster without
        // valid pixels gives 1.
        if (!(largest < c_maxIndexCount))
            return E_FAIL;
        *blockSize = tileWidth;
        *indexCount = static_cast<LONG>(largest) + 1;
        *unused = 0;
        return S_OK;
    });
}

// Gives the map extent of a block that was read from raster with its corner at the pixel topLeft.
// The outputs are ordered xmin, xmax, ymin, ymax, unlike QueryCoords, where both minima come
// first; swapped arguments would still compile.
HRESULT InterIndexRasterHelper::ComputeBlockExtent(IPnt* topLeft, IRaster* raster, IPixelBlock* block, double* xmin,
                                                   double* xmax, double* ymin, double* ymax)
{
    if (!topLeft || !raster || !block || !xmin || !xmax || !ymin || !ymax)
        return E_POINTER;
    return GuardedCall([&] {
        LONG width = 0, height = 0;
        ThrowIfFailed(block->get_Width(&width));
        ThrowIfFailed(block->get_Height(&height));
        RasterGrid grid;
        // A raster that lacks a needed interface is an expected answer and is returned as a code;
        // other failures are thrown out of the lambda.
        if (const HRESULT hr = ReadBlockGrid(raster, topLeft, width, height, &grid); hr == E_NOINTERFACE)
            return hr;
        else
            ThrowIfFailed(hr);
        *xmin = grid.extent.XMin;
        *xmax = grid.extent.XMax;
        *ymax = grid.extent.YMax;
        *ymin = grid.extent.YMin;
        return S_OK;
    });
}
