// The remap function: every valid pixel of its input takes the output of the first range that
// matches its value (RemapTables), or becomes NoData for a NaN output; a pixel no range matches
// keeps its value ("AllowUnmatched", the default) or becomes NoData.
//
// The ranges come from the arguments ("InputRanges" with "OutputValues", then "NoDataRanges"), or,
// with "UseTable", from the rows of a table (read with "DefinitionExpression" as the where clause:
// "InputField" the low bound, "InputMaxField" the high bound when given, "OutputField" the output,
// NaN when it is no number). The output is the input's description; on the table path its pixel
// type follows the output field (short integer 16-bit, long integer 32-bit, single 32-bit float,
// double 64-bit float: a single field's fractions would be cut by an integer type). Outputs are
// stored as elements of the input's type (truncated toward zero in integers), then converted to
// the type the block is read in; only where an output field's type differs from the input's are
// they stored straight in a requested type that holds every input value (through an 8-bit input,
// a double field's 1000.5 would otherwise come out as 232). Statistics, histograms and colormap
// are dropped, or, without unmatched pixels kept, the range becomes that of the outputs.
//
// The rules are condensed once per Bind (a table of remap table type 2 or 3 is read again for
// every block) into a lookup table for integer inputs whose values span at most 65,536 (4,194,304
// with 8 ranges or more), a map when every range is a single value, or else the ranges, scanned.
// With "Geometries", an array of polygons or envelopes (IArray; taken into the raster's spatial
// reference as copies, the arguments' own geometries left as they are), element i is region i + 1
// and remaps only the pixels inside it, by range i alone; every other pixel keeps its value. Within
// a batch of 255 elements (one pixel pass each, so that every element keeps its own range however
// many there are) a pixel belongs to the first element over it; an element of a later batch
// remaps, by its own range, pixels an earlier batch's element has already remapped.
// A polygon feature class as the table (remap table type 4, or 0 and 1, which become it) makes
// each feature whose shape meets the block a region with the range and output of its row: the
// features are applied in the search's order, a later one over the pixels an earlier one has
// already remapped; those that do not overlap share one pixel pass, up to 255 at a time. Bind
// refuses regions without a table or a shape field name (E_INVALIDARG).
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "functions/tables/RemapTables.h"
#include "platform/raster/PolygonRasterizer.h"
#include "platform/raster/RasterGrid.h"
#include "interfaces/remap.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "platform/framework/BString.h"
#include "runtime/ClassIds.h"

class RemapFunction final : public PixelFunction<RemapFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit RemapFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RemapFunction)

    // E_INVALIDARG for arguments without IRemapFunctionArguments2, a raster that does not open, an
    // input-range count that is not twice the output-value count, remap table type 4 without a
    // table, and on the table path: no table (nor an attribute table of a one-band input), an empty
    // input or output field name, an output field the table lacks, regions (type 4, or a feature
    // class of type 0 or 1) without a shape field name. The helper's failure.
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG for NULL arguments; E_PENDING before Bind; E_NOTIMPL for an input of complex
    // pixels (a block of them takes the remapped values as its real parts); E_POINTER, before any
    // pixel changes, for a region mode over a raster that cannot place the block (none, or one
    // without its properties or a cell size); E_POINTER for a table search answering no cursor;
    // the input read's and the table search's failures.
    // Batches of feature regions applied before a failure stay applied.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // Puts the areas of a geometry into the rasterizer as region; see polygon_areas::Add.
    static HRESULT Add(IGeometry* geometry, LONG region, PolygonRasterizer& rasterizer);

private:
    struct TableBinding {
        ComPtr<ITable> table;
        LONG inputField = -1;
        LONG inputMaxField = -1;
        LONG outputField = -1;
        BString subFields;
        BString definitionExpression;
        BString shapeFieldName;
        LONG shapeField = -1;
        bool regions = false;  // the features' regions are remapped, each by its own row
        bool everyBlock = false;
    };

    HRESULT BindTable(IRemapFunctionArguments2* arguments, IRaster* input, toviRemapTableType type,
                      TableBinding* binding, rstPixelType* outputType) const;
    static HRESULT CollectRanges(IRemapFunctionArguments2* arguments, std::vector<RemapRange>* ranges,
                                 double* outputMinimum, double* outputMaximum);
    // The table's rows as ranges, in the cursor's order.
    HRESULT FillRangeArrays();
    HRESULT Prepare();
    // Whether a block of the requested type is remapped in a block of the input's type and
    // converted as a whole, as every request is but one in the input's own type (remapped in place)
    // and, on the table path with an output field of another type than the input's, one in a real
    // type that holds every input value (remapped straight into the requested type).
    bool RemapsInInputType(rstPixelType requested) const;
    // The block the input is read into: one of the input's type when it is remapped in that type,
    // else the caller's block or, for another type, one of 64-bit floats.
    ComPtr<IPixelBlock3> WorkBlock(const BlockShape& shape, IPixelBlock3* output, bool viaInputType);
    // Runs the kernel over every plane of work into output (the same block, or one of another
    // type), with the rule visit hands over.
    template <class VisitRule>
    void RemapPlanes(IPixelBlock3* work, IPixelBlock3* output, bool keepUnmatched, VisitRule&& visit) const;
    // Where a block lies: its grid, its bounds as an envelope and the raster's spatial reference.
    struct RegionFrame {
        RasterGrid grid;
        ComPtr<IEnvelope> bounds;
        ComPtr<ISpatialReference> reference;
    };
    // Where a block of the shape at topLeft lies. E_POINTER for a raster without its properties,
    // cell size or extent.
    static HRESULT FrameOf(IPnt* topLeft, IRaster* raster, const BlockShape& shape, RegionFrame* frame);
    // The region modes, in place on work: elements of the geometry array, features of the table.
    HRESULT RemapGeometries(const RegionFrame& frame, IPixelBlock3* work);
    HRESULT RemapFeatures(const RegionFrame& frame, IPixelBlock3* work);
    // One pixel pass over work: a pixel of region r (in the region map) by ranges[r - 1] alone.
    void ApplyRegions(IPixelBlock3* work, const RemapRange* ranges, size_t count);
    // Gives the region map's unclaimed pixels inside geometry to region; a geometry that does not
    // rasterize claims none. True when the geometry met pixels another region had claimed.
    bool InitializeRegion(IGeometry* geometry, LONG region, const RegionFrame& frame);

    RemapTables m_tables;
    TableBinding m_binding;
    ComPtr<IArray> m_geometries;
    std::vector<std::uint8_t> m_regionMap;
    bool m_allowUnmatched = true;
    bool m_regions = false;
    bool m_prepared = false;
    bool m_bound = false;
    rstPixelType m_inputType = PT_UNKNOWN;
    rstPixelType m_outputType = PT_UNKNOWN;  // the type Bind describes
};

class RemapFunctionArguments;
using RemapFunctionArgumentsBase =
    TableArgumentsClass<RemapFunctionArguments, ArgumentsAnswers<IRemapFunctionArguments2>, IRemapFunctionArguments2>;

#define TOVI_REMAP_ARGUMENT_ROWS(X)                                                                                   \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true)    \
    X(c_allowUnmatched, Flag, AllowUnmatched, VARIANT_BOOL, .name = L"AllowUnmatched", .kind = ArgumentKind::Flag,    \
      .defaultValue = 1, .defaultAnswersFalse = true)                                                                 \
    X(c_useTable, Flag, UseTable, VARIANT_BOOL, .name = L"UseTable", .kind = ArgumentKind::Flag,                      \
      .defaultAnswersFalse = true)                                                                                    \
    X(c_inputField, Text, InputField, BSTR, .name = L"InputField", .kind = ArgumentKind::Text)                        \
    X(c_outputField, Text, OutputField, BSTR, .name = L"OutputField", .kind = ArgumentKind::Text)                     \
    X(c_table, ObjectSetter, Table, ITable, .name = L"Table", .kind = ArgumentKind::Object, .resolves = false)        \
    X(c_inputRanges, Object, InputRanges, IDoubleArray, .name = L"InputRanges", .kind = ArgumentKind::Numbers)        \
    X(c_outputValues, Object, OutputValues, IDoubleArray, .name = L"OutputValues", .kind = ArgumentKind::Numbers)     \
    X(c_noDataRanges, Object, NoDataRanges, IDoubleArray, .name = L"NoDataRanges", .kind = ArgumentKind::Numbers)     \
    X(c_inputMaxField, Text, InputMaxField, BSTR, .name = L"InputMaxField", .kind = ArgumentKind::Text)               \
    X(c_remapTableType, Number, RemapTableType, toviRemapTableType, .name = L"RemapTableType",                        \
      .kind = ArgumentKind::Integer, .resolves = false)                                                               \
    X(c_definitionExpression, Text, DefinitionExpression, BSTR, .name = L"DefinitionExpression",                      \
      .kind = ArgumentKind::Text)                                                                                     \
    /* Read from JSON as the other arguments are, into objects of the platform: the JSON array  */                    \
    /* itself has no stream form, so arguments holding it could not be saved.                  */                     \
    X(c_geometries, Object, Geometries, IArray, .name = L"Geometries", .kind = ArgumentKind::Object,                  \
      .resolves = false)

class RemapFunctionArguments final : public RemapFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_RemapFunction;
    TOVI_ARGUMENT_TABLE(TOVI_REMAP_ARGUMENT_ROWS)
    // The table's FromJSON reads the raster alone; FromJSON reads these members after it. Those of
    // the table path ("UseTable", "Table", the field names and "RemapTableType") are never read.
    static constexpr ArgumentRow c_jsonOrder[] = {c_raster};
    static constexpr ArgumentRow c_jsonMembers[] = {c_allowUnmatched, c_inputRanges, c_outputValues,
                                                    c_noDataRanges, c_definitionExpression, c_geometries};

    explicit RemapFunctionArguments(IUnknown* outer) : RemapFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(RemapFunctionArguments)
    TOVI_CLASS_PROGID(RemapFunctionArguments)

    // The stored table; a record set stored as "Table" gives its table.
    HRESULT get_Table(ITable** table) override;

    // "Raster", then "UseTable" put false (an arguments object read from JSON always remaps by its
    // range arguments, whatever the JSON says), then the members of c_jsonMembers. S_FALSE, nothing
    // read, for JSON without "Raster"; the raster's failure, nothing else read; a member's failed
    // read is answered, with "UseTable" already false.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
};
