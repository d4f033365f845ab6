/*
 * Holds colours as packed 24-bit values with transparency and a null flag, and computes lists of
 * them as ramps, either between two end colours or from a seeded generator. A ramp is first
 * configured or loaded, then CreateRamp fills the colour list that get_Color reads; loading
 * empties that list, so CreateRamp must run again. The gallery enumerates a fixed table and builds
 * a configured ramp object on request. Separately, the resampler reads one packed 32-bit pixel
 * value at a fractional position.
 */
#include "platform/raster/ColorRamps.h"

#include "platform/framework/BString.h"
#include "platform/framework/String.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <random>

namespace {

constexpr LONG c_galleryRampSize = 256;

// The built-in ramps of the style gallery: name, first and last colour (0xBBGGRR), algorithm.
struct GalleryRamp {
    const wchar_t* name;
    LONG from;
    LONG to;
    toviColorRampAlgorithm algorithm;
};

// Items are enumerated in this order. The HSV entries take the shorter way round the hue circle:
// green (120 degrees) to red (0) passes yellow at 60.
constexpr GalleryRamp c_galleryRamps[] = {
    {L"Black to White", 0x000000, 0xFFFFFF, toviLinearRGBAlgorithm},
    {L"Blue to Red", 0xFF0000, 0x0000FF, toviHSVAlgorithm},
    {L"Green to Red", 0x00A000, 0x0000FF, toviHSVAlgorithm},
    {L"Yellow to Dark Red", 0x00FFFF, 0x000080, toviLinearRGBAlgorithm},
    {L"Green to Brown", 0x00C030, 0x204080, toviLinearRGBAlgorithm},
};

BYTE Part(LONG rgb, int shift) { return static_cast<BYTE>(rgb >> shift & 0xFF); }

// Clamping before rounding keeps each part within its own byte, so a small overshoot in the
// arithmetic can't spill into the next colour. Red goes to the low byte: (255, 0, 0) gives
// 0x0000FF.
LONG Rgb(double red, double green, double blue)
{
    const auto part = [](double v) { return static_cast<LONG>(std::lround(std::clamp(v, 0.0, 255.0))); };
    return part(red) | part(green) << 8 | part(blue) << 16;
}

// Hue in degrees (0 .. 360), saturation and value (0 .. 1) of an RGB colour, and back.
struct Hsv {
    double hue = 0, saturation = 0, value = 0;
};

// The largest part picks the 120-degree sector and the difference of the other two places the hue
// within it. 0x00A000 has green largest and the others equal, so h is 2 and the hue 120, with
// saturation 1 and value 160/255. Greys have no hue and keep 0; black also skips the division by
// max.
Hsv HsvOf(LONG rgb)
{
    const double r = Part(rgb, 0) / 255.0, g = Part(rgb, 8) / 255.0, b = Part(rgb, 16) / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
    Hsv hsv{0.0, max > 0 ? delta / max : 0.0, max};
    if (delta > 0) {
        double h = max == r ? (g - b) / delta : max == g ? 2.0 + (b - r) / delta : 4.0 + (r - g) / delta;
        // With red largest and blue above green, h is negative; adding 360 first brings -60 to 300
        // instead of leaving fmod a negative hue.
        hsv.hue = std::fmod(h * 60.0 + 360.0, 360.0);
    }
    return hsv;
}

// Splits the circle into six sectors of 60 degrees: c is the strongest part, x the one rising or
// falling within the sector, and m the amount added to all three to reach the value. Hue 60 with
// saturation and value 1 gives h = 1, c = 1, x = 1, hence yellow, 0x00FFFF. The hue must not be
// negative, since the switch sends such a sector to the wrong case.
LONG RgbOf(const Hsv& hsv)
{
    const double h = std::fmod(hsv.hue, 360.0) / 60.0, c = hsv.value * hsv.saturation;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = hsv.value - c;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    return Rgb((r + m) * 255, (g + m) * 255, (b + m) * 255);
}

// The colour at t (0 .. 1) of the line from a to b.
LONG Between(LONG a, LONG b, double t, toviColorRampAlgorithm algorithm)
{
    if (algorithm == toviHSVAlgorithm) {
        const Hsv from = HsvOf(a), to = HsvOf(b);
        // The turn is brought into -180 .. 180 so that the ramp takes the shorter arc. Blue (240)
        // to red (0) gives -240, which becomes +120; halfway the hue is 300, magenta. A turn of
        // exactly 180 keeps its sign.
        double turn = to.hue - from.hue;
        if (turn > 180)
            turn -= 360;
        else if (turn < -180)
            turn += 360;
        return RgbOf({std::fmod(from.hue + turn * t + 360.0, 360.0),
                      from.saturation + (to.saturation - from.saturation) * t, from.value + (to.value - from.value) * t});
    }
    // Each part is blended by itself. Halfway from black to white gives 127.5, which rounds to
    // 128, so the colour is 0x808080.
    const auto along = [&](int shift) { return Part(a, shift) + (Part(b, shift) - Part(a, shift)) * t; };
    return Rgb(along(0), along(8), along(16));
}

// The ramp is configured but holds no colours yet: whoever receives it calls CreateRamp before
// get_Color.
ComPtr<IAlgorithmicColorRamp> GalleryRampObject(const GalleryRamp& entry)
{
    ComPtr<IAlgorithmicColorRamp> ramp;
    ThrowIfFailed(AlgorithmicColorRamp::CreateInstance(IID_IAlgorithmicColorRamp, ramp.PutVoid()));
    ComPtr<IColor> from, to;
    ThrowIfFailed(NewColor(ColorValue{entry.from}, from.Put()));
    ThrowIfFailed(NewColor(ColorValue{entry.to}, to.Put()));
    ThrowIfFailed(ramp->put_Name(entry.name));
    ThrowIfFailed(ramp->put_Size(c_galleryRampSize));
    ThrowIfFailed(ramp->put_FromColor(from.Get()));
    ThrowIfFailed(ramp->put_ToColor(to.Get()));
    ThrowIfFailed(ramp->put_Algorithm(entry.algorithm));
    return ramp;
}

class GalleryItem final : public PlatformObject<GalleryItem, IStyleGalleryItem> {
public:
    explicit GalleryItem(const GalleryRamp& entry) : m_entry(entry) {}

    HRESULT get_Name(BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = SysAllocString(m_entry.name);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_Item(IUnknown** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        // Each call builds a new ramp, so changes made to one never reach the table or another
        // caller's ramp.
        return GuardedCall([&] {
            *item = GalleryRampObject(m_entry).Detach();
            return S_OK;
        });
    }

private:
    // A reference is enough because the table entries live as long as the module.
    const GalleryRamp& m_entry;
};

class GalleryItems final : public PlatformObject<GalleryItems, IEnumStyleGalleryItem> {
public:
    HRESULT Next(IStyleGalleryItem** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        // The end is reported as S_FALSE with a NULL item, and stays so until Reset.
        if (m_next >= std::size(c_galleryRamps))
            return S_FALSE;
        return GalleryItem::CreateInstance(IID_IStyleGalleryItem, reinterpret_cast<void**>(item),
                                           c_galleryRamps[m_next++]);
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }

private:
    size_t m_next = 0;
};

}  // namespace

// ---- colours ------------------------------------------------------------------------------------

LONG ColorValue::ColormapColor() const
{
    // A null colour packs to 0, while opaque black packs to 0xFF000000. The shift is done unsigned
    // because a transparency of 128 or more reaches the sign bit of a LONG.
    return isNull ? 0 : static_cast<LONG>((static_cast<ULONG>(rgb) & 0xFFFFFFu) | static_cast<ULONG>(transparency) << 24);
}

// Load reads these three values back in the same order and types; change both together, or streams
// already saved no longer load.
void ColorValue::Save(IStream* stream) const
{
    persist::Write(stream, rgb);
    persist::Write(stream, transparency);
    persist::Write(stream, static_cast<BYTE>(isNull));
}

ColorValue ColorValue::Load(IStream* stream)
{
    ColorValue value;
    value.rgb = persist::Read<LONG>(stream) & 0xFFFFFF;
    value.transparency = persist::Read<BYTE>(stream);
    value.isNull = persist::Read<BYTE>(stream) != 0;
    return value;
}

HRESULT RgbColor::get_RGB(LONG* rgb) { return rgb ? (*rgb = m_value.rgb, S_OK) : E_POINTER; }

HRESULT RgbColor::put_RGB(LONG rgb)
{
    // The top byte is dropped because ColormapColor uses it for the transparency.
    m_value.rgb = rgb & 0xFFFFFF;
    return S_OK;
}

HRESULT RgbColor::get_Transparency(BYTE* transparency)
{
    return transparency ? (*transparency = m_value.transparency, S_OK) : E_POINTER;
}

HRESULT RgbColor::put_Transparency(BYTE transparency)
{
    m_value.transparency = transparency;
    return S_OK;
}

HRESULT RgbColor::get_NullColor(VARIANT_BOOL* isNull)
{
    return isNull ? (*isNull = m_value.isNull ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
}

HRESULT RgbColor::put_NullColor(VARIANT_BOOL isNull)
{
    m_value.isNull = isNull != VARIANT_FALSE;
    return S_OK;
}

void RgbColor::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"RGB", m_value.rgb);
    xml_value::Write(data, L"Transparency", static_cast<LONG>(m_value.transparency));
    xml_value::Write(data, L"NullColor", static_cast<LONG>(m_value.isNull));
}

void RgbColor::ReadXml(IXMLSerializeData* data)
{
    // These values stand for elements the data does not supply: an opaque black that is not null.
    LONG rgb = 0, transparency = 255, isNull = 0;
    xml_value::Read(data, L"RGB", &rgb);
    xml_value::Read(data, L"Transparency", &transparency);
    xml_value::Read(data, L"NullColor", &isNull);
    m_value = ColorValue{rgb & 0xFFFFFF, static_cast<BYTE>(transparency), isNull != 0};
}

// Throws the HRESULT instead of returning it, so callers run it inside GuardedCall.
ColorValue ColorValueOf(IColor* color)
{
    if (!color)
        throw E_POINTER;
    ColorValue value;
    VARIANT_BOOL isNull = VARIANT_FALSE;
    ThrowIfFailed(color->get_RGB(&value.rgb));
    ThrowIfFailed(color->get_Transparency(&value.transparency));
    ThrowIfFailed(color->get_NullColor(&isNull));
    value.isNull = isNull != VARIANT_FALSE;
    return value;
}

HRESULT NewColor(const ColorValue& value, IColor** color)
{
    if (!color)
        return E_POINTER;
    return RgbColor::CreateInstance(IID_IColor, reinterpret_cast<void**>(color), value);
}

// ---- ramps --------------------------------------------------------------------------------------

template <class Interface>
HRESULT ColorRampBase<Interface>::get_Name(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = SysAllocString(m_name.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

template <class Interface>
HRESULT ColorRampBase<Interface>::put_Name(LPCWSTR name)
{
    return GuardedCall([&] {
        m_name = name ? name : L"";
        return S_OK;
    });
}

template <class Interface>
HRESULT ColorRampBase<Interface>::get_Size(LONG* size)
{
    return size ? (*size = m_size, S_OK) : E_POINTER;
}

template <class Interface>
HRESULT ColorRampBase<Interface>::put_Size(LONG size)
{
    m_size = size;
    return S_OK;
}

template <class Interface>
HRESULT ColorRampBase<Interface>::get_Color(LONG index, IColor** color)
{
    if (!color)
        return E_POINTER;
    *color = nullptr;
    // The limit is the number of colours made, not m_size: before CreateRamp every index is
    // refused, and a later put_Size changes nothing here until the ramp is made again.
    if (index < 0 || static_cast<size_t>(index) >= m_colors.size())
        return E_INVALIDARG;
    return NewColor(m_colors[static_cast<size_t>(index)], color);
}

template <class Interface>
void ColorRampBase<Interface>::SaveBase(IStream* stream) const
{
    persist::WriteText(stream, m_name);
    persist::Write(stream, m_size);
}

// Returns the values without touching the ramp, so that a derived class can read and check the
// rest of its data before Adopt changes anything.
template <class Interface>
typename ColorRampBase<Interface>::Base ColorRampBase<Interface>::LoadBase(IStream* stream)
{
    Base base;
    base.name = persist::ReadText(stream);
    base.size = persist::Read<LONG>(stream);
    return base;
}

template <class Interface>
void ColorRampBase<Interface>::Adopt(Base base)
{
    m_name = std::move(base.name);
    m_size = base.size;
    // The colours belong to the former settings and are not part of the stream.
    m_colors.clear();
}

template <class Interface>
void ColorRampBase<Interface>::WriteBase(IXMLSerializeData* data) const
{
    xml_value::Write(data, L"Name", m_name);
    xml_value::Write(data, L"Size", m_size);
}

template <class Interface>
void ColorRampBase<Interface>::ReadBase(IXMLSerializeData* data)
{
    // Unlike LoadBase this writes straight into the ramp, so old values are reset first; without a
    // Size element the size stays 0 and CreateRamp reports failure.
    m_name.clear();
    m_size = 0;
    xml_value::Read(data, L"Name", &m_name);
    xml_value::Read(data, L"Size", &m_size);
    m_colors.clear();
}

// The member templates are defined only in this source file, so a ramp class over another
// interface needs its own instantiation here.
template class ColorRampBase<IAlgorithmicColorRamp>;
template class ColorRampBase<IRandomColorRamp>;

// A ramp that can't be made is reported through *ok with S_OK, so callers must check both. The old
// colours are gone by then.
HRESULT AlgorithmicColorRamp::CreateRamp(VARIANT_BOOL* ok)
{
    if (!ok)
        return E_POINTER;
    return GuardedCall([&] {
        *ok = VARIANT_FALSE;
        m_colors.clear();
        // Both ends belong to the ramp: fewer than two colours cannot hold them.
        if (m_size < 2 || !m_hasFrom || !m_hasTo)
            return S_OK;
        m_colors.reserve(static_cast<size_t>(m_size));
        for (LONG j = 0; j < m_size; ++j) {
            // Runs from exactly 0 to exactly 1: with 256 colours, j = 255 gives 255/255. The size
            // check above keeps the divisor at least 1.
            const double t = static_cast<double>(j) / (m_size - 1);
            ColorValue colour;
            colour.rgb = Between(m_from.rgb, m_to.rgb, t, m_algorithm);
            // Transparency is blended linearly under either algorithm; the null flags of the ends
            // are not carried over.
            colour.transparency = static_cast<BYTE>(std::lround(m_from.transparency +
                                                                (m_to.transparency - m_from.transparency) * t));
            m_colors.push_back(colour);
        }
        *ok = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT AlgorithmicColorRamp::put_FromColor(IColor* color)
{
    return GuardedCall([&] {
        // The flag is set only after the colour was read completely, so a failing colour object
        // leaves the former end in place.
        m_from = ColorValueOf(color);
        m_hasFrom = true;
        return S_OK;
    });
}

HRESULT AlgorithmicColorRamp::put_ToColor(IColor* color)
{
    return GuardedCall([&] {
        m_to = ColorValueOf(color);
        m_hasTo = true;
        return S_OK;
    });
}

HRESULT AlgorithmicColorRamp::get_Algorithm(toviColorRampAlgorithm* algorithm)
{
    return algorithm ? (*algorithm = m_algorithm, S_OK) : E_POINTER;
}

HRESULT AlgorithmicColorRamp::put_Algorithm(toviColorRampAlgorithm algorithm)
{
    // Keeps m_algorithm to the two values Between tells apart. LoadData refuses others too, while
    // ReadXml falls back to linear RGB.
    if (algorithm != toviLinearRGBAlgorithm && algorithm != toviHSVAlgorithm)
        return E_INVALIDARG;
    m_algorithm = algorithm;
    return S_OK;
}

void AlgorithmicColorRamp::SaveData(IStream* stream, BOOL)
{
    SaveBase(stream);
    m_from.Save(stream);
    m_to.Save(stream);
    persist::Write(stream, static_cast<LONG>(m_algorithm));
}

void AlgorithmicColorRamp::LoadData(IStream* stream)
{
    // Everything is read and checked into locals first; a read that throws or an unknown algorithm
    // leaves the ramp as it was.
    Base base = LoadBase(stream);
    const ColorValue from = ColorValue::Load(stream), to = ColorValue::Load(stream);
    const LONG algorithm = persist::Read<LONG>(stream);
    if (algorithm != toviLinearRGBAlgorithm && algorithm != toviHSVAlgorithm)
        throw E_FAIL;
    Adopt(std::move(base));
    m_from = from;
    m_to = to;
    // SaveData writes both ends every time, so both count as set.
    m_hasFrom = m_hasTo = true;
    m_algorithm = static_cast<toviColorRampAlgorithm>(algorithm);
}

void AlgorithmicColorRamp::WriteXml(IXMLSerializeData* data)
{
    WriteBase(data);
    xml_value::Write(data, L"FromColor", m_from.ColormapColor());
    xml_value::Write(data, L"ToColor", m_to.ColormapColor());
    xml_value::Write(data, L"Algorithm", static_cast<LONG>(m_algorithm));
}

void AlgorithmicColorRamp::ReadXml(IXMLSerializeData* data)
{
    ReadBase(data);
    LONG from = 0, to = 0, algorithm = 0;
    // An end missing from the data stays unset, and CreateRamp then reports failure until it is
    // supplied.
    m_hasFrom = xml_value::Read(data, L"FromColor", &from);
    m_hasTo = xml_value::Read(data, L"ToColor", &to);
    xml_value::Read(data, L"Algorithm", &algorithm);
    // Reverses ColormapColor: the top byte is the transparency, and 0 stands for the null colour.
    const auto colourOf = [](LONG packed) {
        return ColorValue{packed & 0xFFFFFF, static_cast<BYTE>(static_cast<ULONG>(packed) >> 24), packed == 0};
    };
    m_from = colourOf(from);
    m_to = colourOf(to);
    m_algorithm = algorithm == toviHSVAlgorithm ? toviHSVAlgorithm : toviLinearRGBAlgorithm;
}

HRESULT RandomColorRamp::CreateRamp(VARIANT_BOOL* ok)
{
    if (!ok)
        return E_POINTER;
    return GuardedCall([&] {
        *ok = VARIANT_FALSE;
        m_colors.clear();
        if (m_size < 1)
            return S_OK;
        // The standard fixes this generator's sequence, so a seed gives the same colours
        // everywhere, and a shorter ramp is the beginning of a longer one. Drawing more than once
        // per colour would change existing ramps. A negative seed wraps: -1 becomes 4294967295.
        std::mt19937 generator(static_cast<std::uint32_t>(m_seed));
        m_colors.reserve(static_cast<size_t>(m_size));
        for (LONG j = 0; j < m_size; ++j)
            m_colors.push_back(ColorValue{static_cast<LONG>(generator() & 0xFFFFFF)});
        *ok = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT RandomColorRamp::get_Seed(LONG* seed) { return seed ? (*seed = m_seed, S_OK) : E_POINTER; }

HRESULT RandomColorRamp::put_Seed(LONG seed)
{
    m_seed = seed;
    return S_OK;
}

void RandomColorRamp::SaveData(IStream* stream, BOOL)
{
    SaveBase(stream);
    persist::Write(stream, m_seed);
}

void RandomColorRamp::LoadData(IStream* stream)
{
    Base base = LoadBase(stream);
    const LONG seed = persist::Read<LONG>(stream);
    Adopt(std::move(base));
    m_seed = seed;
}

void RandomColorRamp::WriteXml(IXMLSerializeData* data)
{
    WriteBase(data);
    xml_value::Write(data, L"Seed", m_seed);
}

void RandomColorRamp::ReadXml(IXMLSerializeData* data)
{
    ReadBase(data);
    m_seed = 0;
    xml_value::Read(data, L"Seed", &m_seed);
}

// ---- gallery and resampler ----------------------------------------------------------------------

HRESULT StyleGallery::get_Items(LPCWSTR className, LPCWSTR, LPCWSTR, IEnumStyleGalleryItem** items)
{
    if (!items)
        return E_POINTER;
    *items = nullptr;
    // The comparison is case-sensitive, and the other two strings play no part in the choice.
    if (!className || std::wcscmp(className, c_colorRamps) != 0)
        return S_FALSE;
    return GalleryItems::CreateInstance(IID_IEnumStyleGalleryItem, reinterpret_cast<void**>(items));
}

HRESULT RGB32PixelResampler::Resample(const void* pixels, LONG width, LONG height, rstPixelType type, double x,
                                      double y, LONG method, double* value)
{
    if (!pixels || !value)
        return E_POINTER;
    // The position test is written as a negated range so that NaN, which fails each comparison, is
    // refused too.
    if (type != PT_ULONG || width < 1 || height < 1 || !(x >= 0 && x <= width && y >= 0 && y <= height))
        return E_INVALIDARG;
    const auto* packed = static_cast<const std::uint32_t*>(pixels);
    // Positions outside the grid take the nearest edge pixel. This serves x equal to width, which
    // is allowed, and the neighbours the blend below asks for beyond the border.
    const auto at = [&](LONG column, LONG row) {
        return packed[static_cast<size_t>(std::clamp<LONG>(row, 0, height - 1)) * width +
                      static_cast<size_t>(std::clamp<LONG>(column, 0, width - 1))];
    };
    // Any method other than 1 takes the pixel containing the point; x and y are not negative here,
    // so the cast rounds down.
    if (method != 1) {
        *value = at(static_cast<LONG>(x), static_cast<LONG>(y));
        return S_OK;
    }
    // Pixel centres lie at halves, so x = 2.0 becomes 1.5 and blends columns 1 and 2 equally. Near
    // the left edge x = 0.25 becomes -0.25: floor gives column -1 with weight 0.75 for column 0,
    // and both clamp to column 0. A plain cast would give column 0 and a negative weight.
    const double fx = x - 0.5, fy = y - 0.5;
    const LONG x0 = static_cast<LONG>(std::floor(fx)), y0 = static_cast<LONG>(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    std::uint32_t result = 0;
    // The four bytes are blended separately, since blending whole numbers would carry from one
    // into the next. Midway between 0x000000FF and 0x00000100 the low byte is 127.5, rounded to
    // 128, and the next 0.5, rounded to 1: 0x00000180. The weights sum to 1, so each result fits
    // its byte.
    for (int shift = 0; shift < 32; shift += 8) {
        const auto part = [&](LONG c, LONG r) { return static_cast<double>(at(c, r) >> shift & 0xFF); };
        const double top = part(x0, y0) * (1 - tx) + part(x0 + 1, y0) * tx;
        const double bottom = part(x0, y0 + 1) * (1 - tx) + part(x0 + 1, y0 + 1) * tx;
        result |= static_cast<std::uint32_t>(std::lround(top * (1 - ty) + bottom * ty)) << shift;
    }
    *value = result;
    return S_OK;
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_RgbColor, RgbColor)
TOVI_PLATFORM_VALUE_CLASS(CLSID_AlgorithmicColorRamp, AlgorithmicColorRamp)
TOVI_PLATFORM_VALUE_CLASS(CLSID_RandomColorRamp, RandomColorRamp)
TOVI_PLATFORM_CLASS(CLSID_StyleGallery, StyleGallery)
TOVI_PLATFORM_CLASS(CLSID_ServerStyleGallery, ServerStyleGallery)
TOVI_PLATFORM_CLASS(CLSID_RGB32PixelResampler, RGB32PixelResampler)
