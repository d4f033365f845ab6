/*
 * Fills the in-memory stream that the XML reader consumes, replacing its content as a whole.
 */
#include "platform/framework/xml/XMLStream.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/FileStream.h"
#include "platform/win/PlatformClass.h"

HRESULT XMLStream::LoadFromString(LPCWSTR xml)
{
    if (!xml)
        return E_POINTER;
    return GuardedCall([&] {
        const std::string text = WideToUtf8(std::wstring(xml));
        // The limit counts UTF-8 bytes, not characters: "é" takes two.
        if (text.size() > kMaxSize)
            return E_INVALIDARG;
        ReplaceContent(std::vector<BYTE>(text.begin(), text.end()));
        return S_OK;
    });
}

HRESULT XMLStream::LoadFromFile(LPCWSTR path)
{
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeFile(path, &bytes);
    // A failed read keeps the earlier content.
    if (SUCCEEDED(hr))
        ReplaceContent(std::move(bytes));
    return hr;
}

HRESULT XMLStream::Reset()
{
    m_position = 0;
    return S_OK;
}

TOVI_PLATFORM_CLASS(CLSID_XMLStream, XMLStream)
