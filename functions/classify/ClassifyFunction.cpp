#include "functions/classify/ClassifyFunction.h"

#include "functions/classify/ClassAttributeTable.h"
#include "functions/classify/ClassifyKernels.h"
#include "model/InputBlock.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {

constexpr UINT c_nameResource = 2733;
constexpr UINT c_descriptionResource = 2734;

// The inputs read on the grid of the raster being read.
constexpr LONG c_referenceProperties = 4;

constexpr LONG c_defaultFrameWidth = 128;
// The widest and highest block the segment path classifies.
constexpr LONG c_maxSegmentBlockSide = 6144;
constexpr LONG c_byteNoData = 255;
constexpr LONG c_shortNoData = 32767;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex,
    RasterDB::c_name_BandProperties,   RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag,
};

// Whether every value the classifier can give fits an unsigned 8-bit output below its NoData.
bool FitsByte(const ClassifierDefinition& definition)
{
    if (definition.classes.size() >= static_cast<size_t>(c_byteNoData))
        return false;
    auto inRange = [](LONG value) { return value >= 0 && value < c_byteNoData; };
    if (definition.type == MaximumLikelihoodClassifier || definition.type == IsoClusterClassifier)
        return true;
    const svm_model* model = definition.svmModel.get();
    if (definition.type == SupportVectorClassifier && model && model->label)
        return std::all_of(model->label, model->label + model->nr_class, inRange);
    return std::all_of(definition.classes.begin(), definition.classes.end(),
                       [&](const MLClassItem& item) { return inRange(item.classValue); });
}

// A helper bound to raster on the grid of the raster being read: its description's pixel type
// and band count.
HRESULT BindHelper(IRasterFunctionHelper2* helper, IRaster* raster, rstPixelType* type, LONG* bandCount)
{
    helper->put_ReferenceProperties(c_referenceProperties);
    const HRESULT hr = helper->Bind(raster);
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(helper->get_RasterInfo(info.Put()));
    ThrowIfFailed(info->get_PixelType(type));
    return info->get_BandCount(bandCount);
}

}  // namespace

// ---- ClassifyFunction ---------------------------------------------------------------------------

struct ClassifyFunction::Binding {
    ComPtr<IRaster> raster;
    ComPtr<IRaster> raster2;
    ComPtr<IRasterFunctionHelper2> helper2;
    LONG bandCount = 0;
    LONG bandCount2 = 0;
    rstPixelType readType = PT_UNKNOWN;
    std::unique_ptr<ClassifierDefinition> definition = std::make_unique<ClassifierDefinition>();
};

ClassifyFunction::ClassifyFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

LONG ClassifyFunction::GetNumThreadsToUse() const
{
    if (m_threads > 0)
        return m_threads;
    return ThreadsForProcessors(static_cast<LONG>(std::thread::hardware_concurrency()));
}

bool ClassifyFunction::IsRasterSegmented(IRaster* raster)
{
    ComPtr<IRasterKeyProperties> properties = KeyPropertiesOf(raster);
    Variant value;
    if (!properties || properties->GetProperty(RasterDB::c_name_Segmented, &value) != S_OK || value.vt == VT_EMPTY)
        return false;
    Variant flag;
    return SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) && flag.boolVal != VARIANT_FALSE;
}

HRESULT ClassifyFunction::Fail(HRESULT code) const
{
    return RasterUtil::ChainError(code, IID_IRasterFunction, m_name.c_str());
}

HRESULT ClassifyFunction::BindInputs(IClassifyFunctionArguments* arguments, Binding* binding)
{
    HRESULT hr = OpenRasterOf(arguments, &binding->raster);
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> second;
    if (arguments->get_Raster2(second.Put()) == S_OK && second)
        BasicFunction::Open(second.Get(), binding->raster2.Put());
    // The segmented input, when only one is, is the one whose segments are classified.
    if (binding->raster2 && !IsRasterSegmented(binding->raster.Get()) && IsRasterSegmented(binding->raster2.Get()))
        std::swap(binding->raster, binding->raster2);
    if (FAILED(hr = BindHelper(m_helper.Get(), binding->raster.Get(), &binding->readType, &binding->bandCount)))
        return hr;
    if (!binding->raster2)
        return S_OK;
    binding->helper2 = CreateObject<IRasterFunctionHelper2>(CLSID_RasterFunctionHelper);
    rstPixelType type2 = PT_UNKNOWN;
    if (FAILED(hr = BindHelper(binding->helper2.Get(), binding->raster2.Get(), &type2, &binding->bandCount2)))
        return hr;
    // Both inputs are read in one pixel type, exact for every type when they differ.
    if (type2 != binding->readType)
        binding->readType = PT_DOUBLE;
    return S_OK;
}

HRESULT ClassifyFunction::ReadDefinition(IClassifyFunctionArguments* arguments, ClassifierDefinition* definition)
{
    BString path;
    // A definition file that cannot be read leaves the definition object to be tried.
    if (arguments->get_ClassifierDefinitionFile(&path) == S_OK && path && definition->ReadFile(path) == S_OK)
        return S_OK;
    ComPtr<IJSONObject> object;
    if (arguments->get_ClassifierDefinition(object.Put()) != S_OK || !object)
        return Fail(c_noDefinition);
    return FAILED(definition->Read(object.Get())) ? Fail(c_definitionRefused) : S_OK;
}

HRESULT ClassifyFunction::CheckBandCounts(const Binding& binding) const
{
    const ClassifierDefinition& definition = *binding.definition;
    if (IsRasterSegmented(binding.raster.Get()) && definition.isSegmented) {
        const UsedAttributes& used = definition.usedAttributes;
        if ((used.flags[UsedAttributes::Mean] && binding.bandCount != used.bandCount) ||
            ((used.flags[UsedAttributes::Mean2] || used.flags[UsedAttributes::StdDev2]) &&
             binding.bandCount2 != used.bandCount2))
            return Fail(c_bandCountMismatch);
        return S_OK;
    }
    if (definition.isSegmented)
        return Fail(c_segmentsNeedSegmentedInput);
    // A pixel classifier takes exactly its feature count, segmented input or not.
    if (binding.bandCount + binding.bandCount2 != definition.FeatureCount())
        return Fail(c_bandCountMismatch);
    if (binding.bandCount + binding.bandCount2 > c_maxClassifyPlanes)
        return Fail(c_bandCountMismatch);
    return S_OK;
}

HRESULT ClassifyFunction::DescribeOutput(const ClassifierDefinition& definition)
{
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
    ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
    const bool byte = FitsByte(definition);
    m_pixelType = byte ? PT_UCHAR : PT_USHORT;
    m_noDataValue = byte ? c_byteNoData : c_shortNoData;
    ThrowIfFailed(info->put_PixelType(m_pixelType));
    ThrowIfFailed(info->put_NoData(Variant(m_noDataValue, VT_I4)));
    ThrowIfFailed(info->put_BandCount(1));
    // An attribute table the input's description carries already stays.
    ComPtr<IRasterInfo2> described = QueryTo<IRasterInfo2>(info.Get());
    ComPtr<ITable> table;
    if (!described || (described->get_AttributeTable(table.Put()) == S_OK && table))
        return S_OK;
    const HRESULT hr = CreateClassTable(definition.classes, table.Put());
    return FAILED(hr) ? hr : described->putref_AttributeTable(table.Get());
}

HRESULT ClassifyFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IClassifyFunctionArguments>(arguments, [&](IClassifyFunctionArguments* typed) {
        Binding binding;
        HRESULT hr = BindInputs(typed, &binding);
        if (SUCCEEDED(hr))
            hr = ReadDefinition(typed, binding.definition.get());
        if (SUCCEEDED(hr))
            hr = CheckBandCounts(binding);
        if (SUCCEEDED(hr))
            hr = DescribeOutput(*binding.definition);
        if (FAILED(hr))
            return hr;
        LONG width = c_defaultFrameWidth;
        typed->get_AddedFrameWidth(&width);
        m_addedFrameWidth = width;
        m_raster = std::move(binding.raster);
        m_raster2 = std::move(binding.raster2);
        m_helper2 = std::move(binding.helper2);
        m_rasterBandCount = binding.bandCount;
        m_raster2BandCount = binding.bandCount2;
        m_readType = binding.readType;
        m_classifier.reset();
        m_definition = std::move(binding.definition);
        m_classifier = std::make_unique<Classifier>(*m_definition);
        return S_OK;
    });
}

HRESULT ClassifyFunction::ProcessPixels(IPnt* topLeft, IRaster* raster, IPixelBlock3* block)
{
    LONG width = 0, height = 0;
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    ThrowIfFailed(KeepInputBlock(&m_input, m_rasterBandCount, width, height, m_readType));
    ThrowIfFailed(m_helper->Read(topLeft, nullptr, raster, m_input.Get()));
    IPixelBlock3* inputs[] = {m_input.Get(), nullptr};
    if (m_helper2) {
        ThrowIfFailed(KeepInputBlock(&m_input2, m_raster2BandCount, width, height, m_readType));
        ThrowIfFailed(m_helper2->Read(topLeft, nullptr, raster, m_input2.Get()));
        inputs[1] = m_input2.Get();
    }
    const auto threads = static_cast<int>(GetNumThreadsToUse());
    return ClassifyPixels(*m_classifier, std::span(inputs, m_helper2 ? 2 : 1), block, threads);
}

HRESULT ClassifyFunction::ProcessSegmentsLocal(IPnt* topLeft, IRaster* raster, IPixelBlock3* block, LONG frame)
{
    LONG width = 0, height = 0;
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    if (width > c_maxSegmentBlockSide || height > c_maxSegmentBlockSide)
        return E_FAIL;
    double x = 0, y = 0;
    ThrowIfFailed(topLeft->QueryCoords(&x, &y));
    auto framed = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(framed->SetCoords(x - frame, y - frame));
    const LONG framedWidth = width + 2 * frame, framedHeight = height + 2 * frame;
    ThrowIfFailed(KeepInputBlock(&m_input, m_rasterBandCount, framedWidth, framedHeight, m_readType));
    ThrowIfFailed(m_helper->Read(framed.Get(), nullptr, raster, m_input.Get()));
    const UsedAttributes& used = m_definition->usedAttributes;
    const bool second = m_helper2 && (used.flags[UsedAttributes::Mean2] || used.flags[UsedAttributes::StdDev2]);
    // The second input is read through a helper of its own, so that the function's description,
    // which is its helper's, stays the one Bind prepared.
    if (second) {
        ThrowIfFailed(KeepInputBlock(&m_input2, m_raster2BandCount, framedWidth, framedHeight, m_readType));
        ThrowIfFailed(m_helper2->Read(framed.Get(), nullptr, raster, m_input2.Get()));
    }
    ThrowIfFailed(KeepInputBlock(&m_index, 1, framedWidth, framedHeight, PT_LONG));
    SegmentAttributes engine;
    LONG count = 0;
    HRESULT hr = engine.CreateIndexBlockFromSegmentBlock(m_input.Get(), m_index.Get(), &count);
    if (SUCCEEDED(hr))
        hr = engine.Compute(m_index.Get(), m_input.Get(), second ? m_input2.Get() : nullptr, count, used);
    if (FAILED(hr))
        return hr;
    std::vector<LONG> classes(static_cast<size_t>(count));
    std::vector<double> features;
    Classifier::Scratch scratch;
    for (LONG i = 0; i < count; ++i) {
        ThrowIfFailed(engine.GetActiveAttributes(i, &features));
        classes[static_cast<size_t>(i)] = m_classifier->Classify(features.data(), scratch);
        if (classes[static_cast<size_t>(i)] < 0 && m_classifier->NegativeIsNoClass())
            return E_FAIL;
    }
    return FillOutgoingBlock(m_index.Get(), classes, frame, block);
}

HRESULT ClassifyFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !raster || !block)
        return E_POINTER;
    if (!m_classifier)
        return E_PENDING;
    return GuardedCall([&] {
        if (m_classifier->NeedsTrees() && FAILED(m_classifier->LoadTrees()))
            return E_FAIL;
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(QueryInto(block, &output));
        HRESULT hr = InitClassBlock(output.Get(), m_noDataValue);
        if (FAILED(hr))
            return hr;
        hr = m_definition->isSegmented ? ProcessSegmentsLocal(topLeft, raster, output.Get(), m_addedFrameWidth)
                                       : ProcessPixels(topLeft, raster, output.Get());
        return FAILED(hr) ? hr : S_OK;
    });
}

// ---- ClassifyFunctionArguments ------------------------------------------------------------------

namespace {

constexpr ArgumentRow c_raster{.name = L"Raster", .kind = ArgumentKind::Raster};
constexpr ArgumentRow c_definitionFile{.name = L"ClassifierDefinitionFile", .kind = ArgumentKind::Text};
constexpr ArgumentRow c_definition{.name = L"ClassifierDefinition", .kind = ArgumentKind::Object,
                                   .resolves = false};
constexpr ArgumentRow c_raster2{.name = L"Raster2", .kind = ArgumentKind::Raster};
constexpr ArgumentRow c_frameWidth{.name = L"AddedFrameWidth", .kind = ArgumentKind::Integer,
                                   .defaultValue = c_defaultFrameWidth, .accepts = NotNegative};
constexpr ArgumentRow c_rows[] = {c_raster, c_definitionFile, c_raster2, c_frameWidth, c_definition};

}  // namespace

std::span<const ArgumentRow> ClassifyFunctionArguments::Rows() { return c_rows; }

HRESULT ClassifyFunctionArguments::get_Raster(IUnknown** raster) { return GetObject(c_raster, raster); }

HRESULT ClassifyFunctionArguments::putref_Raster(IUnknown* raster) { return PutObject(c_raster, raster); }

HRESULT ClassifyFunctionArguments::get_ClassifierDefinitionFile(BSTR* path) { return GetText(c_definitionFile, path); }

HRESULT ClassifyFunctionArguments::put_ClassifierDefinitionFile(BSTR path) { return PutText(c_definitionFile, path); }

HRESULT ClassifyFunctionArguments::get_ClassifierDefinition(IJSONObject** definition)
{
    if (!definition)
        return E_POINTER;
    *definition = nullptr;
    ComPtr<IUnknown> stored;
    GetObject(c_definition, stored.Put());
    if (!stored)
        return S_FALSE;
    return stored->QueryInterface(IID_IJSONObject, reinterpret_cast<void**>(definition));
}

HRESULT ClassifyFunctionArguments::putref_ClassifierDefinition(IJSONObject* definition)
{
    return PutObject(c_definition, definition);
}

HRESULT ClassifyFunctionArguments::get_Raster2(IUnknown** raster) { return GetObject(c_raster2, raster); }

HRESULT ClassifyFunctionArguments::putref_Raster2(IUnknown* raster) { return PutObject(c_raster2, raster); }

HRESULT ClassifyFunctionArguments::get_AddedFrameWidth(LONG* width) { return GetNumber(c_frameWidth, width); }

HRESULT ClassifyFunctionArguments::put_AddedFrameWidth(LONG width) { return PutNumber(c_frameWidth, width); }

HRESULT ClassifyFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    return FromJSONAfterRaster(
        json, mapper, c_raster.name,
        [&] {
            ComPtr<IJSONObject> definition;
            VARIANT_BOOL found = VARIANT_FALSE;
            if (json->GetObject(c_definition.name, definition.Put(), &found) == S_OK && found)
                putref_ClassifierDefinition(definition.Get());
            Variant second;
            found = VARIANT_FALSE;
            if (SUCCEEDED(json->GetValue(c_raster2.name, &second, &found)) && found)
                UpdateRasterValue(c_raster2.name, json, mapper, 0, 0, 0);
            ReadJSONNumber(json, c_frameWidth.name, [&](LONG width) { put_AddedFrameWidth(width); });
        },
        c_rasterRequired);
}
