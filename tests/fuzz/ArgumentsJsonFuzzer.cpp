// Feeds arbitrary text to the JSON reader of every function's arguments: the first byte chooses
// the arguments class, the rest is parsed as a JSON object and read by FromJSON through the JSON
// type mapper; arguments that read are written back to JSON and to a stream. Arguments come in
// templates exchanged as files and typed by hand, so no input may crash, hang or leak.
#include "interfaces/function.h"
#include "interfaces/json.h"
#include "platform/framework/AfStream.h"
#include "runtime/ClassIds.h"
#include "tests/fuzz/FuzzClasses.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Beyond this an input only costs time: the forms a user writes are far smaller.
constexpr size_t c_maxInput = 64 * 1024;

void ReadArguments(REFCLSID clsid, const std::wstring& text)
{
    ComPtr<IRasterFunctionArguments2> arguments;
    ComPtr<IJSONObject> json;
    ComPtr<IRasterFunctionTemplateMapper> mapper;
    if (FAILED(AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterFunctionArguments2,
                                arguments.PutVoid())) ||
        FAILED(AfCreateInstance(CLSID_JSONObject, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONObject, json.PutVoid())) ||
        FAILED(AfCreateInstance(CLSID_RasterJSONTypeMapper, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IRasterFunctionTemplateMapper, mapper.PutVoid())) ||
        FAILED(json->Parse(text.c_str())) || FAILED(arguments->FromJSON(json.Get(), mapper.Get())))
        return;
    ComPtr<IJSONObject> written;
    arguments->ToJSON(written.Put());
    ComPtr<IObjectStream> stream;
    if (auto persist = QueryTo<IPersistStream>(arguments.Get());
        persist && SUCCEEDED(CreateMemoryStream(nullptr, stream.Put(), TRUE)))
        persist->Save(stream.Get(), FALSE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<FuzzClass> classes = ClassesAnswering<IRasterFunctionArguments2>();
    if (size < 1 || size > c_maxInput || classes.empty())
        return 0;
    ReadArguments(*classes[data[0] % classes.size()].clsid, std::wstring(data + 1, data + size));
    return 0;
}
