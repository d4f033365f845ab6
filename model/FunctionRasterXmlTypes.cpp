#include "model/FunctionRasterXmlTypes.h"

#include "platform/framework/xml/XMLTypeMapper.h"
#include "runtime/ClassIds.h"

// Defined in table order, so that they are made in that order at load and freed in the reverse
// order at unload.
#define TOVI_XML_TYPE(name) const BString c_bstr_xml_type_##name(c_xml_type_##name);
#include "model/XmlTypeNames.def"
#undef TOVI_XML_TYPE
#define TOVI_DEFINE_XML_ELEMENT(name, text) const BString c_bstr_xml_element_##name(c_xml_element_##name);
TOVI_XML_ELEMENT_NAMES(TOVI_DEFINE_XML_ELEMENT)
#undef TOVI_DEFINE_XML_ELEMENT

namespace {

const XmlName c_typeNames[] = {
#define TOVI_XML_TYPE(name) {c_xml_type_##name, &c_bstr_xml_type_##name},
#include "model/XmlTypeNames.def"
#undef TOVI_XML_TYPE
};
const XmlName c_elementNames[] = {
#define TOVI_XML_ELEMENT_ROW(name, text) {c_xml_element_##name, &c_bstr_xml_element_##name},
    TOVI_XML_ELEMENT_NAMES(TOVI_XML_ELEMENT_ROW)
#undef TOVI_XML_ELEMENT_ROW
};

// The platform's XML readers find the library's classes by their type names from the start.
[[maybe_unused]] const bool g_xmlTypesRegistered = [] {
    for (const ServedClass& served : c_servedClasses)
        if (*served.xmlType)
            TOVIRegisterXmlType(served.xmlType, *served.clsid);
    return true;
}();

}  // namespace

const std::span<const XmlName> c_xmlTypeNames = c_typeNames;
const std::span<const XmlName> c_xmlElementNames = c_elementNames;

const wchar_t* XmlTypeOfClass(const CLSID& clsid)
{
    for (const ServedClass& served : c_servedClasses)
        if (*served.clsid == clsid)
            return *served.xmlType ? served.xmlType : nullptr;
    return nullptr;
}
