// The table sort (CLSID_TableSort): the rows a filter selects, ordered by a list of fields.
//
// A callback decides the order of two values of a field where one is given, else numbers
// compare by value, texts by their characters, and NULL comes first. Fields compare in the
// order of the list, the next one only on a tie; rows equal in every field keep the table's
// order. The sort is a merge sort that moves each row exactly once per pass whatever the
// callback answers: a callback that contradicts itself gives some order, never a fault.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct SortedRow {
    ComPtr<IRow> row;
    std::vector<VARIANT> keys;  // one per sort field

    SortedRow() = default;
    SortedRow(SortedRow&&) = default;
    SortedRow& operator=(SortedRow&&) = default;
    ~SortedRow()
    {
        for (VARIANT& key : keys)
            VariantClear(&key);
    }
};

bool IsNumber(const VARIANT& value)
{
    switch (value.vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

double NumberOf(const VARIANT& value)
{
    VARIANT number;
    VariantInit(&number);
    ThrowIfFailed(VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_R8));
    return number.dblVal;
}

// NULL (or empty) first, then numbers, then texts, then anything else, which ties.
int Rank(const VARIANT& value)
{
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        return 0;
    if (IsNumber(value))
        return 1;
    return value.vt == VT_BSTR ? 2 : 3;
}

LONG DefaultCompare(const VARIANT& a, const VARIANT& b)
{
    const int ra = Rank(a), rb = Rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 1) {
        const double x = NumberOf(a), y = NumberOf(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (ra == 2) {
        const int order = std::wcscmp(a.bstrVal ? a.bstrVal : L"", b.bstrVal ? b.bstrVal : L"");
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return 0;
}

// A cursor over rows held in memory.
class RowListCursor final : public PlatformObject<RowListCursor, ICursor> {
public:
    RowListCursor(std::vector<ComPtr<IRow>> rows, ITable* table) : m_rows(std::move(rows)), m_table(table) {}

    HRESULT FindField(BSTR name, LONG* index) override
    {
        if (!index)
            return E_POINTER;
        return m_table ? m_table->FindField(name, index) : E_FAIL;
    }
    HRESULT get_Fields(IFields** fields) override
    {
        if (!fields)
            return E_POINTER;
        *fields = nullptr;
        return m_table ? m_table->get_Fields(fields) : E_FAIL;
    }
    HRESULT NextRow(IRow** row) override
    {
        if (!row)
            return E_POINTER;
        *row = nullptr;
        if (m_next >= m_rows.size())
            return S_FALSE;
        m_rows[m_next++].CopyTo(row);
        return S_OK;
    }
    HRESULT UpdateRow(IRow*) override { return E_NOTIMPL; }

private:
    std::vector<ComPtr<IRow>> m_rows;
    ComPtr<ITable> m_table;
    size_t m_next = 0;
};

class TableSort final : public PlatformObject<TableSort, ITableSort> {
public:
    HRESULT putref_Table(ITable* table) override
    {
        m_table = ComPtr<ITable>(table);
        return S_OK;
    }
    HRESULT get_Table(ITable** table) override { return GetOutObject(m_table, table); }
    HRESULT putref_QueryFilter(IQueryFilter* filter) override
    {
        m_filter = ComPtr<IQueryFilter>(filter);
        return S_OK;
    }
    HRESULT get_QueryFilter(IQueryFilter** filter) override { return GetOutObject(m_filter, filter); }
    HRESULT put_Fields(BSTR fields) override
    {
        return GuardedCall([&] {
            m_fields = fields ? fields : L"";
            return S_OK;
        });
    }
    HRESULT get_Fields(BSTR* fields) override { return GetOutText(m_fields, fields); }
    HRESULT putref_Compare(ITableSortCallBack* compare) override
    {
        m_compare = ComPtr<ITableSortCallBack>(compare);
        return S_OK;
    }
    HRESULT get_Compare(ITableSortCallBack** compare) override { return GetOutObject(m_compare, compare); }

    HRESULT Sort(IUnknown*) override
    {
        if (!m_table)
            return E_FAIL;
        return GuardedCall([&] {
            const std::vector<LONG> fields = FieldIndexes();
            std::vector<SortedRow> rows = ReadRows(fields);
            std::vector<size_t> order(rows.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            MergeSort(order, [&](size_t left, size_t right) { return CompareRows(rows[left], rows[right], fields); });
            std::vector<ComPtr<IRow>> sorted;
            sorted.reserve(order.size());
            for (size_t i : order)
                sorted.push_back(rows[i].row);
            m_sorted = std::move(sorted);
            m_done = true;
            return S_OK;
        });
    }

    HRESULT get_Rows(ICursor** cursor) override
    {
        if (!cursor)
            return E_POINTER;
        *cursor = nullptr;
        if (!m_done)
            return E_FAIL;
        return GuardedCall([&] {
            return RowListCursor::CreateInstance(IID_ICursor, reinterpret_cast<void**>(cursor), m_sorted, m_table.Get());
        });
    }

private:
    // The table's positions of the listed fields; E_INVALIDARG for a name the table lacks.
    std::vector<LONG> FieldIndexes() const
    {
        std::vector<LONG> indexes;
        for (const String& name : DelimitedList(m_fields.c_str(), L",", true)) {
            LONG index = -1;
            ThrowIfFailed(m_table->FindField(BString(name.c_str()), &index));
            if (index < 0)
                throw E_INVALIDARG;
            indexes.push_back(index);
        }
        return indexes;
    }

    std::vector<SortedRow> ReadRows(const std::vector<LONG>& fields) const
    {
        ComPtr<ICursor> cursor;
        ThrowIfFailed(m_table->Search(m_filter.Get(), VARIANT_FALSE, cursor.Put()));
        if (!cursor)
            throw E_FAIL;
        std::vector<SortedRow> rows;
        ComPtr<IRow> row;
        while (cursor->NextRow(row.Put()) == S_OK && row) {
            SortedRow entry;
            entry.row = row;
            entry.keys.resize(fields.size());
            for (size_t k = 0; k < fields.size(); ++k) {
                VariantInit(&entry.keys[k]);
                ThrowIfFailed(row->get_Value(fields[k], &entry.keys[k]));
            }
            rows.push_back(std::move(entry));
        }
        return rows;
    }

    LONG CompareRows(const SortedRow& a, const SortedRow& b, const std::vector<LONG>& fields) const
    {
        for (size_t k = 0; k < fields.size(); ++k) {
            LONG result = 0;
            if (m_compare)
                ThrowIfFailed(m_compare->Compare(a.keys[k], b.keys[k], fields[k], static_cast<LONG>(k), &result));
            else
                result = DefaultCompare(a.keys[k], b.keys[k]);
            if (result != 0)
                return result;
        }
        return 0;
    }

    // Bottom-up merge sort: a row of the right run goes first only when the left one compares
    // greater, so ties keep their order and every pass writes each position exactly once.
    template <class Compare>
    static void MergeSort(std::vector<size_t>& order, Compare compare)
    {
        const size_t n = order.size();
        std::vector<size_t> merged(n);
        for (size_t width = 1; width < n; width *= 2) {
            for (size_t low = 0; low < n; low += 2 * width) {
                const size_t middle = std::min(low + width, n), high = std::min(low + 2 * width, n);
                size_t left = low, right = middle, out = low;
                while (left < middle && right < high)
                    merged[out++] = compare(order[left], order[right]) > 0 ? order[right++] : order[left++];
                while (left < middle)
                    merged[out++] = order[left++];
                while (right < high)
                    merged[out++] = order[right++];
            }
            order.swap(merged);
        }
    }

    ComPtr<ITable> m_table;
    ComPtr<IQueryFilter> m_filter;
    std::wstring m_fields;
    ComPtr<ITableSortCallBack> m_compare;
    std::vector<ComPtr<IRow>> m_sorted;
    bool m_done = false;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_TableSort, TableSort)
