// The box of the pixels of a block that are still invalid (the holes) while a mosaic fills the
// block item by item with operator 1. It is found at byte resolution of the validity mask: a hole
// widens the box to the run of pixels its mask byte covers in that row, even past the window it
// was asked for, clamped to the block (a byte's run can reach past the block's last column or
// begin in the row before: unclamped, the box would name columns the block does not have, and a
// caller filling it would write into the next row), so the box may reach up to seven pixels
// beyond the holes but never misses one. Items only fill
// holes, so between two Computes over one window holes only shrink: a box whose four extreme mask
// bytes still hold what they held is known unchanged without a scan, and a new scan covers only
// the previous box.
//
// Shared mode takes the first band's mask of the block in place (holes of other bands are not
// seen); own mode ANDs every band's mask into a buffer of its own. The spare bits of the mask's
// last byte, beyond width x height, count as valid whatever a block leaves in them: a stray bit
// there would be a hole of no pixel, which no item can fill, and the mosaic would read item after
// item for it.
#pragma once

#include "interfaces/raster.h"
#include "platform/win/ComPtr.h"

#include <array>
#include <vector>

class BoundingBoxAroundHoles {
public:
    explicit BoundingBoxAroundHoles(bool shared);
    virtual ~BoundingBoxAroundHoles();
    BoundingBoxAroundHoles(const BoundingBoxAroundHoles&) = delete;
    BoundingBoxAroundHoles& operator=(const BoundingBoxAroundHoles&) = delete;

    // Fixes the block's band count and size: E_POINTER for NULL, E_INVALIDARG for any of them
    // below 1, with nothing fixed (a width of 0 kept would have Compute scan from column -1).
    HRESULT Init(IPixelBlock* block);
    // The holes inside the inclusive pixel window (clamped to the block): S_OK with the box set
    // when any remain, S_FALSE when none does; E_POINTER for a NULL block or one without
    // IPixelBlock3, E_INVALIDARG for a block of another shape than Init's or before an Init
    // that fixed a size.
    HRESULT Compute(IPixelBlock* block, LONG left, LONG right, LONG top, LONG bottom);
    // false and four zeros without a box; else the box with right and bottom exclusive.
    bool GetBoundingBox(LONG& left, LONG& right, LONG& top, LONG& bottom) const;
    // Whether the mask bytes that fixed the box still hold what they held.
    bool InnerBoxNotChanged(IPixelBlock* block) const;
    // combined[i] &= values[i] for i below length.
    void AndMask(const unsigned char* values, LONG length);
    void Clear();

private:
    void RawInit();
    void EmptyBox();
    LONG ByteCount() const { return static_cast<LONG>((static_cast<long long>(m_width) * m_height + 7) / 8); }
    // The mask byte j of the combined mask, its spare bits set.
    unsigned char MaskByte(const unsigned char* mask, LONG j) const;
    // The combined value of byte j of the block's masks (own mode ANDs every band).
    bool BlockByte(IPixelBlock3* block, LONG j, unsigned char* value) const;
    HRESULT Combine(IPixelBlock3* block);
    // Moves the box to take in columns [from, to] of row i; moved bounds record byte j.
    void TakeIn(LONG from, LONG to, LONG i, LONG j);
    void ScanRow(LONG i, LONG left, LONG right);

    // The mask bytes at which left, right, top and bottom last moved.
    std::array<LONG, 4> ExtremeBytes() const { return {m_leftByte, m_rightByte, m_topByte, m_bottomByte}; }

    bool m_sharedMask;
    LONG m_bandCount = 0;
    LONG m_width = 0;
    LONG m_height = 0;
    unsigned char* m_combinedMask = nullptr;
    std::vector<unsigned char> m_ownMask;
    LONG m_windowLeft = -1, m_windowRight = -1, m_windowTop = -1, m_windowBottom = -1;
    LONG m_left = -1, m_right = -1, m_top = -1, m_bottom = -1;
    LONG m_leftByte = -1, m_rightByte = -1, m_topByte = -1, m_bottomByte = -1;
    // The values of the extreme bytes when the box was last found.
    std::array<unsigned char, 4> m_savedBytes{};
};
