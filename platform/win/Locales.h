// Fixed locales, so that the platform's parsing, formatting and case mapping do not depend on
// whatever locale the host process has set.
#pragma once

#include <cstddef>
#include <locale.h>

namespace tovi_locale {
// The "C" locale: '.' as the decimal point, no grouping.
locale_t Neutral();
// Case mapping over all of Unicode ("C.UTF-8"); the "C" locale (ASCII only) if that is missing.
locale_t Unicode();

// Length of the decimal number text begins with: [sign] digits [. digits] [e [sign] digits], at
// least one mantissa digit, an exponent only with its digits; 0 when text begins with none.
size_t DecimalLength(const wchar_t* text);
// The decimal number text begins with after leading blanks, read in the neutral locale; 0.0 when
// there is none. Unlike wcstod it reads no "nan", "inf" or hexadecimal forms, which a text meant
// as a plain number would otherwise turn into a NaN, an infinity or a hex value.
double ReadDecimal(const wchar_t* text);
}  // namespace tovi_locale
