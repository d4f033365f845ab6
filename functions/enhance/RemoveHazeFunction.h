// The haze-removal function: the red, green and blue bands of a multiband image with the haze of
// their dark objects removed, by one of three methods ("Method"): 0 subtracts the least value of
// each tile of WindowSize x WindowSize pixels, 1 the least value in the window of radius
// WindowSize / 2 around each pixel, 2 restores the radiance from the dark channel prior's
// atmospheric light and transmission. The bands come from the band key properties "RedBandIndex",
// "GreenBandIndex" and "BlueBandIndex", else by band count (8: 4, 2, 1; above 3: 2, 1, 0; 3: 0, 1,
// 2, the choice printed). Processed red, green and blue land in output bands 0, 1 and 2; further
// bands pass through. A one-band output shows the dark values (methods 0 and 1).
//
// A read grows the block by the margin its method needs (method 0: whole tiles, 1 and 2: the
// window radius on every side) and crops it back with the Gram-Schmidt engine's block crop. Pixels
// of 16- and 32-bit integer images that are 0 in every band, and pixels invalid in any band, are
// left out of every method.
//
// Bind refuses (E_INVALIDARG) method 0 with a window size below 1 (its tiles would have no
// size) and a negative window size; a window too large for a block to grow by fails the read.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6
// on); the arguments persist through their base alone.
#pragma once

#include "interfaces/filters.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

#include <array>

class RemoveHazeFunction final
    : public FunctionClass<RemoveHazeFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                       IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit RemoveHazeFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RemoveHazeFunction)

    // E_INVALIDARG for arguments without IRemoveHazeFunctionArguments, a raster that does not open,
    // (methods 0 to 2) a raster without key properties or a window size refused above; E_NOTIMPL
    // for a raster of fewer than three bands (methods 0 to 2). Other methods bind, and every read
    // answers E_NOTIMPL.
    HRESULT BindOwn(IUnknown* arguments);
    // A Bind refused once it took the new method leaves the function unbound: its reads would run
    // that method, or the helper's new input, with what is left of the binding before.
    void BindStarts() { m_bindingReplaced = false; }
    FailedBind FailedBindPolicy() const { return m_bindingReplaced ? FailedBind::Unbinds : FailedBind::KeepsBinding; }
    // E_POINTER for a NULL argument; E_FAIL for a block of neither the input's band count nor one
    // band, and for method 2 with a one-band block; E_NOTIMPL for another method or a pixel type
    // the method lacks (above 10, above 8 for method 2). A block without a valid pixel passes
    // through every method as read.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The zero-based red, green and blue bands of raster (see above); E_NOTIMPL below three bands,
    // E_INVALIDARG for a raster without key properties, E_POINTER (after the query's line) for one
    // without bands.
    HRESULT GetRGBBandIndexes(IRaster* raster);
    const std::array<LONG, 3>& BandIndexes() const { return m_bandIndexes; }

    // Copies band a of source (pixels, and band 0's mask, which holds every band's validity) over
    // band b of target (and over target's band 0 mask). E_FAIL for blocks of other sizes, bands
    // they lack or bands of other pixel types.
    static HRESULT CopyBand(IPixelBlock* source, LONG a, IPixelBlock* target, LONG b);
    // Band 0's mask becomes the intersection of every band's; for 16- and 32-bit integer blocks a
    // pixel that is 0 in every band becomes invalid (other types, complex ones too, are not
    // filtered: S_OK). E_FAIL for bands of different pixel types.
    static HRESULT IntersectAllMasks_and_FilterCertainNoDataPixels(IPixelBlock* block);

private:
    // The method run on the work block (in place).
    HRESULT RunMethod(IPixelBlock* work);

    LONG m_method = toviRemoveHazeTileDarkObject;
    LONG m_windowSize = 0;
    std::array<LONG, 3> m_bandIndexes{0, 0, 0};
    bool m_singleBandOutput = false;
    bool m_bindingReplaced = false;
    // The dark channel prior's share of candidates for the light, strength and least transmission.
    const double m_candidateFraction = 0.001;
    const double m_strength = 0.95;
    const double m_minimumTransmission = 0.1;
};

class RemoveHazeFunctionArguments;
using RemoveHazeFunctionArgumentsBase =
    TableArgumentsClass<RemoveHazeFunctionArguments,
                        Answers<IRasterFunctionArguments, IRemoveHazeFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IRemoveHazeFunctionArguments>;

#define TOVI_REMOVE_HAZE_ARGUMENT_ROWS(X)                                                                             \
    X(c_rasterArgument, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                    \
    X(c_methodArgument, Number, Method, toviRasterRemoveHazeMethod, .name = L"Method", .kind = ArgumentKind::Integer) \
    X(c_windowArgument, Number, WindowSize, LONG, .name = L"WindowSize", .kind = ArgumentKind::Integer,               \
      .accepts = NotNegative, .defaultAnswersFalse = true)                                                            \
    X(c_referenceArgument, Object, NoHazeRefRaster, IUnknown, .name = L"NoHazeRefRaster",                             \
      .kind = ArgumentKind::Raster)

class RemoveHazeFunctionArguments final : public RemoveHazeFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_RemoveHazeFunction;
    TOVI_ARGUMENT_TABLE(TOVI_REMOVE_HAZE_ARGUMENT_ROWS)

    explicit RemoveHazeFunctionArguments(IUnknown* outer) : RemoveHazeFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(RemoveHazeFunctionArguments)
    TOVI_CLASS_PROGID(RemoveHazeFunctionArguments)
};
