// A benchmark's input file: a single-band 32-bit float GeoTIFF of 256 x 256 tiles and 1 m cells,
// written through GDAL into a temporary folder that goes with the object.
#pragma once

#include <cpl_string.h>
#include <gdal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Makes its file entirely in the constructor: a fresh folder, a tiled GeoTIFF inside it filled
// tile by tile from the caller's function, then closed, so readers can open it as soon as the
// object exists. The destructor deletes the folder with all its contents, so the object has to
// outlive every use of the path. GDAL's drivers must be registered before construction.
class TemporaryGeoTiff {
public:
    // size x size cells named image.tif, cell (row, column) holding value(row, column).
    template <class Value>
    TemporaryGeoTiff(const char* prefix, int size, Value value)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp writes the unique suffix over the X's in place, hence the mutable string.
        m_folder = mkdtemp(pattern.data());
        char** options = CSLSetNameValue(nullptr, "TILED", "YES");
        options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
        options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("GTiff"), Image().c_str(), size, size, 1, GDT_Float32, options);
        CSLDestroy(options);
        // The top edge moves with size so that the bottom edge stays at 4000000: 4096 rows of -1 m
        // start at 4004096.
        double transform[6] = {500000.0, 1.0, 0.0, 4000000.0 + size, 0.0, -1.0};
        GDALSetGeoTransform(dataset, transform);
        std::vector<float> tile(c_tile * c_tile);
        // Whole tiles are written, so size has to be a multiple of 256.
        for (int row = 0; row < size; row += c_tile)
            for (int column = 0; column < size; column += c_tile) {
                for (int i = 0; i < c_tile * c_tile; ++i)
                    tile[i] = static_cast<float>(value(row + i / c_tile, column + i % c_tile));
                if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, column, row, c_tile, c_tile, tile.data(),
                                 c_tile, c_tile, GDT_Float32, 0, 0) != CE_None)
                    std::fprintf(stderr, "writing the benchmark's file failed\n");
            }
        // Closing flushes the cached blocks to disk.
        GDALClose(dataset);
    }
    ~TemporaryGeoTiff() { std::filesystem::remove_all(m_folder); }
    // A copy's destructor would remove the folder the original still uses.
    TemporaryGeoTiff(const TemporaryGeoTiff&) = delete;
    TemporaryGeoTiff& operator=(const TemporaryGeoTiff&) = delete;

    std::string Path() const { return m_folder; }
    std::string Image() const { return m_folder + "/image.tif"; }
    // Widens char by char, which is right for ASCII text only.
    std::wstring Wide(const std::string& text) const { return std::wstring(text.begin(), text.end()); }

private:
    static constexpr int c_tile = 256;
    std::string m_folder;
};
