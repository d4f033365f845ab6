// The library's table of the classes it serves, on the public class identifiers.
#pragma once

#include "interfaces/classes.h"

// The platform declares the identifiers of the classes it creates; here they are only checked.
#define TOVI_CLASS_ID(Name, text)
#define TOVI_PLATFORM_CLASS_ID(Name, text) \
    static_assert(CLSID_##Name == GuidFromText(text), "platform and library disagree on CLSID_" #Name);
#include "interfaces/ClassIds.def"
#undef TOVI_PLATFORM_CLASS_ID
#undef TOVI_CLASS_ID

// Every class the server serves, once each.
struct ServedClass {
    const wchar_t* name;
    const CLSID* clsid;
};
inline constexpr ServedClass c_servedClasses[] = {
#define TOVI_CLASS_ID(Name, text) {L## #Name, &CLSID_##Name},
#include "interfaces/ClassIds.def"
#undef TOVI_CLASS_ID
};
