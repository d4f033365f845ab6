"""GDAL's side of the pansharpening comparison: a pansharpened VRT (weighted Brovey, 0.25 for each
band, bilinear resampling of the multispectral bands, one thread) translated to a tiled GeoTIFF.

    pansharpen_gdal.py <ms.tif> <pan.tif> <out.tif>
"""
import sys

from osgeo import gdal

ms, pan, out = sys.argv[1:4]
bands = "".join(f'<SpectralBand dstBand="{b}"><SourceFilename>{ms}</SourceFilename><SourceBand>{b}</SourceBand>'
                f"</SpectralBand>" for b in range(1, 5))
vrt = f"""<VRTDataset subClass="VRTPansharpenedDataset">
  <PansharpeningOptions>
    <Algorithm>WeightedBrovey</Algorithm>
    <AlgorithmOptions><Weights>0.25,0.25,0.25,0.25</Weights></AlgorithmOptions>
    <Resampling>Bilinear</Resampling>
    <NumThreads>1</NumThreads>
    <PanchroBand><SourceFilename>{pan}</SourceFilename><SourceBand>1</SourceBand></PanchroBand>
    {bands}
  </PansharpeningOptions>
</VRTDataset>"""
gdal.UseExceptions()
source = gdal.Open(vrt)
gdal.Translate(out, source, creationOptions=["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"])
