// Arguments that hold a table argument twice. The table an argument holds (a feature class in a
// workspace) may be gone when saved arguments are read again; so before the arguments are saved
// or serialized, a record-set copy of the table, which carries its rows itself, is stored under
// "AttributeTableAsRecordSet", and Bind falls back on it when the table no longer opens. Any
// change of the table argument made through the object drops the copy, so that a copy never
// outlives the value it was made from.
//
//     class TableFunctionArguments final
//         : public CachedTableArguments<TableFunctionArguments,
//                                       TableArgumentsClass<TableFunctionArguments, ...>> {
//     public:
//         static constexpr LPCWSTR c_cachedTable = L"AttributeTable";  // the table argument
//         ...
//     };
#pragma once

#include "interfaces/gdb.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cwchar>

// The argument the record-set copy is kept under.
inline constexpr LPCWSTR c_AttributeTableAsRecordSet = L"AttributeTableAsRecordSet";

template <class Derived, class Base>
class CachedTableArguments : public Base {
public:
    using Base::Base;
    using Base::Serialize;

    HRESULT PutValue(LPCWSTR name, VARIANT value) override
    {
        CheckRemoveCachedRecordSet(name);
        return Base::PutValue(name, value);
    }

    // SetProperty and RemoveProperty come here through PutValue and Remove.
    HRESULT Remove(LPCWSTR name) override
    {
        CheckRemoveCachedRecordSet(name);
        return Base::Remove(name);
    }

    HRESULT SetProperties(VARIANT names, VARIANT values) override
    {
        CheckRemoveCachedRecordSet(names);
        return Base::SetProperties(names, values);
    }

    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        CacheTableAsRecordSet();
        return Base::Save(stream, clearDirty);
    }

    HRESULT Serialize(IXMLSerializeData* data) override
    {
        CacheTableAsRecordSet();
        return Base::Serialize(data);
    }

    // Whether name is the table argument (letter case aside); when it is, the copy is removed.
    bool CheckRemoveCachedRecordSet(LPCWSTR name)
    {
        if (!name || wcscasecmp(name, Derived::c_cachedTable) != 0)
            return false;
        Base::Remove(c_AttributeTableAsRecordSet);
        return true;
    }

    // The same for the names of SetProperties: an array of texts whose first element naming the
    // table argument removes the copy. Names in any other form remove nothing.
    bool CheckRemoveCachedRecordSet(const VARIANT& names)
    {
        if (names.vt != (VT_ARRAY | VT_BSTR) || !names.parray || SafeArrayGetDim(names.parray) != 1)
            return false;
        BSTR* texts = nullptr;
        if (FAILED(SafeArrayAccessData(names.parray, reinterpret_cast<void**>(&texts))))
            return false;
        bool found = false;
        for (ULONG i = 0; i < names.parray->rgsabound[0].cElements && !found; ++i)
            found = CheckRemoveCachedRecordSet(texts[i]);
        SafeArrayUnaccessData(names.parray);
        return found;
    }

    // Stores the record-set copy of the table argument unless a record set is stored already: a
    // new record set holding the rows and fields of the table the argument holds, or the
    // argument's own object when that is a record set. A name or a variable is not opened to be
    // copied: saving reads no workspace. Nothing is reported: at worst no copy is made, and the
    // save goes on without one.
    void CacheTableAsRecordSet()
    {
        GuardedCall([&] {
            ComPtr<IRecordSet> cached;
            if (SUCCEEDED(this->template GetValue<IRecordSet>(c_AttributeTableAsRecordSet, cached.Put())) && cached)
                return S_OK;
            Base::Remove(c_AttributeTableAsRecordSet);
            ComPtr<IRecordSet> copy = CopyOfTable();
            return copy ? Base::PutValue(c_AttributeTableAsRecordSet, Variant(copy.template As<IUnknown>().Get()))
                        : S_FALSE;
        });
    }

private:
    ComPtr<IRecordSet> CopyOfTable()
    {
        ComPtr<ITable> table;
        this->template GetValue<ITable>(Derived::c_cachedTable, table.Put());
        if (!table) {
            ComPtr<IRecordSet> own;
            this->template GetValue<IRecordSet>(Derived::c_cachedTable, own.Put());
            return own;
        }
        ComPtr<IRecordSetInit> copy;
        ThrowIfFailed(CreateObject(CLSID_RecordSet, &copy));
        ThrowIfFailed(copy->SetSourceTable(table.Get(), nullptr));
        ComPtr<IRecordSet2> rows;
        ThrowIfFailed(RequireInterface(copy.Get(), &rows));
        ThrowIfFailed(rows->TakeRows());
        return copy.template As<IRecordSet>();
    }
};
