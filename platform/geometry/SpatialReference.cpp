#include "platform/geometry/SpatialReference.h"

#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/geometry/Envelope.h"
#include "platform/win/PlatformClass.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

// GDAL reports problems through its error handler (stderr by default); here they are answered
// as result codes instead.
class QuietErrors {
public:
    QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietErrors() { CPLPopErrorHandler(); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
};

using OwnedDefinition = std::unique_ptr<OGRSpatialReference>;

// A definition read by importer; NULL when it does not read.
template <class Importer>
OwnedDefinition ImportDefinition(Importer importer)
{
    QuietErrors quiet;
    auto definition = std::make_unique<OGRSpatialReference>();
    if (importer(*definition) != OGRERR_NONE)
        return nullptr;
    definition->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return definition;
}

OwnedDefinition FromEPSG(LONG code)
{
    if (code <= 0)
        return nullptr;
    return ImportDefinition([code](OGRSpatialReference& d) { return d.importFromEPSG(code); });
}

OwnedDefinition FromWKT(const std::string& wkt)
{
    if (wkt.empty())
        return nullptr;
    return ImportDefinition([&wkt](OGRSpatialReference& d) { return d.importFromWkt(wkt.c_str()); });
}

std::string ToWKT(const OGRSpatialReference* definition)
{
    if (!definition)
        return {};
    QuietErrors quiet;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    char* text = nullptr;
    const OGRErr error = definition->exportToWkt(&text, options);
    std::string wkt = error == OGRERR_NONE && text ? text : "";
    CPLFree(text);
    if (error != OGRERR_NONE)
        throw E_FAIL;
    return wkt;
}

template <class Kind>
bool IsOfKind(const OGRSpatialReference& definition)
{
    if constexpr (std::is_same_v<Kind, IProjectedCoordinateSystem>)
        return definition.IsProjected();
    else
        return definition.IsGeographic() && !definition.IsProjected();
}

// Hands out a geographic or projected system made of definition (E_INVALIDARG for none or for
// a system of another kind).
HRESULT HandOut(OwnedDefinition definition, REFIID iid, void** out)
{
    if (!definition)
        return E_INVALIDARG;
    if (IsOfKind<IProjectedCoordinateSystem>(*definition))
        return ProjectedCoordinateSystem::CreateInstance(iid, out, std::move(definition));
    if (IsOfKind<IGeographicCoordinateSystem>(*definition))
        return GeographicCoordinateSystem::CreateInstance(iid, out, std::move(definition));
    return E_INVALIDARG;
}

template <class Kind>
HRESULT HandOutOfKind(OwnedDefinition definition, Kind** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!definition || !IsOfKind<Kind>(*definition))
        return E_INVALIDARG;
    return HandOut(std::move(definition), IidOf<Kind>::value, reinterpret_cast<void**>(out));
}

// What a spatial reference defines: nothing (NULL), no georeference (the unknown coordinate
// system, or a system never defined), or a definition: the platform's own, or one read from the
// WKT of another implementation.
class Resolved {
public:
    explicit Resolved(ISpatialReference* reference) : m_present(reference != nullptr)
    {
        if (!reference || QueryTo<IUnknownCoordinateSystem>(reference))
            return;
        if (ComPtr<ISpatialReferenceDefinition> own = QueryTo<ISpatialReferenceDefinition>(reference)) {
            m_definition = own->Definition();
            return;
        }
        BString wkt;
        if (SUCCEEDED(reference->ExportToWKT(&wkt)) && wkt.Length() > 0) {
            m_owned = FromWKT(WideToUtf8(static_cast<BSTR>(wkt), wkt.Length()));
            m_definition = m_owned.get();
        }
    }

    bool Present() const { return m_present; }
    const OGRSpatialReference* Get() const { return m_definition; }

private:
    bool m_present;
    OwnedDefinition m_owned;
    const OGRSpatialReference* m_definition = nullptr;
};

bool SameDefinition(const OGRSpatialReference& a, const OGRSpatialReference& b)
{
    QuietErrors quiet;
    const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                   "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    return a.IsSame(&b, options) != 0;
}

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* transformation) const
    {
        OGRCoordinateTransformation::DestroyCT(transformation);
    }
};
using Transformation = std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>;

// The transformation between two spatial references; NULL with S_FALSE when nothing needs to
// move, NULL with E_FAIL when there is none.
HRESULT TransformationBetween(ISpatialReference* from, ISpatialReference* to, Transformation* transformation)
{
    Resolved source(from);
    Resolved target(to);
    if (!source.Get() || !target.Get() || SameDefinition(*source.Get(), *target.Get()))
        return S_FALSE;
    QuietErrors quiet;
    transformation->reset(OGRCreateCoordinateTransformation(source.Get(), target.Get()));
    return *transformation ? S_OK : E_FAIL;
}

// Moves count points through the transformation; false, with nothing changed, when one does not
// move or comes out not finite.
bool TransformPoints(OGRCoordinateTransformation& transformation, WKSPoint* points, size_t count)
{
    std::vector<double> x(count), y(count);
    std::vector<int> success(count);
    for (size_t i = 0; i < count; ++i) {
        x[i] = points[i].X;
        y[i] = points[i].Y;
    }
    transformation.Transform(count, x.data(), y.data(), nullptr, nullptr, success.data());
    for (size_t i = 0; i < count; ++i)
        if (!success[i] || !std::isfinite(x[i]) || !std::isfinite(y[i]))
            return false;
    for (size_t i = 0; i < count; ++i)
        points[i] = WKSPoint{x[i], y[i]};
    return true;
}

// ---- xy precision in the stream and XML forms ---------------------------------------------

// The stream form's versions: the data alone, or the xy precision before it.
constexpr SHORT c_plainVersion = 1;
constexpr SHORT c_precisionVersion = 2;

void WriteVersionAndPrecision(IStream* stream, const XYPrecisionState& state)
{
    if (!state.Held()) {
        persist::Write(stream, c_plainVersion);
        return;
    }
    persist::Write(stream, c_precisionVersion);
    persist::Write<BYTE>(stream, state.precise ? 1 : 0);
    persist::Write(stream, state.resolution);
    persist::Write(stream, state.tolerance);
}

// The precision a stream form of the version holds (none for the plain one); E_FAIL for another
// version and for values no system holds.
XYPrecisionState ReadPrecision(IStream* stream, SHORT version)
{
    if (version == c_plainVersion)
        return {};
    if (version != c_precisionVersion)
        throw E_FAIL;
    const BYTE flag = persist::Read<BYTE>(stream);
    XYPrecisionState state;
    state.precise = flag == 1;
    state.resolution = persist::Read<double>(stream);
    state.tolerance = persist::Read<double>(stream);
    if (flag > 1 || !state.Valid())
        throw E_FAIL;
    return state;
}

void WritePrecisionXml(IXMLSerializeData* data, const XYPrecisionState& state)
{
    if (state.precise)
        ThrowIfFailed(data->AddBoolean(L"HighPrecision", VARIANT_TRUE));
    if (state.resolution > 0.0)
        xml_value::Write(data, L"XYResolution", state.resolution);
    if (state.tolerance > 0.0)
        xml_value::Write(data, L"XYTolerance", state.tolerance);
}

XYPrecisionState ReadPrecisionXml(IXMLSerializeData* data)
{
    VARIANT_BOOL precise = VARIANT_FALSE;
    const LONG flag = xml_value::Find(data, L"HighPrecision");
    if (flag >= 0)
        ThrowIfFailed(data->GetBoolean(flag, &precise));
    XYPrecisionState state;
    state.precise = precise != VARIANT_FALSE;
    xml_value::Read(data, L"XYResolution", &state.resolution);
    xml_value::Read(data, L"XYTolerance", &state.tolerance);
    if (!state.Valid())
        throw E_FAIL;
    return state;
}

}  // namespace

// ---- DefinedCoordinateSystem --------------------------------------------------------------------

template <class Kind>
DefinedCoordinateSystem<Kind>::DefinedCoordinateSystem() = default;

template <class Kind>
DefinedCoordinateSystem<Kind>::DefinedCoordinateSystem(OwnedDefinition definition)
    : m_definition(std::move(definition)), m_text(Utf8ToWide(ToWKT(m_definition.get())))
{
}

template <class Kind>
DefinedCoordinateSystem<Kind>::~DefinedCoordinateSystem() = default;

template <class Kind>
const CLSID& DefinedCoordinateSystem<Kind>::ClassId() const
{
    if constexpr (std::is_same_v<Kind, IProjectedCoordinateSystem>)
        return CLSID_ProjectedCoordinateSystem;
    else
        return CLSID_GeographicCoordinateSystem;
}

template <class Kind>
LPCWSTR DefinedCoordinateSystem<Kind>::XmlType()
{
    if constexpr (std::is_same_v<Kind, IProjectedCoordinateSystem>)
        return L"ProjectedCoordinateSystem";
    else
        return L"GeographicCoordinateSystem";
}

template <class Kind>
HRESULT DefinedCoordinateSystem<Kind>::get_Name(BSTR* name)
{
    const char* text = m_definition ? m_definition->GetName() : nullptr;
    return GuardedCall([&] { return GetOutText(Utf8ToWide(text ? text : ""), name); });
}

template <class Kind>
HRESULT DefinedCoordinateSystem<Kind>::get_FactoryCode(LONG* code)
{
    if (!code)
        return E_POINTER;
    *code = 0;
    if (!m_definition)
        return S_OK;
    const char* authority = m_definition->GetAuthorityName(nullptr);
    const char* value = m_definition->GetAuthorityCode(nullptr);
    if (authority && value && std::strcmp(authority, "EPSG") == 0)
        *code = static_cast<LONG>(std::strtol(value, nullptr, 10));
    return S_OK;
}

template <class Kind>
HRESULT DefinedCoordinateSystem<Kind>::ExportToWKT(BSTR* wkt)
{
    return GetOutText(m_text, wkt);
}

template <class Kind>
double DefinedCoordinateSystem<Kind>::UnitsXYResolution()
{
    return std::is_same_v<Kind, IGeographicCoordinateSystem2> ? c_angularUnitsXYResolution : c_linearUnitsXYResolution;
}

template <class Kind>
const OGRSpatialReference* DefinedCoordinateSystem<Kind>::Definition()
{
    return m_definition.get();
}

template <class Kind>
bool DefinedCoordinateSystem<Kind>::HintedLongitudes(double* west, double* east)
{
    std::lock_guard<std::mutex> held(m_hintLock);
    if (!m_hintedLongitudes)
        return false;
    *west = m_hintedLongitudes->first;
    *east = m_hintedLongitudes->second;
    return true;
}

template <class Kind>
HRESULT DefinedCoordinateSystem<Kind>::SetExtentHint(WKSEnvelope* extent)
{
    if (!extent || !std::isfinite(extent->XMin) || !std::isfinite(extent->XMax) || !std::isfinite(extent->YMin) ||
        !std::isfinite(extent->YMax) || extent->XMin > extent->XMax || extent->YMin > extent->YMax)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> held(m_hintLock);
    auto& hinted = m_hintedLongitudes;
    hinted = hinted ? std::pair{std::min(hinted->first, extent->XMin), std::max(hinted->second, extent->XMax)}
                    : std::pair{extent->XMin, extent->XMax};
    return S_OK;
}

// The precision is kept with the definition: a system copied through its stream form would
// otherwise come back without the resolution and tolerance it had.
template <class Kind>
void DefinedCoordinateSystem<Kind>::SaveVersioned(IStream* stream, BOOL)
{
    WriteVersionAndPrecision(stream, m_precision.State());
    persist::WriteText(stream, m_text);
}

template <class Kind>
void DefinedCoordinateSystem<Kind>::Adopt(std::wstring text)
{
    OwnedDefinition definition;
    if (!text.empty()) {
        definition = FromWKT(WideToUtf8(text));
        if (!definition || !IsOfKind<Kind>(*definition))
            throw E_FAIL;
    }
    m_definition = std::move(definition);
    m_text = std::move(text);
}

template <class Kind>
void DefinedCoordinateSystem<Kind>::LoadVersioned(IStream* stream, SHORT version)
{
    const XYPrecisionState precision = ReadPrecision(stream, version);
    Adopt(persist::ReadText(stream));
    m_precision.SetState(precision);
}

template <class Kind>
void DefinedCoordinateSystem<Kind>::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"WKT", m_text);
    LONG code = 0;
    ThrowIfFailed(get_FactoryCode(&code));
    if (code != 0)
        xml_value::Write(data, L"WKID", code);
    WritePrecisionXml(data, m_precision.State());
}

template <class Kind>
void DefinedCoordinateSystem<Kind>::ReadXml(IXMLSerializeData* data)
{
    std::wstring text;
    LONG code = 0;
    if ((!xml_value::Read(data, L"WKT", &text) || text.empty()) && xml_value::Read(data, L"WKID", &code)) {
        OwnedDefinition definition = FromEPSG(code);
        if (!definition)
            throw E_FAIL;
        text = Utf8ToWide(ToWKT(definition.get()));
    }
    const XYPrecisionState precision = ReadPrecisionXml(data);
    Adopt(std::move(text));
    m_precision.SetState(precision);
}

template class DefinedCoordinateSystem<IGeographicCoordinateSystem2>;
template class DefinedCoordinateSystem<IProjectedCoordinateSystem>;

// ---- UnknownCoordinateSystem ----------------------------------------------------------------

HRESULT UnknownCoordinateSystem::get_Name(BSTR* name)
{
    return GetOutText(L"Unknown", name);
}

HRESULT UnknownCoordinateSystem::get_FactoryCode(LONG* code)
{
    if (!code)
        return E_POINTER;
    *code = 0;
    return S_OK;
}

HRESULT UnknownCoordinateSystem::ExportToWKT(BSTR* wkt)
{
    return GetOutText(L"", wkt);
}

void UnknownCoordinateSystem::SaveVersioned(IStream* stream, BOOL)
{
    WriteVersionAndPrecision(stream, m_precision.State());
}

void UnknownCoordinateSystem::LoadVersioned(IStream* stream, SHORT version)
{
    m_precision.SetState(ReadPrecision(stream, version));
}

void UnknownCoordinateSystem::WriteXml(IXMLSerializeData* data)
{
    WritePrecisionXml(data, m_precision.State());
}

void UnknownCoordinateSystem::ReadXml(IXMLSerializeData* data)
{
    m_precision.SetState(ReadPrecisionXml(data));
}

// ---- SpatialReferenceEnvironment ------------------------------------------------------------

HRESULT SpatialReferenceEnvironment::CreateGeographicCoordinateSystem(LONG code, IGeographicCoordinateSystem** system)
{
    return GuardedCall([&] { return HandOutOfKind(FromEPSG(code), system); });
}

HRESULT SpatialReferenceEnvironment::CreateProjectedCoordinateSystem(LONG code, IProjectedCoordinateSystem** system)
{
    return GuardedCall([&] { return HandOutOfKind(FromEPSG(code), system); });
}

HRESULT SpatialReferenceEnvironment::CreateSpatialReference(LONG code, ISpatialReference** system)
{
    if (!system)
        return E_POINTER;
    *system = nullptr;
    return GuardedCall(
        [&] { return HandOut(FromEPSG(code), IID_ISpatialReference, reinterpret_cast<void**>(system)); });
}

HRESULT SpatialReferenceEnvironment::CreateSpatialReferenceFromWKT(LPCWSTR wkt, ISpatialReference** system)
{
    if (!system)
        return E_POINTER;
    *system = nullptr;
    if (!wkt)
        return E_INVALIDARG;
    return GuardedCall([&] {
        return HandOut(FromWKT(WideToUtf8(std::wstring(wkt))), IID_ISpatialReference, reinterpret_cast<void**>(system));
    });
}

// ---- Sameness and projection ----------------------------------------------------------------

namespace {

// A copy of definition whose systems, datum, ellipsoid and prime meridian bear no name.
std::unique_ptr<OGRSpatialReference> Unnamed(const OGRSpatialReference& definition)
{
    std::unique_ptr<OGRSpatialReference> copy(definition.Clone());
    for (const char* node : {"PROJCS", "GEOGCS", "GEOCCS", "DATUM", "SPHEROID", "PRIMEM"}) {
        OGR_SRSNode* named = copy->GetAttrNode(node);
        if (named && named->GetChildCount() > 0)
            named->GetChild(0)->SetValue("");
    }
    return copy;
}

bool SameReference(ISpatialReference* a, ISpatialReference* b, bool namesAside)
{
    if (a == b)
        return true;
    try {
        Resolved first(a);
        Resolved second(b);
        if (first.Present() != second.Present())
            return false;
        if (!first.Get() || !second.Get())
            return !first.Get() && !second.Get();
        if (!namesAside)
            return SameDefinition(*first.Get(), *second.Get());
        QuietErrors quiet;
        return SameDefinition(*Unnamed(*first.Get()), *Unnamed(*second.Get()));
    } catch (...) {
        return false;
    }
}

}  // namespace

bool IsSameSpatialReference(ISpatialReference* a, ISpatialReference* b) { return SameReference(a, b, false); }

bool IsEqualLeftLongitudeNoNames(ISpatialReference* a, ISpatialReference* b) { return SameReference(a, b, true); }

namespace {

// Answers what body makes of the reference's definition into *out: E_POINTER without out, S_FALSE
// for no reference or one without a definition.
template <class Out, class Body>
HRESULT FromDefinition(ISpatialReference* reference, Out** out, Body body)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return GuardedCall([&] {
        Resolved resolved(reference);
        if (!resolved.Get())
            return S_FALSE;
        QuietErrors quiet;
        return body(*resolved.Get());
    });
}

}  // namespace

HRESULT GetGeographicCoordinateSystem(ISpatialReference* reference, IGeographicCoordinateSystem** geographic)
{
    return FromDefinition(reference, geographic, [&](const OGRSpatialReference& definition) {
        OwnedDefinition base(definition.CloneGeogCS());
        if (!base)
            return S_FALSE;
        base->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        return HandOutOfKind(std::move(base), geographic);
    });
}

HRESULT ProjectPoints(ISpatialReference* from, ISpatialReference* to, LONG count, WKSPoint* points)
{
    return PointProjection(from, to).Project(count, points);
}

struct PointProjection::State {
    ComPtr<ISpatialReference> from;
    ComPtr<ISpatialReference> to;
    std::once_flag made;
    HRESULT found = E_FAIL;
    Transformation transformation;
    // A transformation keeps state of its own while it works.
    std::mutex lock;
};

PointProjection::PointProjection(ISpatialReference* from, ISpatialReference* to) : m_state(std::make_unique<State>())
{
    m_state->from = ComPtr<ISpatialReference>(from);
    m_state->to = ComPtr<ISpatialReference>(to);
}

PointProjection::~PointProjection() = default;

HRESULT PointProjection::Project(LONG count, WKSPoint* points) const
{
    if (count < 0 || (count > 0 && !points))
        return E_INVALIDARG;
    // Made on first use: many readers never ask for a point.
    std::call_once(m_state->made, [&] {
        m_state->found = GuardedCall(
            [&] { return TransformationBetween(m_state->from.Get(), m_state->to.Get(), &m_state->transformation); });
    });
    if (m_state->found != S_OK || count == 0)
        return m_state->found;
    return GuardedCall([&] {
        std::lock_guard<std::mutex> hold(m_state->lock);
        QuietErrors quiet;
        return TransformPoints(*m_state->transformation, points, static_cast<size_t>(count)) ? S_OK : E_FAIL;
    });
}

// ---- Horizons and bounds -----------------------------------------------------------------------

namespace {

// Edge points per side when a rectangle's bounds are projected: a parallel bent into a circle (a
// polar projection's) loses well under a thousandth of its reach between them, and a full turn of
// longitude is walked in steps of a degree, meeting the meridians a quarter and half a turn from
// the central one, where such a projection's extremes lie.
constexpr int c_densifyPoints = 359;

// The places a projection holds, as longitudes and latitudes of its geographic base in degrees.
// A west above east, or a west or east past 180 degrees, reaches across the antimeridian.
struct Region {
    double west, south, east, north;
};

// How far a projection method gives usable coordinates. A Mercator projection reaches the poles
// only at infinity: its square world ends where the heights equal the widths. A transverse
// Mercator projection is usable in a band of meridians around its central one. A polar or conic
// projection sends its far pole to infinity: it holds the hemisphere of its own pole. An
// azimuthal projection sends at least the point opposite its centre to infinity or onto its rim:
// it holds the hemisphere around its centre.
enum class Domain { Cylinder, Band, PoleHemisphere, CentreHemisphere };

struct MethodDomain {
    const char* method;
    Domain domain;
};

constexpr double c_squareWorldLatitude = 85.0511287798066;
constexpr double c_bandHalfWidth = 45.0;
constexpr MethodDomain c_methodDomains[] = {
    {SRS_PT_MERCATOR_1SP, Domain::Cylinder},
    {SRS_PT_MERCATOR_2SP, Domain::Cylinder},
    {SRS_PT_TRANSVERSE_MERCATOR, Domain::Band},
    {SRS_PT_POLAR_STEREOGRAPHIC, Domain::PoleHemisphere},
    {SRS_PT_LAMBERT_CONFORMAL_CONIC_1SP, Domain::PoleHemisphere},
    {SRS_PT_LAMBERT_CONFORMAL_CONIC_2SP, Domain::PoleHemisphere},
    {SRS_PT_ALBERS_CONIC_EQUAL_AREA, Domain::PoleHemisphere},
    {SRS_PT_EQUIDISTANT_CONIC, Domain::PoleHemisphere},
    {SRS_PT_LAMBERT_AZIMUTHAL_EQUAL_AREA, Domain::CentreHemisphere},
    {SRS_PT_STEREOGRAPHIC, Domain::CentreHemisphere},
    {SRS_PT_OBLIQUE_STEREOGRAPHIC, Domain::CentreHemisphere},
    {SRS_PT_ORTHOGRAPHIC, Domain::CentreHemisphere},
    {SRS_PT_AZIMUTHAL_EQUIDISTANT, Domain::CentreHemisphere},
};

const MethodDomain* DomainOf(const OGRSpatialReference& definition)
{
    const char* method = definition.GetAttrValue("PROJECTION");
    const auto row = std::find_if(std::begin(c_methodDomains), std::end(c_methodDomains),
                                  [method](const MethodDomain& r) { return method && EQUAL(r.method, method); });
    return row == std::end(c_methodDomains) ? nullptr : row;
}

double ProjectionParameter(const OGRSpatialReference& definition, const char* name, const char* otherName)
{
    return definition.GetNormProjParm(name, definition.GetNormProjParm(otherName, 0.0));
}

// A longitude brought into -180 .. 180.
double WrapLongitude(double longitude)
{
    const double wrapped = std::remainder(longitude, 360.0);
    return wrapped == 180.0 ? -180.0 : wrapped;
}

// Every meridian between two latitudes. The meridian opposite the central one, where the
// projection's extremes lie, is taken as an edge, so that it is met exactly.
Region AllMeridians(double meridian, double south, double north)
{
    return Region{meridian - 180.0, south, meridian + 180.0, north};
}

// The hemisphere around a centre as a rectangle of longitudes and latitudes that leaves out the
// point opposite the centre: the meridians within 90 degrees of a centre up to 45 degrees from
// the equator, every meridian and the latitudes within 90 degrees of one nearer a pole.
Region CentreHemisphere(double longitude, double latitude)
{
    if (std::fabs(latitude) <= 45.0)
        return Region{WrapLongitude(longitude - 90.0), -90.0, WrapLongitude(longitude + 90.0), 90.0};
    return latitude > 0.0 ? AllMeridians(longitude, latitude - 90.0, 90.0) : AllMeridians(longitude, -90.0, latitude + 90.0);
}

// The method's domain where this file knows it, else the area PROJ gives for the system's use.
std::optional<Region> RegionOf(const OGRSpatialReference& definition)
{
    const MethodDomain* row = DomainOf(definition);
    const double meridian = ProjectionParameter(definition, SRS_PP_CENTRAL_MERIDIAN, SRS_PP_LONGITUDE_OF_CENTER);
    const double latitude = ProjectionParameter(definition, SRS_PP_LATITUDE_OF_ORIGIN, SRS_PP_LATITUDE_OF_CENTER);
    if (row) {
        switch (row->domain) {
        case Domain::Cylinder: return AllMeridians(meridian, -c_squareWorldLatitude, c_squareWorldLatitude);
        case Domain::Band:
            return Region{WrapLongitude(meridian - c_bandHalfWidth), -90.0, WrapLongitude(meridian + c_bandHalfWidth),
                          90.0};
        case Domain::PoleHemisphere:
            return latitude >= 0.0 ? AllMeridians(meridian, 0.0, 90.0) : AllMeridians(meridian, -90.0, 0.0);
        case Domain::CentreHemisphere: return CentreHemisphere(meridian, latitude);
        }
    }
    Region area{};
    const char* name = nullptr;
    if (definition.GetAreaOfUse(&area.west, &area.south, &area.east, &area.north, &name) && area.south < area.north)
        return area;
    return std::nullopt;
}

// A projected system's geographic base with its longitude first, in degrees.
OwnedDefinition GeographicBaseInDegrees(const OGRSpatialReference& definition)
{
    OwnedDefinition base(definition.CloneGeogCS());
    if (!base)
        return nullptr;
    base->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (std::fabs(base->GetAngularUnits(nullptr) - M_PI / 180.0) > 1e-12)
        base->SetAngularUnits(SRS_UA_DEGREE, M_PI / 180.0);
    return base;
}

bool AllFinite(const WKSEnvelope& b)
{
    return std::isfinite(b.XMin) && std::isfinite(b.YMin) && std::isfinite(b.XMax) && std::isfinite(b.YMax);
}

// The rectangle's bounds through the transformation, edges densified; false when nothing
// transforms or the bounds are not finite.
bool TransformedBounds(OGRCoordinateTransformation& transformation, const WKSEnvelope& bounds, WKSEnvelope* result)
{
    WKSEnvelope moved{};
    if (!transformation.TransformBounds(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax, &moved.XMin, &moved.YMin,
                                        &moved.XMax, &moved.YMax, c_densifyPoints) ||
        !AllFinite(moved))
        return false;
    *result = moved;
    return true;
}

// The span of longitudes from west eastwards to east, as an interval whose end may pass 180.
std::pair<double, double> Span(double west, double east)
{
    return {west, east >= west ? east : east + 360.0};
}

// The common part of two rectangles of longitudes and latitudes, the longitudes taken round the
// globe (an east past 180 stands for the meridians beyond the antimeridian); nothing when they do
// not meet. Of two pieces, the wider is kept.
std::optional<Region> CommonPart(const Region& a, const Region& b)
{
    const double south = std::max(a.south, b.south), north = std::min(a.north, b.north);
    if (!(south < north))
        return std::nullopt;
    const auto [aWest, aEast] = Span(a.west, a.east);
    const auto [bWest, bEast] = Span(b.west, b.east);
    if (aEast - aWest >= 360.0)
        return Region{bWest, south, bEast, north};
    if (bEast - bWest >= 360.0)
        return Region{aWest, south, aEast, north};
    std::optional<Region> widest;
    for (const double shift : {-360.0, 0.0, 360.0}) {
        const double west = std::max(aWest + shift, bWest), east = std::min(aEast + shift, bEast);
        if (west < east && (!widest || east - west > widest->east - widest->west))
            widest = Region{west, south, east, north};
    }
    return widest;
}

// How much of a rectangle's bounds the horizon of a projected target holds: unknown (the horizon is
// not known, or the bounds do not reach the target's geographic base), none (they lie wholly past
// it) or a part.
enum class Reach { Unknown, None, Part };

// How much of bounds in source a projected target holds; the part held as longitudes and latitudes
// of the target's geographic base (*base) in *held.
Reach HeldRegion(const OGRSpatialReference& source, const OGRSpatialReference& target, const WKSEnvelope& bounds,
                 OwnedDefinition* base, Region* held)
{
    const std::optional<Region> region = target.IsProjected() ? RegionOf(target) : std::nullopt;
    *base = region ? GeographicBaseInDegrees(target) : nullptr;
    if (!*base)
        return Reach::Unknown;
    WKSEnvelope geographic = bounds;
    if (!SameDefinition(source, **base)) {
        Transformation toBase(OGRCreateCoordinateTransformation(&source, base->get()));
        if (!toBase || !TransformedBounds(*toBase, bounds, &geographic))
            return Reach::Unknown;
    }
    const std::optional<Region> common =
        CommonPart(Region{geographic.XMin, geographic.YMin, geographic.XMax, geographic.YMax}, *region);
    if (!common)
        return Reach::None;
    *held = *common;
    return Reach::Part;
}

// A region of the base's longitudes and latitudes into the system; false when it does not
// project.
bool ProjectRegion(const OGRSpatialReference& base, const OGRSpatialReference& system, const Region& region,
                   WKSEnvelope* bounds)
{
    if (SameDefinition(base, system)) {
        *bounds = WKSEnvelope{region.west, region.south, region.east, region.north};
        return true;
    }
    Transformation transformation(OGRCreateCoordinateTransformation(&base, &system));
    return transformation &&
           TransformedBounds(*transformation, WKSEnvelope{region.west, region.south, region.east, region.north},
                             bounds);
}

// Answers what body makes of the definitions of two spatial references that differ: S_FALSE when
// either has none or both are the same.
template <class Body>
HRESULT BetweenDefinitions(ISpatialReference* from, ISpatialReference* to, Body body)
{
    return GuardedCall([&] {
        Resolved source(from), target(to);
        if (!source.Get() || !target.Get() || SameDefinition(*source.Get(), *target.Get()))
            return S_FALSE;
        QuietErrors quiet;
        return body(*source.Get(), *target.Get());
    });
}

}  // namespace

HRESULT ProjectBounds(ISpatialReference* from, ISpatialReference* to, WKSEnvelope* bounds, bool cutToHorizon)
{
    if (!bounds)
        return E_INVALIDARG;
    return BetweenDefinitions(from, to, [&](const OGRSpatialReference& source, const OGRSpatialReference& target) {
        // Past the target's horizon a projection gives coordinates that stand for no place, or
        // none at all: the bounds are cut to what it holds before they are projected, and bounds
        // wholly past it hold no place there.
        OwnedDefinition base;
        Region held{};
        const Reach reach = cutToHorizon ? HeldRegion(source, target, *bounds, &base, &held) : Reach::Unknown;
        if (reach == Reach::None) {
            *bounds = WKSEnvelope{c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate};
            return S_OK;
        }
        if (reach == Reach::Part && ProjectRegion(*base, target, held, bounds))
            return S_OK;
        Transformation transformation(OGRCreateCoordinateTransformation(&source, &target));
        WKSEnvelope result{};
        if (!transformation || !TransformedBounds(*transformation, *bounds, &result))
            return E_FAIL;
        *bounds = result;
        return S_OK;
    });
}

HRESULT HeldBounds(ISpatialReference* from, ISpatialReference* to, WKSEnvelope* bounds)
{
    if (!bounds)
        return E_INVALIDARG;
    return BetweenDefinitions(from, to, [&](const OGRSpatialReference& source, const OGRSpatialReference& target) {
        OwnedDefinition base;
        Region held{};
        return HeldRegion(source, target, *bounds, &base, &held) == Reach::Part &&
                       ProjectRegion(*base, source, held, bounds)
                   ? S_OK
                   : S_FALSE;
    });
}

namespace {

// Longitudes past the antimeridian stand for places too, in data kept that way: a system told of
// such data takes them in.
bool GeographicHorizon(const OGRSpatialReference& definition, ISpatialReference* reference, WKSEnvelope* bounds)
{
    const double radiansPerUnit = definition.GetAngularUnits(nullptr);
    if (!(radiansPerUnit > 0.0))
        return false;
    const double halfTurn = M_PI / radiansPerUnit;
    *bounds = WKSEnvelope{-halfTurn, -halfTurn / 2.0, halfTurn, halfTurn / 2.0};
    double west = 0.0, east = 0.0;
    ComPtr<ISpatialReferenceDefinition> own = QueryTo<ISpatialReferenceDefinition>(reference);
    if (own && own->HintedLongitudes(&west, &east)) {
        bounds->XMin = std::min(bounds->XMin, west);
        bounds->XMax = std::max(bounds->XMax, east);
    }
    return true;
}

// A cylinder's longitudes are linear in x: half its width taken twice spares a point on the
// antimeridian, which either side could claim. Its extremes lie on the equator (east and west)
// and on the central meridian (north and south).
bool CylinderHorizon(const OGRSpatialReference& definition, WKSEnvelope* bounds)
{
    OwnedDefinition base = GeographicBaseInDegrees(definition);
    Transformation transformation(base ? OGRCreateCoordinateTransformation(base.get(), &definition) : nullptr);
    if (!transformation)
        return false;
    const double meridian = definition.GetNormProjParm(SRS_PP_CENTRAL_MERIDIAN, 0.0);
    WKSPoint p[] = {{meridian, 0.0},
                    {meridian + 90.0, 0.0},
                    {meridian - 90.0, 0.0},
                    {meridian, c_squareWorldLatitude},
                    {meridian, -c_squareWorldLatitude}};
    if (!TransformPoints(*transformation, p, std::size(p)))
        return false;
    const double east = p[0].X + 2.0 * (p[1].X - p[0].X), west = p[0].X + 2.0 * (p[2].X - p[0].X);
    *bounds =
        WKSEnvelope{std::min(east, west), std::min(p[3].Y, p[4].Y), std::max(east, west), std::max(p[3].Y, p[4].Y)};
    return true;
}

bool ProjectedHorizon(const OGRSpatialReference& definition, WKSEnvelope* bounds)
{
    const MethodDomain* row = DomainOf(definition);
    if (row && row->domain == Domain::Cylinder)
        return CylinderHorizon(definition, bounds);
    const std::optional<Region> region = RegionOf(definition);
    OwnedDefinition base = region ? GeographicBaseInDegrees(definition) : nullptr;
    return base && ProjectRegion(*base, definition, *region, bounds);
}

// Longitudes and latitudes apart along an outline's edge, at most, in degrees.
constexpr double c_outlineStep = 1.0;
// How far inside the seam of a region round the globe its meridians are walked, in degrees: the
// seam's own meridian may fall on either side of a projection that cuts the globe there.
constexpr double c_seamInset = 1e-7;
// The two sides of a seam closer than this part of the way half round the globe lie on one line.
constexpr double c_closedSeam = 1e-3;

// Points from a towards b, at most c_outlineStep apart, with a and without b.
void Walk(const WKSPoint& a, const WKSPoint& b, std::vector<WKSPoint>* points)
{
    const double length = std::max(std::fabs(b.X - a.X), std::fabs(b.Y - a.Y));
    const int steps = std::max(1, static_cast<int>(std::ceil(length / c_outlineStep)));
    for (int i = 0; i < steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        points->push_back(WKSPoint{a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t});
    }
}

double Distance(const WKSPoint& a, const WKSPoint& b) { return std::hypot(b.X - a.X, b.Y - a.Y); }

// Whether the projection keeps whole the meridian where a region round the globe from west
// meets itself (an azimuthal projection does; a cylinder or cone cuts the globe there).
bool KeepsSeam(OGRCoordinateTransformation& transformation, double west, double latitude)
{
    WKSPoint sides[] = {{west + c_seamInset, latitude}, {west + 360.0 - c_seamInset, latitude},
                        {west + 180.0, latitude}};
    return TransformPoints(transformation, sides, std::size(sides)) &&
           Distance(sides[0], sides[1]) < c_closedSeam * Distance(sides[0], sides[2]);
}

// The outline of a region of the base's longitudes and latitudes in the system's plane: eastwards
// along its southern parallel, north along its eastern meridian, westwards along its northern
// parallel and south along its western meridian, a parallel at a pole being one point. A region
// round the globe in a projection that keeps its seam whole has both meridians on one line, and
// walking them would trace a slit: its outline is its parallel that is no pole, alone.
bool RegionOutline(const OGRSpatialReference& base, const OGRSpatialReference& system, const Region& region,
                   std::vector<WKSPoint>* outline)
{
    Transformation transformation(OGRCreateCoordinateTransformation(&base, &system));
    if (!transformation)
        return false;
    auto [west, east] = Span(region.west, region.east);
    const double south = region.south, north = region.north;
    const bool southPole = south <= -90.0, northPole = north >= 90.0;
    std::vector<WKSPoint> points;
    if (east - west >= 360.0 && KeepsSeam(*transformation, west, (south + north) / 2.0)) {
        if (southPole == northPole)
            return false;
        const double parallel = northPole ? south : north;
        Walk({west, parallel}, {west + 360.0, parallel}, &points);
    } else {
        if (east - west >= 360.0) {
            west += c_seamInset;
            east -= c_seamInset;
        }
        if (!southPole)
            Walk({west, south}, {east, south}, &points);
        Walk({east, south}, {east, north}, &points);
        if (!northPole)
            Walk({east, north}, {west, north}, &points);
        Walk({west, north}, {west, south}, &points);
    }
    if (!TransformPoints(*transformation, points.data(), points.size()))
        return false;
    *outline = std::move(points);
    return true;
}

}  // namespace

HRESULT GetHorizon(ISpatialReference* reference, IEnvelope** horizon)
{
    return FromDefinition(reference, horizon, [&](const OGRSpatialReference& definition) {
        WKSEnvelope bounds{};
        const bool known = definition.IsProjected() ? ProjectedHorizon(definition, &bounds)
                                                    : definition.IsGeographic() &&
                                                          GeographicHorizon(definition, reference, &bounds);
        return known ? Envelope::Make(bounds, reference, horizon) : S_FALSE;
    });
}

bool HorizonOutline(ISpatialReference* reference, std::vector<WKSPoint>* outline)
{
    Resolved resolved(reference);
    const OGRSpatialReference* definition = resolved.Get();
    if (!definition || !definition->IsProjected())
        return false;
    QuietErrors quiet;
    const MethodDomain* row = DomainOf(*definition);
    WKSEnvelope square{};
    if (row && row->domain == Domain::Cylinder) {
        if (!CylinderHorizon(*definition, &square))
            return false;
        *outline = {{square.XMin, square.YMin}, {square.XMax, square.YMin}, {square.XMax, square.YMax},
                    {square.XMin, square.YMax}};
        return true;
    }
    const std::optional<Region> region = RegionOf(*definition);
    const OwnedDefinition base = region ? GeographicBaseInDegrees(*definition) : nullptr;
    return base && RegionOutline(*base, *definition, *region, outline);
}

// ---- Geoid heights --------------------------------------------------------------------------

namespace {

// The vertical system of heights above the EGM96 geoid, and WGS 84 with ellipsoidal heights.
constexpr int c_egm96Heights = 5773;
constexpr int c_wgs84Ellipsoidal = 4979;

}  // namespace

struct GeoidHeights::Transformation {
    std::mutex lock;
    ::Transformation transformation;
};

// A point at height 0 above the geoid, taken to WGS 84 with ellipsoidal heights, comes out at
// the geoid's height; without ballpark operations PROJ must use the grid or refuse.
GeoidHeights::GeoidHeights(ISpatialReference* reference) : m_transformation(std::make_unique<Transformation>())
{
    Resolved horizontal(reference);
    if (!horizontal.Get())
        throw E_FAIL;
    QuietErrors quiet;
    OGRSpatialReference vertical, compound, target;
    if (vertical.importFromEPSG(c_egm96Heights) != OGRERR_NONE ||
        compound.SetCompoundCS("", horizontal.Get(), &vertical) != OGRERR_NONE ||
        target.importFromEPSG(c_wgs84Ellipsoidal) != OGRERR_NONE)
        throw E_FAIL;
    compound.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationOptions options;
    options.SetBallparkAllowed(false);
    m_transformation->transformation.reset(OGRCreateCoordinateTransformation(&compound, &target, options));
    if (!m_transformation->transformation)
        throw E_FAIL;
}

GeoidHeights::~GeoidHeights() = default;

double GeoidHeights::At(const WKSPoint& point)
{
    double x = point.X, y = point.Y, z = 0.0;
    int success = 0;
    std::lock_guard<std::mutex> held(m_transformation->lock);
    QuietErrors quiet;
    if (!m_transformation->transformation->Transform(1, &x, &y, &z, nullptr, &success) || !success ||
        !std::isfinite(z))
        return std::nan("");
    return z;
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_GeographicCoordinateSystem, GeographicCoordinateSystem)
TOVI_PLATFORM_VALUE_CLASS(CLSID_ProjectedCoordinateSystem, ProjectedCoordinateSystem)
TOVI_PLATFORM_VALUE_CLASS(CLSID_UnknownCoordinateSystem, UnknownCoordinateSystem)
TOVI_PLATFORM_CLASS(CLSID_SpatialReferenceEnvironment, SpatialReferenceEnvironment)
