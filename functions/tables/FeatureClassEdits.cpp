#include "functions/tables/FeatureClassEdits.h"

void FeatureClassEdits::Watch(IUnknown* featureClass)
{
    m_changes = QueryTo<ITableChanges>(featureClass);
}

std::uint64_t FeatureClassEdits::Stamp()
{
    // Stamps of a watched class are even and the others odd: the two never meet.
    ULONGLONG stamp = 0;
    if (m_changes && SUCCEEDED(m_changes->get_ChangeStamp(&stamp)))
        return 2 * stamp;
    return 2 * ++m_unwatched + 1;
}
