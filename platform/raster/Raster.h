// The platform's raster (CLSID_GenericRaster, and every raster a dataset or band makes): a list
// of bands of any datasets viewed on one frame. Until a frame is set, the frame, pixel type and
// NoData follow the first band (its dataset's grid); setting any part of the frame fixes it. A
// read asks the dataset of each band to fill that band's plane on the frame. Reset
// (IRasterDefaultProps) gives the raster back the defaults of its bands.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/colour.h"
#include "interfaces/resampling.h"
#include "interfaces/system.h"
#include "platform/raster/Resampling.h"
#include "platform/win/FileReplacement.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformObject.h"

#include <optional>
#include <string>
#include <vector>

class RasterDataset;
class RasterWorkspace;
struct TiffLayout;
struct INeighbourhoodPixelFilter;

// A band of a raster as the raster keeps it.
struct RasterBandEntry {
    ComPtr<IRasterBand> band;
    ComPtr<IRasterDataset3> dataset;  // the band's dataset, when it can be read
    ComPtr<IUnknown> identity;        // the dataset's identity
    LONG index = 0;                   // the band's position in its dataset
};

// What the datasets that fill a raster's blocks read of it.
struct RasterViewState {
    std::vector<RasterBandEntry> bands;
    DataGrid frame;  // over its extent
    rstPixelType pixelType = PT_UNKNOWN;
    rstResamplingTypes method = RSP_NearestNeighbor;
    LONG resamplingHint = 4;  // kept for the resampler; no method here reads it
    bool nearestOnly = false;  // the data are resampled already: read the nearest cell
    ComPtr<IPixelResampler> resampler;  // given to the raster's transformer; no read calls it
    std::vector<std::optional<double>> noData;  // the raster's NoData of each band
    // Whether the bands' own NoData makes cells invalid: not once the raster was given no NoData.
    bool bandsNoData = true;
    // The transformation from the data's own space into the frame's, other than the identity:
    // the frame's cells are read where it takes them back.
    ComPtr<IGeodataXform> xform;
};

// Platform-private: the state of a platform raster.
TOVI_DECLARE_IID(IRasterView, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4EF0")
struct IRasterView : IUnknown {
    using InterfaceBase = IUnknown;
    virtual const RasterViewState& View() = 0;
    // Where this raster's reads keep the transformation of its frame into its data.
    virtual FrameProjection& Projection() = 0;
};

// Platform-private: a pixel filter that can tell, before a block is read, that it leaves no pixel
// of the block valid, so that the read can be spared.
TOVI_DECLARE_IID(IFrameFilterCover, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4EF1")
struct IFrameFilterCover : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK when the filter marks every pixel of a block of width x height at topLeft of frame
    // invalid; S_FALSE when it may keep some.
    virtual HRESULT ClearsWholeBlock(IPnt* topLeft, IRasterProps* frame, LONG width, LONG height) = 0;
};

class Raster final : public PlatformObject<Raster, IRaster2, IRasterProps, IRasterImpl, IRasterPrivate,
                                           IRasterBandCollection, IRasterEdit, ISaveAs2, IGeoDataset, IClone,
                                           IPixelOperation, IRasterView, IRasterResamplingControl,
                                           IRasterDefaultProps, IRasterXformer> {
public:
    // IRaster, IRaster2
    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override;
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override;
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override;
    HRESULT put_ResampleMethod(rstResamplingTypes method) override;
    HRESULT get_RasterDataset(IRasterDataset** dataset) override;
    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT putref_GeodataXform(IGeodataXform* xform) override;
    HRESULT get_Colormap(IRasterColormap** colormap) override;
    HRESULT get_AttributeTable(ITable** table) override;

    // IRasterProps
    HRESULT get_Width(LONG* width) override;
    HRESULT put_Width(LONG width) override;
    HRESULT get_Height(LONG* height) override;
    HRESULT put_Height(LONG height) override;
    HRESULT get_PixelType(rstPixelType* type) override;
    HRESULT put_PixelType(rstPixelType type) override;
    HRESULT get_MapModel(LONG* model) override;
    HRESULT put_MapModel(LONG model) override;
    HRESULT get_NoDataValue(VARIANT* value) override;
    HRESULT put_NoDataValue(VARIANT value) override;
    HRESULT MeanCellSize(IPnt** cellSize) override;
    HRESULT get_IsInteger(VARIANT_BOOL* isInteger) override;
    HRESULT get_SpatialReference(ISpatialReference** spatialReference) override;
    HRESULT put_SpatialReference(ISpatialReference* spatialReference) override;
    HRESULT get_Extent(IEnvelope** extent) override;
    HRESULT put_Extent(IEnvelope* extent) override;

    // IRasterImpl
    HRESULT get_BandCount(LONG* count) override;
    HRESULT get_CellSize(IPnt** cellSize) override;
    HRESULT get_NoData(VARIANT* value) override;
    HRESULT put_NoData(VARIANT value) override;
    HRESULT Init(IRaster* source) override;
    HRESULT CreateBandRaster(LONG index, IRaster** raster) override;

    // IRasterPrivate
    HRESULT put_FrameFromBands(LONG keepFrame) override;
    HRESULT RemoveGeodataXform() override;
    HRESULT get_FrameFromBands(LONG* keepFrame) override;
    HRESULT put_NativeResampling(LONG nearestOnly) override;
    HRESULT get_NativeResampling(LONG* nearestOnly) override;
    HRESULT get_NativePixelType(rstPixelType* type) override;
    HRESULT ResetNoData(LONG which) override;
    HRESULT UpdateFrame(LONG first, LONG count) override;

    // IRasterBandCollection
    HRESULT Add(IRasterBand* band, LONG index) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT Clear() override;
    HRESULT Remove(LONG index) override;
    HRESULT get_BandIndex(IRasterBand* band, LONG* index) override;
    HRESULT get_BandByName(BSTR name, IRasterBand** band) override;
    HRESULT get_Bands(IEnumRasterBand** bands) override;
    HRESULT Item(LONG index, IRasterBand** band) override;
    HRESULT SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved) override;
    HRESULT AppendBand(IRasterBand* band) override;
    HRESULT AppendBands(IRasterBandCollection* bands) override;

    // IRasterEdit
    HRESULT get_CanEdit(VARIANT_BOOL* canEdit) override;
    HRESULT Write(IPnt* topLeft, IPixelBlock* block) override;

    // ISaveAs, ISaveAs2
    HRESULT SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved) override;
    HRESULT CanSaveAs(BSTR format, VARIANT_BOOL* canSave) override;
    HRESULT SaveAsRasterDataset(BSTR name, IWorkspace* workspace, BSTR format, IRasterStorageDef* storage,
                                IRasterDataset** saved) override;

    // IClone: a copy holds the same bands on the same frame and reads independently.
    HRESULT Clone(IClone** copy) override;
    HRESULT Assign(IClone* source) override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

    // IPixelOperation: the filter runs over every block the raster reads.
    HRESULT get_PixelFilter(IPixelFilter** filter) override;
    HRESULT putref_PixelFilter(IPixelFilter* filter) override;

    const RasterViewState& View() override { return m_view; }
    FrameProjection& Projection() override { return m_projection; }

    // IRasterResamplingControl
    HRESULT get_ResamplingHint(LONG* hint) override { return GetOut(m_view.resamplingHint, hint); }
    HRESULT put_ResamplingHint(LONG hint) override
    {
        m_view.resamplingHint = hint;
        return S_OK;
    }

    // IRasterXformer
    HRESULT get_PixelResampler(IPixelResampler** resampler) override;
    HRESULT putref_PixelResampler(IPixelResampler* resampler) override;

    // IRasterDefaultProps: the raster as a new one of the same bands would be: their frame, pixel
    // type and NoData, nearest-neighbour resampling, no pixel filter, no transformation of its own.
    HRESULT Reset() override;

    // A new raster of the given bands of dataset (all when bands is empty) on its own frame.
    static HRESULT Make(IRasterBandCollection* dataset, const std::vector<LONG>& bands, IRaster** raster);

private:
    // Refreshes what follows the bands: the frame (unless fixed), pixel type and NoData.
    HRESULT FollowBands();
    HRESULT ReadFromDatasets(IPnt* topLeft, IPixelBlock* block);
    // The pixel filter over a block read, told first where the block lies when it asks
    // (IPixelFilter2): this raster's frame, then the block's top-left pixel and size.
    HRESULT FilterBlock(IPnt* topLeft, IPixelBlock* block);
    // Reads block grown by the filter's margin on every side and lets the filter compute block
    // from it.
    HRESULT ReadWithMargin(IPnt* topLeft, IPixelBlock* block, INeighbourhoodPixelFilter* filter);
    ComPtr<IPixelBlock> MarginBlock(LONG planes, LONG width, LONG height, rstPixelType type);
    HRESULT InsertBand(IRasterBand* band, LONG index);
    // Marks the frame as set from now on.
    void FixFrame() { m_frameFixed = true; }
    // A new dataset (an existing one of that name is kept: TOVI_E_DATASET_EXISTS).
    HRESULT SaveInto(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved);
    // A GeoTIFF of a folder workspace laid out as storage says (an existing dataset of that name
    // is replaced).
    HRESULT SaveStored(BSTR name, IWorkspace* workspace, BSTR format, IRasterStorageDef* storage,
                       IRasterDataset** saved);
    // Writes the raster as the file dataset name of folder under a temporary name, and puts it
    // in place once written, flushed, closed and read back whole (CommitWrittenFile): a crash, a
    // full disk or a second writer never leaves a half-written file under the name.
    HRESULT SaveFile(BSTR name, RasterWorkspace* folder, const std::string& driver, const TiffLayout& layout,
                     LONG pyramidLevel, ExistingTarget existing, IRasterDataset** saved);
    // Writes every block of the frame into dataset (a new one of the frame's size).
    HRESULT CopyInto(RasterDataset* dataset);
    std::optional<double> BandNoData(size_t band) const;

    RasterViewState m_view;
    FrameProjection m_projection;  // not copied by Assign: each copy reads on its own
    ComPtr<IPixelFilter> m_filter;
    ComPtr<IPixelBlock> m_marginBlock;  // the last block read with a filter's margin
    bool m_frameFixed = false;
    bool m_pixelTypeFixed = false;
    bool m_noDataFixed = false;
    VARIANT m_noDataValue{};  // the NoData put (when m_noDataFixed)
    ComPtr<IGeodataXform> m_xform;

public:
    Raster() = default;
    ~Raster() override;
};
