// Feeds arbitrary text to the readers of a raster function template: the first byte chooses the
// XML document reader or the JSON reader (compact form, handing over to the full form when the
// text names no "rasterFunction"); a template that loads is written back in the same form.
// Templates are exchanged as files and typed by hand, so no input may crash, hang or leak.
#include "interfaces/function.h"
#include "interfaces/json.h"
#include "interfaces/model.h"
#include "platform/framework/BString.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "runtime/ClassIds.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

template <class T>
ComPtr<T> Make(REFCLSID clsid)
{
    ComPtr<T> made;
    AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, made.PutVoid());
    return made;
}

void ReadXml(IRasterFunctionTemplate5* functionTemplate, const std::wstring& text)
{
    if (FAILED(functionTemplate->LoadFromString(text.c_str())))
        return;
    BString written;
    functionTemplate->SaveToString(&written);
}

void ReadJson(IRasterFunctionTemplate5* functionTemplate, const std::wstring& text)
{
    auto json = Make<IJSONObject>(CLSID_JSONObject);
    auto mapper = Make<IRasterFunctionTemplateMapper>(CLSID_RasterJSONTypeMapper);
    if (!json || !mapper || FAILED(json->Parse(text.c_str())) ||
        FAILED(functionTemplate->FromJSON(json.Get(), mapper.Get())))
        return;
    ComPtr<IJSONObject> written;
    functionTemplate->ToJSON(written.Put());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto functionTemplate = Make<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    if (!functionTemplate)
        return 0;
    const std::wstring text(data + 1, data + size);
    if (data[0] & 1)
        ReadJson(functionTemplate.Get(), text);
    else
        ReadXml(functionTemplate.Get(), text);
    return 0;
}
