// The memory stream: a growable block of bytes, seen in place through IMemoryBlobStream.
// Created by CLSID_MemoryStream and CLSID_MemoryBlobStream alike.
#pragma once

#include "platform/framework/BufferStream.h"

class MemoryStream final : public BufferStream<MemoryStream, IMemoryBlobStream> {
public:
    HRESULT LoadFromFile(BSTR path) override;
    HRESULT SaveToFile(BSTR path) override;
    HRESULT get_Memory(BYTE** address, ULONG* size) override;
    HRESULT AttachToMemory(BYTE* address, ULONG size) override;
};
