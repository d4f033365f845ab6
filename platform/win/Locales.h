// Fixed locales, so that the platform's parsing, formatting and case mapping do not depend on
// whatever locale the host process has set.
#pragma once

#include <locale.h>

namespace tovi_locale {
// The "C" locale: '.' as the decimal point, no grouping.
locale_t Neutral();
// Case mapping over all of Unicode ("C.UTF-8"); the "C" locale (ASCII only) if that is missing.
locale_t Unicode();
}  // namespace tovi_locale
