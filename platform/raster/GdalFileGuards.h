// What GDAL opens by itself for a raster named by others: the file, its side files (".aux.xml",
// world files, overviews), the sources a VRT names and the files behind GDAL's virtual paths. None
// of it passes the platform's own checks, so GDAL's file system is guarded where every such open
// passes:
// - a local file is read only when it is a regular file of data: a FIFO, socket or device, or a
//   file of the kernel's (/proc, /sys), would make the reader wait for ever or read without end.
//   The kind is checked on the descriptor that is then read, so a name swapped in between makes
//   no difference;
// - GDAL's standard input stream is never read: it is the host's, not a file of a chain;
// - the memory driver opens no dataset by name: its names carry an address to read from.
#pragma once

#include <string>

// Installs the guards, once per process (EnsureGdal calls it).
void InstallGdalFileGuards();

// Whether name is one of GDAL's virtual paths ("/vsizip/...", "/vsisubfile/...", ...): a name of
// the raster workspace is a file on disk, never a stream of another process or a part of another
// file.
bool IsGdalVirtualPath(const std::string& name);
