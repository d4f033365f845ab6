// Statistics of one band. Stream form: int32 mask of the values put (1 minimum, 2 maximum,
// 4 mean, 8 standard deviation; 16 when ignored values follow), the four values as doubles, the
// two skip factors as int32, the covariances (int32 count and doubles), then, with mask bit 16,
// the ignored values (int32 count and doubles). XML form (type RasterStatistics): elements
// Minimum, Maximum, Mean and StandardDeviation (those put), SkipFactorX, SkipFactorY, one element
// Covariance per covariance and one element IgnoredValue per ignored value.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/raster.h"
#include "interfaces/values.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <vector>

class RasterStatistics final
    : public PlatformObject<RasterStatistics, IRasterStatistics2, PersistValue<RasterStatistics>,
                            XmlValue<RasterStatistics>> {
public:
    const CLSID& ClassId() const { return CLSID_RasterStatistics; }
    static LPCWSTR XmlType() { return L"RasterStatistics"; }

    HRESULT get_Minimum(double* value) override { return Get(c_minimum, value); }
    HRESULT put_Minimum(double value) override { return Put(c_minimum, value); }
    HRESULT get_Maximum(double* value) override { return Get(c_maximum, value); }
    HRESULT put_Maximum(double value) override { return Put(c_maximum, value); }
    HRESULT get_Mean(double* value) override { return Get(c_mean, value); }
    HRESULT put_Mean(double value) override { return Put(c_mean, value); }
    HRESULT get_StandardDeviation(double* value) override { return Get(c_standardDeviation, value); }
    HRESULT put_StandardDeviation(double value) override { return Put(c_standardDeviation, value); }
    HRESULT get_SkipFactorX(LONG* value) override;
    HRESULT put_SkipFactorX(LONG value) override;
    HRESULT get_SkipFactorY(LONG* value) override;
    HRESULT put_SkipFactorY(LONG value) override;
    HRESULT get_IsValid(VARIANT_BOOL* valid) override;
    HRESULT get_IgnoredValues(VARIANT* values) override;
    HRESULT put_IgnoredValues(VARIANT values) override;
    HRESULT get_Covariances(VARIANT* values) override;
    HRESULT put_Covariances(VARIANT values) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    enum Value { c_minimum, c_maximum, c_mean, c_standardDeviation, c_valueCount };
    static constexpr LONG c_allPut = (1 << c_valueCount) - 1;
    static constexpr LONG c_ignoredValuesFollow = 1 << c_valueCount;

    static constexpr LPCWSTR c_valueNames[c_valueCount] = {L"Minimum", L"Maximum", L"Mean", L"StandardDeviation"};

    HRESULT Get(Value which, double* value) const;
    HRESULT Put(Value which, double value);

    double m_values[c_valueCount] = {};
    LONG m_putMask = 0;
    LONG m_skipX = 1;
    LONG m_skipY = 1;
    std::vector<double> m_covariances;
    std::vector<double> m_ignoredValues;
};

// One gamma per band that brings each band's mean to the middle of its range (the gamma filter
// maps t to t^(1 / gamma); a band whose mean is at t gets log(t) / log(0.5), bounded to 0.1 ..
// 10, and 1.0 when it has no statistics, an empty range or its mean at an end). From the
// statistics of the calculator's per-band results (IStatsHistogram; the pixel type is not needed
// by this rule), or from the statistics the bands of a raster hold. A new array in *gamma.
// E_POINTER for a NULL gamma; E_INVALIDARG for a NULL source or statistics that are not numbers
// (*gamma NULL then).
TOVI_PLATFORM_API HRESULT ComputeGamma(IArray* statsHistograms, rstPixelType pixelType, IDoubleArray** gamma);
TOVI_PLATFORM_API HRESULT ComputeGamma(IRasterBandCollection* bands, IDoubleArray** gamma);
