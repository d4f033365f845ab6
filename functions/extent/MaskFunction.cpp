#include "functions/extent/MaskFunction.h"

#include "functions/extent/MaskKernels.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <span>
#include <string>

namespace {

// What the helper reads through: the grid (4) and the NoData (1) of the raster being read.
constexpr LONG c_referenceProperties = 5;

// The NoData texts of a list of strings (none for NULL), in force by band.
auto TextsOf(IStringArray* array)
{
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)) || count < 0)
        count = 0;
    auto textAt = [array](size_t k) {
        BString text;
        ThrowIfFailed(array->get_Element(static_cast<LONG>(k), &text));
        return text;
    };
    return mask_kernels::InForce<BString, decltype(textAt)>(static_cast<size_t>(count), textAt, BString());
}

// Calls take with each number of a NoData text: the tokens between blanks, tabs trimmed, read by
// _wtof (a token that is no number counts as 0). A token is copied to the stack to be read on its
// own, so that the text of a band is read without the heap.
template <class Take>
void ForEachNoDataNumber(const wchar_t* text, Take&& take)
{
    std::array<wchar_t, 64> buffer;
    for (const wchar_t* start = text ? text : L""; *start;) {
        const size_t length = std::wcscspn(start, L" ");
        const wchar_t* const end = start + length;
        if (std::find_if(start, end, [](wchar_t c) { return c != L'\t'; }) != end) {
            if (length < buffer.size())
                *std::copy(start, end, buffer.begin()) = L'\0';
            take(length < buffer.size() ? _wtof(buffer.data()) : _wtof(std::wstring(start, end).c_str()));
        }
        start = *end ? end + 1 : end;
    }
}

// The input band a plane comes from: the helper's list, else the plane's own index.
LONG BandOfPlane(ILongArray* list, LONG plane)
{
    LONG band = plane;
    return list && FAILED(list->get_Element(plane, &band)) ? -1 : band;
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
        if (ComPtr<IMaskFunctionArguments2> second = QueryArguments<IMaskFunctionArguments2>(typed)) {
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
        auto ranges = RangesOf(m_includedRanges.Get());
        auto noDataTexts = TextsOf(m_noDataValues.Get());
        if (ranges.Count() == 0 && noDataTexts.Count() == 0)
            return S_OK;

        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(RequireInterface(block, &planes));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        SmallList<PlaneView, 8> views;
        for (LONG j = 0; j < shape.planes; ++j) {
            views.push_back({});
            ThrowIfFailed(GetPlaneView(planes.Get(), j, &views[static_cast<size_t>(j)]));
        }
        if (views.size() == 0)
            return S_OK;
        const rstPixelType type = views[0].type;
        // Every plane is masked and zeroed in the first plane's type: a narrower plane of a
        // caller's block would be read and written past its end.
        PlaneView* const end = views.data() + views.size();
        if (std::any_of(views.data(), end, [&](const PlaneView& view) { return view.type != type; }))
            return E_NOTIMPL;
        const size_t bytes = views[0].MaskBytes();
        const auto count = static_cast<LONG>(bytes);
        // The combined mask, then the mask of each plane, in one list.
        SmallList<BYTE, 64> masks(bytes * (views.size() + 1), 0xFF);
        BYTE* const combined = masks.data();
        auto bandMask = [&](size_t j) { return combined + bytes * (j + 1); };

        for (size_t j = 0; j < views.size(); ++j) {
            const LONG band = BandOfPlane(bandList.Get(), static_cast<LONG>(j));
            const Range range = ranges.For(band);
            const BString& noDataText = noDataTexts.For(band);
            VisitRealPixelType(type, [&](auto tag) {
                using Tag = decltype(tag);
                using T = typename Tag::Value;
                SmallList<T, 8> values;
                ForEachNoDataNumber(noDataText, [&](double number) {
                    T pixel{};
                    if (NoDataAsPixel<Tag::code>(number, &pixel))
                        values.push_back(pixel);
                });
                mask_kernels::Mask(static_cast<const T*>(views[j].pixels), bandMask(j), range,
                                   std::span<const T>(values.data(), values.size()), views[j].PixelCount());
                return S_OK;
            });
            if (j == 0)
                std::copy_n(bandMask(0), bytes, combined);
            else if (m_interpretation == toviNoDataMatchAll)
                BasicFunction::UnionMask(combined, bandMask(j), count);
            else
                BasicFunction::IntersectMask(combined, bandMask(j), count);
        }
        // Only pixels that end NoData are zeroed: zeroing every failed value would overwrite the data
        // of a pixel that the other bands keep valid (interpretation 1), and the caller would read 0
        // as its value.
        for (size_t j = 0; j < views.size(); ++j) {
            BasicFunction::IntersectMask(views[j].mask, combined, count);
            VisitRealPixelType(type, [&](auto tag) {
                using T = typename decltype(tag)::Value;
                ZeroFailed(static_cast<T*>(views[j].pixels), bandMask(j), views[j].mask, views[j].PixelCount());
                return S_OK;
            });
        }
        return S_OK;
    });
}

HRESULT MaskFunctionArguments::get_NoDataInterpretation(toviNoDataInterpretation* interpretation)
{
    return GetNumberIfRead(c_interpretationArgument, interpretation);
}
