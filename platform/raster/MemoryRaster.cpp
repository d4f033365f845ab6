/*
 * Keeps each band of a raster in one row-major byte buffer and serves reads, shared runs and
 * writes from it. Make checks the request and builds the dataset, the constructor gives each band
 * its own Buffer, and Data and WriteValues route a band index to that Buffer. A read either copies
 * rows out or hands out a pointer into the buffer together with an owner object that holds a
 * reference to the values. A later write notices that reference and moves the band to a fresh copy
 * first, so pointers handed out earlier keep seeing the old values.
 */
#include "platform/raster/MemoryRaster.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterBand.h"
#include "platform/win/PlatformObject.h"

#include <cstring>
#include <limits>
#include <memory>

namespace {

// Keeps the values a pixel block shares alive after the dataset lets go of them.
class ValuesOwner final : public PlatformObject<ValuesOwner, IUnknown> {
public:
    explicit ValuesOwner(std::shared_ptr<const std::vector<BYTE>> values) : m_values(std::move(values)) {}

private:
    std::shared_ptr<const std::vector<BYTE>> m_values;
};

}  // namespace

// One band's values, row-major. Blocks that read them may share them (StoredRun): a write then
// goes to a copy, so that shared values never change.
class MemoryRasterDataset::Buffer final : public BandData {
public:
    // The vector's bytes start at zero, so a band reads as zeros until it is written. The width is
    // widened to size_t before multiplying, because the byte count of a large grid does not fit a
    // LONG.
    Buffer(const RasterBand& band, const DataGrid& grid)
        : m_band(band), m_pixelSize(PixelSize(band.PixelType())), m_gridWidth(grid.width),
          m_values(std::make_shared<std::vector<BYTE>>(static_cast<size_t>(grid.width) * grid.height * m_pixelSize))
    {
    }

    rstPixelType PixelType() const override { return m_band.PixelType(); }
    std::optional<double> NoData() const override { return m_band.NoData(); }

    HRESULT ReadValues(const GridWindow& window, void* values, size_t lineBytes) override
    {
        const size_t rowBytes = static_cast<size_t>(window.width) * m_pixelSize;
        for (LONG row = 0; row < window.height; ++row)
            std::memcpy(static_cast<BYTE*>(values) + row * lineBytes, At(window.x, window.y + row), rowBytes);
        return S_OK;
    }
    const void* StoredRun(const GridWindow& window, IUnknown** owner) override
    {
        *owner = nullptr;
        // Several rows are contiguous only when the window spans the grid: on a grid 100 cells
        // wide, a 50 x 2 window has a gap of 50 cells between its rows and is refused.
        if (window.height > 1 && window.width != m_gridWidth)
            return nullptr;
        if (FAILED(ValuesOwner::CreateInstance(IID_IUnknown, reinterpret_cast<void**>(owner), m_values)))
            return nullptr;
        return At(window.x, window.y);
    }
    bool HasMask() const override { return false; }
    HRESULT ReadMask(const GridWindow&, BYTE*, size_t) override { return E_NOTIMPL; }

    void Write(const GridWindow& window, const void* values, size_t lineBytes)
    {
        // A count above one means that some ValuesOwner still shares the values, so the write
        // moves to a copy.
        if (m_values.use_count() > 1)
            m_values = std::make_shared<std::vector<BYTE>>(*m_values);
        const size_t rowBytes = static_cast<size_t>(window.width) * m_pixelSize;
        for (LONG row = 0; row < window.height; ++row)
            std::memcpy(At(window.x, window.y + row), static_cast<const BYTE*>(values) + row * lineBytes, rowBytes);
    }

private:
    // Byte offset of a cell: with 2-byte pixels on a grid 100 wide, cell (3, 2) is at (2 * 100 +
    // 3) * 2 = 406.
    BYTE* At(LONG x, LONG y) { return m_values->data() + (static_cast<size_t>(y) * m_gridWidth + x) * m_pixelSize; }

    // A reference, not a copy: the band must stay in place for as long as this buffer lives.
    const RasterBand& m_band;
    size_t m_pixelSize;
    LONG m_gridWidth;
    std::shared_ptr<std::vector<BYTE>> m_values;
};

MemoryRasterDataset::MemoryRasterDataset(const DataGrid& grid, const std::vector<BandDefinition>& bands,
                                         const std::wstring& name)
    : RasterDataset(grid, bands, name, L"MEM", true)
{
    for (LONG i = 0; i < BandCount(); ++i)
        m_data.push_back(std::make_unique<Buffer>(Band(i), Grid()));
}

MemoryRasterDataset::~MemoryRasterDataset() = default;

HRESULT MemoryRasterDataset::Make(const DataGrid& grid, LONG bandCount, rstPixelType pixelType,
                                  const std::wstring& name, IWorkspace* workspace, IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    // Multiplied as doubles, so that an excessive size is still comparable with the limit below
    // instead of overflowing an integer.
    const double cells = static_cast<double>(grid.width) * grid.height * bandCount * PixelSize(pixelType);
    // The negated comparison also refuses cell sizes that are NaN.
    if (grid.width < 1 || grid.height < 1 || bandCount < 1 || !IsValidPixelType(pixelType) ||
        !(grid.cellX > 0.0 && grid.cellY > 0.0) || cells > static_cast<double>(std::numeric_limits<ptrdiff_t>::max()))
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::vector<BandDefinition> bands(bandCount, BandDefinition{pixelType, std::nullopt, L""});
        auto* made = new MemoryRasterDataset(grid, bands, name);
        made->m_workspace = ComPtr<IWorkspace>(workspace);
        *dataset = static_cast<IRasterDataset3*>(made);
        return S_OK;
    });
}

BandData& MemoryRasterDataset::Data(LONG band)
{
    return *m_data[band];
}

HRESULT MemoryRasterDataset::WriteValues(LONG band, const GridWindow& window, const void* values, size_t lineBytes)
{
    m_data[band]->Write(window, values, lineBytes);
    return S_OK;
}
