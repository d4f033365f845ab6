// IPersistStream of the platform's value objects. Every value object writes an int16 version
// (1) and then its own fields; Load refuses any other version (a value object whose stream form
// grew reads the versions it knows, see PersistValue), reads every field before it changes the
// object, and checks each count against what remains of the stream before it
// allocates. Value objects keep no dirty state: IsDirty always asks for a save.
//
// The stream helpers below throw a failing HRESULT; PersistValue's Load and Save run them inside
// GuardedCall.
#pragma once

#include "platform/framework/AfStream.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/String.h"
#include "platform/win/ComPtr.h"

#include <type_traits>
#include <vector>

namespace persist {

template <class T>
void Write(IStream* stream, const T& value)
{
    ThrowIfFailed(AfStreamWriteValue(stream, value));
}

template <class T>
T Read(IStream* stream)
{
    T value{};
    ThrowIfFailed(AfStreamReadValue(stream, &value));
    return value;
}

inline void WriteText(IStream* stream, const std::wstring& text)
{
    ThrowIfFailed(String(text).Write(stream));
}

inline std::wstring ReadText(IStream* stream)
{
    String text;
    ThrowIfFailed(text.Read(stream));
    return text.str();
}

// Writes a count of items as int32.
inline void WriteCount(IStream* stream, size_t count)
{
    Write<LONG>(stream, static_cast<LONG>(count));
}

// Reads an int32 count of items that take at least minimumBytes each in the stream: a negative
// count, or one that the rest of the stream cannot hold, is E_FAIL.
inline size_t ReadCount(IStream* stream, ULONG minimumBytes)
{
    const LONG count = Read<LONG>(stream);
    ULONGLONG remaining = 0;
    ThrowIfFailed(AfStreamRemaining(stream, &remaining));
    if (count < 0 || static_cast<ULONGLONG>(count) * minimumBytes > remaining)
        throw E_FAIL;
    return static_cast<size_t>(count);
}

// A list of plain values: int32 count, then the values.
template <class T>
void WriteValues(IStream* stream, const std::vector<T>& values)
{
    static_assert(std::is_trivially_copyable_v<T>);
    WriteCount(stream, values.size());
    if (!values.empty())
        ThrowIfFailed(AfStreamWrite(stream, values.data(), static_cast<ULONG>(values.size() * sizeof(T))));
}

template <class T>
std::vector<T> ReadValues(IStream* stream)
{
    std::vector<T> values(ReadCount(stream, sizeof(T)));
    if (!values.empty())
        ThrowIfFailed(AfStreamRead(stream, values.data(), static_cast<ULONG>(values.size() * sizeof(T))));
    return values;
}

// An object record holds at least its CLSID and its length.
inline constexpr ULONG c_objectRecordBytes = 20;

inline void WriteObject(IStream* stream, IUnknown* object, BOOL clearDirty)
{
    ThrowIfFailed(SaveObject(object, stream, clearDirty));
}

// The object of the next record (NULL for the NULL mark); an object that does not answer I is
// E_NOINTERFACE.
template <class I>
ComPtr<I> ReadObject(IStream* stream)
{
    ComPtr<I> object;
    ThrowIfFailed(LoadObject(object.PutVoid(), IidOf<I>::value, stream));
    return object;
}

}  // namespace persist

// The IPersistStream of a value object. Derived provides ClassId() (the CLSID it persists
// under), SaveData(stream, clearDirty) and LoadData(stream); both may throw an HRESULT. A value
// object whose stream form grew provides SaveVersioned(stream, clearDirty), which writes the
// version too, and LoadVersioned(stream, version) in their place: it writes the oldest version
// that holds its state, so that what older forms could hold is stored as before.
template <class Derived>
class PersistValue : public IPersistStream {
public:
    using InterfaceBase = IPersist;
    static constexpr SHORT c_version = 1;

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = Self().ClassId();
        return S_OK;
    }
    HRESULT IsDirty() override { return S_OK; }
    HRESULT Load(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        return GuardedCall([&] {
            Self().LoadVersioned(stream, persist::Read<SHORT>(stream));
            return S_OK;
        });
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        if (!stream)
            return E_POINTER;
        return GuardedCall([&] {
            Self().SaveVersioned(stream, clearDirty);
            return S_OK;
        });
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return size ? E_NOTIMPL : E_POINTER; }

protected:
    void SaveVersioned(IStream* stream, BOOL clearDirty)
    {
        persist::Write(stream, c_version);
        Self().SaveData(stream, clearDirty);
    }
    void LoadVersioned(IStream* stream, SHORT version)
    {
        if (version != c_version)
            throw E_FAIL;
        Self().LoadData(stream);
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

// Interface maps list PersistValue<Derived> in place of IPersistStream.
template <class Derived>
struct IidOf<PersistValue<Derived>> {
    static constexpr const IID& value = IID_IPersistStream;
};
