// The palette quantiser: a palette of at most a maximum number of colours for a raster of three
// (or more) unsigned 8-bit bands, red, green, blue, and the lookup from any colour to the index of
// the palette entry that stands for it.
//
// A raster with no more distinct colours than the maximum gets them all, in the order of their
// first appearance (one pass). Otherwise the palette is built by popularity (the most populated of
// the 4,096 bins of the top four bits of each channel, the last 64 entries kept for the 64 cubes of
// the top two bits that catch the other bins) or by median cut (boxes of the 64 x 64 x 64 grid of
// the top six bits, split at the median of their longest axis, by pixel count up to half the
// maximum and by count times volume after), and a second pass makes each entry the mean colour of
// the pixels that look it up, rounded half up. Only pixels valid in the first band count. After
// the first pass the counts of valid pixels and distinct colours are written to standard output.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/raster.h"
#include "platform/raster/PixelBlockPlanes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The exact colours of a palette: red and green address a table of 256 indices by blue, made on
// first use.
class RGBTree {
public:
    virtual ~RGBTree() = default;

    // 1 when the colour was absent and now maps to index, 0 when it was present (index kept).
    LONG AddColor(BYTE r, BYTE g, BYTE b, LONG index);
    // The colour's index, -1 when absent.
    LONG GetColorIndex(BYTE r, BYTE g, BYTE b) const;
    void Clear() { m_slots.clear(); }
    void Reset();

private:
    std::vector<std::unique_ptr<std::array<std::int16_t, 256>>> m_slots;
};

class CColormapGenerator {
public:
    enum GenerateMethod : LONG { Popularity = 0, MedianCut = 1 };
    enum FindNextBoxMethod : LONG { ByCount = 0, ByCountAndVolume = 1 };
    enum ColorAxis : LONG { Red = 0, Green = 1, Blue = 2 };

    // One region of the median cut in cells of the 64-step grid, bounds included.
    struct Box {
        LONG count = 0;
        LONG volume = 0;
        std::array<LONG, 3> minimum{256, 256, 256};
        std::array<LONG, 3> maximum{-1, -1, -1};

        bool Splittable() const;
        void ComputeVolume();
    };

    explicit CColormapGenerator(LONG maximumColors = 255) : m_maximum(maximumColors) {}
    virtual ~CColormapGenerator() = default;

    // E_INVALIDARG, the palette kept, for a raster without IRasterImpl, of fewer than three bands
    // or not of unsigned 8-bit pixels; E_POINTER, after the query's debug line and with the palette
    // kept, for one without IRasterProps; E_NOTIMPL, the palette empty, for another method when the
    // colours do not fit.
    HRESULT GenerateColormapFromRaster(IRaster* raster, GenerateMethod method);
    // The palette index of a colour; -1 for a colour the palette has no entry for.
    LONG ClosestColorIndex(BYTE r, BYTE g, BYTE b) const;
    // A new platform colormap whose colour i is palette entry i; E_FAIL for an empty palette.
    HRESULT GetColormap(IRasterColormap** colormap) const;
    // The palette as a VT_ARRAY | VT_I4 of colormap colours (top byte 255); E_FAIL when empty.
    HRESULT GetColors(VARIANT* colors) const;
    LONG GetColorCount() const { return static_cast<LONG>(m_palette.size()); }
    void Clear();

    // The median cut's steps over a histogram of cells (index (red x n + green) x n + blue).
    static LONG FindNextBox(const std::vector<Box>& boxes, FindNextBoxMethod method);
    static void SplitBox(const Box& box, Box* lower, Box* upper, const std::vector<LONG>& histogram, LONG n);
    static void ShrinkBox(Box* box, const std::vector<LONG>& histogram, LONG n);
    static void ProjectHistogram(const std::vector<LONG>& histogram, LONG n, const Box& box, ColorAxis axis,
                                 std::vector<LONG>* out);

private:
    struct Colour {
        BYTE blue = 0, green = 0, red = 0;
    };
    struct FirstPass;

    // The pixel arrays of planes 0, 1 and 2 of a block, as red, green and blue, with their masks.
    static HRESULT GetRGBPointers(IPixelBlock* block, std::array<PlaneView, 3>* rgb);
    // Calls visit(r, g, b) for every pixel valid in the first band, block by block.
    template <class Visit>
    static HRESULT ForEachPixel(IRaster* raster, Visit&& visit);
    void GenerateColormapLossless(const std::vector<LONG>& keys);
    void PopularityPalette(FirstPass& pass);
    void MedianCutPalette(FirstPass& pass);
    HRESULT AverageColours(IRaster* raster);

    const LONG m_maximum;
    LONG m_kind = 0;  // 0 none, 1 exact, 2 popularity, 3 median cut
    std::vector<Colour> m_palette;
    RGBTree m_tree;
    std::vector<LONG> m_lookup;
};
