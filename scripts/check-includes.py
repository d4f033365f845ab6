#!/usr/bin/env python3
"""Keeps the source folders layered: a file includes headers of its own folder and of the folders
its folder builds on (BUILDS_ON, followed down), never of a folder above it. Prints every other
include as file:line with its edge and exits 1; needs nothing built.

    scripts/check-includes.py [source root]
"""
import os
import re
import sys

# Each folder and the folders it builds on, bottom up. "functions/*" is every function group on its
# own (the groups do not include one another unless named here); "*" is any folder.
BUILDS_ON = {
    # Windows API and COM (types, BSTR, VARIANT, HRESULTs, core interfaces): the bottom layer.
    "platform/win": [],
    "interfaces": ["platform/win"],
    # The application framework, its xml/ and json/ folders with it.
    "platform/framework": ["interfaces"],
    "platform/geometry": ["platform/framework"],
    "platform/raster": ["platform/geometry"],
    "platform/gdb": ["platform/raster"],
    "platform/python": ["platform/raster"],
    "platform/tools": ["platform/gdb"],
    "runtime": ["platform/gdb"],
    "model": ["runtime"],
    "dataset": ["model"],
    "calculator": ["model"],
    "functions/*": ["model"],
    "functions/enhance": ["model", "functions/pansharpen"],  # haze removal on the Gram-Schmidt blocks
    "functions/geometry": ["model", "functions/pansharpen"],  # downsampling on the Gram-Schmidt blocks
    "functions/sensor": ["model", "functions/geometry"],  # the swath function is an interpolation
    "functions/surface": ["model", "functions/terrain", "functions/colour"],  # terrain cells, colormaps
    # Clients: the platform and the interfaces alone.
    "examples": ["platform/gdb"],
    "tests/support": ["platform/gdb"],
    "tests/inproc_server": ["platform/gdb"],
    # The platform's tests build without the library.
    "tests/platform": ["platform/gdb", "platform/python", "tests/support", "tests/inproc_server"],
    "tests": ["*"],
    "bench": ["*"],
}

# Includes that go against the layers on purpose: the file, the folders or headers it may include
# besides, and why.
ALLOWED_INCLUDES = [
    ("runtime/ComponentClasses.h", ("model", "dataset", "functions", "calculator"),
     "the component table names every class the server serves"),
    ("platform/win/ClassRegistry.cpp", ("interfaces/python.h",),
     "the class registry loads the Python host's module when the host's CLSID is first asked for"),
    ("platform/geometry/GeodataXformChain.cpp", ("platform/raster/PixelBlockPlanes.h",),
     "the sensor model reads its DEM's heights through the raster core's checked plane view"),
    ("tests/support/ClientObjects.h", ("runtime/ServerEntryPoints.h",),
     "the library's test programs make objects by ProgID: the server they link in registers itself"),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".c", ".def", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def folder_of(path):
    """The BUILDS_ON folder a file belongs to (its longest entry), or None."""
    parts = path.split("/")
    best = None
    for key in BUILDS_ON:
        key_parts = key.split("/")
        if key_parts[-1] == "*":
            if len(parts) > len(key_parts) and parts[: len(key_parts) - 1] == key_parts[:-1]:
                candidate = "/".join(parts[: len(key_parts)])
            else:
                continue
        elif parts[: len(key_parts)] == key_parts and len(parts) > len(key_parts):
            candidate = key
        else:
            continue
        if best is None or len(candidate.split("/")) > len(best.split("/")):
            best = candidate
    return best


def builds_on(folder):
    if folder in BUILDS_ON:
        return BUILDS_ON[folder]
    wildcard = folder.rsplit("/", 1)[0] + "/*"
    return BUILDS_ON.get(wildcard, [])


def below(folder):
    """Every folder that folder builds on, directly or through others."""
    seen, pending = set(), list(builds_on(folder))
    while pending:
        lower = pending.pop()
        if lower not in seen:
            seen.add(lower)
            pending.extend(builds_on(lower))
    return seen


def allowed_include(path, target):
    return any(source == path and any(target == name or target.startswith(name + "/") for name in names)
               for source, names, _ in ALLOWED_INCLUDES)


def source_files(root):
    for directory, folders, files in os.walk(root):
        # Hidden folders and build trees (wherever one was configured) hold no sources.
        folders[:] = sorted(f for f in folders if not f.startswith(".")
                            and not os.path.exists(os.path.join(directory, f, "CMakeCache.txt"))
                            and not (directory == root and f == "build"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def resolve(root, path, match):
    """The included file as a path from root, or None for a header from outside the tree."""
    quoted, bracketed = match.groups()
    if bracketed:
        return bracketed if os.path.isfile(os.path.join(root, bracketed)) else None
    beside = os.path.normpath(os.path.join(os.path.dirname(path), quoted)).replace(os.sep, "/")
    for candidate in (quoted, beside):
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return quoted if folder_of(quoted) else None


def edge_faults(root, path):
    folder = folder_of(path)
    if folder is None:
        yield f"{path}: no layer in scripts/check-includes.py holds this folder"
        return
    lower = below(folder)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            target = resolve(root, path, match) if match else None
            if target is None:
                continue
            target_folder = folder_of(target)
            if target_folder == folder or target_folder in lower or "*" in lower:
                continue
            if allowed_include(path, target):
                continue
            yield f"{path}:{number}: includes {target}: {folder} -> {target_folder} is not an allowed edge"


def table_faults():
    for folder in BUILDS_ON:
        if folder in below(folder):
            yield f"scripts/check-includes.py: {folder} builds on itself through the table"


def main():
    default_root = os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default_root)
    faults = list(table_faults())
    count = 0
    for path in source_files(root):
        count += 1
        faults.extend(edge_faults(root, path))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-includes: {len(faults)} fault(s) against the layers "
              "(scripts/check-includes.py lists the allowed edges)")
        return 1
    print(f"check-includes: the includes of {count} files follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
