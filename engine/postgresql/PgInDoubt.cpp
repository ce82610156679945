#include "engine/postgresql/PgInDoubt.h"

#include "engine/postgresql/PgUnchanged.h"

#include <QElapsedTimer>
#include <QThread>

namespace velmo::engine::postgresql {

namespace {
constexpr qint64 kBackendWaitMs = 3000;
}

RowId PgIdentities::take(PgConnection &db)
{
    if (m_free.empty()) {
        db.reconnect();  // a post right after the server is back must not wait out the reads' pause
        const PgResult r = db.exec(QStringLiteral("SELECT nextval($1::regclass) FROM generate_series(1, $2)"),
                                   {m_sequence, kBlock});
        for (int i = 0; i < r.rows(); ++i)
            m_free.push_back(r.int64(i, 0));
    }
    const RowId id = m_free.front();
    m_free.pop_front();
    return id;
}

PgLanding lookForWrite(PgConnection &db, const PgTableSchema &schema, const QString &selectList, const PgWriteInDoubt &w)
{
    db.reconnect();
    QElapsedTimer waited;
    waited.start();
    while (w.backendPid != 0 &&
           db.exec(QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE pid = $1"), {w.backendPid}).rows() > 0) {
        if (waited.elapsed() > kBackendWaitMs)
            throw EngineError(ErrorKind::Other, QStringLiteral("the server is still at work on it"));
        QThread::msleep(10);
    }
    const QString id = QLatin1String(kIdentityColumn);
    if (w.kind == PgWriteInDoubt::Kind::Remove) {
        const PgResult r = db.exec(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = $1").arg(schema.quoted, id), {w.id});
        return {r.rows() == 0, false, PgResult()};
    }
    // The values compared as the unchanged-check compares them (PgUnchanged.h): a number read as 4200.1 is the
    // numeric 4200.10 another tool stored, and an untouched column keeps that form after our update. An insert's
    // empty values took the table's defaults, so only the values it sent say whose row it is.
    std::vector<Value> binds{w.id};
    const auto holds = [&](const std::vector<Value> &values, bool sentOnly) {
        QStringList terms;
        for (size_t i = 0; i < schema.columns.size() && i < values.size(); ++i) {
            if (sentOnly && values[i].isNull())
                continue;
            binds.push_back(values[i]);
            terms << QStringLiteral("(%1)").arg(unchangedTerm(schema.columns[i], schema.columnSql[i], int(binds.size())));
        }
        return terms.isEmpty() ? QStringLiteral("true") : terms.join(QStringLiteral(" AND "));
    };
    const int flags = int(schema.columns.size()) + 1;
    if (w.kind == PgWriteInDoubt::Kind::Insert) {
        // The identity alone does not tell: another tool may have stored a row under it (psql's OVERRIDING SYSTEM
        // VALUE), and then the server refused ours. It is ours only when it holds what we sent.
        const QString sent = holds(w.values, true);
        PgResult r = db.exec(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = $1").arg(selectList, sent, schema.quoted, id), binds);
        const bool landed = r.rows() > 0 && r.text(0, flags) == QLatin1String("t");
        PgLanding out{landed, false, std::move(r)};
        out.identityTaken = !landed && out.row.rows() > 0;
        return out;
    }
    const QString sent = holds(w.values, false);
    const QString read = holds(w.expected, false);
    PgResult r = db.exec(QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5 = $1").arg(selectList, sent, read, schema.quoted, id),
                         binds);
    const bool landed = r.rows() > 0 && r.text(0, flags) == QLatin1String("t");
    const bool overtaken = r.rows() > 0 && !landed && r.text(0, flags + 1) != QLatin1String("t");
    return {landed, overtaken, std::move(r)};
}

namespace {

QString what(PgWriteInDoubt::Kind kind)
{
    return kind == PgWriteInDoubt::Kind::Remove ? QStringLiteral("the deletion") : QStringLiteral("the record");
}

QString lostLink(const PgConnection &db)
{
    return QStringLiteral("The connection to the database of alias '%1' (service '%2') was lost")
        .arg(db.aliasName(), db.service());
}

} // namespace

QString inDoubtText(const PgConnection &db, PgWriteInDoubt::Kind kind, const QString &why)
{
    // The connection's own refusal names the alias and service again: its reason is enough here.
    const QString prefix = QStringLiteral("Cannot connect to the database of alias '%1' (service '%2'): ").arg(db.aliasName(), db.service());
    const QString reason = why.startsWith(prefix) ? why.mid(prefix.size()) : why;
    const QString again = kind == PgWriteInDoubt::Kind::Remove ? QStringLiteral("delete again") : QStringLiteral("save again");
    return QStringLiteral("%1 after %2 was sent, and whether the server kept it cannot be learned until it answers "
                          "again (%3). When it is back, %4: it is never done twice")
        .arg(lostLink(db), what(kind), reason, again);
}

QString landedText(const PgConnection &db, PgWriteInDoubt::Kind kind)
{
    return QStringLiteral("%1 after %2 was sent, but the server had kept it: %3")
        .arg(lostLink(db), what(kind),
             kind == PgWriteInDoubt::Kind::Remove ? QStringLiteral("the record is deleted") : QStringLiteral("the record is saved"));
}

QString overtakenText(const PgConnection &db)
{
    return QStringLiteral("%1 after the change was sent, and another user has changed the record since: whether the "
                          "change was kept cannot be told. Check the record as it is now")
        .arg(lostLink(db));
}

QString notLandedText(const PgConnection &db, PgWriteInDoubt::Kind kind)
{
    return QStringLiteral("%1 before the server kept %2: nothing was changed")
        .arg(lostLink(db), what(kind));
}

} // namespace velmo::engine::postgresql
