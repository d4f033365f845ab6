// The XML and JSON names of the library: the XML type name each class writes for itself (its row
// in interfaces/ServedClasses.def names it; model/XmlTypeNames.def lists them all) and the element
// names of the model's own XML and JSON forms. Each name is a wide text c_xml_type_X or
// c_xml_element_X and a BSTR twin c_bstr_xml_type_X or c_bstr_xml_element_X for interfaces that
// take a BSTR; the twins are made when the library loads and freed when it unloads. Users never
// free or change either.
#pragma once

#include "platform/framework/BString.h"

#include <span>

// X(name, text): three elements are written under another name than their constant's.
#define TOVI_XML_ELEMENT_NAMES(X)                       \
    X(Function, "Function")                             \
    X(Arguments, "Arguments")                           \
    X(Properties, "Properties")                         \
    X(Metadata, "Metadata")                             \
    X(Origin, "Origin")                                 \
    X(BlockWidth, "BlockWidth")                         \
    X(BlockHeight, "BlockHeight")                       \
    X(FirstPyramidLevel, "FirstPyramidLevel")           \
    X(MaximumPyramidLevel, "MaximumPyramidLevel")       \
    X(CellsizeX, "PixelSizeX")                          \
    X(CellsizeY, "PixelSizeY")                          \
    X(BandCount, "BandCount")                           \
    X(Format, "Format")                                 \
    X(NativeSpatialReference, "NativeSpatialReference") \
    X(NoData, "NoData")                                 \
    X(LODInfos, "LODInfos")                             \
    X(PacketSize, "PacketSize")                         \
    X(CompressionType, "CompressionType")               \
    X(CompressionQuality, "CompressionQuality")         \
    X(Statistics, "Statistics")                         \
    X(Histograms, "Histograms")                         \
    X(Colormap, "Colormap")                             \
    X(PyramidResamplingType, "PyramidResamplingType")   \
    X(Value, "Value")                                   \
    X(Aliases, "Aliases")                               \
    X(IsDataset, "IsDataset")                           \
    X(Help, "Help")                                     \
    X(Thumbnail, "Thumbnail")                           \
    X(Base64Thumbnail, "ThumbnailEx")                   \
    X(Definition, "Definition")                         \
    X(Group, "Group")                                   \
    X(Tag, "Tag")                                       \
    X(Type, "Type")

#define TOVI_XML_TYPE(name)                                          \
    inline constexpr const wchar_t* c_xml_type_##name = L"" #name; \
    extern const BString c_bstr_xml_type_##name;
#include "model/XmlTypeNames.def"
#undef TOVI_XML_TYPE

#define TOVI_DECLARE_XML_ELEMENT(name, text)                          \
    inline constexpr const wchar_t* c_xml_element_##name = L"" text; \
    extern const BString c_bstr_xml_element_##name;
TOVI_XML_ELEMENT_NAMES(TOVI_DECLARE_XML_ELEMENT)
#undef TOVI_DECLARE_XML_ELEMENT

// Member names of the template's JSON forms (no BSTR twins).
inline constexpr const wchar_t* c_json_element_Type = L"functionType";
inline constexpr const wchar_t* c_json_element_PixelType = L"outputPixelType";

// Every name with its twin, in table order: the types, and the elements.
struct XmlName {
    const wchar_t* text;
    const BString* bstr;
};
extern const std::span<const XmlName> c_xmlTypeNames;
extern const std::span<const XmlName> c_xmlElementNames;

// The XML type that objects of the class clsid write for themselves, or NULL for a class without
// one. Writers of JSON forms use it for classes that name no JSON type of their own.
const wchar_t* XmlTypeOfClass(const CLSID& clsid);
