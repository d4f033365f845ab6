// The geometry JSON converter. Forms:
//   spatial reference  {"wkid": EPSG code} or, for a system without code, {"wkt": definition};
//                      {} is the unknown coordinate system
//   point              {"x": X, "y": Y, "spatialReference": {...}}
//   envelope           {"xmin": ..., "ymin": ..., "xmax": ..., "ymax": ..., "spatialReference": {...}}
// An empty geometry has null coordinates; the spatial reference member is left out when the
// geometry has none (or the unknown one).
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <array>
#include <cmath>

namespace {

// Converts points, envelopes and spatial references to JSON members and back. The writers add
// members to an object that the caller supplies; the readers create a new object and hand it out
// once it is complete. Both directions of a geometry use the same name tables, through
// WriteCoordinates and ReadCoordinates, and then handle the spatial reference as a nested object.
// The converter keeps no state between calls.
constexpr wchar_t kCode[] = L"wkid";
constexpr wchar_t kDefinition[] = L"wkt";
constexpr wchar_t kSpatialReference[] = L"spatialReference";
// Names and values are paired by index, so the order must match the arguments of QueryCoords and
// PutCoords: x at 0, y at 1.
constexpr std::array<const wchar_t*, 2> kPointMembers = {L"x", L"y"};
// The order is again that of the QueryCoords and PutCoords arguments; reordering the names alone
// would put coordinates under the wrong members.
constexpr std::array<const wchar_t*, 4> kEnvelopeMembers = {L"xmin", L"ymin", L"xmax", L"ymax"};

// A failed creation is thrown as its HRESULT, so calls belong inside a GuardedCall.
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

// For an empty geometry the values are ignored and a null is written under each name. A failure
// part way leaves the members already written in json.
template <size_t N>
void WriteCoordinates(IJSONObject* json, const std::array<const wchar_t*, N>& names,
                      const std::array<double, N>& values, bool empty)
{
    // A VT_NULL variant owns nothing, so it can be reused for each name and needs no VariantClear.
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
    // Numbers and nulls are counted apart so that mixtures can be refused: {"x": 1, "y": null}
    // gives one of each, neither count reaches 2, and the result is E_INVALIDARG. A missing member
    // adds to neither count.
    size_t numbers = 0;
    size_t nulls = 0;
    for (size_t i = 0; i < N; ++i) {
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(json->GetDouble(names[i], &(*values)[i], &found));
        if (found) {
            ++numbers;
            continue;
        }
        // The member did not read as a number; reading it again as a VARIANT tells a null from a
        // missing member or another kind of value.
        VARIANT value;
        VariantInit(&value);
        ThrowIfFailed(json->GetValue(names[i], &value, &found));
        if (found && value.vt == VT_NULL)
            ++nulls;
        // The variant may hold a string or an object reference by now, which would leak without
        // this.
        VariantClear(&value);
    }
    if (numbers != N && nulls != N)
        throw E_INVALIDARG;
    // False means the coordinates were all null; the caller then leaves its new geometry without
    // coordinates.
    return numbers == N;
}

class JSONConverterGeometry final : public PlatformObject<JSONConverterGeometry, IJSONConverterGeometry> {
public:
    // An unknown coordinate system adds no member and still succeeds, so an empty json stays {}.
    HRESULT WriteSpatialReference(ISpatialReference* spatialReference, IJSONObject* json) override
    {
        if (!spatialReference || !json)
            return E_POINTER;
        return GuardedCall([&] {
            if (QueryTo<IUnknownCoordinateSystem>(spatialReference))
                return S_OK;
            LONG code = 0;
            ThrowIfFailed(spatialReference->get_FactoryCode(&code));
            // Zero or a negative code counts as no code, and the definition text is written
            // instead.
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
                std::array<double, 2> xy{};
                // The coordinates of an empty geometry are not queried. The zeros in xy do not
                // reach the JSON, because WriteCoordinates writes nulls in that case.
                if (!empty)
                    ThrowIfFailed(Require<IPoint>(geometry)->QueryCoords(&xy[0], &xy[1]));
                WriteCoordinates(json, kPointMembers, xy, empty);
            } else if (type == toviGeometryEnvelope) {
                std::array<double, 4> bounds{};
                if (!empty)
                    ThrowIfFailed(
                        Require<IEnvelope>(geometry)->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]));
                WriteCoordinates(json, kEnvelopeMembers, bounds, empty);
            } else {
                // Other geometry types are refused before anything has been added to json.
                return E_NOTIMPL;
            }
            return WriteReferenceOf(geometry, json);
        });
    }

    // The caller's geometryType selects the form; the members are not used to guess it. Reading
    // {"xmin": ...} as a point fails with E_INVALIDARG because x and y are missing.
    HRESULT ReadGeometry(IJSONObject* json, toviGeometryType geometryType, LONG options1, LONG options2,
                         IGeometry** geometry) override
    {
        if (!geometry)
            return E_POINTER;
        *geometry = nullptr;
        if (!json)
            return E_POINTER;
        return GuardedCall([&] {
            ComPtr<IGeometry> made;
            if (geometryType == toviGeometryPoint) {
                std::array<double, 2> xy{};
                auto point = Create<IPoint>(CLSID_Point);
                // With null coordinates PutCoords is skipped, and the point stays as it was
                // created.
                if (ReadCoordinates(json, kPointMembers, &xy))
                    ThrowIfFailed(point->PutCoords(xy[0], xy[1]));
                made = point.As<IGeometry>();
            } else if (geometryType == toviGeometryEnvelope) {
                std::array<double, 4> bounds{};
                auto envelope = Create<IEnvelope>(CLSID_Envelope);
                if (ReadCoordinates(json, kEnvelopeMembers, &bounds))
                    ThrowIfFailed(envelope->PutCoords(bounds[0], bounds[1], bounds[2], bounds[3]));
                made = envelope.As<IGeometry>();
            } else {
                return E_NOTIMPL;
            }
            // This comes before the hand-over, so a bad spatial reference releases the new
            // geometry and *geometry stays null.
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
            // With neither member present, {} becomes the unknown coordinate system, while an
            // object such as {"name": 1} has a count of 1 and is refused.
            if (!hasCode && !hasDefinition) {
                LONG count = 0;
                ThrowIfFailed(json->get_Count(&count));
                if (count != 0)
                    return E_INVALIDARG;  // members of another kind, or a foreign form
                *spatialReference = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem).Detach();
                return S_OK;
            }
            auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
            // The code takes precedence when both members are present; the definition is then
            // ignored.
            return hasCode ? factory->CreateSpatialReference(code, spatialReference)
                           : factory->CreateSpatialReferenceFromWKT(wkt, spatialReference);
        });
    }

private:
    // Because an unknown system is left out, a geometry that had one is read back without any
    // reference being put on it.
    HRESULT WriteReferenceOf(IGeometry* geometry, IJSONObject* json)
    {
        ComPtr<ISpatialReference> reference;
        ThrowIfFailed(geometry->get_SpatialReference(reference.Put()));
        if (!reference || QueryTo<IUnknownCoordinateSystem>(reference.Get()))
            return S_OK;
        auto member = Create<IJSONObject>(CLSID_JSONObject);
        // The member is filled before it is added: JSONObject passes an added object through
        // JsonCopy, so later writes to member could not be relied on to reach json.
        ThrowIfFailed(WriteSpatialReference(reference.Get(), member.Get()));
        return json->AddObject(kSpatialReference, member.Get());
    }

    HRESULT ReadReferenceInto(IJSONObject* json, IGeometry* geometry)
    {
        ComPtr<IJSONObject> member;
        // No found flag is requested; a member pointer that is still null shows that there is
        // nothing to read, and the geometry keeps the reference it was created with.
        ThrowIfFailed(json->GetObject(kSpatialReference, member.Put(), nullptr));
        if (!member)
            return S_OK;
        ComPtr<ISpatialReference> reference;
        ThrowIfFailed(ReadSpatialReference(member.Get(), reference.Put()));
        return geometry->putref_SpatialReference(reference.Get());
    }
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_JSONConverterGeometry, JSONConverterGeometry)
