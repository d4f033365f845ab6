/*
 * Replaces GDAL's handlers for local files and standard input, and takes away the memory driver's
 * open by name. Once InstallGdalFileGuards has run, an open for reading goes through
 * RegularFilesOnly, which checks the descriptor and wraps it in a CheckedFileHandle; other calls
 * on local files go on to the handler it replaced. NoStream answers for standard input by
 * refusing.
 */
#include "platform/raster/GdalFileGuards.h"

#include "platform/win/FileKind.h"

#include <cpl_vsi_virtual.h>
#include <gdal_priv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace {

// Tells "rb" from modes that can write, such as "wb", "ab" and "r+". A null mode counts as not
// read-only, so Open passes it on to the local handler.
bool IsReadOnlyAccess(const char* access)
{
    return access && !std::strpbrk(access, "wa+");
}

// A local file opened for reading through a descriptor checked to be a regular file of data.
class CheckedFileHandle final : public VSIVirtualHandle {
public:
    explicit CheckedFileHandle(FILE* file) : m_file(file) {}
    ~CheckedFileHandle() override { Close(); }
    CheckedFileHandle(const CheckedFileHandle&) = delete;
    CheckedFileHandle& operator=(const CheckedFileHandle&) = delete;

    int Seek(vsi_l_offset offset, int whence) override
    {
        // A seek to where the stream stands keeps its buffer.
        if (whence == SEEK_SET && offset == m_offset)
            return 0;
        if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0)
            return -1;
        // Read back from the stream because offset is absolute for SEEK_SET alone: SEEK_END with
        // offset 0 in a file of 1000 bytes must leave m_offset at 1000.
        m_offset = static_cast<vsi_l_offset>(ftello(m_file));
        return 0;
    }
    vsi_l_offset Tell() override { return m_offset; }
    size_t Read(void* buffer, size_t size, size_t count) override
    {
        // The result counts whole items, not bytes: with 30 bytes left, a read of 10 items of 4
        // bytes returns 7. The position is therefore taken from the stream below, not computed
        // from the result.
        const size_t read = size && count ? std::fread(buffer, size, count, m_file) : 0;
        m_offset = static_cast<vsi_l_offset>(ftello(m_file));
        return read;
    }
    size_t Write(const void*, size_t, size_t) override
    {
        errno = EBADF;
        return 0;
    }
    int Eof() override { return std::feof(m_file) ? 1 : 0; }
    int Close() override
    {
        // fclose also closes the descriptor the stream was made from. m_file is cleared
        // afterwards, so the destructor does nothing after an explicit Close.
        const int result = m_file ? std::fclose(m_file) : 0;
        m_file = nullptr;
        return result == 0 ? 0 : -1;
    }
    int Truncate(vsi_l_offset) override
    {
        errno = EBADF;
        return -1;
    }
    void* GetNativeFileDescriptor() override { return reinterpret_cast<void*>(static_cast<size_t>(fileno(m_file))); }
    bool HasPRead() const override { return true; }
    // Reads at offset without moving the stream, so m_offset and the buffer of Read stay as they
    // are. A failed read is answered as 0 bytes.
    size_t PRead(void* buffer, size_t size, vsi_l_offset offset) const override
    {
        const ssize_t read = ::pread(fileno(m_file), buffer, size, static_cast<off_t>(offset));
        return read < 0 ? 0 : static_cast<size_t>(read);
    }

private:
    FILE* m_file;
    // Follows the stream's position, so that Tell and a Seek to the same place need no call on the
    // stream. Seek and Read must both update it.
    vsi_l_offset m_offset = 0;
};

// GDAL's own handler of local files, but for its opens for reading: those open a descriptor
// that is checked before it is read (OpenRegularFileForReading).
class RegularFilesOnly final : public VSIFilesystemHandler {
public:
    explicit RegularFilesOnly(VSIFilesystemHandler* local) : m_local(local) {}
    ~RegularFilesOnly() override { delete m_local; }
    RegularFilesOnly(const RegularFilesOnly&) = delete;
    RegularFilesOnly& operator=(const RegularFilesOnly&) = delete;

    VSIVirtualHandle* Open(const char* name, const char* access, bool setError, CSLConstList options) override
    {
        if (!IsReadOnlyAccess(access))
            return m_local->Open(name, access, setError, options);
        // The descriptor that was checked is the one the stream reads; the name is not opened a
        // second time.
        const int descriptor = OpenRegularFileForReading(name);
        FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "rb");
        if (!file) {
            // Kept aside because close and VSIError may change errno, and the caller is to see why
            // the open failed.
            const int error = errno;
            // When fdopen fails no stream owns the descriptor, so it has to be closed here.
            if (descriptor >= 0)
                ::close(descriptor);
            if (setError)
                VSIError(VSIE_FileError, "%s: %s", name, std::strerror(error));
            errno = error;
            return nullptr;
        }
        return new CheckedFileHandle(file);
    }

    // The remaining calls are forwarded one by one. Without an override, the base class's default
    // would answer in place of the local handler.
    int Stat(const char* name, VSIStatBufL* status, int flags) override { return m_local->Stat(name, status, flags); }
    int Unlink(const char* name) override { return m_local->Unlink(name); }
    int* UnlinkBatch(CSLConstList files) override { return m_local->UnlinkBatch(files); }
    int Mkdir(const char* folder, long mode) override { return m_local->Mkdir(folder, mode); }
    int Rmdir(const char* folder) override { return m_local->Rmdir(folder); }
    int RmdirRecursive(const char* folder) override { return m_local->RmdirRecursive(folder); }
    char** ReadDir(const char* folder) override { return m_local->ReadDir(folder); }
    char** ReadDirEx(const char* folder, int maxFiles) override { return m_local->ReadDirEx(folder, maxFiles); }
    char** SiblingFiles(const char* name) override { return m_local->SiblingFiles(name); }
    int Rename(const char* from, const char* to) override { return m_local->Rename(from, to); }
    int IsCaseSensitive(const char* name) override { return m_local->IsCaseSensitive(name); }
    GIntBig GetDiskFreeSpace(const char* folder) override { return m_local->GetDiskFreeSpace(folder); }
    int SupportsSparseFiles(const char* path) override { return m_local->SupportsSparseFiles(path); }
    int HasOptimizedReadMultiRange(const char* path) override { return m_local->HasOptimizedReadMultiRange(path); }
    VSIDIR* OpenDir(const char* path, int depth, const char* const* options) override
    {
        return m_local->OpenDir(path, depth, options);
    }
    bool IsLocal(const char* path) override { return m_local->IsLocal(path); }
    bool SupportsSequentialWrite(const char* path, bool temporary) override
    {
        return m_local->SupportsSequentialWrite(path, temporary);
    }
    bool SupportsRandomWrite(const char* path, bool temporary) override
    {
        return m_local->SupportsRandomWrite(path, temporary);
    }

private:
    VSIFilesystemHandler* m_local;
};

// A stream GDAL would read that is never a file of a chain: nothing opens, nothing is there. It
// keeps the handler it replaces, which GDAL no longer holds.
class NoStream final : public VSIFilesystemHandler {
public:
    explicit NoStream(VSIFilesystemHandler* replaced) : m_replaced(replaced) {}

    VSIVirtualHandle* Open(const char* name, const char*, bool setError, CSLConstList) override
    {
        if (setError)
            VSIError(VSIE_FileError, "%s is not read", name);
        errno = EACCES;
        return nullptr;
    }
    int Stat(const char*, VSIStatBufL*, int) override
    {
        // A stat answers that nothing exists, so a caller that looks before opening gets no
        // further.
        errno = ENOENT;
        return -1;
    }

private:
    std::unique_ptr<VSIFilesystemHandler> m_replaced;
};

}  // namespace

// Runs its work once, since a second run would wrap RegularFilesOnly in another of its kind.
// GDAL's drivers have to be registered by then: if the MEM driver is not found its open stays as
// it is, and no later call tries again.
void InstallGdalFileGuards()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler of local files is the one that no prefix names.
        VSIFileManager::InstallHandler("", new RegularFilesOnly(VSIFileManager::GetHandler("")));
        // GDAL reads its standard input under two prefixes, through one handler.
        auto* noStream = new NoStream(VSIFileManager::GetHandler("/vsistdin/"));
        for (const char* prefix : {"/vsistdin/", "/vsistdin?"})
            VSIFileManager::InstallHandler(prefix, noStream);
        // Memory datasets are still made (warping and the drivers' own work use them).
        if (GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM"))
            memory->pfnOpen = nullptr;
    });
}

// Tests the start of the name alone: "/vsizip/a.zip/b.tif" is virtual, "/data/vsi.tif" is not.
bool IsGdalVirtualPath(const std::string& name)
{
    return name.rfind("/vsi", 0) == 0;
}
