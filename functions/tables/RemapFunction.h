// The remap function: every valid pixel of its input takes the output of the first range that
// matches its value (RemapTables), or becomes NoData for a NaN output; a pixel no range matches
// keeps its value ("AllowUnmatched", the default) or becomes NoData.
//
// The ranges come from the arguments ("InputRanges" with "OutputValues", then "NoDataRanges"), or,
// with "UseTable", from the rows of a table (read with "DefinitionExpression" as the where clause:
// "InputField" the low bound, "InputMaxField" the high bound when given, "OutputField" the output,
// NaN when it is no number). The output is the input's description; on the table path its pixel
// type follows the output field (short integer 16-bit, long integer 32-bit, single 32-bit float,
// double 64-bit float), and outputs are stored in the pixel type the block is read in, never first
// in the input's. Statistics, histograms and colormap are dropped, or, without unmatched pixels
// kept, the range becomes that of the outputs.
//
// The rules are condensed once per Bind (a table of remap table type 2 or 3 is read again for
// every block) into a lookup table for integer inputs whose values span at most 65,536 (4,194,304
// with 8 ranges or more), a map when every range is a single value, or else the ranges, scanned.
// With "Geometries", an array of polygons or envelopes (IArray; taken into the raster's spatial
// reference as copies, the arguments' own geometries left as they are), element i is region i + 1
// and remaps only the pixels inside it, by range i alone; every other pixel keeps its value. A pixel
// belongs to the first element over it; elements go in batches of 255 regions, one pixel pass
// each, so that every element keeps its own range however many there are. Remapping inside the
// features of a feature class (remap table type 4) is not served: Bind refuses type 4 without a
// table (E_INVALIDARG), and its reads answer E_NOTIMPL.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "functions/tables/RemapTables.h"
#include "platform/raster/PolygonRasterizer.h"
#include "interfaces/remap.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "platform/framework/BString.h"
#include "runtime/ClassIds.h"

class RemapFunction final : public FunctionClass<RemapFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    static constexpr const wchar_t* c_xmlType = c_xml_type_RemapFunction;

    explicit RemapFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RemapFunction)

    // E_INVALIDARG for arguments without IRemapFunctionArguments2, a raster that does not open, an
    // input-range count that is not twice the output-value count, remap table type 4 without a
    // table, and on the table path: no table (nor an attribute table of a one-band input), an empty
    // input or output field name, an output field the table lacks, type 4 with a table that is no
    // feature class. The helper's failure.
    HRESULT Bind(IUnknown* arguments) override;
    // E_INVALIDARG for NULL arguments; E_PENDING before Bind; E_NOTIMPL for an input or block of
    // complex pixels and for the region modes; the input read's and the table search's failures.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    struct TableBinding {
        ComPtr<ITable> table;
        LONG inputField = -1;
        LONG inputMaxField = -1;
        LONG outputField = -1;
        BString subFields;
        BString definitionExpression;
        bool everyBlock = false;
    };

    HRESULT BindTable(IRemapFunctionArguments2* arguments, IRaster* input, toviRemapTableType type,
                      TableBinding* binding, rstPixelType* outputType) const;
    static HRESULT CollectRanges(IRemapFunctionArguments2* arguments, std::vector<RemapRange>* ranges,
                                 double* outputMinimum, double* outputMaximum);
    // The table's rows as ranges, in the cursor's order.
    HRESULT FillRanges();
    HRESULT Prepare();
    // Runs the kernel over every plane of work into output (the same block, or one of another
    // type), with the rule visit hands over.
    template <class VisitRule>
    void RemapPlanes(IPixelBlock3* work, IPixelBlock3* output, bool keepUnmatched, VisitRule&& visit) const;
    // The geometry-array mode, in place on work.
    HRESULT RemapRegions(IPnt* topLeft, IRaster* raster, IPixelBlock3* work);
    // Puts the areas of a geometry into the rasterizer as region.
    static HRESULT Add(IGeometry* geometry, LONG region, PolygonRasterizer& rasterizer);
    // Gives the region map's unclaimed pixels inside geometry (over a block of width x height cells
    // of cx x cy, whose bounds are block) to region; a geometry that does not rasterize claims none.
    void ClaimRegion(IGeometry* geometry, LONG region, IEnvelope* block, double cx, double cy, LONG width,
                     LONG height);

    RemapTables m_tables;
    TableBinding m_binding;
    ComPtr<IArray> m_geometries;
    std::vector<std::uint8_t> m_regionMap;
    bool m_allowUnmatched = true;
    bool m_regions = false;
    bool m_prepared = false;
    bool m_bound = false;
    rstPixelType m_inputType = PT_UNKNOWN;
    ComPtr<IPixelBlock3> m_work;
};

class RemapFunctionArguments;
using RemapFunctionArgumentsBase =
    TableArgumentsClass<RemapFunctionArguments, ArgumentsAnswers<IRemapFunctionArguments2>, IRemapFunctionArguments2>;

class RemapFunctionArguments final : public RemapFunctionArgumentsBase {
public:
    static constexpr const wchar_t* c_xmlType = c_xml_type_RemapFunctionArguments;
    static constexpr const CLSID& c_function = CLSID_RemapFunction;
    static std::span<const ArgumentRow> Rows();

    explicit RemapFunctionArguments(IUnknown* outer) : RemapFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(RemapFunctionArguments)
    TOVI_CLASS_PROGID(RemapFunctionArguments)

    HRESULT get_Raster(IUnknown** raster) override;
    HRESULT putref_Raster(IUnknown* raster) override;
    HRESULT get_AllowUnmatched(VARIANT_BOOL* allow) override;
    HRESULT put_AllowUnmatched(VARIANT_BOOL allow) override;
    HRESULT get_UseTable(VARIANT_BOOL* useTable) override;
    HRESULT put_UseTable(VARIANT_BOOL useTable) override;
    HRESULT get_InputField(BSTR* name) override;
    HRESULT put_InputField(BSTR name) override;
    HRESULT get_OutputField(BSTR* name) override;
    HRESULT put_OutputField(BSTR name) override;
    // The stored table; a record set stored as "Table" gives its table.
    HRESULT get_Table(ITable** table) override;
    HRESULT putref_Table(ITable* table) override;
    HRESULT get_InputRanges(IDoubleArray** ranges) override;
    HRESULT putref_InputRanges(IDoubleArray* ranges) override;
    HRESULT get_OutputValues(IDoubleArray** values) override;
    HRESULT putref_OutputValues(IDoubleArray* values) override;
    HRESULT get_NoDataRanges(IDoubleArray** ranges) override;
    HRESULT putref_NoDataRanges(IDoubleArray* ranges) override;
    HRESULT get_InputMaxField(BSTR* name) override;
    HRESULT put_InputMaxField(BSTR name) override;
    HRESULT get_RemapTableType(toviRemapTableType* type) override;
    HRESULT put_RemapTableType(toviRemapTableType type) override;
    HRESULT get_DefinitionExpression(BSTR* clause) override;
    HRESULT put_DefinitionExpression(BSTR clause) override;
    HRESULT get_Geometries(IUnknown** geometries) override;
    HRESULT putref_Geometries(IUnknown* geometries) override;

    // The members the rows name; an arguments object read from JSON always remaps by its range
    // arguments ("UseTable" false, whatever the JSON says).
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
};
