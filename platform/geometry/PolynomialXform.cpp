/*
 * Fits and applies a plane transformation made of two polynomials of order 1 to 3, one for x and
 * one for y. Control points are fitted twice by least squares, once in each direction; the forward
 * polynomial defines the mapping, and the reverse one merely supplies the starting point from
 * which Newton's method inverts the forward one. Fitting, stream, XML and JSON input all end in
 * Take, which checks the pair before storing it. The three saved forms share one flat number
 * layout, written by Numbers and checked by FromNumbers, with the order kept beside it.
 */
#include "platform/geometry/PolynomialXform.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace {

constexpr LONG c_maximumOrder = 3;
// Order n has (n + 1)(n + 2) / 2 terms: 3, 6 and 10 for orders 1, 2 and 3. The fixed term arrays
// below have this size, so raising the maximum order means raising this too and extending both
// term tables.
constexpr size_t c_maximumTerms = 10;
// A pivot of the centred, scaled design matrix this much smaller than the largest leaves the fit
// undetermined.
constexpr double c_rankThreshold = 1e-9;
// A point that has not converged after this many steps counts as having no inverse.
constexpr int c_newtonSteps = 30;
// Newton's method stops once a step moves the point by less than this share of its size.
constexpr double c_newtonTolerance = 1e-12;

// Has to pass before TermCount is used on an order from outside, since the result sizes vectors
// and indexes the fixed arrays.
bool IsOrder(LONG order) { return order >= 1 && order <= c_maximumOrder; }

// The terms 1, u, v, u^2, u v, v^2, u^3, u^2 v, u v^2, v^3 at (u, v), and their derivatives.
void Terms(double u, double v, double terms[c_maximumTerms])
{
    // Sorted by degree, so the first 3, 6 or 10 entries are the complete basis of order 1, 2 or 3.
    // All ten are computed whatever the order, and callers use the prefix they need.
    const double all[c_maximumTerms] = {1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v};
    std::copy_n(all, c_maximumTerms, terms);
}

// Entry i belongs to entry i of Terms, so both tables must keep the same sequence. The derivatives
// are by the scaled u and v, not by map coordinates.
void TermDerivatives(double u, double v, double du[c_maximumTerms], double dv[c_maximumTerms])
{
    const double byU[c_maximumTerms] = {0, 1, 0, 2 * u, v, 0, 3 * u * u, 2 * u * v, v * v, 0};
    const double byV[c_maximumTerms] = {0, 0, 1, 0, u, 2 * v, 0, u * u, 2 * u * v, 3 * v * v};
    std::copy_n(byU, c_maximumTerms, du);
    std::copy_n(byV, c_maximumTerms, dv);
}

// The coefficient count decides how many terms take part, which is how a lower order ignores the
// rest of the array.
double Dot(const std::vector<double>& coefficients, const double* terms)
{
    double sum = 0.0;
    for (size_t i = 0; i < coefficients.size(); ++i)
        sum += coefficients[i] * terms[i];
    return sum;
}

// The polynomial of order that takes each from point to its to point; E_INVALIDARG when the
// points leave it undetermined.
Polynomial2D Fit(LONG order, LONG count, const WKSPoint* from, const WKSPoint* to)
{
    // Expects finite points and at least as many of them as terms; DefineFromControlPoints checks
    // both.
    Polynomial2D fitted;
    fitted.order = order;
    const size_t terms = Polynomial2D::TermCount(order);
    // The mean becomes the origin. Dividing before adding keeps the sum from overflowing on huge
    // coordinates.
    for (LONG i = 0; i < count; ++i) {
        fitted.originX += from[i].X / count;
        fitted.originY += from[i].Y / count;
    }
    // The largest distance from the origin along either axis becomes the unit, so u and v stay
    // within about -1 to 1 and the cubes remain comparable with the constant term. X values 100,
    // 200 and 300 give origin 200 and, if Y spreads no wider, scale 100 and u = -1, 0, 1.
    double spread = 0.0;
    for (LONG i = 0; i < count; ++i)
        spread = std::max({spread, std::abs(from[i].X - fitted.originX), std::abs(from[i].Y - fitted.originY)});
    // Coinciding points have no spread to divide by.
    if (!(spread > 0.0) || !std::isfinite(spread))
        throw E_INVALIDARG;
    fitted.scale = spread;

    // One row per control point and one column per term; x and y are two right-hand sides of the
    // same system, so a single factorisation serves both.
    Eigen::MatrixXd design(count, static_cast<Eigen::Index>(terms));
    Eigen::MatrixXd targets(count, 2);
    for (LONG i = 0; i < count; ++i) {
        double row[c_maximumTerms];
        Terms((from[i].X - fitted.originX) / spread, (from[i].Y - fitted.originY) / spread, row);
        for (size_t t = 0; t < terms; ++t)
            design(i, static_cast<Eigen::Index>(t)) = row[t];
        targets(i, 0) = to[i].X;
        targets(i, 1) = to[i].Y;
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> solver(design);
    // Must be set before rank() is asked. Points on one line, for example, make 1, u and v
    // dependent, and the rank falls below the term count however many points there are.
    solver.setThreshold(c_rankThreshold);
    if (solver.rank() < static_cast<Eigen::Index>(terms))
        throw E_INVALIDARG;
    const Eigen::MatrixXd coefficients = solver.solve(targets);
    if (!coefficients.allFinite())
        throw E_INVALIDARG;
    // Eigen stores a dynamic matrix by columns unless told otherwise, so each column is a
    // contiguous run of coefficients.
    fitted.x.assign(coefficients.col(0).data(), coefficients.col(0).data() + terms);
    fitted.y.assign(coefficients.col(1).data(), coefficients.col(1).data() + terms);
    return fitted;
}

// Tests this one point only; the determinant of a higher order can still vanish elsewhere, which
// Map checks at every step.
bool IsInvertibleAt(const Polynomial2D& polynomial, const WKSPoint& point)
{
    double j[4];
    polynomial.Jacobian(point, j);
    const double determinant = j[0] * j[3] - j[1] * j[2];
    return std::isfinite(determinant) && determinant != 0.0;
}

constexpr LPCWSTR c_order = L"Order";
constexpr LPCWSTR c_forward = L"Forward";
constexpr LPCWSTR c_reverse = L"Reverse";

}  // namespace

// ---- Polynomial2D -------------------------------------------------------------------------------

WKSPoint Polynomial2D::At(const WKSPoint& point) const
{
    double terms[c_maximumTerms];
    Terms((point.X - originX) / scale, (point.Y - originY) / scale, terms);
    return WKSPoint{Dot(x, terms), Dot(y, terms)};
}

void Polynomial2D::Jacobian(const WKSPoint& point, double derivatives[4]) const
{
    double du[c_maximumTerms], dv[c_maximumTerms];
    TermDerivatives((point.X - originX) / scale, (point.Y - originY) / scale, du, dv);
    // Chain rule: u is (X - originX) / scale, so a derivative by X is the one by u divided by
    // scale. The result is row by row: x by X, x by Y, y by X, y by Y.
    derivatives[0] = Dot(x, du) / scale;
    derivatives[1] = Dot(x, dv) / scale;
    derivatives[2] = Dot(y, du) / scale;
    derivatives[3] = Dot(y, dv) / scale;
}

std::vector<double> Polynomial2D::Numbers() const
{
    // Layout: origin, scale, the x coefficients, then the y coefficients, making 9, 15 or 23
    // numbers for orders 1, 2 and 3.
    std::vector<double> numbers{originX, originY, scale};
    numbers.insert(numbers.end(), x.begin(), x.end());
    numbers.insert(numbers.end(), y.begin(), y.end());
    return numbers;
}

Polynomial2D Polynomial2D::FromNumbers(LONG order, const std::vector<double>& numbers)
{
    if (!IsOrder(order))
        throw E_FAIL;
    const size_t terms = TermCount(order);
    // The scale must be positive because every evaluation divides by it.
    if (numbers.size() != 3 + 2 * terms ||
        !std::all_of(numbers.begin(), numbers.end(), [](double n) { return std::isfinite(n); }) || !(numbers[2] > 0))
        throw E_FAIL;
    Polynomial2D polynomial;
    polynomial.order = order;
    polynomial.originX = numbers[0];
    polynomial.originY = numbers[1];
    polynomial.scale = numbers[2];
    polynomial.x.assign(numbers.begin() + 3, numbers.begin() + 3 + static_cast<std::ptrdiff_t>(terms));
    polynomial.y.assign(numbers.begin() + 3 + static_cast<std::ptrdiff_t>(terms), numbers.end());
    return polynomial;
}

// ---- PolynomialXform ----------------------------------------------------------------------------

HRESULT PolynomialXform::DefineFromControlPoints(LONG order, LONG count, const WKSPoint* from, const WKSPoint* to)
{
    // The order is tested first because TermCount depends on it. Order 2, for instance, needs at
    // least 6 points.
    if (!IsOrder(order) || !from || !to || count < static_cast<LONG>(Polynomial2D::TermCount(order)))
        return E_INVALIDARG;
    for (LONG i = 0; i < count; ++i)
        if (!std::isfinite(from[i].X) || !std::isfinite(from[i].Y) || !std::isfinite(to[i].X) ||
            !std::isfinite(to[i].Y))
            return E_INVALIDARG;
    const HRESULT hr = GuardedCall([&] {
        // Both fits finish before Take runs, so a failed one leaves the current polynomials in
        // place.
        Take(Fit(order, count, from, to), Fit(order, count, to, from));
        return S_OK;
    });
    // Take reports a forward polynomial without inverse as E_FAIL; here that is the fault of the
    // control points, so everything but lack of memory becomes E_INVALIDARG.
    return FAILED(hr) && hr != E_OUTOFMEMORY ? E_INVALIDARG : hr;
}

HRESULT PolynomialXform::get_Order(LONG* order) { return GetOut(m_forward.order, order); }

void PolynomialXform::Take(Polynomial2D forward, Polynomial2D guess)
{
    // Checked before either member changes. The guess needs no such test, as it is evaluated but
    // never inverted.
    if (forward.order != guess.order || !IsInvertibleAt(forward, WKSPoint{forward.originX, forward.originY}))
        throw E_FAIL;
    m_forward = std::move(forward);
    m_guess = std::move(guess);
}

// A point without inverse becomes NaN: a raster read through the transformation leaves that
// cell out rather than failing the whole block.
void PolynomialXform::Map(toviTransformDirection direction, WKSPoint& point)
{
    if (direction == toviTransformForward) {
        point = m_forward.At(point);
        return;
    }
    const WKSPoint target = point;
    // Set in advance, so every early return and running out of steps leave NaN behind.
    point = WKSPoint{std::nan(""), std::nan("")};
    WKSPoint guess = m_guess.At(target);
    for (int step = 0; step < c_newtonSteps; ++step) {
        const WKSPoint mapped = m_forward.At(guess);
        double j[4];
        m_forward.Jacobian(guess, j);
        const double determinant = j[0] * j[3] - j[1] * j[2];
        if (!std::isfinite(determinant) || determinant == 0.0)
            return;
        const double rx = mapped.X - target.X, ry = mapped.Y - target.Y;
        // Solves Jacobian times step = residual by Cramer's rule. With x = 2X + 10, y = Y, target
        // (30, 5) and guess (9, 5), the residual is (-2, 0), the determinant 2 and dx = -1, which
        // moves the guess to the exact X = 10.
        const double dx = (j[3] * rx - j[1] * ry) / determinant;
        const double dy = (j[0] * ry - j[2] * rx) / determinant;
        guess = WKSPoint{guess.X - dx, guess.Y - dy};
        if (!std::isfinite(guess.X) || !std::isfinite(guess.Y))
            return;
        // Including the scale keeps the tolerance from shrinking to nothing near coordinate (0,
        // 0).
        const double size = m_forward.scale + std::abs(guess.X) + std::abs(guess.Y);
        if (std::abs(dx) + std::abs(dy) <= c_newtonTolerance * size) {
            point = guess;
            return;
        }
    }
}

void PolynomialXform::SaveData(IStream* stream, BOOL clearDirty)
{
    // The order comes first because LoadData derives from it how many numbers follow.
    persist::Write<LONG>(stream, m_forward.order);
    for (const Polynomial2D* polynomial : {&m_forward, &m_guess})
        for (double number : polynomial->Numbers())
            persist::Write(stream, number);
    m_reference.Save(stream, clearDirty);
}

void PolynomialXform::LoadData(IStream* stream)
{
    const LONG order = persist::Read<LONG>(stream);
    if (!IsOrder(order))
        throw E_FAIL;
    Polynomial2D read[2];
    for (Polynomial2D& polynomial : read) {
        std::vector<double> numbers(3 + 2 * Polynomial2D::TermCount(order));
        for (double& number : numbers)
            number = persist::Read<double>(stream);
        polynomial = Polynomial2D::FromNumbers(order, numbers);
    }
    // Everything is read before Take, and the reference is replaced last, so a throw up to that
    // point changes nothing.
    ComPtr<ISpatialReference> reference = SpatialReferenceSlot::Read(stream);
    Take(std::move(read[0]), std::move(read[1]));
    m_reference.Take(std::move(reference));
}

void PolynomialXform::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, c_order, m_forward.order);
    for (double number : m_forward.Numbers())
        xml_value::Write(data, c_forward, number);
    for (double number : m_guess.Numbers())
        xml_value::Write(data, c_reverse, number);
    m_reference.WriteXml(data);
}

// Without elements the transformation is the identity.
void PolynomialXform::ReadXml(IXMLSerializeData* data)
{
    // Order 1 matches the nine identity numbers. A higher order without Forward or Reverse
    // elements fails in FromNumbers, because the count no longer fits.
    LONG order = 1;
    xml_value::Read(data, c_order, &order);
    std::vector<double> forward = xml_value::ReadAll<double>(data, c_forward);
    std::vector<double> reverse = xml_value::ReadAll<double>(data, c_reverse);
    const std::vector<double> identity = Polynomial2D{}.Numbers();
    Polynomial2D read[] = {Polynomial2D::FromNumbers(order, forward.empty() ? identity : forward),
                           Polynomial2D::FromNumbers(order, reverse.empty() ? identity : reverse)};
    ComPtr<ISpatialReference> reference = SpatialReferenceSlot::ReadXml(data);
    Take(std::move(read[0]), std::move(read[1]));
    m_reference.Take(std::move(reference));
}

void PolynomialXform::WriteJson(IJSONObject* json)
{
    ThrowIfFailed(json->AddLong(L"order", m_forward.order));
    xform_json::WriteNumbers(json, L"forward", m_forward.Numbers());
    xform_json::WriteNumbers(json, L"reverse", m_guess.Numbers());
    xform_json::WriteReference(json, m_reference.Raw());
}

void PolynomialXform::ReadJson(IJSONObject* json)
{
    // Unlike in XML, the order is required here and has no default.
    LONG order = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetLong(L"order", &order, &found));
    if (!found || !IsOrder(order))
        throw E_INVALIDARG;
    const size_t count = 3 + 2 * Polynomial2D::TermCount(order);
    Polynomial2D read[] = {Polynomial2D::FromNumbers(order, xform_json::ReadNumbers(json, L"forward", count)),
                           Polynomial2D::FromNumbers(order, xform_json::ReadNumbers(json, L"reverse", count))};
    ComPtr<ISpatialReference> reference = xform_json::ReadReference(json);
    Take(std::move(read[0]), std::move(read[1]));
    m_reference.Take(std::move(reference));
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_PolynomialXform, PolynomialXform)
