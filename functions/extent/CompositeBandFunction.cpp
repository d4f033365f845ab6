/*
 * Stacks the bands of one or several inputs into a new raster and hands that raster to the helper
 * as its input, so reads need no pixel code here. Binding resolves the arguments to an array or a
 * single input, appends each input's bands in order, and binds the helper once the stack is
 * complete. Key property queries go to the first input: through the raster kept while binding if
 * there is one, else by opening that input again from the held arguments.
 */
#include "functions/extent/CompositeBandFunction.h"

#include "interfaces/values.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/QueryOptional.h"

namespace {

// The first input's count would be wrong for the stack: a 3-band input followed by a 1-band input
// gives 4 bands, not 3.
constexpr const wchar_t* c_invalidatedKeyProperties[] = {L"BAND_COUNT"};

}  // namespace

CompositeBandFunction::CompositeBandFunction(IUnknown* outer) : KeyPassingFunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT CompositeBandFunction::AppendInput(IUnknown* input, bool first, IRasterBandCollection* output)
{
    // A raster stands for its own bands, which need not be all the bands of its dataset.
    if (!QueryTo<IRaster>(input)) {
        ComPtr<IRasterDataset> dataset;
        // The result is not checked: an input that does not open as a dataset falls through to the
        // raster path below.
        BasicFunction::Open(input, dataset.Put());
        // The collection is asked for before the single band, so a dataset that answers both
        // contributes all its bands.
        if (ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(dataset.Get()))
            return output->AppendBands(bands.Get());
        if (ComPtr<IRasterBand> band = QueryTo<IRasterBand>(dataset.Get()))
            return output->AppendBand(band.Get());
    }
    ComPtr<IRaster> raster;
    BasicFunction::Open(input, raster.Put());
    ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(raster.Get());
    if (!bands)
        return E_INVALIDARG;
    // Reached only on the raster path; a first input appended as a dataset or band leaves this
    // empty, and get_KeyProperties then opens it anew.
    if (first)
        m_firstRaster = raster;
    return output->AppendBands(bands.Get());
}

HRESULT CompositeBandFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        // A variable stands for its value; any other object is the value itself.
        const ComPtr<IUnknown> value = QueryOptional<IRasterFunctionVariable>(arguments)
                                           ? BasicFunction::FollowVariables(arguments)
                                           : ComPtr<IUnknown>(arguments);
        ComPtr<IArray> inputs = QueryTo<IArray>(value.Get());
        LONG count = 1;
        if (inputs) {
            ThrowIfFailed(inputs->get_Count(&count));
            if (count < 1)
                return E_INVALIDARG;
        }
        // Otherwise a rebind whose first input is a dataset would keep answering with the key
        // properties of the earlier binding's raster.
        m_firstRaster.Reset();

        auto output = CreateObject<IRasterBandCollection>(CLSID_GenericRaster);
        ComPtr<IRasterPrivate> framing = QueryTo<IRasterPrivate>(output.Get());
        if (framing)
            ThrowIfFailed(framing->put_FrameFromBands(0));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> input(arguments);
            if (inputs) {
                input.Reset();
                ThrowIfFailed(inputs->get_Element(i, input.Put()));
            }
            const HRESULT hr = AppendInput(input.Get(), i == 0, output.Get());
            if (hr != S_OK)
                return hr;
        }
        if (framing) {
            // Runs after the loop because the frame is taken from the bands, which must be in
            // place by then.
            ThrowIfFailed(framing->UpdateFrame(0, 0));
            ThrowIfFailed(framing->ResetNoData(-1));
        }
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        const HRESULT hr = m_helper->Bind(output.Get());
        if (FAILED(hr))
            return hr;
        m_valid = 1;
        // get_KeyProperties looks for an IArray here to find element 0, so the resolved array is
        // stored.
        m_arguments = inputs ? ComPtr<IUnknown>(inputs.Get()) : ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT CompositeBandFunction::Update()
{
    m_firstRaster.Reset();
    return FunctionClass::Update();
}

HRESULT CompositeBandFunction::get_KeyProperties(IRasterKeyProperties** properties)
{
    *properties = nullptr;
    if (m_firstRaster) {
        KeyPropertiesOf(m_firstRaster.Get()).CopyTo(properties);
        return S_OK;
    }
    ComPtr<IUnknown> first = m_arguments;
    if (ComPtr<IArray> inputs = QueryTo<IArray>(m_arguments.Get())) {
        first.Reset();
        if (FAILED(inputs->get_Element(0, first.Put())))
            return S_OK;
    }
    ComPtr<IRaster> raster;
    if (first && SUCCEEDED(BasicFunction::Open(first.Get(), raster.Put())))
        KeyPropertiesOf(raster.Get()).CopyTo(properties);
    return S_OK;
}

HRESULT CompositeBandFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    return GuardedCall([&] {
        ComPtr<IRasterKeyProperties> source;
        get_KeyProperties(source.Put());
        return PassedProperty(source.Get(), name, value);
    });
}

HRESULT CompositeBandFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    return GuardedCall([&] {
        ComPtr<IRasterKeyProperties> source;
        get_KeyProperties(source.Put());
        // Without a source, the base class answers instead.
        return source ? PassedProperties(source.Get(), names, values) : FunctionClass::GetAllProperties(names, values);
    });
}
