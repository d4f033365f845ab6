// The names of store tables in a stream: a table of a file reopens from its saved name, a table
// in memory has no name a stream can hold.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// A table of one integer field "Code" holding one row of 5, in workspace.
ComPtr<ITable> TableOfFive(IFeatureWorkspace* workspace)
{
    // Only "Code" is listed, yet its value is written and read at index 1, because the table puts
    // a column of its own in front. Code that works with this table must count from there.
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto field = Create<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(L"Code"));
    field->put_Type(toviFieldTypeInteger);
    fields->AddField(field.As<IField>().Get());
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, workspace->CreateTable(BString(L"Items"), fields.As<IFields>().Get(), nullptr, nullptr, nullptr,
                                           table.Put()));
    ComPtr<IRowBuffer> row;
    EXPECT_EQ(S_OK, table->CreateRowBuffer(row.Put()));
    EXPECT_EQ(S_OK, row->put_Value(1, Variant(5, VT_I4)));
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Insert(VARIANT_FALSE, cursor.Put()));
    Variant oid;
    // As the first row of a new table it gets the ID 1, by which the file test fetches it.
    EXPECT_EQ(S_OK, cursor->InsertRow(row.Get(), &oid));
    return table;
}

ComPtr<IName> FullNameOf(ITable* table)
{
    ComPtr<IName> name;
    // The name comes from the table's dataset interface and is used after the caller's table
    // pointer is released, so it has to stand on its own.
    EXPECT_EQ(S_OK, QueryTo<IDataset>(table)->get_FullName(name.Put()));
    return name;
}

TEST(StoreNamesTest, ATableOfAFileReopensFromItsSavedName)
{
    // The process ID keeps test processes that run at the same time out of each other's folders.
    const auto folder = std::filesystem::temp_directory_path() / ("store-names-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto factory = Create<IWorkspaceFactory>(CLSID_TableWorkspaceFactory);
    ComPtr<IWorkspaceName> workspaceName;
    // Create returns only the name of the new workspace; the workspace itself comes from opening
    // that name.
    ASSERT_EQ(S_OK, factory->Create(BString(folder.wstring().c_str()), BString(L"catalog.db"), nullptr, 0,
                                    workspaceName.Put()));
    ComPtr<IUnknown> workspace;
    ASSERT_EQ(S_OK, workspaceName.As<IName>()->Open(workspace.Put()));
    // The table is a temporary that is released at the end of this statement, while the workspace
    // stays open until the test ends.
    const ComPtr<IName> name = FullNameOf(TableOfFive(workspace.As<IFeatureWorkspace>().Get()).Get());

    const ComPtr<IName> copy = RoundTripAs<IName>(name.Get());
    ASSERT_TRUE(copy);
    ExpectTruncatedDataFails(name.Get());
    ComPtr<IUnknown> reopened;
    // The copy was rebuilt from the stream alone, so opening it shows that the saved data is
    // enough to find both the file and the table in it.
    ASSERT_EQ(S_OK, copy->Open(reopened.Put()));
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, reopened.As<ITable>()->GetRow(1, row.Put()));
    Variant code;
    ASSERT_EQ(S_OK, row->get_Value(1, &code));
    // Reading the 5 back proves that this is the filled table and not a new one of the same name.
    EXPECT_EQ(5, code.lVal);
    // POSIX allows this even where a file is still open, which matters because the workspace and
    // row objects are still alive here.
    std::filesystem::remove_all(folder);
}

TEST(StoreNamesTest, ATableInMemoryHasNoNameAStreamCanHold)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    ComPtr<IWorkspaceName> workspaceName;
    // No folder is passed, only a name, as there is no file behind this workspace.
    ASSERT_EQ(S_OK, factory->Create(nullptr, BString(L"MyInMemWs"), nullptr, 0, workspaceName.Put()));
    ComPtr<IUnknown> workspace;
    ASSERT_EQ(S_OK, workspaceName.As<IName>()->Open(workspace.Put()));
    const ComPtr<IName> name = FullNameOf(TableOfFive(workspace.As<IFeatureWorkspace>().Get()).Get());
    auto stream = StreamOf({});
    // The table does have a name object, since FullNameOf succeeded; only saving it is refused.
    // The failure comes at saving, so no stream is left with a name that could not be opened
    // later.
    EXPECT_EQ(E_FAIL, SaveObject(name.Get(), stream.Get(), FALSE));
}

}  // namespace
