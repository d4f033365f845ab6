#include "functions/adapters/RasterInfoFunction.h"

#include "interfaces/local.h"
#include "platform/framework/BString.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/winbase.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"
#include "runtime/Format.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr UINT c_nameResource = 2649;
constexpr UINT c_descriptionResource = 2650;
constexpr UINT c_placeholderMessageResource = 2706;
constexpr LONG c_placeholderLogCode = 80020;

constexpr ArgumentRow c_raster{.name = L"Raster", .kind = ArgumentKind::Raster};
constexpr ArgumentRow c_rasterInfo{.name = L"RasterInfo", .kind = ArgumentKind::RasterInfo};
constexpr ArgumentRow c_caching{.name = L"Caching", .kind = ArgumentKind::Flag};
constexpr ArgumentRow c_rows[] = {c_raster, c_rasterInfo, c_caching};
constexpr const wchar_t* c_Overwrite = L"Overwrite";
constexpr const wchar_t* c_AllowQuickOpen = L"AllowQuickOpen";

// Part of a cell from which a remainder of the stored extent counts as a whole cell.
constexpr double c_wholeCellRounding = 0.6;

bool IsIntegerType(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// A non-zero integer value (VT_BOOL too when booleans count). A value that does not convert to
// 32 bits counts as not set.
bool IsSet(const VARIANT& value, bool booleans)
{
    if (booleans && value.vt == VT_BOOL)
        return value.boolVal != VARIANT_FALSE;
    if (!IsIntegerType(value.vt))
        return false;
    VARIANT converted;
    VariantInit(&converted);
    const bool set = SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_I4)) &&
                     converted.lVal != 0;
    VariantClear(&converted);
    return set;
}

bool IsEmpty(IEnvelope* envelope)
{
    VARIANT_BOOL empty = VARIANT_TRUE;
    return !envelope || FAILED(envelope->get_IsEmpty(&empty)) || empty;
}

ComPtr<IRasterInfo> DeepCopy(IRasterInfo* info)
{
    ComPtr<IUnknown> copy;
    if (!info || FAILED(DeepClone(info, copy.Put())))
        return {};
    return QueryTo<IRasterInfo>(copy.Get());
}

// One value per band for the checkerboard's squares: 0 and the largest value of the pixel type
// up to 255.
ComPtr<IDoubleArray> CheckerboardColor(LONG bands, double value)
{
    auto colors = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    for (LONG b = 0; b < std::max<LONG>(bands, 1); ++b)
        ThrowIfFailed(colors->Add(value));
    return colors;
}

// Completes a stored description from the raster's native one where it leaves things undecided.
void CompleteFrom(IRasterInfo* description, IRasterInfo* native)
{
    ComPtr<IEnvelope> extent;
    if (FAILED(description->get_Extent(extent.Put())) || IsEmpty(extent.Get())) {
        ComPtr<IEnvelope> nativeExtent;
        ComPtr<IGeodataXform> xform;
        if (SUCCEEDED(native->get_GeodataXform(xform.Put())) && xform)
            description->putref_GeodataXform(xform.Get());
        if (SUCCEEDED(native->get_Extent(nativeExtent.Put())) && nativeExtent)
            description->put_Extent(nativeExtent.Get());
    }
    ComPtr<IPnt> cell;
    double cx = 0, cy = 0;
    if (FAILED(description->get_CellSize(cell.Put())) || !cell || FAILED(cell->QueryCoords(&cx, &cy)) ||
        !(cx > 0 && cy > 0)) {
        ComPtr<IPnt> nativeCell;
        if (SUCCEEDED(native->get_CellSize(nativeCell.Put())) && nativeCell)
            description->put_CellSize(nativeCell.Get());
    }
    rstPixelType type = PT_UNKNOWN, nativeType = PT_UNKNOWN;
    if (SUCCEEDED(description->get_PixelType(&type)) && type == PT_UNKNOWN &&
        SUCCEEDED(native->get_PixelType(&nativeType)))
        description->put_PixelType(nativeType);
    LONG bands = 0, nativeBands = 0;
    if (SUCCEEDED(description->get_BandCount(&bands)) && bands < 1 && SUCCEEDED(native->get_BandCount(&nativeBands)))
        description->put_BandCount(nativeBands);
}

}  // namespace

// ---- RasterInfoFunction ---------------------------------------------------------------------------

RasterInfoFunction::RasterInfoFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
}

HRESULT RasterInfoFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    const HRESULT hr = SaveObject(m_nativeInfo.Get(), stream, clearDirty);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT RasterInfoFunction::LoadOwn(IStream* stream, short)
{
    ComPtr<IRasterInfo> loaded;
    const HRESULT hr = LoadObject(loaded.PutVoid(), IID_IRasterInfo, stream);
    if (FAILED(hr))
        return hr;
    m_nativeInfo = loaded;
    return S_OK;
}

HRESULT RasterInfoFunction::Update()
{
    m_nativeInfo = nullptr;
    return BasicFunction::Update();
}

HRESULT RasterInfoFunction::get_ApplyMask(VARIANT_BOOL* apply)
{
    if (!apply)
        return E_POINTER;
    *apply = VARIANT_FALSE;
    return S_OK;
}

HRESULT RasterInfoFunction::put_ApplyMask(VARIANT_BOOL) { return S_FALSE; }

HRESULT RasterInfoFunction::ApplyRasterInfo(IRaster* raster, IRasterInfo* stored, bool overwrite)
{
    if (!raster || !stored)
        return S_OK;
    // Each step applies what it can; a raster that refuses one keeps what the others gave it.
    GuardedCall([&] {
        auto props = QueryTo<IRasterProps>(raster);
        if (!props)
            return E_POINTER;
        ComPtr<IGeodataXform> xform;
        stored->get_GeodataXform(xform.Put());
        if (!overwrite) {
            ComPtr<ISpatialReference> reference;
            if (SUCCEEDED(stored->get_SpatialReference(reference.Put())) && reference &&
                !QueryTo<IUnknownCoordinateSystem>(reference.Get()))
                props->put_SpatialReference(reference.Get());
            return S_OK;
        }
        if (xform)
            QueryTo<IRaster2>(raster)->putref_GeodataXform(xform.Get());
        ComPtr<IEnvelope> extent;
        if (SUCCEEDED(stored->get_Extent(extent.Put())) && !IsEmpty(extent.Get()))
            props->put_Extent(extent.Get());
        ComPtr<IPnt> cell;
        double x = 0, y = 0;
        if (SUCCEEDED(stored->get_CellSize(cell.Put())) && cell && SUCCEEDED(cell->QueryCoords(&x, &y)) && x > 0 &&
            y > 0) {
            ComPtr<IEnvelope> current;
            ThrowIfFailed(props->get_Extent(current.Put()));
            double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
            ThrowIfFailed(current->QueryCoords(&xmin, &ymin, &xmax, &ymax));
            const LONG columns = static_cast<LONG>((xmax - xmin) / x + c_wholeCellRounding);
            const LONG rows = static_cast<LONG>((ymax - ymin) / y + c_wholeCellRounding);
            ThrowIfFailed(props->put_Width(columns));
            ThrowIfFailed(props->put_Height(rows));
            ThrowIfFailed(current->PutCoords(xmin, ymax - rows * y, xmin + columns * x, ymax));
            ThrowIfFailed(props->put_Extent(current.Get()));
        }
        rstPixelType type = PT_UNKNOWN;
        if (SUCCEEDED(stored->get_PixelType(&type)) && type != PT_UNKNOWN)
            props->put_PixelType(type);
        m_invalidDatasetProperties = 0;
        ComPtr<IGeodataXform> previous;
        if (m_previousInfo && SUCCEEDED(m_previousInfo->get_GeodataXform(previous.Put())) && previous && xform &&
            !DeepIsEqual(previous.Get(), xform.Get()))
            m_invalidDatasetProperties |= 1;
        return S_OK;
    });
    return S_OK;
}

HRESULT RasterInfoFunction::PlaceholderRaster(IRasterInfo* stored, bool overwrite, IRaster** raster)
{
    IRasterInfo* source = stored ? stored : m_nativeInfo.Get();
    if (!source)
        return E_INVALIDARG;
    ComPtr<IRasterInfo> copy = DeepCopy(source);
    if (!copy)
        return E_FAIL;
    if (stored && m_nativeInfo)
        CompleteFrom(copy.Get(), m_nativeInfo.Get());
    if (overwrite && !m_nativeInfo)
        m_nativeInfo = DeepCopy(copy.Get());
    LONG bands = 1;
    rstPixelType type = PT_UCHAR;
    copy->get_BandCount(&bands);
    copy->get_PixelType(&type);
    double high = 255;
    VisitPixelType(type, [&](auto tag) {
        high = std::min(high, static_cast<double>(decltype(tag)::highest));
        return S_OK;
    });

    ComPtr<IConstantFunctionArguments2> arguments;
    ThrowIfFailed(CreateObject(CLSID_ConstantFunctionArguments, &arguments));
    ThrowIfFailed(arguments->putref_RasterInfo(copy.Get()));
    ThrowIfFailed(arguments->put_MinColor(Variant(CheckerboardColor(bands, 0).Get())));
    ThrowIfFailed(arguments->put_MaxColor(Variant(CheckerboardColor(bands, high).Get())));
    ThrowIfFailed(arguments->put_Method(toviRasterPaintCheckerboard));
    ComPtr<IRasterFunction> constant;
    ComPtr<IFunctionRasterDataset> dataset;
    ThrowIfFailed(CreateObject(CLSID_ConstantFunction, &constant));
    ThrowIfFailed(CreateObject(CLSID_FunctionRasterDataset, &dataset));
    HRESULT hr = dataset->Init(constant.Get(), arguments.Get());
    if (FAILED(hr))
        return hr;
    return QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster);
}

void RasterInfoFunction::ReportPlaceholder(IUnknown* rasterArgument)
{
    BString name;
    if (auto named = QueryTo<IName>(rasterArgument))
        named->get_NameString(&name);
    String format;
    format.LoadStringW(g_hResInstance, c_placeholderMessageResource);
    const String message = SFormat(format.c_str(), static_cast<BSTR>(name) ? static_cast<BSTR>(name) : L"");
    RasterUtil::ChainError(RASTER_E_USING_STORED_DESCRIPTION, IID_IRasterFunction, L"RasterInfoFunction", message);
    OutputDebugStringW(
        SFormat(L"RasterInfoFunction %i: %s\n", static_cast<int>(c_placeholderLogCode), message.c_str()).c_str());
}

HRESULT RasterInfoFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    auto typed = QueryTo<IRasterInfoFunctionArguments>(arguments);
    if (!typed)
        return E_INVALIDARG;
    auto values = QueryTo<IRasterFunctionArguments>(arguments);
    return GuardedCall([&] {
        Variant quickOpen, overwriteValue;
        values->GetValue(c_AllowQuickOpen, &quickOpen);
        const bool allowQuickOpen = IsSet(quickOpen, false);
        ComPtr<IUnknown> rasterArgument;
        typed->get_Raster(rasterArgument.Put());

        ComPtr<IRaster> raster;
        if (!allowQuickOpen && BasicFunction::Open(rasterArgument.Get(), raster.Put()) == S_OK)
            SetErrorInfo(0, nullptr);
        if (raster && !m_nativeInfo) {
            ComPtr<IRasterFunctionHelper> learner;
            ThrowIfFailed(CreateObject(CLSID_RasterFunctionHelper, &learner));
            HRESULT hr = learner->Bind(raster.Get());
            if (FAILED(hr))
                return hr;
            ThrowIfFailed(learner->get_RasterInfo(m_nativeInfo.Put()));
        }
        ComPtr<IRasterInfo> stored;
        typed->get_RasterInfo(stored.Put());
        values->GetValue(c_Overwrite, &overwriteValue);
        const bool overwrite = IsSet(overwriteValue, true);

        if (raster) {
            ApplyRasterInfo(raster.Get(), stored.Get(), overwrite);
        } else {
            HRESULT hr = PlaceholderRaster(stored.Get(), overwrite, raster.Put());
            if (FAILED(hr))
                return hr;
            if (!allowQuickOpen)
                ReportPlaceholder(rasterArgument.Get());
        }
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;
        if (stored) {
            m_noData = Variant();
            stored->get_NoData(&m_noData);
            m_previousInfo = DeepCopy(stored.Get());
            ComPtr<IRasterInfo> output;
            ThrowIfFailed(m_helper->get_RasterInfo(output.Put()));
            output->put_NoData(m_noData);
        }
        VARIANT_BOOL caching = VARIANT_FALSE;
        if (FAILED(typed->get_Caching(&caching)) || !caching)
            m_nativeInfo = nullptr;
        m_arguments = ComPtr<IUnknown>(arguments);
        m_valid = 1;
        return S_OK;
    });
}

HRESULT RasterInfoFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IRaster> input;
        ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, nullptr, input.Put()));
        ThrowIfFailed(m_helper->Read(topLeft, input.Get(), raster, block));
        if (m_noData.vt == VT_EMPTY)
            return S_OK;
        return Mask(m_noData, QueryTo<IPixelBlock3>(block).Get());
    });
}

// ---- RasterInfoFunctionArguments ----------------------------------------------------------------

std::span<const ArgumentRow> RasterInfoFunctionArguments::Rows() { return c_rows; }

HRESULT RasterInfoFunctionArguments::get_Raster(IUnknown** raster) { return GetObject(c_raster, raster); }
HRESULT RasterInfoFunctionArguments::putref_Raster(IUnknown* raster) { return PutObject(c_raster, raster); }

HRESULT RasterInfoFunctionArguments::get_RasterInfo(IRasterInfo** info)
{
    const HRESULT hr = GetObject(c_rasterInfo, info);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT RasterInfoFunctionArguments::putref_RasterInfo(IRasterInfo* info) { return PutObject(c_rasterInfo, info); }
HRESULT RasterInfoFunctionArguments::get_Caching(VARIANT_BOOL* caching) { return GetFlag(c_caching, caching); }
HRESULT RasterInfoFunctionArguments::put_Caching(VARIANT_BOOL caching) { return PutFlag(c_caching, caching); }

HRESULT RasterInfoFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    RasterInfoFunctionArgumentsBase::Resolve(row, properties);
    ComPtr<IUnknown> raster;
    get_Raster(raster.Put());
    if (!raster)
        return S_FALSE;
    ComPtr<IRasterInfo> info;
    get_RasterInfo(info.Put());
    if (info)
        return S_OK;
    ComPtr<IRasterFunctionHelper> helper;
    if (FAILED(CreateObject(CLSID_RasterFunctionHelper, &helper)))
        return E_OUTOFMEMORY;
    HRESULT hr = helper->Bind(raster.Get());
    if (hr != S_OK)
        return hr;
    if ((hr = helper->get_RasterInfo(info.Put())) != S_OK)
        return hr;
    return putref_RasterInfo(info.Get());
}

template <class Write>
HRESULT RasterInfoFunctionArguments::WithoutAllowQuickOpen(Write&& write)
{
    Variant kept;
    const bool present = GetProperty(c_AllowQuickOpen, &kept) == S_OK;
    if (present)
        RemoveProperty(c_AllowQuickOpen);
    const HRESULT hr = write();
    if (present)
        SetProperty(c_AllowQuickOpen, kept);
    return hr;
}

HRESULT RasterInfoFunctionArguments::Save(IStream* stream, BOOL clearDirty)
{
    return WithoutAllowQuickOpen([&] { return BasicFunctionArguments::Save(stream, clearDirty); });
}

HRESULT RasterInfoFunctionArguments::Serialize(IXMLSerializeData* data)
{
    return WithoutAllowQuickOpen([&] { return BasicFunctionArguments::Serialize(data, c_xml_type_RasterInfoFunctionArguments); });
}
