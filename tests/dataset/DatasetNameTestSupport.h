// Dataset names of files, for tests of inputs that do not open.
#pragma once

#include "interfaces/dataset.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

// The dataset name of a file of the folder, which need not exist.
inline ComPtr<IDatasetName> FileDatasetName(const TestFolder& folder, const wchar_t* file)
{
    auto workspace = Create<IWorkspaceName>(CLSID_WorkspaceName);
    workspace->put_PathName(BString(folder.Path().c_str()));
    auto name = Create<IDatasetName>(CLSID_RasterDatasetName);
    name->put_Name(BString(file));
    name->putref_WorkspaceName(workspace.Get());
    return name;
}
