/*
 * Takes an 8-bit image into feature samples, moves pixels to a density mode by mean shift, labels
 * connected pixels of nearly equal mode, merges the regions over an adjacency graph and writes
 * bytes back. The data runs from samples to filteredImage, is copied to connectData for labelling,
 * becomes pixelLabels with regionModes and regionSizes, and after a fusion returns to
 * filteredImage as region modes. DefineImage has to come first, then Filter, Segment or
 * FuseRegions, and only then the readers, which outputReady guards. Failed checks are reported
 * through ErrorHandler rather than thrown, so a caller has to ask ErrorStatus() between steps. The
 * adjacency lists live only inside one Fuse and are rebuilt after every relabelling, since a
 * relabelling renumbers the regions they refer to.
 */
#include "functions/segment/msImageProcessor.h"
#include "functions/segment/ScaledLattice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

namespace {

// A mode search stops once a shift moves less than this (squared, in the image's units) or after
// this many window sums.
constexpr double c_shiftLimit = 0.01;
constexpr int c_maxIterations = 100;
// A pixel whose feature lies this close (squared, in range bandwidths) to a path takes the
// path's mode without a search of its own.
constexpr double c_basinDistance = 0.5;

// A pixel goes from unassigned, possibly through collected, to assigned. Collected lasts only
// while one path is followed: it marks a pixel waiting for that path's mode. Assigned means its
// filteredImage value is final and may end a later path.
enum BasinState : unsigned char { c_unassigned = 0, c_collected = 2, c_assigned = 1 };

// The squared shift in the image's units: the spatial part in pixels, the range part in feature
// units.
double ShiftLength(const double* Mh, int N, float sigmaS, float sigmaR)
{
    double range = 0.0;
    for (int k = 0; k < N; ++k)
        range += Mh[2 + k] * Mh[2 + k];
    // Mh is in bandwidths, so each part is scaled back by its own sigma before it meets
    // c_shiftLimit. With sigmaS 8, sigmaR 4, one channel and Mh = (0.01, 0, 0.01) this gives
    // 0.0001 * 64 + 0.0001 * 16 = 0.008, below 0.01, and the search stops.
    return (Mh[0] * Mh[0] + Mh[1] * Mh[1]) * sigmaS * sigmaS + range * sigmaR * sigmaR;
}

// The neighbour steps of the labelling, as column and row steps.
constexpr std::array<int, 8> c_stepX{1, 1, 0, -1, -1, -1, 0, 1};
// Read with the same index as c_stepX: index 2 is (0, -1), the pixel above. The diagonals make
// labelled regions 8-connected, whereas BuildRAM links only 4-neighbours, so two regions that
// touch at a corner alone are not adjacent for the fusion.
constexpr std::array<int, 8> c_stepY{0, -1, -1, -1, 0, 1, 1, 1};

int RootOf(const std::vector<int>& parent, int region)
{
    // The walk ends because a parent is never larger than its child, which Unite guarantees, and a
    // root is its own parent. The parents have to start as the identity for this to hold.
    while (parent[region] != region)
        region = parent[region];
    return region;
}

// The smaller root becomes the parent of the other.
void Unite(std::vector<int>& parent, int a, int b)
{
    // The roots are linked, not a and b themselves, so whole groups join. From the identity,
    // Unite(3, 1) sets parent[3] = 1 and Unite(3, 0) then sets parent[1] = 0, so 3 reaches 0
    // through 1. With equal roots the root is assigned to itself and nothing changes.
    const int ra = RootOf(parent, a), rb = RootOf(parent, b);
    if (ra < rb)
        parent[rb] = ra;
    else
        parent[ra] = rb;
}

}  // namespace

// ---- Image and results ----------------------------------------------------------------------------

void msImageProcessor::RGBtoLUV(const unsigned char* rgb, float* luv)
{
    const double R = rgb[0], G = rgb[1], B = rgb[2];
    const double x = 0.4125 * R + 0.3576 * G + 0.1804 * B;
    const double y = 0.2125 * R + 0.7154 * G + 0.0721 * B;
    const double z = 0.0193 * R + 0.1192 * G + 0.9502 * B;
    // Only the lightness needs the 0 to 1 scale; u and v below are built from ratios, where the
    // factor 255 cancels. White gives y = 255, t = 1 and L = 116 - 16 = 100.
    const double t = y / 255.0;
    const float L = static_cast<float>(t > 0.008856 ? 116.0 * std::pow(t, 1.0 / 3.0) - 16.0 : 903.3 * t);
    const double d = x + 15.0 * y + 3.0 * z;
    // These values stand for black alone, where d is 0 and the divisions are skipped. L is 0 there
    // as well, so both chroma values come out as 0.
    double du = 3.80215022428525, dv = 0.13165492334752;
    if (d != 0.0) {
        du = 4.0 * x / d - 0.19784977571475;
        dv = 9.0 * y / d - 0.46834507665248;
    }
    luv[0] = L;
    luv[1] = static_cast<float>(13.0 * L * du);
    luv[2] = static_cast<float>(13.0 * L * dv);
}

void msImageProcessor::LUVtoRGB(const float* luv, unsigned char* rgb)
{
    const double L = luv[0];
    // Near-black is answered before the divisions by L below, which would blow up as L nears 0.
    if (L < 0.1) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    // This inverts the two branches of RGBtoLUV. They meet at L = 8: 8 / 903.3 and (24 / 116)
    // cubed are both about 0.008856, the threshold used there.
    const double y = L < 8.0 ? L / 903.3 : std::pow((L + 16.0) / 116.0, 3.0);
    const double u = luv[1] / (13.0 * L) + 0.19784977571475;
    const double v = luv[2] / (13.0 * L) + 0.46834507665248;
    const double x = 9.0 * u * y / (4.0 * v);
    const double z = (12.0 - 3.0 * u - 20.0 * v) * y / (4.0 * v);
    const std::array<double, 3> linear{3.2405 * x - 1.5371 * y - 0.4985 * z, -0.9693 * x + 1.876 * y + 0.0416 * z,
                                       0.0556 * x - 0.204 * y + 1.0573 * z};
    for (int k = 0; k < 3; ++k) {
        const double value = 255.0 * linear[k];
        // Half is added away from zero and the rest cut off, so 127.5 becomes 128 and -0.3 becomes
        // 0. The clamp has to come before the cast, because a mode can lie outside the RGB range
        // and a double that does not fit an unsigned char has no defined conversion.
        const double rounded = std::trunc(value < 0.0 ? value - 0.5 : value + 0.5);
        rgb[k] = static_cast<unsigned char>(std::clamp(rounded, 0.0, 255.0));
    }
}

void msImageProcessor::DefineImage(const unsigned char* data, imageType type, int height, int width)
{
    // Any type other than IMAGE_COLOR is read as one byte per pixel.
    const int N = type == imageType::IMAGE_COLOR ? 3 : 1;
    std::vector<float>& features = m_features;
    features.clear();
    // With no data or a size that is not positive the features stay empty, and DefineLInput is
    // then given a null pointer together with the sizes as they came.
    if (data && height > 0 && width > 0) {
        const int L = CountOf(height, width);
        features.resize(static_cast<size_t>(CountOf(L, N)));
        for (size_t i = 0; i < static_cast<size_t>(L); ++i) {
            if (N == 3)
                RGBtoLUV(data + 3 * i, &features[3 * i]);
            else
                features[i] = data[i];
        }
    }
    DefineLInput(features.empty() ? nullptr : features.data(), height, width, N);
    if (!KernelDefined()) {
        const kernelType kinds[2] = {kernelType::KERNEL_UNIFORM, kernelType::KERNEL_UNIFORM};
        // The ones only fill the slots: CheckFilter sets both bandwidths from its sigmas and
        // FuseRegions sets the range one. The order matters, since SetBandwidth addresses the
        // spatial subspace as 0 and the range subspace as 1.
        const float bandwidths[2] = {1.0f, 1.0f};
        const int dimensions[2] = {2, N};
        DefineKernel(kinds, bandwidths, dimensions, 2);
    }
}

void msImageProcessor::GetResults(unsigned char* out)
{
    if (!out) {
        ErrorHandler("msImageProcessor", "GetResults", "Output image buffer is NULL.");
        return;
    }
    // Nothing has been filtered or fused yet: there is no output to read, and writing from it
    // would read buffers that do not exist.
    if (!outputReady) {
        ErrorHandler("msImageProcessor", "GetResults", "No output: filter or fuse the image first.");
        return;
    }
    if (dimension == 1) {
        for (int i = 0; i < sampleCount; ++i)
            out[i] = static_cast<unsigned char>(std::clamp(std::trunc(filteredImage[i] + 0.5), 0.0, 255.0));
    } else if (dimension == 3) {
        // Neighbours mostly share their region's mode: one the same to the bit as the pixel before
        // takes that pixel's colour.
        for (size_t i = 0; i < static_cast<size_t>(sampleCount); ++i) {
            const float* luv = &filteredImage[3 * i];
            // The copy reads the colour already written for pixel i - 1, so this loop has to run
            // forwards. Comparing bits rather than nearly equal values keeps the result the same
            // as converting each pixel.
            if (i > 0 && std::memcmp(luv, luv - 3, 3 * sizeof(float)) == 0)
                std::copy_n(out + 3 * (i - 1), 3, out + 3 * i);
            else
                LUVtoRGB(luv, out + 3 * i);
        }
    } else {
        ErrorHandler("msImageProcessor", "GetResults", "Unknown image type. Try using MeanShift::GetRawData().");
    }
}

void msImageProcessor::GetRawData(float* out)
{
    if (!out) {
        ErrorHandler("msImageProcessor", "GetRawData", "Output image data buffer is NULL.");
        return;
    }
    // As for GetResults: copying nothing without a word would pass for a read of the output.
    if (!outputReady) {
        ErrorHandler("msImageProcessor", "GetRawData", "No output: filter or fuse the image first.");
        return;
    }
    // After Filter alone these are the per-pixel filter results; after a fusion each pixel holds
    // its region's mode, because Fuse overwrites filteredImage. The buffer needs room for
    // sampleCount * dimension floats.
    std::copy(filteredImage.begin(), filteredImage.end(), out);
}

int msImageProcessor::GetRegions(std::vector<int>* labels, std::vector<float>* modes, std::vector<int>* sizes) const
{
    if (!outputReady)
        return -1;
    // Each result is optional: a null pointer skips it, so a caller may ask for the count alone.
    if (labels)
        *labels = pixelLabels;
    if (modes)
        modes->assign(regionModes.begin(), regionModes.begin() + static_cast<size_t>(regionCount) * dimension);
    if (sizes)
        *sizes = regionSizes;
    return regionCount;
}

void msImageProcessor::DefineBoundaries()
{
    // Without output there are no labels: reading them would read buffers that do not exist.
    if (!outputReady) {
        ErrorHandler("msImageProcessor", "DefineBoundaries", "No output: filter or fuse the image first.");
        return;
    }
    const int width = latticeWidth, height = latticeHeight;
    // The order of the tests matters: the image's edges are ruled out first, so the reads at -1,
    // +1, -width and +width happen only for interior pixels, where all four neighbours exist.
    const auto boundary = [&](int row, int column, int label) {
        const int* at = &pixelLabels[static_cast<size_t>(row) * width + column];
        return row == 0 || column == 0 || row == height - 1 || column == width - 1 || at[-1] != label ||
               at[1] != label || at[-width] != label || at[width] != label;
    };
    // The boundary pixels counted per region, then placed region by region in index order.
    std::vector<int> starts(static_cast<size_t>(regionCount) + 1, 0);
    std::vector<int> boundaryPixels;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const int label = pixelLabels[static_cast<size_t>(row) * width + column];
            if (boundary(row, column, label)) {
                boundaryPixels.push_back(row * width + column);
                // Counting one slot too far lets the running sum give start positions. Two regions
                // with 3 and 2 boundary pixels leave {0, 3, 2}, which becomes {0, 3, 5}: region 1
                // fills places 3 and 4, and the last entry is the total.
                ++starts[static_cast<size_t>(label) + 1];
            }
        }
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<int> grouped(boundaryPixels.size());
    // The write positions advance as pixels are placed, so they are a copy; starts itself is still
    // needed for the AddRegion calls. As boundaryPixels was filled row by row, each region's
    // pixels stay in ascending order.
    std::vector<int> next(starts.begin(), starts.end() - 1);
    for (int pixel : boundaryPixels)
        grouped[static_cast<size_t>(next[static_cast<size_t>(pixelLabels[static_cast<size_t>(pixel)])]++)] = pixel;

    regionList = std::make_unique<RegionList>(regionCount, static_cast<int>(grouped.size()), dimension);
    for (int label = 0; label < regionCount && !regionList->ErrorStatus(); ++label)
        regionList->AddRegion(label, starts[label + 1] - starts[label], grouped.data() + starts[label]);
    if (regionList->ErrorStatus())
        ErrorHandler("msImageProcessor", "DefineBoundaries", regionList->ErrorMessage().c_str());
}

const RegionList* msImageProcessor::GetBoundaries()
{
    // With output, each call replaces the list, so a pointer returned by an earlier call must not
    // be used afterwards. Without output the earlier list, if any, is returned as it stands.
    if (outputReady)
        DefineBoundaries();
    return regionList.get();
}

void msImageProcessor::SetWeightMap(const float* map, float limit)
{
    SetLatticeWeightMap(map);
    // TransitiveClosure joins two regions only where this limit is strictly above the strength of
    // their common boundary, so a boundary whose mean weight reaches the limit keeps them apart.
    edgeStrengthLimit = limit;
    if (limit < 0.0f)
        ErrorHandler("msImageProcessor", "SetWeightMap", "Threshold is negative.");
}

void msImageProcessor::RemoveWeightMap()
{
    RemoveLatticeWeightMap();
    edgeStrengthLimit = 0.0f;
}

void msImageProcessor::InitializeOutput()
{
    // Clearing first also drops the region modes, sizes and count, which would otherwise describe
    // the labels that are reset to -1 below.
    DestroyOutput();
    const size_t L = static_cast<size_t>(sampleCount);
    filteredImage.assign(L * dimension, 0.0f);
    connectData.assign(L * dimension, 0.0f);
    pixelLabels.assign(L, -1);
    outputReady = true;
}

void msImageProcessor::DestroyOutput()
{
    // clear() empties the vectors but keeps their capacity, so the next image of the same size
    // needs no new allocation.
    filteredImage.clear();
    connectData.clear();
    pixelLabels.clear();
    regionModes.clear();
    regionSizes.clear();
    regionCount = 0;
    outputReady = false;
}

// ---- Filtering ------------------------------------------------------------------------------------

void msImageProcessor::Filter(int sigmaS, float sigmaR, SpeedUpLevel level, int threadCount)
{
    if (!classConsistencyCheck(dimension + 2, true))
        return;
    if (!outputReady)
        InitializeOutput();
    basinTable.assign(static_cast<size_t>(sampleCount), c_unassigned);
    switch (level) {
    case SpeedUpLevel::SPEEDUP_NONE: NewNonOptimizedFilter_MultiThreaded(static_cast<float>(sigmaS), sigmaR); break;
    case SpeedUpLevel::SPEEDUP_MEDIUM: NewOptimizedFilter1(static_cast<float>(sigmaS), sigmaR); break;
    case SpeedUpLevel::SPEEDUP_HIGH: NewOptimizedFilter2(static_cast<float>(sigmaS), sigmaR); break;
    default: ErrorHandler("msImageProcessor", "Filter", "Unknown speed-up level."); break;
    }
    // The basin table is working data of one run: no state of this image reaches the next.
    std::vector<unsigned char>().swap(basinTable);
    // Connect compares the values in connectData, and Fuse later overwrites filteredImage with
    // region modes. The copy keeps the filter's own result apart from that.
    connectData = filteredImage;
    Connect();
}

bool msImageProcessor::CheckFilter(float sigmaS, float sigmaR, SpeedUpLevel level)
{
    if (latticeHeight == 0) {
        ErrorHandler("msImageProcessor", "LFilter", "Lattice height and width are undefined.");
        return false;
    }
    // A bandwidth that is no number is refused with those not positive: it would make every
    // filtered value NaN.
    SetBandwidth(0, sigmaS);
    if (!(sigmaS > 0.0f)) {
        ErrorHandler("msImageProcessor", "Segment", "sigmaS and/or sigmaR is zero or negative.");
        return false;
    }
    SetBandwidth(1, sigmaR);
    if (!(sigmaR > 0.0f)) {
        ErrorHandler("msImageProcessor", "Segment", "sigmaS and/or sigmaR is zero or negative.");
        return false;
    }
    if (level == SpeedUpLevel::SPEEDUP_MEDIUM && dimension + 2 > 5) {
        ErrorHandler("msImageProcessor", "LFilter", "more than 3 color channels, change the code!");
        return false;
    }
    return true;
}

// Every pixel's own mode search, in double precision (on the calling thread, whatever the name).
void msImageProcessor::NewNonOptimizedFilter_MultiThreaded(float sigmaS, float sigmaR)
{
    if (!CheckFilter(sigmaS, sigmaR, SpeedUpLevel::SPEEDUP_NONE))
        return;
    // Every level, not only the medium one, reports a lattice it cannot hold through the error
    // state: the lattice's size cap answers as a lack of memory, and thrown on, it would reach
    // the read without the filter's error text.
    ScaledLattice<double> space;
    try {
        space.Build(samples, latticeWidth, latticeHeight, dimension, sigmaS, sigmaR, false, nullptr);
    } catch (const std::bad_alloc&) {
        ErrorHandler("msImageProcessor", "LFilter", "out of memory.");
        return;
    }
    const int d = dimension + 2;
    const auto none = [](int, double) {};
    for (int i = 0; i < sampleCount; ++i) {
        // yk is the window's centre and Mh its shift, both in bandwidths: two spatial values, then
        // the range values. The fixed room of 8 holds at most 6 channels.
        std::array<double, 8> yk{}, Mh{};
        std::copy(space.Point(i), space.Point(i) + d, yk.begin());
        space.Vector(yk.data(), Mh.data(), none);
        double length = 0.0;
        for (int k = 0; k < d; ++k)
            length += Mh[k] * Mh[k];
        // A window that shifts at all shifts once before the shift length is first asked.
        if (length >= c_shiftLimit) {
            double mvAbs = 0.0;
            // The window sum made before the loop counts as the first, so c_maxIterations bounds
            // all the sums of a pixel, not just the loop's passes.
            int iteration = 1;
            do {
                for (int k = 0; k < d; ++k)
                    yk[k] += Mh[k];
                space.Vector(yk.data(), Mh.data(), none);
                mvAbs = ShiftLength(Mh.data(), dimension, sigmaS, sigmaR);
                ++iteration;
            } while (mvAbs >= c_shiftLimit && iteration < c_maxIterations);
        }
        // The last shift was computed but not yet applied, hence the added Mh. Only the range part
        // is kept, taken back to feature units by sigmaR; the final position is dropped.
        for (int k = 0; k < dimension; ++k)
            filteredImage[static_cast<size_t>(i) * dimension + k] = static_cast<float>(sigmaR * (yk[2 + k] + Mh[2 + k]));
    }
}

void msImageProcessor::NewOptimizedFilter1(float sigmaS, float sigmaR)
{
    BasinFilter(sigmaS, sigmaR, SpeedUpLevel::SPEEDUP_MEDIUM);
}

void msImageProcessor::NewOptimizedFilter2(float sigmaS, float sigmaR)
{
    BasinFilter(sigmaS, sigmaR, SpeedUpLevel::SPEEDUP_HIGH);
}

// The basin shortcut: pixels that a path passes close by, or (SPEEDUP_HIGH) that a window holds
// within the speed threshold, take the path's mode; a path that meets a pixel whose mode is known
// ends there.
void msImageProcessor::BasinFilter(float sigmaS, float sigmaR, SpeedUpLevel level)
{
    if (!CheckFilter(sigmaS, sigmaR, level))
        return;
    const bool high = level == SpeedUpLevel::SPEEDUP_HIGH;
    // The row scan serves only the medium level with 1 or 3 channels. The high level cannot use
    // it, because it needs the capture callback that space.Vector takes.
    const bool byRows = !high && (dimension == 1 || dimension == 3);
    ScaledLattice<float> space;
    RowScan rows;
    try {
        space.Build(samples, latticeWidth, latticeHeight, dimension, sigmaS, sigmaR, !high,
                    high ? weightMap.data() : nullptr);
        if (byRows)
            rows.Build(space, latticeWidth, latticeHeight, sigmaS);
    } catch (const std::bad_alloc&) {
        ErrorHandler("msImageProcessor", "LFilter", "out of memory.");
        return;
    }
    const int d = dimension + 2;
    // Both limits are squared range distances in bandwidths. With the speed threshold at its
    // default of 0 the strict comparison along the path accepts no pixel, as a sum of squares is
    // never below 0.
    const double threshold = high ? m_speedThreshold : c_basinDistance;
    std::vector<int> points;
    const auto collect = [&](int p) {
        points.push_back(p);
        // Marking at once keeps a pixel from being listed again by a later window of the same
        // path.
        basinTable[p] = c_collected;
    };
    const auto capture = [&](int p, double distance) {
        if (high && distance < threshold && basinTable[p] == c_unassigned)
            collect(p);
    };
    // When the row scan does not apply or returns false for this position, the general lattice sum
    // computes the shift instead.
    const auto vector = [&](const double* at, double* shift) {
        if (!byRows || !rows.Vector(at, shift))
            space.Vector(at, shift, capture);
    };
    std::array<double, 8> yk{}, Mh{};
    for (int i = 0; i < sampleCount; ++i) {
        // An earlier path already gave this pixel its mode. The outcome therefore depends on the
        // order in which pixels are visited, and running this loop in parallel would change it.
        if (basinTable[i] == c_assigned)
            continue;
        points.clear();
        std::copy(space.Point(i), space.Point(i) + d, yk.begin());
        vector(yk.data(), Mh.data());
        double mvAbs = ShiftLength(Mh.data(), dimension, sigmaS, sigmaR);
        bool taken = false;
        for (int iteration = 1; mvAbs >= c_shiftLimit && iteration < c_maxIterations; ++iteration) {
            for (int k = 0; k < d; ++k)
                yk[k] += Mh[k];
            // The position is scaled back to pixels and rounded: with sigmaS 7, yk[0] = 1.48 gives
            // 10.36 + 0.5, cut to column 10.
            const int column = static_cast<int>(yk[0] * sigmaS + 0.5), row = static_cast<int>(yk[1] * sigmaS + 0.5);
            // Weights above 1 can carry yk off the image: the candidate is the nearest pixel on it,
            // where an unclamped one would index outside the lattice.
            const int c = std::clamp(row, 0, latticeHeight - 1) * latticeWidth + std::clamp(column, 0, latticeWidth - 1);
            // Pixels already collected on this path are passed over, and so is the start pixel,
            // which has no final mode to offer yet.
            if (basinTable[c] != c_collected && c != i) {
                const float* candidate = space.Point(c);
                double distance = 0.0;
                // Only the range values are compared, from index 2 on: the candidate was chosen as
                // the pixel nearest in space.
                for (int k = 2; k < d; ++k)
                    distance += (candidate[k] - yk[k]) * (candidate[k] - yk[k]);
                if (distance < threshold) {
                    if (basinTable[c] == c_unassigned) {
                        collect(c);
                    } else {
                        // The stored mode is in feature units, so it is divided by sigmaR to match
                        // yk; the write at the end multiplies it back.
                        for (int k = 0; k < dimension; ++k)
                            yk[2 + k] = filteredImage[static_cast<size_t>(c) * dimension + k] / sigmaR;
                        taken = true;
                        break;
                    }
                }
            }
            vector(yk.data(), Mh.data());
            mvAbs = ShiftLength(Mh.data(), dimension, sigmaS, sigmaR);
        }
        // A path that ended by itself still has its last shift to apply. A path that took a known
        // mode must not apply it, or it would move off that mode.
        if (!taken)
            for (int k = 0; k < d; ++k)
                yk[k] += Mh[k];
        // At the high level capture does not exclude i, so i may be listed twice; the second write
        // stores the same values.
        points.push_back(i);
        for (int p : points) {
            for (int k = 0; k < dimension; ++k)
                filteredImage[static_cast<size_t>(p) * dimension + k] = static_cast<float>(yk[2 + k] * sigmaR);
            basinTable[p] = c_assigned;
        }
    }
}

// ---- Labelling --------------------------------------------------------------------------------

int msImageProcessor::Connect()
{
    std::fill(pixelLabels.begin(), pixelLabels.end(), -1);
    regionModes.clear();
    regionSizes.clear();
    regionCount = 0;
    for (int j = 0; j < sampleCount; ++j) {
        if (pixelLabels[j] != -1)
            continue;
        const float* mode = &connectData[static_cast<size_t>(j) * dimension];
        regionModes.insert(regionModes.end(), mode, mode + dimension);
        // The mode and the size entry must exist before Fill, which counts pixels into
        // regionSizes[label]. The mode is the value of the region's first pixel in index order,
        // not a mean; means first appear in Relabel.
        regionSizes.push_back(0);
        Fill(j, regionCount++);
    }
    return regionCount;
}

bool msImageProcessor::Joins(int current, int neighbour) const
{
    // The negated comparison also refuses NaN, so a pixel with such a value stays a region of its
    // own. With the default tolerance of 0.1, 50.00 and 50.08 join while 50.00 and 50.12 do not.
    for (int k = 0; k < dimension; ++k)
        if (!(std::fabs(connectData[static_cast<size_t>(current) * dimension + k] -
                        connectData[static_cast<size_t>(neighbour) * dimension + k]) < connectTolerance))
            return false;
    return true;
}

// Similarity is tested between neighbours, not against the seed: a region may drift in value.
void msImageProcessor::Fill(int seed, int label)
{
    std::vector<int>& stack = m_fillStack;
    stack.assign(1, seed);
    pixelLabels[seed] = label;
    ++regionSizes[label];
    while (!stack.empty()) {
        const int current = stack.back();
        stack.pop_back();
        const int column = current % latticeWidth, row = current / latticeWidth;
        for (size_t k = 0; k < c_stepX.size(); ++k) {
            const int x = column + c_stepX[k], y = row + c_stepY[k];
            if (x < 0 || x >= latticeWidth || y < 0 || y >= latticeHeight)
                continue;
            const int n = y * latticeWidth + x;
            // The comparison is with the pixel just taken from the stack, so a row of 50.00, 50.08
            // and 50.16 becomes one region although its ends differ by 0.16.
            if (pixelLabels[n] != -1 || !Joins(current, n))
                continue;
            // Labelling when a pixel is pushed, not when it is popped, means it enters the stack
            // once and is counted once.
            pixelLabels[n] = label;
            ++regionSizes[label];
            stack.push_back(n);
        }
    }
}

// ---- Adjacency and fusion ---------------------------------------------------------------------

void msImageProcessor::BuildRAM()
{
    // The lists keep their storage from pass to pass of one fusion.
    adjacency.resize(static_cast<size_t>(regionCount));
    for (std::vector<int>& list : adjacency)
        list.clear();
    const auto link = [&](int a, int c) {
        if (a == c)
            return;
        // This drops only immediate repeats, to keep the lists short along a boundary. Two rows
        // labelled 0 1 2 still leave region 1 with {0, 2, 0, 2}, which the sort and unique below
        // reduce to {0, 2}.
        if (adjacency[a].empty() || adjacency[a].back() != c)
            adjacency[a].push_back(c);
        if (adjacency[c].empty() || adjacency[c].back() != a)
            adjacency[c].push_back(a);
    };
    // Looking right and down is enough to meet each pair of 4-neighbours once, as link records it
    // on both sides.
    for (int row = 0; row < latticeHeight; ++row) {
        const int* labels = &pixelLabels[static_cast<size_t>(row) * latticeWidth];
        for (int column = 0; column < latticeWidth; ++column) {
            if (column + 1 < latticeWidth)
                link(labels[column], labels[column + 1]);
            if (row + 1 < latticeHeight)
                link(labels[column], labels[column + latticeWidth]);
        }
    }
    for (std::vector<int>& list : adjacency) {
        // The ascending order is relied on elsewhere: ComputeEdgeStrengths searches the lists by
        // bisection, and Prune settles ties by it.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    boundaryStrengths.resize(static_cast<size_t>(regionCount));
    // Strengths run parallel to the adjacency lists, entry for entry. Without a weight map they
    // stay 0, which the initial limit of 1 lets through.
    for (int a = 0; a < regionCount; ++a)
        boundaryStrengths[a].assign(adjacency[a].size(), 0.0f);
}

// The mean weight of the pixels along each common boundary (interior pixels only).
void msImageProcessor::ComputeEdgeStrengths()
{
    std::vector<std::vector<double>> sums(static_cast<size_t>(regionCount));
    std::vector<std::vector<int>> counts(static_cast<size_t>(regionCount));
    for (int a = 0; a < regionCount; ++a) {
        sums[a].assign(adjacency[a].size(), 0.0);
        counts[a].assign(adjacency[a].size(), 0);
    }
    const auto add = [&](int a, int b, double strength, int count) {
        const auto& list = adjacency[a];
        // The search needs no check for a miss: a and b are labels of 4-neighbours, so BuildRAM
        // has put b in the list of a.
        const size_t at = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), b) - list.begin());
        sums[a][at] += strength;
        counts[a][at] += count;
    };
    for (int row = 1; row < latticeHeight - 1; ++row) {
        for (int column = 1; column < latticeWidth - 1; ++column) {
            const int p = row * latticeWidth + column;
            const int a = pixelLabels[p], right = pixelLabels[p + 1], below = pixelLabels[p + latticeWidth];
            if (a != right)
                add(a, right, weightMap[p] + weightMap[p + 1], 2);
            if (a != below) {
                // When the right neighbour differs too, this pixel's own weight has already been
                // added with that pair, so only the lower pixel is added here. If right and below
                // are the same region, its boundary thus gets three pixels, each once.
                if (a != right)
                    add(a, below, weightMap[p + latticeWidth], 1);
                else
                    add(a, below, weightMap[p] + weightMap[p + latticeWidth], 2);
            }
        }
    }
    for (int a = 0; a < regionCount; ++a) {
        for (size_t at = 0; at < adjacency[a].size(); ++at) {
            const int b = adjacency[a][at];
            const auto& list = adjacency[b];
            const size_t back = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), a) - list.begin());
            // The boundary was tallied apart as seen from a and from b, so both halves are joined:
            // 1.2 over 2 pixels and 0.9 over 1 give 0.7, the same from either side. The count is 0
            // when the regions meet only in pairs the interior scan does not visit, and the
            // strength is then 0.
            const int count = counts[a][at] + counts[b][back];
            boundaryStrengths[a][at] = count > 0 ? static_cast<float>((sums[a][at] + sums[b][back]) / count) : 0.0f;
        }
    }
}

bool msImageProcessor::InWindow(int a, int b) const
{
    const float* modeA = &regionModes[static_cast<size_t>(a) * dimension];
    const float* modeB = &regionModes[static_cast<size_t>(b) * dimension];
    int offset = 0;
    // Subspace 0 is the spatial one and is left out: adjacency already covers position. The offset
    // walks through the mode's channels as the range subspaces consume them.
    for (int s = 1; s < SubspaceCount(); ++s) {
        const Subspace& subspace = SubspaceAt(s);
        const double scale = subspace.bandwidth * subspace.cutoff;
        double sum = 0.0;
        for (int k = 0; k < subspace.dimension && offset + k < dimension; ++k) {
            const double e = (modeA[offset + k] - modeB[offset + k]) / scale;
            // With a scale of 8, a first-channel difference of 3 gives 0.375 squared, about 0.14,
            // and passes the 0.25 limit. If that channel of a is above 80 it counts four times,
            // about 0.56, and fails. Only a is asked, so swapping a and b can change the answer.
            sum += s == 1 && k == 0 && modeA[0] > 80.0f ? 4.0 * e * e : e * e;
        }
        if (sum >= 0.25)
            return false;
        offset += subspace.dimension;
    }
    return true;
}

double msImageProcessor::SqDistance(int a, int b) const
{
    // Without a range subspace all neighbours are equally far, and Prune then keeps the first in
    // its list.
    if (SubspaceCount() < 2)
        return 0.0;
    const double scale = SubspaceAt(1).bandwidth * SubspaceAt(1).cutoff;
    long double sum = 0.0L;
    for (int k = 0; k < dimension; ++k) {
        const long double e =
            (regionModes[static_cast<size_t>(a) * dimension + k] - regionModes[static_cast<size_t>(b) * dimension + k]) /
            scale;
        sum += e * e;
    }
    return static_cast<double>(sum);
}

// New labels in the order of each group's smallest old label, modes the size-weighted means.
void msImageProcessor::Relabel(std::vector<int>& parent)
{
    // Every entry is made to point straight at its root, so the steps below can use parent[i]
    // without walking.
    for (int i = 0; i < regionCount; ++i)
        parent[i] = RootOf(parent, i);
    std::vector<float> sums(static_cast<size_t>(regionCount) * dimension, 0.0f);
    std::vector<int> counts(static_cast<size_t>(regionCount), 0);
    for (int i = 0; i < regionCount; ++i) {
        const int r = parent[i];
        // Weighting by size makes the result the mean over pixels: sizes 3 and 1 with modes 10 and
        // 20 give 50 / 4 = 12.5.
        for (int k = 0; k < dimension; ++k)
            sums[static_cast<size_t>(r) * dimension + k] +=
                static_cast<float>(regionSizes[i]) * regionModes[static_cast<size_t>(i) * dimension + k];
        counts[r] += regionSizes[i];
    }
    std::vector<int> newLabel(static_cast<size_t>(regionCount), -1);
    std::vector<float> modes;
    std::vector<int> sizes;
    for (int i = 0; i < regionCount; ++i) {
        const int r = parent[i];
        if (newLabel[r] != -1)
            continue;
        // New labels are stored under the root. With parents {0, 0, 2, 0}, root 0 gets label 0 and
        // root 2 gets label 1, so old regions 0, 1 and 3 become 0 and old region 2 becomes 1.
        newLabel[r] = static_cast<int>(sizes.size());
        for (int k = 0; k < dimension; ++k)
            modes.push_back(sums[static_cast<size_t>(r) * dimension + k] / static_cast<float>(counts[r]));
        sizes.push_back(counts[r]);
    }
    for (int& label : pixelLabels)
        label = newLabel[parent[label]];
    // From here on the adjacency lists still hold old labels, so BuildRAM has to run before they
    // are used again.
    regionModes = std::move(modes);
    regionSizes = std::move(sizes);
    regionCount = static_cast<int>(regionSizes.size());
}

void msImageProcessor::TransitiveClosure()
{
    BuildRAM();
    if (weightMapSet)
        ComputeEdgeStrengths();
    std::vector<int> parent(static_cast<size_t>(regionCount));
    std::iota(parent.begin(), parent.end(), 0);
    // Unions are only recorded here, and modes stay as they were until Relabel. Similarity
    // therefore chains: if a matches b and b matches c, all three join even when a and c differ
    // too much. Each pair is tested from both sides, and one success is enough.
    for (int i = 0; i < regionCount; ++i)
        for (size_t at = 0; at < adjacency[i].size(); ++at)
            if (InWindow(i, adjacency[i][at]) && edgeStrengthLimit > boundaryStrengths[i][at])
                Unite(parent, i, adjacency[i][at]);
    Relabel(parent);
}

void msImageProcessor::Prune(int minRegion)
{
    int merged = 0;
    do {
        BuildRAM();
        std::vector<int> parent(static_cast<size_t>(regionCount));
        std::iota(parent.begin(), parent.end(), 0);
        merged = 0;
        for (int j = 0; j < regionCount; ++j) {
            // A region that fills the whole image has no neighbour and is kept, however small.
            // Sizes are those from the start of the pass, so a region is handled as small even if
            // another has just been joined to it.
            if (regionSizes[j] >= minRegion || adjacency[j].empty())
                continue;
            ++merged;
            int candidate = adjacency[j].front();
            double best = SqDistance(j, candidate);
            for (int n : adjacency[j]) {
                const double distance = SqDistance(j, n);
                // The strict comparison keeps the earlier neighbour on a tie, which is the one
                // with the smaller label.
                if (distance < best) {
                    best = distance;
                    candidate = n;
                }
            }
            Unite(parent, j, candidate);
        }
        // Absorbing can leave a region still too small: with a minimum of 20, sizes 5 and 12 make
        // 17, which the next pass takes up with its new mode. Each pass that merges lowers the
        // region count, so the loop ends.
        Relabel(parent);
    } while (merged > 0 && regionCount > 1);
}

void msImageProcessor::Fuse(int minRegion)
{
    TransitiveClosure();
    for (int pass = 0; pass < 10; ++pass) {
        const int before = regionCount;
        TransitiveClosure();
        if (regionCount < before)
            break;
    }
    Prune(minRegion);
    // This has to follow the pruning, as labels and modes are final only then.
    for (size_t p = 0; p < pixelLabels.size(); ++p)
        std::copy_n(&regionModes[static_cast<size_t>(pixelLabels[p]) * dimension], dimension,
                    &filteredImage[p * dimension]);
    DestroyRAM();
}

// The adjacency of one fusion: none of it is kept for the next.
void msImageProcessor::DestroyRAM()
{
    std::vector<std::vector<int>>().swap(adjacency);
    std::vector<std::vector<float>>().swap(boundaryStrengths);
}

void msImageProcessor::FuseRegions(float sigmaR, int minRegion)
{
    if (!classConsistencyCheck(dimension + 2, true))
        return;
    SetBandwidth(1, sigmaR);
    if (!(sigmaR > 0.0f)) {
        ErrorHandler("msImageProcessor", "FuseRegions", "The feature radius must be greater than or equal to zero.");
        return;
    }
    // Without an earlier filter the image's own samples are labelled and fused. With output
    // present, the current labels and modes are the starting point, so a second call goes on from
    // regions already fused.
    if (!outputReady) {
        InitializeOutput();
        connectData = samples;
        Connect();
    }
    Fuse(minRegion);
}

void msImageProcessor::Segment(int sigmaS, float sigmaR, int minRegion, SpeedUpLevel level)
{
    if (!KernelDefined() || SubspaceCount() < 2) {
        ErrorHandler("msImageProcessor", "Segment", "Kernel corrupt or undefined.");
        return;
    }
    Filter(sigmaS, sigmaR, level, 1);
    // Filter returns nothing, so the error state is the only sign that it failed; fusing then
    // would work on values no filter produced.
    if (ErrorStatus())
        return;
    Fuse(minRegion);
}
