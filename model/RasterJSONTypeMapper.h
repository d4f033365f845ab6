// The JSON type mapper: makes a new object for a type name, from a prototype registered under the
// name or else through the platform's XML type mapper, and hands out deep copies of templates
// registered under raster function names. One instance per thread (a singleton of the component
// table), so registrations are seen only by the thread that made them.
#pragma once

#include "interfaces/model.h"
#include "interfaces/xml.h"
#include "platform/framework/String.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

#include <array>
#include <memory>

class RasterJSONTypeMapper final
    : public ComClass<RasterJSONTypeMapper, IRasterJSONTypeMapper, IRasterFunctionTemplateMapper> {
public:
    explicit RasterJSONTypeMapper(IUnknown* outer);
    ~RasterJSONTypeMapper() override;

    TOVI_CLASS_IDENTITY(RasterJSONTypeMapper)

    // IRasterObjectTypeMapper
    HRESULT ToObject(LPCWSTR typeName, IUnknown** object) override;
    // IRasterJSONTypeMapper
    HRESULT Register(LPCWSTR name, IUnknown* prototype) override;
    HRESULT Unregister(LPCWSTR name) override;
    HRESULT Clear() override;
    // IRasterFunctionTemplateMapper
    HRESULT ToRasterFunctionTemplate(LPCWSTR functionName, IRasterFunctionTemplate** functionTemplate) override;

private:
    struct Entry {
        String name;
        ComPtr<IUnknown> prototype;
        std::unique_ptr<Entry> next;
        ULONG hash = 0;
    };
    static constexpr ULONG c_bucketCount = 17;

    // The link that holds the entry of name, or else the link where an entry of that name
    // belongs: chains are ordered by hash, entries of equal hash in the order they were
    // registered. The entry at the link has name exactly when it has the name's hash.
    std::unique_ptr<Entry>* Slot(const wchar_t* name, ULONG hash);
    Entry* Find(const wchar_t* name);

    ComPtr<IXMLTypeMapper2> m_xmlTypeMapper;
    LONG m_entryCount = 0;
    std::array<std::unique_ptr<Entry>, c_bucketCount> m_buckets;
};
