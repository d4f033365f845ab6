// What the functions that compute an output pixel from the input's pixels at the same place
// share: the input read on the output block's grid into a block kept from read to read, its planes
// at hand, the validity of a pixel computed from several planes, and the Reads of the two shapes
// such a function takes (band for band; several input planes into the output's planes). A
// function of this kind is its Bind, its kernel and the rule of its output type.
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
        ThrowIfFailed(KeepInputBlock(&m_input, read.planes, shape.width, shape.height, read.type, !read.writable));
        return m_input.Get();
    }

    // The input read at topLeft into the kept block, on the grid of the raster being read: the
    // helper's answer (S_FALSE for nothing read).
    HRESULT ReadInput(IPnt* topLeft, IRaster* raster, const BlockShape& shape, const InputRead& read)
    {
        return this->m_helper->Read(topLeft, read.input, raster, KeepInput(shape, read));
    }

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
    // the input (read as read says, on the output's size): kernel(PlanesRead&) fills their pixels,
    // and when it succeeds each output plane is valid where every used plane is. A Read that
    // StartRead let through; throws the blocks' and the helper's failures.
    template <class Kernel>
    HRESULT ReadPlanes(IPnt* topLeft, IRaster* raster, IPixelBlock3* output, LONG outputPlanes, const InputRead& read,
                       std::span<const LONG> used, Kernel&& kernel)
    {
        PlanesRead planes;
        planes.out.resize(static_cast<size_t>(outputPlanes));
        for (LONG p = 0; p < outputPlanes; ++p)
            ThrowIfFailed(GetPlaneView(output, p, &planes.out[static_cast<size_t>(p)]));
        const PlaneView& first = planes.out.front();
        ThrowIfFailed(ReadInput(topLeft, raster, BlockShape{.width = first.width, .height = first.height}, read));
        planes.mask = ValidInEvery(used, first.MaskBytes(), &planes.in);
        planes.count = static_cast<LONG>(first.PixelCount());
        const HRESULT hr = kernel(planes);
        if (SUCCEEDED(hr))
            for (const PlaneView& out : planes.out)
                std::memcpy(out.mask, planes.mask, out.MaskBytes());
        return hr;
    }

    // The Read of a function that computes each output band from the same band of its input:
    // StartRead (with bound and start), S_OK for an output block of no planes; accepts(output,
    // shape) may refuse the block (any answer but S_OK is returned) before the input's bands the
    // raster being read shows are read in read.inputType. Each output plane then takes its
    // input plane's validity, and kernel(out, in, band) fills its pixels from the input band.
    template <class Accepts, class Kernel>
    HRESULT ReadBandForBand(IPnt* topLeft, IRaster* raster, IPixelBlock* block, bool bound, ReadStart start,
                            const BandForBand& read, Accepts&& accepts, Kernel&& kernel)
    {
        return this->GuardedRead(topLeft, raster, block, this->m_helper && bound, start, [&] {
            ComPtr<IPixelBlock3> output;
            ThrowIfFailed(QueryInto(block, &output));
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
