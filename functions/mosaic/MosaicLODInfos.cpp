/*
 * Keeps a mosaic's levels in a plain vector and picks the one that best suits a requested cell
 * size. Callers fill it through Add or Load, and Snap then searches the whole vector, since
 * nothing sorts it. The two resolutions matter only to Snap, which scales the request by them
 * before it compares. Save and Load must write and read the same values in the same order, while
 * the XML methods carry no levels.
 */
#include "functions/mosaic/MosaicLODInfos.h"

#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/xml/XmlNames.h"
#include "runtime/StreamVersion.h"

#include <cfloat>
#include <iterator>

namespace {

// How far into the gap between the levels below and above a cell size must lie before the level
// above is taken, per resampling hint.
constexpr double s_Threshold[] = {0.99, 0.5, 0.99, 0.01, 0.5};

// A resolution of 0 or less is E_INVALIDARG and leaves the stored one; any other is stored. A NaN
// is kept as given: Snap scales only when both resolutions are above 0.
HRESULT PutResolution(double dpi, double* stored)
{
    if (dpi <= 0.0)
        return E_INVALIDARG;
    *stored = dpi;
    return S_OK;
}

}  // namespace

HRESULT MosaicLODInfos::get_NumLevels(LONG* count)
{
    return GetOut(static_cast<LONG>(m_levels.size()), count);
}

HRESULT MosaicLODInfos::Add(double cellsize, double level)
{
    // The vector may throw when it grows; the guard turns that into a returned failure. Neither
    // value is checked here, so Snap has to cope with zero, negative and repeated cell sizes.
    return GuardedCall([&] {
        m_levels.push_back({cellsize, level});
        return S_OK;
    });
}

HRESULT MosaicLODInfos::Get(LONG index, double* cellsize, double* level)
{
    // The index is tested before the pointers, so a bad index answers E_INVALIDARG even when a
    // pointer is NULL too.
    if (index < 0 || index >= static_cast<LONG>(m_levels.size()))
        return E_INVALIDARG;
    // Writing a level through a NULL out pointer would crash the caller's process: refused.
    if (!cellsize || !level)
        return E_POINTER;
    *cellsize = m_levels[static_cast<size_t>(index)].cellsize;
    *level = m_levels[static_cast<size_t>(index)].level;
    return S_OK;
}

HRESULT MosaicLODInfos::Empty()
{
    m_levels.clear();
    // Clearing alone keeps the vector's capacity; this asks for the memory back. Both resolutions
    // stay as they are.
    m_levels.shrink_to_fit();
    return S_OK;
}

HRESULT MosaicLODInfos::get_Dpi(double* dpi) { return GetOut(m_dpi, dpi); }

HRESULT MosaicLODInfos::put_Dpi(double dpi) { return PutResolution(dpi, &m_dpi); }

HRESULT MosaicLODInfos::get_DeviceDpi(double* dpi) { return GetOut(m_deviceDpi, dpi); }

HRESULT MosaicLODInfos::put_DeviceDpi(double dpi) { return PutResolution(dpi, &m_deviceDpi); }

HRESULT MosaicLODInfos::Snap(double cellsize, toviRasterResamplingHint hint, double* snappedCellsize, double* level)
{
    // Writing the level through a NULL out pointer would crash the caller's process: refused.
    if (!snappedCellsize || !level)
        return E_POINTER;
    // The hint indexes s_Threshold directly, so only 0 to 4 may pass; a new hint needs its own
    // entry there.
    if (hint < 0 || hint >= static_cast<LONG>(std::size(s_Threshold)))
        return E_INVALIDARG;
    // With a cell size of 10, a Dpi of 96 and a DeviceDpi of 192, the search is for 20.
    const double c = m_dpi > 0.0 && m_deviceDpi > 0.0 ? cellsize * m_deviceDpi / m_dpi : cellsize;
    // These starting bounds mean that a level of 0 or less is never taken as the one below.
    double above = DBL_MAX, below = 0.0;
    LONG iAbove = -1, iBelow = -1, chosen = -1;
    // An exact match ends the search at once. Otherwise the strict comparisons keep the first
    // added of equal sizes.
    for (LONG i = 0; i < static_cast<LONG>(m_levels.size()) && chosen < 0; ++i) {
        const double size = m_levels[static_cast<size_t>(i)].cellsize;
        if (size == c) {
            chosen = i;
        } else if (size > c) {
            if (size < above) {
                above = size;
                iAbove = i;
            }
        } else if (size > below) {
            below = size;
            iBelow = i;
        }
    }
    // With levels on one side only, the nearest is taken whatever the hint. Between levels 2 and
    // 4, a request for 3 lies 1 above the lower: a threshold of 0.5 needs more than 1 and takes 2,
    // while 0.01 needs more than 0.02 and takes 4.
    if (chosen < 0) {
        if (iAbove < 0)
            chosen = iBelow;
        else if (iBelow < 0)
            chosen = iAbove;
        else
            chosen = c - below > s_Threshold[hint] * (above - below) ? iAbove : iBelow;
    }
    // Reached with no levels, or with none that compares, as for a NaN request; the outputs are
    // left untouched.
    if (chosen < 0)
        return E_FAIL;
    *snappedCellsize = m_levels[static_cast<size_t>(chosen)].cellsize;
    *level = m_levels[static_cast<size_t>(chosen)].level;
    return S_OK;
}

HRESULT MosaicLODInfos::Save(IStream* stream, BOOL)
{
    // Each write runs only while those before it succeeded, so the first failure is the answer.
    HRESULT hr = WriteSaveVersion(stream, c_supportedVersions);
    if (SUCCEEDED(hr))
        hr = AfStreamWriteValue(stream, static_cast<LONG>(m_levels.size()));
    for (size_t i = 0; i < m_levels.size() && SUCCEEDED(hr); ++i) {
        hr = AfStreamWriteValue(stream, m_levels[i].cellsize);
        if (SUCCEEDED(hr))
            hr = AfStreamWriteValue(stream, m_levels[i].level);
    }
    if (SUCCEEDED(hr))
        hr = AfStreamWriteValue(stream, m_dpi);
    if (SUCCEEDED(hr))
        hr = AfStreamWriteValue(stream, m_deviceDpi);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT MosaicLODInfos::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        short version = 0;
        ThrowIfFailed(ReadVersion(stream, {.newest = 1}, &version));
        LONG count = 0;
        ThrowIfFailed(AfStreamReadValue(stream, &count));
        for (LONG i = 0; i < count; ++i) {
            // The level is added only once both its values are read, so a stream that breaks off
            // between them leaves no half-filled level.
            Level level{};
            ThrowIfFailed(AfStreamReadValue(stream, &level.cellsize));
            ThrowIfFailed(AfStreamReadValue(stream, &level.level));
            m_levels.push_back(level);
        }
        for (double* resolution : {&m_dpi, &m_deviceDpi}) {
            // Read into a local first, so a failed read leaves the stored resolution unchanged.
            double read = 0.0;
            ThrowIfFailed(AfStreamReadValue(stream, &read));
            *resolution = read;
        }
        return S_OK;
    });
}

HRESULT MosaicLODInfos::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    // Save gets its version from c_supportedVersions; keep that table and this limit in step.
    return GetOut<VARIANT_BOOL>(version >= toviGravonVersion4 ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

HRESULT MosaicLODInfos::ConvertToSupportedObject(toviGravonVersion, IUnknown** converted)
{
    return GetOut<IUnknown*>(nullptr, converted);
}

HRESULT MosaicLODInfos::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    HRESULT hr = data->put_TypeName(c_bstr_xml_type_MosaicLODInfos);
    if (SUCCEEDED(hr))
        hr = data->put_TypeNamespace(c_bstr_xml_ns_tovi);
    return FAILED(hr) ? hr : S_OK;
}

// Nothing is read from the data, so levels and resolutions already held remain.
HRESULT MosaicLODInfos::Deserialize(IXMLSerializeData* data) { return data ? S_OK : E_POINTER; }

HRESULT MosaicLODInfos::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(c_xml_ns_tovi_10, typeNamespace);
}
