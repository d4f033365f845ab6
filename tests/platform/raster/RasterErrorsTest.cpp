// Raster error codes and the chaining of their records onto the thread's error information.
#include "interfaces/raster.h"
#include "platform/framework/BString.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// One entry of the thread's error chain, copied out so that it can be compared after the COM
// objects are released.
struct Record {
    HRESULT hr;
    IID iid;
    std::wstring source, description;
};

// The thread's error records, newest first; the information stays with the thread.
std::vector<Record> ThreadRecords()
{
    ComPtr<IErrorInfo> info;
    // GetErrorInfo takes the object off the thread and answers S_FALSE when there is none, which
    // gives an empty list here.
    if (GetErrorInfo(0, info.Put()) != S_OK)
        return {};
    // Puts back what the call above took away; without this a second look, or the ClearErrors at
    // the end of the chaining test, would find nothing.
    SetErrorInfo(0, info.Get());
    ComPtr<IErrorRecords> records = info.As<IErrorRecords>();
    EXPECT_TRUE(records);
    ULONG count = 0;
    records->GetRecordCount(&count);
    std::vector<Record> result;
    for (ULONG i = 0; i < count; ++i) {
        ERRORINFO basic{};
        records->GetBasicErrorInfo(i, &basic);
        ComPtr<IErrorInfo> description;
        records->GetErrorInfo(i, 0, description.Put());
        BString source, text;
        description->GetSource(&source);
        description->GetDescription(&text);
        // A source or description may come back as a null string, and building a wstring from null
        // is undefined, so null becomes an empty string.
        result.push_back({basic.hrError, basic.iid, source ? std::wstring(source) : L"",
                          text ? std::wstring(text) : L""});
    }
    return result;
}

TEST(RasterErrorsTest, EveryCodeHasItsOwnMessageAndOtherCodesNone)
{
    std::set<std::wstring> messages;
// Expanded once for each entry of the error table. The set refuses a text it already holds, so
// second is false when two codes share a message.
#define TOVI_CHECK_MESSAGE(name, code, message)                   \
    EXPECT_STREQ(message, RasterErrorMessage(name));              \
    EXPECT_TRUE(messages.insert(RasterErrorMessage(name)).second);
    TOVI_RASTER_ERRORS(TOVI_CHECK_MESSAGE)
#undef TOVI_CHECK_MESSAGE
    EXPECT_EQ(MakeHResult(0x80041026u), RASTER_E_READ_CANCELLED);
    // A code outside the table answers an empty string and not null, so callers can append to it
    // without a check.
    EXPECT_STREQ(L"", RasterErrorMessage(E_FAIL));
    EXPECT_STREQ(L"", RasterErrorMessage(S_OK));
}

TEST(RasterErrorsTest, ChainErrorStacksRecordsOverWhatTheThreadAlreadyHeld)
{
    // Starts from a thread without errors; a record left by an earlier test would change the count
    // below.
    RasterUtil::ClearErrors();
    // An ordinary error object with no record list of its own. Chaining over it must keep it as
    // the oldest record.
    ComPtr<ICreateErrorInfo> plain;
    ASSERT_EQ(S_OK, CreateErrorInfo(plain.Put()));
    plain->SetGUID(IID_IPixelBlock3);
    plain->SetDescription(const_cast<LPOLESTR>(L"earlier"));
    SetErrorInfo(0, plain.As<IErrorInfo>().Get());

    // ChainError returns the code it was given, so a caller can record an error and return it in
    // one statement.
    EXPECT_EQ(RASTER_E_BAND_NOT_FOUND, RasterUtil::ChainError(RASTER_E_BAND_NOT_FOUND, IID_IPixelBlock,
                                                              L"NDVIFunction", L"Band_4"));
    EXPECT_EQ(E_FAIL, RasterUtil::ChainError(E_FAIL, IID_IPixelBlock4, L"MosaicFunction", L"item 3"));
    RasterUtil::ChainError(RASTER_E_INPUT_TOO_LARGE, IID_IPixelBlock, L"BufferedRasterFunction");

    const std::vector<Record> records = ThreadRecords();
    // Three chained errors and the plain one set first, newest at index 0.
    ASSERT_EQ(4u, records.size());
    EXPECT_EQ(RASTER_E_INPUT_TOO_LARGE, records[0].hr);
    EXPECT_EQ(L"BufferedRasterFunction", records[0].source);
    EXPECT_EQ(RasterErrorMessage(RASTER_E_INPUT_TOO_LARGE), records[0].description);
    EXPECT_EQ(E_FAIL, records[1].hr);
    EXPECT_EQ(L"item 3", records[1].description) << "a code without a message shows the detail alone";
    EXPECT_EQ(IID_IPixelBlock4, records[1].iid);
    EXPECT_EQ(RASTER_E_BAND_NOT_FOUND, records[2].hr);
    EXPECT_EQ(IID_IPixelBlock, records[2].iid);
    EXPECT_EQ(L"NDVIFunction", records[2].source);
    // With both a message and a detail, the two are joined by a colon; records[0] has no detail
    // and shows the message alone.
    EXPECT_EQ(std::wstring(RasterErrorMessage(RASTER_E_BAND_NOT_FOUND)) + L": Band_4", records[2].description);
    EXPECT_EQ(L"earlier", records[3].description);
    EXPECT_EQ(IID_IPixelBlock3, records[3].iid);

    RasterUtil::ClearErrors();
    EXPECT_TRUE(ThreadRecords().empty());
}

}  // namespace
