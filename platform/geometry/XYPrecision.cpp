/*
 * Guards a precision flag, a resolution and a tolerance with one mutex, so the whole state is read
 * or replaced in one step. Defaults derive from the units' resolution the caller passes in, made
 * 1000 times coarser while the flag is off. The tolerance is computed from the resolution held at
 * that moment, and a later change of resolution does not update it.
 */
#include "platform/geometry/XYPrecision.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double c_impreciseFactor = 1000.0;
constexpr double c_toleranceFactor = 10.0;

}  // namespace

bool XYPrecisionState::Valid() const
{
    return std::isfinite(resolution) && resolution >= 0.0 && std::isfinite(tolerance) && tolerance >= 0.0;
}

XYPrecisionState XYPrecision::State() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_state;
}

void XYPrecision::SetState(const XYPrecisionState& state)
{
    std::lock_guard<std::mutex> held(m_lock);
    m_state = state;
}

bool XYPrecision::Precise() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_state.precise;
}

void XYPrecision::SetPrecise(bool precise)
{
    std::lock_guard<std::mutex> held(m_lock);
    m_state.precise = precise;
}

double XYPrecision::Resolution() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_state.resolution;
}

double XYPrecision::Tolerance() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_state.tolerance;
}

void XYPrecision::SetDefaultResolution(double unitsResolution)
{
    std::lock_guard<std::mutex> held(m_lock);
    m_state.resolution = unitsResolution;
}

bool XYPrecision::FitResolution(double unitsResolution)
{
    std::lock_guard<std::mutex> held(m_lock);
    if (m_state.resolution <= 0.0)
        return false;
    // Only ever coarsens: with units at 0.0001 and the flag off, 0.0001 becomes 0.1 while 0.5
    // stays.
    m_state.resolution = std::max(m_state.resolution, Finest(unitsResolution));
    return true;
}

void XYPrecision::SetDefaultTolerance(double unitsResolution)
{
    std::lock_guard<std::mutex> held(m_lock);
    const double resolution = m_state.resolution > 0.0 ? m_state.resolution : Finest(unitsResolution);
    m_state.tolerance = c_toleranceFactor * resolution;
}

// Reads m_state without locking, so callers must already hold m_lock, which is not recursive.
double XYPrecision::Finest(double unitsResolution) const
{
    return m_state.precise ? unitsResolution : c_impreciseFactor * unitsResolution;
}

HRESULT GetXYPrecisionValue(double value, double* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return value > 0.0 ? S_OK : S_FALSE;
}
