// The table a table-valued argument stands for: what it opens to as a table (a table, a name of
// one, a variable holding either), or the table of a record set, which carries its rows itself.
#pragma once

#include "interfaces/gdb.h"
#include "platform/raster/BasicFunction.h"

inline ComPtr<ITable> TableOfValue(IUnknown* value)
{
    ComPtr<ITable> table;
    BasicFunction::Open(value, table.Put());
    if (!table)
        if (ComPtr<IRecordSet> records = QueryTo<IRecordSet>(value))
            records->get_Table(table.Put());
    return table;
}
