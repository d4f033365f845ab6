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
#include "platform/framework/SvdMatrix.h"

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

    // Fuses an MS block with the pan block under it into the output block (the pan's size, one
    // band per MS band). gsMatrix: empty, or the image-wide (n + 1) x (n + 1) Gram-Schmidt
    // matrix; stats: empty, or 6 entries of which 1, 2 are the simulated pan's mean and
    // deviation and 4, 5 the pan's. Small blocks go in a single pass, larger ones in tiles of
    // at most 128 x 128 MS cells with one cell of context. Failures write one line to standard
    // output; S_FALSE when a block without an image-wide matrix cannot be decorrelated.
    HRESULT Run(IPixelBlock* pan, IPixelBlock* ms, IPixelBlock* out, const SvdMatrix& gsMatrix,
                const std::vector<double>& stats) const;

    // ---- Statistics and transforms ----
    // Adds the block's valid-pixel count, band sums, band maxima (kept as the larger) and cross
    // products to the caller's accumulators; band 0's mask becomes the intersection of all.
    HRESULT AccumulateStats(IPixelBlock* block, double& count, std::vector<double>& sums, std::vector<double>& maxima,
                            SvdMatrix& crossProducts) const;
    // The population covariance of the block's bands; S_FALSE for a block without valid pixel.
    HRESULT ComputeCovarMat(IPixelBlock* block, SvdMatrix& covariance) const;
    // Adds the centred cross sums of each MS band with the pan averaged over the MS cells.
    HRESULT AccumulatePanMSCovar(IPixelBlock* pan, IPixelBlock* ms, double panMean, const std::vector<double>& msMeans,
                                 double& count, std::vector<double>& covariances) const;
    // The least-squares weights w of m * w = v through the pseudo-inverse (singular values below
    // 0.0001 dropped).
    HRESULT ComputeMSToPanWeights(const SvdMatrix& m, const std::vector<double>& v, std::vector<double>& weights) const;
    // The Gram-Schmidt matrix of the MS bands with covariance c and the simulated pan of weights w.
    HRESULT ComputeGramSchmidtMatrix(const SvdMatrix& covariance, const std::vector<double>& weights,
                                     SvdMatrix& gsMatrix) const;
    bool ComputePanByAddingWeightedColorBands(IPixelBlock* gs) const;
    // Band 0 becomes (band 0 - m2) * s1 / s2 + m1 (gain 1 when s2 is not positive).
    bool AdjustPanGainBias(IPixelBlock* gs, double m1, double s1, double m2, double s2) const;
    bool FwdGSTrafoGlobal(IPixelBlock* gs, const SvdMatrix& gsMatrix) const;
    // The forward transform with the block's own coefficients, written into gsMatrix.
    bool FwdGSTrafo(IPixelBlock* gs, const std::vector<double>& stats, SvdMatrix& gsMatrix) const;
    bool BwdGSTrafo(IPixelBlock* gs, const SvdMatrix& gsMatrix, IPixelBlock* out) const;

    // ---- Resampling and conversion ----
    bool InitPanBlockToGSBlock(IPixelBlock* pan, IPixelBlock* gs) const;
    bool DownSamplePanBlockToGSBlock(IPixelBlock* pan, IPixelBlock* gs) const;
    bool CopyColorBlockToGSBlock(IPixelBlock* ms, IPixelBlock* gs, LONG bandOffset) const;
    bool CopyHiResPanBlockToHiResGSBlock(IPixelBlock* pan, IPixelBlock* gs) const;
    bool UpSampleGSColorBands(IPixelBlock* lo, IPixelBlock* hi) const;
    // The fractional positions of the k sub-pixels of a cell: i / (k - 1) for odd k, (2i + 1) / 2k
    // for even k, 0 for k = 1.
    static void InitResamplingWeights(std::vector<double>& weights, LONG ratio);
    // A GS band into an integer band: invalid 0, valid at most 1 (or NaN) 1, else rounded and
    // limited to clamp.
    bool CopyGSBandToColorBand(IPixelBlock* gs, LONG band, IPixelBlock* out, LONG outBand, double clamp) const;

    std::vector<double> msWeights;
    double clampValue = -1.0;
    bool doNotPanSharpenLastBand = false;
};
