// Arguments classes declared as tables. A class lists its arguments once, as rows of name,
// kind, default and accepted values; Resolve, Update and FromJSON follow from the rows, and so do
// the getters and setters of its interface that are one call over their row. The header lists
// the rows, each as X(constant, accessors, Name, Type, row fields), in a macro whose lines but the
// last end in a backslash:
//
//     #define TOVI_SLOPE_ARGUMENT_ROWS(X)
//         X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)
//         X(c_zFactor, Number, ZFactor, double, .name = L"ZFactor", .kind = ArgumentKind::Number,
//           .defaultValue = 1.0, .accepts = NotNegative)
//
//     class SlopeFunctionArguments final
//         : public TableArgumentsClass<SlopeFunctionArguments, ArgumentsAnswers<ISlopeFunctionArguments>,
//                                      ISlopeFunctionArguments> {
//     public:
//         static constexpr const CLSID& c_function = CLSID_SlopeFunction;  // whose arguments these are
//         TOVI_ARGUMENT_TABLE(TOVI_SLOPE_ARGUMENT_ROWS)
//         ...
//     };
//
// TOVI_ARGUMENT_TABLE makes each row a constant of the class (ArgumentRow constant{row fields}),
// Rows() the table of them in their order, and the accessors the row names (each an override of
// the interface's method):
//
//     accessors    getter                                   setter
//     Number       get_Name(Type*): GetNumber               put_Name(Type): PutNumber
//     Flag         get_Name(Type*): GetFlag                 put_Name(Type): PutFlag
//     Text         get_Name(BSTR*): GetText                 put_Name(Type): PutText
//     Object       get_Name(Type**): GetObject              putref_Name(Type*): PutObject
//
// NumberGetter, FlagGetter, TextGetter and ObjectGetter make the getter alone, NumberSetter,
// FlagSetter, TextSetter and ObjectSetter the setter alone (the class writes the other one); Own
// makes neither (the class writes both, or the argument has none). An argument added is a row.
//
// A class with more to do overrides Resolve or FromJSON and calls the table's version first (a
// Resolve that resolves arguments of its own between rows calls ResolveRows around them); a row
// whose JSON member the class reads its own way (or not at all) says readFromJSON = false. A class
// whose arguments are never given values from a row says
//
//         static constexpr bool c_resolvesFromRows = false;
//
// and keeps the base's Resolve and Update (E_NOTIMPL). A class whose Resolve takes its arguments
// in another order than the rows list them gives that order:
//
//         static constexpr ArgumentRow c_resolveOrder[] = {c_raster, c_zFactor};
//
// and a class whose FromJSON reads the members of its rows in another order gives the rows the
// table reads, in that order (their rasters still first; the rows left out the class reads its
// own way, with ReadMembersFromJSON, or not at all):
//
//         static constexpr ArgumentRow c_jsonOrder[] = {c_raster, c_zFactor};
//
// A class whose JSON form the base reads (every member put as it is read, names beyond the rows
// included) says
//
//         static constexpr bool c_readsJSONByRows = false;
#pragma once

#include "model/FunctionKit.h"
#include "platform/framework/BString.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"

#include <cmath>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// What an argument holds: how it resolves from variables, how it reads from JSON, how it is
// stored (Number VT_R8, Integer VT_I4, Flag VT_BOOL, Text VT_BSTR, the others as objects or as
// the VARIANT given).
enum class ArgumentKind {
    Raster,      // a raster, raster dataset, name or path
    Rasters,     // an IArray of them
    Number,      // double
    Integer,     // 32-bit integer or enumeration
    Flag,        // boolean
    Text,        // BSTR
    Numbers,     // IDoubleArray
    Integers,    // ILongArray
    Texts,       // IStringArray
    Cellsize,    // a number or an IPnt
    Geometry,    // IGeometry
    RasterInfo,  // IRasterInfo
    Statistics,  // IRasterStatisticsArray
    Object,      // any other object, read from JSON as its typed form
    Value,       // any VARIANT (constants that may be numbers, texts or arrays)
};

struct ArgumentRow {
    LPCWSTR name;
    ArgumentKind kind;
    // What the getter of a Number, Integer or Flag answers while nothing is stored.
    double defaultValue = 0.0;
    // What the getter of a Text answers while nothing is stored (NULL: a NULL BSTR).
    LPCWSTR defaultText = nullptr;
    // A Number or Integer that this refuses is refused by the setter (E_INVALIDARG), skipped by
    // FromJSON and, stored some other way (PutValue, Load, Resolve), never handed out by the
    // getter (unless alsoHeld takes it): the function's Bind fails on it (FunctionClass::Bind).
    // NULL accepts every value.
    bool (*accepts)(double) = nullptr;
    // A Number or Integer the setter refuses but the getter hands out when it is stored some other
    // way: a value that stands for the argument not given (a detail of 0 leaves its radius in
    // force). NULL: none.
    bool (*alsoHeld)(double) = nullptr;
    // Whether Resolve replaces a variable held here by its value.
    bool resolves = true;
    // Integers resolved from a text: what an entry that is no integer becomes.
    LONG notAnInteger = -1;
    // Whether the getter of a Number, Integer or Flag tells a default from a stored value
    // (S_FALSE) or answers S_OK for both (what the function uses).
    bool defaultAnswersFalse = false;
    // Whether a JSON form without this member is not read at all (FromJSON answers S_FALSE).
    bool requiredInJSON = false;
    // With requiredInJSON: whether a JSON form without this member still has its other members
    // read, FromJSON answering S_FALSE once it has read them.
    bool readsOnWithoutIt = false;
    // Whether the table's FromJSON reads this member.
    bool readFromJSON = true;
    // Whether a JSON array read for a Raster reads as an array of rasters (a Rasters row always
    // does).
    bool arraysInJSON = false;
};

// Accepted-value rules of rows. NaN fails every one of them but NotBelowZero: a NaN radius, size
// or count would reach the kernels, where every comparison with it is false and no result it gives
// means anything.
inline bool NotNegative(double value) { return value >= 0.0; }
// The same where NaN is kept as given: the reader counts it as a value not given (a NaN cell size
// as "none", so that it is derived or the counts are kept).
inline bool NotBelowZero(double value) { return !(value < 0.0); }
inline bool Positive(double value) { return value > 0.0; }
inline bool AtLeastOne(double value) { return value >= 1.0; }
// Of the values a row also holds: 0, where it stands for the argument not given.
inline bool IsZero(double value) { return value == 0.0; }
// Any negative value, where it stands for "keep what the input has".
inline bool IsNegative(double value) { return value < 0.0; }

// Whether the getter of row hands out value stored: one its setter takes, or one the row also
// holds.
inline bool HandsOut(const ArgumentRow& row, double value)
{
    return !row.accepts || row.accepts(value) || (row.alsoHeld && row.alsoHeld(value));
}

// The table of an arguments object, for code that walks every class of the component table (the
// tests that store hostile values in every argument of every class).
class ArgumentRowsOwner {
public:
    virtual std::span<const ArgumentRow> ArgumentRows() const = 0;
    // The function these arguments are for.
    virtual const CLSID& FunctionClsid() const = 0;

protected:
    ~ArgumentRowsOwner() = default;
};

// The interfaces of list, then More.
template <class List, class... More>
struct AnswersAlso;
template <class... Answered, class... More>
struct AnswersAlso<Answers<Answered...>, More...> {
    using type = Answers<Answered..., More...>;
};

// An arguments class that also answers the private IStoredValuesCheck.
template <class Derived, class AnsweredList, class... Own>
using CheckedArgumentsClass = ArgumentsClass<Derived, typename AnswersAlso<AnsweredList, IStoredValuesCheck>::type,
                                             Own..., IStoredValuesCheck>;

template <class Derived, class AnsweredList, class... Own>
class TableArgumentsClass : public CheckedArgumentsClass<Derived, AnsweredList, Own...>, public ArgumentRowsOwner {
    using Kit = CheckedArgumentsClass<Derived, AnsweredList, Own...>;

public:
    using Kit::Kit;

    std::span<const ArgumentRow> ArgumentRows() const override { return Derived::Rows(); }
    const CLSID& FunctionClsid() const override { return Derived::c_function; }

    // E_INVALIDARG when a Number or Integer holds a value its getter refuses (GetNumber).
    HRESULT RefusedStoredValue() override
    {
        for (const ArgumentRow& argument : Derived::Rows()) {
            double number = 0.0;
            if (IsNumber(argument.kind) && StoredNumber(argument, &number) == E_INVALIDARG)
                return E_INVALIDARG;
        }
        return S_OK;
    }

    // Every row that resolves (ResolveRows), in the rows' order or c_resolveOrder's. S_OK.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override
    {
        if (!ResolvesFromRows())
            return Kit::Resolve(row, properties);
        ResolveRows(row, properties, ResolveOrder());
        return S_OK;
    }

    HRESULT Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments) override
    {
        if (!ResolvesFromRows())
            return Kit::Update(row, properties, templateArguments);
        return UpdateFromTemplateArg(this, Derived::c_function, row, properties, templateArguments);
    }

    // The members named by the rows that read from JSON (others are ignored; c_jsonOrder, when the
    // class gives it, names the rows and their order), each set when it is present and of its row's
    // kind. Rasters come first, as raster values: a failure, or S_FALSE for a missing member the
    // rows require, is answered at once and nothing else is read (unless the row reads on without
    // it: S_FALSE once the rest is read). Then numbers (integers: whole numbers within 32 bits),
    // flags and texts as themselves, arrays as arrays of their kind, the rest as
    // ArgumentValueFromJSON reads them; a member of another kind, or a value its row refuses, is
    // skipped and leaves the argument as it was. S_OK; but a member the JSON object fails to give,
    // or a value the arguments fail to take, is answered: passed over, the argument would keep
    // its old value under an answer that says the JSON was read.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override
    {
        if (!ReadsJSONByRows())
            return Kit::FromJSON(json, mapper);
        if (!json)
            return E_INVALIDARG;
        return GuardedCall([&] {
            HRESULT answer = S_OK;
            for (const ArgumentRow& argument : JSONOrder()) {
                if (!argument.readFromJSON || !IsRaster(argument.kind))
                    continue;
                const LONG arrays = argument.kind == ArgumentKind::Rasters || argument.arraysInJSON ? 1 : 0;
                const HRESULT hr =
                    this->UpdateRasterValue(argument.name, json, mapper, arrays, 0, argument.requiredInJSON ? 0 : 1);
                if (hr == S_FALSE && argument.readsOnWithoutIt)
                    answer = S_FALSE;
                else if (hr != S_OK)
                    return hr;
            }
            for (const ArgumentRow& argument : JSONOrder())
                if (argument.readFromJSON && !IsRaster(argument.kind))
                    ThrowIfFailed(ReadMember(argument, json, mapper));
            return answer;
        });
    }

protected:
    // The stored number converted, or the row's default while none is stored: S_OK, or S_FALSE for
    // the default of a row that tells it apart. A text that writes a number ("7") is read as that
    // number. A stored value that the setter would have refused (no number: a text such as "abc",
    // an object, variables that end in none of these; an integer beyond 32 bits; a value the row
    // refuses) is never handed out: E_INVALIDARG with the default in
    // *value. Answering S_OK with the default would report as read a value that was not: the
    // caller's stored value would be lost without a word. The default is still written, where a
    // failed getter could leave *value alone, because many Binds read their arguments without
    // stopping on a failure and would go on with a stale or uninitialised value; a class whose
    // getter must leave it alone writes its own. T: an arithmetic or enumeration type.
    template <class T>
    HRESULT GetNumber(const ArgumentRow& argument, T* value)
    {
        if (!value)
            return E_POINTER;
        double number = argument.defaultValue;
        const HRESULT hr = StoredNumber(argument, &number);
        *value = static_cast<T>(hr == S_OK ? number : argument.defaultValue);
        return hr == S_FALSE ? Answer(argument, hr) : hr;
    }

    // GetNumber for a getter that writes *value only when the read succeeds.
    template <class T>
    HRESULT GetNumberIfRead(const ArgumentRow& argument, T* value)
    {
        if (!value)
            return E_POINTER;
        T read{};
        const HRESULT hr = GetNumber(argument, &read);
        if (SUCCEEDED(hr))
            *value = read;
        return hr;
    }

    // E_INVALIDARG for a value the row refuses (the stored one stays).
    template <class T>
    HRESULT PutNumber(const ArgumentRow& argument, T value)
    {
        const auto number = static_cast<double>(value);
        if (!Accepted(argument, number))
            return E_INVALIDARG;
        if (argument.kind == ArgumentKind::Number)
            return this->PutValue(argument.name, Variant(number));
        return this->PutValue(argument.name, Variant(static_cast<LONG>(value), VT_I4));
    }

    // VARIANT_TRUE or VARIANT_FALSE for a VARIANT_BOOL, and so for the switches typed as a short
    // (the same type), 1 or 0 for other integer types; answered as GetNumber answers (a stored value
    // that is no flag hands on the read's failure).
    template <class T>
    HRESULT GetFlag(const ArgumentRow& argument, T* value)
    {
        if (!value)
            return E_POINTER;
        short flag = argument.defaultValue != 0.0 ? 1 : 0;
        const HRESULT hr = BasicFunctionArguments::GetValue(argument.name, &flag, flag);
        if constexpr (std::is_same_v<T, VARIANT_BOOL>)
            *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
        else
            *value = static_cast<T>(flag ? 1 : 0);
        return hr == S_FALSE ? Answer(argument, hr) : hr;
    }

    template <class T>
    HRESULT PutFlag(const ArgumentRow& argument, T value)
    {
        return this->PutValue(argument.name, Variant(value != 0));
    }

    // The base's answer: S_OK and a new BSTR of the stored text (a number as the text it writes);
    // S_FALSE and the row's default text (NULL without one) while none is stored; for a stored
    // value that is no text, the conversion's failure with the default text; E_OUTOFMEMORY.
    HRESULT GetText(const ArgumentRow& argument, BSTR* value)
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        return BasicFunctionArguments::GetValue(argument.name, value, argument.defaultText);
    }

    HRESULT PutText(const ArgumentRow& argument, LPCWSTR text) { return Kit::PutText(argument.name, text); }

    // The base's answer: S_OK and the stored object as I (NULL for a NULL object); S_FALSE and NULL
    // while nothing is stored; E_NOINTERFACE when the stored object is not an I; the type mismatch
    // for a value that is no object.
    template <class I>
    HRESULT GetObject(const ArgumentRow& argument, I** value)
    {
        if (!value)
            return E_POINTER;
        return BasicFunctionArguments::GetValue<I>(argument.name, value);
    }

    HRESULT PutObject(const ArgumentRow& argument, IUnknown* object)
    {
        return this->PutValue(argument.name, Variant(object));
    }

    // The members of rows other than rasters, each read as FromJSON reads those of the table's
    // rows: for a class that reads some rows after members of its own. S_OK.
    HRESULT ReadMembersFromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper,
                                std::span<const ArgumentRow> rows)
    {
        return GuardedCall([&] {
            for (const ArgumentRow& argument : rows)
                if (!IsRaster(argument.kind))
                    ThrowIfFailed(ReadMember(argument, json, mapper));
            return S_OK;
        });
    }

    // The same for members that are extras once the raster is read: a member that cannot be read
    // or put is passed over and the members after it are still read.
    void ReadMembersFromJSONPassingOverFailures(IJSONObject* json, IRasterFunctionTemplateMapper* mapper,
                                                std::span<const ArgumentRow> rows)
    {
        for (const ArgumentRow& argument : rows)
            if (!IsRaster(argument.kind))
                GuardedCall([&] { return ReadMember(argument, json, mapper); });
    }

    // Each row of rows that resolves, in their order, through the resolution of its kind; a failure
    // leaves that argument holding its variable and the next rows are still resolved: for a class
    // that resolves some arguments its own way between rows.
    void ResolveRows(IRow* row, IPropertySet* properties, std::span<const ArgumentRow> rows)
    {
        for (const ArgumentRow& argument : rows)
            if (argument.resolves)
                ResolveRow(argument, row, properties);
    }

private:
    static constexpr bool ResolvesFromRows()
    {
        if constexpr (requires { Derived::c_resolvesFromRows; })
            return Derived::c_resolvesFromRows;
        return true;
    }

    static std::span<const ArgumentRow> ResolveOrder()
    {
        if constexpr (requires { Derived::c_resolveOrder; })
            return Derived::c_resolveOrder;
        else
            return Derived::Rows();
    }

    static std::span<const ArgumentRow> JSONOrder()
    {
        if constexpr (requires { Derived::c_jsonOrder; })
            return Derived::c_jsonOrder;
        else
            return Derived::Rows();
    }

    static constexpr bool ReadsJSONByRows()
    {
        if constexpr (requires { Derived::c_readsJSONByRows; })
            return Derived::c_readsJSONByRows;
        return true;
    }

    // S_OK and the stored value as the setter would have stored it, a variable taken for the value
    // it ends in and a text for the number it writes ("7", in the neutral locale); S_FALSE while
    // none is stored (an empty value counts as none); E_INVALIDARG for one the setter would have
    // refused, or variables that end in none.
    HRESULT StoredNumber(const ArgumentRow& argument, double* number)
    {
        Variant held, stored;
        if (BasicFunctionArguments::GetValue(argument.name, &held) != S_OK)
            return S_FALSE;
        if (FAILED(BasicFunction::FollowVariables(held, &stored)))
            return E_INVALIDARG;
        const VARTYPE type = stored.vt & ~VT_BYREF;
        if (type == VT_EMPTY || type == VT_NULL)
            return S_FALSE;
        const bool real = argument.kind == ArgumentKind::Number;
        Variant converted;
        if (!(type == VT_BOOL || type == VT_BSTR || stored.IsNumeric()) ||
            FAILED(VariantChangeType(&converted, &stored, 0, real ? VT_R8 : VT_I4)))
            return E_INVALIDARG;
        *number = real ? converted.dblVal : converted.lVal;
        return HandsOut(argument, *number) ? S_OK : E_INVALIDARG;
    }

    static bool IsRaster(ArgumentKind kind) { return kind == ArgumentKind::Raster || kind == ArgumentKind::Rasters; }
    static bool IsNumber(ArgumentKind kind) { return kind == ArgumentKind::Number || kind == ArgumentKind::Integer; }

    // Puts the member of the row when it is present and reads as the row's kind.
    HRESULT ReadMember(const ArgumentRow& argument, IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
    {
        Variant member;
        VARIANT_BOOL found = VARIANT_FALSE;
        const HRESULT hr = json->GetValue(argument.name, &member, &found);
        if (FAILED(hr) || !found)
            return hr;
        Variant value;
        if (FAILED(ValueFromJSON(argument, member, mapper, &value)))
            return S_OK;
        return this->PutValue(argument.name, value);
    }

    static HRESULT Answer(const ArgumentRow& argument, HRESULT read)
    {
        return read == S_OK || !argument.defaultAnswersFalse ? S_OK : S_FALSE;
    }

    static bool Accepted(const ArgumentRow& argument, double value)
    {
        return !argument.accepts || argument.accepts(value);
    }

    void ResolveRow(const ArgumentRow& argument, IRow* row, IPropertySet* properties)
    {
        switch (argument.kind) {
        case ArgumentKind::Raster: ResolveAndUpdate_ValueTypeDataset(this, argument.name, row, properties); break;
        case ArgumentKind::Rasters: ResolveAndUpdate_ValueTypeDatasets(this, argument.name, row, properties); break;
        case ArgumentKind::Number: ResolveAndUpdate_ValueTypeDouble(this, argument.name, row, properties); break;
        case ArgumentKind::Integer: ResolveAndUpdate_ValueTypeLong(this, argument.name, row, properties); break;
        case ArgumentKind::Flag: ResolveAndUpdate_ValueTypeBoolean(this, argument.name, row, properties); break;
        case ArgumentKind::Text: ResolveAndUpdate_ValueTypeString(this, argument.name, row, properties); break;
        case ArgumentKind::Numbers: ResolveAndUpdate_ValueTypeDoubleArray(this, argument.name, row, properties); break;
        case ArgumentKind::Integers:
            ResolveAndUpdate_ValueTypeLongArray(this, argument.name, row, properties, argument.notAnInteger);
            break;
        case ArgumentKind::Texts: ResolveAndUpdate_ValueTypeStringArray(this, argument.name, row, properties); break;
        case ArgumentKind::Cellsize: ResolveAndUpdate_ValueTypeCellsize(this, argument.name, row, properties); break;
        case ArgumentKind::Geometry: ResolveAndUpdate_ValueTypeGeometry(this, argument.name, row, properties); break;
        case ArgumentKind::RasterInfo:
            ResolveAndUpdate_ValueTypeRasterInfo(this, argument.name, row, properties);
            break;
        case ArgumentKind::Statistics:
            ResolveAndUpdate_ValueTypeStatistics(this, argument.name, row, properties);
            break;
        case ArgumentKind::Object:
        case ArgumentKind::Value: break;
        }
    }

    // The value member stands for as argument's kind: E_INVALIDARG for a member of another kind
    // (a scalar for a geometry or a raster description).
    static HRESULT ValueFromJSON(const ArgumentRow& argument, const VARIANT& member,
                                 IRasterFunctionTemplateMapper* mapper, VARIANT* value)
    {
        switch (argument.kind) {
        case ArgumentKind::Raster: return GetRasterValue(member, mapper, 0, 0, value);
        case ArgumentKind::Rasters: return GetRasterValue(member, mapper, 1, 0, value);
        case ArgumentKind::Number: return ScalarFromJSON(argument, member, VT_R8, value);
        case ArgumentKind::Integer: return ScalarFromJSON(argument, member, VT_I4, value);
        case ArgumentKind::Flag: return ScalarFromJSON(argument, member, VT_BOOL, value);
        case ArgumentKind::Text: return member.vt == VT_BSTR ? VariantCopy(value, &member) : E_INVALIDARG;
        case ArgumentKind::Numbers: return ArrayFromJSON(ToDoubleArray(JsonArrayOf(member).Get()), value);
        case ArgumentKind::Integers: return ArrayFromJSON(ToLongArray(JsonArrayOf(member).Get()), value);
        case ArgumentKind::Texts: return ArrayFromJSON(ToStringArray(JsonArrayOf(member).Get()), value);
        case ArgumentKind::Statistics: return ArrayFromJSON(ToRasterStatistics(JsonArrayOf(member).Get()), value);
        case ArgumentKind::Geometry:
        case ArgumentKind::RasterInfo:
            return member.vt == VT_UNKNOWN ? ArgumentValueFromJSON(member, value) : E_INVALIDARG;
        default: return ArgumentValueFromJSON(member, value);
        }
    }

    // A JSON number or boolean of the row's type (a whole number within 32 bits for VT_I4),
    // refused when the row does not accept it.
    static HRESULT ScalarFromJSON(const ArgumentRow& argument, const VARIANT& member, VARTYPE type, VARIANT* value)
    {
        if (type == VT_BOOL)
            return member.vt == VT_BOOL ? VariantCopy(value, &member) : E_INVALIDARG;
        if (member.vt != VT_I4 && member.vt != VT_R8)
            return E_INVALIDARG;
        const double number = member.vt == VT_I4 ? member.lVal : member.dblVal;
        const bool integer = number == std::trunc(number) && std::fabs(number) <= 2147483647.0;
        if (!Accepted(argument, number) || (type == VT_I4 && !integer))
            return E_INVALIDARG;
        return VariantChangeType(value, &member, 0, type);
    }

    static ComPtr<IJSONArray> JsonArrayOf(const VARIANT& member)
    {
        return QueryTo<IJSONArray>(member.vt == VT_UNKNOWN ? member.punkVal : nullptr);
    }

    template <class Array>
    static HRESULT ArrayFromJSON(const ComPtr<Array>& array, VARIANT* value)
    {
        if (!array)
            return E_INVALIDARG;
        value->vt = VT_UNKNOWN;
        value->punkVal = array.Get();
        value->punkVal->AddRef();
        return S_OK;
    }
};

// ---- The rows of a class as its members (see the top of this file) ------------------------------

#define TOVI_ARGUMENT_TABLE(ROWS)                                                                                     \
    ROWS(TOVI_ARGUMENT_ROW_CONSTANT)                                                                                  \
    static std::span<const ArgumentRow> Rows()                                                                        \
    {                                                                                                                 \
        static constexpr ArgumentRow rows[] = {ROWS(TOVI_ARGUMENT_ROW_IN_TABLE)};                                    \
        return rows;                                                                                                  \
    }                                                                                                                 \
    ROWS(TOVI_ARGUMENT_ROW_ACCESSORS)

#define TOVI_ARGUMENT_ROW_CONSTANT(row, accessors, Name, Type, ...) static constexpr ArgumentRow row{__VA_ARGS__};
#define TOVI_ARGUMENT_ROW_IN_TABLE(row, ...) row,
#define TOVI_ARGUMENT_ROW_ACCESSORS(row, accessors, Name, Type, ...) \
    TOVI_ARGUMENT_ACCESSORS_##accessors(row, Name, Type)

// The accessors of one row, also for rows a class template shares with others.
#define TOVI_ARGUMENT_ACCESSORS_Own(row, Name, Type)
#define TOVI_ARGUMENT_ACCESSORS_NumberGetter(row, Name, Type) \
    HRESULT get_##Name(Type* value) override { return this->GetNumber(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_NumberSetter(row, Name, Type) \
    HRESULT put_##Name(Type value) override { return this->PutNumber(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_FlagGetter(row, Name, Type) \
    HRESULT get_##Name(Type* value) override { return this->GetFlag(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_FlagSetter(row, Name, Type) \
    HRESULT put_##Name(Type value) override { return this->PutFlag(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_TextGetter(row, Name, Type) \
    HRESULT get_##Name(BSTR* value) override { return this->GetText(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_TextSetter(row, Name, Type) \
    HRESULT put_##Name(Type value) override { return this->PutText(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_ObjectGetter(row, Name, Type) \
    HRESULT get_##Name(Type** value) override { return this->GetObject(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_ObjectSetter(row, Name, Type) \
    HRESULT putref_##Name(Type* value) override { return this->PutObject(row, value); }
#define TOVI_ARGUMENT_ACCESSORS_Number(row, Name, Type) \
    TOVI_ARGUMENT_ACCESSORS_NumberGetter(row, Name, Type) TOVI_ARGUMENT_ACCESSORS_NumberSetter(row, Name, Type)
#define TOVI_ARGUMENT_ACCESSORS_Flag(row, Name, Type) \
    TOVI_ARGUMENT_ACCESSORS_FlagGetter(row, Name, Type) TOVI_ARGUMENT_ACCESSORS_FlagSetter(row, Name, Type)
#define TOVI_ARGUMENT_ACCESSORS_Text(row, Name, Type) \
    TOVI_ARGUMENT_ACCESSORS_TextGetter(row, Name, Type) TOVI_ARGUMENT_ACCESSORS_TextSetter(row, Name, Type)
#define TOVI_ARGUMENT_ACCESSORS_Object(row, Name, Type) \
    TOVI_ARGUMENT_ACCESSORS_ObjectGetter(row, Name, Type) TOVI_ARGUMENT_ACCESSORS_ObjectSetter(row, Name, Type)
