#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/StreamNesting.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformClass.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/StreamTestObjects.h"
#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

#include <functional>

TOVI_PLATFORM_CLASS(CLSID_StreamTestNode, StreamTestNode)

namespace {

TOVI_DECLARE_CLSID(NoSuchClass, "0B6E3C1A-7F0D-4E55-9C2B-31D8A4F6E1FF")

std::vector<BYTE> Saved(IUnknown* object)
{
    auto stream = StreamOf({});
    EXPECT_EQ(SaveObject(object, stream.Get(), FALSE), S_OK);
    return ContentOf(stream.Get());
}

// A chain of depth nodes, each the child of the one before.
ComPtr<IUnknown> Chain(int depth)
{
    ComPtr<IUnknown> node;
    for (int i = 0; i < depth; ++i)
        node = MakeNode(i, L"", node.Get());
    return node;
}

TEST(ObjectRecord, IsTheClassTheDataLengthAndTheDataWithANullMarkForNoObject)
{
    auto node = MakeNode(7, L"ab");
    const auto nullMark = Bytes().Add(GUID_NULL).Add(LONG{0}).Get();
    // number + name (count and two characters) + the child's NULL mark
    const LONG dataLength = 4 + (4 + 2 * 4) + 20;
    auto expected = Bytes().Add(CLSID_StreamTestNode).Add(dataLength).Add(LONG{7}).AddText(L"ab").Append(nullMark);
    EXPECT_EQ(Saved(node.Get()), expected.Get());
    EXPECT_EQ(Saved(nullptr), nullMark);

    auto stream = StreamOf({});
    ASSERT_EQ(SaveObject(node.Get(), stream.Get(), FALSE), S_OK);
    EXPECT_EQ(PositionOf(stream.Get()), expected.Get().size()) << "the position ends after the record";
}

TEST(ObjectRecord, NestedObjectsReadBackAsNewEqualObjects)
{
    auto inner = MakeNode(2, L"inner");
    auto outer = MakeNode(1, L"outer", inner.Get());
    auto stream = StreamOf(Saved(outer.Get()));
    ComPtr<IUnknown> loaded;
    ASSERT_EQ(LoadObject(loaded.PutVoid(), IID_IUnknown, stream.Get()), S_OK);
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded.Get(), outer.Get());
    EXPECT_EQ(AsNode(loaded.Get())->number, 1);
    EXPECT_EQ(AsNode(loaded.Get())->name, L"outer");
    StreamTestNode* child = AsNode(AsNode(loaded.Get())->child.Get());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->number, 2);
    EXPECT_EQ(child->name, L"inner");
    EXPECT_FALSE(child->child);

    auto nullStream = StreamOf(Saved(nullptr));
    loaded = MakeNode(0, L"");
    EXPECT_EQ(LoadObject(loaded.PutVoid(), IID_IUnknown, nullStream.Get()), S_OK);
    EXPECT_FALSE(loaded);
}

TEST(ObjectRecord, SaveAndLoadRefuseWhatTheyCannotDo)
{
    CountedObject plain;
    auto stream = StreamOf({});
    EXPECT_EQ(SaveObject(&plain, stream.Get(), FALSE), E_NOINTERFACE);
    EXPECT_EQ(SaveObject(nullptr, nullptr, FALSE), E_INVALIDARG);
    EXPECT_EQ(PositionOf(stream.Get()), 0u);

    auto records = StreamOf(Saved(MakeNode(1, L"x").Get()));
    ComPtr<IStream> wrong;
    EXPECT_EQ(LoadObject(wrong.PutVoid(), IID_IStream, records.Get()), E_NOINTERFACE);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(LoadObject(nullptr, IID_IUnknown, records.Get()), E_POINTER);
}

// Records of depth nodes, each inside the one before, as Saved(Chain(depth)) writes them: node i
// (0 the innermost) holds its number, a 0 and the record of node i - 1 or the NULL record.
std::vector<BYTE> NestedRecords(int depth)
{
    constexpr LONG nullRecord = sizeof(GUID) + sizeof(LONG), nodeHeader = sizeof(GUID) + 3 * sizeof(LONG);
    Bytes bytes;
    for (LONG i = depth - 1; i >= 0; --i)
        bytes.Add(CLSID_StreamTestNode).Add(static_cast<LONG>(2 * sizeof(LONG) + nullRecord + nodeHeader * i)).Add(i).Add(LONG{0});
    return bytes.Add(GUID_NULL).Add(LONG{0}).Get();
}

// Nesting within the limit saves and loads; one more level is refused both ways, and so is an
// object that holds itself.
TEST(ObjectRecord, NestingIsBoundedSoThatHostileStreamsCannotExhaustTheStack)
{
    const int limit = StreamNesting::kMaxDepth;
    EXPECT_EQ(Saved(Chain(limit).Get()), NestedRecords(limit));
    for (int depth : {limit, limit + 1}) {
        auto stream = StreamOf(NestedRecords(depth));
        ComPtr<IUnknown> loaded;
        HRESULT expected = depth <= limit ? S_OK : E_FAIL;
        EXPECT_EQ(LoadObject(loaded.PutVoid(), IID_IUnknown, stream.Get()), expected) << depth;
        EXPECT_EQ(static_cast<bool>(loaded), expected == S_OK);
    }
    auto stream = StreamOf({});
    EXPECT_EQ(SaveObject(Chain(limit + 1).Get(), stream.Get(), FALSE), E_FAIL);
    auto loop = MakeNode(1, L"");
    AsNode(loop.Get())->child = loop;
    EXPECT_EQ(SaveObject(loop.Get(), stream.Get(), FALSE), E_FAIL);
    AsNode(loop.Get())->child = nullptr;
}

// A reader that knows how deep a record may be raises the limit while it reads it, up to a cap
// whose reads (and the release of what they made) still fit the stack of a worker thread; the
// limit is back when the allowance ends.
TEST(ObjectRecord, AnAllowanceRaisesTheNestingLimitWhileItLasts)
{
    auto loads = [](int depth) {
        ComPtr<IUnknown> loaded;
        return LoadObject(loaded.PutVoid(), IID_IUnknown, StreamOf(NestedRecords(depth)).Get());
    };
    RunOnSmallStack([&] {
        for (int allowed : {100, StreamNesting::kHardCap, StreamNesting::kHardCap + 100}) {
            const int limit = std::min(allowed, StreamNesting::kHardCap);
            StreamNesting::Allowance allowance(allowed);
            EXPECT_EQ(S_OK, loads(limit)) << allowed;
            EXPECT_EQ(E_FAIL, loads(limit + 1)) << allowed;
            auto stream = StreamOf({});
            EXPECT_EQ(S_OK, SaveObject(Chain(limit).Get(), stream.Get(), FALSE)) << allowed;
        }
        {
            StreamNesting::Allowance lower(10);
            EXPECT_EQ(S_OK, loads(StreamNesting::kMaxDepth));
        }
        EXPECT_EQ(E_FAIL, loads(StreamNesting::kMaxDepth + 1));
    });
}

struct HostileRecord {
    const char* sentence;
    std::vector<BYTE> bytes;
    HRESULT expected;
};

class LoadObjectHostile : public testing::TestWithParam<HostileRecord> {};

TEST_P(LoadObjectHostile, FailsWithACodeAndHandsOutNothing)
{
    auto stream = StreamOf(GetParam().bytes);
    ComPtr<IUnknown> loaded = MakeNode(0, L"");
    EXPECT_EQ(LoadObject(loaded.PutVoid(), IID_IUnknown, stream.Get()), GetParam().expected);
    EXPECT_FALSE(loaded);
}

std::vector<BYTE> NodeRecord(LONG dataLength, const std::vector<BYTE>& data)
{
    return Bytes().Add(CLSID_StreamTestNode).Add(dataLength).Append(data).Get();
}

const std::vector<BYTE> kNodeData = Bytes().Add(LONG{5}).AddText(L"n").Add(GUID_NULL).Add(LONG{0}).Get();
const LONG kNodeLength = static_cast<LONG>(kNodeData.size());

INSTANTIATE_TEST_SUITE_P(
    Stream, LoadObjectHostile,
    testing::Values(
        HostileRecord{"an empty stream", {}, STG_E_READFAULT},
        HostileRecord{"a cut class id", std::vector<BYTE>(10, 0x11), STG_E_READFAULT},
        HostileRecord{"a null mark with a length", Bytes().Add(GUID_NULL).Add(LONG{4}).Add(LONG{0}).Get(), E_FAIL},
        HostileRecord{"an unknown class", Bytes().Add(CLSID_NoSuchClass).Add(LONG{0}).Get(), REGDB_E_CLASSNOTREG},
        HostileRecord{"a negative length", NodeRecord(-1, kNodeData), E_FAIL},
        HostileRecord{"a length beyond the end", NodeRecord(kNodeLength + 1, kNodeData), E_FAIL},
        HostileRecord{"a cut record", NodeRecord(kNodeLength, {kNodeData.begin(), kNodeData.end() - 3}), E_FAIL},
        HostileRecord{"a length the object does not use up",
                      NodeRecord(kNodeLength + 4, Bytes().Append(kNodeData).Add(LONG{0}).Get()), E_FAIL},
        HostileRecord{"a length shorter than the object's data",
                      NodeRecord(kNodeLength - 4, Bytes().Append(kNodeData).Get()), E_FAIL},
        HostileRecord{"a huge name count inside the record",
                      NodeRecord(12, Bytes().Add(LONG{5}).Add(LONG{0x7FFFFFFF}).Add(LONG{0}).Get()), E_FAIL}),
    [](const auto& info) { return ParamName(info.param.sentence); });

TEST(ObjectStream, SharesOnePositionWithTheUnderlyingStream)
{
    auto stream = StreamOf(Bytes().Add(LONG{0x11111111}).Add(LONG{0x22222222}).Add(LONG{0x33333333}).Get());
    ComPtr<IStream> raw;
    ASSERT_EQ(stream->get_Stream(raw.Put()), S_OK);
    LARGE_INTEGER four;
    four.QuadPart = 4;
    ASSERT_EQ(stream->Seek(four, STREAM_SEEK_SET, nullptr), S_OK);
    LONG value = 0;
    EXPECT_EQ(AfStreamReadValue(raw.Get(), &value), S_OK);
    EXPECT_EQ(value, 0x22222222);
    EXPECT_EQ(AfStreamReadValue(stream.Get(), &value), S_OK);
    EXPECT_EQ(value, 0x33333333);
    EXPECT_EQ(PositionOf(raw.Get()), 12u);
}

TEST(ObjectStream, CarriesTheDocumentVersionOutsideTheBytes)
{
    auto stream = StreamOf({});
    EXPECT_EQ(AfStreamGetDocumentVersion(stream.Get()), toviGravonVersionNewest);
    ASSERT_EQ(stream->put_DocumentVersion(toviGravonVersion3), S_OK);
    EXPECT_EQ(AfStreamGetDocumentVersion(stream.Get()), toviGravonVersion3);
    EXPECT_EQ(stream->put_DocumentVersion(static_cast<toviGravonVersion>(9)), E_INVALIDARG);
    EXPECT_EQ(stream->put_DocumentVersion(static_cast<toviGravonVersion>(-1)), E_INVALIDARG);
    EXPECT_TRUE(ContentOf(stream.Get()).empty());

    ComPtr<IStream> raw;
    stream->get_Stream(raw.Put());
    EXPECT_EQ(AfStreamGetDocumentVersion(raw.Get()), toviGravonVersionNewest) << "a plain stream is for the newest";
    EXPECT_EQ(AfStreamGetDocumentVersion(nullptr), toviGravonVersionNewest);
}

TEST(ObjectStream, RefusesToWorkWithoutOrOverItself)
{
    ComPtr<IObjectStream> bare;
    ASSERT_EQ(CoCreateInstance(CLSID_ObjectStream, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectStream, bare.PutVoid()),
              S_OK);
    BYTE byte = 0;
    ULONG read = 99;
    EXPECT_EQ(bare->Read(&byte, 1, &read), STG_E_INVALIDHANDLE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(bare->putref_Stream(bare.Get()), E_INVALIDARG);

    auto other = StreamOf({});
    ASSERT_EQ(bare->putref_Stream(other.Get()), S_OK);
    EXPECT_EQ(other->putref_Stream(bare.Get()), E_INVALIDARG) << "a cycle of two";
    EXPECT_EQ(bare->putref_Stream(nullptr), S_OK);
}

TEST(AfStream, AShortReadFailsAndReportsWhatWasRead)
{
    auto stream = StreamOf({1, 2, 3});
    BYTE buffer[4] = {};
    ULONG read = 0;
    EXPECT_EQ(AfStreamRead(stream.Get(), buffer, 4, &read), STG_E_READFAULT);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(AfStreamRead(stream.Get(), buffer, 0, &read), S_OK);
    EXPECT_EQ(AfStreamRead(nullptr, buffer, 1), E_POINTER);
}

TEST(AfStream, SaveVersionIsTheDocumentsEntryOrTheLastOneBeyondTheTable)
{
    const short table[] = {-1, -1, -1, -1, 6, 7, 8};
    const struct {
        toviGravonVersion document;
        LONG count;
        const short* table;
        short expected;
    } cases[] = {{toviGravonVersion0, 7, table, -1}, {toviGravonVersion4, 7, table, 6},
                 {toviGravonVersion6, 7, table, 8},  {toviGravonVersion8, 7, table, 8},
                 {toviGravonVersion8, 5, table, 6},  {toviGravonVersion2, 1, table + 4, 6},
                 {toviGravonVersion3, 0, table, 0},  {toviGravonVersion3, 3, nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(AfStreamGetSaveVersion(c.document, c.count, c.table), c.expected)
            << "document " << c.document << ", " << c.count << " entries";
}

// ---- Text forms -------------------------------------------------------------------------------

TEST(TextStreamForm, IsACountAndUtf32UnitsWithMinusOneForANullBString)
{
    auto stream = StreamOf({});
    ASSERT_EQ(String(L"ab").Write(stream.Get()), S_OK);
    ASSERT_EQ(String().Write(stream.Get()), S_OK);
    ASSERT_EQ(BString().Write(stream.Get()), S_OK);
    ASSERT_EQ(BString(L"").Write(stream.Get()), S_OK);
    EXPECT_EQ(ContentOf(stream.Get()), Bytes().AddText(L"ab").Add(LONG{0}).Add(LONG{-1}).Add(LONG{0}).Get());

    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    String text, empty = L"x";
    BString null = L"x", blank;
    EXPECT_EQ(text.Read(stream.Get()), S_OK);
    EXPECT_EQ(empty.Read(stream.Get()), S_OK);
    EXPECT_EQ(null.Read(stream.Get()), S_OK);
    EXPECT_EQ(blank.Read(stream.Get()), S_OK);
    EXPECT_EQ(text, L"ab");
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(static_cast<BSTR>(null), nullptr);
    ASSERT_NE(static_cast<BSTR>(blank), nullptr);
    EXPECT_EQ(blank.Length(), 0u);
}

TEST(TextStreamForm, HostileCountsFailAndLeaveTheTextUnchanged)
{
    const struct {
        const char* sentence;
        std::vector<BYTE> bytes;
        HRESULT string;
        HRESULT bstring;
    } cases[] = {
        {"a cut count", {1, 0}, STG_E_READFAULT, STG_E_READFAULT},
        {"the null mark", Bytes().Add(LONG{-1}).Get(), E_FAIL, S_OK},
        {"a count below the null mark", Bytes().Add(LONG{-2}).Get(), E_FAIL, E_FAIL},
        {"a count beyond the end", Bytes().Add(LONG{3}).Add(L'a').Add(L'b').Get(), E_FAIL, E_FAIL},
        {"a huge count", Bytes().Add(LONG{0x7FFFFFFF}).Add(L'a').Get(), E_FAIL, E_FAIL},
    };
    for (const auto& c : cases) {
        String text = L"keep";
        EXPECT_EQ(text.Read(StreamOf(c.bytes).Get()), c.string) << c.sentence;
        EXPECT_EQ(text, L"keep") << c.sentence;
        BString bstring = L"keep";
        EXPECT_EQ(bstring.Read(StreamOf(c.bytes).Get()), c.bstring) << c.sentence;
        if (FAILED(c.bstring)) {
            EXPECT_STREQ(bstring, L"keep") << c.sentence;
        }
    }
}

// ---- Variant form -----------------------------------------------------------------------------

// A SAFEARRAY of type with the given bounds (first dimension first), filled from values.
template <class T>
SAFEARRAY* ArrayOf(VARTYPE type, std::vector<SAFEARRAYBOUND> bounds, const std::vector<T>& values)
{
    SAFEARRAY* array = SafeArrayCreate(type, static_cast<UINT>(bounds.size()), bounds.data());
    void* data;
    SafeArrayAccessData(array, &data);
    for (size_t i = 0; i < values.size(); ++i)
        static_cast<T*>(data)[i] = values[i];
    SafeArrayUnaccessData(array);
    return array;
}

struct VariantCase {
    const char* sentence;
    std::function<void(VARIANT*)> make;
    VARTYPE readType;
    std::function<void(const VARIANT&)> check;
};

class VariantRoundTrip : public testing::TestWithParam<VariantCase> {};

std::vector<BYTE> VariantBytes(const VARIANT& value)
{
    auto stream = StreamOf({});
    EXPECT_EQ(AfStreamWriteVariant(stream.Get(), &value, FALSE), S_OK);
    return ContentOf(stream.Get());
}

// The value read back has the type expected, passes the row's check, and writes the same bytes
// again (a by-reference value writes the bytes of the value it refers to).
TEST_P(VariantRoundTrip, ReadsBackWhatWasWritten)
{
    Variant original;
    GetParam().make(&original);
    const auto bytes = VariantBytes(original);
    auto stream = StreamOf(bytes);
    Variant read;
    ASSERT_EQ(read.Read(stream.Get(), false), S_OK);
    EXPECT_EQ(read.vt, GetParam().readType);
    EXPECT_EQ(PositionOf(stream.Get()), bytes.size());
    if (GetParam().check)
        GetParam().check(read);
    EXPECT_EQ(VariantBytes(read), bytes);
}

LONG g_byrefLong = 41;
VARIANT g_byrefTarget;

INSTANTIATE_TEST_SUITE_P(
    Stream, VariantRoundTrip,
    testing::Values(
        VariantCase{"empty", [](VARIANT*) {}, VT_EMPTY, nullptr},
        VariantCase{"null", [](VARIANT* v) { v->vt = VT_NULL; }, VT_NULL, nullptr},
        VariantCase{"a short", [](VARIANT* v) { v->vt = VT_I2, v->iVal = -3; }, VT_I2,
                    [](const VARIANT& v) { EXPECT_EQ(v.iVal, -3); }},
        VariantCase{"a long", [](VARIANT* v) { v->vt = VT_I4, v->lVal = -123456; }, VT_I4,
                    [](const VARIANT& v) { EXPECT_EQ(v.lVal, -123456); }},
        VariantCase{"a byte", [](VARIANT* v) { v->vt = VT_UI1, v->bVal = 200; }, VT_UI1,
                    [](const VARIANT& v) { EXPECT_EQ(v.bVal, 200); }},
        VariantCase{"a 64 bit integer", [](VARIANT* v) { v->vt = VT_I8, v->llVal = -(1LL << 40); }, VT_I8,
                    [](const VARIANT& v) { EXPECT_EQ(v.llVal, -(1LL << 40)); }},
        VariantCase{"a float", [](VARIANT* v) { v->vt = VT_R4, v->fltVal = 1.5f; }, VT_R4,
                    [](const VARIANT& v) { EXPECT_EQ(v.fltVal, 1.5f); }},
        VariantCase{"a double", [](VARIANT* v) { v->vt = VT_R8, v->dblVal = -2.25; }, VT_R8,
                    [](const VARIANT& v) { EXPECT_EQ(v.dblVal, -2.25); }},
        VariantCase{"a boolean", [](VARIANT* v) { v->vt = VT_BOOL, v->boolVal = VARIANT_TRUE; }, VT_BOOL,
                    [](const VARIANT& v) { EXPECT_EQ(v.boolVal, VARIANT_TRUE); }},
        VariantCase{"a date", [](VARIANT* v) { v->vt = VT_DATE, v->date = 45000.5; }, VT_DATE,
                    [](const VARIANT& v) { EXPECT_EQ(v.date, 45000.5); }},
        VariantCase{"an error", [](VARIANT* v) { v->vt = VT_ERROR, v->scode = E_FAIL; }, VT_ERROR,
                    [](const VARIANT& v) { EXPECT_EQ(v.scode, E_FAIL); }},
        VariantCase{"a text", [](VARIANT* v) { v->vt = VT_BSTR, v->bstrVal = SysAllocString(L"t\u00E9xt"); }, VT_BSTR,
                    [](const VARIANT& v) { EXPECT_STREQ(v.bstrVal, L"t\u00E9xt"); }},
        VariantCase{"a null text", [](VARIANT* v) { v->vt = VT_BSTR; }, VT_BSTR,
                    [](const VARIANT& v) { EXPECT_EQ(v.bstrVal, nullptr); }},
        VariantCase{"an empty text", [](VARIANT* v) { v->vt = VT_BSTR, v->bstrVal = SysAllocString(L""); }, VT_BSTR,
                    [](const VARIANT& v) {
                        ASSERT_NE(v.bstrVal, nullptr);
                        EXPECT_EQ(SysStringLen(v.bstrVal), 0u);
                    }},
        VariantCase{"an array of doubles",
                    [](VARIANT* v) {
                        v->vt = VT_ARRAY | VT_R8;
                        v->parray = ArrayOf<double>(VT_R8, {{3, -1}}, {1.5, 2.5, 3.5});
                    },
                    VT_ARRAY | VT_R8,
                    [](const VARIANT& v) {
                        LONG index = 1;
                        double value = 0;
                        ASSERT_EQ(SafeArrayGetElement(v.parray, &index, &value), S_OK);
                        EXPECT_EQ(value, 3.5);
                    }},
        VariantCase{"an array of texts with a null one",
                    [](VARIANT* v) {
                        v->vt = VT_ARRAY | VT_BSTR;
                        v->parray = ArrayOf<BSTR>(VT_BSTR, {{3, 0}}, {SysAllocString(L"a"), nullptr, SysAllocString(L"")});
                    },
                    VT_ARRAY | VT_BSTR,
                    [](const VARIANT& v) {
                        auto* texts = static_cast<BSTR*>(v.parray->pvData);
                        EXPECT_STREQ(texts[0], L"a");
                        EXPECT_EQ(texts[1], nullptr);
                        EXPECT_NE(texts[2], nullptr);
                    }},
        VariantCase{"a two dimensional array with its bounds",
                    [](VARIANT* v) {
                        v->vt = VT_ARRAY | VT_I4;
                        v->parray = ArrayOf<LONG>(VT_I4, {{2, 1}, {3, -2}}, {1, 2, 3, 4, 5, 6});
                    },
                    VT_ARRAY | VT_I4,
                    [](const VARIANT& v) {
                        LONG lower1, upper1, lower2, upper2;
                        SafeArrayGetLBound(v.parray, 1, &lower1);
                        SafeArrayGetUBound(v.parray, 1, &upper1);
                        SafeArrayGetLBound(v.parray, 2, &lower2);
                        SafeArrayGetUBound(v.parray, 2, &upper2);
                        EXPECT_EQ((std::vector<LONG>{lower1, upper1, lower2, upper2}), (std::vector<LONG>{1, 2, -2, 0}));
                        LONG indices[] = {2, 0};
                        LONG value = 0;
                        SafeArrayGetElement(v.parray, indices, &value);
                        EXPECT_EQ(value, 6);
                    }},
        VariantCase{"a null array", [](VARIANT* v) { v->vt = VT_ARRAY | VT_R8; }, VT_ARRAY | VT_R8,
                    [](const VARIANT& v) { EXPECT_EQ(v.parray, nullptr); }},
        VariantCase{"an array of variants holding an array",
                    [](VARIANT* v) {
                        VARIANT inner[2];
                        VariantInit(&inner[0]);
                        VariantInit(&inner[1]);
                        inner[0].vt = VT_I4, inner[0].lVal = 5;
                        inner[1].vt = VT_ARRAY | VT_R8, inner[1].parray = ArrayOf<double>(VT_R8, {{1, 0}}, {9.0});
                        v->vt = VT_ARRAY | VT_VARIANT;
                        v->parray = ArrayOf<VARIANT>(VT_VARIANT, {{2, 0}}, {inner[0], inner[1]});
                    },
                    VT_ARRAY | VT_VARIANT, nullptr},
        VariantCase{"an object with a child",
                    [](VARIANT* v) {
                        v->vt = VT_UNKNOWN;
                        v->punkVal = MakeNode(3, L"parent", MakeNode(4, L"child").Get()).Detach();
                    },
                    VT_UNKNOWN,
                    [](const VARIANT& v) {
                        ASSERT_NE(AsNode(v.punkVal), nullptr);
                        EXPECT_EQ(AsNode(v.punkVal)->name, L"parent");
                    }},
        VariantCase{"a null object", [](VARIANT* v) { v->vt = VT_UNKNOWN; }, VT_UNKNOWN,
                    [](const VARIANT& v) { EXPECT_EQ(v.punkVal, nullptr); }},
        VariantCase{"a reference to a long", [](VARIANT* v) { v->vt = VT_BYREF | VT_I4, v->plVal = &g_byrefLong; },
                    VT_I4, [](const VARIANT& v) { EXPECT_EQ(v.lVal, 41); }},
        VariantCase{"a reference to a variant",
                    [](VARIANT* v) {
                        VariantInit(&g_byrefTarget);
                        g_byrefTarget.vt = VT_R8, g_byrefTarget.dblVal = 0.5;
                        v->vt = VT_BYREF | VT_VARIANT, v->pvarVal = &g_byrefTarget;
                    },
                    VT_R8, [](const VARIANT& v) { EXPECT_EQ(v.dblVal, 0.5); }}),
    [](const auto& info) { return ParamName(info.param.sentence); });

TEST(VariantStreamForm, UnsupportedTypesWriteNothing)
{
    auto stream = StreamOf({});
    for (VARTYPE vt : std::initializer_list<VARTYPE>{VT_DECIMAL, VT_RECORD, VT_LPWSTR, VT_ARRAY | VT_CY}) {
        VARIANT value;
        VariantInit(&value);
        value.vt = vt;
        EXPECT_EQ(AfStreamWriteVariant(stream.Get(), &value, FALSE), DISP_E_BADVARTYPE) << vt;
    }
    EXPECT_EQ(PositionOf(stream.Get()), 0u);
}

// A VT_VARIANT array holding one VT_VARIANT array, and so on, depth deep.
std::vector<BYTE> NestedVariantArrays(int depth)
{
    Bytes bytes;
    for (int i = 0; i < depth; ++i)
        bytes.Add(static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT)).Add(USHORT{1}).Add(ULONG{1}).Add(LONG{0});
    return bytes.Add(static_cast<VARTYPE>(VT_EMPTY)).Get();
}

TEST(VariantStreamForm, HostileInputFailsAndLeavesTheValueUnchanged)
{
    const auto header = [](VARTYPE vt) { return Bytes().Add(vt); };
    const VARTYPE doubles = VT_ARRAY | VT_R8;
    const struct {
        const char* sentence;
        std::vector<BYTE> bytes;
        HRESULT expected;
    } cases[] = {
        {"an empty stream", {}, STG_E_READFAULT},
        {"an unknown type", header(72).Get(), DISP_E_BADVARTYPE},
        {"a reference", header(VT_BYREF | VT_I4).Add(LONG{1}).Get(), DISP_E_BADVARTYPE},
        {"a decimal", header(VT_DECIMAL).Add(LONGLONG{0}).Add(LONGLONG{0}).Get(), DISP_E_BADVARTYPE},
        {"a cut double", header(VT_R8).Add(LONG{0}).Get(), STG_E_READFAULT},
        {"a text count below the null mark", header(VT_BSTR).Add(LONG{-2}).Get(), E_FAIL},
        {"a huge text count", header(VT_BSTR).Add(LONG{0x7FFFFFFF}).Get(), E_FAIL},
        {"an array of empties", header(VT_ARRAY | VT_EMPTY).Add(USHORT{0}).Get(), DISP_E_BADVARTYPE},
        {"many dimensions", header(doubles).Add(USHORT{0xFFFF}).Add(ULONG{1}).Add(LONG{0}).Get(), E_FAIL},
        {"a huge element count", header(doubles).Add(USHORT{1}).Add(ULONG{0xFFFFFFFF}).Add(LONG{0}).Get(), E_FAIL},
        {"dimensions whose product overflows",
         header(doubles).Add(USHORT{3}).Add(ULONG{0x10000}).Add(LONG{0}).Add(ULONG{0x10000}).Add(LONG{0})
             .Add(ULONG{0x10000}).Add(LONG{0}).Get(),
         E_FAIL},
        {"an upper bound beyond 32 bits",
         header(doubles).Add(USHORT{1}).Add(ULONG{2}).Add(LONG{0x7FFFFFFF}).Add(0.0).Add(0.0).Get(), E_FAIL},
        {"a cut array of texts",
         header(VT_ARRAY | VT_BSTR).Add(USHORT{1}).Add(ULONG{2}).Add(LONG{0}).AddText(L"a").Add(LONG{5}).Get(), E_FAIL},
        {"an object of an unknown class", header(VT_UNKNOWN).Add(CLSID_NoSuchClass).Add(LONG{0}).Get(),
         REGDB_E_CLASSNOTREG},
        {"arrays nested too deep", NestedVariantArrays(StreamNesting::kMaxDepth + 1), E_FAIL},
    };
    for (const auto& c : cases) {
        Variant value(LONG{77}, VT_I4);
        EXPECT_EQ(value.Read(StreamOf(c.bytes).Get(), false), c.expected) << c.sentence;
        EXPECT_EQ(value.vt, VT_I4) << c.sentence;
        EXPECT_EQ(value.lVal, 77) << c.sentence;
    }
}

}  // namespace
