// The SAI function: slope and aspect of an elevation raster (DEM) packed into one unsigned 32-bit
// pixel per cell, 0xFF000000 | aspect byte << 8 | slope byte, from the 3 x 3 Horn gradients of
// TerrainNeighbourhood.h over the DEM's own cell size. The slope byte is the slope angle scaled
// from 0 (flat) to 255 (vertical); the aspect byte the compass direction of steepest descent
// scaled from 0 (north) through 64 (east) to just below 256. Only band 0 is computed. A
// geographic DEM with a z-factor of exactly 1 counts its degrees as metres (111319.49 m each).
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone and have no XML form.
#pragma once

#include "functions/terrain/TerrainArguments.h"
#include "functions/terrain/TerrainFunction.h"
#include "runtime/ClassIds.h"

class SAIFunction final
    : public TerrainFunction<SAIFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                  IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit SAIFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SAIFunction)

    // E_INVALIDARG for arguments without ISAIFunctionArguments, a DEM that opens as no raster or
    // has a cell size that is not positive; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // Band 0 of block, every other band marked invalid; S_FALSE for a block whose band count is
    // not the DEM's; E_NOTIMPL for a DEM of a sub-byte, signed 8-bit or complex type, and for a
    // block that is not unsigned 32-bit.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    double m_zFactor = 1.0;
};

class SAIFunctionArguments;
using SAIFunctionArgumentsBase =
    TableArgumentsClass<SAIFunctionArguments,
                        Answers<IRasterFunctionArguments, ISAIFunctionArguments, IPersistStream,
                                IDocumentVersionSupport>,
                        ISAIFunctionArguments>;

#define TOVI_SAI_ARGUMENT_ROWS(X)                                               \
    /* The base's JSON reader: the other members are read without "DEM" too. */ \
    X(c_dem, Object, DEM, IUnknown, terrain::OptionalInJSON(terrain::c_dem))    \
    X(c_zFactor, Number, ZFactor, double, terrain::c_zFactor)

class SAIFunctionArguments final : public SAIFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_SAIFunction;
    // Resolve and Update are the base's.
    static constexpr bool c_resolvesFromRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_SAI_ARGUMENT_ROWS)

    explicit SAIFunctionArguments(IUnknown* outer) : SAIFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(SAIFunctionArguments)
};
