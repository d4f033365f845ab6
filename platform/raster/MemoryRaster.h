// In-memory raster datasets ("MEM"): every band a zero-initialised buffer of its pixel type on
// the dataset's grid, written through IRasterEdit or IRasterDataset3::Write and read like any
// other dataset.
#pragma once

#include "platform/raster/RasterDataset.h"

#include <algorithm>

class MemoryRasterDataset final : public RasterDataset {
public:
    // A dataset of bandCount bands of pixelType on grid. E_INVALIDARG for an empty grid, no
    // bands, an unknown pixel type or a size beyond what memory can hold.
    static HRESULT Make(const DataGrid& grid, LONG bandCount, rstPixelType pixelType, const std::wstring& name,
                        IWorkspace* workspace, IRasterDataset** dataset);

    BandData& Data(LONG band) override;
    HRESULT WriteValues(LONG band, const GridWindow& window, const void* values, size_t lineBytes) override;
    // The values are stored row by row, so a block is a strip of whole rows (up to 4096 cells
    // wide) of about 64K cells: reading one is a single run through memory, which the hardware
    // prefetchers stream. Square blocks would be columns of short rows a grid width apart.
    LONG BlockWidth() const override { return std::min<LONG>(Grid().width, c_blockWidthLimit); }
    LONG BlockHeight() const override { return std::max<LONG>(1, c_blockCells / BlockWidth()); }

private:
    static constexpr LONG c_blockWidthLimit = 4096;
    static constexpr LONG c_blockCells = 65536;
    class Buffer;

    MemoryRasterDataset(const DataGrid& grid, const std::vector<BandDefinition>& bands, const std::wstring& name);
    ~MemoryRasterDataset() override;

    std::vector<std::unique_ptr<Buffer>> m_data;
};
