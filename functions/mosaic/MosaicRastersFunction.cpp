#include "functions/mosaic/MosaicRastersFunction.h"

#include "functions/mosaic/MosaicRastersCatalog.h"
#include "functions/mosaic/SpatialReferencePrecision.h"
#include "interfaces/gdb.h"
#include "model/ReadUnlessFailed.h"
#include "platform/framework/BString.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"

#include <limits>

namespace {

// An input as a raster dataset, else as a raster; both empty when it is neither.
struct OpenedInput {
    ComPtr<IRasterDataset> dataset;
    ComPtr<IRaster> raster;

    explicit OpenedInput(IUnknown* input)
    {
        BasicFunction::Open(input, dataset.Put());
        if (!dataset)
            BasicFunction::Open(input, raster.Put());
    }
    bool Opened() const { return dataset || raster; }
    IUnknown* Loaded() const { return dataset ? static_cast<IUnknown*>(dataset.Get()) : raster.Get(); }
};

// A copy made from the reference's stream form, which keeps its xy precision; empty when none
// can be made.
ComPtr<ISpatialReference> CopyOf(ISpatialReference* reference)
{
    ComPtr<IUnknown> copy;
    if (FAILED(DeepClone(reference, copy.Put())))
        return {};
    return QueryTo<ISpatialReference>(copy.Get());
}

ComPtr<IUnknown> ElementOf(IArray* inputs, LONG index)
{
    ComPtr<IUnknown> element;
    ThrowIfFailed(inputs->get_Element(index, element.Put()));
    return element;
}

}  // namespace

// ---- Arguments ----------------------------------------------------------------------------------

HRESULT MosaicRastersFunctionArguments::get_MosaicType(rstMosaicOperatorType* type)
{
    return ReadUnlessFailed(type, [&](rstMosaicOperatorType* read) { return GetNumber(c_mosaicType, read); });
}

// ---- Temporary catalog --------------------------------------------------------------------------

TemporaryCatalog& TemporaryCatalog::operator=(TemporaryCatalog&& other) noexcept
{
    if (this != &other) {
        Drop();
        m_catalog = std::move(other.m_catalog);
    }
    return *this;
}

void TemporaryCatalog::Drop()
{
    if (auto dataset = QueryTo<IDataset>(m_catalog.Get()))
        dataset->Delete();
    m_catalog.Reset();
}

// ---- Function -----------------------------------------------------------------------------------

// The first input as far as the catalog and the output description use it: its dataset (a
// raster's own dataset when it came as a raster) and the raster it opened to.
struct MosaicRastersFunction::FirstInput {
    ComPtr<IRasterDataset> dataset;
    ComPtr<IRaster> raster;
};

MosaicRastersFunction::MosaicRastersFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{}) {}

// The binding goes before its catalog, so that nothing reads a dropped catalog.
MosaicRastersFunction::~MosaicRastersFunction() { m_helper.Reset(); }

// A row the catalog did not store (S_FALSE) ends Bind with that answer, and like a failure it
// leaves the binding before: taken for success, it would keep the arguments of a mosaic never
// built and report the function bound.
HRESULT MosaicRastersFunction::BindOwn(IUnknown* arguments)
{
    HRESULT rowAnswer = S_OK;
    const HRESULT hr =
        BindWith<IMosaicRastersFunctionArguments>(arguments, [&](IMosaicRastersFunctionArguments* typed) {
            const HRESULT bound = BindMosaic(typed);
            if (FAILED(bound) || bound == S_OK)
                return bound;
            rowAnswer = bound;
            return E_FAIL;
        });
    return rowAnswer != S_OK ? rowAnswer : hr;
}

HRESULT MosaicRastersFunction::BindMosaic(IMosaicRastersFunctionArguments* arguments)
{
    arguments->get_MosaicType(&m_mosaicType);
    ComPtr<IUnknown> rasters;
    arguments->get_Rasters(rasters.Put());
    ComPtr<IArray> inputs = QueryTo<IArray>(rasters.Get());
    LONG count = 0;
    // Refused before a catalog is made: an empty list would otherwise leave the helper bound to a
    // mosaic of nothing behind a Bind that fails, and both would leave a catalog no one reads.
    if (!inputs || FAILED(inputs->get_Count(&count)) || count < 1)
        return E_INVALIDARG;

    FirstInput first;
    const OpenedInput opened(ElementOf(inputs.Get(), 0).Get());
    first.dataset = opened.dataset;
    first.raster = opened.raster;
    if (!first.dataset && first.raster)
        if (auto own = QueryTo<IRaster2>(first.raster.Get()))
            own->get_RasterDataset(first.dataset.Put());
    ComPtr<ISpatialReference> reference;
    if (auto geo = QueryTo<IGeoDataset>(first.dataset.Get())) {
        ComPtr<ISpatialReference> own;
        geo->get_SpatialReference(own.Put());
        // The catalog takes a copy: a dataset may hand out its own reference object, and the
        // precision set-up below would otherwise change the caller's reference behind its back.
        if (own && !(reference = CopyOf(own.Get())))
            return E_INVALIDARG;
    }
    if (!reference)
        reference = MakeObject<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    // An unknown system is set up anew even when it holds a precision of its own.
    PrepareXYPrecision(reference.Get(), static_cast<bool>(QueryOptional<IUnknownCoordinateSystem>(reference.Get())));

    ComPtr<IRasterCatalog> made;
    CreateMosaicRC(made.Put(), reference.Get());
    if (!made)
        return E_FAIL;
    TemporaryCatalog catalog(made);
    HRESULT hr = FillCatalog(inputs.Get(), count, catalog.Get());
    if (hr != S_OK)
        return hr;
    hr = BindHelperToMosaic(catalog.Get(), count);
    if (FAILED(hr))
        return hr;
    // The helper now reads the new catalog and let go of the one before.
    m_catalog = std::move(catalog);
    return CopyStatistics(first);
}

// One row per input, in list order; the first input that does not open, or whose row is not
// stored, ends the filling with its answer.
HRESULT MosaicRastersFunction::FillCatalog(IArray* inputs, LONG count, IRasterCatalog* catalog)
{
    for (LONG i = 0; i < count; ++i) {
        const OpenedInput input(ElementOf(inputs, i).Get());
        if (!input.Opened())
            return E_INVALIDARG;
        const HRESULT hr = LoadRasterDatasetIntoUMCatalog(input.Loaded(), catalog);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT MosaicRastersFunction::BindHelperToMosaic(IRasterCatalog* catalog, LONG count)
{
    auto mosaic = MakeObject<IMosaicFunction3>(CLSID_MosaicFunction);
    auto mosaicArguments = MakeObject<IMosaicFunctionArguments>(CLSID_MosaicFunctionArguments);
    mosaicArguments->putref_Catalog(catalog);
    mosaic->put_MosaicOperatorType(m_mosaicType);
    auto unlimited = MakeObject<IPnt>(CLSID_Pnt);
    unlimited->SetCoords(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    mosaic->put_MaximumVisibleCellsize(unlimited.Get());
    mosaic->put_MosaicMethod(toviMosaicAttribute);
    mosaic->put_OrderByFieldName(BString(L"OBJECTID"));
    mosaic->put_MaxMosaicImageCount(count);

    auto dataset = MakeObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    // A dataset that does not initialise fails the helper's bind below.
    dataset->Init(QueryTo<IRasterFunction>(mosaic.Get()).Get(), mosaicArguments.Get());
    m_helper->put_SupportBandSelection(VARIANT_TRUE);
    return m_helper->Bind(dataset.Get());
}

// Band i of the output takes the statistics of band i of the first input where it has them.
HRESULT MosaicRastersFunction::CopyStatistics(const FirstInput& first)
{
    ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(first.dataset.Get());
    if (!bands)
        bands = QueryTo<IRasterBandCollection>(first.raster.Get());
    if (!bands)
        return E_INVALIDARG;
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
    ComPtr<IRasterInfo2> output = QueryTo<IRasterInfo2>(info.Get());
    LONG count = 0;
    ThrowIfFailed(bands->get_Count(&count));
    for (LONG i = 0; output && i < count; ++i) {
        ComPtr<IRasterBand> band;
        ComPtr<IRasterStatistics> statistics;
        if (SUCCEEDED(bands->Item(i, band.Put())) && band && SUCCEEDED(band->get_Statistics(statistics.Put())) &&
            statistics)
            output->putref_Statistics(i, statistics.Get());
    }
    return S_OK;
}
