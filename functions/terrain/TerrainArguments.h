// What the terrain arguments classes share: their numbers as rows (name, default, the values a
// setter accepts), the elevation argument, the JSON members that pass through the setters, and
// the scaling settings that the slope and hillshade arguments both carry (ISlopeScalingArguments).
#pragma once

#include "interfaces/terrain.h"
#include "model/FunctionKit.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"

#include <cmath>

namespace terrain {

// A number argument: its name, the value the getter answers while none is stored, and whether
// a setter accepts a value (a refused value answers E_INVALIDARG and leaves the stored one).
struct NumberArgument {
    LPCWSTR name;
    double defaultValue;
    bool (*accepts)(double);
};

// NaN is refused everywhere: it would turn every pixel of the output into NaN.
inline bool NotNegative(double value) { return value >= 0.0; }
inline bool Compass(double value) { return value >= 0.0 && value <= 360.0; }
inline bool Elevation(double value) { return std::abs(value) <= 90.0; }

inline constexpr NumberArgument c_zFactor{L"ZFactor", 1.0, NotNegative};
inline constexpr NumberArgument c_pixelSizeFactor{L"PSZFactor", 0.024, NotNegative};
inline constexpr NumberArgument c_pixelSizePower{L"PSPower", 0.664, NotNegative};
inline constexpr NumberArgument c_azimuth{L"Azimuth", 315.0, Compass};
inline constexpr NumberArgument c_altitude{L"Altitude", 45.0, Elevation};

inline constexpr const wchar_t* c_DEM = L"DEM";
inline constexpr const wchar_t* c_Raster = L"Raster";
inline constexpr const wchar_t* c_SlopeType = L"SlopeType";
inline constexpr const wchar_t* c_RemoveEdgeEffect = L"RemoveEdgeEffect";

}  // namespace terrain

// The arguments-class kit of the terrain functions.
template <class Derived, class AnsweredList, class... Own>
class TerrainArgumentsClass : public ArgumentsClass<Derived, AnsweredList, Own...> {
public:
    using ArgumentsClass<Derived, AnsweredList, Own...>::ArgumentsClass;

protected:
    // The number stored under the argument; E_INVALIDARG and the default for a value its setter
    // refuses (stored through PutValue, or read from a stream), so that Bind never works with it.
    HRESULT GetNumber(const terrain::NumberArgument& argument, double* value)
    {
        if (!value)
            return E_POINTER;
        BasicFunctionArguments::GetValue(argument.name, value, argument.defaultValue);
        if (argument.accepts(*value))
            return S_OK;
        *value = argument.defaultValue;
        return E_INVALIDARG;
    }

    HRESULT PutNumber(const terrain::NumberArgument& argument, double value)
    {
        if (!argument.accepts(value))
            return E_INVALIDARG;
        return this->PutValue(argument.name, Variant(value));
    }

    HRESULT GetLong(LPCWSTR name, LONG defaultValue, LONG* value)
    {
        if (!value)
            return E_POINTER;
        BasicFunctionArguments::GetValue(name, value, defaultValue);
        return S_OK;
    }

    // The object of name; with fallback, the object of it when name holds none.
    HRESULT GetObject(LPCWSTR name, IUnknown** value, LPCWSTR fallback = nullptr)
    {
        if (!value)
            return E_POINTER;
        const HRESULT hr = BasicFunctionArguments::GetValue<IUnknown>(name, value);
        return hr == S_OK || !fallback ? hr : BasicFunctionArguments::GetValue<IUnknown>(fallback, value);
    }

    // The member name of json read as T by get (IJSONObject::GetDouble, GetLong, GetBoolean),
    // given to put when present (a value put refuses is dropped).
    template <class T, class Put>
    static void ReadJson(IJSONObject* json, LPCWSTR name, HRESULT (IJSONObject::*get)(LPCWSTR, T*, VARIANT_BOOL*),
                         Put&& put)
    {
        T value{};
        VARIANT_BOOL found = VARIANT_FALSE;
        if (SUCCEEDED((json->*get)(name, &value, &found)) && found)
            put(value);
    }
};

// The arguments classes that carry the scaling settings (slope and hillshade).
template <class Derived, class AnsweredList, class... Own>
class ScalingArgumentsClass : public TerrainArgumentsClass<Derived, AnsweredList, Own..., ISlopeScalingArguments> {
    using Kit = TerrainArgumentsClass<Derived, AnsweredList, Own..., ISlopeScalingArguments>;

public:
    using Kit::Kit;

    HRESULT get_PixelSizePower(double* power) override { return this->GetNumber(terrain::c_pixelSizePower, power); }
    HRESULT put_PixelSizePower(double power) override { return this->PutNumber(terrain::c_pixelSizePower, power); }
    HRESULT get_PixelSizeFactor(double* factor) override
    {
        return this->GetNumber(terrain::c_pixelSizeFactor, factor);
    }
    HRESULT put_PixelSizeFactor(double factor) override
    {
        return this->PutNumber(terrain::c_pixelSizeFactor, factor);
    }
    HRESULT get_ScalingType(toviSlopeType* type) override
    {
        LONG value = toviSlopeDegree;
        const HRESULT hr = this->GetLong(terrain::c_SlopeType, toviSlopeDegree, type ? &value : nullptr);
        if (type)
            *type = static_cast<toviSlopeType>(value);
        return hr;
    }
    HRESULT put_ScalingType(toviSlopeType type) override
    {
        return this->PutValue(terrain::c_SlopeType, Variant(static_cast<LONG>(type), VT_I4));
    }
    HRESULT get_RemoveEdgeEffect(short* remove) override
    {
        if (!remove)
            return E_POINTER;
        BasicFunctionArguments::GetValue(terrain::c_RemoveEdgeEffect, remove, short{0});
        return S_OK;
    }
    HRESULT put_RemoveEdgeEffect(short remove) override
    {
        return this->PutValue(terrain::c_RemoveEdgeEffect, Variant(remove != 0));
    }

protected:
    // FromJSON of these classes: the elevation argument (its failure answered at once), then
    // readOwn(json) for the class's own members, then the scaling members, each through its setter.
    template <class ReadOwn>
    HRESULT ReadJsonWithScaling(IJSONObject* json, IRasterFunctionTemplateMapper* mapper, ReadOwn&& readOwn,
                                LPCWSTR elevation = terrain::c_DEM)
    {
        if (!json)
            return E_INVALIDARG;
        return GuardedCall([&] {
            const HRESULT hr = this->UpdateRasterValue(elevation, json, mapper, 1, 0, 1);
            if (hr != S_OK)
                return hr;
            readOwn(json);
            ReadJsonScaling(json);
            return S_OK;
        });
    }

    // Resolves the scaling arguments that are variables.
    void ResolveScaling(IRow* row, IPropertySet* properties)
    {
        ResolveAndUpdate_ValueTypeDouble(this, terrain::c_pixelSizeFactor.name, row, properties);
        ResolveAndUpdate_ValueTypeDouble(this, terrain::c_pixelSizePower.name, row, properties);
        ResolveAndUpdate_ValueTypeLong(this, terrain::c_SlopeType, row, properties);
        ResolveAndUpdate_ValueTypeBoolean(this, terrain::c_RemoveEdgeEffect, row, properties);
    }

private:
    void ReadJsonScaling(IJSONObject* json)
    {
        this->ReadJson(json, terrain::c_pixelSizePower.name, &IJSONObject::GetDouble,
                       [&](double v) { put_PixelSizePower(v); });
        this->ReadJson(json, terrain::c_pixelSizeFactor.name, &IJSONObject::GetDouble,
                       [&](double v) { put_PixelSizeFactor(v); });
        this->ReadJson(json, terrain::c_RemoveEdgeEffect, &IJSONObject::GetBoolean,
                       [&](VARIANT_BOOL v) { put_RemoveEdgeEffect(v ? 1 : 0); });
        this->ReadJson(json, terrain::c_SlopeType, &IJSONObject::GetLong,
                       [&](LONG v) { put_ScalingType(static_cast<toviSlopeType>(v)); });
    }

};
