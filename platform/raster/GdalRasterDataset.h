// Raster datasets of files read (and, for files created here, written) through GDAL. Blocks on
// the file's own grid are read straight into the block's planes (past GDAL's block cache where
// GdalBlockIo can); NoData and GDAL mask bands become validity. Grids must be north-up: a rotated or south-up file is refused.
// Statistics and default histograms GDAL keeps for a band are the band's.
#pragma once

#include "platform/raster/GdalBlockIo.h"
#include "platform/raster/GdalSupport.h"
#include "platform/raster/RasterDataset.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class GdalRasterDataset final : public RasterDataset {
public:
    // Opens the file at path (UTF-8 for GDAL). TOVI_E_DATASET_NOT_FOUND when there is no file,
    // TOVI_E_UNSUPPORTED_RASTER when GDAL cannot read it as a north-up raster of known pixel types
    // or when a GeoTIFF was cut short. A quick open leaves that last check, which visits every
    // block, to the first read: the reads of a file cut short then fail with that code.
    static HRESULT Open(const std::wstring& path, IWorkspace* workspace, RasterDataset** dataset,
                        bool quick = false);
    // Takes over an open GDAL dataset as the dataset at path, of the format (a driver's short
    // name). With pixelGrid its pixels lie on
    // unit cells from (0, 0) up, in no coordinate system, whatever GDAL reports (the pixels of a
    // swath variable have no grid of their own). TOVI_E_UNSUPPORTED_RASTER as for Open.
    static HRESULT Adopt(GdalDatasetPtr handle, const std::wstring& path, const std::wstring& format,
                         IWorkspace* workspace, bool pixelGrid, RasterDataset** dataset);
    // Opens a subdataset by the name GDAL lists it under (its path is that name).
    static HRESULT OpenSubdataset(const std::string& name, IWorkspace* workspace, RasterDataset** dataset);
    // Creates the file at path with driver (see IRasterWorkspace2::CreateRasterDataset); a dataset
    // that is not permanent deletes its file when it goes.
    static HRESULT Create(const std::wstring& path, const std::string& driver, const DataGrid& grid, LONG bandCount,
                          rstPixelType pixelType, bool permanent, IWorkspace* workspace, RasterDataset** dataset,
                          const TiffLayout& layout = {});
    // Builds internal overviews halving the size each level: levels of them (-1: until one
    // level fits in one block). S_FALSE when the raster fits in one block already.
    HRESULT BuildOverviews(LONG levels);
    // Writes out what GDAL still holds and closes the file: TOVI_E_WRITE_FAILED when the flush or
    // the close failed (GDAL tells of those only through its last error). files receives the
    // files of the dataset, the file itself first. The dataset reads and writes nothing after.
    HRESULT Finish(std::vector<std::string>* files);

    BandData& Data(LONG band) override;
    HRESULT WriteValues(LONG band, const GridWindow& window, const void* values, size_t lineBytes) override;
    HRESULT SetNoData(LONG band, std::optional<double> noData) override;
    // Also kept by GDAL: in the file, or in its side file for a file opened to read.
    HRESULT StoreStatistics(LONG band, IRasterStatistics* statistics, IRasterHistogram* histogram) override;
    // The mask is GDAL's for the whole dataset (inside the file for a GeoTIFF): a file keeps one
    // mask for all its bands.
    bool KeepsMask() const override { return m_masked; }
    HRESULT WriteMask(const GridWindow& window, const BYTE* valid, size_t lineBytes) override;
    // Known for a GeoTIFF created here, whose blocks read as zeros until written.
    bool NeverWritten(LONG band, const GridWindow& window) const override;

protected:
    LONG BlockWidth() const override { return m_blockWidth; }
    LONG BlockHeight() const override { return m_blockHeight; }
    std::wstring Compression() const override;
    HRESULT MakeFullName(IName** name) override;
    HRESULT DeleteData() override;
    // The file's overviews.
    bool HasPyramids() override;

private:
    class File;
    // Under the I/O lock.
    struct PendingBlockCheck {
        std::string file;  // the file to check; empty when nothing is pending
        bool failed = false;
        // Runs the check when pending; whether the blocks may be read.
        bool Passed(GDALDatasetH handle);
    };


    GdalRasterDataset(GdalDatasetPtr handle, const DataGrid& grid, const std::vector<BandDefinition>& bands,
                      const std::wstring& path, const std::wstring& format, bool canWrite);
    ~GdalRasterDataset() override;

    GdalDatasetPtr m_handle;
    // A GDAL handle serves one thread at a time; rasters of the dataset may be read from several.
    std::mutex m_ioLock;
    // The check that the blocks lie inside the file, when a quick open left it to the first read.
    PendingBlockCheck m_blockCheck;
    std::vector<std::unique_ptr<File>> m_data;
    LONG m_blockWidth = 256;
    LONG m_blockHeight = 256;
    bool m_deleteOnRelease = false;
    bool m_masked = false;
    // Once the file has a mask: its whole blocks written past GDAL's cache.
    std::optional<GdalBlockIo> m_maskBlocks;
    // For a GeoTIFF created here: per band, the file blocks (row by row) some write has reached;
    // empty when not known.
    std::vector<std::vector<bool>> m_writtenBlocks;
    // Once such a file has a mask: the file blocks whose mask was written.
    std::vector<bool> m_maskWritten;

    // The cells of a file block (its index row by row).
    GridWindow BlockWindow(size_t block) const;
    // Marks the cells of a file block valid in the mask; false when the write fails.
    bool FillMaskBlock(size_t block);
    // Marks valid every file block whose mask nothing wrote; false when a write fails.
    bool FillUnwrittenMask();
    // Calls visit(index) for each file block window reaches (its index row by row) until one
    // answers true; whether one did.
    template <class Visit>
    bool AnyBlockOf(const GridWindow& window, Visit&& visit) const;
};
