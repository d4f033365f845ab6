// Writes that fail part-way, for the tests of every writer of user files: a full disk and a
// file-size limit.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

// A scratch folder on a file system the test fills up: a small tmpfs mounted for it where the
// process may mount one (as root), else a plain temporary folder whose commits fail as a full
// disk's would once it is "filled" (SetCommitFailureForTesting).
class FullDiskFolder {
public:
    explicit FullDiskFolder(size_t bytes = 4 << 20);
    ~FullDiskFolder();
    FullDiskFolder(const FullDiskFolder&) = delete;
    FullDiskFolder& operator=(const FullDiskFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::wstring WideFile(const std::string& name) const;
    bool Mounted() const { return m_mounted; }
    // Leaves no byte free (or arms the injected failure).
    void Fill();

private:
    std::string m_path;
    bool m_mounted = false;
};

// The process's file-size limit lowered to bytes while the object lives, with SIGXFSZ ignored,
// so that a write past the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    struct sigaction m_savedAction {};
};

std::vector<char> FileBytes(const std::string& path);
// The names in folder that a writer left behind under a temporary name.
std::vector<std::string> LeftoverTemporaryFiles(const std::string& folder);
