// What the functions that compute an output pixel from the input's pixels at the same place
// share: the input read on the output block's grid into a block kept from read to read, its planes
// at hand, the validity of a pixel computed from several planes, and the Reads of the two shapes
// such a function takes (band for band; several input planes into the output's planes). A
// function of one input without more to do is its output-type rule and its kernel
// (OneInputPixelFunction, below): the base binds, reads, dispatches and marks validity.
//
// Four functions of this kind read for themselves, each for a reason of its own: dodging hands
// whole blocks to the platform's colour correction, read straight into the output when the types
// agree; the stretch reads straight into an output block that holds every input value and through
// one of the input's type otherwise, and skips the kernel where nothing is stretched; the remap
// reads in the output's type or in 64-bit floats, and its feature and geometry regions need the
// block's place, not its pixels alone; the spectral conversion mixes every input band into each
// output band in place, and reads every band to answer a block of some of them.
#pragma once

#include "model/FunctionKit.h"
#include "model/InputBlock.h"
#include "platform/raster/PixelTypes.h"

#include <cstring>
#include <span>
#include <vector>

// Calls f(OutTag{}, InTag{}) for the element types of an output and an input pixel code: the one
// dispatch per block of a kernel that reads one type and writes another. E_NOTIMPL for a complex
// or invalid code.
template <class F>
HRESULT VisitRealPixelTypes(rstPixelType out, rstPixelType in, F&& f)
{
    return VisitRealPixelType(ElementType(out), [&](auto outTag) {
        return VisitRealPixelType(ElementType(in), [&](auto inTag) { return f(outTag, inTag); });
    });
}

// How a Read reads its input into the kept block.
struct InputRead {
    LONG planes = 0;
    rstPixelType type = PT_UNKNOWN;
    // The raster to read; NULL: the input the helper was bound to, in the bands Bind selected.
    IRaster* input = nullptr;
    // For a kernel that writes into the input block: it then holds its own planes.
    bool writable = false;
    // The answer to a block that cannot be initialised (an undecided type, no memory); S_OK: the
    // initialisation's own code. The functions differ in which they answer.
    HRESULT initFailure = S_OK;
};

// A Read of several input planes into the output's planes: the output planes, the input planes a
// pixel is computed from, and the validity it has in all of them.
struct PlanesRead {
    std::vector<PlaneView> out;
    std::vector<const void*> in;
    const BYTE* mask = nullptr;
    LONG count = 0;
};

// A Read that computes each output band from the same band of the input, read through the raster
// being read (the input's bands it shows).
struct BandForBand {
    rstPixelType inputType = PT_UNKNOWN;
    // Whether a failing selection of those bands is answered; else the bound input's are read.
    bool selectionRequired = true;
};

template <class Derived, class AnsweredList, class... Own>
class PixelFunction : public FunctionClass<Derived, AnsweredList, Own...> {
public:
    using FunctionClass<Derived, AnsweredList, Own...>::FunctionClass;

protected:
    // The kept input block of planes x the output block's size of type: made anew only when one
    // of them changes. Throws its failures.
    IPixelBlock3* KeepInput(const BlockShape& shape, const InputRead& read)
    {
        ThrowIfFailed(KeepInputBlock(&m_input, read.planes, shape.width, shape.height, read.type, !read.writable,
                                     read.initFailure));
        return m_input.Get();
    }

    // The input read at topLeft into the kept block, on the grid of the raster being read: the
    // helper's answer (S_FALSE for nothing read, the kept block then a new one without a valid
    // pixel).
    HRESULT ReadInput(IPnt* topLeft, IRaster* raster, const BlockShape& shape, const InputRead& read)
    {
        const HRESULT hr = this->m_helper->Read(topLeft, read.input, raster, KeepInput(shape, read));
        if (hr == S_FALSE)
            KeepNothingRead(shape, read);
        return hr;
    }

    // A read that wrote nothing left the kept block as the read before filled it: a block invalid
    // throughout stands in (KeepNothingReadBlock).
    void KeepNothingRead(const BlockShape& shape, const InputRead& read)
    {
        ThrowIfFailed(KeepNothingReadBlock(&m_input, read.planes, shape.width, shape.height, read.type, !read.writable,
                                           read.initFailure));
    }

    // The kept block, as the last read left it.
    IPixelBlock3* KeptInput() const { return m_input.Get(); }

    // A plane of the kept block, for reading. Throws its failures.
    InputPlane InputOf(LONG plane) const
    {
        InputPlane in;
        ThrowIfFailed(InputPlaneOf(m_input.Get(), plane, &in));
        return in;
    }

    // The validity of the pixels valid in every one of planes of the kept block (maskBytes long,
    // kept until the next call); *pixels their values, in the order of planes.
    const BYTE* ValidInEvery(std::span<const LONG> planes, size_t maskBytes, std::vector<const void*>* pixels)
    {
        m_mask.assign(maskBytes, 0xFF);
        for (LONG plane : planes) {
            const InputPlane in = InputOf(plane);
            BasicFunction::IntersectMask(m_mask.data(), in.mask, static_cast<LONG>(maskBytes));
            pixels->push_back(in.pixels);
        }
        return m_mask.data();
    }

    // The Read of a function that computes outputPlanes planes of output from the used planes of
    // the input (read as read says, on the output's size): each output plane is made valid where
    // every used plane is, then kernel(PlanesRead&) fills their pixels; a kernel that fails (a
    // pixel type it lacks) leaves that validity written and answers the Read. A Read that
    // StartRead let through; throws the blocks' and the helper's failures, with the output
    // untouched. Output planes not all of the first one's type are refused first (E_NOTIMPL):
    // the kernels write every output plane in that type, past the end of a narrower one.
    template <class Kernel>
    HRESULT ReadPlanes(IPnt* topLeft, IRaster* raster, IPixelBlock3* output, LONG outputPlanes, const InputRead& read,
                       std::span<const LONG> used, Kernel&& kernel)
    {
        if (this->PlanesOfFirstType(output, outputPlanes) != S_OK)
            return E_NOTIMPL;
        PlanesRead planes;
        planes.out.resize(static_cast<size_t>(outputPlanes));
        for (LONG p = 0; p < outputPlanes; ++p)
            ThrowIfFailed(GetPlaneView(output, p, &planes.out[static_cast<size_t>(p)]));
        const PlaneView& first = planes.out.front();
        ThrowIfFailed(ReadInput(topLeft, raster, BlockShape{.width = first.width, .height = first.height}, read));
        planes.mask = ValidInEvery(used, first.MaskBytes(), &planes.in);
        planes.count = static_cast<LONG>(first.PixelCount());
        for (const PlaneView& out : planes.out)
            std::memcpy(out.mask, planes.mask, out.MaskBytes());
        return kernel(planes);
    }

    // The Read of a function that computes each output band from the same band of its input:
    // StartRead (with bound and start), E_POINTER after the query's debug line for a block without
    // IPixelBlock3, S_OK for an output block of no planes; accepts(output, shape) may refuse the
    // block (any answer but S_OK is returned) before the input's bands the raster being read
    // shows are read in read.inputType. Each output plane then takes its input plane's validity,
    // and kernel(out, in, band) fills its pixels from the input band, in that plane's own type:
    // the first plane's type taken for every plane would write past a narrower plane of a
    // caller's block whose planes differ in type.
    template <class Accepts, class Kernel>
    HRESULT ReadBandForBand(IPnt* topLeft, IRaster* raster, IPixelBlock* block, bool bound, ReadStart start,
                            const BandForBand& read, Accepts&& accepts, Kernel&& kernel)
    {
        auto none = [](IPixelBlock3*, const BlockShape&) { return S_OK; };
        return ReadBandForBand(topLeft, raster, block, bound, start, read, accepts, none, kernel);
    }

    // As above, with afterRead(output, shape) called once the input is read and before any output
    // plane is written: it may read more, or refuse the block (any answer but S_OK is returned)
    // with the output as the caller gave it.
    template <class Accepts, class AfterRead, class Kernel>
    HRESULT ReadBandForBand(IPnt* topLeft, IRaster* raster, IPixelBlock* block, bool bound, ReadStart start,
                            const BandForBand& read, Accepts&& accepts, AfterRead&& afterRead, Kernel&& kernel)
    {
        return this->GuardedRead(topLeft, raster, block, this->m_helper && bound, start, [&] {
            ComPtr<IPixelBlock3> output;
            ThrowIfFailed(RequireInterface(block, &output));
            BlockShape shape;
            ThrowIfFailed(GetBlockShape(output.Get(), &shape));
            if (shape.planes < 1)
                return S_OK;
            HRESULT hr = accepts(output.Get(), shape);
            if (hr != S_OK)
                return hr;
            ComPtr<ILongArray> bandIndexes;
            ComPtr<IRaster> input;
            hr = this->m_helper->CreateRaster(nullptr, raster, bandIndexes.Put(), input.Put());
            if (read.selectionRequired)
                ThrowIfFailed(hr);
            ThrowIfFailed(ReadInput(topLeft, raster, shape, {.planes = shape.planes, .type = read.inputType,
                                                             .input = input.Get()}));
            if ((hr = afterRead(output.Get(), shape)) != S_OK)
                return hr;
            for (LONG p = 0; p < shape.planes; ++p) {
                LONG band = p;
                if (bandIndexes)
                    ThrowIfFailed(bandIndexes->get_Element(p, &band));
                PlaneView out;
                ThrowIfFailed(GetPlaneView(output.Get(), p, &out));
                const InputPlane in = InputOf(p);
                std::memcpy(out.mask, in.mask, out.MaskBytes());
                ThrowIfFailed(kernel(out, in, band));
            }
            return S_OK;
        });
    }

private:
    ComPtr<IPixelBlock3> m_input;
    std::vector<BYTE> m_mask;
};

// The interfaces a function of one input without arguments answers.
using OneInputPixelFunctionAnswers =
    Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>;

// A function of one input whose output pixel is its kernel of the input pixel at the same place,
// band for band. Its class supplies
//
//     // The output type of an input type; PT_UNKNOWN: Bind refuses such an input (E_INVALIDARG).
//     static constexpr rstPixelType OutputType(rstPixelType input);
//     // out[n] from in[n] for n < count (a complex input holds 2 x count components); mask is the
//     // input's validity, which the output takes (bit 0x80 >> n % 8 of byte n / 8).
//     template <class TOut, class TIn>
//     static void Kernel(TOut* __restrict out, const TIn* __restrict in, const BYTE* mask, size_t count);
//
// (a const member where the kernel uses what Bind set), and may say
//
//     // The helper's reference properties (12: the input read on the grid and with the
//     // resampling of the raster being read, in its own pixel type and NoData).
//     static constexpr LONG c_referenceProperties = 4;
//     // That its kernel maps the values of a block in place (in and out are then one plane,
//     // which its kernel takes without __restrict).
//     static constexpr bool c_mapsInPlace = true;
//
// Its Bind, unless it has arguments, takes the input raster itself (BindOwn); one with arguments
// opens its raster and ends its Bind with BindPixelInput. The Read comes in two shapes:
// - Computed: the input bound with band selection; Bind describes the output in the rule's type
//   without the input's colormap, statistics and histograms. A Read reads the bands the raster
//   being read shows, in the input's type, and the kernel fills the output from them; E_PENDING
//   before a Bind, E_NOTIMPL for a block plane of another type than the output's (the kernel
//   writes values of the output's width: in a narrower plane it would write past the plane's end).
// - In place: the input's description stands as it is (type, bands, colormap, statistics,
//   histograms). A Read reads the bound input straight into the block, in the block's own type,
//   and maps each plane of a type the rule keeps (OutputType(t) == t) in place; other types stay as
//   read. A block whose plane count is not the input's band count (every block before a Bind) is
//   left alone: S_FALSE.
// The kernel is chosen once per block through the pixel-type visitor, never per pixel.
template <class Derived, class AnsweredList = OneInputPixelFunctionAnswers, class... Own>
class OneInputPixelFunction : public PixelFunction<Derived, AnsweredList, Own...> {
public:
    using PixelFunction<Derived, AnsweredList, Own...>::PixelFunction;

    // E_PENDING without a helper; E_INVALIDARG for an input that opens as no raster or of a type
    // the rule refuses; the helper's failure. A refused type leaves the function without a kernel
    // (see BindPixelInput); other failures keep the binding before.
    HRESULT BindOwn(IUnknown* input)
    {
        if (!this->m_helper)
            return E_PENDING;
        return this->BindWithInput(input, [&] {
            ComPtr<IRaster> raster;
            BasicFunction::Open(input, raster.Put());
            return raster ? BindPixelInput(raster.Get()) : E_INVALIDARG;
        });
    }

    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override
    {
        if constexpr (MapsInPlace())
            return ReadInPlace(topLeft, raster, block);
        else
            return ReadComputed(topLeft, raster, block);
    }

protected:
    // The helper bound to input and the output described by the rule (see above): E_PENDING
    // without a helper, E_INVALIDARG for an input type the rule refuses, the helper's failure.
    HRESULT BindPixelInput(IRaster* input)
    {
        if (!this->m_helper)
            return E_PENDING;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        const HRESULT hr = this->BindInput(input, ReferenceProperties(), !MapsInPlace(), &info, &inputType);
        if (FAILED(hr))
            return hr;
        if constexpr (MapsInPlace()) {
            return info->get_BandCount(&m_bandCount);
        } else {
            // The refused type is held as well: the helper is now bound to the refused input, and
            // the kernel of the input before would serve its pixels as if they were the old ones.
            // Without a kernel for the held type, Reads answer E_PENDING until a Bind succeeds.
            m_inputType = inputType;
            const rstPixelType output = Derived::OutputType(inputType);
            if (output == PT_UNKNOWN)
                return E_INVALIDARG;
            ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = output}));
            return S_OK;
        }
    }

private:
    // The kernel on untyped planes of a block, for the types of one visit.
    using PlaneKernel = void (*)(const Derived& self, void* out, const void* in, const BYTE* mask, size_t count);

    static constexpr bool MapsInPlace()
    {
        if constexpr (requires { Derived::c_mapsInPlace; })
            return Derived::c_mapsInPlace;
        return false;
    }

    static constexpr LONG ReferenceProperties()
    {
        if constexpr (requires { Derived::c_referenceProperties; })
            return Derived::c_referenceProperties;
        return 12;
    }

    template <class Out, class In>
    static void OnPlane(const Derived& self, void* out, const void* in, const BYTE* mask, size_t count)
    {
        self.template Kernel<typename Out::Value, typename In::Value>(
            static_cast<typename Out::Value*>(out), static_cast<const typename In::Value*>(in), mask, count);
    }

    // The kernel for an input of type input; NULL where the rule has none (in place: where it does
    // not keep the type).
    static PlaneKernel KernelFor(rstPixelType input)
    {
        PlaneKernel kernel = nullptr;
        VisitPixelType(input, [&](auto inTag) {
            using In = decltype(inTag);
            constexpr rstPixelType output = Derived::OutputType(In::code);
            if constexpr (MapsInPlace() ? output == In::code : output != PT_UNKNOWN)
                kernel = &OnPlane<PixelTag<output>, In>;
            return S_OK;
        });
        return kernel;
    }

    const Derived& Self() const { return *static_cast<const Derived*>(this); }

    HRESULT ReadComputed(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
    {
        const rstPixelType outputType = m_inputType == PT_UNKNOWN ? PT_UNKNOWN : Derived::OutputType(m_inputType);
        const PlaneKernel kernel = KernelFor(m_inputType);
        auto accepts = [&](IPixelBlock3* output, const BlockShape& shape) {
            for (LONG p = 0; p < shape.planes; ++p) {
                rstPixelType type = PT_UNKNOWN;
                ThrowIfFailed(output->get_PixelType(p, &type));
                if (type != outputType)
                    return E_NOTIMPL;
            }
            return S_OK;
        };
        return this->ReadBandForBand(topLeft, raster, block, kernel != nullptr, {}, {.inputType = m_inputType},
                                     accepts, [&](const PlaneView& out, const InputPlane& in, LONG) {
                                         kernel(Self(), out.pixels, in.pixels, in.mask, out.PixelCount());
                                         return S_OK;
                                     });
    }

    HRESULT ReadInPlace(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
    {
        return this->GuardedRead(topLeft, raster, block, this->m_helper != nullptr, {}, [&] {
            ComPtr<IPixelBlock3> output;
            BlockShape shape;
            if (this->OutputBlock(block, m_bandCount, &output, &shape) != S_OK)
                return S_FALSE;
            const HRESULT hr = this->m_helper->Read(topLeft, nullptr, raster, block);
            if (FAILED(hr))
                return hr;
            ThrowIfFailed(GetBlockShape(output.Get(), &shape));
            const PlaneKernel kernel = KernelFor(shape.type);
            for (LONG p = 0; kernel && p < shape.planes; ++p) {
                PlaneView plane;
                ThrowIfFailed(GetPlaneView(output.Get(), p, &plane));
                kernel(Self(), plane.pixels, plane.pixels, plane.mask, plane.PixelCount());
            }
            return S_OK;
        });
    }

    // Computed: the input's pixel type since a Bind. In place: the input's band count.
    rstPixelType m_inputType = PT_UNKNOWN;
    LONG m_bandCount = 0;
};
