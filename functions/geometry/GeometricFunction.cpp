/*
 * Binding turns an input raster into one that reads through a geodata transformation, by changing
 * properties of the opened raster rather than touching pixels. BindSteps measures the native
 * extent and cell size, settles which transformation applies, feeds a sensor model its elevation
 * inputs, and only then transforms the extent and fixes the grid, because each step uses the
 * result of the one before. The members it fills are what the getters and IsLeaf later read. The
 * arguments class at the end supplies the inputs, with defaults for values not stored, and
 * rebuilds them from JSON.
 */
#include "functions/geometry/GeometricFunction.h"

#include "model/EnvelopeCopy.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterFootprint.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"
#include "runtime/RequireInterface.h"

#include <cmath>

namespace {

// A JSON array member of the transformation (also read under this name as the typed object).
constexpr const wchar_t* c_GeodataTransforms = L"GeodataTransforms";

using Arguments = GeometricFunctionArguments;

constexpr double c_keepCounts = Arguments::c_keepCounts;

// The members JSON gives before the transformation, and after it.
constexpr ArgumentRow c_elevationRows[] = {Arguments::c_zOffset, Arguments::c_zFactor, Arguments::c_constantZ,
                                           Arguments::c_correctGeoid};
constexpr ArgumentRow c_outputRows[] = {Arguments::c_appendGeodataXform, Arguments::c_xCellsize,
                                        Arguments::c_yCellsize, Arguments::c_useDEM};
// Grid counts: a remainder of at least 0.4 of a cell adds a column or row.
constexpr double c_countRounding = 0.6;

// The constructor hands these to InvalidateRasterKeyProperties: they describe cell sizes, which
// binding to another grid can change.
constexpr const wchar_t* c_cellSizeProperties[] = {RasterDB::c_name_LowCellSize, RasterDB::c_name_HighCellSize,
                                                   RasterDB::c_name_MaxCellSize, RasterDB::c_name_MinCellSize};

// An identity is known by the interface it answers, not by its numbers: a general transformation
// that happens to map each point to itself does not count as one here.
bool IsIdentity(IGeodataXform* xform) { return QueryTo<IIdentityXform>(xform).Get() != nullptr; }

// "UseDEM" turns the DEM off only as a boolean false (a variable followed to its value).
bool DemTurnedOff(IUnknown* arguments)
{
    auto base = QueryTo<IRasterFunctionArguments>(arguments);
    Variant stored, value;
    if (!base || base->GetValue(Arguments::c_useDEM.name, &stored) != S_OK ||
        BasicFunction::FollowVariables(stored, &value) != S_OK)
        return false;
    // The type is tested as well as the value, so an integer 0 leaves the DEM on, as does a
    // missing or unreadable member.
    return value.vt == VT_BOOL && value.boolVal == VARIANT_FALSE;
}

// The transformation of the arguments' JSON form; NULL when there is none that reads.
ComPtr<IGeodataXform> TransformationOf(IJSONObject* json)
{
    ComPtr<IJSONArray> array;
    VARIANT_BOOL found = VARIANT_FALSE;
    // An array found here ends the search even if ToGeodataXForm makes nothing of it; only the
    // object form below falls through to the next name.
    if (SUCCEEDED(json->GetArray(Arguments::c_geodataXform.name, array.Put(), &found)) && found && array)
        return ToGeodataXForm(array.Get());
    ComPtr<IJSONObject> object;
    // An object that does not read as a transformation counts as no "GeodataXform" at all, so
    // that "GeodataTransforms" is still read.
    if (SUCCEEDED(json->GetObject(Arguments::c_geodataXform.name, object.Put(), &found)) && found && object)
        if (ComPtr<IGeodataXform> xform = ToGeodataXForm(object.Get()))
            return xform;
    // The second array read starts from an empty pointer, so nothing left by the first one can be
    // taken for its result.
    array.Reset();
    if (SUCCEEDED(json->GetArray(c_GeodataTransforms, array.Put(), &found)) && found && array)
        return ToGeodataXForm(array.Get());
    return nullptr;
}

// The cells of the span, a remainder of c_countRounding making one more. A count that no 32-bit
// integer holds (NaN included) is refused rather than converted, which would give an arbitrary
// count; a count of 0 goes to the raster, which refuses it.
LONG CountOf(double low, double high, double cell)
{
    // The cast below truncates: a span of 105 with cells of 30 gives 3.5 + 0.6 = 4.1, so 4 cells,
    // while a span of 100 gives 3.93, so 3.
    const double exact = (high - low) / cell + c_countRounding;
    // Values between -1 and 0 truncate to 0, hence the lower bound. The upper bound is 2^31, which
    // a double holds exactly, so whatever lies below it truncates to at most 2147483647.
    if (!(exact > -1.0 && exact < 2147483648.0))
        throw E_INVALIDARG;
    return static_cast<LONG>(exact);
}

// An object the next step cannot do without is missing: its debug line and E_POINTER.
HRESULT Missing(REFIID iid)
{
    DebugQueryInterfaceFailed(iid, E_POINTER);
    return E_POINTER;
}

}  // namespace

GeometricFunction::GeometricFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    // A constructor has no result to report a failure with; BindOwn tests the pointer instead and
    // answers E_PENDING.
    CreateObject(CLSID_Pnt, &m_nativeCellSize);
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_cellSizeProperties);
}

HRESULT GeometricFunction::InternalQueryInterface(REFIID iid, void** out)
{
    // ILeafRasterFunction is left out of the Answers list in the class declaration, so this test
    // decides whether it is answered, and the answer can change with the arguments bound.
    if (out && IsEqualGUID(iid, IID_ILeafRasterFunction) && IsLeaf()) {
        *out = static_cast<ILeafRasterFunction*>(this);
        AddRef();
        return S_OK;
    }
    return FunctionClass::InternalQueryInterface(iid, out);
}

bool GeometricFunction::IsLeaf() const
{
    // This asks the arguments' transformation, not m_xform: a sensor model that belongs to the
    // raster itself does not make the function a leaf.
    auto arguments = QueryTo<IGeometricFunctionArguments>(m_arguments.Get());
    ComPtr<IGeodataXform> xform;
    return arguments && SUCCEEDED(arguments->get_GeodataXform(xform.Put())) && QueryTo<ISensorXform>(xform.Get());
}

HRESULT GeometricFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper || !m_nativeCellSize)
        return E_PENDING;
    // The steps below report many failures by throwing an HRESULT, from ThrowIfFailed, CountOf and
    // Combine, so they have to run inside this guard.
    return GuardedCall([&] {
        return BindSteps(QueryOptional<IGeometricFunctionArguments2>(arguments).Get(), arguments);
    });
}

HRESULT GeometricFunction::BindSteps(IGeometricFunctionArguments2* arguments, IUnknown* bound)
{
    ComPtr<IUnknown> value;
    ComPtr<IGeodataXform> given;
    VARIANT_BOOL append = VARIANT_FALSE;
    if (arguments) {
        arguments->get_Raster(value.Put());
        arguments->get_GeodataXform(given.Put());
        arguments->get_AppendGeodataXform(&append);
    }
    ComPtr<IRaster> raster;
    HRESULT hr = BasicFunction::Open(value.Get(), raster.Put());
    // The raster pointer decides, not the code: a success code that comes without a raster still
    // ends as E_INVALIDARG.
    if (!raster)
        return FAILED(hr) ? hr : E_INVALIDARG;

    ComPtr<IRaster2> raster2;
    ComPtr<IRasterProps> props;
    ComPtr<IRasterDataset> dataset;
    ThrowIfFailed(RequireInterface(raster.Get(), &raster2));
    ThrowIfFailed(RequireInterface(raster.Get(), &props));
    // The platform's raster answers no IGeoDataset2: its transformation is read through IRaster2
    // and its native extent from its dataset.
    if (FAILED(raster2->get_RasterDataset(dataset.Put())) || !dataset)
        return Missing(IID_IRasterDataset);
    ComPtr<IGeoDataset2> native;
    ThrowIfFailed(RequireInterface(dataset.Get(), &native));
    ComPtr<IGeodataXform> xform;
    raster2->get_GeodataXform(xform.Put());
    // Emptied before the read, so that a failure does not leave get_NativeExtent answering with
    // the extent of an earlier raster.
    m_nativeExtent.Reset();
    ThrowIfFailed(native->get_NativeExtent(m_nativeExtent.Put()));
    if (!m_nativeExtent)
        return Missing(IID_IEnvelope);
    LONG width = 0, height = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(props->get_Width(&width));
    ThrowIfFailed(props->get_Height(&height));
    ThrowIfFailed(m_nativeExtent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    // The counts must be the raster's original ones, so this comes before put_Width and
    // put_Height: 5000 units over 1000 columns give a cell width of 5.
    ThrowIfFailed(m_nativeCellSize->SetCoords((xMax - xMin) / width, (yMax - yMin) / height));
    // The steps below transform and resize the extent in place; the copy keeps m_nativeExtent in
    // native coordinates.
    const ComPtr<IEnvelope> extent = CopiedEnvelope(m_nativeExtent.Get());

    if (given)
        xform = Combine(xform.Get(), given.Get(), append != VARIANT_FALSE);
    // The elevations go in before TransformEnvelope, since a sensor model's forward result depends
    // on them. The sensor model may be the raster's own as well as one from the arguments.
    if (auto sensor = QueryTo<ISensorXform>(xform.Get()); sensor && arguments)
        if (FAILED(hr = ApplyElevation(sensor.Get(), arguments)))
            return hr;

    double cx = c_keepCounts, cy = c_keepCounts;
    if (arguments) {
        arguments->get_XCellsize(&cx);
        arguments->get_YCellsize(&cy);
    }
    // Both sizes must be zero or more: 10 by -1 keeps the raster's counts, just as two negative
    // sizes do.
    const bool sized = cx >= 0 && cy >= 0;
    if (given || sized) {
        if (!xform)
            return Missing(IID_IGeodataXform);
        ThrowIfFailed(xform->TransformEnvelope(toviTransformForward, extent.Get()));
        if (sized) {
            // One zero is enough to derive both sizes: with 0 by 30 the 30 is overwritten by the
            // raster's mean cell size, which is then carried through the transformation.
            if (cx == 0 || cy == 0) {
                ComPtr<IPnt> cell;
                if (FAILED(ReadMeanCellSize(props.Get(), cell.Put())))
                    return Missing(IID_IPnt);
                ThrowIfFailed(cell->QueryCoords(&cx, &cy));
                ThrowIfFailed(xform->TransformCellsize(toviTransformForward, &cx, &cy, extent.Get()));
            }
            ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
            const LONG columns = CountOf(xMin, xMax, cx), rows = CountOf(yMin, yMax, cy);
            // The upper left corner stays fixed and the other two edges move to whole cells, so
            // cells keep their exact size. With cells of 30, x from 0 to 105 becomes 0 to 120 (4
            // columns) and y from 0 to 100 becomes 10 to 100 (3 rows).
            ThrowIfFailed(extent->PutCoords(xMin, yMax - rows * cy, xMin + columns * cx, yMax));
            ThrowIfFailed(props->put_Width(columns));
            ThrowIfFailed(props->put_Height(rows));
        }
        ThrowIfFailed(raster2->putref_GeodataXform(xform.Get()));
        // When no size was given the counts are untouched, and the transformed extent is spread
        // over the existing columns and rows.
        ThrowIfFailed(props->put_Extent(extent.Get()));
    }

    // Under an identity the helper gets 0 whatever m_resampling holds. Both settings are made
    // before the helper binds.
    m_helper->put_Resampling(IsIdentity(xform.Get()) ? VARIANT_FALSE : m_resampling);
    m_helper->put_SupportBandSelection(VARIANT_TRUE);
    if (FAILED(hr = m_helper->Bind(raster.Get())))
        return hr;
    m_valid = arguments ? 2 : 1;
    // Set only once the helper has bound, so after a failed attempt get_GeodataXform does not
    // answer with a transformation that never took effect.
    m_xform = xform;
    m_arguments = ComPtr<IUnknown>(bound);
    return S_OK;
}

ComPtr<IGeodataXform> GeometricFunction::Combine(IGeodataXform* own, IGeodataXform* given, bool append)
{
    // Without appending, or with nothing of its own to build on, the raster's side adds nothing
    // and the given transformation stands alone.
    if (!append || !own || IsIdentity(own))
        return ComPtr<IGeodataXform>(given);
    if (IsIdentity(given)) {
        ComPtr<ISpatialReference> reference;
        given->get_SpatialReference(reference.Put());
        // Appending an identity moves no point, so only its spatial reference is taken over, set
        // on the raster's own transformation object.
        ThrowIfFailed(own->putref_SpatialReference(reference.Get()));
        return ComPtr<IGeodataXform>(own);
    }
    ComPtr<IGeodataXform> chained(own);
    // An approximation wraps another transformation. The chain is built from the wrapped one and
    // put back inside, so that the approximation covers the whole chain and not just its first
    // part.
    auto approximation = QueryTo<IApproximationXform>(own);
    if (approximation) {
        chained.Reset();
        ThrowIfFailed(approximation->get_GeodataXform(chained.Put()));
        if (!chained)
            throw E_FAIL;
    }
    ComPtr<ICompositeXform> chain;
    ThrowIfFailed(CreateObject(CLSID_CompositeXform, &chain));
    // A copy of a chain: the raster's own one keeps its elements.
    if (auto composite = QueryTo<ICompositeXform>(chained.Get())) {
        LONG count = 0;
        ThrowIfFailed(composite->get_Count(&count));
        // The elements are added one by one to keep the chain flat and in order: A, B with C
        // appended becomes A, B, C rather than a chain nested in a chain.
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IGeodataXform> element;
            ThrowIfFailed(composite->get_Element(i, element.Put()));
            ThrowIfFailed(chain->Add(element.Get()));
        }
    } else {
        ThrowIfFailed(chain->Add(chained.Get()));
    }
    ThrowIfFailed(chain->Add(given));
    auto combined = QueryTo<IGeodataXform>(chain.Get());
    if (!approximation)
        return combined;
    ThrowIfFailed(approximation->putref_GeodataXform(combined.Get()));
    return ComPtr<IGeodataXform>(own);
}

HRESULT GeometricFunction::ApplyElevation(ISensorXform* sensor, IGeometricFunctionArguments2* arguments)
{
    VARIANT_BOOL geoid = VARIANT_FALSE;
    arguments->get_CorrectGeoid(&geoid);
    ThrowIfFailed(sensor->put_CorrectGeoid(geoid));
    // With the DEM turned off its value is not even read, so a DEM that would not open cannot fail
    // the bind.
    if (!DemTurnedOff(arguments)) {
        ComPtr<IUnknown> demValue;
        arguments->get_DEM(demValue.Put());
        ComPtr<IRaster> dem;
        BasicFunction::Open(demValue.Get(), dem.Put());
        // The result of Open is not looked at: a DEM value without a raster is an error, while no
        // value at all means going on without a DEM.
        if (!dem && demValue)
            return E_INVALIDARG;
        if (dem) {
            ComPtr<IRasterDataset> demDataset;
            auto dem2 = QueryTo<IRaster2>(dem.Get());
            if (!dem2 || FAILED(dem2->get_RasterDataset(demDataset.Put())) || !demDataset)
                return E_INVALIDARG;
            if (FAILED(sensor->putref_DEM(demDataset.Get())))
                return E_INVALIDARG;
        }
    }
    double number = 0.0;
    // Only S_OK passes a number on; other codes, S_FALSE included, leave the sensor model's own
    // value. A stored factor of -2 is such a case, because get_ZFactor answers it with
    // E_INVALIDARG.
    if (arguments->get_ZFactor(&number) == S_OK)
        ThrowIfFailed(sensor->put_ZFactor(number));
    if (arguments->get_ZOffset(&number) == S_OK)
        ThrowIfFailed(sensor->put_ZOffset(number));
    if (arguments->get_ConstantZ(&number) == S_OK)
        ThrowIfFailed(sensor->put_ConstantZ(number));
    return S_OK;
}

HRESULT GeometricFunction::ComputeFootprint(LONG index, IGeometry** footprint)
{
    return FootprintOfBoundRaster(index, footprint);
}

HRESULT GeometricFunction::get_GeodataXform(IGeodataXform** xform)
{
    if (!xform)
        return E_POINTER;
    // S_OK does not promise a transformation: m_xform is empty before the first successful Bind,
    // and a raster bound without one leaves it empty too.
    m_xform.CopyTo(xform);
    return S_OK;
}

HRESULT GeometricFunction::get_NativeExtent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    m_nativeExtent.CopyTo(extent);
    return S_OK;
}

HRESULT GeometricFunction::get_NativeCellsize(IPnt** cellSize)
{
    if (!cellSize)
        return E_POINTER;
    // One point object serves every Bind, which rewrites its coordinates; before the first Bind
    // they are not a measured size.
    m_nativeCellSize.CopyTo(cellSize);
    return S_OK;
}

// ---- GeometricFunctionArguments -------------------------------------------------------------------

HRESULT GeometricFunctionArguments::ReadNumber(const ArgumentRow& argument, double* value)
{
    return BasicFunctionArguments::GetValue(argument.name, value, argument.defaultValue);
}

HRESULT GeometricFunctionArguments::ReadFlag(const ArgumentRow& argument, VARIANT_BOOL* value)
{
    // The default is a fixed 0, VARIANT_FALSE, and not the row's defaultValue, so a flag that is
    // not stored reads as off.
    return BasicFunctionArguments::GetValue(argument.name, value, 0);
}

HRESULT GeometricFunctionArguments::get_ConstantZ(double* z) { return ReadNumber(c_constantZ, z); }
HRESULT GeometricFunctionArguments::get_ZFactor(double* factor)
{
    // A negative factor stored past the setter is not handed on: the default and E_INVALIDARG. The
    // setter refuses it because it would turn the elevations upside down and place every pixel of a
    // sensor model at a mirrored height; read back, it would do just that.
    const HRESULT hr = ReadNumber(c_zFactor, factor);
    // The failure test comes first, so the number is looked at only after a read that succeeded.
    // Zero passes as a valid factor.
    if (FAILED(hr) || !(*factor < 0))
        return hr;
    *factor = c_zFactor.defaultValue;
    return E_INVALIDARG;
}
HRESULT GeometricFunctionArguments::get_ZOffset(double* offset) { return ReadNumber(c_zOffset, offset); }
HRESULT GeometricFunctionArguments::get_XCellsize(double* cellX) { return ReadNumber(c_xCellsize, cellX); }
HRESULT GeometricFunctionArguments::get_YCellsize(double* cellY) { return ReadNumber(c_yCellsize, cellY); }
HRESULT GeometricFunctionArguments::get_CorrectGeoid(VARIANT_BOOL* correct)
{
    return ReadFlag(c_correctGeoid, correct);
}

HRESULT GeometricFunctionArguments::get_AppendGeodataXform(VARIANT_BOOL* append)
{
    return ReadFlag(c_appendGeodataXform, append);
}

HRESULT GeometricFunctionArguments::get_GeodataXform(IGeodataXform** xform)
{
    if (!xform)
        return E_POINTER;
    *xform = nullptr;
    ComPtr<IUnknown> stored;
    GetObject(c_geodataXform, stored.Put());
    // Nothing stored is not an error: the caller gets S_FALSE and a null pointer, so testing with
    // SUCCEEDED alone is not enough. A stored object of another kind gives the failure of its
    // QueryInterface.
    if (!stored)
        return S_FALSE;
    return stored->QueryInterface(IID_IGeodataXform, reinterpret_cast<void**>(xform));
}

HRESULT GeometricFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const HRESULT hr = UpdateRasterValue(c_raster.name, json, mapper, 0, 0, 0);
        // Any code but S_OK, S_FALSE included, ends the read here and is returned, before the
        // other members are touched.
        if (hr != S_OK)
            return hr;
        UpdateRasterValue(c_dem.name, json, mapper, 0, 0, 0);
        ReadMembersFromJSONPassingOverFailures(json, mapper, c_elevationRows);
        // Without a readable transformation the setter is not called, so one already stored stays
        // in place.
        if (ComPtr<IGeodataXform> xform = TransformationOf(json))
            putref_GeodataXform(xform.Get());
        ReadMembersFromJSONPassingOverFailures(json, mapper, c_outputRows);
        return S_OK;
    });
}
