// The file stream: a file read whole into memory (IBlobStream::LoadFromFile, IFile::Open for
// reading), or a file opened for writing. Writing goes to a temporary file beside the target
// whose every change reaches the disk at once, so that a failure shows in the call that caused
// it; Close (or the stream's end) puts it in place of the target when every write succeeded, and
// answers a failure, with the target left as it was, when any did not.
#pragma once

#include "platform/framework/BufferStream.h"
#include "platform/win/FileReplacement.h"

#include <memory>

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
    // Keeps the first failed write, which Close answers.
    HRESULT Remember(HRESULT hr);

    bool m_open = false;
    bool m_readOnly = false;
    std::unique_ptr<FileReplacement> m_file;  // the file opened for writing
    HRESULT m_writeFailure = S_OK;
};

// The whole content of a regular file of at most maxSize bytes (and never more than 2^32 - 1).
// Failures: E_INVALIDARG for a NULL or empty path, STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND,
// STG_E_ACCESSDENIED (also for a FIFO, device or folder, which are never waited on),
// STG_E_READFAULT, E_OUTOFMEMORY (a larger file).
TOVI_PLATFORM_API HRESULT ReadWholeFile(const wchar_t* path, std::vector<BYTE>* bytes,
                                        ULONGLONG maxSize = 0xFFFFFFFFu);
// The same content as text, its bytes as they are.
TOVI_PLATFORM_API HRESULT ReadWholeFile(const wchar_t* path, std::string* text, ULONGLONG maxSize = 0xFFFFFFFFu);
// Creates or replaces the file with bytes, whole or not at all (FileReplacement). Failures as
// above, and STG_E_WRITEFAULT and STG_E_MEDIUMFULL.
HRESULT WriteWholeFile(const wchar_t* path, const std::vector<BYTE>& bytes);
