#include "functions/tables/SelectionFunction.h"

#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>

namespace {

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,      RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,
    RasterDB::c_name_BandProperties, RasterDB::c_name_WavelengthMin,   RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag};

// Every pixel whose selection bit is set is looked up in the set: found, it becomes 1; else its
// bit is cleared and its value stays. The set is asked for each such pixel, however it compares.
template <class Value>
void Mask(IUniqueDoubleValues* values, Value* pixels, BYTE* selection, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const BYTE bit = static_cast<BYTE>(0x80 >> (i % 8));
        if (!(selection[i / 8] & bit))
            continue;
        LONG position = -1;
        values->FindPosition(static_cast<double>(pixels[i]), &position);
        if (position < 0)
            selection[i / 8] &= static_cast<BYTE>(~bit);
        else
            pixels[i] = static_cast<Value>(1);
    }
}

}  // namespace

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
        if (!m_source)
            return E_INVALIDARG;
        // The helper keeps its reference properties: the input is read in the pixel type and with
        // the NoData of the raster being read.
        hr = m_helper->Bind(input.Get());
        if (FAILED(hr))
            return hr;
        m_bound = true;
        return S_OK;
    });
}

HRESULT SelectionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // A refused Bind can leave no set, and every tested pixel asks the set: such a read would
    // call through a null set, so it waits for a Bind that gives one.
    return GuardedRead(topLeft, raster, block, m_helper && m_bound && m_source, {}, [&] {
        ComPtr<IRaster> input;
        ComPtr<ILongArray> bandIndexes;
        m_helper->CreateRaster(nullptr, raster, bandIndexes.Put(), input.Put());
        ThrowIfFailed(m_helper->Read(topLeft, input.Get(), raster, block));
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterfaceQuietRefusal(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        const size_t count = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
        const size_t bytes = (count + 7) / 8;
        std::vector<BYTE> any(bytes, 0), selection(bytes);
        for (LONG p = 0; p < shape.planes; ++p) {
            PlaneView plane;
            ThrowIfFailed(GetPlaneView(output.Get(), p, &plane));
            std::fill(selection.begin(), selection.end(), BYTE{0xFF});
            // Each plane in its own type: a caller's block may hold planes of other element sizes
            // than plane 0, whose type would run past the end of a narrower plane.
            VisitRealPixelType(ElementType(plane.type), [&](auto tag) {
                Mask(m_source.Get(), static_cast<typename decltype(tag)::Value*>(plane.pixels), selection.data(), count);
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
