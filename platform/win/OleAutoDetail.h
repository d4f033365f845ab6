// Helpers shared by the BSTR, VARIANT and SAFEARRAY functions of the platform.
#pragma once

#include "platform/win/oleauto.h"

namespace oleauto_detail {
// Bytes of one element of a SAFEARRAY of this element type; 0 when the type cannot be one.
size_t ElementSize(VARTYPE type);
// A copy of the same byte length (NULL stays NULL); false when out of memory.
bool CopyBstr(BSTR source, BSTR* copy);
}  // namespace oleauto_detail
