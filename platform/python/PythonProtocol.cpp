// The Python side of the host: loading script modules by path (one module per file and process,
// reloaded when the file changes), calling the methods of a script class, and checking what
// they give back. Every message of a broken protocol names the method and the script.
#include "platform/python/PythonProtocol.h"

// Holds a Python module as text, which the interpreter's start compiles and runs once; the host
// then reaches it through ProtocolModule. load_class turns a path and a class name into an
// instance, and a Script wraps that instance. Later host calls go through a Script method, which
// calls the script's own method and checks the answer before handing it on. The C++ side relies on
// those checks, for instance when it reads parameters as a list without testing it. Loaded modules
// are shared by the whole process in _modules.
const char* const c_pythonProtocolSource = R"PY(
import importlib.machinery
import importlib.util
import itertools
import os
import sys
from stat import S_ISREG
import threading

import numpy as np


class ProtocolError(Exception):
    """A script class that does not keep to the raster-function protocol."""


_modules = {}
_modules_lock = threading.Lock()
# Each load gets a name of its own, so that no script shadows a module or another script.
_module_numbers = itertools.count()


def _load_module(path):
    name = "_tovi_rf_%d" % next(_module_numbers)
    suffix = os.path.splitext(path)[1].lower()
    if suffix == ".pyd":
        loader = importlib.machinery.ExtensionFileLoader(name, path)
    elif suffix == ".pyc":
        loader = importlib.machinery.SourcelessFileLoader(name, path)
    else:
        loader = importlib.machinery.SourceFileLoader(name, path)
    found = importlib.util.spec_from_file_location(name, path, loader=loader)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def load_class(path, class_name):
    """(instance, fresh): fresh is False when the module was loaded before and is unchanged."""
    stat = os.stat(path)
    # Opening a FIFO would wait for a writer, and a device may never end.
    if not S_ISREG(stat.st_mode):
        raise ProtocolError("script %s is no regular file" % path)
    stamp = (stat.st_mtime_ns, stat.st_size)
    with _modules_lock:
        known = _modules.get(path)
        fresh = known is None or known[0] != stamp
        if fresh:
            module = _load_module(path)
            _modules[path] = (stamp, module)
        else:
            module = known[1]
    cls = getattr(module, class_name, None)
    if cls is None or not isinstance(cls, type):
        raise ProtocolError("script %s defines no class %s" % (path, class_name))
    return cls(), fresh


class Script:
    """One instance of a script class, called through the protocol's methods."""

    def __init__(self, path, instance):
        self.path = path
        self.instance = instance

    def _method(self, name, required=False):
        method = getattr(self.instance, name, None)
        if method is None and required:
            raise ProtocolError("%s of script %s is missing" % (name, self.path))
        return method

    def _fail(self, name, text):
        raise ProtocolError("%s of script %s %s" % (name, self.path, text))

    def _dict(self, name, value, allow_none=True):
        if value is None and allow_none:
            return None
        if not isinstance(value, dict):
            self._fail(name, "returned %s, not a dict" % type(value).__name__)
        for key in value:
            if not isinstance(key, str):
                self._fail(name, "returned a dict whose key %r is no text" % (key,))
        return value

    def attributes(self):
        method = self._method("attributes")
        return self._dict("attributes", method() if method else None)

    def parameters(self):
        value = self._method("parameters", required=True)()
        if not isinstance(value, (list, tuple)):
            self._fail("parameters", "returned %s, not a list" % type(value).__name__)
        return [self._dict("parameters", item, allow_none=False) for item in value]

    def options(self, arguments):
        method = self._method("options")
        return self._dict("options", method(arguments) if method else None)

    def update_raster_info(self, arguments, inputs, output):
        method = self._method("update_raster_info")
        if method is None:
            return output
        value = self._dict("update_raster_info", method(arguments, inputs, dict(output)), allow_none=False)
        if "pixelType" in value:
            try:
                value["pixelType"] = np.dtype(value["pixelType"]).name
            except TypeError:
                self._fail("update_raster_info", "returned pixelType %r, which is no numpy type" % (value["pixelType"],))
        return value

    _read_keys = {"pixelType", "noData", "width", "height", "extent", "spatialReference"}

    def select_inputs(self, top_left, shape):
        """None for all inputs, a list of names, or a dict of names to None or to the raster
        information their read takes (pixelType as a numpy type name)."""
        method = self._method("select_inputs")
        if method is None:
            return None
        value = method(top_left, shape)
        if value is None:
            return None
        if isinstance(value, dict):
            return {name: self._read_info(name, info) for name, info in self._dict("select_inputs", value).items()}
        if isinstance(value, str) or not all(isinstance(name, str) for name in value):
            self._fail("select_inputs", "returned %r, not a list of input names" % (value,))
        return list(value)

    def _read_info(self, name, info):
        if info is None:
            return None
        info = dict(self._dict("select_inputs", info, allow_none=False))
        unknown = set(info) - self._read_keys
        if unknown:
            self._fail("select_inputs", "gave input %s the keys %s; known are %s"
                       % (name, sorted(unknown), sorted(self._read_keys)))
        for key in ("width", "height"):
            if key in info and (isinstance(info[key], bool) or not isinstance(info[key], int)):
                self._fail("select_inputs", "gave input %s a %s of %r, not an integer" % (name, key, info[key]))
        if "extent" in info:
            try:
                info["extent"] = tuple(float(corner) for corner in info["extent"])
            except (TypeError, ValueError):
                info["extent"] = ()
            if len(info["extent"]) != 4:
                self._fail("select_inputs", "gave input %s an extent that is not (xmin, ymin, xmax, ymax)" % name)
        if "spatialReference" in info and not isinstance(info["spatialReference"], (int, str)):
            self._fail("select_inputs", "gave input %s a spatialReference that is neither an EPSG code nor WKT" % name)
        if "pixelType" in info:
            try:
                info["pixelType"] = np.dtype(info["pixelType"]).name
            except TypeError:
                self._fail("select_inputs", "gave input %s pixelType %r, which is no numpy type" % (name, info["pixelType"]))
        return info

    def update_pixels(self, top_left, inputs, output, planes, masks):
        """Writes the script's pixels into the planes; False when the script asked for none."""
        value = self._method("update_pixels", required=True)(top_left, inputs, output)
        if value is None:
            return False
        value = self._dict("update_pixels", value, allow_none=False)
        if "pixels" not in value:
            self._fail("update_pixels", "returned no 'pixels'")
        shape = output["shape"]
        pixels = np.asarray(value["pixels"])
        if pixels.shape != shape:
            self._fail("update_pixels", "returned pixels of shape %s; the block is %s" % (pixels.shape, shape))
        for band, plane in enumerate(planes):
            try:
                np.copyto(plane, pixels[band], casting="same_kind")
            except TypeError:
                self._fail("update_pixels", "returned pixels of type %s; the block holds %s"
                           % (pixels.dtype, plane.dtype))
        if value.get("mask") is not None:
            mask = np.asarray(value["mask"])
            if mask.shape != shape or mask.dtype != np.bool_:
                self._fail("update_pixels", "returned a mask of shape %s and type %s; a bool array of shape %s is needed"
                           % (mask.shape, mask.dtype, shape))
            for band, packed in enumerate(masks):
                packed[:] = np.packbits(mask[band], axis=None)
        return True

    def update_key_metadata(self, names, band, properties):
        method = self._method("update_key_metadata")
        if method is None:
            return properties
        return self._dict("update_key_metadata", method(names, band, dict(properties)), allow_none=False)


class Block:
    """An input block: bands are read-only views of the block's own planes; mask is unpacked
    only when asked for."""

    def __init__(self, bands, packed_masks):
        self.bands = tuple(bands)
        self._packed = packed_masks
        self._mask = None

    @property
    def shape(self):
        return (len(self.bands),) + self.bands[0].shape

    @property
    def pixels(self):
        return np.stack(self.bands)

    @property
    def mask(self):
        if self._mask is None:
            # One unpacking of every band's bits, whose 0/1 bytes are read as bools in place.
            rows, cols = self.bands[0].shape
            bits = np.unpackbits(np.stack(self._packed), axis=1, count=rows * cols)
            self._mask = bits.reshape(len(self._packed), rows, cols).view(np.bool_)
        return self._mask


def format_exception(error):
    import traceback
    return "".join(traceback.format_exception(type(error), error, error.__traceback__))
)PY";
