"""The Python adapter's side of the python case: a raster function that hands its input's pixels
back as they are, a view of the input block's own plane (the adapter keeps the input's mask)."""


class PassThrough:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True}]

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["raster"].bands[0][None]}
