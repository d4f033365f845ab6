// The function raster dataset seen as a raster dataset of the platform: its grid, bands, names
// and workspace, as the last binding described them.
#include "dataset/FunctionRasterBand.h"
#include "dataset/FunctionRasterDataset.h"
#include "interfaces/colour.h"
#include "interfaces/gdb.h"
#include "interfaces/resampling.h"
#include "model/EnvelopeCopy.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/RasterFootprint.h"
#include "runtime/ConnectionPoint.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <string>

namespace {

// The bands of a dataset, held for the enumeration's life.
class BandEnumerator final : public ComClass<BandEnumerator, IEnumRasterBand> {
public:
    // The list holds its own references, so bands the dataset drops or replaces later neither
    // vanish from a running enumeration nor change its order.
    explicit BandEnumerator(std::vector<ComPtr<IRasterBand>> bands) : ComClass(nullptr), m_bands(std::move(bands)) {}

    // Hands out one band per call. Past the end it returns S_FALSE with a null band and leaves the
    // position alone, so further calls keep answering S_FALSE until Reset.
    HRESULT Next(IRasterBand** band) override
    {
        if (!band)
            return E_POINTER;
        *band = nullptr;
        if (m_position >= m_bands.size())
            return S_FALSE;
        // The position moves on only when a band is handed out: with 3 bands, calls one to three
        // use indexes 0, 1 and 2, and the fourth stops at the test above.
        m_bands[m_position++].CopyTo(band);
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }

private:
    std::vector<ComPtr<IRasterBand>> m_bands;
    size_t m_position = 0;
};

// Returns S_OK whether or not the member is set, so a caller has to test the pointer it gets back
// and not only the HRESULT.
template <class T>
HRESULT GetObjectOut(const ComPtr<T>& value, T** out)
{
    if (!out)
        return E_POINTER;
    value.CopyTo(out);
    return S_OK;
}

}  // namespace

// ---- IRasterDataset, IRasterDataset2, IRasterDataset3 ---------------------------------------

// Through the controlling object: an object that aggregates the dataset may answer its own format.
HRESULT FunctionRasterDataset::get_Format(BSTR* format)
{
    ComPtr<IFunctionRasterDatasetImpl> impl;
    const HRESULT hr = RequireInterface(Identity(), &impl);
    return FAILED(hr) ? hr : impl->get_DatasetFormat(format);
}

HRESULT FunctionRasterDataset::get_SensorType(BSTR* sensorType)
{
    return GetOutText(L"", sensorType);
}

HRESULT FunctionRasterDataset::get_CompressionType(BSTR* compression)
{
    return GetOutText(L"None", compression);
}

HRESULT FunctionRasterDataset::CreateDefaultRaster(IRaster** raster)
{
    return CreateFullRaster(raster);
}

HRESULT FunctionRasterDataset::CreateFullRaster(IRaster** raster)
{
    // A count of -1 asks CreateRaster for all bands from the first one on.
    return CreateRaster(0, -1, raster);
}

// Builds a new raster over a run of this dataset's bands. firstBand counts from 0, and bandCount
// is either -1, for the rest of the bands, or at least 1. On every failure before the last
// QueryInterface, *raster stays null.
HRESULT FunctionRasterDataset::CreateRaster(LONG firstBand, LONG bandCount, IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    // Both are needed further down: SetUpResampling uses m_outputInfo without a test of its own,
    // and an empty band list has no valid firstBand.
    if (!m_outputInfo || m_bands.empty())
        return E_FAIL;
    const LONG bands = static_cast<LONG>(m_bands.size());
    // The count is compared with what is left after firstBand rather than added to it, so a huge
    // bandCount cannot overflow the sum. With 4 bands and firstBand 1, a count of 3 passes and 4
    // is refused. The test on firstBand has to come first, because it keeps the difference at 1 or
    // more.
    if (firstBand < 0 || firstBand >= bands || bandCount == 0 || bandCount < -1 || bandCount > bands - firstBand)
        return E_INVALIDARG;
    // One past the last band to take. With 4 bands and firstBand 2, a count of -1 gives 4 (bands 2
    // and 3) and a count of 1 gives 3 (band 2 alone).
    const LONG end = bandCount == -1 ? bands : firstBand + bandCount;
    return GuardedCall([&] {
        ComPtr<IRasterBandCollection> made;
        ThrowIfFailed(CreateObject(CLSID_GenericRaster, &made));
        // The raster is given the dataset's own band objects, not copies. One band that cannot be
        // appended ends the whole call, so no raster with fewer bands than asked for is returned.
        for (LONG b = firstBand; b < end; ++b)
            ThrowIfFailed(made->AppendBand(static_cast<IRasterBand*>(m_bands[b].Get())));
        SetUpResampling(made.Get());
        return made->QueryInterface(IID_IRaster, reinterpret_cast<void**>(raster));
    });
}

// A function that resamples its output lets the raster resample onto any frame; otherwise the
// raster's transformer is given the resampler the function's pixels need, when it names one.
void FunctionRasterDataset::SetUpResampling(IUnknown* raster) const
{
    // Preset to false because the result of the next call is not looked at: when the value is not
    // filled in, the resampler path below is taken.
    VARIANT_BOOL resampling = VARIANT_FALSE;
    m_outputInfo->get_Resampling(&resampling);
    if (resampling) {
        // The interface is optional here; a raster without it is left with its own setting and the
        // call goes on.
        if (auto settings = QueryTo<IRasterPrivate>(raster))
            settings->put_NativeResampling(0);
        return;
    }
    ComPtr<IPixelResampler> resampler;
    auto info = m_outputInfo.As<IRasterInfo2>();
    // Only S_OK together with a resampler counts. S_FALSE, or success with a null pointer, means
    // that the function names none, and the transformer keeps what it has.
    if (!info || info->get_PixelResampler(resampler.Put()) != S_OK || !resampler)
        return;
    auto asRaster = QueryTo<IRaster2>(raster);
    if (auto transformer = QueryTo<IRasterXformer>(asRaster.Get()))
        transformer->putref_PixelResampler(resampler.Get());
}

HRESULT FunctionRasterDataset::get_CompleteName(BSTR* name)
{
    return GetOutText(m_path.str(), name);
}

// Judged by the band list alone, the same list that get_Count measures and that CreateRaster needs
// to be non-empty.
HRESULT FunctionRasterDataset::get_IsEmpty(VARIANT_BOOL* isEmpty)
{
    return GetOut<VARIANT_BOOL>(m_bands.empty() ? VARIANT_TRUE : VARIANT_FALSE, isEmpty);
}

HRESULT FunctionRasterDataset::get_BlockWidth(LONG* width)
{
    return GetOut(m_blockWidth, width);
}

HRESULT FunctionRasterDataset::get_BlockHeight(LONG* height)
{
    return GetOut(m_blockHeight, height);
}

HRESULT FunctionRasterDataset::get_MaximumPyramidLevel(LONG* level)
{
    return GetOut(m_maximumPyramidLevel, level);
}

HRESULT FunctionRasterDataset::get_FirstPyramidLevel(LONG* level)
{
    return GetOut(m_firstPyramidLevel, level);
}

HRESULT FunctionRasterDataset::get_LODInfos(IRasterLODInfos** lods)
{
    if (!lods)
        return E_POINTER;
    *lods = nullptr;
    if (!m_outputInfo)
        return E_FAIL;
    ComPtr<IRasterInfo2> info;
    HRESULT hr = RequireInterface(m_outputInfo.Get(), &info);
    if (SUCCEEDED(hr))
        hr = info->get_LODInfos(lods);
    // Success codes other than S_OK, such as S_FALSE, are flattened to S_OK, so the caller learns
    // whether there are level infos from the pointer and not from the result.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT FunctionRasterDataset::get_CanWrite(VARIANT_BOOL* canWrite)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canWrite);
}

// ---- IRasterBandCollection ------------------------------------------------------------------

HRESULT FunctionRasterDataset::Add(IRasterBand*, LONG)
{
    // The band list cannot be edited through this interface: Add, Clear, Remove, AppendBand and
    // AppendBands all refuse, in line with get_CanWrite answering false.
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::get_Count(LONG* count)
{
    return GetOut(static_cast<LONG>(m_bands.size()), count);
}

HRESULT FunctionRasterDataset::Clear()
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::Remove(LONG)
{
    return E_NOTIMPL;
}

// Finds a band by object, not by name or content. A band that is not in the list gives S_FALSE and
// the index -1, which a caller testing only for failure would miss.
HRESULT FunctionRasterDataset::get_BandIndex(IRasterBand* band, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    // COM promises one fixed IUnknown pointer per object, while its other interface pointers may
    // differ from each other. Both sides are therefore reduced to IUnknown before they are
    // compared.
    const auto identity = QueryTo<IUnknown>(band);
    for (size_t i = 0; i < m_bands.size(); ++i) {
        if (QueryTo<IUnknown>(static_cast<IRasterBand*>(m_bands[i].Get())).Get() == identity.Get()) {
            *index = static_cast<LONG>(i);
            return S_OK;
        }
    }
    return S_FALSE;
}

// The match ignores case, and the first band in list order wins when names repeat. A null or
// unknown name gives S_FALSE with a null band.
HRESULT FunctionRasterDataset::get_BandByName(BSTR name, IRasterBand** band)
{
    if (!band)
        return E_POINTER;
    *band = nullptr;
    for (const ComPtr<FunctionRasterBand>& candidate : m_bands) {
        // The null test has to stand first, since wcscasecmp may not be given a null string.
        if (name && wcscasecmp(candidate->BandName().c_str(), name) == 0) {
            *band = static_cast<IRasterBand*>(candidate.Get());
            (*band)->AddRef();
            return S_OK;
        }
    }
    return S_FALSE;
}

// Each call makes a separate enumerator with its own snapshot of the list and its own position, so
// two callers do not disturb each other.
HRESULT FunctionRasterDataset::get_Bands(IEnumRasterBand** bands)
{
    if (!bands)
        return E_POINTER;
    *bands = nullptr;
    return GuardedCall([&] {
        std::vector<ComPtr<IRasterBand>> items;
        for (const ComPtr<FunctionRasterBand>& band : m_bands)
            items.emplace_back(static_cast<IRasterBand*>(band.Get()));
        *bands = new BandEnumerator(std::move(items));
        return S_OK;
    });
}

// Indexes run from 0 to the count less one. The out pointer is cleared before the range test, so a
// bad index leaves null behind, and a band that is returned carries a reference for the caller to
// release.
HRESULT FunctionRasterDataset::Item(LONG index, IRasterBand** band)
{
    if (!band)
        return E_POINTER;
    *band = nullptr;
    if (index < 0 || index >= static_cast<LONG>(m_bands.size()))
        return E_INVALIDARG;
    *band = static_cast<IRasterBand*>(m_bands[index].Get());
    (*band)->AddRef();
    return S_OK;
}

// This overload and the one returning IDataset differ only in the interface they hand back; both
// pass through SaveAsRasterDataset with the same arguments.
HRESULT FunctionRasterDataset::SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved)
{
    return SaveAsRasterDataset(name, workspace, format, nullptr, saved);
}

HRESULT FunctionRasterDataset::AppendBand(IRasterBand*)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::AppendBands(IRasterBandCollection*)
{
    return E_NOTIMPL;
}

// ---- ISaveAs (SaveAsRasterDataset: copying) -------------------------------------------------

HRESULT FunctionRasterDataset::SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved)
{
    if (!saved)
        return E_POINTER;
    *saved = nullptr;
    // Holds the copy while its IDataset interface is asked for. The reference from QueryInterface
    // goes to the caller, and this one is released on return.
    ComPtr<IRasterDataset> made;
    HRESULT hr = SaveAsRasterDataset(name, workspace, format, nullptr, made.Put());
    return SUCCEEDED(hr) ? made->QueryInterface(IID_IDataset, reinterpret_cast<void**>(saved)) : hr;
}

// ---- IDataset -------------------------------------------------------------------------------

HRESULT FunctionRasterDataset::get_Name(BSTR* name)
{
    return GetOutText(m_name.str(), name);
}

// A dataset without a name object (its name was taken away) gets a new one in its workspace,
// given its definition; a failure part way keeps what was given so far.
HRESULT FunctionRasterDataset::get_FullName(IName** fullName)
{
    if (!fullName)
        return E_POINTER;
    *fullName = nullptr;
    if (m_nameObject)
        return m_nameObject->QueryInterface(IID_IName, reinterpret_cast<void**>(fullName));
    // A new name object must point at a workspace name, so without a workspace there is nothing to
    // build it from.
    if (!m_workspace)
        return E_FAIL;
    return GuardedCall([&] {
        // Made straight into the member, so later calls take the early return above and hand out
        // this same object instead of building another.
        ThrowIfFailed(CreateObject(CLSID_FunctionRasterDatasetName, &m_nameObject));
        BString category;
        // Goes through get_Category so that the new name says "Raster Product" or "Raster Dataset"
        // by the same flag as the dataset itself.
        ThrowIfFailed(get_Category(&category));
        m_nameObject->put_Category(category);
        m_nameObject->put_Name(BString(m_name.c_str()));
        ComPtr<IName> workspaceName;
        ComPtr<IDataset> workspace;
        ThrowIfFailed(RequireInterface(m_workspace.Get(), &workspace));
        ThrowIfFailed(workspace->get_FullName(workspaceName.Put()));
        ThrowIfFailed(m_nameObject->putref_WorkspaceName(workspaceName.As<IWorkspaceName>().Get()));
        ComPtr<IFunctionRasterDatasetName> name;
        ThrowIfFailed(RequireInterface(m_nameObject.Get(), &name));
        name->putref_Function(m_function.Get());
        name->putref_Arguments(m_arguments.Get());
        name->putref_Properties(m_properties.Get());
        name->put_BrowseName(BString(m_browseName.c_str()));
        return m_nameObject->QueryInterface(IID_IName, reinterpret_cast<void**>(fullName));
    });
}

HRESULT FunctionRasterDataset::get_BrowseName(BSTR* name)
{
    return GetOutText(m_browseName.str(), name);
}

// Keeps the dataset's text and that of its name object in step. With no name object the text is
// still stored, and get_FullName passes it on when it makes one.
HRESULT FunctionRasterDataset::put_BrowseName(BSTR name)
{
    m_browseName = name;
    if (auto datasetName = m_nameObject.As<IFunctionRasterDatasetName>())
        datasetName->put_BrowseName(name);
    return S_OK;
}

HRESULT FunctionRasterDataset::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTRasterDataset, type);
}

HRESULT FunctionRasterDataset::get_Category(BSTR* category)
{
    // OpenFromSensorMetFile sets the flag to 1 for a whole product and to 0 for one sub-dataset,
    // so a sub-dataset is reported as a plain "Raster Dataset".
    return GetOutText(m_rasterProductFlag ? L"Raster Product" : L"Raster Dataset", category);
}

HRESULT FunctionRasterDataset::get_Workspace(IWorkspace** workspace)
{
    return GetObjectOut(m_workspace, workspace);
}

HRESULT FunctionRasterDataset::get_PropertySet(IPropertySet** properties)
{
    return GetObjectOut(m_properties, properties);
}

// ---- IGeoDataset, IGeoDataset2 --------------------------------------------------------------

HRESULT FunctionRasterDataset::get_SpatialReference(ISpatialReference** spatialReference)
{
    if (!spatialReference)
        return E_POINTER;
    *spatialReference = nullptr;
    // The reference is read from the extent instead of being kept separately, so the two cannot
    // disagree. With no extent the answer is S_OK and null.
    return m_extent ? m_extent->get_SpatialReference(spatialReference) : S_OK;
}

HRESULT FunctionRasterDataset::get_Extent(IEnvelope** extent)
{
    return GetEnvelopeCopy(m_extent.Get(), extent);
}

HRESULT FunctionRasterDataset::get_GeodataXform(IGeodataXform** xform)
{
    return GetObjectOut(m_geodataXform, xform);
}

HRESULT FunctionRasterDataset::get_NativeSpatialReference(ISpatialReference** spatialReference)
{
    return GetObjectOut(m_nativeSpatialReference, spatialReference);
}

HRESULT FunctionRasterDataset::get_NativeExtent(IEnvelope** extent)
{
    return GetEnvelopeCopy(m_nativeExtent.Get(), extent);
}

// ---- IDatasetComponent, INativeTypeInfo, IMetadataEdit ----------------------------------------

HRESULT FunctionRasterDataset::ComputeFootprint(LONG option, IGeometry** footprint)
{
    // Works in two steps: the footprint of the controlling object comes first, then that shape is
    // carried forward through the geodata transform. The leading :: is needed, because the bare
    // name would find this method instead of the free functions.
    ComPtr<IGeometry> chain;
    ::ComputeFootprint(Identity(), option, chain.Put());
    return ::ComputeFootprint(m_geodataXform.Get(), toviTransformForward, chain.Get(), option, footprint);
}

// A sub-dataset of a raster product is listed as "<last part of the product path>/<sub-dataset>"
// under the product path.
HRESULT FunctionRasterDataset::get_DataElement(IDEDataset** element)
{
    if (!element)
        return E_POINTER;
    *element = nullptr;
    return GuardedCall([&] {
        ComPtr<IDataElement> made;
        ThrowIfFailed(CreateObject(CLSID_DERasterDataset, &made));
        BString name, catalogPath;
        // The test is on the sub-dataset name, not on the product flag. A whole product whose
        // parent template property supplied a name in OpenFromSensorMetFile therefore takes this
        // branch too.
        if (!m_subdatasetName.IsEmpty()) {
            const std::wstring product = m_rasterProductPath.c_str();
            const std::wstring path = product + L"/" + m_subdatasetName.c_str();
            // Searched in the product path, not in the joined one, so the name keeps both parts.
            // For product "/data/scene1" and sub-dataset "Pan" the slash is at 5, the name becomes
            // "scene1/Pan" and the catalog path "/data/scene1/Pan". A product path without a slash
            // gives the whole joined path as the name.
            const size_t slash = product.rfind(L'/');
            catalogPath = BString(path.c_str());
            name = BString(path.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
        } else {
            ThrowIfFailed(get_Name(&name));
            ThrowIfFailed(get_CompleteName(&catalogPath));
        }
        ThrowIfFailed(made->put_Name(name));
        ThrowIfFailed(made->put_CatalogPath(catalogPath));
        ThrowIfFailed(made->put_FullyDescribed(VARIANT_TRUE));
        ThrowIfFailed(made->put_ChildrenListed(VARIANT_TRUE));
        ComPtr<IDEGeoDataset> geo;
        ComPtr<IDERasterDataset> raster;
        ThrowIfFailed(RequireInterface(made.Get(), &geo));
        ThrowIfFailed(RequireInterface(made.Get(), &raster));
        ComPtr<ISpatialReference> spatialReference;
        ComPtr<IEnvelope> extent;
        ThrowIfFailed(get_SpatialReference(spatialReference.Put()));
        ThrowIfFailed(get_Extent(extent.Put()));
        ThrowIfFailed(geo->putref_SpatialReference(spatialReference.Get()));
        ThrowIfFailed(geo->put_Extent(extent.Get()));
        ThrowIfFailed(raster->put_BandCount(static_cast<LONG>(m_bands.size())));
        ThrowIfFailed(raster->put_Format(BString(L"AFR")));
        // The first write to *element since it was cleared, so a failure in any step above leaves
        // the caller with null and not with a half-filled element.
        return made->QueryInterface(IID_IDEDataset, reinterpret_cast<void**>(element));
    });
}

HRESULT FunctionRasterDataset::get_Parent(IDataset** parent)
{
    if (!parent)
        return E_POINTER;
    *parent = nullptr;
    // The workspace serves as the parent. A dataset without one still answers S_OK, with a null
    // parent.
    if (m_workspace)
        m_workspace->QueryInterface(IID_IDataset, reinterpret_cast<void**>(parent));
    return S_OK;
}

HRESULT FunctionRasterDataset::get_NativeType(INativeType** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    auto info = m_nameObject.As<INativeTypeInfo>();
    // The type is known only through the name object. S_FALSE with null means that there is no
    // name object or that it does not offer this interface.
    return info ? info->get_NativeType(type) : S_FALSE;
}

HRESULT FunctionRasterDataset::get_CanEditMetadata(VARIANT_BOOL* canEdit)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canEdit);
}

// ---- the parent table and the attribute table -----------------------------------------------

bool FunctionRasterDataset::GetTable(ITable** table) const
{
    // The out pointer is optional: passing null turns the call into a plain test for whether a
    // parent table exists.
    if (table)
        *table = nullptr;
    auto link = m_nameObject.As<IRasterDatasetNameEx>();
    ComPtr<ITable> parent;
    // A call that succeeds but yields no table counts as none, so a true result always means a
    // real table. The local pointer keeps the caller's at null until that is settled.
    if (!link || FAILED(link->get_ParentTable(parent.Put())) || !parent)
        return false;
    if (table)
        parent.CopyTo(table);
    return true;
}

HRESULT FunctionRasterDataset::GetVAT(ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    // With no output info the answer is S_FALSE, meaning no table, whereas get_LODInfos reports
    // the same state as E_FAIL.
    if (!m_outputInfo)
        return S_FALSE;
    ComPtr<IRasterInfo2> info;
    const HRESULT hr = RequireInterface(m_outputInfo.Get(), &info);
    // The result is passed on unchanged, so unlike in get_LODInfos a success code such as S_FALSE
    // reaches the caller.
    return FAILED(hr) ? hr : info->get_AttributeTable(table);
}
