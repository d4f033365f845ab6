// Stand-ins for geometries a caller may hand over, as another maker's objects can be.
#pragma once

#include "interfaces/geometry.h"
#include "platform/win/PlatformObject.h"

#include <memory>

// A caller's geometry that cannot be copied (no IClone): its envelope's, answered as its own
// (IEnvelope too, unless answersEnvelope is cleared), and a count of the requests for IClone.
class GeometryWithoutClone final : public PlatformObject<GeometryWithoutClone, IGeometry> {
public:
    ComPtr<IEnvelope> inner;
    bool answersEnvelope = true;
    std::shared_ptr<int> cloneAsked = std::make_shared<int>(0);

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IClone)
            ++*cloneAsked;
        if (iid == IID_IEnvelope && answersEnvelope)
            return inner->QueryInterface(iid, out);
        return PlatformObject::QueryInterface(iid, out);
    }
    HRESULT get_GeometryType(toviGeometryType* type) override { return inner->get_GeometryType(type); }
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        return inner->get_SpatialReference(reference);
    }
    HRESULT putref_SpatialReference(ISpatialReference* reference) override
    {
        return inner->putref_SpatialReference(reference);
    }
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) override { return inner->get_IsEmpty(empty); }
    HRESULT SetEmpty() override { return inner->SetEmpty(); }
    HRESULT QueryEnvelope(IEnvelope* target) override { return inner->QueryEnvelope(target); }
    HRESULT get_Envelope(IEnvelope** envelope) override { return inner->get_Envelope(envelope); }
    HRESULT Project(ISpatialReference* target) override { return inner->Project(target); }
};
