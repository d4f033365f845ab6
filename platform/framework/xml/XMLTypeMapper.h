// The XML type mapper: the table from XML type names to the classes that write themselves under
// those names. The platform's classes and the library register their types; the mapper makes an
// object of a type by creating its class by CLSID (the one creation path) and running it.
#pragma once

#include "interfaces/xml.h"
#include "platform/win/winbase.h"

// Registers clsid as the class of typeName, replacing an earlier registration of the name.
// Type names compare exactly; a NULL or empty name is ignored.
TOVI_PLATFORM_API void TOVIRegisterXmlType(LPCWSTR typeName, REFCLSID clsid);

// What the mapper object answers, for the platform's own readers (typeNamespace is not used:
// type names are unique).
HRESULT XmlTypeMapperFindClass(LPCWSTR typeNamespace, LPCWSTR typeName, CLSID* clsid);
HRESULT XmlTypeMapperCreateObject(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object);
