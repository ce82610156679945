#include "engine/EngineError.h"
#include "engine/Table.h"

namespace velmo::engine {

namespace {

[[noreturn]] void noBatches(const Table &table)
{
    throw EngineError(ErrorKind::Other,
                      QStringLiteral("Table '%1' cannot write many rows as one transaction").arg(table.location()));
}

} // namespace

void Table::beginBatch()
{
    noBatches(*this);
}

void Table::commitBatch()
{
    noBatches(*this);
}

void Table::rollbackBatch() noexcept {}

void Table::removeAll()
{
    noBatches(*this);
}

} // namespace velmo::engine
