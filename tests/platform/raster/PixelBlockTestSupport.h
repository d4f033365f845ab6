// Pixel blocks for the raster core tests: made by CLSID, filled and read back as doubles.
#pragma once

#include "interfaces/raster.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"
#include "platform/win/combase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

// Pixel values that are no number.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

inline ComPtr<IPixelBlock3> MakeBlock(LONG planes, LONG width, LONG height, rstPixelType type)
{
    ComPtr<IPixelBlockImpl> impl;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_PixelBlock, nullptr, CLSCTX_INPROC_SERVER, IID_IPixelBlockImpl,
                                     impl.PutVoid()));
    EXPECT_EQ(S_OK, impl->Init(planes, width, height, type));
    return impl.As<IPixelBlock3>();
}

// A block that tells its shape but lends no planes: it answers IPixelBlock alone, as a caller's
// own block may. It may tell of no planes at all, which a platform block cannot.
class BlockWithoutPlanes final : public PlatformObject<BlockWithoutPlanes, IPixelBlock> {
public:
    BlockWithoutPlanes(LONG planes, LONG width, LONG height, rstPixelType type)
        : m_planes(planes), m_shape(MakeBlock(std::max<LONG>(planes, 1), width, height, type))
    {
    }
    HRESULT get_Width(LONG* width) override { return m_shape->get_Width(width); }
    HRESULT get_Height(LONG* height) override { return m_shape->get_Height(height); }
    HRESULT get_Planes(LONG* planes) override
    {
        *planes = m_planes;
        return S_OK;
    }
    HRESULT get_PixelType(LONG plane, rstPixelType* type) override { return m_shape->get_PixelType(plane, type); }
    HRESULT get_PixelSize(LONG plane, LONG* bytes) override { return m_shape->get_PixelSize(plane, bytes); }

private:
    LONG m_planes;
    ComPtr<IPixelBlock3> m_shape;
};

inline ComPtr<IPixelBlock> MakeBlockWithoutPlanes(LONG planes, LONG width, LONG height, rstPixelType type)
{
    return ComPtr<IPixelBlock>::Adopt(new BlockWithoutPlanes(planes, width, height, type));
}

// A caller's block whose planes are of the types given, one platform block of one plane each:
// the platform's blocks hold one type in every plane.
class BlockOfPlaneTypes final : public PlatformObject<BlockOfPlaneTypes, IPixelBlock3> {
public:
    BlockOfPlaneTypes(LONG width, LONG height, const std::vector<rstPixelType>& types)
    {
        for (rstPixelType type : types)
            m_planes.push_back(MakeBlock(1, width, height, type));
    }
    HRESULT get_Width(LONG* width) override { return m_planes[0]->get_Width(width); }
    HRESULT get_Height(LONG* height) override { return m_planes[0]->get_Height(height); }
    HRESULT get_Planes(LONG* planes) override
    {
        *planes = static_cast<LONG>(m_planes.size());
        return S_OK;
    }
    HRESULT get_PixelType(LONG plane, rstPixelType* type) override { return Plane(plane)->get_PixelType(0, type); }
    HRESULT get_PixelSize(LONG plane, LONG* bytes) override { return Plane(plane)->get_PixelSize(0, bytes); }
    HRESULT get_PixelData(LONG plane, VARIANT* pixels) override { return Plane(plane)->get_PixelData(0, pixels); }
    HRESULT get_NoDataMask(LONG plane, VARIANT* mask) override { return Plane(plane)->get_NoDataMask(0, mask); }

private:
    IPixelBlock3* Plane(LONG plane) const { return m_planes.at(static_cast<size_t>(plane)).Get(); }

    std::vector<ComPtr<IPixelBlock3>> m_planes;
};

inline ComPtr<IPixelBlock3> MakeBlockOfPlaneTypes(LONG width, LONG height, const std::vector<rstPixelType>& types)
{
    return ComPtr<IPixelBlock3>::Adopt(new BlockOfPlaneTypes(width, height, types));
}

// The storage of a plane (pixels and mask) through the block's own references.
inline void* PixelsOf(IPixelBlock3* block, LONG plane)
{
    VARIANT pixels;
    EXPECT_EQ(S_OK, block->get_PixelData(plane, &pixels));
    return (*pixels.pparray)->pvData;
}

inline BYTE* MaskOf(IPixelBlock3* block, LONG plane)
{
    VARIANT mask;
    EXPECT_EQ(S_OK, block->get_NoDataMask(plane, &mask));
    return static_cast<BYTE*>((*mask.pparray)->pvData);
}

inline rstPixelType TypeOf(IPixelBlock3* block, LONG plane)
{
    rstPixelType type = PT_UNKNOWN;
    block->get_PixelType(plane, &type);
    return type;
}

// Writes the components of a plane (two per pixel for complex types), each exactly as given
// where the type holds it.
inline void Fill(IPixelBlock3* block, LONG plane, const std::vector<double>& components)
{
    void* pixels = PixelsOf(block, plane);
    VisitPixelType(TypeOf(block, plane), [&](auto tag) {
        using Tag = decltype(tag);
        auto* out = static_cast<typename Tag::Value*>(pixels);
        for (size_t i = 0; i < components.size(); ++i)
            out[i] = StorePixel<Tag>(components[i]);
        return S_OK;
    });
}

inline std::vector<double> Read(IPixelBlock3* block, LONG plane, size_t components)
{
    std::vector<double> values;
    const void* pixels = PixelsOf(block, plane);
    VisitPixelType(TypeOf(block, plane), [&](auto tag) {
        const auto* in = static_cast<const typename decltype(tag)::Value*>(pixels);
        values.assign(in, in + components);
        return S_OK;
    });
    return values;
}

// The validity of the first count pixels of a plane, as 0/1.
inline std::vector<int> Validity(IPixelBlock3* block, LONG plane, size_t count)
{
    const BYTE* mask = MaskOf(block, plane);
    std::vector<int> valid;
    for (size_t n = 0; n < count; ++n)
        valid.push_back((mask[n / 8] >> (7 - n % 8)) & 1);
    return valid;
}

inline void SetValidity(IPixelBlock3* block, LONG plane, const std::vector<int>& valid)
{
    BYTE* mask = MaskOf(block, plane);
    for (size_t n = 0; n < valid.size(); ++n)
        mask[n / 8] = static_cast<BYTE>(valid[n] ? mask[n / 8] | (0x80 >> n % 8) : mask[n / 8] & ~(0x80 >> n % 8));
}
