/*
 * Serves a raster file through GDAL: opens, creates, reads, writes and deletes it. Opening and
 * creating both end in a dataset with one File object for each band, which moves values and masks
 * between the caller's buffer and the file. These objects share the dataset's handle, lock and
 * pending block check, and fail once Finish or DeleteData has dropped the handle. A created
 * GeoTIFF also records which blocks were written, so that a mask made later can be completed when
 * the file closes. Finish reports a failure of that last step; the destructor cannot.
 */
#include "platform/raster/GdalRasterDataset.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/GdalBlockIo.h"
#include "platform/raster/GdalConfigOptionHelper.h"
#include "platform/raster/GdalFileGuards.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterBand.h"
#include "platform/raster/RasterColormap.h"
#include "platform/raster/RasterHistogram.h"
#include "platform/raster/RasterStatistics.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/win/FileKind.h"
#include "platform/win/winbase.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <cerrno>
#include <cmath>
#include <unistd.h>

// One band of the file. The band handle is looked up on every call, so that a dataset whose
// file was deleted answers failures instead of touching a closed handle.
class GdalRasterDataset::File final : public BandData {
public:
    File(const GdalDatasetPtr& handle, std::mutex& lock, PendingBlockCheck& check, const RasterBand& band,
         int number)
        : m_handle(handle), m_lock(lock), m_check(check), m_band(band), m_number(number),
          m_blocks(handle.get(), Band(), GdalTypeOf(band.PixelType()))
    {
    }

    rstPixelType PixelType() const override { return m_band.PixelType(); }
    std::optional<double> NoData() const override { return m_band.NoData(); }

    HRESULT ReadValues(const GridWindow& window, void* values, size_t lineBytes) override
    {
        return Io(GF_Read, window, values, lineBytes);
    }

    bool HasMask() const override
    {
        // GDAL makes a band's mask on first asking: the handle is not to be touched by two
        // threads at once, not even for its flags.
        std::lock_guard<std::mutex> lock(m_lock);
        GDALRasterBandH band = Band();
        // True for a mask that tells more than the no-data value does. A mask shared by the
        // dataset (GMF_PER_DATASET alone) counts; one that is all valid, or that GDAL derives from
        // the no-data value, does not, since NoData() already covers it.
        return band && !(GDALGetMaskFlags(band) & (GMF_ALL_VALID | GMF_NODATA));
    }

    // Fills valid with one byte for each pixel, 0 where the pixel is invalid. The read goes
    // through GDAL's cache, and like Io it holds the lock and needs the block check to pass first.
    HRESULT ReadMask(const GridWindow& window, BYTE* valid, size_t lineBytes) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        GDALRasterBandH band = Band();
        if (!band)
            return E_FAIL;
        if (!m_check.Passed(m_handle.get()))
            return TOVI_E_UNSUPPORTED_RASTER;
        const CPLErr error = GDALRasterIOEx(GDALGetMaskBand(band), GF_Read, window.x, window.y, window.width,
                                            window.height, valid, window.width, window.height, GDT_Byte, 1,
                                            static_cast<GSpacing>(lineBytes), nullptr);
        return error == CE_None ? S_OK : E_FAIL;
    }

    HRESULT Write(const GridWindow& window, const void* values, size_t lineBytes)
    {
        // GDAL takes one non-const buffer for both directions; with GF_Write it is read from, so
        // casting const away changes nothing for the caller.
        return Io(GF_Write, window, const_cast<void*>(values), lineBytes);
    }

    // Takes no lock, so it can be called with m_ioLock held, as Io and StoreStatistics do. That
    // mutex is not recursive: locking here would hang them.
    GDALRasterBandH Band() const { return m_handle ? GDALGetRasterBand(m_handle.get(), m_number) : nullptr; }

    void KeepWritesCached() { m_blocks.KeepWritesCached(); }

private:
    // The one path for values in both directions. The lock covers the band lookup, the block check
    // and the transfer together, so the handle cannot be reset by Finish or DeleteData halfway.
    HRESULT Io(GDALRWFlag direction, const GridWindow& window, void* values, size_t lineBytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        GDALRasterBandH band = Band();
        if (!band)
            return E_FAIL;
        if (!m_check.Passed(m_handle.get()))
            return TOVI_E_UNSUPPORTED_RASTER;
        const std::optional<CPLErr> direct = m_blocks.Transfer(direction, band, window, values, lineBytes);
        // A result from the direct path is final, even a failure; only an empty one sends the
        // transfer through the cache.
        const CPLErr error =
            direct ? *direct
                   : GDALRasterIOEx(band, direction, window.x, window.y, window.width, window.height, values,
                                    window.width, window.height, GdalTypeOf(PixelType()), PixelSize(PixelType()),
                                    static_cast<GSpacing>(lineBytes), nullptr);
        if (error == CE_None)
            return S_OK;
        return direction == GF_Write ? TOVI_E_WRITE_FAILED : E_FAIL;
    }

    // Refers to the dataset's own handle, so that a reset there is seen by Band() here.
    const GdalDatasetPtr& m_handle;
    std::mutex& m_lock;
    PendingBlockCheck& m_check;
    const RasterBand& m_band;
    int m_number;
    // Has to stay declared after m_handle and m_number: its initialiser calls Band(), which reads
    // both, and members are initialised in order of declaration.
    GdalBlockIo m_blocks;
};

namespace {

// True for whatever exists at path, a folder included. Open uses it to tell a missing dataset from
// an unreadable one, Create to refuse a name already taken.
bool IsFile(const std::string& path)
{
    VSIStatBufL status;
    return VSIStatL(path.c_str(), &status) == 0;
}

// Carries the definition over as WKT. A file without one, a failed export and a text the
// environment refuses all end in an unknown coordinate system instead of an error, so a missing
// reference does not keep a raster from opening.
HRESULT SpatialReferenceOf(GDALDatasetH handle, ComPtr<ISpatialReference>* reference)
{
    OGRSpatialReferenceH definition = GDALGetSpatialRef(handle);
    char* wkt = nullptr;
    if (definition && OSRExportToWkt(definition, &wkt) == OGRERR_NONE && wkt && *wkt) {
        SpatialReferenceEnvironment environment;
        const std::wstring text = Utf8ToWide(wkt);
        CPLFree(wkt);
        if (SUCCEEDED(environment.CreateSpatialReferenceFromWKT(text.c_str(), reference->Put())))
            return S_OK;
    } else {
        // wkt may be null here, or an allocated but empty text; CPLFree takes either.
        CPLFree(wkt);
    }
    return UnknownCoordinateSystem::CreateInstance(IID_ISpatialReference, reference->PutVoid());
}

// The grid of the file; TOVI_E_UNSUPPORTED_RASTER for a rotated or south-up one. A file without
// a georeference lies on unit cells from (0, 0) up.
HRESULT GridOf(GDALDatasetH handle, DataGrid* grid)
{
    const LONG width = GDALGetRasterXSize(handle), height = GDALGetRasterYSize(handle);
    double transform[6];
    // The first two arguments are the left and top edges. A file of 200 by 100 cells gets its top
    // at y = 100, so its lowest row ends at y = 0.
    if (GDALGetGeoTransform(handle, transform) != CE_None) {
        *grid = DataGrid{RasterGrid::FromCorner(0.0, height, 1.0, 1.0, width, height), nullptr};
    } else {
        // Terms 2 and 4 are the rotation. The cell sizes are tested as !(a > 0) so that NaN is
        // refused too. Rows run downwards, so term 5 is negative in a north-up file: -30 becomes a
        // cell height of 30.
        if (transform[2] != 0.0 || transform[4] != 0.0 || !(transform[1] > 0.0) || !(transform[5] < 0.0))
            return TOVI_E_UNSUPPORTED_RASTER;
        *grid = DataGrid{RasterGrid::FromCorner(transform[0], transform[3], transform[1], -transform[5], width, height),
                         nullptr};
    }
    return SpatialReferenceOf(handle, &grid->spatialReference);
}

// S_FALSE says that the band has no colour table, and colormap is then left alone.
HRESULT ColormapOf(GDALRasterBandH band, ComPtr<IRasterColormap>* colormap)
{
    GDALColorTableH table = GDALGetRasterColorTable(band);
    if (!table)
        return S_FALSE;
    std::vector<LONG> colors;
    for (int i = 0; i < GDALGetColorEntryCount(table); ++i) {
        GDALColorEntry entry;
        GDALGetColorEntryAsRGB(table, i, &entry);
        // Packs red into the lowest byte, then green, then blue, with the top byte always 255: red
        // 255, green 128, blue 0 gives 0xFF0080FF. The entry's own alpha is not used.
        colors.push_back(static_cast<LONG>((entry.c1 & 0xFF) | (entry.c2 & 0xFF) << 8 | (entry.c3 & 0xFF) << 16 |
                                           0xFFu << 24));
    }
    VARIANT value;
    VariantFromVector(colors, VT_I4, &value);
    HRESULT hr = RasterColormap::CreateInstance(IID_IRasterColormap, colormap->PutVoid());
    if (SUCCEEDED(hr))
        hr = (*colormap)->put_Colors(value);
    VariantClear(&value);
    return hr;
}

// The statistics and default histogram GDAL keeps for band (S_FALSE, none made, when it keeps
// either not at all); nothing is computed.
HRESULT StoredStatisticsOf(GDALRasterBandH band, ComPtr<IRasterStatistics>* statistics,
                           ComPtr<IRasterHistogram>* histogram)
{
    double minimum = 0, maximum = 0, mean = 0, deviation = 0;
    // The two FALSE arguments refuse approximate values and forbid computing missing ones, so
    // opening a large file does not read its pixels for statistics.
    if (GDALGetRasterStatistics(band, FALSE, FALSE, &minimum, &maximum, &mean, &deviation) != CE_None)
        return S_FALSE;
    int binCount = 0;
    GUIntBig* counts = nullptr;
    double low = 0, high = 0;
    if (GDALGetDefaultHistogramEx(band, &low, &high, &binCount, &counts, FALSE, nullptr, nullptr) != CE_None) {
        VSIFree(counts);
        return S_FALSE;
    }
    // Copied as doubles for the histogram's array, and GDAL's buffer is freed at once so that the
    // returns below need not think of it.
    const std::vector<double> values(counts, counts + binCount);
    VSIFree(counts);
    // Made in locals and handed out together at the end: on a failure the caller's pointers are
    // left as they were.
    ComPtr<IRasterStatistics> madeStatistics;
    ComPtr<IRasterHistogramImpl> madeHistogram;
    HRESULT hr = RasterStatistics::CreateInstance(IID_IRasterStatistics, madeStatistics.PutVoid());
    if (SUCCEEDED(hr))
        hr = RasterHistogram::CreateInstance(IID_IRasterHistogramImpl, madeHistogram.PutVoid());
    if (FAILED(hr))
        return hr;
    madeStatistics->put_Minimum(minimum);
    madeStatistics->put_Maximum(maximum);
    madeStatistics->put_Mean(mean);
    madeStatistics->put_StandardDeviation(deviation);
    Variant array;
    VariantFromVector(values, VT_R8, &array);
    hr = madeHistogram->Init(binCount, low, high, 0, array);
    if (FAILED(hr))
        return hr;
    *statistics = madeStatistics;
    *histogram = madeHistogram.As<IRasterHistogram>();
    return S_OK;
}

// Hands statistics and histogram (each may be NULL) to GDAL for band; statistics missing a value
// are not handed over.
HRESULT KeepStatistics(GDALRasterBandH band, IRasterStatistics* statistics, IRasterHistogram* histogram)
{
    double minimum = 0, maximum = 0, mean = 0, deviation = 0;
    // The chain stops at the first value that cannot be had, before GDAL is called, and the
    // histogram is still tried. An error is returned only when GDAL itself refuses a complete set.
    if (statistics && SUCCEEDED(statistics->get_Minimum(&minimum)) && SUCCEEDED(statistics->get_Maximum(&maximum)) &&
        SUCCEEDED(statistics->get_Mean(&mean)) && SUCCEEDED(statistics->get_StandardDeviation(&deviation)) &&
        GDALSetRasterStatistics(band, minimum, maximum, mean, deviation) != CE_None)
        return TOVI_E_WRITE_FAILED;
    auto bins = QueryTo<IRasterHistogramImpl>(histogram);
    LONG binCount = 0;
    double low = 0, high = 0;
    if (!bins || FAILED(bins->QueryBinInfo(&binCount, &low, &high)) || binCount < 1)
        return S_OK;
    Variant counts;
    HRESULT hr = histogram->get_Counts(&counts);
    if (FAILED(hr))
        return hr;
    const std::vector<double> values = VectorFromVariant<double>(counts, {VT_R8});
    std::vector<GUIntBig> whole;
    // GDAL keeps whole counts: 2.6 is stored as 3. Negative counts and NaN fail the test value > 0
    // and become 0, which keeps them out of the unsigned conversion.
    for (double value : values)
        whole.push_back(value > 0 ? static_cast<GUIntBig>(std::llround(value)) : 0);
    if (whole.empty())
        return S_OK;
    return GDALSetDefaultHistogramEx(band, low, high, static_cast<int>(whole.size()), whole.data()) == CE_None
               ? S_OK
               : TOVI_E_WRITE_FAILED;
}

// GDAL counts bands from 1, so entry i of the result describes band i + 1. Types are not judged
// here: Adopt looks through the list for PT_UNKNOWN.
std::vector<BandDefinition> BandsOf(GDALDatasetH handle)
{
    std::vector<BandDefinition> bands;
    for (int i = 1; i <= GDALGetRasterCount(handle); ++i) {
        GDALRasterBandH band = GDALGetRasterBand(handle, i);
        BandDefinition definition;
        definition.pixelType = PixelTypeOfBand(band);
        int hasNoData = 0;
        // GDAL returns a number even for a band without a no-data value, so hasNoData has to
        // decide whether it means anything.
        const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
        if (hasNoData)
            definition.noData = noData;
        const char* description = GDALGetDescription(band);
        definition.name = description && *description ? Utf8ToWide(description) : L"";
        bands.push_back(definition);
    }
    return bands;
}

// Opens a file or a subdataset for reading under the options a caller's option helper set for
// this thread's opens.
GdalDatasetPtr OpenReadOnly(const std::string& name)
{
    // Turned away before GDAL sees the name. The caller gets an empty pointer, just as when the
    // open fails.
    if (IsSpecialFile(name) || IsGdalVirtualPath(name))
        return nullptr;
    // Lives until the returned pointer has been built, so the options cover the open and are
    // undone before the caller goes on.
    const GdalOpenScope options;
    return GdalDatasetPtr(GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
}

std::wstring FormatOf(GDALDatasetH handle)
{
    return Utf8ToWide(GDALGetDriverShortName(GDALGetDatasetDriver(handle)));
}

}  // namespace

GdalRasterDataset::GdalRasterDataset(GdalDatasetPtr handle, const DataGrid& grid,
                                     const std::vector<BandDefinition>& bands, const std::wstring& path,
                                     const std::wstring& format, bool canWrite)
    : RasterDataset(grid, bands, path, format, canWrite), m_handle(std::move(handle))
{
    // The objects are given the member m_handle because they keep a reference to it; the parameter
    // handle has already been moved from. Band(i) counts from 0, GDAL from 1.
    for (LONG i = 0; i < BandCount(); ++i)
        m_data.push_back(std::make_unique<File>(m_handle, m_ioLock, m_blockCheck, Band(i), i + 1));
    // The size of band 1 is used for the whole dataset: block marks, mask filling and the choice
    // of overview levels all rest on it.
    int blockWidth = 256, blockHeight = 256;
    GDALGetBlockSize(GDALGetRasterBand(m_handle.get(), 1), &blockWidth, &blockHeight);
    m_blockWidth = blockWidth;
    m_blockHeight = blockHeight;
    for (LONG i = 0; i < BandCount(); ++i) {
        ComPtr<IRasterColormap> colormap;
        // Compared with S_OK because S_FALSE, the answer for no table, would pass a SUCCEEDED test
        // and store an empty colormap.
        if (ColormapOf(m_data[i]->Band(), &colormap) == S_OK)
            Band(i).PutColormap(colormap.Get());
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        if (StoredStatisticsOf(m_data[i]->Band(), &statistics, &histogram) == S_OK)
            Band(i).PutStatistics(statistics.Get(), histogram.Get());
    }
}

// A file that is kept gets the rest of its mask while the handle is open; one about to be deleted
// is spared the work. The driver is fetched before the handle goes, and the file is closed before
// it is deleted. After Finish or DeleteData the handle is empty, so nothing is filled or deleted
// here.
GdalRasterDataset::~GdalRasterDataset()
{
    if (!m_deleteOnRelease)
        FillUnwrittenMask();
    GDALDriverH driver = m_handle ? GDALGetDatasetDriver(m_handle.get()) : nullptr;
    m_handle.reset();
    if (m_deleteOnRelease && driver)
        GDALDeleteDataset(driver, WideToUtf8(Path()).c_str());
}

// Tells the causes of failure apart in order: nothing at path, no right to read, then whatever
// GDAL or the block check refuses. With quick the block check is put off to the first transfer of
// values or mask, so a file that fails it still opens and is refused there.
HRESULT GdalRasterDataset::Open(const std::wstring& path, IWorkspace* workspace, RasterDataset** dataset, bool quick)
{
    EnsureGdal();
    *dataset = nullptr;
    const std::string file = WideToUtf8(path);
    if (!IsFile(file))
        return TOVI_E_DATASET_NOT_FOUND;
    // Other failures of access go on to the open below, which then gives the verdict.
    if (access(file.c_str(), R_OK) != 0 && errno == EACCES)
        return E_ACCESSDENIED;
    GdalDatasetPtr handle = OpenReadOnly(file);
    if (!handle || GDALGetRasterCount(handle.get()) < 1 || (!quick && !TiffBlocksInsideFile(handle.get(), file)))
        return TOVI_E_UNSUPPORTED_RASTER;
    const std::wstring format = FormatOf(handle.get());
    const HRESULT hr = Adopt(std::move(handle), path, format, workspace, false, dataset);
    // A file name in m_blockCheck is what marks the check as pending. The cast holds because Adopt
    // makes a GdalRasterDataset whenever it succeeds.
    if (SUCCEEDED(hr) && quick)
        static_cast<GdalRasterDataset*>(*dataset)->m_blockCheck.file = file;
    return hr;
}

// Checks at most once: clearing file marks the work as done, and failed keeps the verdict, so a
// dataset that failed refuses later transfers too. Without a file name no check is made. Io and
// ReadMask call this with the lock held, which the change of both fields needs.
bool GdalRasterDataset::PendingBlockCheck::Passed(GDALDatasetH handle)
{
    if (!file.empty()) {
        failed = !TiffBlocksInsideFile(handle, file);
        file.clear();
    }
    return !failed;
}

// The name is GDAL's name for a part of a file and need not be a path, so it is not looked up on
// disk as in Open. No block check is made or left pending.
HRESULT GdalRasterDataset::OpenSubdataset(const std::string& name, IWorkspace* workspace, RasterDataset** dataset)
{
    EnsureGdal();
    *dataset = nullptr;
    GdalDatasetPtr handle = OpenReadOnly(name);
    if (!handle)
        return TOVI_E_UNSUPPORTED_RASTER;
    const std::wstring format = FormatOf(handle.get());
    return Adopt(std::move(handle), Utf8ToWide(name), format, workspace, false, dataset);
}

// Owns handle from the call on: when the raster is refused, the file closes as the parameter goes.
// With pixelGrid the file's georeference is ignored, and the raster lies on unit cells from (0, 0)
// up with an unknown coordinate system. The dataset made is read-only.
HRESULT GdalRasterDataset::Adopt(GdalDatasetPtr handle, const std::wstring& path, const std::wstring& format,
                                 IWorkspace* workspace, bool pixelGrid, RasterDataset** dataset)
{
    *dataset = nullptr;
    if (!handle || GDALGetRasterCount(handle.get()) < 1)
        return TOVI_E_UNSUPPORTED_RASTER;
    return GuardedCall([&] {
        DataGrid grid;
        if (pixelGrid) {
            const LONG width = GDALGetRasterXSize(handle.get()), height = GDALGetRasterYSize(handle.get());
            grid = DataGrid{RasterGrid::FromCorner(0.0, height, 1.0, 1.0, width, height), nullptr};
            ThrowIfFailed(UnknownCoordinateSystem::CreateInstance(IID_ISpatialReference,
                                                                  grid.spatialReference.PutVoid()));
        } else {
            ThrowIfFailed(GridOf(handle.get(), &grid));
        }
        const std::vector<BandDefinition> bands = BandsOf(handle.get());
        // One band of an unknown type refuses the whole file, since each band gets a File that
        // transfers values as its pixel type.
        for (const BandDefinition& band : bands)
            if (band.pixelType == PT_UNKNOWN)
                return TOVI_E_UNSUPPORTED_RASTER;
        auto* made = new GdalRasterDataset(std::move(handle), grid, bands, path, format, false);
        made->m_workspace = ComPtr<IWorkspace>(workspace);
        *dataset = made;
        return S_OK;
    });
}

// Opens the file in full, block check included, and hands it out only if it still has the size,
// band count and pixel type of the description. The type is compared for the first band alone.
HRESULT OpenDescribedGdalRaster(LPCWSTR path, IRasterInfo* description, IWorkspace* workspace,
                                IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!path || !description)
        return E_INVALIDARG;
    LONG width = 0, height = 0, bandCount = 0;
    rstPixelType pixelType = PT_UNKNOWN;
    if (FAILED(description->get_Width(&width)) || FAILED(description->get_Height(&height)) ||
        FAILED(description->get_BandCount(&bandCount)) || FAILED(description->get_PixelType(&pixelType)))
        return E_FAIL;
    RasterDataset* opened = nullptr;
    HRESULT hr = GdalRasterDataset::Open(path, workspace, &opened);
    if (FAILED(hr))
        return hr;
    // Owns the dataset from here on, so the return on a mismatch releases it; Detach passes it to
    // the caller.
    ComPtr<IRasterDataset> held = ComPtr<IRasterDataset>::Adopt(static_cast<IRasterDataset3*>(opened));
    const DataGrid& grid = opened->Grid();
    if (grid.width != width || grid.height != height || opened->BandCount() != bandCount ||
        opened->Band(0).PixelType() != pixelType)
        return E_FAIL;
    *dataset = held.Detach();
    return S_OK;
}

// Makes the file with its georeference, then a writable dataset around it. A file that is not
// permanent is deleted with the dataset, unless Finish has closed it before.
HRESULT GdalRasterDataset::Create(const std::wstring& path, const std::string& driverName, const DataGrid& grid,
                                  LONG bandCount, rstPixelType pixelType, bool permanent, IWorkspace* workspace,
                                  RasterDataset** dataset, const TiffLayout& layout)
{
    EnsureGdal();
    *dataset = nullptr;
    GDALDriverH driver = GDALGetDriverByName(driverName.c_str());
    // Some drivers can only copy an existing dataset, hence the test for the create capability.
    // The cell sizes are tested inside a negation so that NaN is refused as well.
    if (!driver || !GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr) || GdalTypeOf(pixelType) == GDT_Unknown ||
        bandCount < 1 || grid.width < 1 || grid.height < 1 || !(grid.cellX > 0.0 && grid.cellY > 0.0))
        return E_INVALIDARG;
    const std::string file = WideToUtf8(path);
    // Has to come before GDALCreate, which can replace a file that is already there.
    if (IsFile(file))
        return TOVI_E_DATASET_EXISTS;
    char** options = CSLTokenizeString(CreationOptionsText(driverName, pixelType, layout).c_str());
    GdalDatasetPtr handle(
        GDALCreate(driver, file.c_str(), grid.width, grid.height, bandCount, GdalTypeOf(pixelType), options));
    CSLDestroy(options);
    if (!handle)
        return TOVI_E_WRITE_FAILED;
    // The reverse of GridOf. The cell height is negated because rows run down from the top: with a
    // top of 100 and cells of 30, the second row starts at y = 70.
    double transform[6] = {grid.Left(), grid.cellX, 0.0, grid.Top(), 0.0, -grid.cellY};
    GDALSetGeoTransform(handle.get(), transform);
    BString wkt;
    if (grid.spatialReference && SUCCEEDED(grid.spatialReference->ExportToWKT(&wkt)) && static_cast<BSTR>(wkt) &&
        *static_cast<BSTR>(wkt))
        GDALSetProjection(handle.get(), WideToUtf8(static_cast<BSTR>(wkt)).c_str());
    return GuardedCall([&] {
        std::vector<BandDefinition> bands(bandCount, BandDefinition{pixelType, std::nullopt, L""});
        auto* made = new GdalRasterDataset(std::move(handle), grid, bands, path,
                                           Utf8ToWide(GDALGetDriverShortName(driver)), true);
        made->m_workspace = ComPtr<IWorkspace>(workspace);
        made->m_deleteOnRelease = !permanent;
        // JPEG loses detail on its way to the file, so writes to such a dataset stay in the cache.
        if (layout.compression == toviRasterCompressionJPEG)
            for (const std::unique_ptr<File>& file : made->m_data)
                file->KeepWritesCached();
        // Blocks are followed in GeoTIFFs alone. For other drivers m_writtenBlocks stays empty,
        // which NeverWritten and WriteMask take to mean that nothing is known about single blocks.
        if (driverName == "GTiff") {
            // Rounded up so that clipped blocks at the edges count: 1000 by 600 cells in blocks of
            // 256 make 4 by 3, or 12 blocks.
            const size_t blocks = static_cast<size_t>((grid.width + made->m_blockWidth - 1) / made->m_blockWidth) *
                                  static_cast<size_t>((grid.height + made->m_blockHeight - 1) / made->m_blockHeight);
            made->m_writtenBlocks.assign(bandCount, std::vector<bool>(blocks, false));
        }
        *dataset = made;
        return S_OK;
    });
}

bool GdalRasterDataset::HasPyramids()
{
    std::lock_guard<std::mutex> lock(m_ioLock);
    GDALRasterBandH band = m_handle ? GDALGetRasterBand(m_handle.get(), 1) : nullptr;
    return band && GDALGetOverviewCount(band) > 0;
}

// Adds averaged overviews, each half the size of the one before. A negative levels sets no limit.
// S_FALSE means none was needed or asked for, as when the raster fits in one block.
HRESULT GdalRasterDataset::BuildOverviews(LONG levels)
{
    if (!m_handle || !CanWrite())
        return E_FAIL;
    std::vector<int> factors;
    // A level is worth building while the level above it does not fit in one block.
    for (LONG above = 1; levels < 0 || static_cast<LONG>(factors.size()) < levels; above *= 2) {
        if ((Grid().width + above - 1) / above <= m_blockWidth && (Grid().height + above - 1) / above <= m_blockHeight)
            break;
        // For 1000 by 600 cells in blocks of 256, above = 1 and above = 2 leave 1000 by 600 and
        // 500 by 300, both too large, so factors 2 and 4 are added. At above = 4 the level is 250
        // by 150 and the loop ends.
        factors.push_back(static_cast<int>(above * 2));
    }
    if (factors.empty())
        return S_FALSE;
    std::lock_guard<std::mutex> lock(m_ioLock);
    const CPLErr error = GDALBuildOverviews(m_handle.get(), "AVERAGE", static_cast<int>(factors.size()),
                                            factors.data(), 0, nullptr, nullptr, nullptr);
    return error == CE_None ? S_OK : TOVI_E_WRITE_FAILED;
}

// Completes and closes the file, and tells whether it was written whole. The dataset cannot be
// read or written afterwards. The file list is taken first because it needs the open handle; if
// GDAL gives none, files stays as it was.
HRESULT GdalRasterDataset::Finish(std::vector<std::string>* files)
{
    std::lock_guard<std::mutex> lock(m_ioLock);
    if (!m_handle)
        return E_FAIL;
    if (char** list = GDALGetFileList(m_handle.get())) {
        files->assign(list, list + CSLCount(list));
        CSLDestroy(list);
    }
    // Errors while closing show up only as GDAL's last error. It is cleared so that an older one
    // is not blamed on this file, then looked at after the flush and again after the close, which
    // may still write.
    CPLErrorReset();
    bool failed = !FillUnwrittenMask();
    GDALFlushCache(m_handle.get());
    failed = failed || CPLGetLastErrorType() >= CE_Failure;
    m_handle.reset();
    failed = failed || CPLGetLastErrorType() >= CE_Failure;
    return failed ? TOVI_E_WRITE_FAILED : S_OK;
}

BandData& GdalRasterDataset::Data(LONG band)
{
    return *m_data[band];
}

// Calls visit with the index of each block that window touches, row by row, until one call returns
// true. The index is row times blocks across, plus column: with 1000 columns in blocks of 256
// there are 4 across, and a window of 100 by 10 cells at (200, 300) touches blocks 4 and 5. The
// marks in m_writtenBlocks and m_maskWritten use this numbering.
template <class Visit>
bool GdalRasterDataset::AnyBlockOf(const GridWindow& window, Visit&& visit) const
{
    const LONG across = (Grid().width + m_blockWidth - 1) / m_blockWidth;
    for (LONG y = window.y / m_blockHeight; y <= (window.y + window.height - 1) / m_blockHeight; ++y)
        for (LONG x = window.x / m_blockWidth; x <= (window.x + window.width - 1) / m_blockWidth; ++x)
            if (visit(static_cast<size_t>(y) * across + x))
                return true;
    return false;
}

namespace {

// Shared edges count as covered, so a window that is exactly one block covers it.
bool Covers(const GridWindow& outer, const GridWindow& inner)
{
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

}  // namespace

// The reverse of the index in AnyBlockOf, clipped at the raster's edge. In a raster of 1000 by 600
// cells with blocks of 256, block 7 is column 3 of row 1: it starts at (768, 256) and is 232 wide
// and 256 high.
GridWindow GdalRasterDataset::BlockWindow(size_t block) const
{
    const LONG across = (Grid().width + m_blockWidth - 1) / m_blockWidth;
    const LONG x = static_cast<LONG>(block % static_cast<size_t>(across)) * m_blockWidth;
    const LONG y = static_cast<LONG>(block / static_cast<size_t>(across)) * m_blockHeight;
    return {x, y, std::min(m_blockWidth, Grid().width - x), std::min(m_blockHeight, Grid().height - y)};
}

// Makes one block of the mask valid. It takes no lock of its own, because WriteMask and Finish
// call it with m_ioLock held. Callers check the mark first, since filling a block again would wipe
// out a mask already written to it.
bool GdalRasterDataset::FillMaskBlock(size_t block)
{
    const GridWindow window = BlockWindow(block);
    const std::vector<BYTE> valid(static_cast<size_t>(window.width) * static_cast<size_t>(window.height), 255);
    m_maskWritten[block] = true;
    GDALRasterBandH first = GDALGetRasterBand(m_handle.get(), 1);
    return first && GDALRasterIO(GDALGetMaskBand(first), GF_Write, window.x, window.y, window.width, window.height,
                                 const_cast<BYTE*>(valid.data()), window.width, window.height, GDT_Byte, 0,
                                 0) == CE_None;
}

// Does nothing while m_maskWritten is empty, that is, when no mask was made or blocks are not
// followed. FillMaskBlock stands first in the && so that a failure does not keep the remaining
// blocks from being tried.
bool GdalRasterDataset::FillUnwrittenMask()
{
    bool filled = true;
    for (size_t block = 0; m_handle && block < m_maskWritten.size(); ++block)
        if (!m_maskWritten[block])
            filled = FillMaskBlock(block) && filled;
    return filled;
}

// True means that no block under window was written in this band. False is the cautious answer: it
// also stands for a file whose blocks are not followed, and for a window beside the written part
// of a block.
bool GdalRasterDataset::NeverWritten(LONG band, const GridWindow& window) const
{
    // An empty window is sorted out first: at x = 0 with width 0, the last column works out as -1
    // / 256, which is 0, and block 0 would be looked at.
    return !m_writtenBlocks.empty() && !window.IsEmpty() &&
           !AnyBlockOf(window, [&](size_t block) { return static_cast<bool>(m_writtenBlocks[band][block]); });
}

// Marks the touched blocks before the write, so they count as written even if it fails. WriteMask
// needs these marks to know which blocks held values before the mask was made.
HRESULT GdalRasterDataset::WriteValues(LONG band, const GridWindow& window, const void* values, size_t lineBytes)
{
    if (!m_writtenBlocks.empty() && !window.IsEmpty())
        AnyBlockOf(window, [&](size_t block) {
            m_writtenBlocks[band][block] = true;
            return false;  // on to every block
        });
    return m_data[band]->Write(window, values, lineBytes);
}

// Writes the one mask that all bands share, reached through band 1. The first call makes the mask;
// each call then readies the blocks under window before writing, so that pixels nobody masked read
// as valid.
HRESULT GdalRasterDataset::WriteMask(const GridWindow& window, const BYTE* valid, size_t lineBytes)
{
    if (!CanWrite())
        return E_NOTIMPL;
    std::lock_guard<std::mutex> lock(m_ioLock);
    GDALRasterBandH first = m_handle ? GDALGetRasterBand(m_handle.get(), 1) : nullptr;
    if (!first)
        return E_FAIL;
    if (!m_masked) {
        // A side file would escape the write-then-rename that keeps a saved file whole.
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        const CPLErr made = GDALCreateDatasetMaskBand(m_handle.get(), GMF_PER_DATASET);
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
        // A new mask reads invalid wherever it was not written: the blocks written before it
        // are valid. In a file whose blocks are followed, the other blocks are made valid only
        // where no mask is written by the time the file closes: a file saved block by block
        // then has its mask written once, not filled first. A mask filled whole goes to the file
        // at once: left dirty its blocks would fill GDAL's block cache, which then evicts the
        // clean blocks still being read rather than them, and every later read of the source
        // would go back to its file.
        if (made != CE_None ||
            (m_writtenBlocks.empty() && (GDALFillRaster(GDALGetMaskBand(first), 255, 0) != CE_None ||
                                         GDALFlushRasterCache(GDALGetMaskBand(first)) != CE_None)))
            return TOVI_E_WRITE_FAILED;
        m_masked = true;
        if (!m_writtenBlocks.empty()) {
            m_maskWritten.assign(m_writtenBlocks.front().size(), false);
            // FillMaskBlock sets the mark as it goes, so a block written in several bands is
            // filled once.
            for (size_t block = 0; block < m_maskWritten.size(); ++block)
                for (const std::vector<bool>& band : m_writtenBlocks)
                    if (band[block] && !m_maskWritten[block] && !FillMaskBlock(block))
                        return TOVI_E_WRITE_FAILED;
        }
    }
    // A block this window covers only in part is made valid first, if nothing wrote its mask.
    bool filled = true;
    if (!m_maskWritten.empty())
        AnyBlockOf(window, [&](size_t block) {
            if (!m_maskWritten[block] && !Covers(window, BlockWindow(block)))
                filled = filled && FillMaskBlock(block);
            // Marked whether it was filled or is covered whole, so that neither a later window nor
            // FillUnwrittenMask puts 255 over the values written below.
            m_maskWritten[block] = true;
            return false;  // on to every block
        });
    if (!filled)
        return TOVI_E_WRITE_FAILED;
    GDALRasterBandH mask = GDALGetMaskBand(first);
    // Made on the first write, when the mask band exists, and kept because its scratch block is
    // reused from call to call.
    if (!m_maskBlocks)
        m_maskBlocks.emplace(GdalBlockIo::MaskWriter(m_handle.get(), mask));
    const std::optional<CPLErr> direct =
        m_maskBlocks->Transfer(GF_Write, mask, window, const_cast<BYTE*>(valid), lineBytes);
    const CPLErr error = direct ? *direct
                                : GDALRasterIOEx(mask, GF_Write, window.x, window.y, window.width, window.height,
                                                 const_cast<BYTE*>(valid), window.width, window.height, GDT_Byte, 1,
                                                 static_cast<GSpacing>(lineBytes), nullptr);
    return error == CE_None ? S_OK : TOVI_E_WRITE_FAILED;
}

// On a writable dataset the file is changed first, and the dataset's own value follows only if
// that went well. On a read-only one the new value stays in memory and the file is not touched.
HRESULT GdalRasterDataset::SetNoData(LONG band, std::optional<double> noData)
{
    if (CanWrite()) {
        GDALRasterBandH handle = m_data[band]->Band();
        if (!handle)
            return E_FAIL;
        const CPLErr error = noData ? GDALSetRasterNoDataValue(handle, *noData) : GDALDeleteRasterNoDataValue(handle);
        // Only a failed set ends the call; after a failed delete the dataset still drops its value
        // below.
        if (error != CE_None && noData)
            return TOVI_E_WRITE_FAILED;
    }
    return RasterDataset::SetNoData(band, noData);
}

HRESULT GdalRasterDataset::StoreStatistics(LONG band, IRasterStatistics* statistics, IRasterHistogram* histogram)
{
    {
        std::lock_guard<std::mutex> lock(m_ioLock);
        GDALRasterBandH handle = m_data[band]->Band();
        if (!handle)
            return E_FAIL;
        HRESULT hr = GuardedCall([&] { return KeepStatistics(handle, statistics, histogram); });
        if (FAILED(hr))
            return hr;
        // A file opened to read keeps them in its side file, written now rather than when the
        // last reader lets go.
        GDALFlushCache(m_handle.get());
    }
    // Reached only after GDAL has taken the values, and with m_ioLock already released by the end
    // of the block above.
    return RasterDataset::StoreStatistics(band, statistics, histogram);
}

std::wstring GdalRasterDataset::Compression() const
{
    const char* compression =
        m_handle ? GDALGetMetadataItem(m_handle.get(), "COMPRESSION", "IMAGE_STRUCTURE") : nullptr;
    // GDAL leaves the item out for a file without compression, so that case and a closed dataset
    // both read as NONE.
    return compression ? Utf8ToWide(compression) : L"NONE";
}

HRESULT GdalRasterDataset::MakeFullName(IName** name)
{
    return RasterDatasetName::Make(Path(), name);
}

HRESULT GdalRasterDataset::DeleteData()
{
    if (!m_handle)
        return E_FAIL;
    // Fetched while the handle is open. The driver belongs to GDAL, not to the dataset, so it can
    // still be used after the close.
    GDALDriverH driver = GDALGetDatasetDriver(m_handle.get());
    Unlist();
    {
        std::lock_guard<std::mutex> lock(m_ioLock);
        // The lock lets a transfer on another thread end before the file closes; later ones find
        // no handle and fail.
        m_handle.reset();
    }
    // The deletion happens right here, so the destructor is told to leave the path alone.
    m_deleteOnRelease = false;
    return GDALDeleteDataset(driver, WideToUtf8(Path()).c_str()) == CE_None ? S_OK : E_FAIL;
}
