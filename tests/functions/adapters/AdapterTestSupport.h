// What the adapter function tests share: an input raster that counts the blocks read from it.
#pragma once

#include "interfaces/adapters.h"
#include "platform/framework/ServerLogger.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <memory>
#include <vector>

// A raster that counts the blocks read from it and from its clones (the helper binds a clone);
// everything but reading and cloning is the inner raster's.
class CountingRaster final : public PlatformObject<CountingRaster, IRaster2, IClone> {
public:
    ComPtr<IRaster> inner;
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    // Set: the next read writes garbage into the block and fails.
    std::shared_ptr<bool> failNext = std::make_shared<bool>(false);

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? inner->QueryInterface(iid, out) : hr;
    }
    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override { return inner->CreatePixelBlock(size, block); }
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override
    {
        ++*reads;
        const HRESULT hr = inner->Read(topLeft, block);
        if (!*failNext)
            return hr;
        *failNext = false;
        auto planes = QueryTo<IPixelBlock3>(block);
        VARIANT garbage;
        VariantInit(&garbage);
        garbage.vt = VT_R8;
        garbage.dblVal = 99;
        Clear(planes.Get(), garbage);
        return E_FAIL;
    }
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override { return inner->get_ResampleMethod(method); }
    HRESULT put_ResampleMethod(rstResamplingTypes method) override { return inner->put_ResampleMethod(method); }
    HRESULT get_RasterDataset(IRasterDataset** out) override { return Inner2()->get_RasterDataset(out); }
    HRESULT get_GeodataXform(IGeodataXform** out) override { return Inner2()->get_GeodataXform(out); }
    HRESULT putref_GeodataXform(IGeodataXform* value) override { return Inner2()->putref_GeodataXform(value); }
    HRESULT get_Colormap(IRasterColormap** colormap) override { return Inner2()->get_Colormap(colormap); }
    HRESULT get_AttributeTable(ITable** table) override { return Inner2()->get_AttributeTable(table); }
    HRESULT Clone(IClone** copy) override
    {
        ComPtr<IClone> innerCopy;
        HRESULT hr = QueryTo<IClone>(inner.Get())->Clone(innerCopy.Put());
        if (FAILED(hr))
            return hr;
        auto made = ComPtr<CountingRaster>::Adopt(new CountingRaster());
        made->inner = innerCopy.As<IRaster>();
        made->reads = reads;
        made->failNext = failNext;
        *copy = made.Detach();
        return S_OK;
    }
    HRESULT Assign(IClone*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsIdentical(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    ComPtr<IRaster2> Inner2() const { return inner.As<IRaster2>(); }
};

// The full raster of dataset, counting its reads in *reads (and failing the next one when
// *failNext is set).
inline ComPtr<IRaster> CountedRaster(IRasterDataset* dataset, std::shared_ptr<int>* reads,
                                     std::shared_ptr<bool>* failNext = nullptr)
{
    auto counting = ComPtr<CountingRaster>::Adopt(new CountingRaster());
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(counting->inner.Put()));
    *reads = counting->reads;
    if (failNext)
        *failNext = counting->failNext;
    return counting.As<IRaster>();
}

// A block of raster read at (column, row) of size width x height in pixel type type.
inline ComPtr<IPixelBlock3> ReadBlock(IRaster* raster, LONG column, LONG row, LONG width, LONG height,
                                      rstPixelType type, LONG planes, HRESULT expected = S_OK)
{
    auto block = MakeBlock(planes, width, height, type);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(column, row);
    EXPECT_EQ(expected, raster->Read(topLeft.Get(), block.As<IPixelBlock>().Get()));
    return block;
}

// The code and source of the newest record of the thread's error information (taking it); S_OK
// and an empty source when there is none.
inline HRESULT ThreadError(std::wstring* source)
{
    source->clear();
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info)
        return S_OK;
    ComPtr<IErrorRecords> records = info.As<IErrorRecords>();
    ERRORINFO basic{};
    records->GetBasicErrorInfo(0, &basic);
    ComPtr<IErrorInfo> first;
    records->GetErrorInfo(0, 0, first.Put());
    BString text;
    first->GetSource(&text);
    *source = text ? std::wstring(text) : L"";
    return basic.hrError;
}

// The server-log entries written while it lives.
class ServerLogRecorder {
public:
    ServerLogRecorder()
    {
        SetServerLogSink([this](const ServerLogEntry& entry) { entries.push_back(entry); });
    }
    ~ServerLogRecorder() { SetServerLogSink(nullptr); }
    ServerLogRecorder(const ServerLogRecorder&) = delete;
    ServerLogRecorder& operator=(const ServerLogRecorder&) = delete;

    // The entries of the level, source and code.
    int Count(LONG level, const std::wstring& source, LONG code) const
    {
        int count = 0;
        for (const ServerLogEntry& entry : entries)
            count += entry.level == level && entry.source == source && entry.code == code ? 1 : 0;
        return count;
    }

    std::vector<ServerLogEntry> entries;
};
