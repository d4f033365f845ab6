// What the benchmarks share: objects made by class identifier, as a client makes them, and
// in-memory raster datasets of given values.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "runtime/ClassIds.h"

#include <algorithm>
#include <filesystem>
#include <string>

template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> made;
    AfCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<T>::value, made.PutVoid());
    return made;
}

// An in-memory raster dataset of one band of width x height values of type, written through the
// platform's workspace; NULL when any step fails.
template <class T>
ComPtr<IRasterDataset> MemoryRaster(const std::wstring& name, LONG width, LONG height, rstPixelType type,
                                    const T* values)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
    auto origin = Create<IPoint>(CLSID_Point);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = Create<IPixelBlockImpl>(CLSID_PixelBlock);
    ComPtr<IWorkspace> workspace;
    ComPtr<IRasterDataset> dataset;
    void* pixels = nullptr;
    if (!factory || !origin || !topLeft || !block ||
        FAILED(factory->OpenFromFile(BString(std::filesystem::temp_directory_path().wstring().c_str()), 0,
                                     workspace.Put())) ||
        FAILED(origin->PutCoords(0, 0)) ||
        FAILED(workspace.As<IRasterWorkspace2>()->CreateRasterDataset(BString(name.c_str()), BString(L"MEM"),
                                                                      origin.Get(), width, height, 1, 1, 1, type,
                                                                      nullptr, VARIANT_FALSE, dataset.Put())) ||
        FAILED(block->Init(1, width, height, type)) || FAILED(block->QueryPlane(0, &pixels, nullptr)))
        return nullptr;
    std::copy(values, values + static_cast<size_t>(width) * height, static_cast<T*>(pixels));
    if (FAILED(dataset.As<IRasterDataset3>()->Write(topLeft.Get(), block.As<IPixelBlock>().Get())))
        return nullptr;
    return dataset;
}
