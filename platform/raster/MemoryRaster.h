// In-memory raster datasets ("MEM"): every band a zero-initialised buffer of its pixel type on
// the dataset's grid, written through IRasterEdit or IRasterDataset3::Write and read like any
// other dataset.
#pragma once

#include "platform/raster/RasterDataset.h"

class MemoryRasterDataset final : public RasterDataset {
public:
    // A dataset of bandCount bands of pixelType on grid. E_INVALIDARG for an empty grid, no
    // bands, an unknown pixel type or a size beyond what memory can hold.
    static HRESULT Make(const DataGrid& grid, LONG bandCount, rstPixelType pixelType, const std::wstring& name,
                        IWorkspace* workspace, IRasterDataset** dataset);

    BandData& Data(LONG band) override;
    HRESULT WriteValues(LONG band, const GridWindow& window, const void* values, size_t lineBytes) override;

private:
    class Buffer;

    MemoryRasterDataset(const DataGrid& grid, const std::vector<BandDefinition>& bands, const std::wstring& name);
    ~MemoryRasterDataset() override;

    std::vector<std::unique_ptr<Buffer>> m_data;
};
