// The XML and JSON names of the library: the XML type name each class writes for itself and the
// element names of the model's own XML and JSON forms. Each name is a wide text c_xml_type_X or
// c_xml_element_X and a BSTR twin c_bstr_xml_type_X or c_bstr_xml_element_X for interfaces that
// take a BSTR; the twins are made when the library loads and freed when it unloads. Users never
// free or change either.
#pragma once

#include "platform/framework/BString.h"

// X(name): the text is the name.
#define TOVI_XML_TYPE_NAMES(X)                   \
    X(FunctionRasterDataset)                     \
    X(FunctionRasterDatasetName)                 \
    X(RasterInfo)                                \
    X(RasterFunction)                            \
    X(RasterFunctionArguments)                   \
    X(RasterFunctionCollection)                  \
    X(CompositeBandFunction)                     \
    X(GeometricFunction)                         \
    X(NDVIFunction)                              \
    X(MosaicFunction)                            \
    X(MosaicLODInfos)                            \
    X(ColormapToRGBFunction)                     \
    X(RGBToColormapFunction)                     \
    X(IdentityFunction)                          \
    X(PansharpeningFunction)                     \
    X(PanSharpenGramSchmidtFunction)             \
    X(ArithmeticFunction)                        \
    X(ColormapFunction)                          \
    X(ExtractBandFunction)                       \
    X(RGB32Function)                             \
    X(ComplexFunction)                           \
    X(ClassifyFunction)                          \
    X(ConvolutionFunction)                       \
    X(StretchFunction)                           \
    X(ClipFunction)                              \
    X(RedactionFunction)                         \
    X(StatisticsFunction)                        \
    X(RasterFunctionTemplate)                    \
    X(RasterFunctionVariable)                    \
    X(ColorspaceConversionFunction)              \
    X(HillshadeFunction)                         \
    X(ConstantFunction)                          \
    X(SpectralConversionFunction)                \
    X(SlopeFunction)                             \
    X(AspectFunction)                            \
    X(TrendFunction)                             \
    X(GrayscaleFunction)                         \
    X(ShadedReliefFunction)                      \
    X(RasterInfoFunction)                        \
    X(MaskFunction)                              \
    X(SAIFunction)                               \
    X(TemperatureFunction)                       \
    X(CurvatureFunction)                         \
    X(Scalar)                                    \
    X(MosaicRastersFunction)                     \
    X(MergeRastersFunction)                      \
    X(FootprintFunction)                         \
    X(ExcludedAreaFunction)                      \
    X(DodgingFunction)                           \
    X(RGB32ToRGBFunction)                        \
    X(RemapFunction)                             \
    X(TableFunction)                             \
    X(BandArithmeticFunction)                    \
    X(SpeckleFunction)                           \
    X(RadarCalibrationFunction)                  \
    X(CachedRasterFunction)                      \
    X(ReflectanceFunction)                       \
    X(UnitConversionFunction)                    \
    X(ContrastBrightnessFunction)                \
    X(ReprojectFunction)                         \
    X(SelectionFunction)                         \
    X(TasseledCapFunction)                       \
    X(DownsampleFunction)                        \
    X(RemoveHazeFunction)                        \
    X(PythonAdapterFunction)                     \
    X(ThresholdFunction)                         \
    X(ResampleFunction)                          \
    X(RecastFunction)                            \
    X(VectorFieldFunction)                       \
    X(SegmentMeanShiftFunction)                  \
    X(TransposeBitsFunction)                     \
    X(ArgStatisticsFunction)                     \
    X(RasterizeFeatureClassFunction)             \
    X(StatisticsHistogramFunction)               \
    X(SegmentToIndexFunction)                    \
    X(BufferedRasterFunction)                    \
    X(RasterCalculatorFunction)                  \
    X(SwathFunction)                             \
    X(InterpolateIrregularDataFunction)          \
    X(RegionGrowFunction)                        \
    X(Argument)                                  \
    X(ArithmeticFunctionArguments)               \
    X(ClipFunctionArguments)                     \
    X(RedactionFunctionArguments)                \
    X(ColormapFunctionArguments)                 \
    X(ColorspaceConversionFunctionArguments)     \
    X(ConvolutionFunctionArguments)              \
    X(ExtractBandFunctionArguments)              \
    X(GeometricFunctionArguments)                \
    X(NDVIFunctionArguments)                     \
    X(GrayscaleFunctionArguments)                \
    X(HillshadeFunctionArguments)                \
    X(MaskFunctionArguments)                     \
    X(ShadedReliefFunctionArguments)             \
    X(SlopeFunctionArguments)                    \
    X(StatisticsFunctionArguments)               \
    X(SpectralConversionFunctionArguments)       \
    X(StretchFunctionArguments)                  \
    X(TrendFunctionArguments)                    \
    X(FootprintFunctionArguments)                \
    X(ExcludedAreaFunctionArguments)             \
    X(DodgingFunctionArguments)                  \
    X(PansharpeningFunctionArguments)            \
    X(PanSharpenGramSchmidtFunctionArguments)    \
    X(MosaicRastersFunctionArguments)            \
    X(MergeRastersFunctionArguments)             \
    X(RemapFunctionArguments)                    \
    X(RasterInfoFunctionArguments)               \
    X(TableFunctionArguments)                    \
    X(BandArithmeticFunctionArguments)           \
    X(RasterFunctionTemplateArguments)           \
    X(SpeckleFunctionArguments)                  \
    X(RadarCalibrationFunctionArguments)         \
    X(CachedRasterFunctionArguments)             \
    X(ContrastBrightnessFunctionArguments)       \
    X(ReprojectFunctionArguments)                \
    X(SelectionFunctionArguments)                \
    X(ReflectanceFunctionArguments)              \
    X(UnitConversionFunctionArguments)           \
    X(DownsampleFunctionArguments)               \
    X(RemoveHazeFunctionArguments)               \
    X(ConstantFunctionArguments)                 \
    X(PythonAdapterFunctionArguments)            \
    X(ThresholdFunctionArguments)                \
    X(CurvatureFunctionArguments)                \
    X(ResampleFunctionArguments)                 \
    X(RecastFunctionArguments)                   \
    X(TemperatureFunctionArguments)              \
    X(VectorFieldFunctionArguments)              \
    X(SegmentMeanShiftFunctionArguments)         \
    X(TransposeBitsFunctionArguments)            \
    X(ArgStatisticsFunctionArguments)            \
    X(RasterizeFeatureClassFunctionArguments)    \
    X(StatisticsHistogramFunctionArguments)      \
    X(ClassifyFunctionArguments)                 \
    X(SegmentToIndexFunctionArguments)           \
    X(BufferedRasterFunctionArguments)           \
    X(RasterCalculatorFunctionArguments)         \
    X(SwathFunctionArguments)                    \
    X(InterpolateIrregularDataFunctionArguments) \
    X(RegionGrowFunctionArguments)               \
    X(ArrayOfRasterStatistics)                   \
    X(ArrayOfRasterHistogram)

// X(name, text): three elements are written under another name than their constant's.
#define TOVI_XML_ELEMENT_NAMES(X)                       \
    X(Function, "Function")                             \
    X(Arguments, "Arguments")                           \
    X(Properties, "Properties")                         \
    X(Metadata, "Metadata")                             \
    X(Origin, "Origin")                                 \
    X(BlockWidth, "BlockWidth")                         \
    X(BlockHeight, "BlockHeight")                       \
    X(FirstPyramidLevel, "FirstPyramidLevel")           \
    X(MaximumPyramidLevel, "MaximumPyramidLevel")       \
    X(CellsizeX, "PixelSizeX")                          \
    X(CellsizeY, "PixelSizeY")                          \
    X(BandCount, "BandCount")                           \
    X(Format, "Format")                                 \
    X(NativeSpatialReference, "NativeSpatialReference") \
    X(NoData, "NoData")                                 \
    X(LODInfos, "LODInfos")                             \
    X(PacketSize, "PacketSize")                         \
    X(CompressionType, "CompressionType")               \
    X(CompressionQuality, "CompressionQuality")         \
    X(Statistics, "Statistics")                         \
    X(Histograms, "Histograms")                         \
    X(Colormap, "Colormap")                             \
    X(PyramidResamplingType, "PyramidResamplingType")   \
    X(Value, "Value")                                   \
    X(Aliases, "Aliases")                               \
    X(IsDataset, "IsDataset")                           \
    X(Help, "Help")                                     \
    X(Thumbnail, "Thumbnail")                           \
    X(Base64Thumbnail, "ThumbnailEx")                   \
    X(Definition, "Definition")                         \
    X(Group, "Group")                                   \
    X(Tag, "Tag")                                       \
    X(Type, "Type")

#define TOVI_DECLARE_XML_TYPE(name)                                  \
    inline constexpr const wchar_t* c_xml_type_##name = L"" #name; \
    extern const BString c_bstr_xml_type_##name;
TOVI_XML_TYPE_NAMES(TOVI_DECLARE_XML_TYPE)
#undef TOVI_DECLARE_XML_TYPE

#define TOVI_DECLARE_XML_ELEMENT(name, text)                          \
    inline constexpr const wchar_t* c_xml_element_##name = L"" text; \
    extern const BString c_bstr_xml_element_##name;
TOVI_XML_ELEMENT_NAMES(TOVI_DECLARE_XML_ELEMENT)
#undef TOVI_DECLARE_XML_ELEMENT

// Member names of the template's JSON forms (no BSTR twins).
inline constexpr const wchar_t* c_json_element_Type = L"functionType";
inline constexpr const wchar_t* c_json_element_PixelType = L"outputPixelType";

#define TOVI_COUNT_XML_NAME(...) +1
inline constexpr size_t c_xmlTypeNameCount = 0 TOVI_XML_TYPE_NAMES(TOVI_COUNT_XML_NAME);
inline constexpr size_t c_xmlElementNameCount = 0 TOVI_XML_ELEMENT_NAMES(TOVI_COUNT_XML_NAME);
#undef TOVI_COUNT_XML_NAME

// Every name with its twin: the types, then the elements, each in table order.
struct XmlName {
    const wchar_t* text;
    const BString* bstr;
};
extern const XmlName c_xmlNames[c_xmlTypeNameCount + c_xmlElementNameCount];

// The XML type that objects of the class clsid write for themselves, or NULL for a class without
// one. Writers of JSON forms use it for classes that name no JSON type of their own.
const wchar_t* XmlTypeOfClass(const CLSID& clsid);
