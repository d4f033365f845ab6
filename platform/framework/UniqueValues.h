// A set of distinct numbers in the order they were first added (CLSID_UniqueValues).
// Stream form: int32 count, then each value as a double. XML form (type
// "UniqueValues"): one element Double per value, in order.
#pragma once

#include "interfaces/uniquevalues.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <unordered_map>
#include <vector>

class UniqueValues final
    : public PlatformObject<UniqueValues, IUniqueValues, IUniqueDoubleValues, PersistValue<UniqueValues>,
                            XmlValue<UniqueValues>> {
public:
    const CLSID& ClassId() const { return CLSID_UniqueValues; }
    static LPCWSTR XmlType() { return L"UniqueValues"; }

    HRESULT get_Count(LONG* count) override;
    HRESULT Add(VARIANT value) override;
    HRESULT RemoveAll() override;

    HRESULT AddDouble(double value) override;
    HRESULT get_Value(LONG position, double* value) override;
    HRESULT FindPosition(double value, LONG* position) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    void Assign(const std::vector<double>& values);

    std::vector<double> m_values;
    std::unordered_map<double, LONG> m_positions;
};
