#include "model/FunctionRasterXmlTypes.h"

#include "platform/framework/xml/XMLTypeMapper.h"
#include "runtime/ClassIds.h"

#include <cwchar>

// Defined in table order, so that they are made in that order at load and freed in the reverse
// order at unload.
#define TOVI_DEFINE_XML_TYPE(name) const BString c_bstr_xml_type_##name(c_xml_type_##name);
TOVI_XML_TYPE_NAMES(TOVI_DEFINE_XML_TYPE)
#undef TOVI_DEFINE_XML_TYPE
#define TOVI_DEFINE_XML_ELEMENT(name, text) const BString c_bstr_xml_element_##name(c_xml_element_##name);
TOVI_XML_ELEMENT_NAMES(TOVI_DEFINE_XML_ELEMENT)
#undef TOVI_DEFINE_XML_ELEMENT

const XmlName c_xmlNames[c_xmlTypeNameCount + c_xmlElementNameCount] = {
#define TOVI_XML_TYPE_ROW(name) {c_xml_type_##name, &c_bstr_xml_type_##name},
    TOVI_XML_TYPE_NAMES(TOVI_XML_TYPE_ROW)
#undef TOVI_XML_TYPE_ROW
#define TOVI_XML_ELEMENT_ROW(name, text) {c_xml_element_##name, &c_bstr_xml_element_##name},
    TOVI_XML_ELEMENT_NAMES(TOVI_XML_ELEMENT_ROW)
#undef TOVI_XML_ELEMENT_ROW
};

namespace {

// The class that writes itself under a type name: the class of that name, except for the one
// class that writes another name. NULL for the generic and element types, which no class has.
const CLSID* ClassOfType(const wchar_t* typeName)
{
    const wchar_t* className = std::wcscmp(typeName, c_xml_type_TasseledCapFunction) == 0 ? L"KauthThomasFunction"
                                                                                           : typeName;
    for (const ServedClass& served : c_servedClasses)
        if (std::wcscmp(served.name, className) == 0)
            return served.clsid;
    return nullptr;
}

// The platform's XML readers find the library's classes by their type names from the start.
[[maybe_unused]] const bool g_xmlTypesRegistered = [] {
    for (size_t i = 0; i < c_xmlTypeNameCount; ++i)
        if (const CLSID* clsid = ClassOfType(c_xmlNames[i].text))
            TOVIRegisterXmlType(c_xmlNames[i].text, *clsid);
    return true;
}();

}  // namespace

const wchar_t* XmlTypeOfClass(const CLSID& clsid)
{
    for (size_t i = 0; i < c_xmlTypeNameCount; ++i)
        if (const CLSID* typeClass = ClassOfType(c_xmlNames[i].text); typeClass && *typeClass == clsid)
            return c_xmlNames[i].text;
    return nullptr;
}
