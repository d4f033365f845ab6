// The XML serializer: objects written as whole documents (SaveAsXmlString, SaveAsXmlFile) and
// the object of a document read back through the XML reader.
#pragma once

#include "interfaces/xml.h"
#include "platform/win/winbase.h"

// The document of object (which answers IXMLSerialize) under the top element name, written for
// documentNamespace. E_POINTER for a NULL object or out-pointer, E_INVALIDARG for a name that is
// no XML name, E_NOINTERFACE for an object without XML form, else the object's failure.
TOVI_PLATFORM_API HRESULT SaveAsXmlString(IUnknown* object, LPCWSTR name, BSTR* xml,
                                          LPCWSTR documentNamespace = c_xml_ns_tovi);
// The same document written to a file in UTF-8; the file's failures as STG_E_ codes.
TOVI_PLATFORM_API HRESULT SaveAsXmlFile(IUnknown* object, LPCWSTR name, LPCWSTR path,
                                        LPCWSTR documentNamespace = c_xml_ns_tovi);
