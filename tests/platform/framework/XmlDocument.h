// Reads an XML document text back into the object it describes, the way a host reads a file it
// was given: the platform's stream, reader and serializer, in that order.
#pragma once

#include "platform/framework/xml/XMLSerializer.h"
#include "tests/platform/TestSupport.h"

// Answers the first failure of loading the text, reading it and making its object.
inline HRESULT ReadXmlDocument(const wchar_t* xml, ComPtr<IUnknown>* object)
{
    auto stream = Create<IXMLStream>(CLSID_XMLStream);
    auto reader = Create<IXMLReader>(CLSID_XMLReader);
    auto serializer = Create<IXMLSerializer>(CLSID_TOVI_XMLSerializer);
    HRESULT hr = stream->LoadFromString(xml);
    if (SUCCEEDED(hr))
        hr = reader->ReadFrom(stream.As<IStream>().Get());
    if (SUCCEEDED(hr))
        hr = serializer->ReadObject(reader.Get(), nullptr, 0, object->Put());
    return hr;
}
