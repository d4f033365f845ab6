// The dataset paths of a function chain: where a copy puts a file, which dataset paths a chain
// refers to, and the rewriting of those paths in one step.
//
// A chain is walked from its root through function raster datasets and their names (their
// arguments), templates, arguments objects, arrays, property sets and variables. Its dataset
// paths are the complete names of the other raster datasets it holds and the paths of the names
// of such datasets.
#pragma once

#include "interfaces/values.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/win/oleauto.h"

struct IName;

// Kinds of path QueryDatasetPaths collects.
inline constexpr LONG c_datasetPathKindDatasets = 8;
// The cache paths of cache datasets (kind mask 17). The platform keeps no cache datasets, so
// the kind collects nothing.
inline constexpr LONG c_datasetPathKindCaches = 17;

// Appends the dataset paths of root's chain to paths, each once, in the order met. Kinds other
// than c_datasetPathKindDatasets add nothing. E_INVALIDARG for NULL paths.
TOVI_PLATFORM_API HRESULT QueryDatasetPaths(IUnknown* root, IStringArray* paths, LONG kinds);

namespace RasterUtil {

// The folder below target that receives the file (or folder) at path: target followed by path's
// folder without drive and leading separators, so that files of different folders stay apart.
// E_INVALIDARG for a NULL or empty argument, and for a path whose folder climbs out ("..").
TOVI_PLATFORM_API HRESULT GetNewPath(LPCWSTR target, LPCWSTR path, BSTR* newPath);

// The path of the dataset a complete name names: the file of a subdataset name, which GDAL writes
// "<DRIVER>:...:<file>[:...]" with the file quoted, or unquoted as an absolute path holding no
// ':'; any other complete name is the path itself (NULL reads as empty). The format is taken for
// the callers' sake: the subdataset names of every format carry their file alike.
TOVI_PLATFORM_API String ExtractDatasetName(LPCWSTR format, LPCWSTR completeName);

// The complete name of the dataset a name names, for messages: a dataset name's workspace path
// joined with its own name, else the name's string. A NULL name gives an empty one.
TOVI_PLATFORM_API String GetCompleteName(IName* name);

// Whether the dataset at path is copied whole as a folder, so that a copy maps the folder
// holding it rather than the path. The platform's dataset copy writes a dataset's pixels into one
// file of the same name (with the side files its format keeps beside it), and no dataset stored
// as a folder opens, so no path is.
TOVI_PLATFORM_API bool CanCopyRasterDataset(const FileSystemPath& path);

// Replaces, in root's chain, every dataset path that equals oldPaths[i] or lies below it (a
// folder), ignoring letter case, by the same path under newPaths[i]: a dataset or dataset name
// found there is replaced by the name of the dataset at the new path, and every function raster
// dataset whose chain changed binds again. The first pair that applies wins. S_OK when anything
// was replaced, S_FALSE when nothing was; E_INVALIDARG for NULL arrays or arrays of different
// lengths; the failure of a replacement or a binding. A catalog item (IItemPaths2) replaces its
// own paths. The second object and the two flags are
// taken for the callers' sake: there are no cache paths to treat apart.
TOVI_PLATFORM_API HRESULT ReplaceDatasetPaths(IUnknown* root, IUnknown* second, IStringArray* oldPaths,
                                              IStringArray* newPaths, VARIANT_BOOL replaceCaches, VARIANT_BOOL flag);

// path moved as ReplaceDatasetPaths moves a dataset path: under newPaths[i] when it equals
// oldPaths[i] or lies below it (a folder), ignoring letter case, by the first pair that applies.
// S_OK with the moved path, S_FALSE with path itself when no pair applies (a NULL path reads as
// an empty one); E_POINTER for a NULL newPath, E_INVALIDARG for NULL arrays or arrays of
// different lengths. The flags are taken for the callers' sake: no kind of path is treated apart.
TOVI_PLATFORM_API HRESULT ReplacePath(IStringArray* oldPaths, IStringArray* newPaths, LPCWSTR path, BSTR* newPath,
                                      LONG flags);

}  // namespace RasterUtil

// The text under which a path may be shown to whoever reads a dataset's metadata. This platform
// has no secure-path rewriting: the path comes back as given (NULL reads as empty).
TOVI_PLATFORM_API String GetSecurePath(LPCWSTR path);
