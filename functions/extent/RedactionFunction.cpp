/*
 * Hides the inside of an exclusion geometry with a clip filter attached once, at Bind, so that
 * Read masks nothing itself and only calls the base read. BindOwn takes raster and geometry from
 * the arguments, binds the helper, then attaches the filter. m_inputFiltered records whether that
 * sequence finished, and FailedBindPolicy turns it into the fate of the earlier binding.
 */
#include "functions/extent/RedactionFunction.h"

#include "functions/extent/ClipFunction.h"
#include "platform/raster/KeyProperties.h"

namespace {

constexpr ResourceTexts c_texts{.name = 2705, .description = 2690};

}  // namespace

RedactionFunction::RedactionFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, c_texts)
{
    m_invalidKeyProperties.push_back(String(RasterDB::c_name_CloudCover));
}

HRESULT RedactionFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IRedactionFunctionArguments>(arguments, [&](IRedactionFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        // The getter's result is ignored, so the pointer alone tells whether a geometry came;
        // without the reset, one from an earlier Bind would pass the test below.
        m_excludeGeometry.Reset();
        typed->get_ExcludeGeometry(m_excludeGeometry.Put());
        if (!m_excludeGeometry)
            return E_INVALIDARG;
        m_helper->put_Resampling(VARIANT_TRUE);
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        // A geometry the clip filter refuses fails Bind: going on would bind the function to an
        // input whose excluded area reads in the clear.
        m_inputFiltered = false;
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr) || FAILED(hr = InitializeFilter(nullptr)))
            return hr;
        m_inputFiltered = true;
        return S_OK;
    });
}

HRESULT RedactionFunction::InitializeFilter(ISpatialReference* target)
{
    return InitializeClipFilter(m_helper.Get(), m_excludeGeometry.Get(), toviRasterClippingInside, target,
                                &m_filterReference);
}

FailedBind RedactionFunction::FailedBindPolicy() const
{
    // A refusal before BindOwn clears the flag finds it as the last Bind left it: true after a
    // success, so that binding stays.
    return m_inputFiltered ? FailedBind::KeepsBinding : FailedBind::Unbinds;
}

HRESULT RedactionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_valid != 0, {},
                       [&] { return BasicFunction::Read(topLeft, raster, block); });
}

// ---- RedactionFunctionArguments -------------------------------------------------------------------

HRESULT RedactionFunctionArguments::get_Method(LONG* method) { return GetNumberOr(c_method.name, LONG{0}, method); }

// S_FALSE means nothing is stored. A stored object that is no geometry gives S_OK with a null
// pointer, so callers must test the pointer too.
HRESULT RedactionFunctionArguments::get_ExcludeGeometry(IGeometry** geometry)
{
    if (!geometry)
        return E_POINTER;
    *geometry = nullptr;
    ComPtr<IUnknown> stored;
    GetObject(c_excludeGeometry, stored.Put());
    if (!stored)
        return S_FALSE;
    stored->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(geometry));
    return S_OK;
}

HRESULT RedactionFunctionArguments::put_FillColor(VARIANT color) { return PutValue(c_fillColor.name, color); }

HRESULT RedactionFunctionArguments::get_FillColor(VARIANT* color)
{
    return color ? GetValue(c_fillColor.name, color) : E_POINTER;
}
