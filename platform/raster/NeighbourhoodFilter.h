// What the neighbourhood pixel filters (convolution, focal statistics, speckle) share: a raster
// holding one reads each block grown by the filter's margin; the filter turns each plane of the
// grown block into a working matrix of doubles or floats, computes the block's values and
// validity from it on OpenCV where its arithmetic fits, and stores them in the block's pixel
// type (rounded and clamped for integer types).
#pragma once

#include "interfaces/filters.h"
#include "platform/win/PlatformObject.h"

#include <opencv2/core.hpp>

#include <functional>

// One plane of a grown block as a filter computes on it.
struct GrownPlane {
    // The cells of the grown block: CV_32F for pixel types of up to 16 bits and for 32-bit
    // floats, CV_64F for 32-bit integers and 64-bit floats. A float plane read from a block is
    // viewed in place and must not be written: Writable() copies it first.
    cv::Mat values;
    // 1 where a cell is valid, 0 elsewhere (CV_8U, grown size); empty when every cell is valid.
    cv::Mat valid;
    bool owned = false;  // values is the filter's own copy
    LONG marginX = 0;
    LONG marginY = 0;

    cv::Rect Inner() const
    {
        return {marginX, marginY, values.cols - 2 * marginX, values.rows - 2 * marginY};
    }
    void Writable();
};

// What a filter computes for the block: its values (the Inner() size, CV_64F or the depth of
// the plane's values) and its validity (CV_8U, 0 or non-zero; empty: every pixel valid). When the
// block's pixel type is the working depth, values arrives as a view of the block's own plane: an
// OpenCV call that writes it as its destination (same size and depth) fills the block without a
// copy; assigning another matrix to it is as good, only slower.
struct FilteredPlane {
    cv::Mat values;
    cv::Mat valid;
};

// The kernel side a filter accepts (1 .. c_maxFilterKernelSide).
inline bool IsKernelSide(LONG side) { return side >= 1 && side <= c_maxFilterKernelSide; }

// The sums of the valid cells of each window (CV_64F, Inner() size): their count, the sum of
// their values and, when asked, of their squares less shift each (so that the variance of values
// far from zero keeps its digits).
struct WindowSums {
    cv::Mat count;
    cv::Mat sum;
    cv::Mat squares;
};
WindowSums SumWindows(const GrownPlane& plane, cv::Size window, bool withSquares, double shift = 0.0);

// A valid value of the plane near its centre (0 when there is none): the shift of SumWindows.
double TypicalValue(const GrownPlane& plane);

// Validity of the block: the Inner() part of the grown validity.
cv::Mat CentreValidity(const GrownPlane& plane);

// The working matrices a filter keeps from block to block, so that a run of same-sized blocks
// allocates nothing: the values of a plane converted to the working depth and its validity
// unpacked to a byte per cell.
struct PlaneScratch {
    cv::Mat values;
    cv::Mat valid;
};

// The filter's part of a neighbourhood filter: Derived provides
//     cv::Size Window() const;   // the kernel's columns and rows
//     void Prepare(GrownPlane&, LONG column, LONG row, LONG frameWidth, LONG frameHeight);
//     void Compute(GrownPlane&, FilteredPlane&);
template <class Derived, class... Own>
class NeighbourhoodFilter : public PlatformObject<Derived, IPixelFilter, INeighbourhoodPixelFilter, Own...> {
public:
    // The filter needs the cells around a block: a raster reads them and calls FilterGrown.
    HRESULT Filter(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }

    HRESULT GetMargin(LONG* columns, LONG* rows) override
    {
        if (!columns || !rows)
            return E_POINTER;
        const cv::Size window = static_cast<Derived*>(this)->Window();
        *columns = window.width / 2;
        *rows = window.height / 2;
        return S_OK;
    }

    HRESULT FilterGrown(IPnt* topLeft, IRasterProps* frame, IPixelBlock* grown, IPixelBlock* block) override;

    // Prepare's default: the plane as read.
    void Prepare(GrownPlane&, LONG, LONG, LONG, LONG) {}

private:
    PlaneScratch m_scratch;
};

// Runs compute(plane) for every plane of grown and stores what it gives into block.
HRESULT FilterGrownPlanes(IPnt* topLeft, IRasterProps* frame, IPixelBlock* grown, IPixelBlock* block,
                          cv::Size window, PlaneScratch& scratch,
                          const std::function<void(GrownPlane&, LONG, LONG, LONG, LONG)>& prepare,
                          const std::function<void(GrownPlane&, FilteredPlane&)>& compute);

template <class Derived, class... Own>
HRESULT NeighbourhoodFilter<Derived, Own...>::FilterGrown(IPnt* topLeft, IRasterProps* frame, IPixelBlock* grown,
                                                          IPixelBlock* block)
{
    auto* self = static_cast<Derived*>(this);
    return FilterGrownPlanes(
        topLeft, frame, grown, block, self->Window(), m_scratch,
        [self](GrownPlane& plane, LONG column, LONG row, LONG width, LONG height) {
            self->Prepare(plane, column, row, width, height);
        },
        [self](GrownPlane& plane, FilteredPlane& filtered) { self->Compute(plane, filtered); });
}
