/*
 * Checks a list of raster infos as a COM object: edits by position, element identity, and its
 * stream, XML and JSON forms. The lists hold infos told apart by block width, and WidthsOf turns a
 * list back into plain numbers, so a test compares the whole content with one vector. The
 * persistence tests save the list of ThreeInfos and read it into another one; stream and XML keep
 * the NULL in the middle, while JSON drops it. The JSON test needs a fixture, because the
 * converter it brings to life belongs to the thread and has to be dropped afterwards.
 */
#include "model/RasterInfos.h"

#include "platform/framework/xml/XMLSerializer.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/model/RasterInfoTestSupport.h"
#include "tests/platform/framework/XmlDocument.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

ComPtr<IRasterInfos> NewInfos() { return NewObject<IRasterInfos>(CLSID_RasterInfos); }

// The width is what identifies the element in WidthsOf, so callers pass nonzero values: 0 would
// look like a NULL element.
ComPtr<IRasterInfo> InfoWithBlockWidth(LONG width)
{
    auto info = NewInfo();
    info->put_BlockWidth(width);
    return ComPtr<IRasterInfo>(info.Get());
}

LONG InfoCount(IRasterInfos* infos)
{
    // Starting at -1 keeps a get_Count that fails without writing apart from an empty list.
    LONG count = -1;
    infos->get_Count(&count);
    return count;
}

// The block width of each element; 0 for a NULL element.
std::vector<LONG> WidthsOf(IRasterInfos* infos)
{
    std::vector<LONG> widths;
    for (LONG i = 0; i < InfoCount(infos); ++i) {
        ComPtr<IRasterInfo> info;
        infos->get_Element(i, info.Put());
        // Reset for each element; the result of get_Element is not checked, so a position that
        // yields no info reads as 0.
        LONG width = 0;
        if (info)
            info->get_BlockWidth(&width);
        widths.push_back(width);
    }
    return widths;
}

// Three elements, the middle one NULL.
ComPtr<IRasterInfos> ThreeInfos()
{
    auto infos = NewInfos();
    infos->Add(InfoWithBlockWidth(1).Get());
    infos->Add(nullptr);
    infos->Add(InfoWithBlockWidth(3).Get());
    return infos;
}

// Saves without choosing a document version, unlike SavedAt. FALSE asks Save to leave the dirty
// flag as it is.
std::vector<BYTE> SavedData(IUnknown* object)
{
    auto stream = StreamOf({});
    EXPECT_EQ(QueryTo<IPersistStream>(object)->Save(stream.Get(), FALSE), S_OK);
    return ContentOf(stream.Get());
}

TEST(RasterInfos, PositionsOutsideTheListAreRefused)
{
    auto infos = NewInfos();
    auto info = InfoWithBlockWidth(1);
    struct Row {
        const char* sentence;
        HRESULT (*operation)(IRasterInfos*, IRasterInfo*);
        HRESULT expected;
        std::vector<LONG> widths;
    };
    // The rows run in order on one list, and each starts from what the row before left: {} becomes
    // {1}, {1, 0}, {0, 1, 0}, then {1, 0}, {1, 1} and {} again. Moving or dropping a row changes
    // the widths expected after it. Position -1 means the end for Insert only; get_Element refuses
    // it.
    const Row rows[] = {
        {"removing from an empty list", [](IRasterInfos* a, IRasterInfo*) { return a->Remove(0); }, E_INVALIDARG, {}},
        {"inserting at -1 appends", [](IRasterInfos* a, IRasterInfo* i) { return a->Insert(-1, i); }, S_OK, {1}},
        {"inserting at the count appends", [](IRasterInfos* a, IRasterInfo*) { return a->Insert(1, nullptr); }, S_OK,
         {1, 0}},
        {"inserting at 0 goes first", [](IRasterInfos* a, IRasterInfo*) { return a->Insert(0, nullptr); }, S_OK,
         {0, 1, 0}},
        {"inserting beyond the count", [](IRasterInfos* a, IRasterInfo* i) { return a->Insert(4, i); }, E_INVALIDARG,
         {0, 1, 0}},
        {"inserting before -1", [](IRasterInfos* a, IRasterInfo* i) { return a->Insert(-2, i); }, E_INVALIDARG,
         {0, 1, 0}},
        {"removing beyond the last", [](IRasterInfos* a, IRasterInfo*) { return a->Remove(3); }, E_INVALIDARG,
         {0, 1, 0}},
        {"removing the first", [](IRasterInfos* a, IRasterInfo*) { return a->Remove(0); }, S_OK, {1, 0}},
        {"reading beyond the last",
         [](IRasterInfos* a, IRasterInfo*) { return a->get_Element(2, ComPtr<IRasterInfo>().Put()); }, E_INVALIDARG,
         {1, 0}},
        {"reading before the first",
         [](IRasterInfos* a, IRasterInfo*) { return a->get_Element(-1, ComPtr<IRasterInfo>().Put()); }, E_INVALIDARG,
         {1, 0}},
        {"putting beyond the last",
         [](IRasterInfos* a, IRasterInfo* i) { return static_cast<RasterInfos*>(a)->put_Element(2, i); },
         E_INVALIDARG, {1, 0}},
        {"putting in place", [](IRasterInfos* a, IRasterInfo* i) { return static_cast<RasterInfos*>(a)->put_Element(1, i); },
         S_OK, {1, 1}},
        {"removing all", [](IRasterInfos* a, IRasterInfo*) { return a->RemoveAll(); }, S_OK, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.operation(infos.Get(), info.Get()), row.expected) << row.sentence;
        // Checked after refused calls too, which must leave the list as it was.
        EXPECT_EQ(WidthsOf(infos.Get()), row.widths) << row.sentence;
    }
}

TEST(RasterInfos, ElementsAreTheStoredObjectsThemselves)
{
    auto infos = NewInfos();
    auto info = InfoWithBlockWidth(1);
    infos->Add(info.Get());
    ComPtr<IRasterInfo> element;
    ASSERT_EQ(infos->get_Element(0, element.Put()), S_OK);
    EXPECT_EQ(element, info);
    ComPtr<IUnknown> object;
    // The array interface used for XML has to hand out the same object as get_Element, not a
    // wrapper or a copy.
    ASSERT_EQ(QueryTo<IXMLObjectArrayImpl>(infos.Get())->get_Object(0, object.Put()), S_OK);
    EXPECT_EQ(object.Get(), static_cast<IUnknown*>(info.Get()));
    EXPECT_EQ(static_cast<RasterInfos*>(infos.Get())->put_Element(0, info.Get()), S_OK);  // the same one again
    infos->get_Element(0, element.Put());
    EXPECT_EQ(element, info);
}

TEST(RasterInfos, GivesNoBoundOfItsRecordSize)
{
    // A null pointer will do here, since the expected answer is E_NOTIMPL and not a pointer error.
    EXPECT_EQ(QueryTo<IPersistStream>(NewInfos().Get())->GetSizeMax(nullptr), E_NOTIMPL);
}

TEST(RasterInfos, StreamFormHoldsNullElementsAndReadsBackEveryOne)
{
    auto infos = ThreeInfos();
    const std::vector<BYTE> data = SavedData(infos.Get());
    // The head is a 2-byte version followed by a 4-byte count, 6 bytes in all. The size is
    // asserted first so that the copies below stay inside the data; memcpy is used because the
    // count sits at the unaligned offset 2.
    ASSERT_GE(data.size(), 6u);
    short version = 0;
    LONG count = 0;
    std::memcpy(&version, data.data(), 2);
    std::memcpy(&count, data.data() + 2, 4);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(count, 3);

    auto copy = NewInfos();
    copy->Add(InfoWithBlockWidth(9).Get());  // emptied by Load
    auto persist = QueryTo<IPersistStream>(copy.Get());
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ULONGLONG consumed = 0;
    ASSERT_EQ(LoadData(copy.Get(), data, &consumed), S_OK);
    EXPECT_EQ(consumed, data.size());
    EXPECT_EQ(WidthsOf(copy.Get()), (std::vector<LONG>{1, 0, 3}));
    // Adding the element made the list dirty; a successful Load clears that. Saving it again must
    // then give the same bytes, NULL element included.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    EXPECT_EQ(SavedData(copy.Get()), data);
}

TEST(RasterInfos, RefusesHostileStreams)
{
    const std::vector<BYTE> data = SavedData(ThreeInfos().Get());
    struct Row {
        const char* sentence;
        std::vector<BYTE> data;
        bool refusedUnread;  // refused before anything changes
    };
    // The first two rows fail on the head alone, so the three elements survive. The third has a
    // valid head but no element data behind its huge count; only its failure is checked, not what
    // is left in the list.
    const Row rows[] = {
        {"version 2", Bytes().Add(short{2}).Add(LONG{0}).Get(), true},
        {"a negative count", Bytes().Add(short{1}).Add(LONG{-1}).Get(), true},
        {"a count beyond the data", Bytes().Add(short{1}).Add(std::numeric_limits<LONG>::max()).Get(), false},
    };
    for (const Row& row : rows) {
        auto infos = ThreeInfos();
        HRESULT hr = LoadData(infos.Get(), row.data);
        EXPECT_TRUE(FAILED(hr)) << row.sentence;
        if (row.refusedUnread) {
            EXPECT_EQ(hr, E_FAIL) << row.sentence;
            EXPECT_EQ(InfoCount(infos.Get()), 3) << row.sentence;
        }
    }
    // An older version reads as the only one written: here no element.
    auto infos = ThreeInfos();
    EXPECT_EQ(S_OK, LoadData(infos.Get(), Bytes().Add(short{0}).Add(LONG{0}).Get()));
    EXPECT_EQ(InfoCount(infos.Get()), 0);
    // Every proper prefix must fail, from no bytes at all to one byte short of the end, so cuts
    // fall inside the version, the count and the elements.
    for (size_t length = 0; length < data.size(); ++length) {
        auto infos = NewInfos();
        EXPECT_TRUE(FAILED(LoadData(infos.Get(), std::vector<BYTE>(data.begin(), data.begin() + length))))
            << "cut at " << length;
    }
}

TEST(RasterInfos, XmlFormNamesItsTypeAndElements)
{
    auto infos = ThreeInfos();
    BString xml;
    ASSERT_EQ(SaveAsXmlString(infos.Get(), L"RasterInfos", &xml), S_OK);
    const std::wstring text = TextOf(xml);
    EXPECT_NE(text.find(L"ArrayOfRasterInfo"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"<RasterInfo"), std::wstring::npos) << text;

    ComPtr<IUnknown> read;
    ASSERT_EQ(ReadXmlDocument(xml, &read), S_OK);
    auto copy = read.As<IRasterInfos>();
    ASSERT_TRUE(copy);
    // The NULL element keeps its place in XML, so the third info is still at position 2.
    EXPECT_EQ(WidthsOf(copy.Get()), (std::vector<LONG>{1, 0, 3}));
    // An object read from XML counts as changed, whereas one loaded from a stream does not.
    EXPECT_EQ(QueryTo<IPersistStream>(copy.Get())->IsDirty(), S_OK);
}

class RasterInfosJson : public testing::Test {
protected:
    void TearDown() override { DllCanUnloadNow(); }  // drops the thread's JSON converter
};

TEST_F(RasterInfosJson, LeavesOutNullElements)
{
    auto json = NewObject<IJSONArrayEx>(CLSID_JSONArray);
    auto infos = QueryTo<IJSONArraySerialize>(ThreeInfos().Get());
    ASSERT_EQ(infos->SerializeJSONArray(json.Get()), S_OK);
    LONG count = 0;
    json->get_Count(&count);
    // Two of the three elements are written; the NULL one leaves no gap, so the info of width 3
    // moves from position 2 to 1.
    EXPECT_EQ(count, 2);

    auto copy = NewInfos();
    ASSERT_EQ(QueryTo<IJSONArraySerialize>(copy.Get())->DeserializeJSONArray(json.Get()), S_OK);
    EXPECT_EQ(WidthsOf(copy.Get()), (std::vector<LONG>{1, 3}));

    auto notObjects = NewObject<IJSONArrayEx>(CLSID_JSONArray);
    // The second element is a number and not an object, so reading stops there. The list held {1,
    // 3} before: the old elements are gone and the one read first stays.
    ASSERT_EQ(notObjects->Parse(L"[{\"blockWidth\": 5}, 7]"), S_OK);
    EXPECT_EQ(QueryTo<IJSONArraySerialize>(copy.Get())->DeserializeJSONArray(notObjects.Get()), E_FAIL);
    EXPECT_EQ(WidthsOf(copy.Get()), (std::vector<LONG>{5}));  // what was read before the failure
    EXPECT_EQ(QueryTo<IJSONArraySerialize>(copy.Get())->DeserializeJSONArray(nullptr), E_POINTER);
}

}  // namespace
