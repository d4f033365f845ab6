// The redaction function: Bind attaches the platform's clip filter to its input so that the
// pixels inside the exclusion geometry read as NoData, as the clip function's filter does
// (clipping type 2, the geometry in its own spatial reference); Read reads the input through it.
// "Method" and "FillColor" are kept with the arguments and used by nothing. Neither class has a
// class factory: they are made as C++ objects.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6
// on); the arguments persist through their base alone.
#pragma once

#include "interfaces/extent.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class RedactionFunction final
    : public FunctionClass<RedactionFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                      IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr const wchar_t* c_xmlType = c_xml_type_RedactionFunction;

    explicit RedactionFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RedactionFunction)

    // E_INVALIDARG for arguments without IRedactionFunctionArguments, a raster that does not open,
    // no exclusion geometry, or one the clip filter refuses; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // A Bind refused before the helper took the new input leaves the binding before it; one
    // refused after leaves the function unbound: the helper then holds the new input without the
    // filter, and a binding kept over it would show the excluded cells in the clear.
    FailedBind FailedBindPolicy() const;
    // The input with the excluded pixels NoData; E_PENDING while unbound. (Answering S_OK for a
    // block left as it came would hand out whatever the block held as if it were the raster's
    // pixels.)
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    // Attaches a filter hiding the inside of the exclusion geometry, in target (the geometry's own
    // when NULL), and records the spatial reference it is in.
    HRESULT InitializeFilter(ISpatialReference* target);

    // Whether the helper's input is the one the last Bind that succeeded filtered.
    bool m_inputFiltered = false;
    ComPtr<IGeometry> m_excludeGeometry;
    ComPtr<ISpatialReference> m_filterReference;
};

class RedactionFunctionArguments;
using RedactionFunctionArgumentsBase =
    TableArgumentsClass<RedactionFunctionArguments,
                        Answers<IRedactionFunctionArguments, IRasterFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IRedactionFunctionArguments>;

#define TOVI_REDACTION_ARGUMENT_ROWS(X)                                                                          \
    /* Nothing is resolved against rows. */                                                                      \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .resolves = false)    \
    X(c_excludeGeometry, ObjectSetter, ExcludeGeometry, IGeometry, .name = L"ExcludeGeometry",                   \
      .kind = ArgumentKind::Geometry, .resolves = false)                                                         \
    X(c_method, NumberSetter, Method, LONG, .name = L"Method", .kind = ArgumentKind::Integer, .resolves = false) \
    X(c_fillColor, Own, , , .name = L"FillColor", .kind = ArgumentKind::Value, .resolves = false)

class RedactionFunctionArguments final : public RedactionFunctionArgumentsBase {
public:
    static constexpr const wchar_t* c_xmlType = c_xml_type_RedactionFunctionArguments;
    static constexpr const CLSID& c_function = CLSID_RedactionFunction;
    TOVI_ARGUMENT_TABLE(TOVI_REDACTION_ARGUMENT_ROWS)

    explicit RedactionFunctionArguments(IUnknown* outer) : RedactionFunctionArgumentsBase(outer, toviGravonVersion6) {}
    TOVI_CLASS_IDENTITY(RedactionFunctionArguments)
    TOVI_CLASS_PROGID(RedactionFunctionArguments)

    HRESULT get_Method(LONG* method) override;
    HRESULT get_ExcludeGeometry(IGeometry** geometry) override;
    HRESULT put_FillColor(VARIANT color) override;
    HRESULT get_FillColor(VARIANT* color) override;
};
