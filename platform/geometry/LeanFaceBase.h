// A face base for CGAL's two-dimensional triangulations that holds only what a face must: its
// three vertices and three neighbours.
#pragma once

#include <CGAL/Dummy_tds_2.h>
#include <CGAL/Triangulation_utils_2.h>

#include <algorithm>
#include <array>
#include <type_traits>

// The combinatorial part of a face: its three vertices and three neighbours, without the conflict
// flag of the stock face base that only other kinds of triangulation use. The flag, padded to a
// pointer, made a face 56 bytes instead of 48; faces are two per point and most of a surface.
template <class Tds = void>
class LeanFaceBase {
public:
    using Triangulation_data_structure = std::conditional_t<std::is_void_v<Tds>, CGAL::Dummy_tds_2, Tds>;
    using Vertex_handle = typename Triangulation_data_structure::Vertex_handle;
    using Face_handle = typename Triangulation_data_structure::Face_handle;
    template <class Tds2>
    struct Rebind_TDS {
        using Other = LeanFaceBase<Tds2>;
    };

    LeanFaceBase() = default;
    LeanFaceBase(Vertex_handle v0, Vertex_handle v1, Vertex_handle v2) : m_v{v0, v1, v2} {}
    LeanFaceBase(Vertex_handle v0, Vertex_handle v1, Vertex_handle v2, Face_handle n0, Face_handle n1, Face_handle n2)
        : m_v{v0, v1, v2}, m_n{n0, n1, n2}
    {
    }

    Vertex_handle vertex(int i) const { return m_v[i]; }
    bool has_vertex(Vertex_handle v) const { return IndexIn(m_v, v) < 3; }
    bool has_vertex(Vertex_handle v, int& i) const { return Found(IndexIn(m_v, v), &i); }
    int index(Vertex_handle v) const { return std::min(IndexIn(m_v, v), 2); }
    Face_handle neighbor(int i) const { return m_n[i]; }
    bool has_neighbor(Face_handle n) const { return IndexIn(m_n, n) < 3; }
    bool has_neighbor(Face_handle n, int& i) const { return Found(IndexIn(m_n, n), &i); }
    int index(Face_handle n) const { return std::min(IndexIn(m_n, n), 2); }

    void set_vertex(int i, Vertex_handle v) { m_v[i] = v; }
    void set_vertices() { set_vertices({}, {}, {}); }
    void set_vertices(Vertex_handle v0, Vertex_handle v1, Vertex_handle v2) { m_v = {v0, v1, v2}; }
    void set_neighbor(int i, Face_handle n) { m_n[i] = n; }
    void set_neighbors() { set_neighbors({}, {}, {}); }
    void set_neighbors(Face_handle n0, Face_handle n1, Face_handle n2) { m_n = {n0, n1, n2}; }
    void reorient() { Permute(1, 0, 2); }
    void ccw_permute() { Permute(2, 0, 1); }
    void cw_permute() { Permute(1, 2, 0); }

    int dimension() const { return m_v[2] != Vertex_handle() ? 2 : m_v[1] != Vertex_handle() ? 1 : 0; }
    bool is_valid(bool = false, int = 0) const { return true; }
    void* for_compact_container() const { return m_n[0].for_compact_container(); }
    void for_compact_container(void* p) { m_n[0].for_compact_container(p); }
    static int ccw(int i) { return CGAL::Triangulation_cw_ccw_2::ccw(i); }
    static int cw(int i) { return CGAL::Triangulation_cw_ccw_2::cw(i); }

private:
    template <class Handle>
    static int IndexIn(const std::array<Handle, 3>& handles, Handle h)
    {
        return h == handles[0] ? 0 : h == handles[1] ? 1 : h == handles[2] ? 2 : 3;
    }
    static bool Found(int at, int* i)
    {
        if (at < 3)
            *i = at;
        return at < 3;
    }
    void Permute(int a, int b, int c)
    {
        m_v = {m_v[a], m_v[b], m_v[c]};
        m_n = {m_n[a], m_n[b], m_n[c]};
    }

    std::array<Vertex_handle, 3> m_v{};
    std::array<Face_handle, 3> m_n{};
};
