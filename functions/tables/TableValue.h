// The table a table-valued argument stands for: what it opens to as a table (a table, a name of
// one, a variable holding either), or the table of a record set, which carries its rows itself.
#pragma once

#include "interfaces/gdb.h"
#include "platform/raster/BasicFunction.h"

// S_OK and the table; else the open's failure (E_NOINTERFACE for an open that answered success
// with nothing) and NULL.
inline HRESULT TableOfValue(IUnknown* value, ComPtr<ITable>* table)
{
    table->Reset();
    HRESULT hr = BasicFunction::Open(value, table->Put());
    if (!*table)
        if (ComPtr<IRecordSet> records = QueryTo<IRecordSet>(value))
            hr = records->get_Table(table->Put());
    if (*table)
        return S_OK;
    return FAILED(hr) ? hr : E_NOINTERFACE;
}
