// A file of several raster subdatasets (a netCDF file of several variables, an HDF5 file of
// several arrays, any file GDAL lists subdatasets of) opened as one raster dataset: its grid and
// bands are those of its current subdataset, the first one on opening, and switching the current
// subdataset switches them. Rasters made before a switch keep reading the subdataset they were
// made over.
//
// A subdataset's name is the name GDAL lists it under with the file's path left out, so that
// only the part naming the subdataset within the file remains ("NETCDF::SIGMA0" for the
// variable SIGMA0 of a netCDF file): words of the folder or file name never tell subdatasets
// apart.
#pragma once

#include "interfaces/dataset.h"
#include "platform/raster/RasterDataset.h"
#include "platform/win/PlatformObject.h"

#include <string>
#include <vector>

class SubdatasetContainer final
    : public PlatformObject<SubdatasetContainer, IRasterDatasetJukebox, IRasterDataset3, IRasterBandCollection,
                            IDataset, IGeoDataset> {
public:
    // The container of the file at path (UTF-8 for GDAL); TOVI_E_UNSUPPORTED_RASTER for a file
    // GDAL lists no subdatasets of, or whose first subdataset does not open.
    static HRESULT Open(const std::wstring& path, IWorkspace* workspace, IRasterDataset** dataset);

    // IRasterDatasetJukebox
    HRESULT get_SubdatasetCount(LONG* count) override;
    HRESULT get_CurrentSubdataset(LONG* index) override;
    HRESULT put_CurrentSubdataset(LONG index) override;
    HRESULT get_SubdatasetName(LONG index, BSTR* name) override;

    // IRasterDataset, IRasterDataset2, IRasterDataset3: the current subdataset's; a container is
    // opened through its workspace, not from a file.
    HRESULT get_Format(BSTR* format) override { return m_current->get_Format(format); }
    HRESULT get_SensorType(BSTR* sensorType) override { return m_current->get_SensorType(sensorType); }
    HRESULT get_CompressionType(BSTR* compression) override { return m_current->get_CompressionType(compression); }
    HRESULT CreateDefaultRaster(IRaster** raster) override { return m_current->CreateDefaultRaster(raster); }
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override { return m_current->CanCopy(canCopy); }
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override
    {
        return m_current->Copy(name, workspace, copy);
    }
    HRESULT OpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT PrecalculateStats(VARIANT bands) override { return m_current->PrecalculateStats(bands); }
    HRESULT get_CompleteName(BSTR* name) override { return m_current->get_CompleteName(name); }
    HRESULT BasicOpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT CreateFullRaster(IRaster** raster) override { return m_current->CreateFullRaster(raster); }
    HRESULT get_IsEmpty(VARIANT_BOOL* isEmpty) override { return m_current->get_IsEmpty(isEmpty); }
    HRESULT get_BlockWidth(LONG* width) override { return m_current->get_BlockWidth(width); }
    HRESULT get_BlockHeight(LONG* height) override { return m_current->get_BlockHeight(height); }
    HRESULT get_MaximumPyramidLevel(LONG* level) override { return m_current->get_MaximumPyramidLevel(level); }
    HRESULT get_FirstPyramidLevel(LONG* level) override { return m_current->get_FirstPyramidLevel(level); }
    HRESULT get_LODInfos(IRasterLODInfos** lods) override { return m_current->get_LODInfos(lods); }
    HRESULT get_CanWrite(VARIANT_BOOL* canWrite) override { return m_current->get_CanWrite(canWrite); }
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override
    {
        return m_current->Read(topLeft, raster, block);
    }
    HRESULT Write(IPnt* topLeft, IPixelBlock* block) override { return m_current->Write(topLeft, block); }
    HRESULT Refresh() override { return m_current->Refresh(); }
    HRESULT ReadPyramid(IPnt* topLeft, LONG level, IRaster* raster, IPixelBlock* block) override
    {
        return m_current->ReadPyramid(topLeft, level, raster, block);
    }

    // IRasterBandCollection: the current subdataset's bands (a fixed list).
    HRESULT Add(IRasterBand* band, LONG index) override { return m_current->Add(band, index); }
    HRESULT get_Count(LONG* count) override { return m_current->get_Count(count); }
    HRESULT Clear() override { return m_current->Clear(); }
    HRESULT Remove(LONG index) override { return m_current->Remove(index); }
    HRESULT get_BandIndex(IRasterBand* band, LONG* index) override { return m_current->get_BandIndex(band, index); }
    HRESULT get_BandByName(BSTR name, IRasterBand** band) override { return m_current->get_BandByName(name, band); }
    HRESULT get_Bands(IEnumRasterBand** bands) override { return m_current->get_Bands(bands); }
    HRESULT Item(LONG index, IRasterBand** band) override { return m_current->Item(index, band); }
    HRESULT SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved) override
    {
        return m_current->SaveAs(name, workspace, format, saved);
    }
    HRESULT AppendBand(IRasterBand* band) override { return m_current->AppendBand(band); }
    HRESULT AppendBands(IRasterBandCollection* bands) override { return m_current->AppendBands(bands); }

    // IDataset: the container's own name and workspace; nothing is deleted or renamed through it.
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FullName(IName** fullName) override { return m_current->get_FullName(fullName); }
    HRESULT get_BrowseName(BSTR* name) override { return get_Name(name); }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType* type) override { return m_current->get_Type(type); }
    HRESULT get_Category(BSTR* category) override { return m_current->get_Category(category); }
    HRESULT get_Subsets(IUnknown** subsets) override { return m_current->get_Subsets(subsets); }
    HRESULT get_Workspace(IWorkspace** workspace) override;
    HRESULT get_PropertySet(IPropertySet** properties) override { return m_current->get_PropertySet(properties); }
    HRESULT CanDelete(VARIANT_BOOL* canDelete) override;
    HRESULT Delete() override { return E_NOTIMPL; }
    HRESULT CanRename(VARIANT_BOOL* canRename) override { return CanDelete(canRename); }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }

    // IGeoDataset
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        return m_current->get_SpatialReference(reference);
    }
    HRESULT get_Extent(IEnvelope** extent) override { return m_current->get_Extent(extent); }

private:
    SubdatasetContainer(std::wstring path, IWorkspace* workspace, std::vector<std::string> names);

    std::wstring m_path;
    ComPtr<IWorkspace> m_workspace;
    std::vector<std::string> m_gdalNames;  // as GDAL lists them
    std::vector<std::wstring> m_names;     // the file's path left out
    LONG m_currentIndex = 0;
    ComPtr<IRasterDataset3> m_held;
    RasterDataset* m_current = nullptr;  // m_held's object
};
