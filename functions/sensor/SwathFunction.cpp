#include "functions/sensor/SwathFunction.h"

#include "interfaces/multidimensional.h"
#include "model/EnvelopeCopy.h"
#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/Variant.h"
#include "platform/raster/MultidimensionalReader.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/CreateObject.h"
#include "runtime/NumericConstants.h"
#include "runtime/RequireInterface.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr LONG c_wgs84 = 4326;

constexpr const wchar_t* c_Reopen = L"Reopen";
constexpr const wchar_t* c_VariableName = L"VariableName";
constexpr const wchar_t* c_closedSubdatasetOptions[] = {L"OPEN_SUBDATASETS", L"HDF_AUTO_OPEN_SUBDATASETS",
                                                        L"GRIB_AUTO_OPEN_SUBDATASETS"};

HRESULT Chain(HRESULT hr)
{
    return RasterUtil::ChainError(hr, IID_IRasterFunction, L"");
}

// The metadata item "<variable>#<item>" as stored: E_FAIL without metadata; the property set's
// answer otherwise, value left VT_EMPTY when the item is absent.
HRESULT GetProperty(IPropertySet* metadata, const std::wstring& variable, LPCWSTR item, Variant& value)
{
    value.Clear();
    if (!metadata)
        return E_FAIL;
    const HRESULT hr = metadata->GetProperty((variable + Multidimensional::c_itemSeparator + item).c_str(), &value);
    if (hr != S_OK)
        value.Clear();
    return hr;
}

// The item converted to text, or to a number: the target is assigned only when the item is there
// and converts; the answer is the read's failure, else the conversion's.
HRESULT GetProperty(IPropertySet* metadata, const std::wstring& variable, LPCWSTR item, VARTYPE type, Variant& value)
{
    HRESULT hr = ::GetProperty(metadata, variable, item, value);
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    return VariantChangeType(&value, &value, 0, type);
}

HRESULT GetProperty(IPropertySet* metadata, const std::wstring& variable, LPCWSTR item, std::wstring& text)
{
    Variant value;
    const HRESULT hr = ::GetProperty(metadata, variable, item, VT_BSTR, value);
    if (hr == S_OK)
        text = value.bstrVal ? value.bstrVal : L"";
    return hr;
}

HRESULT GetProperty(IPropertySet* metadata, const std::wstring& variable, LPCWSTR item, double& number)
{
    Variant value;
    const HRESULT hr = ::GetProperty(metadata, variable, item, VT_R8, value);
    if (hr == S_OK)
        number = value.dblVal;
    return hr;
}

// A named value of the arguments that the interface does not expose.
Variant NamedValue(IUnknown* arguments, LPCWSTR name)
{
    Variant value;
    if (auto base = QueryTo<IRasterFunctionArguments>(arguments))
        base->GetValue(name, &value);
    return value;
}

void RasterSize(IRaster* raster, LONG* width, LONG* height)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    ThrowIfFailed(props->get_Width(width));
    ThrowIfFailed(props->get_Height(height));
}

// The whole raster's band 0 as 64-bit floats, NaN where invalid.
HRESULT ReadWhole(IRaster* raster, LONG width, LONG height, std::vector<double>* values)
{
    ComPtr<IPixelBlock> block;
    HRESULT hr = InterpolateFunction::CreatePixelBlock(width, height, 1, &block);
    if (FAILED(hr))
        return hr;
    auto origin = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(origin->SetCoords(0, 0));
    if (FAILED(hr = raster->Read(origin.Get(), block.Get())))
        return hr;
    // Answered, not thrown: the caller reports a block it cannot read as a swath without a grid.
    ComPtr<IPixelBlock3> planes;
    if (FAILED(hr = RequireInterface(block.Get(), &planes)))
        return hr;
    PlaneView plane;
    if (FAILED(hr = GetPlaneView(planes.Get(), 0, &plane)))
        return hr;
    const auto* pixels = static_cast<const double*>(plane.pixels);
    values->resize(plane.PixelCount());
    for (size_t n = 0; n < values->size(); ++n)
        (*values)[n] = plane.mask[n >> 3] & (0x80 >> (n & 7)) ? pixels[n] : NumericConstants::TheNaN;
    return S_OK;
}

// The output lies on the map in its extent's coordinate system, as an identity from native space.
// Define leaves the description's native extent and transform unset, and the function raster
// dataset frames its raster by those: without them the output's extent and cell size are not the
// grid computed here (a swath over latitudes 7.5 to 8 at 0.25 degrees came out in rows of 0.5
// reaching down to -1), so every pixel is gridded at a place it does not stand for.
HRESULT PlaceOnMap(IRasterInfo* output, IEnvelope* extent)
{
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(extent->get_SpatialReference(reference.Put()));
    auto xform = CreateObject<IGeodataXform>(CLSID_IdentityXform);
    ThrowIfFailed(xform->putref_SpatialReference(reference.Get()));
    ThrowIfFailed(output->putref_GeodataXform(xform.Get()));
    ThrowIfFailed(output->putref_NativeSpatialReference(reference.Get()));
    return output->put_NativeExtent(extent);
}

struct Steps {
    double minimum = DBL_MAX;
    double maximum = -DBL_MAX;

    void Add(double a, double b)
    {
        const double step = std::fabs(b - a);
        if (std::isnan(step))
            return;
        minimum = std::min(minimum, step);
        maximum = std::max(maximum, step);
    }
    // The mean of the extremes; 0 without a step.
    double Middle() const { return minimum <= maximum ? (maximum + minimum) / 2 : 0.0; }
};

struct Bounds {
    double xMin = DBL_MAX, yMin = DBL_MAX, xMax = -DBL_MAX, yMax = -DBL_MAX;

    void Add(double x, double y)
    {
        if (!std::isnan(x)) {
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
        }
        if (!std::isnan(y)) {
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    bool Ordered() const { return xMin < xMax && yMin < yMax; }
    // Whether a grid of that cell size over the bounds numbers its columns and rows.
    bool Fit(double cellX, double cellY) const
    {
        constexpr double most = std::numeric_limits<LONG>::max();
        return (xMax - xMin) / cellX < most && (yMax - yMin) / cellY < most;
    }
    // Locations at an infinity, or so far apart that their distance is none.
    bool Unbounded() const
    {
        return (xMin <= xMax && !std::isfinite(xMax - xMin)) || (yMin <= yMax && !std::isfinite(yMax - yMin));
    }
};

}  // namespace

SwathFunction::SwathFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion7, TextsOfRow{}) {}

// ---- Bind -------------------------------------------------------------------------------------------

HRESULT SwathFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<ISwathFunctionArguments>(
        arguments, [&](ISwathFunctionArguments* typed) { return BindSteps(typed, arguments); });
}

HRESULT SwathFunction::BindSteps(ISwathFunctionArguments* arguments, IUnknown* bound)
{
    m_prepared = false;
    // The options hold for the opens of this Bind only: the helper goes when Bind ends. Set for
    // the whole process and never restored, they would change how every later open in the
    // process, of any file, reads its subdatasets.
    ComPtr<IGDALConfigOptionHelper> options;
    if (SUCCEEDED(CreateObject(CLSID_GDALConfigOptionHelper, &options)) && options)
        options->SetConfigOption(L"GEOL_AS_GCPS", L"NONE");
    std::wstring complete;
    HRESULT hr = OpenInput(arguments, bound, options.Get(), &complete);
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterDataset> whole;
    if (FAILED(hr = RasterUtil::OpenRasterDataset(RasterUtil::ExtractFileName(complete).c_str(), whole.Put())))
        return hr;
    auto gdal = QueryTo<IGdalRasterDataset>(whole.Get());
    if (!gdal)
        return Chain(RASTER_E_SWATH_INPUT);
    ComPtr<IPropertySet> metadata;
    gdal->GetMetadata(Multidimensional::c_metadataDomain, metadata.Put());

    const Variant named = NamedValue(bound, c_VariableName);
    const std::wstring variable =
        named.vt == VT_BSTR && named.bstrVal ? named.bstrVal : RasterUtil::GetVariableName(complete);
    // Each Bind reads its own file's scale and offset: another swath's would be wrong here.
    m_scaleFactor = 1.0;
    m_addOffset = 0.0;
    ::GetProperty(metadata.Get(), variable, Multidimensional::c_item_ScaleFactor, m_scaleFactor);
    ::GetProperty(metadata.Get(), variable, Multidimensional::c_item_AddOffset, m_addOffset);
    if (FAILED(hr = OpenLocations(metadata.Get(), variable)))
        return hr;
    ComPtr<IRasterProps> inputProps;
    if (FAILED(hr = RequireInterface(m_input.Get(), &inputProps)))
        return hr;
    rstPixelType inputType = PT_UNKNOWN;
    ThrowIfFailed(inputProps->get_PixelType(&inputType));
    RasterSize(m_input.Get(), &m_inputWidth, &m_inputHeight);
    if (FAILED(hr = CheckShapes()))
        return hr;

    // Spacings the file does not give come from the cell size: none is kept from another swath.
    for (auto [item, field] : {std::pair{Multidimensional::c_item_MinLongitudeSpacing, &m_minLongitudeSpacing},
                               std::pair{Multidimensional::c_item_MinLatitudeSpacing, &m_minLatitudeSpacing},
                               std::pair{Multidimensional::c_item_MaxLongitudeSpacing, &m_maxLongitudeSpacing},
                               std::pair{Multidimensional::c_item_MaxLatitudeSpacing, &m_maxLatitudeSpacing}}) {
        *field = 0.0;
        ::GetProperty(metadata.Get(), variable, item, *field);
    }

    // "missing_value" stands in for an absent "_FillValue" only: a fill value that is no number
    // gives no NoData value.
    Variant fill;
    ::GetProperty(metadata.Get(), variable, Multidimensional::c_item_FillValue, fill);
    if (fill.vt == VT_EMPTY)
        ::GetProperty(metadata.Get(), variable, Multidimensional::c_item_MissingValue, fill);
    const bool hasFill = fill.vt != VT_EMPTY && VariantChangeType(&fill, &fill, 0, VT_R8) == S_OK;
    if (FAILED(hr = LoadLocations(hasFill ? fill.dblVal : -DBL_MAX)))
        return Chain(RASTER_E_EMPTY_EXTENT);
    ComPtr<IRasterInfo> info;
    if (FAILED(hr = DefineGrid(arguments, info.Put())))
        return hr;
    if (hasFill)
        ThrowIfFailed(info->put_NoData(fill));
    // Read grids the one variable into band 0 alone: a new description has no band, so the output
    // would have none, and a caller's of several bands would hand out bands no read ever writes.
    ThrowIfFailed(info->put_BandCount(1));
    // An offset alone also makes the output floating: kept on an integer input's type, offset
    // values would be rounded or clamped to its range, as scaled ones would.
    const rstPixelType type = m_scaleFactor != 1.0 || m_addOffset != 0.0 ? PT_DOUBLE : inputType;
    if (FAILED(hr = Define(info.Get(), nullptr, type)))
        return hr;
    ComPtr<IRasterInfo> output;
    ThrowIfFailed(m_helper->get_RasterInfo(output.Put()));
    output->put_MaximumPyramidLevel(0);
    m_dataExtent.Reset();
    output->get_Extent(m_dataExtent.Put());
    if (m_dataExtent)
        ThrowIfFailed(PlaceOnMap(output.Get(), m_dataExtent.Get()));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    if (!m_dataExtent || FAILED(m_dataExtent->QueryCoords(&xMin, &yMin, &xMax, &yMax)) || !(xMin < xMax) ||
        !(yMin < yMax))
        return Chain(RASTER_E_EMPTY_EXTENT);
    return S_OK;
}

HRESULT SwathFunction::OpenInput(ISwathFunctionArguments* arguments, IUnknown* bound,
                                 IGDALConfigOptionHelper* options, std::wstring* complete)
{
    ComPtr<IUnknown> raster;
    arguments->get_Raster(raster.Put());
    m_input.Reset();
    Open(raster.Get(), m_input.Put());
    if (!m_input)
        return Chain(RASTER_E_SWATH_INPUT);
    toviInterpolateIrregularDataMethod method = toviInterpolateNearest;
    if (SUCCEEDED(arguments->get_InterpolationMethod(&method)))
        m_method = method;
    // Any other method would leave the sums of inverse distance undivided.
    if (m_method < toviInterpolateNearest || m_method > toviInterpolateInverseDistance)
        return Chain(RASTER_E_METHOD_UNSUPPORTED);

    ComPtr<IRaster2> input;
    HRESULT hr = RequireInterface(m_input.Get(), &input);
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterDataset> dataset;
    ThrowIfFailed(input->get_RasterDataset(dataset.Put()));
    ThrowIfMissing(dataset);
    BString name;
    ThrowIfFailed(dataset->get_CompleteName(&name));
    *complete = name.Length() ? static_cast<BSTR>(name) : L"";
    if (options)
        for (LPCWSTR option : c_closedSubdatasetOptions)
            options->SetConfigOption(option, L"NO");
    const Variant reopen = NamedValue(bound, c_Reopen);
    if (reopen.vt == VT_BOOL && reopen.boolVal != VARIANT_TRUE)
        return S_OK;
    // Opened again, so that the variable is read under this Bind's options.
    ComPtr<IWorkspace> workspace;
    const std::wstring file = RasterUtil::ExtractFileName(*complete);
    hr = RasterUtil::OpenRasterWorkspace(FileSystemPath(file.c_str()).GetPath(true), workspace.Put());
    if (FAILED(hr))
        return hr;
    if (auto opened = QueryTo<IRasterWorkspaceImpl>(workspace.Get()))
        opened->UnregisterDataset(name, dataset.Get());
    ComPtr<IRasterDataset> reopened;
    if (FAILED(hr = RasterUtil::OpenRasterDataset(complete->c_str(), reopened.Put())))
        return hr;
    m_input.Reset();
    Open(reopened.Get(), m_input.Put());
    return m_input ? S_OK : Chain(RASTER_E_SWATH_INPUT);
}

HRESULT SwathFunction::OpenLocations(IPropertySet* metadata, const std::wstring& variable)
{
    const std::pair<LPCWSTR, ComPtr<IRaster>*> locations[] = {
        {Multidimensional::c_item_LongitudeSubdataset, &m_longitudeRaster},
        {Multidimensional::c_item_LatitudeSubdataset, &m_latitudeRaster}};
    for (const auto& location : locations) {
        // A location raster this Bind does not find is none: one kept from an earlier Bind would
        // place these samples at another swath's locations.
        location.second->Reset();
        std::wstring name;
        ::GetProperty(metadata, variable, location.first, name);
        ComPtr<IRasterDataset> dataset;
        if (name.empty() || RasterUtil::OpenRasterDataset(name.c_str(), dataset.Put()) != S_OK)
            continue;
        // A name may open as a dataset that makes no rasters (a whole file named like a
        // variable): asked for one regardless, it crashed the process.
        ComPtr<IRasterDataset2> full;
        if (const HRESULT hr = RequireInterface(dataset.Get(), &full); FAILED(hr))
            return hr;
        ThrowIfFailed(full->CreateFullRaster(location.second->Put()));
    }
    if (!m_longitudeRaster || !m_latitudeRaster)
        return Chain(RASTER_E_LOCATION_RASTERS);
    return S_OK;
}

// A geographic system told the swath's extent takes its longitudes (past 180 degrees, say) into
// its horizon; the extent is then placed in it.
HRESULT SwathFunction::HintExtent(IEnvelope* extent, ISpatialReference* reference)
{
    ComPtr<IGeographicCoordinateSystem2> geographic;
    ComPtr<IGeometry3> bounded;
    ThrowIfFailed(RequireInterface(reference, &geographic));
    ThrowIfFailed(RequireInterface(extent, &bounded));
    WKSEnvelope coords{};
    ThrowIfFailed(bounded->QueryWKSCoords(&coords));
    ThrowIfFailed(geographic->SetExtentHint(&coords));
    return extent->putref_SpatialReference(reference);
}

HRESULT SwathFunction::CheckShapes()
{
    LONG lw = 0, lh = 0, aw = 0, ah = 0;
    RasterSize(m_longitudeRaster.Get(), &lw, &lh);
    RasterSize(m_latitudeRaster.Get(), &aw, &ah);
    const LONG w = m_inputWidth, h = m_inputHeight;
    const bool twoDimensional = lw == w && lh == h && aw == w && ah == h;
    // A swath of one row with a row of longitudes and one latitude fits both layouts' longitude
    // shape; its latitude fits only the one-dimensional layout, which places every sample, so it
    // is read so rather than refused as a two-dimensional swath of the wrong shape.
    // Worked out on every Bind, never kept: a layout kept from an earlier Bind would read a
    // two-dimensional swath's locations as one row each and grid it wrongly. A longitude row
    // longer than the input gives its first W values; one shorter would leave pixels without a
    // place. A row of longitudes beside latitudes of the swath's own shape is refused: read as
    // one-dimensional, the latitudes of the rows would be taken from the first row of that grid,
    // latitudes of its columns.
    m_oneDimensional = !twoDimensional && lw >= w && lh == 1 && aw == h && ah == 1;
    if (!twoDimensional && !m_oneDimensional)
        return Chain(RASTER_E_LOCATION_RASTERS);
    // The location rasters may be a caller's own: one without properties cannot be read in doubles.
    for (IRaster* location : {m_longitudeRaster.Get(), m_latitudeRaster.Get()}) {
        ComPtr<IRasterProps> props;
        if (const HRESULT hr = RequireInterface(location, &props); FAILED(hr))
            return hr;
        props->put_PixelType(PT_DOUBLE);
    }
    return S_OK;
}

// Read on every Bind, also where an earlier Bind of the same swath read the locations already:
// skipping them would leave this Bind no bounds of its own, so that it failed or gridded on none.
HRESULT SwathFunction::LoadLocations(double noData)
{
    m_samples.Clear();
    m_points.clear();
    m_index.Clear();
    const LONG w = m_inputWidth, h = m_inputHeight;
    std::vector<double> longitudes, latitudes;
    HRESULT hr = ReadWhole(m_input.Get(), w, h, &m_samples.value);
    if (SUCCEEDED(hr))
        hr = ReadWhole(m_longitudeRaster.Get(), w, m_oneDimensional ? 1 : h, &longitudes);
    if (SUCCEEDED(hr))
        hr = ReadWhole(m_latitudeRaster.Get(), m_oneDimensional ? h : w, m_oneDimensional ? 1 : h, &latitudes);
    if (FAILED(hr))
        return hr;
    m_samples.width = w;
    m_samples.height = h;
    // Scaled for bilinear as well: its output in stored units would sit in an output described
    // (pixel type, NoData) for scaled values.
    for (double& v : m_samples.value)
        v = v * m_scaleFactor + m_addOffset;
    // A location its mask marks invalid stays NaN in this layout too, out of steps and extent: its
    // fill value taken as a coordinate would stretch the extent and the spacing to it.
    if (m_oneDimensional) {
        m_samples.x.resize(m_samples.Count());
        m_samples.y.resize(m_samples.Count());
        for (size_t r = 0; r < static_cast<size_t>(h); ++r)
            for (size_t c = 0; c < static_cast<size_t>(w); ++c) {
                m_samples.x[r * w + c] = longitudes[c];
                m_samples.y[r * w + c] = latitudes[r];
            }
        return S_OK;
    }
    // The NoData value marks locations without a place too.
    for (auto* locations : {&longitudes, &latitudes})
        std::replace(locations->begin(), locations->end(), noData, NumericConstants::TheNaN);
    m_samples.x = std::move(longitudes);
    m_samples.y = std::move(latitudes);
    return S_OK;
}

void SwathFunction::ComputeCellSizeExtent(double* sx, double* sy) const
{
    const size_t w = static_cast<size_t>(m_samples.width), h = static_cast<size_t>(m_samples.height);
    const double* x = m_samples.x.data();
    const double* y = m_samples.y.data();
    // Longitude steps along rows, latitude steps along columns. Latitude steps taken along rows
    // would refuse every grid whose rows keep one latitude (no step: no cell size), and would give
    // a tilted swath a cell size as small as its slight latitude change across a row, so an output
    // grid of many times the pixels the samples fill. A step counts from a sample with a place (both
    // coordinates valid), and only to a neighbour whose own coordinate is valid too: a value its
    // mask marks invalid is no location, and a step to it would be garbage.
    const auto placed = [&](size_t i) { return !std::isnan(x[i]) && !std::isnan(y[i]); };
    Steps across, down;
    for (size_t r = 0; r < h; ++r)
        for (size_t c = 0; c + 1 < w; ++c)
            if (placed(r * w + c))
                across.Add(x[r * w + c], x[r * w + c + 1]);
    for (size_t r = 0; r + 1 < h; ++r)
        for (size_t c = 0; c < w; ++c)
            if (placed(r * w + c))
                down.Add(y[r * w + c], y[(r + 1) * w + c]);
    *sx = across.Middle();
    *sy = down.Middle();
}

void SwathFunction::ComputeSpacing1D(double* sx, double* sy)
{
    const size_t w = static_cast<size_t>(m_samples.width), h = static_cast<size_t>(m_samples.height);
    Steps across, down;
    for (size_t c = 0; c + 1 < w; ++c)
        across.Add(m_samples.x[c], m_samples.x[c + 1]);
    for (size_t r = 0; r + 1 < h; ++r)
        down.Add(m_samples.y[r * w], m_samples.y[(r + 1) * w]);
    m_minLongitudeSpacing = across.minimum;
    m_maxLongitudeSpacing = across.maximum;
    m_minLatitudeSpacing = down.minimum;
    m_maxLatitudeSpacing = down.maximum;
    *sx = across.minimum;
    *sy = down.minimum;
}

HRESULT SwathFunction::DefineGrid(ISwathFunctionArguments* arguments, IRasterInfo** info)
{
    double sx = 0, sy = 0;
    if (m_oneDimensional)
        ComputeSpacing1D(&sx, &sy);
    else
        ComputeCellSizeExtent(&sx, &sy);
    Bounds bounds;
    for (size_t i = 0; i < m_samples.Count(); ++i)
        bounds.Add(m_samples.x[i], m_samples.y[i]);
    const double s = std::min(sx, sy);
    for (double* spacing : {&m_minLongitudeSpacing, &m_minLatitudeSpacing, &m_maxLongitudeSpacing,
                            &m_maxLatitudeSpacing})
        if (!(*spacing > 0))
            *spacing = s;
    // Each Bind places its own swath: a radius kept from an earlier one would be another's.
    m_radius = 0.0;
    m_radius = ComputeRadius(m_maxLongitudeSpacing, m_maxLatitudeSpacing);

    ComPtr<IRasterInfo> described;
    arguments->get_RasterInfo(described.Put());
    if (!described)
        ThrowIfFailed(CreateObject(CLSID_RasterInfo, &described));
    double cellX = s, cellY = s;
    ComPtr<IPnt> cell;
    described->get_CellSize(cell.Put());
    if (cell) {
        double x = 0, y = 0;
        ThrowIfFailed(cell->QueryCoords(&x, &y));
        if (x > 0 && y > 0) {
            cellX = x;
            cellY = y;
        }
    } else {
        ThrowIfFailed(CreateObject(CLSID_Pnt, &cell));
    }
    if (!(cellX > 0 && std::isfinite(cellX)) || !(cellY > 0 && std::isfinite(cellY)))
        return Chain(RASTER_E_CELL_SIZE_NOT_POSITIVE);
    // No grid holds such locations, whatever extent is asked for.
    if (bounds.Unbounded())
        return Chain(RASTER_E_EMPTY_EXTENT);
    ThrowIfFailed(cell->SetCoords(cellX, cellY));
    ThrowIfFailed(described->put_CellSize(cell.Get()));

    ComPtr<IEnvelope> extent;
    described->get_Extent(extent.Put());
    // An empty extent asks for none: every new description holds one, so that keeping it would
    // refuse every swath whose caller gives no extent of its own.
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!extent || FAILED(extent->get_IsEmpty(&empty)) || empty) {
        if (!bounds.Ordered() || !bounds.Fit(cellX, cellY))
            return Chain(RASTER_E_EMPTY_EXTENT);
        ComPtr<ISpatialReferenceFactory> factory;
        ThrowIfFailed(CreateObject(CLSID_SpatialReferenceEnvironment, &factory));
        ComPtr<IGeographicCoordinateSystem> wgs84;
        ThrowIfFailed(factory->CreateGeographicCoordinateSystem(c_wgs84, wgs84.Put()));
        ThrowIfFailed(CreateObject(CLSID_Envelope, &extent));
        ThrowIfFailed(extent->PutCoords(bounds.xMin, bounds.yMin, bounds.xMax, bounds.yMax));
        ThrowIfFailed(HintExtent(extent.Get(), QueryTo<ISpatialReference>(wgs84.Get()).Get()));
        ThrowIfFailed(described->put_Extent(extent.Get()));
    } else {
        ComPtr<ISpatialReference> own;
        ThrowIfFailed(extent->get_SpatialReference(own.Put()));
        if (QueryTo<IGeographicCoordinateSystem2>(own.Get()))
            ThrowIfFailed(HintExtent(extent.Get(), own.Get()));
    }
    *info = described.Detach();
    return S_OK;
}

// ---- Read ---------------------------------------------------------------------------------------------

HRESULT SwathFunction::Update()
{
    m_input.Reset();
    m_longitudeRaster.Reset();
    m_latitudeRaster.Reset();
    m_samples.Clear();
    m_points.clear();
    m_index.Clear();
    m_prepared = false;
    Clear();
    return BasicFunction::Update();
}

HRESULT SwathFunction::Prepare(double cellX, double cellY)
{
    if (m_prepared)
        return S_OK;
    const double radius = ComputeRadius(cellX, cellY);
    const SwathSamples& s = m_samples;
    if (m_method == toviInterpolateBilinear) {
        const size_t w = static_cast<size_t>(s.width);
        m_quadReach = 0.0;
        // A quad is keyed by the centre of its corners' box, at its bottom-right sample.
        m_index.Build(s.Count(), radius, [&](size_t i) {
            if (i % w == 0 || i < w)
                return std::pair{NumericConstants::TheNaN, NumericConstants::TheNaN};
            const size_t corners[] = {i - w - 1, i - w, i - 1, i};
            double x0 = DBL_MAX, x1 = -DBL_MAX, y0 = DBL_MAX, y1 = -DBL_MAX;
            for (size_t k : corners) {
                x0 = std::min(x0, s.x[k]);
                x1 = std::max(x1, s.x[k]);
                y0 = std::min(y0, s.y[k]);
                y1 = std::max(y1, s.y[k]);
            }
            if (std::isnan(x0 + x1 + y0 + y1))
                return std::pair{NumericConstants::TheNaN, NumericConstants::TheNaN};
            m_quadReach = std::max({m_quadReach, (x1 - x0) / 2, (y1 - y0) / 2});
            return std::pair{(x0 + x1) / 2, (y0 + y1) / 2};
        });
        m_prepared = true;
        return S_OK;
    }
    m_points.clear();
    m_points.reserve(s.Count());
    // A sample whose location its mask marks invalid has no place (NaN, as in LoadLocations): taken
    // as a point it would carry a value to the fill value's coordinates.
    for (size_t i = 0; i < s.Count(); ++i)
        if (!std::isnan(s.value[i]) && !std::isnan(s.x[i]) && !std::isnan(s.y[i]))
            m_points.push_back(WKSPointZ{s.x[i], s.y[i], s.value[i]});
    m_samples.Clear();
    if (m_method == toviInterpolateNaturalNeighbor || m_method == toviInterpolateLinear) {
        // One surface over the whole output, so that no block depends on which came first.
        const ComPtr<IEnvelope> region = CopiedEnvelope(m_dataExtent.Get());
        ThrowIfFailed(region->Expand(radius, radius, VARIANT_FALSE));
        CreateTIN(region.Get(), std::move(m_points));
        m_points.clear();
        m_preparedArea = QueryTo<IGeometry>(m_dataExtent.Get());
    } else {
        m_index.Build(m_points.size(), radius, [&](size_t i) { return std::pair{m_points[i].X, m_points[i].Y}; });
    }
    m_prepared = true;
    return S_OK;
}

HRESULT SwathFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const bool bound = m_valid && m_input != nullptr && m_dataExtent != nullptr;
    return GuardedRead(topLeft, raster, block, bound, {.needsRaster = true}, [&]() -> HRESULT {
        LONG width = 0, height = 0;
        ThrowIfFailed(block->get_Width(&width));
        ThrowIfFailed(block->get_Height(&height));
        RasterGrid frame;
        ThrowIfFailed(ReadBlockGrid(raster, topLeft, width, height, &frame));
        ThrowIfFailed(Prepare(frame.cellX, frame.cellY));

        rstPixelType type = PT_UNKNOWN;
        block->get_PixelType(0, &type);
        const bool triangulated = m_method == toviInterpolateNaturalNeighbor || m_method == toviInterpolateLinear;
        ComPtr<IPixelBlock> work;
        if (triangulated && type == PT_DOUBLE)
            work = ComPtr<IPixelBlock>(block);
        else
            ThrowIfFailed(CreatePixelBlock(frame.width, frame.height, triangulated ? 1 : 2, &work));
        ThrowIfFailed(Interpolate(frame, work.Get()));
        return Convert(work.Get(), block);
    });
}

HRESULT SwathFunction::Interpolate(const RasterGrid& frame, IPixelBlock* work) const
{
    ComPtr<IPixelBlock3> planes;
    ThrowIfFailed(RequireInterface(work, &planes));
    PlaneView values;
    ThrowIfFailed(GetPlaneView(planes.Get(), 0, &values));
    std::memset(values.mask, 0, values.MaskBytes());
    auto* out = static_cast<double*>(values.pixels);
    if (m_method == toviInterpolateNaturalNeighbor || m_method == toviInterpolateLinear) {
        ComPtr<ISurfaceInternal> natural;
        if (const HRESULT hr = NaturalNeighborQueries(&natural); FAILED(hr))
            return hr;
        for (LONG r = 0; r < frame.height; ++r)
            SampleSurface(natural.Get(), frame.extent.XMin, frame.extent.YMax, frame.cellX, frame.cellY, r, values);
        return S_OK;
    }
    std::vector<uint32_t> candidates;
    if (m_method == toviInterpolateBilinear) {
        m_index.Query(frame.extent.XMin - m_quadReach, frame.extent.YMin - m_quadReach,
                      frame.extent.XMax + m_quadReach, frame.extent.YMax + m_quadReach, &candidates);
        InterpolateBilinear(m_samples, candidates, frame, out, values.mask);
        return S_OK;
    }
    const double radius = ComputeRadius(frame.cellX, frame.cellY);
    // A point reaches pixels up to its radius plus the rounding of its window.
    const double reach = radius + std::max(frame.cellX, frame.cellY);
    m_index.Query(frame.extent.XMin - reach, frame.extent.YMin - reach, frame.extent.XMax + reach,
                  frame.extent.YMax + reach, &candidates);
    PlaneView second;
    ThrowIfFailed(GetPlaneView(planes.Get(), 1, &second));
    const ScatterPlanes target{out, static_cast<double*>(second.pixels), values.mask, frame.extent.XMin, frame.extent.YMax,
                               frame.cellX, frame.cellY, frame.width, frame.height};
    const bool nearest = m_method == toviInterpolateNearest;
    for (uint32_t i : candidates)
        ScatterPoint(m_points[i], radius, nearest, target);
    return S_OK;
}
