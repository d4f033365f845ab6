// A copy of an envelope the next step changes or keeps, taken from an object that may be a
// caller's (an input's extent, a description's, a boundary's).
#pragma once

#include "interfaces/geometry.h"
#include "platform/framework/ComCall.h"
#include "platform/win/ComPtr.h"

// The envelope's own copy. An envelope that cannot be cloned, or whose clone is no envelope, gets
// the query's debug line and E_POINTER (going on would call through a NULL pointer); a failing
// Clone answers its own code.
HRESULT CopyEnvelope(IEnvelope* source, ComPtr<IEnvelope>* copy);

// The same, throwing the failure.
ComPtr<IEnvelope> CopiedEnvelope(IEnvelope* source);

// A getter's answer: a new copy of source in *out (NULL, S_OK, when there is none); E_POINTER for
// a NULL out; otherwise as CopyEnvelope.
HRESULT GetEnvelopeCopy(IEnvelope* source, IEnvelope** out);
