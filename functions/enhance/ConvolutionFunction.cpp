#include "functions/enhance/ConvolutionFunction.h"

#include "runtime/CreateObject.h"

#include <memory>

namespace {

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

ConvolutionFunction::ConvolutionFunction(IUnknown* outer) : PixelFilterFunction(outer, toviGravonVersion4, TextsOfRow{})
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
        if (FAILED(typed->get_Kernel(m_kernel.Put()))) {
            m_kernel.Reset();
            ThrowIfFailed(CreateObject(CLSID_DoubleArray, &m_kernel));
        }
        ComPtr<IConvolutionFunctionArgumentsImpl> impl;
        ThrowIfFailed(RequireInterface(typed, &impl));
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
    ComPtr<IPixelFilter> filter;
    HRESULT hr = MakeFilter(CLSID_RasterConvolutionFilter, &filter);
    if (FAILED(hr))
        return hr;
    if (m_type == toviFilterCustom) {
        ComPtr<IRasterConvolutionFilter> custom;
        ThrowIfFailed(RequireInterface(filter.Get(), &custom));
        hr = SetCustomKernel(custom.Get());
    } else {
        ComPtr<IStockConvolutionFilter> stock;
        ThrowIfFailed(RequireInterface(filter.Get(), &stock));
        hr = stock->put_Type(m_type);
    }
    // A filter that refuses its kernel would filter with one the caller never gave: its refusal
    // fails the Bind.
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterConvolutionFilterImpl> impl;
    ThrowIfFailed(RequireInterface(filter.Get(), &impl));
    impl->put_MirrorEdges(m_mirrorEdges ? VARIANT_TRUE : VARIANT_FALSE);
    return AttachFilter(filter.Get());
}

HRESULT ConvolutionFunction::SetCustomKernel(IRasterConvolutionFilter* filter)
{
    // A kernel stored as none (put_Kernel(NULL)) has no coefficients to ask for.
    if (!m_kernel) {
        DebugQueryInterfaceFailed(IID_IDoubleArray, E_POINTER);
        return E_POINTER;
    }
    LONG count = 0;
    ThrowIfFailed(m_kernel->get_Count(&count));
    // A kernel without coefficients, or with sides that are not positive, is refused: a 0 x 0
    // kernel would leave the filter nothing to apply while the function reports itself active
    // and its blocks filtered, and negative sides whose product is the count would ask for an
    // array of some four billion columns.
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

HRESULT ConvolutionFunctionArguments::put_Kernel(IDoubleArray* kernel) { return PutObject(c_kernelArgument, kernel); }

