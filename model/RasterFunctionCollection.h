// A chain of raster functions that acts as one: Bind binds the first function on the input and
// every later one on the function raster dataset of the one before, so that the last function
// delivers the chain's output; validity, raster info and reads are the last function's.
//
// Stream form (none of the base function's data): int16 version 1 (documents from version 4 on),
// int32 count, then each function as an object record. Load appends to the functions held.
// XML form: the type name alone, in the platform's namespace; the functions are not written.
#pragma once

#include "model/FunctionKit.h"
#include "runtime/BaseArray.h"
#include "runtime/ClassIds.h"

class RasterFunctionCollection final
    : public PlatformClassKit<RasterFunctionCollection, BasicFunction,
                              Answers<IRasterFunction, IRasterFunctionCollection, IPersistStream,
                                      IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                              IRasterFunctionCollection> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit RasterFunctionCollection(IUnknown* outer);
    ~RasterFunctionCollection() override;
    TOVI_CLASS_IDENTITY(RasterFunctionCollection)

    // IRasterFunction. Bind: an empty collection binds nothing (S_OK); a failed creation or Init
    // of a dataset ends Bind with its code, the functions before it staying bound. The base's
    // own binding is never touched. An empty collection has no last function to ask, so it is not
    // valid and answers E_PENDING for the raster info and reads. A collection that holds itself,
    // directly or through others, answers E_FAIL when these operations come back to it, instead
    // of recursing until the stack overflows.
    HRESULT Bind(IUnknown* input) override;
    HRESULT get_Valid(VARIANT_BOOL* valid) override;
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // IRasterFunctionCollection
    HRESULT Insert(LONG index, IRasterFunction* function) override;
    HRESULT Append(IRasterFunction* function) override;
    HRESULT Remove(LONG index) override;
    HRESULT Find(IRasterFunction* function, LONG* index) override;
    HRESULT Get(LONG index, IRasterFunction** function) override;
    HRESULT Set(LONG index, IRasterFunction* function) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT Empty() override;

    // IPersistStream. Save: E_FAIL, nothing written, for documents before version 4. Load: E_FAIL
    // for versions above 1; functions read before a failure stay.
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT Load(IStream* stream) override;

    // IXMLSerialize
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;

private:
    bool InRange(LONG index) const { return index >= 0 && index < m_functions.Count(); }
    IRasterFunction* Last() const { return m_functions.Count() ? m_functions[m_functions.Count() - 1] : nullptr; }
    // Each function carries one reference the collection owns.
    BaseArray<IRasterFunction*> m_functions;
    // Set while a forwarding operation runs (UnlessReentered).
    bool m_entered = false;
};
