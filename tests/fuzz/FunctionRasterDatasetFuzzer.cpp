// Feeds arbitrary bytes, as the content of a dataset file, to the stream readers of the function
// raster dataset and of its name (the first byte chooses which), then saves whatever loaded.
// Dataset files come from anywhere, so no input may crash, hang or leak.
#include "interfaces/dataset.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "runtime/ClassIds.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xFFFFFFFFu)
        return 0;
    REFCLSID clsid = data[0] & 1 ? CLSID_FunctionRasterDatasetName : CLSID_FunctionRasterDataset;
    ComPtr<IPersistStream> target;
    ComPtr<IObjectStream> stream;
    if (FAILED(AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, target.PutVoid())) ||
        FAILED(CreateMemoryStream(nullptr, stream.Put(), TRUE)))
        return 0;
    if (size > 1 && FAILED(AfStreamWrite(stream.Get(), data + 1, static_cast<ULONG>(size - 1))))
        return 0;
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(target->Load(stream.Get()))) {
        ComPtr<IObjectStream> copy;
        if (SUCCEEDED(CreateMemoryStream(nullptr, copy.Put(), TRUE)))
            target->Save(copy.Get(), FALSE);
    }
    return 0;
}
