#include "platform/geometry/XYPrecision.h"

#include <algorithm>

namespace {

constexpr double c_impreciseFactor = 1000.0;
constexpr double c_toleranceFactor = 10.0;

}  // namespace

bool XYPrecision::Precise() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_precise;
}

void XYPrecision::SetPrecise(bool precise)
{
    std::lock_guard<std::mutex> held(m_lock);
    m_precise = precise;
}

double XYPrecision::Resolution() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_resolution;
}

double XYPrecision::Tolerance() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_tolerance;
}

void XYPrecision::SetDefaultResolution(double unitsResolution)
{
    std::lock_guard<std::mutex> held(m_lock);
    m_resolution = unitsResolution;
}

bool XYPrecision::FitResolution(double unitsResolution)
{
    std::lock_guard<std::mutex> held(m_lock);
    if (m_resolution <= 0.0)
        return false;
    m_resolution = std::max(m_resolution, Finest(unitsResolution));
    return true;
}

void XYPrecision::SetDefaultTolerance(double unitsResolution)
{
    std::lock_guard<std::mutex> held(m_lock);
    const double resolution = m_resolution > 0.0 ? m_resolution : Finest(unitsResolution);
    m_tolerance = c_toleranceFactor * resolution;
}

double XYPrecision::Finest(double unitsResolution) const
{
    return m_precise ? unitsResolution : c_impreciseFactor * unitsResolution;
}

HRESULT GetXYPrecisionValue(double value, double* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return value > 0.0 ? S_OK : S_FALSE;
}
