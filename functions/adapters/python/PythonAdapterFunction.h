// The Python adapter function: a raster function whose work is done by a class written in Python
// (the module and class its arguments name), run by the platform's Python host. Binding loads the
// class into a host, asks the script for its parameters, options, name and description, opens
// the raster parameters and lets the script shape the output description; each block is read
// from the inputs the script selects (padded and rescaled as its options ask) and computed by the
// script; key properties pass through the script. When the module cannot be used but an output
// description is stored (or quick opening is allowed and one is stored), the function shows a
// checkerboard of that description instead and leaves warning 0x80041032.
//
// Stream form: the base data, int16 version 1, the output description as an object record
// (NULL when none); documents from version 6 on. The arguments, the host and the prepared
// inputs are never persisted.
#pragma once

#include "interfaces/python.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

#include <functional>

class PythonAdapterFunction final
    : public FunctionClass<PythonAdapterFunction,
                           Answers<IRasterFunction2, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                   IXMLVersionSupport, IRasterKeyProperties, IJSONRasterSerialize>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;

    explicit PythonAdapterFunction(IUnknown* outer);
    // Makes the five arrays; the first failed creation is the answer.
    HRESULT FinalConstruct();
    TOVI_CLASS_IDENTITY(PythonAdapterFunction)

    HRESULT BindOwn(IUnknown* arguments);
    // E_PENDING while no output description is held (before a binding or a load).
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Drops the host: the next Bind loads the class again.
    HRESULT Update() override;

    // The base's key properties, edited by the script when a host is bound (0x8004302E when
    // the script fails).
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // E_INVALIDARG for NULL.
    HRESULT Serialize(IXMLSerializeData* data) override { return data ? FunctionClass::Serialize(data) : E_INVALIDARG; }

    HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
    HRESULT LoadOwn(IStream* stream, short version);

    // Stores the module file's base name as the class name when none is held: S_FALSE when a
    // name is present, E_PENDING when there is no module, else put_ClassName's answer.
    static HRESULT FixClassName(IPythonAdapterFunctionArguments* arguments);

    // The key properties names asks for of raster, in lower case, leaving out those it lacks or
    // holds empty.
    static HRESULT GetKeyProperties(IUnknown* raster, IStringArray* names, IPropertySet** result);

    // Applies the raster information in info (pixel type, NoData, width, height, spatial
    // reference, extent; each where present) to props and to the read's pixel type, width and
    // height; an extent with a non-zero width and height also moves the read to a new point at
    // (0, 0). E_INVALIDARG for NULL props, S_FALSE for NULL info.
    static HRESULT UpdateRasterProps(IRasterProps* props, IPropertySet* info, ComPtr<IPnt>* topLeft, LONG* width,
                                     LONG* height, rstPixelType* pixelType);

private:
    HRESULT BindScript(IRasterFunctionArguments* arguments, const String& module);
    HRESULT BindFallback(const String& module);
    HRESULT UpdateScalarArguments(IArray* descriptions, IRasterFunctionArguments* arguments);
    // What preparing the raster parameters gathers on the way: the options that shape every
    // input, the composite the inputs are stacked into when asked, and the first input.
    struct InputPreparation {
        ComPtr<ILongArray> bands;
        ComPtr<IStringArray> keyNames;
        bool composite = false;
        ComPtr<IRasterBandCollection> compositeBands;
        LONG compositeCount = 0;
        ComPtr<IRaster> first;
    };
    HRESULT PrepareRasters(IArray* descriptions, IRasterFunctionArguments* arguments);
    // One raster or list-of-rasters parameter: S_FALSE when it has no value and needs none.
    HRESULT PrepareRasterParameter(IPropertySet* description, const String& name, bool isList,
                                   IRasterFunctionArguments* arguments, InputPreparation& preparation);
    HRESULT PrepareRasterList(IUnknown* object, const String& name, ILongArray* bands,
                              InputPreparation& preparation);
    void AppendToComposite(IRaster* raster, InputPreparation& preparation);
    // Binds the helper to the first input, or to the composite (then recorded as the one input).
    HRESULT BindPreparedInputs(const InputPreparation& preparation);
    void ApplyOptions(ComPtr<ILongArray>* bands, ComPtr<IStringArray>* keyNames, bool* composite);
    // Opens one raster of a parameter, reduces it to bands and binds the helper to it.
    HRESULT OpenInput(IUnknown* value, ILongArray* bands, const String& label, ComPtr<IRaster>* raster);
    HRESULT RecordInput(IRaster* raster, const String& name, IStringArray* keyNames, bool preload,
                        ComPtr<IRaster>* first);

    // One block of an input (a raster, or a list of them as an ArgumentArray of blocks); selected
    // is the input's value in the script's selection: raster information there (a property set)
    // reshapes the read (UpdateRasterProps) and the output raster is put back afterwards.
    HRESULT ReadPixelBlock(IUnknown* input, const VARIANT& selected, IRaster* raster, IPnt* topLeft, LONG width,
                           LONG height, IUnknown** result);
    // The pixel type every block of input is read in, for an output block of raster.
    rstPixelType InputPixelType(IRaster* input, IRaster* raster) const;
    // One block of input in the grid of raster, rescaled by factor and padded by padding cells;
    // raster's frame is restored before the answer.
    HRESULT ReadPixelBlock(IRaster* input, IRaster* raster, IPnt* topLeft, LONG width, LONG height,
                           rstPixelType pixelType, double factor, LONG padding, IPixelBlock** result);
    // Writes source's band masks into target's: a copy when first, else an intersection.
    // E_INVALIDARG for a NULL block.
    HRESULT IntersectMask(IPixelBlock* source, IPixelBlock* target, LONG padding, bool first);
    using BasicFunction::IntersectMask;
    HRESULT CombineMasks(IArray* data, IPixelBlock* block);
    // Replaces raster by the raster of the listed bands (S_FALSE for no list).
    HRESULT ReorderRasterBands(ComPtr<IRaster>& raster, ILongArray* bandIndexes);

    // Runs the host's UpdateKeyMetadata over the base's answer held in set.
    HRESULT EditKeyProperties(IStringArray* names, LONG band, IPropertySet* set);
    // The base's answer for one property (dataset or band form), edited by the host for band.
    using BaseKeyProperty = std::function<HRESULT(VARIANT*)>;
    HRESULT EditedKeyProperty(LPCWSTR name, LONG band, const BaseKeyProperty& baseProperty, VARIANT* value);
    // The base's arrays (dataset or band form) passed through a property set the host edits for band.
    using BaseKeyProperties = std::function<HRESULT(IStringArray**, IVariantArray**)>;
    HRESULT EditedKeyProperties(LONG band, const BaseKeyProperties& baseProperties, IStringArray** names,
                                IVariantArray** values);
    HRESULT ScriptFailed(HRESULT code) const;

    ComPtr<IPropertySet> m_options;
    ComPtr<IStringArray> m_rasterNames;
    ComPtr<IArray> m_rasters;
    ComPtr<IArray> m_rasterInfos;
    ComPtr<IArray> m_rasterKeyProperties;
    ComPtr<IArray> m_preloadedPixelBlocks;
    ComPtr<IGPPythonRasterFunction> m_host;
    ComPtr<IRasterInfo> m_outputRasterInfo;
    LONG m_padding = 0;
    double m_samplingFactor = 1.0;
    bool m_noUpdatePixels = false;
    // The failure of the last binding (S_OK when it succeeded or none was tried): reads answer it.
    HRESULT m_bindFailure = S_OK;
};
