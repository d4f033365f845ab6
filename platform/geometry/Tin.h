// The triangulated surface (CLSID_Tin): the Delaunay triangulation of (x, y, z) points, answering
// linear values (the plane of the triangle holding a point) and natural-neighbour (Sibson) values,
// NaN outside; TinSurface answers them without holding the whole triangulation. Stored as a
// folder holding one file, c_tinFileName: "TOVITIN1", int64 point count, then the points as
// (x, y, z) doubles (those the triangulation kept: of two at one place the first given); the
// surface is rebuilt on open. Queries from one thread at a time.
// A folder is written beside its place and renamed into it, so that a reader never opens half of
// one.
#pragma once

#include "interfaces/geometry.h"
#include "platform/geometry/TinSurface.h"
#include "platform/win/PlatformObject.h"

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
    void Triangulate();
    // The points given, or once triangulated those the surface kept.
    size_t PointCount() const;
    template <class Visit>
    void ForEachPoint(Visit visit) const;

    // Until triangulated, the points given, in batches: a batch is let go as soon as it is copied
    // into the surface, so that the points are not held twice over.
    std::vector<std::vector<WKSPointZ>> m_batches;
    std::unique_ptr<TinSurface> m_surface;
};
