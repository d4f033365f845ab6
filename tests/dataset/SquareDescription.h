// The description a raster-info function stands in for an input that does not open, shared by
// the tests of chains from others and the fuzz seeds made of such chains.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/function.h"
#include "platform/framework/afcore.h"
#include "runtime/ClassIds.h"

// One band of side x side unsigned bytes, one unit a cell, its lower-left corner at the origin.
inline ComPtr<IRasterInfo> SquareDescription(LONG side)
{
    ComPtr<IRasterInfo> description;
    ComPtr<IEnvelope> extent;
    ComPtr<IPnt> cell;
    const auto make = [](REFCLSID clsid, REFIID iid, void** made) {
        return SUCCEEDED(AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, made));
    };
    if (!make(CLSID_RasterInfo, IID_IRasterInfo, description.PutVoid()) ||
        !make(CLSID_Envelope, IID_IEnvelope, extent.PutVoid()) || !make(CLSID_Pnt, IID_IPnt, cell.PutVoid()))
        return nullptr;
    extent->PutCoords(0, 0, side, side);
    cell->SetCoords(1, 1);
    description->put_Extent(extent.Get());
    description->put_CellSize(cell.Get());
    description->put_BandCount(1);
    description->put_PixelType(PT_UCHAR);
    return description;
}
