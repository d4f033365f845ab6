// Names of the key properties of rasters and mosaic datasets, their well-known values, and the
// keys of the script adapter's descriptions; band-name and sensor-name texts and the middle
// wavelengths (nanometres) of the red and near-infrared bands.
#pragma once

namespace RasterDB {

// ---- Key-property names ----------------------------------------------------------------------
inline constexpr const wchar_t* c_name_AcquisitionDate = L"AcquisitionDate";
// These constants are pointers to wide text, so compare them by their characters; == would compare
// addresses. The key property store ignores case, so a new name must differ from the others by
// more than its capitals.
inline constexpr const wchar_t* c_name_BandName = L"BandName";
inline constexpr const wchar_t* c_name_BandProperties = L"BandProperties";
inline constexpr const wchar_t* c_name_BlockUntrustedModules = L"BlockUntrustedModules";
inline constexpr const wchar_t* c_name_CloudCover = L"CloudCover";
inline constexpr const wchar_t* c_name_DataType = L"DataType";
inline constexpr const wchar_t* c_name_DatasetTag = L"DatasetTag";
inline constexpr const wchar_t* c_name_Footprint = L"Footprint";
// HighCellSize and LowCellSize are keys of their own beside MaxCellSize and MinCellSize: a value
// stored under one pair is not found under the other.
inline constexpr const wchar_t* c_name_HighCellSize = L"HighCellSize";
inline constexpr const wchar_t* c_name_LowCellSize = L"LowCellSize";
inline constexpr const wchar_t* c_name_MaxCellSize = L"MaxCellSize";
inline constexpr const wchar_t* c_name_Memoization = L"Memoization";
inline constexpr const wchar_t* c_name_MinCellSize = L"MinCellSize";
inline constexpr const wchar_t* c_name_OffNadir = L"OffNadir";
inline constexpr const wchar_t* c_name_ParentRasterType = L"ParentRasterType";
inline constexpr const wchar_t* c_name_ParentTemplate = L"ParentTemplate";
// Gain and bias are the usual terms of a linear calibration, gain * pixel + bias: with a gain of
// 0.5 and a bias of -1, a pixel of 10 gives 4. Radiance and reflectance have separate pairs, which
// must not be mixed.
inline constexpr const wchar_t* c_name_RadianceBias = L"RadianceBias";
inline constexpr const wchar_t* c_name_RadianceGain = L"RadianceGain";
inline constexpr const wchar_t* c_name_ReflectanceBias = L"ReflectanceBias";
inline constexpr const wchar_t* c_name_ReflectanceGain = L"ReflectanceGain";
inline constexpr const wchar_t* c_name_Segmented = L"Segmented";
inline constexpr const wchar_t* c_name_SensorAzimuth = L"SensorAzimuth";
inline constexpr const wchar_t* c_name_SensorElevation = L"SensorElevation";
inline constexpr const wchar_t* c_name_SensorName = L"SensorName";
// In the standard conversion of radiance to reflectance, the solar irradiance is the divisor,
// together with the sine of the sun's elevation, and the sun distance enters squared.
inline constexpr const wchar_t* c_name_SolarIrradiance = L"SolarIrradiance";
inline constexpr const wchar_t* c_name_SourceBandIndex = L"SourceBandIndex";
inline constexpr const wchar_t* c_name_SunDistance = L"SunDistance";
inline constexpr const wchar_t* c_name_SunElevation = L"SunElevation";
// K1 and K2 are the usual constants for turning thermal radiance L into a temperature, K2 / ln(K1
// / L + 1), so one is of no use without the other. The underscore is part of the text.
inline constexpr const wchar_t* c_name_ThermalConstant_K1 = L"ThermalConstant_K1";
inline constexpr const wchar_t* c_name_ThermalConstant_K2 = L"ThermalConstant_K2";
inline constexpr const wchar_t* c_name_Unit = L"Unit";
inline constexpr const wchar_t* c_name_WavelengthMax = L"WavelengthMax";
inline constexpr const wchar_t* c_name_WavelengthMin = L"WavelengthMin";

// ---- Key-property values ---------------------------------------------------------------------
inline constexpr const wchar_t* c_value_Processed = L"Processed";
inline constexpr const wchar_t* c_value_Thematic = L"Thematic";
// The vector values carry a hyphen where the identifiers need an underscore, so the text cannot be
// derived from the constant's name.
inline constexpr const wchar_t* c_value_Vector_Direction = L"Vector-Direction";
inline constexpr const wchar_t* c_value_Vector_MagDir = L"Vector-MagDir";
inline constexpr const wchar_t* c_value_Vector_Magnitude = L"Vector-Magnitude";
// Compare this value whole: a test for the prefix Vector-U would accept Vector-UV as well.
inline constexpr const wchar_t* c_value_Vector_U = L"Vector-U";
inline constexpr const wchar_t* c_value_Vector_UV = L"Vector-UV";
inline constexpr const wchar_t* c_value_Vector_V = L"Vector-V";

// ---- Band names, sensor names, wavelengths ---------------------------------------------------
inline constexpr const wchar_t* c_band_Blue = L"Blue";
inline constexpr const wchar_t* c_band_Green = L"Green";
inline constexpr const wchar_t* c_band_Red = L"Red";
inline constexpr const wchar_t* c_band_NearInfrared = L"NearInfrared";
// Unlike the vector values, the band texts keep the underscore before the number.
inline constexpr const wchar_t* c_band_ShortWaveInfrared_1 = L"ShortWaveInfrared_1";
inline constexpr const wchar_t* c_band_ShortWaveInfrared_2 = L"ShortWaveInfrared_2";
// PseudoBlue contains Blue, and the green and red names follow suit, so a search for part of a
// band name would confuse the two groups.
inline constexpr const wchar_t* c_band_PseudoBlue = L"PseudoBlue";
inline constexpr const wchar_t* c_band_PseudoGreen = L"PseudoGreen";
inline constexpr const wchar_t* c_band_PseudoRed = L"PseudoRed";

// The hyphen belongs to the sensor's text; the same name written with a space does not match.
inline constexpr const wchar_t* c_SensorName_Landsat_8 = L"Landsat-8";
inline constexpr const wchar_t* c_SensorName_WorldView_2 = L"WorldView-2";

// In nanometres: 655 is 0.655 micrometres, so a wavelength range given in micrometres must be
// multiplied by 1000 before it is compared with this.
inline constexpr double c_WavelengthMid_Red = 655.0;
// The identifier says only Infrared, but 860 nm is near infrared; the shortwave infrared bands
// have no middle wavelength here.
inline constexpr double c_WavelengthMid_Infrared = 860.0;

// ---- The script adapter's descriptions ---------------------------------------------------------
// Attributes of the script's class.
inline constexpr const wchar_t* c_name_PAF_Name = L"name";
// The script's texts begin with a small letter, unlike the key properties above.
inline constexpr const wchar_t* c_name_PAF_Description = L"description";
// Keys of a parameter description.
inline constexpr const wchar_t* c_name_PAF_Parameter_Name = L"name";
// Differs from the key property DataType only in its first letter, so a lookup that ignores case
// cannot tell the two apart.
inline constexpr const wchar_t* c_name_PAF_Parameter_DataType = L"dataType";
inline constexpr const wchar_t* c_name_PAF_Parameter_Value = L"value";
inline constexpr const wchar_t* c_name_PAF_Parameter_Required = L"required";
inline constexpr const wchar_t* c_name_PAF_Parameter_PreloadPixels = L"preloadPixels";
// Parameter data types.
inline constexpr const wchar_t* c_value_PAF_Parameter_DataType_String = L"string";
// One word serves whole and fractional numbers; the list has no separate type for either.
inline constexpr const wchar_t* c_value_PAF_Parameter_DataType_Numeric = L"numeric";
inline constexpr const wchar_t* c_value_PAF_Parameter_DataType_Boolean = L"boolean";
inline constexpr const wchar_t* c_value_PAF_Parameter_DataType_Raster = L"raster";
// The plural is a type of its own. It begins with the singular, so both must be compared as whole
// words.
inline constexpr const wchar_t* c_value_PAF_Parameter_DataType_Rasters = L"rasters";
// Options of the script.
inline constexpr const wchar_t* c_name_PAF_InheritProperties = L"inheritProperties";
inline constexpr const wchar_t* c_name_PAF_InvalidateProperties = L"invalidateProperties";
inline constexpr const wchar_t* c_name_PAF_Resampling = L"resampling";
inline constexpr const wchar_t* c_name_PAF_ExtractBands = L"extractBands";
inline constexpr const wchar_t* c_name_PAF_KeyMetadata = L"keyMetadata";
inline constexpr const wchar_t* c_name_PAF_CompositeRasters = L"compositeRasters";
inline constexpr const wchar_t* c_name_PAF_Padding = L"padding";
inline constexpr const wchar_t* c_name_PAF_SamplingFactor = L"samplingFactor";
// The output description a script gives back.
inline constexpr const wchar_t* c_name_PAF_RasterInfo_PixelType = L"pixelType";
inline constexpr const wchar_t* c_name_PAF_RasterInfo_NoData = L"noData";
inline constexpr const wchar_t* c_name_PAF_RasterInfo_Width = L"width";
inline constexpr const wchar_t* c_name_PAF_RasterInfo_Height = L"height";
inline constexpr const wchar_t* c_name_PAF_RasterInfo_SpatialReference = L"spatialReference";
// An extent and a size in pixels together fix the cell size: an extent 1000 units wide over 500
// columns gives cells of 2 units, so changing one without the other changes the resolution.
inline constexpr const wchar_t* c_name_PAF_RasterInfo_Extent = L"extent";
// A module path that starts with this marker (in any letter case) lies under the folder of the
// raster functions.
inline constexpr const wchar_t* c_value_PAF_HomePrefix = L"$home/";

}  // namespace RasterDB

namespace MosaicDB {

// Differs from the script's key "name" only in case; the namespace keeps the two uses apart.
inline constexpr const wchar_t* c_name_NameField = L"Name";
inline constexpr const wchar_t* c_name_RasterField = L"Raster";
inline constexpr const wchar_t* c_property_MD_MinimumPixelContribution = L"MinimumPixelContribution";

}  // namespace MosaicDB
