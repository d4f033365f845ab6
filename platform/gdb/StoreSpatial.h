// Shapes in the catalog store: the WKB form of geometries, the R*Tree that indexes the bounds of
// a table's shape field (its first geometry field), and the spatial test of a search.
//
// A spatial filter selects the rows whose shape intersects the filter's geometry, taken into the
// shape field's spatial reference when both have one: the R*Tree picks the rows whose bounds meet
// the geometry's bounds, and GEOS (through OGR) decides on each of them exactly, unless the
// geometry is a rectangle that holds the shape's bounds.
#pragma once

#include "platform/gdb/StoreDatabase.h"

#include <ogr_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class OGRGeometry;

namespace store {

// The position of the table's shape field, -1 when it has none.
LONG ShapeField(const Schema& schema);

std::vector<unsigned char> WkbOf(IUnknown* geometry);
ComPtr<IGeometry> GeometryOf(const std::vector<unsigned char>& wkb, ISpatialReference* reference);

// Creates the index of a new table with a shape field.
void CreateShapeIndex(Database& database, const Schema& schema);
void DropShapeIndex(Database& database, const Schema& schema);
// Records the bounds of row oid's shape (a geometry value; NULL or empty: none), or forgets them.
// A writer of many rows passes kept, which holds the statement that records bounds from one call
// to the next.
void IndexShape(Database& database, const Schema& schema, LONG oid, const VARIANT& shape,
                std::unique_ptr<Statement>* kept = nullptr);
void UnindexShape(Database& database, const Schema& schema, LONG oid);
// The bounds of every indexed shape; false when there is none.
bool ShapeBounds(const Database& database, const Schema& schema, WKSEnvelope* bounds);

// The spatial part of a query filter.
class ShapeFilter {
public:
    // NULL for a filter without geometry, or a table without shape field. E_INVALIDARG for a
    // relation other than 1 (intersects) or a geometry without bounds.
    static std::unique_ptr<ShapeFilter> Of(IQueryFilter* filter, const Schema& schema);
    ~ShapeFilter();

    // The where-clause term of the rows whose bounds meet the geometry's, the bounds left as
    // parameters that Bind gives the statement.
    std::string Prefilter() const;
    void Bind(sqlite3_stmt* statement) const;
    // Whether the shape held as WKB in column of the statement's row intersects the geometry.
    bool Meets(sqlite3_stmt* statement, int column) const;

private:
    ShapeFilter(std::unique_ptr<OGRGeometry> geometry, std::string index);
    struct Prepared;
    std::unique_ptr<OGRGeometry> m_geometry;
    std::unique_ptr<Prepared> m_prepared;
    std::string m_index;
    double m_bounds[4] = {};
    // The geometry's envelope when the geometry is that rectangle and nothing else.
    std::optional<OGREnvelope> m_rectangle;
};

}  // namespace store
