// The polynomial transformation: x' and y' as polynomials of order 1 to 3 in x and y, fitted by
// least squares to control points. Each polynomial works on coordinates centred on the control
// points and scaled to about unit size, which keeps the cubic terms of map coordinates well
// conditioned. Forward is the fitted polynomial; reverse inverts it by Newton's method, starting
// from a second polynomial fitted the other way round, so that the two directions agree to
// rounding.
//
// Stream form: int32 order, then the forward and the guess polynomial, each as doubles originX,
// originY, scale and the coefficients of x' and then of y' for the terms 1, u, v, u^2, u v, v^2,
// u^3, u^2 v, u v^2, v^3 (as many as the order has), then its spatial reference. XML form (type
// PolynomialXform): element Order, one element Forward and one element Reverse per number of
// those lists, and SpatialReference. JSON form: "order", "forward" and "reverse" (the same
// lists), "spatialReference".
#pragma once

#include "platform/geometry/GeodataXform.h"

// One direction's polynomial on centred, scaled coordinates u = (x - originX) / scale,
// v = (y - originY) / scale.
struct Polynomial2D {
    LONG order = 1;
    double originX = 0.0;
    double originY = 0.0;
    double scale = 1.0;
    std::vector<double> x{0.0, 1.0, 0.0};
    std::vector<double> y{0.0, 0.0, 1.0};

    static size_t TermCount(LONG order) { return static_cast<size_t>((order + 1) * (order + 2) / 2); }
    WKSPoint At(const WKSPoint& point) const;
    // The partial derivatives (dx'/dx, dx'/dy, dy'/dx, dy'/dy) at point.
    void Jacobian(const WKSPoint& point, double derivatives[4]) const;

    // originX, originY, scale, the x' and the y' coefficients.
    std::vector<double> Numbers() const;
    // E_FAIL for an order outside 1..3, a list of another length or a number that is not finite.
    static Polynomial2D FromNumbers(LONG order, const std::vector<double>& numbers);
};

class PolynomialXform final : public GeodataXformBase<PolynomialXform, IPolynomialXform> {
public:
    const CLSID& ClassId() const { return CLSID_PolynomialXform; }
    static LPCWSTR XmlType() { return L"PolynomialXform"; }

    HRESULT DefineFromControlPoints(LONG order, LONG count, const WKSPoint* from, const WKSPoint* to) override;
    HRESULT get_Order(LONG* order) override;

    // Reverse throws E_FAIL where Newton's method finds no inverse.
    void Map(toviTransformDirection direction, WKSPoint& point);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);
    void WriteJson(IJSONObject* json);
    void ReadJson(IJSONObject* json);

private:
    // Throws E_FAIL unless forward and guess have the same order.
    void Take(Polynomial2D forward, Polynomial2D guess);

    Polynomial2D m_forward;
    Polynomial2D m_guess;
};
