// How datasets and their names present themselves to catalogs: metadata editing, native types,
// data elements and the dataset a dataset belongs to; and the raw pixels of bands.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/com.h"
#include "platform/win/oleauto.h"

TOVI_DECLARE_IID(IMetadataEdit, "BD9859CA-F27F-49DB-836A-BFE19E5EA2C9")
TOVI_DECLARE_IID(INativeType, "8FD19A52-19EB-47C9-B9CD-37B1706798FB")
TOVI_DECLARE_IID(INativeTypeInfo, "4FFD996D-1317-45D5-872A-7E03D8D103A3")
TOVI_DECLARE_IID(IWorkspaceNativeTypeInfoImpl, "EA0DAF14-1A61-40C7-97FC-B7346E87F422")
TOVI_DECLARE_IID(IDataElement, "437E3B2C-0989-4188-B0D5-5BF7FB8F09F1")
TOVI_DECLARE_IID(IDEDataset, "F93A478A-5EC8-4397-815B-1939C97DABC7")
TOVI_DECLARE_IID(IDEGeoDataset, "A4DC9A39-CB1B-410C-BFDB-0437BF55013A")
TOVI_DECLARE_IID(IDERasterDataset, "BDF659BD-C7D1-4534-BF4D-E860499DA2B0")
TOVI_DECLARE_IID(IDatasetComponent, "EB58ECC9-AA6E-426C-A271-2E698F6CA599")
TOVI_DECLARE_IID(IRawPixels, "1C1B5B4B-1697-4C84-9A61-D42CF13A1BDD")
TOVI_DECLARE_IID(IRGB32PixelConverter, "8C9BC447-D1BE-42BC-987E-FFDAB2B67383")
// The description of a raster dataset (IDataElement, IDEDataset, IDEGeoDataset, IDERasterDataset).
TOVI_DECLARE_CLSID(DERasterDataset, "430766B8-AFA6-44A9-96A4-3B913A9C690E")

// ---- metadata editing and native types ---------------------------------------------------------

// Whether put_Metadata of the same object takes a document.
struct IMetadataEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_CanEditMetadata(VARIANT_BOOL* canEdit) = 0;
};

// The type a workspace gives one of its datasets natively; its contents are the workspace's.
struct INativeType : IUnknown {
    using InterfaceBase = IUnknown;
};

// The native type of a dataset or name: NULL and S_FALSE when its workspace tells none.
struct INativeTypeInfo : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_NativeType(INativeType** type) = 0;
};

// The native types a workspace gives its datasets, by dataset type and name.
struct IWorkspaceNativeTypeInfoImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetNativeType(toviDatasetType type, BSTR name, INativeType** nativeType) = 0;
};

// ---- data elements: the plain descriptions of datasets that catalogs list ----------------------

// What every data element holds: the name, the catalog path, and whether the description is
// complete (every property filled) and its children listed; both flags start false.
struct IDataElement : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_CatalogPath(BSTR* path) = 0;
    virtual HRESULT put_CatalogPath(BSTR path) = 0;
    virtual HRESULT get_FullyDescribed(VARIANT_BOOL* described) = 0;
    virtual HRESULT put_FullyDescribed(VARIANT_BOOL described) = 0;
    virtual HRESULT get_ChildrenListed(VARIANT_BOOL* listed) = 0;
    virtual HRESULT put_ChildrenListed(VARIANT_BOOL listed) = 0;
};

// The description of a dataset; its type.
struct IDEDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_DatasetType(toviDatasetType* type) = 0;
};

// The spatial reference and extent of a geographic dataset's description (NULL while unset; the
// extent is held as a copy).
struct IDEGeoDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_SpatialReference(ISpatialReference** spatialReference) = 0;
    virtual HRESULT putref_SpatialReference(ISpatialReference* spatialReference) = 0;
    virtual HRESULT get_Extent(IEnvelope** extent) = 0;
    virtual HRESULT put_Extent(IEnvelope* extent) = 0;
};

// The band count and format of a raster dataset's description.
struct IDERasterDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_BandCount(LONG* count) = 0;
    virtual HRESULT put_BandCount(LONG count) = 0;
    virtual HRESULT get_Format(BSTR* format) = 0;
    virtual HRESULT put_Format(BSTR format) = 0;
};

// A dataset as a part of its catalog: its description, and the dataset that holds it (its
// workspace, as IDataset; NULL when it has none).
struct IDatasetComponent : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_DataElement(IDEDataset** element) = 0;
    virtual HRESULT get_Parent(IDataset** parent) = 0;
};

// ---- band pixels and pixel conversion ----------------------------------------------------------

// The pixels of one band read and written by block, and a cache object a reader may hold for a
// series of reads.
struct IRawPixels : IUnknown {
    using InterfaceBase = IUnknown;
    // Fills block (one plane) with the band's pixels from topLeft (in pixels).
    virtual HRESULT Read(IPnt* topLeft, IPixelBlock* block) = 0;
    virtual HRESULT Write(IPnt* topLeft, IPixelBlock* block) = 0;
    // A cache object for the caller to hold while it reads, and to hand back (reserved: not used).
    virtual HRESULT AcquireCache(IUnknown** cache) = 0;
    virtual HRESULT ReturnCache(IUnknown* cache, LONG* reserved) = 0;
};

// A converter into packed 32-bit colour pixels: blending neighbouring pixels would mix their
// colours, so the rasters it serves are read by the nearest pixel.
struct IRGB32PixelConverter : IPixelConverter {
    using InterfaceBase = IPixelConverter;
};
