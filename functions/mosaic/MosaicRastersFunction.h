// The mosaic-rasters function: an explicit list of rasters mosaicked into one raster by way of a
// temporary catalog. Bind writes each input as one row of a new catalog in the scratch workspace
// (MosaicRastersCatalog) and reads through a mosaic function over it whose items are ordered by
// "OBJECTID", that is by list order, behind the cell-size field ("LowPS") the mosaic function
// sorts by first: inputs whose cell sizes agree within the mosaic's tolerance keep list order, so
// the first input wins under operator 1. The mosaic has the caller's operator, no visibility
// limit and as many items per read as there are inputs. The output is that mosaic's, in the first
// input's spatial reference (made precise, with a default xy resolution and tolerance where it
// has no xy precision of its own), with the first input's band statistics.
//
// A catalog lives as long as the binding that reads it: a rebind drops the catalog of the binding
// it replaces, a failed Bind drops the one it made, and the function drops its own when it goes,
// so nothing is left in the scratch workspace. Kept, every Bind (and a dataset rebinds on every
// update) would leave a catalog behind that nothing reads, and the scratch workspace would grow
// without end.
//
// Stream form (documents from version 4 on): the base data, then int16 version 1. The catalog and
// the mosaic are not persisted; Bind makes them anew.
#pragma once

#include "interfaces/mosaic.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

class MosaicRastersFunctionArguments;
using MosaicRastersFunctionArgumentsBase =
    TableArgumentsClass<MosaicRastersFunctionArguments,
                        Answers<IRasterFunctionArguments, IMosaicRastersFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IMosaicRastersFunctionArguments>;

#define TOVI_MOSAIC_RASTERS_ARGUMENT_ROWS(X)                                                         \
    X(c_rasters, Object, Rasters, IUnknown, .name = L"Rasters", .kind = ArgumentKind::Rasters) \
    X(c_mosaicType, NumberSetter, MosaicType, rstMosaicOperatorType, .name = L"MosaicType",          \
      .kind = ArgumentKind::Integer, .defaultValue = MT_FIRST, .defaultAnswersFalse = true)

// "Rasters" (VT_UNKNOWN, an IArray of inputs) and "MosaicType" (VT_I4, 1 while unset), both in
// the base's value list; the stream and XML forms are the base's. A getter of a value not stored
// answers S_FALSE.
class MosaicRastersFunctionArguments final : public MosaicRastersFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_MosaicRastersFunction;
    // Resolve and Update are the base's.
    static constexpr bool c_resolvesFromRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_MOSAIC_RASTERS_ARGUMENT_ROWS)

    explicit MosaicRastersFunctionArguments(IUnknown* outer)
        : MosaicRastersFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(MosaicRastersFunctionArguments)

    // A stored value that the setter would not have stored (no integer) answers E_INVALIDARG and
    // leaves *type unchanged.
    HRESULT get_MosaicType(rstMosaicOperatorType* type) override;
};

// Drops a catalog from the scratch workspace when it goes (the one of the binding before, or one
// a failed Bind was filling): kept, every Bind would leave a catalog behind that nothing reads
// again, and the scratch workspace would grow without end in a long-running process.
class TemporaryCatalog {
public:
    TemporaryCatalog() = default;
    explicit TemporaryCatalog(ComPtr<IRasterCatalog> catalog) : m_catalog(std::move(catalog)) {}
    TemporaryCatalog(TemporaryCatalog&& other) noexcept : m_catalog(std::move(other.m_catalog)) {}
    TemporaryCatalog& operator=(TemporaryCatalog&& other) noexcept;
    TemporaryCatalog(const TemporaryCatalog&) = delete;
    TemporaryCatalog& operator=(const TemporaryCatalog&) = delete;
    ~TemporaryCatalog() { Drop(); }

    IRasterCatalog* Get() const { return m_catalog.Get(); }

private:
    void Drop();

    ComPtr<IRasterCatalog> m_catalog;
};

class MosaicRastersFunction final
    : public FunctionClass<MosaicRastersFunction, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                          IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit MosaicRastersFunction(IUnknown* outer);
    ~MosaicRastersFunction() override;
    TOVI_CLASS_IDENTITY(MosaicRastersFunction)

    // E_INVALIDARG for arguments without IMosaicRastersFunctionArguments, for "Rasters" that is
    // no array or an empty one, for an input that opens neither as a raster dataset nor as a
    // raster, for a first input without bands and for one whose spatial reference cannot be
    // copied; E_FAIL when no catalog can be made; a row's load answer other than S_OK (S_FALSE
    // included) and the helper's bind failure as they come.
    // A failure before the helper is bound, or a row load answering S_FALSE, leaves the previous
    // binding.
    HRESULT BindOwn(IUnknown* arguments);

private:
    struct FirstInput;
    // BindOwn's steps; a success other than S_OK is a row load's answer, with nothing bound.
    HRESULT BindMosaic(IMosaicRastersFunctionArguments* arguments);
    HRESULT FillCatalog(IArray* inputs, LONG count, IRasterCatalog* catalog);
    HRESULT BindHelperToMosaic(IRasterCatalog* catalog, LONG count);
    HRESULT CopyStatistics(const FirstInput& first);

    rstMosaicOperatorType m_mosaicType = MT_FIRST;
    TemporaryCatalog m_catalog;
};
