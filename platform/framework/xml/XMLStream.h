// The XML stream: a document's bytes in memory, loaded from a text or a file and read as an
// IStream by the XML reader.
#pragma once

#include "interfaces/xml.h"
#include "platform/framework/BufferStream.h"

class XMLStream final : public BufferStream<XMLStream, IStream, IXMLStream> {
public:
    // The text is held in UTF-8.
    HRESULT LoadFromString(LPCWSTR xml) override;
    HRESULT LoadFromFile(LPCWSTR path) override;
    HRESULT Reset() override;
};
