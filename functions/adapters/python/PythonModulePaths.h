// The script module's path of a Python adapter function's arguments: absolute for loading and
// listing it, relative (to the raster-functions home, behind the home marker, or to the
// arguments' base path) for the XML and JSON forms, and the refusal of untrusted modules.
#pragma once

#include "interfaces/python.h"

// S_OK with the absolute path; S_FALSE with an empty text when the arguments hold no module;
// E_POINTER, E_INVALIDARG for the pointers. With checkUntrusted and the arguments'
// "BlockUntrustedModules" true, a path that is not home-relative, or that resolves outside the
// home folder (after "..", symbolic links and whole path components are taken into account),
// fails with 0x8004304D chained with the path. With checkUntrusted, a host that names its trusted
// folders (TOVI_PYTHON_TRUSTED_FOLDERS) refuses the same way every module outside them, whatever
// the arguments say: a stored document could otherwise run any script on the host's disk.
HRESULT GetAbsoluteModulePath(IPythonAdapterFunctionArguments* arguments, bool checkUntrusted, BSTR* path);
// The home marker and the path below the home folder for a module there; else the path relative
// to the arguments' base path (unchanged when it lies outside it or there is none).
HRESULT GetRelativeModulePath(IPythonAdapterFunctionArguments* arguments, BSTR* path);
// Whether the arguments refuse modules not named relative to the home folder.
bool BlocksUntrustedModules(IPythonAdapterFunctionArguments* arguments);
