// What a read imposes on a raster, and what resetting the raster to its defaults takes back: the
// frame (extent, size, spatial reference), pixel type, NoData, resampling method and pixel filter.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/geometry.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

#include <gtest/gtest.h>

#include <ostream>

// A snapshot holds plain values and no interface pointers, so one taken earlier keeps its values
// while the raster it came from is changed or reset.
struct RasterSettings {
    WKSEnvelope extent{};
    LONG width = 0;
    LONG height = 0;
    LONG spatialReference = 0;  // EPSG code, 0 for none
    rstPixelType pixelType = PT_UNKNOWN;
    VARTYPE noDataType = VT_EMPTY;
    // Stays 0.0 for every other type, so two snapshots whose NoData is of the same type other than
    // VT_R8 compare equal whatever the value.
    double noData = 0.0;  // when noDataType is VT_R8
    rstResamplingTypes method = RSP_NearestNeighbor;
    bool filtered = false;

    bool operator==(const RasterSettings& other) const
    {
        const WKSEnvelope &a = extent, &b = other.extent;
        // Doubles are compared exactly, without a tolerance. A NaN in noData makes a snapshot
        // unequal even to itself.
        return a.XMin == b.XMin && a.YMin == b.YMin && a.XMax == b.XMax && a.YMax == b.YMax && width == other.width &&
               height == other.height && spatialReference == other.spatialReference && pixelType == other.pixelType &&
               noDataType == other.noDataType && noData == other.noData && method == other.method &&
               filtered == other.filtered;
    }
};

// GoogleTest finds this operator by argument lookup and prints both sides with it when a
// comparison fails, so it has to stay in the namespace of RasterSettings.
inline std::ostream& operator<<(std::ostream& out, const RasterSettings& s)
{
    return out << "(" << s.extent.XMin << ", " << s.extent.YMin << ", " << s.extent.XMax << ", " << s.extent.YMax
               << ") " << s.width << " x " << s.height << " EPSG " << s.spatialReference << " type " << s.pixelType
               << " NoData vt " << s.noDataType << " " << s.noData << " method " << s.method
               << (s.filtered ? " filtered" : "");
}

// Reads through three interfaces of the same object: IRasterProps, IRaster and IPixelOperation.
// Only the extent call has its result checked, and with EXPECT, because ASSERT needs a function
// that returns void.
inline RasterSettings SettingsOf(IRaster* raster)
{
    RasterSettings settings;
    auto props = QueryTo<IRasterProps>(raster);
    ComPtr<IEnvelope> extent;
    EXPECT_EQ(S_OK, props->get_Extent(extent.Put()));
    // Without an envelope the extent stays all zero.
    if (extent)
        extent->QueryCoords(&settings.extent.XMin, &settings.extent.YMin, &settings.extent.XMax, &settings.extent.YMax);
    props->get_Width(&settings.width);
    props->get_Height(&settings.height);
    ComPtr<ISpatialReference> reference;
    props->get_SpatialReference(reference.Put());
    if (reference)
        reference->get_FactoryCode(&settings.spatialReference);
    props->get_PixelType(&settings.pixelType);
    VARIANT noData;
    // Gives the variant a defined VT_EMPTY first, so that reading vt and clearing it below are
    // valid even if the getter writes nothing.
    VariantInit(&noData);
    props->get_NoDataValue(&noData);
    settings.noDataType = noData.vt;
    // The variant is a union: dblVal means something only while vt is VT_R8.
    settings.noData = noData.vt == VT_R8 ? noData.dblVal : 0.0;
    // Has to follow the two reads above, because clearing sets vt back to VT_EMPTY.
    VariantClear(&noData);
    raster->get_ResampleMethod(&settings.method);
    ComPtr<IPixelFilter> filter;
    QueryTo<IPixelOperation>(raster)->get_PixelFilter(filter.Put());
    // Only the presence of a filter is recorded, so swapping one filter for another does not show
    // in a comparison.
    settings.filtered = static_cast<bool>(filter);
    return settings;
}

// Changes every setting as a read on another grid would: a frame of 3 x 2 cells over (0, 0) ..
// (30, 20) in WGS 84, 32-bit floats, NoData 5, bilinear resampling and a pixel filter.
inline void ImposeOtherSettings(IRaster* raster)
{
    // A failed ASSERT below returns from this function only. The calling test runs on with a
    // partly changed raster unless it checks for a fatal failure itself.
    auto props = QueryTo<IRasterProps>(raster);
    ComPtr<ISpatialReferenceFactory2> factory;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ISpatialReferenceFactory2, factory.PutVoid()));
    ComPtr<ISpatialReference> wgs84;
    ASSERT_EQ(S_OK, factory->CreateSpatialReference(4326, wgs84.Put()));
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Envelope, nullptr, CLSCTX_INPROC_SERVER, IID_IEnvelope, extent.PutVoid()));
    // With 3 columns and 2 rows the cells are square: 30 / 3 = 10 and 20 / 2 = 10.
    extent->PutCoords(0.0, 0.0, 30.0, 20.0);
    ASSERT_EQ(S_OK, props->put_SpatialReference(wgs84.Get()));
    ASSERT_EQ(S_OK, props->put_Extent(extent.Get()));
    ASSERT_EQ(S_OK, props->put_Width(3));
    ASSERT_EQ(S_OK, props->put_Height(2));
    ASSERT_EQ(S_OK, props->put_PixelType(PT_FLOAT));
    VARIANT noData;
    // Setting vt and dblVal fills the variant completely, and a VT_R8 owns no memory, so it needs
    // no clearing afterwards.
    noData.vt = VT_R8;
    noData.dblVal = 5.0;
    ASSERT_EQ(S_OK, props->put_NoDataValue(noData));
    ASSERT_EQ(S_OK, raster->put_ResampleMethod(RSP_BilinearInterpolation));
    ComPtr<IPixelFilter> filter;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_ClipFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IPixelFilter, filter.PutVoid()));
    ASSERT_EQ(S_OK, QueryTo<IPixelOperation>(raster)->putref_PixelFilter(filter.Get()));
}
