// Pixel blocks as numpy arrays over the blocks' own planes: no pixel is copied on the way in, and
// an array keeps its block alive for as long as the script holds it.
#pragma once

#include "platform/python/PythonInterpreter.h"

#include "interfaces/raster.h"

namespace python {

// Imports numpy's C interface (once, under the GIL, while the interpreter starts).
bool ImportNumpy();

// The numpy type name of a pixel type ("uint8" for the 1-, 2- and 4-bit types), NULL for the
// types numpy cannot view (complex integers).
const char* NumpyTypeName(rstPixelType pixelType);
// The pixel type of a numpy type name; PT_UNKNOWN for a name that is none.
rstPixelType PixelTypeOfNumpyName(const char* name);

// An input block for the script: the protocol's Block with read-only band views and packed masks.
// NULL with a Python exception pending, or for a pixel type numpy cannot view.
PyObject* InputBlock(IPixelBlock* block);

// The output block's writable planes and packed masks (lists of arrays) and its description
// {"shape": (bands, rows, cols), "dtype": numpy type}. False with a Python exception pending.
bool OutputBlock(IPixelBlock* block, Ref* planes, Ref* masks, Ref* description);

}  // namespace python
