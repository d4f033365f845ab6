/*
 * Keeps a colormap as a run of packed colors in which m_colors[i] belongs to pixel value m_offset
 * + i. The run is replaced from a VARIANT, a text file, a stream or XML, and the members are
 * assigned after the input has been read, so input that fails leaves the old colormap in place.
 * Stream and XML input go through Adopt, which checks that the last pixel value still fits a LONG.
 */
#include "platform/raster/RasterColormap.h"

#include "platform/framework/FileStream.h"
#include "platform/raster/NumericArrayVariant.h"

#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>

namespace {

// A colormap file holds a line for each of at most a few million values.
constexpr ULONGLONG c_maxColormapFileBytes = 256 << 20;

struct FileColor {
    LONG value;
    LONG color;
};

// One line "value red green blue" of a colormap file; false when the line is not one.
bool ParseLine(const std::string& line, FileColor* entry)
{
    std::istringstream fields(line);
    long long value = 0;
    int red = 0, green = 0, blue = 0;
    std::string rest;
    // A fifth field makes the line invalid. The value is read as long long so that the range test
    // below can judge numbers too large for a LONG.
    if (!(fields >> value >> red >> green >> blue) || (fields >> rest))
        return false;
    const auto isPart = [](int part) { return part >= 0 && part <= 255; };
    if (value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max() || !isPart(red) ||
        !isPart(green) || !isPart(blue))
        return false;
    // Red is in the lowest byte and the top byte is 0xFF: "5 255 128 0" gives 0xFF0080FF for value
    // 5.
    const std::uint32_t color = 0xFF000000u | static_cast<std::uint32_t>(blue) << 16 |
                                static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(red);
    *entry = FileColor{static_cast<LONG>(value), static_cast<LONG>(color)};
    return true;
}

bool IsSkipped(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

HRESULT RasterColormap::get_Colors(VARIANT* colors)
{
    return GetVectorOut(m_colors, VT_I4, colors);
}

HRESULT RasterColormap::put_Colors(VARIANT colors)
{
    return GuardedCall([&] {
        m_colors = VectorFromVariant<LONG>(colors, {VT_I4, VT_UI4});
        // An array carries no first value, so its colors count from pixel value 0, whatever offset
        // a file had set before.
        m_offset = 0;
        return S_OK;
    });
}

HRESULT RasterColormap::LoadFromFile(LPCWSTR path)
{
    if (!path || !*path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::string text;
        if (FAILED(ReadWholeFile(path, &text, c_maxColormapFileBytes)))
            return STG_E_FILENOTFOUND;
        std::istringstream file(text);
        std::map<LONG, LONG> colors;  // later lines win
        std::string line;
        while (std::getline(file, line)) {
            if (IsSkipped(line))
                continue;
            FileColor entry{};
            if (!ParseLine(line, &entry))
                return E_INVALIDARG;
            colors[entry.value] = entry.color;
        }
        if (file.bad())
            return STG_E_READFAULT;
        if (colors.empty())
            return E_INVALIDARG;
        // The map is sorted, so its ends are the lowest and highest values. LONGLONG is needed
        // because the span between two LONG values can exceed a LONG.
        const LONGLONG first = colors.begin()->first;
        const LONGLONG span = static_cast<LONGLONG>(colors.rbegin()->first) - first + 1;
        if (span > c_maximumFileColors)
            return E_INVALIDARG;
        // Values the file leaves out get 0, which differs from a black line's 0xFF000000. Lines
        // for 10 and 12 give offset 10 and three entries, the middle one 0.
        std::vector<LONG> table(static_cast<size_t>(span), 0);
        for (const auto& [value, color] : colors)
            table[static_cast<size_t>(value - first)] = color;
        m_offset = static_cast<LONG>(first);
        m_colors = std::move(table);
        return S_OK;
    });
}

// Both ends are inclusive: offset 10 with three colors gives 10 and 12. Without colors, last is
// one below offset.
HRESULT RasterColormap::QueryValueRange(LONG* offset, LONG* last)
{
    if (!offset || !last)
        return E_POINTER;
    *offset = m_offset;
    *last = static_cast<LONG>(static_cast<LONGLONG>(m_offset) + static_cast<LONGLONG>(m_colors.size()) - 1);
    return S_OK;
}

void RasterColormap::SaveData(IStream* stream, BOOL)
{
    persist::Write(stream, m_offset);
    persist::WriteValues(stream, m_colors);
}

void RasterColormap::Adopt(LONG offset, std::vector<LONG> colors)
{
    if (static_cast<LONGLONG>(offset) + static_cast<LONGLONG>(colors.size()) - 1 > std::numeric_limits<LONG>::max())
        throw E_FAIL;
    m_offset = offset;
    m_colors = std::move(colors);
}

void RasterColormap::LoadData(IStream* stream)
{
    // The offset is read in a statement of its own because C++ does not fix the order in which
    // arguments are evaluated, and the stream holds it before the colors.
    const LONG offset = persist::Read<LONG>(stream);
    Adopt(offset, persist::ReadValues<LONG>(stream));
}

void RasterColormap::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"ValueOffset", m_offset);
    // Colors are told apart by position alone, so the zero entries of gaps have to be written as
    // well.
    for (LONG color : m_colors)
        xml_value::Write(data, L"Color", color);
}

void RasterColormap::ReadXml(IXMLSerializeData* data)
{
    LONG offset = 0;
    xml_value::Read(data, L"ValueOffset", &offset);
    std::vector<LONG> colors = xml_value::ReadAll<LONG>(data, L"Color");
    Adopt(offset, std::move(colors));
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_RasterColormap, RasterColormap)
