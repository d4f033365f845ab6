// The common shape of the library's raster function and arguments classes, so that a class holds
// only what is its own: its fields, Bind, Read, and the fields of its stream form.
//
//     class SlopeFunction final
//         : public FunctionClass<SlopeFunction, FunctionAnswers<ISlopeFunction>, ISlopeFunction> {
//     public:
//         // Stream version written per document version (-1: the document cannot hold the class).
//         static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
//         // Only for the classes that answer a JSON type name (their row's XML type).
//         static constexpr bool c_answersJsonType = true;
//
//         // Name, description and XML type: those of its row in interfaces/ServedClasses.def.
//         explicit SlopeFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{}) {}
//         TOVI_CLASS_IDENTITY(SlopeFunction)
//
//         // The kit's Bind refuses arguments holding a value their getters refuse, then calls this.
//         HRESULT BindOwn(IUnknown* arguments)
//         {
//             return BindWith<ISlopeFunctionArguments>(arguments, [&](ISlopeFunctionArguments* typed) { ... });
//         }
//         // The class's own stream fields, after the base data and the version (when it has any).
//         HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
//         HRESULT LoadOwn(IStream* stream, short version);
//     };
//
// An arguments class is an ArgumentsClass<Derived, ArgumentsAnswers<...>, ...> with
// c_answersJsonType where it answers a JSON type name, TOVI_CLASS_IDENTITY and, when it reports
// errors, TOVI_CLASS_PROGID; declared as a table of its arguments (model/ArgumentTable.h), it gets
// Resolve, Update, FromJSON and its accessors from the rows.
#pragma once

#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/BasicFunctionArguments.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "runtime/ClassIds.h"
#include "runtime/RequireInterface.h"
#include "runtime/StreamVersion.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

// Runs call with entered set; E_FAIL, without running it, when entered is set already: an
// operation that comes back to the object running it has gone round a cycle.
template <class Call>
HRESULT UnlessReentered(bool& entered, Call&& call)
{
    if (entered)
        return E_FAIL;
    entered = true;
    const HRESULT hr = GuardedCall(call);
    entered = false;
    return hr;
}

// Library-private: arguments that can tell whether they hold a value one of their typed getters
// would refuse (a value stored through PutValue, Load or Resolve past the setter's check): the
// arguments declared as tables (model/ArgumentTable.h). Bind asks for it by QueryInterface, since
// a client, and a chain loaded from a stream, hand in the arguments' identity, not their class.
TOVI_DECLARE_IID(IStoredValuesCheck, "3024D5F7-59A6-4FD0-BC3B-3579E51B5793")
struct IStoredValuesCheck : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK, or the getter's failure for the first such value.
    virtual HRESULT RefusedStoredValue() = 0;
};

// The interfaces most function classes answer, then those a class adds.
template <class... More>
using FunctionAnswers = Answers<IRasterFunction2, IRasterKeyProperties, IPersistStream, IDocumentVersionSupport,
                                IXMLSerialize, IXMLVersionSupport, More...>;

// The interfaces an arguments class answers: its argument list as List, the persistence
// interfaces, then those the class adds.
template <class List, class... More>
using ArgumentListAnswers =
    Answers<List, IPersistStream, IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport, More...>;

// Those of most arguments classes: the argument list with its JSON operations
// (IRasterFunctionArguments2, which answers IRasterFunctionArguments too).
template <class... More>
using ArgumentsAnswers = ArgumentListAnswers<IRasterFunctionArguments2, More...>;

// Those of a class whose argument list is IRasterFunctionArguments alone: its JSON operations are
// not offered, and a client that asks for IRasterFunctionArguments2 is refused.
template <class... More>
using ArgumentsAnswersWithoutJSON = ArgumentListAnswers<IRasterFunctionArguments, More...>;

// The resource strings of a function's name and description in the localized resource module,
// for a function the server does not serve (a served class takes those of its row).
struct ResourceTexts {
    UINT name;
    UINT description;
};
// The resource strings its row in interfaces/ServedClasses.def gives the class.
struct TextsOfRow {};

// What function and arguments classes share: IPersist's class identifier is the class's CLSID,
// the XML form carries the class's XML type (its row's; without one the base's E_NOTIMPL), and
// the JSON type name is that XML type for a class with c_answersJsonType (without it the base's
// E_NOTIMPL).
template <class Derived, class Base, class AnsweredList, class... Own>
class PlatformClassKit : public ComClassOnPlatform<Derived, Base, AnsweredList, Own...> {
public:
    using ComClassOnPlatform<Derived, Base, AnsweredList, Own...>::ComClassOnPlatform;
    using Base::Serialize;

    // A function built for the document version it first exists in, named and described by the
    // resource strings of its row.
    PlatformClassKit(IUnknown* outer, toviGravonVersion version, TextsOfRow)
        requires std::is_base_of_v<BasicFunction, Base>
        : ComClassOnPlatform<Derived, Base, AnsweredList, Own...>(outer, version)
    {
        LoadTexts({Row().nameString, Row().descriptionString});
    }
    // The same for a class the server does not serve, named and described by the strings given.
    PlatformClassKit(IUnknown* outer, toviGravonVersion version, ResourceTexts texts)
        requires std::is_base_of_v<BasicFunction, Base>
        : ComClassOnPlatform<Derived, Base, AnsweredList, Own...>(outer, version)
    {
        static_assert(RowIndex() < 0, "a served class's name and description are named in its row only");
        LoadTexts(texts);
    }

    HRESULT GetClassID(CLSID* clsid) override { return this->GetCLSID(clsid); }

    // The class's XML type: its row's; Derived::c_xmlType for a class the server does not serve.
    HRESULT Serialize(IXMLSerializeData* data) override
    {
        if constexpr (RowIndex() >= 0) {
            static_assert(!requires { Derived::c_xmlType; }, "a served class's XML type is named in its row only");
            if constexpr (*c_servedClasses[RowIndex()].xmlType)
                return Base::Serialize(data, Row().xmlType);
            else
                return Base::Serialize(data);
        } else if constexpr (requires { Derived::c_xmlType; }) {
            return Base::Serialize(data, Derived::c_xmlType);
        } else {
            return Base::Serialize(data);
        }
    }

    // The XML type its row in interfaces/ServedClasses.def gives the class, for a class that
    // writes its XML form by other means than Serialize.
    static constexpr const wchar_t* XmlTypeOfRow() { return Row().xmlType; }

    // The JSON type name: a served class that answers one (c_answersJsonType) answers its row's XML
    // type, a class the server does not serve its Derived::c_jsonType; else the base's E_NOTIMPL.
    HRESULT get_TypeName(BSTR* typeName) override
    {
        if constexpr (RowIndex() >= 0) {
            static_assert(!requires { Derived::c_jsonType; }, "a served class's JSON type is its row's XML type");
            if constexpr (requires { Derived::c_answersJsonType; }) {
                static_assert(*c_servedClasses[RowIndex()].xmlType, "a JSON type needs an XML type in the row");
                return TypeNameOut(Row().xmlType, typeName);
            } else {
                return Base::get_TypeName(typeName);
            }
        } else if constexpr (requires { Derived::c_jsonType; }) {
            return TypeNameOut(Derived::c_jsonType, typeName);
        } else {
            return Base::get_TypeName(typeName);
        }
    }

private:
    static HRESULT TypeNameOut(const wchar_t* name, BSTR* typeName)
    {
        if (!typeName)
            return E_POINTER;
        *typeName = SysAllocString(name);
        return *typeName ? S_OK : E_OUTOFMEMORY;
    }

    void LoadTexts(ResourceTexts texts)
    {
        this->m_name.LoadStringW(g_hResInstance, texts.name);
        this->m_description.LoadStringW(g_hResInstance, texts.description);
    }

    // The position of the class's row (interfaces/ServedClasses.def) in c_servedClasses; -1 for
    // a class the server does not serve.
    static constexpr int RowIndex()
    {
        if constexpr (requires { Derived::c_className; })
            return ServedClassIndex(Derived::c_className);
        else
            return -1;
    }
    static constexpr const ServedClass& Row()
    {
        static_assert(RowIndex() >= 0, "the class has no row among the served classes");
        return c_servedClasses[RowIndex()];
    }
};

template <class Derived, class AnsweredList, class... Own>
using ArgumentsClass = PlatformClassKit<Derived, BasicFunctionArguments, AnsweredList, Own...>;

// What a failed Bind leaves of the binding before it.
enum class FailedBind {
    // The previous binding: its Valid flag and its arguments.
    KeepsBinding,
    // None: Valid 0 and no arguments, also when the arguments were refused; for a function whose
    // Bind starts over, so that nothing of a binding half replaced is read.
    Unbinds,
};

// What a function's Read needs before it computes, and its answers when that is missing.
struct ReadStart {
    // Whether the raster being read must be given as well as the block, and whether the corner.
    bool needsRaster = false;
    bool needsCorner = true;
    // The answer for a missing corner, block or needed raster.
    HRESULT missing = E_INVALIDARG;
    // The answer while the function is not bound.
    HRESULT unbound = E_PENDING;
};

// What a Bind that computes new values makes of the output description the helper built from its
// input.
struct OutputDescription {
    // PT_UNKNOWN: the input's.
    rstPixelType pixelType = PT_UNKNOWN;
    // 0: the input's.
    LONG bands = 0;
};

// The end of such a Bind: the description in the pixel type and band count it names, without the
// input's colormap, statistics and histograms, which the new values do not keep. The first
// failure.
inline HRESULT DescribeOutput(IRasterInfo* info, OutputDescription description)
{
    HRESULT hr = description.pixelType == PT_UNKNOWN ? S_OK : info->put_PixelType(description.pixelType);
    if (SUCCEEDED(hr) && description.bands > 0)
        hr = info->put_BandCount(description.bands);
    return FAILED(hr) ? hr : BasicFunction::RemoveColormapStatsHistograms(info);
}

// A function class: the stream version rule over Derived::c_supportedVersions and the shape of
// Bind.
template <class Derived, class AnsweredList, class... Own>
class FunctionClass : public PlatformClassKit<Derived, BasicFunction, AnsweredList, Own...> {
public:
    using PlatformClassKit<Derived, BasicFunction, AnsweredList, Own...>::PlatformClassKit;

    // Arguments that hold a value one of their getters refuses are refused with the getter's
    // failure: read as the default, a value stored as "abc" (or any value the setter refuses)
    // would have the function bind on a value the caller never gave and report success for
    // pixels the caller did not ask for. The refusal leaves of the binding before what any
    // failed Bind of the class leaves (FailedBindPolicy). Else the class's own Bind,
    // Derived::BindOwn(arguments). Derived::BindStarts() runs first, before either.
    HRESULT Bind(IUnknown* arguments) final
    {
        static_cast<Derived*>(this)->BindStarts();
        const HRESULT refused = RefusedStoredValue(arguments);
        return FAILED(refused) ? SettleBind(arguments, refused) : static_cast<Derived*>(this)->BindOwn(arguments);
    }

    // What every Bind of the class drops first, a refused one included; a class that keeps state
    // of its binding beside the base's hides this.
    void BindStarts() {}

    // What a failed Bind of the class leaves of the binding before it; a class whose Bind starts
    // over hides this with one answering FailedBind::Unbinds.
    FailedBind FailedBindPolicy() const { return FailedBind::KeepsBinding; }

    // The base data, the version the table gives for the stream's document (E_FAIL, after the
    // base data, when the document cannot hold the class), then the class's own fields.
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        HRESULT hr = BasicFunction::Save(stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = WriteSaveVersion(stream, Derived::c_supportedVersions);
        return FAILED(hr) ? hr : static_cast<Derived*>(this)->SaveOwn(stream, clearDirty);
    }

    // The base data, then the version: E_FAIL for one newer than the table's newest. A record cut
    // short or refused part way leaves the function as it was, not half read: base data of one
    // record over own fields of another is a function no Save ever wrote.
    HRESULT Load(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        return KeepingOnFailure([&] { return LoadRecord(stream); });
    }

    // A class without own stream fields keeps these.
    HRESULT SaveOwn(IStream*, BOOL) { return S_OK; }
    HRESULT LoadOwn(IStream*, short) { return S_OK; }

protected:
    // Runs load(); a failure puts the function back as it was: its record, kept in memory before,
    // is read again. For a Load that may read part of a record before it finds it cut short or
    // refused.
    template <class Load>
    HRESULT KeepingOnFailure(Load&& load)
    {
        return LoadKeepingOnFailure([&](IStream* record) { return Save(record, FALSE); }, load,
                                    [&](IStream* record) { return LoadRecord(record); });
    }

    // The shape of Bind: arguments (NULL included) without the class's arguments interface A are
    // E_INVALIDARG (a query that fails otherwise than with E_NOINTERFACE writes its debug line
    // first); steps(A*) opens the inputs, binds the helper and edits the output
    // description. Only when it succeeds does the function become valid and keep the arguments;
    // a failure is answered and leaves what the class's FailedBindPolicy says of the previous
    // binding.
    template <class A, class Steps>
    HRESULT BindWith(IUnknown* arguments, Steps&& steps)
    {
        const ComPtr<A> typed = QueryArguments<A>(arguments);
        const HRESULT hr = typed ? GuardedCall([&] { return steps(typed.Get()); }) : E_INVALIDARG;
        return SettleBind(arguments, hr);
    }

    // The shape of Bind for a function that takes its input raster itself as arguments: steps()
    // opens and binds it; what they answer settles the binding as BindWith's do.
    template <class Steps>
    HRESULT BindWithInput(IUnknown* input, Steps&& steps)
    {
        return SettleBind(input, GuardedCall(steps));
    }

    // The shape of Bind for a function that takes its arguments A or the input raster itself:
    // steps(typed, raster) gets the arguments as A (NULL for arguments without A, which are then
    // the raster) and the raster, with A the one their "Raster" argument holds. What the steps
    // answer settles the binding as BindWith's do.
    template <class A, class Steps>
    HRESULT BindWithRasterOr(IUnknown* arguments, Steps&& steps)
    {
        const ComPtr<A> typed = QueryArguments<A>(arguments);
        const HRESULT hr = GuardedCall([&] {
            ComPtr<IUnknown> raster(arguments);
            if (typed) {
                raster.Reset();
                typed->get_Raster(raster.Put());
            }
            return steps(typed.Get(), raster.Get());
        });
        return SettleBind(arguments, hr);
    }

    // The start of a Read: start.missing for a NULL block (or corner or raster, when the Read
    // needs it), then start.unbound while bound is false; S_OK when the Read may go on.
    static HRESULT StartRead(IPnt* topLeft, IRaster* raster, IPixelBlock* block, bool bound, ReadStart start = {})
    {
        if (!block || (start.needsCorner && !topLeft) || (start.needsRaster && !raster))
            return start.missing;
        return bound ? S_OK : start.unbound;
    }

    // StartRead, then steps() with no exception crossing.
    template <class Steps>
    static HRESULT GuardedRead(IPnt* topLeft, IRaster* raster, IPixelBlock* block, bool bound, ReadStart start,
                               Steps&& steps)
    {
        const HRESULT hr = StartRead(topLeft, raster, block, bound, start);
        return hr == S_OK ? GuardedCall(steps) : hr;
    }

    // The raster the typed arguments' "Raster" argument opens to (BasicFunction::Open);
    // E_INVALIDARG when it gives none.
    template <class A>
    static HRESULT OpenRasterOf(A* arguments, ComPtr<IRaster>* raster)
    {
        ComPtr<IUnknown> value;
        arguments->get_Raster(value.Put());
        BasicFunction::Open(value.Get(), raster->Put());
        return *raster ? S_OK : E_INVALIDARG;
    }

    // The block a Read fills, as IPixelBlock3, and its shape: S_FALSE when it has not bands
    // bands (every block while bands is 0, before a Bind); throws the block's failures, and
    // E_POINTER after the query's debug line for a block without IPixelBlock3.
    static HRESULT OutputBlock(IPixelBlock* block, LONG bands, ComPtr<IPixelBlock3>* output, BlockShape* shape)
    {
        ThrowIfFailed(RequireInterface(block, output));
        ThrowIfFailed(GetBlockShape(output->Get(), shape));
        return shape->planes == bands && bands > 0 ? S_OK : S_FALSE;
    }

    // E_NOTIMPL when one of the first planes planes of a caller's block is of another pixel type
    // than plane 0, else S_OK; throws the block's failures. For a kernel that takes every plane in
    // the first plane's type (a narrower plane would be read or written past its end), asked
    // before anything is read into the block where the Read can.
    static HRESULT PlanesOfFirstType(IPixelBlock3* block, LONG planes)
    {
        rstPixelType first = PT_UNKNOWN;
        for (LONG p = 0; p < planes; ++p) {
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(block->get_PixelType(p, &type));
            if (p == 0)
                first = type;
            else if (type != first)
                return E_NOTIMPL;
        }
        return S_OK;
    }

    // Binds the helper to input with the reference properties (12: the input read on the grid of
    // the raster being read, in its own pixel type and NoData) and, when asked, band selection;
    // *info is the output description the helper built, *inputType the input's pixel type. The
    // helper's failure is answered; a helper that gives no description, E_POINTER.
    HRESULT BindInput(IRaster* input, LONG referenceProperties, bool bandSelection, ComPtr<IRasterInfo>* info,
                      rstPixelType* inputType)
    {
        this->m_helper->put_ReferenceProperties(referenceProperties);
        if (bandSelection)
            this->m_helper->put_SupportBandSelection(VARIANT_TRUE);
        const HRESULT hr = this->m_helper->Bind(input);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(this->m_helper->get_RasterInfo(info->Put()));
        // A helper that answers success without a description would have it dereferenced.
        if (!*info) {
            DebugQueryInterfaceFailed(IID_IRasterInfo, E_POINTER);
            return E_POINTER;
        }
        return (*info)->get_PixelType(inputType);
    }

    // The output's pixel type: the one asked of the function, else the one it computes.
    rstPixelType OutputTypeOr(rstPixelType computed) const
    {
        return this->m_pixelType == PT_UNKNOWN ? computed : this->m_pixelType;
    }

    HRESULT PutOutputPixelType(IRasterInfo* info, rstPixelType computed) const
    {
        return info->put_PixelType(OutputTypeOr(computed));
    }

    // The arguments as A; NULL without them (a query that fails otherwise than with E_NOINTERFACE
    // writes its debug line).
    template <class A>
    static ComPtr<A> QueryArguments(IUnknown* arguments)
    {
        ComPtr<A> typed;
        const HRESULT query = arguments ? arguments->QueryInterface(IidOf<A>::value, typed.PutVoid()) : E_NOINTERFACE;
        if (!typed && query != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IidOf<A>::value, query);
        return typed;
    }

    // A Bind that answered hr: valid, keeping the arguments, when it succeeded; else what the
    // class's FailedBindPolicy says of the binding before. Every function that binds is valid,
    // also one whose own rules leave the flag as it was: a function bound and read that called
    // itself invalid would turn its callers away from the pixels it serves. BindWith ends here; a
    // class whose Bind takes no arguments object ends its own here too.
    HRESULT SettleBind(IUnknown* arguments, HRESULT hr)
    {
        if (SUCCEEDED(hr) || static_cast<const Derived*>(this)->FailedBindPolicy() == FailedBind::Unbinds) {
            this->m_valid = SUCCEEDED(hr) ? 1 : 0;
            this->m_arguments = SUCCEEDED(hr) ? ComPtr<IUnknown>(arguments) : ComPtr<IUnknown>();
        }
        return FAILED(hr) ? hr : S_OK;
    }

private:

    static HRESULT RefusedStoredValue(IUnknown* arguments)
    {
        const ComPtr<IStoredValuesCheck> check = QueryTo<IStoredValuesCheck>(arguments);
        return check ? GuardedCall([&] { return check->RefusedStoredValue(); }) : S_OK;
    }

    HRESULT LoadRecord(IStream* stream)
    {
        short version = 0;
        HRESULT hr = BasicFunction::Load(stream);
        if (SUCCEEDED(hr))
            hr = ReadVersion(stream, {.newest = NewestVersion()}, &version);
        return FAILED(hr) ? hr : static_cast<Derived*>(this)->LoadOwn(stream, version);
    }

    // The newest version Load reads: Derived::c_newestReadVersion where a class reads versions
    // it no longer writes, else the newest the table writes.
    static constexpr short NewestVersion()
    {
        if constexpr (requires { Derived::c_newestReadVersion; })
            return Derived::c_newestReadVersion;
        return *std::max_element(std::begin(Derived::c_supportedVersions), std::end(Derived::c_supportedVersions));
    }
};
