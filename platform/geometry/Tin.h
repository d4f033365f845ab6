// The triangulated surface (CLSID_Tin): a Delaunay triangulation of (x, y, z) points on CGAL,
// answering linear values (the plane of the triangle holding a point) and natural-neighbour
// (Sibson) values, NaN outside. Stored as a folder holding one file, c_tinFileName: "TOVITIN1",
// int64 point count, then the points as (x, y, z) doubles (those the triangulation kept: of two at
// one place the first given); the triangulation is rebuilt on open.
// A folder is written beside its place and renamed into it, so that a reader never opens half of
// one.
#pragma once

#include "interfaces/geometry.h"
#include "platform/win/PlatformObject.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* c_tinFileName = "surface.tin";

// True when path is a folder holding a stored surface (and so may be deleted as one).
TOVI_PLATFORM_API bool IsStoredSurface(const std::wstring& path);

class Tin final
    : public PlatformObject<Tin, ITinEditInternal, ITinEdit, ITinAdvanced2, ISurfaceInternal> {
public:
    Tin();
    ~Tin() override;

    HRESULT AddPointsZ(LONG count, const WKSPointZ* points) override;
    HRESULT CompleteTriangulation(IEnvelope* extent, VARIANT_BOOL complete) override;
    HRESULT SaveAs(LPCWSTR path, VARIANT overwrite) override;
    HRESULT StopEditing(VARIANT_BOOL save) override;
    HRESULT Open(LPCWSTR path) override;
    HRESULT get_DataElementCount(LONG* count) override;
    HRESULT GetLinearValue(double x, double y, double* z) override;
    HRESULT GetNaturalNeighborValue(double x, double y, double* z) override;

private:
    struct Triangulation;
    void Triangulate();
    // The points given, or once triangulated those the triangulation holds.
    size_t PointCount() const;
    template <class Visit>
    void ForEachPoint(Visit visit) const;

    std::deque<WKSPointZ> m_points;  // until triangulated
    std::unique_ptr<Triangulation> m_triangulation;
};
