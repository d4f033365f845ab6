#include "functions/geometry/ReprojectFunction.h"

#include "interfaces/values.h"
#include "model/EnvelopeCopy.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/CreateObject.h"

#include <cmath>
#include <cwchar>

namespace {

// Grid counts: a remainder of at least 0.2 of a cell adds a column or row.
constexpr double c_countRounding = 0.8;
// The most cells along one side of the output grid.
constexpr double c_maxCount = 2147483647.0;

bool IsCellSizeProperty(LPCWSTR name)
{
    for (LPCWSTR known : {RasterDB::c_name_LowCellSize, RasterDB::c_name_HighCellSize, RasterDB::c_name_MaxCellSize,
                          RasterDB::c_name_MinCellSize})
        if (name && wcscasecmp(name, known) == 0)
            return true;
    return false;
}

// One side of the output grid: the count of cells of size cell over [low, high), and low moved to
// the nearest grid line through origin.
struct GridSide {
    LONG count = 0;
    double low = 0.0;
};

GridSide SnapSide(double low, double high, double cell, double origin)
{
    // A side of no cell, or of more than a count can hold, is refused: the raster would be given
    // an empty or wrapped size.
    const double exact = (high - low) / cell + c_countRounding;
    if (!(exact >= 1.0 && exact <= c_maxCount))
        ThrowIfFailed(E_INVALIDARG);
    return {static_cast<LONG>(exact), std::floor((low - origin) / cell + 0.5) * cell + origin};
}

// S_OK for an object a raster answered; E_POINTER, after the debug line of a failed query for
// iid, for none.
HRESULT RequireObject(IUnknown* object, REFIID iid)
{
    if (object)
        return S_OK;
    DebugQueryInterfaceFailed(iid, E_POINTER);
    return E_POINTER;
}

}  // namespace

ReprojectFunction::ReprojectFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion5, TextsOfRow{}) {}

HRESULT ReprojectFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IReprojectFunctionArguments>(
        arguments, [&](IReprojectFunctionArguments* typed) { return BindSteps(typed); });
}

HRESULT ReprojectFunction::BindSteps(IReprojectFunctionArguments* arguments)
{
    ComPtr<IUnknown> value;
    ComPtr<IRaster> raster;
    arguments->get_Raster(value.Put());
    HRESULT hr = BasicFunction::Open(value.Get(), raster.Put());
    if (!raster)
        return FAILED(hr) ? hr : E_INVALIDARG;
    value.Reset();
    arguments->get_SpatialReference(value.Put());
    m_outputReference = QueryTo<ISpatialReference>(value.Get());
    if (!m_outputReference)
        return E_INVALIDARG;

    // The input's reference and extent go together: a Bind that fails on the way leaves neither
    // of the previous raster beside the other of this one.
    m_inputReference.Reset();
    m_inputExtent.Reset();
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster.Get(), &props));
    props->get_SpatialReference(m_inputReference.Put());
    ComPtr<IEnvelope> extent;
    ThrowIfFailed(props->get_Extent(extent.Put()));
    ThrowIfFailed(RequireObject(extent.Get(), IID_IEnvelope));
    m_inputExtent = extent;

    double cx = 0.0, cy = 0.0, ox = 0.0, oy = 0.0;
    arguments->get_XCellsize(&cx);
    arguments->get_YCellsize(&cy);
    if (!(cx > 0.0) || !(cy > 0.0)) {
        ComPtr<IPnt> cell;
        ThrowIfFailed(props->MeanCellSize(cell.Put()));
        ThrowIfFailed(RequireObject(cell.Get(), IID_IPnt));
        ThrowIfFailed(cell->QueryCoords(&cx, &cy));
        // Measured where the raster lies: the scale of a projection changes across its extent.
        ThrowIfFailed(ProjectCellSize(cx, cy, m_inputReference.Get(), m_outputReference.Get(), extent.Get()));
    }
    // A cell size that is no finite number (a NaN is derived above, an infinity is not) gives no
    // grid to count cells on.
    if (!std::isfinite(cx) || !std::isfinite(cy))
        return E_INVALIDARG;
    arguments->get_XOrigin(&ox);
    arguments->get_YOrigin(&oy);

    const ComPtr<IEnvelope> projected = CopiedEnvelope(extent.Get());
    ThrowIfFailed(projected->Project(m_outputReference.Get()));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(projected->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    const GridSide columns = SnapSide(xMin, xMax, cx, ox);
    const GridSide rows = SnapSide(yMin, yMax, cy, oy);
    ThrowIfFailed(projected->PutCoords(columns.low, rows.low, columns.low + columns.count * cx,
                                       rows.low + rows.count * cy));

    ThrowIfFailed(props->put_SpatialReference(m_outputReference.Get()));
    ThrowIfFailed(props->put_Width(columns.count));
    ThrowIfFailed(props->put_Height(rows.count));
    ThrowIfFailed(props->put_Extent(projected.Get()));
    m_helper->put_SupportBandSelection(VARIANT_TRUE);
    return m_helper->Bind(raster.Get());
}

HRESULT ReprojectFunction::ProjectCellSizeValue(VARIANT* value) const
{
    Variant number;
    if (FAILED(VariantChangeType(&number, value, 0, VT_R8)))
        return S_OK;
    double x = number.dblVal, y = number.dblVal;
    if (FAILED(ProjectCellSize(x, y, m_inputReference.Get(), m_outputReference.Get(), m_inputExtent.Get())))
        return S_OK;
    VariantClear(value);
    value->vt = VT_R8;
    value->dblVal = (x + y) * 0.5;
    return S_OK;
}

HRESULT ReprojectFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    const HRESULT hr = BasicFunction::GetProperty(name, value);
    if (hr != S_OK || !IsCellSizeProperty(name))
        return hr;
    return GuardedCall([&] { return ProjectCellSizeValue(value); });
}

HRESULT ReprojectFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    const HRESULT hr = BasicFunction::GetAllProperties(names, values);
    if (hr != S_OK || !*names || !*values)
        return hr;
    return GuardedCall([&] {
        LONG count = 0;
        (*names)->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            BString name;
            Variant value;
            if (FAILED((*names)->get_Element(i, &name)) || !IsCellSizeProperty(name) ||
                FAILED((*values)->get_Element(i, &value)))
                continue;
            ProjectCellSizeValue(&value);
            ThrowIfFailed((*values)->Remove(i));
            ThrowIfFailed((*values)->Insert(i, value));
        }
        return S_OK;
    });
}
