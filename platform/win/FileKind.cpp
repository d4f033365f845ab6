#include "platform/win/FileKind.h"

#include "platform/win/FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The kernel's own file systems, whose "regular" files are views of its state: one may wait for
// ever for what comes next (/proc/kmsg), another never end.
bool IsKernelFileSystem(int fd)
{
    constexpr unsigned long c_kernelFileSystems[] = {
        0x9fa0,      // proc
        0x62656572,  // sysfs
        0x64626720,  // debugfs
        0x74726163,  // tracefs
        0x73636673,  // securityfs
        0x27e0eb,    // cgroup
        0x63677270,  // cgroup2
        0xcafe4a11,  // bpf
        0x62656570,  // configfs
        0x6165676c,  // pstore
        0xde5e81e4,  // efivarfs
    };
    struct statfs fileSystem;
    if (::fstatfs(fd, &fileSystem) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fileSystem.f_type);
    return std::find(std::begin(c_kernelFileSystems), std::end(c_kernelFileSystems), type) !=
           std::end(c_kernelFileSystems);
}

}  // namespace

int OpenRegularFileForReading(const std::string& path)
{
    // O_NONBLOCK makes the open of a FIFO return at once; a regular file reads as ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode) || IsKernelFileSystem(fd)) {
        const int error = known ? EACCES : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool IsSpecialFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool IsPlainFile(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

HRESULT MakeFolderBelow(const wchar_t* root, const wchar_t* folder)
{
    namespace fs = std::filesystem;
    if (!root || !folder)
        return E_INVALIDARG;
    fs::path current = fs::path(WideToUtf8(root)).lexically_normal();
    if (!current.has_filename() && current != current.root_path())
        current = current.parent_path();
    const fs::path below = fs::path(WideToUtf8(folder)).lexically_normal().lexically_relative(current);
    if (below.empty() || *below.begin() == "..")
        return E_INVALIDARG;
    for (const fs::path& part : below) {
        if (part.empty() || part == ".")
            continue;
        current /= part;
        // mkdir makes nothing where a link stands; what stands there is looked at itself.
        if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)
            return HResultFromErrno(errno, STG_E_ACCESSDENIED);
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return STG_E_ACCESSDENIED;
    }
    return S_OK;
}
