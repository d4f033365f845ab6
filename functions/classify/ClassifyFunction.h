// The classify function: a trained classifier (ClassifierDefinition.h) applied to the pixels of a
// raster, or to the segments of a segmented raster, giving one band of class numbers.
//
// Bind opens "Raster" and, when given, "Raster2" (a segmented second input takes the place of an
// unsegmented first one), reads the definition from "ClassifierDefinitionFile" or, failing that,
// from "ClassifierDefinition", and checks the inputs against it. The output is unsigned 8-bit
// with NoData 255 when the classifier gives at most 254 values that fit it (class positions for
// maximum likelihood and ISO cluster, the model's labels or class values otherwise), else
// unsigned 16-bit with NoData 32767, or signed 32-bit with NoData its lowest value for a
// classifier that gives negative labels; it carries the key property DataType = Thematic and,
// unless the input's description has an attribute table, the class table (ClassAttributeTable.h).
// Failures named by code (with error information naming the function): 0x8004300B no
// definition, 0x8004300C definition refused, 0x8004300D band counts that do not fit the
// definition, 0x8004300E a definition for segments with an unsegmented input.
//
// Read classifies each pixel valid in band 0 of "Raster" from the bands of "Raster" then
// "Raster2" (ClassifyKernels.h); every other pixel is NoData and invalid. A definition for
// segments classifies instead the segments (SegmentAttributes.h) found in the segmented input
// around each block, enlarged by "AddedFrameWidth" pixels on every side so that segments cut by
// the block's edge are measured whole; each pixel takes its segment's class. When the segmented
// input has its inter-index raster (InterIndexRasterHelper) and a block is one of that raster's
// tiles, the segments that cross the tile's edges are measured instead over the 3 x 3 tiles
// around it (5 x 5 when one of them reaches the edge of the 3 x 3), and the others within the
// block alone. Blocks above 6144 pixels a side are refused on that path. A random-trees model is
// loaded at the first Read after a Bind.
//
// Stream form: the base data, then int16 version 1 (documents from version 6 on).
#pragma once

#include "functions/classify/Classifier.h"
#include "functions/classify/ClassifierDefinition.h"
#include "interfaces/classify.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <memory>

class ClassifyFunction final
    : public FunctionClass<ClassifyFunction, FunctionAnswers<IJSONRasterSerialize>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;

    static constexpr HRESULT c_noDefinition = static_cast<HRESULT>(0x8004300B);
    static constexpr HRESULT c_definitionRefused = static_cast<HRESULT>(0x8004300C);
    static constexpr HRESULT c_bandCountMismatch = static_cast<HRESULT>(0x8004300D);
    static constexpr HRESULT c_segmentsNeedSegmentedInput = static_cast<HRESULT>(0x8004300E);

    explicit ClassifyFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ClassifyFunction)

    // E_INVALIDARG for arguments without IClassifyFunctionArguments or whose "Raster" does not
    // open; the codes above; the helper's failure. A failure keeps the previous binding.
    HRESULT BindOwn(IUnknown* arguments);
    // E_POINTER for a NULL argument; E_PENDING before a Bind; E_FAIL for a random-trees model that
    // cannot be loaded or a pixel the classifier gives no class; E_NOTIMPL for an output type
    // outside 0 .. 10; a failing input read answers its code.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // Half the processors, at least 1.
    static LONG ThreadsForProcessors(LONG processors) { return processors / 2 < 2 ? 1 : processors / 2; }
    LONG GetNumThreadsToUse() const;
    // Whether raster's key property "Segmented" is true.
    static bool IsRasterSegmented(IRaster* raster);

private:
    // Lets go of the model read for the last binding (its trees included) before its definition goes.
    void ClearRandomTreesReadObjects() { m_classifier.reset(); }
    // What the inter-index raster tells of itself: the side of the square tiles it is read in and
    // the number of its inter-indices (0 .. indexCount - 1).
    struct InterIndexProps {
        LONG blockSize = 0;
        LONG indexCount = 0;
    };
    struct Binding;
    HRESULT BindInputs(IClassifyFunctionArguments* arguments, Binding* binding);
    HRESULT ReadDefinition(IClassifyFunctionArguments* arguments, ClassifierDefinition* definition);
    // The band counts of both inputs, and the second input's own helper when it counts bands;
    // E_POINTER, after the query's debug line, for a first input that counts none.
    HRESULT CountBands(Binding* binding);
    HRESULT CheckBandCounts(const Binding& binding) const;
    HRESULT DescribeOutput(Binding* binding);
    void ReadInterIndexRaster(Binding* binding);
    HRESULT ProcessPixels(IPnt* topLeft, IRaster* raster, IPixelBlock3* block);
    HRESULT ProcessSegments(IPnt* topLeft, IRaster* raster, IPixelBlock3* block);
    // interIndices: the block's inter-index block when the pass goes with the inter-index pass
    // (frame 0), NULL otherwise.
    HRESULT ProcessSegmentsLocal(IPnt* topLeft, IRaster* raster, IPixelBlock3* block, LONG frame,
                                 IPixelBlock3* interIndices);
    HRESULT ProcessInterIndices(IPnt* topLeft, IRaster* raster, IPixelBlock3* block, double x0, double y0);
    // Whether block at topLeft of raster is a tile of the inter-index raster; its top-left pixel
    // there into x0, y0.
    bool IsBlockAlignedWithInterIndexRaster(IPnt* topLeft, IRaster* raster, IPixelBlock3* block, double* x0,
                                            double* y0) const;
    // The inter-indices present in the block at (x0, y0) of the inter-index raster, which the
    // caller has read, and whether one of them reaches the outer edge of the 3 x 3 tiles around
    // it. The neighbours are read into the same block, so the caller reads it again to use it.
    HRESULT ScanInterIndices(double x0, double y0, LONG width, LONG height, std::vector<bool>* present,
                             bool* reachesOut);
    HRESULT ReadInterIndexBlock(double x, double y, LONG width, LONG height);
    HRESULT Fail(HRESULT code) const;

    ComPtr<IRaster> m_raster;
    ComPtr<IRaster> m_raster2;
    ComPtr<IRasterFunctionHelper2> m_helper2;
    // Why m_helper2 could not bind "Raster2": the answer of the reads that need its pixels.
    HRESULT m_helper2Failure = S_OK;
    ComPtr<IRaster> m_interIndexRaster;
    InterIndexProps m_interIndexProps;
    LONG m_rasterBandCount = 0;
    LONG m_raster2BandCount = 0;
    LONG m_addedFrameWidth = 256;
    LONG m_noDataValue = 255;
    rstPixelType m_readType = PT_UNKNOWN;
    std::unique_ptr<ClassifierDefinition> m_definition;
    std::unique_ptr<Classifier> m_classifier;
    ComPtr<IPixelBlock3> m_input;
    ComPtr<IPixelBlock3> m_input2;
    ComPtr<IPixelBlock3> m_index;
    ComPtr<IPixelBlock3> m_interIndices;
};

class ClassifyFunctionArguments;
using ClassifyFunctionArgumentsBase =
    TableArgumentsClass<ClassifyFunctionArguments, ArgumentsAnswers<IClassifyFunctionArguments, IJSONRasterSerialize>,
                        IClassifyFunctionArguments>;

#define TOVI_CLASSIFY_ARGUMENT_ROWS(X)                                                                               \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true)   \
    X(c_definitionFile, Text, ClassifierDefinitionFile, BSTR, .name = L"ClassifierDefinitionFile",                   \
      .kind = ArgumentKind::Text, .readFromJSON = false)                                                             \
    X(c_raster2, Object, Raster2, IUnknown, .name = L"Raster2", .kind = ArgumentKind::Raster, .readFromJSON = false) \
    X(c_frameWidth, Number, AddedFrameWidth, LONG, .name = L"AddedFrameWidth", .kind = ArgumentKind::Integer,        \
      .defaultValue = c_defaultFrameWidth, .accepts = NotNegative, .defaultAnswersFalse = true,                      \
      .readFromJSON = false)                                                                                         \
    X(c_definition, ObjectSetter, ClassifierDefinition, IJSONObject, .name = L"ClassifierDefinition",                \
      .kind = ArgumentKind::Object, .resolves = false, .readFromJSON = false)

class ClassifyFunctionArguments final : public ClassifyFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_ClassifyFunction;
    static constexpr LONG c_defaultFrameWidth = 128;
    TOVI_ARGUMENT_TABLE(TOVI_CLASSIFY_ARGUMENT_ROWS)

    explicit ClassifyFunctionArguments(IUnknown* outer) : ClassifyFunctionArgumentsBase(outer, toviGravonVersion6) {}
    TOVI_CLASS_IDENTITY(ClassifyFunctionArguments)
    TOVI_CLASS_PROGID(ClassifyFunctionArguments)

    // E_NOINTERFACE, with NULL, when the stored object is no JSON object.
    HRESULT get_ClassifierDefinition(IJSONObject** definition) override;

    // "Raster" (required: without it, or when it does not read, nothing else is read), then where
    // present "ClassifierDefinition" as a JSON object, "Raster2" (one that does not read is passed
    // over) and "AddedFrameWidth" (a negative width is dropped). The definition file is not read
    // from JSON.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
};
