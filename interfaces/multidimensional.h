// Multidimensional files (netCDF, HDF5) as the platform's raster workspace reads them: a file
// opened whole reports its variables' attributes, and each variable opens as a raster of its own
// (see platform/raster/MultidimensionalReader.h for the names).
#pragma once

#include "interfaces/com.h"
#include "interfaces/values.h"

TOVI_DECLARE_IID(IGdalRasterDataset, "E19FCF5F-A325-43EC-AEA5-2FA6DB4E8AA7")
TOVI_DECLARE_IID(IGDALConfigOptionHelper, "5D122EEE-0B95-4F67-8D32-A3390BCE77E9")
TOVI_DECLARE_CLSID(GDALConfigOptionHelper, "6E328D00-BB5A-440F-A29D-E300B11B722A")

// A dataset read through GDAL. GetMetadata answers a new property set of the domain's items
// (S_FALSE and an empty set for a domain the dataset does not know); E_POINTER for NULL.
struct IGdalRasterDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetMetadata(LPCWSTR domain, IPropertySet** metadata) = 0;
};

// Reader options for the opens the holder makes: while the helper lives, every dataset the
// platform opens on the creating thread is opened with its options in force; they are set for
// that open only and never reach other threads. E_INVALIDARG for a NULL or empty name; a NULL
// value removes the option.
struct IGDALConfigOptionHelper : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT SetConfigOption(LPCWSTR name, LPCWSTR value) = 0;
};
