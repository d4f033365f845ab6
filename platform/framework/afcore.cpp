/*
 * Hands creation by CLSID to CoCreateInstance, arguments and result unchanged.
 */
#include "platform/framework/afcore.h"

HRESULT AfCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    return CoCreateInstance(clsid, outer, context, iid, out);
}
