// Copying a raster attribute table into a workspace of tables.
#pragma once

#include "interfaces/gdb.h"
#include "platform/win/winbase.h"

// A new table name of workspace (which must hold tables: IFeatureWorkspace) with the fields and
// rows of table; its object IDs are the new table's own. configurationKeyword goes to the
// workspace. copy receives the new table as IDataset. E_POINTER for a NULL copy; E_INVALIDARG for
// a NULL table, an empty name or a workspace without tables; else the first failing step's code
// (a name the workspace holds already fails its creation, and nothing is replaced; a copy that
// fails part way removes the table it made).
TOVI_PLATFORM_API HRESULT CopyVAT(ITable* table, LPCWSTR name, LPCWSTR configurationKeyword, IWorkspace* workspace,
                                  IDataset** copy);
