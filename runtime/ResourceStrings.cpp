#include "runtime/ResourceStrings.h"

#include <iterator>

namespace {

// The names and descriptions of the served classes (their rows in interfaces/ServedClasses.def),
// then the strings no served class names: messages and the redaction function's texts. Formats
// follow the Windows rules of the platform formatter (%s a wide string, %ld a 32-bit integer).
#define TOVI_TEXTS_OF_Texts(nameId, name, descriptionId, description) {nameId, name}, {descriptionId, description},
#define TOVI_TEXTS_OF_NoTexts
constexpr ResourceString c_strings[] = {
#define TOVI_CLASS(Name, text, factory, category, xml, progID, header, texts) TOVI_TEXTS_OF_##texts
#include "interfaces/ServedClasses.def"
#undef TOVI_CLASS
    {2675, L"%s_Output"},
    {2690, L"Hides the part of a raster inside an exclusion geometry."},
    {2705, L"Redaction"},
    {2706, L"%s cannot be opened; its stored description is shown instead."},
    {2707, L"The raster %s with object ID %ld cannot be opened."},
    {2714, L"Raster function"},
    {2715, L"Raster function"},
    {2726, L"The mosaic is limited to %ld rasters; the rest are left out."},
    {2749, L"Raster function"},
};
#undef TOVI_TEXTS_OF_NoTexts
#undef TOVI_TEXTS_OF_Texts

constexpr bool EachIdOnce()
{
    for (size_t i = 0; i < std::size(c_strings); ++i)
        for (size_t j = i + 1; j < std::size(c_strings); ++j)
            if (c_strings[i].id == c_strings[j].id)
                return false;
    return true;
}
static_assert(EachIdOnce(), "two resource strings share an id");

}  // namespace

std::span<const ResourceString> LibraryResourceStrings() { return c_strings; }
