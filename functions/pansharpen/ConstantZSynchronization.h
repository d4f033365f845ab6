// Bringing the constant elevation of sensor models in line across the function chains of the
// images a pansharpening function fuses, and giving a raster in image space the sensor model of
// another, so that both images meet the ground at the same height.
//
// A sensor model counts wherever a transformation carries one: itself, the transformation an
// approximation stands for, or an element of a composite.
#pragma once

#include "interfaces/adapters.h"
#include "interfaces/dataset.h"
#include "interfaces/resampling.h"
#include "platform/framework/Variant.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/win/ComPtr.h"

#include <vector>

// The sensor model t carries; NULL when none.
ComPtr<ISensorXform> SensorModelOf(IGeodataXform* t);

// Visits the function raster datasets and dataset names of a chain, innermost first. While no
// constant Z is known (NaN), the first geometric function's arguments or sensor model met in a
// raster-info function's description supply it; once known, it is imposed on each of them, and
// an opened dataset whose arguments changed is refreshed. A raster stands for its dataset. Links
// nested deeper than c_maximumNameDepth end the walk with E_FAIL.
class SynchronizeConstantZOperator final : public ForeachOperator {
public:
    // canOpen: whether the rasters that raster-info arguments name may be opened to find their
    // sensor model when the description lacks one.
    SynchronizeConstantZOperator(double constantZ, bool canOpen) : m_constantZ(constantZ), m_canOpen(canOpen) {}

    HRESULT Operate(IUnknown* object) override;
    double ConstantZ() const { return m_constantZ; }

private:
    HRESULT EnterLink(IUnknown* object);
    HRESULT OperateOnArguments(IUnknown* arguments, bool& modified);
    HRESULT OperateOnSensorModel(IRasterInfoFunctionArguments* arguments, bool& modified);

    double m_constantZ;
    bool m_canOpen;
    std::vector<ComPtr<IUnknown>> m_entered;
    int m_depth = 0;  // links being walked, one inside the other
};

// The Gram-Schmidt function walks its images with the same operator.
using SynchronizeConstantZOperatorGS = SynchronizeConstantZOperator;

// Walks image's chain with the operator. A NaN constantZ takes the value the walk found (or stays
// NaN); a number is imposed and left as it is. Always S_OK.
HRESULT SynchronizeConstantZ(IUnknown* image, double& constantZ, bool canOpen = true);

// The argument that lets the pansharpening functions skip the constant-Z walks.
inline constexpr const wchar_t* c_AllowQuickOpen = L"AllowQuickOpen";

// True for an "AllowQuickOpen" value that is a number other than 0 as a 32-bit integer: the
// constant-Z walks are then skipped.
bool IsQuickOpen(const Variant& allowQuickOpen);

// Sets the constant Z of from's sensor model on to's, when both rasters carry one.
void CopyConstantZ(IRaster* from, IRaster* to);

// Gives target, when it has no sensor model and source has one and neither raster's dataset is
// georeferenced, source's transformation preceded by the affine map from target's native extent
// to source's: a new composite (a copy of source's when that is one), wrapped in a new
// approximation when source's is one. Anything else leaves target as it is. Always S_OK.
HRESULT CopyXform(IRaster* source, IRaster* target);
