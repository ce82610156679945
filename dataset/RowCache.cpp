/*
 * Computes missing rows on demand and, at the limit, drops them all rather than one.
 */
#include "dataset/RowCache.h"

const RowCache::Row *RowCache::find(qint64 pos) const
{
    const auto it = m_rows.find(pos);
    return it == m_rows.end() ? nullptr : &it->second;
}

RowCache::Row &RowCache::get(qint64 pos, const std::function<void(Row &row)> &compute)
{
    if (const auto it = m_rows.find(pos); it != m_rows.end())
        return it->second;
    if (m_rows.size() >= kLimit)
        m_rows.clear();
    // Filled outside the map: a compute that clears the cache cannot leave this row dangling.
    Row row;
    compute(row);
    return m_rows.emplace(pos, std::move(row)).first->second;
}

void RowCache::offer(qint64 pos, const Row &row)
{
    // emplace keeps a row already held for pos.
    if (m_rows.size() < kLimit)
        m_rows.emplace(pos, row);
}

void RowCache::forEach(const std::function<void(qint64 pos, const Row &row)> &visit) const
{
    for (const auto &[pos, row] : m_rows)
        visit(pos, row);
}
