// The query filter (CLSID_QueryFilter): a where clause, a list of fields and an optional set of
// object IDs, held as given.
#include "interfaces/gdb.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <string>

namespace {

class QueryFilter final : public PlatformObject<QueryFilter, IQueryFilter, IQueryFilterFIDSet> {
public:
    HRESULT get_FIDSet(IFIDSet** ids) override
    {
        if (!ids)
            return E_POINTER;
        m_ids.CopyTo(ids);
        return S_OK;
    }
    HRESULT putref_FIDSet(IFIDSet* ids) override
    {
        m_ids = ComPtr<IFIDSet>(ids);
        return S_OK;
    }

    HRESULT get_WhereClause(BSTR* clause) override { return GetOutText(m_whereClause, clause); }
    HRESULT put_WhereClause(BSTR clause) override { return Put(clause, &m_whereClause); }
    HRESULT get_SubFields(BSTR* fields) override { return GetOutText(m_subFields, fields); }
    HRESULT put_SubFields(BSTR fields) override { return Put(fields, &m_subFields); }

private:
    static HRESULT Put(BSTR text, std::wstring* field)
    {
        try {
            field->assign(text ? text : L"");
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    std::wstring m_whereClause;
    std::wstring m_subFields = L"*";
    ComPtr<IFIDSet> m_ids;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_QueryFilter, QueryFilter)
