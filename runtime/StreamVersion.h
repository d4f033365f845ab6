// The stream version rule of the library's classes: a class's table of versions, indexed by the
// stream's document version, says which version of its stream form it writes; an entry of 0 or
// less means that document cannot hold the class. A class reads every version up to its newest
// (one older than its first layout reads as that layout), unless its stream starts at a version
// of its own.
#pragma once

#include "platform/framework/AfStream.h"

#include <cstddef>
#include <limits>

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

// The stream versions a class reads, both included.
struct ReadableVersions {
    short newest;
    short oldest = std::numeric_limits<short>::min();
};

// Reads a 16-bit version; E_FAIL for one the class does not read (above newest: a later form this
// code cannot read).
inline HRESULT ReadVersion(IStream* stream, ReadableVersions readable, short* version)
{
    if (!stream || !version)
        return E_POINTER;
    short read = 0;
    HRESULT hr = AfStreamReadValue(stream, &read);
    if (FAILED(hr))
        return hr;
    if (read < readable.oldest || read > readable.newest)
        return E_FAIL;
    *version = read;
    return S_OK;
}
