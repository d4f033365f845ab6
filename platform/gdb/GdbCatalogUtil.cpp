/*
 * Tells catalog workspaces apart by whether they offer the IRasterWorkspaceEx interface.
 */
#include "platform/gdb/GdbCatalogUtil.h"

#include "interfaces/gdb.h"
#include "platform/win/ComPtr.h"

bool GdbCatalogUtil::IsCatalogSchema(IWorkspace* workspace)
{
    return QueryTo<IRasterWorkspaceEx>(workspace) != nullptr;
}
