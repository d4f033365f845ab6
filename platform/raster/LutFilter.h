// The lookup-table filter (ILutFilter) of the sigmoid stretch, and the sigmoid table it is filled
// from.
#pragma once

#include "interfaces/stretch.h"
#include "platform/win/PlatformObject.h"

#include <cstddef>
#include <map>
#include <vector>

class LutFilter final : public PlatformObject<LutFilter, ILutFilter, IPixelFilter> {
public:
    HRESULT put_Size(LONG count) override;
    HRESULT SetEntry(LONG input, LONG output) override;
    // E_PENDING until every entry is set; E_INVALIDARG for a block that is not a platform block;
    // E_NOTIMPL for a complex plane. 8- and 16-bit planes go through a table of every value of
    // their type, built once per type.
    HRESULT Filter(IPnt* topLeft, IPixelBlock* block) override;

private:
    // The entry of value: the first or last entry beyond the table's ends.
    double EntryOf(double value) const;
    const std::vector<std::byte>& TableOf(rstPixelType type);

    std::vector<LONG> m_entries;
    std::vector<bool> m_set;
    size_t m_unset = 0;
    long long m_firstInput = 0;
    bool m_started = false;
    std::map<rstPixelType, std::vector<std::byte>> m_tables;
};

// The sigmoid contrast curve over the values low .. high: one output value per input value from
// low upward, a logistic curve centred on the middle of the range whose steepness grows with
// strength (gain 4 + 2 * strength, strength below 0 taken as 0), rescaled so that low maps to low
// and high to high, rounded and clamped to outputType's range. flags: none defined, 0.
// E_POINTER for NULL; E_INVALIDARG for high below low, a table of more than 2^24 entries, an
// unknown pixel type or non-zero flags.
TOVI_PLATFORM_API HRESULT ComputeSigmoidLUT(rstPixelType outputType, LONG strength, LONG low, LONG high, LONG flags,
                                            ILongArray** table);
