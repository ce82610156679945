#include "tools/HistoryCommand.h"

#include "engine/Driver.h"
#include "engine/EngineError.h"
#include "engine/SameValue.h"
#include "stock/StockData.h"
#include "stock/StockTables.h"
#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"
#include "tools/sheet/CsvSheet.h"
#include "tools/sheet/Interrupt.h"
#include "tools/sheet/SheetTarget.h"

#include <QFileInfo>
#include <algorithm>
#include <QLocale>
#include <QObject>

namespace velmo::admin {

namespace {

using engine::ChangeKind;
using engine::JournalEntry;
using engine::JournalRange;
using engine::JournalReader;
using engine::Row;
using engine::Table;
using engine::Value;

const QString kHistoryUsage = QStringLiteral(
    "history NAME [--since DATE] [--until DATE] [--product NAME] [--table TABLE] [--csv FILE] | "
    "history NAME --prune-before DATE");
const QString kRestoreUsage = QStringLiteral("restore NAME N");
const QString kJournalUsage = QStringLiteral("journal NAME --enable");

// A day (YYYY-MM-DD, local time) or an ISO 8601 moment. `end`: the moment just after it, so the day is included.
QDateTime moment(const CommandLine &line, const QString &option, bool end)
{
    const auto text = line.option(option);
    if (!text)
        return {};
    // Years 1 to 9998: the day after, an ISO 8601 time and both databases' own times all have them.
    const auto inRange = [](const QDateTime &t) { return t.isValid() && t.date().year() >= 1 && t.date().year() <= 9998; };
    const QDate day = QDate::fromString(*text, Qt::ISODate);
    const QDateTime at = day.isValid() ? day.startOfDay() : QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (at.isValid() && !inRange(at))
        throw UsageError(QStringLiteral("option '--%1' needs a date from 0001-01-01 to 9998-12-31, not '%2'")
                             .arg(option, *text));
    if (at.isValid() && !end)
        return at;
    if (at.isValid())
        return day.isValid() ? day.addDays(1).startOfDay() : at.addMSecs(1);
    throw UsageError(QStringLiteral("option '--%1' needs a date (YYYY-MM-DD) or an ISO 8601 time, not '%2'")
                         .arg(option, *text));
}

QString stem(const QString &tableName)
{
    return QFileInfo(tableName).completeBaseName();
}

struct Journalled {
    QString name;  // as the program opens it: NAIM.db
    std::unique_ptr<Table> table;
};

// The stock's tables that keep a journal, `only` (a table's name, with or without its extension) when given. A
// table without one is named on stderr; none at all is a failure.
std::vector<Journalled> openJournals(const QString &alias, const std::optional<QString> &only)
{
    std::vector<Journalled> tables;
    QStringList known, without;
    for (const auto &def : stockTableDefs()) {
        known << stem(def.name);
        if (only && stem(def.name).compare(stem(*only), Qt::CaseInsensitive) != 0)
            continue;
        auto table = engine::openTable(alias, def.name);
        if (table->hasJournal())
            tables.push_back({def.name, std::move(table)});
        else
            without << def.name;
    }
    if (only && tables.empty() && without.empty())
        throw UsageError(QStringLiteral("unknown table '%1'; the stock's tables are %2")
                             .arg(*only, known.join(QStringLiteral(" and "))));
    QTextStream err(stderr);
    for (const QString &name : without)
        err << "warning: " << name << " of alias " << alias << " keeps no journal (velmo-admin journal " << alias
            << " --enable makes one)\n";
    if (tables.empty())
        throw CommandFailed(QStringLiteral("No table of alias '%1' keeps a journal").arg(alias));
    return tables;
}

// The journals of several tables as one stream, newest first: each reader is newest first already.
class MergedJournal {
public:
    MergedJournal(std::vector<Journalled> &tables, const JournalRange &range)
    {
        for (Journalled &t : tables) {
            Head h{t.table->readJournal(range), std::nullopt, t.name};
            h.entry = h.reader->next();
            m_heads.push_back(std::move(h));
        }
    }
    // The next entry and the name of its table, or nullopt at the end.
    std::optional<std::pair<JournalEntry, QString>> next()
    {
        Head *newest = nullptr;
        for (Head &h : m_heads) {
            if (!h.entry)
                continue;
            if (!newest || std::make_pair(h.entry->at, h.entry->number) > std::make_pair(newest->entry->at, newest->entry->number))
                newest = &h;
        }
        if (!newest)
            return std::nullopt;
        std::pair<JournalEntry, QString> taken{std::move(*newest->entry), newest->table};
        newest->entry = newest->reader->next();
        return taken;
    }

private:
    struct Head {
        std::unique_ptr<JournalReader> reader;
        std::optional<JournalEntry> entry;
        QString table;
    };
    std::vector<Head> m_heads;
};

bool isEmpty(const Value &v)
{
    return !v.isValid() || v.isNull();
}

// A value as a person reads it; numbers in the C locale's form, every digit a double holds.
QString plain(const Value &v)
{
    if (isEmpty(v))
        return {};
    switch (engine::numberForm(v)) {
    case engine::NumberForm::Integer: return QString::number(v.toLongLong());
    case engine::NumberForm::Floating: return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case engine::NumberForm::None: break;
    }
    if (v.typeId() == QMetaType::QByteArray)
        return QStringLiteral("X'%1'").arg(QString::fromLatin1(v.toByteArray().toHex()));
    return v.toString();
}

// On the terminal a text that could pass for the listing's own marks (a comma between fields, a line break, an
// arrow, "(empty)") is shown in quotes, its quotes doubled and its line breaks and backslashes written out, so no
// value can make up a field, a change or an entry of its own.
QString shown(const Value &v)
{
    if (isEmpty(v))
        return QStringLiteral("(empty)");
    const QString text = plain(v);
    static const QString marks = QStringLiteral(",\"\n\r\t\\→():");
    const bool plainEnough = !text.isEmpty() && text != QLatin1String("(empty)") && !text.front().isSpace() &&
                             !text.back().isSpace() &&
                             std::none_of(text.begin(), text.end(), [](QChar c) { return marks.contains(c) || c.category() == QChar::Other_Control; });
    if (plainEnough || engine::numberForm(v) != engine::NumberForm::None)
        return text;
    QString q;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            q += QLatin1String("\"\"");
        else if (c == QLatin1Char('\\'))
            q += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            q += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            q += QLatin1String("\\r");
        else if (c.category() == QChar::Other_Control)
            q += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            q += c;
    }
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString writer(const JournalEntry &e)
{
    const QString user = e.user.isEmpty() ? QStringLiteral("(another program)") : e.user;
    return e.application.isEmpty() ? user : QStringLiteral("%1 (%2)").arg(user, e.application);
}

// Whether two values read the same to a person (a text "5" and the number 5 do not).
bool sameShown(const Value &a, const Value &b)
{
    return isEmpty(a) == isEmpty(b) && plain(a) == plain(b) && (a.typeId() == QMetaType::QString) == (b.typeId() == QMetaType::QString);
}

// The journal's own digits of a number where its value keeps fewer.
const QHash<QString, QString> &exactOf(const JournalEntry &e, const Row &values)
{
    return &values == &e.before ? e.exactBefore : e.exactAfter;
}

QString shownField(const JournalEntry &e, const Row &values, qsizetype i)
{
    return exactOf(e, values).value(e.fields[i], shown(values[size_t(i)]));
}

QString fieldList(const JournalEntry &e, const Row &values)
{
    QStringList parts;
    for (qsizetype i = 0; i < e.fields.size() && size_t(i) < values.size(); ++i)
        parts << QStringLiteral("%1: %2").arg(e.fields[i], shownField(e, values, i));
    return parts.join(QStringLiteral(", "));
}

// The kind as the journal holds it: one of ours, or what another program put there.
QString kindText(const JournalEntry &e)
{
    return e.unknownKind.isNull() ? engine::changeKindName(e.kind) : e.unknownKind;
}

void printEntry(QTextStream &out, const JournalEntry &e, const QString &table)
{
    out << '#' << e.number << "  " << e.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << "  "
        << writer(e) << "  " << stem(table) << "  " << kindText(e) << '\n';
    // An entry the journal holds in no form of ours (an unknown kind, an update without both sides): what it holds.
    if (!e.unknownKind.isNull() || (e.kind == ChangeKind::Update && (e.before.size() != size_t(e.fields.size()) ||
                                                                     e.after.size() != size_t(e.fields.size())))) {
        out << "    (unreadable) before: " << fieldList(e, e.before) << "; after: " << fieldList(e, e.after) << '\n';
        return;
    }
    switch (e.kind) {
    case ChangeKind::Insert:
        out << "    + " << fieldList(e, e.after) << '\n';
        break;
    case ChangeKind::Delete:
        out << "    - " << fieldList(e, e.before) << '\n';
        break;
    case ChangeKind::Update: {
        QStringList changed, same;
        for (qsizetype i = 0; i < e.fields.size(); ++i) {
            const Value &b = e.before.at(size_t(i)), &a = e.after.at(size_t(i));
            const QString shownBefore = shownField(e, e.before, i), shownAfter = shownField(e, e.after, i);
            if (sameShown(b, a) && shownBefore == shownAfter)
                same << QStringLiteral("%1: %2").arg(e.fields[i], shownBefore);
            else
                changed << QStringLiteral("%1: %2 → %3").arg(e.fields[i], shownBefore, shownAfter);
        }
        out << "    " << changed.join(QStringLiteral(", "));
        if (!same.isEmpty())
            out << "   (" << same.join(QStringLiteral(", ")) << ')';
        out << '\n';
        break;
    }
    }
}

// CSV: number, time, user, table, kind, then each field of the tables read, before and after.
class HistoryCsv {
public:
    HistoryCsv(const QString &path, const std::vector<Journalled> &tables) : m_target(path)
    {
        for (const Journalled &t : tables)
            for (const auto &c : t.table->columns())
                if (!m_fields.contains(c.name))
                    m_fields << c.name;
        QStringList header{QStringLiteral("number"), QStringLiteral("time"), QStringLiteral("user"),
                           QStringLiteral("table"), QStringLiteral("kind")};
        for (const QString &f : m_fields)
            header << sheet::CsvSheet::textCell(f + QStringLiteral(" before"))
                   << sheet::CsvSheet::textCell(f + QStringLiteral(" after"));
        write(header);
    }

    void add(const JournalEntry &e, const QString &table)
    {
        const QDateTime local = e.at.toLocalTime();
        QStringList record{QString::number(e.number), e.at.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs),
                           sheet::CsvSheet::textCell(writer(e)), stem(table), sheet::CsvSheet::textCell(kindText(e))};
        for (const QString &f : m_fields) {
            const qsizetype i = e.fields.indexOf(f);
            for (const Row *values : {&e.before, &e.after})
                record << (i < 0 || size_t(i) >= values->size()
                               ? QString()
                               : exactOf(e, *values).value(f, cell(values->at(size_t(i)))));
        }
        write(record);
    }

    QString path() const { return m_target.path(); }

    void commit()
    {
        flush();
        m_target.commit();
    }

private:
    static QString cell(const Value &v)
    {
        return engine::numberForm(v) == engine::NumberForm::None ? sheet::CsvSheet::textCell(plain(v)) : plain(v);
    }

    void write(const QStringList &fields)
    {
        QString record;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                record += QLatin1Char(',');
            record += sheet::CsvSheet::quoted(fields[i]);
        }
        record += QLatin1String("\r\n");
        m_buffer += record.toUtf8();
        if (m_buffer.size() >= (1 << 16))
            flush();
    }

    void flush()
    {
        if (m_target.device().write(m_buffer) != m_buffer.size())
            throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(m_target.path(), m_target.device().errorString()));
        m_buffer.clear();
    }

    sheet::SheetTarget m_target;
    QStringList m_fields;
    QByteArray m_buffer;
};

bool mentionsProduct(const JournalEntry &e, const QString &product)
{
    const qsizetype i = e.fields.indexOf(QStringLiteral("Naim"));
    if (i < 0)
        return false;
    for (const Row *values : {&e.before, &e.after})
        if (size_t(i) < values->size() && !isEmpty(values->at(size_t(i))) && values->at(size_t(i)).toString() == product)
            return true;
    return false;
}

void prune(const QString &alias, const QDateTime &before, const QString &given, QTextStream &out)
{
    std::vector<Journalled> tables = openJournals(alias, std::nullopt);
    qint64 removed = 0;
    for (Journalled &t : tables)
        removed += t.table->pruneJournal(before);
    out << "removed " << removed << (removed == 1 ? " journal entry" : " journal entries") << " made before " << given
        << '\n';
}

// A change's values in the table's column order; a column the journal does not hold is empty.
Row inColumns(const Table &table, const JournalEntry &e, const Row &values)
{
    Row row(table.columns().size());
    for (size_t c = 0; c < row.size(); ++c) {
        const qsizetype i = e.fields.indexOf(table.columns()[c].name);
        if (i >= 0 && size_t(i) < values.size())
            row[c] = values[size_t(i)];
    }
    return row;
}

// A deleted line has no identity left to check against: an undo that finds the line added again since (by an
// earlier undo, or by a clerk) is refused, rather than making it twice.
void refuseIfAddedAgain(Journalled &t, const JournalEntry &deleted, const QString &what)
{
    JournalRange later;
    later.since = deleted.at;
    auto journal = t.table->readJournal(later);
    while (auto e = journal->next()) {
        if (e->number == deleted.number || e->kind != ChangeKind::Insert || e->fields != deleted.fields)
            continue;
        bool same = e->after.size() == deleted.before.size();
        for (size_t i = 0; same && i < e->after.size(); ++i)
            same = sameShown(e->after[i], deleted.before[i]);
        if (same)
            throw CommandFailed(QStringLiteral("Cannot undo %1: the line it deleted was added again since (change %2); "
                                               "nothing was written")
                                    .arg(what)
                                    .arg(e->number));
    }
}

// An entry the journal holds in a form no undo can be made from: a kind of another program's, or the values its kind
// needs missing. Refused, rather than guessed at.
void refuseIfUnreadable(const JournalEntry &e, const QString &what)
{
    const auto full = [&](const Row &values) { return !e.fields.isEmpty() && values.size() == size_t(e.fields.size()); };
    QString why;
    if (!e.unknownKind.isNull())
        why = QStringLiteral("its kind '%1' is none of insert, update, delete").arg(e.unknownKind);
    else if ((e.kind != ChangeKind::Insert && !full(e.before)) || (e.kind != ChangeKind::Delete && !full(e.after)))
        why = QStringLiteral("the values it needs are missing");
    if (!why.isEmpty())
        throw CommandFailed(QStringLiteral("Cannot undo %1: the journal entry is unreadable (%2); nothing was written")
                                .arg(what, why));
}

bool isProducts(const Journalled &t)
{
    return stem(t.name).compare(QLatin1String("NAIM"), Qt::CaseInsensitive) == 0;
}

// The product's name an entry of the products' table holds, from `values`.
QString productName(const JournalEntry &e, const Row &values)
{
    const qsizetype i = e.fields.indexOf(QStringLiteral("Naim"));
    return i < 0 || size_t(i) >= values.size() || isEmpty(values[size_t(i)]) ? QString() : plain(values[size_t(i)]);
}

// Undoing the addition of a product removes it: refused while stock lines name it, as they would lose their warehouse.
void refuseIfProductInUse(const QString &alias, const Journalled &t, const JournalEntry &added, const QString &what)
{
    const QString name = productName(added, added.after);
    if (!isProducts(t) || name.isEmpty())
        return;
    for (const auto &def : stockTableDefs()) {
        if (def.name == t.name)
            continue;
        auto lines = engine::openTable(alias, def.name);
        const int column = lines->columnIndex(QStringLiteral("Naim"));
        if (column >= 0 && lines->lookup(column, name))
            throw CommandFailed(QStringLiteral("Cannot undo %1: stock lines of %2 still name the product '%3', and "
                                               "would lose their warehouse; nothing was written")
                                    .arg(what, def.name, name));
    }
}

// Bringing a deleted product back while one of that name exists again would make the product twice.
void refuseIfProductExists(Journalled &t, const JournalEntry &deleted, const QString &what)
{
    const QString name = productName(deleted, deleted.before);
    const int column = t.table->columnIndex(QStringLiteral("Naim"));
    if (!isProducts(t) || name.isEmpty() || column < 0)
        return;
    if (t.table->lookup(column, name))
        throw CommandFailed(QStringLiteral("Cannot undo %1: a product named '%2' exists again, and bringing this one back "
                                           "would make it twice; nothing was written")
                                .arg(what, name));
}

// Restore writes a line's journalled values back only whole: a number the journal holds with more digits than we
// read, or one its column would round (a whole number past 2^53 in a currency column), or a text another program
// stored in bytes that are not UTF-8 (read, they are replacement characters), is refused, as copy refuses it,
// rather than stored as another value while restore says the line is as it was.
void refuseIfNotWhole(const Table &table, const JournalEntry &e, const Row &values, const QString &what)
{
    const auto refuse = [&](const QString &field, const QString &why) {
        return CommandFailed(QStringLiteral("Cannot undo %1: the journal holds %2 of the line as %3; nothing was written")
                                 .arg(what, field, why));
    };
    for (qsizetype i = 0; i < e.fields.size() && size_t(i) < values.size(); ++i) {
        const QString &field = e.fields[i];
        const Value &v = values[size_t(i)];
        if (const auto exact = exactOf(e, values).find(field); exact != exactOf(e, values).end())
            throw refuse(field, engine::numberForm(v) != engine::NumberForm::None
                                    ? QStringLiteral("%1, more digits than a floating-point number keeps").arg(*exact)
                                    : QStringLiteral("%1, a text whose bytes are not UTF-8 or hold a NUL, which no "
                                                     "text of ours keeps whole").arg(*exact));
        const int column = table.columnIndex(field);
        if (column < 0 || engine::numberForm(v) == engine::NumberForm::None)
            continue;
        const Value stored = engine::numberForColumn(table.columns()[size_t(column)].kind, v);
        if (!engine::sameValue(stored, v))
            throw refuse(field, QStringLiteral("%1, which its column would keep as %2").arg(plain(v), plain(stored)));
    }
}

void openAsTheProgramDoes(const QString &alias)
{
    QObject owner;
    const StockData data = createStockData(&owner);
    data.Table1->DatabaseName = alias;
    data.Table2->DatabaseName = alias;
    openStockData(data);
}

} // namespace

void runHistory(const CommandLine &line, QTextStream &out)
{
    line.expectWords(2, kHistoryUsage);
    const QString alias = line.words()[1];
    if (line.option(QStringLiteral("prune-before"))) {
        line.allowOnly({QStringLiteral("prune-before")}, kHistoryUsage);
        prune(alias, moment(line, QStringLiteral("prune-before"), false), *line.option(QStringLiteral("prune-before")), out);
        return;
    }
    line.allowOnly({QStringLiteral("since"), QStringLiteral("until"), QStringLiteral("product"), QStringLiteral("table"),
                    QStringLiteral("csv")},
                   kHistoryUsage);
    JournalRange range;
    range.since = moment(line, QStringLiteral("since"), false);
    range.until = moment(line, QStringLiteral("until"), true);
    const std::optional<QString> product = line.option(QStringLiteral("product"));
    if (product && product->isEmpty())
        throw UsageError(QStringLiteral("option '--product' needs a product's name"));
    const std::optional<QString> csvPath = line.option(QStringLiteral("csv"));
    if (csvPath && csvPath->isEmpty())
        throw UsageError(QStringLiteral("option '--csv' needs a non-empty value"));

    std::vector<Journalled> tables = openJournals(alias, line.option(QStringLiteral("table")));
    std::unique_ptr<HistoryCsv> csv = csvPath ? std::make_unique<HistoryCsv>(*csvPath, tables) : nullptr;
    qint64 shownCount = 0;
    int interrupted = 0;
    {
        // Stopped by a signal, the CSV written aside is dropped rather than left half done; the terminal's list
        // may simply stop.
        std::optional<sheet::InterruptGuard> guard;
        if (csv)
            guard.emplace();
        MergedJournal journal(tables, range);
        while (!(interrupted = csv ? sheet::InterruptGuard::received() : 0)) {
            auto next = journal.next();
            if (!next)
                break;
            const auto &[entry, table] = *next;
            if (product && !mentionsProduct(entry, *product))
                continue;
            ++shownCount;
            if (csv)
                csv->add(entry, table);
            else
                printEntry(out, entry, table);
        }
    }
    if (interrupted) {
        csv.reset();
        out.flush();
        QTextStream(stderr) << "velmo-admin: interrupted; no history was written\n";
        sheet::InterruptGuard::endBy(interrupted);
    }
    if (csv) {
        csv->commit();
        out << "wrote " << csv->path() << " (" << shownCount << (shownCount == 1 ? " change" : " changes") << ")\n";
    } else if (shownCount == 0) {
        out << "no changes\n";
    }
}

void runRestore(const CommandLine &line, QTextStream &out)
{
    line.expectWords(3, kRestoreUsage);
    line.allowOnly({}, kRestoreUsage);
    const QString alias = line.words()[1];
    bool ok = false;
    const qint64 number = line.words()[2].toLongLong(&ok);
    if (!ok || number <= 0)
        throw UsageError(QStringLiteral("a change number is a whole number above 0, not '%1'; usage: velmo-admin %2")
                             .arg(line.words()[2], kRestoreUsage));

    std::vector<Journalled> tables = openJournals(alias, std::nullopt);
    JournalRange range;
    range.number = number;
    std::optional<JournalEntry> change;
    Journalled *where = nullptr;
    for (Journalled &t : tables) {
        if ((change = t.table->readJournal(range)->next())) {
            where = &t;
            break;
        }
    }
    if (!change)
        throw CommandFailed(QStringLiteral("Change %1 is not in the journal of alias '%2'").arg(number).arg(alias));

    Table &table = *where->table;
    const QString what = QStringLiteral("change %1 (%2 in %3)").arg(number).arg(kindText(*change), stem(where->name));
    refuseIfUnreadable(*change, what);
    try {
        switch (change->kind) {
        case ChangeKind::Insert:
            refuseIfProductInUse(alias, *where, *change, what);
            table.remove(change->row, inColumns(table, *change, change->after));
            out << "undid " << what << ": the line it added is removed\n";
            break;
        case ChangeKind::Update:
            refuseIfNotWhole(table, *change, change->before, what);
            table.update(change->row, inColumns(table, *change, change->after), inColumns(table, *change, change->before));
            out << "undid " << what << ": the line holds its earlier values again\n";
            break;
        case ChangeKind::Delete:
            // Whole first: the checks after it compare names as read.
            refuseIfNotWhole(table, *change, change->before, what);
            refuseIfAddedAgain(*where, *change, what);
            refuseIfProductExists(*where, *change, what);
            table.insert(inColumns(table, *change, change->before));
            out << "undid " << what << ": the line it deleted is back\n";
            break;
        }
    } catch (const engine::EngineError &e) {
        if (e.kind() == engine::ErrorKind::RecordChanged)
            throw CommandFailed(QStringLiteral("Cannot undo %1: the line has been changed since; nothing was written").arg(what));
        if (e.kind() == engine::ErrorKind::RecordDeleted)
            throw CommandFailed(QStringLiteral("Cannot undo %1: the line has been deleted since; nothing was written").arg(what));
        throw;
    }
}

void runJournal(const CommandLine &line, QTextStream &out)
{
    line.expectWords(2, kJournalUsage);
    line.allowOnly({QStringLiteral("enable")}, kJournalUsage);
    if (!line.hasFlag(QStringLiteral("enable")))
        throw UsageError(QStringLiteral("journal needs --enable; usage: velmo-admin %1").arg(kJournalUsage));
    const QString alias = line.words()[1];
    // Only tables the program would open: a file it refuses is never written.
    openAsTheProgramDoes(alias);
    const auto defs = stockTableDefs();
    // Every table that needs one must be writable before any is changed: never a stock half given its journals.
    std::vector<std::unique_ptr<Table>> tables;
    for (const auto &def : defs) {
        tables.push_back(engine::openTable(alias, def.name));
        if (!tables.back()->hasJournal() || tables.back()->journalOutdated())
            tables.back()->checkJournalWritable();
    }
    for (size_t i = 0; i < defs.size(); ++i) {
        // The server's one journal, made again for the first table, may serve the second already.
        if (i > 0)
            tables[i] = engine::openTable(alias, defs[i].name);
        const bool outdated = tables[i]->journalOutdated();
        if (tables[i]->hasJournal() && !outdated) {
            out << defs[i].name << ": journal kept already\n";
            continue;
        }
        tables[i]->enableJournal(int(i) + 1, int(defs.size()));
        out << defs[i].name << (outdated ? ": journal brought up to date\n" : ": journal made\n");
    }
}

QStringList journalStates(const QString &name)
{
    QStringList states;
    for (const auto &def : stockTableDefs()) {
        auto table = engine::openTable(name, def.name);
        if (table->journalOutdated())
            states << QStringLiteral("%1: journal kept, but made by an older Velmo: a line another program replaces "
                                     "may go unrecorded, a text with a NUL inside be recorded cut at it "
                                     "(velmo-admin journal %2 --enable brings it up to date)")
                          .arg(def.name, name);
        else if (table->hasJournal())
            states << QStringLiteral("%1: journal kept").arg(def.name);
        else if (table->journalBroken())
            states << QStringLiteral("%1: journal broken: its table is gone and every change to %1 fails "
                                     "(velmo-admin journal %2 --enable makes it again)")
                          .arg(def.name, name);
        else
            states << QStringLiteral("%1: no journal (velmo-admin journal %2 --enable makes one)").arg(def.name, name);
    }
    return states;
}

} // namespace velmo::admin
