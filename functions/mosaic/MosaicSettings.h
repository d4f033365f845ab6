// The settings of a mosaic function: the values behind its property operations, with their
// defaults, and the part of them its stream form keeps. One table of stream fields (in the .cpp)
// gives both Save and Load: each row names the setting and the stream versions that hold it.
//
// Stream form, after the output description: definition expression, raster, minimum and maximum
// cell-size and level field names, levels, maximum visible cell size x and y, draw footprint,
// footprint symbol, method (int32), order-by field and base value, lock field and ids, viewpoint,
// ascending, operator type (int32), where clause, cell-size field name; from version 2 on clip to
// footprint, from 4 the definition geometry, from 6 the definition FIDs, from 7 clip to boundary,
// from 8 align to item grid, from 9 footprint may contain NoData. Older streams: a discarded
// point after clip to footprint in versions 3 and 4, a discarded int16 at the end from version 10.
#pragma once

#include "interfaces/gdb.h"
#include "interfaces/geometry.h"
#include "interfaces/mosaic.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"

struct MosaicSettings {
    String definitionExpression;
    String whereClause;
    String rasterFieldName;
    String minCellsizeFieldName;
    String maxCellsizeFieldName;
    String cellsizeFieldName;
    String lodFieldName;
    String orderByFieldName;
    String lockRasterFieldName;
    String lockRasterID;
    ComPtr<IGeometry> definitionGeometry;
    ComPtr<IFIDSet> definitionFIDs;
    ComPtr<IFIDSet> fids;
    ComPtr<IMosaicLODInfos> lodInfos;
    ComPtr<ISymbol> footprintSymbol;
    ComPtr<IPoint> viewpoint;
    ComPtr<IRaster> backgroundRaster;
    ComPtr<IGeoTransformationOperationSet> geographicTransformations;
    ComPtr<IRasterFunction> itemFunction;
    ComPtr<IRasterFunctionArguments> itemFunctionArguments;
    // The operator object and its IMosaicOperator3 (NULL when it has none).
    ComPtr<IMosaicOperator> mosaicOperator;
    ComPtr<IMosaicOperator3> mosaicOperator3;
    Variant orderByBaseValue;
    VARIANT_BOOL ascending = VARIANT_TRUE;
    VARIANT_BOOL applyColorCorrection = VARIANT_FALSE;
    VARIANT_BOOL drawFootprint = VARIANT_TRUE;
    VARIANT_BOOL clipToFootprint = VARIANT_FALSE;
    VARIANT_BOOL clipToBoundary = VARIANT_TRUE;
    VARIANT_BOOL footprintMayContainNoData = VARIANT_TRUE;
    VARIANT_BOOL showProgress = VARIANT_FALSE;
    // Set when the output takes its grid from the first item (not a property).
    VARIANT_BOOL alignToItemGrid = VARIANT_FALSE;
    LONG mosaicMethod = toviMosaicNone;
    LONG mosaicOperatorType = MT_FIRST;
    LONG maxMosaicImageCount = 20;
    LONG blendingWidthUnits = toviBlendWidthPixels;
    double blendingWidth2 = 10.0;
    // x and y; negative until Init settles them.
    WKSPoint maximumVisibleCellsize{-1.0, -1.0};
    // -1: no cell size locked.
    double lockedCellsize = -1.0;
    // Taken from the arguments at each Init.
    double cellSizeTolerance = 0.8;
    LONG minimumPixelContribution = 1;

    // The fields of the stream form that the version holds, in their order.
    HRESULT Save(IStream* stream, short version, BOOL clearDirty) const;
    // A failure leaves the fields read so far as read; an object field that failed is NULL.
    HRESULT Load(IStream* stream, short version);
};

// The stream's object record as T (NULL for a NULL record); the field is emptied first, so that
// a failed load leaves it NULL.
template <class T>
HRESULT LoadHeldObject(IStream* stream, ComPtr<T>& held)
{
    held.Reset();
    return LoadObject(held.PutVoid(), IidOf<T>::value, stream);
}

// Property operations over one setting: E_POINTER for a NULL out, texts as new BSTRs, objects
// (or NULL) with a reference added and S_OK either way.
inline HRESULT GetSetting(const String& held, BSTR* out) { return GetOutText(held.str(), out); }

template <class T>
HRESULT GetSetting(const T& held, T* out)
{
    return GetOut(held, out);
}

template <class T>
HRESULT GetSetting(const ComPtr<T>& held, T** out)
{
    if (!out)
        return E_POINTER;
    held.CopyTo(out);
    return S_OK;
}

// E_OUTOFMEMORY when the copy cannot be made.
HRESULT PutSetting(String& held, BSTR text);

template <class T, class V>
HRESULT PutSetting(T& held, V value)
{
    held = value;
    return S_OK;
}

template <class T>
HRESULT PutSetting(ComPtr<T>& held, T* object)
{
    if (held.Get() != object)
        held = ComPtr<T>(object);
    return S_OK;
}
