// One identity and persistence table for the library's function and arguments classes. Each
// group of classes adds its rows where its tests live:
//
//     const ClassRow c_localClasses[] = {
//         {"ArithmeticFunction", CLSID_ArithmeticFunction, {IID_IRasterFunction, ...}, {IID_IClone},
//          c_xml_type_ArithmeticFunction, nullptr, toviGravonVersion4},
//     };
//     INSTANTIATE_TEST_SUITE_P(Local, ClassTable, testing::ValuesIn(c_localClasses), ClassRowName);
//
// and every row is checked the same way (ClassTableTest.cpp): made by its ProgID and held as its
// identity, it answers the listed interfaces and refuses the others its families share (and those
// listed as refused), the server serves it under the row's name, and the entry points of those
// shared interfaces answer a NULL argument as most classes do or as the row says; a class that
// persists names its CLSID, holds in the document versions from the oldest listed on and in none
// before, and its record, its XML document and its JSON form (where it has a type name) read back
// into objects that save the same record; its data cut short anywhere fails to load without
// changing the object loaded into. A class that has no stored form refuses IPersistStream in its
// row and is checked for its identity alone. A function that a client binds over a raster is
// valid once its Bind succeeded. Every class the server serves has a row.
#pragma once

#include "interfaces/function.h"
#include "interfaces/system.h"
#include "interfaces/xml.h"
#include "platform/win/ComPtr.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The entry points of the interfaces that classes of several families share, each called with
// NULL for its out-pointer or for its input, or with an empty name (the calls and what most
// classes answer are in ClassTableTest.cpp).
enum class NullCall {
    GetClassID,
    GetSizeMax,
    Load,
    Save,
    FunctionName,
    FunctionRasterInfo,
    Bind,
    IsActive,
    VariableName,
    GetValue,
    GetValueOfNoName,
    PutValueOfNoName,
    PutValueOfEmptyName,
    Resolve,
    ToJSON,
    FromJSON,
    Serialize,
    Deserialize,
    MinNamespaceSupported,
    IsSupportedAtVersion,
    TypeName,
    SerializeJSONObject,
    DeserializeJSONObject,
    KeyProperty,
    BandKeyProperty,
};

// What a NULL argument is answered: one code, or c_eitherRefusal where no one code is fixed for
// it and E_POINTER and E_INVALIDARG both tell the caller what it did wrong.
using NullAnswerCode = std::optional<HRESULT>;
inline constexpr NullAnswerCode c_eitherRefusal = std::nullopt;

// A class's answer to a NULL argument where it is not the one most classes give.
struct NullAnswer {
    NullCall call;
    NullAnswerCode answer;
};

struct ClassRow {
    std::string name;
    CLSID clsid;
    // The interfaces the class answers besides IUnknown and IClassID (one listed stands for those
    // it extends too); of those that classes of several families share, it refuses the others.
    std::vector<IID> answers;
    // Interfaces of its own family that the class refuses; IClassID listed here is refused too.
    std::vector<IID> refuses;
    const wchar_t* xmlType = nullptr;   // nullptr: the class has no XML form
    const wchar_t* jsonType = nullptr;  // nullptr: the class answers no JSON type name
    toviGravonVersion oldestDocument = toviGravonVersion0;
    // Puts values other than the defaults into a new object of the class, so that the round
    // trips see every field written; may be empty.
    std::function<void(IUnknown*)> configure;
    // Arguments without a JSON type name whose ToJSON form reads back through their FromJSON.
    bool argumentsJson = false;
    // The configured object's record, XML document and arguments JSON form are the ones an earlier
    // build stored under tests/data/stored/ (<name>.record, .xml, .json), and the stored record
    // reads back into an object that saves it again byte for byte.
    bool storedForms = false;
    // The entry points whose answer to a NULL argument differs from that of most classes.
    std::vector<NullAnswer> nullAnswers;
};

class ClassTable : public testing::TestWithParam<ClassRow> {};

// Whether the row's class has a stored form: every class does that does not refuse IPersistStream.
inline bool Persists(const ClassRow& row)
{
    for (const IID& iid : row.refuses)
        if (iid == IID_IPersistStream)
            return false;
    return true;
}

inline std::string ClassRowName(const testing::TestParamInfo<ClassRow>& info) { return info.param.name; }
// A failing row names its class, not its bytes.
inline void PrintTo(const ClassRow& row, std::ostream* out) { *out << row.name; }

// A list of interfaces and more of them.
inline std::vector<IID> Plus(std::vector<IID> list, const std::vector<IID>& more)
{
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

// The interfaces every class with a stored form answers.
inline const std::vector<IID> c_persistenceInterfaces = {IID_IPersistStream, IID_IPersist, IID_IDocumentVersionSupport,
                                                         IID_IXMLSerialize, IID_IXMLVersionSupport};

// The interfaces most function classes answer.
inline const std::vector<IID> c_functionInterfaces =
    Plus(c_persistenceInterfaces, {IID_IRasterFunction, IID_IRasterKeyProperties});
// Those of arguments classes whose argument list offers its JSON operations (most of them), and
// those of the others.
inline const std::vector<IID> c_argumentsInterfaces =
    Plus(c_persistenceInterfaces, {IID_IRasterFunctionArguments, IID_IRasterFunctionArguments2});
inline const std::vector<IID> c_argumentsInterfacesWithoutJSON =
    Plus(c_persistenceInterfaces, {IID_IRasterFunctionArguments});

// A row's configure that puts values through interface I.
template <class I, class Put>
std::function<void(IUnknown*)> Configure(Put put)
{
    return [put](IUnknown* object) { put(QueryTo<I>(object).Get()); };
}
