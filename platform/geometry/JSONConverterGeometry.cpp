// The geometry JSON converter. Forms:
//   spatial reference  {"wkid": EPSG code} or, for a system without code, {"wkt": definition};
//                      {} is the unknown coordinate system
//   point              {"x": X, "y": Y, "spatialReference": {...}}
//   envelope           {"xmin": ..., "ymin": ..., "xmax": ..., "ymax": ..., "spatialReference": {...}}
//   polyline           {"paths": [[[x, y], ...], ...], "spatialReference": {...}}
//   polygon            {"rings": [[[x, y], ...], ...], "spatialReference": {...}}
//   path               a polyline of at most one path
// An empty point or envelope has null coordinates, an empty polyline, polygon or path no parts;
// the spatial reference member is left out when the geometry has none (or the unknown one). A
// vertex is an array of exactly two numbers; a path needs two vertices and a ring three (rings are
// kept as given, closed or not). Both directions refuse anything else with E_INVALIDARG, so that
// whatever is written reads back.
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/afcore.h"
#include "platform/geometry/Polycurve.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

namespace {

// The names here and in the tables below serve both writing and reading, so a change to one moves
// both directions together, and JSON written earlier under the old name no longer reads.
constexpr wchar_t kCode[] = L"wkid";
constexpr wchar_t kDefinition[] = L"wkt";
constexpr wchar_t kSpatialReference[] = L"spatialReference";
constexpr std::array<const wchar_t*, 2> kPointMembers = {L"x", L"y"};
// The order is that of the arguments of IEnvelope's QueryCoords and PutCoords: name i goes with
// value i, so reordering one without the other swaps bounds silently.
constexpr std::array<const wchar_t*, 4> kEnvelopeMembers = {L"xmin", L"ymin", L"xmax", L"ymax"};

// The forms made of parts of vertices.
struct PartsForm {
    toviGeometryType type;
    const wchar_t* member;
    // Checked in both directions: by CheckParts before writing and by ReadParts before a part's
    // vertices are read.
    size_t minimumVertices;
    const CLSID* whole;
    const CLSID* part;  // NULL for a path: one part, which is the geometry itself
};

// A polyline and a path share the member "paths", so the JSON alone does not tell them apart; the
// type the caller asks for picks the row.
constexpr PartsForm kPartsForms[] = {
    {toviGeometryPolyline, L"paths", 2, &CLSID_Polyline, &CLSID_Path},
    {toviGeometryPolygon, L"rings", 3, &CLSID_Polygon, &CLSID_Ring},
    {toviGeometryPath, L"paths", 2, &CLSID_Path, nullptr},
};

// Answers a pointer into the constant table, or NULL for a type without a row, which the callers
// turn into E_NOTIMPL.
const PartsForm* PartsFormOf(toviGeometryType type)
{
    for (const PartsForm& form : kPartsForms) {
        if (form.type == type)
            return &form;
    }
    return nullptr;
}

// Failure is thrown as an HRESULT, as in the other helpers here, so they are called inside a
// GuardedCall, which has to turn it into a return value.
template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> object;
    ThrowIfFailed(AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, object.PutVoid()));
    return object;
}

// The interface a geometry of its type must answer.
template <class T>
ComPtr<T> Require(IUnknown* object)
{
    ComPtr<T> answered = QueryTo<T>(object);
    if (!answered)
        throw E_NOINTERFACE;
    return answered;
}

// For an empty geometry the values are ignored and each name gets a null, so the zeros callers
// pass then never reach the JSON.
template <size_t N>
void WriteCoordinates(IJSONObject* json, const std::array<const wchar_t*, N>& names,
                      const std::array<double, N>& values, bool empty)
{
    // A VT_NULL variant owns nothing, so it can be added N times and needs no VariantClear.
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    for (size_t i = 0; i < N; ++i)
        ThrowIfFailed(empty ? json->AddValue(names[i], null) : json->AddDouble(names[i], values[i]));
}

// All coordinates as numbers, or all null (the empty geometry); anything else is refused.
template <size_t N>
bool ReadCoordinates(IJSONObject* json, const std::array<const wchar_t*, N>& names, std::array<double, N>* values)
{
    // A member that is missing or of another kind counts in neither tally. So {"x": 1, "y": null}
    // gives one number and one null, {"x": 1} one number and no null, and both are refused, since
    // neither tally reaches 2.
    size_t numbers = 0;
    size_t nulls = 0;
    for (size_t i = 0; i < N; ++i) {
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(json->GetDouble(names[i], &(*values)[i], &found));
        if (found) {
            ++numbers;
            continue;
        }
        VARIANT value;
        VariantInit(&value);
        // No number was found, so the member is looked up again as a plain value, to tell an
        // explicit null from a missing member or one of another kind.
        ThrowIfFailed(json->GetValue(names[i], &value, &found));
        if (found && value.vt == VT_NULL)
            ++nulls;
        // The value may be a string or an object that the variant owns, and it has to be released
        // before the next round declares a new one.
        VariantClear(&value);
    }
    if (numbers != N && nulls != N)
        throw E_INVALIDARG;
    // False means all null: the values then hold no coordinates, and the caller leaves its new
    // geometry as it was created.
    return numbers == N;
}

// A geometry without parts passes, as the loop has nothing to check, but a part without vertices
// is below each form's minimum and is refused.
void CheckParts(const PointParts& parts, const PartsForm& form)
{
    for (const PointParts::Part& part : parts.Parts()) {
        // JSON has no form for NaN or infinity, so one such coordinate refuses the whole geometry.
        const bool finite = std::all_of(part.begin(), part.end(),
                                        [](const WKSPoint& p) { return std::isfinite(p.X) && std::isfinite(p.Y); });
        if (part.size() < form.minimumVertices || !finite)
            throw E_INVALIDARG;
    }
}

// Appends an empty array to parent and answers it (the live element).
ComPtr<IJSONArray> AppendArray(IJSONArray* parent, IJSONArray* empty)
{
    LONG count = 0;
    ComPtr<IJSONArray> element;
    ThrowIfFailed(parent->AddArray(empty));
    ThrowIfFailed(parent->get_Count(&count));
    // The new element is the last one: with three elements after the addition, it is fetched at
    // index 2. Callers fill this fetched array and never the one passed as empty, which has to
    // stay empty because it is passed again for the next element.
    ThrowIfFailed(parent->GetArray(count - 1, element.Put(), nullptr));
    return element;
}

void WriteParts(IGeometry* geometry, const PartsForm& form, IJSONObject* json)
{
    const PointParts parts = PointParts::Of(geometry);
    // The check comes before the first AddArray, so that a refused geometry leaves no half-written
    // member behind.
    CheckParts(parts, form);
    auto empty = Create<IJSONArray>(CLSID_JSONArray);
    ComPtr<IJSONArray> all;
    ThrowIfFailed(json->AddArray(form.member, empty.Get()));
    ThrowIfFailed(json->GetArray(form.member, all.Put(), nullptr));
    // Three levels are nested: the member's array, an array for each part, and in it an array of
    // two numbers for each vertex. Each is attached to its parent first and filled afterwards.
    for (const PointParts::Part& part : parts.Parts()) {
        ComPtr<IJSONArray> chain = AppendArray(all.Get(), empty.Get());
        for (const WKSPoint& p : part) {
            ComPtr<IJSONArray> vertex = AppendArray(chain.Get(), empty.Get());
            ThrowIfFailed(vertex->AddDouble(p.X));
            ThrowIfFailed(vertex->AddDouble(p.Y));
        }
    }
}

// The element at index of array as an array; E_INVALIDARG for anything else.
ComPtr<IJSONArray> ArrayAt(IJSONArray* array, LONG index, LONG* count)
{
    ComPtr<IJSONArray> element;
    ThrowIfFailed(array->GetArray(index, element.Put(), nullptr));
    if (!element)
        throw E_INVALIDARG;
    ThrowIfFailed(element->get_Count(count));
    return element;
}

WKSPoint ReadVertex(IJSONArray* chain, LONG index)
{
    LONG count = 0;
    ComPtr<IJSONArray> vertex = ArrayAt(chain, index, &count);
    WKSPoint p{};
    VARIANT_BOOL hasX = VARIANT_FALSE, hasY = VARIANT_FALSE;
    // The count is tested before the numbers are read, so [1, 2, 3] is refused instead of losing
    // its third number, and [1] is refused as well.
    if (count != 2)
        throw E_INVALIDARG;
    ThrowIfFailed(vertex->GetDouble(0, &p.X, &hasX));
    ThrowIfFailed(vertex->GetDouble(1, &p.Y, &hasY));
    // Two elements are not enough: [1, null] has the right count but no second number.
    if (!hasX || !hasY)
        throw E_INVALIDARG;
    return p;
}

PointParts ReadParts(IJSONObject* json, const PartsForm& form)
{
    ComPtr<IJSONArray> all;
    ThrowIfFailed(json->GetArray(form.member, all.Put(), nullptr));
    // A missing member is refused, while an empty array is accepted and gives an empty geometry.
    if (!all)
        throw E_INVALIDARG;
    LONG count = 0;
    ThrowIfFailed(all->get_Count(&count));
    // A path has no part class, and its one chain becomes the geometry itself, so a second chain
    // would have nowhere to go.
    if (!form.part && count > 1)
        throw E_INVALIDARG;
    PointParts parts;
    for (LONG i = 0; i < count; ++i) {
        LONG vertices = 0;
        ComPtr<IJSONArray> chain = ArrayAt(all.Get(), i, &vertices);
        if (static_cast<size_t>(vertices) < form.minimumVertices)
            throw E_INVALIDARG;
        // The part gets its full size up front, so each vertex is stored by its index below.
        PointParts::Part part(static_cast<size_t>(vertices));
        for (LONG k = 0; k < vertices; ++k)
            part[k] = ReadVertex(chain.Get(), k);
        parts.AddPart(std::move(part));
    }
    return parts;
}

// Builds the geometry from parts that ReadParts has already checked. Without parts the loops do
// nothing, and the newly created, empty object is the result.
ComPtr<IGeometry> MakeParts(const PointParts& parts, const PartsForm& form)
{
    if (!form.part) {
        auto path = Create<IPointCollection>(*form.whole);
        // This relies on ReadParts having let through one part at most; vertices of further parts
        // would run on in the same path.
        for (const PointParts::Part& part : parts.Parts())
            ThrowIfFailed(path->AddWKSPoints(static_cast<LONG>(part.size()), part.data()));
        return Require<IGeometry>(path.Get());
    }
    auto whole = Create<IGeometryCollection>(*form.whole);
    for (const PointParts::Part& part : parts.Parts()) {
        auto made = Create<IPointCollection>(*form.part);
        // The part gets its vertices before it joins the whole, so the whole receives it finished.
        ThrowIfFailed(made->AddWKSPoints(static_cast<LONG>(part.size()), part.data()));
        ThrowIfFailed(whole->AddGeometry(Require<IGeometry>(made.Get()).Get()));
    }
    return Require<IGeometry>(whole.Get());
}

// Geometries are written and read through the same two spatial reference methods that callers can
// use directly, so a nested reference has the same form as one on its own. The references kept
// from reading are the only state declared here that lasts between calls.
class JSONConverterGeometry final : public PlatformObject<JSONConverterGeometry, IJSONConverterGeometry> {
public:
    HRESULT WriteSpatialReference(ISpatialReference* spatialReference, IJSONObject* json) override
    {
        if (!spatialReference || !json)
            return E_POINTER;
        return GuardedCall([&] {
            // The unknown system adds nothing to json, which stays {} if it came in empty;
            // ReadSpatialReference makes the unknown system from that.
            if (QueryTo<IUnknownCoordinateSystem>(spatialReference))
                return S_OK;
            LONG code = 0;
            ThrowIfFailed(spatialReference->get_FactoryCode(&code));
            // A positive code wins over the definition, giving for example {"wkid": 4326}; a code
            // of 0 or less falls through to the WKT.
            if (code > 0)
                return json->AddLong(kCode, code);
            BString wkt;
            ThrowIfFailed(spatialReference->ExportToWKT(&wkt));
            return json->AddString(kDefinition, wkt);
        });
    }

    HRESULT WriteGeometry(IGeometry* geometry, LONG options, IJSONObject* json) override
    {
        if (!geometry || !json)
            return E_POINTER;
        return GuardedCall([&] {
            toviGeometryType type = toviGeometryNull;
            VARIANT_BOOL empty = VARIANT_FALSE;
            ThrowIfFailed(geometry->get_GeometryType(&type));
            ThrowIfFailed(geometry->get_IsEmpty(&empty));
            if (type == toviGeometryPoint) {
                // An empty point is not asked for its coordinates; the zeros only fill the
                // argument, and nulls are written.
                std::array<double, 2> xy{};
                if (!empty)
                    ThrowIfFailed(Require<IPoint>(geometry)->QueryCoords(&xy[0], &xy[1]));
                WriteCoordinates(json, kPointMembers, xy, empty);
            } else if (type == toviGeometryEnvelope) {
                std::array<double, 4> bounds{};
                if (!empty)
                    ThrowIfFailed(
                        Require<IEnvelope>(geometry)->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]));
                WriteCoordinates(json, kEnvelopeMembers, bounds, empty);
            } else if (const PartsForm* form = PartsFormOf(type)) {
                WriteParts(geometry, *form, json);
            } else {
                // Reached before any member has been added, so json is unchanged for a type that
                // has no form.
                return E_NOTIMPL;
            }
            // The reference goes in last, so a failure here comes when the coordinates are already
            // in json.
            return WriteReferenceOf(geometry, json);
        });
    }

    HRESULT ReadGeometry(IJSONObject* json, toviGeometryType geometryType, LONG options1, LONG options2,
                         IGeometry** geometry) override
    {
        if (!geometry)
            return E_POINTER;
        *geometry = nullptr;
        if (!json)
            return E_POINTER;
        return GuardedCall([&] {
            // The geometry is handed out only once its coordinates and its reference have both
            // succeeded; until then a failure releases it and the caller keeps NULL.
            ComPtr<IGeometry> made;
            if (geometryType == toviGeometryPoint) {
                std::array<double, 2> xy{};
                auto point = Create<IPoint>(CLSID_Point);
                // With null coordinates PutCoords is skipped, and the point stays as created.
                if (ReadCoordinates(json, kPointMembers, &xy))
                    ThrowIfFailed(point->PutCoords(xy[0], xy[1]));
                made = point.As<IGeometry>();
            } else if (geometryType == toviGeometryEnvelope) {
                std::array<double, 4> bounds{};
                auto envelope = Create<IEnvelope>(CLSID_Envelope);
                if (ReadCoordinates(json, kEnvelopeMembers, &bounds))
                    ThrowIfFailed(envelope->PutCoords(bounds[0], bounds[1], bounds[2], bounds[3]));
                made = envelope.As<IGeometry>();
            } else if (const PartsForm* form = PartsFormOf(geometryType)) {
                made = MakeParts(ReadParts(json, *form), *form);
            } else {
                return E_NOTIMPL;
            }
            ThrowIfFailed(ReadReferenceInto(json, made.Get()));
            *geometry = made.Detach();
            return S_OK;
        });
    }

    HRESULT ReadSpatialReference(IJSONObject* json, ISpatialReference** spatialReference) override
    {
        if (!spatialReference)
            return E_POINTER;
        *spatialReference = nullptr;
        if (!json)
            return E_POINTER;
        return GuardedCall([&] {
            LONG code = 0;
            BString wkt;
            VARIANT_BOOL hasCode = VARIANT_FALSE;
            VARIANT_BOOL hasDefinition = VARIANT_FALSE;
            ThrowIfFailed(json->GetLong(kCode, &code, &hasCode));
            ThrowIfFailed(json->GetString(kDefinition, &wkt, &hasDefinition));
            // Only an object without members stands for the unknown system; with neither known
            // member but some other one, the input is refused rather than read as unknown.
            if (!hasCode && !hasDefinition) {
                LONG count = 0;
                ThrowIfFailed(json->get_Count(&count));
                if (count != 0)
                    return E_INVALIDARG;  // members of another kind, or a foreign form
                *spatialReference = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem).Detach();
                return S_OK;
            }
            // The prefix keeps codes and definitions apart in one map: code 4326 is kept as "wkid
            // 4326". When both members are present, the code decides and the definition is
            // ignored, here and in the creation below.
            const std::wstring key =
                hasCode ? L"wkid " + std::to_wstring(code) : L"wkt " + std::wstring(wkt ? static_cast<BSTR>(wkt) : L"");
            ComPtr<ISpatialReference> reference;
            if (const auto known = m_references.find(key); known != m_references.end()) {
                reference = known->second;
            } else {
                auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
                const HRESULT hr = hasCode ? factory->CreateSpatialReference(code, reference.Put())
                                           : factory->CreateSpatialReferenceFromWKT(wkt, reference.Put());
                // A failure returns before the map is touched, so the same input is tried afresh
                // the next time.
                if (FAILED(hr))
                    return hr;
                // Nothing is evicted: the first 16 distinct references stay, and any later one is
                // made anew each time it is read.
                if (m_references.size() < kKeptReferences)
                    m_references.emplace(key, reference);
            }
            *spatialReference = reference.Detach();
            return S_OK;
        });
    }

private:
    // A list of geometries mostly repeats one spatial reference, and making one from its
    // definition costs far more than reading a geometry; the systems are immutable, so those
    // read are shared by the geometries that name them. Bounded, for input of many definitions.
    static constexpr size_t kKeptReferences = 16;

    HRESULT WriteReferenceOf(IGeometry* geometry, IJSONObject* json)
    {
        ComPtr<ISpatialReference> reference;
        ThrowIfFailed(geometry->get_SpatialReference(reference.Put()));
        // Tested here too, since WriteSpatialReference would add nothing for the unknown system
        // and the geometry would get an empty member {}.
        if (!reference || QueryTo<IUnknownCoordinateSystem>(reference.Get()))
            return S_OK;
        // The member object is filled before it is attached, so a failed export leaves no partial
        // reference in json.
        auto member = Create<IJSONObject>(CLSID_JSONObject);
        ThrowIfFailed(WriteSpatialReference(reference.Get(), member.Get()));
        return json->AddObject(kSpatialReference, member.Get());
    }

    HRESULT ReadReferenceInto(IJSONObject* json, IGeometry* geometry)
    {
        ComPtr<IJSONObject> member;
        ThrowIfFailed(json->GetObject(kSpatialReference, member.Put(), nullptr));
        // A missing member leaves the geometry without a reference. An empty one is different: {}
        // goes on to ReadSpatialReference and gives the geometry the unknown system.
        if (!member)
            return S_OK;
        ComPtr<ISpatialReference> reference;
        ThrowIfFailed(ReadSpatialReference(member.Get(), reference.Put()));
        return geometry->putref_SpatialReference(reference.Get());
    }

    // By "wkid " and the EPSG code, or by "wkt " and the definition.
    std::map<std::wstring, ComPtr<ISpatialReference>> m_references;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_JSONConverterGeometry, JSONConverterGeometry)
