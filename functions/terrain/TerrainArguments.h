// What the terrain and relief arguments classes share: the rows of their elevation raster and of
// their numbers (name, default, the values a setter accepts), and the scaling settings that the
// slope, hillshade and shaded-relief arguments all carry (ISlopeScalingArguments) with their
// accessors.
#pragma once

#include "interfaces/terrain.h"
#include "model/ArgumentTable.h"

#include <cmath>

namespace terrain {

// NaN is refused everywhere (by NotNegative too, for the z-factor and the pixel-size settings): it
// would turn every pixel of the output into NaN.
inline bool Compass(double value) { return value >= 0.0 && value <= 360.0; }
inline bool Elevation(double value) { return std::abs(value) <= 90.0; }

// The elevation of the slope and hillshade arguments; a JSON array reads as an array of rasters,
// and a JSON form without it is not read.
inline constexpr ArgumentRow c_dem{
    .name = L"DEM", .kind = ArgumentKind::Raster, .requiredInJSON = true, .arraysInJSON = true};
// Where their get_DEM looks when "DEM" holds nothing; neither resolved nor read from JSON.
inline constexpr ArgumentRow c_raster{
    .name = L"Raster", .kind = ArgumentKind::Raster, .resolves = false, .readFromJSON = false};

// A number whose getter hands on the base's read: its default with S_FALSE while none is stored.
constexpr ArgumentRow StoredNumber(LPCWSTR name, double defaultValue, bool (*accepts)(double))
{
    return {.name = name,
            .kind = ArgumentKind::Number,
            .defaultValue = defaultValue,
            .accepts = accepts,
            .defaultAnswersFalse = true};
}

inline constexpr ArgumentRow c_zFactor = StoredNumber(L"ZFactor", 1.0, NotNegative);
inline constexpr ArgumentRow c_azimuth = StoredNumber(L"Azimuth", 315.0, Compass);
inline constexpr ArgumentRow c_altitude = StoredNumber(L"Altitude", 45.0, Elevation);

inline constexpr ArgumentRow c_psPower = StoredNumber(L"PSPower", 0.664, NotNegative);
inline constexpr ArgumentRow c_psFactor = StoredNumber(L"PSZFactor", 0.024, NotNegative);
// The edge-effect flag's getter hands on the base's read as well; the scaling type's answers S_OK
// either way.
inline constexpr ArgumentRow c_removeEdgeEffect{
    .name = L"RemoveEdgeEffect", .kind = ArgumentKind::Flag, .defaultAnswersFalse = true};
inline constexpr ArgumentRow c_slopeType{
    .name = L"SlopeType", .kind = ArgumentKind::Integer, .defaultValue = toviSlopeDegree};
// (Rows list the scaling settings in this order, that of their JSON members: power, factor, edge
// effect, type.)

// A row whose member a JSON form may lack: the table reads the other members without it.
constexpr ArgumentRow OptionalInJSON(ArgumentRow row)
{
    row.requiredInJSON = false;
    return row;
}

// A row whose argument the class neither resolves nor lets the table read from JSON.
constexpr ArgumentRow Unresolved(ArgumentRow row)
{
    row.resolves = false;
    row.readFromJSON = false;
    return row;
}

}  // namespace terrain

// The table classes that answer ISlopeScalingArguments: its accessors over the scaling rows,
// which Derived's rows hold.
template <class Derived, class AnsweredList, class... Own>
class ScalingTableArguments : public TableArgumentsClass<Derived, AnsweredList, Own..., ISlopeScalingArguments> {
    using Table = TableArgumentsClass<Derived, AnsweredList, Own..., ISlopeScalingArguments>;

public:
    using Table::Table;

    TOVI_ARGUMENT_ACCESSORS_Number(terrain::c_psPower, PixelSizePower, double)
    TOVI_ARGUMENT_ACCESSORS_Number(terrain::c_psFactor, PixelSizeFactor, double)
    TOVI_ARGUMENT_ACCESSORS_Number(terrain::c_slopeType, ScalingType, toviSlopeType)
    TOVI_ARGUMENT_ACCESSORS_Flag(terrain::c_removeEdgeEffect, RemoveEdgeEffect, short)

protected:
    // The elevation: the object of "DEM", else that of the fallback row when "DEM" holds none.
    HRESULT GetElevation(IUnknown** dem)
    {
        const HRESULT hr = this->GetObject(terrain::c_dem, dem);
        return hr == S_OK || !dem ? hr : this->GetObject(terrain::c_raster, dem);
    }
};
