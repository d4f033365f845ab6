// Store tables with a shape field as feature classes: the features of a search, each with the
// vertices of its shape (in the filter's output spatial reference, when it names one) and the
// values of its row.
#pragma once

#include "interfaces/gdb.h"
#include "platform/win/ComPtr.h"

namespace store {

// A feature cursor over the rows of a table's cursor; shapeField is the position of the shape.
ComPtr<IFeatureCursor> FeatureCursorOf(ComPtr<ICursor> rows, LONG shapeField, ISpatialReference* from,
                                       ISpatialReference* to, bool recycling);

}  // namespace store
