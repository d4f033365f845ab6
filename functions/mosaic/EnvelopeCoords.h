// The coordinates of an envelope as the mosaicking functions work with them.
#pragma once

#include "interfaces/geometry.h"
#include "platform/framework/ComCall.h"

// Throws the failure of the query.
inline WKSEnvelope CoordsOf(IEnvelope* envelope)
{
    WKSEnvelope coords{};
    ThrowIfFailed(envelope->QueryCoords(&coords.XMin, &coords.YMin, &coords.XMax, &coords.YMax));
    return coords;
}
