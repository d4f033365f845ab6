#include "functions/terrain/CurvatureFunction.h"

#include "interfaces/resampling.h"

namespace {

// The curvature of the quadratic surface through z1 .. z9 (north-west to south-east, row by row).
double Curvature(const double (&z)[9], const CurvatureFunction::Parameters& p)
{
    const double k = 100.0 * p.zFactor;
    const double area = p.cell * p.cell;
    const double d = ((z[3] + z[5]) * 0.5 - z[4]) / area;
    const double e = ((z[1] + z[7]) * 0.5 - z[4]) / area;
    if (p.type == toviCurvatureStandard)
        return -2.0 * (d + e) * k;
    const double g = (z[5] - z[3]) * 0.5 / p.cell;
    const double h = (z[1] - z[7]) * 0.5 / p.cell;
    const double q = (g * g + h * h) / k;
    if (q == 0.0)
        return 0.0;
    const double f = (-z[0] + z[2] + z[6] - z[8]) / area * 0.25;
    if (p.type == toviCurvatureProfile)
        return 2.0 * (d * g * g + e * h * h + f * g * h) / q;
    return -2.0 * (d * h * h + e * g * g - f * g * h) / q;
}

// Every output cell whose centre is valid, from its neighbourhood with invalid neighbours taking
// the centre's value.
template <class In, class OutTag>
void Curvature2(const In* values, const BitMask& mask, LONG width, LONG height,
                const CurvatureFunction::Parameters& parameters, typename OutTag::Value* out, BitMask& outMask)
{
    outMask.SetAllInvalid();
    const LONG stride = width;
    const LONG offsets[9] = {-stride - 1, -stride, -stride + 1, -1, 0, 1, stride - 1, stride, stride + 1};
    LONG n = 0;
    for (LONG r = 1; r < height - 1; ++r) {
        for (LONG c = 1; c < width - 1; ++c, ++n) {
            const LONG k = r * stride + c;
            if (!mask.IsValid(k))
                continue;
            const double centre = static_cast<double>(values[k]);
            double z[9];
            for (int i = 0; i < 9; ++i)
                z[i] = mask.IsValid(k + offsets[i]) ? static_cast<double>(values[k + offsets[i]]) : centre;
            out[n] = terrain::StoreMeasure<OutTag>(Curvature(z, parameters));
            outMask.bits[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7));
        }
    }
}

}  // namespace

CurvatureFunction::CurvatureFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion6, TextsOfRow{})
{
    m_pixelType = PT_FLOAT;
    InvalidateRasterKeyProperties(terrain::c_bandKeyProperties);
}

HRESULT CurvatureFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<ICurvatureFunctionArguments>(arguments, [&](ICurvatureFunctionArguments* curvature) -> HRESULT {
        // The type and z-factor are the new ones once read, also when the raster then fails: the
        // helper holds whatever input it was last bound to, and its reads follow these.
        toviCurvatureType type = toviCurvatureStandard;
        curvature->get_Type(&type);
        curvature->get_ZFactor(&m_parameters.zFactor);
        m_parameters.type = type;
        ComPtr<IUnknown> value;
        curvature->get_Raster(value.Put());
        ComPtr<IRaster> raster;
        HRESULT hr = BasicFunction::Open(value.Get(), raster.Put());
        if (FAILED(hr))
            return hr;
        if (!raster)
            return E_INVALIDARG;
        if (auto control = QueryTo<IRasterResamplingControl>(raster.Get()))
            control->put_ResamplingHint(c_resampleEdgePreserving);
        ComPtr<IRasterInfo> info;
        if (FAILED(hr = TakeElevationRaster(raster.Get(), c_resampleBilinear, &info, 1)))
            return hr;
        // A pixel type left undecided (-1) is described as the float the function computes by
        // default: an output of no pixel type has no kernel to fill it, so the bound function
        // would describe a raster whose every block fails to read.
        ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = OutputTypeOr(PT_FLOAT)}));
        m_parameters.cell = m_demCellX;
        return CheckElevation();
    });
}

HRESULT CurvatureFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const bool served = ServedOutput(OutputType(block));
    return ReadGrown(topLeft, raster, block, 1, served,
                     [&](LONG, const void* values, const BitMask& mask, const PlaneView& out, BitMask& outMask) {
                         // A raster refused for its cell size leaves the helper bound to it: over a
                         // cell width that is not positive (or NaN) the second differences would be
                         // infinite or NaN, handed out as valid curvature.
                         if (!(m_parameters.cell > 0))
                             return E_INVALIDARG;
                         return terrain::VisitTerrainOutputType(out.type, [&](auto outTag) {
                             using OutTag = decltype(outTag);
                             return terrain::VisitElevationType(m_inputType, [&](auto inTag) {
                                 using In = typename decltype(inTag)::Value;
                                 Curvature2<In, OutTag>(static_cast<const In*>(values), mask, m_grown.Width(),
                                                        m_grown.Height(), m_parameters,
                                                        static_cast<typename OutTag::Value*>(out.pixels), outMask);
                                 return S_OK;
                             });
                         });
                     });
}
