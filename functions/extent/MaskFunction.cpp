#include "functions/extent/MaskFunction.h"

#include "functions/extent/MaskKernels.h"
#include "platform/framework/BString.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

namespace {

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

MaskFunction::MaskFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{}) {}

HRESULT MaskFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IMaskFunctionArguments>(arguments, [&](IMaskFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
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
    return GuardedRead(topLeft, raster, block, m_helper != nullptr, {}, [&] {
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
        ThrowIfFailed(RequireInterface(block, &planes));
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
        // Only pixels that end NoData are zeroed: zeroing every failed value would overwrite the data
        // of a pixel that the other bands keep valid (interpretation 1), and the caller would read 0
        // as its value.
        for (size_t j = 0; j < views.size(); ++j) {
            BasicFunction::IntersectMask(views[j].mask, combined.data(), static_cast<LONG>(bytes));
            VisitRealPixelType(type, [&](auto tag) {
                using T = typename decltype(tag)::Value;
                ZeroFailed(static_cast<T*>(views[j].pixels), bandMasks[j].data(), views[j].mask,
                           views[j].PixelCount());
                return S_OK;
            });
        }
        return S_OK;
    });
}
