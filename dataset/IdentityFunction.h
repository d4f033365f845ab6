// The raster function that passes its input through unchanged. Its arguments are the input
// itself (a raster, a raster dataset, a name, anything the function base opens as a raster), so
// that any raster becomes a function raster dataset with the same grid, pixel type, bands and
// pixels. Its binding asks the helper for band selection, so the base's Read of a raster of some
// of the output's bands reads only those.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

class IdentityFunction final
    : public FunctionClass<IdentityFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                     IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit IdentityFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(IdentityFunction)

    // E_INVALIDARG for arguments that open as no raster; the helper's failure else. Either
    // leaves the previous binding in place.
    HRESULT BindOwn(IUnknown* arguments);
};
