// The storage definition (CLSID_RasterStorageDef): how ISaveAs2 stores a raster it saves.
#include "interfaces/dataset.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

namespace {

constexpr LONG c_defaultQuality = 75;
constexpr LONG c_defaultTileSize = 256;

// For example 16, 48 and 256 pass, while 100 (not a multiple of 16) and 8192 (too large) do not.
bool IsTileSize(LONG size) { return size >= 16 && size <= 4096 && size % 16 == 0; }

// Holds the settings for a save. Each setter checks its argument before storing it, so a rejected
// value leaves the earlier one in place. The settings are not checked against each other: a
// quality can be set whatever the compression type is.
class RasterStorageDef final : public PlatformObject<RasterStorageDef, IRasterStorageDef2> {
public:
    HRESULT get_CompressionType(toviRasterCompressionType* type) override { return GetOut(m_compression, type); }
    HRESULT put_CompressionType(toviRasterCompressionType type) override
    {
        // A plain range test on the enum, so a compression type numbered after JPEG would be
        // refused until this bound is moved.
        if (type < toviRasterCompressionUncompressed || type > toviRasterCompressionJPEG)
            return E_INVALIDARG;
        m_compression = type;
        return S_OK;
    }
    HRESULT get_CompressionQuality(LONG* quality) override { return GetOut(m_quality, quality); }
    HRESULT put_CompressionQuality(LONG quality) override
    {
        if (quality < 1 || quality > 100)
            return E_INVALIDARG;
        m_quality = quality;
        return S_OK;
    }
    HRESULT get_PyramidLevel(LONG* level) override { return GetOut(m_pyramidLevel, level); }
    HRESULT put_PyramidLevel(LONG level) override
    {
        // -1 is the lowest level accepted; there is no upper bound here.
        if (level < -1)
            return E_INVALIDARG;
        m_pyramidLevel = level;
        return S_OK;
    }
    HRESULT get_TileWidth(LONG* width) override { return GetOut(m_tileWidth, width); }
    HRESULT put_TileWidth(LONG width) override { return PutTileSize(width, &m_tileWidth); }
    HRESULT get_TileHeight(LONG* height) override { return GetOut(m_tileHeight, height); }
    HRESULT put_TileHeight(LONG height) override { return PutTileSize(height, &m_tileHeight); }

private:
    // Width and height are checked separately, so tiles need not be square: 256 by 512 is
    // accepted.
    static HRESULT PutTileSize(LONG size, LONG* field)
    {
        if (!IsTileSize(size))
            return E_INVALIDARG;
        *field = size;
        return S_OK;
    }

    // These defaults all satisfy the setters' checks; a changed default should too, since nothing
    // tests it here.
    toviRasterCompressionType m_compression = toviRasterCompressionUncompressed;
    LONG m_quality = c_defaultQuality;
    LONG m_pyramidLevel = 0;
    LONG m_tileWidth = c_defaultTileSize;
    LONG m_tileHeight = c_defaultTileSize;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_RasterStorageDef, RasterStorageDef)
