// The kinds of what names name, where names come from others. They are read only when they name
// regular files: an open(2) of a FIFO waits for a writer that may never come, and a device may
// never end; every reader of a file whose name came from a persisted form, an argument or a
// catalog goes through one of the first two first. And a copy never follows a link planted where
// it reads or writes: the last two.
#pragma once

#include "platform/win/winbase.h"

#include <string>

// Opens path for reading without waiting on what it names: a descriptor of a regular file (links
// followed), else -1 with errno (EACCES for a FIFO, socket, device or folder, and for a file of
// the kernel's own file systems, such as /proc and /sys).
TOVI_PLATFORM_API int OpenRegularFileForReading(const std::string& path);

// Whether path names something on disk that is neither a regular file nor a folder (links
// followed): a FIFO, a socket or a device. A name that names nothing there (a missing file, a
// name of GDAL's own) is none.
TOVI_PLATFORM_API bool IsSpecialFile(const std::string& path);

// Whether path names a regular file itself, not through a link.
TOVI_PLATFORM_API bool IsPlainFile(const std::string& path);

// Makes folder, and every folder between root and it, as a folder of its own below root: none on
// the way may be a link (or anything else but a folder), so that what is written there stays
// below root; root is taken as it is. E_INVALIDARG for a folder that is not below root,
// STG_E_ACCESSDENIED for a link or file on the way, the failure of a folder's making.
TOVI_PLATFORM_API HRESULT MakeFolderBelow(const wchar_t* root, const wchar_t* folder);
