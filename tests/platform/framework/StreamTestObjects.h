// Fixtures of the stream tests: a persistable object creatable by CLSID, and byte-level helpers.
#pragma once

#include "platform/framework/AfStream.h"
#include "platform/framework/String.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

#include <cstring>
#include <vector>

TOVI_DECLARE_CLSID(StreamTestNode, "0B6E3C1A-7F0D-4E55-9C2B-31D8A4F6E101")

// A persistable node: a number, a name and an optional child, saved as
// [int32 number][String name][child record].
class StreamTestNode final : public PlatformObject<StreamTestNode, IPersistStream> {
public:
    LONG number = 0;
    String name;
    ComPtr<IUnknown> child;

    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_StreamTestNode;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        HRESULT hr;
        if (FAILED(hr = AfStreamReadValue(stream, &number)) || FAILED(hr = name.Read(stream)))
            return hr;
        return LoadObject(child.PutVoid(), IID_IUnknown, stream);
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        HRESULT hr;
        if (FAILED(hr = AfStreamWriteValue(stream, number)) || FAILED(hr = name.Write(stream)))
            return hr;
        return SaveObject(child.Get(), stream, clearDirty);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
};

// A node with the given fields, as IUnknown.
inline ComPtr<IUnknown> MakeNode(LONG number, const wchar_t* name, IUnknown* child = nullptr)
{
    ComPtr<IUnknown> result;
    StreamTestNode::CreateInstance(IID_IUnknown, result.PutVoid());
    auto* node = static_cast<StreamTestNode*>(static_cast<IPersistStream*>(result.Get()));
    node->number = number;
    node->name = name;
    node->child = ComPtr<IUnknown>(child);
    return result;
}

inline StreamTestNode* AsNode(IUnknown* object)
{
    auto persist = QueryTo<IPersistStream>(object);
    return static_cast<StreamTestNode*>(persist.Get());
}

// Bytes built value by value, in the streams' little-endian form.
class Bytes {
public:
    template <class T>
    Bytes& Add(const T& value)
    {
        const auto* p = reinterpret_cast<const BYTE*>(&value);
        m_bytes.insert(m_bytes.end(), p, p + sizeof(T));
        return *this;
    }
    Bytes& AddText(const wchar_t* text)
    {
        Add(static_cast<LONG>(std::wcslen(text)));
        for (const wchar_t* c = text; *c; ++c)
            Add(*c);
        return *this;
    }
    Bytes& Append(const std::vector<BYTE>& more)
    {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<BYTE>& Get() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

// A new object stream over a memory stream holding bytes, positioned at the start.
inline ComPtr<IObjectStream> StreamOf(const std::vector<BYTE>& bytes)
{
    ComPtr<IObjectStream> stream;
    CreateMemoryStream(nullptr, stream.Put(), TRUE);
    if (!bytes.empty())
        AfStreamWrite(stream.Get(), bytes.data(), static_cast<ULONG>(bytes.size()));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Every byte of the stream, whatever its position; the position is left unchanged.
inline std::vector<BYTE> ContentOf(IStream* stream)
{
    ULARGE_INTEGER position{};
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (!bytes.empty())
        AfStreamRead(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return bytes;
}

inline ULONGLONG PositionOf(IStream* stream)
{
    ULARGE_INTEGER position{};
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position);
    return position.QuadPart;
}
