// Fixtures of the raster-function base tests: a COM object over a platform base (the part the
// library's object base plays), an arguments class creatable by CLSID and XML type, and a
// variable that resolves by name against a property set.
#pragma once

#include "interfaces/function.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/raster/BasicFunctionArguments.h"
#include "platform/win/ComPtr.h"
#include "platform/win/InterfaceMap.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/PlatformObject.h"

#include <new>

// Reference counting and a QueryInterface over the answered interfaces for a class built on a
// platform base; creatable through PlatformClassFactory.
template <class Derived, class Base, class Primary, class... Answered>
class TestComposite : public Base {
public:
    // Forwards to Base unchanged, static_cast<Args&&> keeping lvalues and rvalues as they came, so
    // a derived class picks the base constructor by what it passes up.
    template <class... Args>
    explicit TestComposite(Args&&... args) : Base(static_cast<Args&&>(args)...)
    {
    }
    // Virtual because Release deletes through this class; the Derived part must be destroyed as
    // well.
    virtual ~TestComposite() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // The search starts from the complete object, since the answered interfaces are bases of
        // Derived and not of this template.
        auto* self = static_cast<Derived*>(this);
        // IUnknown is reached through Primary: with several interfaces the direct cast would be
        // ambiguous, and COM identity requires the same IUnknown pointer on every query.
        IUnknown* found = iid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<Primary*>(self))
                                              : interface_map::Find<Derived, Primary, Answered...>(self, iid);
        *out = found;
        // By now *out is null for an unanswered interface, so the caller never keeps a stale
        // pointer after E_NOINTERFACE.
        if (!found)
            return E_NOINTERFACE;
        found->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_references); }
    ULONG Release() override
    {
        // The count is kept in a local because m_references is gone once the object has deleted
        // itself.
        const LONG count = --m_references;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    static HRESULT CreateInstance(REFIID iid, void** out)
    {
        auto* object = new (std::nothrow) Derived();
        if (!object)
            return E_OUTOFMEMORY;
        // The object starts with one reference and a successful query makes it two; the Release
        // below leaves one, the caller's. When the query fails the count goes from 1 to 0 and that
        // same Release destroys the object.
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

private:
    // Starts at 1 for the creator, which must release it even if no interface was ever handed out.
    LONG m_references = 1;
};

TOVI_DECLARE_CLSID(TestFunctionArguments, "5C0F7E52-3B9A-4C61-8D47-21E9A6B0C301")

// Arguments answering every group of the base, persisted under their own CLSID and XML type.
class TestFunctionArguments final
    : public TestComposite<TestFunctionArguments, BasicFunctionArguments, IRasterFunctionArguments2, IPropertySet2,
                           IPersistStream, IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport,
                           IJSONRasterSerialize> {
public:
    // CreateInstance needs this default constructor, as it builds the object without arguments.
    TestFunctionArguments() : TestComposite(toviGravonVersion4) {}

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_TestFunctionArguments;
        return S_OK;
    }
    // The name passed to the base is the one get_TypeName answers and the registration below maps
    // to the CLSID; change all three together.
    HRESULT Serialize(IXMLSerializeData* data) override
    {
        return BasicFunctionArguments::Serialize(data, L"TestFunctionArguments");
    }
    HRESULT get_TypeName(BSTR* typeName) override
    {
        if (!typeName)
            return E_POINTER;
        *typeName = SysAllocString(L"TestFunctionArguments");
        return S_OK;
    }
};

// Registration runs as a side effect of initializing this variable. Being inline, it is one
// variable for the whole program, so including the header in several sources registers once. The
// comma expression discards both results and yields true.
inline const bool g_testArgumentsRegistered =
    (TOVIRegisterPlatformClass(CLSID_TestFunctionArguments, &PlatformClassFactory<TestFunctionArguments>::GetClassObject),
     TOVIRegisterXmlType(L"TestFunctionArguments", CLSID_TestFunctionArguments), true);

inline ComPtr<TestFunctionArguments> NewArguments()
{
    ComPtr<IRasterFunctionArguments2> arguments;
    // Creation goes through an interface, and the cast back down is valid because CreateInstance
    // made exactly this class.
    TestFunctionArguments::CreateInstance(IID_IRasterFunctionArguments2, arguments.PutVoid());
    return ComPtr<TestFunctionArguments>(static_cast<TestFunctionArguments*>(arguments.Get()));
}

// A variable of a name and a value; Resolve looks the name up in a property set.
class TestVariable final : public PlatformObject<TestVariable, IRasterFunctionVariable2> {
public:
    String name;
    Variant value;
    // Counts every Resolve call, including those that find nothing.
    LONG resolveCount = 0;

    HRESULT get_Name(BSTR* out) override
    {
        *out = SysAllocString(name);
        return S_OK;
    }
    HRESULT put_Name(LPCWSTR text) override
    {
        name = text;
        return S_OK;
    }
    HRESULT get_Value(VARIANT* out) override
    {
        // VariantCopy clears its destination first, so the caller's possibly uninitialized memory
        // must be made empty before it.
        VariantInit(out);
        return VariantCopy(out, &value);
    }
    HRESULT put_Value(VARIANT given) override
    {
        // The caller still owns the given variant; what is stored is a copy with its own string or
        // reference.
        value = Variant();
        return VariantCopy(&value, &given);
    }
    HRESULT Resolve(IUnknown* context) override
    {
        ++resolveCount;
        ComPtr<IPropertySet> properties = QueryTo<IPropertySet>(context);
        // Looked up into a separate variant, so a failed lookup leaves the previous value in
        // place.
        Variant found;
        // Compared with S_OK and not tested by FAILED, so a success code such as S_FALSE also
        // counts as not found. Resolve then answers S_FALSE itself, which SUCCEEDED accepts:
        // callers have to compare with S_OK.
        if (!properties || properties->GetProperty(name, &found) != S_OK)
            return S_FALSE;
        value = found;
        return S_OK;
    }
    // From here on the setters accept and drop what they are given, and the getters answer a fixed
    // null or false.
    HRESULT put_Description(LPCWSTR) override { return S_OK; }
    HRESULT get_Description(BSTR* out) override
    {
        *out = nullptr;
        return S_OK;
    }
    HRESULT putref_Aliases(IStringArray*) override { return S_OK; }
    HRESULT get_Aliases(IStringArray** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    HRESULT put_IsDataset(VARIANT_BOOL) override { return S_OK; }
    HRESULT get_IsDataset(VARIANT_BOOL* out) override
    {
        *out = VARIANT_FALSE;
        return S_OK;
    }
    // Stays false even after a successful Resolve; look at value or resolveCount instead.
    HRESULT get_Resolved(VARIANT_BOOL* out) override
    {
        *out = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_Resolved(VARIANT_BOOL) override { return S_OK; }
};

inline ComPtr<TestVariable> NewVariable(const wchar_t* name, const VARIANT& value = Variant())
{
    ComPtr<IRasterFunctionVariable2> made;
    TestVariable::CreateInstance(IID_IRasterFunctionVariable2, made.PutVoid());
    auto* variable = static_cast<TestVariable*>(made.Get());
    // The fields are set directly, so resolveCount is still 0 when the test receives the variable.
    variable->name = name;
    VariantCopy(&variable->value, &value);
    return ComPtr<TestVariable>(variable);
}

// A property set of one value.
inline ComPtr<IPropertySet> PropertiesOf(const wchar_t* name, const VARIANT& value)
{
    ComPtr<IPropertySet> properties;
    // Created by CLSID, so the property set class must be registered before a test calls this.
    CoCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertySet, properties.PutVoid());
    properties->SetProperty(name, value);
    return properties;
}
