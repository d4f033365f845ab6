// Inputs of the function helper tests: in-memory raster datasets with given pixels, a platform
// raster seen through a stand-in (a transformation the platform raster cannot hold, a chosen
// dataset, no IRasterPrivate), and a function raster dataset of a few operations.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformObject.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <functional>
#include <string>

inline ComPtr<ISpatialReference> SpatialReferenceOf(LONG code)
{
    ComPtr<ISpatialReferenceFactory2> factory;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ISpatialReferenceFactory2, factory.PutVoid()));
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(S_OK, factory->CreateSpatialReference(code, reference.Put()));
    return reference;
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

// An in-memory dataset of bands x width x height cells of 1 map unit from (0, 0), holding
// PixelValue, in spatial reference code (none for 0).
inline ComPtr<IRasterDataset> MemoryDataset(LONG bands, LONG width, LONG height, rstPixelType type, LONG code = 0)
{
    TempFolder folder;
    auto workspace = OpenWorkspace(folder.WidePath()).As<IRasterWorkspace2>();
    ComPtr<IPoint> origin;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IPoint, origin.PutVoid()));
    origin->PutCoords(0.0, 0.0);
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, workspace->CreateRasterDataset(BString(L"memory"), BString(L"MEM"), origin.Get(), width, height,
                                                   1.0, 1.0, bands, type,
                                                   code ? SpatialReferenceOf(code).Get() : nullptr, VARIANT_FALSE,
                                                   dataset.Put()));
    auto block = MakeBlock(bands, width, height, type);
    for (LONG b = 0; b < bands; ++b) {
        std::vector<double> values;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                values.push_back(PixelValue(b, x, y));
        Fill(block.Get(), b, values);
    }
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(MakePoint(0, 0).Get(), block.Get()));
    return dataset;
}

// A platform raster seen through a stand-in that holds its own transformation (the platform
// raster takes identities only), answers a chosen dataset (or none) as the raster's own, and may
// hide IRasterPrivate. Everything else is the inner raster's.
class WrappedRaster final : public PlatformObject<WrappedRaster, IRaster2, IRasterPrivate, IClone> {
public:
    ComPtr<IRaster> inner;
    ComPtr<IGeodataXform> xform;
    ComPtr<IRasterDataset> dataset;
    bool hidePrivate = false;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IRasterPrivate && hidePrivate) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? inner->QueryInterface(iid, out) : hr;
    }

    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override { return inner->CreatePixelBlock(size, block); }
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override { return inner->Read(topLeft, block); }
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override { return inner->get_ResampleMethod(method); }
    HRESULT put_ResampleMethod(rstResamplingTypes method) override { return inner->put_ResampleMethod(method); }
    HRESULT get_RasterDataset(IRasterDataset** out) override
    {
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
        made->hidePrivate = hidePrivate;
        *copy = made.Detach();
        return S_OK;
    }
    HRESULT Assign(IClone*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsIdentical(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    ComPtr<IRaster2> Inner2() const { return inner.As<IRaster2>(); }
    ComPtr<IRasterPrivate> Private() const { return inner.As<IRasterPrivate>(); }
};

inline ComPtr<WrappedRaster> Wrap(IRaster* inner)
{
    auto wrapped = ComPtr<WrappedRaster>::Adopt(new WrappedRaster());
    wrapped->inner = ComPtr<IRaster>(inner);
    return wrapped;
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
