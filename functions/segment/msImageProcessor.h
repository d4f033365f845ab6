// The mean-shift image processor: an 8-bit grey or RGB image (RGB taken into CIE L*u*v*) is
// filtered by mean shift over the joint spatial-range domain, the connected regions of equal
// filtered value are labelled, similar adjacent regions fused and small ones absorbed, and the
// result written back as 8-bit pixels (each pixel the colour of its region's mode).
//
// The segment-mean-shift function calls DefineImage, Filter (SPEEDUP_MEDIUM), FuseRegions (for a
// minimum region of 2 or more) and GetResults for each block, testing ErrorStatus() after each
// call. A processor may take image after image of one channel count (the kernel DefineImage
// defines stays for the images after): it keeps its buffers, so that windows of one size allocate
// and touch their memory once.
//
// Regions never join across the image's left and right edges: neighbours of a pixel in the first
// or last column are taken within its own row's columns only. Neighbours taken by linear offset
// alone would join the end of one row to the start of the next, fusing pixels that lie a whole
// image width apart into one segment.
#pragma once

#include "functions/segment/MeanShift.h"
#include "functions/segment/RegionList.h"

#include <memory>
#include <vector>

enum class imageType : int { IMAGE_GRAY = 0, IMAGE_COLOR = 1 };
enum class SpeedUpLevel : int { SPEEDUP_NONE = 0, SPEEDUP_MEDIUM = 1, SPEEDUP_HIGH = 2 };

class msImageProcessor : public MeanShift {
public:
    msImageProcessor() = default;

    // height x width pixels: three bytes (R, G, B) each for IMAGE_COLOR, one byte otherwise. The
    // uniform two-subspace kernel is defined when none is.
    void DefineImage(const unsigned char* data, imageType type, int height, int width);
    void DefineBgImage(const unsigned char* data, imageType type, int height, int width)
    {
        DefineImage(data, type, height, width);
    }

    // Mean-shift filtering at the speed-up level, then region labelling. Every filter runs on the
    // calling thread, pixel after pixel, so threadCount is taken and used by nothing. It is not
    // made the process's OpenMP thread count either: a library changing that process-wide setting
    // would change it for every other OpenMP user of the host process.
    void Filter(int sigmaS, float sigmaR, SpeedUpLevel level, int threadCount);
    // Fuses adjacent regions whose modes lie within sigmaR / 2 (lightness differences above 80
    // counted double) and absorbs regions smaller than minRegion into their closest neighbour.
    void FuseRegions(float sigmaR, int minRegion);
    // Filter, then the fusion with the filter's range bandwidth.
    void Segment(int sigmaS, float sigmaR, int minRegion, SpeedUpLevel level);

    // L x N bytes: grey values rounded and clamped, or L*u*v* taken back to RGB.
    void GetResults(unsigned char* out);
    // L x N filtered feature values.
    void GetRawData(float* out);
    // The region count, the label of every pixel, the mode (N values) and size of every region;
    // -1 and nothing copied before any output exists.
    int GetRegions(std::vector<int>* labels, std::vector<float>* modes, std::vector<int>* sizes) const;

    // The boundary pixels of every region, in label order, each region's pixels in index order:
    // those in the first or last row or column, and those with a 4-neighbour of another label.
    // The list replaces the one built before; an image without output is an error.
    void DefineBoundaries();
    // The boundary list, rebuilt first when there is output; NULL when none was ever built. The
    // processor owns it.
    const RegionList* GetBoundaries();

    void SetWeightMap(const float* map, float limit);
    void RemoveWeightMap();
    void SetSpeedThreshold(float threshold) { m_speedThreshold = threshold; }

    static void RGBtoLUV(const unsigned char* rgb, float* luv);
    static void LUVtoRGB(const float* luv, unsigned char* rgb);

private:
    void InitializeOutput();
    void DestroyOutput();
    // The filters of levels 0, 1 and 2 (the last two sharing BasinFilter); each writes
    // filteredImage unless a common check fails (CheckFilter: false, with the error set).
    void NewNonOptimizedFilter_MultiThreaded(float sigmaS, float sigmaR);
    void NewOptimizedFilter1(float sigmaS, float sigmaR);
    void NewOptimizedFilter2(float sigmaS, float sigmaR);
    void BasinFilter(float sigmaS, float sigmaR, SpeedUpLevel level);
    bool CheckFilter(float sigmaS, float sigmaR, SpeedUpLevel level);

    // Labelling: 8-connected regions of neighbours closer than the tolerance in every channel.
    int Connect();
    void Fill(int seed, int label);
    bool Joins(int current, int neighbour) const;

    // Adjacency and fusion: the closure passes and the pruning, then every pixel takes its
    // region's mode.
    void Fuse(int minRegion);
    void BuildRAM();
    void DestroyRAM();
    void ComputeEdgeStrengths();
    void TransitiveClosure();
    void Prune(int minRegion);
    // Gives every old region the new label of its root, with size-weighted modes.
    void Relabel(std::vector<int>& parent);
    bool InWindow(int a, int b) const;
    double SqDistance(int a, int b) const;

    int regionCount = 0;
    float connectTolerance = 0.1f;
    std::vector<float> filteredImage;
    std::vector<float> connectData;
    std::vector<int> pixelLabels;
    std::vector<float> regionModes;
    std::vector<int> regionSizes;
    std::vector<unsigned char> basinTable;
    // Per region, its adjacent regions in ascending order, and the strength of each boundary. Each
    // region owns its list, so no shared pool of list nodes or free list is needed.
    std::vector<std::vector<int>> adjacency;
    std::vector<std::vector<float>> boundaryStrengths;
    float edgeStrengthLimit = 1.0f;
    float m_speedThreshold = 0.0f;
    std::vector<float> m_features;
    std::vector<int> m_fillStack;
    std::unique_ptr<RegionList> regionList;
};
