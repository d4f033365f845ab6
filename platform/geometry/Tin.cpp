#include "platform/geometry/Tin.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/FileReplacement.h"
#include "platform/geometry/LeanFaceBase.h"
#include "platform/win/PlatformClass.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/natural_neighbor_coordinates_2.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<double, Kernel>;
using FaceBase = CGAL::Triangulation_face_base_2<Kernel, LeanFaceBase<>>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
static_assert(sizeof(DataStructure::Face) == 6 * sizeof(void*));
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, DataStructure>;
using CgalPoint = Kernel::Point_2;

// A point's place in the plane, for sorting the points themselves along a space-filling curve.
struct PlanePlace {
    using key_type = WKSPointZ;
    using value_type = CgalPoint;
    using reference = CgalPoint;
    using category = boost::readable_property_map_tag;
    friend CgalPoint get(PlanePlace, const WKSPointZ& p) { return CgalPoint(p.X, p.Y); }
};
using PlaceSortTraits = CGAL::Spatial_sort_traits_adapter_2<Kernel, PlanePlace>;

bool Before(const WKSPointZ& a, const WKSPointZ& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); }
bool SamePlace(const WKSPointZ& a, const WKSPointZ& b) { return a.X == b.X && a.Y == b.Y; }

constexpr char c_magic[8] = {'T', 'O', 'V', 'I', 'T', 'I', 'N', '1'};

std::filesystem::path PathOf(LPCWSTR path) { return std::filesystem::path(std::wstring(path)); }

bool IsOverwrite(const VARIANT& value)
{
    return (value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE) || (value.vt == VT_I4 && value.lVal != 0);
}

}  // namespace

struct Tin::Triangulation {
    Delaunay delaunay;
    // Where the last value was found: neighbouring queries start their walk there.
    Delaunay::Face_handle last;
};

bool IsStoredSurface(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path) / c_tinFileName, error);
}

Tin::Tin() = default;
Tin::~Tin() = default;

HRESULT Tin::AddPointsZ(LONG count, const WKSPointZ* points)
{
    if (count < 0 || (count > 0 && !points))
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (m_triangulation) {
            std::deque<WKSPointZ> held;
            ForEachPoint([&](const WKSPointZ& p) { held.push_back(p); });
            m_points.swap(held);
            m_triangulation.reset();
        }
        m_points.insert(m_points.end(), points, points + count);
        return S_OK;
    });
}

HRESULT Tin::CompleteTriangulation(IEnvelope*, VARIANT_BOOL)
{
    return GuardedCall([&] {
        Triangulate();
        return S_OK;
    });
}

size_t Tin::PointCount() const
{
    return m_triangulation ? m_triangulation->delaunay.number_of_vertices() : m_points.size();
}

template <class Visit>
void Tin::ForEachPoint(Visit visit) const
{
    if (!m_triangulation) {
        std::for_each(m_points.begin(), m_points.end(), visit);
        return;
    }
    for (const auto& v : m_triangulation->delaunay.finite_vertex_handles())
        visit(WKSPointZ{v->point().x(), v->point().y(), v->info()});
}

// The points are sorted where they stand and handed to the triangulation one by one, each let go
// as it is taken: the triangulation is by far the largest thing a surface keeps, and no copy of
// the points lives beside it. A triangulation that fails (for want of memory) leaves the surface
// empty.
void Tin::Triangulate()
{
    if (m_triangulation)
        return;  // it holds every point given
    std::erase_if(m_points, [](const WKSPointZ& p) {
        return !(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
    });
    // Of two points at one place the first stays. The order of insertion below (along a
    // space-filling curve, which keeps each location walk short) does not shape the triangulation:
    // the symbolic perturbation of the Delaunay test makes it independent of that order.
    std::stable_sort(m_points.begin(), m_points.end(), Before);
    m_points.erase(std::unique(m_points.begin(), m_points.end(), SamePlace), m_points.end());
    CGAL::spatial_sort(m_points.begin(), m_points.end(), PlaceSortTraits());
    std::deque<WKSPointZ> points;
    points.swap(m_points);
    auto made = std::make_unique<Triangulation>();
    Delaunay::Face_handle hint;
    for (; !points.empty(); points.pop_front()) {
        const WKSPointZ& p = points.front();
        const Delaunay::Vertex_handle v = made->delaunay.insert(CgalPoint(p.X, p.Y), hint);
        v->info() = p.Z;
        hint = v->face();
    }
    m_triangulation = std::move(made);
}

HRESULT Tin::get_DataElementCount(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = m_triangulation && m_triangulation->delaunay.dimension() == 2
                 ? static_cast<LONG>(m_triangulation->delaunay.number_of_faces())
                 : 0;
    return S_OK;
}

HRESULT Tin::GetLinearValue(double x, double y, double* z)
{
    if (!z)
        return E_POINTER;
    *z = std::nan("");
    if (!m_triangulation || m_triangulation->delaunay.dimension() < 2)
        return S_OK;
    const Delaunay& d = m_triangulation->delaunay;
    const CgalPoint p(x, y);
    const Delaunay::Face_handle face = d.locate(p, m_triangulation->last);
    if (face == nullptr || d.is_infinite(face))
        return S_OK;
    m_triangulation->last = face;
    const CgalPoint& a = face->vertex(0)->point();
    const CgalPoint& b = face->vertex(1)->point();
    const CgalPoint& c = face->vertex(2)->point();
    const double area = (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
    if (area == 0.0)
        return S_OK;
    const double wb = ((x - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (y - a.y())) / area;
    const double wc = ((b.x() - a.x()) * (y - a.y()) - (x - a.x()) * (b.y() - a.y())) / area;
    *z = (1.0 - wb - wc) * face->vertex(0)->info() + wb * face->vertex(1)->info() + wc * face->vertex(2)->info();
    return S_OK;
}

HRESULT Tin::GetNaturalNeighborValue(double x, double y, double* z)
{
    if (!z)
        return E_POINTER;
    *z = std::nan("");
    if (!m_triangulation || m_triangulation->delaunay.dimension() < 2)
        return S_OK;
    return GuardedCall([&] {
        using Coordinate = std::pair<Delaunay::Vertex_handle, double>;
        std::vector<Coordinate> coordinates;
        const Delaunay& d = m_triangulation->delaunay;
        const CgalPoint p(x, y);
        const Delaunay::Face_handle face = d.locate(p, m_triangulation->last);
        if (face != nullptr && !d.is_infinite(face))
            m_triangulation->last = face;
        const auto result = CGAL::natural_neighbor_coordinates_2(d, p, std::back_inserter(coordinates),
                                                                 CGAL::Identity<Coordinate>(), face);
        if (!result.third || !(result.second > 0))
            return S_OK;
        double sum = 0.0;
        for (const Coordinate& c : coordinates)
            sum += c.second * c.first->info();
        *z = sum / result.second;
        return S_OK;
    });
}

namespace {

// A surface folder being written beside its name: removed with what it holds unless it was moved
// into place, so that a failed save leaves nothing behind.
class PartialFolder {
public:
    explicit PartialFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    ~PartialFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PartialFolder(const PartialFolder&) = delete;
    PartialFolder& operator=(const PartialFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Points go to and from a stored surface this many at a time, so that a surface of millions of
// points is never copied whole.
constexpr size_t c_pointBatch = 1 << 16;

// forEach(visit) hands each of the count points to visit.
template <class ForEach>
HRESULT WriteSurfaceFile(const std::filesystem::path& path, std::int64_t count, ForEach forEach)
{
    FileReplacement file(path.string());
    HRESULT hr = file.Create();
    if (SUCCEEDED(hr))
        hr = file.WriteAt(0, c_magic, sizeof c_magic);
    if (SUCCEEDED(hr))
        hr = file.WriteAt(sizeof c_magic, &count, sizeof count);
    std::vector<WKSPointZ> batch;
    batch.reserve(c_pointBatch);
    unsigned long long offset = sizeof c_magic + sizeof count;
    const auto flush = [&] {
        if (SUCCEEDED(hr) && !batch.empty())
            hr = file.WriteAt(offset, batch.data(), batch.size() * sizeof(WKSPointZ));
        offset += batch.size() * sizeof(WKSPointZ);
        batch.clear();
    };
    forEach([&](const WKSPointZ& p) {
        batch.push_back(p);
        if (batch.size() == c_pointBatch)
            flush();
    });
    flush();
    return SUCCEEDED(hr) ? file.Commit(ExistingTarget::Keep) : hr;
}

// The count points that follow the header of a stored surface.
bool ReadPoints(std::ifstream& file, std::int64_t count, std::deque<WKSPointZ>* points)
{
    std::vector<WKSPointZ> batch(static_cast<size_t>(std::min<std::int64_t>(count, c_pointBatch)));
    for (std::int64_t left = count; left > 0;) {
        const auto n = static_cast<size_t>(std::min<std::int64_t>(left, c_pointBatch));
        if (!file.read(reinterpret_cast<char*>(batch.data()), static_cast<std::streamsize>(n * sizeof(WKSPointZ))))
            return false;
        points->insert(points->end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
        left -= static_cast<std::int64_t>(n);
    }
    return true;
}

}  // namespace

// The surface is written whole into a folder beside its name and then moved into place: a
// replaced surface is swapped with the new one in one step, so a failed save, whatever the
// disk does, leaves the old surface as it was.
HRESULT Tin::SaveAs(LPCWSTR path, VARIANT overwrite)
{
    if (!path || !*path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const std::filesystem::path target = PathOf(path);
        const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(target));
        if (replacing && !(IsOverwrite(overwrite) && IsStoredSurface(target.wstring())))
            return E_FAIL;
        PartialFolder partial(TemporaryNameBeside(target.string()));
        if (mkdir(partial.Path().c_str(), 0777) != 0)
            return HResultFromErrno(errno, E_FAIL);
        const auto forEach = [this](auto visit) { ForEachPoint(visit); };
        if (const HRESULT hr = WriteSurfaceFile(partial.Path() / c_tinFileName, static_cast<std::int64_t>(PointCount()),
                                                forEach);
            FAILED(hr))
            return hr;
        const unsigned int mode = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameat2(AT_FDCWD, partial.Path().c_str(), AT_FDCWD, target.c_str(), mode) != 0)
            return HResultFromErrno(errno, E_FAIL);
        return S_OK;  // the partial folder now holds the old surface, which goes with it
    });
}

HRESULT Tin::StopEditing(VARIANT_BOOL)
{
    return S_OK;
}

HRESULT Tin::Open(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::ifstream file(PathOf(path) / c_tinFileName, std::ios::binary);
        char magic[sizeof c_magic] = {};
        std::int64_t count = -1;
        file.read(magic, sizeof magic);
        file.read(reinterpret_cast<char*>(&count), sizeof count);
        if (!file || std::memcmp(magic, c_magic, sizeof magic) != 0 || count < 0)
            return E_FAIL;
        std::error_code error;
        const auto size = std::filesystem::file_size(PathOf(path) / c_tinFileName, error);
        if (error || static_cast<std::uint64_t>(count) != (size - sizeof magic - sizeof count) / sizeof(WKSPointZ))
            return E_FAIL;
        std::deque<WKSPointZ> points;
        if (!ReadPoints(file, count, &points))
            return E_FAIL;
        m_points.swap(points);
        m_triangulation.reset();
        Triangulate();
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_Tin, Tin)
