// Which C++ class serves each class of the component table: one line here names it, for example
//     template <> struct ClassOf<class_tag::SlopeFunction> { using type = SlopeFunction; };
// A class of the table without its line does not compile.
// Include this header only where the factories are made.
#pragma once

#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

// One tag per served class, carrying its class name and CLSID.
namespace class_tag {
// Each (Name, text) row of ClassIds.def becomes one empty struct that is used as a template
// argument and holds no object data. The row Scalar, for example, gives class_tag::Scalar with
// name L"Scalar" and clsid bound to CLSID_Scalar. The text of the row is ignored here, because
// clsid is a reference to the constant declared elsewhere rather than a second copy parsed from
// the text. Both members are static constexpr and so implicitly inline, which lets several
// translation units include this header without duplicate definitions.
#define TOVI_CLASS_ID(Name, text)                                  \
    struct Name {                                                  \
        static constexpr const wchar_t* name = L## #Name;          \
        static constexpr const CLSID& clsid = CLSID_##Name;        \
    };
#include "interfaces/ClassIds.def"
#undef TOVI_CLASS_ID
}  // namespace class_tag

// Declared but deliberately without a body, so there is no fallback type. ClassOf<Tag>::type
// compiles only when a specialization for exactly that tag has been seen, and a missing line shows
// up as an incomplete type at the place of use instead of as a wrong class at run time. A second
// specialization for the same tag is a redefinition error, so one tag can't be given two classes.
template <class Tag>
struct ClassOf;

#include "model/RasterJSONConverter.h"
#include "model/RasterJSONTypeMapper.h"
// The two equal names on such a line are different types: class_tag::RasterJSONConverter is the
// empty tag, while the unqualified name on the right is the implementing class from the header
// above. The separate namespace is what lets both keep the same name.
template <> struct ClassOf<class_tag::RasterJSONConverter> { using type = RasterJSONConverter; };
// The alias itself needs only a declared name, but a factory needs the full class, since
// ClassFactory<T> does new T(outer) and calls members of the object. That is why the headers are
// included here rather than forward declarations written. A class that is still abstract or lacks
// a constructor taking the outer IUnknown passes this line and fails only where its factory is
// instantiated.
template <> struct ClassOf<class_tag::RasterJSONTypeMapper> { using type = RasterJSONTypeMapper; };

#include "model/RasterInfo.h"
// RasterInfo, RasterInfos and, further down, RasterInfoFunction are three separate tags. A
// specialization is chosen by the exact tag type, so a shared prefix never makes one stand in for
// another.
template <> struct ClassOf<class_tag::RasterInfo> { using type = RasterInfo; };
#include "model/RasterInfos.h"
template <> struct ClassOf<class_tag::RasterInfos> { using type = RasterInfos; };
#include "model/RasterFunctionHelper.h"
template <> struct ClassOf<class_tag::RasterFunctionHelper> { using type = RasterFunctionHelper; };
#include "dataset/IdentityFunction.h"
// The tag on the left must come from a row of ClassIds.def. Without that row the name
// class_tag::IdentityFunction is undeclared and this line itself is the error.
template <> struct ClassOf<class_tag::IdentityFunction> { using type = IdentityFunction; };
#include "dataset/FunctionRasterDataset.h"
template <> struct ClassOf<class_tag::FunctionRasterDataset> { using type = FunctionRasterDataset; };

#include "functions/local/ArithmeticFunction.h"
template <> struct ClassOf<class_tag::ArithmeticFunction> { using type = ArithmeticFunction; };
// The arguments object has a tag and a CLSID of its own, so it needs its own line beside the
// function's. No separate header is included for it, so its declaration has to arrive through
// ArithmeticFunction.h or an earlier include; moving it to a new header means adding that include
// above this line.
template <> struct ClassOf<class_tag::ArithmeticFunctionArguments> { using type = ArithmeticFunctionArguments; };
#include "dataset/FunctionRasterDatasetName.h"
template <> struct ClassOf<class_tag::FunctionRasterDatasetName> { using type = FunctionRasterDatasetName; };
#include "model/CopyToPathManager.h"
#include "model/RelativePathManager.h"
// Both path manager headers come first and the two lines follow in the other order. That is
// harmless, because a line needs only its own class declared before it and lookup goes by tag, not
// by position.
template <> struct ClassOf<class_tag::RelativePathManager> { using type = RelativePathManager; };
template <> struct ClassOf<class_tag::CopyToPathManager> { using type = CopyToPathManager; };
#include "model/RasterFunctionVariable.h"
template <> struct ClassOf<class_tag::RasterFunctionVariable> { using type = RasterFunctionVariable; };
#include "model/RasterFunctionCollection.h"
template <> struct ClassOf<class_tag::RasterFunctionCollection> { using type = RasterFunctionCollection; };
#include "model/RecastFunction.h"
template <> struct ClassOf<class_tag::RecastFunction> { using type = RecastFunction; };
template <> struct ClassOf<class_tag::RecastFunctionArguments> { using type = RecastFunctionArguments; };
#include "model/Scalar.h"
// Generic code that is given just the tag can reach everything about the class:
// class_tag::Scalar::clsid is CLSID_Scalar, ClassOf<class_tag::Scalar>::type is the class to
// construct, and ServedClassIndex(class_tag::Scalar::name) gives its position in c_servedClasses,
// or -1 if that table has no such row. The last step compares the names character by character,
// case included.
template <> struct ClassOf<class_tag::Scalar> { using type = Scalar; };
#include "model/ArgumentArray.h"
template <> struct ClassOf<class_tag::ArgumentArray> { using type = ArgumentArray; };
#include "model/RasterFunctionTemplateArguments.h"
template <> struct ClassOf<class_tag::RasterFunctionTemplateArguments> { using type = RasterFunctionTemplateArguments; };
#include "model/RasterFunctionTemplate.h"
template <> struct ClassOf<class_tag::RasterFunctionTemplate> { using type = RasterFunctionTemplate; };
#include "functions/local/ArgStatisticsFunction.h"
template <> struct ClassOf<class_tag::ArgStatisticsFunction> { using type = ArgStatisticsFunction; };
template <> struct ClassOf<class_tag::ArgStatisticsFunctionArguments> { using type = ArgStatisticsFunctionArguments; };
#include "dataset/SimpleRasterTable.h"
// Headers and specializations alternate at global scope, so an included header is compiled when
// only the lines above it are known. A header in this list therefore must not use ClassOf for a
// tag whose line comes later, as it would meet the undefined primary template.
template <> struct ClassOf<class_tag::SimpleRasterTable> { using type = SimpleRasterTable; };

#include "functions/terrain/SlopeFunction.h"
template <> struct ClassOf<class_tag::SlopeFunction> { using type = SlopeFunction; };
template <> struct ClassOf<class_tag::SlopeFunctionArguments> { using type = SlopeFunctionArguments; };
#include "functions/terrain/AspectFunction.h"
// This function is mapped without an arguments class, unlike SlopeFunction above. ClassOf doesn't
// derive one from the other, so a function that gains an arguments class of its own in the table
// needs a second line here.
template <> struct ClassOf<class_tag::AspectFunction> { using type = AspectFunction; };
#include "functions/surface/HillshadeFunction.h"
template <> struct ClassOf<class_tag::HillshadeFunction> { using type = HillshadeFunction; };
template <> struct ClassOf<class_tag::HillshadeFunctionArguments> { using type = HillshadeFunctionArguments; };
#include "functions/terrain/CurvatureFunction.h"
template <> struct ClassOf<class_tag::CurvatureFunction> { using type = CurvatureFunction; };
template <> struct ClassOf<class_tag::CurvatureFunctionArguments> { using type = CurvatureFunctionArguments; };
#include "functions/terrain/SAIFunction.h"
template <> struct ClassOf<class_tag::SAIFunction> { using type = SAIFunction; };
template <> struct ClassOf<class_tag::SAIFunctionArguments> { using type = SAIFunctionArguments; };
#include "functions/surface/TrendFunction.h"
template <> struct ClassOf<class_tag::TrendFunction> { using type = TrendFunction; };
template <> struct ClassOf<class_tag::TrendFunctionArguments> { using type = TrendFunctionArguments; };
#include "functions/surface/VectorFieldFunction.h"
template <> struct ClassOf<class_tag::VectorFieldFunction> { using type = VectorFieldFunction; };
template <> struct ClassOf<class_tag::VectorFieldFunctionArguments> { using type = VectorFieldFunctionArguments; };
#include "functions/bandmath/BandArithmeticFunction.h"
// The tag is distinct from ArithmeticFunction above, and each has its own arguments line. Nothing
// checks that the name on the left matches the one on the right: swapping two types between lines
// would still compile, and the factory for one CLSID would then make objects of the other class.
template <> struct ClassOf<class_tag::BandArithmeticFunction> { using type = BandArithmeticFunction; };
template <> struct ClassOf<class_tag::BandArithmeticFunctionArguments> { using type = BandArithmeticFunctionArguments; };
#include "functions/bandmath/NDVIFunction.h"
template <> struct ClassOf<class_tag::NDVIFunction> { using type = NDVIFunction; };
template <> struct ClassOf<class_tag::NDVIFunctionArguments> { using type = NDVIFunctionArguments; };
#include "functions/bandmath/KauthThomasFunction.h"
template <> struct ClassOf<class_tag::KauthThomasFunction> { using type = KauthThomasFunction; };
#include "functions/local/ComplexFunction.h"
template <> struct ClassOf<class_tag::ComplexFunction> { using type = ComplexFunction; };
#include "functions/local/ConstantFunction.h"
template <> struct ClassOf<class_tag::ConstantFunction> { using type = ConstantFunction; };
template <> struct ClassOf<class_tag::ConstantFunctionArguments> { using type = ConstantFunctionArguments; };
#include "functions/tables/RasterizeFeatureClassFunction.h"
#include "functions/tables/RasterizeFeatureClassFunctionArguments.h"
template <> struct ClassOf<class_tag::RasterizeFeatureClassFunction> { using type = RasterizeFeatureClassFunction; };
// Here the arguments class has a header of its own, included next to the function's.
// MosaicFunction, MergeRastersFunction and PythonAdapterFunction follow the same pattern.
template <> struct ClassOf<class_tag::RasterizeFeatureClassFunctionArguments> { using type = RasterizeFeatureClassFunctionArguments; };
#include "functions/local/UnitConversionFunction.h"
template <> struct ClassOf<class_tag::UnitConversionFunction> { using type = UnitConversionFunction; };
template <> struct ClassOf<class_tag::UnitConversionFunctionArguments> { using type = UnitConversionFunctionArguments; };
#include "functions/local/TransposeBitsFunction.h"
template <> struct ClassOf<class_tag::TransposeBitsFunction> { using type = TransposeBitsFunction; };
template <> struct ClassOf<class_tag::TransposeBitsFunctionArguments> { using type = TransposeBitsFunctionArguments; };
#include "functions/local/ThresholdFunction.h"
template <> struct ClassOf<class_tag::ThresholdFunction> { using type = ThresholdFunction; };
template <> struct ClassOf<class_tag::ThresholdFunctionArguments> { using type = ThresholdFunctionArguments; };
#include "functions/extent/ClipFunction.h"
template <> struct ClassOf<class_tag::ClipFunction> { using type = ClipFunction; };
template <> struct ClassOf<class_tag::ClipFunctionArguments> { using type = ClipFunctionArguments; };
#include "functions/extent/MaskFunction.h"
template <> struct ClassOf<class_tag::MaskFunction> { using type = MaskFunction; };
template <> struct ClassOf<class_tag::MaskFunctionArguments> { using type = MaskFunctionArguments; };
#include "functions/extent/FootprintFunction.h"
template <> struct ClassOf<class_tag::FootprintFunction> { using type = FootprintFunction; };
template <> struct ClassOf<class_tag::FootprintFunctionArguments> { using type = FootprintFunctionArguments; };
#include "functions/extent/ExcludedAreaFunction.h"
template <> struct ClassOf<class_tag::ExcludedAreaFunction> { using type = ExcludedAreaFunction; };
template <> struct ClassOf<class_tag::ExcludedAreaFunctionArguments> { using type = ExcludedAreaFunctionArguments; };
#include "functions/enhance/ConvolutionFunction.h"
template <> struct ClassOf<class_tag::ConvolutionFunction> { using type = ConvolutionFunction; };
template <> struct ClassOf<class_tag::ConvolutionFunctionArguments> { using type = ConvolutionFunctionArguments; };
#include "functions/enhance/StatisticsFunction.h"
template <> struct ClassOf<class_tag::StatisticsFunction> { using type = StatisticsFunction; };
template <> struct ClassOf<class_tag::StatisticsFunctionArguments> { using type = StatisticsFunctionArguments; };
#include "functions/enhance/SpeckleFunction.h"
template <> struct ClassOf<class_tag::SpeckleFunction> { using type = SpeckleFunction; };
template <> struct ClassOf<class_tag::SpeckleFunctionArguments> { using type = SpeckleFunctionArguments; };
#include "functions/enhance/RemoveHazeFunction.h"
template <> struct ClassOf<class_tag::RemoveHazeFunction> { using type = RemoveHazeFunction; };
template <> struct ClassOf<class_tag::RemoveHazeFunctionArguments> { using type = RemoveHazeFunctionArguments; };

// Stretch, statistics and histogram, dodging, contrast and brightness.
#include "functions/enhance/StretchFunction.h"
template <> struct ClassOf<class_tag::StretchFunction> { using type = StretchFunction; };
template <> struct ClassOf<class_tag::StretchFunctionArguments> { using type = StretchFunctionArguments; };
#include "functions/enhance/StatisticsHistogramFunction.h"
// StatisticsFunction, ArgStatisticsFunction and StatisticsHistogramFunction are unrelated as far
// as this mapping goes; each tag leads to its own class and its own CLSID.
template <> struct ClassOf<class_tag::StatisticsHistogramFunction> { using type = StatisticsHistogramFunction; };
template <> struct ClassOf<class_tag::StatisticsHistogramFunctionArguments> { using type = StatisticsHistogramFunctionArguments; };
#include "functions/enhance/DodgingFunction.h"
template <> struct ClassOf<class_tag::DodgingFunction> { using type = DodgingFunction; };
template <> struct ClassOf<class_tag::DodgingFunctionArguments> { using type = DodgingFunctionArguments; };
#include "functions/enhance/ContrastBrightnessFunction.h"
template <> struct ClassOf<class_tag::ContrastBrightnessFunction> { using type = ContrastBrightnessFunction; };
template <> struct ClassOf<class_tag::ContrastBrightnessFunctionArguments> { using type = ContrastBrightnessFunctionArguments; };
#include "functions/extent/ExtractBandFunction.h"
template <> struct ClassOf<class_tag::ExtractBandFunction> { using type = ExtractBandFunction; };
template <> struct ClassOf<class_tag::ExtractBandFunctionArguments> { using type = ExtractBandFunctionArguments; };
#include "functions/extent/CompositeBandFunction.h"
template <> struct ClassOf<class_tag::CompositeBandFunction> { using type = CompositeBandFunction; };
// Colour.
#include "functions/colour/ColormapToRGBFunction.h"
// ColormapToRGBFunction and RGBToColormapFunction, further down, have mirrored names and both lack
// an arguments line. Take care when copying one of them, since a line with the other's class on
// the right is still valid C++.
template <> struct ClassOf<class_tag::ColormapToRGBFunction> { using type = ColormapToRGBFunction; };
#include "functions/colour/RGB32Function.h"
template <> struct ClassOf<class_tag::RGB32Function> { using type = RGB32Function; };
#include "functions/colour/RGB32ToRGBFunction.h"
template <> struct ClassOf<class_tag::RGB32ToRGBFunction> { using type = RGB32ToRGBFunction; };
#include "functions/colour/ColorspaceConversionFunction.h"
template <> struct ClassOf<class_tag::ColorspaceConversionFunction> { using type = ColorspaceConversionFunction; };
template <> struct ClassOf<class_tag::ColorspaceConversionFunctionArguments> { using type = ColorspaceConversionFunctionArguments; };
#include "functions/colour/GrayscaleFunction.h"
template <> struct ClassOf<class_tag::GrayscaleFunction> { using type = GrayscaleFunction; };
template <> struct ClassOf<class_tag::GrayscaleFunctionArguments> { using type = GrayscaleFunctionArguments; };
#include "functions/colour/ColormapFunction.h"
template <> struct ClassOf<class_tag::ColormapFunction> { using type = ColormapFunction; };
template <> struct ClassOf<class_tag::ColormapFunctionArguments> { using type = ColormapFunctionArguments; };
#include "functions/colour/RGBToColormapFunction.h"
template <> struct ClassOf<class_tag::RGBToColormapFunction> { using type = RGBToColormapFunction; };
#include "functions/surface/ShadedReliefFunction.h"
template <> struct ClassOf<class_tag::ShadedReliefFunction> { using type = ShadedReliefFunction; };
template <> struct ClassOf<class_tag::ShadedReliefFunctionArguments> { using type = ShadedReliefFunctionArguments; };
#include "functions/pansharpen/PanSharpenGramSchmidtFunction.h"
template <> struct ClassOf<class_tag::PanSharpenGramSchmidtFunction> { using type = PanSharpenGramSchmidtFunction; };
template <> struct ClassOf<class_tag::PanSharpenGramSchmidtFunctionArguments> { using type = PanSharpenGramSchmidtFunctionArguments; };
#include "functions/pansharpen/PansharpeningFunction.h"
// The spelling differs from PanSharpenGramSchmidtFunction, with a small s in the middle. Tags and
// classes are case-sensitive identifiers, so the name has to follow the table row on the left and
// the class declaration on the right exactly.
template <> struct ClassOf<class_tag::PansharpeningFunction> { using type = PansharpeningFunction; };
template <> struct ClassOf<class_tag::PansharpeningFunctionArguments> { using type = PansharpeningFunctionArguments; };

#include "functions/adapters/BufferedRasterFunction.h"
template <> struct ClassOf<class_tag::BufferedRasterFunction> { using type = BufferedRasterFunction; };
template <> struct ClassOf<class_tag::BufferedRasterFunctionArguments> { using type = BufferedRasterFunctionArguments; };
#include "functions/adapters/CachedRasterFunction.h"
template <> struct ClassOf<class_tag::CachedRasterFunction> { using type = CachedRasterFunction; };
template <> struct ClassOf<class_tag::CachedRasterFunctionArguments> { using type = CachedRasterFunctionArguments; };
#include "functions/adapters/RasterInfoFunction.h"
template <> struct ClassOf<class_tag::RasterInfoFunction> { using type = RasterInfoFunction; };
template <> struct ClassOf<class_tag::RasterInfoFunctionArguments> { using type = RasterInfoFunctionArguments; };
#include "functions/geometry/ResampleFunction.h"
template <> struct ClassOf<class_tag::ResampleFunction> { using type = ResampleFunction; };
template <> struct ClassOf<class_tag::ResampleFunctionArguments> { using type = ResampleFunctionArguments; };
#include "functions/geometry/ReprojectFunction.h"
template <> struct ClassOf<class_tag::ReprojectFunction> { using type = ReprojectFunction; };
template <> struct ClassOf<class_tag::ReprojectFunctionArguments> { using type = ReprojectFunctionArguments; };
#include "functions/geometry/GeometricFunction.h"
template <> struct ClassOf<class_tag::GeometricFunction> { using type = GeometricFunction; };
template <> struct ClassOf<class_tag::GeometricFunctionArguments> { using type = GeometricFunctionArguments; };
#include "functions/geometry/InterpolateIrregularDataFunction.h"
template <> struct ClassOf<class_tag::InterpolateIrregularDataFunction> { using type = InterpolateIrregularDataFunction; };
template <> struct ClassOf<class_tag::InterpolateIrregularDataFunctionArguments> { using type = InterpolateIrregularDataFunctionArguments; };
#include "functions/geometry/DownsampleFunction.h"
template <> struct ClassOf<class_tag::DownsampleFunction> { using type = DownsampleFunction; };
template <> struct ClassOf<class_tag::DownsampleFunctionArguments> { using type = DownsampleFunctionArguments; };
#include "functions/mosaic/MosaicLODInfos.h"
// The mapping takes any kind of class, not just functions and their arguments. What the class must
// offer is decided by the factory that receives the type: SingletonClassFactory, for example, also
// calls GetReferenceCount on the instance.
template <> struct ClassOf<class_tag::MosaicLODInfos> { using type = MosaicLODInfos; };
#include "functions/mosaic/MosaicFunction.h"
#include "functions/mosaic/MosaicFunctionArguments.h"
template <> struct ClassOf<class_tag::MosaicFunction> { using type = MosaicFunction; };
template <> struct ClassOf<class_tag::MosaicFunctionArguments> { using type = MosaicFunctionArguments; };

#include "functions/sensor/RadarCalibrationFunction.h"
template <> struct ClassOf<class_tag::RadarCalibrationFunction> { using type = RadarCalibrationFunction; };
template <> struct ClassOf<class_tag::RadarCalibrationFunctionArguments> { using type = RadarCalibrationFunctionArguments; };
#include "functions/sensor/SpectralConversionFunction.h"
template <> struct ClassOf<class_tag::SpectralConversionFunction> { using type = SpectralConversionFunction; };
template <> struct ClassOf<class_tag::SpectralConversionFunctionArguments> { using type = SpectralConversionFunctionArguments; };
#include "functions/sensor/ReflectanceFunction.h"
template <> struct ClassOf<class_tag::ReflectanceFunction> { using type = ReflectanceFunction; };
template <> struct ClassOf<class_tag::ReflectanceFunctionArguments> { using type = ReflectanceFunctionArguments; };

#include "functions/mosaic/MergeRastersFunction.h"
#include "functions/mosaic/MergeRastersFunctionArguments.h"
template <> struct ClassOf<class_tag::MergeRastersFunction> { using type = MergeRastersFunction; };
template <> struct ClassOf<class_tag::MergeRastersFunctionArguments> { using type = MergeRastersFunctionArguments; };

#include "functions/classify/ClassifyFunction.h"
template <> struct ClassOf<class_tag::ClassifyFunction> { using type = ClassifyFunction; };
template <> struct ClassOf<class_tag::ClassifyFunctionArguments> { using type = ClassifyFunctionArguments; };

#include "functions/adapters/python/PythonAdapterFunction.h"
#include "functions/adapters/python/PythonAdapterFunctionArguments.h"
template <> struct ClassOf<class_tag::PythonAdapterFunction> { using type = PythonAdapterFunction; };
template <> struct ClassOf<class_tag::PythonAdapterFunctionArguments> { using type = PythonAdapterFunctionArguments; };
#include "functions/adapters/python/PythonAdapterFunctionMemoizer.h"
// A third class for the Python adapter, with its own header, tag and line. The lines of one family
// are independent, so leaving this one out would not disturb the two above and would fail only
// where ClassOf is asked for this tag.
template <> struct ClassOf<class_tag::PythonAdapterFunctionMemoizer> { using type = PythonAdapterFunctionMemoizer; };

#include "calculator/RasterCalculatorFunction.h"
template <> struct ClassOf<class_tag::RasterCalculatorFunction> { using type = RasterCalculatorFunction; };
template <> struct ClassOf<class_tag::RasterCalculatorFunctionArguments> { using type = RasterCalculatorFunctionArguments; };
#include "functions/segment/SegmentMeanShiftFunction.h"
template <> struct ClassOf<class_tag::SegmentMeanShiftFunction> { using type = SegmentMeanShiftFunction; };
template <> struct ClassOf<class_tag::SegmentMeanShiftFunctionArguments> { using type = SegmentMeanShiftFunctionArguments; };
#include "functions/segment/RegionGrowFunction.h"
// The arguments line stands before the function's here, the reverse of the neighbouring pairs,
// with no effect on either mapping.
template <> struct ClassOf<class_tag::RegionGrowFunctionArguments> { using type = RegionGrowFunctionArguments; };
template <> struct ClassOf<class_tag::RegionGrowFunction> { using type = RegionGrowFunction; };
#include "functions/segment/SegmentToIndexFunction.h"
template <> struct ClassOf<class_tag::SegmentToIndexFunction> { using type = SegmentToIndexFunction; };
template <> struct ClassOf<class_tag::SegmentToIndexFunctionArguments> { using type = SegmentToIndexFunctionArguments; };

#include "functions/tables/RemapFunction.h"
// Taking a class out of the table means removing its row and its line together. A line without its
// row names an undeclared tag, and a row without its line leaves a tag for which ClassOf has no
// definition.
template <> struct ClassOf<class_tag::RemapFunction> { using type = RemapFunction; };
template <> struct ClassOf<class_tag::RemapFunctionArguments> { using type = RemapFunctionArguments; };
#include "functions/tables/SelectionFunction.h"
template <> struct ClassOf<class_tag::SelectionFunction> { using type = SelectionFunction; };
template <> struct ClassOf<class_tag::SelectionFunctionArguments> { using type = SelectionFunctionArguments; };
#include "functions/tables/TableFunction.h"
template <> struct ClassOf<class_tag::TableFunction> { using type = TableFunction; };
template <> struct ClassOf<class_tag::TableFunctionArguments> { using type = TableFunctionArguments; };

#include "functions/sensor/SwathFunction.h"
template <> struct ClassOf<class_tag::SwathFunction> { using type = SwathFunction; };
template <> struct ClassOf<class_tag::SwathFunctionArguments> { using type = SwathFunctionArguments; };

#include "functions/mosaic/MosaicRastersFunction.h"
// MosaicRastersFunction is separate from MosaicFunction and MergeRastersFunction above, and each
// of the three has its own arguments class.
template <> struct ClassOf<class_tag::MosaicRastersFunction> { using type = MosaicRastersFunction; };
// A new class joins the list the same way: a row in ClassIds.def for the tag, then the include of
// its header here, then its line after that include. Any position at global scope below the
// primary template will do, as long as no earlier code has already asked ClassOf for the tag.
template <> struct ClassOf<class_tag::MosaicRastersFunctionArguments> { using type = MosaicRastersFunctionArguments; };
