#include "functions/extent/MaskFunction.h"

#include "functions/extent/MaskKernels.h"
#include "platform/framework/BString.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"


namespace {

constexpr UINT c_nameResource = 2635;
constexpr UINT c_descriptionResource = 2636;

constexpr const wchar_t* c_Raster = L"Raster";
constexpr const wchar_t* c_NoDataValues = L"NoDataValues";
constexpr const wchar_t* c_IncludedRanges = L"IncludedRanges";
constexpr const wchar_t* c_NoDataInterpretation = L"NoDataInterpretation";

// What the helper reads through: the grid (4) and the NoData (1) of the raster being read.
constexpr LONG c_referenceProperties = 5;

std::vector<std::wstring> TextsOf(IStringArray* array)
{
    std::vector<std::wstring> texts;
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return texts;
    for (LONG i = 0; i < count; ++i) {
        BString text;
        ThrowIfFailed(array->get_Element(i, &text));
        texts.emplace_back(text.Length() ? static_cast<BSTR>(text) : L"");
    }
    return texts;
}

// The numbers of a NoData text; a token that is no number counts as 0.
std::vector<double> NoDataNumbers(const std::wstring& text)
{
    std::vector<double> numbers;
    for (const String& token : DelimitedList(text.c_str(), L" ", true))
        numbers.push_back(_wtof(token.c_str()));
    return numbers;
}

// The input band each plane comes from: the helper's list, else the plane's own index.
std::vector<LONG> BandsOfPlanes(ILongArray* list, LONG planes)
{
    std::vector<LONG> bands(static_cast<size_t>(planes));
    for (LONG j = 0; j < planes; ++j) {
        bands[static_cast<size_t>(j)] = j;
        if (list && FAILED(list->get_Element(j, &bands[static_cast<size_t>(j)])))
            bands[static_cast<size_t>(j)] = -1;
    }
    return bands;
}

}  // namespace

MaskFunction::MaskFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
}

HRESULT MaskFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IMaskFunctionArguments>(arguments, [&](IMaskFunctionArguments* typed) {
        ComPtr<IUnknown> value;
        ComPtr<IRaster> raster;
        typed->get_Raster(value.Put());
        BasicFunction::Open(value.Get(), raster.Put());
        if (!raster)
            return E_INVALIDARG;
        m_noDataValues.Reset();
        m_includedRanges.Reset();
        typed->get_NoDataValues(m_noDataValues.Put());
        typed->get_IncludedRanges(m_includedRanges.Put());
        m_interpretation = toviNoDataMatchAny;
        if (ComPtr<IMaskFunctionArguments2> second = QueryTo<IMaskFunctionArguments2>(typed)) {
            toviNoDataInterpretation interpretation = toviNoDataMatchAny;
            if (SUCCEEDED(second->get_NoDataInterpretation(&interpretation)))
                m_interpretation = interpretation;
        }
        m_helper->put_ReferenceProperties(c_referenceProperties);
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        return m_helper->Bind(raster.Get());
    });
}

HRESULT MaskFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    using namespace mask_kernels;
    if (!topLeft || !block)
        return E_POINTER;
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IRaster> toRead;
        ComPtr<ILongArray> bandList;
        m_helper->CreateRaster(nullptr, raster, bandList.Put(), toRead.Put());
        HRESULT hr = m_helper->Read(topLeft, toRead.Get(), raster, block);
        if (FAILED(hr))
            return hr;
        InForce<Range> ranges(PairsOf(ValuesOf(m_includedRanges.Get())), Range{});
        InForce<std::wstring> noDataTexts(TextsOf(m_noDataValues.Get()), std::wstring());
        if (ranges.Count() == 0 && noDataTexts.Count() == 0)
            return S_OK;

        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(QueryInto(block, &planes));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        const std::vector<LONG> bands = BandsOfPlanes(bandList.Get(), shape.planes);
        std::vector<PlaneView> views(static_cast<size_t>(shape.planes));
        for (LONG j = 0; j < shape.planes; ++j)
            ThrowIfFailed(GetPlaneView(planes.Get(), j, &views[static_cast<size_t>(j)]));
        if (views.empty())
            return S_OK;
        const rstPixelType type = views[0].type;
        const size_t bytes = views[0].MaskBytes();
        std::vector<BYTE> combined(bytes, 0xFF);
        std::vector<std::vector<BYTE>> bandMasks(views.size(), std::vector<BYTE>(bytes, 0xFF));

        for (size_t j = 0; j < views.size(); ++j) {
            const Range range = ranges.For(bands[j]);
            const std::vector<double> noData = NoDataNumbers(noDataTexts.For(bands[j]));
            VisitRealPixelType(type, [&](auto tag) {
                using Tag = decltype(tag);
                using T = typename Tag::Value;
                std::vector<T> values;
                for (const double number : noData) {
                    T pixel{};
                    if (NoDataAsPixel<Tag::code>(number, &pixel))
                        values.push_back(pixel);
                }
                MaskBand(static_cast<const T*>(views[j].pixels), bandMasks[j].data(), range, values,
                         views[j].PixelCount());
                return S_OK;
            });
            const auto count = static_cast<LONG>(bytes);
            if (j == 0)
                combined = bandMasks[0];
            else if (m_interpretation == toviNoDataMatchAll)
                BasicFunction::UnionMask(combined.data(), bandMasks[j].data(), count);
            else
                BasicFunction::IntersectMask(combined.data(), bandMasks[j].data(), count);
        }
        for (size_t j = 0; j < views.size(); ++j) {
            BasicFunction::IntersectMask(views[j].mask, combined.data(), static_cast<LONG>(bytes));
            VisitRealPixelType(type, [&](auto tag) {
                using T = typename decltype(tag)::Value;
                ZeroFailed(static_cast<T*>(views[j].pixels), bandMasks[j].data(), combined.data(),
                           views[j].PixelCount());
                return S_OK;
            });
        }
        return S_OK;
    });
}

// ---- MaskFunctionArguments ------------------------------------------------------------------------

HRESULT MaskFunctionArguments::get_Raster(IUnknown** raster)
{
    if (!raster)
        return E_POINTER;
    return GetValue<IUnknown>(c_Raster, raster);
}

HRESULT MaskFunctionArguments::putref_Raster(IUnknown* raster)
{
    return PutValue(c_Raster, Variant(raster));
}

HRESULT MaskFunctionArguments::get_NoDataValues(IStringArray** values)
{
    if (!values)
        return E_POINTER;
    *values = nullptr;
    ComPtr<IUnknown> stored;
    GetValue<IUnknown>(c_NoDataValues, stored.Put());
    if (!stored)
        return S_FALSE;
    return stored->QueryInterface(IID_IStringArray, reinterpret_cast<void**>(values));
}

HRESULT MaskFunctionArguments::putref_NoDataValues(IStringArray* values)
{
    return PutValue(c_NoDataValues, Variant(values));
}

HRESULT MaskFunctionArguments::get_IncludedRanges(IDoubleArray** ranges)
{
    if (!ranges)
        return E_POINTER;
    return GetValue<IDoubleArray>(c_IncludedRanges, ranges);
}

HRESULT MaskFunctionArguments::putref_IncludedRanges(IDoubleArray* ranges)
{
    return PutValue(c_IncludedRanges, Variant(ranges));
}

HRESULT MaskFunctionArguments::get_NoDataInterpretation(toviNoDataInterpretation* interpretation)
{
    if (!interpretation)
        return E_POINTER;
    LONG value = toviNoDataMatchAny;
    const HRESULT hr = BasicFunctionArguments::GetValue(c_NoDataInterpretation, &value, toviNoDataMatchAny);
    if (SUCCEEDED(hr))
        *interpretation = static_cast<toviNoDataInterpretation>(value);
    return hr;
}

HRESULT MaskFunctionArguments::put_NoDataInterpretation(toviNoDataInterpretation interpretation)
{
    return PutValue(c_NoDataInterpretation, Variant(static_cast<LONG>(interpretation), VT_I4));
}

HRESULT MaskFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return GuardedCall([&] {
        ResolveAndUpdate_ValueTypeDataset(this, c_Raster, row, properties);
        ResolveAndUpdate_ValueTypeStringArray(this, c_NoDataValues, row, properties);
        ResolveAndUpdate_ValueTypeDoubleArray(this, c_IncludedRanges, row, properties);
        ResolveAndUpdate_ValueTypeLong(this, c_NoDataInterpretation, row, properties);
        return S_OK;
    });
}

HRESULT MaskFunctionArguments::Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments)
{
    return UpdateFromTemplateArg(this, CLSID_MaskFunction, row, properties, templateArguments);
}

HRESULT MaskFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    return FromJSONAfterRaster(
        json, mapper, c_Raster,
        [&] {
            ComPtr<IJSONArray> array;
            VARIANT_BOOL found = VARIANT_FALSE;
            if (SUCCEEDED(json->GetArray(c_NoDataValues, array.Put(), &found)) && found && array)
                putref_NoDataValues(ToStringArray(array.Get()).Get());
            if (SUCCEEDED(json->GetArray(c_IncludedRanges, array.Put(), &found)) && found && array)
                putref_IncludedRanges(ToDoubleArray(array.Get()).Get());
            LONG interpretation = 0;
            if (SUCCEEDED(json->GetLong(c_NoDataInterpretation, &interpretation, &found)) && found)
                put_NoDataInterpretation(static_cast<toviNoDataInterpretation>(interpretation));
        },
        c_rasterRequired);
}
