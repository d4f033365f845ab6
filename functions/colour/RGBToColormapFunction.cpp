#include "functions/colour/RGBToColormapFunction.h"

#include "model/InputBlock.h"
#include "model/ValidPixels.h"
#include "platform/raster/KeyProperties.h"

#include <cstring>

namespace {

constexpr UINT c_nameResource = 2678;
constexpr UINT c_descriptionResource = 2679;
constexpr LONG c_referenceProperties = 4;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag};

}  // namespace

RGBToColormapFunction::RGBToColormapFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion5)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

HRESULT RGBToColormapFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IRaster> input;
        BasicFunction::Open(arguments, input.Put());
        if (!input)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        HRESULT hr = BindInput(input.Get(), c_referenceProperties, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        LONG bands = 0;
        ThrowIfFailed(info->get_BandCount(&bands));
        if (bands != 3 || inputType != PT_UCHAR)
            return E_INVALIDARG;
        m_generator.Clear();
        hr = m_generator.GenerateColormapFromRaster(input.Get(), CColormapGenerator::MedianCut);
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterColormap> colormap;
        hr = m_generator.GetColormap(colormap.Put());
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(info->put_BandCount(1));
        Variant noData;
        noData.vt = VT_UI1;
        noData.bVal = c_noDataIndex;
        ThrowIfFailed(info->put_NoData(noData));
        ThrowIfFailed(QueryTo<IRasterInfo2>(info.Get())->putref_Colormap(colormap.Get()));
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT RGBToColormapFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    if (!m_helper || !m_valid)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        if (OutputBlock(block, 1, &output, &shape) != S_OK)
            return S_FALSE;
        if (shape.type != PT_UCHAR)
            return E_NOTIMPL;
        PlaneView out;
        ThrowIfFailed(GetPlaneView(output.Get(), 0, &out));
        ThrowIfFailed(KeepInputBlock(&m_work, 3, shape.width, shape.height, PT_UCHAR));
        ThrowIfFailed(m_helper->Read(topLeft, nullptr, raster, m_work.Get()));
        InputPlane planes[3];
        for (LONG p = 0; p < 3; ++p)
            ThrowIfFailed(InputPlaneOf(m_work.Get(), p, &planes[p]));
        const size_t maskBytes = out.MaskBytes();
        std::memcpy(out.mask, planes[0].mask, maskBytes);
        BasicFunction::IntersectMask(out.mask, planes[1].mask, static_cast<LONG>(maskBytes));
        BasicFunction::IntersectMask(out.mask, planes[2].mask, static_cast<LONG>(maskBytes));
        const auto* red = static_cast<const BYTE*>(planes[0].pixels);
        const auto* green = static_cast<const BYTE*>(planes[1].pixels);
        const auto* blue = static_cast<const BYTE*>(planes[2].pixels);
        auto* index = static_cast<BYTE*>(out.pixels);
        const LONG count = static_cast<LONG>(out.PixelCount());
        std::memset(index, c_noDataIndex, out.PixelCount());
        valid_pixels::ForValid(out.mask, count, [&](LONG n) {
            const LONG entry = m_generator.ClosestColorIndex(red[n], green[n], blue[n]);
            if (entry < 0)
                valid_pixels::Invalidate(out.mask, n);
            else
                index[n] = static_cast<BYTE>(entry);
        });
        return S_OK;
    });
}
