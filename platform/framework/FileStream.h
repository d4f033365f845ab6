// The file stream: a file read whole into memory (IBlobStream::LoadFromFile, IFile::Open for
// reading), or a file opened for writing whose every change reaches the disk at once, so that a
// failure shows in the call that caused it.
#pragma once

#include "platform/framework/BufferStream.h"

class FileStream final : public BufferStream<FileStream, IBlobStream, IFile> {
public:
    ~FileStream() override;

    HRESULT LoadFromFile(BSTR path) override;
    HRESULT SaveToFile(BSTR path) override;
    HRESULT Open(BSTR path, toviFileAccess access) override;
    HRESULT Close() override;

protected:
    HRESULT CheckWritable() override;
    HRESULT StoreThrough(ULONGLONG offset, const BYTE* data, ULONG count) override;
    HRESULT ResizeThrough(ULONGLONG size) override;

private:
    bool m_open = false;
    bool m_readOnly = false;
    int m_descriptor = -1;  // the file opened for writing
};

// The whole content of a file (at most 2^32 - 1 bytes). Failures: E_INVALIDARG for a NULL or
// empty path, STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND, STG_E_ACCESSDENIED, STG_E_READFAULT,
// E_OUTOFMEMORY.
HRESULT ReadWholeFile(const wchar_t* path, std::vector<BYTE>* bytes);
// Creates or replaces the file with bytes. Failures as above, and STG_E_WRITEFAULT and
// STG_E_MEDIUMFULL.
HRESULT WriteWholeFile(const wchar_t* path, const std::vector<BYTE>& bytes);
