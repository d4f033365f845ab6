// Keeps a raster's frame (width, height and extent) while a caller changes it for one read, and
// gives it back when it goes out of scope, whatever happened in between.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/geometry.h"
#include "platform/win/ComPtr.h"

class RasterPropertyHelper {
public:
    // properties may be NULL (nothing to keep); flags: which properties to keep, -1 for all (the
    // frame is all there is to keep).
    RasterPropertyHelper(IRasterProps* properties, LONG flags) : m_properties(properties)
    {
        if (!m_properties || flags == 0)
            return;
        m_kept = SUCCEEDED(m_properties->get_Width(&m_width)) && SUCCEEDED(m_properties->get_Height(&m_height)) &&
                 SUCCEEDED(m_properties->get_Extent(m_extent.Put()));
    }
    ~RasterPropertyHelper()
    {
        if (!m_kept)
            return;
        m_properties->put_Width(m_width);
        m_properties->put_Height(m_height);
        m_properties->put_Extent(m_extent.Get());
    }
    RasterPropertyHelper(const RasterPropertyHelper&) = delete;
    RasterPropertyHelper& operator=(const RasterPropertyHelper&) = delete;

private:
    ComPtr<IRasterProps> m_properties;
    ComPtr<IEnvelope> m_extent;
    LONG m_width = 0;
    LONG m_height = 0;
    bool m_kept = false;
};
