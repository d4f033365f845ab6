#include "functions/colour/RGBToColormapFunction.h"

#include "model/ValidPixels.h"
#include "platform/raster/KeyProperties.h"

#include <cstring>

namespace {

constexpr LONG c_referenceProperties = 4;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag};

}  // namespace

RGBToColormapFunction::RGBToColormapFunction(IUnknown* outer) : ColourFunction(outer, toviGravonVersion5, TextsOfRow{})
{
    TakeKeyPropertiesExcept(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

HRESULT RGBToColormapFunction::BindOwn(IUnknown* arguments)
{
    return BindToRaster(arguments, c_referenceProperties, [&](const colour::BoundInput& input) -> HRESULT {
        if (input.bands != 3 || input.type != PT_UCHAR)
            return E_INVALIDARG;
        ThrowIfFailed(input.info->put_BandCount(1));
        Variant noData;
        noData.vt = VT_UI1;
        noData.bVal = c_noDataIndex;
        ThrowIfFailed(input.info->put_NoData(noData));
        m_generator.Clear();
        HRESULT hr = m_generator.GenerateColormapFromRaster(input.raster.Get(), CColormapGenerator::MedianCut);
        ComPtr<IRasterColormap> colormap;
        if (SUCCEEDED(hr))
            hr = m_generator.GetColormap(colormap.Put());
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterInfo2> described;
        if (FAILED(hr = RequireInterface(input.info.Get(), &described)))
            return hr;
        return described->putref_Colormap(colormap.Get());
    });
}

HRESULT RGBToColormapFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return ReadWith(topLeft, raster, block, m_valid != 0, 1, 3, PT_UCHAR, EveryBlock, [&](colour::ReadBlocks& blocks) {
        const PlaneView& out = blocks.out[0];
        const size_t maskBytes = blocks.MaskBytes();
        // Valid where all three bands are: a pixel valid in red alone would be classified with
        // whatever the other planes held.
        std::memcpy(out.mask, blocks.in[0].mask, maskBytes);
        BasicFunction::IntersectMask(out.mask, blocks.in[1].mask, static_cast<LONG>(maskBytes));
        BasicFunction::IntersectMask(out.mask, blocks.in[2].mask, static_cast<LONG>(maskBytes));
        // Indices fit bytes alone; a block of other pixels gets its validity and no values.
        if (blocks.shape.type != PT_UCHAR)
            return S_OK;
        const auto* red = static_cast<const BYTE*>(blocks.in[0].pixels);
        const auto* green = static_cast<const BYTE*>(blocks.in[1].pixels);
        const auto* blue = static_cast<const BYTE*>(blocks.in[2].pixels);
        auto* index = static_cast<BYTE*>(out.pixels);
        std::memset(index, c_noDataIndex, out.PixelCount());
        // A colour the palette has no entry for reads as the NoData index and is invalid: marked
        // valid, 255 would pass for a class of its own.
        valid_pixels::ForValid(out.mask, blocks.Count(), [&](LONG n) {
            const LONG entry = m_generator.ClosestColorIndex(red[n], green[n], blue[n]);
            if (entry < 0)
                valid_pixels::Invalidate(out.mask, n);
            else
                index[n] = static_cast<BYTE>(entry);
        });
        return S_OK;
    });
}
