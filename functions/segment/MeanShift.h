// The mean-shift base: a data set (a list of points, or a lattice of height x width pixels with
// N values each), a kernel that is a product of subspace kernels (uniform, Gaussian or a user
// table, each with its own bandwidth), an optional weight map over the lattice, and the mean-shift
// vector and mode search over a kd-tree of the points or over the lattice.
//
// No COM here: a failure sets the error state (ErrorStatus() 1, ErrorText() "Class::Operation
// Error: message") and the operation returns; callers test the status after each call. An
// allocation failure propagates as std::bad_alloc.
#pragma once

#include <string>
#include <vector>

// A fixed underlying type: a caller may hand in any code, and an unknown one is reported.
enum class kernelType : int { KERNEL_UNIFORM = 0, KERNEL_GAUSSIAN = 1, KERNEL_USER = 2 };

class MeanShift {
public:
    MeanShift() = default;
    virtual ~MeanShift() = default;
    MeanShift(const MeanShift&) = delete;
    MeanShift& operator=(const MeanShift&) = delete;

    // A kernel of count subspaces; an existing one is replaced.
    void DefineKernel(const kernelType* kinds, const float* bandwidths, const int* dimensions, int count);
    // The user kernel of subspace number subspace (from 1): samples + 1 weights g(i * window /
    // samples), replacing an earlier table of that subspace.
    void AddWeightFunction(double (*g)(double), float window, int samples, int subspace);
    void ClearWeightFunctions() { m_weightFunctions.clear(); }
    void DestroyKernel();

    // L points of N values, searched through a kd-tree.
    void DefineInput(const float* points, int L, int N);
    // A lattice of height x width pixels of N values.
    void DefineLInput(const float* values, int height, int width, int N);
    void ResetInput();

    void SetLatticeWeightMap(const float* map);
    void RemoveLatticeWeightMap();

    // The mode reached from start (N values over the points; 2 + N, column and row first, over
    // the lattice).
    void FindMode(double* mode, const double* start);
    void FindLMode(double* mode, const double* start);
    // The mean-shift vector at y.
    void msVector(double* Mh, const double* y);
    void latticeMSVector(double* Mh, const double* y);

    void ErrorHandler(const char* className, const char* operation, const char* message);
    int ErrorStatus() const { return m_errorStatus; }
    const std::string& ErrorText() const { return m_errorText; }

    // The weight table of a subspace (empty for a uniform one), for inspection.
    const std::vector<double>& KernelTable(int subspace) const { return m_subspaces[subspace].table; }

protected:
    struct Subspace {
        kernelType kind = kernelType::KERNEL_UNIFORM;
        int dimension = 0;
        float bandwidth = 0.0f;
        float cutoff = 1.0f;
        double step = 1.0;
        std::vector<double> table;
    };

    // False, with the error set, unless a kernel of total dimension d and the input asked for
    // (lattice or points) are defined.
    bool classConsistencyCheck(int dimension, bool lattice);
    // rows x columns as an element count; std::bad_alloc beyond what an int counts.
    static int CountOf(long long rows, long long columns);
    void SetBandwidth(int subspace, float value) { m_subspaces[subspace].bandwidth = value; }
    float Bandwidth(int subspace) const { return m_subspaces[subspace].bandwidth; }
    int SubspaceCount() const { return static_cast<int>(m_subspaces.size()); }
    const Subspace& SubspaceAt(int subspace) const { return m_subspaces[subspace]; }
    bool KernelDefined() const { return m_kernelReady; }

    int sampleCount = 0;
    int dimension = 0;
    int latticeHeight = 0;
    int latticeWidth = 0;
    std::vector<float> samples;
    std::vector<float> weightMap;
    bool weightMapSet = false;
    bool outputReady = false;

private:
    struct WeightFunction {
        std::vector<double> table;
        double window = 0.0;
        int samples = 0;
        int subspace = 0;
    };
    struct tree {
        int point = -1;
        int left = -1;
        int right = -1;
    };

    bool generateLookupTable();
    // Takes a copy of L points (or pixels) of N values each, and their counts.
    void InitializeInput(const float* values, int L, int N);
    // The weight of the candidate x (kernel dimension values) in the window at y: 0 outside.
    // lightness: the first range value counts four times where y's is above 80 (lattice only).
    double WindowWeight(const double* x, const double* y, bool lightness) const;
    // The kd-tree over the input points.
    void CreateBST();
    int BuildKDTree(std::vector<int>& order, int first, int last, int depth);
    void TreeSearch(int node, int depth, const double* y, const std::vector<double>& lower,
                    const std::vector<double>& upper, std::vector<double>& sum, double& weightSum) const;
    template <class Vector>
    void SearchMode(double* mode, const double* start, int size, Vector&& vector);

    std::string m_errorText;
    int m_errorStatus = 0;
    std::vector<Subspace> m_subspaces;
    std::vector<WeightFunction> m_weightFunctions;
    bool m_kernelReady = false;
    bool m_allUniform = false;
    bool m_inputReady = false;
    bool m_latticeReady = false;
    std::vector<tree> m_kdNodes;
    int m_kdRoot = -1;
};
