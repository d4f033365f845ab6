// The irregular-data interpolation function: a 64-bit float raster made from the points of a
// feature class, each point's value its value field (else its Z). NaturalNeighbor and Linear read
// a triangulated surface: with a positive search radius one built per block from the points near
// it; otherwise one over all points, shared between processes through a folder at the arguments'
// "id" guarded by the lock file "<id>.lock". Nearest and InverseDistance scatter each point onto
// the pixels within the search radius.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6 on);
// the arguments persist through their base alone.
#pragma once

#include "functions/geometry/InterpolateFunction.h"
#include "interfaces/gdb.h"
#include "platform/raster/CacheUtil.h"
#include "platform/raster/RasterStatusHelper.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <chrono>
#include <functional>
#include <string>

// How long a process waits for another one building the shared surface: polls of the lock file,
// interval apart, at most count of them (400 ms and 9,000 on a new process).
struct SurfaceLockPolling {
    std::chrono::milliseconds interval{400};
    LONG count = 9000;
};
SurfaceLockPolling& SurfaceLockPollingInForce();

class InterpolateIrregularDataFunction final
    : public FunctionClass<InterpolateIrregularDataFunction,
                           Answers<IRasterFunction2, ILeafRasterFunction, IRasterizingRasterFunction,
                                   IRasterKeyProperties, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                   IXMLVersionSupport, IJSONRasterSerialize>,
                           ILeafRasterFunction, IRasterizingRasterFunction>,
      public InterpolateFunction {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;

    explicit InterpolateIrregularDataFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(InterpolateIrregularDataFunction)

    // E_INVALIDARG for arguments without IInterpolateIrregularDataFunctionArguments; the chained
    // codes 0x80043040 (no point data), 0x80043045 (a method other than 0, 2, 3, 4), 0x8004303F (a
    // shape type other than point, multipoint, polyline), 0x80043041 (no value field and no Z).
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG without a feature class to query; E_FAIL when the shared surface's lock stays;
    // RASTER_E_READ_CANCELLED when the thread's status tells of a cancel while the read waits
    // for that lock, reads points, or reads the surface (a row at a time).
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Forgets the surface.
    HRESULT Update() override;
    // Deletes the shared surface of the given arguments' "id" (only a folder holding a stored
    // surface); nothing with a positive radius or without arguments. S_OK, or the failure of an
    // "id" that does not convert to a text.
    HRESULT ClearCache(IUnknown* arguments) override;

private:
    // Who queries the points: the preparation of a surface, which applies the where clause and
    // asks whether the read was cancelled every 500 accepted points, or the radius methods, which
    // take every point of the window and ask every 500 features read.
    enum class PointQuery { Surface, Scatter };

    HRESULT BindSteps(IInterpolateIrregularDataFunctionArguments* arguments, IUnknown* bound);
    HRESULT ReadNameValues(IUnknown* arguments);
    // Hands accept the accepted points of the features in window (x, y, value), in order. Before
    // a feature, when the count the query paces by is a multiple of 500, a cancelled read ends
    // the query. A value of the value field that is numeric but does not convert to a double
    // fails the query with the conversion's code.
    HRESULT QueryPoints(IEnvelope* window, PointQuery query, const RasterStatusHelper& status,
                        const std::function<void(const WKSPointZ&)>& accept) const;
    HRESULT Prepare(IEnvelope* block, const RasterStatusHelper& status);
    HRESULT OpenOrClaimStoredSurface(const std::wstring& path, CacheUtil::TileTable& lock,
                                     const RasterStatusHelper& status, bool* opened);
    HRESULT Interpolate(IEnvelope* block, double cellX, double cellY, const RasterStatusHelper& status,
                        IPixelBlock* work) const;
    HRESULT Scatter(IEnvelope* block, double cellX, double cellY, const RasterStatusHelper& status,
                    IPixelBlock3* work) const;
    // The arguments' "id" as a text (empty when they hold none); a value that does not convert
    // to a text answers the conversion's failure.
    static HRESULT CachePath(IUnknown* arguments, std::wstring* path);
    bool Triangulated() const
    {
        return m_method == toviInterpolateNaturalNeighbor || m_method == toviInterpolateLinear;
    }

    ComPtr<IFeatureClass> m_featureClass;
    std::wstring m_valueFieldName;
    std::wstring m_whereClause;
    LONG m_valueFieldIndex = -1;
    std::wstring m_surfaceSource = L"P";
    double m_minimumZ = -1.7976931348623157e308;
    double m_maximumZ = 1.7976931348623157e308;
};

class InterpolateIrregularDataFunctionArguments;
using InterpolateIrregularDataFunctionArgumentsBase =
    TableArgumentsClass<InterpolateIrregularDataFunctionArguments,
                        ArgumentsAnswers<IInterpolateIrregularDataFunctionArguments, IJSONRasterSerialize>,
                        IInterpolateIrregularDataFunctionArguments>;

#define TOVI_INTERPOLATE_IRREGULAR_DATA_ARGUMENT_ROWS(X)                                                          \
    /* Only the method resolves against rows; the points may be given as "PointFeatureClass" or "Table", and      \
       "Where", "MinimumZ" and "MaximumZ" are read by name alone. The bounds are values the function converts     \
       itself once the output is defined, so one that is no number fails there with the conversion's code. */     \
    X(c_pointFeatureClass, ObjectSetter, PointFeatureClass, IUnknown, .name = L"PointFeatureClass",               \
      .kind = ArgumentKind::Object, .resolves = false)                                                            \
    X(c_table, Own, , , .name = L"Table", .kind = ArgumentKind::Object, .resolves = false)                        \
    X(c_interpolationMethod, NumberSetter, InterpolationMethod, toviInterpolateIrregularDataMethod,               \
      .name = L"InterpolationMethod", .kind = ArgumentKind::Integer)                                              \
    X(c_valueField, TextSetter, ValueField, LPCWSTR, .name = L"ValueField", .kind = ArgumentKind::Text,           \
      .resolves = false)                                                                                          \
    X(c_rasterInfo, Object, RasterInfo, IRasterInfo, .name = L"RasterInfo", .kind = ArgumentKind::RasterInfo,     \
      .resolves = false)                                                                                          \
    X(c_radius, NumberSetter, Radius, double, .name = L"Radius", .kind = ArgumentKind::Number, .resolves = false) \
    X(c_where, Own, , , .name = L"Where", .kind = ArgumentKind::Text, .resolves = false)                          \
    X(c_minimumZ, Own, , , .name = L"MinimumZ", .kind = ArgumentKind::Value, .resolves = false)                   \
    X(c_maximumZ, Own, , , .name = L"MaximumZ", .kind = ArgumentKind::Value, .resolves = false)

class InterpolateIrregularDataFunctionArguments final : public InterpolateIrregularDataFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_InterpolateIrregularDataFunction;
    // The JSON form is read member by member as it stands.
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_INTERPOLATE_IRREGULAR_DATA_ARGUMENT_ROWS)

    explicit InterpolateIrregularDataFunctionArguments(IUnknown* outer)
        : InterpolateIrregularDataFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(InterpolateIrregularDataFunctionArguments)
    TOVI_CLASS_PROGID(InterpolateIrregularDataFunctionArguments)

    HRESULT get_PointFeatureClass(IUnknown** points) override;
    HRESULT get_InterpolationMethod(toviInterpolateIrregularDataMethod* method) override;
    HRESULT get_ValueField(BSTR* field) override;
    HRESULT get_Radius(double* radius) override;
};
