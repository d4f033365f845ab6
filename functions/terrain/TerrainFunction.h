// The function-class kit of the terrain functions: binding the elevation input (DEM) and reading
// the grown block a block's 3 x 3 neighbourhoods need (TerrainNeighbourhood.h).
#pragma once

#include "functions/terrain/TerrainNeighbourhood.h"
#include "interfaces/dataset.h"
#include "interfaces/terrain.h"
#include "model/FunctionKit.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"

#include <algorithm>

namespace terrain {

// The key properties of the DEM's bands that the terrain outputs do not take over.
inline constexpr const wchar_t* c_bandKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag,
};

}  // namespace terrain

// The stream form of every terrain function: the base data, then int16 version 1.
template <class Derived, class AnsweredList>
class TerrainFunction : public FunctionClass<Derived, AnsweredList> {
public:
    using FunctionClass<Derived, AnsweredList>::FunctionClass;

    // Once the helper has been asked to bind a new DEM it may hold it, whatever it answered: a
    // Bind refused from then on leaves the function unbound, or its Reads would compute the
    // refused DEM with the settings bound before and answer S_OK.
    void BindStarts() { m_demRebound = false; }
    FailedBind FailedBindPolicy() const { return m_demRebound ? FailedBind::Unbinds : FailedBind::KeepsBinding; }

protected:
    // How the helper reads the DEM: in the grid of the raster being read (extent, size and
    // spatial reference).
    static constexpr LONG c_referenceGrid = 4;
    static constexpr auto c_resampleBilinear = static_cast<rstResamplingTypes>(1);
    static constexpr auto c_resampleEdgePreserving = static_cast<rstResamplingTypes>(4);

    // The raster dem opens to (BasicFunction::Open); E_INVALIDARG when it gives none.
    static HRESULT OpenDem(IUnknown* dem, ComPtr<IRaster>* raster)
    {
        BasicFunction::Open(dem, raster->Put());
        return *raster ? S_OK : E_INVALIDARG;
    }

    // Opens dem (E_INVALIDARG when it opens as no raster) and binds it as BindElevationRaster does.
    HRESULT BindElevation(IUnknown* dem, rstResamplingTypes method, ComPtr<IRasterInfo>* info)
    {
        ComPtr<IRaster> raster;
        const HRESULT hr = OpenDem(dem, &raster);
        return FAILED(hr) ? hr : BindElevationRaster(raster.Get(), method, info);
    }

    // Binds the helper to the opened DEM raster read with method (takes the DEM) and refuses a DEM
    // that CheckElevation refuses; *info is the output description to edit.
    HRESULT BindElevationRaster(IRaster* raster, rstResamplingTypes method, ComPtr<IRasterInfo>* info)
    {
        const HRESULT hr = TakeElevationRaster(raster, method, info);
        return FAILED(hr) ? hr : CheckElevation();
    }

    // Binds the helper to the opened DEM raster read with method and takes, from the helper's
    // description (*info, the output description to edit), the band count, pixel type, cell size
    // and spatial reference; the helper's failure (E_PENDING without one), with nothing taken. A
    // function that computes only DEMs of bands bands (0: any) refuses another count with
    // E_INVALIDARG once it has taken the count, before the rest.
    HRESULT TakeElevationRaster(IRaster* raster, rstResamplingTypes method, ComPtr<IRasterInfo>* info,
                                LONG bands = 0)
    {
        if (!this->m_helper)
            return E_PENDING;
        this->m_helper->put_ReferenceProperties(c_referenceGrid);
        raster->put_ResampleMethod(method);
        m_demRebound = true;
        HRESULT hr = this->m_helper->Bind(raster);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(this->m_helper->get_RasterInfo(info->Put()));
        ThrowIfFailed((*info)->get_BandCount(&m_bandCount));
        if (bands > 0 && m_bandCount != bands)
            return E_INVALIDARG;
        ThrowIfFailed((*info)->get_PixelType(&m_inputType));
        // A description without a cell size leaves none: the cell size of a DEM bound before
        // would give this one's gradients over another grid (CheckElevation refuses it).
        m_demCellX = m_demCellY = 0.0;
        ComPtr<IPnt> cell;
        if (SUCCEEDED((*info)->get_CellSize(cell.Put())) && cell)
            cell->QueryCoords(&m_demCellX, &m_demCellY);
        // The description's spatial reference. A plain raster's description carries one only
        // through a transformation; without one the DEM's own (IGeoDataset) serves, as a
        // geographic DEM taken as projected would have its degrees measured as metres. A DEM
        // without any (only a raster of another maker: the platform's answer an unknown system)
        // binds, its units taken as projected ones.
        (*info)->get_SpatialReference(m_demReference.Put());
        if (!m_demReference)
            if (ComPtr<IGeoDataset> geo = QueryTo<IGeoDataset>(raster))
                geo->get_SpatialReference(m_demReference.Put());
        return S_OK;
    }

    // E_INVALIDARG for a DEM taken without bands or with a cell size that is not positive, which
    // leaves the function unbound (FailedBindPolicy). Refused for every terrain function: a DEM
    // without a band has no band 0 to compute, and one without a positive cell size has no
    // gradients (the reads that take the DEM's own cell size would divide by zero, or by NaN, and
    // hand out infinite or NaN terrain as valid).
    HRESULT CheckElevation() const
    {
        return m_bandCount < 1 || !(m_demCellX > 0) || !(m_demCellY > 0) ? E_INVALIDARG : S_OK;
    }

    // BindElevation for arguments A that carry the scaling settings too (slope, hillshade): the
    // DEM read with the edge-preserving method when RemoveEdgeEffect is set. The DEM is opened
    // first: E_INVALIDARG when it opens as no raster, then E_POINTER for arguments without
    // ISlopeScalingArguments, then the helper's failure. Once the helper holds the DEM,
    // readOwn() reads the function's own settings and the scaling settings go into *scaling
    // (the function's members; a later refusal leaves the function unbound); then E_POINTER for
    // a DEM raster
    // without IGeoDataset, or (reference Required) one whose IGeoDataset answers no spatial
    // reference, then CheckElevation's refusal. The DEM's spatial reference is the one its
    // IGeoDataset answers, not the description's.
    enum class DemReference { Required, Optional };
    template <class A, class ReadOwn>
    HRESULT BindScaledElevation(A* arguments, ComPtr<IRasterInfo>* info, terrain::ScalingParameters* scaling,
                                DemReference reference, ReadOwn&& readOwn)
    {
        ComPtr<IUnknown> dem;
        arguments->get_DEM(dem.Put());
        ComPtr<IRaster> raster;
        if (FAILED(OpenDem(dem.Get(), &raster)))
            return E_INVALIDARG;
        ComPtr<ISlopeScalingArguments> settings;
        if (FAILED(RequireInterface(arguments, &settings)))
            return E_POINTER;
        short removeEdgeEffect = 0;
        settings->get_RemoveEdgeEffect(&removeEdgeEffect);
        HRESULT hr = TakeElevationRaster(
            raster.Get(), removeEdgeEffect ? c_resampleEdgePreserving : c_resampleBilinear, info);
        if (FAILED(hr))
            return hr;
        readOwn();
        toviSlopeType type = toviSlopeDegree;
        arguments->get_ZFactor(&scaling->zFactor);
        settings->get_PixelSizeFactor(&scaling->pixelSizeFactor);
        settings->get_PixelSizePower(&scaling->pixelSizePower);
        settings->get_ScalingType(&type);
        scaling->scalingType = type;
        // Slope and hillshade take the DEM's units from the raster's own spatial reference, which
        // only IGeoDataset hands out. The platform's rasters always answer one (an unknown system
        // where the file has none); only a raster of another maker answers none.
        ComPtr<IGeoDataset> geo;
        if (FAILED(hr = RequireInterface(raster.Get(), &geo)))
            return hr;
        geo->get_SpatialReference(m_demReference.Put());
        if (!m_demReference && reference == DemReference::Required)
            return E_POINTER;
        return CheckElevation();
    }

    // The cell size the gradients of a Read take.
    enum class GradientCells {
        // That of the raster being read, in the DEM's units: the grown block lies on its grid. A
        // Read without that raster fails with E_POINTER.
        OfRaster,
        // The DEM's own, taken at Bind, with no geographic rule (the z-factor holds it).
        OfDem,
        // That of the raster being read; without one the DEM is read on its own grid, and its own
        // cell size serves.
        OfRasterElseDem,
    };

    // ReadGrown with the Horn gradients of every band computed: factors from scaling over the
    // cell size cells names and a geographic DEM; each cell's value is
    // makeMeasure(tag, frame)(gx, gy), tag the output plane's pixel type (frame is the raster's
    // when the cell size is). E_INVALIDARG, with nothing written, where the DEM's own cell size
    // serves and is not positive.
    template <class MakeMeasure>
    HRESULT ReadGradients(IPnt* topLeft, IRaster* raster, IPixelBlock* block, LONG computed, bool served,
                          const terrain::ScalingParameters& scaling, GradientCells cells, MakeMeasure&& makeMeasure)
    {
        terrain::BlockFrame frame;
        terrain::GradientFactors factors;
        return ReadGrown(topLeft, raster, block, computed, served,
                         [&](LONG band, const void* values, const BitMask& mask, const PlaneView& out, BitMask& outMask) {
                             if (band == 0) {
                                 const bool ofRaster = cells == GradientCells::OfRaster ||
                                                       (raster && cells == GradientCells::OfRasterElseDem);
                                 if (!ofRaster) {
                                     // A Bind refused for its DEM's cell size still takes it: over a
                                     // cell size that is not positive the gradients would be
                                     // infinite or NaN, handed out as valid terrain.
                                     if (!(m_demCellX > 0) || !(m_demCellY > 0))
                                         return E_INVALIDARG;
                                     factors = terrain::ScaledFactors(
                                         scaling, m_demCellX, m_demCellY,
                                         cells == GradientCells::OfRasterElseDem ? m_demReference.Get() : nullptr);
                                 } else {
                                     const HRESULT hr = terrain::FrameOf(raster, topLeft, m_demReference.Get(), &frame);
                                     if (FAILED(hr))
                                         return hr;
                                     factors =
                                         terrain::ScaledFactors(scaling, frame.cellX, frame.cellY, m_demReference.Get());
                                 }
                             }
                             return terrain::VisitTerrainOutputType(out.type, [&](auto tag) {
                                 auto measure = makeMeasure(tag, frame);
                                 terrain::MeasureRows<decltype(tag), decltype(measure)> rows(out.pixels, measure);
                                 return terrain::SweepPlane(m_inputType, values, mask, m_grown.Width(), m_grown.Height(),
                                                            factors, outMask, rows);
                             });
                         });
    }

    // Fills bands [0, computed) of block (computed 0: every band) from the grown block:
    // kernel(band, values, input mask, output plane, output mask) per band; the other bands
    // come back invalid. E_INVALIDARG for a
    // NULL corner or block; S_FALSE, with nothing written, for a block whose band count is not
    // the DEM's; the read's failure, or its S_FALSE (nothing to read: a raster without cells) with
    // nothing written; then E_NOTIMPL for an input or output pixel type without kernels (served:
    // check through VisitElevationType and VisitTerrainOutputType, or outputServed).
    template <class Kernel>
    HRESULT ReadGrown(IPnt* topLeft, IRaster* raster, IPixelBlock* block, LONG computed, bool outputServed,
                      Kernel&& kernel)
    {
        return this->GuardedRead(topLeft, raster, block, this->m_valid != 0, {}, [&]() -> HRESULT {
            ComPtr<IPixelBlock3> output;
            BlockShape shape;
            if (this->OutputBlock(block, m_bandCount, &output, &shape) != S_OK)
                return S_FALSE;
            // The input is read before its type is looked at: a failing read is answered first. An
            // empty read (S_FALSE) fills no cells, and computing from them would report as read
            // pixels no raster holds.
            HRESULT hr = m_grown.Read(this->m_helper.Get(), topLeft, raster, m_bandCount, m_inputType, shape.width,
                                      shape.height);
            if (hr != S_OK)
                return hr;
            if (!outputServed || terrain::VisitElevationType(m_inputType, [](auto) { return S_OK; }) != S_OK)
                return E_NOTIMPL;
            const LONG bands = computed > 0 ? computed : m_bandCount;
            for (LONG b = 0; b < bands; ++b) {
                const void* values = nullptr;
                BitMask inMask;
                PlaneView out;
                ThrowIfFailed(m_grown.Plane(b, &values, &inMask));
                ThrowIfFailed(GetPlaneView(output.Get(), b, &out));
                BitMask outMask;
                outMask.bits = out.mask;
                outMask.width = out.width;
                outMask.height = out.height;
                hr = kernel(b, values, static_cast<const BitMask&>(inMask), out, outMask);
                outMask.bits = nullptr;
                inMask.bits = nullptr;
                if (FAILED(hr))
                    return hr;
            }
            return MarkUncomputed(output.Get(), bands, m_bandCount);
        });
    }

    // Bands [first, count) of output, which no kernel writes, marked invalid: their pixels are
    // whatever the caller's block held, and a valid mask would pass them off as terrain.
    static HRESULT MarkUncomputed(IPixelBlock3* output, LONG first, LONG count)
    {
        for (LONG b = first; b < count; ++b) {
            BYTE* mask = nullptr;
            size_t pixels = 0;
            const HRESULT hr = GetPlaneMask(output, b, &mask, &pixels);
            if (FAILED(hr))
                return hr;
            std::fill_n(mask, (pixels + 7) / 8, BYTE{0});
        }
        return S_OK;
    }

    // The output pixel type of band 0 of block (PT_UNKNOWN when it has none).
    static rstPixelType OutputType(IPixelBlock* block)
    {
        rstPixelType type = PT_UNKNOWN;
        if (block)
            block->get_PixelType(0, &type);
        return type;
    }

    static bool ServedOutput(rstPixelType type)
    {
        return terrain::VisitTerrainOutputType(type, [](auto) { return S_OK; }) == S_OK;
    }

    LONG m_bandCount = 0;
    rstPixelType m_inputType = PT_UNKNOWN;
    // The DEM's own cell size, taken at Bind.
    double m_demCellX = 0.0;
    double m_demCellY = 0.0;
    ComPtr<ISpatialReference> m_demReference;
    terrain::GrownBlock m_grown;

private:
    bool m_demRebound = false;
};
