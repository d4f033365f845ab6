// The platform's own XML names: the element and type names its classes write, and the document
// namespace, each as a wide text and as a BSTR twin for interfaces that take a BSTR.
#pragma once

#include "interfaces/xml.h"
#include "platform/framework/BString.h"

#define TOVI_PLATFORM_XML_NAMES(X) \
    X(element, Name)               \
    X(element, Description)        \
    X(element, Extent)             \
    X(element, GeodataXform)       \
    X(element, NativeExtent)       \
    X(element, PixelType)          \
    X(type, ArrayOfString)         \
    X(type, ArrayOfVariant)        \
    X(type, Envelope)              \
    X(type, GeodataXform)          \
    X(type, Point)                 \
    X(type, PropertySet)           \
    X(type, RasterColormap)        \
    X(type, SpatialReference)

#define TOVI_DECLARE_XML_NAME(kind, name)                              \
    inline constexpr const wchar_t* c_xml_##kind##_##name = L"" #name; \
    extern TOVI_PLATFORM_API const BString c_bstr_xml_##kind##_##name;
TOVI_PLATFORM_XML_NAMES(TOVI_DECLARE_XML_NAME)
#undef TOVI_DECLARE_XML_NAME

extern TOVI_PLATFORM_API const BString c_bstr_xml_ns_tovi;
