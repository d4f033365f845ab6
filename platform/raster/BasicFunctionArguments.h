// The base of every arguments class of the raster functions: a list of named VARIANT values in
// the order they were first put (names compare without regard to case and keep their first
// spelling), answered through the arguments interfaces and as a property set. Like BasicFunction,
// it carries no IUnknown: the class built on it supplies identity, GetClassID and the list of
// interfaces it answers.
//
// Stream form: int16 version (1), then the platform PropertySet's stream form of the values
// (int16 1, int32 count, per value its name as a String and the value as a Variant), objects
// first converted for streams (ConvertFunctionArgument with flag 0).
// XML form: per value an element Key (the name) and an element Value (objects converted for XML
// and read back out of their persisted-object wrappers).
// JSON form: one member per value under its name: texts, numbers and booleans as themselves;
// long, double and string arrays as JSON arrays; objects with a JSON type as JSON objects with a
// "type" member; arrays of such objects as JSON arrays; other values are left out. The reader
// turns JSON arrays of integers, numbers, texts or typed objects back into those arrays and
// keeps any other JSON object as it is.
#pragma once

#include "interfaces/function.h"
#include "interfaces/xml.h"
#include "platform/framework/ComCall.h"
#include "platform/win/ComPtr.h"

class TOVI_PLATFORM_API BasicFunctionArguments : public IDocumentVersionSupport,
                                                  public IRasterFunctionArguments2,
                                                  public IPropertySet2,
                                                  public IPersistStream,
                                                  public IXMLSerialize,
                                                  public IXMLVersionSupport,
                                                  public IJSONRasterSerialize {
public:
    // documentVersion: the first document version that can hold the arguments.
    explicit BasicFunctionArguments(toviGravonVersion documentVersion);
    BasicFunctionArguments(const BasicFunctionArguments&) = delete;
    BasicFunctionArguments& operator=(const BasicFunctionArguments&) = delete;
    virtual ~BasicFunctionArguments();

    // ---- IDocumentVersionSupport ----------------------------------------------------------------
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override;

    // ---- IRasterFunctionArguments ---------------------------------------------------------------
    // S_OK and a copy of the value when the name is present; S_FALSE and VT_EMPTY otherwise.
    HRESULT GetValue(LPCWSTR name, VARIANT* value) override;
    // Keeps a copy; a new name goes to the end. E_INVALIDARG for a NULL or empty name.
    HRESULT PutValue(LPCWSTR name, VARIANT value) override;
    // S_OK when the name was present, S_FALSE when not.
    HRESULT Remove(LPCWSTR name) override;
    HRESULT RemoveAll() override;
    HRESULT get_Names(IStringArray** names) override;
    HRESULT get_Values(IVariantArray** values) override;
    // The complete names of the raster datasets the values stand for (values and elements of
    // array values that open as raster datasets), in order.
    HRESULT get_FileList(IStringArray** files) override;
    // Classes without resolving or updating of their own: E_NOTIMPL.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
    HRESULT Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments) override;
    // A new JSON object of the JSON form.
    HRESULT ToJSON(IJSONObject** json) override;
    // FromJSON(json, mapper, NULL, 0, 0).
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

    // ---- IPropertySet / IPropertySet2: the same list ---------------------------------------------
    HRESULT get_Count(LONG* count) override;
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetProperties(VARIANT names, VARIANT* values) override;
    HRESULT GetAllProperties(VARIANT* names, VARIANT* values) override;
    HRESULT SetProperty(LPCWSTR name, VARIANT value) override;
    HRESULT SetProperties(VARIANT names, VARIANT values) override;
    HRESULT IsEqual(IPropertySet* other, VARIANT_BOOL* equal) override;
    HRESULT RemoveProperty(LPCWSTR name) override;
    HRESULT IsEqualNoCase(IPropertySet* other, VARIANT_BOOL* equal) override;

    // ---- IPersistStream -------------------------------------------------------------------------
    HRESULT IsDirty() override;
    // Reads the whole form before it replaces the values; a stream that is cut short or holds
    // other versions, counts or names that do not fit fails and changes nothing.
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    // ---- IXMLSerialize --------------------------------------------------------------------------
    // A class without an XML type of its own: E_NOTIMPL.
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Serialize(IXMLSerializeData* data, LPCWSTR typeName);
    // Replaces the values by those of the document (E_FAIL when Keys and Values do not pair up).
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

    // ---- JSON -----------------------------------------------------------------------------------
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    // Adds (or replaces) a value for each member.
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;
    HRESULT get_TypeName(BSTR* typeName) override;

    // ---- Services of the arguments classes ------------------------------------------------------
    // Typed reads: S_OK and the stored value converted; for a name that is not present the
    // default and S_FALSE; for a value that does not convert the default and the conversion's
    // failure (DISP_E_TYPEMISMATCH, E_NOINTERFACE for an object without the interface asked).
    // Texts are new BSTRs (NULL when the default is NULL); objects carry one reference (NULL by
    // default).
    HRESULT GetValue(LPCWSTR name, LONG* value, LONG defaultValue);
    HRESULT GetValue(LPCWSTR name, short* value, short defaultValue);
    HRESULT GetValue(LPCWSTR name, double* value, double defaultValue);
    HRESULT GetValue(LPCWSTR name, BSTR* value, LPCWSTR defaultValue = nullptr);
    template <class I>
        requires requires { IidOf<I>::value; }
    HRESULT GetValue(LPCWSTR name, I** value)
    {
        return GetObjectValue(name, IidOf<I>::value, reinterpret_cast<void**>(value));
    }
    // The value with variables followed to their values (templates to theirs).
    HRESULT GetDereferencedValue(LPCWSTR name, VARIANT* value);

    // The getters and setters of the arguments classes' properties: a 32-bit number (or an
    // enumeration) read as the stored value converted, or defaultValue when none is stored, always
    // with S_OK (E_POINTER for a NULL value); stored as VT_I4; a text stored as a copy (VT_BSTR,
    // a NULL text staying NULL).
    template <class T>
    HRESULT GetNumberOr(LPCWSTR name, T defaultValue, T* value)
    {
        if (!value)
            return E_POINTER;
        LONG number = static_cast<LONG>(defaultValue);
        GetValue(name, &number, number);
        *value = static_cast<T>(number);
        return S_OK;
    }
    template <class T>
    HRESULT PutNumber(LPCWSTR name, T value)
    {
        return PutLong(name, static_cast<LONG>(value));
    }
    HRESULT PutText(LPCWSTR name, LPCWSTR text);
    // The FromJSON of an arguments class: E_INVALIDARG for a NULL json; the raster argument
    // rasterName first (UpdateRasterValue, a missing member no failure unless absentIsOk is 0;
    // its failure, or S_FALSE for the missing member, answered at once), then readMembers()
    // (exceptions answered as by GuardedCall), then S_OK.
    // absentIsOk for arguments whose JSON form is not read without its raster.
    static constexpr LONG c_rasterRequired = 0;
    template <class ReadMembers>
    HRESULT FromJSONAfterRaster(IJSONObject* json, IRasterFunctionTemplateMapper* mapper, LPCWSTR rasterName,
                                ReadMembers&& readMembers, LONG absentIsOk = 1)
    {
        if (!json)
            return E_INVALIDARG;
        return GuardedCall([&] {
            const HRESULT hr = UpdateRasterValue(rasterName, json, mapper, 0, 0, absentIsOk);
            if (hr != S_OK)
                return hr;
            readMembers();
            return S_OK;
        });
    }
    // Reads member name of json as a 32-bit number and, when it is there, hands it to put.
    template <class Put>
    static void ReadJSONNumber(IJSONObject* json, LPCWSTR name, Put&& put)
    {
        LONG value = 0;
        if (FoundJSONNumber(json, name, &value))
            put(value);
    }

    // Reads the member name of json as a raster value (GetRasterValue) and puts it as the
    // argument name. arrays: a JSON array is read as an array of rasters; keepObjects: a JSON
    // object without a raster form is kept as it is; absentIsOk: a missing member answers S_OK
    // (else S_FALSE); nothing changes then. E_INVALIDARG for a NULL name or json.
    HRESULT UpdateRasterValue(LPCWSTR name, IJSONObject* json, IRasterFunctionTemplateMapper* mapper, LONG arrays,
                              LONG keepObjects, LONG absentIsOk);
    // The base JSON reader: the raster argument rasterName first (UpdateRasterValue with arrays
    // and keepObjects, a missing member no failure; its failure is answered), then every other
    // member as DeserializeJSONObject reads it. E_INVALIDARG for a NULL json.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper, LPCWSTR rasterName, LONG arrays,
                     LONG keepObjects);

protected:
    HRESULT GetObjectValue(LPCWSTR name, REFIID iid, void** value);
    HRESULT PutLong(LPCWSTR name, LONG value);
    static bool FoundJSONNumber(IJSONObject* json, LPCWSTR name, LONG* value);
    const toviGravonVersion m_documentVersion;

private:
    ComPtr<IPropertySet2> m_values;
};
