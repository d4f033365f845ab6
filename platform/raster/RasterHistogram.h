// A histogram of one band: equal bins over [minimum, maximum]. Stream form: minimum and maximum
// as doubles, then the counts (int32 count and doubles). XML form (type RasterHistogram):
// elements Minimum, Maximum and one element Count per bin.
#pragma once

#include "interfaces/raster.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <vector>

class RasterHistogram final : public PlatformObject<RasterHistogram, IRasterHistogram, IRasterHistogramImpl,
                                                    IBinFunction, PersistValue<RasterHistogram>,
                                                    XmlValue<RasterHistogram>> {
public:
    const CLSID& ClassId() const { return CLSID_RasterHistogram; }
    static LPCWSTR XmlType() { return L"RasterHistogram"; }

    HRESULT get_Counts(VARIANT* counts) override;
    HRESULT put_Counts(VARIANT counts) override;
    HRESULT QueryBinInfo(LONG* binCount, double* minimum, double* maximum) override;
    HRESULT Init(LONG binCount, double minimum, double maximum, LONG flags, VARIANT counts) override;
    HRESULT PercentClip(double minimumPercent, double maximumPercent, double* low, double* high) override;
    HRESULT GetBin(LONG index, double* low, double* high) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    // The lower edge of bin index (index = bin count gives the maximum).
    double Edge(size_t index) const;

    double m_minimum = 0.0;
    double m_maximum = 0.0;
    std::vector<double> m_counts;
};
