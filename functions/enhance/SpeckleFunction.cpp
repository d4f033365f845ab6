#include "functions/enhance/SpeckleFunction.h"

#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/CreateObject.h"

#include <iterator>

namespace {

constexpr UINT c_nameResource = 2680;
constexpr UINT c_descriptionResource = 2681;

constexpr const wchar_t* c_Raster = L"Raster";
constexpr const wchar_t* c_FilterType = L"FilterType";
constexpr const wchar_t* c_FilterSize = L"FilterSize";
constexpr const wchar_t* c_SpeckleNoiseModel = L"NoiseModel";
constexpr const wchar_t* c_NoiseVar = L"NoiseVar";
constexpr const wchar_t* c_AdditiveNoiseMean = L"AdditiveNoiseMean";
constexpr const wchar_t* c_MultiplicativeNoiseMean = L"MultiplicativeNoiseMean";
constexpr const wchar_t* c_NLooks = L"NLooks";
constexpr const wchar_t* c_DampFactor = L"DampFactor";

// *field takes what get reads, or fallback when the read fails or outOfRange(value) holds.
template <class T, class Get, class OutOfRange>
void ReadOr(Get&& get, T fallback, OutOfRange&& outOfRange, T* field)
{
    T value = fallback;
    *field = FAILED(get(&value)) || outOfRange(value) ? fallback : value;
}

bool AtMostZero(double value) { return value <= 0.0; }
bool BelowZero(double value) { return value < 0.0; }
template <class T>
bool Never(T) { return false; }

}  // namespace

// ---- SpeckleFunction ------------------------------------------------------------------------------

SpeckleFunction::SpeckleFunction(IUnknown* outer) : PixelFilterFunction(outer, toviGravonVersion5)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_invalidKeyProperties.assign(1, String(RasterDB::c_name_DataType));
}

HRESULT SpeckleFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<ISpeckleFunctionArguments>(arguments, [&](ISpeckleFunctionArguments* typed) {
        ComPtr<IUnknown> raster;
        typed->get_Raster(raster.Put());
        const HRESULT hr = BindFilteredInput(raster.Get());
        if (FAILED(hr))
            return hr;
        ReadParameters(typed);
        return CreateFilter();
    });
}

void SpeckleFunction::ReadParameters(ISpeckleFunctionArguments* a)
{
    ReadOr([&](auto* v) { return a->get_FilterType(v); }, toviSpeckleLee, Never<toviSpeckleFilterType>, &m_filterType);
    ReadOr([&](auto* v) { return a->get_FilterSize(v); }, toviSpeckle3x3, Never<toviSpeckleFilterKernel>, &m_filterSize);
    ReadOr([&](auto* v) { return a->get_NoiseModel(v); }, toviSpeckleMultiplicative, Never<toviSpeckleNoiseModel>,
           &m_noiseModel);
    ReadOr([&](auto* v) { return a->get_NoiseVariance(v); }, 0.25, AtMostZero, &m_noiseVariance);
    ReadOr([&](auto* v) { return a->get_MultiplicativeNoiseMean(v); }, 1.0, AtMostZero, &m_multiplicativeNoiseMean);
    ReadOr([&](auto* v) { return a->get_AdditiveNoiseMean(v); }, 0.0, BelowZero, &m_additiveNoiseMean);
    ReadOr([&](auto* v) { return a->get_NLooks(v); }, LONG{1}, [](LONG v) { return v <= 0; }, &m_looks);
    ReadOr([&](auto* v) { return a->get_DampFactor(v); }, 1.0, BelowZero, &m_dampFactor);
}

HRESULT SpeckleFunction::CreateFilter()
{
    // The sizes are indexes into the table: any other would read past it.
    if (m_filterSize < 0 || m_filterSize >= static_cast<LONG>(std::size(sc_FilterSizes)))
        return E_INVALIDARG;
    ComPtr<ISpeckleFilter> filter;
    ThrowIfFailed(CreateObject(CLSID_SpeckleFilter, &filter));
    const LONG side = sc_FilterSizes[m_filterSize];
    HRESULT hr = filter->put_FilterType(m_filterType);
    if (SUCCEEDED(hr))
        hr = filter->SetSize(side, side);
    if (SUCCEEDED(hr))
        hr = filter->put_NoiseModel(m_noiseModel);
    if (FAILED(hr))
        return hr;
    filter->put_NoiseVariance(m_noiseVariance);
    filter->put_AdditiveNoiseMean(m_additiveNoiseMean);
    filter->put_MultiplicativeNoiseMean(m_multiplicativeNoiseMean);
    filter->put_NLooks(m_looks);
    filter->put_DampFactor(m_dampFactor);
    return AttachFilter(filter.Get());
}

// ---- SpeckleFunctionArguments ---------------------------------------------------------------------

HRESULT SpeckleFunctionArguments::GetDouble(LPCWSTR name, double defaultValue, double* value)
{
    if (!value)
        return E_POINTER;
    GetValue(name, value, defaultValue);
    return S_OK;
}

HRESULT SpeckleFunctionArguments::get_Raster(IUnknown** raster)
{
    if (!raster)
        return E_POINTER;
    return GetValue<IUnknown>(c_Raster, raster);
}

HRESULT SpeckleFunctionArguments::putref_Raster(IUnknown* raster)
{
    return PutValue(c_Raster, Variant(raster));
}

HRESULT SpeckleFunctionArguments::put_FilterType(toviSpeckleFilterType type)
{
    return PutNumber(c_FilterType, type);
}

HRESULT SpeckleFunctionArguments::get_FilterType(toviSpeckleFilterType* type)
{
    return GetNumberOr(c_FilterType, toviSpeckleLee, type);
}

HRESULT SpeckleFunctionArguments::put_FilterSize(toviSpeckleFilterKernel size)
{
    return PutNumber(c_FilterSize, size);
}

HRESULT SpeckleFunctionArguments::get_FilterSize(toviSpeckleFilterKernel* size)
{
    return GetNumberOr(c_FilterSize, toviSpeckle3x3, size);
}

HRESULT SpeckleFunctionArguments::put_NoiseModel(toviSpeckleNoiseModel model)
{
    return PutNumber(c_SpeckleNoiseModel, model);
}

HRESULT SpeckleFunctionArguments::get_NoiseModel(toviSpeckleNoiseModel* model)
{
    return GetNumberOr(c_SpeckleNoiseModel, toviSpeckleMultiplicative, model);
}

HRESULT SpeckleFunctionArguments::put_NoiseVariance(double variance)
{
    return PutValue(c_NoiseVar, Variant(variance));
}

HRESULT SpeckleFunctionArguments::get_NoiseVariance(double* variance)
{
    return GetDouble(c_NoiseVar, 0.25, variance);
}

HRESULT SpeckleFunctionArguments::put_AdditiveNoiseMean(double mean)
{
    return PutValue(c_AdditiveNoiseMean, Variant(mean));
}

HRESULT SpeckleFunctionArguments::get_AdditiveNoiseMean(double* mean)
{
    return GetDouble(c_AdditiveNoiseMean, 0.0, mean);
}

HRESULT SpeckleFunctionArguments::put_MultiplicativeNoiseMean(double mean)
{
    return PutValue(c_MultiplicativeNoiseMean, Variant(mean));
}

HRESULT SpeckleFunctionArguments::get_MultiplicativeNoiseMean(double* mean)
{
    return GetDouble(c_MultiplicativeNoiseMean, 1.0, mean);
}

HRESULT SpeckleFunctionArguments::put_NLooks(LONG looks)
{
    return PutNumber(c_NLooks, looks);
}

HRESULT SpeckleFunctionArguments::get_NLooks(LONG* looks)
{
    return GetNumberOr(c_NLooks, LONG{1}, looks);
}

HRESULT SpeckleFunctionArguments::put_DampFactor(double damping)
{
    return PutValue(c_DampFactor, Variant(damping));
}

HRESULT SpeckleFunctionArguments::get_DampFactor(double* damping)
{
    return GetDouble(c_DampFactor, 1.0, damping);
}

HRESULT SpeckleFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return GuardedCall([&] {
        ResolveAndUpdate_ValueTypeDataset(this, c_Raster, row, properties);
        for (LPCWSTR name : {c_FilterType, c_FilterSize, c_SpeckleNoiseModel})
            ResolveAndUpdate_ValueTypeLong(this, name, row, properties);
        for (LPCWSTR name : {c_NoiseVar, c_AdditiveNoiseMean, c_MultiplicativeNoiseMean})
            ResolveAndUpdate_ValueTypeDouble(this, name, row, properties);
        ResolveAndUpdate_ValueTypeLong(this, c_NLooks, row, properties);
        ResolveAndUpdate_ValueTypeDouble(this, c_DampFactor, row, properties);
        return S_OK;
    });
}

HRESULT SpeckleFunctionArguments::Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments)
{
    return UpdateFromTemplateArg(this, CLSID_SpeckleFunction, row, properties, templateArguments);
}
