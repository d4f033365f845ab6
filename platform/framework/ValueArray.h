// Arrays of plain values: LongArray, DoubleArray, VarArray (VARIANTs) and StrArray (texts).
// Stream form: int32 count, then each value (int32, double, the Variant form, the String form).
// XML form: one element per value, in order (types ArrayOfInt, ArrayOfDouble, ArrayOfVariant and
// ArrayOfString; elements Int, Double, Variant and String).
#pragma once

#include "interfaces/values.h"
#include "platform/framework/IndexedList.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/Variant.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <string>

// One implementation shared by the array kinds. Traits names the interface and the In, Out and
// Stored types and supplies four conversions: Keep turns an argument into a stored item, Give
// turns an item into an out-value, and Write and Read handle one item in a stream. A further kind
// needs its own traits, an alias and a class registration.
template <class Traits>
class ValueArray final
    : public PlatformObject<ValueArray<Traits>, typename Traits::Interface, PersistValue<ValueArray<Traits>>,
                            XmlValue<ValueArray<Traits>>> {
public:
    using In = typename Traits::In;
    using Out = typename Traits::Out;

    const CLSID& ClassId() const { return Traits::c_classId; }
    static LPCWSTR XmlType() { return Traits::c_xmlType; }

    HRESULT get_Count(LONG* count) override { return GetOut(m_items.Count(), count); }
    HRESULT get_Element(LONG index, Out* value) override
    {
        if (!value)
            return E_POINTER;
        const auto* item = m_items.At(index);
        if (!item)
            return E_INVALIDARG;
        // Give can throw an HRESULT, as StringTraits does when memory runs out, so it runs inside
        // GuardedCall.
        return GuardedCall([&] {
            Traits::Give(*item, value);
            return S_OK;
        });
    }
    // Adding is an insertion at index -1, which leaves the conversion and its guarding in one
    // place.
    HRESULT Add(In value) override { return Insert(-1, value); }
    HRESULT Insert(LONG index, In value) override
    {
        // Keep finishes before the list's Insert is entered, so a value that cannot be copied
        // leaves the array unchanged.
        return GuardedCall([&] { return m_items.Insert(index, Traits::Keep(value)); });
    }
    HRESULT Remove(LONG index) override { return m_items.Remove(index); }
    HRESULT RemoveAll() override
    {
        m_items.Clear();
        return S_OK;
    }

    void SaveData(IStream* stream, BOOL clearDirty)
    {
        // clearDirty travels to each item because a VARIANT may hold an object that is saved along
        // with it; the number and text traits ignore it.
        persist::WriteCount(stream, m_items.Items().size());
        for (const auto& item : m_items.Items())
            Traits::Write(stream, item, clearDirty);
    }
    void LoadData(IStream* stream)
    {
        // The items are built aside and moved in after the last one is read, so an exception
        // halfway leaves the old content. c_minimumBytes passes on the fewest bytes one item takes
        // in the stream.
        std::vector<typename Traits::Stored> items(persist::ReadCount(stream, Traits::c_minimumBytes));
        for (auto& item : items)
            item = Traits::Read(stream);
        m_items.Assign(std::move(items));
    }
    void WriteXml(IXMLSerializeData* data)
    {
        for (const auto& item : m_items.Items())
            xml_value::Write(data, Traits::c_xmlElement, item);
    }
    void ReadXml(IXMLSerializeData* data)
    {
        // ReadAll runs to its end before Assign is called, so an exception while reading keeps the
        // old items.
        m_items.Assign(xml_value::ReadAll<typename Traits::Stored>(data, Traits::c_xmlElement));
    }

private:
    IndexedList<typename Traits::Stored> m_items;
};

// How each array keeps, hands out and persists its values.
template <class Value>
struct PlainValueTraits {
    using In = Value;
    using Out = Value;
    using Stored = Value;
    // A plain value has a fixed stream size, so this minimum is exact: 4 bytes for a LONG, 8 for a
    // double.
    static constexpr ULONG c_minimumBytes = sizeof(Value);

    static Stored Keep(In value) { return value; }
    static void Give(const Stored& item, Out* out) { *out = item; }
    // The unnamed flag is clearDirty; a number has no saved state to reset.
    static void Write(IStream* stream, const Stored& item, BOOL) { persist::Write(stream, item); }
    static Stored Read(IStream* stream) { return persist::Read<Value>(stream); }
};

struct LongTraits : PlainValueTraits<LONG> {
    using Interface = ILongArray;
    // Bound by reference, so the traits share the one identifier instead of holding a copy.
    static constexpr const CLSID& c_classId = CLSID_LongArray;
    static constexpr LPCWSTR c_xmlType = L"ArrayOfInt";
    // The same name is used for writing and for finding the elements again, so changing it would
    // miss the values in XML already saved.
    static constexpr LPCWSTR c_xmlElement = L"Int";
};

struct DoubleTraits : PlainValueTraits<double> {
    using Interface = IDoubleArray;
    static constexpr const CLSID& c_classId = CLSID_DoubleArray;
    static constexpr LPCWSTR c_xmlType = L"ArrayOfDouble";
    static constexpr LPCWSTR c_xmlElement = L"Double";
};

// A value that refers elsewhere (VT_BYREF) is kept as the value it refers to.
struct VariantTraits {
    using Interface = IVariantArray;
    using In = VARIANT;
    using Out = VARIANT;
    using Stored = Variant;
    static constexpr const CLSID& c_classId = CLSID_VarArray;
    static constexpr LPCWSTR c_xmlType = L"ArrayOfVariant";
    static constexpr LPCWSTR c_xmlElement = L"Variant";
    // The stream form opens with the 16-bit type, so no item takes fewer than 2 bytes, whatever it
    // holds.
    static constexpr ULONG c_minimumBytes = sizeof(VARTYPE);

    static Stored Keep(const VARIANT& value);
    // The caller receives an independent copy and has to clear it.
    static void Give(const Stored& item, VARIANT* out);
    static void Write(IStream* stream, const Stored& item, BOOL clearDirty);
    static Stored Read(IStream* stream);
};

struct StringTraits {
    using Interface = IStringArray;
    using In = LPCWSTR;
    using Out = BSTR;
    using Stored = std::wstring;
    static constexpr const CLSID& c_classId = CLSID_StrArray;
    static constexpr LPCWSTR c_xmlType = L"ArrayOfString";
    static constexpr LPCWSTR c_xmlElement = L"String";
    // A text is stored as a 32-bit count and its characters, so an empty one still takes 4 bytes
    // and three empty ones take 12.
    static constexpr ULONG c_minimumBytes = sizeof(LONG);

    // NULL is kept as an empty text. The two cannot be told apart later: Give hands out an
    // allocated, empty BSTR for both.
    static Stored Keep(LPCWSTR value) { return value ? value : L""; }
    static void Give(const Stored& item, BSTR* out);
    static void Write(IStream* stream, const Stored& item, BOOL) { persist::WriteText(stream, item); }
    static Stored Read(IStream* stream) { return persist::ReadText(stream); }
};

using LongArray = ValueArray<LongTraits>;
using DoubleArray = ValueArray<DoubleTraits>;
using VarArray = ValueArray<VariantTraits>;
using StrArray = ValueArray<StringTraits>;
