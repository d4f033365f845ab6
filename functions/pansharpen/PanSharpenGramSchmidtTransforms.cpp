// The engine's mathematics (statistics accumulated block by block, the MS-to-pan weights, the
// Gram-Schmidt matrix, the forward and backward transforms) and Run, the block pipeline over them.
#include "functions/pansharpen/GramSchmidtBlocks.h"
#include "functions/pansharpen/PanSharpenGramSchmidt.h"

#include "platform/raster/BitMask.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using gram_schmidt::CreateWorkBlock;
using gram_schmidt::PlaneOf;
using gram_schmidt::Planes;
using gram_schmidt::ReportFailure;

namespace {

// Sharpens MS bands by replacing a simulated pan with the real one in a set of mutually
// uncorrelated components. The work blocks share one layout: band 0 holds a pan, the MS bands
// follow from 1, and the hi-res block has one more band as scratch. Run simulates the pan at low
// resolution, decorrelates the bands against it, enlarges them, puts the matched real pan in band
// 0 and reverses the transform into the output. The matrix comes from the caller, in the form
// ComputeGramSchmidtMatrix builds, or from FwdGSTrafo on the block at hand. The accumulating
// methods fold each block into totals the caller owns.
LONG BandCount(IPixelBlock* block)
{
    LONG bands = 0;
    // Null and failure both give 0, so callers may ask for the count before they test the pointer,
    // as FwdGSTrafoGlobal does.
    return block && SUCCEEDED(block->get_Planes(&bands)) ? bands : 0;
}

bool IsSquare(const SvdMatrix& m, size_t n)
{
    return m.Rows() == static_cast<int>(n) && m.Columns() == m.Rows();
}

// The output band types' largest values, the clamp when none is set.
double TypeMaximum(rstPixelType type)
{
    switch (type) {
    case PT_UCHAR: return 255.0;
    case PT_USHORT: return 65535.0;
    case PT_SHORT: return 32767.0;
    case PT_ULONG: return 4294967295.0;
    case PT_LONG: return 2147483647.0;
    // 0 also marks a type with no clamp: BwdGSTrafo refuses an output band of such a type,
    // floating point included, even when a clamp value is set.
    default: return 0.0;
    }
}

// The simulated pan's and the pan's mean and deviation, as Run matches one to the other.
struct Matching {
    // Suffix 1 is the simulated pan, the target, and 2 the real pan. Run fills the struct by
    // position from the stats vector, so the order of the fields matters.
    double m1 = 0, s1 = 0, m2 = 0, s2 = 0;
};

}  // namespace

// The totals are added to and never cleared, so the caller sizes and zeroes them before the first
// block and passes the same ones for each further block. Wrong sizes are refused before anything
// is added.
HRESULT PanSharpenGramSchmidt::AccumulateStats(IPixelBlock* block, double& count, std::vector<double>& sums,
                                               std::vector<double>& maxima, SvdMatrix& crossProducts) const
{
    if (!block)
        return E_POINTER;
    const LONG n = BandCount(block);
    if (!IsSquare(crossProducts, static_cast<size_t>(n)) || sums.size() != static_cast<size_t>(n) ||
        maxima.size() != static_cast<size_t>(n)) {
        ReportFailure("AccumulateStats", "matrix or vector has wrong size");
        return E_FAIL;
    }
    // Band 0's mask is narrowed to the pixels valid in every band before the count is taken from
    // band 0, so the count must come after this loop.
    BitMask validity(block, 0);
    for (LONG b = 1; b < n; ++b)
        validity.Intersect(BitMask(block, b), 0, 0, 0, 0, 0, 0);
    count += Calc(block, 0, 0, 0.0, OpCount, -1, -1);
    for (LONG i = 0; i < n; ++i) {
        sums[i] += Calc(block, i, i, 0.0, OpSum, -1, -1);
        maxima[i] = std::max(maxima[i], Calc(block, i, i, 0.0, OpMax, -1, -1));
        // Products are symmetric: only the lower triangle is calculated, and each running total is
        // mirrored so that the matrix is complete after every block.
        for (LONG j = 0; j <= i; ++j) {
            crossProducts[i][j] += Calc(block, i, j, 0.0, OpSumOfProducts, -1, -1);
            crossProducts[j][i] = crossProducts[i][j];
        }
    }
    return S_OK;
}

// Covariance of a single block, as the mean of the products less the product of the means. A band
// holding 1 and 3 has count 2, sum 4 and product sum 10, which gives 10/2 - 2*2 = 1.
HRESULT PanSharpenGramSchmidt::ComputeCovarMat(IPixelBlock* block, SvdMatrix& covariance) const
{
    if (!block)
        return E_POINTER;
    const LONG n = BandCount(block);
    covariance.Resize(n, n);
    std::vector<double> sums(static_cast<size_t>(n), 0.0), maxima(static_cast<size_t>(n), 0.0);
    double count = 0.0;
    const HRESULT hr = AccumulateStats(block, count, sums, maxima, covariance);
    if (FAILED(hr)) {
        ReportFailure("ComputeCovarMat", "accumulate stats failed");
        return hr;
    }
    // With no valid pixel the division below would be by zero. S_FALSE passes a SUCCEEDED test, so
    // a caller has to compare with S_OK before using the matrix.
    if (count == 0.0)
        return S_FALSE;
    for (LONG i = 0; i < n; ++i)
        for (LONG j = 0; j < n; ++j)
            covariance[i][j] = covariance[i][j] / count - (sums[i] / count) * (sums[j] / count);
    return S_OK;
}

// Adds up each MS band's covariance with the pan at the MS block's resolution. Nothing is divided
// here: the caller divides by count after the last block. The means must be known beforehand, so
// they need an earlier pass over the data.
HRESULT PanSharpenGramSchmidt::AccumulatePanMSCovar(IPixelBlock* pan, IPixelBlock* ms, double panMean,
                                                    const std::vector<double>& msMeans, double& count,
                                                    std::vector<double>& covariances) const
{
    if (!pan || !ms)
        return E_POINTER;
    const LONG n = BandCount(ms);
    if (msMeans.size() != static_cast<size_t>(n) || covariances.size() != static_cast<size_t>(n)) {
        ReportFailure("AccumulatePanMSCovar", "vector has wrong size");
        return E_FAIL;
    }
    LONG width = 0, height = 0;
    ms->get_Width(&width);
    ms->get_Height(&height);
    ComPtr<IPixelBlock3> gs;
    if (const HRESULT hr = CreateWorkBlock(n + 1, width, height, PT_DOUBLE, &gs); FAILED(hr))
        return hr;
    if (!DownSamplePanBlockToGSBlock(pan, gs.Get())) {
        ReportFailure("AccumulatePanMSCovar", "down sample pan block failed");
        return E_FAIL;
    }
    if (!CopyColorBlockToGSBlock(ms, gs.Get(), 1)) {
        ReportFailure("AccumulatePanMSCovar", "copy color to GS block failed");
        return E_FAIL;
    }
    count += Calc(gs.Get(), 0, 0, 0.0, OpCount, -1, -1);
    // MS band i sits in work band i + 1, because band 0 holds the reduced pan.
    for (LONG i = 0; i < n; ++i)
        covariances[i] += Calc(gs.Get(), i + 1, 0, 0.0, OpCovarianceSum, msMeans[i], panMean);
    return S_OK;
}

// Solves m * weights = v through the pseudo-inverse: v is multiplied by the transpose of u, by the
// inverted singular values, then by vt, which is used as it is, without a transpose. A nearly
// singular matrix, as strongly correlated bands give, therefore still yields finite weights.
HRESULT PanSharpenGramSchmidt::ComputeMSToPanWeights(const SvdMatrix& m, const std::vector<double>& v,
                                                     std::vector<double>& weights) const
{
    const size_t n = v.size();
    if (!IsSquare(m, n)) {
        ReportFailure("ComputeMSToPanWeights", "matrix or vector has wrong size");
        return E_FAIL;
    }
    SvdMatrix u, vt;
    std::vector<double> s;
    if (!Svd().Decompose(m, u, s, vt, false)) {
        ReportFailure("ComputeMSToPanWeights", "svd failed");
        return E_FAIL;
    }
    // A singular value of 4 becomes 0.25, while 0.00005 becomes 0 and drops its direction instead
    // of being blown up to 20000. The threshold is absolute, so its effect depends on the scale of
    // the matrix.
    for (double& value : s)
        value = std::fabs(value) < 0.0001 ? 0.0 : 1.0 / value;
    std::vector<double> t = u.Transpose() * v;
    for (size_t i = 0; i < t.size() && i < s.size(); ++i)
        t[i] *= s[i];
    weights = vt * t;
    return S_OK;
}

// Derives the transform from the covariance alone, without pixels. Component 0 is the weighted sum
// of the MS bands; component k is MS band k - 1 less its projections on the components before it.
// The lower triangle holds the projection coefficients, which both transforms read, and the
// diagonal holds variances.
HRESULT PanSharpenGramSchmidt::ComputeGramSchmidtMatrix(const SvdMatrix& covariance, const std::vector<double>& weights,
                                                        SvdMatrix& gsMatrix) const
{
    const int n = static_cast<int>(weights.size());
    if (!IsSquare(covariance, weights.size())) {
        ReportFailure("ComputeGramSchmidtMatrix", "matrix or vector has wrong size");
        return E_FAIL;
    }
    gsMatrix.Resize(n + 1, n + 1);
    // Row k: component k as a combination of the MS bands.
    SvdMatrix combination(n + 1, n);
    std::copy(weights.begin(), weights.end(), combination[0]);
    for (int k = 0; k < n; ++k) {
        // Row k needs coefficients that the earlier passes stored in gsMatrix[k][j], so k has to
        // ascend. With two uncorrelated bands of variance 1 and weights 0.5 and 0.5, both
        // coefficients on component 0 are 0.5/0.5 = 1, and row 1 becomes (1, 0) - (0.5, 0.5) =
        // (0.5, -0.5).
        if (k > 0) {
            for (int c = 0; c < n; ++c)
                for (int j = 0; j < k; ++j)
                    combination[k][c] -= combination[j][c] * gsMatrix[k][j];
            combination[k][k - 1] += 1.0;
        }
        // The variance of a weighted sum of bands is the weights times the covariance matrix times
        // the weights.
        double variance = 0.0;
        for (int l = 0; l < n; ++l)
            for (int c = 0; c < n; ++c)
                variance += combination[k][l] * covariance[l][c] * combination[k][c];
        gsMatrix[k][k] = variance;
        // A component without variance explains nothing in the later bands, and dividing by it
        // would spread infinities or NaNs through the matrix.
        if (std::fabs(variance) > 0.0)
            for (int r = k; r < n; ++r) {
                double projection = 0.0;
                for (int l = 0; l < n; ++l)
                    projection += covariance[r][l] * combination[k][l];
                gsMatrix[r + 1][k] = gsMatrix[k][r + 1] = projection / variance;
            }
    }
    return S_OK;
}

// Adds to what band 0 already holds and does not clear it, so band 0 must be prepared first; Run
// does that with InitPanBlockToGSBlock.
bool PanSharpenGramSchmidt::ComputePanByAddingWeightedColorBands(IPixelBlock* gs) const
{
    const LONG bands = BandCount(gs);
    if (!gs || msWeights.size() + 1 < static_cast<size_t>(bands))
        return false;
    for (LONG i = 1; i < bands; ++i)
        Calc(gs, 0, i, msWeights[i - 1], OpAddScaled, -1, -1);
    return true;
}

bool PanSharpenGramSchmidt::AdjustPanGainBias(IPixelBlock* gs, double m1, double s1, double m2, double s2) const
{
    if (!gs)
        return false;
    // A flat pan has no deviation to scale by, so it keeps gain 1 and only its mean is moved.
    const double gain = s2 > 0.0 ? s1 / s2 : 1.0;
    // Adding the band to itself scaled by gain - 1 multiplies it by gain in place. With means 100
    // and 60 and deviations 20 and 10, gain is 2 and the offset -20: a pan pixel of 70, one
    // deviation above its mean, becomes 120, one above the target's.
    Calc(gs, 0, 0, gain - 1.0, OpAddScaled, -1, -1);
    Calc(gs, 0, 0, m1 - m2 * gain, OpAddConstant, -1, -1);
    return true;
}

bool PanSharpenGramSchmidt::FwdGSTrafoGlobal(IPixelBlock* gs, const SvdMatrix& gsMatrix) const
{
    const LONG m = BandCount(gs) - (doNotPanSharpenLastBand ? 1 : 0);
    if (!gs || gsMatrix.Rows() < m || gsMatrix.Columns() < m)
        return false;
    // Works in place and in ascending order: when band i is reduced, the bands below it must
    // already be components, since the coefficients refer to those and not to the original bands.
    for (LONG i = 1; i < m; ++i)
        for (LONG j = 0; j < i; ++j)
            Calc(gs, i, j, -gsMatrix[i][j], OpAddScaled, -1, -1);
    return true;
}

// Derives the matrix from the block while transforming it, so the coefficients fit this block
// only. On a false return the block may be partly transformed and the matrix partly filled.
bool PanSharpenGramSchmidt::FwdGSTrafo(IPixelBlock* gs, const std::vector<double>& stats, SvdMatrix& gsMatrix) const
{
    const LONG bands = BandCount(gs);
    gsMatrix.Resize(bands, bands);
    const LONG m = bands - (doNotPanSharpenLastBand ? 1 : 0);
    if (m <= 0)
        return true;
    std::vector<double> means(static_cast<size_t>(bands), 0.0);
    // The mean is entry 1: a vector too short to hold it counts as no statistics, not as a read
    // past its end.
    means[0] = stats.size() < 2 ? Calc(gs, 0, 0, 0.0, OpMean, -1, -1) : stats[1];
    gsMatrix[0][0] = Calc(gs, 0, 0, 0.0, OpCovarianceSum, means[0], means[0]);
    if (gsMatrix[0][0] == 0.0)
        return false;
    for (LONG k = 1; k < m; ++k) {
        const double mean = Calc(gs, k, k, 0.0, OpMean, -1, -1);
        // All of band k's coefficients are taken before any component is subtracted from it. They
        // are ratios of two sums over the block, so no division by a pixel count is needed.
        for (LONG i = 0; i < k; ++i)
            gsMatrix[k][i] = Calc(gs, k, i, 0.0, OpCovarianceSum, mean, means[i]) / gsMatrix[i][i];
        for (LONG j = 0; j < k; ++j)
            Calc(gs, k, j, -gsMatrix[k][j], OpAddScaled, -1, -1);
        means[k] = Calc(gs, k, k, 0.0, OpMean, -1, -1);
        gsMatrix[k][k] = Calc(gs, k, k, 0.0, OpCovarianceSum, means[k], means[k]);
        // This entry divides the coefficients of the bands after k, so a component without
        // variation ends the transform.
        if (gsMatrix[k][k] == 0.0)
            return false;
    }
    return true;
}

// Rebuilds MS band i - 1 as component i plus its coefficients times the components before it. As
// band 0 now holds the real pan, its detail enters each band in proportion to the band's
// coefficient on it. With four MS bands gs has six: the pan, four components and the scratch band
// 5.
bool PanSharpenGramSchmidt::BwdGSTrafo(IPixelBlock* gs, const SvdMatrix& gsMatrix, IPixelBlock* out) const
{
    if (!gs || !out)
        return false;
    const auto planes = Planes(gs), outPlanes = Planes(out);
    const LONG bands = BandCount(gs), work = bands - 1;
    PlaneView workBand;
    if (!PlaneOf(planes.Get(), work, &workBand))
        return false;
    {
        BitMask target(out, 0);
        const BitMask source(gs, 0);
        // Masks of other sizes are refused: the copy would read past the shorter one.
        if (!target.bits || !source.bits || target.ByteCount() != source.ByteCount())
            return false;
        std::memcpy(target.bits, source.bits, target.ByteCount());
    }
    // A matrix smaller than the bands, or a band of another type than the work band, would have
    // the loop below read past the matrix or copy past the work band's pixels.
    const LONG d = bands - 1 - (doNotPanSharpenLastBand ? 1 : 0);
    if (gsMatrix.Rows() < d || gsMatrix.Columns() < d)
        return false;
    for (LONG i = 1; i < d; ++i) {
        PlaneView band, target;
        if (!PlaneOf(planes.Get(), i, &band) || (band.type != PT_FLOAT && band.type != PT_DOUBLE) ||
            band.type != workBand.type || !PlaneOf(outPlanes.Get(), i - 1, &target) || TypeMaximum(target.type) == 0.0)
            return false;
        // The sum is built in the scratch band because component i must stay untouched: the later
        // bands add it in their turn.
        std::memcpy(workBand.pixels, band.pixels, band.PixelCount() * static_cast<size_t>(PixelSize(band.type)));
        for (LONG j = 0; j < i; ++j)
            Calc(gs, work, j, gsMatrix[i][j], OpAddScaled, -1, -1);
        if (!CopyGSBandToColorBand(gs, work, out, i - 1, clampValue > 0.0 ? clampValue : TypeMaximum(target.type)))
            return false;
    }
    // The band left out of the transform gets the constant 1 instead of image data. With four MS
    // bands d is 4 here, so the loop filled output bands 0 to 2 and this fills band 3.
    if (doNotPanSharpenLastBand)
        return FillBand(out, d - 1, 1.0);
    return true;
}

HRESULT PanSharpenGramSchmidt::Run(IPixelBlock* pan, IPixelBlock* ms, IPixelBlock* out, const SvdMatrix& gsMatrix,
                                   const std::vector<double>& stats) const
{
    if (!pan || !ms || !out)
        return E_POINTER;
    auto fail = [](const char* reason, HRESULT hr = E_FAIL) {
        ReportFailure("Run", reason);
        return hr;
    };
    LONG wp = 0, hp = 0, wm = 0, hm = 0, wo = 0, ho = 0;
    pan->get_Width(&wp);
    pan->get_Height(&hp);
    ms->get_Width(&wm);
    ms->get_Height(&hm);
    out->get_Width(&wo);
    out->get_Height(&ho);
    if (wo != wp || ho != hp)
        return fail("outgoing pixel block has wrong size");
    const LONG n = BandCount(ms);

    ComPtr<IPixelBlock3> gsLo;
    if (const HRESULT hr = CreateWorkBlock(n + 1, wm, hm, PT_DOUBLE, &gsLo); FAILED(hr))
        return hr;
    if (!InitPanBlockToGSBlock(pan, gsLo.Get()))
        return fail("init pan block failed");
    if (!CopyColorBlockToGSBlock(ms, gsLo.Get(), 1) || msWeights.size() < static_cast<size_t>(n) ||
        !ComputePanByAddingWeightedColorBands(gsLo.Get()))
        return fail("copy color to GS block failed");

    Matching match;
    // Without statistics the match is made from this block alone; with them, neighbouring blocks
    // share one gain and offset. Entries 1 and 2 are the simulated pan's mean and deviation, 4 and
    // 5 the real pan's.
    if (stats.empty()) {
        match.m1 = Calc(gsLo.Get(), 0, 0, 0.0, OpMean, -1, -1);
        match.s1 = Calc(gsLo.Get(), 0, 0, 0.0, OpStdDev, match.m1, -1);
        match.m2 = Calc(pan, 0, 0, 0.0, OpMean, -1, -1);
        match.s2 = Calc(pan, 0, 0, 0.0, OpStdDev, match.m2, -1);
    } else if (stats.size() == 6) {
        match = {stats[1], stats[2], stats[4], stats[5]};
    } else {
        return fail("incoming Gram-Schmidt stats vector has wrong size");
    }

    SvdMatrix working;
    // A caller's matrix gives every block the same coefficients; an empty one has them derived
    // from this block.
    if (gsMatrix.Rows() > 0) {
        working = gsMatrix;
        if (!FwdGSTrafoGlobal(gsLo.Get(), working))
            return fail("forward Gram-Schmidt transform failed");
    } else if (!FwdGSTrafo(gsLo.Get(), stats, working)) {
        // S_FALSE reports a block with no variation to work on. The output has not been written at
        // this point, and a SUCCEEDED test does not catch it.
        return fail("forward Gram-Schmidt transform failed", S_FALSE);
    }

    // Small blocks are enlarged in one piece. The order is fixed: the real pan has to be in band 0
    // before it is matched, and matched before the backward transform reads it.
    if ((wp <= 512 && hp <= 512) || (wm <= 128 && hm <= 128)) {
        ComPtr<IPixelBlock3> gsHi;
        if (const HRESULT hr = CreateWorkBlock(n + 2, wp, hp, PT_FLOAT, &gsHi); FAILED(hr))
            return hr;
        if (!UpSampleGSColorBands(gsLo.Get(), gsHi.Get()))
            return fail("up sample color block failed");
        gsLo.Reset();
        if (!CopyHiResPanBlockToHiResGSBlock(pan, gsHi.Get()))
            return fail("copy hi res pan block failed");
        if (!AdjustPanGainBias(gsHi.Get(), match.m1, match.s1, match.m2, match.s2))
            return fail("adjust pan gain bias failed");
        if (!BwdGSTrafo(gsHi.Get(), working, out))
            return fail("backward Gram-Schmidt transform failed");
        return S_OK;
    }

    // Both divisions round up, so no tile exceeds 128 MS pixels a side and together they cover the
    // block: a width of 300 gives 3 tiles of 100.
    const LONG tilesX = (wm + 127) / 128, tilesY = (hm + 127) / 128;
    const LONG tileW = tilesX == 1 ? wm : (wm + tilesX - 1) / tilesX;
    const LONG tileH = tilesY == 1 ? hm : (hm + tilesY - 1) / tilesY;
    // Pan pixels per MS pixel, as whole numbers; the tile offsets line up when the pan's size is
    // an exact multiple of the MS block's.
    const LONG rx = wp / wm, ry = hp / hm;
    // The tiles take the blocks' pixel types, which need no planes: an output block without planes
    // to lend fails where the tiles reach it, at the paste, which writes its message.
    rstPixelType lowType = PT_UNKNOWN, panType = PT_UNKNOWN, outType = PT_UNKNOWN;
    gsLo->get_PixelType(0, &lowType);
    pan->get_PixelType(0, &panType);
    out->get_PixelType(0, &outType);
    ComPtr<IPixelBlock3> loTile, hiTile, panTile, outTile, outCore;
    // Each tile carries two extra MS pixels per axis, a margin that is cut off before pasting. At
    // tile width 100 and ratio 4 the hi-res tile is 408 wide and its core 400.
    const LONG hiW = (tileW + 2) * rx, hiH = (tileH + 2) * ry;
    HRESULT hr = CreateWorkBlock(n + 1, tileW + 2, tileH + 2, lowType, &loTile);
    if (SUCCEEDED(hr))
        hr = CreateWorkBlock(n + 2, hiW, hiH, PT_FLOAT, &hiTile);
    if (SUCCEEDED(hr))
        hr = CreateWorkBlock(1, hiW, hiH, panType, &panTile);
    if (SUCCEEDED(hr))
        hr = CreateWorkBlock(n, hiW, hiH, outType, &outTile);
    if (SUCCEEDED(hr))
        hr = CreateWorkBlock(n, tileW * rx, tileH * ry, outType, &outCore);
    if (FAILED(hr))
        return hr;

    for (LONG ti = 0; ti < tilesY; ++ti)
        for (LONG tj = 0; tj < tilesX; ++tj) {
            // Tiles after the first start one MS pixel early, so the margin lies on both sides;
            // the first has all of it at the far side. With tiles of 100 the second starts at 99.
            // The tile size is fixed, so the last crop can reach past the source: 199 + 102 is 301
            // of 300.
            const LONG r0 = ti * tileH - (ti > 0 ? 1 : 0), c0 = tj * tileW - (tj > 0 ? 1 : 0);
            if (!CropBlock(gsLo.Get(), r0, c0, loTile.Get(), 0))
                return fail("crop lo-res block failed");
            if (!CropBlock(pan, r0 * ry, c0 * rx, panTile.Get(), 0))
                return fail("crop hi-res pan block failed");
            if (!UpSampleGSColorBands(loTile.Get(), hiTile.Get()))
                return fail("up sample color tile failed");
            if (!CopyHiResPanBlockToHiResGSBlock(panTile.Get(), hiTile.Get()))
                return fail("copy hi res pan tile failed");
            // The match and the matrix were settled on the whole block, so all tiles get the same
            // gain, offset and coefficients.
            if (!AdjustPanGainBias(hiTile.Get(), match.m1, match.s1, match.m2, match.s2))
                return fail("adjust pan gain bias failed");
            if (!BwdGSTrafo(hiTile.Get(), working, outTile.Get()))
                return fail("backward Gram-Schmidt transform failed");
            // Skips the leading margin, which the first row and column of tiles do not have.
            if (!CropBlock(outTile.Get(), ti > 0 ? ry : 0, tj > 0 ? rx : 0, outCore.Get(), 0))
                return fail("crop hi-res color block failed");
            // Placed by the tile's own position, without the margin: the second tile of width 100
            // at ratio 4 lands at column 400. If a later tile fails, those already pasted stay in
            // the output.
            if (!PasteBlock(outCore.Get(), out, ti * tileH * ry, tj * tileW * rx, 0))
                return fail("paste block to parent block failed");
        }
    return S_OK;
}
