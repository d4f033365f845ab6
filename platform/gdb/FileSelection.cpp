// Selections of rows of a table (CLSID_FileSelection): the IDs of the rows a filter selects, kept
// in memory. A table whose rows carry their object IDs names them as it hands the rows out. The
// rows of a table that carries none (-1) are known by position: with a where clause, each
// position is asked of the table through a filter limited to it.
#include "interfaces/gdb.h"
#include "interfaces/system.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/RunningObject.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

ComPtr<IFIDSet> IdSetOf(const std::vector<LONG>& ids)
{
    auto set = CreateObject<IFIDSet>(CLSID_FIDSet);
    for (LONG id : ids)
        ThrowIfFailed(set->Add(id));
    return set;
}

// Limits filter to the IDs given.
void LimitTo(IQueryFilter* filter, const std::vector<LONG>& ids)
{
    ComPtr<IQueryFilterFIDSet> limited = QueryTo<IQueryFilterFIDSet>(filter);
    if (!limited)
        throw E_NOINTERFACE;
    ThrowIfFailed(limited->putref_FIDSet(IdSetOf(ids).Get()));
}

// The IDs a filter is limited to; false when it sets no limit.
bool LimitOf(IQueryFilter* filter, std::vector<LONG>* ids)
{
    ComPtr<IQueryFilterFIDSet> limited = QueryTo<IQueryFilterFIDSet>(filter);
    ComPtr<IFIDSet> set;
    if (!limited || FAILED(limited->get_FIDSet(set.Put())) || !set)
        return false;
    ThrowIfFailed(set->Reset());
    for (LONG id = -1; set->Next(&id) == S_OK;)
        ids->push_back(id);
    return true;
}

// A filter of its own that selects as filter does (every row for NULL).
ComPtr<IQueryFilter> CopyOf(IQueryFilter* filter)
{
    ComPtr<IClone> copy;
    if (ComPtr<IClone> original = QueryTo<IClone>(filter))
        ThrowIfFailed(original->Clone(copy.Put()));
    if (ComPtr<IQueryFilter> cloned = QueryTo<IQueryFilter>(copy.Get()))
        return cloned;
    auto made = CreateObject<IQueryFilter>(CLSID_QueryFilter);
    if (filter) {
        BString where, subFields;
        ThrowIfFailed(filter->get_WhereClause(&where));
        ThrowIfFailed(filter->get_SubFields(&subFields));
        ThrowIfFailed(made->put_WhereClause(where));
        ThrowIfFailed(made->put_SubFields(subFields));
    }
    return made;
}

bool HasWhereClause(IQueryFilter* filter)
{
    BString where;
    return filter && SUCCEEDED(filter->get_WhereClause(&where)) && where.Length() > 0;
}

// The positions of a table whose rows carry no IDs that filter selects, in ascending order (the
// order a search visits them); the first alone for onlyOne.
std::vector<LONG> SelectedPositions(ITable* table, IQueryFilter* filter, bool onlyOne)
{
    LONG count = 0;
    ThrowIfFailed(table->RowCount(nullptr, &count));
    const bool probe = HasWhereClause(filter);
    std::vector<LONG> selected;
    // True when position is taken and the walk ends there.
    const auto take = [&](LONG position) {
        if (position < 0 || position >= count)
            return false;
        if (probe) {
            ComPtr<IQueryFilter> one = CopyOf(filter);
            LimitTo(one.Get(), {position});
            LONG found = 0;
            ThrowIfFailed(table->RowCount(one.Get(), &found));
            if (found == 0)
                return false;
        }
        selected.push_back(position);
        return onlyOne;
    };
    std::vector<LONG> limit;
    if (LimitOf(filter, &limit)) {
        std::sort(limit.begin(), limit.end());
        for (LONG position : limit)
            if (take(position))
                break;
    } else {
        for (LONG position = 0; position < count; ++position)
            if (take(position))
                break;
    }
    return selected;
}

// The IDs of the rows of table that filter selects, in the table's search order.
std::vector<LONG> SelectedIds(ITable* table, IQueryFilter* filter, bool onlyOne)
{
    ComPtr<ICursor> cursor;
    ThrowIfFailed(table->Search(filter, VARIANT_FALSE, cursor.Put()));
    std::vector<LONG> ids;
    ComPtr<IRow> row;
    HRESULT hr;
    while (cursor && (hr = cursor->NextRow(row.Put())) == S_OK && row) {
        LONG id = -1;
        if (FAILED(row->get_OID(&id)) || id < 0)
            return SelectedPositions(table, filter, onlyOne);
        ids.push_back(id);
        if (onlyOne)
            return ids;
    }
    ThrowIfFailed(hr);
    return ids;
}

class FileSelection final : public PlatformObject<FileSelection, ISelectionSet, ISelectionSetImpl> {
public:
    HRESULT Init(ITable* table, IQueryFilter* filter, toviSelectionType type, toviSelectionOption option,
                 IWorkspace*) override
    {
        if (!table || type < toviSelectionTypeIDSet || type > toviSelectionTypeHybrid ||
            option < toviSelectionOptionNormal || option > toviSelectionOptionEmpty)
            return E_INVALIDARG;
        return GuardedCall([&] {
            std::vector<LONG> ids;
            if (option != toviSelectionOptionEmpty)
                ids = SelectedIds(table, filter, option == toviSelectionOptionOnlyOne);
            m_table = ComPtr<ITable>(table);
            m_ids = std::move(ids);
            return S_OK;
        });
    }

    HRESULT get_Target(ITable** table) override { return GetOutObject(m_table, table); }
    HRESULT get_Count(LONG* count) override { return GetOut(static_cast<LONG>(m_ids.size()), count); }
    HRESULT get_IDs(IFIDSet** ids) override
    {
        if (!ids)
            return E_POINTER;
        *ids = nullptr;
        return GuardedCall([&] {
            *ids = IdSetOf(m_ids).Detach();
            return S_OK;
        });
    }
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override
    {
        if (!cursor)
            return E_POINTER;
        *cursor = nullptr;
        if (!m_table)
            return E_PENDING;
        return GuardedCall([&] {
            std::vector<LONG> ids = m_ids;
            if (std::vector<LONG> limit; LimitOf(filter, &limit)) {
                const std::unordered_set<LONG> admitted(limit.begin(), limit.end());
                std::erase_if(ids, [&](LONG id) { return !admitted.count(id); });
            }
            ComPtr<IQueryFilter> limited = CopyOf(filter);
            LimitTo(limited.Get(), ids);
            return m_table->Search(limited.Get(), recycling, cursor);
        });
    }

private:
    ComPtr<ITable> m_table;
    std::vector<LONG> m_ids;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_FileSelection, FileSelection)
