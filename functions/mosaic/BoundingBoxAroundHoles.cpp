/*
 * Finds the box of unset bits in a block's validity mask by testing whole mask bytes instead of
 * single pixels. Init fixes the block's shape. Compute then clamps the window, rereads the four
 * bytes that fixed the last box, and if any differ combines the band masks and scans row by row.
 * The box and its four saved bytes carry over from one Compute to the next, which relies on pixels
 * turning valid and not back again; a different window discards them. GetBoundingBox reports what
 * the last Compute left.
 */
#include "functions/mosaic/BoundingBoxAroundHoles.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cstring>

namespace {

// The first band's mask (or any band's) by reference; NULL when the block cannot give it.
BYTE* BandMask(IPixelBlock3* block, LONG band)
{
    BYTE* mask = nullptr;
    size_t count = 0;
    return SUCCEEDED(GetPlaneMask(block, band, &mask, &count)) ? mask : nullptr;
}

struct Shape {
    LONG bands = 0, width = 0, height = 0;
    bool operator==(const Shape&) const = default;
};

Shape ShapeOf(IPixelBlock* block)
{
    // A getter that fails without writing leaves its zero, which Init then refuses as a size below
    // 1.
    Shape shape;
    block->get_Planes(&shape.bands);
    block->get_Width(&shape.width);
    block->get_Height(&shape.height);
    return shape;
}

}  // namespace

BoundingBoxAroundHoles::BoundingBoxAroundHoles(bool shared) : m_sharedMask(shared) { RawInit(); }

BoundingBoxAroundHoles::~BoundingBoxAroundHoles() { Clear(); }

void BoundingBoxAroundHoles::RawInit()
{
    m_bandCount = m_width = m_height = 0;
    m_combinedMask = nullptr;
    // Compute clamps left to 0 or more, so -1 here makes the first window after an Init count as
    // new and empties the box before it is used.
    m_windowLeft = m_windowRight = m_windowTop = m_windowBottom = -1;
    m_left = m_right = m_top = m_bottom = -1;
    m_leftByte = m_rightByte = m_topByte = m_bottomByte = -1;
    m_savedBytes = {};
}

void BoundingBoxAroundHoles::Clear()
{
    m_ownMask.clear();
    m_ownMask.shrink_to_fit();
    RawInit();
}

HRESULT BoundingBoxAroundHoles::Init(IPixelBlock* block)
{
    // Cleared before any check, so a refused block leaves the width at 0, and Compute answers
    // E_INVALIDARG instead of working with an earlier shape.
    Clear();
    if (!block)
        return E_POINTER;
    const Shape shape = ShapeOf(block);
    if (shape.bands < 1 || shape.width < 1 || shape.height < 1)
        return E_INVALIDARG;
    m_bandCount = shape.bands;
    m_width = shape.width;
    m_height = shape.height;
    // Own mode sizes its buffer once here; Combine later copies exactly this many bytes into it.
    // Shared mode needs no buffer because it points into the block.
    if (!m_sharedMask)
        return GuardedCall([&] {
            m_ownMask.assign(static_cast<size_t>(ByteCount()), 0);
            return S_OK;
        });
    return S_OK;
}

void BoundingBoxAroundHoles::EmptyBox()
{
    // The bounds are inverted, so the first hole taken in moves all four of them. A negative
    // m_bottom is the sign for "no box" that the other methods test.
    m_left = m_width;
    m_right = -1;
    m_top = m_height;
    m_bottom = -1;
}

unsigned char BoundingBoxAroundHoles::MaskByte(const unsigned char* mask, LONG j) const
{
    // Pixels run from the high bit down, so the spare bits are the low ones of the last byte. A 10
    // x 3 block has 30 pixels in 4 bytes: 32 - 30 = 2 spare bits, and the byte is ORed with 3.
    const long long pixels = static_cast<long long>(m_width) * m_height;
    const LONG spare = j == ByteCount() - 1 ? static_cast<LONG>(ByteCount() * 8LL - pixels) : 0;
    return static_cast<unsigned char>(mask[j] | ((1u << spare) - 1u));
}

bool BoundingBoxAroundHoles::BlockByte(IPixelBlock3* block, LONG j, unsigned char* value) const
{
    const LONG bands = m_sharedMask ? 1 : m_bandCount;
    // All ones is the neutral start for the AND; a bit stays set when every band read has the
    // pixel valid.
    unsigned char combined = 0xFF;
    for (LONG b = 0; b < bands; ++b) {
        const BYTE* mask = BandMask(block, b);
        if (!mask)
            return false;
        combined &= MaskByte(mask, j);
    }
    *value = combined;
    return true;
}

bool BoundingBoxAroundHoles::InnerBoxNotChanged(IPixelBlock* block) const
{
    // Without a box the extreme byte indexes may still be -1 and must not be used to index a mask.
    if (m_bottom < 0)
        return false;
    ComPtr<IPixelBlock3> block3;
    if (FAILED(RequireInterface(block, &block3)))
        return false;
    // These bytes are read afresh from the block's masks. In own mode m_combinedMask is a copy
    // made by an earlier Compute and would hide what has been filled since.
    const std::array<LONG, 4> bytes = ExtremeBytes();
    for (size_t k = 0; k < bytes.size(); ++k) {
        unsigned char value = 0;
        if (!BlockByte(block3.Get(), bytes[k], &value) || value != m_savedBytes[k])
            return false;
    }
    return true;
}

void BoundingBoxAroundHoles::AndMask(const unsigned char* values, LONG length)
{
    for (LONG i = 0; i < length; ++i)
        m_combinedMask[i] &= values[i];
}

HRESULT BoundingBoxAroundHoles::Combine(IPixelBlock3* block)
{
    BYTE* first = BandMask(block, 0);
    if (!first)
        return E_POINTER;
    if (m_sharedMask) {
        // Borrowed from the block, not owned; every Combine sets the pointer anew.
        m_combinedMask = first;
        return S_OK;
    }
    m_combinedMask = m_ownMask.data();
    // The first band is copied so that the ANDs below write into the own buffer and leave the
    // block's mask as it was. Compute has already checked that the block's shape matches the
    // buffer's size.
    std::memcpy(m_combinedMask, first, m_ownMask.size());
    for (LONG b = 1; b < m_bandCount; ++b) {
        const BYTE* mask = BandMask(block, b);
        if (!mask)
            return E_POINTER;
        AndMask(mask, ByteCount());
    }
    return S_OK;
}

void BoundingBoxAroundHoles::TakeIn(LONG from, LONG to, LONG i, LONG j)
{
    // Bytes can straddle rows. In a block 3 wide, row 1 is bits 3 to 5 of byte 0: its start run
    // comes in as columns 0 to 4 and its end run as -3 to 2, and both are clamped to 0 to 2.
    from = std::max<LONG>(from, 0);
    to = std::min(to, m_width - 1);
    const LONG bounds[4] = {from, to, i, i};
    LONG* box[4] = {&m_left, &m_right, &m_top, &m_bottom};
    LONG* bytes[4] = {&m_leftByte, &m_rightByte, &m_topByte, &m_bottomByte};
    for (int k = 0; k < 4; ++k) {
        // Even k are the lower bounds (left, top), odd k the upper ones. The comparison is strict,
        // so a byte that merely equals a bound does not replace the one recorded for it.
        const bool grows = (k % 2 == 0) ? bounds[k] < *box[k] : bounds[k] > *box[k];
        if (grows) {
            *box[k] = bounds[k];
            *bytes[k] = j;
        }
    }
}

void BoundingBoxAroundHoles::ScanRow(LONG i, LONG left, LONG right)
{
    // Widened before multiplying, since a pixel offset in a large block can exceed a LONG although
    // its byte index fits.
    const long long rowStart = static_cast<long long>(i) * m_width;
    const long long s = rowStart + left, e = rowStart + right;
    const LONG sByte = static_cast<LONG>(s / 8), eByte = static_cast<LONG>(e / 8);
    // These masks cut off the bits before the window's start and after its end. With s % 8 = 3,
    // sBits is 0x1F (the last five bits); with e % 8 = 2, eBits is 0xE0 (the first three).
    const unsigned sBits = 0xFFu >> (s % 8);
    const unsigned eBits = (0xFF00u >> ((e % 8) + 1)) & 0xFFu;
    const bool startHole = (MaskByte(m_combinedMask, sByte) & sBits) != sBits;
    if (startHole)
        TakeIn(left, left + (8 - static_cast<LONG>(s % 8)) - 1, i, sByte);
    const bool endHole = (MaskByte(m_combinedMask, eByte) & eBits) != eBits;
    if (endHole)
        TakeIn(right - static_cast<LONG>(e % 8), right, i, eByte);
    // The two ends have already taken in the left and right columns and this row, so no byte
    // between them could widen the box.
    if (startHole && endHole)
        return;
    // The bytes strictly between the ends lie wholly inside the row and are never the mask's last
    // byte, so they can be compared with 0xFF without setting spare bits. In a block 20 wide, byte
    // 3 in row 1 starts at column 24 - 20 = 4 and covers 4 to 11.
    for (LONG j = sByte + 1; j < eByte; ++j) {
        if (m_combinedMask[j] == 0xFF)
            continue;
        const LONG q = static_cast<LONG>(8LL * j - rowStart);
        TakeIn(q, q + 7, i, j);
    }
}

HRESULT BoundingBoxAroundHoles::Compute(IPixelBlock* block, LONG left, LONG right, LONG top, LONG bottom)
{
    // Clamped before the comparison below, so two requests that differ just outside the block
    // count as the same window and keep the box.
    right = std::min(right, m_width - 1);
    bottom = std::min(bottom, m_height - 1);
    left = std::max<LONG>(left, 0);
    top = std::max<LONG>(top, 0);
    if (left != m_windowLeft || right != m_windowRight || top != m_windowTop || bottom != m_windowBottom) {
        m_windowLeft = left;
        m_windowRight = right;
        m_windowTop = top;
        m_windowBottom = bottom;
        EmptyBox();
    }
    if (!block)
        return E_POINTER;
    if (m_width < 1 || !(ShapeOf(block) == Shape{m_bandCount, m_width, m_height}))
        return E_INVALIDARG;
    ComPtr<IPixelBlock3> block3;
    if (FAILED(RequireInterface(block, &block3)))
        return E_POINTER;
    if (InnerBoxNotChanged(block))
        return S_OK;
    const HRESULT hr = Combine(block3.Get());
    if (FAILED(hr))
        return hr;
    // A box still held here belongs to this same window, and holes have not appeared outside it
    // since, so scanning their intersection is enough.
    if (m_bottom >= 0) {
        left = std::max(left, m_left);
        top = std::max(top, m_top);
        right = std::min(right, m_right);
        bottom = std::min(bottom, m_bottom);
    }
    // Emptied only now, after the old bounds have narrowed the scan; the rows below rebuild the
    // box from nothing.
    EmptyBox();
    // A window wholly left or right of the block holds none of its pixels; scanned, its rows
    // would start past the end of the mask (or end before its start) and read memory that is
    // not the mask's.
    if (top > bottom || left >= m_width || right < 0)
        return S_FALSE;
    for (LONG i = top; i <= bottom; ++i)
        ScanRow(i, left, right);
    if (m_bottom < 0)
        return S_FALSE;
    const std::array<LONG, 4> bytes = ExtremeBytes();
    // Saved with the spare bits set, just as BlockByte returns them, so stray bits in the last
    // byte cannot make an unchanged box look changed.
    for (size_t k = 0; k < bytes.size(); ++k)
        m_savedBytes[k] = MaskByte(m_combinedMask, bytes[k]);
    return S_OK;
}

bool BoundingBoxAroundHoles::GetBoundingBox(LONG& left, LONG& right, LONG& top, LONG& bottom) const
{
    if (m_bottom < 0) {
        left = right = top = bottom = 0;
        return false;
    }
    left = m_left;
    right = m_right + 1;
    top = m_top;
    bottom = m_bottom + 1;
    return true;
}
