// The stream version rule of the library's classes: a class's table of versions, indexed by the
// stream's document version, says which version of its stream form it writes; an entry of 0 or
// less means that document cannot hold the class.
#pragma once

#include "platform/framework/AfStream.h"

#include <cstddef>

// The version table gives for the stream's document; 0 or less when the document cannot hold it.
template <std::size_t N>
short SaveVersion(IStream* stream, const short (&table)[N])
{
    return AfStreamGetSaveVersion(AfStreamGetDocumentVersion(stream), static_cast<LONG>(N), table);
}

// Writes that version as a 16-bit value; E_FAIL when the document cannot hold the class.
template <std::size_t N>
HRESULT WriteSaveVersion(IStream* stream, const short (&table)[N])
{
    if (!stream)
        return E_POINTER;
    const short version = SaveVersion(stream, table);
    return version > 0 ? AfStreamWriteValue(stream, version) : E_FAIL;
}

// Reads a 16-bit version; E_FAIL for one above newest (a later form this code cannot read) or
// below 1.
inline HRESULT ReadVersion(IStream* stream, short newest, short* version)
{
    if (!stream || !version)
        return E_POINTER;
    short read = 0;
    HRESULT hr = AfStreamReadValue(stream, &read);
    if (FAILED(hr))
        return hr;
    if (read < 1 || read > newest)
        return E_FAIL;
    *version = read;
    return S_OK;
}
