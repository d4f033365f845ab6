/*
 * Checks a registry that maps names to prototype objects and answers a lookup with a copy of the
 * prototype. The fixture obtains the mapper by class ID, and the tests register prototypes, look
 * them up and compare results, reference counts and object identities. Lookups take two routes:
 * ToObject falls back on the XML types for an unregistered name, while ToRasterFunctionTemplate
 * does not and also refuses some names outright. Since the mapper belongs to the thread and not to
 * one test, it is emptied and released before the next test begins.
 */
#include "model/RasterJSONTypeMapper.h"

#include "platform/framework/HashProc.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/model/JsonTestObjects.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

std::wstring HelpOf(IRasterFunctionTemplate* functionTemplate)
{
    // A null help string becomes an empty text, because a std::wstring must not be built from a
    // null pointer.
    BString help;
    functionTemplate->get_Help(&help);
    return help ? std::wstring(help) : std::wstring();
}

class RasterJSONTypeMapperTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_mapper = Create<IRasterJSONTypeMapper>(CLSID_RasterJSONTypeMapper);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_mapper
        // without a null check.
        ASSERT_TRUE(m_mapper);
    }
    // The thread's mapper is a singleton: it goes with the last reference and the unload check.
    void TearDown() override
    {
        // Order matters: the registrations are emptied while the pointer is still held, then the
        // reference goes, and only after that does the unload check run.
        m_mapper->Clear();
        m_mapper = nullptr;
        DllCanUnloadNow();
    }

    // Looks the name up and reads the number in the copy. EXPECT is used because ASSERT cannot
    // return from a function that has a result; after a failed lookup the caller still gets a
    // value to compare.
    LONG MadeValue(const wchar_t* name)
    {
        ComPtr<IUnknown> made;
        EXPECT_EQ(m_mapper->ToObject(name, made.Put()), S_OK) << std::wstring(name);
        return ItemValue(made.Get());
    }

    ComPtr<IRasterJSONTypeMapper> m_mapper;
};

}  // namespace

TEST_F(RasterJSONTypeMapperTest, RegistrationsReplaceAndGoByExactName)
{
    ComPtr<IUnknown> first = JsonTestItem::Make(1);
    ComPtr<IUnknown> second = JsonTestItem::Make(2);
    // Counts are compared with this baseline and not with fixed numbers: a registration must add
    // exactly one reference, and replacing or removing it must give that one back.
    const LONG firstCount = JsonTestItem::From(first.Get())->GetReferenceCount();

    EXPECT_EQ(m_mapper->Register(L"Item", first.Get()), S_OK);
    EXPECT_EQ(JsonTestItem::From(first.Get())->GetReferenceCount(), firstCount + 1);
    EXPECT_EQ(m_mapper->Register(L"Item", second.Get()), S_OK);
    EXPECT_EQ(JsonTestItem::From(first.Get())->GetReferenceCount(), firstCount) << "the replaced prototype is released";
    EXPECT_EQ(MadeValue(L"Item"), 2);

    // Differs from the existing name only in case, so both entries must live side by side with
    // their own values, 1 and 2.
    EXPECT_EQ(m_mapper->Register(L"item", first.Get()), S_OK);
    EXPECT_EQ(MadeValue(L"item"), 1);
    EXPECT_EQ(MadeValue(L"Item"), 2);

    // S_FALSE reports that nothing was removed; this spelling matches neither of the two entries.
    EXPECT_EQ(m_mapper->Unregister(L"ITEM"), S_FALSE);
    EXPECT_EQ(m_mapper->Unregister(L"item"), S_OK);
    EXPECT_EQ(m_mapper->Unregister(L"item"), S_FALSE);
    EXPECT_EQ(JsonTestItem::From(first.Get())->GetReferenceCount(), firstCount);
    EXPECT_EQ(MadeValue(L"Item"), 2);

    // The replacement took the place of the first registration: one removal leaves no entry.
    ComPtr<IUnknown> made;
    EXPECT_EQ(m_mapper->Unregister(L"Item"), S_OK);
    EXPECT_EQ(m_mapper->Unregister(L"Item"), S_FALSE);
    EXPECT_EQ(m_mapper->ToObject(L"Item", made.Put()), REGDB_E_CLASSNOTREG) << "no longer registered, and no XML type";

    // The registry is empty at this point, so Clear needs a new entry to prove that it removes
    // something.
    ASSERT_EQ(m_mapper->Register(L"Item", second.Get()), S_OK);
    EXPECT_EQ(m_mapper->Clear(), S_OK);
    EXPECT_EQ(m_mapper->ToObject(L"Item", made.Put()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(m_mapper->Register(L"Item", nullptr), E_INVALIDARG);
    EXPECT_EQ(m_mapper->ToObject(L"Item", made.Put()), REGDB_E_CLASSNOTREG) << "a refused registration adds nothing";
}

TEST_F(RasterJSONTypeMapperTest, ToObjectCopiesPrototypesAndAsksTheXmlTypeMapperForOtherNames)
{
    ComPtr<IUnknown> prototype = JsonTestItem::Make(7);
    ASSERT_EQ(m_mapper->Register(L"Seven", prototype.Get()), S_OK);
    ASSERT_EQ(m_mapper->Register(L"List", JsonTestList::Make({1}).Get()), S_OK);

    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_EQ(m_mapper->ToObject(L"Seven", a.Put()), S_OK);
    ASSERT_EQ(m_mapper->ToObject(L"Seven", b.Put()), S_OK);
    // Two lookups must give two objects, and neither may be the prototype itself.
    EXPECT_NE(JsonTestItem::From(a.Get()), JsonTestItem::From(b.Get()));
    EXPECT_NE(JsonTestItem::From(a.Get()), JsonTestItem::From(prototype.Get()));
    // Changing one copy must reach neither the prototype nor the other copy; both still read 7
    // afterwards.
    JsonTestItem::From(a.Get())->value = 8;
    EXPECT_EQ(ItemValue(prototype.Get()), 7);
    EXPECT_EQ(ItemValue(b.Get()), 7);

    const struct {
        const wchar_t* name;
        HRESULT hr;
        bool made;
    } cases[] = {
        {L"List", S_OK, false},                        // a prototype that cannot be copied
        {L"JsonTestItem", S_OK, true},                 // not registered: the XML type
        {L"NoSuchType", REGDB_E_CLASSNOTREG, false},   // neither
        {L"", REGDB_E_CLASSNOTREG, false},
        {nullptr, REGDB_E_CLASSNOTREG, false},
    };
    for (const auto& c : cases) {
        // Starts out holding an object, so an empty pointer afterwards shows that a failed lookup
        // leaves no old result behind.
        ComPtr<IUnknown> made = JsonTestItem::Make(0);
        EXPECT_EQ(m_mapper->ToObject(c.name, made.Put()), c.hr) << (c.name ? c.name : L"NULL");
        EXPECT_EQ(static_cast<bool>(made), c.made) << (c.name ? c.name : L"NULL");
    }
    EXPECT_EQ(m_mapper->ToObject(L"Seven", nullptr), E_POINTER);
}

// Names that share a chain (17 buckets for many names), and names that share a whole hash, all
// stay apart and reachable while entries around them come and go.
TEST_F(RasterJSONTypeMapperTest, ChainsKeepEveryNameReachable)
{
    std::vector<std::wstring> names;
    std::unordered_set<ULONG> hashes;
    // Collects 18 names with 18 different hashes, skipping a name whose hash was already seen.
    // With 17 buckets, at least two of them must share a chain although their hashes differ.
    for (int i = 0; names.size() < 18; ++i) {
        std::wstring name = L"name" + std::to_wstring(i);
        if (hashes.insert(HashProc(name.c_str())).second)
            names.push_back(name);
    }
    // Two names of one hash under the platform's FNV-1a (found by a search over random names).
    names.push_back(L"gtbtxx");
    names.push_back(L"tktcro");
    // The pair sits at indexes 18 and 19. If the hash function changed, the test would no longer
    // cover equal hashes, so it stops here.
    ASSERT_EQ(HashProc(names[18].c_str()), HashProc(names[19].c_str()));

    // The value of an item is its index, so a lookup that lands on a neighbour in the chain shows
    // up as a wrong number.
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(m_mapper->Register(names[i].c_str(), JsonTestItem::Make(static_cast<LONG>(i)).Get()), S_OK);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(MadeValue(names[i].c_str()), static_cast<LONG>(i)) << names[i];

    // Removes the even indexes, 0 to 18. This takes one name of the equal-hash pair, 18, and must
    // leave the other, 19, in place.
    for (size_t i = 0; i < names.size(); i += 2)
        ASSERT_EQ(m_mapper->Unregister(names[i].c_str()), S_OK) << names[i];
    for (size_t i = 0; i < names.size(); ++i) {
        ComPtr<IUnknown> made;
        EXPECT_EQ(m_mapper->ToObject(names[i].c_str(), made.Put()), i % 2 ? S_OK : REGDB_E_CLASSNOTREG) << names[i];
        // A removed name leaves the pointer null, for which ItemValue gives -1; index 19, for
        // example, must still give 19.
        EXPECT_EQ(ItemValue(made.Get()), i % 2 ? static_cast<LONG>(i) : -1) << names[i];
    }
}

TEST_F(RasterJSONTypeMapperTest, TemplatesComeAsDeepCopiesOfRegisteredOnes)
{
    ComPtr<IUnknown> prototype = JsonTestTemplate::Make(L"slope help");
    ASSERT_EQ(m_mapper->Register(L"Slope", prototype.Get()), S_OK);
    ASSERT_EQ(m_mapper->Register(L"Item", JsonTestItem::Make(1).Get()), S_OK);
    ASSERT_EQ(m_mapper->Register(L"List", JsonTestList::Make({}).Get()), S_OK);

    ComPtr<IRasterFunctionTemplateMapper> templates = m_mapper.As<IRasterFunctionTemplateMapper>();
    ASSERT_TRUE(templates);
    ComPtr<IRasterFunctionTemplate> copy;
    ASSERT_EQ(templates->ToRasterFunctionTemplate(L"Slope", copy.Put()), S_OK);
    // COM defines identity by the IUnknown pointer, so both sides are queried for it before they
    // are compared.
    EXPECT_NE(copy.As<IUnknown>(), prototype.As<IUnknown>());
    EXPECT_EQ(HelpOf(copy.Get()), L"slope help");

    // Null, empty and "None" in whatever case are refused as arguments; other names that yield no
    // copy give E_FAIL, and a copy of the wrong kind gives E_NOINTERFACE.
    const struct {
        const wchar_t* name;
        HRESULT hr;
    } cases[] = {
        {nullptr, E_INVALIDARG}, {L"", E_INVALIDARG},   {L"None", E_INVALIDARG}, {L"NONE", E_INVALIDARG},
        {L"nOnE", E_INVALIDARG}, {L"slope", E_FAIL},    // names compare exactly
        {L"Aspect", E_FAIL},     {L"JsonTestItem", E_FAIL},  // the XML type mapper is not asked
        {L"Item", E_NOINTERFACE},  // a copy, but no template
        {L"List", E_FAIL},         // no copy
    };
    for (const auto& c : cases) {
        // Begins with a valid template, so the check below proves that a failure empties the out
        // pointer.
        ComPtr<IRasterFunctionTemplate> out = copy;
        EXPECT_EQ(templates->ToRasterFunctionTemplate(c.name, out.Put()), c.hr) << (c.name ? c.name : L"NULL");
        EXPECT_FALSE(out) << (c.name ? c.name : L"NULL");
    }
    EXPECT_EQ(templates->ToRasterFunctionTemplate(L"Slope", nullptr), E_POINTER);

    // Cleared through one interface and looked up through the other: both work on the same
    // registrations.
    m_mapper->Clear();
    EXPECT_EQ(templates->ToRasterFunctionTemplate(L"Slope", copy.Put()), E_FAIL);
}

// Each thread has its own mapper, made by the component table's singleton factory: the same object
// for every request of one thread, and registrations that no other thread sees.
TEST_F(RasterJSONTypeMapperTest, EachThreadHasItsOwnRegistry)
{
    ASSERT_EQ(m_mapper->Register(L"Item", JsonTestItem::Make(1).Get()), S_OK);

    auto onOtherThread = [this] {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(DllGetClassObject(CLSID_RasterJSONTypeMapper, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IRasterJSONTypeMapper> mine;
        ComPtr<IRasterObjectTypeMapper> again;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IRasterJSONTypeMapper, mine.PutVoid()), S_OK);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IRasterObjectTypeMapper, again.PutVoid()), S_OK);
        // The two pointers have different interface types, so they are compared as IUnknown.
        EXPECT_EQ(static_cast<IUnknown*>(mine.Get()), static_cast<IUnknown*>(again.Get()));
        // The fixture's mapper is still alive while this runs, so two separate objects cannot
        // share an address.
        EXPECT_NE(mine.Get(), m_mapper.Get());

        ComPtr<IRasterJSONConverter> converter = Create<IRasterJSONConverter>(CLSID_RasterJSONConverter);
        ComPtr<IRasterJSONTypeMapper> converters;
        EXPECT_EQ(converter->get_TypeMapper(converters.Put()), S_OK);
        // A converter made on this thread must use this thread's mapper, the one already handed
        // out above.
        EXPECT_EQ(converters.Get(), mine.Get());

        ComPtr<IUnknown> made;
        EXPECT_EQ(mine->ToObject(L"Item", made.Put()), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(mine->Register(L"Item", JsonTestItem::Make(2).Get()), S_OK);
        EXPECT_EQ(mine->ToObject(L"Item", made.Put()), S_OK);
        EXPECT_EQ(ItemValue(made.Get()), 2);

        // The references have to go before the unload check, since a singleton that is still held
        // cannot be dropped.
        made = nullptr;
        mine = nullptr;
        again = nullptr;
        converter = nullptr;
        converters = nullptr;
        factory = nullptr;
        DllCanUnloadNow();  // drops this thread's singletons
    };
    // Each thread is joined before the next starts. The second run again expects "Item" to be
    // unregistered, so the first thread's registration must not outlive it.
    std::thread(onOtherThread).join();
    std::thread(onOtherThread).join();
    EXPECT_EQ(MadeValue(L"Item"), 1);
}
