// What a copy written from a raster needs settled first, and what it takes over from its source
// afterwards: a NoData every band can hold, and the source dataset's statistics and histograms.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/raster.h"

// Settles the NoData of raster before a copy is written from it. A given noData (not VT_EMPTY)
// becomes the raster's NoData first. Then each band's NoData that the raster's pixel type cannot
// hold (outside its range, or not whole for an integer type) becomes the type's default NoData
// (GetNoDataValue): a copy writes its invalid pixels as NoData, and a value the file cannot hold
// would read back as a valid pixel. NaN stays (no NoData, for an integer band). S_OK when the
// NoData changed, S_FALSE when nothing needed settling; E_POINTER for a NULL raster;
// E_NOINTERFACE for a raster without IRasterProps; a failure of the raster's NoData calls.
TOVI_PLATFORM_API HRESULT FixNoData(IRaster* raster, VARIANT noData);

// Puts the statistics and histogram of each band of from that has statistics onto the band of to
// at the same index (IRasterBandEdit), as far as both have bands. S_OK when any band took them;
// S_FALSE when from has none; E_POINTER for a NULL dataset; E_NOINTERFACE for a band of to that
// cannot take them; else the first failing call's code.
TOVI_PLATFORM_API HRESULT CopyStatsHistogram(IRasterDataset* from, IRasterDataset* to);

// Puts the estimated statistics of from's bands (computed from a sample of the cells: a skip
// factor above 1), with their histograms, on the band of to at the same index when that band has
// no statistics yet and can take them (IRasterBandEdit). A copy computes exact statistics of its
// own when asked, but nobody asks for an estimate twice: without this the copy would have none.
// Bands that cannot take them are passed over. S_OK, also when nothing was copied or to is NULL;
// E_POINTER for a NULL from; else the failure of reading from's bands.
TOVI_PLATFORM_API HRESULT CopyEstimatedStatsHistograms(IRasterDataset* from, IRasterDataset* to);
