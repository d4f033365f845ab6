// Lists of per-band statistics (RasterStatisticsArray) and histograms (RasterHistogramArray).
// Stream form: int32 count, then one object record per element (NULL entries as the NULL mark).
// XML form (types ArrayOfRasterStatistics and ArrayOfRasterHistogram): one object element per
// element, named RasterStatistics or RasterHistogram.
#pragma once

#include "interfaces/raster.h"
#include "platform/framework/ObjectList.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformObject.h"

#include <string>

// A list of one kind of element that supplies its class id, XML type name and load/save steps to
// the PersistValue and XmlValue bases, with the work itself done by m_elements. Because
// elementType is a pointer used as a template argument, it must point to a named array with static
// storage.
template <class Element, class Interface, const CLSID& classId, const wchar_t* elementType>
class RasterValueArray final
    : public PlatformObject<RasterValueArray<Element, Interface, classId, elementType>, Interface,
                            PersistValue<RasterValueArray<Element, Interface, classId, elementType>>,
                            XmlValue<RasterValueArray<Element, Interface, classId, elementType>>> {
public:
    const CLSID& ClassId() const { return classId; }
    static LPCWSTR XmlType()
    {
        // Built once per instantiation on the first call and kept for the process, so the pointer
        // returned stays valid; RasterHistogram gives ArrayOfRasterHistogram.
        static const std::wstring type = std::wstring(L"ArrayOf") + elementType;
        return type.c_str();
    }

    HRESULT get_Count(LONG* count) override { return GetOut(m_elements.Count(), count); }
    HRESULT get_Element(LONG index, Element** element) override
    {
        return m_elements.CopyOut(index, element);
    }
    HRESULT Add(Element* element) override
    {
        // The list stores its own counted pointer, so the caller keeps and releases its reference
        // as before.
        return GuardedCall([&] { return m_elements.Add(ComPtr<Element>(element)); });
    }

    void SaveData(IStream* stream, BOOL clearDirty) { m_elements.Save(stream, clearDirty); }
    void LoadData(IStream* stream) { m_elements.Load(stream); }
    void WriteXml(IXMLSerializeData* data) { m_elements.WriteXml(data, elementType); }
    // The element name must stay the one WriteXml passes, or written lists would not read back.
    void ReadXml(IXMLSerializeData* data) { m_elements.ReadXml(data, c_xml_ns_tovi, elementType); }

private:
    ObjectList<Element> m_elements;
};

// Named arrays because the language does not accept a string literal as a template argument.
inline constexpr wchar_t c_rasterStatisticsType[] = L"RasterStatistics";
inline constexpr wchar_t c_rasterHistogramType[] = L"RasterHistogram";

using RasterStatisticsArray = RasterValueArray<IRasterStatistics, IRasterStatisticsArray, CLSID_RasterStatisticsArray,
                                               c_rasterStatisticsType>;
using RasterHistogramArray =
    RasterValueArray<IRasterHistogram, IRasterHistogramArray, CLSID_RasterHistogramArray, c_rasterHistogramType>;
