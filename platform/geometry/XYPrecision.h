// The xy precision the platform's spatial references carry (IControlPrecision2,
// ISpatialReferenceResolution, ISpatialReferenceTolerance; the rules are in interfaces/geometry.h):
// the state, and the three interfaces over it for a system class Derived that gives its state
// (XYPrecision& Precision()) and its units' default resolution (double UnitsXYResolution()).
#pragma once

#include "interfaces/geometry.h"

#include <mutex>

// The default resolutions of units (see ISpatialReferenceResolution).
inline constexpr double c_linearUnitsXYResolution = 0.0001;
inline constexpr double c_angularUnitsXYResolution = 0.000000001;

// The whole precision as one reading: what a system's stream and XML forms keep.
struct XYPrecisionState {
    bool precise = false;
    double resolution = 0.0;  // 0: none
    double tolerance = 0.0;   // 0: none

    // Anything set: a system holding nothing writes the forms it wrote before it kept any.
    bool Held() const { return precise || resolution > 0.0 || tolerance > 0.0; }
    // Numbers a system can hold: finite and not negative (a stored state is checked with this).
    bool Valid() const;
};

// Safe to share between threads, as the systems holding it are.
class XYPrecision {
public:
    XYPrecisionState State() const;
    void SetState(const XYPrecisionState& state);

    bool Precise() const;
    void SetPrecise(bool precise);
    // 0 while none is set.
    double Resolution() const;
    // ISpatialReference::HasXYPrecision: S_OK once a resolution is set, S_FALSE before.
    HRESULT HasResolution() const { return Resolution() > 0.0 ? S_OK : S_FALSE; }
    double Tolerance() const;

    void SetDefaultResolution(double unitsResolution);
    // False, nothing changed, while no resolution is set.
    bool FitResolution(double unitsResolution);
    void SetDefaultTolerance(double unitsResolution);

private:
    // The finest resolution the precision flag allows.
    double Finest(double unitsResolution) const;

    mutable std::mutex m_lock;
    XYPrecisionState m_state;
};

// A number read out: S_FALSE for 0 (none set).
HRESULT GetXYPrecisionValue(double value, double* out);

template <class Derived>
class PrecisionControl : public IControlPrecision2 {
public:
    using InterfaceBase = IUnknown;

    HRESULT get_Precise(VARIANT_BOOL* precise) override
    {
        if (!precise)
            return E_POINTER;
        *precise = Self().Precision().Precise() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_Precise(VARIANT_BOOL precise) override
    {
        Self().Precision().SetPrecise(precise != VARIANT_FALSE);
        return S_OK;
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class Derived>
struct IidOf<PrecisionControl<Derived>> {
    static constexpr const IID& value = IID_IControlPrecision2;
};

template <class Derived>
class ResolutionSetup : public ISpatialReferenceResolution {
public:
    using InterfaceBase = IUnknown;

    HRESULT SetDefaultXYResolution() override
    {
        Self().Precision().SetDefaultResolution(Self().UnitsXYResolution());
        return S_OK;
    }
    HRESULT FitXYResolutionToPrecision() override
    {
        return Self().Precision().FitResolution(Self().UnitsXYResolution()) ? S_OK : S_FALSE;
    }
    HRESULT get_XYResolution(double* resolution) override
    {
        return GetXYPrecisionValue(Self().Precision().Resolution(), resolution);
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class Derived>
struct IidOf<ResolutionSetup<Derived>> {
    static constexpr const IID& value = IID_ISpatialReferenceResolution;
};

template <class Derived>
class ToleranceSetup : public ISpatialReferenceTolerance {
public:
    using InterfaceBase = IUnknown;

    HRESULT SetDefaultXYTolerance() override
    {
        Self().Precision().SetDefaultTolerance(Self().UnitsXYResolution());
        return S_OK;
    }
    HRESULT get_XYTolerance(double* tolerance) override
    {
        return GetXYPrecisionValue(Self().Precision().Tolerance(), tolerance);
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class Derived>
struct IidOf<ToleranceSetup<Derived>> {
    static constexpr const IID& value = IID_ISpatialReferenceTolerance;
};
