#include "functions/segment/SegmentToIndexFunction.h"

#include "functions/segment/SegmentWindow.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/SegmentAttributes.h"
#include "runtime/CreateObject.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER};

// The input read on the grid of the raster being read.
constexpr LONG c_referenceProperties = 4;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex,
    RasterDB::c_name_BandProperties,   RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag,
};

ComPtr<IPnt> NewPnt(double x, double y)
{
    auto point = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(point->SetCoords(x, y));
    return point;
}

// A plane of the output takes, at each pixel the window's indices cover, the pixel's index
// (converted as a plain C++ conversion: the low bits for narrow integers, the nearest float), made
// valid; every other pixel is left as it came, invalid.
template <class T>
void FillOutgoingBlock(const std::int32_t* indices, const BYTE* indexed, LONG frame, LONG windowWidth,
                       const PlaneView& view, const BlockShape& shape)
{
    auto* out = static_cast<T*>(view.pixels);
    std::memset(view.mask, 0, view.MaskBytes());
    for (LONG r = 0; r < shape.height; ++r) {
        const size_t rowStart = static_cast<size_t>(r + frame) * windowWidth + frame;
        for (LONG c = 0; c < shape.width; ++c) {
            const size_t o = rowStart + c;
            if (!(indexed[o >> 3] & (0x80 >> (o & 7))))
                continue;
            const size_t n = static_cast<size_t>(r) * shape.width + c;
            out[n] = static_cast<T>(indices[o]);
            view.mask[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7));
        }
    }
}

}  // namespace

// ---- SegmentToIndexFunction -----------------------------------------------------------------------

SegmentToIndexFunction::SegmentToIndexFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

HRESULT SegmentToIndexFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<ISegmentToIndexFunctionArguments>(arguments, [&](ISegmentToIndexFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        HRESULT hr = BindInput(raster.Get(), c_referenceProperties, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        // The helper reads the new input from here on: a Bind failing after this point unbinds,
        // or reads would index the refused input under the description of the one before.
        m_input.Reset();
        LONG bands = 0;
        ThrowIfFailed(info->get_BandCount(&bands));
        if (bands != 1 && bands != 3)
            return RasterUtil::ChainError(RASTER_E_BAND_COUNT_UNSUPPORTED, IID_IRasterFunction, m_name.c_str());
        if (inputType != PT_UCHAR)
            return RasterUtil::ChainError(RASTER_E_PIXEL_TYPE_NOT_U8, IID_IRasterFunction, m_name.c_str());
        ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = PT_LONG}));
        ThrowIfFailed(info->put_NoData(Variant(c_noData, VT_I4)));
        typed->get_AddedFrameWidth(&m_frameWidth);
        m_input = raster;
        return S_OK;
    });
}

HRESULT SegmentToIndexFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_valid && m_input, c_readStart, [&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        ThrowIfFailed(RequireInterface(block, &output));
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        if (!segment::FramedWindowFits(shape.width, shape.height, m_frameWidth, c_windowBytesPerPixel))
            return E_INVALIDARG;
        const LONG windowWidth = shape.width + 2 * m_frameWidth, windowHeight = shape.height + 2 * m_frameWidth;

        ComPtr<IPixelBlock> window;
        HRESULT hr = m_input->CreatePixelBlock(NewPnt(windowWidth, windowHeight).Get(), window.Put());
        if (FAILED(hr))
            return hr;
        double x = 0, y = 0;
        ThrowIfFailed(topLeft->QueryCoords(&x, &y));
        if (FAILED(hr = m_helper->Read(NewPnt(x - m_frameWidth, y - m_frameWidth).Get(), nullptr, raster, window.Get())))
            return hr;

        auto index = CreateObject<IPixelBlock4>(CLSID_PixelBlock);
        ThrowIfFailed(index->Init(1, windowWidth, windowHeight, PT_LONG));
        ComPtr<IPixelBlock3> indexBlock = index.As<IPixelBlock3>();
        SegmentAttributes engine;
        LONG count = 0;
        if (FAILED(hr = engine.CreateIndexBlockFromSegmentBlock(QueryTo<IPixelBlock3>(window.Get()).Get(),
                                                                indexBlock.Get(), &count)))
            return hr;

        // Every plane's type is judged before any plane is written: a block refused for one of
        // them comes back as it came.
        for (LONG p = 0; p < shape.planes; ++p) {
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(output->get_PixelType(p, &type));
            if (type < PT_U1 || type > PT_DOUBLE)
                return E_NOTIMPL;
        }
        PlaneView indices;
        ThrowIfFailed(GetPlaneView(indexBlock.Get(), 0, &indices));
        // Each plane in its own pixel type: a plane narrower than plane 0 written in plane 0's type
        // would be written past its end.
        for (LONG p = 0; p < shape.planes; ++p) {
            PlaneView view;
            ThrowIfFailed(GetPlaneView(output.Get(), p, &view));
            ThrowIfFailed(VisitRealPixelType(ElementType(view.type), [&](auto tag) {
                FillOutgoingBlock<typename decltype(tag)::Value>(static_cast<const std::int32_t*>(indices.pixels),
                                                                 indices.mask, m_frameWidth, windowWidth, view, shape);
                return S_OK;
            }));
        }
        return S_OK;
    });
}
