/*
 * Builds lists of colormap colours from three kinds of source: fixed tables of rows, colour stops
 * joined by ramps, and colour ramp objects that are handed in or found by name in a style gallery.
 * Ramps of both kinds are set to a size, built and then read back through one helper, in that
 * order. The remaining functions take ramps and colormaps from JSON members, files and row fields,
 * and pass what they find to a callback, which is left uncalled when there is nothing to pass. The
 * only shared data are the constant tables.
 */
#include "functions/colour/PredefinedColormaps.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace colour {

namespace {

constexpr const wchar_t* c_colorRamps = L"Color Ramps";  // the style gallery's class of colour ramps

}  // namespace

// Row n is the colour of entry n. The array must keep 256 initialisers: a shorter list compiles,
// but the missing rows become 0, which TableColors turns into opaque black. The colour jumps at
// entries 4, 64 and 128, and entries 184 to 255 all repeat the last green.
const std::uint32_t c_ndviRows[256] = {
    0x2400FF, 0x2400FF, 0x2400FF, 0x2400FF, 0x704B03, 0x714C03, 0x724D03, 0x734D03,
    0x744E03, 0x754F03, 0x764F03, 0x775003, 0x795104, 0x7A5204, 0x7B5204, 0x7C5304,
    0x7D5404, 0x7E5404, 0x7F5504, 0x805604, 0x815604, 0x825704, 0x835804, 0x845904,
    0x855904, 0x865A04, 0x875B04, 0x885B04, 0x895C04, 0x8A5D04, 0x8B5E04, 0x8C5E04,
    0x8E5F05, 0x8F6005, 0x906005, 0x916105, 0x926205, 0x936305, 0x946305, 0x956405,
    0x966505, 0x976505, 0x986605, 0x996705, 0x9A6805, 0x9B6805, 0x9C6905, 0x9D6A05,
    0x9E6A05, 0x9F6B05, 0xA06C05, 0xA16C05, 0xA26D05, 0xA46E06, 0xA56F06, 0xA66F06,
    0xA77006, 0xA87106, 0xA97106, 0xAA7206, 0xAB7306, 0xAC7406, 0xAD7406, 0xAE7506,
    0xF50000, 0xF50500, 0xF50A00, 0xF60F00, 0xF61400, 0xF61900, 0xF61E00, 0xF72300,
    0xF72800, 0xF72D00, 0xF73200, 0xF73700, 0xF83C00, 0xF84100, 0xF84600, 0xF84B00,
    0xF95100, 0xF95600, 0xF95B00, 0xF96000, 0xFA6500, 0xFA6A00, 0xFA6F00, 0xFA7400,
    0xFA7900, 0xFB7E00, 0xFB8300, 0xFB8800, 0xFB8D00, 0xFC9200, 0xFC9700, 0xFC9C00,
    0xFC9C00, 0xFB9F00, 0xFAA200, 0xF9A500, 0xF8A800, 0xF7AB00, 0xF6AE00, 0xF5B100,
    0xF5B300, 0xF4B600, 0xF3B900, 0xF2BC00, 0xF1BF00, 0xF0C200, 0xEFC500, 0xEEC800,
    0xEDCB00, 0xECCE00, 0xEBD100, 0xEAD400, 0xE9D700, 0xE8DA00, 0xE7DD00, 0xE6E000,
    0xE6E200, 0xE5E500, 0xE4E800, 0xE3EB00, 0xE2EE00, 0xE1F100, 0xE0F400, 0xDFF700,
    0xA5F700, 0xA3F400, 0xA1F000, 0x9EED00, 0x9CE901, 0x9AE601, 0x98E301, 0x95DF01,
    0x93DC01, 0x91D801, 0x8FD501, 0x8CD202, 0x8ACE02, 0x88CB02, 0x86C802, 0x84C402,
    0x81C102, 0x7FBD02, 0x7DBA03, 0x7BB703, 0x78B303, 0x76B003, 0x74AC03, 0x72A903,
    0x6FA603, 0x6DA204, 0x6B9F04, 0x699B04, 0x679804, 0x649504, 0x629104, 0x608E04,
    0x5E8A05, 0x5B8705, 0x598405, 0x578005, 0x557D05, 0x527905, 0x507605, 0x4E7306,
    0x4C6F06, 0x496C06, 0x476906, 0x456506, 0x436206, 0x415E06, 0x3E5B07, 0x3C5807,
    0x3A5407, 0x385107, 0x354D07, 0x334A07, 0x314707, 0x2F4308, 0x2C4008, 0x2A3C08,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
    0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908, 0x283908,
};
// The same layout as c_ndviRows, with the same blue in entries 0 to 3; from entry 199 on every row
// is the last green.
const std::uint32_t c_ndvi3Rows[256] = {
    0x2400FF, 0x2400FF, 0x2400FF, 0x2400FF, 0xF51400, 0xF51800, 0xF51D00, 0xF51F00,
    0xF72100, 0xF72100, 0xF72500, 0xF72900, 0xF72900, 0xF72900, 0xF72D00, 0xF72D00,
    0xF72F00, 0xF73100, 0xF73100, 0xF73600, 0xF73600, 0xF73800, 0xF73A00, 0xF73A00,
    0xFA3E00, 0xFA3E00, 0xFA3E00, 0xFA4300, 0xFA4300, 0xFA4300, 0xFA4500, 0xFA4700,
    0xFA4700, 0xFA4B00, 0xFA4B00, 0xFA4E00, 0xFA4F00, 0xFA4F00, 0xFA4F00, 0xFA5100,
    0xFA5300, 0xFA5300, 0xFA5700, 0xFA5700, 0xFA5A00, 0xFA5C00, 0xFC5D00, 0xFC5D00,
    0xFC6100, 0xFC6100, 0xFC6100, 0xFC6100, 0xFC6500, 0xFC6500, 0xFC6500, 0xFC6500,
    0xFC6900, 0xFC6900, 0xFC6B00, 0xFC6D00, 0xFC6D00, 0xFC710D, 0xFF7614, 0xFF7717,
    0xFF7919, 0xFF7E21, 0xFF8426, 0xFF8528, 0xFF872B, 0xFF8D30, 0xFF9036, 0xFF963B,
    0xFF983D, 0xFF9940, 0xFF9F45, 0xFFA34D, 0xFFA54F, 0xFFA852, 0xFFAE57, 0xFFB05C,
    0xFFB561, 0xFFB763, 0xFFBA66, 0xFFBF6B, 0xFFC573, 0xFFC978, 0xFFCB7B, 0xFFCD7D,
    0xFFD182, 0xFFD68A, 0xFFD88D, 0xFFDA8F, 0xFFE096, 0xFFE49C, 0xFFEAA3, 0xFFECA5,
    0xFFEEA8, 0xFFF3AD, 0xFFF8B5, 0xFFFCBA, 0xFDFCBA, 0xFAFCBB, 0xF4FAB4, 0xEEF7B0,
    0xEAF6AD, 0xE7F5A9, 0xDFF0A3, 0xD9ED9D, 0xD3EB96, 0xCDE992, 0xC8E68E, 0xC3E388,
    0xBDE084, 0xB8DE7E, 0xB4DC7B, 0xAED977, 0xA9D672, 0xA3D46C, 0xA0D269, 0x9ACF65,
    0x94CC60, 0x8FC95D, 0x8AC758, 0x86C554, 0x82C251, 0x7EBF4D, 0x75BD46, 0x73BA44,
    0x70B840, 0x6AB53C, 0x64B337, 0x5EB031, 0x5CAE2F, 0x5AAD2D, 0x51A825, 0x4BA621,
    0x47A31C, 0x42A018, 0x3E9E15, 0x389C0E, 0x339900, 0x339900, 0x339900, 0x329600,
    0x329600, 0x329600, 0x329600, 0x319400, 0x319400, 0x319400, 0x309100, 0x309100,
    0x309100, 0x309100, 0x308F00, 0x308F00, 0x308F00, 0x308F00, 0x2F8C00, 0x2F8C00,
    0x2F8C00, 0x2F8C00, 0x2E8A00, 0x2E8A00, 0x2E8A00, 0x2E8A00, 0x2D8700, 0x2D8700,
    0x2D8700, 0x2D8700, 0x2C8500, 0x2C8500, 0x2C8500, 0x2B8200, 0x2B8200, 0x2B8200,
    0x2B8200, 0x2B8200, 0x2B8200, 0x2A8000, 0x2A8000, 0x2A8000, 0x2A7D00, 0x2A7D00,
    0x2A7D00, 0x2A7D00, 0x297A00, 0x297A00, 0x297A00, 0x297A00, 0x287800, 0x287800,
    0x287800, 0x287800, 0x287800, 0x277500, 0x277500, 0x277500, 0x277500, 0x267300,
    0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300,
    0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300,
    0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300,
    0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300,
    0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300,
    0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300,
    0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300, 0x267300,
};

// The index of the last stop is the number of entries, one past the last of them: 0 to 256 makes a
// single segment of 256 entries, 0 to 255.
const ColorStop c_grayStops[2] = {{0, 0, 0, 0}, {256, 255, 255, 255}};
// Four segments of 51 entries and a last one of 256 - 204 = 52, which together fill 256 entries.
const ColorStop c_elevationStops[6] = {{0, 0, 191, 191},     {51, 0, 255, 0},     {102, 255, 255, 0},
                                          {153, 255, 127, 0},   {204, 191, 127, 63}, {256, 20, 20, 20}};
// The last index is 201, so this source gives only 201 entries, 0 to 200; code that uses it must
// not count on 256.
const ColorStop c_ndvi2Stops[10] = {{0, 255, 255, 255}, {70, 0, 0, 255},    {80, 205, 193, 173}, {100, 150, 150, 150},
                                      {110, 120, 100, 51}, {130, 120, 200, 100}, {140, 28, 144, 3},  {160, 6, 55, 0},
                                      {180, 10, 30, 25},  {201, 6, 27, 7}};

// Red and blue change places, since a row has red in its high byte and a colormap colour has it in
// the low one: 0x704B03 becomes 0xFF034B70. The caller answers for count, which must not exceed
// the length of the table.
std::vector<std::uint32_t> TableColors(const std::uint32_t* rows, size_t count)
{
    std::vector<std::uint32_t> colors;
    colors.reserve(count);
    for (const std::uint32_t* row = rows; row != rows + count; ++row)
        colors.push_back(0xFF000000u | (*row & 0xFFu) << 16 | (*row & 0xFF00u) | (*row >> 16 & 0xFFu));
    return colors;
}

namespace {

// Throws when the colour object cannot be made, and so does MultiPartColors, which calls it
// without a guard of its own. The packed value has red in the low byte: red 255, green 127, blue 0
// gives 0x007FFF.
ComPtr<IColor> StopColor(const ColorStop& stop)
{
    ComPtr<IColor> color;
    ThrowIfFailed(CreateObject(CLSID_RgbColor, &color));
    ThrowIfFailed(color->put_RGB(stop.red | stop.green << 8 | stop.blue << 16));
    return color;
}

// A colour of a built ramp as a colormap colour: its RGB, and its transparency in the top byte,
// which a null colour clears (its RGB stays, so that the colour still shows where the top byte is
// not read).
std::uint32_t ColormapColor(IColor* color)
{
    LONG rgb = 0;
    BYTE transparency = 0;
    VARIANT_BOOL isNull = VARIANT_FALSE;
    ThrowIfFailed(color->get_RGB(&rgb));
    ThrowIfFailed(color->get_Transparency(&transparency));
    ThrowIfFailed(color->get_NullColor(&isNull));
    // The RGB is cut to 24 bits so that nothing above them mixes with the transparency. Green with
    // transparency 255 gives 0xFF00FF00, and the same green as a null colour gives 0x0000FF00.
    return (static_cast<std::uint32_t>(rgb) & 0xFFFFFFu) | (isNull ? 0u : std::uint32_t{transparency} << 24);
}

// The colours a built ramp holds (fewer than its size when it holds fewer).
std::vector<std::uint32_t> BuiltColors(IColorRamp* ramp)
{
    LONG count = 0;
    ThrowIfFailed(ramp->get_Size(&count));
    std::vector<std::uint32_t> colors;
    // A negative count would become a huge size_t and make the reservation fail, so it counts as
    // 0; the loop below then does not run either.
    colors.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IColor> color;
        // Reading ends at the first colour that is not there instead of skipping it, so that
        // colour i of the ramp is always entry i of the result.
        if (FAILED(ramp->get_Color(i, color.Put())) || !color)
            break;
        colors.push_back(ColormapColor(color.Get()));
    }
    return colors;
}

}  // namespace

// Changes the ramp it is given, which keeps the new size and is rebuilt. The list is assigned only
// after a successful build, so a null ramp (S_FALSE) or a failed build leaves it as it was. It can
// come out shorter than size, when the ramp holds fewer colours.
HRESULT RampColors(IColorRamp* ramp, LONG size, std::vector<std::uint32_t>* colors)
{
    if (!ramp)
        return S_FALSE;
    return GuardedCall([&] {
        // The size has to be set before CreateRamp, which makes that many colours.
        ThrowIfFailed(ramp->put_Size(size));
        VARIANT_BOOL ok = VARIANT_FALSE;
        // The build reports in two ways, and a success code with a false flag still means that no
        // ramp was made.
        if (FAILED(ramp->CreateRamp(&ok)) || !ok)
            return E_FAIL;
        *colors = BuiltColors(ramp);
        return S_OK;
    });
}

// Needs at least one stop, and indices that rise from 0 or more. Each pair of neighbouring stops
// fills the entries from the first one's index up to the one before the second's: the elevation
// stops at 51 and 102 fill entries 51 to 101. Entries before the first stop would stay 0.
std::vector<std::uint32_t> MultiPartColors(const ColorStop* stops, size_t count)
{
    std::vector<std::uint32_t> colors(static_cast<size_t>(stops[count - 1].index), 0);
    ComPtr<IAlgorithmicColorRamp> ramp;
    for (size_t i = 1; i < count; ++i) {
        const LONG first = stops[i - 1].index, size = stops[i].index - first;
        // A new ramp object for each segment means that a build that fails cannot hand over the
        // colours of the segment before.
        ThrowIfFailed(CreateObject(CLSID_AlgorithmicColorRamp, &ramp));
        ThrowIfFailed(ramp->put_FromColor(StopColor(stops[i - 1]).Get()));
        ThrowIfFailed(ramp->put_ToColor(StopColor(stops[i]).Get()));
        ThrowIfFailed(ramp->put_Size(size));
        // A part the ramp cannot build (too short for its two ends) leaves its entries as they are,
        // and the parts after it are still built.
        VARIANT_BOOL built = VARIANT_FALSE;
        ramp->CreateRamp(&built);
        std::vector<std::uint32_t> segment = BuiltColors(Needed<IColorRamp>(ramp).Get());
        // Only ever shortens the list, so that the copy cannot run into the next segment or past
        // the end of colors. A size below 0 is raised to 0 before the cast, which would otherwise
        // make it a huge limit.
        segment.resize(std::min(segment.size(), static_cast<size_t>(std::max<LONG>(size, 0))));
        std::copy(segment.begin(), segment.end(), colors.begin() + first);
    }
    return colors;
}

HRESULT GalleryRamp(LPCWSTR name, ComPtr<IColorRamp>* ramp)
{
    // Cleared first, so that a ramp the caller held before is not taken for the one found when the
    // search ends early.
    ramp->Reset();
    ComPtr<IStyleGallery> gallery;
    // The server's gallery is tried only when the first creation fails.
    if (FAILED(CreateObject(CLSID_StyleGallery, &gallery)) && FAILED(CreateObject(CLSID_ServerStyleGallery, &gallery)))
        return E_POINTER;
    ComPtr<IEnumStyleGalleryItem> items;
    // A query that fails counts as a gallery without the name. A null name is tested only after
    // the gallery is made, so without a gallery the answer is E_POINTER even then.
    if (!name || gallery->get_Items(c_colorRamps, L"", L"", items.Put()) != S_OK || !items)
        return S_FALSE;
    ComPtr<IStyleGalleryItem> item;
    while (items->Next(item.Put()) == S_OK) {
        ComPtr<IStyleGalleryItem> listed;
        if (FAILED(RequireInterface(item.Get(), &listed)))
            return E_POINTER;
        BString itemName;
        // Items without a readable name are passed over. The first match ends the search, so of
        // two items whose names differ only in letter case the one listed first is taken.
        if (FAILED(listed->get_Name(&itemName)) || !itemName || wcscasecmp(itemName, name) != 0)
            continue;
        // The item named is the ramp: one that holds none, or no ramp, fails the read.
        ComPtr<IUnknown> object;
        listed->get_Item(object.Put());
        return RequireInterface(object.Get(), ramp);
    }
    return S_FALSE;
}

HRESULT ReadGalleryRamp(IJSONObject* json, LPCWSTR name, const std::function<void(IColorRamp*)>& put)
{
    BString text;
    VARIANT_BOOL found = VARIANT_FALSE;
    // A member that is missing, is no text or is empty gives the same S_FALSE as a name the
    // gallery does not have.
    if (FAILED(json->GetString(name, &text, &found)) || !found || !text || !*text)
        return S_FALSE;
    ComPtr<IColorRamp> ramp;
    const HRESULT hr = GalleryRamp(text, &ramp);
    // S_FALSE is a success code that comes with a null ramp, hence the exact test: put never
    // receives null from here.
    if (hr == S_OK)
        put(ramp.Get());
    return hr;
}

// Gives no answer: when the member is absent or does not convert, put is not called and the
// caller's colormap stays as it is.
void ReadColormap(IJSONObject* json, LPCWSTR name, const std::function<void(IRasterColormap*)>& put)
{
    ComPtr<IJSONArray> array;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (SUCCEEDED(json->GetArray(name, array.Put(), &found)) && found && array)
        if (auto colormap = ToRasterColormap(array.Get()))
            put(colormap.Get());
}

HRESULT LoadColormapFile(LPCWSTR path, ComPtr<IRasterColormap>* colormap)
{
    return GuardedCall([&] {
        ComPtr<IRasterColormap3> loaded;
        ThrowIfFailed(CreateObject(CLSID_RasterColormap, &loaded));
        const HRESULT hr = loaded->LoadFromFile(path);
        // The caller's pointer changes only on S_OK. Other success codes are returned without a
        // colormap, so callers have to compare with S_OK and not use SUCCEEDED.
        if (hr == S_OK)
            *colormap = loaded.As<IRasterColormap>();
        return hr;
    });
}

void ResolveColormapFile(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties,
                         const std::function<HRESULT(LPCWSTR)>& load)
{
    ComPtr<IRasterFunctionVariable> variable;
    BString field, path;
    if (!DoesReferenceFieldInRow(arguments, name, row, variable.Put(), &field))
        return;
    // A field that gives no text is an empty path, which the colormap fails to load.
    GetString(row, field, &path);
    // Points into path, which must therefore live until both load and the update below are done.
    const LPCWSTR text = path ? static_cast<LPCWSTR>(path) : L"";
    // Only a path that loaded is recorded: recording one that loaded nothing would put a dead path
    // in place of the field reference, and later rows could no longer load their own files.
    if (load(text) == S_OK)
        UpdateValue(arguments, name, variable.Get(), properties, field, Variant(text));
}

}  // namespace colour
