/*
 * Turns a grown plane of pixels into a filtered plane by running one kernel over it, taken from a
 * table of stock kernels or copied from a caller's array. Both sources end in SetKernel, which
 * derives the footprint from the kernel so that the two stay in step. Compute then uses the kernel
 * for the values and the footprint for the NoData mask. When edges are mirrored, Prepare has to
 * run on the same plane before Compute, because it fills the cells beyond the frame that Compute
 * reads.
 */
#include "platform/raster/ConvolutionFilter.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <initializer_list>

namespace {

// The list must hold exactly side * side numbers: KernelOf sizes the matrix from side and copies
// the entire list into it.
struct StockKernel {
    LONG type;
    int side;
    double scale;
    std::initializer_list<double> coefficients;  // row by row
};

// Scaled coefficients sum to 1 for the smoothing, Gaussian and sharpening kernels, which keeps
// flat areas at their value (Sharpen: 0.25 * (8 - 4) = 1). The others sum to 0, so a flat area
// gives 0.
const StockKernel c_stockKernels[] = {
    {toviFilterLineDetectionHorizontal, 3, 1.0, {-1, -1, -1, 2, 2, 2, -1, -1, -1}},
    {toviFilterLineDetectionVertical, 3, 1.0, {-1, 2, -1, -1, 2, -1, -1, 2, -1}},
    {toviFilterLineDetectionLeftDiagonal, 3, 1.0, {2, -1, -1, -1, 2, -1, -1, -1, 2}},
    {toviFilterLineDetectionRightDiagonal, 3, 1.0, {-1, -1, 2, -1, 2, -1, 2, -1, -1}},
    {toviFilterGradientNorth, 3, 1.0, {1, 2, 1, 0, 0, 0, -1, -2, -1}},
    {toviFilterGradientEast, 3, 1.0, {-1, 0, 1, -2, 0, 2, -1, 0, 1}},
    {toviFilterGradientSouth, 3, 1.0, {-1, -2, -1, 0, 0, 0, 1, 2, 1}},
    {toviFilterGradientWest, 3, 1.0, {1, 0, -1, 2, 0, -2, 1, 0, -1}},
    {toviFilterGradientNorthEast, 3, 1.0, {0, 1, 2, -1, 0, 1, -2, -1, 0}},
    {toviFilterGradientNorthWest, 3, 1.0, {2, 1, 0, 1, 0, -1, 0, -1, -2}},
    {toviFilterGradientSouthEast, 3, 1.0, {-2, -1, 0, -1, 0, 1, 0, 1, 2}},
    {toviFilterGradientSouthWest, 3, 1.0, {0, -1, -2, 1, 0, -1, 2, 1, 0}},
    {toviFilterLaplacian, 3, 1.0, {0, -1, 0, -1, 4, -1, 0, -1, 0}},
    {toviFilterSmoothing3x3, 3, 1.0 / 9.0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {toviFilterSmoothing5x5, 5, 1.0 / 25.0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {toviFilterEdgeEnhancement, 3, 1.0, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
    {toviFilterSobelHorizontal, 3, 1.0, {-1, -2, -1, 0, 0, 0, 1, 2, 1}},
    {toviFilterSobelVertical, 3, 1.0, {-1, 0, 1, -2, 0, 2, -1, 0, 1}},
    {toviFilterGaussian3x3, 3, 1.0 / 16.0, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
    {toviFilterSharpen, 3, 0.25, {0, -1, 0, -1, 8, -1, 0, -1, 0}},
    {toviFilterSharpenMore, 3, 0.25, {-1, -1, -1, -1, 12, -1, -1, -1, -1}},
};

const StockKernel* FindStock(LONG type)
{
    for (const StockKernel& stock : c_stockKernels)
        if (stock.type == type)
            return &stock;
    return nullptr;
}

cv::Mat KernelOf(const StockKernel& stock)
{
    cv::Mat kernel(stock.side, stock.side, CV_64F);
    std::copy(stock.coefficients.begin(), stock.coefficients.end(), kernel.ptr<double>());
    return kernel * stock.scale;
}

// Copies the row (or column) of the grown plane at source over the one at target.
void CopyLine(GrownPlane& plane, int source, int target, bool rows)
{
    // Validity travels with the values, so a NoData cell inside the frame is mirrored as NoData.
    if (rows) {
        plane.values.row(source).copyTo(plane.values.row(target));
        plane.valid.row(source).copyTo(plane.valid.row(target));
    } else {
        plane.values.col(source).copyTo(plane.values.col(target));
        plane.valid.col(source).copyTo(plane.valid.col(target));
    }
}

// Lines of the grown plane that lie beyond the frame (first is the frame position of line 0)
// take their mirror images across the frame's edge.
void MirrorLines(GrownPlane& plane, LONG first, LONG frameLength, bool rows)
{
    const int count = rows ? plane.values.rows : plane.values.cols;
    for (int line = 0; line < count; ++line) {
        const LONG position = first + line;
        if (position >= 0 && position < frameLength)
            continue;
        const LONG mirrored = cv::borderInterpolate(position, frameLength, cv::BORDER_REFLECT_101);
        const int source = static_cast<int>(mirrored - first);
        if (source >= 0 && source < count)
            CopyLine(plane, source, line, rows);
    }
}

}  // namespace

ConvolutionFilter::ConvolutionFilter()
{
    // The lookup needs no NULL check because m_type starts as a type that the table holds.
    SetKernel(KernelOf(*FindStock(m_type)));
}

// The centre joins the footprint even where its coefficient is 0, as in the Sobel kernels, so a
// pixel that is NoData itself stays NoData. Other cells with a zero coefficient cannot invalidate
// a pixel.
void ConvolutionFilter::SetKernel(cv::Mat kernel)
{
    m_kernel = kernel;
    m_footprint = kernel != 0;
    m_footprint.at<unsigned char>(kernel.rows / 2, kernel.cols / 2) = 255;
}

HRESULT ConvolutionFilter::put_Type(LONG type)
{
    const StockKernel* stock = FindStock(type);
    if (!stock)
        return E_INVALIDARG;
    m_type = type;
    SetKernel(KernelOf(*stock));
    return S_OK;
}

HRESULT ConvolutionFilter::get_Type(LONG* type)
{
    return GetOut(m_type, type);
}

HRESULT ConvolutionFilter::PutCoefficients(SAFEARRAY** kernel)
{
    if (!kernel || !*kernel)
        return E_INVALIDARG;
    SAFEARRAY* array = *kernel;
    VARTYPE type = VT_EMPTY;
    LONG low1 = 0, high1 = -1, low2 = 0, high2 = -1;
    if (SafeArrayGetDim(array) != 2 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_R8 ||
        FAILED(SafeArrayGetLBound(array, 1, &low1)) || FAILED(SafeArrayGetUBound(array, 1, &high1)) ||
        FAILED(SafeArrayGetLBound(array, 2, &low2)) || FAILED(SafeArrayGetUBound(array, 2, &high2)))
        return E_INVALIDARG;
    // Dimension 1 counts columns. A SAFEARRAY stores its first index fastest, so the data already
    // lies row by row, as cv::Mat expects.
    const LONG columns = high1 - low1 + 1, rows = high2 - low2 + 1;
    if (!IsKernelSide(columns) || !IsKernelSide(rows))
        return E_INVALIDARG;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        return E_INVALIDARG;
    // The clone is needed because the first matrix only borrows the array's memory, which is
    // released on the next line.
    cv::Mat coefficients = cv::Mat(rows, columns, CV_64F, data).clone();
    SafeArrayUnaccessData(array);
    // NaN and infinite coefficients are refused before any member changes, so a failed call keeps
    // the former kernel and type.
    if (!cv::checkRange(coefficients))
        return E_INVALIDARG;
    m_type = toviFilterCustom;
    SetKernel(coefficients);
    return S_OK;
}

HRESULT ConvolutionFilter::GetKernelSize(LONG* columns, LONG* rows)
{
    if (!columns || !rows)
        return E_POINTER;
    *columns = m_kernel.cols;
    *rows = m_kernel.rows;
    return S_OK;
}

HRESULT ConvolutionFilter::put_MirrorEdges(VARIANT_BOOL mirror)
{
    m_mirror = mirror != VARIANT_FALSE;
    return S_OK;
}

HRESULT ConvolutionFilter::get_MirrorEdges(VARIANT_BOOL* mirror)
{
    return GetOut<VARIANT_BOOL>(m_mirror ? VARIANT_TRUE : VARIANT_FALSE, mirror);
}

void ConvolutionFilter::Prepare(GrownPlane& plane, LONG column, LONG row, LONG frameWidth, LONG frameHeight)
{
    // Cells beyond the frame are the only invalid cells a mirror can replace.
    if (!m_mirror || plane.valid.empty())
        return;
    plane.Writable();
    // Rows go first and columns second: the second pass copies cells the first has filled, which
    // gives the corners their doubly mirrored values.
    MirrorLines(plane, row, frameHeight, true);
    MirrorLines(plane, column, frameWidth, false);
}

void ConvolutionFilter::Compute(GrownPlane& plane, FilteredPlane& filtered) const
{
    const cv::Rect inner = plane.Inner();
    // The view is part of a larger matrix, and without BORDER_ISOLATED OpenCV reads the real cells
    // around it, so the margin counts. The constant border applies only past the plane itself.
    cv::filter2D(plane.values(inner), filtered.values, -1, m_kernel, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
    // A pixel is NoData when any cell its value depends on is.
    if (!plane.valid.empty())
        cv::erode(plane.valid(inner), filtered.valid, m_footprint, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
}

TOVI_PLATFORM_CLASS(CLSID_RasterConvolutionFilter, ConvolutionFilter)
