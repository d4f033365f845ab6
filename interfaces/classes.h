// The class identifiers of the library (every class its server serves, CLSID_<class name>), the
// two classes it knows without serving them, its type library and the category of its raster
// functions. With these a client creates any of the library's objects by CLSID, or by its ProgID
// "toviVelloset.<class name>", once the server is registered.
#pragma once

#include "interfaces/function.h"
#include "platform/win/com.h"

// Classes the platform creates by CLSID too are declared by the platform's headers.
#define TOVI_CLASS(Name, text, ...) TOVI_DECLARE_CLSID(Name, text)
#define TOVI_PLATFORM_MADE_CLASS(...)
#include "interfaces/ServedClasses.def"
#undef TOVI_PLATFORM_MADE_CLASS
#undef TOVI_CLASS

// Classes with an identifier but no component-table entry: nothing serves or creates them.
TOVI_DECLARE_CLSID(RedactionFunction, "467CBBB2-A49E-4247-A487-31297C1BA52A")
TOVI_DECLARE_CLSID(RedactionFunctionArguments, "2017A3BE-1729-4641-87A7-12B44224F681")

inline constexpr GUID LIBID_toviVelloset = GuidFromText("8F0541A3-D5BE-4B3F-A8D9-062D5579E19B");
inline constexpr CATID CATID_RasterFunctions = GuidFromText("01D1412F-EB0F-4CFB-B9E5-F248BE838131");
