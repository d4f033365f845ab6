// The validity mask of a plane: width x height bits, pixel n (n = row * width + column) at bit
// 0x80 >> (n % 8) of byte n / 8, a set bit meaning valid; (width * height + 7) / 8 bytes, whose
// spare bits carry no meaning. A mask either owns its bits or is a view of a pixel block's plane
// mask, in which case every change is the block's and nothing is written back.
//
// The platform exports the out-of-line members; the inline ones (destructor, SetAllValid,
// SetAllInvalid, IsValid3x3But1, Add3Cells) are compiled into each user.
#pragma once

#include "interfaces/raster.h"

#include <array>
#include <cstdint>
#include <cstring>

class BitMask {
public:
    // An empty mask: no bits, 0 x 0.
    TOVI_PLATFORM_API BitMask();
    // An owned mask of width x height pixels, all invalid (an empty mask for a size below 1);
    // std::bad_alloc when the bits cannot be had or the mask would exceed 2^31 - 1 pixels.
    TOVI_PLATFORM_API BitMask(LONG width, LONG height);
    // A view of the mask of a plane of block (width and height are the block's); an empty mask
    // when the block or plane cannot be reached.
    TOVI_PLATFORM_API BitMask(IPixelBlock* block, LONG plane);
    // An owned copy of other's bits, also when other is a view.
    TOVI_PLATFORM_API BitMask(const BitMask& other);
    BitMask& operator=(const BitMask&) = delete;
    virtual ~BitMask() { Clear(); }

    // Empties the mask; owned bits are freed, a block's mask is left to the block.
    TOVI_PLATFORM_API void Clear();
    // An owned mask of the new size, all invalid (a view lets go of its block first).
    TOVI_PLATFORM_API void SetSize(LONG width, LONG height);
    // Marks valid the pixels of the w x h rectangle whose top-left pixel is (x, y), as far as it
    // lies inside the mask.
    TOVI_PLATFORM_API void SetValid(LONG x, LONG y, LONG w, LONG h);
    // The window of source whose top-left pixel is (sourceX, sourceY) is copied into (Copy) or
    // ANDed with (Intersect) this mask at (targetX, targetY). A width and height of 0 stand for
    // the largest window that fits both masks from those positions, so six zeros act on the whole
    // mask; every window is clipped to both masks. E_INVALIDARG for a negative position or size.
    TOVI_PLATFORM_API HRESULT Copy(const BitMask& source, LONG targetX, LONG targetY, LONG sourceX, LONG sourceY,
                                   LONG w, LONG h);
    TOVI_PLATFORM_API HRESULT Intersect(const BitMask& source, LONG targetX, LONG targetY, LONG sourceX,
                                        LONG sourceY, LONG w, LONG h);
    // The number of valid pixels.
    TOVI_PLATFORM_API LONG CountValidBits() const;

    void SetAllValid() const
    {
        if (bits)
            std::memset(bits, 0xFF, ByteCount());
    }
    void SetAllInvalid() const
    {
        if (bits)
            std::memset(bits, 0, ByteCount());
    }

    bool IsValid(LONG n) const { return (bits[n >> 3] & (0x80 >> (n & 7))) != 0; }

    // For 3 x 3 kernels: pixel n is valid and at most one of its eight neighbours is not. No
    // bounds are checked: n must have its whole neighbourhood inside the mask.
    bool IsValid3x3But1(LONG n) const
    {
        if (!IsValid(n))
            return false;
        const LONG above = n - width, below = n + width;
        const int valid = IsValid(above - 1) + IsValid(above) + IsValid(above + 1) + IsValid(n - 1) + IsValid(n + 1) +
                          IsValid(below - 1) + IsValid(below) + IsValid(below + 1);
        return valid > 6;
    }

    // The 1-2-1 weighted sum of the cells n - step, n and n + step, rescaled to a total weight
    // of 4 over the valid ones; formed in double, so 32-bit values do not wrap.
    template <class T>
    double Add3Cells(const T* values, LONG n, LONG step) const
    {
        double sum = 0.0, weight = 0.0;
        if (IsValid(n - step)) {
            sum += static_cast<double>(values[n - step]);
            weight += 1.0;
        }
        if (IsValid(n)) {
            sum += 2.0 * static_cast<double>(values[n]);
            weight += 2.0;
        }
        if (IsValid(n + step)) {
            sum += static_cast<double>(values[n + step]);
            weight += 1.0;
        }
        return sum * 4.0 / weight;
    }

    size_t ByteCount() const { return (static_cast<size_t>(width) * static_cast<size_t>(height) + 7) / 8; }

    BYTE* bits;
    LONG width;
    LONG height;

private:
    enum class Combine { Copy, And };
    HRESULT CombineWindow(const BitMask& source, LONG targetX, LONG targetY, LONG sourceX, LONG sourceY, LONG w,
                          LONG h, Combine combine);

    bool m_ownsBits;
};


// Eight cells' validity given a byte per cell (0 invalid, any other value valid), packed into one
// mask byte, the first cell at 0x80: the cells are read as one word, their high bits set where
// they are non-zero and gathered into the top byte by one multiplication, so a row of cells
// packs without a branch or a loop per cell.
inline BYTE PackEightCells(const BYTE* cells)
{
    std::uint64_t word;
    std::memcpy(&word, cells, sizeof word);
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL, high = 0x8080808080808080ULL;
    const std::uint64_t nonZero = (((word & low7) + low7) | word) & high;
    // Cell i's bit, now at 8i, lands at 63 - i: bit 7 - i of the top byte.
    return static_cast<BYTE>(((nonZero >> 7) * 0x8040201008040201ULL) >> 56);
}

// The eight cells of a mask byte, a byte each (0xFF valid, 0 invalid; the cell at 0x80 first),
// by one table look-up: the inverse of PackEightCells, for loops that select per cell without a
// branch.
inline void UnpackEightCells(BYTE bits, BYTE* cells)
{
    static constexpr std::array<std::uint64_t, 256> c_cells = [] {
        std::array<std::uint64_t, 256> table{};
        for (unsigned value = 0; value < 256; ++value)
            for (unsigned k = 0; k < 8; ++k)
                if (value & (0x80u >> k))
                    table[value] |= std::uint64_t{0xFF} << (8 * k);
        return table;
    }();
    std::memcpy(cells, &c_cells[bits], sizeof(std::uint64_t));
}
