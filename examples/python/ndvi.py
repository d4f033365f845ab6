"""NDVI of a multiband raster as a raster function written in Python.

Bind it with the Python adapter function: PythonModule = the path of this file,
ClassName = "NDVI", "raster" = the input, and optionally "red" and "nir" (band indexes from 0).
"""
import numpy as np


class NDVI:
    def attributes(self):
        return {"name": "NDVI (numpy)", "description": "(NIR - Red) / (NIR + Red) on a float32 band."}

    def parameters(self):
        return [
            {"name": "raster", "dataType": "raster", "required": True},
            {"name": "red", "dataType": "numeric", "value": 0},
            {"name": "nir", "dataType": "numeric", "value": 1},
        ]

    def options(self, arguments):
        self.red = int(arguments.get("red", 0))
        self.nir = int(arguments.get("nir", 1))
        # This class sets the output mask itself.
        return {"maskUpdated": True}

    def update_raster_info(self, arguments, inputs, output):
        output["bandCount"] = 1
        output["pixelType"] = "float32"
        # NDVI lies in [-1, 1]: a NoData value inherited from the input would hide real values.
        output["noData"] = -2.0
        return output

    def update_pixels(self, top_left, inputs, output):
        block = inputs["raster"]
        # The bands come in the output's type unless the options leave that out: no copy then.
        red = block.bands[self.red].astype(np.float32, copy=False)
        nir = block.bands[self.nir].astype(np.float32, copy=False)
        total = nir + red
        mask = block.mask
        valid = mask[self.red] & mask[self.nir] & (total != 0)
        ndvi = np.divide(nir - red, total, out=np.zeros_like(total), where=valid)
        return {"pixels": ndvi[np.newaxis], "mask": valid[np.newaxis]}
