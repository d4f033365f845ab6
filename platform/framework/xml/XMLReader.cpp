#include "platform/framework/xml/XMLReader.h"

#include "platform/framework/ComCall.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// Everything from the current position to the end, in chunks: the stream need not know its size.
HRESULT ReadRest(IStream* stream, std::string* bytes)
{
    constexpr ULONG kChunk = 64 * 1024;
    const std::unique_ptr<char[]> chunk(new char[kChunk]);  // left uninitialised: Read fills what it reports
    for (;;) {
        ULONG read = 0;
        HRESULT hr = stream->Read(chunk.get(), kChunk, &read);
        if (FAILED(hr))
            return hr;
        if (read == 0)
            return S_OK;
        if (bytes->size() + std::min(read, kChunk) > static_cast<size_t>(INT_MAX))
            return E_INVALIDARG;  // beyond what the parser takes
        bytes->append(chunk.get(), std::min(read, kChunk));
    }
}

}  // namespace

HRESULT XMLReader::ReadFrom(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        std::string bytes;
        if (HRESULT hr = ReadRest(stream, &bytes); FAILED(hr))
            return hr;
        XmlDocumentPtr document;
        if (HRESULT hr = XmlParseDocument(bytes, &document); FAILED(hr))
            return hr;
        m_document = std::move(document);
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_XMLReader, XMLReader)
