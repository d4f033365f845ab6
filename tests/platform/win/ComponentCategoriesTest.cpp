/*
 * Registers component categories through the category manager and compares the resulting registry
 * keys with a text dump. Descriptions go under one key for each category, with a value for each
 * locale; classes list their categories in subkeys of their own class key. Every test starts from
 * a reset registry, since the expected dumps spell out whole subtrees and any leftover key would
 * break them.
 */
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr CATID kRasterFunctions = GuidFromText("01D1412F-EB0F-4CFB-B9E5-F248BE838131");
constexpr CLSID kSomeClass = GuidFromText("4F1E5FCA-2334-4280-B109-17B3CAF9290E");

class CategoryManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        TOVIRegistryReset();
        // Created after the reset, so a manager that prepares keys on creation would not lose
        // them.
        ASSERT_EQ(S_OK, AfCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                                         m_manager.PutVoid()));
    }
    void TearDown() override { TOVIRegistryReset(); }

    static std::wstring ClassKey() { return L"HKEY_CLASSES_ROOT\\CLSID\\" + GuidToText(kSomeClass); }

    ComPtr<ICatRegister> m_manager;
};

TEST_F(CategoryManager, DescribesCategoriesPerLocale)
{
    // The locale becomes the value's name in hexadecimal, so 0x409 is expected as "409" in the
    // dump.
    CATEGORYINFO infos[2] = {{kRasterFunctions, 0x409, L"Raster Functions"}, {CATID_Programmable, 0x407, {}}};
    // A description that fills its buffer without a terminator is read within the buffer.
    std::fill(std::begin(infos[1].szDescription), std::end(infos[1].szDescription), L'x');
    ASSERT_EQ(S_OK, m_manager->RegisterCategories(2, infos));

    const std::wstring raster = L"HKEY_CLASSES_ROOT\\Component Categories\\" + GuidToText(kRasterFunctions);
    const std::wstring programmable = L"HKEY_CLASSES_ROOT\\Component Categories\\" + GuidToText(CATID_Programmable);
    // The sizes are in bytes and include the terminator. "Raster Functions" has 16 characters, so
    // (16 + 1) * 4 = 68, and the full buffer of 128 gives (128 + 1) * 4 = 516.
    EXPECT_EQ(L"HKEY_CLASSES_ROOT\\Component Categories\n" + raster + L"\n" + raster +
                  L"\\[409] REG_SZ 68: Raster Functions\n" + programmable + L"\n" + programmable +
                  L"\\[407] REG_SZ 516: " + std::wstring(128, L'x') + L"\n",
              TOVIRegistryDump(HKEY_CLASSES_ROOT, L"Component Categories"));

    CATID both[] = {kRasterFunctions, CATID_Programmable};
    EXPECT_EQ(S_OK, m_manager->UnRegisterCategories(2, both));
    // Each category's key goes together with its descriptions, while the parent key stays even
    // when empty.
    EXPECT_EQ(L"HKEY_CLASSES_ROOT\\Component Categories\n", TOVIRegistryDump(HKEY_CLASSES_ROOT, L"Component Categories"));
    EXPECT_EQ(S_OK, m_manager->UnRegisterCategories(2, both)) << "removing what is gone";
    EXPECT_EQ(E_POINTER, m_manager->RegisterCategories(1, nullptr));
}

TEST_F(CategoryManager, RecordsImplementedAndRequiredCategoriesUnderTheClass)
{
    using Register = HRESULT (ICatRegister::*)(REFCLSID, ULONG, CATID*);
    // Pairs each list's key name with the methods that add to it and remove from it, so one loop
    // body covers both lists.
    const struct {
        const wchar_t* list;
        Register add;
        Register remove;
    } lists[] = {
        {L"Implemented Categories", &ICatRegister::RegisterClassImplCategories,
         &ICatRegister::UnRegisterClassImplCategories},
        {L"Required Categories", &ICatRegister::RegisterClassReqCategories,
         &ICatRegister::UnRegisterClassReqCategories},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.list);
        const std::wstring listKey = ClassKey() + L"\\" + list.list;
        CATID categories[] = {CATID_Programmable, kRasterFunctions};
        // The pointer to member is applied to the raw pointer that Get returns. The categories
        // appear in the dump in the order passed here, CATID_Programmable first.
        ASSERT_EQ(S_OK, (m_manager.Get()->*list.add)(kSomeClass, 2, categories));
        // A count of 1 takes just the first entry, CATID_Programmable. It's already there, so the
        // call succeeds and the dump must show no duplicate.
        ASSERT_EQ(S_OK, (m_manager.Get()->*list.add)(kSomeClass, 1, categories));  // again: nothing new
        EXPECT_EQ(ClassKey() + L"\n" + listKey + L"\n" + listKey + L"\\" + GuidToText(CATID_Programmable) + L"\n" +
                      listKey + L"\\" + GuidToText(kRasterFunctions) + L"\n",
                  TOVIRegistryDump(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidToText(kSomeClass)).c_str()));

        // Removes CATID_Programmable alone, so the list key has to stay for the other category.
        EXPECT_EQ(S_OK, (m_manager.Get()->*list.remove)(kSomeClass, 1, categories));
        EXPECT_EQ(listKey + L"\n" + listKey + L"\\" + GuidToText(kRasterFunctions) + L"\n",
                  TOVIRegistryDump(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidToText(kSomeClass) + L"\\" + list.list).c_str()));
        // The list goes with its last category; the class key stays.
        EXPECT_EQ(S_OK, (m_manager.Get()->*list.remove)(kSomeClass, 2, categories));
        // This also leaves a clean start for the next round, whose first dump expects no trace of
        // the other list.
        EXPECT_EQ(ClassKey() + L"\n", TOVIRegistryDump(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidToText(kSomeClass)).c_str()));
        EXPECT_EQ(E_POINTER, (m_manager.Get()->*list.add)(kSomeClass, 1, nullptr));
    }
}

}  // namespace
