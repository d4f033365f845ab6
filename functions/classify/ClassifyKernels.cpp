#include "functions/classify/ClassifyKernels.h"

#include "model/InputBlock.h"
#include "platform/framework/ComCall.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/SegmentAttributes.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

bool IsValid(const BYTE* mask, size_t i) { return (mask[i >> 3] & (0x80 >> (i & 7))) != 0; }

template <class Out>
void FillPlane(void* pixels, size_t count, LONG value)
{
    std::fill_n(static_cast<Out*>(pixels), count, static_cast<Out>(value));
}

struct PixelJob {
    const void* planes[c_maxClassifyPlanes] = {};
    LONG planeCount = 0;
    LONG width = 0;
    LONG height = 0;
    const BYTE* mask = nullptr;
    void* output = nullptr;
};

// The first failure of any worker; once one is recorded the others stop at their next pixel.
class FirstFailure {
public:
    void Record(HRESULT hr)
    {
        if (SUCCEEDED(hr))
            return;
        HRESULT none = S_OK;
        m_first.compare_exchange_strong(none, hr);
        m_stop.store(true, std::memory_order_relaxed);
    }
    bool Stopped() const { return m_stop.load(std::memory_order_relaxed); }
    HRESULT Result() const { return m_first.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<HRESULT> m_first{S_OK};
};

// One row of the job; E_FAIL at a pixel without a class, after which no pixel is written.
template <class In, class Out>
HRESULT ClassifyRow(const Classifier& classifier, const PixelJob& job, LONG row, std::vector<double>& features,
                    Classifier::Scratch& scratch, const FirstFailure& failure)
{
    const auto* const* planes = reinterpret_cast<const In* const*>(job.planes);
    auto* out = static_cast<Out*>(job.output);
    const bool negativeIsNoClass = classifier.NegativeIsNoClass();
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(job.width);
    // A pixel without a class ends the block, whatever the thread count: stored as class 0 it would
    // pass for a real class position. Every worker stops at its next pixel.
    for (size_t i = first; i < first + static_cast<size_t>(job.width) && !failure.Stopped(); ++i) {
        if (!IsValid(job.mask, i))
            continue;
        for (LONG p = 0; p < job.planeCount; ++p)
            features[p] = static_cast<double>(planes[p][i]);
        const LONG r = classifier.Classify(features.data(), scratch);
        if (r < 0 && negativeIsNoClass)
            return E_FAIL;
        out[i] = static_cast<Out>(r);
    }
    return S_OK;
}

template <class In, class Out>
HRESULT ClassifyRows(const Classifier& classifier, const PixelJob& job, int threads)
{
    FirstFailure failure;
    // Rows are independent and the classifier is only read, each worker classifying with a
    // feature vector and scratch of its own; the caller gives the random-trees classifier a
    // single worker.
    // No exception may leave a parallel region (the process would terminate rather than the read
    // answer E_OUTOFMEMORY): each worker answers its own throws, and the first failure stops all.
#pragma omp parallel num_threads(threads)
    {
        Classifier::Scratch scratch;
        std::vector<double> features;
        failure.Record(GuardedCall([&] {
            features.resize(static_cast<size_t>(job.planeCount));
            return S_OK;
        }));
#pragma omp for schedule(dynamic, 4)
        for (LONG row = 0; row < job.height; ++row) {
            if (!failure.Stopped())
                failure.Record(GuardedCall(
                    [&] { return ClassifyRow<In, Out>(classifier, job, row, features, scratch, failure); }));
        }
    }
    return failure.Result();
}

template <class Out>
void FillFromSegments(const LONG* index, const BYTE* indexMask, std::span<const LONG> classes, LONG frame,
                      const PlaneView& out)
{
    auto* pixels = static_cast<Out*>(out.pixels);
    const auto indexWidth = static_cast<size_t>(out.width + 2 * frame);
    for (LONG r = 0; r < out.height; ++r) {
        const size_t row = static_cast<size_t>(r + frame) * indexWidth + static_cast<size_t>(frame);
        for (LONG c = 0; c < out.width; ++c) {
            const size_t k = row + static_cast<size_t>(c);
            if (!IsValid(indexMask, k))
                continue;
            const size_t n = static_cast<size_t>(r) * static_cast<size_t>(out.width) + static_cast<size_t>(c);
            pixels[n] = static_cast<Out>(classes[static_cast<size_t>(index[k])]);
            out.mask[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7));
        }
    }
}

template <class Out>
HRESULT FillFromInterIndices(const LONG* inter, const BYTE* interMask, std::span<const LONG> classes,
                             std::span<const LONG> mapper, const PlaneView& out)
{
    auto* pixels = static_cast<Out*>(out.pixels);
    for (size_t p = 0; p < out.PixelCount(); ++p) {
        if (!IsValid(interMask, p) || inter[p] <= 0)
            continue;
        const auto v = static_cast<size_t>(inter[p]);
        const LONG m = v < mapper.size() ? mapper[v] : -1;
        if (m < 0 || static_cast<size_t>(m) >= classes.size() || IsValid(out.mask, p))
            return E_FAIL;
        pixels[p] = static_cast<Out>(classes[static_cast<size_t>(m)]);
        out.mask[p >> 3] |= static_cast<BYTE>(0x80 >> (p & 7));
    }
    return S_OK;
}

}  // namespace

HRESULT InitBlock(IPixelBlock3* output, LONG noData)
{
    if (!output)
        return E_POINTER;
    return GuardedCall([&] {
        BYTE* mask = nullptr;
        size_t count = 0;
        ThrowIfFailed(GetPlaneMask(output, 0, &mask, &count));
        std::memset(mask, 0, (count + 7) / 8);
        PlaneView plane;
        ThrowIfFailed(GetPlaneView(output, 0, &plane));
        return VisitRealPixelType(plane.type, [&](auto tag) {
            FillPlane<typename decltype(tag)::Value>(plane.pixels, plane.PixelCount(), noData);
            return S_OK;
        });
    });
}

namespace {

// The planes of input into job.
HRESULT GatherPlanes(IPixelBlock3* input, LONG planes, PixelJob* job)
{
    if (planes > c_maxClassifyPlanes)
        return E_NOTIMPL;
    for (LONG p = 0; p < planes; ++p) {
        InputPlane plane;
        ThrowIfFailed(InputPlaneOf(input, p, &plane));
        job->planes[p] = plane.pixels;
    }
    job->planeCount = planes;
    return S_OK;
}

bool AnyValid(const BYTE* mask, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (IsValid(mask, i))
            return true;
    return false;
}

}  // namespace

HRESULT ClassifyPixels(const Classifier& classifier, IPixelBlock3* input, IPixelBlock3* output, int threads)
{
    if (!output || !input)
        return E_POINTER;
    return GuardedCall([&] {
        PlaneView out;
        BlockShape shape;
        ThrowIfFailed(GetPlaneView(output, 0, &out));
        ThrowIfFailed(GetBlockShape(input, &shape));
        if (out.type < PT_U1 || out.type > PT_DOUBLE || shape.type < PT_U1 || shape.type > PT_DOUBLE)
            return E_NOTIMPL;
        if (shape.width != out.width || shape.height != out.height)
            return E_INVALIDARG;
        InputPlane first;
        ThrowIfFailed(InputPlaneOf(input, 0, &first));
        std::memcpy(out.mask, first.mask, out.MaskBytes());
        PixelJob job;
        job.width = out.width;
        job.height = out.height;
        job.mask = first.mask;
        job.output = out.pixels;
        ThrowIfFailed(GatherPlanes(input, shape.planes, &job));
        // Without a classifier no valid pixel has a class, and answering 0 for each would pass
        // for a classification: such a block is refused as soon as it has a pixel to classify.
        if (!classifier.HasType() && AnyValid(job.mask, out.PixelCount()))
            return E_NOTIMPL;
        // The random-trees classifier is not shared among threads; no loop takes more threads than
        // the host allows OpenMP (OMP_NUM_THREADS), whose settings the library leaves alone.
        const int used = classifier.NeedsOneThread() ? 1 : std::clamp(threads, 1, omp_get_max_threads());
        return VisitRealPixelType(out.type, [&](auto outTag) {
            return VisitRealPixelType(shape.type, [&](auto inTag) {
                return ClassifyRows<typename decltype(inTag)::Value, typename decltype(outTag)::Value>(classifier, job,
                                                                                                     used);
            });
        });
    });
}

HRESULT ClassifySegments(const Classifier& classifier, const SegmentAttributes& engine, LONG count,
                         std::vector<LONG>* classes)
{
    // Without a classifier no segment has a class, and answering 0 for each would pass for a
    // classification.
    if (count > 0 && !classifier.HasType())
        return E_NOTIMPL;
    return GuardedCall([&] {
        classes->assign(static_cast<size_t>(std::max<LONG>(count, 0)), 0);
        std::vector<double> features;
        Classifier::Scratch scratch;
        for (LONG i = 0; i < count; ++i) {
            ThrowIfFailed(engine.GetActiveAttributes(i, &features));
            const LONG value = classifier.Classify(features.data(), scratch);
            // A support-vector model's labels may be negative (-1 and 1 are common): such a label
            // is a class, and failing the read on it would refuse a valid classification.
            if (value < 0 && classifier.NegativeIsNoClass())
                return E_FAIL;
            (*classes)[static_cast<size_t>(i)] = value;
        }
        return S_OK;
    });
}

HRESULT FillOutgoingBlock(IPixelBlock3* indexBlock, std::span<const LONG> classes, LONG frame, IPixelBlock3* output)
{
    if (!indexBlock || !output)
        return E_POINTER;
    return GuardedCall([&] {
        PlaneView out, index;
        ThrowIfFailed(GetPlaneView(output, 0, &out));
        ThrowIfFailed(GetPlaneView(indexBlock, 0, &index));
        if (out.type < PT_U1 || out.type > PT_DOUBLE)
            return E_NOTIMPL;
        // An index block of another shape or type than the one made for this block would be read
        // past its end.
        if (frame < 0 || index.type != PT_LONG || index.width != out.width + 2 * frame ||
            index.height != out.height + 2 * frame)
            return E_INVALIDARG;
        std::memset(out.mask, 0, out.MaskBytes());
        const auto* numbers = static_cast<const LONG*>(index.pixels);
        // Segment numbers come from the engine; one outside the classes is refused, not followed.
        for (size_t k = 0; k < index.PixelCount(); ++k)
            if (IsValid(index.mask, k) && (numbers[k] < 0 || static_cast<size_t>(numbers[k]) >= classes.size()))
                return E_FAIL;
        return VisitRealPixelType(out.type, [&](auto tag) {
            FillFromSegments<typename decltype(tag)::Value>(numbers, index.mask, classes, frame, out);
            return S_OK;
        });
    });
}

HRESULT FillOutgoingBlockInterIndex(IPixelBlock3* interIndexBlock, std::span<const LONG> classes,
                                    std::span<const LONG> mapper, IPixelBlock3* output)
{
    if (!interIndexBlock || !output)
        return E_POINTER;
    return GuardedCall([&] {
        PlaneView out, inter;
        ThrowIfFailed(GetPlaneView(output, 0, &out));
        ThrowIfFailed(GetPlaneView(interIndexBlock, 0, &inter));
        if (out.type < PT_U1 || out.type > PT_DOUBLE)
            return E_NOTIMPL;
        // As for the index block: only the inter-index block made for this block is read.
        if (inter.type != PT_LONG || inter.width != out.width || inter.height != out.height)
            return E_INVALIDARG;
        return VisitRealPixelType(out.type, [&](auto tag) {
            return FillFromInterIndices<typename decltype(tag)::Value>(static_cast<const LONG*>(inter.pixels),
                                                                       inter.mask, classes, mapper, out);
        });
    });
}
