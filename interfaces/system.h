// System interfaces of the application framework: document versions, object streams, byte
// streams over memory and files, and cloning through persistence.
#pragma once

#include "platform/win/com.h"

// The document version a stream is written for. A class looks its own save version up by this
// number (AfStreamGetSaveVersion); the newest is the default of every stream.
enum toviGravonVersion : LONG {
    toviGravonVersion0 = 0,
    toviGravonVersion1 = 1,
    toviGravonVersion2 = 2,
    toviGravonVersion3 = 3,
    toviGravonVersion4 = 4,
    toviGravonVersion5 = 5,
    toviGravonVersion6 = 6,
    toviGravonVersion7 = 7,
    toviGravonVersion8 = 8,
    toviGravonVersionNewest = toviGravonVersion8,
};

// How IFile::Open opens a file: for reading, or for writing (the file is created, or emptied
// when it exists, and can be read back through the same stream).
enum toviFileAccess : LONG {
    toviFileAccessRead = 1,
    toviFileAccessWrite = 2,
};

TOVI_DECLARE_IID(IObjectStream, "9EE605AE-DB57-4C9D-A787-BA022BA4CA14")
TOVI_DECLARE_IID(IBlobStream, "D26CA5DA-D3B2-42D3-A045-ECAAA09C4EAF")
TOVI_DECLARE_IID(IMemoryBlobStream, "D723CE6F-51D4-4C4E-B3AA-99B29D2883EA")
TOVI_DECLARE_IID(IFile, "2387D0F8-CF28-4AE1-AE8D-1ED36AB53BD9")
TOVI_DECLARE_IID(IClone, "ACD3C12E-C952-430C-BA64-4A1866BBF595")

TOVI_DECLARE_CLSID(ObjectStream, "E23F88C3-0910-4F51-A54B-D5CFCA51B7B4")
TOVI_DECLARE_CLSID(MemoryStream, "EA3C21CE-1EAD-49BA-8D2A-C9E128FC2D75")
TOVI_DECLARE_CLSID(FileStream, "7EDF609D-E1A8-4A03-B3F7-47754B811C67")
TOVI_DECLARE_CLSID(MemoryBlobStream, "9982B1E1-1D71-4BDF-90AF-FB39270FA170")

// A stream laid over another one (the underlying stream): every IStream call goes straight to
// it, so both share one position. It carries the document version the objects written into it
// are saved for; the version is never written into the bytes. Without an underlying stream the
// IStream calls answer STG_E_INVALIDHANDLE.
struct IObjectStream : IStream {
    using InterfaceBase = IStream;
    // S_OK with the underlying stream (NULL when none).
    virtual HRESULT get_Stream(IStream** stream) = 0;
    // Lays the object stream over stream (NULL detaches it).
    virtual HRESULT putref_Stream(IStream* stream) = 0;
    virtual HRESULT get_DocumentVersion(toviGravonVersion* version) = 0;
    // E_INVALIDARG for a number outside toviGravonVersion0 .. toviGravonVersionNewest.
    virtual HRESULT put_DocumentVersion(toviGravonVersion version) = 0;
};

// A stream whose whole content is one block of bytes that can be filled from a file or written
// to one.
struct IBlobStream : IStream {
    using InterfaceBase = IStream;
    // Replaces the content by the file's bytes and rewinds; on failure (STG_E_FILENOTFOUND,
    // STG_E_PATHNOTFOUND, STG_E_ACCESSDENIED, STG_E_READFAULT) the content is unchanged.
    virtual HRESULT LoadFromFile(BSTR path) = 0;
    // Writes the whole content to the file, replacing it.
    virtual HRESULT SaveToFile(BSTR path) = 0;
};

// A blob stream held in memory, whose bytes can be seen in place.
struct IMemoryBlobStream : IBlobStream {
    using InterfaceBase = IBlobStream;
    // The content's address and byte length; the address stays valid until the next write,
    // SetSize or attachment (NULL when the stream is empty).
    virtual HRESULT get_Memory(BYTE** address, ULONG* size) = 0;
    // Takes over a buffer allocated with CoTaskMemAlloc as the new content (freed by the
    // stream) and rewinds. The buffer is taken over also when the call fails.
    virtual HRESULT AttachToMemory(BYTE* address, ULONG size) = 0;
};

// A file opened as a stream: after Open the object's IStream reads (and, when opened for
// writing, writes) the file. Writes reach the file at once.
struct IFile : IUnknown {
    using InterfaceBase = IUnknown;
    // Closes any file already open first. Failures: STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND,
    // STG_E_ACCESSDENIED, STG_E_READFAULT; E_INVALIDARG for a NULL or empty path or an unknown
    // access.
    virtual HRESULT Open(BSTR path, toviFileAccess access) = 0;
    // Closes the file; the stream is then empty. S_FALSE when nothing was open.
    virtual HRESULT Close() = 0;
};

// Copying and comparing an object through its persisted bytes.
struct IClone : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Clone(IClone** copy) = 0;
    virtual HRESULT Assign(IClone* source) = 0;
    virtual HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) = 0;
    virtual HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) = 0;
};
