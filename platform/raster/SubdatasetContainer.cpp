/*
 * Opens a file with several GDAL subdatasets as one dataset that stands for one of them at a time.
 * Open lists the names and closes the file again, then builds the container and selects subdataset
 * 0. put_CurrentSubdataset replaces the held dataset, to which the header's forwarding methods
 * pass their calls, so one must be selected before any of them is used.
 */
#include "platform/raster/SubdatasetContainer.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/GdalFileGuards.h"
#include "platform/raster/GdalRasterDataset.h"
#include "platform/raster/GdalSupport.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/FileKind.h"

#include <cpl_string.h>
#include <gdal.h>

#include <utility>

namespace {

// The names GDAL lists the subdatasets of an opened file under, in its order.
std::vector<std::string> SubdatasetNames(GDALDatasetH handle)
{
    // Some drivers answer the whole domain only, not its items one by one.
    char** items = GDALGetMetadata(handle, "SUBDATASETS");
    std::vector<std::string> names;
    // GDAL numbers the entries from 1; the first missing number ends the list.
    for (int i = 1;; ++i) {
        const std::string key = "SUBDATASET_" + std::to_string(i) + "_NAME";
        const char* name = CSLFetchNameValue(items, key.c_str());
        if (!name)
            return names;
        // Copied, because the strings belong to GDAL's dataset, which Open closes before using the
        // names.
        names.emplace_back(name);
    }
}

// name without the file's path, quoted or not.
std::wstring WithoutPath(const std::string& name, const std::string& file)
{
    std::string left = name;
    // The quoted form goes first, since removing the bare path would leave its quotes behind:
    // NETCDF:"a.nc":SIGMA0 becomes NETCDF::SIGMA0. A name without the path stays whole.
    for (const std::string& quoted : {"\"" + file + "\"", file}) {
        const size_t at = left.find(quoted);
        if (at != std::string::npos) {
            left.erase(at, quoted.size());
            break;
        }
    }
    return Utf8ToWide(left);
}

}  // namespace

// m_names runs parallel to m_gdalNames: one index serves both, the full name for opening and the
// shortened one for display.
SubdatasetContainer::SubdatasetContainer(std::wstring path, IWorkspace* workspace, std::vector<std::string> names)
    : m_path(std::move(path)), m_workspace(workspace), m_gdalNames(std::move(names))
{
    const std::string file = WideToUtf8(m_path);
    for (const std::string& name : m_gdalNames)
        m_names.push_back(WithoutPath(name, file));
}

HRESULT SubdatasetContainer::Open(const std::wstring& path, IWorkspace* workspace, IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    EnsureGdal();
    if (IsSpecialFile(WideToUtf8(path)) || IsGdalVirtualPath(WideToUtf8(path)))
        return TOVI_E_UNSUPPORTED_RASTER;
    std::vector<std::string> names;
    {
        GdalDatasetPtr handle(
            GDALOpenEx(WideToUtf8(path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        if (!handle)
            return TOVI_E_UNSUPPORTED_RASTER;
        names = SubdatasetNames(handle.get());
    }
    if (names.empty())
        return TOVI_E_UNSUPPORTED_RASTER;
    return GuardedCall([&] {
        auto container = ComPtr<SubdatasetContainer>::Adopt(new SubdatasetContainer(path, workspace, std::move(names)));
        // Sets m_current, which the forwarding methods dereference unchecked, before a caller can
        // get the container.
        if (FAILED(container->put_CurrentSubdataset(0)))
            return TOVI_E_UNSUPPORTED_RASTER;
        *dataset = static_cast<IRasterDataset3*>(container.Detach());
        return S_OK;
    });
}

HRESULT SubdatasetContainer::get_SubdatasetCount(LONG* count)
{
    return GetOut(static_cast<LONG>(m_names.size()), count);
}

HRESULT SubdatasetContainer::get_CurrentSubdataset(LONG* index)
{
    return GetOut(m_currentIndex, index);
}

HRESULT SubdatasetContainer::put_CurrentSubdataset(LONG index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_gdalNames.size())
        return E_INVALIDARG;
    // m_currentIndex starts at 0 with nothing open, so the index alone would make Open's first
    // selection return without opening anything.
    if (m_current && index == m_currentIndex)
        return S_OK;
    RasterDataset* opened = nullptr;
    const HRESULT hr = GdalRasterDataset::OpenSubdataset(m_gdalNames[static_cast<size_t>(index)], m_workspace.Get(),
                                                         &opened);
    // A failed switch leaves the previous subdataset current.
    if (FAILED(hr))
        return hr;
    // Takes over the reference OpenSubdataset handed out and releases the container's hold on the
    // previous subdataset; m_current is a plain pointer to the same object and must change along
    // with m_held.
    m_held = ComPtr<IRasterDataset3>::Adopt(static_cast<IRasterDataset3*>(opened));
    m_current = opened;
    m_currentIndex = index;
    return S_OK;
}

HRESULT SubdatasetContainer::get_SubdatasetName(LONG index, BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_names.size())
        return E_INVALIDARG;
    return GetOutText(m_names[static_cast<size_t>(index)], name);
}

HRESULT SubdatasetContainer::get_Name(BSTR* name)
{
    return GetOutText(FileSystemPath(m_path.c_str()).GetFile().str(), name);
}

HRESULT SubdatasetContainer::get_Workspace(IWorkspace** workspace)
{
    if (!workspace)
        return E_POINTER;
    *workspace = ComPtr<IWorkspace>(m_workspace).Detach();
    return S_OK;
}

// CanRename answers through this method too, so a change here changes both.
HRESULT SubdatasetContainer::CanDelete(VARIANT_BOOL* canDelete)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canDelete);
}
