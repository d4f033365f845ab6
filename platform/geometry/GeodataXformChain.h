// Transformations made of others: the composite (a chain run in order), the approximation (a
// stand-in for the transformation it holds, which it maps through exactly), and the sensor model
// (a ground transformation displaced by terrain height along the look direction, honouring a
// DEM, a constant elevation, an elevation factor and offset).
//
// Stream forms: the composite writes int32 count and the element records, then its spatial
// reference; the approximation the record of the transformation it holds (or the NULL record);
// the sensor model the ground record, the look shifts (x, y), the constant elevation, factor and
// offset (doubles), the geoid flag (int16) and its spatial reference. A sensor model's DEM is not
// persisted: it is an input set at bind time. XML forms (types CompositeXform,
// ApproximationXform, SensorXform): elements Xform (one per element), Xform, and Ground, ShiftX,
// ShiftY, ConstantZ, ZFactor, ZOffset, CorrectGeoid; each with SpatialReference. JSON forms:
// "xforms" (an array of typed transformations), "xform" (a typed transformation), and "ground",
// "shiftX", "shiftY", "constantZ", "zFactor", "zOffset", "correctGeoid" (a boolean); each with
// "spatialReference".
#pragma once

#include "interfaces/dataset.h"
#include "platform/geometry/GeodataXform.h"
#include "platform/geometry/SpatialReference.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

class CompositeXform final : public GeodataXformBase<CompositeXform, ICompositeXform> {
public:
    const CLSID& ClassId() const { return CLSID_CompositeXform; }
    static LPCWSTR XmlType() { return L"CompositeXform"; }

    HRESULT get_Count(LONG* count) override;
    HRESULT get_Element(LONG index, IGeodataXform** xform) override;
    // E_INVALIDARG for NULL or for the chain itself, and for an index outside 0 .. count.
    HRESULT Add(IGeodataXform* xform) override;
    HRESULT Insert(LONG index, IGeodataXform* xform) override;

    void Map(toviTransformDirection direction, WKSPoint& point);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);
    void WriteJson(IJSONObject* json);
    void ReadJson(IJSONObject* json);

private:
    std::vector<ComPtr<IGeodataXform>> m_elements;
};

class ApproximationXform final : public GeodataXformBase<ApproximationXform, IApproximationXform> {
public:
    const CLSID& ClassId() const { return CLSID_ApproximationXform; }
    static LPCWSTR XmlType() { return L"ApproximationXform"; }

    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT putref_GeodataXform(IGeodataXform* xform) override;

    // Without a transformation to stand for, points stay as they are.
    void Map(toviTransformDirection direction, WKSPoint& point);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);
    void WriteJson(IJSONObject* json);
    void ReadJson(IJSONObject* json);

private:
    ComPtr<IGeodataXform> m_inner;
};

class SensorXform final : public GeodataXformBase<SensorXform, ISensorXform> {
public:
    const CLSID& ClassId() const { return CLSID_SensorXform; }
    static LPCWSTR XmlType() { return L"SensorXform"; }

    // E_INVALIDARG for a NULL ground transformation or shifts that are no numbers.
    HRESULT DefineModel(IGeodataXform* ground, double shiftX, double shiftY) override;
    HRESULT get_CorrectGeoid(VARIANT_BOOL* correct) override;
    HRESULT put_CorrectGeoid(VARIANT_BOOL correct) override;
    HRESULT get_DEM(IRasterDataset** dem) override;
    // The DEM's first band is read once, whole, into memory; E_INVALIDARG when it cannot be.
    HRESULT putref_DEM(IRasterDataset* dem) override;
    HRESULT get_ZFactor(double* factor) override;
    HRESULT put_ZFactor(double factor) override;
    HRESULT get_ZOffset(double* offset) override;
    HRESULT put_ZOffset(double offset) override;
    HRESULT get_ConstantZ(double* z) override;
    HRESULT put_ConstantZ(double z) override;

    // Reverse (map to image) directly: the height is the one at the map point. Forward by fixed
    // point iteration over that height. With geoid correction, E_FAIL (thrown) when the spatial
    // reference is none or unknown, or PROJ cannot reach the geoid grid.
    void Map(toviTransformDirection direction, WKSPoint& point);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);
    void WriteJson(IJSONObject* json);
    void ReadJson(IJSONObject* json);

private:
    // shiftX, shiftY, constantZ, zFactor, zOffset: the persisted numbers, in their order.
    using Numbers = std::array<double, 5>;
    static constexpr Numbers c_defaultNumbers{0.0, 0.0, 0.0, 1.0, 0.0};
    Numbers NumbersOf() const;
    void Take(ComPtr<IGeodataXform> ground, const Numbers& numbers, bool correctGeoid,
              ComPtr<ISpatialReference> reference);

    // The terrain height at a map point: the DEM's nearest cell (the constant elevation outside
    // it or without one), scaled and offset; with geoid correction, plus the geoid's height above
    // the ellipsoid there, as the heights above the geoid that DEMs hold become the ellipsoidal
    // heights a sensor model is defined on.
    double HeightAt(const WKSPoint& point);
    GeoidHeights& Geoid();

    ComPtr<IGeodataXform> m_ground;
    double m_shiftX = 0.0;
    double m_shiftY = 0.0;
    double m_constantZ = 0.0;
    double m_zFactor = 1.0;
    double m_zOffset = 0.0;
    VARIANT_BOOL m_correctGeoid = VARIANT_FALSE;
    ComPtr<IRasterDataset> m_dem;
    // The DEM's heights, row-major from the top-left corner (demLeft, demTop); NaN where NoData.
    std::vector<double> m_heights;
    LONG m_demWidth = 0;
    LONG m_demHeight = 0;
    double m_demLeft = 0.0;
    double m_demTop = 0.0;
    double m_demCellX = 1.0;
    double m_demCellY = 1.0;
    // The geoid heights in the spatial reference they were made for, made when first needed.
    std::mutex m_geoidLock;
    std::unique_ptr<GeoidHeights> m_geoid;
    ComPtr<ISpatialReference> m_geoidReference;
};

// Whether PrefixXform leaves the transformation it extends as it is or extends that very object.
enum class PrefixEdit { Copy, InPlace };

// The chain that applies first and then xform: an approximation stays outermost, standing for
// the chain built from the transformation it approximates; a composite gets first in front of its
// elements; without xform, or with an identity, first alone. Copy leaves xform as it is (a copy
// of the composite gets first, a new approximation the chain); InPlace inserts first into the
// composite itself and gives the approximation itself the chain, so that whoever holds xform
// holds the chain.
TOVI_PLATFORM_API HRESULT PrefixXform(IGeodataXform* first, IGeodataXform* xform, IGeodataXform** chain,
                                      PrefixEdit edit = PrefixEdit::Copy);
