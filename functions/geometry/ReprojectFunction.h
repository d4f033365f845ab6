// The reproject function: its input in another spatial reference, on a grid of a chosen cell size
// whose cell corners are registered to a chosen origin. Bind sets that frame on the opened input
// raster, whose reads then reproject and resample; the function computes no pixel itself. The
// cell-size key properties of the output are taken into the output spatial reference.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 5 on);
// the spatial references come again from the arguments at Bind. The arguments persist through
// their base alone.
#pragma once

#include "interfaces/resampling.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class ReprojectFunction final
    : public FunctionClass<ReprojectFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                      IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};
    static constexpr const wchar_t* c_xmlType = c_xml_type_ReprojectFunction;

    explicit ReprojectFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ReprojectFunction)

    // E_INVALIDARG for arguments without IReprojectFunctionArguments, a raster that does not
    // open, a "SpatialReference" that is no spatial reference, or an output grid of no cells;
    // E_FAIL when the input's extent or cell size cannot be taken into the output spatial
    // reference; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);

    // The base's answers, with the cell-size properties (LowCellSize, HighCellSize, MaxCellSize,
    // MinCellSize) taken from the input's spatial reference into the output's.
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;

private:
    HRESULT BindSteps(IReprojectFunctionArguments* arguments);
    // A cell-size property value (any number) as the mean of its projected width and height.
    HRESULT ProjectCellSizeValue(VARIANT* value) const;

    ComPtr<ISpatialReference> m_outputReference;
    ComPtr<ISpatialReference> m_inputReference;
    ComPtr<IEnvelope> m_inputExtent;
};

class ReprojectFunctionArguments;
using ReprojectFunctionArgumentsBase =
    TableArgumentsClass<ReprojectFunctionArguments,
                        Answers<IRasterFunctionArguments, IReprojectFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IReprojectFunctionArguments>;

class ReprojectFunctionArguments final : public ReprojectFunctionArgumentsBase {
public:
    static constexpr const wchar_t* c_xmlType = c_xml_type_ReprojectFunctionArguments;
    static constexpr const CLSID& c_function = CLSID_ReprojectFunction;
    // "Raster", "SpatialReference", the cell sizes (not negative) and the origin.
    static std::span<const ArgumentRow> Rows();

    explicit ReprojectFunctionArguments(IUnknown* outer)
        : ReprojectFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(ReprojectFunctionArguments)

    HRESULT get_Raster(IUnknown** raster) override;
    HRESULT putref_Raster(IUnknown* raster) override;
    HRESULT get_SpatialReference(IUnknown** reference) override;
    HRESULT putref_SpatialReference(IUnknown* reference) override;
    HRESULT get_XCellsize(double* cellX) override;
    HRESULT put_XCellsize(double cellX) override;
    HRESULT get_YCellsize(double* cellY) override;
    HRESULT put_YCellsize(double cellY) override;
    HRESULT get_XOrigin(double* x) override;
    HRESULT put_XOrigin(double x) override;
    HRESULT get_YOrigin(double* y) override;
    HRESULT put_YOrigin(double y) override;
};
