/*
 * Carries a neighbourhood filter over each plane of a block, given the same block grown by half a
 * window on every side. FilterGrownPlanes checks that the shapes agree, then takes each plane
 * through LoadPlane, the caller's prepare and compute, and StorePlane. Validity travels as a
 * packed bit mask in blocks and as a byte per cell in matrices, with an empty matrix standing for
 * all valid. The scratch matrices are shared by successive planes, so one plane must be stored
 * before the next is loaded. SumWindows, TypicalValue and CentreValidity are helpers that a
 * compute step can call on the loaded plane.
 */
#include "platform/raster/NeighbourhoodFilter.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterDataset.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

// The library starts no thread: OpenCV's own thread pool stays unused.
const bool c_openCvSequential = (cv::setNumThreads(0), true);

bool AllValid(const BYTE* mask, size_t count)
{
    const size_t whole = count / 8;
    for (size_t k = 0; k < whole; ++k)
        if (mask[k] != 0xFF)
            return false;
    // The last partial byte is tested bit by bit, because its unused bits may hold anything. With
    // count 10, cells 8 and 9 are tested with 0x80 and 0x40 of byte 1, and its other six bits are
    // ignored.
    for (size_t n = whole * 8; n < count; ++n)
        if (!(mask[n >> 3] & (0x80u >> (n & 7))))
            return false;
    return true;
}

// The eight cells (0 or 1, first cell first) of each mask byte.
struct UnpackedBytes {
    unsigned char cells[256][8];
    UnpackedBytes()
    {
        // The highest bit is the first cell: byte 0xA0 unpacks to 1, 0, 1, 0, 0, 0, 0, 0.
        for (int b = 0; b < 256; ++b)
            for (int j = 0; j < 8; ++j)
                cells[b][j] = static_cast<unsigned char>((b >> (7 - j)) & 1);
    }
};
const UnpackedBytes c_unpacked;

void UnpackValidity(const BYTE* mask, int width, int height, cv::Mat& valid)
{
    valid.create(height, width, CV_8U);
    auto* out = valid.ptr<unsigned char>();
    // Width is widened before the multiplication, so the product is not computed in int. Rows
    // follow each other without padding bits, so a mask byte may span two rows.
    const size_t count = static_cast<size_t>(width) * height, whole = count / 8;
    for (size_t k = 0; k < whole; ++k)
        std::memcpy(out + k * 8, c_unpacked.cells[mask[k]], 8);
    for (size_t n = whole * 8; n < count; ++n)
        out[n] = (mask[n >> 3] >> (7 - (n & 7))) & 1;
}

// The plane of the grown block as the filter computes on it; float planes are viewed in place,
// others converted into the scratch's values, and the validity unpacked into its valid cells.
template <class T>
GrownPlane LoadPlane(const T* pixels, const BYTE* mask, int width, int height, LONG marginX, LONG marginY,
                     PlaneScratch& scratch)
{
    GrownPlane plane;
    plane.marginX = marginX;
    plane.marginY = marginY;
    if constexpr (std::is_same_v<T, float>) {
        // The const_cast only satisfies cv::Mat's constructor. The plane stays marked as not
        // owned, so that Writable() copies it before anything is written.
        plane.values = cv::Mat(height, width, CV_32F, const_cast<float*>(pixels));
    } else if constexpr (std::is_same_v<T, double>) {
        plane.values = cv::Mat(height, width, CV_64F, const_cast<double*>(pixels));
    } else {
        using Work = std::conditional_t<sizeof(T) <= 2, float, double>;
        // A float holds every 16-bit integer exactly, but would turn the 32-bit value 16777217
        // into 16777216, hence double for wider types. create() keeps the present buffer when size
        // and type are unchanged.
        scratch.values.create(height, width, cv::traits::Type<Work>::value);
        plane.values = scratch.values;
        auto* out = plane.values.ptr<Work>();
        const size_t count = static_cast<size_t>(width) * height;
        for (size_t n = 0; n < count; ++n)
            out[n] = static_cast<Work>(pixels[n]);
        plane.owned = true;
    }
    // An all-valid plane keeps valid empty, which lets later steps skip the per-cell tests.
    if (!AllValid(mask, static_cast<size_t>(width) * height)) {
        UnpackValidity(mask, width, height, scratch.valid);
        plane.valid = scratch.valid;
    }
    return plane;
}

template <class Tag, class Work>
void StoreValues(const cv::Mat& values, typename Tag::Value* out)
{
    for (int y = 0; y < values.rows; ++y) {
        const Work* row = values.ptr<Work>(y);
        typename Tag::Value* target = out + static_cast<size_t>(y) * values.cols;
        for (int x = 0; x < values.cols; ++x)
            target[x] = StorePixel<Tag>(static_cast<double>(row[x]));
    }
}

void StoreValidity(const cv::Mat& valid, const PlaneView& out)
{
    if (valid.empty()) {
        std::fill_n(out.mask, out.MaskBytes(), BYTE{0xFF});
        return;
    }
    // A matrix from CentreValidity is a window into the grown one, with margin cells between its
    // rows. Packing reads the cells as one run, so such a matrix is first copied into a continuous
    // one.
    const cv::Mat cells = valid.isContinuous() ? valid : valid.clone();
    const unsigned char* in = cells.ptr<unsigned char>();
    const size_t count = out.PixelCount(), whole = count / 8;
    for (size_t k = 0; k < whole; ++k)
        out.mask[k] = PackEightCells(in + k * 8);
    if (whole * 8 < count) {
        // The bits are ORed in, so the byte must start at zero, whatever the block's mask held
        // before.
        out.mask[whole] = 0;
        for (size_t n = whole * 8; n < count; ++n)
            if (in[n])
                out.mask[n >> 3] |= static_cast<BYTE>(0x80u >> (n & 7));
    }
}

template <class Tag>
void StorePlane(const FilteredPlane& filtered, const PlaneView& out)
{
    using Value = typename Tag::Value;
    auto* target = static_cast<Value*>(out.pixels);
    // The same address means compute wrote straight into the block's plane, so there is nothing to
    // convert or copy.
    if (filtered.values.data == out.pixels)
        ;
    else if (filtered.values.depth() == CV_32F)
        StoreValues<Tag, float>(filtered.values, target);
    else
        StoreValues<Tag, double>(filtered.values, target);
    StoreValidity(filtered.valid, out);
}

}  // namespace

void GrownPlane::Writable()
{
    if (!owned) {
        values = values.clone();
        owned = true;
    }
}

// The result shares the plane's cells instead of copying them, so writing to it changes the grown
// validity too.
cv::Mat CentreValidity(const GrownPlane& plane)
{
    return plane.valid.empty() ? cv::Mat() : plane.valid(plane.Inner());
}

double TypicalValue(const GrownPlane& plane)
{
    cv::Mat values;
    plane.values.convertTo(values, CV_64F);
    const int cx = values.cols / 2, cy = values.rows / 2;
    if (plane.valid.empty())
        return values.at<double>(cy, cx);
    for (int y = cy; y < values.rows; ++y)
        for (int x = 0; x < values.cols; ++x)
            if (plane.valid.at<unsigned char>(y, x) && std::isfinite(values.at<double>(y, x)))
                return values.at<double>(y, x);
    return 0.0;
}

WindowSums SumWindows(const GrownPlane& plane, cv::Size window, bool withSquares, double shift)
{
    WindowSums sums;
    cv::Mat values;
    // The shift is taken off before both sums, so sum as well as squares is of shifted values. For
    // 1001 and 1003 with shift 1000, sum is 4 and squares 10: the variance is 10/2 - (4/2)^2 = 1
    // with no correction, while the mean 2 needs the 1000 added back.
    plane.values.convertTo(values, CV_64F, 1.0, -shift);
    cv::Mat valid;
    if (plane.valid.empty()) {
        valid = cv::Mat::ones(values.size(), CV_64F);
    } else {
        plane.valid.convertTo(valid, CV_64F);
        // Invalid cells may hold anything, NaN included: they count as 0.
        values.setTo(0.0, plane.valid == 0);
    }
    const cv::Rect inner = plane.Inner();
    // Filtering a sub-rectangle without BORDER_ISOLATED makes OpenCV read the real margin cells
    // around it, so windows at the block's edge are complete. The false turns off normalisation,
    // giving sums rather than means.
    cv::boxFilter(valid(inner), sums.count, CV_64F, window, cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    cv::boxFilter(values(inner), sums.sum, CV_64F, window, cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    if (withSquares) {
        cv::Mat squares = values.mul(values);
        cv::boxFilter(squares(inner), sums.squares, CV_64F, window, cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    }
    return sums;
}

HRESULT FilterGrownPlanes(IPnt* topLeft, IRasterProps* frame, IPixelBlock* grown, IPixelBlock* block,
                          cv::Size window, PlaneScratch& scratch,
                          const std::function<void(GrownPlane&, LONG, LONG, LONG, LONG)>& prepare,
                          const std::function<void(GrownPlane&, FilteredPlane&)>& compute)
{
    if (!topLeft || !frame || !grown || !block)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        ComPtr<ISharedPixelBlock> source;
        ThrowIfFailed(QueryInto(block, &output));
        ThrowIfFailed(QueryInto(grown, &source));
        BlockShape shape, grownShape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        ThrowIfFailed(grown->get_Planes(&grownShape.planes));
        ThrowIfFailed(grown->get_Width(&grownShape.width));
        ThrowIfFailed(grown->get_Height(&grownShape.height));
        const LONG marginX = window.width / 2, marginY = window.height / 2;
        // A 5 by 3 window has margins 2 and 1, so a 100 by 50 block needs a grown block of 104 by
        // 52.
        if (grownShape.planes != shape.planes || grownShape.width != shape.width + 2 * marginX ||
            grownShape.height != shape.height + 2 * marginY)
            return E_INVALIDARG;
        LONG column = 0, row = 0, frameWidth = 0, frameHeight = 0;
        ThrowIfFailed(PositionOf(topLeft, &column, &row));
        ThrowIfFailed(frame->get_Width(&frameWidth));
        ThrowIfFailed(frame->get_Height(&frameHeight));
        for (LONG p = 0; p < shape.planes; ++p) {
            const void* pixels = nullptr;
            const BYTE* mask = nullptr;
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(source->QueryReadOnlyPlane(p, &pixels, &mask));
            ThrowIfFailed(grown->get_PixelType(p, &type));
            PlaneView out;
            ThrowIfFailed(GetPlaneView(output.Get(), p, &out));
            // The type of the grown plane decides how the output's memory is written, so the two
            // must be equal.
            if (out.type != type)
                return E_INVALIDARG;
            const HRESULT hr = VisitRealPixelType(type, [&](auto tag) {
                using Tag = decltype(tag);
                using Value = typename Tag::Value;
                GrownPlane plane = LoadPlane(static_cast<const Value*>(pixels), mask, grownShape.width,
                                             grownShape.height, marginX, marginY, scratch);
                // Prepare gets the frame position of the grown block's first cell, which is
                // negative near the frame's left or top edge: column 0 with margin 2 gives -2.
                prepare(plane, column - marginX, row - marginY, frameWidth, frameHeight);
                FilteredPlane filtered;
                // No matrix type equals -1, so integer planes never get a view of the block and go
                // through StoreValues.
                constexpr int depth = std::is_same_v<Value, float> ? CV_32F : (std::is_same_v<Value, double> ? CV_64F : -1);
                if (plane.values.type() == depth)
                    filtered.values = cv::Mat(out.height, out.width, plane.values.type(), out.pixels);
                compute(plane, filtered);
                StorePlane<Tag>(filtered, out);
                return S_OK;
            });
            // Planes before the failing one have already been stored in the block.
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    });
}
