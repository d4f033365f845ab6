// The Gram-Schmidt pansharpening engine: fuses a block of a multispectral image with the block of a
// co-registered panchromatic image whose cells are an integer number of times smaller, writing the
// multispectral bands at the pan resolution. It works on pixel blocks alone; the function that drives it owns
// extents, arguments and image-wide statistics.
//
// Within the engine the validity of a multi-band working block is the mask of its band 0. The block copies
// and Calc read no field, so the downsample and haze-removal functions use them through a default-constructed
// engine.
#pragma once

#include "interfaces/raster.h"

#include <vector>

class PanSharpenGramSchmidt {
public:
    // The direction of CopyBlock; any other value makes the copy fail.
    enum BlockCopyOp : LONG { CopyCrop = 0, CopyPaste = 1 };

    // The statistic or update of Calc; any other value answers 0 and changes nothing.
    enum Operation : LONG {
        OpSum = 0,  // sum of p
        OpMean = 1,  // sum of p / N, 0 when N = 0
        OpMax = 2,  // the largest p, starting from 0
        OpStdDev = 3,  // population deviation around mean1 (its own mean when mean1 = -1)
        OpCount = 4,  // N
        OpSumOfProducts = 5,  // sum of p * q
        OpCovarianceSum = 6,  // sum of (p - mean1)(q - mean2), not divided by N
        OpAddScaled = 7,  // p := p + value * q
        OpAddConstant = 8,  // p := p + value
    };

    PanSharpenGramSchmidt() = default;
    explicit PanSharpenGramSchmidt(bool keepLastBandOut) : doNotPanSharpenLastBand(keepLastBandOut) { }
    virtual ~PanSharpenGramSchmidt() = default;

    // The clamp from a maximum pixel value x: -1 for x < 0; 0 when x + 0.5 truncates to no positive 32-bit
    // integer m; else the smallest all-ones value not below m (256 gives 511).
    void SetClampValue(double maximum);

    // Copies the window of bands from source to target, row offset before column offset. CopyCrop: the window
    // starts at (row, column) in the source and at (0, 0) in the target, and every target mask is invalidated
    // first, so pixels beyond the source end up invalid. CopyPaste: the window starts at (0, 0) in the source
    // and at (row, column) in the target; the rest of the target is left alone. The window is clipped to both
    // blocks. Pixels are copied as raw bytes (the pixel sizes must agree); every copied band takes the
    // source's band-0 validity. bandCount 0: equal band counts, all bands; > 0: bands 0 .. bandCount - 1 of
    // blocks that both have them; < 0: as many as the smaller block has.
    bool CopyBlock(IPixelBlock* source, IPixelBlock* target, LONG row, LONG column, BlockCopyOp op,
                   LONG bandCount) const;
    bool PasteBlock(IPixelBlock* source, IPixelBlock* target, LONG row, LONG column, LONG bandCount) const
    {
        return CopyBlock(source, target, row, column, CopyPaste, bandCount);
    }
    bool CropBlock(IPixelBlock* source, LONG row, LONG column, IPixelBlock* target, LONG bandCount) const
    {
        return CopyBlock(source, target, row, column, CopyCrop, bandCount);
    }

    // Sets the pixels of an integer band valid in band 0 to value + 0.5 truncated toward zero, the others to
    // 0. False for a floating-point band or a band the block lacks.
    bool FillBand(IPixelBlock* block, LONG band, double value) const;

    // One statistic of the target band (p), or of it with the source band (q), over the pixels valid in band
    // 0, or one update of the target band there. A mean of exactly -1 is computed from the band. Both bands
    // must be of one of the pixel types 3, 5 to 10. -1 on failure.
    double Calc(IPixelBlock* block, LONG targetBand, LONG sourceBand, double value, Operation op, double mean1,
                double mean2) const;

    std::vector<double> msWeights;
    double clampValue = -1.0;
    bool doNotPanSharpenLastBand = false;
};
