/*
 * Changes the image count of a mosaic function for the lifetime of an object: the constructor
 * saves the old count, the destructor puts it back.
 */
#include "platform/raster/MosaicFunctionPropertyHelper.h"

MosaicFunctionPropertyHelper::MosaicFunctionPropertyHelper(IMosaicDataset* mosaicDataset, LONG count)
{
    if (!mosaicDataset || FAILED(mosaicDataset->get_MosaicFunction(m_function.Put())) || !m_function)
        return;
    // Dropping the function tells the destructor that there is nothing to restore.
    if (FAILED(m_function->get_MaxMosaicImageCount(&m_countBefore)) ||
        FAILED(m_function->put_MaxMosaicImageCount(count)))
        m_function = nullptr;
}

MosaicFunctionPropertyHelper::~MosaicFunctionPropertyHelper()
{
    if (m_function)
        m_function->put_MaxMosaicImageCount(m_countBefore);
}
