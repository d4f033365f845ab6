/*
 * Asks CreateObject for a JSON object interface from several classes and compares the result code,
 * the returned pointer and the lines sent to the debug output. Registration comes first, because
 * it decides whether a failure line shows a ProgID or the bare CLSID.
 */
#include "runtime/CreateObject.h"

#include "interfaces/classes.h"
#include "interfaces/json.h"
#include "interfaces/values.h"
#include "platform/win/registry.h"
#include "runtime/Registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CreateObjectTest, FailedStepsWriteTheCreationLineAndHandOutNothing)
{
    const CLSID unknownClass = GuidFromText("00000000-1111-2222-3333-444444444444");
    // A registered class is named by its ProgID.
    ASSERT_EQ(AfRegisterServer(LIBID_toviVelloset, L"toviVelloset"), S_OK);
    const struct {
        const char* sentence;
        const CLSID& clsid;
        HRESULT hr;
        const wchar_t* line;  // NULL: no line
    } cases[] = {
        {"a class that answers the interface", CLSID_JSONObject, S_OK, nullptr},
        {"a class that does not", CLSID_PropertySet, E_NOINTERFACE,
         L"CreateInstance of {73489EA8-4FDF-40D8-B8D6-DB0D19A29FB6} failed: 80004002\n"},
        {"a registered class", CLSID_SlopeFunction, E_NOINTERFACE,
         L"CreateInstance of toviVelloset.SlopeFunction.1 failed: 80004002\n"},
        {"an unknown class", unknownClass, REGDB_E_CLASSNOTREG,
         L"CreateInstance of {00000000-1111-2222-3333-444444444444} failed: 80040154\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> lines;
        // The hook writes into this round's local vector, so the previous hook has to be put back
        // before the vector goes.
        DebugOutputHook previous = TOVISetDebugOutputHook([&](const std::wstring& line) { lines.push_back(line); });
        ComPtr<IJSONObject> object;
        HRESULT hr = CreateObject(c.clsid, &object);
        TOVISetDebugOutputHook(previous);

        EXPECT_EQ(hr, c.hr) << c.sentence;
        // The object must be set exactly when the call succeeded.
        EXPECT_EQ(static_cast<bool>(object), c.hr == S_OK) << c.sentence;
        EXPECT_EQ(lines, c.line ? std::vector<std::wstring>{c.line} : std::vector<std::wstring>{}) << c.sentence;
    }
    // Drops the registration made above, which would otherwise be seen by later tests in the
    // process.
    TOVIRegistryReset();
}
