#include "functions/segment/MeanShift.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

// The Gaussian kernel's table: 17 weights up to 2.9 bandwidths (8.41 = 2.9^2, in 16 steps).
constexpr int c_gaussianEntries = 17;
constexpr double c_gaussianStep = 0.525625;
constexpr float c_gaussianCutoff = 8.41f;

// A mode search stops once a shift moves less than this (squared, in bandwidth units) or after
// this many shifts.
constexpr double c_shiftLimit = 0.01;
constexpr int c_maxShifts = 100;

}  // namespace

int MeanShift::CountOf(long long rows, long long columns)
{
    const long long count = rows * columns;
    if (count > INT_MAX)
        throw std::bad_alloc();
    return static_cast<int>(count);
}

void MeanShift::ErrorHandler(const char* className, const char* operation, const char* message)
{
    m_errorText = std::string(className) + "::" + operation + " Error: " + message;
    m_errorStatus = 1;
}

void MeanShift::DefineKernel(const kernelType* kinds, const float* bandwidths, const int* dimensions, int count)
{
    DestroyKernel();
    // Missing tables are refused with the count: reading them would dereference NULL.
    if (count <= 0 || !kinds || !bandwidths || !dimensions) {
        ErrorHandler("MeanShift", "CreateKernel", "Subspace count (kp) is zero or negative.");
        return;
    }
    std::vector<Subspace> subspaces(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        // A NaN bandwidth is refused too: no window would hold any point, and every mode search
        // would stall where it started.
        if (!(bandwidths[k] > 0.0f)) {
            ErrorHandler("MeanShift", "CreateKernel", "Negative or zero valued bandwidths are prohibited.");
            return;
        }
        if (dimensions[k] <= 0) {
            ErrorHandler("MeanShift", "CreateKernel", "Negative or zero valued subspace dimensions are prohibited.");
            return;
        }
        subspaces[k].kind = kinds[k];
        subspaces[k].bandwidth = bandwidths[k];
        subspaces[k].dimension = dimensions[k];
    }
    m_subspaces = std::move(subspaces);
    if (generateLookupTable())
        m_kernelReady = true;
    else
        m_subspaces.clear();
}

bool MeanShift::generateLookupTable()
{
    m_allUniform = true;
    for (size_t k = 0; k < m_subspaces.size(); ++k) {
        Subspace& subspace = m_subspaces[k];
        m_allUniform = m_allUniform && subspace.kind == kernelType::KERNEL_UNIFORM;
        switch (subspace.kind) {
        case kernelType::KERNEL_UNIFORM:
            subspace.cutoff = 1.0f;
            subspace.step = 1.0;
            break;
        case kernelType::KERNEL_GAUSSIAN:
            subspace.table.resize(c_gaussianEntries);
            for (int j = 0; j < c_gaussianEntries; ++j)
                subspace.table[j] = std::exp(-j * c_gaussianStep * 0.5);
            subspace.cutoff = c_gaussianCutoff;
            subspace.step = c_gaussianStep;
            break;
        case kernelType::KERNEL_USER: {
            const auto user = std::find_if(m_weightFunctions.begin(), m_weightFunctions.end(),
                                           [&](const WeightFunction& f) { return f.subspace == static_cast<int>(k) + 1; });
            if (user == m_weightFunctions.end()) {
                char message[64];
                std::snprintf(message, sizeof message, "User defined kernel for subspace %d undefined.",
                              static_cast<int>(k) + 1);
                ErrorHandler("MeanShift", "generateLookupTable", message);
                return false;
            }
            subspace.table = user->table;
            subspace.cutoff = static_cast<float>(user->window);
            subspace.step = user->window / user->samples;
            break;
        }
        default:
            ErrorHandler("MeanShift", "generateLookupTable", "Unknown kernel type.");
            return false;
        }
    }
    return true;
}

void MeanShift::AddWeightFunction(double (*g)(double), float window, int samples, int subspace)
{
    // No function, no samples or no window would call NULL, or build a table whose step is zero
    // and whose lookups then index far past its end: such a call adds nothing.
    if (!g || samples <= 0 || !(window > 0.0f))
        return;
    WeightFunction function{std::vector<double>(static_cast<size_t>(samples) + 1), window, samples, subspace};
    for (int i = 0; i <= samples; ++i)
        function.table[i] = g(i * function.window / samples);
    const auto existing = std::find_if(m_weightFunctions.begin(), m_weightFunctions.end(),
                                       [&](const WeightFunction& f) { return f.subspace == subspace; });
    if (existing != m_weightFunctions.end())
        *existing = std::move(function);
    else
        m_weightFunctions.insert(m_weightFunctions.begin(), std::move(function));
}

void MeanShift::DestroyKernel()
{
    m_subspaces.clear();
    m_kernelReady = false;
}

void MeanShift::ResetInput()
{
    samples.clear();
    // A weight map belongs to the lattice it was set for: kept, it would weigh the pixels of the
    // next image, or be read past its end for a larger one.
    weightMap.clear();
    weightMapSet = false;
    m_kdNodes.clear();
    m_kdRoot = -1;
    sampleCount = dimension = 0;
    latticeHeight = latticeWidth = 0;
    m_inputReady = m_latticeReady = false;
}

void MeanShift::DefineLInput(const float* values, int height, int width, int N)
{
    ResetInput();
    if (height <= 0 || width <= 0) {
        ErrorHandler("MeanShift", "DefineLInput", "Lattice defined using zero or negative height and/or width.");
        return;
    }
    // NULL values are refused with the dimension: copying them would dereference NULL.
    if (N <= 0 || !values) {
        ErrorHandler("MeanShift", "DefineInput", "Input defined using zero or negative dimension.");
        return;
    }
    const int L = CountOf(height, width);
    InitializeInput(values, L, N);
    weightMap.assign(static_cast<size_t>(L), 0.0f);
    latticeHeight = height;
    latticeWidth = width;
    m_latticeReady = true;
    m_inputReady = false;
    outputReady = false;
}

void MeanShift::DefineInput(const float* points, int L, int N)
{
    ResetInput();
    if (!points) {
        ErrorHandler("MeanShift", "UploadInput", "Input data set is NULL.");
        return;
    }
    if (L <= 0 || N <= 0) {
        ErrorHandler("MeanShift", "UploadInput", "Input data set has negative or zero length or dimension.");
        return;
    }
    InitializeInput(points, L, N);
    CreateBST();
    m_inputReady = true;
    m_latticeReady = false;
    outputReady = false;
}

void MeanShift::CreateBST()
{
    std::vector<int> order(static_cast<size_t>(sampleCount));
    for (int i = 0; i < sampleCount; ++i)
        order[i] = i;
    m_kdNodes.assign(static_cast<size_t>(sampleCount), tree{});
    m_kdRoot = BuildKDTree(order, 0, sampleCount, 0);
}

void MeanShift::InitializeInput(const float* values, int L, int N)
{
    samples.assign(values, values + static_cast<size_t>(CountOf(L, N)));
    sampleCount = L;
    dimension = N;
}

// Each level splits at the median of coordinate depth mod N: lower half left, upper half right.
int MeanShift::BuildKDTree(std::vector<int>& order, int first, int last, int depth)
{
    if (first >= last)
        return -1;
    const int axis = depth % dimension;
    const int middle = first + (last - first) / 2;
    std::nth_element(order.begin() + first, order.begin() + middle, order.begin() + last, [&](int a, int b) {
        return samples[static_cast<size_t>(a) * dimension + axis] < samples[static_cast<size_t>(b) * dimension + axis];
    });
    tree& node = m_kdNodes[middle];
    node.point = order[middle];
    node.left = BuildKDTree(order, first, middle, depth + 1);
    node.right = BuildKDTree(order, middle + 1, last, depth + 1);
    return middle;
}

void MeanShift::SetLatticeWeightMap(const float* map)
{
    if (!map) {
        ErrorHandler("MeanShift", "SetWeightMap", "Specified weight map is NULL.");
        return;
    }
    weightMap.assign(map, map + sampleCount);
    weightMapSet = true;
}

void MeanShift::RemoveLatticeWeightMap()
{
    if (!weightMapSet)
        return;
    std::fill(weightMap.begin(), weightMap.end(), 0.0f);
    weightMapSet = false;
}

bool MeanShift::classConsistencyCheck(int d, bool lattice)
{
    if (!m_kernelReady) {
        ErrorHandler("MeanShift", "classConsistencyCheck", "Kernel not created.");
        return false;
    }
    if (!lattice && !m_inputReady) {
        ErrorHandler("MeanShift", "classConsistencyCheck", "No input data specified.");
        return false;
    }
    if (lattice && !m_latticeReady) {
        ErrorHandler("MeanShift", "classConsistencyCheck", "Latice not created.");
        return false;
    }
    int total = 0;
    for (const Subspace& subspace : m_subspaces)
        total += subspace.dimension;
    if (total != d) {
        ErrorHandler("MeanShift", "classConsitencyCheck", "Kernel dimension does not match defined input data dimension.");
        return false;
    }
    return true;
}

double MeanShift::WindowWeight(const double* x, const double* y, bool lightness) const
{
    double weight = 1.0;
    int offset = 0;
    for (size_t s = 0; s < m_subspaces.size(); ++s) {
        const Subspace& subspace = m_subspaces[s];
        double sum = 0.0;
        for (int k = 0; k < subspace.dimension; ++k) {
            const double e = (x[offset + k] - y[offset + k]) / subspace.bandwidth;
            // Above lightness 80 a lightness difference counts double, under an all-uniform kernel
            // only: a table kernel weighs the plain squared terms.
            const bool doubled = lightness && m_allUniform && s == 1 && k == 0 && y[offset] > 80.0;
            sum += doubled ? 4.0 * e * e : e * e;
        }
        offset += subspace.dimension;
        if (!(sum < subspace.cutoff))
            return 0.0;
        if (subspace.kind != kernelType::KERNEL_UNIFORM) {
            const double position = sum / subspace.step;
            const auto i = static_cast<size_t>(position);
            const double low = subspace.table[i];
            const double high = i + 1 < subspace.table.size() ? subspace.table[i + 1] : low;
            weight *= low + (high - low) * (position - static_cast<double>(i));
        }
    }
    return weight;
}

// FindLMode checks only its arguments and the lattice: without the kernel check here, a search
// without a kernel would read the bandwidth of a subspace that does not exist, and one whose
// kernel dimension is not the lattice's would read past the window centre's values.
void MeanShift::latticeMSVector(double* Mh, const double* y)
{
    if (!Mh || !y || !classConsistencyCheck(dimension + 2, true))
        return;
    const int d = dimension + 2;
    const double h0 = m_subspaces[0].bandwidth;
    const auto lowerOf = [&](double centre) { return std::max(0, static_cast<int>(centre - h0 + 0.00001 + 0.99)); };
    const auto upperOf = [&](double centre, int size) {
        return std::min(size - 1, static_cast<int>(h0 + centre - 0.00001));
    };
    const int lowerX = lowerOf(y[0]), upperX = upperOf(y[0], latticeWidth);
    const int lowerY = lowerOf(y[1]), upperY = upperOf(y[1], latticeHeight);
    std::vector<double> sum(static_cast<size_t>(d), 0.0), x(static_cast<size_t>(d));
    double weightSum = 0.0;
    for (int i = lowerY; i <= upperY; ++i) {
        for (int j = lowerX; j <= upperX; ++j) {
            // The window is the unit disc of the spatial bandwidth whatever the spatial kernel: a
            // table kernel's own cutoff would reach the corners of the square window.
            const double dx = j - y[0], dy = i - y[1];
            if (!((dx * dx + dy * dy) / (h0 * h0) < 1.0))
                continue;
            const size_t pixel = static_cast<size_t>(i) * latticeWidth + j;
            x[0] = j;
            x[1] = i;
            for (int k = 0; k < dimension; ++k)
                x[2 + k] = samples[pixel * dimension + k];
            double weight = WindowWeight(x.data(), y, true);
            if (weight == 0.0)
                continue;
            if (m_allUniform)
                weight = 1.0 - weightMap[pixel];
            for (int k = 0; k < d; ++k)
                sum[k] += weight * x[k];
            weightSum += weight;
        }
    }
    for (int k = 0; k < d; ++k)
        Mh[k] = weightSum > 0.0 ? sum[k] / weightSum - y[k] : 0.0;
}

void MeanShift::TreeSearch(int node, int depth, const double* y, const std::vector<double>& lower,
                           const std::vector<double>& upper, std::vector<double>& sum, double& weightSum) const
{
    if (node < 0)
        return;
    const float* point = &samples[static_cast<size_t>(m_kdNodes[node].point) * dimension];
    const int axis = depth % dimension;
    bool inside = true;
    for (int k = 0; k < dimension && inside; ++k)
        inside = point[k] >= lower[k] && point[k] <= upper[k];
    if (inside) {
        std::vector<double> x(point, point + dimension);
        const double weight = WindowWeight(x.data(), y, false);
        if (weight > 0.0) {
            for (int k = 0; k < dimension; ++k)
                sum[k] += weight * x[k];
            weightSum += weight;
        }
    }
    if (lower[axis] <= point[axis])
        TreeSearch(m_kdNodes[node].left, depth + 1, y, lower, upper, sum, weightSum);
    if (upper[axis] >= point[axis])
        TreeSearch(m_kdNodes[node].right, depth + 1, y, lower, upper, sum, weightSum);
}

// Called directly, as FindLMode calls the lattice vector, the search reads the kernel's subspaces
// over the point's values: the check keeps a missing kernel, or one of another dimension, from
// being read out of range.
void MeanShift::msVector(double* Mh, const double* y)
{
    if (!Mh || !y || !classConsistencyCheck(dimension, false))
        return;
    std::vector<double> lower(static_cast<size_t>(dimension)), upper(static_cast<size_t>(dimension));
    int k = 0;
    for (const Subspace& subspace : m_subspaces) {
        const double reach = subspace.bandwidth * std::sqrt(static_cast<double>(subspace.cutoff));
        for (int i = 0; i < subspace.dimension; ++i, ++k) {
            lower[k] = y[k] - reach;
            upper[k] = y[k] + reach;
        }
    }
    std::vector<double> sum(static_cast<size_t>(dimension), 0.0);
    double weightSum = 0.0;
    TreeSearch(m_kdRoot, 0, y, lower, upper, sum, weightSum);
    for (k = 0; k < dimension; ++k)
        Mh[k] = weightSum > 0.0 ? sum[k] / weightSum - y[k] : 0.0;
}

template <class Vector>
void MeanShift::SearchMode(double* mode, const double* start, int size, Vector&& vector)
{
    std::vector<double> Mh(static_cast<size_t>(size));
    std::copy(start, start + size, mode);
    const auto length = [&] {
        double squared = 0.0;
        for (double m : Mh)
            squared += m * m;
        return squared;
    };
    vector(Mh.data(), mode);
    for (int shifts = 0; length() >= c_shiftLimit && shifts < c_maxShifts - 1; ++shifts) {
        for (int k = 0; k < size; ++k)
            mode[k] += Mh[k];
        vector(Mh.data(), mode);
    }
    for (int k = 0; k < size; ++k)
        mode[k] += Mh[k];
}

void MeanShift::FindMode(double* mode, const double* start)
{
    if (!classConsistencyCheck(dimension, false))
        return;
    if (!mode || !start) {
        ErrorHandler("MeanShift", "FindMode", "Invalid argument(s) passed to this method.");
        return;
    }
    SearchMode(mode, start, dimension, [&](double* Mh, const double* y) { msVector(Mh, y); });
}

void MeanShift::FindLMode(double* mode, const double* start)
{
    if (!mode || !start) {
        ErrorHandler("MeanShift", "FindLMode", "Invalid argument(s) passed to this method.");
        return;
    }
    if (latticeHeight == 0) {
        ErrorHandler("MeanShift", "FindLMode", "Lattice height and width is undefined.");
        return;
    }
    SearchMode(mode, start, dimension + 2, [&](double* Mh, const double* y) { latticeMSVector(Mh, y); });
}
