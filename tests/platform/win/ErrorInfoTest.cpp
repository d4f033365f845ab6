/*
 * Tests how COM error details are built, handed over and stacked. CreateErrorInfo yields one
 * object with two faces: ICreateErrorInfo fills it and IErrorInfo reads it. SetErrorInfo puts such
 * an object in a slot of the calling thread, and GetErrorInfo takes it out again, leaving the slot
 * empty. The extended error object keeps several records, numbered from the newest, and answers
 * IErrorInfo calls from the newest one. Read and MakeError carry most of the string handling for
 * the tests.
 */
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"
#include "platform/win/combase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr IID kSomeInterface = GuidFromText("0C1D2E3F-4444-4A5B-8C6D-7E8F9A0B1C01");
constexpr IID kOtherInterface = GuidFromText("0C1D2E3F-4444-4A5B-8C6D-7E8F9A0B1C02");

// A text read through an IErrorInfo getter: nullopt for a NULL BSTR.
std::optional<std::wstring> Read(HRESULT (IErrorInfo::*getter)(BSTR*), IErrorInfo* info)
{
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, (info->*getter)(&text));
    std::optional<std::wstring> result;
    // Null and empty text are kept apart: a null BSTR gives nullopt, an allocated one of length 0
    // gives an empty string. The getter hands over ownership, so the text is freed here after it's
    // copied.
    if (text)
        result.emplace(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

ComPtr<IErrorInfo> MakeError(const wchar_t* source, const wchar_t* description)
{
    ComPtr<ICreateErrorInfo> builder;
    EXPECT_EQ(S_OK, CreateErrorInfo(builder.Put()));
    // The setters take a non-const LPOLESTR, hence the casts. A null text is passed through and
    // reads back as null.
    builder->SetSource(const_cast<LPOLESTR>(source));
    builder->SetDescription(const_cast<LPOLESTR>(description));
    // This is the same object seen through its reading interface. It stays alive through the
    // returned pointer after builder is released.
    return builder.As<IErrorInfo>();
}

TEST(ErrorObject, ReadsBackWhatWasSetAndNullForWhatWasNot)
{
    ComPtr<ICreateErrorInfo> builder;
    ASSERT_EQ(S_OK, CreateErrorInfo(builder.Put()));
    ComPtr<IErrorInfo> info = builder.As<IErrorInfo>();
    ASSERT_TRUE(info);

    // Both variables start with values other than the defaults, so the getters have to write
    // GUID_NULL and 0 for the checks to pass.
    GUID guid = kSomeInterface;
    DWORD context = 7;
    EXPECT_EQ(S_OK, info->GetGUID(&guid));
    EXPECT_EQ(GUID_NULL, guid);
    EXPECT_EQ(S_OK, info->GetHelpContext(&context));
    EXPECT_EQ(0u, context);
    EXPECT_EQ(std::nullopt, Read(&IErrorInfo::GetSource, info.Get()));

    EXPECT_EQ(S_OK, builder->SetGUID(kSomeInterface));
    EXPECT_EQ(S_OK, builder->SetSource(const_cast<LPOLESTR>(L"\"lib.Thing\"")));
    EXPECT_EQ(S_OK, builder->SetDescription(const_cast<LPOLESTR>(L"")));
    EXPECT_EQ(S_OK, builder->SetHelpFile(nullptr));
    EXPECT_EQ(S_OK, builder->SetHelpContext(42));
    EXPECT_EQ(S_OK, info->GetGUID(&guid));
    EXPECT_EQ(kSomeInterface, guid);
    EXPECT_EQ(L"\"lib.Thing\"", Read(&IErrorInfo::GetSource, info.Get()));
    EXPECT_EQ(L"", Read(&IErrorInfo::GetDescription, info.Get()));  // empty, not NULL
    EXPECT_EQ(std::nullopt, Read(&IErrorInfo::GetHelpFile, info.Get()));
    EXPECT_EQ(S_OK, info->GetHelpContext(&context));
    EXPECT_EQ(42u, context);

    EXPECT_EQ(E_POINTER, info->GetSource(nullptr));
    EXPECT_EQ(E_POINTER, CreateErrorInfo(nullptr));
}

TEST(ThreadErrorInfo, IsHandedOutOnceAndCleared)
{
    const ComPtr<IErrorInfo> error = MakeError(L"source", L"text");
    ASSERT_EQ(S_OK, SetErrorInfo(0, error.Get()));
    ComPtr<IErrorInfo> taken;
    EXPECT_EQ(S_OK, GetErrorInfo(0, taken.Put()));
    EXPECT_EQ(error, taken);
    // The first call emptied the slot, so the second finds nothing. That is reported as S_FALSE,
    // which still passes SUCCEEDED, so callers have to look at the pointer or the exact code.
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, taken.Put()));
    EXPECT_EQ(nullptr, taken);

    ASSERT_EQ(S_OK, SetErrorInfo(0, error.Get()));
    // Setting null empties the slot without anyone taking the error.
    ASSERT_EQ(S_OK, SetErrorInfo(0, nullptr));
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, taken.Put()));
    // The first argument is reserved and must be 0.
    EXPECT_EQ(E_INVALIDARG, SetErrorInfo(1, error.Get()));
    EXPECT_EQ(E_POINTER, GetErrorInfo(0, nullptr));
}

// Counts the objects alive, to see the thread's slot released when the thread ends.
class CountedError : public PlatformObject<CountedError, IErrorInfo> {
public:
    // Atomic because objects are counted on the worker thread while the count is read on the main
    // one.
    static inline std::atomic<int> alive{0};
    CountedError() { ++alive; }
    ~CountedError() override { --alive; }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
};

TEST(ThreadErrorInfo, BelongsToOneThreadAndDiesWithIt)
{
    const ComPtr<IErrorInfo> mine = MakeError(L"main", nullptr);
    // Fills the main thread's slot before the worker starts, so a slot shared between threads
    // would show up as an error found by the worker.
    ASSERT_EQ(S_OK, SetErrorInfo(0, mine.Get()));

    std::optional<std::wstring> seenByWorker;
    HRESULT workerFoundBefore = E_FAIL;
    std::thread worker([&] {
        ComPtr<IErrorInfo> taken;
        workerFoundBefore = GetErrorInfo(0, taken.Put());
        // The temporary pointer is gone at the end of this statement, so the slot must hold a
        // reference of its own.
        SetErrorInfo(0, MakeError(L"worker", nullptr).Get());
        GetErrorInfo(0, taken.Put());
        seenByWorker = Read(&IErrorInfo::GetSource, taken.Get());
        // Left in the slot when the thread ends.
        ComPtr<IErrorInfo> counted;
        CountedError::CreateInstance(IID_IErrorInfo, counted.PutVoid());
        // When the lambda returns, counted drops its reference and the slot's is the last one
        // left. The count falls to 0 only if the ending thread releases its slot.
        SetErrorInfo(0, counted.Get());
    });
    worker.join();

    EXPECT_EQ(S_FALSE, workerFoundBefore);
    EXPECT_EQ(L"worker", seenByWorker);
    // Read after join, when the thread's own cleanup has finished.
    EXPECT_EQ(0, CountedError::alive);
    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(S_OK, GetErrorInfo(0, taken.Put()));
    EXPECT_EQ(L"main", Read(&IErrorInfo::GetSource, taken.Get()));
}

// Sets the result code and the interface id; the other fields stay zero.
ERRORINFO Record(HRESULT hr, REFIID iid) { return ERRORINFO{hr, 0, GUID_NULL, iid, 0}; }

TEST(ExtendedErrorObject, StacksRecordsNewestFirst)
{
    ComPtr<IErrorRecords> records;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TOVIExtendedErrorInfo, nullptr, CLSCTX_ALL, IID_IErrorRecords,
                                     records.PutVoid()));
    ComPtr<IErrorInfo> top = records.As<IErrorInfo>();
    ASSERT_TRUE(top);
    // Starts at 99 so that the 0 expected below has to be written by the call.
    ULONG count = 99;
    EXPECT_EQ(S_OK, records->GetRecordCount(&count));
    EXPECT_EQ(0u, count);
    GUID guid = kSomeInterface;
    EXPECT_EQ(S_OK, top->GetGUID(&guid));
    EXPECT_EQ(GUID_NULL, guid);

    ERRORINFO first = Record(E_FAIL, kSomeInterface);
    ERRORINFO second = Record(E_ABORT, kOtherInterface);
    const ComPtr<IErrorInfo> custom = MakeError(L"Function.Bind", L"what went wrong");
    ASSERT_EQ(S_OK, records->AddErrorRecord(&first, 1, nullptr, nullptr, 0));
    // Only this second record carries a custom error object; the first has none, and the checks
    // below rely on that difference.
    ASSERT_EQ(S_OK, records->AddErrorRecord(&second, 2, nullptr, custom.Get(), 0));
    EXPECT_EQ(S_OK, records->GetRecordCount(&count));
    EXPECT_EQ(2u, count);

    ERRORINFO basic{};
    // Index 0 is the record added last, so E_ABORT comes before E_FAIL.
    EXPECT_EQ(S_OK, records->GetBasicErrorInfo(0, &basic));
    EXPECT_EQ(E_ABORT, basic.hrError);
    EXPECT_EQ(S_OK, records->GetBasicErrorInfo(1, &basic));
    EXPECT_EQ(E_FAIL, basic.hrError);
    EXPECT_EQ(kSomeInterface, basic.iid);

    // A record with a custom error object is described by it; the others by their interface.
    EXPECT_EQ(L"what went wrong", Read(&IErrorInfo::GetDescription, top.Get()));
    ComPtr<IErrorInfo> older;
    ASSERT_EQ(S_OK, records->GetErrorInfo(1, 0x409, older.Put()));
    EXPECT_EQ(S_OK, older->GetGUID(&guid));
    EXPECT_EQ(kSomeInterface, guid);
    EXPECT_EQ(std::nullopt, Read(&IErrorInfo::GetDescription, older.Get()));
    ComPtr<IUnknown> customBack;
    EXPECT_EQ(S_OK, records->GetCustomErrorObject(0, IID_IErrorInfo, customBack.Put()));
    // Compares the two as IUnknown pointers.
    EXPECT_EQ(ComPtr<IUnknown>(custom.Get()), customBack);
    // A record without a custom object is no error: the call succeeds and replaces the earlier
    // pointer with null.
    EXPECT_EQ(S_OK, records->GetCustomErrorObject(1, IID_IErrorInfo, customBack.Put()));
    EXPECT_EQ(nullptr, customBack);

    // The calls run while this array is filled, in the order listed, and the loop merely compares
    // their results. With two records the valid indexes are 0 and 1, so 2 is the first one past
    // the end.
    struct Case {
        const char* what;
        HRESULT expected;
        HRESULT actual;
    } failures[] = {
        {"basic info past the end", DB_E_BADRECORDNUM, records->GetBasicErrorInfo(2, &basic)},
        {"error info past the end", DB_E_BADRECORDNUM, records->GetErrorInfo(2, 0, older.Put())},
        {"custom object past the end", DB_E_BADRECORDNUM, records->GetCustomErrorObject(2, IID_IUnknown, customBack.Put())},
        {"no record", E_INVALIDARG, records->AddErrorRecord(nullptr, 0, nullptr, nullptr, 0)},
        {"no count", E_INVALIDARG, records->GetRecordCount(nullptr)},
        {"no basic info", E_INVALIDARG, records->GetBasicErrorInfo(0, nullptr)},
    };
    for (const Case& c : failures)
        EXPECT_EQ(c.expected, c.actual) << c.what;
    // This pointer held the older record's error object until the failed GetErrorInfo call, which
    // must leave null behind.
    EXPECT_EQ(nullptr, older);
}

}  // namespace
