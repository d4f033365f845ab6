/*
 * Binding runs in one pass: the arguments give a raster and a calibration type, the type picks a
 * keyword, and the container behind the raster is searched for a subdataset whose name holds it.
 * The container's current subdataset is state shared with whoever else holds that dataset, so it
 * is changed only when its name does not already match. Only after that is the dataset handed to
 * the helper, which therefore binds to the chosen calibration.
 */
#include "functions/sensor/RadarCalibrationFunction.h"

#include "interfaces/adapters.h"
#include "platform/framework/BString.h"
#include "platform/framework/String.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"

namespace {

constexpr const wchar_t c_beta_Subdataset[] = L"BETA0";
constexpr const wchar_t c_sigma_Subdataset[] = L"SIGMA0";
constexpr const wchar_t c_gamma_Subdataset[] = L"GAMMA";
constexpr const wchar_t c_uncalib_Subdataset[] = L"UNCALIB";

// The keyword a subdataset's name holds, by calibration type.
constexpr const wchar_t* sc_SubdatasetsInfo[] = {c_beta_Subdataset, c_sigma_Subdataset, c_gamma_Subdataset,
                                                 c_uncalib_Subdataset};
// Doubles as the upper bound of the type check in BindOwn, so a keyword added to the table widens
// the accepted range by itself.
constexpr LONG c_keywordCount = static_cast<LONG>(std::size(sc_SubdatasetsInfo));

constexpr const wchar_t* c_invalidatedProperties[] = {RasterDB::c_name_DataType};

// A name that can't be read, or is null, counts as no match, so the search goes on to the next
// subdataset. A match at position 0 counts too, hence >= 0.
bool NameHolds(IRasterDatasetJukebox* container, LONG index, const wchar_t* keyword)
{
    BString name;
    return SUCCEEDED(container->get_SubdatasetName(index, &name)) && name &&
           String(static_cast<const wchar_t*>(name)).FindWholeWord(keyword) >= 0;
}

// The subdataset container of a product: the dataset itself, or the first member of a
// raster-info function's dataset laid over one (no other function's dataset is looked through).
ComPtr<IRasterDatasetJukebox> ContainerOf(IRasterDataset* dataset)
{
    if (ComPtr<IRasterDatasetJukebox> own = QueryTo<IRasterDatasetJukebox>(dataset))
        return own;
    ComPtr<IFunctionRasterDataset2> functionDataset = QueryTo<IFunctionRasterDataset2>(dataset);
    ComPtr<IUnknown> arguments;
    ComPtr<IArray> members;
    ComPtr<IUnknown> first;
    // The order matters: each test relies on the pointer obtained before it, and the arguments'
    // interface is what tells a raster-info function from others.
    if (!functionDataset || FAILED(functionDataset->get_Arguments(arguments.Put())) ||
        !QueryTo<IRasterInfoFunctionArguments>(arguments.Get()) ||
        FAILED(functionDataset->get_MemberRasterDatasets(members.Put())) || !members ||
        FAILED(members->get_Element(0, first.Put())))
        return nullptr;
    return QueryTo<IRasterDatasetJukebox>(first.Get());
}

}  // namespace

// ---- RadarCalibrationFunction -------------------------------------------------------------------

RadarCalibrationFunction::RadarCalibrationFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion5, TextsOfRow{})
{
    InvalidateRasterKeyProperties(c_invalidatedProperties);
}

HRESULT RadarCalibrationFunction::Fail(HRESULT code) const
{
    return RasterUtil::ChainError(code, IID_IRasterFunction, m_name.c_str());
}

HRESULT RadarCalibrationFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    using Arguments = IRadarCalibrationFunctionArguments;
    return BindWith<Arguments>(arguments, [&](Arguments* typed) {
        ComPtr<IUnknown> value;
        ComPtr<IRasterDataset> dataset;
        typed->get_Raster(value.Put());
        if (FAILED(BasicFunction::Open(value.Get(), dataset.Put())) || !dataset)
            return E_INVALIDARG;
        toviRadarCalibration type = toviRadarCalibrationUncalib;
        if (FAILED(typed->get_CalibrationType(&type)))
            type = toviRadarCalibrationUncalib;
        // The type indexes the keyword table below, so it must be checked first: 1 picks SIGMA0,
        // while 4 would read past the end.
        if (type < 0 || type >= c_keywordCount)
            return Fail(E_INVALIDARG);
        m_calibrationType = type;
        ComPtr<IRasterDatasetJukebox> container = ContainerOf(dataset.Get());
        if (!container)
            return Fail(E_FAIL);
        const wchar_t* keyword = sc_SubdatasetsInfo[type];
        LONG current = -1, count = 0;
        container->get_CurrentSubdataset(&current);
        if (!NameHolds(container.Get(), current, keyword)) {
            container->get_SubdatasetCount(&count);
            LONG found = 0;
            // The first match wins. With three names and the keyword in the last, found stops at
            // 2; with no match, or no subdatasets, it ends equal to count.
            while (found < count && !NameHolds(container.Get(), found, keyword))
                ++found;
            if (found == count)
                return Fail(E_FAIL);
            // A switch that did not happen would bind another calibration than the one asked for.
            HRESULT hr = container->put_CurrentSubdataset(found);
            if (FAILED(hr))
                return hr;
            // A function dataset was built over the previous subdataset, so it is rebuilt before
            // the helper binds it. A dataset without this interface skips the step.
            if (ComPtr<IFunctionRasterDatasetImpl> rebuilt = QueryTo<IFunctionRasterDatasetImpl>(dataset.Get()))
                rebuilt->Reinitialize();
        }
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        return m_helper->Bind(dataset.Get());
    });
}
