// The Gram-Schmidt pansharpening function: the bands of a multispectral (MS) image, at most four,
// sharpened on the grid of a panchromatic (pan) image by the engine of PanSharpenGramSchmidt.h.
//
// Bind opens both images (an MS image of five or more bands is cut to its first four; fewer than
// three is E_NOTIMPL), binds the helper to a clone of the MS raster framed like the pan raster,
// and normalises the weights given. Unless "AllowQuickOpen" is a non-zero number, the sensor
// models of the MS image's chain are first given the height found in the pan image's chain; the
// pixel-space clone takes the pan raster's sensor model (ConstantZSynchronization.h). Read cuts, for each block, an MS window snapped to whole MS
// cells and padded by one cell and to multiples of 8, and the pan window under it at a whole
// fraction (up to 1/16) of the MS cell; runs the engine on them, keeps the sharpened window in
// an in-memory dataset and reads the block from it, a zero in any band making the pixel invalid
// in all. The last window serves later blocks it covers. A block whose resolution gains nothing
// from the pan is the MS raster's own pixels.
//
// Image-wide statistics: the band statistics stored with the images when they are accurate
// (valid, skip factors at most 2), else, when the arguments' "EnforceGlobal" is VARIANT_TRUE, a
// scan of both images; else every window uses its own. Without weights, the first Read
// estimates them from a pass over the pan image and stores them into the arguments.
//
// Windows are read through a helper of their own, with the resampling switch of the function's, so
// that what the function describes (its raster info: the MS bands on the pan grid) stays what Bind
// made it whatever Read last read.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "functions/pansharpen/PanSharpenGramSchmidt.h"
#include "interfaces/pansharpen.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "model/KeyPassingFunction.h"
#include "runtime/ClassIds.h"

#include <vector>

class PanSharpenGramSchmidtFunction final
    : public KeyPassingFunctionClass<PanSharpenGramSchmidtFunction,
                           Answers<IRasterFunction, IRasterKeyProperties, IPersistStream, IDocumentVersionSupport,
                                   IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    // How the image-wide statistics are had.
    enum StatisticsMode : LONG { LocalStatistics = 0, StoredStatistics = 1, ScannedStatistics = 2 };

    explicit PanSharpenGramSchmidtFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(PanSharpenGramSchmidtFunction)

    // E_INVALIDARG for arguments of another kind or weights whose sum is not a positive number; E_FAIL
    // without a pan image; E_NOTIMPL for an MS image of fewer than three bands. Refused weights
    // leave the function unbound; any other refusal keeps the previous binding.
    HRESULT BindOwn(IUnknown* arguments);
    // E_PENDING before a successful Bind; E_FAIL when some but not all of the pan, MS and output
    // rasters have a known spatial reference, or when estimated weights sum to 0 or less; S_FALSE,
    // block untouched, for a block that meets no cell of the MS raster (beside it, or past the
    // horizon of its coordinates).
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    HRESULT ClearCache(IUnknown* arguments) override;

    // Dataset key properties from the pan image, band key properties from the MS image; an
    // invalidated name read alone answers S_OK and an empty value.
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // ---- The steps of Read, each a rule of its own ----
    // e snapped outward to whole cells of the raster, counted from its top-left corner; the left
    // and top sides held at the raster's edge. S_FALSE, e unchanged, for an extent that does not
    // meet the raster.
    static HRESULT SnapExtentToRaster(WKSEnvelope& e, IRasterProps* raster);
    // w and h grown to multiples of m, e's right and bottom sides with them.
    static HRESULT ExpandToMultipleOf(LONG m, LONG& w, LONG& h, double cellX, double cellY, WKSEnvelope& e);
    // A zero in any band makes the pixel invalid; then every band takes the common validity.
    // E_NOTIMPL for pixel types other than 3 to 8.
    static HRESULT RefreshMask(IPixelBlock* block);
    // The up-sampling factor along one axis: the MS-to-pan ratio for a block at the pan's
    // resolution, half of it at half that resolution or coarser, 1 at the MS resolution.
    static LONG UpSamplingFactor(LONG ratio, LONG outputCellsPerMSCell);

    // Split accumulation of cross products over tiles: whole multiples of 2^30 in high, the rest
    // in low, so that sums of large integer products stay exact.
    static void AccumulateSplit(double product, double& high, double& low);
    static double SplitCovariance(double high, double low, double count, double meanU, double meanV);

    // Statistics and weights, read from the images or computed (public for the tests).
    HRESULT ReadAccuratePanStats(IRaster* raster, double& mean, double& deviation) const;
    HRESULT ReadAccurateMSStats(IRaster* raster, std::vector<double>& means, SvdMatrix& covariance) const;
    HRESULT GetMaxValuesFromStats(double& panMaximum, double& msMaximum) const;
    const std::vector<double>& Weights() const { return m_weights; }
    const std::vector<double>& Statistics() const { return m_statistics; }
    const SvdMatrix& GramSchmidtMatrix() const { return m_gsMatrix; }
    LONG Mode() const { return m_mode; }
    // Engine runs since Bind: a block served by the kept window runs none.
    LONG EngineRuns() const { return m_engineRuns; }

private:
    ComPtr<IRasterKeyProperties> PanKeyProperties();
    ComPtr<IRasterKeyProperties> MSKeyProperties();

    struct Window {
        ComPtr<IRasterDataset> dataset;
        WKSEnvelope extent{};
        LONG blockWidth = 0, blockHeight = 0, factorX = 0, factorY = 0;
    };
    struct Scan {
        double count = 0;
        std::vector<double> means, maxima;
        SvdMatrix covariance;
    };

    HRESULT BindSteps(IPanSharpenGramSchmidtFunctionArguments* arguments);
    HRESULT OpenImages(IPanSharpenGramSchmidtFunctionArguments* arguments, bool synchronize, double& constantZ,
                       ComPtr<IRaster>* pan, ComPtr<IRaster>* ms);
    static HRESULT ReduceMS2RGBIRaster(ComPtr<IRaster>* ms);
    void PutOnPanGrid(IRaster* ms, IRaster* pan, IRaster* clone);
    HRESULT ReadWeights(IPanSharpenGramSchmidtFunctionArguments* arguments, LONG bandCount);
    HRESULT ReadSteps(IPnt* topLeft, IRaster* raster, IPixelBlock* block);
    // The map extent of a block read from raster at its top-left cell; E_FAIL for a raster
    // without cells.
    static HRESULT ComputePixelBlockExtent(IPnt* topLeft, IRaster* raster, IPixelBlock* block, WKSEnvelope* extent);
    HRESULT ReadThrough(IRaster* source, IPnt* topLeft, IRaster* raster, IPixelBlock* block);
    HRESULT EstimateWeightsUnlessGiven();
    HRESULT ComputeGramSchmidtMatrix();
    HRESULT ComputeMSToPanWeights();
    HRESULT ScanRaster(IRaster* raster, LONG tile, Scan& scan) const;
    HRESULT ReadWindow(IRaster* source, const WKSEnvelope& e, LONG columns, LONG rows,
                       ComPtr<IPixelBlock>* block) const;
    ComPtr<IRaster> WindowRaster(IRasterDataset* window) const;
    HRESULT NewWindow(IPnt* topLeft, IRaster* raster, IPixelBlock* block, WKSEnvelope e, const double cell[4],
                      LONG factorX, LONG factorY);
    HRESULT CreateInMemRasterDsFromRefRaster(IRaster* reference, const WKSEnvelope& e, double cellX, double cellY,
                                             ComPtr<IRasterDataset>* dataset) const;
    void SetStatisticsOfSimulatedPan();

    ComPtr<IPanSharpenGramSchmidtFunctionArguments> m_gsArguments;
    ComPtr<IRaster> m_msRaster;
    ComPtr<IRaster> m_panRaster;
    // Reads the windows, so that the function's own helper stays bound to its inputs: its
    // description is the function's output description, which a helper rebound to a window
    // would change after the first read.
    ComPtr<IRasterFunctionHelper2> m_windowHelper;
    Window m_cache;
    LONG m_minimumWindow = 256;
    LONG m_mode = StoredStatistics;
    std::vector<double> m_weights;
    bool m_accumulating = false;
    std::vector<double> m_msToPanCovariances;
    SvdMatrix m_gsMatrix;
    SvdMatrix m_msCovariance;
    std::vector<double> m_statistics;
    std::vector<double> m_msMeans;
    double m_panMaximum = -1.0;
    double m_msMaximum = -1.0;
    LONG m_engineRuns = 0;
};

class PanSharpenGramSchmidtFunctionArguments;
using PanSharpenGramSchmidtFunctionArgumentsBase =
    TableArgumentsClass<PanSharpenGramSchmidtFunctionArguments,
                        Answers<IRasterFunctionArguments, IPanSharpenGramSchmidtFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IPanSharpenGramSchmidtFunctionArguments>;

#define TOVI_PAN_SHARPEN_GRAM_SCHMIDT_ARGUMENT_ROWS(X)                                                   \
    X(c_msImage, Object, MSImage, IUnknown, .name = L"MSImage", .kind = ArgumentKind::Raster)            \
    X(c_panImage, Object, PanImage, IUnknown, .name = L"PanImage", .kind = ArgumentKind::Raster)         \
    X(c_weights, ObjectGetter, Weights, IDoubleArray, .name = L"Weights", .kind = ArgumentKind::Numbers)

// "MSImage", "PanImage", "Weights"; "AllowQuickOpen" and "EnforceGlobal" only through PutValue.
class PanSharpenGramSchmidtFunctionArguments final : public PanSharpenGramSchmidtFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_PanSharpenGramSchmidtFunction;
    TOVI_ARGUMENT_TABLE(TOVI_PAN_SHARPEN_GRAM_SCHMIDT_ARGUMENT_ROWS)

    explicit PanSharpenGramSchmidtFunctionArguments(IUnknown* outer)
        : PanSharpenGramSchmidtFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(PanSharpenGramSchmidtFunctionArguments)

    HRESULT putref_Weights(IDoubleArray* weights) override;
};
