// The levels of detail of a mosaic: per level a cell size and the value of the catalog's level
// field for it, kept in the order added (no sorting, duplicates allowed), and two resolutions in
// dots per inch, the levels' own and the display device's, which scale a requested cell size
// when both are set.
//
// Stream form (documents from version 4 on): int16 version 1, int32 level count n, n pairs of
// doubles (cell size, level), Dpi, DeviceDpi. The XML form carries the type alone: an object read
// from it has no levels and no resolutions.
#pragma once

#include "interfaces/function.h"
#include "interfaces/mosaic.h"
#include "interfaces/xml.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

#include <vector>

class MosaicLODInfos final : public ComClass<MosaicLODInfos, IMosaicLODInfos, IPersistStream,
                                             IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit MosaicLODInfos(IUnknown* outer) : ComClass(outer) {}
    TOVI_CLASS_IDENTITY(MosaicLODInfos)

    HRESULT get_NumLevels(LONG* count) override;
    HRESULT Add(double cellsize, double level) override;
    HRESULT Get(LONG index, double* cellsize, double* level) override;
    HRESULT Empty() override;
    HRESULT get_Dpi(double* dpi) override;
    HRESULT put_Dpi(double dpi) override;
    HRESULT get_DeviceDpi(double* dpi) override;
    HRESULT put_DeviceDpi(double dpi) override;
    HRESULT Snap(double cellsize, toviRasterResamplingHint hint, double* snappedCellsize, double* level) override;

    HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }
    HRESULT IsDirty() override { return S_OK; }
    // Appends each level to those held as it is read and takes the resolutions read, as they
    // are (unchecked). The first failed read ends the Load with its answer and keeps what was
    // read before it; a negative count reads no level.
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override;

    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

private:
    struct Level {
        double cellsize;
        double level;
    };
    std::vector<Level> m_levels;
    double m_dpi = 0.0;
    double m_deviceDpi = 0.0;
};
