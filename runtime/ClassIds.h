// The class identifiers of the library, the type-library identifier and the category of its
// raster functions. A header of constants only: clients may include it without the library.
#pragma once

#include "interfaces/com.h"
#include "interfaces/function.h"

// The platform declares the identifiers of the classes it creates; here they are only checked.
#define TOVI_CLASS_ID(Name, text) TOVI_DECLARE_CLSID(Name, text)
#define TOVI_PLATFORM_CLASS_ID(Name, text) \
    static_assert(CLSID_##Name == GuidFromText(text), "platform and library disagree on CLSID_" #Name);
#include "runtime/ClassIds.def"
#undef TOVI_PLATFORM_CLASS_ID
#undef TOVI_CLASS_ID

// Classes with an identifier but no component-table entry: nothing serves or creates them.
TOVI_DECLARE_CLSID(RedactionFunction, "467CBBB2-A49E-4247-A487-31297C1BA52A")
TOVI_DECLARE_CLSID(RedactionFunctionArguments, "2017A3BE-1729-4641-87A7-12B44224F681")

inline constexpr GUID LIBID_toviVelloset = GuidFromText("8F0541A3-D5BE-4B3F-A8D9-062D5579E19B");
inline constexpr CATID CATID_RasterFunctions = GuidFromText("01D1412F-EB0F-4CFB-B9E5-F248BE838131");

// Every class the server serves, once each.
struct ServedClass {
    const wchar_t* name;
    const CLSID* clsid;
};
inline constexpr ServedClass c_servedClasses[] = {
#define TOVI_CLASS_ID(Name, text) {L## #Name, &CLSID_##Name},
#include "runtime/ClassIds.def"
#undef TOVI_CLASS_ID
};
