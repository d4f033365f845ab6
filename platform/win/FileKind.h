// Names from others are read only when they name regular files: an open(2) of a FIFO waits for a
// writer that may never come, and a device may never end. Every reader of a file whose name came
// from a persisted form, an argument or a catalog goes through one of these first.
#pragma once

#include "platform/win/winbase.h"

#include <string>

// Opens path for reading without waiting on what it names: a descriptor of a regular file (links
// followed), else -1 with errno (EACCES for a FIFO, socket, device or folder).
TOVI_PLATFORM_API int OpenRegularFileForReading(const std::string& path);

// Whether path names something on disk that is neither a regular file nor a folder (links
// followed): a FIFO, a socket or a device. A name that names nothing there (a missing file, a
// name of GDAL's own) is none.
TOVI_PLATFORM_API bool IsSpecialFile(const std::string& path);
