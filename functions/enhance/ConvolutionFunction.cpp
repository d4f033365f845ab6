#include "functions/enhance/ConvolutionFunction.h"

#include "runtime/CreateObject.h"

#include <memory>

namespace {

constexpr ResourceTexts c_texts{.name = 2623, .description = 2624};

constexpr const wchar_t* c_Raster = L"Raster";
constexpr const wchar_t* c_Type = L"Type";
constexpr const wchar_t* c_Columns = L"Columns";
constexpr const wchar_t* c_Rows = L"Rows";
constexpr const wchar_t* c_Kernel = L"Kernel";
constexpr const wchar_t* c_MirrorEdges = L"MirrorEdges";

constexpr LONG c_defaultSide = 3;

// The stock types whose output keeps the input's colormap, statistics and histograms.
bool KeepsStatistics(LONG type)
{
    return type == toviFilterSmoothing3x3 || type == toviFilterSmoothing5x5 || type == toviFilterSharpen ||
           type == toviFilterSharpenMore || type == toviFilterNone;
}

struct SafeArrayDeleter {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};

}  // namespace

// ---- ConvolutionFunction ------------------------------------------------------------------------

ConvolutionFunction::ConvolutionFunction(IUnknown* outer) : PixelFilterFunction(outer, toviGravonVersion4, c_texts)
{
    CreateObject(CLSID_DoubleArray, &m_kernel);
}

HRESULT ConvolutionFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IConvolutionFunctionArguments>(arguments, [&](IConvolutionFunctionArguments* typed) {
        ComPtr<IUnknown> raster;
        typed->get_Raster(raster.Put());
        HRESULT hr = BindFilteredInput(raster.Get());
        if (FAILED(hr))
            return hr;
        // A type or size stored as something other than a number is refused, not read as the default.
        toviRasterFilterTypeEnum type = toviFilterSharpen;
        if (FAILED(typed->get_Type(&type)) || FAILED(typed->get_Columns(&m_columns)) ||
            FAILED(typed->get_Rows(&m_rows)))
            return E_INVALIDARG;
        m_type = type;
        m_kernel.Reset();
        if (FAILED(typed->get_Kernel(m_kernel.Put())) || !m_kernel) {
            m_kernel.Reset();
            ThrowIfFailed(CreateObject(CLSID_DoubleArray, &m_kernel));
        }
        if (auto impl = QueryTo<IConvolutionFunctionArgumentsImpl>(typed))
            impl->get_MirrorEdges(&m_mirrorEdges);
        if (FAILED(hr = CreateFilter()))
            return hr;
        if (!KeepsStatistics(m_type))
            RemoveStatistics();
        return S_OK;
    });
}

HRESULT ConvolutionFunction::CreateFilter()
{
    if (m_type == toviFilterNone)
        return S_OK;
    ComPtr<IUnknown> filter;
    ThrowIfFailed(CreateObject(CLSID_RasterConvolutionFilter, &filter));
    HRESULT hr = S_OK;
    if (m_type == toviFilterCustom) {
        ComPtr<IRasterConvolutionFilter> custom;
        ThrowIfFailed(QueryInto(filter.Get(), &custom));
        hr = SetCustomKernel(custom.Get());
    } else {
        ComPtr<IStockConvolutionFilter> stock;
        ThrowIfFailed(QueryInto(filter.Get(), &stock));
        hr = stock->put_Type(m_type);
    }
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterConvolutionFilterImpl> impl;
    ThrowIfFailed(QueryInto(filter.Get(), &impl));
    impl->put_MirrorEdges(m_mirrorEdges ? VARIANT_TRUE : VARIANT_FALSE);
    return AttachFilter(filter.Get());
}

HRESULT ConvolutionFunction::SetCustomKernel(IRasterConvolutionFilter* filter)
{
    LONG count = 0;
    ThrowIfFailed(m_kernel->get_Count(&count));
    // A kernel without coefficients, or with sides that are not positive, computes nothing.
    if (m_columns < 1 || m_rows < 1 || static_cast<long long>(m_columns) * m_rows != count)
        return E_INVALIDARG;
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(m_columns), 0}, {static_cast<ULONG>(m_rows), 0}};
    std::unique_ptr<SAFEARRAY, SafeArrayDeleter> array(SafeArrayCreate(VT_R8, 2, bounds));
    if (!array)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    ThrowIfFailed(SafeArrayAccessData(array.get(), &data));
    auto* values = static_cast<double*>(data);
    for (LONG i = 0; i < count; ++i)
        m_kernel->get_Element(i, &values[i]);
    SafeArrayUnaccessData(array.get());
    SAFEARRAY* kernel = array.get();
    return filter->PutCoefficients(&kernel);
}

HRESULT ConvolutionFunction::get_IsActive(VARIANT_BOOL* active)
{
    if (!active)
        return E_INVALIDARG;
    *active = m_type == toviFilterNone ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

// ---- ConvolutionFunctionArguments -----------------------------------------------------------------

namespace {

constexpr ArgumentRow c_rasterArgument{.name = c_Raster, .kind = ArgumentKind::Raster, .requiredInJSON = true};
constexpr ArgumentRow c_typeArgument{.name = c_Type, .kind = ArgumentKind::Integer, .defaultValue = toviFilterSharpen};
constexpr ArgumentRow c_columnsArgument{.name = c_Columns, .kind = ArgumentKind::Integer, .defaultValue = c_defaultSide};
constexpr ArgumentRow c_rowsArgument{.name = c_Rows, .kind = ArgumentKind::Integer, .defaultValue = c_defaultSide};
constexpr ArgumentRow c_kernelArgument{.name = c_Kernel, .kind = ArgumentKind::Numbers};
constexpr ArgumentRow c_mirrorArgument{.name = c_MirrorEdges, .kind = ArgumentKind::Flag};
constexpr ArgumentRow c_rows[] = {c_rasterArgument, c_typeArgument,   c_rowsArgument,
                                  c_columnsArgument, c_kernelArgument, c_mirrorArgument};

}  // namespace

std::span<const ArgumentRow> ConvolutionFunctionArguments::Rows() { return c_rows; }

HRESULT ConvolutionFunctionArguments::get_Raster(IUnknown** raster) { return GetObject(c_rasterArgument, raster); }

HRESULT ConvolutionFunctionArguments::putref_Raster(IUnknown* raster) { return PutObject(c_rasterArgument, raster); }

HRESULT ConvolutionFunctionArguments::put_Type(toviRasterFilterTypeEnum type) { return PutNumber(c_typeArgument, type); }

HRESULT ConvolutionFunctionArguments::get_Type(toviRasterFilterTypeEnum* type) { return GetNumber(c_typeArgument, type); }

HRESULT ConvolutionFunctionArguments::put_Columns(LONG columns) { return PutNumber(c_columnsArgument, columns); }

HRESULT ConvolutionFunctionArguments::get_Columns(LONG* columns) { return GetNumber(c_columnsArgument, columns); }

HRESULT ConvolutionFunctionArguments::put_Rows(LONG rows) { return PutNumber(c_rowsArgument, rows); }

HRESULT ConvolutionFunctionArguments::get_Rows(LONG* rows) { return GetNumber(c_rowsArgument, rows); }

HRESULT ConvolutionFunctionArguments::get_Kernel(IDoubleArray** kernel) { return GetObject(c_kernelArgument, kernel); }

HRESULT ConvolutionFunctionArguments::put_Kernel(IDoubleArray* kernel) { return PutObject(c_kernelArgument, kernel); }

HRESULT ConvolutionFunctionArguments::put_MirrorEdges(short mirror) { return PutFlag(c_mirrorArgument, mirror); }

HRESULT ConvolutionFunctionArguments::get_MirrorEdges(short* mirror) { return GetFlag(c_mirrorArgument, mirror); }
