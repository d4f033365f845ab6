// Where the pansharpening functions take key properties from: the pan image for the dataset, the
// multispectral image for the bands.
#pragma once

#include "platform/raster/BasicFunction.h"

// The key properties of held, an image the function bound; when it has none (nothing bound since
// a Load, or a raster without them), those of the image that the arguments kept from the last
// Bind name through image (their get_PanImage or get_MSImage), opened anew. NULL when neither
// gives any.
template <class Arguments>
ComPtr<IRasterKeyProperties> ImageKeyProperties(IRaster* held, IUnknown* kept,
                                                HRESULT (Arguments::*image)(IUnknown**))
{
    if (ComPtr<IRasterKeyProperties> own = BasicFunction::KeyPropertiesOf(held))
        return own;
    ComPtr<Arguments> arguments = QueryTo<Arguments>(kept);
    ComPtr<IUnknown> named;
    ComPtr<IRaster> opened;
    if (!arguments || FAILED((arguments.Get()->*image)(named.Put())) ||
        FAILED(BasicFunction::Open(named.Get(), opened.Put())))
        return nullptr;
    return BasicFunction::KeyPropertiesOf(opened.Get());
}
