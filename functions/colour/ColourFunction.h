// What the colour functions share: their invalidated key properties, the Bind
// of an input raster (the argument itself, or an argument of their arguments), the shape of a Read
// (the output block checked, the input read into a kept block, both blocks' planes at hand).
#pragma once

#include "model/PixelFunction.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

// The interfaces the colour functions answer.
using ColourFunctionAnswers = Answers<IRasterFunction, IRasterKeyProperties, IPersistStream, IDocumentVersionSupport,
                                      IXMLSerialize, IXMLVersionSupport>;

namespace colour {

// The input a Bind opened and bound the helper to, and the output description the helper built.
struct BoundInput {
    ComPtr<IRaster> raster;
    ComPtr<IRasterInfo> info;
    rstPixelType type = PT_UNKNOWN;
    LONG bands = 0;
};

// A Read's blocks: the output block's shape and first planes, and the input block's planes.
struct ReadBlocks {
    BlockShape shape;
    std::array<PlaneView, 3> out{};
    std::vector<InputPlane> in;

    size_t MaskBytes() const { return out[0].MaskBytes(); }
    LONG Count() const { return static_cast<LONG>(out[0].PixelCount()); }
};

// The output planes a Read fills: exactly count (a block of another plane count is left alone,
// S_FALSE), or, for a function of one packed or grey plane, the first count of a block that has
// at least as many (its other planes are not the function's to write).
struct OutputPlanes {
    OutputPlanes(LONG planes) : count(planes) {}
    static OutputPlanes FirstOf(LONG planes)
    {
        OutputPlanes first(planes);
        first.exactly = false;
        return first;
    }

    LONG count;
    bool exactly = true;
};

}  // namespace colour

template <class Derived, class AnsweredList = ColourFunctionAnswers>
class ColourFunction : public PixelFunction<Derived, AnsweredList> {
public:
    using PixelFunction<Derived, AnsweredList>::PixelFunction;

    // What a Read answers for an input block that cannot be initialised; S_OK: the
    // initialisation's own code. A function answering otherwise declares its own.
    static constexpr HRESULT c_initFailure = S_OK;

protected:
    // The output takes every key property over from the input but the invalidated ones.
    void TakeKeyPropertiesExcept(std::span<const wchar_t* const> invalidated)
    {
        this->m_invalidKeyProperties.clear();
        this->InvalidateRasterKeyProperties(invalidated);
    }

    // value opened as the input and the helper bound to it; E_INVALIDARG when it opens as none,
    // the helper's failure else.
    HRESULT BindRaster(IUnknown* value, LONG referenceProperties, colour::BoundInput* input)
    {
        BasicFunction::Open(value, input->raster.Put());
        return input->raster ? BindOpened(referenceProperties, input) : E_INVALIDARG;
    }

    // The helper bound to the input already opened into input->raster; the helper's failure.
    HRESULT BindOpened(LONG referenceProperties, colour::BoundInput* input)
    {
        const HRESULT hr = this->BindInput(input->raster.Get(), referenceProperties, false, &input->info, &input->type);
        if (SUCCEEDED(hr))
            ThrowIfFailed(input->info->get_BandCount(&input->bands));
        return hr;
    }

    // An output of colour components has values of another kind than its input's: a NoData taken
    // over from the input would mark valid components that happen to equal it (a grey pixel's
    // hue and saturation, a colour's zero green) invalid wherever NoData is marked by value. Such
    // outputs keep none; their masks say which pixels are valid.
    static void DropInputNoData(IRasterInfo* info) { ThrowIfFailed(info->put_NoData(Variant())); }

    // The Bind of the functions whose argument is the raster itself: steps(input) checks the input
    // and edits the output description; only when it succeeds is the argument kept and the
    // function marked valid. Every function that binds is marked, also one whose own rules leave
    // the flag as it was: a function bound that called itself invalid would turn its callers away
    // from the pixels it serves. A Bind refused once the helper was asked for the opened raster
    // leaves the function unbound: a binding kept before would have its reads convert the refused
    // raster's pixels and answer S_OK.
    template <class Steps>
    HRESULT BindToRaster(IUnknown* argument, LONG referenceProperties, Steps&& steps)
    {
        return BindToRaster(argument, referenceProperties, steps, [] { return E_INVALIDARG; });
    }

    // The same, with unopened() answering an argument that opens as no raster.
    template <class Steps, class Unopened>
    HRESULT BindToRaster(IUnknown* argument, LONG referenceProperties, Steps&& steps, Unopened&& unopened)
    {
        if (!this->m_helper)
            return E_PENDING;
        bool helperAsked = false;
        const HRESULT bound = GuardedCall([&] {
            colour::BoundInput input;
            HRESULT hr = BindRaster(argument, referenceProperties, &input);
            if (!input.raster)
                return unopened();
            helperAsked = true;
            if (SUCCEEDED(hr))
                hr = steps(input);
            return hr;
        });
        if (SUCCEEDED(bound) || helperAsked) {
            this->m_valid = SUCCEEDED(bound) ? 1 : 0;
            this->m_arguments = SUCCEEDED(bound) ? ComPtr<IUnknown>(argument) : ComPtr<IUnknown>();
        }
        return FAILED(bound) ? bound : S_OK;
    }

    // For a Read whose every block shape is taken (its kernel fills the types it has and leaves the
    // others their validity alone).
    static HRESULT EveryBlock(const BlockShape&) { return S_OK; }

    // The shape of a Read: S_FALSE for a block whose planes the output planes do not take (a
    // block of fewer planes would have the kernel write planes it lacks), asked of the block
    // before anything else; E_PENDING unless bound; accepts(shape) may refuse the block before
    // anything is read, and so is a block whose output planes are not all of the first plane's
    // type (E_NOTIMPL); then the input's inputPlanes planes of inputType are read at topLeft and
    // body(blocks) fills the output (after an empty read, from an input without a valid pixel).
    template <class Accepts, class Body>
    HRESULT ReadWith(IPnt* topLeft, IRaster* raster, IPixelBlock* block, bool bound, colour::OutputPlanes outputPlanes,
                     LONG inputPlanes, rstPixelType inputType, Accepts&& accepts, Body&& body)
    {
        return this->GuardedRead(topLeft, raster, block, true, {}, [&] {
            LONG planes = 0;
            ThrowIfFailed(block->get_Planes(&planes));
            if (outputPlanes.exactly ? planes != outputPlanes.count : planes < outputPlanes.count)
                return S_FALSE;
            if (!this->m_helper || !bound)
                return ReadStart{}.unbound;
            ComPtr<IPixelBlock3> output;
            colour::ReadBlocks blocks;
            ThrowIfFailed(RequireInterface(block, &output));
            ThrowIfFailed(GetBlockShape(output.Get(), &blocks.shape));
            HRESULT hr = accepts(blocks.shape);
            if (hr != S_OK)
                return hr;
            const LONG written = std::min<LONG>(outputPlanes.count, 3);
            // The kernels write every plane in the first plane's type.
            if ((hr = this->PlanesOfFirstType(output.Get(), written)) != S_OK)
                return hr;
            for (LONG p = 0; p < written; ++p)
                ThrowIfFailed(GetPlaneView(output.Get(), p, &blocks.out[static_cast<size_t>(p)]));
            hr = this->ReadInput(topLeft, raster, blocks.shape,
                                 {.planes = inputPlanes, .type = inputType, .initFailure = Derived::c_initFailure});
            if (FAILED(hr))
                return hr;
            for (LONG p = 0; p < inputPlanes; ++p)
                blocks.in.push_back(this->InputOf(p));
            return body(blocks);
        });
    }
};
