/*
 * Presents one output band of a function raster dataset through the band, dataset, pyramid and raw
 * pixel interfaces. Init copies the size, pixel type and extents, and Refresh copies statistics,
 * histogram, colour map and NoData from the raster info, so that simple getters answer from the
 * band itself. Two links lead back: m_owner, the dataset that made the band, takes changes to
 * statistics and NoData, while m_parent, which put_ParentDataset can replace, answers for formats,
 * complete names, properties and pyramids. Pixels are read through a raster made around the band.
 * After Detach the copied values still answer, while calls that must go to the dataset fail.
 */
#include "dataset/FunctionRasterBand.h"

#include "dataset/FunctionRasterDataset.h"
#include "interfaces/gdb.h"
#include "model/EnvelopeCopy.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterKeyPropertiesHelper.h"
#include "platform/win/winbase.h"
#include "runtime/ClassIds.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

namespace {

// The catalog category of every band.
constexpr const wchar_t* c_bandCategory = L"Raster Band";

// The colour interpretation of a band of the SAI function's output.
constexpr LONG c_saiColorInterpretation = 33;

// A numeric value read as a double; false for anything else.
bool NumberOf(const Variant& value, double* number)
{
    // The numeric test has to pass first: VariantChangeType alone would also turn an empty variant
    // into 0 and parse text such as "12", and a NoData value would appear where none was given.
    Variant converted;
    if (!value.IsNumeric() || FAILED(VariantChangeType(&converted, &value, 0, VT_R8)))
        return false;
    *number = converted.dblVal;
    return true;
}

}  // namespace

FunctionRasterBand::FunctionRasterBand() : ComClass(nullptr) {}

// The links and plain values are set before the guarded part, because Refresh picks this band's
// entries by m_index. A failure in the guarded part comes back as an HRESULT and leaves the band
// partly filled, so the caller has to check the result before using it.
HRESULT FunctionRasterBand::Init(FunctionRasterDataset* dataset, IRasterInfo* info, const VARIANT& noData,
                                 LONG index, LONG width, LONG height, rstPixelType pixelType, IGeodataXform* xform)
{
    m_owner = dataset;
    m_parent = dataset ? static_cast<IRasterDataset3*>(dataset) : nullptr;
    m_index = index;
    m_width = width;
    m_height = height;
    m_pixelType = pixelType;
    m_geodataXform = ComPtr<IGeodataXform>(xform);
    return GuardedCall([&] {
        // The flag stays true only for an info that offers neither a colour map nor an attribute
        // table. The results of the two getters are not checked, since a pointer left null already
        // says that there is none.
        m_tableFlag = true;
        if (auto info2 = QueryTo<IRasterInfo2>(info)) {
            ComPtr<IRasterColormap> colormap;
            ComPtr<ITable> table;
            info2->get_Colormap(colormap.Put());
            info2->get_AttributeTable(table.Put());
            m_tableFlag = !colormap && !table;
        }
        // Indexes count from 0 and names from 1: index 0 gives "Band_1". The long name is built
        // from m_name, so this line has to come first.
        m_name = FormatWindows(L"Band_%ld", index + 1).c_str();
        m_longName = FormatWindows(L"%s - %s", dataset ? dataset->BrowseName().c_str() : L"", m_name.c_str()).c_str();
        if (dataset) {
            // Both extents are taken once, here; Refresh does not renew them. The cell size and
            // the spatial references are later derived from these two envelopes.
            ThrowIfFailed(dataset->get_Extent(m_extent.Put()));
            ThrowIfFailed(dataset->get_NativeExtent(m_nativeExtent.Put()));
        }
        return Refresh(info, noData);
    });
}

// Uses the NoData of the info itself, whereas Init passes a value its caller chose. AlterBandValue
// comes this way after it has changed the info.
HRESULT FunctionRasterBand::Refresh(IRasterInfo* info)
{
    Variant noData;
    if (!info)
        return E_POINTER;
    const HRESULT hr = info->get_NoData(&noData);
    return FAILED(hr) ? hr : Refresh(info, noData);
}

// Replaces the band's copies with what info holds for m_index. An info without IRasterInfo2 is
// refused before anything is cleared, so the earlier copies survive that failure.
HRESULT FunctionRasterBand::Refresh(IRasterInfo* info, const VARIANT& noData)
{
    ComPtr<IRasterInfo2> info2;
    if (FAILED(RequireInterface(info, &info2)))
        return E_POINTER;
    // The old objects are dropped first and the getters' results ignored: whatever the info does
    // not supply ends up null, which HasStatistics, HasHistogram and HasColormap report as absent,
    // instead of leaving a stale object behind.
    m_statistics = nullptr;
    m_histogram = nullptr;
    m_colormap = nullptr;
    info2->get_Statistics(m_index, m_statistics.Put());
    info2->get_Histogram(m_index, m_histogram.Put());
    info2->get_Colormap(m_colormap.Put());
    VariantClear(&m_noData);
    // An array holds one value per band, anything else is one value for every band. With three
    // elements, band index 1 takes element 1 and band index 5 takes min(5, 2) = 2, the last. An
    // empty array, or one with more than one dimension, counts as 0 elements and leaves the band
    // without NoData.
    if (noData.vt & VT_ARRAY) {
        // The last element serves every further band.
        const SAFEARRAY* array = noData.vt & VT_BYREF ? *noData.pparray : noData.parray;
        const LONG count = array && array->cDims == 1 ? static_cast<LONG>(array->rgsabound[0].cElements) : 0;
        if (count > 0 && FAILED(GetSafeArrayElement(noData, std::min(m_index, count - 1), &m_noData)))
            VariantClear(&m_noData);
    } else {
        // The value, not a reference into the info's memory, which would dangle once it changes.
        VariantCopyInd(&m_noData, &noData);
    }
    // The marker stands for "no NoData" where a number is required, as in an array with an entry
    // for each band. It is turned into an empty variant here, so that get_NoDataValue does not
    // hand it out as a real pixel value.
    double number = 0.0;
    if (NumberOf(m_noData, &number) && number == c_noNoDataMarker)
        VariantClear(&m_noData);
    return S_OK;
}

// Cuts both links, so that the band can outlive its dataset without calling into it. Later calls
// find a null link and answer E_POINTER, E_PENDING or E_FAIL, depending on the method.
void FunctionRasterBand::Detach()
{
    m_owner = nullptr;
    m_parent = nullptr;
}

// Hands out the parent with a reference added, which the caller releases. On failure the output is
// not touched, so callers pass in a pointer that is already null.
HRESULT FunctionRasterBand::Parent(IRasterDataset** dataset) const
{
    if (!m_parent)
        return E_POINTER;
    *dataset = m_parent;
    m_parent->AddRef();
    return S_OK;
}

HRESULT FunctionRasterBand::put_BandName(LPCWSTR name)
{
    if (!name || !*name)
        return E_INVALIDARG;
    m_name = name;
    return S_OK;
}

// ---- IRasterBand ----------------------------------------------------------------------------

HRESULT FunctionRasterBand::HasStatistics(VARIANT_BOOL* has)
{
    return GetOut<VARIANT_BOOL>(m_statistics ? VARIANT_TRUE : VARIANT_FALSE, has);
}

HRESULT FunctionRasterBand::get_Statistics(IRasterStatistics** statistics)
{
    return GetOutObject(m_statistics, statistics);
}

HRESULT FunctionRasterBand::get_Histogram(IRasterHistogram** histogram)
{
    return GetOutObject(m_histogram, histogram);
}

HRESULT FunctionRasterBand::HasColormap(VARIANT_BOOL* has)
{
    return GetOut<VARIANT_BOOL>(m_colormap ? VARIANT_TRUE : VARIANT_FALSE, has);
}

HRESULT FunctionRasterBand::get_Colormap(IRasterColormap** colormap)
{
    return GetOutObject(m_colormap, colormap);
}

// The band's attribute table is its dataset's (the function's output table).
HRESULT FunctionRasterBand::HasTable(VARIANT_BOOL* has)
{
    // The result of GetVAT is not looked at; the table pointer alone decides. Having no table is a
    // success, S_FALSE, so a caller that tests only with SUCCEEDED has to read the flag as well,
    // which may be null if just the result is wanted.
    if (!m_owner)
        return E_POINTER;
    ComPtr<ITable> table;
    m_owner->GetVAT(table.Put());
    if (has)
        *has = table ? VARIANT_TRUE : VARIANT_FALSE;
    return table ? S_OK : S_FALSE;
}

HRESULT FunctionRasterBand::get_AttributeTable(ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    return m_owner ? m_owner->GetVAT(table) : E_POINTER;
}

HRESULT FunctionRasterBand::ComputeStatsAndHist()
{
    return ComputeStatsHistogram(0);
}

HRESULT FunctionRasterBand::get_RasterDataset(IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    return Parent(dataset);
}

// ---- IRasterBandEdit, IRasterBandEdit2 --------------------------------------------------------

template <class T>
HRESULT FunctionRasterBand::AlterBandValue(T* value, HRESULT (*put)(IRasterInfo2*, LONG, T*))
{
    // Shared path of AlterStatistics and AlterHistogram: write the value into the dataset's raster
    // info, read it back into this band, then let the dataset know. A band without an owner gets
    // no info and ends in E_PENDING.
    ComPtr<IRasterInfo> info;
    if (m_owner)
        m_owner->get_RasterInfo(info.Put());
    auto info2 = info.As<IRasterInfo2>();
    if (!info2)
        return E_PENDING;
    // The info is changed first because Refresh reads from it; if the put fails, the band keeps
    // its old copies.
    HRESULT hr = put(info2.Get(), m_index, value);
    if (SUCCEEDED(hr))
        hr = Refresh(info.Get());
    // m_owner needs no test here, as the info could only have come from it. The call names no
    // bands and no skips: the new values were supplied by the caller and are already in the info.
    return FAILED(hr) ? hr : m_owner->AlterStats(0, nullptr, 0, 0, Variant(), VARIANT_FALSE);
}

HRESULT FunctionRasterBand::AlterStatistics(IRasterStatistics* statistics)
{
    return AlterBandValue(statistics, &FunctionRasterDataset::PutBandStatistics);
}

HRESULT FunctionRasterBand::AlterHistogram(IRasterHistogram* histogram)
{
    return AlterBandValue(histogram, &FunctionRasterDataset::PutBandHistogram);
}

HRESULT FunctionRasterBand::ComputeStatsHistogram(LONG level)
{
    // Turns a pyramid level into the step between sampled pixels, the same in both directions, and
    // asks for complete statistics with no ignored values. ComputeStatsAndHist comes here with
    // level 0.
    LONG skip = 1;
    HRESULT hr = FunctionRasterDataset::SkipOfLevel(level, &skip);
    return FAILED(hr) ? hr : ComputeStatisticsHistogram(skip, skip, Variant(), VARIANT_TRUE);
}

HRESULT FunctionRasterBand::ComputeStatisticsHistogram(LONG skipX, LONG skipY, VARIANT ignoredValues,
                                                       VARIANT_BOOL ensureComplete)
{
    if (!m_owner)
        return E_POINTER;
    // The dataset takes a list of band indexes; the address of m_index with a count of 1 serves as
    // a list holding just this band.
    return m_owner->AlterStats(1, &m_index, skipX, skipY, ignoredValues, ensureComplete);
}

// ---- IRasterBandImpl, IFunctionRasterBand ---------------------------------------------------

HRESULT FunctionRasterBand::get_BandIndex(LONG* index)
{
    return GetOut(m_index, index);
}

HRESULT FunctionRasterBand::HasHistogram(VARIANT_BOOL* has)
{
    return GetOut<VARIANT_BOOL>(m_histogram ? VARIANT_TRUE : VARIANT_FALSE, has);
}

HRESULT FunctionRasterBand::get_ColorInterpretation(LONG* interpretation)
{
    // The answer is 0 unless the dataset's function can tell its class and that class is the SAI
    // function. A detached band, or a function without IPersist, is therefore answered with 0 and
    // S_OK, not with an error.
    if (!interpretation)
        return E_POINTER;
    *interpretation = 0;
    CLSID clsid = GUID_NULL;
    if (auto persist = QueryTo<IPersist>(m_owner ? m_owner->Function().Get() : nullptr);
        persist && SUCCEEDED(persist->GetClassID(&clsid)) && clsid == CLSID_SAIFunction)
        *interpretation = c_saiColorInterpretation;
    return S_OK;
}

// Moves only m_parent. Statistics, NoData, the attribute table and the workspace still go to
// m_owner, so a band placed in another dataset keeps changing the one that computes it. A null
// dataset makes Parent fail with E_POINTER.
HRESULT FunctionRasterBand::put_ParentDataset(IRasterDataset* dataset)
{
    m_parent = dataset;
    return S_OK;
}

// ---- IRasterProps ---------------------------------------------------------------------------

HRESULT FunctionRasterBand::get_Width(LONG* width)
{
    return GetOut(m_width, width);
}

HRESULT FunctionRasterBand::put_Width(LONG)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::get_Height(LONG* height)
{
    return GetOut(m_height, height);
}

HRESULT FunctionRasterBand::put_Height(LONG)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::get_PixelType(rstPixelType* type)
{
    return GetOut(m_pixelType, type);
}

HRESULT FunctionRasterBand::put_PixelType(rstPixelType)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::get_MapModel(LONG*)
{
    return E_FAIL;
}

HRESULT FunctionRasterBand::put_MapModel(LONG)
{
    return E_FAIL;
}

HRESULT FunctionRasterBand::get_NoDataValue(VARIANT* value)
{
    // VariantInit and not VariantClear, because the caller's output may hold uninitialised memory,
    // which clearing would try to free. A band without NoData gives VT_EMPTY.
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return VariantCopy(value, &m_noData);
}

// An empty value, or the marker, removes the band's NoData.
HRESULT FunctionRasterBand::put_NoDataValue(VARIANT value)
{
    // An empty value is replaced by the marker, so that removing NoData and setting it run through
    // the same steps below, and the dataset receives a number in both cases.
    Variant given;
    if (value.vt == VT_EMPTY) {
        given = Variant(c_noNoDataMarker);
    } else if (!static_cast<const Variant&>(value).IsNumeric()) {
        return E_INVALIDARG;
    } else if (const HRESULT hr = VariantCopyInd(&given, &value); FAILED(hr)) {
        // A reference is copied as the value it refers to: the band and its dataset keep the
        // value after the caller's memory is gone, not a pointer into it.
        return hr;
    }
    // Values are compared as doubles, so a long 0 equals a stored double 0.0 and is treated as the
    // same value.
    double number = 0.0, current = 0.0;
    if (!NumberOf(given, &number))
        return E_INVALIDARG;
    // The same value again changes nothing, unless the dataset's last write-back failed: then it
    // is the caller's way to try the write again, which must not be answered as done.
    if (NumberOf(m_noData, &current) && current == number && !(m_owner && m_owner->DefinitionUnwritten()))
        return S_OK;
    // The band stores an empty variant for the marker, as Refresh does, while the dataset is given
    // the marker itself. The band's copy changes before the dataset is asked, so it already holds
    // the new value when SetNoDataValue runs.
    VariantClear(&m_noData);
    if (number != c_noNoDataMarker)
        VariantCopy(&m_noData, &given);
    return m_owner ? m_owner->SetNoDataValue(m_index, given) : E_POINTER;
}

// Divides the extent by the pixel counts: an extent 3000 wide and 1500 high over 100 columns and
// 50 rows gives cells of 30 by 30. The size tests keep the division from meeting zero, and the
// point is handed over only once its coordinates are set.
HRESULT FunctionRasterBand::MeanCellSize(IPnt** cellSize)
{
    if (!cellSize)
        return E_POINTER;
    *cellSize = nullptr;
    double width = 0.0, height = 0.0;
    if (!m_extent || m_width < 1 || m_height < 1 || FAILED(m_extent->get_Width(&width)) ||
        FAILED(m_extent->get_Height(&height)))
        return E_FAIL;
    ComPtr<IPnt> made;
    HRESULT hr = CreateObject(CLSID_Pnt, &made);
    if (SUCCEEDED(hr))
        hr = made->SetCoords(width / m_width, height / m_height);
    if (SUCCEEDED(hr))
        *cellSize = made.Detach();
    return hr;
}

HRESULT FunctionRasterBand::get_IsInteger(VARIANT_BOOL* isInteger)
{
    // VisitPixelType calls the lambda with a tag for the pixel type, whose isInteger constant is
    // the answer. A type for which the lambda is not called leaves false.
    bool integer = false;
    VisitPixelType(m_pixelType, [&](auto tag) {
        integer = decltype(tag)::isInteger;
        return S_OK;
    });
    return GetOut<VARIANT_BOOL>(integer ? VARIANT_TRUE : VARIANT_FALSE, isInteger);
}

HRESULT FunctionRasterBand::get_SpatialReference(ISpatialReference** spatialReference)
{
    // Without an extent the result is S_OK with a null reference, so callers have to test the
    // pointer too.
    if (!spatialReference)
        return E_POINTER;
    *spatialReference = nullptr;
    return m_extent ? m_extent->get_SpatialReference(spatialReference) : S_OK;
}

HRESULT FunctionRasterBand::put_SpatialReference(ISpatialReference*)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::get_Extent(IEnvelope** extent)
{
    return GetEnvelopeCopy(m_extent.Get(), extent);
}

HRESULT FunctionRasterBand::put_Extent(IEnvelope*)
{
    return E_NOTIMPL;
}

// ---- IDataset -------------------------------------------------------------------------------

HRESULT FunctionRasterBand::get_Name(BSTR* name)
{
    return GetOutText(m_name.str(), name);
}

HRESULT FunctionRasterBand::get_FullName(IName** fullName)
{
    if (!fullName)
        return E_POINTER;
    *fullName = nullptr;
    // The name object is built on first use and kept. It is stored only after MakeFullName
    // succeeded, so a failed attempt is made again on the next call.
    if (!m_nameObject) {
        ComPtr<IDatasetName> made;
        HRESULT hr = MakeFullName(made.Put());
        if (FAILED(hr))
            return hr;
        m_nameObject = made;
    }
    return m_nameObject->QueryInterface(IID_IName, reinterpret_cast<void**>(fullName));
}

// A platform band name: "<complete name>/<band name>" within the dataset's own full name.
HRESULT FunctionRasterBand::MakeFullName(IDatasetName** made) const
{
    ComPtr<IRasterDataset> parent;
    HRESULT hr = Parent(parent.Put());
    if (FAILED(hr))
        return hr;
    // Each failing step throws and leaves the guarded block as an HRESULT, with the partly built
    // name released by its ComPtr. The output is written last, so the caller never sees an
    // unfinished name.
    return GuardedCall([&] {
        ComPtr<IDataset> dataset;
        ThrowIfFailed(RequireInterface(parent.Get(), &dataset));
        BString completeName;
        ThrowIfFailed(parent->get_CompleteName(&completeName));
        // A null BSTR is a valid empty string, but must not reach the %s of the format calls
        // below.
        const wchar_t* complete = completeName ? static_cast<BSTR>(completeName) : L"";
        ComPtr<IName> datasetFullName;
        ThrowIfFailed(dataset->get_FullName(datasetFullName.Put()));
        ComPtr<IDatasetName> datasetName;
        ThrowIfFailed(RequireInterface(datasetFullName.Get(), &datasetName));
        ComPtr<IDatasetName> name;
        ThrowIfFailed(CreateObject(CLSID_RasterBandName, &name));
        // For a dataset "a" and band "Band_1" the name is "a/Band_1" and the name string "Raster
        // Band: Band_1 a". get_CompleteName uses a third form, "a(Band_1)".
        ThrowIfFailed(name->put_Name(BString(FormatWindows(L"%s/%s", complete, m_name.c_str()).c_str())));
        ComPtr<IName> asName;
        ThrowIfFailed(RequireInterface(name.Get(), &asName));
        ThrowIfFailed(
            asName->put_NameString(BString(FormatWindows(L"Raster Band: %s %s", m_name.c_str(), complete).c_str())));
        ComPtr<IRasterBandName> bandName;
        ThrowIfFailed(RequireInterface(name.Get(), &bandName));
        // Ties the band name to the dataset's full name object, so that the dataset can be reached
        // from the band's name and not only from its text.
        ThrowIfFailed(bandName->putref_RasterDatasetName(datasetName.Get()));
        ThrowIfFailed(name->put_Category(BString(c_bandCategory)));
        *made = name.Detach();
        return S_OK;
    });
}

HRESULT FunctionRasterBand::get_BrowseName(BSTR* name)
{
    return GetOutText(m_longName.str(), name);
}

HRESULT FunctionRasterBand::put_BrowseName(BSTR)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTRasterBand, type);
}

HRESULT FunctionRasterBand::get_Category(BSTR* category)
{
    return GetOutText(c_bandCategory, category);
}

HRESULT FunctionRasterBand::get_Subsets(IUnknown** subsets)
{
    // A band contains no further datasets: the null output comes with S_FALSE, which still counts
    // as success.
    if (!subsets)
        return E_POINTER;
    *subsets = nullptr;
    return S_FALSE;
}

HRESULT FunctionRasterBand::get_Workspace(IWorkspace** workspace)
{
    if (!workspace)
        return E_POINTER;
    *workspace = nullptr;
    return m_owner ? m_owner->get_Workspace(workspace) : E_POINTER;
}

// The band's entry of its dataset's band property sets.
HRESULT FunctionRasterBand::get_PropertySet(IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    // The entry is looked up in the band's parent, which an aggregating dataset may have put in
    // place of the dataset that made the band.
    ComPtr<IPropertySet> datasetProperties;
    auto parent = ParentAs<IDataset>();
    if (m_index < 0 || !parent || FAILED(parent->get_PropertySet(datasetProperties.Put())) || !datasetProperties)
        return E_FAIL;
    // Compared with S_OK and not tested with SUCCEEDED: a success code such as S_FALSE also
    // becomes E_FAIL, so S_OK is returned only when the helper itself answered S_OK.
    return RasterKeyPropertiesHelper::GetBandProperties(datasetProperties.Get(), m_index, properties) == S_OK ? S_OK
                                                                                                              : E_FAIL;
}

HRESULT FunctionRasterBand::CanCopy(VARIANT_BOOL* canCopy)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canCopy);
}

HRESULT FunctionRasterBand::Copy(BSTR, IWorkspace*, IDataset** copy)
{
    if (copy)
        *copy = nullptr;
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::CanDelete(VARIANT_BOOL* canDelete)
{
    // Answers S_FALSE along with the false flag, unlike CanCopy and CanRename, which pass on the
    // result of GetOut.
    if (!canDelete)
        return E_POINTER;
    *canDelete = VARIANT_FALSE;
    return S_FALSE;
}

HRESULT FunctionRasterBand::Delete()
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::CanRename(VARIANT_BOOL* canRename)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canRename);
}

HRESULT FunctionRasterBand::Rename(BSTR)
{
    return E_NOTIMPL;
}

// ---- IGeoDataset2 ---------------------------------------------------------------------------

HRESULT FunctionRasterBand::get_GeodataXform(IGeodataXform** xform)
{
    // A band without a transform also gets S_OK, so the pointer has to be tested by the caller.
    if (!xform)
        return E_POINTER;
    m_geodataXform.CopyTo(xform);
    return S_OK;
}

HRESULT FunctionRasterBand::get_NativeSpatialReference(ISpatialReference** spatialReference)
{
    if (!spatialReference)
        return E_POINTER;
    *spatialReference = nullptr;
    return m_nativeExtent ? m_nativeExtent->get_SpatialReference(spatialReference) : S_OK;
}

HRESULT FunctionRasterBand::get_NativeExtent(IEnvelope** extent)
{
    return GetEnvelopeCopy(m_nativeExtent.Get(), extent);
}

// ---- IRasterDataset: the band as a dataset of one band --------------------------------------

HRESULT FunctionRasterBand::get_Format(BSTR* format)
{
    if (!format)
        return E_POINTER;
    *format = nullptr;
    // Format, compression and statistics precalculation belong to the whole dataset, so the band
    // forwards them to its parent and fails with E_POINTER when it has none.
    ComPtr<IRasterDataset> parent;
    HRESULT hr = Parent(parent.Put());
    return SUCCEEDED(hr) ? parent->get_Format(format) : hr;
}

HRESULT FunctionRasterBand::get_SensorType(BSTR*)
{
    return S_OK;
}

HRESULT FunctionRasterBand::get_CompressionType(BSTR* compression)
{
    if (!compression)
        return E_POINTER;
    *compression = nullptr;
    ComPtr<IRasterDataset> parent;
    HRESULT hr = Parent(parent.Put());
    return SUCCEEDED(hr) ? parent->get_CompressionType(compression) : hr;
}

// A raster of this band alone; it reads through the dataset, which computes the block.
HRESULT FunctionRasterBand::CreateDefaultRaster(IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    // A detached band is refused here, before a raster is built around a band that has no dataset
    // to read from.
    if (!m_parent)
        return E_FAIL;
    return GuardedCall([&] {
        ComPtr<IRasterBandCollection> made;
        ThrowIfFailed(CreateObject(CLSID_GenericRaster, &made));
        // The raster is made empty and given this band as its only one. The caller's reference
        // comes from the QueryInterface below; the local one goes away with the ComPtr.
        ThrowIfFailed(made->AppendBand(this));
        return made->QueryInterface(IID_IRaster, reinterpret_cast<void**>(raster));
    });
}

HRESULT FunctionRasterBand::OpenFromFile(LPCWSTR)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::PrecalculateStats(VARIANT bandIndexes)
{
    ComPtr<IRasterDataset> parent;
    HRESULT hr = Parent(parent.Put());
    return SUCCEEDED(hr) ? parent->PrecalculateStats(bandIndexes) : hr;
}

HRESULT FunctionRasterBand::get_CompleteName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    ComPtr<IRasterDataset> parent;
    BString datasetName;
    HRESULT hr = Parent(parent.Put());
    if (SUCCEEDED(hr))
        hr = parent->get_CompleteName(&datasetName);
    if (FAILED(hr))
        return hr;
    return GetOutText(FormatWindows(L"%s(%s)", static_cast<BSTR>(datasetName) ? static_cast<BSTR>(datasetName) : L"",
                                    m_name.c_str()),
                      name);
}

HRESULT FunctionRasterBand::BasicOpenFromFile(LPCWSTR)
{
    return E_NOTIMPL;
}

// ---- IRawPixels -------------------------------------------------------------------------------

HRESULT FunctionRasterBand::Read(IPnt* topLeft, IPixelBlock* block)
{
    // Makes a new raster for each call, so reading many blocks is cheaper through one raster from
    // CreateDefaultRaster that the caller keeps.
    ComPtr<IRaster> raster;
    if (FAILED(CreateDefaultRaster(raster.Put())) || !raster)
        return E_FAIL;
    return raster->Read(topLeft, block);
}

HRESULT FunctionRasterBand::Write(IPnt*, IPixelBlock*)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterBand::AcquireCache(IUnknown** cache)
{
    if (!cache)
        return E_POINTER;
    *cache = nullptr;
    // The "cache" is a default raster handed out as IUnknown; Read does not make use of it. The
    // caller owns the reference, which is why ReturnCache has nothing to release.
    ComPtr<IRaster> raster;
    if (FAILED(CreateDefaultRaster(raster.Put())) || !raster)
        return E_FAIL;
    return raster->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(cache));
}

HRESULT FunctionRasterBand::ReturnCache(IUnknown*, LONG*)
{
    return S_OK;
}

// ---- IRasterPyramid, INativeTypeInfo ----------------------------------------------------------

HRESULT FunctionRasterBand::get_Present(VARIANT_BOOL* present)
{
    if (!present)
        return E_POINTER;
    // The pyramid methods act on the parent, so Create and put_MinimumSize reach the whole dataset
    // and not just this band. E_POINTER is the answer when the parent is gone or has no
    // IRasterPyramid.
    auto pyramid = ParentAs<IRasterPyramid>();
    return pyramid ? pyramid->get_Present(present) : E_POINTER;
}

HRESULT FunctionRasterBand::put_MinimumSize(LONG size)
{
    auto pyramid = ParentAs<IRasterPyramid>();
    return pyramid ? pyramid->put_MinimumSize(size) : E_POINTER;
}

HRESULT FunctionRasterBand::get_MinimumSize(LONG* size)
{
    if (!size)
        return E_POINTER;
    auto pyramid = ParentAs<IRasterPyramid>();
    return pyramid ? pyramid->get_MinimumSize(size) : E_POINTER;
}

HRESULT FunctionRasterBand::Create()
{
    auto pyramid = ParentAs<IRasterPyramid>();
    return pyramid ? pyramid->Create() : E_POINTER;
}

HRESULT FunctionRasterBand::get_NativeType(INativeType** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    // The native type is the parent's as well; the output was set to null above, so it is defined
    // even when the parent does not offer INativeTypeInfo.
    auto info = ParentAs<INativeTypeInfo>();
    return info ? info->get_NativeType(type) : E_POINTER;
}
