#include "platform/framework/BString.h"
#include "platform/raster/DatasetPaths.h"

#include <gtest/gtest.h>

#include <string>

TEST(GetNewPath, PutsAFileBelowTheTargetByItsFolderAndNeverOutsideIt)
{
    struct Case {
        const wchar_t* target;
        const wchar_t* path;
        HRESULT expected;
        const wchar_t* folder;
    };
    const Case cases[] = {
        {L"/t", L"/data/in/a.tif", S_OK, L"/t/data/in"},
        {L"/t/", L"/data/in/a.tif", S_OK, L"/t/data/in"},
        {L"/t", L"a.tif", S_OK, L"/t"},
        {L"/t", L"C:\\data\\.\\in\\a.tif", S_OK, L"/t/data/in"},
        {L"/t", L"//server//share/a.tif", S_OK, L"/t/server/share"},
        {L"/t", L"/data/../../etc/passwd", E_INVALIDARG, nullptr},
        {L"/t", L"..\\a.tif", E_INVALIDARG, nullptr},
        {L"/t", L"", E_INVALIDARG, nullptr},
        {nullptr, L"/a.tif", E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        BString folder;
        EXPECT_EQ(c.expected, RasterUtil::GetNewPath(c.target, c.path, &folder)) << c.path;
        if (c.folder)
            EXPECT_EQ(std::wstring(c.folder), std::wstring(folder)) << c.path;
        else
            EXPECT_EQ(nullptr, static_cast<BSTR>(folder)) << c.path;
    }
    EXPECT_EQ(E_POINTER, RasterUtil::GetNewPath(L"/t", L"/a.tif", nullptr));
}
