// Multidimensional files (netCDF, HDF5) as the platform's raster workspace reads them: a file
// opened whole reports its variables' attributes, and each variable opens as a raster of its own.
//
// A variable opens by the name "<file>:<variable>" (for example "/data/swath.nc:values" or
// "/data/swath.h5:swath/values"): the variable's full name in the file without its leading "/".
// It is a raster of one band on unit cells from (0, 0) up (a swath function places its pixels by
// location arrays): a two-dimensional variable with its last dimension across, a
// one-dimensional one as one row. The file opened whole (by its own name) is a dataset of no
// pixels that answers IGdalRasterDataset; the metadata of its domain c_metadataDomain holds, for
// every variable, items named "<variable>#<item>" with the items below.
#pragma once

#include "interfaces/values.h"
#include "platform/win/com.h"

namespace Multidimensional {

// Between the file and the variable in a variable's name.
inline constexpr wchar_t c_variableSeparator = L':';
// Between the variable and the item in a metadata item's name.
inline constexpr wchar_t c_itemSeparator = L'#';
inline constexpr const wchar_t* c_metadataDomain = L"MULTIDIMENSION";

// The variable's attributes of these names, where it has them (numbers, or texts as written);
// c_item_FillValue also holds a fill value the format gives without the attribute.
inline constexpr const wchar_t* c_item_ScaleFactor = L"scale_factor";
inline constexpr const wchar_t* c_item_AddOffset = L"add_offset";
inline constexpr const wchar_t* c_item_FillValue = L"_FillValue";
inline constexpr const wchar_t* c_item_MissingValue = L"missing_value";
// The names ("<file>:<variable>") of its location variables: those its "coordinates" attribute
// lists, else the indexing variables of its dimensions, else the file's variables of its shape; a
// location variable is known by its standard name, units or name ("longitude", "degrees_east",
// "lon"). Only variables with both locations and no axis of their own have these and the steps.
inline constexpr const wchar_t* c_item_LongitudeSubdataset = L"longitude_subdataset";
inline constexpr const wchar_t* c_item_LatitudeSubdataset = L"latitude_subdataset";
// Absolute longitude steps between neighbours along a row of the longitude variable (between
// consecutive values of a one-dimensional one), and latitude steps along a column; fill values
// and NaNs take no part.
inline constexpr const wchar_t* c_item_MinLongitudeSpacing = L"min_longitude_spacing";
inline constexpr const wchar_t* c_item_MaxLongitudeSpacing = L"max_longitude_spacing";
inline constexpr const wchar_t* c_item_AverageLongitudeSpacing = L"average_longitude_spacing";
inline constexpr const wchar_t* c_item_MinLatitudeSpacing = L"min_latitude_spacing";
inline constexpr const wchar_t* c_item_MaxLatitudeSpacing = L"max_latitude_spacing";
inline constexpr const wchar_t* c_item_AverageLatitudeSpacing = L"average_latitude_spacing";

}  // namespace Multidimensional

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
