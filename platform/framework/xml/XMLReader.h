// The XML reader: parses the document that a stream holds, for the XML serializer to read.
#pragma once

#include "interfaces/xml.h"
#include "platform/framework/xml/XmlDocument.h"
#include "platform/win/PlatformObject.h"

// Platform-private: the document a platform reader parsed, which the serializer reads. Found by
// QueryInterface: a reader handed in may be any face of the platform's reader, or a reader of
// another kind, which has none.
TOVI_DECLARE_IID(IXMLParsedDocument, "DEBA7FC5-9D55-41D2-8DFB-BA79A4D98938")
struct IXMLParsedDocument : IUnknown {
    using InterfaceBase = IUnknown;
    // The document read last; NULL before the first successful read.
    virtual const XmlDocumentPtr& Document() = 0;
};

class XMLReader final : public PlatformObject<XMLReader, IXMLReader, IXMLParsedDocument> {
public:
    // Reads the stream from its position to its end; on failure the document read before stays.
    HRESULT ReadFrom(IStream* stream) override;

    const XmlDocumentPtr& Document() override { return m_document; }

private:
    XmlDocumentPtr m_document;
};
