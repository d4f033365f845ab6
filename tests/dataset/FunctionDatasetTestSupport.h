// What the function raster dataset tests share: objects made by class identifier the way a
// client makes them, GeoTIFFs written through the platform's raster workspace into a temporary
// folder, and every pixel of a raster read back as doubles with its validity.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/framework/afcore.h"
#include "platform/raster/RasterErrors.h"
#include "platform/win/combase.h"
#include "runtime/ClassIds.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

class TestFolder {
public:
    TestFolder() : m_path(NewFolder()) {}
    // The folder the environment variable names, when it is set (in a process the test started);
    // else a new one, named in the variable for the processes the test starts until the object
    // goes.
    explicit TestFolder(const char* sharedThrough)
    {
        if (const char* inherited = std::getenv(sharedThrough); inherited && *inherited) {
            m_path = inherited;
            m_owned = false;
            return;
        }
        m_path = NewFolder();
        setenv(sharedThrough, m_path.c_str(), 1);
        m_variable = sharedThrough;
    }
    // A folder inside parent, made when missing; it goes with parent.
    TestFolder(const TestFolder& parent, const wchar_t* name)
        : m_path(parent.m_path + "/" + WideToUtf8(std::wstring(name))), m_owned(false)
    {
        std::error_code ignored;
        std::filesystem::create_directories(m_path, ignored);
    }
    ~TestFolder()
    {
        if (!m_variable.empty())
            unsetenv(m_variable.c_str());
        std::error_code ignored;
        if (m_owned)
            std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::wstring Path() const { return std::wstring(m_path.begin(), m_path.end()); }
    std::wstring File(const std::wstring& name) const { return Path() + L"/" + name; }

    ComPtr<IWorkspace> Workspace() const
    {
        auto factory = Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(S_OK, factory->OpenFromFile(BString(Path().c_str()), 0, workspace.Put()));
        return workspace;
    }

private:
    static std::string NewFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovi-dataset-XXXXXX").string();
        return mkdtemp(pattern.data());
    }

    std::string m_path;
    bool m_owned = true;
    std::string m_variable;
};

inline ComPtr<ISpatialReference> SpatialReferenceOf(LONG code)
{
    auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(S_OK, factory->CreateSpatialReference(code, reference.Put()));
    return reference;
}

// A GeoTIFF of bandCount bands: value(band, column, row) per cell; cells whose value equals
// noData are NoData cells.
struct TiffSpec {
    std::wstring name;
    LONG columns = 0;
    LONG rows = 0;
    LONG bandCount = 1;
    rstPixelType pixelType = PT_UCHAR;
    double originX = 0.0;  // lower-left corner
    double originY = 0.0;
    double cell = 10.0;
    std::optional<double> noData;
    std::function<double(LONG, LONG, LONG)> value;
    LONG spatialReference = 32633;  // EPSG code; 0: an unknown coordinate system (pixel space)
};

// A dataset of the format (a file in the folder, or "MEM" for one in memory) laid out as tiff says.
inline ComPtr<IRasterDataset> CreateFilledDataset(const TestFolder& folder, const TiffSpec& tiff, const wchar_t* format)
{
    auto workspace = folder.Workspace().As<IRasterWorkspace2>();
    if (!workspace) {
        ADD_FAILURE() << "the test folder has no raster workspace";
        return nullptr;
    }
    auto origin = Create<IPoint>(CLSID_Point);
    origin->PutCoords(tiff.originX, tiff.originY);
    const ComPtr<ISpatialReference> reference = tiff.spatialReference
                                                    ? SpatialReferenceOf(tiff.spatialReference)
                                                    : Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, workspace->CreateRasterDataset(BString(tiff.name.c_str()), BString(format), origin.Get(),
                                                   tiff.columns, tiff.rows, tiff.cell, tiff.cell, tiff.bandCount,
                                                   tiff.pixelType, reference.Get(), VARIANT_TRUE, dataset.Put()));
    if (!dataset)
        return nullptr;
    auto bands = dataset.As<IRasterBandCollection>();
    auto block = MakeBlock(tiff.bandCount, tiff.columns, tiff.rows, tiff.pixelType);
    for (LONG b = 0; b < tiff.bandCount; ++b) {
        std::vector<double> values;
        for (LONG y = 0; y < tiff.rows; ++y)
            for (LONG x = 0; x < tiff.columns; ++x)
                values.push_back(tiff.value(b, x, y));
        Fill(block.Get(), b, values);
        if (tiff.noData) {
            ComPtr<IRasterBand> band;
            bands->Item(b, band.Put());
            VARIANT noData;
            noData.vt = VT_R8;
            noData.dblVal = *tiff.noData;
            EXPECT_EQ(S_OK, band.As<IRasterProps>()->put_NoDataValue(noData));
        }
    }
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(topLeft.Get(), block.Get()));
    return dataset;
}

inline void WriteGeoTiff(const TestFolder& folder, const TiffSpec& tiff)
{
    EXPECT_TRUE(CreateFilledDataset(folder, tiff, L"GTiff"));
}

// For steps run in processes of their own over one folder: the first that needs the GeoTIFF writes
// it, and the others find it there.
inline void WriteGeoTiffUnlessWritten(const TestFolder& folder, const TiffSpec& tiff)
{
    if (!std::filesystem::exists(WideToUtf8(folder.File(tiff.name))))
        WriteGeoTiff(folder, tiff);
}

inline ComPtr<IRasterDataset> OpenGeoTiff(const TestFolder& folder, const std::wstring& name)
{
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, folder.Workspace().As<IRasterWorkspace>()->OpenRasterDataset(BString(name.c_str()), dataset.Put()));
    return dataset;
}

// Band index (from 0) of a dataset.
inline ComPtr<IRasterBand> BandOf(IUnknown* dataset, LONG index)
{
    ComPtr<IRasterBand> band;
    EXPECT_EQ(S_OK, QueryTo<IRasterBandCollection>(dataset)->Item(index, band.Put()));
    return band;
}

// The bytes of a file.
inline std::string Contents(const std::wstring& path)
{
    std::ifstream file(WideToUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What the thread's error information says (empty texts and GUID_NULL when it holds none).
struct ReportedError {
    std::wstring source;
    std::wstring description;
    std::wstring helpFile;
    GUID iid = GUID_NULL;
};

inline ReportedError ReportedErrorNow()
{
    ReportedError error;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info)
        return error;
    BString source, description, helpFile;
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetHelpFile(&helpFile);
    info->GetGUID(&error.iid);
    auto text = [](const BString& value) { return value.Length() ? std::wstring(value) : std::wstring(); };
    error.source = text(source);
    error.description = text(description);
    error.helpFile = text(helpFile);
    return error;
}

// The error information the function raster dataset reports a raster error code with: the
// platform's message for the code, under the class's ProgID and help file (their quotes belong to
// the texts).
inline void ExpectDatasetError(HRESULT code)
{
    const ReportedError error = ReportedErrorNow();
    EXPECT_EQ(std::wstring(RasterErrorMessage(code)), error.description);
    EXPECT_EQ(L"\"toviVelloset.FunctionRasterDataset\"", error.source);
    EXPECT_EQ(L"\"raster.hlp\"", error.helpFile);
    EXPECT_TRUE(IsEqualGUID(IID_IRasterDataset, error.iid));
}

// A bound function raster dataset, made by class identifier.
inline ComPtr<IFunctionRasterDataset2> BindDataset(IRasterFunction* function, IUnknown* arguments,
                                                   HRESULT expected = S_OK)
{
    auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
    EXPECT_EQ(expected, dataset->Init(function, arguments));
    return dataset;
}

// The pixels of one plane of a raster read in blocks, as doubles, NaN for invalid pixels.
struct Plane {
    LONG width = 0;
    LONG height = 0;
    std::vector<double> values;

    double At(LONG x, LONG y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// Every plane of raster, read in blocks of blockSize x blockSize.
inline std::vector<Plane> ReadRaster(IRaster* raster, LONG blockSize = 64)
{
    auto props = QueryTo<IRasterProps>(raster);
    LONG width = 0, height = 0, count = 0;
    props->get_Width(&width);
    props->get_Height(&height);
    QueryTo<IRasterBandCollection>(raster)->get_Count(&count);
    std::vector<Plane> planes(count, Plane{width, height, std::vector<double>(static_cast<size_t>(width) * height)});
    auto size = Create<IPnt>(CLSID_Pnt);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (LONG y0 = 0; y0 < height; y0 += blockSize) {
        for (LONG x0 = 0; x0 < width; x0 += blockSize) {
            const LONG w = std::min(blockSize, width - x0), h = std::min(blockSize, height - y0);
            size->SetCoords(w, h);
            topLeft->SetCoords(x0, y0);
            ComPtr<IPixelBlock> block;
            EXPECT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
            EXPECT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));
            auto block3 = block.As<IPixelBlock3>();
            for (LONG p = 0; p < count; ++p) {
                auto values = Read(block3.Get(), p, static_cast<size_t>(w) * h);
                auto valid = Validity(block3.Get(), p, values.size());
                for (LONG y = 0; y < h; ++y)
                    for (LONG x = 0; x < w; ++x) {
                        const size_t n = static_cast<size_t>(y) * w + x;
                        planes[p].values[static_cast<size_t>(y0 + y) * width + x0 + x] = valid[n] ? values[n] : NAN;
                    }
            }
        }
    }
    return planes;
}

// Compares a plane with a reference (NaN: an invalid pixel) cell by cell.
inline void ExpectPlane(const Plane& plane, const std::function<double(LONG, LONG)>& reference, double tolerance = 0.0)
{
    LONG mismatches = 0;
    for (LONG y = 0; y < plane.height; ++y) {
        for (LONG x = 0; x < plane.width; ++x) {
            const double expected = reference(x, y), actual = plane.At(x, y);
            const bool same = std::isnan(expected) ? std::isnan(actual) : std::abs(actual - expected) <= tolerance;
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): expected " << expected << ", read " << actual;
        }
    }
    EXPECT_EQ(0, mismatches);
}

// A Read of function (of raster, NULL for none) into a caller's block of width x height whose
// planes are of the types given and hold values and validity of their own: expected, and every
// plane left as it was.
inline void ExpectMixedBlockRefusedUntouched(IRasterFunction* function, IRaster* raster, LONG width, LONG height,
                                             const std::vector<rstPixelType>& types, HRESULT expected = E_NOTIMPL)
{
    auto mixed = MakeBlockOfPlaneTypes(width, height, types);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::vector<double> held(count, 42.0);
    std::vector<int> validity;
    for (size_t k = 0; k < count; ++k)
        validity.push_back(k % 3 != 0);
    const auto planes = static_cast<LONG>(types.size());
    for (LONG p = 0; p < planes; ++p) {
        Fill(mixed.Get(), p, held);
        SetValidity(mixed.Get(), p, validity);
    }
    EXPECT_EQ(expected, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster, QueryTo<IPixelBlock>(mixed.Get()).Get()));
    for (LONG p = 0; p < planes; ++p) {
        EXPECT_EQ(held, Read(mixed.Get(), p, count)) << p;
        EXPECT_EQ(validity, Validity(mixed.Get(), p, count)) << p;
    }
}

// A Read of function into a block of planes planes that lends them not (no IPixelBlock3): the
// query's debug line, E_POINTER.
inline void ExpectBlockWithoutPlanesRefused(IRasterFunction* function, IPnt* topLeft, IRaster* raster, LONG planes)
{
    auto block = MakeBlockWithoutPlanes(planes, 4, 3, PT_FLOAT);
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = function->Read(topLeft, raster, block.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IPixelBlock3, E_NOINTERFACE)}, lines);
}
