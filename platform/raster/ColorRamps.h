// The platform's colours and colour ramps: an RGB colour, algorithmic ramps (straight lines in
// RGB or in HSV from a first to a last colour, both included), random ramps drawn from a seeded
// generator, the style gallery of built-in named ramps, and the resampler of packed 32-bit colour
// pixels.
//
// Stream forms (after the value objects' int16 version 1): a colour is int32 RGB, byte
// transparency, byte null flag; a ramp is its name and int32 size, then an algorithmic ramp's
// first and last colours (as a colour) and int32 algorithm, a random ramp's int32 seed. The
// colours a ramp made are not kept: CreateRamp makes them again. XML forms hold the same fields.
#pragma once

#include "interfaces/colour.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <string>
#include <vector>

// A colour as a value: RGB (red in the low byte), transparency (255 opaque) and null flag.
struct ColorValue {
    LONG rgb = 0;
    BYTE transparency = 255;
    bool isNull = false;

    // As a colormap colour: the transparency in the top byte, 0 for a null colour.
    LONG ColormapColor() const;
    void Save(IStream* stream) const;
    static ColorValue Load(IStream* stream);
};

class RgbColor final : public PlatformObject<RgbColor, IColor, PersistValue<RgbColor>, XmlValue<RgbColor>> {
public:
    RgbColor() = default;
    explicit RgbColor(const ColorValue& value) : m_value(value) {}
    const CLSID& ClassId() const { return CLSID_RgbColor; }
    static LPCWSTR XmlType() { return L"RgbColor"; }

    HRESULT get_RGB(LONG* rgb) override;
    HRESULT put_RGB(LONG rgb) override;
    HRESULT get_Transparency(BYTE* transparency) override;
    HRESULT put_Transparency(BYTE transparency) override;
    HRESULT get_NullColor(VARIANT_BOOL* isNull) override;
    HRESULT put_NullColor(VARIANT_BOOL isNull) override;

    void SaveData(IStream* stream, BOOL) { m_value.Save(stream); }
    void LoadData(IStream* stream) { m_value = ColorValue::Load(stream); }
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    ColorValue m_value;
};

// The colour of a COM colour (E_POINTER for NULL).
ColorValue ColorValueOf(IColor* color);
// A new colour object holding value.
HRESULT NewColor(const ColorValue& value, IColor** color);

// What every ramp shares: its name, its size and the colours its last CreateRamp made.
template <class Interface>
class ColorRampBase : public Interface {
public:
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(LPCWSTR name) override;
    HRESULT get_Size(LONG* size) override;
    HRESULT put_Size(LONG size) override;
    HRESULT get_Color(LONG index, IColor** color) override;

protected:
    // The name and size of a stream, and taking them (which drops the colours made).
    struct Base {
        std::wstring name;
        LONG size = 0;
    };
    void SaveBase(IStream* stream) const;
    static Base LoadBase(IStream* stream);
    void Adopt(Base base);
    void WriteBase(IXMLSerializeData* data) const;
    void ReadBase(IXMLSerializeData* data);

    std::wstring m_name;
    LONG m_size = 0;
    std::vector<ColorValue> m_colors;
};

template <class I>
struct IidOf<ColorRampBase<I>> {
    static constexpr const IID& value = IidOf<I>::value;
};

class AlgorithmicColorRamp final
    : public PlatformObject<AlgorithmicColorRamp, ColorRampBase<IAlgorithmicColorRamp>,
                            PersistValue<AlgorithmicColorRamp>, XmlValue<AlgorithmicColorRamp>> {
public:
    const CLSID& ClassId() const { return CLSID_AlgorithmicColorRamp; }
    static LPCWSTR XmlType() { return L"AlgorithmicColorRamp"; }

    HRESULT CreateRamp(VARIANT_BOOL* ok) override;
    HRESULT get_FromColor(IColor** color) override { return NewColor(m_from, color); }
    HRESULT put_FromColor(IColor* color) override;
    HRESULT get_ToColor(IColor** color) override { return NewColor(m_to, color); }
    HRESULT put_ToColor(IColor* color) override;
    HRESULT get_Algorithm(toviColorRampAlgorithm* algorithm) override;
    HRESULT put_Algorithm(toviColorRampAlgorithm algorithm) override;

    void SaveData(IStream* stream, BOOL);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    ColorValue m_from;
    ColorValue m_to;
    bool m_hasFrom = false;
    bool m_hasTo = false;
    toviColorRampAlgorithm m_algorithm = toviLinearRGBAlgorithm;
};

class RandomColorRamp final
    : public PlatformObject<RandomColorRamp, ColorRampBase<IRandomColorRamp>, PersistValue<RandomColorRamp>,
                            XmlValue<RandomColorRamp>> {
public:
    const CLSID& ClassId() const { return CLSID_RandomColorRamp; }
    static LPCWSTR XmlType() { return L"RandomColorRamp"; }

    HRESULT CreateRamp(VARIANT_BOOL* ok) override;
    HRESULT get_Seed(LONG* seed) override;
    HRESULT put_Seed(LONG seed) override;

    void SaveData(IStream* stream, BOOL);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    LONG m_seed = 0;
};

// The built-in gallery: the class "Color Ramps" holds algorithmic ramps of 256 colours, found by
// their names in any letter case by walking the items.
class StyleGallery final : public PlatformObject<StyleGallery, IStyleGallery> {
public:
    // The class name of the gallery's colour ramps.
    static constexpr const wchar_t* c_colorRamps = L"Color Ramps";

    HRESULT get_Items(LPCWSTR className, LPCWSTR styleSet, LPCWSTR category, IEnumStyleGalleryItem** items) override;
};

// The server's gallery holds the same ramps.
using ServerStyleGallery = StyleGallery;

// Bilinear resampling byte by byte of packed colour pixels; nearest for every other method.
class RGB32PixelResampler final : public PlatformObject<RGB32PixelResampler, IRGB32PixelResampler> {
public:
    HRESULT Resample(const void* pixels, LONG width, LONG height, rstPixelType type, double x, double y, LONG method,
                     double* value) override;
};
