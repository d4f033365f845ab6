// The region-grow function and its arguments: the seed table kept as a record set, seeds from
// JSON, Bind, and grown regions read by class identifier through the function raster dataset.
#include "functions/segment/RegionGrowFunction.h"
#include "interfaces/segment.h"
#include "interfaces/xml.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/functions/segment/SeedTableSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr LPCWSTR c_cache = L"AttributeTableAsRecordSet";

ComPtr<IRegionGrowFunctionArguments> NewArguments()
{
    return Create<IRegionGrowFunctionArguments>(CLSID_RegionGrowFunctionArguments);
}

ComPtr<IUnknown> StoredObject(IUnknown* arguments, LPCWSTR name)
{
    Variant value;
    QueryTo<IRasterFunctionArguments>(arguments)->GetValue(name, &value);
    return value.vt == VT_UNKNOWN ? ComPtr<IUnknown>(value.punkVal) : nullptr;
}

LONG RowCount(IRecordSet* recordSet)
{
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, recordSet->get_Table(table.Put()));
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Search(nullptr, VARIANT_TRUE, cursor.Put()));
    LONG count = 0;
    ComPtr<IRow> row;
    while (cursor->NextRow(row.Put()) == S_OK)
        ++count;
    return count;
}

std::vector<BYTE> RecordOf(IUnknown* object)
{
    auto stream = StreamAt(toviGravonVersionNewest);
    EXPECT_EQ(S_OK, SaveObject(object, stream.Get(), FALSE));
    return BytesOf(stream.Get());
}

ComPtr<IUnknown> StreamRoundTrip(IUnknown* object)
{
    ComPtr<IUnknown> copy;
    EXPECT_EQ(S_OK, LoadObject(copy.PutVoid(), IID_IUnknown, StreamOfBytes(RecordOf(object)).Get()));
    return copy;
}

ComPtr<IUnknown> XmlRoundTrip(IUnknown* object)
{
    BString xml;
    EXPECT_EQ(S_OK, SaveAsXmlString(object, L"Value", &xml));
    auto stream = Create<IXMLStream>(CLSID_XMLStream);
    auto reader = Create<IXMLReader>(CLSID_XMLReader);
    auto serializer = Create<IXMLSerializer>(CLSID_TOVI_XMLSerializer);
    ComPtr<IUnknown> copy;
    EXPECT_EQ(S_OK, stream->LoadFromString(xml));
    EXPECT_EQ(S_OK, reader->ReadFrom(stream.As<IStream>().Get()));
    EXPECT_EQ(S_OK, serializer->ReadObject(reader.Get(), nullptr, 0, copy.Put()));
    return copy;
}

const std::vector<Seed> c_twoSeeds = {{15, 25, Variant(20.0), Variant(5.0), Variant(), Variant()},
                                      {45, 55, Variant(30.0), Variant(2.0), Variant(7.0), Variant()}};

// The arguments object itself, for the members no interface reaches.
struct OwnArguments {
    RegionGrowFunctionArguments* object = new RegionGrowFunctionArguments(nullptr);
    ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
};

TEST(RegionGrowFunctionArguments, TheSeedTableIsCopiedOnceWithItsRowsWhichOutliveIt)
{
    OwnArguments arguments;
    arguments.object->putref_PointFeatureClass(SeedTable(c_twoSeeds).Get());
    arguments.object->CacheTableAsRecordSet();
    arguments.object->PutValue(L"FillValueField", Variant(L"Fill"));
    auto copy = StoredObject(arguments.owner.Get(), c_cache).As<IRecordSet>();
    ASSERT_TRUE(copy);
    arguments.object->CacheTableAsRecordSet();
    EXPECT_EQ(copy.Get(), StoredObject(arguments.owner.Get(), c_cache).As<IRecordSet>().Get()) << "made once";
    arguments.object->Remove(L"PointFeatureClass");
    EXPECT_EQ(2, RowCount(copy.Get()));
    // Nothing to copy: no copy, and no failure.
    arguments.object->CacheTableAsRecordSet();
    EXPECT_FALSE(StoredObject(arguments.owner.Get(), c_cache));
}

TEST(RegionGrowFunctionArguments, ARecordSetOfSeedsIsItsOwnCopyAndTravelsThroughStreamAndXml)
{
    auto recordSet = Create<IRecordSetInit>(CLSID_RecordSet);
    ASSERT_EQ(S_OK, recordSet->SetSourceTable(SeedTable(c_twoSeeds).Get(), nullptr));
    for (const bool xml : {false, true}) {
        auto arguments = NewArguments();
        arguments->putref_PointFeatureClass(recordSet.Get());
        auto loaded = xml ? XmlRoundTrip(arguments.Get()) : StreamRoundTrip(arguments.Get());
        EXPECT_EQ(recordSet.As<IUnknown>().Get(), StoredObject(arguments.Get(), c_cache).Get()) << xml;
        ASSERT_TRUE(loaded) << xml;
        for (LPCWSTR key : {L"PointFeatureClass", c_cache}) {
            auto carried = StoredObject(loaded.Get(), key).As<IRecordSet>();
            ASSERT_TRUE(carried) << xml;
            EXPECT_EQ(2, RowCount(carried.Get())) << xml;
        }
    }
}

// Every way of changing the seed table drops the copy; changing anything else keeps it.
TEST(RegionGrowFunctionArguments, TheCopyNeverOutlivesTheTableItWasMadeFrom)
{
    using Change = std::function<void(RegionGrowFunctionArguments*)>;
    auto other = Variant(SeedTable(c_twoSeeds).As<IUnknown>().Get());
    const struct {
        const char* change;
        Change apply;
        bool drops;
    } cases[] = {
        {"putref_PointFeatureClass", [&](auto* a) { a->putref_PointFeatureClass(other.punkVal); }, true},
        {"PutValue in other letters", [&](auto* a) { a->PutValue(L"pointfeatureclass", other); }, true},
        {"Remove in other letters", [](auto* a) { a->Remove(L"POINTFEATURECLASS"); }, true},
        {"SetProperty", [&](auto* a) { a->SetProperty(L"PointFeatureClass", other); }, true},
        {"RemoveProperty", [](auto* a) { a->RemoveProperty(L"PointFeatureClass"); }, true},
        {"SetProperties naming it among texts",
         [&](auto* a) {
             Variant names, values;
             names.vt = VT_ARRAY | VT_BSTR;
             names.parray = SafeArrayCreateVector(VT_BSTR, 0, 3);
             values.vt = VT_ARRAY | VT_VARIANT;
             values.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
             const wchar_t* texts[] = {L"FillValueField", nullptr, L"POINTFEATURECLASS"};
             for (LONG i = 0; i < 3; ++i) {
                 SafeArrayPutElement(names.parray, &i, texts[i] ? SysAllocString(texts[i]) : nullptr);
                 SafeArrayPutElement(values.parray, &i, static_cast<VARIANT*>(&other));
             }
             a->SetProperties(names, values);
         },
         true},
        {"SetProperties with one name that is no array", [&](auto* a) { a->SetProperties(Variant(L"PointFeatureClass"), other); },
         false},
        {"putref_Raster", [&](auto* a) { a->putref_Raster(other.punkVal); }, false},
        {"Remove of another name", [](auto* a) { a->Remove(L"FillValueField"); }, false},
    };
    for (const auto& c : cases) {
        OwnArguments arguments;
        arguments.object->putref_PointFeatureClass(SeedTable(c_twoSeeds).Get());
        arguments.object->CacheTableAsRecordSet();
        ASSERT_TRUE(StoredObject(arguments.owner.Get(), c_cache)) << c.change;
        c.apply(arguments.object);
        EXPECT_EQ(c.drops, !StoredObject(arguments.owner.Get(), c_cache)) << c.change;
    }
}

}  // namespace
