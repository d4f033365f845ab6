/*
 * Turns the points of a feature class into blocks of raster pixels, either by sampling a
 * triangulated surface or by spreading each point over nearby pixels. Binding fixes the method,
 * value source, radius and filters that reads depend on. A read places its block on the raster's
 * grid, prepares a surface if the method needs one, fills a 64-bit float work block and converts
 * it to the caller's type. The surface and scatter paths take their points from the same query.
 * The surface's source text is the state that matters: while it says "P" a read may build or
 * rebuild, and a path or an empty text settles the surface until the next update.
 */
#include "functions/geometry/InterpolateIrregularDataFunction.h"

#include "model/EnvelopeCopy.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/Tin.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterGrid.h"
#include "platform/raster/RasterStatusHelper.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <thread>

namespace {

// Passed to GuardedRead together with the test for a bound feature class, so a read without one,
// as after Update, ends in E_INVALIDARG.
constexpr ReadStart c_readStart{.needsRaster = true, .unbound = E_INVALIDARG};

constexpr const wchar_t* c_id = L"id";
constexpr const wchar_t* c_source = L"InterpolateIrregularDataFunction.Bind";

// State text of m_surfaceSource, compared by IsPreparing; a stored path or an empty text replaces
// it once a whole surface is settled.
constexpr const wchar_t* c_preparing = L"P";
constexpr LONG c_intersects = 1;
// The second attempt serves a process that lost the claim: after waiting it opens what the winner
// stored.
constexpr int c_openAttempts = 2;
// Features or points between two questions whether the read was cancelled.
constexpr size_t c_cancelInterval = 500;
// Points handed to a surface at a time.
constexpr size_t c_pointBatch = 1 << 16;

// Takes "P" or "p" alone. An empty text, which marks a finished surface held in memory only, must
// not match.
bool IsPreparing(const std::wstring& source)
{
    return source.size() == 1 && std::towupper(source[0]) == L'P';
}

HRESULT Chain(HRESULT hr, const wchar_t* detail = L"")
{
    return RasterUtil::ChainError(hr, IID_IRasterFunction, c_source, detail);
}

// A named value of arguments converted to type; S_FALSE when there is none.
HRESULT NamedValue(IUnknown* arguments, LPCWSTR name, VARTYPE type, VARIANT* value)
{
    auto base = QueryTo<IRasterFunctionArguments>(arguments);
    Variant stored;
    // Any answer but S_OK counts as absent, as does a stored VT_EMPTY. S_FALSE is a success code,
    // so callers must compare with S_OK before they read value.
    if (!base || base->GetValue(name, &stored) != S_OK || stored.vt == VT_EMPTY)
        return S_FALSE;
    // A text "12" asked for as VT_R8 comes out as 12.0; a text that is no number returns the
    // conversion's failure, which ends the bind.
    return VariantChangeType(value, &stored, 0, type);
}

// The grid of the block of width x height cells at topLeft (column, row), from the extent and cell
// size the raster's implementation answers: the failure of the first that fails, E_FAIL for one
// answered as nothing.
HRESULT BlockGridOf(IRasterImpl* raster, IPnt* topLeft, LONG width, LONG height, RasterGrid* grid)
{
    ComPtr<IEnvelope> extent;
    ComPtr<IPnt> cell;
    RasterGrid whole;
    double column = 0.0, row = 0.0;
    HRESULT hr = raster->get_Extent(extent.Put());
    if (SUCCEEDED(hr))
        hr = raster->get_CellSize(cell.Put());
    // A success that hands back nothing is turned into a failure here, since both pointers are
    // dereferenced next.
    if (SUCCEEDED(hr) && (!extent || !cell))
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = extent->QueryCoords(&whole.extent.XMin, &whole.extent.YMin, &whole.extent.XMax, &whole.extent.YMax);
    if (SUCCEEDED(hr))
        hr = cell->QueryCoords(&whole.cellX, &whole.cellY);
    if (SUCCEEDED(hr))
        hr = topLeft->QueryCoords(&column, &row);
    // The caller's grid is written only when every query succeeded.
    if (SUCCEEDED(hr))
        *grid = whole.Block(column, row, width, height);
    return hr;
}

// Waits for the lock file to go: S_OK once it is gone, RASTER_E_READ_CANCELLED when the read is
// cancelled meanwhile, E_FAIL when it stays through every poll.
HRESULT Wait(const std::wstring& lockPath, const RasterStatusHelper& status)
{
    // Copied once, so a change of the setting affects later waits, not this one. With the defaults
    // 9,000 polls of 400 ms add up to 3,600 seconds, one hour.
    const SurfaceLockPolling polling = SurfaceLockPollingInForce();
    for (LONG i = 0; i < polling.count; ++i) {
        // Sleeps before it looks, so even a lock released at once costs one interval.
        std::this_thread::sleep_for(polling.interval);
        // Tested ahead of the cancel: when both hold, the caller gets S_OK and goes on.
        if (!CacheUtil::TileTable::LockExists(lockPath))
            return S_OK;
        if (status.IsCancelled())
            return RASTER_E_READ_CANCELLED;
    }
    return E_FAIL;
}

}  // namespace

// One instance for the process, made at the first call. It is returned by reference so that a
// caller can change how long later waits last.
SurfaceLockPolling& SurfaceLockPollingInForce()
{
    static SurfaceLockPolling polling;
    return polling;
}

// Built for document version 6, the first its save table writes it into: a class that Save puts
// into a version-6 document must not tell that document it cannot hold it, and its XML carries
// the version-6 namespace that stored documents were written with. The arguments alike.
InterpolateIrregularDataFunction::InterpolateIrregularDataFunction(IUnknown* outer)
    : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
}

HRESULT InterpolateIrregularDataFunction::BindOwn(IUnknown* arguments)
{
    // Needs the helper, because BindSteps defines the output through it and reads the raster info
    // back.
    if (!m_helper)
        return E_PENDING;
    auto typed = QueryArguments<IInterpolateIrregularDataFunctionArguments>(arguments);
    if (!typed)
        return E_INVALIDARG;
    // BindSteps throws through ThrowIfFailed, hence the guard. It gets the same object twice:
    // typed for the getters, and plain for the values that are read by name alone.
    return GuardedCall([&] { return BindSteps(typed.Get(), arguments); });
}

HRESULT InterpolateIrregularDataFunction::BindSteps(IInterpolateIrregularDataFunctionArguments* arguments,
                                                    IUnknown* bound)
{
    ComPtr<IUnknown> points;
    arguments->get_PointFeatureClass(points.Put());
    // One test covers two cases: no table among the arguments, and a table that is not a
    // geodataset.
    auto geoDataset = QueryTo<IGeoDataset>(points.Get());
    if (!geoDataset)
        return Chain(RASTER_E_NO_POINT_DATA);
    ComPtr<IRasterInfo> info;
    arguments->get_RasterInfo(info.Put());
    // Has to come before the helper is asked for its raster info, which is the output defined
    // here.
    HRESULT hr = Define(info.Get(), geoDataset.Get(), PT_DOUBLE);
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterInfo> output;
    ThrowIfFailed(m_helper->get_RasterInfo(output.Put()));
    output->put_MaximumPyramidLevel(0);

    toviInterpolateIrregularDataMethod method = toviInterpolateNaturalNeighbor;
    if (FAILED(hr = arguments->get_InterpolationMethod(&method)))
        return hr;
    m_method = method;
    // Bilinear lies inside the range from Nearest to InverseDistance, so the range test alone
    // would let it through: 0, 2, 3 and 4 pass, while -1, 1 and 5 are refused.
    if (m_method == toviInterpolateBilinear || m_method < toviInterpolateNearest ||
        m_method > toviInterpolateInverseDistance)
        return Chain(RASTER_E_METHOD_UNSUPPORTED);

    // A geodataset that is no feature class leaves this null and the bind still succeeds; it is
    // the read that then answers E_INVALIDARG.
    m_featureClass = QueryTo<IFeatureClass>(points.Get());
    if (m_featureClass) {
        toviGeometryType shape = toviGeometryNull;
        m_featureClass->get_ShapeType(&shape);
        // Polylines qualify because QueryPoints takes each vertex as a point of its own.
        if (shape != toviGeometryPoint && shape != toviGeometryMultipoint && shape != toviGeometryPolyline)
            return Chain(RASTER_E_SHAPE_TYPE_UNSUPPORTED);
        BString field;
        arguments->get_ValueField(&field);
        m_valueFieldName = field.Length() ? static_cast<BSTR>(field) : L"";
        // Reset first: the result of FindField is not looked at, and an index left from an earlier
        // bind would point at another field.
        m_valueFieldIndex = -1;
        if (!m_valueFieldName.empty())
            m_featureClass->FindField(m_valueFieldName.c_str(), &m_valueFieldIndex);
        VARIANT_BOOL hasZ = VARIANT_FALSE;
        // A named field that is not found is no error while the shapes carry Z, which then
        // supplies the values. Only the lack of both fails.
        if (m_valueFieldIndex < 0 && (FAILED(m_featureClass->get_HasZ(&hasZ)) || !hasZ))
            return Chain(RASTER_E_NO_VALUE_FIELD, m_valueFieldName.c_str());
        m_dataExtent.Reset();
        // Kept in the data's own spatial reference; Prepare projects a copy of it for a surface
        // over all points.
        ThrowIfFailed(geoDataset->get_Extent(m_dataExtent.Put()));
    }

    arguments->get_Radius(&m_radius);
    Variant memoization;
    // A positive radius sets the property to 0 whatever the arguments say; otherwise their value
    // is passed on, and nothing is defined when they hold none.
    if (m_radius > 0)
        DefineRasterKeyProperty(RasterDB::c_name_Memoization, Variant(0, VT_I4));
    else if (auto base = QueryTo<IRasterFunctionArguments>(bound);
             base && base->GetValue(RasterDB::c_name_Memoization, &memoization) == S_OK && memoization.vt != VT_EMPTY)
        DefineRasterKeyProperty(RasterDB::c_name_Memoization, memoization);
    if (FAILED(hr = ReadNameValues(bound)))
        return hr;
    // Prepare reads "id" from this object at read time, so the path is the one the arguments hold
    // then, not the one they held at the bind.
    m_arguments = ComPtr<IUnknown>(bound);
    m_valid = 0;
    return S_OK;
}

// An absent name leaves its member as it stands, which on a new object means no where clause and
// the full range of a double.
HRESULT InterpolateIrregularDataFunction::ReadNameValues(IUnknown* arguments)
{
    Variant where, minimum, maximum;
    HRESULT hr = NamedValue(arguments, InterpolateIrregularDataFunctionArguments::c_where.name, VT_BSTR, &where);
    if (FAILED(hr))
        return hr;
    // A null BSTR stands for an empty text and may not be assigned to a wstring as it is.
    if (hr == S_OK)
        m_whereClause = where.bstrVal ? where.bstrVal : L"";
    if (FAILED(hr = NamedValue(arguments, InterpolateIrregularDataFunctionArguments::c_minimumZ.name, VT_R8, &minimum)))
        return hr;
    if (hr == S_OK)
        m_minimumZ = minimum.dblVal;
    if (FAILED(hr = NamedValue(arguments, InterpolateIrregularDataFunctionArguments::c_maximumZ.name, VT_R8, &maximum)))
        return hr;
    if (hr == S_OK)
        m_maximumZ = maximum.dblVal;
    return S_OK;
}

HRESULT InterpolateIrregularDataFunction::Update()
{
    // Surface, prepared area and feature class go before the base's update runs, and the source
    // returns to "P" so that the next read prepares anew.
    Clear();
    m_featureClass.Reset();
    m_surfaceSource = c_preparing;
    return BasicFunction::Update();
}

HRESULT InterpolateIrregularDataFunction::CachePath(IUnknown* arguments, std::wstring* path)
{
    Variant text;
    const HRESULT hr = NamedValue(arguments, c_id, VT_BSTR, &text);
    // Assigned on every route, so path never keeps an old text. A missing "id" gives an empty path
    // and S_OK, which callers take as a surface that is not shared.
    path->assign(hr == S_OK && text.bstrVal ? text.bstrVal : L"");
    return FAILED(hr) ? hr : S_OK;
}

HRESULT InterpolateIrregularDataFunction::ClearCache(IUnknown* arguments)
{
    // With a positive radius Prepare never takes a path, so this function has stored nothing.
    if (m_radius > 0 || !arguments)
        return S_OK;
    std::wstring path;
    if (const HRESULT hr = CachePath(arguments, &path); FAILED(hr))
        return hr;
    if (path.empty())
        return S_OK;
    // Clearing is best effort, as the folder's removal: a cache left behind is overwritten by the
    // next build.
    if (auto dataset = QueryTo<IDataset>(m_surface.Get())) {
        dataset->Delete();
        return S_OK;
    }
    // Only a folder that holds a stored surface: "id" is any text a template carries, and one
    // naming another folder would have that folder deleted whole, with whatever it holds.
    if (IsStoredSurface(path)) {
        // The error_code overload reports a failure in ignored instead of throwing a
        // filesystem_error.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path), ignored);
    }
    return S_OK;
}

// ---- The point query ------------------------------------------------------------------------------

HRESULT InterpolateIrregularDataFunction::QueryPoints(IEnvelope* window, PointQuery query,
                                                      const RasterStatusHelper& status,
                                                      const std::function<void(const WKSPointZ&)>& accept) const
{
    if (!m_featureClass)
        return E_INVALIDARG;
    ComPtr<ISpatialReference> reference;
    window->get_SpatialReference(reference.Put());
    // The filter takes a geometry, so the window becomes a rectangular polygon in the window's
    // spatial reference.
    ComPtr<ISegmentCollection> rectangle;
    ThrowIfFailed(CreateObject(CLSID_Polygon, &rectangle));
    ThrowIfFailed(rectangle->SetRectangle(window));
    ComPtr<IGeometry> area;
    ThrowIfFailed(RequireInterface(rectangle.Get(), &area));
    ThrowIfFailed(area->putref_SpatialReference(reference.Get()));
    ComPtr<ISpatialFilter> filter;
    ThrowIfFailed(CreateObject(CLSID_SpatialFilter, &filter));
    BString shapeField, oidField;
    m_featureClass->get_ShapeFieldName(&shapeField);
    m_featureClass->get_OIDFieldName(&oidField);
    // Limits the read to the columns used below, such as "OBJECTID,SHAPE,ELEV". The value field
    // joins only if it was found, since get_Value is called under the same condition.
    std::wstring subFields = std::wstring(oidField) + L"," + std::wstring(shapeField);
    if (m_valueFieldIndex >= 0)
        subFields += L"," + m_valueFieldName;
    ThrowIfFailed(filter->put_SpatialRel(c_intersects));
    // Coordinates come back in the window's reference, the frame in which the pixels are computed.
    ThrowIfFailed(filter->putref_OutputSpatialReference(shapeField, reference.Get()));
    ThrowIfFailed(filter->put_SubFields(BString(subFields.c_str())));
    ThrowIfFailed(filter->putref_Geometry(area.Get()));
    if (query == PointQuery::Surface && !m_whereClause.empty())
        ThrowIfFailed(filter->put_WhereClause(BString(m_whereClause.c_str())));
    ComPtr<IFeatureCursor> cursor;
    // VARIANT_TRUE asks for a recycling cursor, which may reuse one feature object for every row.
    // Nothing of a feature may be kept past its turn, so vertices are copied out.
    HRESULT hr = m_featureClass->Search(filter.Get(), VARIANT_TRUE, cursor.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IFeature> feature;
    std::vector<WKSPointZ> vertices;
    size_t accepted = 0;
    // The question comes with a feature in hand: asked once more past the last, it turned a read
    // of a window without features into a cancelled one.
    for (size_t features = 0; cursor->NextFeature(feature.Put()) == S_OK && feature; ++features) {
        // Scatter asks before features 0, 500, 1000 and so on. A surface goes by accepted points:
        // it asks before each feature while none is accepted, and a multipoint that takes the
        // count from 480 to 530 skips the question at 500.
        const size_t paced = query == PointQuery::Surface ? accepted : features;
        if (paced % c_cancelInterval == 0 && status.IsCancelled())
            return RASTER_E_READ_CANCELLED;
        LONG count = 0;
        feature->get_PointCount(&count);
        if (count <= 0)
            continue;
        // Kept outside the loop so that its memory is reused from feature to feature.
        vertices.resize(static_cast<size_t>(count));
        ThrowIfFailed(feature->QueryPointsZ(count, vertices.data()));
        Variant value, number;
        if (m_valueFieldIndex >= 0)
            feature->get_Value(m_valueFieldIndex, &value);
        const bool numeric = value.IsNumeric();
        if (numeric && FAILED(hr = VariantChangeType(&number, &value, 0, VT_R8)))
            return hr;
        for (WKSPointZ p : vertices) {
            // A numeric field value overrides the Z of all the feature's vertices; with a value
            // that is not numeric, such as Null, each vertex keeps its own Z.
            if (numeric)
                p.Z = number.dblVal;
            // Both bounds are inclusive: with 10 and 50, the values 10 and 50 pass and 50.1 does
            // not. A NaN fails the comparison and is dropped.
            if (m_minimumZ <= p.Z && p.Z <= m_maximumZ) {
                accept(p);
                ++accepted;
            }
        }
    }
    return S_OK;
}

// ---- The triangulated surface ---------------------------------------------------------------------

HRESULT InterpolateIrregularDataFunction::OpenOrClaimStoredSurface(const std::wstring& path,
                                                                   CacheUtil::TileTable& lock,
                                                                   const RasterStatusHelper& status, bool* opened)
{
    // Three outcomes: opened set, with the stored surface in m_surface; S_OK without it, which
    // leaves the building to the caller; or the failure of a wait.
    const std::wstring lockPath = path + L".lock";
    for (int attempt = 0; attempt < c_openAttempts; ++attempt) {
        // While the lock exists another process may still be writing the folder, so opening has to
        // wait.
        if (CacheUtil::TileTable::LockExists(lockPath))
            if (HRESULT hr = Wait(lockPath, status); FAILED(hr))
                return hr;
        ComPtr<ITinAdvanced2> stored;
        ThrowIfFailed(CreateObject(CLSID_Tin, &stored));
        if (stored->Open(path.c_str()) == S_OK) {
            m_surface = stored;
            // Replaces "P", so later reads use this surface without touching lock or folder again.
            m_surfaceSource = path;
            *opened = true;
            return S_OK;
        }
        // Zero means the lock was obtained; it stays held on return, and Prepare releases it after
        // saving.
        if (lock.AcquireUpdateLock(lockPath) == 0)
            return S_OK;
        // Another process claimed the lock after the check above; wait for it, then try to open
        // its surface.
        if (HRESULT hr = Wait(lockPath, status); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT InterpolateIrregularDataFunction::Prepare(IEnvelope* block, const RasterStatusHelper& status)
{
    // Written as a negation so that zero, a negative radius and NaN all mean one surface over all
    // points.
    const bool whole = !(m_radius > 0);
    std::wstring path;
    if (whole && m_arguments)
        if (const HRESULT hr = CachePath(m_arguments.Get(), &path); FAILED(hr))
            return hr;
    // Dropped before the build, so two surfaces need not be in memory together and a failure
    // leaves no surface of another block. Without a prepared area, Contain is false and the next
    // read tries again.
    m_surface.Reset();
    m_preparedArea.Reset();
    // Declared at this level because the claim must outlast the build and the save below.
    CacheUtil::TileTable lock(0, 0, 128);
    if (!path.empty()) {
        bool opened = false;
        HRESULT hr = OpenOrClaimStoredSurface(path, lock, status, &opened);
        if (FAILED(hr) || opened)
            return hr;
    }
    ComPtr<IEnvelope> window;
    if (whole) {
        if (!m_dataExtent)
            return E_INVALIDARG;
        // A copy, since Project changes the envelope and m_dataExtent must stay in the data's
        // reference for the next build.
        window = CopiedEnvelope(m_dataExtent.Get());
        ComPtr<ISpatialReference> reference;
        block->get_SpatialReference(reference.Put());
        if (reference)
            ThrowIfFailed(window->Project(reference.Get()));
    } else {
        window = CopiedEnvelope(block);
        // Points around the block shape the triangles that cross its edge. VARIANT_FALSE makes the
        // radius a distance, not a ratio: 0 to 100 with radius 25 becomes -25 to 125.
        ThrowIfFailed(window->Expand(m_radius, m_radius, VARIANT_FALSE));
    }
    // The points go to the surface a batch at a time: a surface over millions of points is not
    // gathered here first.
    HRESULT hr = S_OK;
    // Tells a failure before the first point was asked for from one that came during feeding; the
    // two are answered differently below.
    bool queried = false;
    const HRESULT made = CreateTIN(window.Get(), [&](ITinEditInternal* surface) {
        queried = true;
        std::vector<WKSPointZ> batch;
        batch.reserve(c_pointBatch);
        // A surface that cannot take the points (for want of memory) is no surface, not a failed
        // read: the query goes on and the block comes out without valid pixels.
        HRESULT added = S_OK;
        // After one failed add, later batches are dropped unsent while the query runs on. 150,000
        // points arrive as two batches of 65,536 and a last one of 18,928.
        const auto flush = [&] {
            if (SUCCEEDED(added))
                added = surface->AddPointsZ(static_cast<LONG>(batch.size()), batch.data());
            batch.clear();
        };
        hr = QueryPoints(window.Get(), PointQuery::Surface, status, [&](const WKSPointZ& p) {
            batch.push_back(p);
            if (batch.size() == c_pointBatch)
                flush();
        });
        if (SUCCEEDED(hr))
            flush();
        // The query's failure takes precedence, so a cancel is not hidden behind a failed add.
        return FAILED(hr) ? hr : added;
    });
    // A surface that could not be made before any point was asked for fails the read: answered
    // S_OK, the block would come out empty as if no point lay near it.
    if (!queried && FAILED(made))
        return made;
    if (FAILED(hr))
        return hr;
    // Only a surface over all points settles the source. One built for a block leaves it at "P",
    // so each read compares its area again.
    if (made == S_OK && whole) {
        if (!path.empty() && m_surface) {
            // Lets the save replace a folder that is there but could not be opened.
            Variant overwrite(true);
            ComPtr<ITinEdit> edit;
            // The save comes first; StopEditing with VARIANT_FALSE then ends the edit session
            // without saving again.
            if (FAILED(hr = RequireInterface(m_surface.Get(), &edit)) ||
                FAILED(hr = edit->SaveAs(path.c_str(), overwrite)) || FAILED(hr = edit->StopEditing(VARIANT_FALSE)))
                return hr;
            m_surfaceSource = path;
        } else if (path.empty() && m_surface) {
            // An empty text is not "P", so the surface in memory serves every read until Update.
            m_surfaceSource.clear();
        }
    }
    // Released only after the save, so that a waiting process finds the complete folder.
    if (!path.empty())
        lock.ReleaseUpdateLock(path + L".lock");
    // The block without its margin, as values near the edge of the margin lack the points beyond
    // it. It is set even when no surface came out, so a block without points is not queried again.
    if (!whole)
        m_preparedArea = QueryTo<IGeometry>(block);
    return S_OK;
}

// ---- Reading ----------------------------------------------------------------------------------------

HRESULT InterpolateIrregularDataFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_featureClass != nullptr, c_readStart, [&]() -> HRESULT {
        ComPtr<IRasterImpl> impl;
        ThrowIfFailed(RequireInterface(raster, &impl));
        ComPtr<ISpatialReference> reference;
        impl->get_SpatialReference(reference.Put());
        LONG width = 0, height = 0;
        ThrowIfFailed(block->get_Width(&width));
        ThrowIfFailed(block->get_Height(&height));
        RasterGrid cells;
        ThrowIfFailed(BlockGridOf(impl.Get(), topLeft, width, height, &cells));
        const double cx = cells.cellX, cy = cells.cellY;
        const WKSEnvelope& bounds = cells.extent;
        ComPtr<IEnvelope> envelope;
        ThrowIfFailed(CreateObject(CLSID_Envelope, &envelope));
        ThrowIfFailed(envelope->PutCoords(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax));
        // QueryPoints and Prepare take the spatial reference from this envelope.
        envelope->putref_SpatialReference(reference.Get());

        const RasterStatusHelper status;
        rstPixelType type = PT_UNKNOWN;
        block->get_PixelType(0, &type);
        ComPtr<IPixelBlock> work;
        HRESULT hr = S_OK;
        if (Triangulated()) {
            // With a surface over all points m_preparedArea stays empty, so the source text alone
            // decides; with a radius, a block inside the last prepared one reuses its surface.
            if (IsPreparing(m_surfaceSource) && !Contain(m_preparedArea.Get(), envelope.Get(), cx, cy) &&
                FAILED(hr = Prepare(envelope.Get(), status)))
                return hr;
            // Sampling needs just plane 0, so a 64-bit float target is filled in place and Convert
            // gets it as both source and target.
            if (type == PT_DOUBLE)
                work = ComPtr<IPixelBlock>(block);
            else
                ThrowIfFailed(CreatePixelBlock(width, height, 1, &work));
        } else {
            // Scattering needs a second plane for squared distances or weights, which the caller's
            // block need not have.
            ThrowIfFailed(CreatePixelBlock(width, height, 2, &work));
        }
        if (FAILED(hr = Interpolate(envelope.Get(), cx, cy, status, work.Get())))
            return hr;
        return Convert(work.Get(), block);
    });
}

HRESULT InterpolateIrregularDataFunction::Interpolate(IEnvelope* block, double cellX, double cellY,
                                                      const RasterStatusHelper& status, IPixelBlock* work) const
{
    ComPtr<IPixelBlock3> planes;
    ThrowIfFailed(RequireInterface(work, &planes));
    PlaneView values;
    ThrowIfFailed(GetPlaneView(planes.Get(), 0, &values));
    // Pixels that get no value are left untouched later, so validity has to start out cleared or
    // old contents would count as valid.
    std::memset(values.mask, 0, values.MaskBytes());
    if (!Triangulated())
        return Scatter(block, cellX, cellY, status, planes.Get());
    // No surface means no triangle near the block: a success with every pixel invalid.
    if (!m_surface)
        return S_OK;
    ComPtr<ISurfaceInternal> natural;
    // Stays null for Linear, which makes SampleSurface read linear values.
    if (const HRESULT hr = NaturalNeighborQueries(&natural); FAILED(hr))
        return hr;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(block->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    for (LONG r = 0; r < values.height; ++r) {
        if (status.IsCancelled())
            return RASTER_E_READ_CANCELLED;
        SampleSurface(natural.Get(), xMin, yMax, cellX, cellY, r, values);
    }
    return S_OK;
}

HRESULT InterpolateIrregularDataFunction::Scatter(IEnvelope* block, double cellX, double cellY,
                                                  const RasterStatusHelper& status, IPixelBlock3* work) const
{
    // Without a positive radius, cells of 10 by 20 give 20 for Nearest and 40 for InverseDistance.
    const double rad = ComputeRadius(cellX, cellY);
    ComPtr<IEnvelope> window = CopiedEnvelope(block);
    // Points outside the block but within the radius still reach its edge pixels.
    ThrowIfFailed(window->Expand(rad, rad, VARIANT_FALSE));
    std::vector<WKSPointZ> points;
    // The order of the query is kept, and it matters: on equal distances Nearest keeps the earlier
    // point.
    HRESULT hr = QueryPoints(window.Get(), PointQuery::Scatter, status,
                             [&points](const WKSPointZ& p) { points.push_back(p); });
    if (FAILED(hr))
        return hr;
    PlaneView values, second;
    ThrowIfFailed(GetPlaneView(work, 0, &values));
    ThrowIfFailed(GetPlaneView(work, 1, &second));
    auto* sum = static_cast<double*>(values.pixels);
    auto* aux = static_cast<double*>(second.pixels);
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(block->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    const ScatterPlanes planes{sum, aux, values.mask, xMin, yMax, cellX, cellY, values.width, values.height};
    // False can only mean InverseDistance here: binding refuses Bilinear, and the two surface
    // methods never come this way.
    const bool nearest = m_method == toviInterpolateNearest;
    for (const WKSPointZ& p : points)
        ScatterPoint(p, rad, nearest, planes);
    return S_OK;
}

// ---- InterpolateIrregularDataFunctionArguments ------------------------------------------------------

HRESULT InterpolateIrregularDataFunctionArguments::get_PointFeatureClass(IUnknown** points)
{
    if (!points)
        return E_POINTER;
    // The first of the two names that holds a table, geodataset or not: Bind tells points from
    // other tables.
    for (const ArgumentRow* row : {&c_pointFeatureClass, &c_table}) {
        // "PointFeatureClass" is tried first and wins when both names hold a table. The caller
        // receives its own reference through Detach; with neither, S_FALSE leaves the output
        // untouched.
        ComPtr<ITable> table;
        if (GetObject(*row, table.Put()) == S_OK && table) {
            *points = table.As<IUnknown>().Detach();
            return S_OK;
        }
    }
    return S_FALSE;
}

// The base's reads: a stored value that does not convert answers the conversion's failure.
HRESULT InterpolateIrregularDataFunctionArguments::get_InterpolationMethod(toviInterpolateIrregularDataMethod* method)
{
    if (!method)
        return E_POINTER;
    LONG value = toviInterpolateNaturalNeighbor;
    // The default makes NaturalNeighbor the method when none is stored; the caller's variable is
    // written only on success.
    const HRESULT hr = BasicFunctionArguments::GetValue(c_interpolationMethod.name, &value, value);
    if (SUCCEEDED(hr))
        *method = static_cast<toviInterpolateIrregularDataMethod>(value);
    return hr;
}

HRESULT InterpolateIrregularDataFunctionArguments::get_ValueField(BSTR* field)
{
    return field ? BasicFunctionArguments::GetValue(c_valueField.name, field) : E_POINTER;
}

HRESULT InterpolateIrregularDataFunctionArguments::get_Radius(double* radius)
{
    // The default 0.0 selects the surface over all points, or a radius taken from the cell size
    // for the scatter methods.
    return BasicFunctionArguments::GetValue(c_radius.name, radius, 0.0);
}

