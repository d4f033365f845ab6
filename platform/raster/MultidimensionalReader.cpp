/*
 * Opens multidimensional files through GDAL, either whole, as a dataset that carries metadata but
 * no pixels, or one variable at a time as a raster. SplitVariable decides whether a name means a
 * file or a variable in it, and the other name functions build on its answer. For a whole file,
 * MetadataOf gathers the arrays of the group tree, copies selected attributes and adds the names
 * and spacings of the matching longitude and latitude arrays. For a variable,
 * OpenMultidimensionalVariable turns an array of one or two dimensions into a GDAL dataset and
 * gives it to GdalRasterDataset.
 */
#include "platform/raster/MultidimensionalReader.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PropertySet.h"
#include "platform/framework/Variant.h"
#include "platform/raster/GdalConfigOptionHelper.h"
#include "platform/raster/GdalRasterDataset.h"
#include "platform/raster/GdalSupport.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/win/PlatformObject.h"

#include <gdal_priv.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;


struct DatasetDeleter {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using MultidimFile = std::unique_ptr<GDALDataset, DatasetDeleter>;

MultidimFile OpenMultidim(const std::string& file)
{
    EnsureGdal();
    std::error_code error;
    // The error_code overload reports a file system failure as false instead of throwing, so an
    // unreadable path ends as null like a missing file.
    if (!fs::is_regular_file(file, error))
        return nullptr;
    // Named so that it lives until Open has returned; an unnamed temporary would be gone before
    // the call.
    const GdalOpenScope options;
    return MultidimFile(GDALDataset::Open(file.c_str(), GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY));
}

std::wstring FormatOf(GDALDataset& file)
{
    return Utf8ToWide(file.GetDriver() ? file.GetDriver()->GetDescription() : "");
}

// The split "<file>:<variable>" of name, when its file part is a file.
std::optional<std::pair<std::wstring, std::wstring>> SplitVariable(const std::wstring& name)
{
    // Searches from the end, so earlier separators stay in the file part: "/data/a.nc:temp" gives
    // "/data/a.nc" and "temp". An empty part on either side means there is no split.
    const size_t colon = name.rfind(Multidimensional::c_variableSeparator);
    if (colon == std::wstring::npos || colon == 0 || colon + 1 == name.size())
        return std::nullopt;
    std::error_code error;
    // A name that exists on disk as it stands is taken as that file, even when it contains the
    // separator.
    if (!fs::is_regular_file(WideToUtf8(name.substr(0, colon)), error) || fs::exists(WideToUtf8(name), error))
        return std::nullopt;
    return std::make_pair(name.substr(0, colon), name.substr(colon + 1));
}

// Full name without the leading slash: "/temp" becomes "temp" and "/group/temp" becomes
// "group/temp". OpenMultidimensionalVariable puts the slash back.
std::string VariableOf(const std::shared_ptr<GDALMDArray>& array)
{
    const std::string& full = array->GetFullName();
    return full.size() > 1 && full[0] == '/' ? full.substr(1) : full;
}

// Depth first, a group's own arrays before those of its child groups; arrays and groups that do
// not open are skipped. The order matters, because LocationsOf keeps the first match for each
// axis.
void CollectArrays(const std::shared_ptr<GDALGroup>& group, std::vector<std::shared_ptr<GDALMDArray>>* arrays)
{
    for (const std::string& name : group->GetMDArrayNames())
        if (auto array = group->OpenMDArray(name))
            arrays->push_back(array);
    for (const std::string& name : group->GetGroupNames())
        if (auto child = group->OpenGroup(name))
            CollectArrays(child, arrays);
}

std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string TextAttribute(const GDALMDArray& array, const char* name)
{
    auto attribute = array.GetAttribute(name);
    const char* text = attribute ? attribute->ReadAsString() : nullptr;
    // A missing attribute gives an empty string, which matches none of the names that AxisOf
    // compares with.
    return text ? Lower(text) : std::string();
}

enum class Axis { None, Longitude, Latitude };

// One matching hint is enough: the standard name, the units or the array's own name. Longitude is
// tested first, so contradictory hints resolve to it.
Axis AxisOf(const GDALMDArray& array)
{
    const std::string standard = TextAttribute(array, "standard_name");
    const std::string units = TextAttribute(array, "units");
    const std::string name = Lower(array.GetName());
    if (standard == "longitude" || units == "degrees_east" || units == "degree_east" || name == "lon" ||
        name == "longitude")
        return Axis::Longitude;
    if (standard == "latitude" || units == "degrees_north" || units == "degree_north" || name == "lat" ||
        name == "latitude")
        return Axis::Latitude;
    return Axis::None;
}

std::vector<GUInt64> ShapeOf(const GDALMDArray& array)
{
    std::vector<GUInt64> shape;
    for (const auto& dimension : array.GetDimensions())
        shape.push_back(dimension->GetSize());
    return shape;
}

struct Locations {
    std::shared_ptr<GDALMDArray> longitude;
    std::shared_ptr<GDALMDArray> latitude;

    // The first array found for an axis is kept and later ones are ignored. Null is accepted
    // because a dimension may have no indexing variable.
    void Take(const std::shared_ptr<GDALMDArray>& array)
    {
        if (!array)
            return;
        const Axis axis = AxisOf(*array);
        if (axis == Axis::Longitude && !longitude)
            longitude = array;
        else if (axis == Axis::Latitude && !latitude)
            latitude = array;
    }
    bool Complete() const { return longitude && latitude; }
};

// Tries three sources in turn: the arrays named in the "coordinates" attribute, the indexing
// variables of the dimensions, and arrays of the same shape. The first source that gives both axes
// wins, and the result is empty when none does.
Locations LocationsOf(const std::shared_ptr<GDALMDArray>& array, const std::shared_ptr<GDALGroup>& root,
                      const std::vector<std::shared_ptr<GDALMDArray>>& all)
{
    Locations found;
    auto coordinates = array->GetAttribute("coordinates");
    const char* names = coordinates ? coordinates->ReadAsString() : nullptr;
    std::istringstream listed(names ? names : "");
    // Names are separated by white space and looked up from the root, so "lat lon" opens "/lat"
    // and "/lon".
    for (std::string name; listed >> name;)
        found.Take(root->OpenMDArrayFromFullname(name[0] == '/' ? name : "/" + name));
    if (found.Complete())
        return found;
    // Half a pair is discarded, so that longitude and latitude always come from the same source.
    found = {};
    for (const auto& dimension : array->GetDimensions())
        found.Take(dimension->GetIndexingVariable());
    if (found.Complete())
        return found;
    found = {};
    // Last resort, for location arrays that hold one value for each cell of this array and are not
    // referred to by it.
    const std::vector<GUInt64> shape = ShapeOf(*array);
    for (const auto& other : all)
        if (other != array && ShapeOf(*other) == shape)
            found.Take(other);
    return found.Complete() ? found : Locations{};
}

// The array's values as doubles; with fillAsNaN its fill value reads as NaN.
std::vector<double> ReadValues(GDALMDArray& array, bool fillAsNaN = true)
{
    const auto dimensions = array.GetDimensions();
    std::vector<GUInt64> start(dimensions.size(), 0);
    std::vector<size_t> count;
    // Starts at one, so that an array without dimensions still reads as a single value.
    size_t total = 1;
    for (const auto& dimension : dimensions) {
        count.push_back(static_cast<size_t>(dimension->GetSize()));
        total *= count.back();
    }
    std::vector<double> values(total);
    // Null steps and strides ask GDAL for every element, packed in row-major order, which is the
    // layout StepsOf indexes. A failed read gives an empty vector.
    if (!array.Read(start.data(), count.data(), nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64),
                    values.data()))
        return {};
    bool hasFill = false;
    const double fill = array.GetNoDataValueAsDouble(&hasFill);
    // A fill value that is itself NaN equals nothing and replaces nothing, but those elements are
    // NaN already.
    if (hasFill && fillAsNaN)
        std::replace(values.begin(), values.end(), fill, std::numeric_limits<double>::quiet_NaN());
    return values;
}

struct Steps {
    // The extremes start reversed, so that the first step replaces both. They mean nothing while
    // count is zero, which PutSpacing checks.
    double minimum = std::numeric_limits<double>::max();
    double maximum = -std::numeric_limits<double>::max();
    double sum = 0;
    size_t count = 0;

    void Add(double a, double b)
    {
        const double step = std::fabs(b - a);
        // A step is NaN when a neighbour is a fill value; it would otherwise spoil the sum.
        if (std::isnan(step))
            return;
        minimum = std::min(minimum, step);
        maximum = std::max(maximum, step);
        sum += step;
        ++count;
    }
};

// Steps between neighbours of a location variable: along its rows (across = true) or columns.
Steps StepsOf(GDALMDArray& array, bool across)
{
    Steps steps;
    const std::vector<GUInt64> shape = ShapeOf(array);
    const std::vector<double> values = ReadValues(array);
    // A one-dimensional array has a single direction, so across plays no part.
    if (shape.size() == 1) {
        for (size_t i = 1; i < values.size(); ++i)
            steps.Add(values[i - 1], values[i]);
    } else if (shape.size() == 2 && !values.empty()) {
        const size_t height = shape[0], width = shape[1];
        // Distance in the row-major vector to the neighbour: with 3 columns, the value at index 1
        // is compared with index 2 across and with index 4 down.
        const size_t along = across ? 1 : width;
        for (size_t r = 0; r < height; ++r)
            for (size_t c = 0; c < width; ++c)
                if ((across && c + 1 < width) || (!across && r + 1 < height))
                    steps.Add(values[r * width + c], values[r * width + c + along]);
    }
    // Arrays of more than two dimensions and failed reads arrive here with no steps counted.
    return steps;
}

void PutItem(IPropertySet* metadata, const std::string& variable, const wchar_t* item, const Variant& value)
{
    const std::wstring key = Utf8ToWide(variable) + Multidimensional::c_itemSeparator + item;
    ThrowIfFailed(metadata->SetProperty(key.c_str(), value));
}

// Text attributes are stored as text and others as a double; an attribute the array does not have
// adds no item.
void PutAttribute(IPropertySet* metadata, const std::string& variable, const GDALMDArray& array, const char* name)
{
    auto attribute = array.GetAttribute(name);
    if (!attribute)
        return;
    if (attribute->GetDataType().GetClass() == GEDTC_STRING) {
        const char* text = attribute->ReadAsString();
        PutItem(metadata, variable, Utf8ToWide(name).c_str(), Variant(Utf8ToWide(text ? text : "").c_str()));
    } else {
        PutItem(metadata, variable, Utf8ToWide(name).c_str(), Variant(attribute->ReadAsDouble()));
    }
}

// items: the minimum, maximum and average items of the axis.
void PutSpacing(IPropertySet* metadata, const std::string& variable, const std::array<const wchar_t*, 3>& items,
                const Steps& steps)
{
    // Without steps there is nothing to average, so the items are left out and the division by
    // zero is avoided.
    if (steps.count == 0)
        return;
    PutItem(metadata, variable, items[0], Variant(steps.minimum));
    PutItem(metadata, variable, items[1], Variant(steps.maximum));
    PutItem(metadata, variable, items[2], Variant(steps.sum / static_cast<double>(steps.count)));
}

ComPtr<IPropertySet> MetadataOf(GDALDataset& file, const std::wstring& path)
{
    ComPtr<IPropertySet> metadata;
    ThrowIfFailed(PropertySet::CreateInstance(IID_IPropertySet, metadata.PutVoid()));
    // A file without a root group yields an empty property set, not a failure.
    auto root = file.GetRootGroup();
    if (!root)
        return metadata;
    std::vector<std::shared_ptr<GDALMDArray>> arrays;
    CollectArrays(root, &arrays);
    for (const auto& array : arrays) {
        const std::string variable = VariableOf(array);
        using namespace Multidimensional;
        for (const wchar_t* name : {c_item_ScaleFactor, c_item_AddOffset, c_item_FillValue, c_item_MissingValue})
            PutAttribute(metadata.Get(), variable, *array, WideToUtf8(name).c_str());
        bool hasFill = false;
        const double fill = array->GetNoDataValueAsDouble(&hasFill);
        // The file's own attribute takes precedence; GDAL's no-data value fills in only when that
        // attribute is absent.
        if (hasFill && !array->GetAttribute(WideToUtf8(c_item_FillValue)))
            PutItem(metadata.Get(), variable, c_item_FillValue, Variant(fill));
        const Locations locations = LocationsOf(array, root, arrays);
        // Longitude and latitude arrays get no location items themselves, although they may well
        // find a complete pair.
        if (!locations.Complete() || AxisOf(*array) != Axis::None)
            continue;
        // Built in the form that SplitVariable takes apart, so the stored name can be used to open
        // the location array.
        PutItem(metadata.Get(), variable, c_item_LongitudeSubdataset,
                Variant((path + c_variableSeparator + Utf8ToWide(VariableOf(locations.longitude))).c_str()));
        PutItem(metadata.Get(), variable, c_item_LatitudeSubdataset,
                Variant((path + c_variableSeparator + Utf8ToWide(VariableOf(locations.latitude))).c_str()));
        // Longitude is measured along the rows and latitude, below, down the columns, the
        // directions in which each varies on a two-dimensional grid.
        PutSpacing(metadata.Get(), variable,
                   {c_item_MinLongitudeSpacing, c_item_MaxLongitudeSpacing, c_item_AverageLongitudeSpacing},
                   StepsOf(*locations.longitude, true));
        PutSpacing(metadata.Get(), variable,
                   {c_item_MinLatitudeSpacing, c_item_MaxLatitudeSpacing, c_item_AverageLatitudeSpacing},
                   StepsOf(*locations.latitude, false));
    }
    return metadata;
}

// A multidimensional file opened whole: its metadata, no pixels.
class MultidimensionalFileDataset final
    : public PlatformObject<MultidimensionalFileDataset, IRasterDataset, IGdalRasterDataset> {
public:
    MultidimensionalFileDataset(std::wstring path, std::wstring format, ComPtr<IPropertySet> metadata)
        : m_path(std::move(path)), m_format(std::move(format)), m_metadata(std::move(metadata))
    {
    }

    HRESULT get_Format(BSTR* format) override { return GetOutText(m_format, format); }
    HRESULT get_SensorType(BSTR* sensorType) override { return GetOutText(L"", sensorType); }
    HRESULT get_CompressionType(BSTR* compression) override { return GetOutText(L"", compression); }
    HRESULT CreateDefaultRaster(IRaster** raster) override { return Refuse(raster); }
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override { return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canCopy); }
    HRESULT Copy(BSTR, IWorkspace*, IDataset** copy) override { return Refuse(copy); }
    HRESULT OpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    // Succeeds without work, as there are no pixels to gather statistics from.
    HRESULT PrecalculateStats(VARIANT) override { return S_OK; }
    HRESULT get_CompleteName(BSTR* name) override { return GetOutText(m_path, name); }
    HRESULT BasicOpenFromFile(LPCWSTR) override { return E_NOTIMPL; }

    HRESULT GetMetadata(LPCWSTR domain, IPropertySet** metadata) override
    {
        if (!metadata)
            return E_POINTER;
        *metadata = nullptr;
        return GuardedCall([&] {
            // The stored set itself is handed out for this domain. Another domain, or none, gets a
            // new empty set and S_FALSE, so a caller has to look at the code to tell the two
            // apart.
            if (domain && std::wstring(domain) == Multidimensional::c_metadataDomain) {
                m_metadata.CopyTo(metadata);
                return S_OK;
            }
            ThrowIfFailed(PropertySet::CreateInstance(IID_IPropertySet, reinterpret_cast<void**>(metadata)));
            return S_FALSE;
        });
    }

private:
    // For calls that need pixels: the out-pointer is cleared before E_NOTIMPL, so the caller is
    // not left with an old value.
    template <class T>
    static HRESULT Refuse(T** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }

    std::wstring m_path;
    std::wstring m_format;
    ComPtr<IPropertySet> m_metadata;
};

// A one-dimensional variable as one row in memory (GDAL's classic view of such an array fails).
GDALDatasetH OneRowOf(GDALMDArray& array)
{
    // Fill values are kept as they are, because the band declares the same value as its no-data
    // value below; turned into NaN they would no longer match it.
    const std::vector<double> values = ReadValues(array, false);
    GDALDriverH memory = GDALGetDriverByName("MEM");
    // GDAL raster sizes are int, so a longer array cannot become one row.
    if (!memory || values.empty() || values.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    GDALDatasetH row = GDALCreate(memory, "", static_cast<int>(values.size()), 1, 1, GDT_Float64, nullptr);
    if (!row)
        return nullptr;
    GDALRasterBandH band = GDALGetRasterBand(row, 1);
    bool hasFill = false;
    const double fill = array.GetNoDataValueAsDouble(&hasFill);
    if (hasFill)
        GDALSetRasterNoDataValue(band, fill);
    // RasterIO takes one non-const buffer for both directions; with GF_Write it only reads from
    // it, which makes the const_cast harmless.
    if (GDALRasterIO(band, GF_Write, 0, 0, static_cast<int>(values.size()), 1, const_cast<double*>(values.data()),
                     static_cast<int>(values.size()), 1, GDT_Float64, 0, 0) != CE_None) {
        GDALClose(row);
        return nullptr;
    }
    return row;
}

}  // namespace

// The out-pointer is written without a check, so callers must pass a valid one. It stays null on
// the early failures.
HRESULT OpenMultidimensionalVariable(const std::wstring& name, IWorkspace* workspace, RasterDataset** dataset)
{
    *dataset = nullptr;
    const auto split = SplitVariable(name);
    if (!split)
        return TOVI_E_DATASET_NOT_FOUND;
    MultidimFile opened = OpenMultidim(WideToUtf8(split->first));
    auto root = opened ? opened->GetRootGroup() : nullptr;
    if (!root)
        return TOVI_E_UNSUPPORTED_RASTER;
    const std::string full = WideToUtf8(split->second);
    auto array = root->OpenMDArrayFromFullname(full[0] == '/' ? full : "/" + full);
    if (!array)
        return TOVI_E_DATASET_NOT_FOUND;
    const size_t dimensions = array->GetDimensionCount();
    // A raster has rows and columns only; arrays with more dimensions, or with none, are refused.
    if (dimensions < 1 || dimensions > 2)
        return TOVI_E_UNSUPPORTED_RASTER;
    // Dimension 1 becomes the columns and dimension 0 the rows, so an array stored as
    // [latitude][longitude] has longitude running across.
    GdalDatasetPtr classic(dimensions == 2 ? GDALDataset::ToHandle(array->AsClassicDataset(1, 0))
                                           : OneRowOf(*array));
    return GdalRasterDataset::Adopt(std::move(classic), name, FormatOf(*opened), workspace, true, dataset);
}

namespace RasterUtil {

// A name that does not split is returned whole, so plain file names pass through unchanged.
std::wstring ExtractFileName(const std::wstring& name)
{
    const auto split = SplitVariable(name);
    return split ? split->first : name;
}

bool IsSubDataset(const std::wstring& name) { return SplitVariable(name).has_value(); }

std::wstring GetVariableName(const std::wstring& name)
{
    const auto split = SplitVariable(name);
    return split ? split->second : std::wstring();
}

HRESULT OpenRasterDataset(LPCWSTR name, IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!name || !*name)
        return E_INVALIDARG;
    return GuardedCall([&]() -> HRESULT {
        const std::wstring text(name);
        // A name with a variable part skips this branch, as does a file that GDAL cannot open as
        // multidimensional; both go on to the workspace of their folder.
        if (MultidimFile file = SplitVariable(text) ? nullptr : OpenMultidim(WideToUtf8(text))) {
            const std::wstring format = FormatOf(*file);
            return MultidimensionalFileDataset::CreateInstance(IID_IRasterDataset, reinterpret_cast<void**>(dataset),
                                                               text, format, MetadataOf(*file, text));
        }
        // A variable opens through its file's folder too, so that its name opens it again.
        const fs::path path(WideToUtf8(ExtractFileName(text)));
        ComPtr<IWorkspace> workspace;
        // The leading :: picks the global function, since RasterUtil has one of the same name.
        ThrowIfFailed(::OpenRasterWorkspace(Utf8ToWide(path.parent_path().string()), workspace.Put()));
        ComPtr<IRasterWorkspace> files;
        ThrowIfFailed(QueryInto(workspace.Get(), &files));
        return files->OpenRasterDataset(BString(text.c_str()), dataset);
    });
}

HRESULT OpenRasterWorkspace(LPCWSTR folder, IWorkspace** workspace)
{
    if (!workspace)
        return E_POINTER;
    *workspace = nullptr;
    if (!folder)
        return E_INVALIDARG;
    // Without the leading :: this would resolve to the function itself and recurse without end.
    return ::OpenRasterWorkspace(folder, workspace);
}

}  // namespace RasterUtil
