#include "engine/EngineError.h"
#include "engine/Journal.h"
#include "engine/Table.h"

#include <QJsonObject>

namespace velmo::engine {

namespace {

[[noreturn]] void noJournal(const Table &table)
{
    throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' cannot keep a journal").arg(table.location()));
}

} // namespace

QString changeKindName(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Insert: return QStringLiteral("insert");
    case ChangeKind::Update: return QStringLiteral("update");
    case ChangeKind::Delete: return QStringLiteral("delete");
    }
    return {};
}

std::optional<ChangeKind> changeKindFromName(const QString &name)
{
    for (ChangeKind k : {ChangeKind::Insert, ChangeKind::Update, ChangeKind::Delete})
        if (changeKindName(k) == name)
            return k;
    return std::nullopt;
}

QStringList journalColumnNames(const std::vector<ColumnInfo> &columns)
{
    QStringList names;
    for (const ColumnInfo &c : columns)
        names << c.name;
    return names;
}

QStringList journalFields(const QJsonObject &before, const QJsonObject &after, const QStringList &columns)
{
    QStringList fields;
    for (const QString &c : columns)
        if (before.contains(c) || after.contains(c))
            fields << c;
    for (const QJsonObject *o : {&before, &after})
        for (auto it = o->begin(); it != o->end(); ++it)
            if (!fields.contains(it.key()))
                fields << it.key();
    return fields;
}

void Table::enableJournal(int, int)
{
    noJournal(*this);
}

std::unique_ptr<JournalReader> Table::readJournal(const JournalRange &)
{
    noJournal(*this);
}

qint64 Table::pruneJournal(const QDateTime &)
{
    noJournal(*this);
}

} // namespace velmo::engine
