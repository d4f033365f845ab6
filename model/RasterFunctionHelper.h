// The input binder of every raster function. Bind takes the function's raster input in whatever
// form the argument has (an array, a dataset name, a raster dataset, a function raster dataset or
// a clonable raster) and makes the helper's own raster over it, the raster info that describes it
// (the function's output description, which the function edits in place) and its levels of
// detail. Read reads blocks of an input in a requesting raster's grid with pixel-type conversion;
// CreateRaster makes band subsets.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

class RasterFunctionHelper final : public ComClass<RasterFunctionHelper, IRasterFunctionHelper2> {
public:
    explicit RasterFunctionHelper(IUnknown* outer) : ComClass(outer) {}

    // The class answers its CLSID (the object base's default would answer S_OK and write nothing).
    TOVI_CLASS_IDENTITY(RasterFunctionHelper)
    TOVI_CLASS_PROGID(RasterFunctionHelper)

    // IRasterFunctionHelper, IRasterFunctionHelper2
    HRESULT Bind(IUnknown* input) override;
    // The kept raster info; an unbound helper makes a default one and keeps it.
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    HRESULT Read(IPnt* topLeft, IRaster* raster, IRaster* requesting, IPixelBlock* block) override;
    HRESULT get_Resampling(VARIANT_BOOL* resampling) override;
    HRESULT put_Resampling(VARIANT_BOOL resampling) override;
    HRESULT get_ReferenceProperties(LONG* properties) override;
    HRESULT put_ReferenceProperties(LONG properties) override;
    HRESULT get_SupportBandSelection(VARIANT_BOOL* support) override;
    HRESULT put_SupportBandSelection(VARIANT_BOOL support) override;
    HRESULT CreateRaster(IRaster* raster, IRaster* reference, ILongArray** bandIndexes, IRaster** out) override;
    HRESULT get_Raster(IRaster** raster) override;
    HRESULT Clear() override;

    // The function raster dataset behind the bound raster: the dataset of the first band that
    // belongs to one. E_INVALIDARG when nothing is bound or a band cannot be had; S_OK with
    // *dataset untouched when no band belongs to one.
    HRESULT GetFunctionDataset(IFunctionRasterDataset** dataset);

    // ReferenceProperties bits: what Read imposes of the requesting raster on the input.
    static constexpr LONG c_referencePixelType = 1;
    static constexpr LONG c_referenceNoData = 2;
    static constexpr LONG c_referenceGrid = 4;
    static constexpr LONG c_referenceResampleMethod = 8;

private:
    HRESULT BindRaster(IUnknown* input);
    // Whether the input is resampled: the settings', else what the raster info found, else the
    // function raster dataset's; a cache dataset gives its origin.
    HRESULT ResolveResampling(IRasterDataset* given, IRasterDataset* dataset);
    // Gives a transformation taken off for binding back to the raster and describes the input in
    // the transformation's map space.
    HRESULT RestoreTransformation(IGeodataXform* xform, IEnvelope* extent);
    HRESULT ReadInto(IPnt* topLeft, IRaster* input, IRaster* requesting, IPixelBlock* block);
    void Impose(IRaster* requesting, IRasterProps* frame, IRaster* input, IRasterProps* props);
    HRESULT ReadConverted(IPnt* topLeft, IRaster* input, rstPixelType inputType, IPixelBlock* block);
    HRESULT SelectBands(IRaster* base, IRaster* reference, ILongArray** bandIndexes, IRaster** out);

    ComPtr<IRasterInfo2> m_info;
    ComPtr<IRasterLODInfos> m_lodInfos;
    ComPtr<IRaster> m_raster;
    VARIANT_BOOL m_resampling = VARIANT_FALSE;
    VARIANT_BOOL m_supportBandSelection = VARIANT_FALSE;
    LONG m_bandCount = 0;
    LONG m_referenceProperties = -1;
};
