#include "functions/local/ConstantFunction.h"
#include "model/StandInBands.h"

#include "interfaces/geometry.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr LONG c_square = 32;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,      RasterDB::c_name_AcquisitionDate, RasterDB::c_name_CloudCover,
    RasterDB::c_name_SensorName,    RasterDB::c_name_SensorAzimuth,   RasterDB::c_name_SensorElevation,
    RasterDB::c_name_SunElevation,  RasterDB::c_name_OffNadir,        RasterDB::c_name_ParentRasterType,
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag,
};

// The intermediate integer of a constant stored into TOut: the 8-bit types go through 32 bits when
// filled and 16 bits when painted; the others through integer_store's.
template <bool Checkerboard, class TOut>
using ConstantIntermediate =
    std::conditional_t<sizeof(TOut) == 1, std::conditional_t<Checkerboard, std::int16_t, std::int32_t>,
                       integer_store::Intermediate<TOut>>;

template <bool Checkerboard, class TOut>
TOut ConvertConstant(double v)
{
    if constexpr (std::is_same_v<TOut, float>)
        return NearestFloat(v);
    else if constexpr (std::is_floating_point_v<TOut>)
        return v;
    else
        return static_cast<TOut>(integer_store::TruncateOrLowest<ConstantIntermediate<Checkerboard, TOut>>(v));
}

// The entry of list for plane p: its own, or the last one.
double EntryFor(const std::vector<double>& list, LONG plane)
{
    return list[std::min(static_cast<size_t>(plane), list.size() - 1)];
}

template <class TOut>
void FillPlane(TOut* out, size_t count, double constant)
{
    std::fill_n(out, count, ConvertConstant<false, TOut>(constant));
}

// Rows of squares alternate from the block's top-left pixel, which takes high: two row patterns
// (high first, low first) are made once and copied.
template <class TOut>
void PaintPlane(TOut* out, LONG width, LONG height, double low, double high)
{
    const TOut colors[2] = {ConvertConstant<true, TOut>(high), ConvertConstant<true, TOut>(low)};
    std::vector<TOut> rows[2];
    for (int first = 0; first < 2; ++first) {
        rows[first].resize(static_cast<size_t>(width));
        for (LONG x = 0; x < width; ++x)
            rows[first][x] = colors[(first + x / c_square) % 2];
    }
    for (LONG y = 0; y < height; ++y)
        std::copy(rows[(y / c_square) % 2].begin(), rows[(y / c_square) % 2].end(),
                  out + static_cast<size_t>(y) * width);
}

LONG ArrayLength(const VARIANT& value)
{
    SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr) : value.parray;
    LONG lower = 0, upper = -1;
    if (!array || FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return -1;
    return upper - lower + 1;
}

}  // namespace

// ---- ConstantFunction ---------------------------------------------------------------------------

ConstantFunction::ConstantFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

// The pixel type a constant's VARIANT suggests: 64-bit float for a number array object, none for
// another object, else the VARIANT type's (an array's element type).
rstPixelType ConstantFunction::VTToPixelType(const VARIANT& value)
{
    if ((value.vt & VT_TYPEMASK) == VT_UNKNOWN && !(value.vt & VT_ARRAY))
        return QueryTo<IDoubleArray>(value.punkVal) ? PT_DOUBLE : PT_UNKNOWN;
    return ::VTToPixelType(static_cast<VARTYPE>(value.vt & ~(VT_ARRAY | VT_BYREF)));
}

HRESULT ConstantFunction::InitializeConstant(const VARIANT& value, std::vector<double>* list)
{
    return GuardedCall([&]() -> HRESULT {
        Variant number;
        if (static_cast<const Variant&>(value).IsNumeric() && !(value.vt & VT_ARRAY)) {
            if (FAILED(VariantChangeType(&number, &value, 0, VT_R8)))
                return E_INVALIDARG;
            list->push_back(number.dblVal);
            return S_OK;
        }
        if (value.vt & VT_ARRAY) {
            const LONG count = ArrayLength(value);
            if (count < 0)
                return E_INVALIDARG;
            for (LONG i = 0; i < count; ++i) {
                Variant element;
                if (GetSafeArrayElement(value, i, &element) != S_OK || !element.IsNumeric() ||
                    FAILED(VariantChangeType(&number, &element, 0, VT_R8)))
                    return E_INVALIDARG;
                list->push_back(number.dblVal);
            }
            return S_OK;
        }
        if (value.vt != VT_UNKNOWN || !value.punkVal)
            return E_INVALIDARG;
        if (ComPtr<IDoubleArray> numbers = QueryTo<IDoubleArray>(value.punkVal)) {
            LONG count = 0;
            ThrowIfFailed(numbers->get_Count(&count));
            if (count <= 0)
                return E_INVALIDARG;
            for (LONG i = 0; i < count; ++i) {
                double element = 0;
                ThrowIfFailed(numbers->get_Element(i, &element));
                list->push_back(element);
            }
            return S_OK;
        }
        if (QueryTo<IRasterFunctionVariable>(value.punkVal)) {
            Variant held;
            return SUCCEEDED(BasicFunction::FollowVariables(value, &held)) ? InitializeConstant(held, list)
                                                                             : E_INVALIDARG;
        }
        return E_INVALIDARG;
    });
}

HRESULT ConstantFunction::OutputInfo(IConstantFunctionArguments2* arguments, const VARIANT& typeValue,
                                     ComPtr<IRasterInfo>* copy)
{
    ComPtr<IRasterInfo> info;
    arguments->get_RasterInfo(info.Put());
    const bool described = static_cast<bool>(info);
    if (!info) {
        ComPtr<IRasterFunctionArguments> list;
        if (FAILED(RequireInterface(arguments, &list)))
            return E_INVALIDARG;
        Variant raw;
        list->GetValue(ConstantFunctionArguments::c_rasterInfo.name, &raw);
        ComPtr<IRasterDataset> dataset;
        if (raw.vt == VT_UNKNOWN)
            BasicFunction::Open(raw.punkVal, dataset.Put());
        if (ComPtr<IFunctionRasterDataset> function = QueryTo<IFunctionRasterDataset>(dataset.Get()))
            function->get_RasterInfo(info.Put());
        else if (ComPtr<IRawBlocks> blocks = QueryTo<IRawBlocks>(dataset.Get()))
            blocks->get_RasterInfo(info.Put());
    }
    // A description that persists through IPersistStream: the platform offers no other persistence
    // a copy could be made through.
    if (!info || !QueryTo<IPersistStream>(info.Get()))
        return E_INVALIDARG;
    // A private copy: the caller's raster info is never changed. It is the output's from here on,
    // also when a check below fails the Bind.
    copy->Reset();
    ComPtr<IObjectStream> stream;
    if (FAILED(CreateMemoryStream(nullptr, stream.Put(), TRUE)) || FAILED(SaveObject(info.Get(), stream.Get(), FALSE)) ||
        FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)) ||
        FAILED(LoadObject(copy->PutVoid(), IID_IRasterInfo, stream.Get())) || !*copy)
        return E_INVALIDARG;
    IRasterInfo* made = copy->Get();

    ComPtr<IEnvelope> extent;
    VARIANT_BOOL empty = VARIANT_TRUE;
    ComPtr<IGeometry> geometry;
    if (FAILED(made->get_Extent(extent.Put())) || !extent || !(geometry = QueryTo<IGeometry>(extent.Get())) ||
        FAILED(geometry->get_IsEmpty(&empty)) || empty)
        return E_INVALIDARG;
    ComPtr<IPnt> cellSize;
    if (FAILED(made->get_CellSize(cellSize.Put())) || !cellSize)
        return E_INVALIDARG;
    ComPtr<IGeodataXform> xform;
    made->get_GeodataXform(xform.Put());
    if (!xform || QueryTo<IIdentityXform>(xform.Get()))
        ThrowIfFailed(made->put_NativeExtent(extent.Get()));
    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(made->get_PixelType(&type));
    if (type == PT_UNKNOWN)
        ThrowIfFailed(made->put_PixelType(VTToPixelType(typeValue)));
    LONG bands = 0;
    ThrowIfFailed(made->get_BandCount(&bands));
    if (bands <= 0)
        ThrowIfFailed(made->put_BandCount(bands = 1));
    // Bands of a description have no data behind them; those of a dataset opened have.
    if (described && !DrawStandInBands(bands))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT ConstantFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IConstantFunctionArguments2>(arguments, [&](IConstantFunctionArguments2* typed) -> HRESULT {
        // The values of the previous Bind go first, so that Read finds nothing to paint after a
        // Bind whose values are refused; the values read stay when a later step fails.
        m_binding.constants.clear();
        m_binding.minColors.clear();
        m_binding.maxColors.clear();
        toviRasterPaintMethod method = toviRasterPaintFill;
        typed->get_Method(&method);
        m_binding.method = method;
        Variant typeValue;
        if (method == toviRasterPaintCheckerboard) {
            Variant low;
            typed->get_MinColor(&low);
            typed->get_MaxColor(&typeValue);
            if (FAILED(InitializeConstant(low, &m_binding.minColors)) ||
                FAILED(InitializeConstant(typeValue, &m_binding.maxColors)))
                return E_INVALIDARG;
        } else {
            typed->get_Constant(&typeValue);
            if (FAILED(InitializeConstant(typeValue, &m_binding.constants)))
                return E_INVALIDARG;
        }
        return OutputInfo(typed, typeValue, &m_binding.info);
    });
}

HRESULT ConstantFunction::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = ComPtr<IRasterInfo>(m_binding.info).Detach();
    return S_OK;
}

HRESULT ConstantFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Without the values its method paints (never bound, an empty "Constant", a method of no
    // known kind) the function has nothing to write: the arguments were wrong, not missing.
    const bool fill = m_binding.method == toviRasterPaintFill;
    const bool paints = fill ? !m_binding.constants.empty()
                             : m_binding.method == toviRasterPaintCheckerboard && !m_binding.minColors.empty() &&
                                   !m_binding.maxColors.empty();
    return GuardedRead(topLeft, raster, block, paints, ReadStart{.needsCorner = false, .unbound = E_INVALIDARG}, [&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        // Each plane is written in its own type: the first plane's type taken for every plane
        // would write past a narrower plane of a caller's block whose planes differ in type.
        for (LONG p = 0; p < shape.planes; ++p) {
            PlaneView plane;
            ThrowIfFailed(GetPlaneView(output.Get(), p, &plane));
            std::memset(plane.mask, 0xFF, plane.MaskBytes());
            VisitPixelType(ElementType(plane.type), [&](auto tag) {
                using Tag = decltype(tag);
                if constexpr (!Tag::isComplex) {
                    auto* out = static_cast<typename Tag::Value*>(plane.pixels);
                    if (fill)
                        FillPlane(out, plane.PixelCount(), EntryFor(m_binding.constants, p));
                    else
                        PaintPlane(out, plane.width, plane.height, EntryFor(m_binding.minColors, p),
                                   EntryFor(m_binding.maxColors, p));
                }
                return S_OK;
            });
        }
        return S_OK;
    });
}

// ---- ConstantFunctionArguments ------------------------------------------------------------------

HRESULT ConstantFunctionArguments::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    // A variable answers its value. The raster calculator hands an expression of constants alone
    // its output grid as a variable, set only when the calculation is bound: answered as no raster
    // info, it would leave the constant's Bind no grid to fill, and such an expression could not
    // be calculated.
    Variant value;
    GetDereferencedValue(c_rasterInfo.name, &value);
    const bool object = (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal;
    return object ? value.punkVal->QueryInterface(IID_IRasterInfo, reinterpret_cast<void**>(info)) : S_OK;
}

HRESULT ConstantFunctionArguments::get_Constant(VARIANT* constant) { return GetValue(c_constant.name, constant); }

HRESULT ConstantFunctionArguments::put_Constant(VARIANT constant) { return PutValue(c_constant.name, constant); }

HRESULT ConstantFunctionArguments::get_MinColor(VARIANT* color) { return GetValue(c_minColor.name, color); }

HRESULT ConstantFunctionArguments::put_MinColor(VARIANT color) { return PutValue(c_minColor.name, color); }

HRESULT ConstantFunctionArguments::get_MaxColor(VARIANT* color) { return GetValue(c_maxColor.name, color); }

HRESULT ConstantFunctionArguments::put_MaxColor(VARIANT color) { return PutValue(c_maxColor.name, color); }

HRESULT ConstantFunctionArguments::get_Method(toviRasterPaintMethod* method)
{
    return GetNumberOr(c_method.name, toviRasterPaintFill, method);
}

HRESULT ConstantFunctionArguments::Init(IRaster* raster, VARIANT constant)
{
    if (!raster)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRasterImpl> impl;
        ThrowIfFailed(RequireInterface(raster, &impl));
        ComPtr<IRasterInfo> info;
        ComPtr<IGeodataXform> identity;
        ThrowIfFailed(CreateObject(CLSID_RasterInfo, &info));
        ThrowIfFailed(CreateObject(CLSID_IdentityXform, &identity));
        ComPtr<ISpatialReference> spatialReference;
        ComPtr<IEnvelope> extent;
        ComPtr<IPnt> cellSize;
        LONG bands = 0;
        ThrowIfFailed(impl->get_SpatialReference(spatialReference.Put()));
        ThrowIfFailed(impl->get_Extent(extent.Put()));
        ThrowIfFailed(impl->get_CellSize(cellSize.Put()));
        ThrowIfFailed(impl->get_BandCount(&bands));
        ThrowIfFailed(identity->putref_SpatialReference(spatialReference.Get()));
        ThrowIfFailed(info->putref_GeodataXform(identity.Get()));
        ThrowIfFailed(info->put_Extent(extent.Get()));
        ThrowIfFailed(info->put_CellSize(cellSize.Get()));
        ThrowIfFailed(info->put_BandCount(bands));
        ThrowIfFailed(info->put_NativeExtent(extent.Get()));
        ThrowIfFailed(info->putref_NativeSpatialReference(spatialReference.Get()));
        putref_RasterInfo(info.Get());
        put_Constant(constant);
        return S_OK;
    });
}
