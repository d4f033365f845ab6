// Streams for the persistence tests of the dataset, its name and the identity function: object
// streams of a chosen document version, and their bytes.
#pragma once

#include "interfaces/system.h"
#include "platform/framework/AfStream.h"
#include "platform/win/ComPtr.h"

#include <gtest/gtest.h>

#include <vector>

// A new, empty object stream for documents of version.
inline ComPtr<IObjectStream> StreamAt(toviGravonVersion version)
{
    ComPtr<IObjectStream> stream;
    EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    EXPECT_EQ(S_OK, stream->put_DocumentVersion(version));
    return stream;
}

// Every byte of the stream; the position is left at the end.
inline std::vector<BYTE> BytesOf(IStream* stream)
{
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (!bytes.empty())
        AfStreamRead(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
    return bytes;
}

// A new object stream holding bytes, positioned at the start.
inline ComPtr<IObjectStream> StreamOfBytes(const std::vector<BYTE>& bytes)
{
    auto stream = StreamAt(toviGravonVersionNewest);
    if (!bytes.empty())
        AfStreamWrite(stream.Get(), bytes.data(), static_cast<ULONG>(bytes.size()));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return stream;
}

// A stream with its position back at the start, for reading what was just written.
inline IStream* Rewound(IStream* stream)
{
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return stream;
}
