// The namespaces of the platform's XML documents: one per document version.
#pragma once

#include "interfaces/xml.h"
#include "platform/framework/BString.h"

namespace XmlNamespaceUtil {

// The namespace of the document that data belongs to; empty for NULL data or a document
// without one.
TOVI_PLATFORM_API BString GetDocumentNamespace(IXMLSerializeData* data);
// The namespace of a document version (toviGravonVersion): c_xml_ns_tovi_10 for version 0 and
// below, c_xml_ns_tovi for the newest and beyond.
TOVI_PLATFORM_API const wchar_t* MapVersionToNamespace(LONG version);

}  // namespace XmlNamespaceUtil
