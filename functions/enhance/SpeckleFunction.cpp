#include "functions/enhance/SpeckleFunction.h"

#include "platform/raster/KeyProperties.h"
#include "runtime/CreateObject.h"

#include <iterator>

namespace {

constexpr ResourceTexts c_texts{.name = 2680, .description = 2681};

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

SpeckleFunction::SpeckleFunction(IUnknown* outer) : PixelFilterFunction(outer, toviGravonVersion5, c_texts)
{
    m_invalidKeyProperties.assign(1, String(RasterDB::c_name_DataType));
}

HRESULT SpeckleFunction::BindOwn(IUnknown* arguments)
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

namespace {

constexpr ArgumentRow c_rasterArgument{.name = c_Raster, .kind = ArgumentKind::Raster};
constexpr ArgumentRow c_typeArgument{.name = c_FilterType, .kind = ArgumentKind::Integer};
constexpr ArgumentRow c_sizeArgument{.name = c_FilterSize, .kind = ArgumentKind::Integer};
constexpr ArgumentRow c_modelArgument{.name = c_SpeckleNoiseModel, .kind = ArgumentKind::Integer};
constexpr ArgumentRow c_varianceArgument{.name = c_NoiseVar, .kind = ArgumentKind::Number, .defaultValue = 0.25};
constexpr ArgumentRow c_additiveArgument{.name = c_AdditiveNoiseMean, .kind = ArgumentKind::Number};
constexpr ArgumentRow c_multiplicativeArgument{.name = c_MultiplicativeNoiseMean, .kind = ArgumentKind::Number,
                                               .defaultValue = 1.0};
constexpr ArgumentRow c_looksArgument{.name = c_NLooks, .kind = ArgumentKind::Integer, .defaultValue = 1};
constexpr ArgumentRow c_dampingArgument{.name = c_DampFactor, .kind = ArgumentKind::Number, .defaultValue = 1.0};
constexpr ArgumentRow c_rows[] = {c_rasterArgument,       c_typeArgument,   c_sizeArgument,
                                  c_modelArgument,        c_varianceArgument, c_additiveArgument,
                                  c_multiplicativeArgument, c_looksArgument, c_dampingArgument};

}  // namespace

std::span<const ArgumentRow> SpeckleFunctionArguments::Rows() { return c_rows; }

HRESULT SpeckleFunctionArguments::get_Raster(IUnknown** raster) { return GetObject(c_rasterArgument, raster); }
HRESULT SpeckleFunctionArguments::putref_Raster(IUnknown* raster) { return PutObject(c_rasterArgument, raster); }
HRESULT SpeckleFunctionArguments::put_FilterType(toviSpeckleFilterType type) { return PutNumber(c_typeArgument, type); }
HRESULT SpeckleFunctionArguments::get_FilterType(toviSpeckleFilterType* type) { return GetNumber(c_typeArgument, type); }
HRESULT SpeckleFunctionArguments::put_FilterSize(toviSpeckleFilterKernel size) { return PutNumber(c_sizeArgument, size); }
HRESULT SpeckleFunctionArguments::get_FilterSize(toviSpeckleFilterKernel* size) { return GetNumber(c_sizeArgument, size); }
HRESULT SpeckleFunctionArguments::put_NoiseModel(toviSpeckleNoiseModel model) { return PutNumber(c_modelArgument, model); }
HRESULT SpeckleFunctionArguments::get_NoiseModel(toviSpeckleNoiseModel* model) { return GetNumber(c_modelArgument, model); }
HRESULT SpeckleFunctionArguments::put_NoiseVariance(double v) { return PutNumber(c_varianceArgument, v); }
HRESULT SpeckleFunctionArguments::get_NoiseVariance(double* v) { return GetNumber(c_varianceArgument, v); }
HRESULT SpeckleFunctionArguments::put_AdditiveNoiseMean(double m) { return PutNumber(c_additiveArgument, m); }
HRESULT SpeckleFunctionArguments::get_AdditiveNoiseMean(double* m) { return GetNumber(c_additiveArgument, m); }
HRESULT SpeckleFunctionArguments::put_MultiplicativeNoiseMean(double m) { return PutNumber(c_multiplicativeArgument, m); }
HRESULT SpeckleFunctionArguments::get_MultiplicativeNoiseMean(double* m) { return GetNumber(c_multiplicativeArgument, m); }
HRESULT SpeckleFunctionArguments::put_NLooks(LONG looks) { return PutNumber(c_looksArgument, looks); }
HRESULT SpeckleFunctionArguments::get_NLooks(LONG* looks) { return GetNumber(c_looksArgument, looks); }
HRESULT SpeckleFunctionArguments::put_DampFactor(double d) { return PutNumber(c_dampingArgument, d); }
HRESULT SpeckleFunctionArguments::get_DampFactor(double* d) { return GetNumber(c_dampingArgument, d); }
