// The XML reader: parses the document that a stream holds, for the XML serializer to read.
#pragma once

#include "interfaces/xml.h"
#include "platform/framework/xml/XmlDocument.h"
#include "platform/win/PlatformObject.h"

class XMLReader final : public PlatformObject<XMLReader, IXMLReader> {
public:
    // Reads the stream from its position to its end; on failure the document read before stays.
    HRESULT ReadFrom(IStream* stream) override;

    // The document read last; NULL before the first successful ReadFrom.
    const XmlDocumentPtr& Document() const { return m_document; }

private:
    XmlDocumentPtr m_document;
};
