/*
 * Checks how a raster info is saved and read back in three forms: the versioned binary stream, XML
 * and JSON. FullInfo fills an object with recognisable values, which the round trips save, read
 * into another object and compare, while OlderStream lays out the bytes of the stream versions by
 * hand. The forms differ in how they take bad input: a failed stream load leaves the object as it
 * was, a failed XML read keeps a value read before the bad element, and a JSON read passes over
 * members it cannot use and still succeeds.
 */
#include "model/RasterInfo.h"

#include "interfaces/gdb.h"
#include "interfaces/json.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/model/RasterInfoTestSupport.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/ElementList.h"
#include "tests/platform/framework/XmlDocument.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

// One value for each of FullInfo's two bands. Both are doubles, so the raster info keeps them as
// an array of VT_R8, the type the round trips look for.
constexpr double c_noData[] = {-1, -2};

// A raster info with a value in every field of the stream form.
ComPtr<IRasterInfo3> FullInfo()
{
    // The block sizes, pyramid levels, packet size and compression quality set below all differ
    // from a new raster info's defaults, so a field that gets lost on the way shows up in the copy
    // as its default.
    auto info = NewInfo();
    auto xform = NewObject<IGeodataXform>(CLSID_AffineTransformation2D);
    info->putref_GeodataXform(xform.Get());
    info->put_Extent(NewEnvelope(0, 0, 300, 200).Get());
    info->putref_NativeSpatialReference(NewObject<ISpatialReference>(CLSID_UnknownCoordinateSystem).Get());
    info->put_NativeExtent(NewEnvelope(5, 5, 10, 10).Get());
    // Cells of 3 by 2 over the 300 by 200 extent make 100 columns and 100 rows. The width of 100
    // expected of the copies therefore needs both the extent and the cell size to come back.
    info->put_CellSize(NewPair(3, 2).Get());
    info->put_BandCount(2);
    info->put_PixelType(PT_SHORT);
    auto noData = NewObject<IVariantArray>(CLSID_VarArray);
    for (double value : c_noData)
        noData->Add(Variant(value));
    // The interface's put_NoData takes a variant. The overload that takes one value per band
    // belongs to the class, hence the step through Class.
    Class(info.Get())->put_NoData(noData.Get());
    info->put_BlockWidth(128);
    info->put_BlockHeight(64);
    info->put_FirstPyramidLevel(2);
    info->put_MaximumPyramidLevel(9);
    info->put_Resampling(VARIANT_TRUE);
    auto origin = NewObject<IPoint>(CLSID_Point);
    // The same corner get_Origin would derive from the extent. Setting it here means an origin is
    // held from the start, so the XML and JSON forms write one without get_Origin having been
    // called.
    origin->PutCoords(0, 200);
    info->putref_Origin(origin.Get());
    // This also derives the compression type JPEG, so the object has one although none is set
    // here. The stream and XML round trips rely on that when they expect the copy's to be empty.
    info->put_Format(L"CACHE/JPEG");
    // Statistics can be set only at a band already listed or directly at the end of the list, so
    // band 1 needs an entry for band 0 first. The NULL entry also gives the round trips a band
    // without statistics.
    info->putref_Statistics(0, nullptr);
    info->putref_Statistics(1, NewStatistics(4, 5).Get());
    info->putref_Histogram(0, NewObject<IRasterHistogram>(CLSID_RasterHistogram).Get());
    info->putref_Colormap(NewObject<IRasterColormap>(CLSID_RasterColormap).Get());
    info->put_MaximumCellSize(NewPair(12, 8).Get());
    info->put_PyramidResamplingType(RSP_CubicConvolution);
    // Fields the stream form does not hold.
    info->put_SupportBandSelection(VARIANT_TRUE);
    info->put_PacketSize(16);
    info->put_CompressionQuality(75);
    info->putref_Properties(NewObject<IPropertySet>(CLSID_PropertySet).Get());
    return info;
}

LONG WidthOf(IRasterInfo3* info)
{
    // A pending size leaves the output untouched, so starting from -1 keeps that case apart from a
    // real width.
    LONG width = -1;
    info->get_Width(&width);
    return width;
}

// ---- Stream form ----------------------------------------------------------------------------

TEST(RasterInfoStream, DocumentVersionChoosesTheStreamVersion)
{
    // The version is the one expected in the first two bytes of the stream. Rows that expect a
    // failure do not use it.
    struct Row {
        toviGravonVersion document;
        HRESULT expected;
        short version;
    };
    auto info = FullInfo();
    // Indexed by stream version, so nine entries are needed to reach index 8. Document versions 6
    // and 8 both give stream version 8 and fill the same entry.
    size_t sizes[9] = {};
    for (Row row : {Row{toviGravonVersion0, E_FAIL, 0}, Row{toviGravonVersion3, E_FAIL, 0},
                    Row{toviGravonVersion4, S_OK, 6}, Row{toviGravonVersion5, S_OK, 7},
                    Row{toviGravonVersion6, S_OK, 8}, Row{toviGravonVersion8, S_OK, 8}}) {
        const std::vector<BYTE> data = SavedAt(info.Get(), row.document, row.expected);
        if (row.expected != S_OK) {
            // A refused save must write nothing at all, not even the version number.
            EXPECT_TRUE(data.empty()) << row.document;
            continue;
        }
        ASSERT_GE(data.size(), 2u);
        short version = 0;
        std::memcpy(&version, data.data(), 2);
        EXPECT_EQ(version, row.version) << row.document;
        sizes[version] = data.size();
        if (version == 8) {
            // The pyramid resampling type, then the two zero counts of the tail.
            LONG tail[3] = {};
            // Three 32-bit numbers make up the last 12 bytes: the 4 that version 7 added, then the
            // 8 that version 8 added.
            std::memcpy(tail, data.data() + data.size() - 12, 12);
            EXPECT_EQ(tail[0], RSP_CubicConvolution);
            EXPECT_EQ(tail[1], 0);
            EXPECT_EQ(tail[2], 0);
        }
    }
    // The same object is saved each time, so the sizes may differ only by the new rows: one LONG
    // for version 7, two for version 8. Another difference would mean that an older row had
    // changed its layout.
    EXPECT_EQ(sizes[7], sizes[6] + 4);
    EXPECT_EQ(sizes[8], sizes[7] + 8);
}

// The parameter is the document version passed to the save, not the stream version that results
// from it.
class RasterInfoStreamRoundTrip : public testing::TestWithParam<toviGravonVersion> {};

// The copy is checked in two ways. Saving it again and comparing the bytes reaches fields that
// have no assertion of their own; the getters catch a field that saves and loads consistently but
// with the wrong meaning.
TEST_P(RasterInfoStreamRoundTrip, GivesBackEveryFieldOfTheStreamForm)
{
    auto info = FullInfo();
    const std::vector<BYTE> data = SavedAt(info.Get(), GetParam());
    auto copy = NewInfo();
    ULONGLONG consumed = 0;
    ASSERT_EQ(LoadData(copy.Get(), data, &consumed), S_OK);
    // The reader must stop exactly at the end of its own data, or whatever follows in the same
    // stream would be read from the wrong place.
    EXPECT_EQ(consumed, data.size());
    EXPECT_EQ(SavedAt(copy.Get(), GetParam()), data);

    EXPECT_EQ(WidthOf(copy.Get()), 100);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_BandCount), 2);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_PixelType), PT_SHORT);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_BlockHeight), 64);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_MaximumPyramidLevel), 9);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_Resampling), VARIANT_TRUE);
    EXPECT_EQ(NoDataOf(copy.Get()).vt, VT_ARRAY | VT_R8);
    EXPECT_EQ(FormatOf(copy.Get()), L"CACHE/JPEG");
    ComPtr<IRasterStatistics> statistics;
    // S_OK with a NULL result means a listed band without statistics. A band beyond the list would
    // give E_INVALIDARG instead.
    EXPECT_EQ(copy->get_Statistics(0, statistics.Put()), S_OK);
    EXPECT_FALSE(statistics);
    ASSERT_EQ(copy->get_Statistics(1, statistics.Put()), S_OK);
    EXPECT_EQ(MinimumOf(statistics.Get()), 4);
    // Only the code counts here: S_OK says that a maximum cell size is held, S_FALSE that there is
    // none.
    EXPECT_EQ(copy->get_MaximumCellSize(ComPtr<IPnt>().Put()), S_OK);
    // Version 6 (document version 4) has no pyramid resampling type.
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_PyramidResamplingType),
              GetParam() == toviGravonVersion4 ? -1 : RSP_CubicConvolution);
    // Not in the stream form: the new raster info's defaults.
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_SupportBandSelection), VARIANT_FALSE);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_PacketSize), 4);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_CompressionQuality), 0);
    // The original has JPEG, derived when its format was set. Loading restores the format text
    // without deriving the type again, so the copy's stays empty.
    EXPECT_EQ(CompressionTypeOf(copy.Get()), L"");
    EXPECT_FALSE(ObjectOf(copy.Get(), &IRasterInfo3::get_Properties));
}

// Document version 4 covers stream version 6, which lacks the pyramid resampling type; document
// version 6 covers stream version 8, which has it.
INSTANTIATE_TEST_SUITE_P(AtDocumentVersions, RasterInfoStreamRoundTrip,
                         testing::Values(toviGravonVersion4, toviGravonVersion6, toviGravonVersion7));

// The record written where no object is held. Its first 16 bytes are the place of the class
// identifier, which RefusesHostileData overwrites.
const std::vector<BYTE> c_nullRecord(20, 0);

// A stream of the given version as an older writer made it: no objects, cell size 2.5 x 4,
// 3 bands of PT_FLOAT, NoData -1, blocks 128 x 64, pyramid levels 2 to 9, resampling on,
// Format "TIFF", pyramid resampling type 1; extra appended after the rows.
std::vector<BYTE> OlderStream(short version, const std::vector<BYTE>& extra = {})
{
    // The braced types below fix the width of each number. Version 1 comes to 134 bytes: 2 for the
    // version, 80 for four records, 16 for the cell size, 8 for band count and pixel type, 10 for
    // NoData with its type, 16 for blocks and pyramid levels, 2 for resampling.
    Bytes bytes;
    bytes.Add(version);
    for (int object = 0; object < 4; ++object)
        bytes.Append(c_nullRecord);
    bytes.Add(2.5).Add(4.0).Add(LONG{3}).Add(LONG{PT_FLOAT}).Add(short{VT_R8}).Add(-1.0);
    bytes.Add(LONG{128}).Add(LONG{64}).Add(LONG{2}).Add(LONG{9}).Add(short{VARIANT_TRUE});
    // Each version appends to the rows of the one before and changes none of them. Apart from the
    // version number, OlderStream(3) is thus the beginning of OlderStream(4), which
    // RefusesHostileData uses to find an offset. New rows belong at the end.
    if (version >= 2)
        bytes.Append(c_nullRecord);
    if (version >= 3)
        bytes.AddText(L"TIFF");
    // Two counts, the first being that of the statistics. Both are zero, so no records follow
    // them.
    if (version >= 4)
        bytes.Add(LONG{0}).Add(LONG{0});
    if (version >= 5)
        bytes.Append(c_nullRecord);
    if (version >= 6)
        bytes.Append(c_nullRecord);
    if (version >= 7)
        bytes.Add(LONG{1});
    bytes.Append(extra);
    return bytes.Get();
}

class RasterInfoOlderStream : public testing::TestWithParam<short> {};

TEST_P(RasterInfoOlderStream, ReadsItsRowsAndLeavesTheOthers)
{
    const short version = GetParam();
    // Version 8 ends with two more counts, which OlderStream leaves to its caller so that a test
    // can choose the tail. Here both are zero and announce nothing.
    const std::vector<BYTE> data = OlderStream(version, version == 8 ? Bytes().Add(LONG{0}).Add(LONG{0}).Get()
                                                                     : std::vector<BYTE>{});
    auto info = NewInfo();
    ULONGLONG consumed = 0;
    ASSERT_EQ(LoadData(info.Get(), data, &consumed), S_OK);
    EXPECT_EQ(consumed, data.size());
    ComPtr<IEnvelope> extent;
    info->get_Extent(extent.Put());
    EXPECT_FALSE(extent);  // the NULL record replaced the new info's envelope
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 3);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_PixelType), PT_FLOAT);
    EXPECT_EQ(static_cast<double>(NoDataOf(info.Get())), -1.0);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), 128);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_FirstPyramidLevel), 2);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_Resampling), VARIANT_TRUE);
    // A row that the version does not have must leave the new object's default: an empty format
    // below version 3, and a pyramid resampling type of -1 below version 7.
    EXPECT_EQ(FormatOf(info.Get()), version >= 3 ? L"TIFF" : L"");
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo3::get_PyramidResamplingType), version >= 7 ? 1 : -1);
}

// Versions below 1 read as version 1.
INSTANTIATE_TEST_SUITE_P(Versions, RasterInfoOlderStream, testing::Range<short>(-1, 9));

TEST(RasterInfoStream, TailAnnouncingARecordReadsAndDropsIt)
{
    // Both objects are saved to streams of their own first, so that their bytes can be appended to
    // a hand-made tail.
    auto records = StreamOf({});
    SaveObject(Create<IUnknown>(CLSID_RecordSet).Get(), records.Get(), FALSE);
    auto pair = StreamOf({});
    SaveObject(NewPair(1, 2).Get(), pair.Get(), FALSE);
    struct Row {
        LONG first, second;
        IStream* record;
        HRESULT expected;
    };
    // Only the rows with 1 and 1 are followed by a record. With 1 and 0, or with a negative first
    // count whatever the second, no record is expected and the load must still end exactly at the
    // end of the data. A pair where the record set belongs is refused with E_NOINTERFACE.
    for (Row row : {Row{1, 1, records.Get(), S_OK}, Row{1, 0, nullptr, S_OK}, Row{-3, 7, nullptr, S_OK},
                    Row{1, 1, pair.Get(), E_NOINTERFACE}}) {
        Bytes tail;
        tail.Add(row.first).Add(row.second);
        if (row.record)
            tail.Append(ContentOf(row.record));
        const std::vector<BYTE> data = OlderStream(8, tail.Get());
        ULONGLONG consumed = 0;
        EXPECT_EQ(LoadData(NewInfo().Get(), data, &consumed), row.expected) << row.first << " " << row.second;
        if (row.expected == S_OK) {
            EXPECT_EQ(consumed, data.size());
        }
    }
}

TEST(RasterInfoStream, LoadAppendsStatisticsToThoseHeld)
{
    auto source = NewInfo();
    source->putref_Statistics(0, NewStatistics(30, 31).Get());
    auto info = NewInfo();
    info->putref_Statistics(0, NewStatistics(10, 11).Get());
    info->putref_Statistics(1, NewStatistics(20, 21).Get());
    ASSERT_EQ(LoadData(info.Get(), SavedAt(source.Get(), toviGravonVersion8)), S_OK);
    // The minima now read 10, 20, 30: the two bands held keep their places and the loaded band 0
    // becomes band 2. Loading into an object that already has statistics therefore shifts the band
    // numbers of those read.
    for (LONG band = 0; band < 3; ++band) {
        ComPtr<IRasterStatistics> statistics;
        ASSERT_EQ(info->get_Statistics(band, statistics.Put()), S_OK);
        EXPECT_EQ(MinimumOf(statistics.Get()), 10 * (band + 1));
    }
}

TEST(RasterInfoStream, RefusesHostileData)
{
    // The statistics count sits after the version 3 rows of OlderStream(4).
    const size_t statisticsCount = OlderStream(3).size();
    // Overwrites the four bytes of the count and nothing else, so the count alone can make the
    // load fail.
    auto withStatisticsCount = [&](LONG count) {
        std::vector<BYTE> data = OlderStream(4);
        std::memcpy(data.data() + statisticsCount, &count, 4);
        return data;
    };
    // The offset of 2 skips the version number, which stays valid, so the reader gets as far as
    // the first record.
    std::vector<BYTE> unknownClass = OlderStream(1);
    std::memset(unknownClass.data() + 2, 0x5A, 16);  // the first record names no class

    struct Row {
        const char* sentence;
        std::vector<BYTE> data;
    };
    const Row rows[] = {
        {"a newer version", OlderStream(9)},
        {"a negative statistics count", withStatisticsCount(-1)},
        {"a statistics count beyond the data", withStatisticsCount(std::numeric_limits<LONG>::max())},
        {"a record of an unknown class", unknownClass},
    };
    // Any failure code will do for these rows. Only the code for a newer version is fixed, as
    // E_FAIL, further down.
    for (const Row& row : rows) {
        auto info = NewInfo();
        EXPECT_TRUE(FAILED(LoadData(info.Get(), row.data))) << row.sentence;
    }
    auto info = NewInfo();
    EXPECT_EQ(LoadData(info.Get(), OlderStream(9)), E_FAIL);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), 2048);  // nothing read

    // A version refused or cut short leaves the description's objects themselves in place, not
    // copies read back.
    auto held = FullInfo();
    // These references keep the original objects alive during the loads. A newly created object
    // therefore cannot turn up at the same address and pass the pointer comparisons.
    const auto xform = ObjectOf(held.Get(), &IRasterInfo::get_GeodataXform);
    const auto colormap = ObjectOf(held.Get(), &IRasterInfo2::get_Colormap);
    ComPtr<IRasterStatistics> statistics;
    held->get_Statistics(1, statistics.Put());
    // The second stream is a single byte, half of the two-byte version number, so the load fails
    // before any version is known.
    for (const std::vector<BYTE>& refused : {OlderStream(9), std::vector<BYTE>{8}}) {
        SCOPED_TRACE(refused.size());
        EXPECT_TRUE(FAILED(LoadData(held.Get(), refused)));
        EXPECT_EQ(ObjectOf(held.Get(), &IRasterInfo::get_GeodataXform).Get(), xform.Get());
        EXPECT_EQ(ObjectOf(held.Get(), &IRasterInfo2::get_Colormap).Get(), colormap.Get());
        ComPtr<IRasterStatistics> statisticsAfter;
        held->get_Statistics(1, statisticsAfter.Put());
        EXPECT_EQ(statisticsAfter.Get(), statistics.Get());
    }

    // A stream cut anywhere fails and leaves the description as it was, not half read.
    const std::vector<BYTE> full = SavedAt(FullInfo().Get(), toviGravonVersion8);
    auto kept = NewInfo();
    // 77 is neither the default of 2048 nor the 128 in the full stream, so a reset object and a
    // half-read one both differ from the state saved here.
    kept->put_BlockWidth(77);
    const std::vector<BYTE> before = SavedAt(kept.Get(), toviGravonVersion8);
    // Tries each length from empty to one byte short; the full length is left out because it
    // loads. The same object takes all the cuts, so a change left behind by one of them would also
    // show at the next.
    for (size_t length = 0; length < full.size(); ++length) {
        EXPECT_TRUE(FAILED(LoadData(kept.Get(), std::vector<BYTE>(full.begin(), full.begin() + length))))
            << "cut at " << length;
        EXPECT_TRUE(SavedAt(kept.Get(), toviGravonVersion8) == before) << "cut at " << length;
    }
}

// ---- XML form -------------------------------------------------------------------------------

std::wstring XmlOf(IUnknown* object)
{
    // A failed save is recorded but does not stop the test; the caller then works with whatever
    // text there is.
    BString xml;
    EXPECT_EQ(SaveAsXmlString(object, L"RasterInfo", &xml), S_OK);
    return TextOf(xml);
}

// The reader creates the object from the document, unlike the stream tests, which load into one
// they made themselves. Callers should check the result for NULL before using it.
ComPtr<IRasterInfo3> InfoXmlRoundTrip(IUnknown* object)
{
    ComPtr<IUnknown> read;
    EXPECT_EQ(ReadXmlDocument(XmlOf(object).c_str(), &read), S_OK);
    return read.As<IRasterInfo3>();
}

TEST(RasterInfoXml, GivesBackTheFieldsOfTheXmlForm)
{
    auto info = FullInfo();
    auto copy = InfoXmlRoundTrip(info.Get());
    ASSERT_TRUE(copy);
    ComPtr<IPoint> origin;
    copy->get_Origin(origin.Put());
    double x = 0, y = 0;
    ASSERT_TRUE(origin);
    origin->QueryCoords(&x, &y);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(WidthOf(copy.Get()), 100);
    EXPECT_TRUE(ObjectOf(copy.Get(), &IRasterInfo::get_GeodataXform));
    EXPECT_TRUE(ObjectOf(copy.Get(), &IRasterInfo::get_NativeSpatialReference));
    ComPtr<IEnvelope> nativeExtent;
    copy->get_NativeExtent(nativeExtent.Put());
    EXPECT_TRUE(nativeExtent);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_BandCount), 2);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_PixelType), PT_SHORT);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_BlockWidth), 128);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_FirstPyramidLevel), 2);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_MaximumPyramidLevel), 9);
    Variant noData = NoDataOf(copy.Get());
    ASSERT_EQ(noData.vt, VT_ARRAY | VT_R8);
    // Format is read as it is: the compression type is not derived again.
    EXPECT_EQ(FormatOf(copy.Get()), L"CACHE/JPEG");
    EXPECT_EQ(CompressionTypeOf(copy.Get()), L"");
    // Not in the XML form.
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_Resampling), VARIANT_FALSE);
    // E_INVALIDARG shows that the list is empty. A band that merely lacked statistics would give
    // S_OK and NULL.
    EXPECT_EQ(copy->get_Statistics(0, ComPtr<IRasterStatistics>().Put()), E_INVALIDARG);
    EXPECT_EQ(copy->get_MaximumCellSize(ComPtr<IPnt>().Put()), S_FALSE);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_PyramidResamplingType), -1);
    // A second round gives the same document.
    EXPECT_EQ(XmlOf(copy.Get()), XmlOf(InfoXmlRoundTrip(copy.Get()).Get()));
}

TEST(RasterInfoXml, WritesNoNoDataAndNoOriginItDoesNotHold)
{
    auto info = NewInfo();
    info->put_Extent(NewEnvelope(0, 0, 1, 1).Get());
    ComPtr<IPoint> derived;
    info->get_Origin(derived.Put());  // derived, then held
    // This one also has an extent, but its origin was never asked for, so none is held. Writing
    // the XML must not derive one as a side effect.
    auto plain = NewInfo();
    EXPECT_EQ(XmlOf(plain.Get()).find(L"NoData"), std::wstring::npos);
    EXPECT_EQ(XmlOf(plain.Get()).find(L"Origin"), std::wstring::npos);
    EXPECT_NE(XmlOf(info.Get()).find(L"Origin"), std::wstring::npos);
    // Zero is a NoData value like any other; only an empty variant counts as having none.
    plain->put_NoData(Variant(0.0));
    EXPECT_NE(XmlOf(plain.Get()).find(L"NoData"), std::wstring::npos);
}

TEST(RasterInfoXml, MalformedElementsAreRefused)
{
    auto info = NewInfo();
    info->put_BlockWidth(4096);
    const std::wstring xml = XmlOf(info.Get());
    struct Row {
        const wchar_t* element;
        const wchar_t* prefix;  // put before the element's text
    };
    // The band count 0 becomes -10 in the last row: a count no raster has.
    const Row rows[] = {
        {L"BlockWidth", L"x"}, {L"PixelSizeX", L"x"}, {L"BandCount", L"x"}, {L"PixelType", L"x"}, {L"BandCount", L"-1"}};
    for (const Row& row : rows) {
        std::wstring broken = xml;
        // Finds the end of the opening tag, so that the prefix lands before the text: 4096 becomes
        // x4096. If the element is missing, the inner search gives npos, the outer search starting
        // there does too, and the assertion below stops the test.
        const size_t at = broken.find(L'>', broken.find(std::wstring(L"<") + row.element));
        ASSERT_NE(at, std::wstring::npos) << WideToUtf8(row.element);
        broken.insert(at + 1, row.prefix);
        ComPtr<IUnknown> read;
        EXPECT_TRUE(FAILED(ReadXmlDocument(broken.c_str(), &read))) << WideToUtf8(row.element) << " " << WideToUtf8(row.prefix);
    }
}

TEST(RasterInfoXml, ARefusedBandCountLeavesTheCountHeld)
{
    auto info = NewInfo();
    info->put_BandCount(3);
    // One value below the permitted range and one above it. Neither may replace the 3 already
    // held.
    for (LONG refused : {-1, 0x7fffffff}) {
        ElementList data;
        data.AddInteger(L"BandCount", refused);
        EXPECT_EQ(QueryTo<IXMLSerialize>(info.Get())->Deserialize(&data), E_INVALIDARG) << refused;
        EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 3) << refused;
    }
    ElementList data;
    data.AddInteger(L"BandCount", 5);
    EXPECT_EQ(QueryTo<IXMLSerialize>(info.Get())->Deserialize(&data), S_OK);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 5);
    // A count read stays when the pixel type after it is refused.
    ElementList refusedType;
    refusedType.AddInteger(L"BandCount", 6);
    refusedType.AddString(L"PixelType", L"x");
    EXPECT_EQ(QueryTo<IXMLSerialize>(info.Get())->Deserialize(&refusedType), E_INVALIDARG);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 6);
}

// ---- JSON form ------------------------------------------------------------------------------

// The JSON forms go through the thread's converter, a singleton dropped after each test.
class RasterInfoJson : public testing::Test {
protected:
    // Runs after the test body has returned, when the objects held by its local variables have
    // already been released.
    void TearDown() override { DllCanUnloadNow(); }
};

ComPtr<IJSONObjectEx> JsonOf(IRasterInfo3* info)
{
    auto json = NewObject<IJSONObjectEx>(CLSID_JSONObject);
    EXPECT_EQ(QueryTo<IJSONRasterSerialize>(info)->SerializeJSONObject(json.Get()), S_OK);
    return json;
}

bool Has(IJSONObject* json, const wchar_t* name)
{
    // Starts as false, so a failed query counts as an absent member.
    VARIANT_BOOL exists = VARIANT_FALSE;
    json->Exists(name, &exists);
    return exists == VARIANT_TRUE;
}

// Reads into the object passed in and returns that same object, so a caller that keeps its own
// pointer may ignore the result. Without one, each call gets a new raster info.
// DeserializeJSONObject must succeed even when members are unusable.
ComPtr<IRasterInfo3> FromJson(const wchar_t* text, ComPtr<IRasterInfo3> info = NewInfo())
{
    auto json = NewObject<IJSONObjectEx>(CLSID_JSONObject);
    EXPECT_EQ(json->Parse(text), S_OK) << text;
    EXPECT_EQ(QueryTo<IJSONRasterSerialize>(info.Get())->DeserializeJSONObject(json.Get()), S_OK);
    return info;
}

TEST_F(RasterInfoJson, WritesItsMembersUnderTheirConditions)
{
    auto info = FullInfo();
    // Replaces the per-band array with a single value, so the missing noData member below cannot
    // be put down to the array form.
    info->put_NoData(Variant(-5.0));
    auto json = JsonOf(info.Get());
    for (const wchar_t* member : {L"origin", L"extent", L"blockWidth", L"blockHeight", L"bandCount",
                                  L"pixelType", L"pixelSizeX", L"pixelSizeY", L"format", L"compressionType",
                                  L"firstPyramidLevel", L"maximumPyramidLevel", L"packetSize", L"compressionQuality",
                                  L"pyramidResamplingType", L"properties"})
        EXPECT_TRUE(Has(json.Get(), member)) << static_cast<const wchar_t*>(member);
    EXPECT_FALSE(Has(json.Get(), L"noData"));
    EXPECT_FALSE(Has(json.Get(), L"nativeExtent"));  // a cache keeps no native extent
    EXPECT_TRUE(Has(json.Get(), L"geodataXform"));  // the transformation in its own JSON form

    struct Row {
        const wchar_t* format;
        CLSID xform;
        bool nativeExtent;
    };
    // The native extent is written only if the format is not a cache and the transformation is not
    // the identity. MYCACHE shows that merely containing the word does not make a format a cache.
    for (Row row : {Row{L"TIFF", CLSID_AffineTransformation2D, true}, Row{L"TIFF", CLSID_IdentityXform, false},
                    Row{L"MYCACHE", CLSID_AffineTransformation2D, true}}) {
        info->put_Format(row.format);
        info->putref_GeodataXform(NewObject<IGeodataXform>(row.xform).Get());
        EXPECT_EQ(Has(JsonOf(info.Get()).Get(), L"nativeExtent"), row.nativeExtent);
    }

    auto plain = NewInfo();
    auto plainJson = JsonOf(plain.Get());
    // The cell size is still 0 by 0 and no origin is held, so neither is written.
    EXPECT_FALSE(Has(plainJson.Get(), L"pixelSizeX"));
    EXPECT_FALSE(Has(plainJson.Get(), L"origin"));
    EXPECT_FALSE(Has(plainJson.Get(), L"statistics"));
    EXPECT_FALSE(Has(plainJson.Get(), L"properties"));
    EXPECT_EQ(QueryTo<IJSONRasterSerialize>(plain.Get())->SerializeJSONObject(nullptr), E_INVALIDARG);
}

TEST_F(RasterInfoJson, GivesBackTheFieldsOfTheJsonForm)
{
    auto info = FullInfo();
    // Set after the format, this replaces the derived JPEG. Finding LZW in the copy proves that
    // the member itself was read and that the format CACHE/JPEG did not override it.
    Class(info.Get())->put_CompressionType(L"LZW");
    auto copy = NewInfo();
    ASSERT_EQ(QueryTo<IJSONRasterSerialize>(copy.Get())->DeserializeJSONObject(JsonOf(info.Get()).Get()), S_OK);
    EXPECT_EQ(WidthOf(copy.Get()), 100);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_BandCount), 2);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_PixelType), PT_SHORT);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_BlockWidth), 128);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_MaximumPyramidLevel), 9);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_PacketSize), 16);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_CompressionQuality), 75);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_PyramidResamplingType), RSP_CubicConvolution);
    EXPECT_EQ(FormatOf(copy.Get()), L"CACHE/JPEG");
    EXPECT_EQ(CompressionTypeOf(copy.Get()), L"LZW");
    ComPtr<IPoint> origin;
    copy->get_Origin(origin.Put());
    EXPECT_TRUE(origin);
    EXPECT_TRUE(ObjectOf(copy.Get(), &IRasterInfo3::get_Properties));
    ComPtr<IGeodataXform> xform;
    copy->get_GeodataXform(xform.Put());
    EXPECT_TRUE(QueryTo<IAffineTransformation2D>(xform.Get()));
    // Not in the JSON form.
    EXPECT_EQ(NoDataOf(copy.Get()).vt, VT_EMPTY);
    EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_Resampling), VARIANT_FALSE);
    EXPECT_FALSE(ObjectOf(copy.Get(), &IRasterInfo::get_NativeSpatialReference));
}

TEST_F(RasterInfoJson, ReadsCellSizesNoDataAndMissingObjects)
{
    struct Row {
        const char* sentence;
        const wchar_t* json;
        double cellX, cellY;
        double noData;
    };
    const Row rows[] = {
        {"dx and dy stand in for the pixel sizes", LR"({"dx": 2, "dy": 3})", 2, 3, 0},
        {"the pixel sizes come before dx and dy", LR"({"pixelSizeX": 5, "dx": 2, "dy": 3})", 5, 3, 0},
        {"NoData is read although it is never written", LR"({"noData": -7})", 0, 0, -7},
    };
    // Each axis picks its source by itself: with pixelSizeX 5, dx 2 and dy 3 the cell is 5 by 3. A
    // row whose noData is 0 does not check NoData.
    for (const Row& row : rows) {
        auto info = FromJson(row.json);
        ComPtr<IPnt> cellSize;
        info->get_CellSize(cellSize.Put());
        double x = -1, y = -1;
        cellSize->QueryCoords(&x, &y);
        EXPECT_EQ(x, row.cellX) << row.sentence;
        EXPECT_EQ(y, row.cellY) << row.sentence;
        if (row.noData != 0) {
            EXPECT_EQ(static_cast<double>(NoDataOf(info.Get())), row.noData) << row.sentence;
        }
    }

    // Whole numbers in the array become 32-bit integers, not doubles. Like a single value, the
    // array is read but not written back.
    auto perBand = FromJson(LR"({"noData": [1, 2, 3], "bandCount": 3})");
    EXPECT_EQ(NoDataOf(perBand.Get()).vt, VT_ARRAY | VT_I4);
    EXPECT_FALSE(Has(JsonOf(perBand.Get()).Get(), L"noData"));

    // A missing origin, extent or transformation clears it; a missing native extent does not.
    auto held = FullInfo();
    // Changes held in place, so the returned pointer is not needed. An empty object is valid input
    // and succeeds.
    FromJson(L"{}", held);
    ComPtr<IEnvelope> extent, nativeExtent;
    held->get_Extent(extent.Put());
    held->get_NativeExtent(nativeExtent.Put());
    EXPECT_FALSE(extent);
    EXPECT_FALSE(ObjectOf(held.Get(), &IRasterInfo::get_GeodataXform));
    EXPECT_TRUE(nativeExtent);
    EXPECT_EQ(ValueOf(held.Get(), &IRasterInfo::get_BlockWidth), 128);  // absent values stay
    EXPECT_EQ(QueryTo<IJSONRasterSerialize>(held.Get())->DeserializeJSONObject(nullptr), E_INVALIDARG);
}

TEST_F(RasterInfoJson, MembersOfTheWrongKindAreLeftAsTheyAre)
{
    // Where the XML form refuses a bad value, the JSON form skips it and reports success. Each
    // getter below must therefore return the default of a new raster info, such as 2048 for the
    // block width and 0 for the band count.
    auto info = FromJson(LR"({"blockWidth": "wide", "pixelType": 2.5, "format": 7, "noData": {"a": 1},
                              "pixelSizeX": "big", "extent": 3, "statistics": "none", "bandCount": -3})");
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), 2048);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_PixelType), PT_UNKNOWN);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 0);
    // Numbers no raster has are passed over as well.
    EXPECT_EQ(ValueOf(FromJson(LR"({"pixelType": 15})").Get(), &IRasterInfo::get_PixelType), PT_UNKNOWN);
    EXPECT_EQ(FormatOf(info.Get()), L"");
    EXPECT_EQ(NoDataOf(info.Get()).vt, VT_EMPTY);
    EXPECT_EQ(info->get_Statistics(0, ComPtr<IRasterStatistics>().Put()), E_INVALIDARG);
}

}  // namespace
