// Files written for a user reach their name whole or not at all. The content goes to a temporary
// file beside the target (same folder, so the final step is a rename within one file system); it
// is flushed to the disk and renamed over the target only when every write, the flush and the
// close succeeded. Until then the target is untouched, and a replacement that is given up removes
// its temporary file. A rename replaces a symbolic link standing at the target's name: nothing is
// ever written through one.
#pragma once

#include "platform/win/winbase.h"

#include <string>

// What a commit does when the target exists already.
enum class ExistingTarget { Replace, Keep };

// An HRESULT for errno (full disk and file-size limit: STG_E_MEDIUMFULL; missing file:
// STG_E_FILENOTFOUND; ...), otherwise when errno says nothing more specific.
TOVI_PLATFORM_API HRESULT HResultFromErrno(int error, HRESULT otherwise);

// Flushes the file at temporary (written by whoever wrote it: this class, GDAL, ...) to the disk
// and renames it to target. The file keeps the permissions of the file it replaces. With Keep an
// existing target (or anything at its name) fails with STG_E_FILEALREADYEXISTS. On failure the
// temporary file is left to the caller.
TOVI_PLATFORM_API HRESULT CommitWrittenFile(const std::string& temporary, const std::string& target,
                                            ExistingTarget existing);

// A name beside target that no reader takes for it, unique to this process and call.
TOVI_PLATFORM_API std::string TemporaryNameBeside(const std::string& target);

// Whether a file may be written at target: STG_E_ACCESSDENIED for a folder, or for a file the
// caller could not write in place; S_OK else (also for a missing target).
TOVI_PLATFORM_API HRESULT CheckReplaceable(const std::string& target);

class TOVI_PLATFORM_API FileReplacement {
public:
    explicit FileReplacement(std::string target);
    // Removes the temporary file unless it was committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary file, open for reading and writing. Fails as CheckReplaceable does,
    // and with the folder's failure (STG_E_PATHNOTFOUND for a missing folder).
    HRESULT Create();
    int Descriptor() const { return m_descriptor; }
    const std::string& TemporaryPath() const { return m_temporary; }

    HRESULT WriteAt(unsigned long long offset, const void* data, size_t count);
    HRESULT Resize(unsigned long long size);
    // Closes the temporary file and commits it (CommitWrittenFile). Once only.
    HRESULT Commit(ExistingTarget existing = ExistingTarget::Replace);
    // Gives the replacement up: the temporary file goes, the target stays as it was.
    void Discard();

private:
    std::string m_target;
    std::string m_temporary;
    int m_descriptor = -1;
    bool m_pending = false;  // a temporary file exists that is not committed
};

// Makes every following commit of the calling thread fail with failure after its flush, as a full
// disk would at the last moment (S_OK: commits succeed again). For tests where no small file
// system can be mounted.
TOVI_PLATFORM_API void SetCommitFailureForTesting(HRESULT failure);
