// The spectral conversion function: every output band a weighted sum of all input bands at the
// same pixel, through a square conversion matrix (weight of input band j in output band b at
// element b * N + j), so the output has the input's N bands and pixel type. On request an output
// of at most three bands presents itself as pseudo-colour red, green and blue.
//
// A pixel is converted where it is valid in every band; elsewhere every band keeps its input
// value. The output's band 0 mask is the AND of all band masks, the other bands keep their own.
// Integer outputs are floor(sum + 0.5) held to the type's range (a wrapped value would be a
// plainly wrong colour), floating outputs the sum itself. A block of fewer bands than the output
// is served too: the whole pixel is converted and the bands the block stands for are copied out.
// Left untouched, such a block (what a raster of some of the bands asks for) would come back as
// read with none of its pixels written.
//
// The matrix object is held, not copied, and read anew for every block: a change made to it
// reaches the next Read. A matrix that no longer holds N x N weights makes Read fail (E_FAIL).
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "interfaces/sensor.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

#include <vector>

class SpectralConversionFunction final
    : public PixelFunction<SpectralConversionFunction,
                           Answers<IRasterFunction, IRasterKeyProperties, IPersistStream, IDocumentVersionSupport,
                                   IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit SpectralConversionFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SpectralConversionFunction)

    // E_INVALIDARG for arguments without ISpectralConversionFunctionArguments, without a raster
    // or matrix, or with a matrix of other than N x N elements (the function then reads nothing
    // until a Bind succeeds); the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG for a NULL position or block; S_FALSE, the block untouched, for a block whose
    // bands the requested raster does not map onto the output's; the input read's failure.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Bands 0 to 2 of a pseudo-colour output of at most three bands answer their colour's band
    // name and wavelengths, and no other property; the base answers the rest.
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

private:
    bool IsPseudoColorBand(LONG band) const;
    // The matrix's weights into m_weights: E_FAIL when it no longer holds N x N of them.
    HRESULT ReadWeights();
    // Converts the valid pixels of every plane of block in place.
    HRESULT Convert(IPixelBlock3* block, LONG width, LONG height);
    HRESULT ReadBandSubset(IPnt* topLeft, IRaster* raster, IPixelBlock3* output, const BlockShape& shape);

    ComPtr<IDoubleArray> m_matrix;
    LONG m_bandCount = 0;
    short m_pseudoColor = 0;
    // Kept from read to read, so that a read of up to eight bands allocates nothing.
    std::vector<double> m_weights;
    std::vector<PlaneView> m_planes;
};

class SpectralConversionFunctionArguments;
using SpectralConversionFunctionArgumentsBase =
    TableArgumentsClass<SpectralConversionFunctionArguments,
                        ArgumentsAnswersWithoutJSON<ISpectralConversionFunctionArguments2>,
                        ISpectralConversionFunctionArguments2>;

#define TOVI_SPECTRAL_CONVERSION_ARGUMENT_ROWS(X)                                               \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)      \
    X(c_conversionMatrix, Object, ConversionMatrix, IDoubleArray, .name = L"ConversionMatrix",  \
      .kind = ArgumentKind::Numbers)                                                            \
    /* VARIANT_TRUE for any non-zero value; the getter answers S_OK, 0 while none is stored. */ \
    X(c_isPseudoColorOutput, Flag, IsPseudoColorOutput, short, .name = L"IsPseudoColorOutput",  \
      .kind = ArgumentKind::Flag, .resolves = false)

class SpectralConversionFunctionArguments final : public SpectralConversionFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_SpectralConversionFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SPECTRAL_CONVERSION_ARGUMENT_ROWS)

    explicit SpectralConversionFunctionArguments(IUnknown* outer)
        : SpectralConversionFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(SpectralConversionFunctionArguments)
    TOVI_CLASS_PROGID(SpectralConversionFunctionArguments)
};
