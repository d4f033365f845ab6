/*
 * Reduces the colours of an 8-bit RGB raster to a palette and maps colours to its entries.
 * GenerateColormapFromRaster reads the valid pixels once for statistics; distinct colours that fit
 * go into the exact tree, otherwise PopularityPalette or MedianCutPalette sizes the palette and
 * fills m_lookup, and AverageColours reads the raster again to give the entries their colours.
 * ClosestColorIndex serves both that second read and outside callers, with m_kind telling it which
 * structure to consult. Palette, tree, lookup and kind therefore have to agree with each other.
 */
#include "functions/colour/ColormapGenerator.h"

#include "interfaces/geometry.h"
#include "platform/framework/ComCall.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

// Cell18 has this size written out in its factors 4096 and 64 and its shifts by 2, so they have to
// change together.
constexpr LONG c_grid = 64;           // cells per axis of the median cut
constexpr LONG c_bins = 4096;         // popularity bins
// One region for each value of Cube6, which has six bits.
constexpr LONG c_fallbackRegions = 64;
// The raster is read block by block (the platform has no raster cursor to walk it with); in a
// raster larger than one block, the block order decides the order of first appearance.
constexpr LONG c_readSide = 512;      // side of the blocks the raster is read in

// Interleaves the top four bits of the channels, highest bits first and red leading each group of
// three. Pure red (255, 0, 0) gives binary 100 four times, which is 2340. The interleaving is what
// lets Cube6 find the coarser cube by a plain shift.
LONG Bin12(BYTE r, BYTE g, BYTE b)
{
    LONG bin = 0;
    for (int bit = 7; bit >= 4; --bit)
        bin = bin << 3 | (r >> bit & 1) << 2 | (g >> bit & 1) << 1 | (b >> bit & 1);
    return bin;
}

// The upper six bits of the bin are the top two bits of each channel, so all the bins of one cube
// share them: pure red gives 2340 >> 6 = 36.
LONG Cube6(BYTE r, BYTE g, BYTE b) { return Bin12(r, g, b) >> 6; }

// The same index order as ProjectHistogram and MedianCutPalette use, red first and blue last; a
// different order here would count pixels into cells the boxes do not cover.
LONG Cell18(BYTE r, BYTE g, BYTE b) { return (r >> 2) * 4096 + (g >> 2) * 64 + (b >> 2); }

// One bit per pixel, the highest bit first: pixel 10 is tested in byte 1 with 0x80 >> 2 = 0x20.
bool IsValid(const BYTE* mask, size_t n) { return mask[n >> 3] & (0x80 >> (n & 7)); }

}  // namespace

// ---- RGBTree ------------------------------------------------------------------------------------

LONG RGBTree::AddColor(BYTE r, BYTE g, BYTE b, LONG index)
{
    // The slot vector has its 65,536 places only after Reset; in a cleared tree this index would
    // lie outside it.
    auto& slot = m_slots[static_cast<size_t>(r) * 256 + g];
    if (!slot) {
        slot = std::make_unique<std::array<std::int16_t, 256>>();
        slot->fill(-1);
    }
    // -1 marks a free place, so an index must be from 0 up to 32767, the most the 16-bit table can
    // hold.
    if ((*slot)[b] != -1)
        return 0;
    (*slot)[b] = static_cast<std::int16_t>(index);
    return 1;
}

LONG RGBTree::GetColorIndex(BYTE r, BYTE g, BYTE b) const
{
    // The size test lets a cleared tree, which has no slots at all, answer -1 like one that lacks
    // the colour.
    const size_t slot = static_cast<size_t>(r) * 256 + g;
    return slot < m_slots.size() && m_slots[slot] ? (*m_slots[slot])[b] : -1;
}

void RGBTree::Reset()
{
    // Clearing first releases the tables of an earlier palette; resize alone would keep them in a
    // vector that already has the full size.
    Clear();
    m_slots.resize(65536);
}

// ---- boxes --------------------------------------------------------------------------------------

bool CColormapGenerator::Box::Splittable() const
{
    // One axis of two or more cells is enough. A box that never took a pixel has its minimum above
    // its maximum and is not splittable.
    for (int axis = 0; axis < 3; ++axis)
        if (minimum[axis] < maximum[axis])
            return true;
    return false;
}

void CColormapGenerator::Box::ComputeVolume()
{
    // Bounds are inclusive, hence the + 1: a single cell has volume 1, the whole grid 64 x 64 x 64
    // = 262,144.
    volume = 1;
    for (int axis = 0; axis < 3; ++axis)
        volume *= maximum[axis] - minimum[axis] + 1;
}

LONG CColormapGenerator::FindNextBox(const std::vector<Box>& boxes, FindNextBoxMethod method)
{
    LONG chosen = -1;
    // Starting below zero lets any splittable box win, even one with a count of 0. The strict
    // comparison further down gives ties to the box with the lowest index.
    double best = -1.0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (!boxes[i].Splittable())
            continue;
        // The product is taken in double because it can pass 32 bits: 10,000 pixels in the whole
        // grid already give 2,621,440,000.
        const double rank = method == ByCount ? static_cast<double>(boxes[i].count)
                                              : static_cast<double>(boxes[i].count) * boxes[i].volume;
        if (rank > best) {
            best = rank;
            chosen = static_cast<LONG>(i);
        }
    }
    return chosen;
}

void CColormapGenerator::ProjectHistogram(const std::vector<LONG>& histogram, LONG n, const Box& box, ColorAxis axis,
                                          std::vector<LONG>* out)
{
    // The result covers the full axis, with zeros outside the box. SplitBox relies on that when it
    // sums from the cut to the end of the vector.
    out->assign(static_cast<size_t>(n), 0);
    // The other two axes follow cyclically, so one set of loops serves all three projections while
    // the histogram index keeps its fixed red, green, blue order.
    const int a = axis, u = (axis + 1) % 3, w = (axis + 2) % 3;
    std::array<LONG, 3> at{};
    for (at[a] = box.minimum[a]; at[a] <= box.maximum[a]; ++at[a])
        for (at[u] = box.minimum[u]; at[u] <= box.maximum[u]; ++at[u])
            for (at[w] = box.minimum[w]; at[w] <= box.maximum[w]; ++at[w])
                (*out)[static_cast<size_t>(at[a])] += histogram[static_cast<size_t>((at[0] * n + at[1]) * n + at[2])];
}

// Moves each bound inward past empty planes, which leaves the pixel count unchanged. Each axis is
// projected within the bounds already narrowed on the axes before it; since only empty planes were
// removed, this saves work without altering the result. An axis stops at one cell, so even an
// empty box keeps valid bounds.
void CColormapGenerator::ShrinkBox(Box* box, const std::vector<LONG>& histogram, LONG n)
{
    std::vector<LONG> planes;
    for (int axis = 0; axis < 3; ++axis) {
        if (box->minimum[axis] >= box->maximum[axis])
            continue;
        ProjectHistogram(histogram, n, *box, static_cast<ColorAxis>(axis), &planes);
        while (box->minimum[axis] < box->maximum[axis] && planes[static_cast<size_t>(box->minimum[axis])] == 0)
            ++box->minimum[axis];
        while (box->maximum[axis] > box->minimum[axis] && planes[static_cast<size_t>(box->maximum[axis])] == 0)
            --box->maximum[axis];
    }
    box->ComputeVolume();
}

// Needs a splittable box, because the longest axis must have at least two cells to give both
// halves one. The count of the box must match the histogram within its bounds, as half of it is
// the target for the cut.
void CColormapGenerator::SplitBox(const Box& box, Box* lower, Box* upper, const std::vector<LONG>& histogram, LONG n)
{
    const auto extent = [&](int axis) { return box.maximum[axis] - box.minimum[axis]; };
    // Equal extents prefer red, then green, then blue.
    int axis = Green;
    if (extent(Red) >= extent(Green) && extent(Red) >= extent(Blue))
        axis = Red;
    else if (extent(Green) < extent(Blue))
        axis = Blue;
    std::vector<LONG> planes;
    ProjectHistogram(histogram, n, box, static_cast<ColorAxis>(axis), &planes);
    // The cut is the first plane of the upper half. With planes 10 to 12 holding 5, 1 and 2
    // pixels, half is 4, the sum reaches 5 at plane 10 and the cut is 11.
    const LONG lo = box.minimum[axis], hi = box.maximum[axis], half = box.count / 2;
    LONG cut = lo, sum = 0;
    if (half > 0)
        for (LONG v = lo; v <= hi; ++v) {
            sum += planes[static_cast<size_t>(v)];
            cut = v + 1;
            if (sum >= half)
                break;
        }
    // Keeps a plane on each side. Planes 10 to 12 holding 1, 1 and 6 reach the half of 4 only at
    // plane 12, which would put the cut at 13 and leave the upper box without cells; it becomes
    // 12, giving counts of 2 and 6.
    cut = std::max(std::min(cut, hi), lo + 1);
    *lower = box;
    *upper = box;
    lower->maximum[axis] = cut - 1;
    upper->minimum[axis] = cut;
    lower->count = std::accumulate(planes.begin() + lo, planes.begin() + cut, LONG{0});
    upper->count = std::accumulate(planes.begin() + cut, planes.end(), LONG{0});
    // The counts are taken before shrinking and stay right, and the tight bounds give FindNextBox
    // true extents and volumes.
    ShrinkBox(lower, histogram, n);
    ShrinkBox(upper, histogram, n);
}

// ---- generation ---------------------------------------------------------------------------------

// What the first pass gathers.
struct CColormapGenerator::FirstPass {
    // One bit for each of the 2^24 possible colours, 2 MB in all.
    std::vector<std::uint64_t> seen = std::vector<std::uint64_t>((size_t{1} << 24) / 64, 0);
    LONG distinct = 0;
    // Distinct colours as 0xRRGGBB in order of first appearance, no more than the maximum.
    std::vector<LONG> keys;
    std::vector<std::pair<LONG, LONG>> bins;  // pixel count, bin number
    std::vector<LONG> histogram;
    // Bounds and count of the valid pixels; the bounds are gathered for the median cut only.
    Box start;
};

HRESULT CColormapGenerator::GetRGBPointers(IPixelBlock* block, std::array<PlaneView, 3>* rgb)
{
    ComPtr<IPixelBlock3> planes;
    HRESULT hr = RequireInterface(block, &planes);
    for (LONG p = 0; p < 3 && SUCCEEDED(hr); ++p)
        hr = GetPlaneView(planes.Get(), p, &(*rgb)[static_cast<size_t>(p)]);
    return hr;
}

// Throws on a failure instead of returning it, so it has to run inside a GuardedCall. Blocks go
// left to right, then top to bottom, and both passes see the pixels in the same order.
template <class Visit>
HRESULT CColormapGenerator::ForEachPixel(IRaster* raster, Visit&& visit)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    LONG width = 0, height = 0;
    ThrowIfFailed(props->get_Width(&width));
    ThrowIfFailed(props->get_Height(&height));
    ComPtr<IPnt> size, topLeft;
    ThrowIfFailed(CreateObject(CLSID_Pnt, &size));
    ThrowIfFailed(CreateObject(CLSID_Pnt, &topLeft));
    for (LONG y0 = 0; y0 < height; y0 += c_readSide) {
        for (LONG x0 = 0; x0 < width; x0 += c_readSide) {
            // The last block of a row or column is cut to what remains: a width of 1000 is read as
            // 512 and then 488.
            ThrowIfFailed(size->SetCoords(std::min(c_readSide, width - x0), std::min(c_readSide, height - y0)));
            ThrowIfFailed(topLeft->SetCoords(x0, y0));
            ComPtr<IPixelBlock> block;
            ThrowIfFailed(raster->CreatePixelBlock(size.Get(), block.Put()));
            ThrowIfFailed(raster->Read(topLeft.Get(), block.Get()));
            std::array<PlaneView, 3> planes;
            ThrowIfFailed(GetRGBPointers(block.Get(), &planes));
            const auto* red = static_cast<const BYTE*>(planes[0].pixels);
            const auto* green = static_cast<const BYTE*>(planes[1].pixels);
            const auto* blue = static_cast<const BYTE*>(planes[2].pixels);
            for (size_t n = 0; n < planes[0].PixelCount(); ++n)
                if (IsValid(planes[0].mask, n))
                    visit(red[n], green[n], blue[n]);
        }
    }
    return S_OK;
}

// The checks on the input come before Clear, so a raster refused by them leaves the earlier
// palette usable.
HRESULT CColormapGenerator::GenerateColormapFromRaster(IRaster* raster, GenerateMethod method)
{
    ComPtr<IRasterImpl> impl = QueryTo<IRasterImpl>(raster);
    LONG count = 0;
    if (!impl || FAILED(impl->get_BandCount(&count)) || count < 3)
        return E_INVALIDARG;
    ComPtr<IRasterProps> props;
    if (const HRESULT hr = RequireInterface(raster, &props); FAILED(hr))
        return hr;
    rstPixelType type = PT_UNKNOWN;
    if (FAILED(props->get_PixelType(&type)) || type != PT_UCHAR)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Clear();
        auto pass = std::make_unique<FirstPass>();
        pass->bins.resize(c_bins);
        // Each count carries its bin number, because sorting by count moves the bins from their
        // places.
        for (LONG i = 0; i < c_bins; ++i)
            pass->bins[static_cast<size_t>(i)] = {0, i};
        if (method == MedianCut)
            pass->histogram.assign(static_cast<size_t>(c_grid) * c_grid * c_grid, 0);
        ThrowIfFailed(ForEachPixel(raster, [&](BYTE r, BYTE g, BYTE b) {
            const LONG key = r << 16 | g << 8 | b;
            // The key divided by 64 picks the word and its low six bits pick the bit.
            std::uint64_t& word = pass->seen[static_cast<size_t>(key) >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (key & 63);
            if (!(word & bit)) {
                word |= bit;
                // The count goes on past the maximum, since it decides whether the colours fit,
                // but the keys are stored only while they can still make an exact palette.
                if (++pass->distinct <= m_maximum)
                    pass->keys.push_back(key);
            }
            if (method == Popularity)
                ++pass->bins[static_cast<size_t>(Bin12(r, g, b))].first;
            if (method == MedianCut) {
                ++pass->histogram[static_cast<size_t>(Cell18(r, g, b))];
                const LONG cell[3] = {r >> 2, g >> 2, b >> 2};
                for (int axis = 0; axis < 3; ++axis) {
                    pass->start.minimum[axis] = std::min(pass->start.minimum[axis], cell[axis]);
                    pass->start.maximum[axis] = std::max(pass->start.maximum[axis], cell[axis]);
                }
            }
            ++pass->start.count;
        }));
        pass->start.ComputeVolume();
        std::printf("num valid pixel = %d\n", static_cast<int>(pass->start.count));
        std::printf("num orig colors = %d\n", static_cast<int>(pass->distinct));
        std::fflush(stdout);
        // A raster without valid pixels has 0 distinct colours and also ends here, with S_OK and
        // an empty palette.
        if (pass->distinct <= m_maximum) {
            m_kind = 1;
            GenerateColormapLossless(pass->keys);
            return S_OK;
        }
        if (method == Popularity)
            PopularityPalette(*pass);
        else if (method == MedianCut)
            MedianCutPalette(*pass);
        else
            return E_NOTIMPL;
        // A palette whose colours could not be averaged is no palette: nothing is kept of it.
        const HRESULT averaged = AverageColours(raster);
        if (FAILED(averaged))
            Clear();
        return averaged;
    });
}

void CColormapGenerator::GenerateColormapLossless(const std::vector<LONG>& keys)
{
    m_palette.assign(keys.size(), Colour{});
    // AddColor needs the slots that Reset makes. The keys are distinct, so each one takes its own
    // index, equal to its place in the palette.
    m_tree.Reset();
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto r = static_cast<BYTE>(keys[i] >> 16), g = static_cast<BYTE>(keys[i] >> 8),
                   b = static_cast<BYTE>(keys[i]);
        m_tree.AddColor(r, g, b, static_cast<LONG>(i));
        m_palette[i] = Colour{b, g, r};
    }
}

void CColormapGenerator::PopularityPalette(FirstPass& pass)
{
    m_kind = 2;
    // The bins arrive in number order and the sort is stable, so bins of equal count stay in that
    // order and the palette is reproducible.
    std::stable_sort(pass.bins.begin(), pass.bins.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    m_lookup.assign(c_bins, -1);
    // With the default maximum of 255, entries 0 to 190 go to the fullest bins and 191 to 254 to
    // the fallback cubes.
    const LONG kept = m_maximum - c_fallbackRegions;
    LONG size = m_maximum;
    for (LONG i = 0; i < kept; ++i) {
        const auto& [count, bin] = pass.bins[static_cast<size_t>(i)];
        // An empty bin means that all populated ones already have entries. If 100 bins hold
        // pixels, the palette ends at 100 entries and needs no fallback for the raster's own
        // colours.
        if (count == 0) {
            size = i;
            break;
        }
        m_lookup[static_cast<size_t>(bin)] = i;
    }
    // The size has to be set here: AverageColours sizes its sums by it and ClosestColorIndex
    // checks fallbacks against it. The colours stay black until averaged.
    m_palette.assign(static_cast<size_t>(std::max<LONG>(size, 0)), Colour{});
}

void CColormapGenerator::MedianCutPalette(FirstPass& pass)
{
    m_kind = 3;
    // The first box is already tight, as its bounds come from the pixels themselves.
    std::vector<Box> boxes{pass.start};
    while (static_cast<LONG>(boxes.size()) < m_maximum) {
        // With a maximum of 255, boxes are chosen by count while there are fewer than 127, and by
        // count times volume from then on.
        const auto method = static_cast<LONG>(boxes.size()) < m_maximum / 2 ? ByCount : ByCountAndVolume;
        const LONG chosen = FindNextBox(boxes, method);
        // Each box is down to one cell, so the palette stays shorter than the maximum.
        if (chosen < 0)
            break;
        Box lower, upper;
        SplitBox(boxes[static_cast<size_t>(chosen)], &lower, &upper, pass.histogram, c_grid);
        // The lower half takes the place of the split box, so the indices of the other boxes do
        // not move.
        boxes[static_cast<size_t>(chosen)] = lower;
        boxes.push_back(upper);
    }
    // Boxes never overlap, so each cell gets at most one index. Cells that shrinking removed keep
    // -1; they hold no pixel of the raster, so its own colours are all found.
    m_lookup.assign(pass.histogram.size(), -1);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& box = boxes[i];
        for (LONG r = box.minimum[0]; r <= box.maximum[0]; ++r)
            for (LONG g = box.minimum[1]; g <= box.maximum[1]; ++g)
                for (LONG b = box.minimum[2]; b <= box.maximum[2]; ++b)
                    m_lookup[static_cast<size_t>((r * c_grid + g) * c_grid + b)] = static_cast<LONG>(i);
    }
    m_palette.assign(boxes.size(), Colour{});
}

HRESULT CColormapGenerator::AverageColours(IRaster* raster)
{
    struct Sum {
        double red = 0, green = 0, blue = 0;
        LONG count = 0;
    };
    std::vector<Sum> sums(m_palette.size());
    ThrowIfFailed(ForEachPixel(raster, [&](BYTE r, BYTE g, BYTE b) {
        // Using the public lookup makes each mean cover exactly the pixels that will later be
        // given that entry.
        const LONG i = ClosestColorIndex(r, g, b);
        if (i < 0)
            return;
        Sum& sum = sums[static_cast<size_t>(i)];
        sum.red += r;
        sum.green += g;
        sum.blue += b;
        ++sum.count;
    }));
    const auto mean = [](double total, LONG count) {
        // A total of 7 over 2 pixels is 3.5 and becomes 4. An entry no pixel looked up divides by
        // 1 instead of 0 and stays black.
        return static_cast<BYTE>(std::clamp(std::floor(total / std::max<LONG>(count, 1) + 0.5), 0.0, 255.0));
    };
    for (size_t i = 0; i < sums.size(); ++i)
        m_palette[i] = Colour{mean(sums[i].blue, sums[i].count), mean(sums[i].green, sums[i].count),
                              mean(sums[i].red, sums[i].count)};
    return S_OK;
}

LONG CColormapGenerator::ClosestColorIndex(BYTE r, BYTE g, BYTE b) const
{
    switch (m_kind) {
    // The exact palette does not approximate: a colour absent from the raster has no entry.
    case 1: return m_tree.GetColorIndex(r, g, b);
    case 2: {
        if (m_lookup.empty())
            return -1;
        const LONG entry = m_lookup[static_cast<size_t>(Bin12(r, g, b))];
        if (entry >= 0)
            return entry;
        // Only a palette that reached the maximum has fallback regions. In one that stopped
        // short, the region's index lies past the last entry: handed out, it would have the
        // second pass add into a sum that does not exist and a reader take a colour the palette
        // lacks, so such a colour has no entry.
        const LONG fallback = m_maximum - c_fallbackRegions + Cube6(r, g, b);
        // With a maximum of 255, pure red outside the kept bins asks for 191 + 36 = 227, which a
        // full palette has and one of 100 entries does not.
        return fallback >= 0 && fallback < GetColorCount() ? fallback : -1;
    }
    case 3: return m_lookup.empty() ? -1 : m_lookup[static_cast<size_t>(Cell18(r, g, b))];
    default: return -1;
    }
}

HRESULT CColormapGenerator::GetColors(VARIANT* colors) const
{
    if (!colors)
        return E_POINTER;
    if (m_palette.empty())
        return E_FAIL;
    return GuardedCall([&] {
        std::vector<LONG> packed;
        packed.reserve(m_palette.size());
        // Red goes in the lowest byte: red 1, green 2, blue 3 pack to 0xFF030201.
        for (const Colour& c : m_palette)
            packed.push_back(static_cast<LONG>(0xFF000000u | std::uint32_t{c.blue} << 16 | std::uint32_t{c.green} << 8 |
                                               c.red));
        VariantFromVector(packed, VT_I4, colors);
        return S_OK;
    });
}

HRESULT CColormapGenerator::GetColormap(IRasterColormap** colormap) const
{
    if (!colormap)
        return E_POINTER;
    *colormap = nullptr;
    return GuardedCall([&] {
        ComPtr<IRasterColormap> made;
        ThrowIfFailed(CreateObject(CLSID_RasterColormap, &made));
        VARIANT colors;
        HRESULT hr = GetColors(&colors);
        // The variant is not initialised beforehand, so on this path it must not be cleared.
        if (FAILED(hr))
            return hr;
        hr = made->put_Colors(colors);
        // Cleared before the result is checked, because the throw would skip it and leak the
        // array.
        VariantClear(&colors);
        // A colormap that refused its colours would be handed out empty, as a success.
        ThrowIfFailed(hr);
        *colormap = made.Detach();
        return S_OK;
    });
}

// Leaves m_kind as it was. ClosestColorIndex still answers -1 afterwards, since it tests for an
// empty lookup and the tree for missing slots.
void CColormapGenerator::Clear()
{
    m_palette.clear();
    m_tree.Clear();
    m_lookup.clear();
}
