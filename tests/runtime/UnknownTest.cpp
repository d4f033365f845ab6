/*
 * Checks the Unknown base of the COM classes: reference counting, queries, tear-off interfaces,
 * aggregation, class identity and error reporting, plus the RequireInterface and QueryOptional
 * helpers. Small fake objects supply answers that real ones rarely give, such as success without
 * an interface. Three pieces of shared state run through the tests: the module lock count, the
 * final-release counter and the thread's error object. Tests therefore compare against a starting
 * value or set the state themselves first.
 */
#include "runtime/Unknown.h"
#include "runtime/QueryOptional.h"
#include "runtime/RequireInterface.h"

#include "platform/win/combase.h"
#include "platform/win/registry.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

TOVI_DECLARE_IID(IUnknownTestProbe, "3C0F7B52-6A1E-4E0B-9D3A-5B8E2F1C7A01")
TOVI_DECLARE_CLSID(UnknownTestObject, "3C0F7B52-6A1E-4E0B-9D3A-5B8E2F1C7A02")

struct IUnknownTestProbe : IUnknown {
    using InterfaceBase = IUnknown;
    virtual LONG Probe() = 0;
};

namespace {

// Objects destroyed in other tests raise this too, so a test that reads it sets it to zero first.
int g_finalReleases = 0;

class UnknownTestObject : public ComClass<UnknownTestObject, IUnknownTestProbe> {
public:
    using ComClass::ComClass;
    TOVI_CLASS_IDENTITY(UnknownTestObject)
    LONG Probe() override { return 7; }
    void FinalRelease() override { ++g_finalReleases; }
};

// Differs from its base in having a ProgID, and still reports the same class id. The ProgID
// decides whether ISupportErrorInfo is answered and whether an error carries a source and a help
// file.
class UnknownTestObjectWithProgID : public UnknownTestObject {
public:
    using UnknownTestObject::UnknownTestObject;
    TOVI_CLASS_PROGID(UnknownTestObject)
};

// An aggregating object that only has to exist.
class FakeOuter final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and nothing deletes the object, because the test keeps it on its stack.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

// An object whose every query answers S_OK with no interface, or fails with the code it is given.
class AnsweringUnknown final : public IUnknown {
public:
    // With S_OK as the answer, a query succeeds and still gives a null pointer, a case that
    // callers must tell from a real interface.
    explicit AnsweringUnknown(HRESULT answer) : m_answer(answer) {}
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return m_answer;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

private:
    HRESULT m_answer;
};

// An error object whose queries fail unexpectedly.
class BrokenErrorInfo final : public IErrorInfo {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        // E_NOINTERFACE is the plain refusal. E_FAIL for IErrorRecords is the unexpected failure
        // that ChainError has to report.
        return iid == IID_IErrorRecords ? E_FAIL : E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    // Counting is real here because the thread's error slot keeps the object after the code that
    // created it has returned.
    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&m_count);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }

private:
    // Starts with the creator's reference, which the creator must release after handing the object
    // to SetErrorInfo.
    LONG volatile m_count = 1;
};

// A new object already counts one reference and GetInternalUnknown adds none, so Adopt takes that
// one over. Adding another would keep the object alive for good, and FinalRelease would not run.
template <class T>
ComPtr<IUnknown> MakeObject(IUnknown* outer = nullptr)
{
    return ComPtr<IUnknown>::Adopt((new T(outer))->GetInternalUnknown());
}

// Takes ownership of the BSTR and frees it. Null becomes "(null)", so that a field that was not
// set differs from one set to an empty text; SysFreeString accepts null.
std::wstring TakeText(BSTR text)
{
    std::wstring result = text ? text : L"(null)";
    SysFreeString(text);
    return result;
}

void InstallError(const wchar_t* description)
{
    ComPtr<ICreateErrorInfo> builder;
    ASSERT_EQ(CreateErrorInfo(builder.Put()), S_OK);
    builder->SetDescription(const_cast<LPOLESTR>(description));
    // SetErrorInfo keeps its own reference, so the builder may go at the end of this function.
    // Just the description is set, which leaves the source null.
    SetErrorInfo(0, builder.As<IErrorInfo>().Get());
}

struct ThreadError {
    std::wstring description;
    std::wstring source;
    std::wstring helpFile;
    GUID guid = GUID_NULL;
};

// GetErrorInfo hands over the thread's error object and clears the slot, so a second call would
// find nothing. Without an error all fields stay empty.
ThreadError TakeThreadError()
{
    ThreadError error;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK)
        return error;
    BSTR text = nullptr;
    info->GetDescription(&text);
    error.description = TakeText(text);
    info->GetSource(&text);
    error.source = TakeText(text);
    info->GetHelpFile(&text);
    error.helpFile = TakeText(text);
    info->GetGUID(&error.guid);
    return error;
}

}  // namespace

TEST(UnknownTest, LastReleaseCallsFinalReleaseOnceAndLowersTheModuleCount)
{
    // Other objects may be alive, so the count is compared with its value at the start and not
    // with zero.
    const LONG before = g_lockCount;
    g_finalReleases = 0;
    auto* object = new UnknownTestObject(nullptr);
    EXPECT_EQ(object->GetReferenceCount(), 1);
    EXPECT_EQ(g_lockCount, before + 1);

    ComPtr<IUnknownTestProbe> probe;
    ASSERT_EQ(object->QueryInterface(IID_IUnknownTestProbe, probe.PutVoid()), S_OK);
    EXPECT_EQ(object->GetReferenceCount(), 2);
    EXPECT_EQ(probe->Probe(), 7);
    // This gives up the reference from creation. The probe still holds the second one, so
    // FinalRelease must not run yet.
    object->Release();
    EXPECT_EQ(g_finalReleases, 0);

    probe = nullptr;
    EXPECT_EQ(g_finalReleases, 1);
    EXPECT_EQ(g_lockCount, before);
}

TEST(UnknownTest, QueryAnswersOwnInterfacesThenTheBaseTearOffs)
{
    struct Case {
        const char* what;
        bool withProgID;
        const IID& iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IUnknown", false, IID_IUnknown, S_OK},
        {"the class's own interface", false, IID_IUnknownTestProbe, S_OK},
        {"ISupportErrorInfo without a ProgID", false, IID_ISupportErrorInfo, E_NOINTERFACE},
        {"ISupportErrorInfo with a ProgID", true, IID_ISupportErrorInfo, S_OK},
        {"IClassID", false, IID_IClassID, S_OK},
        {"an interface the class lacks", true, IID_IStream, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IUnknown> object =
            c.withProgID ? MakeObject<UnknownTestObjectWithProgID>() : MakeObject<UnknownTestObject>();
        // Starts out non-null, so a failed query that doesn't clear the pointer is noticed.
        void* out = &out;
        EXPECT_EQ(object->QueryInterface(c.iid, &out), c.expected);
        // A successful query hands over a reference; unless it is released, the object outlives
        // the test and keeps the module count raised.
        if (c.expected == S_OK)
            static_cast<IUnknown*>(out)->Release();
        else
            EXPECT_EQ(out, nullptr);
        // A null result pointer is refused with E_POINTER even for an interface the object has.
        EXPECT_EQ(object->QueryInterface(c.iid, nullptr), E_POINTER);
    }
}

TEST(UnknownTest, TearOffsAreMadePerQueryAndKeepTheirOwnerAlive)
{
    g_finalReleases = 0;
    ComPtr<IUnknown> owner = MakeObject<UnknownTestObjectWithProgID>();
    ComPtr<IClassID> first = owner.As<IClassID>();
    ComPtr<IClassID> second = owner.As<IClassID>();
    ASSERT_TRUE(first && second);
    // Two queries give two separate tear-off objects, so a caller may not compare their pointers
    // to tell whether the owner is the same.
    EXPECT_NE(first.Get(), second.Get());

    ComPtr<ISupportErrorInfo> errorInfo = owner.As<ISupportErrorInfo>();
    ASSERT_TRUE(errorInfo);
    // The answer is S_OK even for IStream, an interface that the class itself lacks.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IStream), S_OK);

    // After these releases the second tear-off alone keeps the owner alive, and it can still ask
    // it for the class id. Its own release then runs FinalRelease.
    owner = nullptr;
    first = nullptr;
    errorInfo = nullptr;
    EXPECT_EQ(g_finalReleases, 0);
    GUID clsid = GUID_NULL;
    EXPECT_EQ(second->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_UnknownTestObject);
    EXPECT_EQ(second->GetCLSID(nullptr), E_POINTER);
    second = nullptr;
    EXPECT_EQ(g_finalReleases, 1);
}

TEST(UnknownTest, TearOffIdentityIsTheOwnersInnerUnknownAlsoWhenAggregated)
{
    FakeOuter outer;
    for (IUnknown* outerObject : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(&outer)}) {
        SCOPED_TRACE(outerObject ? "aggregated" : "alone");
        auto* object = new UnknownTestObject(outerObject);
        // In the aggregated case this is still the object's inner unknown, while
        // GetControllingUnknown gives the outer one.
        ComPtr<IUnknown> inner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
        EXPECT_EQ(object->GetControllingUnknown(), outerObject ? outerObject : inner.Get());

        ComPtr<IClassID> tearOff;
        ASSERT_EQ(inner->QueryInterface(IID_IClassID, tearOff.PutVoid()), S_OK);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(tearOff->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
        // Asked for IUnknown, a tear-off answers with the inner unknown in both cases, not with
        // the outer object.
        EXPECT_EQ(identity.Get(), inner.Get());
    }
}

TEST(UnknownTest, ClassIdentityDefaultsAndProgIDLookup)
{
    ComPtr<IClassID> plain = MakeObject<Unknown>().As<IClassID>();
    // The variable is filled beforehand to show that a class without an identity answers S_OK and
    // leaves the output as it was.
    GUID untouched = CLSID_UnknownTestObject;
    EXPECT_EQ(plain->GetCLSID(&untouched), S_OK);
    EXPECT_EQ(untouched, CLSID_UnknownTestObject);

    // No fixture clears the registry for this suite, so the test empties it before the lookup and
    // again at its end.
    TOVIRegistryReset();
    ComPtr<IClassID> identity = MakeObject<UnknownTestObject>().As<IClassID>();
    BSTR progID = nullptr;
    EXPECT_EQ(identity->GetProgID(nullptr), E_POINTER);
    EXPECT_EQ(identity->GetProgID(&progID), REGDB_E_CLASSNOTREG);

    // GetProgID reads the name from this key, so the same object fails with REGDB_E_CLASSNOTREG
    // until the key is written, and then returns its text.
    const std::wstring key = L"CLSID\\" + GuidToText(CLSID_UnknownTestObject) + L"\\ProgID";
    const std::wstring text = L"toviVelloset.UnknownTestObject.1";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, key.c_str(), &handle), ERROR_SUCCESS);
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    ASSERT_EQ(identity->GetProgID(&progID), S_OK);
    EXPECT_EQ(TakeText(progID), text);
    TOVIRegistryReset();
}

TEST(UnknownTest, ErrorInstallsTextOrResourceStringAndReturnsItsCode)
{
    LPCWSTR slope = nullptr;
    // With a buffer size of zero, LoadStringW stores a pointer to the resource text instead of
    // copying it, so the expected text need not be repeated here.
    ASSERT_GT(LoadStringW(g_hResInstance, 2655, reinterpret_cast<LPWSTR>(&slope), 0), 0);
    // The source is the ProgID without a version, inside quotation marks that are part of the
    // text.
    const std::wstring progID = L"\"toviVelloset.UnknownTestObject\"";

    struct Case {
        const char* what;
        bool withProgID;
        const wchar_t* text;  // NULL: report resource string resourceId
        UINT resourceId;
        std::wstring description;  // "previous": nothing was installed
        std::wstring source;
    };
    // An empty text is still a text and replaces the previous error. A missing resource string
    // installs nothing, so the previous description stays, though the call returns its code all
    // the same.
    const Case cases[] = {
        {"an empty text installs an empty description", true, L"", 0, L"", progID},
        {"a text without a ProgID has no source", false, L"Broken", 0, L"Broken", L"(null)"},
        {"a resource string", true, nullptr, 2655, slope, progID},
        {"a missing resource string keeps the previous error", true, nullptr, 1, L"previous", L"(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* object = c.withProgID ? new UnknownTestObjectWithProgID(nullptr) : new UnknownTestObject(nullptr);
        ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
        // Gives each case a known error to replace or keep, which tells an untouched slot from an
        // empty one.
        InstallError(L"previous");
        const HRESULT hr = c.text ? object->Error(E_INVALIDARG, c.text, 5, IID_IUnknownTestProbe)
                                  : object->Error(E_INVALIDARG, c.resourceId, 5, IID_IUnknownTestProbe);
        EXPECT_EQ(hr, E_INVALIDARG);
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.source, c.source);
        if (c.description != L"previous") {
            EXPECT_EQ(error.guid, IID_IUnknownTestProbe);
            // The help file depends on the ProgID as the source does, and its quotation marks are
            // part of the text too.
            EXPECT_EQ(error.helpFile, c.withProgID ? L"\"raster.hlp\"" : L"(null)");
        }
    }
}

TEST(UnknownTest, ChainErrorExtendsTheThreadsRecordsOrStartsNewOnes)
{
    auto* object = new UnknownTestObject(nullptr);
    // Takes over the creation reference, so the raw pointer that the calls and the last case use
    // stays valid for the whole test.
    ComPtr<IUnknown> keep = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());

    struct Case {
        const char* what;
        std::function<void()> before;
        ULONG records;
        size_t debugLines;
    };
    // Just an error object that offers IErrorRecords is extended: the last case first chains
    // E_ABORT, so the call under test makes it two records. The other three start a new set with
    // one.
    const Case cases[] = {
        {"no error information yet", [] { SetErrorInfo(0, nullptr); }, 1, 0},
        {"a plain error is replaced", [] { InstallError(L"plain"); }, 1, 0},
        {"an error whose query fails unexpectedly is reported and replaced",
         [] {
             auto* broken = new BrokenErrorInfo;
             SetErrorInfo(0, broken);
             // The thread's slot now holds the sole reference, so the object goes when its error
             // is replaced.
             broken->Release();
         },
         1, 1},
        {"chained records are extended",
         [object] { object->ChainError(E_ABORT, 3, CLSID_UnknownTestObject, IID_IStream); }, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        HRESULT hr = S_OK;
        const std::vector<std::wstring> lines = CaptureDebugLines(
            [&] { hr = object->ChainError(E_INVALIDARG, 11, CLSID_UnknownTestObject, IID_IUnknownTestProbe); });
        EXPECT_EQ(hr, E_INVALIDARG);
        ASSERT_EQ(lines.size(), c.debugLines);
        if (!lines.empty()) {
            // The line comes from the E_FAIL that BrokenErrorInfo gives for IErrorRecords; the
            // plain error, which merely lacks that interface, writes none.
            EXPECT_EQ(lines[0], L"QueryInterface on " + GuidToText(IID_IErrorRecords) + L" failed: 80004005\n");
        }

        ComPtr<IErrorInfo> info;
        // Taking the error also empties the slot, so no records leak into the next case.
        ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
        ComPtr<IErrorRecords> records = info.As<IErrorRecords>();
        ASSERT_TRUE(records);
        ULONG count = 0;
        records->GetRecordCount(&count);
        EXPECT_EQ(count, c.records);
        ERRORINFO newest{};
        // Index 0 is the newest record: in the last case it holds E_INVALIDARG, although E_ABORT
        // was chained first.
        ASSERT_EQ(records->GetBasicErrorInfo(0, &newest), S_OK);
        EXPECT_EQ(newest.hrError, E_INVALIDARG);
        EXPECT_EQ(newest.clsid, CLSID_UnknownTestObject);
        EXPECT_EQ(newest.iid, IID_IUnknownTestProbe);
    }
}

TEST(UnknownTest, DebugLinesNameTheClassOrInterfaceAndTheCode)
{
    const std::vector<std::wstring> lines = CaptureDebugLines([] {
        // Codes are written as eight hex digits without a prefix, so E_FAIL shows as 80004005 and
        // E_NOINTERFACE as 80004002.
        DebugCreateInstanceFailed(CLSID_UnknownTestObject, E_FAIL);
        DebugQueryInterfaceFailed(IID_IUnknownTestProbe, E_NOINTERFACE);
    });
    ASSERT_EQ(lines.size(), 2u);
    // The test class is registered under no ProgID.
    EXPECT_EQ(lines[0], L"CreateInstance of {3C0F7B52-6A1E-4E0B-9D3A-5B8E2F1C7A02} failed: 80004005\n");
    EXPECT_EQ(lines[1], L"QueryInterface on {3C0F7B52-6A1E-4E0B-9D3A-5B8E2F1C7A01} failed: 80004002\n");
}

TEST(UnknownTest, ARequiredInterfaceMissingAnswersEPointerAfterTheQuerysLine)
{
    struct Case {
        HRESULT answer;
        bool quiet;
        std::vector<std::wstring> lines;
    };
    // The quiet form leaves out the line for E_NOINTERFACE alone; E_FAIL is still reported.
    // Success without an interface is logged as E_POINTER.
    const Case cases[] = {
        {E_NOINTERFACE, false, {QueryFailedLine(IID_IUnknownTestProbe, E_NOINTERFACE)}},
        {E_NOINTERFACE, true, {}},
        {E_FAIL, true, {QueryFailedLine(IID_IUnknownTestProbe, E_FAIL)}},
        {S_OK, false, {QueryFailedLine(IID_IUnknownTestProbe, E_POINTER)}},
    };
    for (const Case& c : cases) {
        AnsweringUnknown object(c.answer);
        HRESULT hr = S_OK;
        const std::vector<std::wstring> lines = CaptureDebugLines([&] {
            ComPtr<IUnknownTestProbe> probe;
            hr = c.quiet ? RequireInterfaceQuietRefusal(static_cast<IUnknown*>(&object), &probe)
                         : RequireInterface(static_cast<IUnknown*>(&object), &probe);
        });
        // The caller gets E_POINTER whatever the query answered; the query's own code can be read
        // from the debug line.
        EXPECT_EQ(E_POINTER, hr) << std::hex << c.answer;
        EXPECT_EQ(c.lines, lines) << std::hex << c.answer << " quiet " << c.quiet;
    }
}

TEST(UnknownTest, AnOptionalInterfaceReportsOnlyAQueryThatFailedOtherwiseThanPlainly)
{
    const struct {
        HRESULT answer;
        std::vector<std::wstring> lines;
    } cases[] = {
        {E_NOINTERFACE, {}},
        {E_FAIL, {QueryFailedLine(IID_IUnknownTestProbe, E_FAIL)}},
        {E_OUTOFMEMORY, {QueryFailedLine(IID_IUnknownTestProbe, E_OUTOFMEMORY)}},
    };
    // The result is empty in all three cases, so a caller can't tell a missing interface from a
    // failed query; the debug line makes that difference.
    for (const auto& c : cases) {
        AnsweringUnknown object(c.answer);
        ComPtr<IUnknownTestProbe> probe;
        const auto lines =
            CaptureDebugLines([&] { probe = QueryOptional<IUnknownTestProbe>(static_cast<IUnknown*>(&object)); });
        EXPECT_FALSE(probe) << std::hex << c.answer;
        EXPECT_EQ(c.lines, lines) << std::hex << c.answer;
    }
    // A null object counts as having no interface: the result is empty and no line is written.
    EXPECT_TRUE(CaptureDebugLines([] { EXPECT_FALSE(QueryOptional<IUnknownTestProbe>(static_cast<IUnknown*>(nullptr))); })
                    .empty());
}

TEST(UnknownTest, LockServerCountsInTheModuleCount)
{
    const LONG before = g_lockCount;
    // A server lock raises the same counter as a live object does, so either one keeps the module
    // marked as locked.
    EXPECT_EQ(S_LockServer(TRUE), S_OK);
    EXPECT_EQ(g_lockCount, before + 1);
    EXPECT_TRUE(S_ServerLocked());
    EXPECT_EQ(S_LockServer(FALSE), S_OK);
    EXPECT_EQ(g_lockCount, before);
}
