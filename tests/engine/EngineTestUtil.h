// Small helpers shared by the engine's tests.
#pragma once

#include "support/TextPrinter.h"

#include "engine/EngineError.h"
#include "engine/Table.h"
#include "tests/engine/WithoutFileOverride.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <functional>
#include <algorithm>
#include <optional>
#include <vector>

namespace velmo::test {

// Runs `f`, which must throw EngineError; returns it (or fails the test and returns nothing).
inline std::optional<engine::EngineError> engineErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const engine::EngineError &e) {
        return e;
    }
    ADD_FAILURE() << "no EngineError was thrown";
    return std::nullopt;
}

// Every row of `ids` (the database's own order) stands at its place: positionOf() of each, and rowIdAt() of each
// position. Reports the first few misplaced rows only.
inline void expectEveryRowInPlace(engine::Table &t, const std::vector<engine::RowId> &ids)
{
    int wrong = 0;
    for (size_t i = 0; i < ids.size() && wrong < 5; ++i) {
        const qint64 pos = t.positionOf(ids[i]);
        if (pos != qint64(i)) {
            ADD_FAILURE() << "row " << ids[i] << " placed at " << pos << ", stands at " << i;
            ++wrong;
        }
    }
    for (size_t i = 0; i < ids.size() && wrong < 5; ++i)
        if (t.rowIdAt(qint64(i)) != ids[i]) {
            ADD_FAILURE() << "at " << i << " row " << t.rowIdAt(qint64(i)) << ", not " << ids[i];
            ++wrong;
        }
}

// On a table whose positions may be estimates: the rows read by position around the row `id` are its neighbours in
// `ref` (the database's own order), `reach` on either side, wherever its place is. When reading them corrects an
// estimate (they ran into an end, positionEpoch() grew), the row's place is asked for again, as the dataset does.
inline void expectNeighboursAround(engine::Table &t, const std::vector<engine::RowId> &ref, engine::RowId id,
                                   const char *when, qint64 reach)
{
    const qint64 at = qint64(std::find(ref.begin(), ref.end(), id) - ref.begin());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qint64 epoch = t.positionEpoch();
        const qint64 pos = t.positionOf(id);
        ASSERT_GE(pos, 0) << when;
        bool shifted = false;
        for (qint64 k = -reach; k <= reach && !shifted; ++k) {
            if (at + k < 0 || at + k >= qint64(ref.size()) || pos + k < 0 || pos + k >= t.count())
                continue;
            const engine::RowId got = t.rowIdAt(pos + k);
            shifted = t.positionEpoch() != epoch;
            if (!shifted) {
                ASSERT_EQ(got, ref[size_t(at + k)]) << when << ", " << k << " from " << pos;
            }
        }
        if (!shifted)
            return;
    }
    FAIL() << when << ": the places kept changing";
}

// Sets (or, with nullopt, unsets) an environment variable for the scope, restoring it afterwards.
class EnvVar {
public:
    EnvVar(const char *name, std::optional<QString> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~EnvVar()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

} // namespace velmo::test
