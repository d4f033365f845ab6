/*
 * Defines the BSTR twins of the platform's XML names from their wide texts.
 */
#include "platform/framework/xml/XmlNames.h"

#define TOVI_DEFINE_XML_NAME(kind, name) const BString c_bstr_xml_##kind##_##name(c_xml_##kind##_##name);
TOVI_PLATFORM_XML_NAMES(TOVI_DEFINE_XML_NAME)
#undef TOVI_DEFINE_XML_NAME

const BString c_bstr_xml_ns_tovi(c_xml_ns_tovi);
