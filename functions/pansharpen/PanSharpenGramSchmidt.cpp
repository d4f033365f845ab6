/*
 * Copies, fills and measures pixel blocks in memory for Gram-Schmidt fusion. CopyBlock, FillBand
 * and Calc each fetch a block's planes through gram_schmidt::Planes and check shapes, sizes or
 * types before touching pixels. FillBand and Calc then dispatch on the pixel type and visit the
 * pixels that band 0's mask marks valid, whereas CopyBlock moves raw bytes row by row and hands
 * band 0's validity to the bands it copies. The only engine field written here is clampValue, by
 * SetClampValue; the rest of the state lives in the caller's blocks.
 */
#include "functions/pansharpen/PanSharpenGramSchmidt.h"

#include "functions/pansharpen/GramSchmidtBlocks.h"
#include "model/InputBlock.h"
#include "model/ValidPixels.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"
#include "runtime/CreateObject.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

using gram_schmidt::PlaneOf;
using gram_schmidt::Planes;

namespace {

// The rectangle a copy moves: rows x columns from (sourceRow, sourceColumn) to (targetRow, targetColumn);
// empty when either count is below 1.
struct CopyWindow {
    LONG sourceRow = 0, sourceColumn = 0, targetRow = 0, targetColumn = 0, rows = 0, columns = 0;
    bool IsEmpty() const { return rows < 1 || columns < 1; }
};

// The extent of `size` from `offset` within `limit`, in 64 bits so that no offset overflows.
LONG ClippedExtent(LONG offset, LONG size, LONG limit)
{
    // With limit 8, offset 6 and size 4 end at 10, which leaves 2; offset 9 would leave -1, which
    // becomes 0.
    const std::int64_t end = static_cast<std::int64_t>(offset) + size;
    return end > limit ? static_cast<LONG>(std::max<std::int64_t>(std::int64_t{limit} - offset, 0)) : size;
}

// A result of -1 refuses the copy, while 0 is a valid count that copies nothing. For blocks of 4
// and 3 planes, bandCount 3 gives 3, 0 gives -1 and a negative count gives 3.
LONG BandsToCopy(const BlockShape& source, const BlockShape& target, LONG bandCount)
{
    if (bandCount == 0)
        return source.planes == target.planes ? source.planes : -1;
    if (bandCount > 0)
        return source.planes >= bandCount && target.planes >= bandCount ? bandCount : -1;
    return std::min(source.planes, target.planes);
}

// Gate for FillBand: a type outside this list is refused before any pixel is written.
bool IsFillableType(rstPixelType type)
{
    return type == PT_UCHAR || type == PT_USHORT || type == PT_SHORT || type == PT_ULONG || type == PT_LONG;
}

bool IsCalcType(rstPixelType type)
{
    return IsFillableType(type) || type == PT_FLOAT || type == PT_DOUBLE;
}

// Integer updates wrap around in the element's own width: formed in unsigned 32-bit arithmetic (never a
// signed overflow) and narrowed modulo the element's range.
template <class T>
T WrappingSum(T p, T addend, T factor)
{
    using Wide = std::uint32_t;
    // The cast back to T keeps the low bits: an 8-bit 250 plus 10 * 1 is 260, stored as 4. A
    // negative addend works as well, since -1 becomes the largest 32-bit value and 5 + (-1) * 3
    // still comes out as 2.
    return static_cast<T>(static_cast<Wide>(p) + static_cast<Wide>(addend) * static_cast<Wide>(factor));
}

// Calc over one pixel type: p is the target band, q the source band, the mask band 0's.
template <class T>
class CalcArr {
public:
    // Borrows the planes, so the block must outlive the object. valid has to be the number of
    // pixels the mask marks valid among count, because the mean and the deviation divide by it
    // without counting again. p and q may be the same band.
    CalcArr(T* p, const T* q, const BYTE* mask, LONG count, LONG valid)
        : m_p(p), m_q(q), m_mask(mask), m_count(count), m_valid(valid)
    {
    }

    double Run(PanSharpenGramSchmidt::Operation op, double value, double mean1, double mean2, bool sameBand)
    {
        using PS = PanSharpenGramSchmidt;
        switch (op) {
        case PS::OpSum: return Sum([&](LONG n) { return Value(m_p, n); });
        case PS::OpMean: return Mean(m_p);
        case PS::OpMax: return Max();
        case PS::OpStdDev: return StdDev(mean1 == -1.0 ? Mean(m_p) : mean1);
        case PS::OpCount: return m_valid;
        case PS::OpSumOfProducts: return Sum([&](LONG n) { return Value(m_p, n) * Value(m_q, n); });
        case PS::OpCovarianceSum: {
            const double m1 = mean1 == -1.0 ? Mean(m_p) : mean1;
            // With one band on both sides, a missing second mean takes m1, even one the caller
            // passed, which saves a pass and makes the result the sum of squared deviations around
            // m1.
            const double m2 = mean2 == -1.0 ? (sameBand ? m1 : Mean(m_q)) : mean2;
            return Sum([&](LONG n) { return (Value(m_p, n) - m1) * (Value(m_q, n) - m2); });
        }
        case PS::OpAddScaled:
            // A zero factor must not reach the loop: in a floating-point band, 0 times an infinite
            // or NaN q would turn p into NaN.
            if (value != 0.0)
                AddScaled(value);
            return 0.0;
        case PS::OpAddConstant:
            if (value != 0.0)
                AddConstant(value);
            return 0.0;
        default: return 0.0;
        }
    }

private:
    // Widening before any arithmetic keeps products of large integer pixels from overflowing T.
    static double Value(const T* x, LONG n) { return static_cast<double>(x[n]); }

    template <class F>
    double Sum(F&& term) const
    {
        double sum = 0.0;
        valid_pixels::ForValid(m_mask, m_count, [&](LONG n) { sum += term(n); });
        return sum;
    }

    double Mean(const T* x) const
    {
        // The division comes after the whole sum; without the guard, a block with no valid pixel
        // would give 0 / 0.
        return m_valid > 0 ? Sum([&](LONG n) { return Value(x, n); }) / m_valid : 0.0;
    }

    double Max() const
    {
        double largest = 0.0;
        // A band of -5 and -2 answers 0, because the search starts there. NaN pixels are passed
        // over, since comparing largest with NaN is false and std::max then keeps largest.
        valid_pixels::ForValid(m_mask, m_count, [&](LONG n) { largest = std::max(largest, Value(m_p, n)); });
        return largest;
    }

    double StdDev(double mean) const
    {
        if (m_valid < 1)
            return 0.0;
        // Valid pixels 2, 4 and 6 around mean 4 give 4 + 0 + 4 = 8, then the root of 8 / 3, about
        // 1.63.
        return std::sqrt(Sum([&](LONG n) {
                             const double d = Value(m_p, n) - mean;
                             return d * d;
                         }) /
                         m_valid);
    }

    void AddScaled(double value)
    {
        if constexpr (std::is_floating_point_v<T>) {
            valid_pixels::ForValid(m_mask, m_count,
                                   [&](LONG n) { m_p[n] = static_cast<T>(Value(m_p, n) + value * Value(m_q, n)); });
        } else {
            // In an integer band the factor is truncated before it is multiplied, not the product
            // after: 1.9 adds q once and 0.5 leaves the band unchanged.
            const T factor = integer_store::StoreTruncated<T>(value);
            valid_pixels::ForValid(m_mask, m_count, [&](LONG n) { m_p[n] = WrappingSum(m_p[n], factor, m_q[n]); });
        }
    }

    void AddConstant(double value)
    {
        if constexpr (std::is_floating_point_v<T>) {
            valid_pixels::ForValid(m_mask, m_count, [&](LONG n) { m_p[n] = static_cast<T>(Value(m_p, n) + value); });
        } else {
            // The constant is truncated once for the whole band, and the factor of 1 lets
            // WrappingSum serve as a plain wrapping addition.
            const T addend = integer_store::StoreTruncated<T>(value);
            valid_pixels::ForValid(m_mask, m_count, [&](LONG n) { m_p[n] = WrappingSum(m_p[n], addend, T{1}); });
        }
    }

    T* m_p;
    const T* m_q;
    const BYTE* m_mask;
    LONG m_count;
    LONG m_valid;
};

}  // namespace

void PanSharpenGramSchmidt::SetClampValue(double maximum)
{
    if (maximum < 0.0) {
        clampValue = -1.0;
        return;
    }
    // Adding 0.5 rounds to the nearest integer. A maximum too large for 32 bits comes back as the
    // lowest LONG and so falls into the branch below, giving clamp 0.
    const LONG m = integer_store::TruncateOrLowest<LONG>(maximum + 0.5);
    if (m <= 0) {
        clampValue = 0.0;
        return;
    }
    // Counts the bits m needs: 1000 takes 10, so the clamp becomes 1024 - 1 = 1023, while 255
    // takes 8 and stays 255. The 64-bit shift has room for the largest m, which needs 31 bits.
    const int bits = 32 - std::countl_zero(static_cast<std::uint32_t>(m));
    clampValue = static_cast<double>((std::uint64_t{1} << bits) - 1);
}

bool PanSharpenGramSchmidt::CopyBlock(IPixelBlock* source, IPixelBlock* target, LONG row, LONG column, BlockCopyOp op,
                                      LONG bandCount) const
{
    if (!source || !target || row < 0 || column < 0)
        return false;
    const ComPtr<IPixelBlock3> from = Planes(source), to = Planes(target);
    BlockShape s, t;
    if (!from || !to || FAILED(GetBlockShape(from.Get(), &s)) || FAILED(GetBlockShape(to.Get(), &t)))
        return false;

    CopyWindow window;
    // The target's size is what is wanted and the source's is the limit: a target 4 wide cropped
    // from column 8 of a source 10 wide gets 2 columns. Paste swaps the two roles.
    if (op == CopyCrop) {
        window = {row, column, 0, 0, ClippedExtent(row, t.height, s.height), ClippedExtent(column, t.width, s.width)};
    } else if (op == CopyPaste) {
        window = {0, 0, row, column, ClippedExtent(row, s.height, t.height), ClippedExtent(column, s.width, t.width)};
    } else {
        return false;
    }

    // Only sizes are compared, not types, so signed 16-bit pixels can go bit for bit into an
    // unsigned 16-bit band.
    LONG sourceSize = 0, targetSize = 0;
    if (FAILED(from->get_PixelSize(0, &sourceSize)) || FAILED(to->get_PixelSize(0, &targetSize)) ||
        sourceSize != targetSize)
        return false;
    const LONG bands = BandsToCopy(s, t, bandCount);
    if (bands < 0)
        return false;
    // Every band is copied in the first one's pixel size: a block whose later plane is of another
    // size (a caller's block may be one) would be read or written past that plane's end.
    for (LONG b = 0; b < bands; ++b) {
        LONG bandSourceSize = 0, bandTargetSize = 0;
        if (FAILED(from->get_PixelSize(b, &bandSourceSize)) || FAILED(to->get_PixelSize(b, &bandTargetSize)) ||
            bandSourceSize != sourceSize || bandTargetSize != sourceSize)
            return false;
    }

    const BitMask validity(source, 0);
    // An empty window counts as no columns before the cast, as a negative count would turn into a
    // huge size_t.
    const size_t rowBytes =
        static_cast<size_t>(window.IsEmpty() ? 0 : window.columns) * static_cast<size_t>(sourceSize);
    for (LONG b = 0; b < bands; ++b) {
        // The source is only read: a plane it shares with an in-memory input stays shared, not
        // copied. The target is taken first so that a source that is the target reads its own,
        // unshared values.
        PlaneView out;
        InputPlane in;
        if (!PlaneOf(to.Get(), b, &out) || FAILED(InputPlaneOf(from.Get(), b, &in)))
            return false;
        BitMask mask(target, b);
        // Invalidation comes before the empty-window test, so a crop that lies wholly outside the
        // source still succeeds and leaves its target bands invalid.
        if (op == CopyCrop)
            mask.SetAllInvalid();
        if (window.IsEmpty())
            continue;
        const auto* inBytes = static_cast<const BYTE*>(in.pixels);
        auto* outBytes = static_cast<BYTE*>(out.pixels);
        for (LONG i = 0; i < window.rows; ++i) {
            // Offsets are counted in pixels of each block's own width: row 2, column 3 of a block
            // 10 wide is pixel 23. They are scaled to bytes only in the move.
            const size_t inPixel = static_cast<size_t>(window.sourceRow + i) * static_cast<size_t>(s.width) +
                                   static_cast<size_t>(window.sourceColumn);
            const size_t outPixel = static_cast<size_t>(window.targetRow + i) * static_cast<size_t>(t.width) +
                                    static_cast<size_t>(window.targetColumn);
            // When one block is both source and target, the two row ranges can overlap, which
            // memcpy does not allow.
            std::memmove(outBytes + outPixel * sourceSize, inBytes + inPixel * sourceSize, rowBytes);
        }
        // Column comes before row in these arguments, the reverse of the order in CopyWindow.
        mask.Copy(validity, window.targetColumn, window.targetRow, window.sourceColumn, window.sourceRow,
                  window.columns, window.rows);
    }
    return true;
}

bool PanSharpenGramSchmidt::FillBand(IPixelBlock* block, LONG band, double value) const
{
    if (!block)
        return false;
    const ComPtr<IPixelBlock3> planes = Planes(block);
    // Band 0 is fetched besides the band to fill because its mask decides which pixels get the
    // value.
    PlaneView view, first;
    if (!planes || !PlaneOf(planes.Get(), band, &view) || !PlaneOf(planes.Get(), 0, &first) ||
        !IsFillableType(view.type))
        return false;
    const HRESULT hr = VisitRealPixelType(view.type, [&](auto tag) -> HRESULT {
        using T = typename decltype(tag)::Value;
        // The visitor also instantiates this body for floating-point types, which IsFillableType
        // has already turned away at run time.
        if constexpr (std::is_integral_v<T>) {
            const T fill = integer_store::StoreTruncated<T>(value + 0.5);
            auto* pixels = static_cast<T*>(view.pixels);
            const LONG count = static_cast<LONG>(view.PixelCount());
            // Clearing the whole band first is what gives the invalid pixels their 0; the masked
            // pass then writes only the valid ones. A value of 2.6 becomes 3.1 and is stored as 3.
            std::fill(pixels, pixels + count, T{0});
            valid_pixels::ForValid(first.mask, count, [&](LONG n) { pixels[n] = fill; });
        }
        return S_OK;
    });
    return SUCCEEDED(hr);
}

double PanSharpenGramSchmidt::Calc(IPixelBlock* block, LONG targetBand, LONG sourceBand, double value, Operation op,
                                   double mean1, double mean2) const
{
    if (!block)
        return -1.0;
    // Both bands must share one type because a single T reads them. For statistics of one band,
    // callers can name it as source too.
    const ComPtr<IPixelBlock3> planes = Planes(block);
    PlaneView p, q, first;
    if (!planes || !PlaneOf(planes.Get(), targetBand, &p) || !PlaneOf(planes.Get(), sourceBand, &q) ||
        !PlaneOf(planes.Get(), 0, &first) || p.type != q.type || !IsCalcType(p.type))
        return -1.0;
    const BitMask validity(block, 0);
    const LONG count = static_cast<LONG>(first.PixelCount());
    // Stays -1 if the visitor does not run the body.
    double result = -1.0;
    VisitRealPixelType(p.type, [&](auto tag) -> HRESULT {
        using T = typename decltype(tag)::Value;
        CalcArr<T> kernel(static_cast<T*>(p.pixels), static_cast<const T*>(q.pixels), first.mask, count,
                          validity.CountValidBits());
        result = kernel.Run(op, value, mean1, mean2, targetBand == sourceBand);
        return S_OK;
    });
    return result;
}

namespace gram_schmidt {

ComPtr<IPixelBlock3> Planes(IPixelBlock* block)
{
    ComPtr<IPixelBlock3> planes;
    // A null block, or a success that delivers no interface, is logged as E_POINTER and yields an
    // empty pointer, so callers need only test the result.
    const HRESULT hr = block ? block->QueryInterface(IID_IPixelBlock3, planes.PutVoid()) : E_POINTER;
    if (FAILED(hr) || !planes)
        DebugQueryInterfaceFailed(IID_IPixelBlock3, FAILED(hr) ? hr : E_POINTER);
    return planes;
}

HRESULT CreateWorkBlock(LONG bands, LONG width, LONG height, rstPixelType type, ComPtr<IPixelBlock3>* block)
{
    ComPtr<IPixelBlock4> sized;
    // The block is handed out only after Init succeeds; on failure the caller's pointer is
    // emptied, so it cannot keep an earlier block.
    HRESULT hr = CreateObject(CLSID_PixelBlock, &sized);
    if (SUCCEEDED(hr))
        hr = sized->Init(bands, width, height, type);
    *block = SUCCEEDED(hr) ? ComPtr<IPixelBlock3>(sized.Get()) : ComPtr<IPixelBlock3>();
    return hr;
}

bool RatioOf(IPixelBlock3* high, IPixelBlock3* low, Ratio* ratio)
{
    // The checks for sizes below 1 precede the remainders and prevent a division by zero. Blocks
    // of 400 x 100 and 100 x 50 give ratios 4 and 2, as the axes may differ; on false, ratio is
    // left untouched.
    BlockShape h, l;
    if (!high || !low || FAILED(GetBlockShape(high, &h)) || FAILED(GetBlockShape(low, &l)) || l.width < 1 ||
        l.height < 1 || h.width % l.width != 0 || h.height % l.height != 0 || h.width < l.width || h.height < l.height)
        return false;
    *ratio = {h.width / l.width, h.height / l.height, l.width, l.height, h.width, h.height};
    return true;
}

void ReportFailure(const char* operation, const char* reason)
{
    // Flushing makes the line appear at once even where standard output is buffered.
    std::printf("Error in PanSharpenGramSchmidt::%s(...): %s\n", operation, reason);
    std::fflush(stdout);
}

}  // namespace gram_schmidt
