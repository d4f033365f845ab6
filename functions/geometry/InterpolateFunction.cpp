#include "functions/geometry/InterpolateFunction.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double c_emptyCells = 5.0;

bool EnvelopeOf(IGeometry* geometry, WKSEnvelope* bounds)
{
    ComPtr<IEnvelope> envelope;
    VARIANT_BOOL empty = VARIANT_TRUE;
    return geometry && SUCCEEDED(geometry->get_IsEmpty(&empty)) && !empty &&
           SUCCEEDED(geometry->get_Envelope(envelope.Put())) && envelope &&
           SUCCEEDED(envelope->QueryCoords(&bounds->XMin, &bounds->YMin, &bounds->XMax, &bounds->YMax));
}

// The cells [*first, *last) of a run of count cells that a point's window from low to high (in
// cells from the run's start) may reach; false when it reaches none. The bounds are clamped to the
// run before they become integers: a point billions of cells away (a far vertex of a multipoint
// whose bounds meet the block) was cast straight to LONG, which is undefined and on x86-64 gave
// INT_MIN, so that the scatter ran some 2^31 times per row, a hang.
bool CellSpan(double low, double high, LONG count, LONG* first, LONG* last)
{
    const double from = std::clamp(std::floor(low + 0.4), 0.0, static_cast<double>(count));
    const double to = std::clamp(std::floor(high + 0.6), 0.0, static_cast<double>(count));
    if (!(from < to))
        return false;
    *first = static_cast<LONG>(from);
    *last = static_cast<LONG>(to);
    return true;
}

}  // namespace

double InterpolateFunction::ComputeRadius(double cellX, double cellY) const
{
    if (m_radius > 0)
        return m_radius;
    const double factor = m_method == toviInterpolateNearest ? 1.0 : 2.0;
    return factor * std::max(cellX, cellY);
}

bool InterpolateFunction::IsEmpty(IGeometry* geometry, double cellX, double cellY)
{
    WKSEnvelope bounds{};
    if (!EnvelopeOf(geometry, &bounds))
        return true;
    if (!(cellX > 0 && cellY > 0))
        return false;
    // A geometry that cannot measure its area (a caller's own, a line) is taken by its envelope's:
    // an envelope never holds less than what it bounds, so no geometry with cells is taken empty.
    double area = (bounds.XMax - bounds.XMin) * (bounds.YMax - bounds.YMin);
    if (auto measured = QueryTo<IArea>(geometry))
        measured->get_Area(&area);
    return area < c_emptyCells * cellX * cellY;
}

bool InterpolateFunction::Contain(IGeometry* outer, IGeometry* inner, double cellX, double cellY)
{
    if (IsEmpty(inner, cellX, cellY))
        return true;
    if (!outer)
        return false;
    ComPtr<IRelationalOperator> relation;
    VARIANT_BOOL contains = VARIANT_FALSE;
    return SUCCEEDED(RequireInterface(outer, &relation)) && SUCCEEDED(relation->Contains(inner, &contains)) &&
           contains == VARIANT_TRUE;
}

HRESULT InterpolateFunction::CreatePixelBlock(LONG width, LONG height, LONG planes, ComPtr<IPixelBlock>* block)
{
    ComPtr<IPixelBlockImpl> made;
    HRESULT hr = CreateObject(CLSID_PixelBlock, &made);
    if (SUCCEEDED(hr))
        hr = made->Init(planes, width, height, PT_DOUBLE);
    return FAILED(hr) ? hr : require_interface::QueryCode(made.Get(), block, true);
}

HRESULT InterpolateFunction::CreateTIN(IEnvelope* extent, std::vector<WKSPointZ>&& points)
{
    std::vector<WKSPointZ> handed = std::move(points);
    return CreateTIN(extent, [&handed](ITinEditInternal* surface) {
        const HRESULT hr = surface->AddPointsZ(static_cast<LONG>(handed.size()), handed.data());
        std::vector<WKSPointZ>().swap(handed);
        return hr;
    });
}

HRESULT InterpolateFunction::CreateTIN(IEnvelope* extent,
                                       const std::function<HRESULT(ITinEditInternal* surface)>& feed)
{
    ComPtr<ITinEditInternal> tin;
    if (FAILED(CreateObject(CLSID_Tin, &tin)) || !tin)
        return E_FAIL;
    m_surface.Reset();
    if (const HRESULT hr = feed(tin.Get()); FAILED(hr))
        return hr;
    LONG count = 0;
    if (tin->CompleteTriangulation(extent, VARIANT_TRUE) == S_OK) {
        // A surface that cannot count its elements is no surface to read from, not one to call
        // through a null interface.
        ComPtr<ITinAdvanced> advanced;
        if (FAILED(RequireInterface(tin.Get(), &advanced)))
            return E_FAIL;
        advanced->get_DataElementCount(&count);
    }
    if (count > 0)
        m_surface = QueryTo<ITinAdvanced2>(tin.Get());
    return S_OK;
}

// A NaN result (inverse-distance sums that overflowed to infinities of both signs) is stored as it
// is in floating-point outputs; in integer outputs it has no value to store: its pixel becomes
// NoData instead of an integer cast of NaN, which is undefined.
template <class Tag>
void InterpolateFunction::Convert(const double* values, const double* weights, BYTE* valid, typename Tag::Value* out,
                                  size_t count)
{
    using T = typename Tag::Value;
    for (size_t n = 0; n < count; ++n) {
        const BYTE bit = static_cast<BYTE>(0x80 >> (n & 7));
        if (!(valid[n >> 3] & bit))
            continue;
        double v = values[n];
        if (weights && weights[n] > 0)
            v /= weights[n];
        if constexpr (std::is_same_v<T, float>)
            out[n] = NearestFloat(v);
        else if constexpr (std::is_same_v<T, double>)
            out[n] = v;
        else if (std::isnan(v))
            valid[n >> 3] &= static_cast<BYTE>(~bit);
        else
            out[n] = static_cast<T>(std::clamp(std::floor(v + 0.5), Tag::lowest, Tag::highest));
    }
}

HRESULT InterpolateFunction::Convert(IPixelBlock* source, IPixelBlock* target) const
{
    if (source == target)
        return S_OK;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> from, to;
        ThrowIfFailed(RequireInterface(source, &from));
        ThrowIfFailed(RequireInterface(target, &to));
        PlaneView values, out;
        ThrowIfFailed(GetPlaneView(from.Get(), 0, &values));
        ThrowIfFailed(GetPlaneView(to.Get(), 0, &out));
        if (values.type != PT_DOUBLE || out.type < PT_UCHAR || out.type > PT_DOUBLE ||
            out.PixelCount() != values.PixelCount())
            return E_NOTIMPL;
        const double* weights = nullptr;
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(from.Get(), &shape));
        // Weights come only with a second plane: a one-plane block has no plane 1 to read.
        if (m_method == toviInterpolateInverseDistance && shape.planes > 1) {
            PlaneView second;
            ThrowIfFailed(GetPlaneView(from.Get(), 1, &second));
            weights = static_cast<const double*>(second.pixels);
        }
        std::memcpy(out.mask, values.mask, values.MaskBytes());
        return VisitRealPixelType(out.type, [&](auto tag) {
            using Tag = decltype(tag);
            Convert<Tag>(static_cast<const double*>(values.pixels), weights, out.mask,
                         static_cast<typename Tag::Value*>(out.pixels), values.PixelCount());
            return S_OK;
        });
    });
}

void InterpolateFunction::ScatterPoint(const WKSPointZ& p, double rad, bool nearest, const ScatterPlanes& planes)
{
    const double cellX = planes.cellX, cellY = planes.cellY, dy = planes.yMax - p.Y;
    LONG c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!CellSpan((p.X - rad - planes.xMin) / cellX, (p.X + rad - planes.xMin) / cellX, planes.width, &c0, &c1) ||
        !CellSpan((dy - rad) / cellY, (dy + rad) / cellY, planes.height, &r0, &r1))
        return;
    double* sum = planes.value;
    double* aux = planes.aux;
    for (LONG r = r0; r < r1; ++r)
        for (LONG c = c0; c < c1; ++c) {
            const double ex = planes.xMin + (c + 0.5) * cellX - p.X, ey = planes.yMax - (r + 0.5) * cellY - p.Y;
            const double d2 = ex * ex + ey * ey;
            if (!(d2 < rad * rad))
                continue;
            const size_t n = static_cast<size_t>(r) * planes.width + c;
            const BYTE bit = static_cast<BYTE>(0x80 >> (n & 7));
            if (!(planes.mask[n >> 3] & bit)) {
                sum[n] = 0.0;
                aux[n] = std::nan("");
                planes.mask[n >> 3] |= bit;
            }
            if (nearest) {
                if (std::isnan(aux[n]) || d2 < aux[n]) {
                    sum[n] = p.Z;
                    aux[n] = d2;
                }
            } else if (!(aux[n] <= 0)) {
                if (d2 == 0.0) {
                    sum[n] = p.Z;
                    aux[n] = 0.0;
                } else {
                    if (std::isnan(aux[n]))
                        aux[n] = 0.0;
                    sum[n] += p.Z / d2;
                    aux[n] += 1.0 / d2;
                }
            }
        }
}

HRESULT InterpolateFunction::NaturalNeighborQueries(ComPtr<ISurfaceInternal>* natural) const
{
    natural->Reset();
    if (!m_surface || m_method != toviInterpolateNaturalNeighbor)
        return S_OK;
    // Falling back on the linear values of a surface without these queries reported another
    // method's values as a successful read.
    return RequireInterface(m_surface.Get(), natural);
}

void InterpolateFunction::SampleSurface(ISurfaceInternal* natural, double xMin, double yMax, double cellX,
                                        double cellY, LONG row, const PlaneView& values) const
{
    if (!m_surface)
        return;
    auto* out = static_cast<double*>(values.pixels);
    const double y = yMax - (row + 0.5) * cellY;
    for (LONG c = 0; c < values.width; ++c) {
        const double x = xMin + (c + 0.5) * cellX;
        double z = 0.0;
        if (natural)
            natural->GetNaturalNeighborValue(x, y, &z);
        else
            m_surface->GetLinearValue(x, y, &z);
        if (std::isnan(z))
            continue;
        const size_t n = static_cast<size_t>(row) * values.width + c;
        out[n] = z;
        values.mask[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7));
    }
}
