/*
 * Holds one bit per record number, number n at index n - 1, with a cursor below which every bit is
 * false; adding can move it back, walking moves it on.
 */
#include "platform/gdb/RecNumSet.h"

#include <algorithm>

RecNumSet::RecNumSet(LONG count) : m_bits(static_cast<size_t>(std::max<LONG>(count, 0)), false) {}

void RecNumSet::SetAll()
{
    std::fill(m_bits.begin(), m_bits.end(), true);
    m_next = 0;
}

void RecNumSet::ClearAll()
{
    std::fill(m_bits.begin(), m_bits.end(), false);
    m_next = m_bits.size();
}

void RecNumSet::Add(LONG number)
{
    if (number < 1 || number > Count())
        return;
    m_bits[number - 1] = true;
    // Adding 3 when the cursor stands at index 7 moves it back to 2, so GetNext still finds it.
    m_next = std::min(m_next, static_cast<size_t>(number - 1));
}

bool RecNumSet::Contains(LONG number) const
{
    return number >= 1 && number <= Count() && m_bits[number - 1];
}

void RecNumSet::And(const RecNumSet& other)
{
    for (size_t i = m_next; i < m_bits.size(); ++i)
        m_bits[i] = m_bits[i] && other.Contains(static_cast<LONG>(i + 1));
}

LONG RecNumSet::GetNext()
{
    while (m_next < m_bits.size() && !m_bits[m_next])
        ++m_next;
    if (m_next == m_bits.size())
        return 0;
    m_bits[m_next] = false;
    return static_cast<LONG>(++m_next);
}
