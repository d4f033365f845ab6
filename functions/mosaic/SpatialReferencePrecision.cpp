/*
 * Asks for each precision interface separately and applies what is there, resolution before
 * tolerance, so a null or plain reference passes through quietly.
 */
#include "functions/mosaic/SpatialReferencePrecision.h"

#include "runtime/QueryOptional.h"

void PrepareXYPrecision(ISpatialReference* reference, bool always)
{
    if (!reference)
        return;
    if (auto control = QueryOptional<IControlPrecision2>(reference))
        control->put_Precise(VARIANT_TRUE);
    // Only S_OK counts as having a precision; a failed answer also leads to the defaults.
    if (!always && reference->HasXYPrecision() == S_OK)
        return;
    if (auto resolution = QueryOptional<ISpatialReferenceResolution>(reference)) {
        resolution->SetDefaultXYResolution();
        resolution->FitXYResolutionToPrecision();
    }
    if (auto tolerance = QueryOptional<ISpatialReferenceTolerance>(reference))
        tolerance->SetDefaultXYTolerance();
}
