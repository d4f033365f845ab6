// Which C++ class serves each class of the component table. A class is served by a placeholder
// until it exists; then one line here names it, for example
//     template <> struct ClassOf<class_tag::SlopeFunction> { using type = SlopeFunction; };
// Include this header only where the factories are made.
#pragma once

#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

// One tag per served class, carrying its class name and CLSID.
namespace class_tag {
#define TOVI_CLASS_ID(Name, text)                                  \
    struct Name {                                                  \
        static constexpr const wchar_t* name = L## #Name;          \
        static constexpr const CLSID& clsid = CLSID_##Name;        \
    };
#include "runtime/ClassIds.def"
#undef TOVI_CLASS_ID
}  // namespace class_tag

// Stands for a class that does not exist yet: it has the class's identity and answers only
// what the object base answers.
template <class Tag>
class PlaceholderClass final : public Unknown {
public:
    using Unknown::Unknown;

    const wchar_t* GetClassNameW() override { return Tag::name; }
    HRESULT GetCLSID(GUID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = Tag::clsid;
        return S_OK;
    }
};

template <class Tag>
struct ClassOf {
    using type = PlaceholderClass<Tag>;
};

#include "model/RasterJSONConverter.h"
#include "model/RasterJSONTypeMapper.h"
template <> struct ClassOf<class_tag::RasterJSONConverter> { using type = RasterJSONConverter; };
template <> struct ClassOf<class_tag::RasterJSONTypeMapper> { using type = RasterJSONTypeMapper; };

#include "model/RasterInfo.h"
template <> struct ClassOf<class_tag::RasterInfo> { using type = RasterInfo; };
#include "model/RasterInfos.h"
template <> struct ClassOf<class_tag::RasterInfos> { using type = RasterInfos; };
#include "model/RasterFunctionHelper.h"
template <> struct ClassOf<class_tag::RasterFunctionHelper> { using type = RasterFunctionHelper; };
#include "dataset/IdentityFunction.h"
template <> struct ClassOf<class_tag::IdentityFunction> { using type = IdentityFunction; };
#include "dataset/FunctionRasterDataset.h"
template <> struct ClassOf<class_tag::FunctionRasterDataset> { using type = FunctionRasterDataset; };

#include "functions/local/ArithmeticFunction.h"
template <> struct ClassOf<class_tag::ArithmeticFunction> { using type = ArithmeticFunction; };
template <> struct ClassOf<class_tag::ArithmeticFunctionArguments> { using type = ArithmeticFunctionArguments; };
#include "dataset/FunctionRasterDatasetName.h"
template <> struct ClassOf<class_tag::FunctionRasterDatasetName> { using type = FunctionRasterDatasetName; };
#include "model/CopyToPathManager.h"
#include "model/RelativePathManager.h"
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
template <> struct ClassOf<class_tag::SimpleRasterTable> { using type = SimpleRasterTable; };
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
