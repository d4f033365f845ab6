// A dataset of another maker that answers only its block size, pyramid levels (1 to 5) and
// pyramid resampling method, for what a raster's description takes from its dataset.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformObject.h"

// The signature carries its own parentheses, so one with several parameters still counts as a
// single macro argument. Parameters have types but no names, and outputs are left untouched.
#define TOVI_NOT_USED(signature) \
    HRESULT signature override { return E_NOTIMPL; }

// Block width and resampling method vary by constructor, so a test can tell them apart from
// defaults; the other answers are fixed.
class FakeInitDataset final : public PlatformObject<FakeInitDataset, IRasterDataset3, IRasterPyramid2> {
public:
    FakeInitDataset(LONG blockWidth, rstResamplingTypes resampling) : m_blockWidth(blockWidth), m_resampling(resampling)
    {
    }

    HRESULT get_BlockWidth(LONG* width) override { return GetOut(m_blockWidth, width); }
    // LONG{32} gives the value the type of the output; a bare 32 would be an int.
    HRESULT get_BlockHeight(LONG* height) override { return GetOut(LONG{32}, height); }
    HRESULT get_FirstPyramidLevel(LONG* level) override { return GetOut(LONG{1}, level); }
    HRESULT get_MaximumPyramidLevel(LONG* level) override { return GetOut(LONG{5}, level); }
    // The type is spelled out because nullptr alone does not name a pointer type. The dataset
    // answers with a null list here instead of E_NOTIMPL.
    HRESULT get_LODInfos(IRasterLODInfos** lods) override { return GetOut<IRasterLODInfos*>(nullptr, lods); }
    HRESULT get_PyramidResamplingMethod(rstResamplingTypes* method) override { return GetOut(m_resampling, method); }

    // The remaining interface methods need an override each, or the class would stay abstract and
    // could not be created. A method added to either interface needs a line here.
    TOVI_NOT_USED(get_Format(BSTR*))
    TOVI_NOT_USED(get_SensorType(BSTR*))
    TOVI_NOT_USED(get_CompressionType(BSTR*))
    TOVI_NOT_USED(CreateDefaultRaster(IRaster**))
    TOVI_NOT_USED(CanCopy(VARIANT_BOOL*))
    TOVI_NOT_USED(Copy(BSTR, IWorkspace*, IDataset**))
    TOVI_NOT_USED(OpenFromFile(LPCWSTR))
    TOVI_NOT_USED(PrecalculateStats(VARIANT))
    TOVI_NOT_USED(get_CompleteName(BSTR*))
    TOVI_NOT_USED(BasicOpenFromFile(LPCWSTR))
    TOVI_NOT_USED(CreateFullRaster(IRaster**))
    TOVI_NOT_USED(get_IsEmpty(VARIANT_BOOL*))
    TOVI_NOT_USED(get_CanWrite(VARIANT_BOOL*))
    TOVI_NOT_USED(Read(IPnt*, IRaster*, IPixelBlock*))
    TOVI_NOT_USED(Write(IPnt*, IPixelBlock*))
    TOVI_NOT_USED(Refresh())
    TOVI_NOT_USED(ReadPyramid(IPnt*, LONG, IRaster*, IPixelBlock*))
    TOVI_NOT_USED(get_Present(VARIANT_BOOL*))
    TOVI_NOT_USED(put_MinimumSize(LONG))
    TOVI_NOT_USED(get_MinimumSize(LONG*))
    TOVI_NOT_USED(Create())
    TOVI_NOT_USED(get_PyramidLevel(LONG*))
    TOVI_NOT_USED(BuildPyramid(LONG, rstResamplingTypes))

private:
    LONG m_blockWidth;
    rstResamplingTypes m_resampling;
};
