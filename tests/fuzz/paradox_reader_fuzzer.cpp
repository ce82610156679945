// Fuzz target for the Paradox reader: any bytes either open and read whole or fail with the engine's error; never a
// crash, a hang, a read past the input or memory out of proportion to it. Seeds in corpus/paradox_reader are small
// tables pxlib wrote (empty, a few records, several blocks, every kind) and damaged copies of them.
#include "engine/EngineError.h"
#include "engine/paradox/ParadoxTable.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using velmo::engine::paradox::ParadoxTable;
    try {
        ParadoxTable table = ParadoxTable::fromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                                                     QStringLiteral("fuzz.db"));
        qint64 values = 0;
        table.records([&](qint64, const velmo::engine::Row &row) {
            for (const auto &v : row)
                values += v.isValid();
        });
        if (values < 0)
            __builtin_trap();
    } catch (const velmo::engine::EngineError &) {
    }
    return 0;
}
