// What the filter functions (convolution, focal statistics, speckle) share: Bind opens the
// "Raster" argument, binds the helper with band selection and attaches a pixel filter of the
// raster core to the helper's raster; the base's reads go through that raster, so blocks come out
// filtered. The binding asks the helper for band selection, so a read of some of the input's
// bands reads them through the same filter.
#pragma once

#include "interfaces/filters.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

template <class Derived, class AnsweredList>
class PixelFilterFunction : public FunctionClass<Derived, AnsweredList> {
public:
    using FunctionClass<Derived, AnsweredList>::FunctionClass;

    // Once the helper reads a new input, a Bind failing before its filter is attached leaves the
    // function unbound: the binding before would have its reads answer the new input unfiltered.
    FailedBind FailedBindPolicy() const { return m_filterAttached ? FailedBind::KeepsBinding : FailedBind::Unbinds; }

    // The base's read through the helper's filtered raster; while unbound, E_INVALIDARG, the
    // helper's answer before its first Bind.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override
    {
        return this->GuardedRead(topLeft, raster, block, this->m_valid != 0, {.unbound = E_INVALIDARG},
                                 [&] { return BasicFunction::Read(topLeft, raster, block); });
    }

protected:
    // Opens rasterValue (E_INVALIDARG when it gives no raster) and binds the helper to it with
    // band selection; the helper's failure as it comes.
    HRESULT BindFilteredInput(IUnknown* rasterValue)
    {
        ComPtr<IRaster> raster;
        BasicFunction::Open(rasterValue, raster.Put());
        if (!raster)
            return E_INVALIDARG;
        this->m_helper->put_SupportBandSelection(VARIANT_TRUE);
        const HRESULT hr = this->m_helper->Bind(raster.Get());
        if (SUCCEEDED(hr))
            m_filterAttached = false;
        return hr;
    }

    // A new filter of clsid as I in *filter. One that cannot be made, run or asked for I is a
    // missing object: after the creation's debug line, the query's for I, and E_POINTER.
    template <class I>
    static HRESULT MakeFilter(REFCLSID clsid, ComPtr<I>* filter)
    {
        if (SUCCEEDED(CreateObject(clsid, filter)))
            return S_OK;
        DebugQueryInterfaceFailed(IidOf<I>::value, E_POINTER);
        return E_POINTER;
    }

    // Sets filter (none for NULL) as the pixel filter of the helper's raster; that setter's
    // answer. A raster without IPixelOperation is a missing object (its debug line, E_POINTER).
    HRESULT AttachFilter(IPixelFilter* filter)
    {
        ComPtr<IRaster> raster;
        ComPtr<IPixelOperation> operation;
        ThrowIfFailed(this->m_helper->get_Raster(raster.Put()));
        ThrowIfFailed(RequireInterface(raster.Get(), &operation));
        const HRESULT hr = operation->putref_PixelFilter(filter);
        m_filterAttached = SUCCEEDED(hr);
        return hr;
    }

    // The helper's output description without colormap, statistics and histograms.
    void RemoveStatistics()
    {
        ComPtr<IRasterInfo> info;
        ThrowIfFailed(this->m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
    }

private:
    bool m_filterAttached = false;
};
