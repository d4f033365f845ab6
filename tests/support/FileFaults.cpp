/*
 * Makes file writes fail for lack of room and reads back what they left behind. Whether the tmpfs
 * mount succeeded decides how a FullDiskFolder fails: Fill uses up real space, or else arms an
 * injected commit failure. That failure, like the limit and signal action FileSizeLimit changes,
 * reaches beyond the object, so the destructors undo it.
 */
#include "tests/support/FileFaults.h"

#include "platform/win/FileReplacement.h"

#include <sys/mount.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

FullDiskFolder::FullDiskFolder(size_t bytes)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tovi-full-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    m_mounted = ::mount("tovi-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

FullDiskFolder::~FullDiskFolder()
{
    // Disarmed first, or a failure armed by Fill would reach later commits outside this folder.
    SetCommitFailureForTesting(S_OK);
    // A mount point cannot be removed while mounted, so this precedes remove_all; MNT_DETACH lets
    // it succeed even with files still open.
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::wstring FullDiskFolder::WideFile(const std::string& name) const
{
    const std::string file = File(name);
    return std::wstring(file.begin(), file.end());
}

void FullDiskFolder::Fill()
{
    if (!m_mounted) {
        SetCommitFailureForTesting(STG_E_MEDIUMFULL);
        return;
    }
    const int fd = ::open(File("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> chunk(1 << 16, 'f');
    // A failed or short write halves the size, from 65536 down to 1, so the last gaps are filled
    // too.
    for (size_t size = chunk.size(); size > 0; size /= 2)
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::close(fd);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    struct sigaction ignore {};
    // Ignored before the limit drops, as the signal's default action ends the process.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &m_savedAction);
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // Copying keeps the hard limit, so the destructor may raise the soft one again without
    // privilege.
    rlimit lowered = m_saved;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::sigaction(SIGXFSZ, &m_savedAction, nullptr);
}

std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes; a file that cannot be opened gives an empty
    // vector.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> LeftoverTemporaryFiles(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".partial") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}
