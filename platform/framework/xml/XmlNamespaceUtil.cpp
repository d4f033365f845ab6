/*
 * Reads a document's namespace from its serialization data and picks the namespace of a version
 * number from a fixed table.
 */
#include "platform/framework/xml/XmlNamespaceUtil.h"

#include <algorithm>
#include <iterator>

namespace {

// Indexed by version, so the order matters and a newer namespace goes at the end.
constexpr const wchar_t* kVersionNamespaces[] = {
    c_xml_ns_tovi_10,
    L"http://schemas.tovi.dev/gravon/1.1",
    L"http://schemas.tovi.dev/gravon/1.2",
    L"http://schemas.tovi.dev/gravon/1.3",
    L"http://schemas.tovi.dev/gravon/1.4",
    L"http://schemas.tovi.dev/gravon/1.5",
    L"http://schemas.tovi.dev/gravon/1.6",
    L"http://schemas.tovi.dev/gravon/1.7",
    c_xml_ns_tovi,
};

}  // namespace

namespace XmlNamespaceUtil {

BString GetDocumentNamespace(IXMLSerializeData* data)
{
    BString space;
    if (!data || FAILED(data->get_DocumentNamespace(&space)))
        return BString();
    return space;
}

const wchar_t* MapVersionToNamespace(LONG version)
{
    const LONG last = static_cast<LONG>(std::size(kVersionNamespaces)) - 1;
    // Nine entries make last 8: version 12 gives entry 8, version -1 gives entry 0.
    return kVersionNamespaces[std::clamp<LONG>(version, 0, last)];
}

}  // namespace XmlNamespaceUtil
