// The engine's conversions between input, output and working blocks, and its changes of
// resolution: pan cells onto the MS grid (validity, means) and the GS components up-sampled
// bilinearly with weights renormalised over the valid corners.
#include "functions/pansharpen/GramSchmidtBlocks.h"
#include "functions/pansharpen/PanSharpenGramSchmidt.h"

#include "model/ValidPixels.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

using gram_schmidt::PlaneOf;
using gram_schmidt::Planes;
using gram_schmidt::Ratio;
using gram_schmidt::RatioOf;

namespace {

// Gate for the integer dispatch below: a type refused here makes the calling conversion answer
// false before it has written a pixel.
bool IsIntegerBandType(rstPixelType type)
{
    return type == PT_UCHAR || type == PT_USHORT || type == PT_SHORT || type == PT_ULONG || type == PT_LONG;
}

// Calls f with the tag of an integer band type (3, 5, 6, 7, 8); false for any other.
template <class F>
bool VisitIntegerBand(rstPixelType type, F&& f)
{
    if (!IsIntegerBandType(type))
        return false;
    // The visitor speaks HRESULT and f speaks bool, so the answer is mapped there and back; a
    // false from f therefore looks the same to the caller as a refused type. The constexpr branch
    // keeps f from being instantiated for floating-point tags.
    return SUCCEEDED(VisitRealPixelType(type, [&](auto tag) -> HRESULT {
        if constexpr (decltype(tag)::isInteger)
            return f(tag) ? S_OK : E_FAIL;
        else
            return E_FAIL;
    }));
}

// Calls f with the tag of a working band type (9 or 10); false for any other.
template <class F>
bool VisitWorkingBand(rstPixelType type, F&& f)
{
    if (type == PT_FLOAT)
        return f(PixelTag<PT_FLOAT>{});
    if (type == PT_DOUBLE)
        return f(PixelTag<PT_DOUBLE>{});
    return false;
}

bool IsValidBit(const BYTE* mask, size_t n)
{
    // Bits run from the most significant down: pixel 0 is 0x80 of byte 0, and pixel 10 is 0x80 >>
    // 2 = 0x20 of byte 1.
    return (mask[n >> 3] & (0x80 >> (n & 7))) != 0;
}

// Writes the bit both ways, so a stale valid bit is cleared as well as a new one set. The other
// seven pixels of the byte keep their state.
void SetBit(BYTE* mask, size_t n, bool valid)
{
    const BYTE bit = static_cast<BYTE>(0x80 >> (n & 7));
    mask[n >> 3] = static_cast<BYTE>(valid ? mask[n >> 3] | bit : mask[n >> 3] & ~bit);
}

// Planes of blocks of different sizes are refused: a conversion between them would read or write
// past the smaller.
bool SameSize(const PlaneView& a, const PlaneView& b)
{
    return a.PixelCount() == b.PixelCount();
}

// An integer band into a working band: the value where the mask is valid, 0 elsewhere.
template <class TIn, class TOut>
void CopyColorBandToGSBand(const TIn* source, const BYTE* mask, TOut* target, LONG count)
{
    // The fill must come first: the loop below visits valid pixels alone, and the rest would
    // otherwise keep whatever the target held.
    std::fill(target, target + count, TOut{0});
    valid_pixels::ForValid(mask, count, [&](LONG n) { target[n] = static_cast<TOut>(source[n]); });
}

// Picks the typed copy by two nested dispatches, source type outside and target type inside. If
// either type is not accepted the result is false and the target stays untouched.
bool CopyColorBandToGSBand(const PlaneView& source, const BYTE* mask, const PlaneView& target)
{
    const LONG count = static_cast<LONG>(target.PixelCount());
    return VisitIntegerBand(source.type, [&](auto in) {
        using TIn = typename decltype(in)::Value;
        return VisitWorkingBand(target.type, [&](auto out) {
            using TOut = typename decltype(out)::Value;
            CopyColorBandToGSBand(static_cast<const TIn*>(source.pixels), mask, static_cast<TOut*>(target.pixels),
                                  count);
            return true;
        });
    });
}

// A working value into an output pixel: 0 invalid, 1 for v <= 1 or NaN, v rounded half up below
// the clamp, the clamp above it; never beyond the output type's range.
template <class TIn, class TOut>
void CopyGSBandToColorBand(const TIn* source, const BYTE* mask, TOut* target, LONG count, double clamp)
{
    // Both bounds are needed because the clamp may exceed the output type. With 8-bit output and a
    // clamp of 300, v = 280.2 rounds to 280 and is stored as 255, and v = 400 takes limit, also
    // 255.
    constexpr double highest = static_cast<double>(std::numeric_limits<TOut>::max());
    const double limit = std::min(std::trunc(clamp), highest);
    std::fill(target, target + count, TOut{0});
    valid_pixels::ForValid(mask, count, [&](LONG n) {
        const double v = static_cast<double>(source[n]);
        // A valid pixel is never lowered to 0 here, because a zero in any band later marks the
        // pixel invalid in all; v = 0.2 is stored as 1. The test is written as !(v > 1.0) so that
        // NaN, which fails every comparison, also lands on 1. With a clamp of 2047, v = 2046.7
        // gives 2047 and v = 3000 gives 2047.
        const double stored = !(v > 1.0) ? 1.0 : (v < clamp ? std::min(std::trunc(v + 0.5), highest) : limit);
        target[n] = static_cast<TOut>(stored);
    });
}

// The mean of the valid pan pixels of each MS cell (0 and invalid for a cell without one).
template <class T>
void DownSamplePanBandToGSBand(const T* pan, const BYTE* panMask, double* target, BYTE* targetMask, const Ratio& ratio)
{
    for (LONG i = 0; i < ratio.lowHeight; ++i)
        for (LONG j = 0; j < ratio.lowWidth; ++j) {
            double sum = 0.0;
            LONG valid = 0;
            for (LONG a = 0; a < ratio.y; ++a) {
                // Pan rows of the cell are addressed in the full pan plane. With ratio 4 and a pan
                // width of 32, cell (1, 2) starts at row 4, column 8, which is n = 4 * 32 + 8 =
                // 136. The pan plane must span the whole ratio times the MS grid for this to stay
                // inside it.
                const size_t row = static_cast<size_t>(i * ratio.y + a) * ratio.highWidth;
                for (LONG b = 0; b < ratio.x; ++b) {
                    const size_t n = row + static_cast<size_t>(j * ratio.x + b);
                    if (IsValidBit(panMask, n)) {
                        sum += static_cast<double>(pan[n]);
                        ++valid;
                    }
                }
            }
            const size_t cell = static_cast<size_t>(i) * ratio.lowWidth + j;
            // Dividing by the valid count keeps missing pixels from pulling the mean down: 10, 20
            // and 30 with one invalid pixel give 20, not 15. The test also avoids 0 / 0 in an
            // empty cell.
            target[cell] = valid ? sum / valid : 0.0;
            SetBit(targetMask, cell, valid > 0);
        }
}

// Applies the same rule as the averaging above, one valid pan pixel being enough, so both ways of
// filling the pan band of a working block yield the same mask. It stops at the first hit.
bool CellHasValidPixel(const BYTE* mask, const Ratio& ratio, LONG i, LONG j)
{
    for (LONG a = 0; a < ratio.y; ++a) {
        const size_t row = static_cast<size_t>(i * ratio.y + a) * ratio.highWidth;
        for (LONG b = 0; b < ratio.x; ++b)
            if (IsValidBit(mask, row + static_cast<size_t>(j * ratio.x + b)))
                return true;
    }
    return false;
}

// The four corner weights of every sub-pixel position of a cell, row position a, column b:
// top-left, top-right, bottom-left, bottom-right.
using CornerWeights = std::vector<std::array<double, 4>>;

// Tabulated once per call because every cell repeats the same pattern. Entries are stored row by
// row, and UpSampleBand relies on that with its index a * ratio.x + b. The four weights of an
// entry sum to 1: for ratio 2, position a = 0, b = 1 has 0.1875, 0.5625, 0.0625 and 0.1875.
CornerWeights TabulateCornerWeights(const Ratio& ratio)
{
    std::vector<double> wx, wy;
    PanSharpenGramSchmidt::InitResamplingWeights(wx, ratio.x);
    PanSharpenGramSchmidt::InitResamplingWeights(wy, ratio.y);
    CornerWeights weights;
    weights.reserve(static_cast<size_t>(ratio.x) * ratio.y);
    for (LONG a = 0; a < ratio.y; ++a)
        for (LONG b = 0; b < ratio.x; ++b)
            weights.push_back({(1 - wy[a]) * (1 - wx[b]), (1 - wy[a]) * wx[b], wy[a] * (1 - wx[b]), wy[a] * wx[b]});
    return weights;
}

// One band up-sampled: each cell between four lo pixel centres (corner row k, column l) fills
// its hi pixels from the corners that lie inside lo and are valid.
void UpSampleBand(const double* lo, const BYTE* loMask, float* hi, BYTE* hiMask, const Ratio& ratio,
                  const CornerWeights& weights)
{
    // Both loops include their upper limit, since n pixel centres have n - 1 gaps between them
    // plus a border strip on each side. Stopping one earlier would leave the last rows and columns
    // of hi unwritten.
    for (LONG k = 0; k <= ratio.lowHeight; ++k)
        for (LONG l = 0; l <= ratio.lowWidth; ++l) {
            std::array<double, 4> value{};
            std::array<bool, 4> valid{};
            const LONG rows[2] = {k - 1, k}, columns[2] = {l - 1, l};
            // Corner c has row c / 2 and column c % 2, matching the order of the weight table. A
            // corner outside lo keeps the initial false and 0, so the border is handled exactly
            // like an invalid pixel.
            for (int c = 0; c < 4; ++c) {
                const LONG r = rows[c / 2], col = columns[c % 2];
                if (r < 0 || r >= ratio.lowHeight || col < 0 || col >= ratio.lowWidth)
                    continue;
                const size_t n = static_cast<size_t>(r) * ratio.lowWidth + col;
                valid[c] = IsValidBit(loMask, n);
                value[c] = lo[n];
            }
            const bool allValid = valid[0] && valid[1] && valid[2] && valid[3];
            // The cell starts half a ratio before the boundary between its lo pixels. For ratio 4
            // and k = 1, top is 4 - 2 = 2, so hi rows 2 to 5 are filled from lo rows 0 and 1; for
            // k = 0 the rows run from -2 to 1 and the negative ones are skipped.
            const LONG top = k * ratio.y - (ratio.y + 1) / 2, left = l * ratio.x - (ratio.x + 1) / 2;
            for (LONG a = 0; a < ratio.y; ++a) {
                const LONG row = top + a;
                if (row < 0 || row >= ratio.highHeight)
                    continue;
                for (LONG b = 0; b < ratio.x; ++b) {
                    const LONG column = left + b;
                    if (column < 0 || column >= ratio.highWidth)
                        continue;
                    const auto& w = weights[static_cast<size_t>(a) * ratio.x + b];
                    const size_t n = static_cast<size_t>(row) * ratio.highWidth + column;
                    // With all corners valid the weights already sum to 1, so no division is
                    // needed.
                    if (allValid) {
                        hi[n] =
                            static_cast<float>(w[0] * value[0] + w[1] * value[1] + w[2] * value[2] + w[3] * value[3]);
                        SetBit(hiMask, n, true);
                        continue;
                    }
                    // Dividing by the weight that remains keeps the level of the band where
                    // corners are missing. With ratio 2 at a = 0, b = 0, and just the left corners
                    // valid at 100 and 200, the sum is 0.5625 * 100 + 0.1875 * 200 = 93.75, the
                    // weight 0.75 and the result 125.
                    double weight = 0.0, sum = 0.0;
                    for (int c = 0; c < 4; ++c)
                        if (valid[c]) {
                            weight += w[c];
                            sum += w[c] * value[c];
                        }
                    // A valid corner can still weigh nothing: for an odd ratio the first position
                    // lies wholly on the top-left corner. If that one is invalid the weight is 0,
                    // and the pixel becomes invalid instead of dividing by zero.
                    const bool usable = std::fabs(weight) > 0.000001;
                    hi[n] = usable ? static_cast<float>(sum / weight) : 0.0f;
                    SetBit(hiMask, n, usable);
                }
            }
        }
}

}  // namespace

// Prepares band 0 of the working block when the pan means are not wanted: zeros for values, and
// validity taken from the pan pixels under each cell. The working block must hold doubles, as its
// plane is written as such. The mask is replaced, not narrowed, so this has to run before
// CopyColorBlockToGSBlock, which intersects the MS validity into it.
bool PanSharpenGramSchmidt::InitPanBlockToGSBlock(IPixelBlock* pan, IPixelBlock* gs) const
{
    if (!pan || !gs)
        return false;
    const auto high = Planes(pan), low = Planes(gs);
    Ratio ratio;
    PlaneView target, source;
    if (!RatioOf(high.Get(), low.Get(), &ratio) || !PlaneOf(low.Get(), 0, &target) || !PlaneOf(high.Get(), 0, &source))
        return false;
    std::fill_n(static_cast<double*>(target.pixels), target.PixelCount(), 0.0);
    for (LONG i = 0; i < ratio.lowHeight; ++i)
        for (LONG j = 0; j < ratio.lowWidth; ++j)
            SetBit(target.mask, static_cast<size_t>(i) * ratio.lowWidth + j,
                   CellHasValidPixel(source.mask, ratio, i, j));
    return true;
}

// Like InitPanBlockToGSBlock, but band 0 receives the pan means. It too replaces the mask of band
// 0 and expects a working block of doubles.
bool PanSharpenGramSchmidt::DownSamplePanBlockToGSBlock(IPixelBlock* pan, IPixelBlock* gs) const
{
    if (!pan || !gs)
        return false;
    const auto high = Planes(pan), low = Planes(gs);
    Ratio ratio;
    PlaneView target, source;
    if (!PlaneOf(high.Get(), 0, &source) || !PlaneOf(low.Get(), 0, &target) || !RatioOf(high.Get(), low.Get(), &ratio))
        return false;
    return VisitIntegerBand(source.type, [&](auto tag) {
        using T = typename decltype(tag)::Value;
        DownSamplePanBandToGSBand(static_cast<const T*>(source.pixels), source.mask,
                                  static_cast<double*>(target.pixels), target.mask, ratio);
        return true;
    });
}

// Copies the MS bands behind the first bandOffset bands of the working block, and the band counts
// must match exactly: three MS bands with an offset of 1 need four working bands.
bool PanSharpenGramSchmidt::CopyColorBlockToGSBlock(IPixelBlock* ms, IPixelBlock* gs, LONG bandOffset) const
{
    if (!ms || !gs)
        return false;
    const auto from = Planes(ms), to = Planes(gs);
    BlockShape source, target;
    if (!from || !to || FAILED(GetBlockShape(from.Get(), &source)) || FAILED(GetBlockShape(to.Get(), &target)) ||
        source.planes + bandOffset != target.planes)
        return false;
    if (source.planes == 0)
        return true;
    // Validity is kept once for the whole working block, in the mask of band 0. Intersecting every
    // MS band into it before any copy means that a pixel missing in one band is 0 in all the
    // copied ones, so the bands always describe the same set of pixels.
    BitMask validity(gs, 0);
    for (LONG i = 0; i < source.planes; ++i)
        if (FAILED(validity.Intersect(BitMask(ms, i), 0, 0, 0, 0, 0, 0)))
            return false;
    for (LONG i = 0; i < source.planes; ++i) {
        PlaneView in, out;
        if (!PlaneOf(from.Get(), i, &in) || !PlaneOf(to.Get(), bandOffset + i, &out) || !SameSize(in, out) ||
            !CopyColorBandToGSBand(in, validity.bits, out))
            return false;
    }
    return true;
}

// Puts the full-resolution pan values into band 0, the band UpSampleGSColorBands leaves alone.
// Pixels already invalid in the working block stay invalid and get 0, even where the pan has a
// value. On a shared block this must follow the up-sampling, which resets that mask.
bool PanSharpenGramSchmidt::CopyHiResPanBlockToHiResGSBlock(IPixelBlock* pan, IPixelBlock* gs) const
{
    if (!pan || !gs)
        return false;
    const auto from = Planes(pan), to = Planes(gs);
    PlaneView in, out;
    if (!PlaneOf(from.Get(), 0, &in) || !PlaneOf(to.Get(), 0, &out) || !SameSize(in, out))
        return false;
    BitMask validity(gs, 0);
    if (FAILED(validity.Intersect(BitMask(pan, 0), 0, 0, 0, 0, 0, 0)))
        return false;
    // The mask is read after the intersection above, so the copy follows the combined validity and
    // not the pan's alone.
    return CopyColorBandToGSBand(in, out.mask, out);
}

// Gives, for each sub-pixel position along one axis, the share of the farther corner (right or
// bottom); the nearer one gets the rest. Even ratios sample at pixel centres, 4 giving 0.125,
// 0.375, 0.625 and 0.875; odd ones run from corner to corner, 3 giving 0, 0.5 and 1.
void PanSharpenGramSchmidt::InitResamplingWeights(std::vector<double>& weights, LONG ratio)
{
    weights.assign(static_cast<size_t>(std::max<LONG>(ratio, 0)), 0.0);
    // Ratio 1 keeps its single weight of 0, which makes the up-sampling a plain copy of the
    // top-left corner; the odd formula would divide 0 by 0. A ratio of 0 or less leaves the table
    // empty.
    if (ratio <= 1)
        return;
    for (LONG i = 0; i < ratio; ++i)
        weights[i] = ratio % 2 ? static_cast<double>(i) / (ratio - 1) : (2.0 * i + 1) / (2.0 * ratio);
}

bool PanSharpenGramSchmidt::UpSampleGSColorBands(IPixelBlock* lo, IPixelBlock* hi) const
{
    if (!lo || !hi)
        return false;
    const auto low = Planes(lo), high = Planes(hi);
    Ratio ratio;
    BlockShape lowShape, highShape;
    if (!RatioOf(high.Get(), low.Get(), &ratio) || FAILED(GetBlockShape(low.Get(), &lowShape)) ||
        FAILED(GetBlockShape(high.Get(), &highShape)) || highShape.planes < lowShape.planes)
        return false;
    // An excluded last band is skipped here and its plane in hi is left as it was.
    const LONG bands = lowShape.planes - (doNotPanSharpenLastBand ? 1 : 0);
    PlaneView lowFirst, highFirst;
    if (!PlaneOf(low.Get(), 0, &lowFirst) || !PlaneOf(high.Get(), 0, &highFirst))
        return false;
    // Starts from an all-invalid mask, so a pixel counts as valid solely because a band below
    // wrote it. With no colour band to up-sample, the whole block stays invalid.
    std::fill_n(highFirst.mask, highFirst.MaskBytes(), BYTE{0});
    const CornerWeights weights = TabulateCornerWeights(ratio);
    // Each band is sampled with the mask of band 0 and the same weights, so each pass writes the
    // same validity into the shared hi mask. The lo planes are read as double and the hi planes
    // written as float.
    for (LONG j = 1; j < bands; ++j) {
        PlaneView in, out;
        if (!PlaneOf(low.Get(), j, &in) || !PlaneOf(high.Get(), j, &out))
            return false;
        UpSampleBand(static_cast<const double*>(in.pixels), lowFirst.mask, static_cast<float*>(out.pixels),
                     highFirst.mask, ratio, weights);
    }
    return true;
}

// Writes one finished band into the output block. Validity comes from band 0 of the working block,
// whichever band is copied, and is passed on as the value 0; the output's own mask is not changed
// here.
bool PanSharpenGramSchmidt::CopyGSBandToColorBand(IPixelBlock* gs, LONG band, IPixelBlock* out, LONG outBand,
                                                  double clamp) const
{
    if (!gs || !out)
        return false;
    const auto from = Planes(gs), to = Planes(out);
    PlaneView in, first, target;
    if (!PlaneOf(from.Get(), band, &in) || !PlaneOf(from.Get(), 0, &first) || !PlaneOf(to.Get(), outBand, &target) ||
        !SameSize(in, target))
        return false;
    const LONG count = static_cast<LONG>(in.PixelCount());
    return VisitWorkingBand(in.type, [&](auto source) {
        using TIn = typename decltype(source)::Value;
        // The call inside needs its leading :: because this method has the same name as the free
        // template and would hide it.
        return VisitIntegerBand(target.type, [&](auto tag) {
            using TOut = typename decltype(tag)::Value;
            ::CopyGSBandToColorBand(static_cast<const TIn*>(in.pixels), first.mask, static_cast<TOut*>(target.pixels),
                                    count, clamp);
            return true;
        });
    });
}
