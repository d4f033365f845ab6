// The library's table of the classes it serves, on the public class identifiers.
#pragma once

#include "interfaces/classes.h"

#include <iterator>
#include <string_view>

// The platform declares the identifiers of the classes it creates; here they are only checked.
#define TOVI_CLASS(...)
#define TOVI_PLATFORM_MADE_CLASS(Name, text, ...) \
    static_assert(CLSID_##Name == GuidFromText(text), "platform and library disagree on CLSID_" #Name);
#include "interfaces/ServedClasses.def"
#undef TOVI_PLATFORM_MADE_CLASS
#undef TOVI_CLASS

// Every class the server serves, once each, in the order of the rows, with what its row says of
// its XML form and its name.
struct ServedClass {
    const wchar_t* name;
    const CLSID* clsid;
    const wchar_t* xmlType;  // empty: the class writes no XML form of its own
    UINT nameString;         // the resource strings of its name and description; 0 and 0: none
    UINT descriptionString;
};
#define TOVI_XML_TYPE_OF_Xml(type) L## #type
#define TOVI_XML_TYPE_OF_NoXml L""
#define TOVI_TEXT_IDS_OF_Texts(nameId, name, descriptionId, description) nameId, descriptionId
#define TOVI_TEXT_IDS_OF_NoTexts 0, 0
inline constexpr ServedClass c_servedClasses[] = {
#define TOVI_CLASS(Name, text, factory, category, xml, progID, header, texts) \
    {L## #Name, &CLSID_##Name, TOVI_XML_TYPE_OF_##xml, TOVI_TEXT_IDS_OF_##texts},
#include "interfaces/ServedClasses.def"
#undef TOVI_CLASS
};
#undef TOVI_TEXT_IDS_OF_NoTexts
#undef TOVI_TEXT_IDS_OF_Texts
#undef TOVI_XML_TYPE_OF_NoXml
#undef TOVI_XML_TYPE_OF_Xml

// The position in c_servedClasses of the served class of that name; -1 for none.
constexpr int ServedClassIndex(std::wstring_view name)
{
    for (int i = 0; i < static_cast<int>(std::size(c_servedClasses)); ++i)
        if (name == c_servedClasses[i].name)
            return i;
    return -1;
}
