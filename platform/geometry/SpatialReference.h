// Spatial references on GDAL's OSR: geographic and projected coordinate systems (from EPSG
// codes or WKT) and the unknown coordinate system, the factory that makes them, their sameness,
// and the projection of coordinates between them. Coordinates are always (x, y) = (longitude or
// easting, latitude or northing), whatever axis order a system's definition states.
//
// Stream form of a geographic or projected system: its definition as WKT (String form; empty for
// a system created by CLSID and never loaded). A system keeps the text it was loaded from and
// writes it back unchanged, so that saving a loaded system gives the bytes it was loaded from; a
// system made from an EPSG code or WKT writes its definition as WKT2. The unknown coordinate
// system writes nothing. A system that holds an xy precision (XYPrecision.h) writes version 2,
// which puts it before that data: uint8 precision flag (0 or 1), double xy resolution, double xy
// tolerance (0 for none; others finite and positive). One that holds none writes version 1, the
// data alone, as systems did before they kept their precision; both versions read.
// XML forms (types GeographicCoordinateSystem, ProjectedCoordinateSystem,
// UnknownCoordinateSystem): elements WKT (the same text) and WKID (the EPSG code, when there is
// one); a reader takes the WKT, or else the WKID. The precision adds HighPrecision (a Boolean,
// written when true), XYResolution and XYTolerance (written when set); an absent one reads as
// none.
#pragma once

#include "interfaces/geometry.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/geometry/XYPrecision.h"
#include "platform/win/PlatformObject.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

class OGRSpatialReference;

// Platform-private view of the definition behind the platform's own spatial references: NULL
// for the unknown coordinate system and for a system that was never defined.
TOVI_DECLARE_IID(ISpatialReferenceDefinition, "6059E888-757A-494F-8F97-EC73963FCAA3")
struct ISpatialReferenceDefinition : IUnknown {
    using InterfaceBase = IUnknown;
    virtual const OGRSpatialReference* Definition() = 0;
    // The longitudes of the extents a geographic system was told (IGeographicCoordinateSystem2);
    // false when it was told none.
    virtual bool HintedLongitudes(double* west, double* east) = 0;
};

// A geographic or projected coordinate system (Kind is its marker interface).
template <class Kind>
class DefinedCoordinateSystem final
    : public PlatformObject<DefinedCoordinateSystem<Kind>, Kind, ISpatialReferenceDefinition,
                            PersistValue<DefinedCoordinateSystem<Kind>>, XmlValue<DefinedCoordinateSystem<Kind>>,
                            PrecisionControl<DefinedCoordinateSystem<Kind>>, ResolutionSetup<DefinedCoordinateSystem<Kind>>,
                            ToleranceSetup<DefinedCoordinateSystem<Kind>>> {
public:
    DefinedCoordinateSystem();
    explicit DefinedCoordinateSystem(std::unique_ptr<OGRSpatialReference> definition);
    ~DefinedCoordinateSystem() override;

    const CLSID& ClassId() const;
    static LPCWSTR XmlType();

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FactoryCode(LONG* code) override;
    HRESULT ExportToWKT(BSTR* wkt) override;
    HRESULT HasXYPrecision() override { return m_precision.HasResolution(); }
    const OGRSpatialReference* Definition() override;
    bool HintedLongitudes(double* west, double* east) override;

    XYPrecision& Precision() { return m_precision; }
    static double UnitsXYResolution();

    // IGeographicCoordinateSystem2 (of the geographic kind only). The hint is no part of the
    // definition: it is neither saved nor compared.
    HRESULT SetExtentHint(WKSEnvelope* extent);

    void SaveVersioned(IStream* stream, BOOL clearDirty);
    void LoadVersioned(IStream* stream, SHORT version);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    // Takes the definition of text (none for an empty text); E_FAIL for a text that defines no
    // system of this kind.
    void Adopt(std::wstring text);

    std::unique_ptr<OGRSpatialReference> m_definition;
    std::wstring m_text;  // the WKT of the stream form
    std::mutex m_hintLock;  // a system may be shared between threads
    std::optional<std::pair<double, double>> m_hintedLongitudes;  // west and east of the extents told
    XYPrecision m_precision;
};

using GeographicCoordinateSystem = DefinedCoordinateSystem<IGeographicCoordinateSystem2>;
using ProjectedCoordinateSystem = DefinedCoordinateSystem<IProjectedCoordinateSystem>;

class UnknownCoordinateSystem final
    : public PlatformObject<UnknownCoordinateSystem, IUnknownCoordinateSystem, ISpatialReferenceDefinition,
                            PersistValue<UnknownCoordinateSystem>, XmlValue<UnknownCoordinateSystem>,
                            PrecisionControl<UnknownCoordinateSystem>, ResolutionSetup<UnknownCoordinateSystem>,
                            ToleranceSetup<UnknownCoordinateSystem>> {
public:
    const CLSID& ClassId() const { return CLSID_UnknownCoordinateSystem; }
    static LPCWSTR XmlType() { return L"UnknownCoordinateSystem"; }

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FactoryCode(LONG* code) override;
    HRESULT ExportToWKT(BSTR* wkt) override;
    HRESULT HasXYPrecision() override { return m_precision.HasResolution(); }
    const OGRSpatialReference* Definition() override { return nullptr; }
    bool HintedLongitudes(double*, double*) override { return false; }

    XYPrecision& Precision() { return m_precision; }
    static double UnitsXYResolution() { return c_linearUnitsXYResolution; }

    void SaveVersioned(IStream* stream, BOOL clearDirty);
    void LoadVersioned(IStream* stream, SHORT version);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    XYPrecision m_precision;
};

class SpatialReferenceEnvironment final
    : public PlatformObject<SpatialReferenceEnvironment, ISpatialReferenceFactory2> {
public:
    HRESULT CreateGeographicCoordinateSystem(LONG code, IGeographicCoordinateSystem** system) override;
    HRESULT CreateProjectedCoordinateSystem(LONG code, IProjectedCoordinateSystem** system) override;
    HRESULT CreateSpatialReference(LONG code, ISpatialReference** system) override;
    HRESULT CreateSpatialReferenceFromWKT(LPCWSTR wkt, ISpatialReference** system) override;
};

// True when both are NULL, both are unknown coordinate systems, or both define the same system
// (axis order aside). A NULL and a known system, or an unknown and a known one, differ.
TOVI_PLATFORM_API bool IsSameSpatialReference(ISpatialReference* a, ISpatialReference* b);

// IsSameSpatialReference with the names set aside: two systems that differ only in the names of
// the systems, their datum, ellipsoid or prime meridian are equal. Like IsSameSpatialReference it
// never compares the longitudes a geographic system was told (where its longitudes start).
TOVI_PLATFORM_API bool IsEqualLeftLongitudeNoNames(ISpatialReference* a, ISpatialReference* b);

// The geographic coordinate system a spatial reference is based on (a copy of it for a
// geographic one). S_FALSE and NULL for NULL, the unknown coordinate system or a system of no
// geographic base.
TOVI_PLATFORM_API HRESULT GetGeographicCoordinateSystem(ISpatialReference* reference,
                                                        IGeographicCoordinateSystem** geographic);

// The height of the EGM96 geoid above the WGS 84 ellipsoid at points of a spatial reference, as
// PROJ finds it from the vertical grid egm96_15.gtx (Debian's proj-data). Safe to share between
// threads.
class GeoidHeights {
public:
    // Throws E_FAIL for a NULL or unknown reference, one that cannot take a vertical part, or
    // when PROJ has no transformation through the grid.
    explicit GeoidHeights(ISpatialReference* reference);
    ~GeoidHeights();
    GeoidHeights(const GeoidHeights&) = delete;
    GeoidHeights& operator=(const GeoidHeights&) = delete;

    // NaN where the point does not transform (outside the system's area, say).
    double At(const WKSPoint& point);

private:
    struct Transformation;
    std::unique_ptr<Transformation> m_transformation;
};

// Moves points (in place) from one spatial reference into another. S_FALSE and nothing moved
// when either side is NULL or unknown, or both are the same; E_FAIL, with nothing changed, when
// no transformation exists or a coordinate fails.
HRESULT ProjectPoints(ISpatialReference* from, ISpatialReference* to, LONG count, WKSPoint* points);

// ProjectPoints for many calls between the same two spatial references: the transformation is
// worked out once, on the first call, rather than for every call. Safe to share between threads.
class PointProjection {
public:
    PointProjection(ISpatialReference* from, ISpatialReference* to);
    ~PointProjection();
    PointProjection(const PointProjection&) = delete;
    PointProjection& operator=(const PointProjection&) = delete;

    // ProjectPoints' answers.
    HRESULT Project(LONG count, WKSPoint* points) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// A rectangle's bounds from one spatial reference into another, its edges densified. With
// cutToHorizon, bounds that reach past the horizon of a projected target are cut to it first, and
// bounds wholly past it come out empty (all four coordinates NaN, S_OK): they hold no place there.
// S_FALSE and nothing moved when either side is NULL or unknown, or both are the same; E_FAIL,
// with nothing changed, when no transformation exists or the bounds do not come out finite.
HRESULT ProjectBounds(ISpatialReference* from, ISpatialReference* to, WKSEnvelope* bounds, bool cutToHorizon = true);

// The part of a rectangle's bounds in from that the horizon of a projected to holds, in from's
// coordinates. S_OK with the bounds cut; S_FALSE, with nothing changed, when either side is NULL
// or unknown, both are the same, to's horizon is not known or the bounds lie wholly past it.
HRESULT HeldBounds(ISpatialReference* from, ISpatialReference* to, WKSEnvelope* bounds);

// The part of a spatial reference's plane where its coordinates stand for places on the globe:
// for a geographic system the globe itself (longitudes +-180, widened to those of the extents it
// was told, and latitudes +-90 degrees, in the system's angular unit). For a projection, the
// places its method holds: the square world up to latitudes of about +-85.05 degrees for
// Mercator, a band 45 degrees of longitude on either side of the central meridian for transverse
// Mercator, the hemisphere of its pole for polar stereographic and conic projections, about the
// hemisphere around its centre for azimuthal ones; for any other method the area of use its
// definition gives. S_OK with a new envelope in the reference; S_FALSE and NULL for a NULL or
// unknown reference, or a projection of another method without an area of use.
TOVI_PLATFORM_API HRESULT GetHorizon(ISpatialReference* reference, IEnvelope** horizon);

// The outline of the places a projection's horizon holds (GetHorizon gives the rectangle round
// them), as a ring of points in its plane whose edges lie at most a degree of the globe apart: the
// square world of a Mercator projection, the disk of a hemisphere of a polar or azimuthal one, the
// sector of a conic one. False for a reference that is not projected, a horizon not known, or an
// outline that does not project.
bool HorizonOutline(ISpatialReference* reference, std::vector<WKSPoint>* outline);
