#include "functions/terrain/SlopeFunction.h"

#include "platform/framework/BString.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/KeyProperties.h"

#include <cmath>
#include <cwctype>
#include <string>

namespace {

constexpr UINT c_nameResource = 2655;
constexpr UINT c_descriptionResource = 2656;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag,
};

// Degrees per radian as the slope has always been scaled (a hair above 180 / pi).
constexpr double c_degreesPerRadian = 57.29578;

bool NamesMercator(ISpatialReference* reference)
{
    BString name;
    if (!reference || FAILED(reference->get_Name(&name)) || !static_cast<BSTR>(name))
        return false;
    std::wstring text(static_cast<BSTR>(name));
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text.find(L"mercator") != std::wstring::npos;
}

// The slope rows: the gradient magnitude, scaled by the row's Mercator factor, as degrees or
// percent rise.
template <class OutTag>
class SlopeRows final : public terrain::GradientRowSink {
public:
    SlopeRows(const PlaneView& out, bool percent, const terrain::BlockFrame* mercator)
        : m_out(static_cast<typename OutTag::Value*>(out.pixels)), m_percent(percent), m_mercator(mercator)
    {
    }

    void Row(LONG row, const double* gx, const double* gy, const BYTE* valid, LONG count) override
    {
        double k = 1.0;
        if (m_mercator)
            MercatorUtil::LookupScaleFactor(m_mercator->firstRowY - m_mercator->rowStepY * row, &k);
        typename OutTag::Value* out = m_out + static_cast<size_t>(row) * count;
        if (m_percent)
            terrain::StoreRow<OutTag>(out, gx, gy, valid, count,
                                      [k](double x, double y) { return std::sqrt(x * x + y * y) * k * 100.0; });
        else
            terrain::StoreRow<OutTag>(out, gx, gy, valid, count, [k](double x, double y) {
                return std::atan(std::sqrt(x * x + y * y) * k) * c_degreesPerRadian;
            });
    }

private:
    typename OutTag::Value* m_out;
    bool m_percent;
    const terrain::BlockFrame* m_mercator;
};

}  // namespace

SlopeFunction::SlopeFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT SlopeFunction::Bind(IUnknown* arguments)
{
    return BindWith<ISlopeFunctionArguments>(arguments, [&](ISlopeFunctionArguments* slope) -> HRESULT {
        ComPtr<ISlopeScalingArguments> scaling = QueryTo<ISlopeScalingArguments>(slope);
        if (!scaling)
            return E_POINTER;
        ComPtr<IUnknown> dem;
        slope->get_DEM(dem.Put());
        short removeEdgeEffect = 0;
        scaling->get_RemoveEdgeEffect(&removeEdgeEffect);
        ComPtr<IRasterInfo> info;
        const HRESULT hr =
            BindElevation(dem.Get(), removeEdgeEffect ? c_resampleEdgePreserving : c_resampleBilinear, &info);
        if (FAILED(hr))
            return hr;
        terrain::ScalingParameters parameters;
        toviSlopeType type = toviSlopeDegree;
        slope->get_ZFactor(&parameters.zFactor);
        scaling->get_PixelSizeFactor(&parameters.pixelSizeFactor);
        scaling->get_PixelSizePower(&parameters.pixelSizePower);
        scaling->get_ScalingType(&type);
        parameters.scalingType = type;
        m_scaling = parameters;
        m_mercator = NamesMercator(m_demReference.Get());
        if (type == toviSlopeDegree)
            return BasicFunction::PutMinimumMaximum(info.Get(), 0.0, 90.0);
        return BasicFunction::RemoveColormapStatsHistograms(info.Get());
    });
}

HRESULT SlopeFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const bool served = ServedOutput(OutputType(block));
    return ReadGrown(topLeft, raster, block, 1, served,
                     [&](LONG, const void* values, const BitMask& mask, const PlaneView& out, BitMask& outMask) {
                         terrain::BlockFrame frame;
                         const HRESULT hr = terrain::FrameOf(raster, topLeft, m_demReference.Get(), &frame);
                         if (FAILED(hr))
                             return hr;
                         const terrain::GradientFactors factors = terrain::ScaledFactors(
                             m_scaling, frame.cellX, frame.cellY, terrain::IsGeographic(m_demReference.Get()));
                         const bool percent = m_scaling.scalingType == toviSlopePercentRise;
                         return terrain::VisitTerrainOutputType(out.type, [&](auto tag) {
                             SlopeRows<decltype(tag)> rows(out, percent, m_mercator ? &frame : nullptr);
                             return terrain::SweepPlane(m_inputType, values, mask, m_grown.Width(), m_grown.Height(),
                                                        factors, outMask, rows);
                         });
                     });
}

// ---- SlopeFunctionArguments ---------------------------------------------------------------------

HRESULT SlopeFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return GuardedCall([&] {
        ResolveAndUpdate_ValueTypeDataset(this, terrain::c_DEM, row, properties);
        ResolveAndUpdate_ValueTypeDouble(this, terrain::c_zFactor.name, row, properties);
        ResolveScaling(row, properties);
        return S_OK;
    });
}

HRESULT SlopeFunctionArguments::Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments)
{
    return UpdateFromTemplateArg(this, CLSID_SlopeFunction, row, properties, templateArguments);
}

HRESULT SlopeFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const HRESULT hr = UpdateRasterValue(terrain::c_DEM, json, mapper, 1, 0, 1);
        if (hr != S_OK)
            return hr;
        ReadJsonNumber(json, terrain::c_zFactor.name, [&](double v) { put_ZFactor(v); });
        ReadJsonScaling(json);
        return S_OK;
    });
}
