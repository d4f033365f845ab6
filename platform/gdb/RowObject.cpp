// A row (CLSID_Object) set up from a blob of field values: it takes over one value per field
// and answers them by field index. The row is a copy: changing a value does not reach the table.
#include "interfaces/gdb.h"
#include "interfaces/system.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <cstring>
#include <vector>

namespace {

class RowObject final : public PlatformObject<RowObject, IRow, IRowSetup, IRowIdentity> {
public:
    ~RowObject() override { ClearValues(); }

    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        if (index < 0 || static_cast<size_t>(index) >= m_values.size())
            return E_INVALIDARG;
        VariantInit(value);
        return VariantCopy(value, &m_values[index]);
    }
    HRESULT put_Value(LONG index, VARIANT value) override
    {
        if (index < 0 || static_cast<size_t>(index) >= m_values.size())
            return E_INVALIDARG;
        return VariantCopy(&m_values[index], &value);
    }

    HRESULT Setup(ITable* table, LONG oid, IMemoryBlobStream* values, IFields* fields) override
    {
        if (!values || !fields)
            return E_INVALIDARG;
        LONG count = 0;
        HRESULT hr = fields->get_FieldCount(&count);
        if (FAILED(hr))
            return hr;
        BYTE* memory = nullptr;
        ULONG size = 0;
        if (FAILED(hr = values->get_Memory(&memory, &size)))
            return hr;
        if (count < 0 || (count > 0 && !memory) || size / sizeof(tagFieldValue) < static_cast<ULONG>(count))
            return E_INVALIDARG;
        ClearValues();
        try {
            m_values.assign(count, VARIANT{});
        } catch (const std::bad_alloc&) {
            m_values.clear();
            return E_OUTOFMEMORY;
        }
        auto* entries = reinterpret_cast<tagFieldValue*>(memory);
        for (LONG i = 0; i < count; ++i) {
            // Taken over bit for bit; the entry is left empty so that nothing is owned twice.
            std::memcpy(static_cast<void*>(&m_values[i]), &entries[i].value, sizeof(VARIANT));
            VariantInit(&entries[i].value);
        }
        m_table = ComPtr<ITable>(table);
        m_oid = oid;
        return S_OK;
    }

    HRESULT get_OID(LONG* oid) override { return GetOut(m_oid, oid); }
    HRESULT get_Table(ITable** table) override
    {
        if (!table)
            return E_POINTER;
        m_table.CopyTo(table);
        return S_OK;
    }

private:
    void ClearValues()
    {
        for (VARIANT& value : m_values)
            VariantClear(&value);
    }

    std::vector<VARIANT> m_values;
    ComPtr<ITable> m_table;
    LONG m_oid = -1;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_Object, RowObject)
