#include "platform/gdb/StoreSpatial.h"

#include "interfaces/system.h"
#include "platform/framework/ComCall.h"
#include "platform/geometry/OgrGeometry.h"
#include "platform/geometry/SpatialReference.h"

#include <ogr_api.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>

namespace store {

namespace {

constexpr LONG c_intersects = 1;

std::string IndexNameOf(const Schema& schema) { return QuoteName(schema.table + L"__shapes"); }

// The parameters of the bounds in the prefilter, in the order of BoundsOf: names no where clause
// of a caller's is expected to hold.
const char* const c_boundNames[4] = {":shape_filter_xmin", ":shape_filter_ymin", ":shape_filter_xmax",
                                     ":shape_filter_ymax"};

bool BoundsOf(IGeometry* geometry, double bounds[4])
{
    ComPtr<IEnvelope> envelope;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!geometry || FAILED(geometry->get_IsEmpty(&empty)) || empty || FAILED(geometry->get_Envelope(envelope.Put())) ||
        !envelope || FAILED(envelope->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3])))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(bounds[i]))
            return false;
    return true;
}

// The part of the geometry that the horizon of its spatial reference holds, in that reference;
// NULL when the horizon's outline is not known.
ComPtr<IGeometry> HeldPart(IGeometry* geometry, ISpatialReference* own)
{
    std::vector<WKSPoint> outline;
    if (!HorizonOutline(own, &outline))
        return nullptr;
    auto horizon = CreateObject<IPointCollection>(CLSID_Polygon);
    ThrowIfFailed(horizon->AddWKSPoints(static_cast<LONG>(outline.size()), outline.data()));
    ThrowIfFailed(QueryTo<IGeometry>(horizon.Get())->putref_SpatialReference(own));
    ComPtr<IGeometry> held;
    ThrowIfFailed(ogr_geometry::PartWithin(geometry, QueryTo<IGeometry>(horizon.Get()).Get(), held.Put()));
    return held;
}

bool IsEmptyGeometry(IGeometry* geometry)
{
    VARIANT_BOOL empty = VARIANT_TRUE;
    return FAILED(geometry->get_IsEmpty(&empty)) || empty;
}

// The filter's geometry in the shape field's spatial reference (the filter's own when either
// has none or they are the same). A geometry that reaches past the horizon of its own reference
// (a window round the disk of an azimuthal projection, whose corners are no place on the globe)
// does not project whole: the part the horizon holds is taken, so that the search finds what lies
// there. NULL when no part of it is held.
ComPtr<IGeometry> QueryGeometryIn(IGeometry* geometry, ISpatialReference* target)
{
    ComPtr<ISpatialReference> own;
    geometry->get_SpatialReference(own.Put());
    if (!own || !target || IsSameObject(own.Get(), target))
        return ComPtr<IGeometry>(geometry);
    auto clone = QueryTo<IClone>(geometry);
    ComPtr<IClone> copy;
    if (!clone || FAILED(clone->Clone(copy.Put())) || !copy)
        return ComPtr<IGeometry>(geometry);
    auto moved = copy.As<IGeometry>();
    const HRESULT projected = moved->Project(target);
    if (SUCCEEDED(projected))
        return moved;
    moved = HeldPart(geometry, own.Get());
    if (!moved)
        throw projected;
    if (IsEmptyGeometry(moved.Get()))
        return nullptr;
    ThrowIfFailed(moved->Project(target));
    return moved;
}

// The envelope of a polygon that is an upright rectangle of some width and height: its ring the
// four corners of its envelope, each side along an axis.
std::optional<OGREnvelope> RectangleOf(const OGRGeometry& geometry)
{
    if (wkbFlatten(geometry.getGeometryType()) != wkbPolygon)
        return std::nullopt;
    const OGRPolygon& polygon = *geometry.toPolygon();
    const OGRLinearRing* ring = polygon.getExteriorRing();
    if (polygon.getNumInteriorRings() != 0 || !ring || ring->getNumPoints() != 5 || !ring->get_IsClosed())
        return std::nullopt;
    OGREnvelope box;
    ring->getEnvelope(&box);
    if (!(box.MinX < box.MaxX && box.MinY < box.MaxY))
        return std::nullopt;
    bool seen[2][2] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = ring->getX(i), y = ring->getY(i), nextX = ring->getX(i + 1), nextY = ring->getY(i + 1);
        if ((x != box.MinX && x != box.MaxX) || (y != box.MinY && y != box.MaxY) || (x != nextX && y != nextY))
            return std::nullopt;
        seen[x == box.MaxX][y == box.MaxY] = true;
    }
    if (!(seen[0][0] && seen[0][1] && seen[1][0] && seen[1][1]))
        return std::nullopt;
    return box;
}

}  // namespace

struct ShapeFilter::Prepared {
    OGRPreparedGeometryH handle = nullptr;
    ~Prepared() { OGRDestroyPreparedGeometry(handle); }
};

LONG ShapeField(const Schema& schema)
{
    for (size_t i = 0; i < schema.fields.size(); ++i)
        if (schema.fields[i].type == toviFieldTypeGeometry)
            return static_cast<LONG>(i);
    return -1;
}

std::vector<unsigned char> WkbOf(IUnknown* value)
{
    auto geometry = QueryTo<IGeometry>(value);
    if (!geometry)
        throw DISP_E_TYPEMISMATCH;
    const std::unique_ptr<OGRGeometry> shape = ogr_geometry::OgrOf(geometry.Get());
    std::vector<unsigned char> bytes(shape->WkbSize());
    if (shape->exportToWkb(wkbNDR, bytes.data(), wkbVariantIso) != OGRERR_NONE)
        throw E_FAIL;
    return bytes;
}

ComPtr<IGeometry> GeometryOf(const std::vector<unsigned char>& bytes, ISpatialReference* reference)
{
    OGRGeometry* parsed = nullptr;
    if (OGRGeometryFactory::createFromWkb(bytes.data(), nullptr, &parsed, bytes.size()) != OGRERR_NONE || !parsed)
        throw E_FAIL;
    const std::unique_ptr<OGRGeometry> shape(parsed);
    ComPtr<IGeometry> geometry;
    if (wkbFlatten(shape->getGeometryType()) == wkbPoint) {
        const auto* point = shape->toPoint();
        auto platformPoint = CreateObject<IPoint>(CLSID_Point);
        if (!point->IsEmpty())
            ThrowIfFailed(platformPoint->PutCoords(point->getX(), point->getY()));
        geometry = platformPoint.As<IGeometry>();
        if (reference)
            ThrowIfFailed(geometry->putref_SpatialReference(reference));
        return geometry;
    }
    const toviGeometryDimension dimension =
        shape->getDimension() == 2 ? toviGeometry2Dimension : toviGeometry1Dimension;
    ThrowIfFailed(ogr_geometry::PlatformGeometryOf(*shape, dimension, reference, geometry.Put()));
    return geometry;
}

void DropShapeIndex(Database& database, const Schema& schema)
{
    database.Execute(("DROP TABLE IF EXISTS " + IndexNameOf(schema)).c_str());
}

void CreateShapeIndex(Database& database, const Schema& schema)
{
    database.Execute(("CREATE VIRTUAL TABLE " + IndexNameOf(schema) + " USING rtree(id, minx, maxx, miny, maxy)").c_str());
}

void IndexShape(Database& database, const Schema& schema, LONG oid, const VARIANT& shape,
                std::unique_ptr<Statement>* kept)
{
    double bounds[4];
    if (shape.vt != VT_UNKNOWN || !BoundsOf(QueryTo<IGeometry>(shape.punkVal).Get(), bounds)) {
        UnindexShape(database, schema, oid);
        return;
    }
    std::unique_ptr<Statement> own;
    std::unique_ptr<Statement>& statement = kept ? *kept : own;
    if (!statement)
        statement = std::make_unique<Statement>(
            database, "INSERT OR REPLACE INTO " + IndexNameOf(schema) + " VALUES (?1, ?2, ?3, ?4, ?5)");
    struct Rewind {
        Statement& statement;
        ~Rewind() { statement.Reset(); }
    } rewind{*statement};
    sqlite3_bind_int64(statement->Handle(), 1, oid);
    sqlite3_bind_double(statement->Handle(), 2, bounds[0]);
    sqlite3_bind_double(statement->Handle(), 3, bounds[2]);
    sqlite3_bind_double(statement->Handle(), 4, bounds[1]);
    sqlite3_bind_double(statement->Handle(), 5, bounds[3]);
    statement->Step();
}

void UnindexShape(Database& database, const Schema& schema, LONG oid)
{
    Statement statement(database, "DELETE FROM " + IndexNameOf(schema) + " WHERE id = ?1");
    sqlite3_bind_int64(statement.Handle(), 1, oid);
    statement.Step();
}

bool ShapeBounds(const Database& database, const Schema& schema, WKSEnvelope* bounds)
{
    Statement statement(database, "SELECT min(minx), min(miny), max(maxx), max(maxy) FROM " + IndexNameOf(schema));
    if (!statement.Step() || sqlite3_column_type(statement.Handle(), 0) == SQLITE_NULL)
        return false;
    *bounds = {sqlite3_column_double(statement.Handle(), 0), sqlite3_column_double(statement.Handle(), 1),
               sqlite3_column_double(statement.Handle(), 2), sqlite3_column_double(statement.Handle(), 3)};
    return true;
}

ShapeFilter::ShapeFilter(std::unique_ptr<OGRGeometry> geometry, std::string index)
    : m_geometry(std::move(geometry)), m_prepared(std::make_unique<Prepared>()), m_index(std::move(index))
{
    m_prepared->handle = OGRCreatePreparedGeometry(OGRGeometry::ToHandle(m_geometry.get()));
    m_rectangle = RectangleOf(*m_geometry);
}

ShapeFilter::~ShapeFilter() = default;

std::unique_ptr<ShapeFilter> ShapeFilter::Of(IQueryFilter* filter, const Schema& schema)
{
    auto spatial = QueryTo<ISpatialFilter>(filter);
    const LONG shapeField = ShapeField(schema);
    ComPtr<IGeometry> geometry;
    if (!spatial || shapeField < 0 || FAILED(spatial->get_Geometry(geometry.Put())) || !geometry)
        return nullptr;
    LONG relation = c_intersects;
    ThrowIfFailed(spatial->get_SpatialRel(&relation));
    if (relation != c_intersects)
        throw E_INVALIDARG;
    const ComPtr<IGeometry> query = QueryGeometryIn(geometry.Get(), schema.fields[shapeField].reference.Get());
    // A geometry wholly past its horizon meets no shape: bounds that meet no others select nothing.
    double bounds[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    if (query && !BoundsOf(query.Get(), bounds))
        throw E_INVALIDARG;
    // The bounds are parameters, so that every search of the table through geometries has the same
    // text and may take the statement of the one before.
    std::string index = QuoteName(schema.fields[0].name) + " IN (SELECT id FROM " + IndexNameOf(schema) +
                        " WHERE maxx >= " + c_boundNames[0] + " AND minx <= " + c_boundNames[2] +
                        " AND maxy >= " + c_boundNames[1] + " AND miny <= " + c_boundNames[3] + ")";
    auto shape = query ? ogr_geometry::OgrOf(query.Get()) : std::make_unique<OGRPolygon>();
    auto made = std::unique_ptr<ShapeFilter>(new ShapeFilter(std::move(shape), std::move(index)));
    std::copy(bounds, bounds + 4, made->m_bounds);
    return made;
}

std::string ShapeFilter::Prefilter() const { return m_index; }

void ShapeFilter::Bind(sqlite3_stmt* statement) const
{
    for (int i = 0; i < 4; ++i)
        sqlite3_bind_double(statement, sqlite3_bind_parameter_index(statement, c_boundNames[i]), m_bounds[i]);
}

bool ShapeFilter::Meets(sqlite3_stmt* statement, int column) const
{
    if (sqlite3_column_type(statement, column) != SQLITE_BLOB)
        return false;
    OGRGeometry* parsed = nullptr;
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
    if (OGRGeometryFactory::createFromWkb(bytes, nullptr, &parsed, sqlite3_column_bytes(statement, column)) !=
            OGRERR_NONE ||
        !parsed)
        return false;
    const std::unique_ptr<OGRGeometry> shape(parsed);
    // A shape within a rectangle meets it; GEOS would take the shape over first to find that.
    if (m_rectangle && !shape->IsEmpty()) {
        OGREnvelope box;
        shape->getEnvelope(&box);
        if (m_rectangle->Contains(box))
            return true;
    }
    return m_prepared->handle ? OGRPreparedGeometryIntersects(m_prepared->handle, OGRGeometry::ToHandle(shape.get()))
                              : m_geometry->Intersects(shape.get());
}

}  // namespace store
