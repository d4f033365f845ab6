#include "functions/tables/SelectionFunction.h"

#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr LONG c_referenceProperties = 12;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,      RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,
    RasterDB::c_name_BandProperties, RasterDB::c_name_WavelengthMin,   RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag};

// Sets the pixels that in selects to 1 and gives selection one bit per pixel, set where selected.
template <class Tag, class In>
TOVI_KERNEL_TARGETS void SelectPlane(typename Tag::Value* pixels, BYTE* selection, size_t count, In in)
{
    for (size_t first = 0; first < count; first += 8) {
        const size_t n = std::min<size_t>(8, count - first);
        BYTE bits = 0;
        for (size_t k = 0; k < n; ++k) {
            const bool selected = in(pixels[first + k]);
            pixels[first + k] = selected ? static_cast<typename Tag::Value>(1) : pixels[first + k];
            bits |= static_cast<BYTE>(selected ? 0x80 >> k : 0);
        }
        selection[first / 8] = bits;
    }
}

// Tests a plane's pixels against the set, a flag per value for the types of 8 and 16 bits.
template <class Tag>
void Select(ValueSet& values, void* pixels, BYTE* selection, size_t count)
{
    using Value = typename Tag::Value;
    auto* typed = static_cast<Value*>(pixels);
    if constexpr (Tag::isInteger && sizeof(Value) <= 2) {
        const std::uint8_t* flags = values.FlagsFor(Tag::code).data();
        SelectPlane<Tag>(typed, selection, count,
                         [flags](Value v) { return flags[static_cast<LONG>(v) - static_cast<LONG>(Tag::lowest)] != 0; });
    } else {
        SelectPlane<Tag>(typed, selection, count,
                         [&values](Value v) { return values.Contains(static_cast<double>(v)); });
    }
}

}  // namespace

// ---- ValueSet -----------------------------------------------------------------------------------

HRESULT ValueSet::Assign(IUniqueDoubleValues* values)
{
    if (!values)
        return E_INVALIDARG;
    ComPtr<IUniqueValues> counted = QueryTo<IUniqueValues>(values);
    LONG count = 0;
    if (!counted)
        return E_INVALIDARG;
    ThrowIfFailed(counted->get_Count(&count));
    std::vector<double> sorted;
    bool hasNaN = false;
    for (LONG i = 0; i < count; ++i) {
        double value = 0;
        ThrowIfFailed(values->get_Value(i, &value));
        if (std::isnan(value))
            hasNaN = true;
        else
            sorted.push_back(value);
    }
    std::sort(sorted.begin(), sorted.end());
    m_sorted.swap(sorted);
    m_hasNaN = hasNaN;
    m_flagsType = PT_UNKNOWN;
    m_flags.clear();
    return S_OK;
}

bool ValueSet::Contains(double value) const
{
    if (std::isnan(value))
        return m_hasNaN;
    return std::binary_search(m_sorted.begin(), m_sorted.end(), value);
}

const std::vector<std::uint8_t>& ValueSet::FlagsFor(rstPixelType type)
{
    if (type == m_flagsType)
        return m_flags;
    double lowest = 0, highest = 0;
    ThrowIfFailed(QueryMinMax(type, &lowest, &highest));
    m_flags.assign(static_cast<size_t>(highest - lowest) + 1, 0);
    for (double value : m_sorted)
        if (value >= lowest && value <= highest && value == std::floor(value))
            m_flags[static_cast<size_t>(value - lowest)] = 1;
    m_flagsType = type;
    return m_flags;
}

// ---- SelectionFunction --------------------------------------------------------------------------

SelectionFunction::SelectionFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion5, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT SelectionFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<ISelectionFunctionArguments>(arguments, [&](ISelectionFunctionArguments* typed) -> HRESULT {
        ComPtr<IRaster> input;
        HRESULT hr = OpenRasterOf(typed, &input);
        if (FAILED(hr))
            return hr;
        ComPtr<IUniqueValues> values;
        typed->get_UniqueValues(values.Put());
        // The set given replaces the one held before it is checked: arguments without a set leave
        // none, and the binding before reads no more (a read fails) instead of selecting by a set
        // the caller has taken away.
        m_source = QueryTo<IUniqueDoubleValues>(values.Get());
        ValueSet set;
        hr = set.Assign(m_source.Get());
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        hr = BindInput(input.Get(), c_referenceProperties, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        m_bound = true;
        return S_OK;
    });
}

HRESULT SelectionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_bound, {}, [&] {
        ComPtr<IRaster> input;
        ComPtr<ILongArray> bandIndexes;
        m_helper->CreateRaster(nullptr, raster, bandIndexes.Put(), input.Put());
        ThrowIfFailed(m_helper->Read(topLeft, input.Get(), raster, block));
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterfaceQuietRefusal(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        ValueSet values;
        ThrowIfFailed(values.Assign(m_source.Get()));
        const size_t count = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
        const size_t bytes = (count + 7) / 8;
        std::vector<BYTE> any(bytes, 0), selection(bytes, 0xFF);
        for (LONG p = 0; p < shape.planes; ++p) {
            PlaneView plane;
            ThrowIfFailed(GetPlaneView(output.Get(), p, &plane));
            std::fill(selection.begin(), selection.end(), BYTE{0xFF});
            VisitRealPixelType(ElementType(shape.type), [&](auto tag) {
                Select<decltype(tag)>(values, plane.pixels, selection.data(), count);
                return S_OK;
            });
            for (size_t b = 0; b < bytes; ++b)
                any[b] |= selection[b];
        }
        for (LONG p = 0; p < shape.planes; ++p) {
            PlaneView plane;
            ThrowIfFailed(GetPlaneView(output.Get(), p, &plane));
            for (size_t b = 0; b < bytes; ++b)
                plane.mask[b] &= any[b];
        }
        return S_OK;
    });
}
