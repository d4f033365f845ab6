// Inputs of the function helper tests: raster datasets written through the platform's raster
// workspace (in memory, or GeoTIFF files in a temporary folder) with known pixels, a platform
// raster seen through a stand-in (a transformation the platform raster cannot hold, a chosen
// dataset, no IRasterPrivate), and a function raster dataset of a few operations.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/DebugLines.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace helper_test {

template <class I>
ComPtr<I> Made(REFCLSID clsid)
{
    ComPtr<I> object;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>::value, object.PutVoid()));
    return object;
}

// A temporary folder, removed with everything in it.
class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovi-helper-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    ComPtr<IRasterWorkspace2> Workspace() const
    {
        auto factory = Made<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(S_OK, factory->OpenFromFile(BString(std::wstring(m_path.begin(), m_path.end()).c_str()), 0,
                                              workspace.Put()));
        return workspace.As<IRasterWorkspace2>();
    }

private:
    std::string m_path;
};

inline ComPtr<IPnt> Pair(double x, double y)
{
    auto pair = Made<IPnt>(CLSID_Pnt);
    pair->SetCoords(x, y);
    return pair;
}

inline LONG CodeOf(ISpatialReference* reference)
{
    LONG code = -1;
    if (reference)
        reference->get_FactoryCode(&code);
    return code;
}

// The value of band b at (x, y) in the datasets of these tests.
inline double PixelValue(int band, int x, int y) { return band * 100 + y * 10 + x; }

// A dataset of the workspace holding PixelValue, but NoData in its first cell when noData is given.
struct DatasetSpec {
    std::wstring name = L"memory";
    std::wstring format = L"MEM";
    LONG bands = 1;
    LONG width = 4;
    LONG height = 4;
    rstPixelType type = PT_UCHAR;
    double originX = 0.0;  // lower-left corner
    double originY = 0.0;
    double cell = 1.0;
    LONG code = 0;  // no spatial reference
    std::optional<double> noData;
};

inline ComPtr<IRasterDataset> WriteDataset(IRasterWorkspace2* workspace, const DatasetSpec& layout)
{
    auto origin = Made<IPoint>(CLSID_Point);
    origin->PutCoords(layout.originX, layout.originY);
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, workspace->CreateRasterDataset(BString(layout.name.c_str()), BString(layout.format.c_str()),
                                                   origin.Get(), layout.width, layout.height, layout.cell, layout.cell,
                                                   layout.bands, layout.type,
                                                   layout.code ? SpatialReferenceOf(layout.code).Get() : nullptr,
                                                   VARIANT_TRUE, dataset.Put()));
    if (!dataset)
        return dataset;
    auto block = MakeBlock(layout.bands, layout.width, layout.height, layout.type);
    auto bands = dataset.As<IRasterBandCollection>();
    for (LONG b = 0; b < layout.bands; ++b) {
        std::vector<double> values;
        for (int y = 0; y < layout.height; ++y)
            for (int x = 0; x < layout.width; ++x)
                values.push_back(layout.noData && x == 0 && y == 0 ? *layout.noData : PixelValue(b, x, y));
        Fill(block.Get(), b, values);
        if (layout.noData) {
            ComPtr<IRasterBand> band;
            bands->Item(b, band.Put());
            VARIANT noData;
            noData.vt = VT_R8;
            noData.dblVal = *layout.noData;
            EXPECT_EQ(S_OK, band.As<IRasterProps>()->put_NoDataValue(noData));
        }
    }
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(Pair(0, 0).Get(), block.Get()));
    return dataset;
}

// An in-memory dataset of cells of 1 map unit from (0, 0).
inline ComPtr<IRasterDataset> MemoryDataset(LONG bands, LONG width, LONG height, rstPixelType type, LONG code = 0)
{
    Folder folder;
    DatasetSpec layout;
    layout.bands = bands;
    layout.width = width;
    layout.height = height;
    layout.type = type;
    layout.code = code;
    return WriteDataset(folder.Workspace().Get(), layout);
}

inline ComPtr<IRaster> FullRaster(IRasterDataset* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return raster;
}

// Puts the frame of raster: extent (xmin, ymin, xmax, ymax), width and height.
inline void PutFrame(IRaster* raster, double xMin, double yMin, double xMax, double yMax, LONG width, LONG height)
{
    auto props = QueryTo<IRasterProps>(raster);
    auto extent = Made<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(xMin, yMin, xMax, yMax);
    EXPECT_EQ(S_OK, props->put_Extent(extent.Get()));
    EXPECT_EQ(S_OK, props->put_Width(width));
    EXPECT_EQ(S_OK, props->put_Height(height));
}

// A platform raster seen through a stand-in that holds its own transformation (the platform
// raster takes identities only), answers a chosen dataset (or none, or datasetFailure) as the
// raster's own, and may hide IRasterPrivate (or one other interface, whose query then answers
// hiddenAnswer), or answer no extent, no cell size, a cell size of its own or no width and height,
// or keep a spatial reference of its own (IRasterProps; IGeoDataset stays the inner raster's
// unless ownGeoDataset has it answer the stand-in's spatial reference and extent too), as a raster
// of another maker can; onRead lets a test look at the raster each read reaches. Everything else
// is the inner raster's.
class WrappedRaster final
    : public PlatformObject<WrappedRaster, IRaster2, IRasterPrivate, IRasterProps, IGeoDataset, IClone> {
public:
    ComPtr<IRaster> inner;
    ComPtr<IGeodataXform> xform;
    ComPtr<IRasterDataset> dataset;
    HRESULT datasetFailure = S_OK;
    bool hidePrivate = false;
    const IID* hidden = nullptr;
    HRESULT hiddenAnswer = E_NOINTERFACE;
    bool noExtent = false;
    bool noCellSize = false;
    bool noSize = false;
    std::optional<std::pair<double, double>> ownCellSize;
    std::optional<ComPtr<ISpatialReference>> ownReference;
    bool ownGeoDataset = false;
    // Called with the inner raster before each read, in the wrapper and in its clones.
    std::function<void(IRaster*)> onRead;
    // Called with each copy the wrapper or one of its clones makes, once the copy is complete.
    std::function<void(WrappedRaster&)> onClone;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IRasterPrivate && hidePrivate) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        if (hidden && iid == *hidden) {
            *out = nullptr;
            return hiddenAnswer;
        }
        if (iid == IID_IGeoDataset && !ownGeoDataset)
            return inner->QueryInterface(iid, out);
        HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? inner->QueryInterface(iid, out) : hr;
    }

    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override { return inner->CreatePixelBlock(size, block); }
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override
    {
        if (onRead)
            onRead(inner.Get());
        return inner->Read(topLeft, block);
    }
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override { return inner->get_ResampleMethod(method); }
    HRESULT put_ResampleMethod(rstResamplingTypes method) override { return inner->put_ResampleMethod(method); }
    HRESULT get_RasterDataset(IRasterDataset** out) override
    {
        if (FAILED(datasetFailure)) {
            *out = nullptr;
            return datasetFailure;
        }
        dataset.CopyTo(out);
        return dataset ? S_OK : S_FALSE;
    }
    HRESULT get_GeodataXform(IGeodataXform** out) override
    {
        xform.CopyTo(out);
        return xform ? S_OK : S_FALSE;
    }
    HRESULT putref_GeodataXform(IGeodataXform* value) override
    {
        xform = ComPtr<IGeodataXform>(value);
        return S_OK;
    }
    HRESULT get_Colormap(IRasterColormap** colormap) override { return Inner2()->get_Colormap(colormap); }
    HRESULT get_AttributeTable(ITable** table) override { return Inner2()->get_AttributeTable(table); }

    HRESULT get_Width(LONG* width) override { return noSize ? SizeOfNone(width) : Props()->get_Width(width); }
    HRESULT put_Width(LONG width) override { return Props()->put_Width(width); }
    HRESULT get_Height(LONG* height) override { return noSize ? SizeOfNone(height) : Props()->get_Height(height); }
    HRESULT put_Height(LONG height) override { return Props()->put_Height(height); }
    HRESULT get_PixelType(rstPixelType* type) override { return Props()->get_PixelType(type); }
    HRESULT put_PixelType(rstPixelType type) override { return Props()->put_PixelType(type); }
    HRESULT get_MapModel(LONG* model) override { return Props()->get_MapModel(model); }
    HRESULT put_MapModel(LONG model) override { return Props()->put_MapModel(model); }
    HRESULT get_NoDataValue(VARIANT* value) override { return Props()->get_NoDataValue(value); }
    HRESULT put_NoDataValue(VARIANT value) override { return Props()->put_NoDataValue(value); }
    HRESULT get_IsInteger(VARIANT_BOOL* isInteger) override { return Props()->get_IsInteger(isInteger); }
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        if (!ownReference)
            return Props()->get_SpatialReference(reference);
        ownReference->CopyTo(reference);
        return S_OK;
    }
    HRESULT put_SpatialReference(ISpatialReference* reference) override
    {
        if (!ownReference)
            return Props()->put_SpatialReference(reference);
        *ownReference = ComPtr<ISpatialReference>(reference);
        return S_OK;
    }
    HRESULT put_Extent(IEnvelope* extent) override { return Props()->put_Extent(extent); }
    HRESULT get_Extent(IEnvelope** extent) override
    {
        *extent = nullptr;
        return noExtent ? S_OK : Props()->get_Extent(extent);
    }
    HRESULT MeanCellSize(IPnt** cellSize) override
    {
        *cellSize = nullptr;
        if (noCellSize)
            return S_OK;
        if (!ownCellSize)
            return Props()->MeanCellSize(cellSize);
        auto point = Made<IPnt>(CLSID_Pnt);
        point->SetCoords(ownCellSize->first, ownCellSize->second);
        *cellSize = point.Detach();
        return S_OK;
    }

    HRESULT put_FrameFromBands(LONG keep) override { return Private()->put_FrameFromBands(keep); }
    HRESULT RemoveGeodataXform() override
    {
        xform = nullptr;
        return Private()->RemoveGeodataXform();
    }
    HRESULT get_FrameFromBands(LONG* keep) override { return Private()->get_FrameFromBands(keep); }
    HRESULT put_NativeResampling(LONG nearest) override { return Private()->put_NativeResampling(nearest); }
    HRESULT get_NativeResampling(LONG* nearest) override { return Private()->get_NativeResampling(nearest); }
    HRESULT get_NativePixelType(rstPixelType* type) override { return Private()->get_NativePixelType(type); }
    HRESULT ResetNoData(LONG which) override { return Private()->ResetNoData(which); }
    HRESULT UpdateFrame(LONG first, LONG count) override { return Private()->UpdateFrame(first, count); }

    HRESULT Clone(IClone** copy) override
    {
        ComPtr<IClone> innerCopy;
        HRESULT hr = inner.As<IClone>()->Clone(innerCopy.Put());
        if (FAILED(hr))
            return hr;
        auto made = ComPtr<WrappedRaster>::Adopt(new WrappedRaster());
        made->inner = innerCopy.As<IRaster>();
        made->xform = xform;
        made->dataset = dataset;
        made->datasetFailure = datasetFailure;
        made->hidePrivate = hidePrivate;
        made->hidden = hidden;
        made->hiddenAnswer = hiddenAnswer;
        made->noExtent = noExtent;
        made->noCellSize = noCellSize;
        made->ownCellSize = ownCellSize;
        made->ownReference = ownReference;
        made->ownGeoDataset = ownGeoDataset;
        made->onRead = onRead;
        made->onClone = onClone;
        if (onClone)
            onClone(*made);
        *copy = made.Detach();
        return S_OK;
    }
    HRESULT Assign(IClone*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsIdentical(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    ComPtr<IRaster2> Inner2() const { return inner.As<IRaster2>(); }
    ComPtr<IRasterPrivate> Private() const { return inner.As<IRasterPrivate>(); }
    ComPtr<IRasterProps> Props() const { return inner.As<IRasterProps>(); }
    static HRESULT SizeOfNone(LONG* size)
    {
        *size = 0;
        return S_OK;
    }
};

inline ComPtr<WrappedRaster> Wrap(IRaster* inner)
{
    auto wrapped = ComPtr<WrappedRaster>::Adopt(new WrappedRaster());
    wrapped->inner = ComPtr<IRaster>(inner);
    return wrapped;
}

// The ways a wrapped raster can be short of what its grid is read from, each with the debug line
// a reader that needs the grid writes before it answers E_POINTER.
struct GridShortfall {
    const char* says;
    void (*spoil)(WrappedRaster&);
    std::wstring line;
};

inline std::vector<GridShortfall> GridShortfalls()
{
    return {
        {"no raster properties", [](WrappedRaster& r) { r.hidden = &IID_IRasterProps; },
         QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)},
        {"no extent", [](WrappedRaster& r) { r.noExtent = true; }, QueryFailedLine(IID_IEnvelope, E_POINTER)},
        {"no mean cell size", [](WrappedRaster& r) { r.noCellSize = true; }, QueryFailedLine(IID_IPnt, E_POINTER)},
    };
}

// A function raster dataset as the helper sees it: format "AFR", a full raster over a platform
// raster whose dataset it is, the raster info of its function and, when given, the origin of a
// cache dataset.
class FakeFunctionDataset final
    : public PlatformObject<FakeFunctionDataset, IRasterDataset2, IFunctionRasterDataset, ICacheRasterDataset2> {
public:
    ComPtr<IRaster> source;
    ComPtr<IRasterInfo> info;
    ComPtr<IPoint> cacheOrigin;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_ICacheRasterDataset2 && !cacheOrigin) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return PlatformObject::QueryInterface(iid, out);
    }

    HRESULT get_Format(BSTR* format) override
    {
        *format = SysAllocString(L"AFR");
        return S_OK;
    }
    HRESULT get_SensorType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_CompressionType(BSTR*) override { return E_NOTIMPL; }
    HRESULT CreateDefaultRaster(IRaster** raster) override { return CreateFullRaster(raster); }
    HRESULT CanCopy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT OpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT PrecalculateStats(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_CompleteName(BSTR*) override { return E_NOTIMPL; }
    HRESULT BasicOpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT CreateFullRaster(IRaster** raster) override
    {
        ComPtr<IClone> copy;
        source.As<IClone>()->Clone(copy.Put());
        auto wrapped = Wrap(copy.As<IRaster>().Get());
        wrapped->dataset = ComPtr<IRasterDataset>(this);
        *raster = wrapped.Detach();
        return S_OK;
    }

    HRESULT Init(IRasterFunction*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_Function(IRasterFunction** function) override
    {
        *function = nullptr;
        return S_OK;
    }
    HRESULT get_Arguments(IUnknown** arguments) override
    {
        *arguments = nullptr;
        return S_OK;
    }
    HRESULT get_RasterInfo(IRasterInfo** out) override
    {
        info.CopyTo(out);
        return S_OK;
    }

    HRESULT get_Origin(IPoint** origin) override
    {
        cacheOrigin.CopyTo(origin);
        return S_OK;
    }
};

}  // namespace helper_test
