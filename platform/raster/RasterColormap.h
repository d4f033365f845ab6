// Colours of pixel values: colour i belongs to value offset + i. Stream form: int32 offset,
// then the colours (int32 count and int32 colours). XML form (type RasterColormap): element
// ValueOffset and one element Color per colour.
#pragma once

#include "interfaces/raster.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <vector>

class RasterColormap final
    : public PlatformObject<RasterColormap, IRasterColormap4, PersistValue<RasterColormap>, XmlValue<RasterColormap>> {
public:
    // The most colours a colormap file may span (every value of a 16-bit band).
    static constexpr LONGLONG c_maximumFileColors = 65536;

    const CLSID& ClassId() const { return CLSID_RasterColormap; }
    static LPCWSTR XmlType() { return L"RasterColormap"; }

    HRESULT get_Colors(VARIANT* colors) override;
    HRESULT put_Colors(VARIANT colors) override;
    HRESULT LoadFromFile(LPCWSTR path) override;
    HRESULT QueryValueRange(LONG* offset, LONG* last) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    // Takes offset and colours when the last colour's value fits 32 bits (E_FAIL otherwise).
    void Adopt(LONG offset, std::vector<LONG> colors);

    LONG m_offset = 0;
    std::vector<LONG> m_colors;
};
