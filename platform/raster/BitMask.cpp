/*
 * Stores, edits and combines masks of one bit per pixel, with rows packed end to end so that a row
 * may start in the middle of a byte. The constructors either allocate zeroed bits through SetSize
 * or point into a pixel block's array; m_ownsBits records which, and Clear deletes only owned
 * bits. Copy and Intersect share CombineWindow, which clips the window and hands runs of bits to
 * CombineRun. A null bits pointer stands for the empty mask, on which edits do nothing and the
 * count is 0.
 */
#include "platform/raster/BitMask.h"

#include "platform/win/ComPtr.h"
#include "platform/win/oleauto.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

bool GetBit(const BYTE* bits, size_t n) { return (bits[n >> 3] & (0x80u >> (n & 7))) != 0; }

void PutBit(BYTE* bits, size_t n, bool valid)
{
    const BYTE bit = static_cast<BYTE>(0x80u >> (n & 7));
    bits[n >> 3] = valid ? static_cast<BYTE>(bits[n >> 3] | bit) : static_cast<BYTE>(bits[n >> 3] & ~bit);
}

// Eight bits of a mask from bit position `bit` on, the first in the high bit; bits past the
// mask's last byte read as 0.
unsigned Fetch8(const BYTE* bits, size_t byteCount, size_t bit)
{
    const size_t index = bit >> 3;
    const unsigned shift = bit & 7;
    if (shift == 0)
        return bits[index];
    // For bit 11, shift is 3: the result is the low five bits of byte 1 followed by the top three
    // of byte 2. In the mask's last byte there is no next byte to read, hence the bound.
    const unsigned low = index + 1 < byteCount ? bits[index + 1] : 0u;
    return ((static_cast<unsigned>(bits[index]) << shift) | (low >> (8 - shift))) & 0xFFu;
}

// Combines count bits of source, from bit `from` on, into target from bit `to` on: whole target
// bytes at a time between a head and a tail of single bits.
template <class Op>
void CombineRun(BYTE* target, size_t to, const BYTE* source, size_t sourceBytes, size_t from, size_t count, Op op)
{
    // Single bits bring the target to a byte boundary: with to = 13 and count = 20, three go here,
    // two whole bytes follow and one bit is left for the tail. If count runs out first, the byte
    // loops and the tail have nothing to do.
    for (; count && (to & 7); ++to, ++from, --count)
        PutBit(target, to, op(GetBit(target, to), GetBit(source, from)));
    BYTE* out = target + (to >> 3);
    // Once the target is aligned, the source may still start inside a byte; then Fetch8 assembles
    // each byte from two neighbours.
    if ((from & 7) == 0) {
        const BYTE* in = source + (from >> 3);
        const size_t bytes = count >> 3;
        for (size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<BYTE>(op(out[i], in[i]));
    } else {
        for (size_t i = 0; i < (count >> 3); ++i)
            out[i] = static_cast<BYTE>(op(out[i], Fetch8(source, sourceBytes, from + 8 * i)));
    }
    const size_t done = count & ~size_t{7};
    to += done;
    from += done;
    for (count -= done; count; ++to, ++from, --count)
        PutBit(target, to, op(GetBit(target, to), GetBit(source, from)));
}

// Sets count bits from bit `from` on.
void SetRun(BYTE* bits, size_t from, size_t count)
{
    // From bit 5 with count 14: three single bits, one byte by memset, three single bits.
    for (; count && (from & 7); ++from, --count)
        PutBit(bits, from, true);
    std::memset(bits + (from >> 3), 0xFF, count >> 3);
    const size_t done = count & ~size_t{7};
    for (from += done, count -= done; count; ++from, --count)
        PutBit(bits, from, true);
}

BYTE* AllocateBits(LONG width, LONG height)
{
    // The product is formed in 64 bits so that it cannot wrap before the test: 50000 x 50000 is
    // 2.5 billion and is refused. Both sizes must be positive, which SetSize ensures, as a
    // negative one would convert to a huge unsigned value.
    const auto pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    if (pixels > static_cast<unsigned long long>(std::numeric_limits<LONG>::max()))
        throw std::bad_alloc();
    return new BYTE[(pixels + 7) / 8]();
}

}  // namespace

BitMask::BitMask() : bits(nullptr), width(0), height(0), m_ownsBits(false) {}

BitMask::BitMask(LONG w, LONG h) : BitMask() { SetSize(w, h); }

// Each early return leaves the empty mask that the delegated constructor made. The view keeps only
// a raw pointer and no reference to the block, so the block's array must outlive it.
BitMask::BitMask(IPixelBlock* block, LONG plane) : BitMask()
{
    ComPtr<IPixelBlock3> planes;
    LONG w = 0, h = 0;
    if (!block || FAILED(block->QueryInterface(IID_IPixelBlock3, planes.PutVoid())) || !planes ||
        FAILED(planes->get_Width(&w)) || FAILED(planes->get_Height(&h)) || w < 1 || h < 1)
        return;
    VARIANT mask;
    VariantInit(&mask);
    if (FAILED(planes->get_NoDataMask(plane, &mask)))
        return;
    // Only a reference to the block's own array can be worked on in place.
    SAFEARRAY* array = mask.vt == (VT_BYREF | VT_ARRAY | VT_UI1) && mask.pparray ? *mask.pparray : nullptr;
    const size_t needed = (static_cast<size_t>(w) * static_cast<size_t>(h) + 7) / 8;
    // The array must be a flat run of bytes long enough for w x h bits, because later accesses
    // rely on width and height alone.
    if (array && array->cDims == 1 && array->cbElements == 1 && array->rgsabound[0].cElements >= needed &&
        array->pvData) {
        bits = static_cast<BYTE*>(array->pvData);
        width = w;
        height = h;
    }
    // Clearing a by-reference variant does not free the array it refers to, so bits stays usable.
    VariantClear(&mask);
}

BitMask::BitMask(const BitMask& other) : BitMask()
{
    if (!other.bits)
        return;
    SetSize(other.width, other.height);
    std::memcpy(bits, other.bits, ByteCount());
}

void BitMask::Clear()
{
    // The fields are reset after the delete, so a second call, such as the destructor's, frees
    // nothing twice.
    if (m_ownsBits)
        delete[] bits;
    bits = nullptr;
    width = height = 0;
    m_ownsBits = false;
}

void BitMask::SetSize(LONG w, LONG h)
{
    // Clearing comes before the allocation: if that throws, the mask is left empty and not
    // pointing at freed bits.
    Clear();
    if (w < 1 || h < 1)
        return;
    bits = AllocateBits(w, h);
    m_ownsBits = true;
    width = w;
    height = h;
}

void BitMask::SetValid(LONG x, LONG y, LONG w, LONG h)
{
    // The right edge is counted from the unclipped x, so x = -2 with w = 5 marks columns 0 to 2.
    // The sums are formed in 64 bits so that x + w cannot wrap.
    const LONG left = std::max(x, LONG{0}), top = std::max(y, LONG{0});
    const LONG right = std::min<LONGLONG>(static_cast<LONGLONG>(x) + w, width);
    const LONG bottom = std::min<LONGLONG>(static_cast<LONGLONG>(y) + h, height);
    if (!bits || left >= right || top >= bottom)
        return;
    for (LONG row = top; row < bottom; ++row)
        SetRun(bits, static_cast<size_t>(row) * width + left, static_cast<size_t>(right - left));
}

HRESULT BitMask::Copy(const BitMask& source, LONG targetX, LONG targetY, LONG sourceX, LONG sourceY, LONG w, LONG h)
{
    return CombineWindow(source, targetX, targetY, sourceX, sourceY, w, h, Combine::Copy);
}

HRESULT BitMask::Intersect(const BitMask& source, LONG targetX, LONG targetY, LONG sourceX, LONG sourceY, LONG w,
                           LONG h)
{
    return CombineWindow(source, targetX, targetY, sourceX, sourceY, w, h, Combine::And);
}

HRESULT BitMask::CombineWindow(const BitMask& source, LONG targetX, LONG targetY, LONG sourceX, LONG sourceY, LONG w,
                               LONG h, Combine combine)
{
    if (targetX < 0 || targetY < 0 || sourceX < 0 || sourceY < 0 || w < 0 || h < 0)
        return E_INVALIDARG;
    if (!bits || !source.bits)
        return S_OK;
    // Comparing the bit pointers also catches two views of one block. The copy has bits of its
    // own, so the nested call does not come back here.
    if (source.bits == bits) {  // windows of one mask may overlap: work from a copy
        const BitMask copy(source);
        return CombineWindow(copy, targetX, targetY, sourceX, sourceY, w, h, combine);
    }
    // A position beyond either mask makes the fit zero or negative, and the call then ends with
    // S_OK and no change.
    const LONG fitW = std::min(width - targetX, source.width - sourceX);
    const LONG fitH = std::min(height - targetY, source.height - sourceY);
    // Only both sizes at 0 ask for the largest window; a single 0 is an empty window.
    const bool whole = w == 0 && h == 0;
    w = whole ? fitW : std::min(w, fitW);
    h = whole ? fitH : std::min(h, fitH);
    if (w <= 0 || h <= 0)
        return S_OK;

    const size_t sourceBytes = source.ByteCount();
    const auto run = [&](size_t to, size_t from, size_t count) {
        if (combine == Combine::Copy)
            CombineRun(bits, to, source.bits, sourceBytes, from, count, [](auto, auto in) { return in; });
        else
            CombineRun(bits, to, source.bits, sourceBytes, from, count, [](auto out, auto in) { return out & in; });
    };
    // Full rows of masks of one width are one run of bits.
    if (targetX == 0 && sourceX == 0 && w == width && w == source.width) {
        run(static_cast<size_t>(targetY) * width, static_cast<size_t>(sourceY) * width, static_cast<size_t>(w) * h);
        return S_OK;
    }
    for (LONG row = 0; row < h; ++row)
        run(static_cast<size_t>(targetY + row) * width + targetX,
            static_cast<size_t>(sourceY + row) * source.width + sourceX, static_cast<size_t>(w));
    return S_OK;
}

LONG BitMask::CountValidBits() const
{
    if (!bits)
        return 0;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t fullBytes = pixels >> 3;
    size_t count = 0, i = 0;
    // The order of bytes within the word does not affect the number of set bits, and memcpy lets
    // the word start at any address.
    for (; i + 8 <= fullBytes; i += 8) {
        unsigned long long word;
        std::memcpy(&word, bits + i, sizeof word);
        count += static_cast<size_t>(__builtin_popcountll(word));
    }
    for (; i < fullBytes; ++i)
        count += static_cast<size_t>(__builtin_popcount(bits[i]));
    // Only the leading bits of the last byte belong to pixels: for spare = 3, 0xFF00 >> 3 is
    // 0x1FE0, whose low byte 0xE0 keeps the first three.
    if (const unsigned spare = pixels & 7)
        count += static_cast<size_t>(__builtin_popcount(bits[fullBytes] & (0xFF00u >> spare) & 0xFFu));
    return static_cast<LONG>(count);
}
