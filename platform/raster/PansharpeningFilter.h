// The pansharpening filter (IPansharpeningFilter2): attached to an MS raster framed on the pan
// raster's grid, it reads the pan (and the infrared image, when it has one) on the frame of each
// block and replaces the block's bands by the pansharpened ones, by the method of its type (the
// formulas are listed with toviPansharpeningType). Weights are normalised to sum 1 when they
// are put. Values are computed in float and stored rounded and clamped to the block's type; a
// zero or negative denominator gives 0. A pixel is valid where every band and the pan are.
#pragma once

#include "interfaces/pansharpen.h"
#include "platform/raster/PixelFilterFrame.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

#include <array>
#include <vector>

class PansharpeningFilter final
    : public PlatformObject<PansharpeningFilter, IPansharpeningFilter2, IPixelFilter2> {
public:
    HRESULT put_PansharpeningType(toviPansharpeningType type) override;
    HRESULT get_PansharpeningType(toviPansharpeningType* type) override;
    HRESULT PutWeights(double red, double green, double blue, double infrared) override;
    HRESULT putref_PanImage(IRaster* pan) override;
    HRESULT putref_InfraredImage(IRaster* infrared) override;
    HRESULT put_MaximumPansharpeningCellsize(double cellSize) override;
    HRESULT get_MaximumPansharpeningCellsize(double* cellSize) override;
    HRESULT get_PanImage(IRaster** pan) override;
    HRESULT TransformBandMeans(double panMean, double* mean0, double* mean1, double* mean2, double* mean3) override;

    // The block where SetFrame and SetBlock placed it (topLeft is not needed): E_PENDING before
    // they were called, E_INVALIDARG for a block of another size or of more than four bands; the
    // pan's read failure.
    HRESULT Filter(IPnt* topLeft, IPixelBlock* block) override;
    HRESULT SetFrame(LONG width, LONG height, IEnvelope* extent) override { return m_frame.SetFrame(width, height, extent); }
    HRESULT SetBlock(IPnt* topLeft, LONG width, LONG height) override { return m_frame.SetBlock(topLeft, width, height); }

private:
    // A raster read on the frames of the blocks: a clone of the source, reframed when the frame
    // changes, with its block kept for blocks of the same size.
    struct FramedReader {
        ComPtr<IRaster> source;
        ComPtr<IRaster> framed;
        ComPtr<IPixelBlock> block;
        std::array<double, 4> extent{};
        LONG width = 0, height = 0, blockWidth = 0, blockHeight = 0;
        // The values of the first band as floats and its mask, for the block the frame places.
        HRESULT Read(const PixelFilterFrame& frame, std::vector<float>* values, const BYTE** mask);
    };

    PixelFilterFrame m_frame;

    toviPansharpeningType m_type = toviPansharpeningWeightedBrovey;
    std::array<double, 4> m_weights{0.166, 0.167, 0.167, 0.5};
    double m_maximumCellSize = 0.0;
    FramedReader m_pan;
    FramedReader m_infrared;
    // Kept from block to block, so that a block neither allocates nor clears its scratch.
    std::vector<float> m_panValues;
    std::vector<float> m_infraredValues;
    std::vector<BYTE> m_valid;
    std::vector<float> m_scratch;
};
