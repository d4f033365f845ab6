// The merge-rasters function: an explicit list of rasters, each with an optional footprint,
// merged into one raster by a mosaic operator, without a catalog.
//
// Bind opens every input once and describes the output as the first input's raster info whose
// extent is the union of all input extents (each taken into the first input's spatial reference)
// snapped to the first input's cell size, and whose per-band statistics and histograms aggregate
// all inputs'. Every input's band count must be the first's (a single-band input with a colormap
// counts as three bands: it is read as RGB). The extent of each input is recorded, so that a read
// opens only the inputs whose extent meets the block. The output description and the extents
// are persisted with the function, so that a loaded function binds without opening any input as
// long as it is bound to as many inputs as it saved; a Bind to another list of inputs describes
// the output anew.
//
// A read clears the caller's block, then combines, in input order, the part of each overlapping
// input that falls on the block, read on the block's grid (spatial reference, cell size, pixel
// type) and clipped to the input's footprint. An input's window starts at the block column its
// left edge rounds to with 0.4 of a cell to spare, and counts a partial last column from 0.4 of
// a cell on (the same for rows). Operators: 1 the first valid value, 2 the last, 3 the minimum,
// 4 the maximum, 5 the mean of the values that reach a pixel, 7 the sum; any other code combines
// nothing. Up to ten opened inputs are kept between reads.
//
// Stream form (documents from version 5 on): the base data, int16 version 2, then one VARIANT,
// the compressed form of the output raster info (object record), an int32 envelope count n and
// n x (XMin, YMin, XMax, YMax) doubles.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/mosaic.h"
#include "interfaces/resampling.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

#include <vector>

class MergeRastersFunction final
    : public FunctionClass<MergeRastersFunction, Answers<IRasterFunction, IRasterFunction2, IPersistStream,
                                                         IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 2};

    explicit MergeRastersFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(MergeRastersFunction)

    // E_INVALIDARG for arguments without IMergeRastersFunctionArguments, without rasters, with an
    // empty list or with a "MosaicOperator" that is no 32-bit integer. Failures of describing the
    // output: an input that does not open, E_FAIL for one that opens without a description,
    // E_INVALIDARG for a first input whose description cannot be copied or for an empty extent
    // or cell size, RASTER_E_NO_SPATIAL_REFERENCE (chained) for a first
    // input without a spatial reference, RASTER_E_BAND_COUNT_MISMATCH (chained) for an input of
    // another band count; the lists and operator are taken even then, the description is not.
    HRESULT BindOwn(IUnknown* arguments);
    // NULL and S_OK before the first Bind or Load.
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    // E_PENDING before Bind; E_INVALIDARG for a NULL position, block or raster, and for a raster
    // without IRasterProps (after the query's line), of a complex pixel type or without a cell size; E_POINTER for an input
    // without IRasterProps. A block outside every input is S_OK and left cleared; an input that
    // does not open is skipped.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Forgets the output description, the extents and the opened inputs: the next Bind describes
    // the output anew.
    HRESULT Update() override;
    // The union of the inputs' footprints in the output spatial reference: E_PENDING before Bind,
    // S_FALSE and NULL when no input gives one.
    HRESULT ComputeFootprint(LONG type, IGeometry** footprint) override;

    HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
    // A count beyond the bytes of the state, or a state that does not uncompress, is E_FAIL.
    HRESULT LoadOwn(IStream* stream, short version);

private:
    HRESULT Init();
    // Input index, from the memoizer (its frame restored) or opened anew; a colormapped
    // single-band input is read as RGB.
    HRESULT OpenRaster(LONG index, bool memoize, ComPtr<IRaster>* raster);
    HRESULT AggregateHistogramStatistics(IRasterInfo* input, LONG bandCount);
    // The inputs whose extent meets the envelope (in sr): S_FALSE when none does.
    HRESULT SelectRasters(const WKSEnvelope& envelope, ISpatialReference* sr, std::vector<LONG>* selected);
    // Reads the part of input index that falls on the block and combines it in: S_FALSE when it
    // has none.
    HRESULT MergeInput(LONG index, LONG order, IRaster* requested, IRasterResamplingControl* requestedControl,
                       const WKSEnvelope& block, IPixelBlock3* target, IMosaicOperator* mean);
    HRESULT CombineBlock(LONG column, LONG row, IPixelBlock3* source, IPixelBlock3* target, LONG order,
                         IMosaicOperator* mean);
    void ForgetDescription();
    // Releases the rasters and footprints lists.
    void Cleanup();

    ComPtr<IArray> m_rasters;
    ComPtr<IArray> m_footprints;
    ComPtr<IEnvelope> m_outputExtent;
    ComPtr<ISpatialReference> m_outputSpatialReference;
    ComPtr<IObjectMemoizer> m_memoizer;
    LONG m_operator = MT_FIRST;
    ComPtr<IRasterInfo2> m_info;
    std::vector<WKSEnvelope> m_envelopes;
    // The "Rasters" value (a list, or a single raster) whose inputs the description was made
    // from; NULL when it was loaded.
    ComPtr<IUnknown> m_describedRasters;
};
