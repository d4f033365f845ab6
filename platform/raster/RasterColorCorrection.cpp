/*
 * Corrects the pixels of mosaic items linearly, with a gain and an offset looked up by item ID.
 * Init has to succeed first: it reads the whole table into m_corrections and sets m_ready, without
 * which PrepareRaster and CorrectBlock do not get past E_PENDING. CorrectBlock then changes the
 * planes of a block in place and no longer needs the table.
 */
#include "platform/raster/RasterColorCorrection.h"

#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformClass.h"

namespace {

LONG FieldOf(ITable* table, const wchar_t* name)
{
    LONG index = -1;
    ThrowIfFailed(table->FindField(BString(name), &index));
    return index;
}

// A numeric value of the row, or nothing for NULL and text.
bool NumberOf(IRow* row, LONG field, double* number)
{
    Variant value;
    if (FAILED(row->get_Value(field, &value)) || !value.IsNumeric())
        return false;
    *number = static_cast<double>(value);
    return true;
}

template <class Tag>
void Correct(typename Tag::Value* pixels, size_t count, double gain, double offset)
{
    // The gain is applied before the offset: with gain 1.2 and offset 5, a pixel of 100 becomes
    // 125. The sum is done in double, and StorePixel brings it back to the pixel type.
    for (size_t i = 0; i < count; ++i)
        pixels[i] = StorePixel<Tag>(gain * static_cast<double>(pixels[i]) + offset);
}

}  // namespace

HRESULT RasterColorCorrection::Init(ITable* dodgingTable, rstPixelType, LONG bandCount)
{
    if (!dodgingTable || bandCount < 1)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const LONG id = FieldOf(dodgingTable, L"RasterID"), gain = FieldOf(dodgingTable, L"Gain"),
                   offset = FieldOf(dodgingTable, L"Offset");
        // A negative index means that the table lacks the field. All three are needed, so this is
        // refused before any row is read.
        if (id < 0 || gain < 0 || offset < 0)
            return E_INVALIDARG;
        ComPtr<ICursor> cursor;
        HRESULT hr = dodgingTable->Search(nullptr, VARIANT_FALSE, cursor.Put());
        if (FAILED(hr))
            return hr;
        // Filled apart from the member and moved in at the end, so an Init that fails leaves
        // earlier corrections in use. When an ID occurs in several rows, the last usable one wins.
        std::map<LONG, std::pair<double, double>> corrections;
        ComPtr<IRow> row;
        while (cursor->NextRow(row.Put()) == S_OK && row) {
            double item = 0, g = 1, o = 0;
            // A row without a number for each is no correction.
            if (NumberOf(row.Get(), id, &item) && NumberOf(row.Get(), gain, &g) && NumberOf(row.Get(), offset, &o))
                corrections[static_cast<LONG>(item)] = {g, o};
        }
        m_corrections = std::move(corrections);
        m_ready = true;
        return S_OK;
    });
}

HRESULT RasterColorCorrection::PrepareRaster(IUnknown*, IRaster*, LONG) { return m_ready ? S_OK : E_PENDING; }

HRESULT RasterColorCorrection::CorrectBlock(IRaster*, LONG rasterId, IPnt*, IPixelBlock* block)
{
    auto planes = QueryTo<IPixelBlock3>(block);
    if (!planes)
        return E_INVALIDARG;
    if (!m_ready)
        return E_PENDING;
    const auto found = m_corrections.find(rasterId);
    // An item without a correction is no error: its block stays as it was read.
    if (found == m_corrections.end())
        return S_OK;
    const double gain = found->second.first, offset = found->second.second;
    return GuardedCall([&] {
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        for (LONG plane = 0; plane < shape.planes; ++plane) {
            PlaneView view;
            ThrowIfFailed(GetPlaneView(planes.Get(), plane, &view));
            const size_t count = static_cast<size_t>(view.width) * static_cast<size_t>(view.height);
            const HRESULT hr = VisitRealPixelType(view.type, [&](auto tag) {
                using Tag = decltype(tag);
                Correct<Tag>(static_cast<typename Tag::Value*>(view.pixels), count, gain, offset);
                return S_OK;
            });
            // Planes are corrected one by one in place, so on a failure the planes before this one
            // have already been changed.
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    });
}

HRESULT RasterColorCorrection::put_ShowProgress(VARIANT_BOOL show)
{
    m_showProgress = show;
    return S_OK;
}

HRESULT RasterColorCorrection::put_SigmoidID(LONG id)
{
    m_sigmoidId = id;
    return S_OK;
}

TOVI_PLATFORM_CLASS(CLSID_RasterColorCorrection, RasterColorCorrection)
