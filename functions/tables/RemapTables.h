// The rules of the remap function: ranges (low, high, output; a NaN output makes NoData), and the
// structure they are condensed into before pixels are read: a lookup table over the span of
// integer inputs, a map of single values, or the ranges themselves, scanned in order.
//
// A range matches v when v equals low, or when low - eps < v < high - eps (eps: 1e-6 as a float
// for 32-bit float inputs, 1e-15 for 64-bit float inputs, none for integers); so a range whose high
// bound does not exceed its low bound matches its low bound alone, and one whose low bound is no
// number matches nothing. Where ranges overlap, the lookup table and the map hold the later range
// (so NoData ranges, added after the others, win there), while the scan takes the first that
// matches. In the lookup table -99999 marks a slot that no range covers, as stored chains have it:
// an output of exactly -99999 leaves its pixels unmatched there, while the map and the scan give it
// as they give any other output.
#pragma once

#include "interfaces/raster.h"
#include "runtime/DynamicHash.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct RemapRange {
    double low;
    double high;
    double output;

    bool Matches(double v, double eps) const { return v == low || (low - eps < v && v < high - eps); }
};

class RemapTables {
public:
    // The most values a lookup table spans beyond its first, and the most it spans for fewer than
    // c_rangesForLargeTable ranges; beyond them the ranges are scanned.
    static constexpr double c_largestSpan = 4194304.0;
    static constexpr double c_largeSpan = 65536.0;
    static constexpr size_t c_rangesForLargeTable = 8;
    // The output that the lookup table takes for no match.
    static constexpr double c_emptySlot = -99999.0;

    enum class Mode { Ranges, Lookup, UniqueValues };
    // What the lookup table holds for a value.
    enum Slot : std::uint8_t { Unmatched = 0, Matched = 1 };

    // The match tolerance of inputs of a pixel type.
    static double Tolerance(rstPixelType inputType);

    RemapTables() { Clear(); }

    // Empties the ranges, the lookup table and the map.
    void Clear();
    void AddRange(double low, double high, double output);
    const std::vector<RemapRange>& Ranges() const { return m_ranges; }

    // Condenses the ranges: a lookup table for integer inputs when their span allows one, else a
    // map when every range is a single value, else the ranges stay to be scanned.
    void Prepare(bool integerInput);
    Mode GetMode() const { return m_mode; }

    // The lookup table: slot j stands for the integer value LookupOrigin() + j.
    double LookupOrigin() const { return m_origin; }
    const std::vector<double>& LookupOutputs() const { return m_outputs; }
    const std::vector<std::uint8_t>& LookupSlots() const { return m_slots; }

    // The output of a single value in the map; false when the map has none.
    bool LookupValue(double key, double* output) const { return m_map.Lookup(MapKey(key), *output); }
    LONG MapCount() const { return m_map.Count(); }

private:
    bool CreateLUT();
    bool CreateUVMap();
    // -0.0 and 0.0 are one key, as they compare equal.
    static double MapKey(double value) { return value + 0.0; }

    std::vector<RemapRange> m_ranges;
    double m_minimum = 0.0;  // the smallest low bound
    double m_maximum = 0.0;  // the largest value a range reaches
    Mode m_mode = Mode::Ranges;
    double m_origin = 0.0;
    std::vector<double> m_outputs;
    std::vector<std::uint8_t> m_slots;
    toviSystem::DynamicHash<double, double> m_map;
};
