/*
 * Checks the path helpers of RasterUtil, which work mostly on the text of paths. Tables of cases
 * drive the tests for placing a file below a target folder, for taking the file out of a
 * subdataset name and for moving paths by pairs of old and new ones; each row gives an input and
 * the exact result. The last test builds workspace and dataset names and reads back their complete
 * path. Beside the results, the tests pin down the error codes and what the output string holds
 * after a refusal, since callers can depend on both.
 */
#include "interfaces/dataset.h"
#include "interfaces/values.h"
#include "platform/framework/BString.h"
#include "platform/raster/DatasetPaths.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

TEST(GetNewPath, PutsAFileBelowTheTargetByItsFolderAndNeverOutsideIt)
{
    struct Case {
        const wchar_t* target;
        const wchar_t* path;
        HRESULT expected;
        const wchar_t* folder;
    };
    // The file name is dropped and its folder is appended to the target: /t and /data/in/a.tif
    // give /t/data/in. A drive letter, a "." step and doubled slashes vanish, and backslashes
    // count as separators. Paths that climb out through "..", an empty path and a null target are
    // refused.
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
        // A refused path must leave the output null, so the two outcomes need different checks; a
        // wstring cannot be built from null.
        if (c.folder)
            EXPECT_EQ(std::wstring(c.folder), std::wstring(folder)) << c.path;
        else
            EXPECT_EQ(nullptr, static_cast<BSTR>(folder)) << c.path;
    }
    EXPECT_EQ(E_POINTER, RasterUtil::GetNewPath(L"/t", L"/a.tif", nullptr));
}

// The dataset path of a complete name, and whether a copy maps it as the folder holding it: never
// for a dataset the platform copies, which is a file.
TEST(ExtractDatasetName, GivesTheFileOfASubdatasetNameAndLeavesAnyOtherPath)
{
    struct Case {
        const wchar_t* format;
        const wchar_t* completeName;
        const wchar_t* path;
    };
    // A quoted file ends at its closing quote, so the colon in my:file.h5 stays. Without quotes
    // the prefix and the trailing variable are cut off, as in NETCDF:/data/s.nc:SIGMA0. A drive
    // letter or a colon within a plain path is no prefix, and a null name gives an empty path.
    const Case cases[] = {
        {L"GTiff", L"/data/in/a.tif", L"/data/in/a.tif"},
        {L"netCDF", L"NETCDF:\"/data/in/s.nc\":SIGMA0", L"/data/in/s.nc"},
        {L"HDF5Image", L"HDF5:\"/data/my:file.h5\"://group/array", L"/data/my:file.h5"},
        {L"HDF4Image", L"HDF4_SDS:UNKNOWN:\"/data/m.hdf\":0", L"/data/m.hdf"},
        {L"GTiff", L"GTIFF_DIR:2:/data/pages.tif", L"/data/pages.tif"},
        {L"netCDF", L"NETCDF:/data/s.nc:SIGMA0", L"/data/s.nc"},
        {L"GTiff", L"C:\\data\\a.tif", L"C:\\data\\a.tif"},
        {L"GTiff", L"/data/a:b.tif", L"/data/a:b.tif"},
        {L"AFR", nullptr, L""},
    };
    for (const Case& c : cases) {
        const String path = RasterUtil::ExtractDatasetName(c.format, c.completeName);
        EXPECT_EQ(std::wstring(c.path), path.str()) << c.path;
        EXPECT_FALSE(RasterUtil::CanCopyRasterDataset(FileSystemPath(path))) << c.path;
    }
    // A folder is no dataset the platform copies whole either.
    const std::wstring folder = std::filesystem::temp_directory_path().wstring();
    EXPECT_FALSE(RasterUtil::CanCopyRasterDataset(FileSystemPath(folder.c_str())));
}

TEST(ReplacePath, MovesAPathByTheFirstPairThatNamesItOrAFolderAboveIt)
{
    auto oldPaths = Create<IStringArray>(CLSID_StrArray);
    auto newPaths = Create<IStringArray>(CLSID_StrArray);
    // The order of the pairs matters: /data/in/a.tif lies below both /Data/In and /data, and the
    // earlier pair must win.
    for (auto [from, to] : {std::pair{L"/Data/In", L"/moved"}, std::pair{L"/data", L"/other"},
                            std::pair{L"/solo.tif", L"/single.tif"}}) {
        oldPaths->Add(from);
        newPaths->Add(to);
    }
    const struct {
        const wchar_t* path;
        HRESULT expected;
        const wchar_t* moved;
    } cases[] = {
        {L"/data/in/a.tif", S_OK, L"/moved/a.tif"},      // any letter case, the first pair that applies
        {L"/data/b.tif", S_OK, L"/other/b.tif"},
        {L"/SOLO.TIF", S_OK, L"/single.tif"},           // a file pair moves that file
        {L"/database/c.tif", S_FALSE, L"/database/c.tif"},  // a name that only begins like a folder
        {L"/elsewhere/d.tif", S_FALSE, L"/elsewhere/d.tif"},
        {nullptr, S_FALSE, L""},
    };
    for (const auto& c : cases) {
        BString moved;
        EXPECT_EQ(c.expected, RasterUtil::ReplacePath(oldPaths.Get(), newPaths.Get(), c.path, &moved, 0))
            << (c.path ? c.path : L"NULL");
        // A null output is read as empty text, because the row with the null path expects no text
        // and a wstring cannot be built from null.
        EXPECT_EQ(std::wstring(c.moved), std::wstring(moved ? static_cast<BSTR>(moved) : L""))
            << (c.path ? c.path : L"NULL");
    }
    EXPECT_EQ(E_POINTER, RasterUtil::ReplacePath(oldPaths.Get(), newPaths.Get(), L"/a", nullptr, 0));
    BString untouched;
    EXPECT_EQ(E_INVALIDARG, RasterUtil::ReplacePath(nullptr, newPaths.Get(), L"/a", &untouched, 0));
    EXPECT_EQ(nullptr, static_cast<BSTR>(untouched));
    // There are now four old paths against three new ones, and lists of unequal length are refused
    // even though /a matches none of them.
    oldPaths->Add(L"/unpaired");
    EXPECT_EQ(E_INVALIDARG, RasterUtil::ReplacePath(oldPaths.Get(), newPaths.Get(), L"/a", &untouched, 0));
}

TEST(GetCompleteName, JoinsADatasetNamesFolderAndNameAndTakesAnyOtherNamesString)
{
    EXPECT_EQ(std::wstring(), std::wstring(RasterUtil::GetCompleteName(nullptr).c_str()));
    auto workspace = Create<IWorkspaceName>(CLSID_WorkspaceName);
    ASSERT_EQ(S_OK, workspace->put_PathName(BString(L"/data/in")));
    auto dataset = Create<IDatasetName>(CLSID_RasterDatasetName);
    ASSERT_EQ(S_OK, dataset->put_Name(BString(L"a.tif")));
    ASSERT_EQ(S_OK, dataset->putref_WorkspaceName(workspace.Get()));
    EXPECT_EQ(std::wstring(L"/data/in/a.tif"),
              std::wstring(RasterUtil::GetCompleteName(dataset.As<IName>().Get()).c_str()));
    // A workspace name has no folder and name to join, so its own path is the result.
    EXPECT_EQ(std::wstring(L"/data/in"),
              std::wstring(RasterUtil::GetCompleteName(workspace.As<IName>().Get()).c_str()));
}
