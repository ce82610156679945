#include "engine/postgresql/PgConnection.h"

#include "engine/FileKind.h"
#include "engine/ExactText.h"
#include "engine/postgresql/LibPq.h"
#include "engine/postgresql/PgDriver.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QSocketNotifier>
#include <QThread>
#include <QDateTime>
#include <QTime>
#include <cmath>

namespace velmo::engine::postgresql {

PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        PQclear(m_r);
        m_r = other.m_r;
        other.m_r = nullptr;
    }
    return *this;
}

PgResult::~PgResult()
{
    PQclear(m_r);
}

int PgResult::rows() const { return m_r ? PQntuples(m_r) : 0; }
int PgResult::affected() const { return m_r ? QByteArray(PQcmdTuples(m_r)).toInt() : 0; }
QString PgResult::command() const { return m_r ? QString::fromLatin1(PQcmdStatus(m_r)) : QString(); }
bool PgResult::isNull(int row, int column) const { return PQgetisnull(m_r, row, column) != 0; }
QString PgResult::text(int row, int column) const
{
    return utf8Text(PQgetvalue(m_r, row, column), PQgetlength(m_r, row, column));
}
qint64 PgResult::int64(int row, int column) const { return QByteArray(PQgetvalue(m_r, row, column)).toLongLong(); }
const char *PgResult::data(int row, int column) const { return PQgetvalue(m_r, row, column); }
int PgResult::length(int row, int column) const { return PQgetlength(m_r, row, column); }

PgConnection::PgConnection(QString service, QString aliasName)
    : m_service(std::move(service)), m_aliasName(std::move(aliasName))
{
    connect();
}

PgConnection::~PgConnection()
{
    dropNotifier(false);
    m_context.reset();
    PQfinish(m_conn);
}

void PgConnection::connect()
{
    // libpq opens its files with a plain blocking open and read: a FIFO there would hold the window (or the tool)
    // for ever with no way to cancel, and a folder or a device is no settings file either.
    for (const SettingsFile &file : libpqFilesRead()) {
        const FileStatus status = fileStatus(file.path);
        if (!status.exists() || status.kind == FileKind::Regular)
            continue;
        throw EngineError(ErrorKind::Other, QStringLiteral("Cannot connect to the database of alias '%1' (service "
                                                           "'%2'): %3 %4 is not a regular file: %5")
                                                .arg(m_aliasName, m_service, file.what, file.path,
                                                     whyNotRegular(status)));
    }
    const QByteArray service = m_service.toUtf8();
    // Only the service and what no service file should decide: the encoding we speak and how long to wait.
    const char *keys[] = {"service", "client_encoding", "connect_timeout", "fallback_application_name", nullptr};
    const char *values[] = {service.constData(), "UTF8", "10", "velmo", nullptr};
    QElapsedTimer trying;
    trying.start();
    PGconn *c = PQconnectdbParams(keys, values, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(PQerrorMessage(c)).trimmed();
        PQfinish(c);
        m_failure = QStringLiteral("Cannot connect to the database of alias '%1' (service '%2'): %3")
                        .arg(m_aliasName, m_service, why);
        // A refusal that came at once costs nothing to ask again (the clerk's next step may find the server back);
        // a try that waited for a server not answering would hold the window up on every tick.
        if (trying.elapsed() >= kSlowConnectMs)
            m_failedAt.start();
        else
            m_failedAt.invalidate();
        throw EngineError(ErrorKind::Other, m_failure);
    }
    m_failedAt.invalidate();
    // Values are read as text: fix the shapes a server's settings could change, so a value read and bound back
    // compares equal (every digit of a double, ISO dates, hex bytes) whatever the server's defaults.
    PGresult *session = PQexec(c, "SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 1; SET bytea_output = 'hex'");
    const bool sessionSet = PQresultStatus(session) == PGRES_COMMAND_OK;
    PQclear(session);
    if (!sessionSet) {
        const QString why = QString::fromUtf8(PQerrorMessage(c)).trimmed();
        PQfinish(c);
        throw EngineError(ErrorKind::Other, QStringLiteral("Cannot set up the session with the database of alias '%1' "
                                                           "(service '%2'): %3").arg(m_aliasName, m_service, why));
    }
    dropNotifier(false);
    PQfinish(m_conn);
    m_conn = c;
    m_inTransaction = false;
    m_prepared.clear();
    ++m_generation;
    for (const QString &channel : m_channels) {
        char *quoted = PQescapeIdentifier(m_conn, channel.toUtf8().constData(), size_t(channel.toUtf8().size()));
        PGresult *r = PQexec(m_conn, (QByteArray("LISTEN ") + quoted).constData());
        PQfreemem(quoted);
        PQclear(r);
    }
    armNotifier();
}

// A window asks again and again while the server is away (its live view, its re-reads): after a try that waited
// for a server not answering, reads try to connect at most once a second, so that it never holds the window up on
// every tick. A write always tries, so the clerk's Post after the server is back goes through at once.
void PgConnection::ensureConnected(bool write)
{
    if (PQstatus(m_conn) == CONNECTION_OK)
        return;
    if (m_inTransaction)
        connectionLost(QStringLiteral("in the middle of a transaction"));
    if (!write && m_failedAt.isValid() && m_failedAt.elapsed() < 1000)
        throw EngineError(ErrorKind::Other, m_failure);
    connect();
}

bool PgConnection::broken() const
{
    return PQstatus(m_conn) != CONNECTION_OK;
}

void PgConnection::connectionLost(const QString &why)
{
    m_inTransaction = false;
    throw EngineError(ErrorKind::Other,
                      QStringLiteral("The connection to the database of alias '%1' (service '%2') was lost: %3")
                          .arg(m_aliasName, m_service, why));
}

std::optional<QByteArray> PgConnection::paramText(const Value &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QByteArray(value.toBool() ? "t" : "f");
    case QMetaType::Double:
    case QMetaType::Float:
    {
        // The shortest digits that read back as the same double: a numeric column stores what it is sent, so a
        // typed 99.99 must go out as 99.99, and float8 still gets its exact value. A whole number goes out as all
        // its digits: the shortest form of 2^60 (1.152921504606847e+18) would be another number to a numeric.
        const double d = value.toDouble();
        constexpr double kTwo63 = 9223372036854775808.0;
        if (std::trunc(d) == d && d > -kTwo63 && d < kTwo63)
            return QByteArray::number(qint64(d));
        return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString().toLatin1();
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate).toLatin1();
    case QMetaType::QTime:
        return value.toTime().toString(Qt::ISODateWithMs).toLatin1();
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs).toLatin1();
    default:
        return value.toString().toUtf8();
    }
}

PgResult PgConnection::exec(const QString &sql, const std::vector<Value> &params)
{
    ensureConnected(false);
    return run(sql, params, true);
}

PgResult PgConnection::write(const QString &sql, const std::vector<Value> &params)
{
    ensureConnected(true);
    return run(sql, params, false);
}

PgResult PgConnection::run(const QString &sql, const std::vector<Value> &params, bool retry)
{
    std::vector<std::optional<QByteArray>> texts;
    texts.reserve(params.size());
    std::vector<const char *> ptrs;
    for (const Value &v : params) {
        texts.push_back(paramText(v));
        // libpq takes a parameter as a C string: a NUL would end it there, and the rest would be lost unsaid.
        if (texts.back() && texts.back()->contains('\0'))
            throw EngineError(ErrorKind::Other, QStringLiteral("A text holding a NUL character cannot be stored in the "
                                                               "database of alias '%1' (service '%2')")
                                                    .arg(m_aliasName, m_service));
    }
    for (const auto &t : texts)
        ptrs.push_back(t ? t->constData() : nullptr);
    const QByteArray text = sql.toUtf8();
    for (int attempt = 0;; ++attempt) {
        const int backend = PQbackendPID(m_conn);
        PGresult *r = send(text, ptrs, retry && text.startsWith("SELECT"));
        followSocket();
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
            // Notifications that came in with the answer are in libpq's queue now, and the socket has nothing more
            // to say of them: whoever waits for them is woken from here.
            const QStringList before = m_news.keys();
            collect();
            wakeWithNews(before);
            return PgResult(r);
        }
        // A link that broke while we were idle (a server restart) is found only by the next statement. A read (or
        // a BEGIN) outside a transaction had nothing of ours pending: connect again and send it once more. A write
        // never: it may have landed before the link broke.
        if (retry && attempt == 0 && !m_inTransaction && PQstatus(m_conn) != CONNECTION_OK) {
            PQclear(r);
            connect();
            continue;
        }
        if (!retry && !m_inTransaction)
            throwLost(r, backend);
        throwError(r, sql);
    }
}

// A read runs as this session's prepared statement, prepared the first time its text comes. A statement the server
// cannot prepare (an aborted transaction's, or one whose plan no longer fits the table) is sent whole, and its
// answer is what the caller gets.
pg_result *PgConnection::send(const QByteArray &sql, const std::vector<const char *> &params, bool prepare)
{
    const int n = int(params.size());
    if (prepare && PQstatus(m_conn) == CONNECTION_OK) {
        auto it = m_prepared.constFind(sql);
        if (it == m_prepared.constEnd() && m_prepared.size() < kMostPrepared) {
            const QByteArray name = "velmo_" + QByteArray::number(++m_preparedNames);
            PGresult *p = PQprepare(m_conn, name.constData(), sql.constData(), n, nullptr);
            const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
            PQclear(p);
            if (ok)
                it = m_prepared.insert(sql, name);
        }
        if (it != m_prepared.constEnd()) {
            PGresult *r = PQexecPrepared(m_conn, it->constData(), n, params.data(), nullptr, nullptr, 0);
            // "cached plan must not change result type": the table's columns changed under the statement.
            if (PQresultStatus(r) != PGRES_FATAL_ERROR || PQstatus(m_conn) != CONNECTION_OK
                || QByteArray(PQresultErrorField(r, PG_DIAG_SQLSTATE)) != "0A000" || m_inTransaction)
                return r;
            PQclear(r);
            PQclear(PQexec(m_conn, ("DEALLOCATE " + *it).constData()));
            m_prepared.erase(it);
        }
    }
    return PQexecParams(m_conn, sql.constData(), n, nullptr, params.data(), nullptr, nullptr, 0);
}

// A write of its own transaction whose answer never came, or came as the server's shutdown: sent, so in doubt.
void PgConnection::throwLost(pg_result *r, int backendPid)
{
    const QString state = QString::fromLatin1(r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr);
    if (PQstatus(m_conn) == CONNECTION_OK && !state.startsWith(QLatin1String("57P0")))
        return;
    QString message = QString::fromUtf8(r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    PQclear(r);
    m_inTransaction = false;
    throw PgLinkLost(QStringLiteral("The connection to the database of alias '%1' (service '%2') was lost: %3")
                         .arg(m_aliasName, m_service, message),
                     backendPid);
}

void PgConnection::throwError(pg_result *r, const QString &sql)
{
    Q_UNUSED(sql);  // never in a message: a clerk reads those
    const QString state = QString::fromLatin1(r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr);
    QString message = QString::fromUtf8(r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    PQclear(r);
    if (PQstatus(m_conn) != CONNECTION_OK || state.startsWith(QLatin1String("57P0")))
        connectionLost(message);
    ErrorKind kind = ErrorKind::Other;
    if (state == QLatin1String("42P01"))
        kind = ErrorKind::TableMissing;
    else if (state.startsWith(QLatin1String("23")))
        kind = ErrorKind::ConstraintFailed;
    else if (state == QLatin1String("53100"))
        kind = ErrorKind::DiskFull;
    else if (state == QLatin1String("25006") || state == QLatin1String("42501"))
        kind = ErrorKind::ReadOnly;
    // A role that may write a table but not its journal: the triggers' insert is refused, and with it the change.
    if (state == QLatin1String("42501") && message.contains(QLatin1String("velmo_journal")))
        throw EngineError(kind, QStringLiteral("The change was not saved: the role may not write the stock's journal "
                                               "(velmo_journal needs INSERT granted to it): %1 (alias '%2', service '%3')")
                                    .arg(message, m_aliasName, m_service));
    if (state == QLatin1String("55P03") || state == QLatin1String("40P01") || state == QLatin1String("57014"))
        kind = ErrorKind::Locked;
    throw EngineError(kind, QStringLiteral("%1 (alias '%2', service '%3')").arg(message, m_aliasName, m_service));
}

void PgConnection::begin()
{
    ensureConnected(true);
    exec(QStringLiteral("BEGIN"));
    m_inTransaction = true;
}

void PgConnection::commit()
{
    // A COMMIT whose answer never came may or may not have landed: it is reported as not saved, and the view is
    // re-read after the reconnect, so the clerk sees which it was.
    const PgResult r = exec(QStringLiteral("COMMIT"));
    m_inTransaction = false;
    // After an error inside it, the server ends a transaction by rolling it back, and says so only in the tag.
    if (r.command() != QLatin1String("COMMIT"))
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("The writes to the database of alias '%1' (service '%2') were rolled back "
                                         "after an error; nothing of them was kept").arg(m_aliasName, m_service));
}

void PgConnection::rollback() noexcept
{
    abandonCopy("the transaction was rolled back");
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    if (PQstatus(m_conn) == CONNECTION_OK)
        PQclear(PQexec(m_conn, "ROLLBACK"));
    followSocket();
}

void PgConnection::beginCopy(const QString &sql)
{
    if (!m_inTransaction || PQstatus(m_conn) != CONNECTION_OK)
        connectionLost(QStringLiteral("before a bulk load"));
    PGresult *r = PQexec(m_conn, sql.toUtf8().constData());
    if (PQresultStatus(r) != PGRES_COPY_IN)
        throwError(r, sql);
    PQclear(r);
    m_copying = true;
}

void PgConnection::putCopyData(const QByteArray &rows)
{
    if (rows.isEmpty())
        return;
    if (PQputCopyData(m_conn, rows.constData(), int(rows.size())) != 1) {
        m_copying = false;
        connectionLost(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    }
}

void PgConnection::endCopy()
{
    m_copying = false;
    if (PQputCopyEnd(m_conn, nullptr) != 1)
        connectionLost(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    // The load's one result, then the end of results; a refusal names the row of the load in its context.
    PGresult *failed = nullptr;
    while (PGresult *r = PQgetResult(m_conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && !failed)
            failed = r;
        else
            PQclear(r);
    }
    if (!failed)
        return;
    const QString context = QString::fromUtf8(PQresultErrorField(failed, PG_DIAG_CONTEXT));
    try {
        throwError(failed, QString());
    } catch (const EngineError &e) {
        if (context.isEmpty())
            throw;
        throw EngineError(e.kind(), QStringLiteral("%1; %2").arg(e.message(), context));
    }
}

void PgConnection::abandonCopy(const char *why) noexcept
{
    if (!m_copying)
        return;
    m_copying = false;
    if (PQstatus(m_conn) != CONNECTION_OK || PQputCopyEnd(m_conn, why) != 1)
        return;
    while (PGresult *r = PQgetResult(m_conn))
        PQclear(r);
}

void PgConnection::copyOut(const QString &sql, const std::function<void(const char *data, int size)> &row)
{
    if (!m_inTransaction || PQstatus(m_conn) != CONNECTION_OK)
        connectionLost(QStringLiteral("before a bulk read"));
    PGresult *r = PQexec(m_conn, sql.toUtf8().constData());
    if (PQresultStatus(r) != PGRES_COPY_OUT)
        throwError(r, sql);
    PQclear(r);
    const auto finish = [this]() -> PGresult * {
        PGresult *failed = nullptr;
        while (PGresult *res = PQgetResult(m_conn)) {
            if (PQresultStatus(res) != PGRES_COMMAND_OK && !failed)
                failed = res;
            else
                PQclear(res);
        }
        return failed;
    };
    for (;;) {
        char *data = nullptr;
        const int size = PQgetCopyData(m_conn, &data, 0);
        if (size == -1)
            break;
        if (size < 0) {
            finish();
            connectionLost(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
        }
        try {
            row(data, size);
        } catch (...) {
            PQfreemem(data);
            // Stop the server rather than read the rest of the table to the end; the transaction fails with it.
            if (PGcancel *cancel = PQgetCancel(m_conn)) {
                char why[256];
                PQcancel(cancel, why, int(sizeof why));
                PQfreeCancel(cancel);
            }
            while (PQgetCopyData(m_conn, &data, 0) > 0)
                PQfreemem(data);
            PQclear(finish());
            throw;
        }
        PQfreemem(data);
    }
    if (PGresult *failed = finish())
        throwError(failed, sql);
}

void PgConnection::listen(const QString &channel)
{
    if (!m_channels.contains(channel))
        m_channels << channel;
    ensureConnected(true);
    char *quoted = PQescapeIdentifier(m_conn, channel.toUtf8().constData(), size_t(channel.toUtf8().size()));
    const QByteArray sql = QByteArray("LISTEN ") + quoted;
    PQfreemem(quoted);
    exec(QString::fromUtf8(sql));
}

void PgConnection::unlisten(const QString &channel) noexcept
{
    m_channels.removeAll(channel);
    m_news.remove(channel);
    m_wakes.remove(channel);
    if (m_wakes.isEmpty())
        dropNotifier(false);
    if (PQstatus(m_conn) != CONNECTION_OK || m_inTransaction)
        return;
    const QByteArray name = channel.toUtf8();
    char *quoted = PQescapeIdentifier(m_conn, name.constData(), size_t(name.size()));
    if (!quoted)
        return;
    PQclear(PQexec(m_conn, (QByteArray("UNLISTEN ") + quoted).constData()));
    PQfreemem(quoted);
}

// Moves what libpq has queued into the channels' lists, leaving out our own session's (a table's own writes are
// never news to it) and channels nobody listens on any more.
void PgConnection::collect()
{
    if (!m_conn)
        return;
    const int self = PQbackendPID(m_conn);
    while (PGnotify *n = PQnotifies(m_conn)) {
        const QString channel = QString::fromUtf8(n->relname);
        if (n->be_pid != self && m_channels.contains(channel))
            m_news[channel] << QString::fromUtf8(n->extra);
        PQfreemem(n);
    }
}

QStringList PgConnection::takeNotifications(const QString &channel)
{
    if (PQstatus(m_conn) == CONNECTION_OK)
        PQconsumeInput(m_conn);
    followSocket();
    // What this read takes off the socket for the other tables of the connection no longer makes the socket
    // readable: they are woken from here. The caller has its own.
    QStringList before = m_news.keys();
    before << channel;
    collect();
    wakeWithNews(before);
    return m_news.take(channel);
}

void PgConnection::setWake(const QString &channel, std::function<void()> wake)
{
    if (wake)
        m_wakes.insert(channel, std::move(wake));
    else
        m_wakes.remove(channel);
    if (m_wakes.isEmpty())
        dropNotifier(false);
    else
        armNotifier();
}

// A notifier of the current socket, while someone wants waking and an event loop can deliver it.
void PgConnection::armNotifier()
{
    if (m_notifier || m_wakes.isEmpty() || PQstatus(m_conn) != CONNECTION_OK)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    const int socket = PQsocket(m_conn);
    if (socket < 0)
        return;
    if (!m_context)
        m_context = std::make_unique<QObject>();
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(socket), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_context.get(), [this] { readable(); });
}

// libpq closes its socket when it finds the link broken: the notifier of it goes at once, before the event loop
// could watch a closed (or reused) descriptor.
void PgConnection::followSocket() noexcept
{
    if (m_notifier && (PQstatus(m_conn) != CONNECTION_OK || PQsocket(m_conn) != int(m_notifier->socket())))
        dropNotifier(false);
}

// `later`: from inside the notifier's own signal, where it must not be deleted at once.
void PgConnection::dropNotifier(bool later) noexcept
{
    if (!m_notifier)
        return;
    m_notifier->setEnabled(false);
    QObject::disconnect(m_notifier.get(), nullptr, nullptr, nullptr);
    if (later)
        m_notifier.release()->deleteLater();
    else
        m_notifier.reset();
}

void PgConnection::readable()
{
    const QStringList before = m_news.keys();
    if (PQconsumeInput(m_conn) == 0 || PQstatus(m_conn) != CONNECTION_OK) {
        // The server went away: its socket stays readable (at its end) for good. Every view is told, and re-reading
        // is what connects again.
        dropNotifier(true);
        const auto wakes = m_wakes;
        for (const auto &wake : wakes)
            wake();
        return;
    }
    collect();
    wakeWithNews(before);
}

// Wakes the channels that got news since `before` was taken (the channels that had news then were woken already).
void PgConnection::wakeWithNews(const QStringList &before)
{
    if (m_wakes.isEmpty() || !m_context)
        return;
    std::vector<std::function<void()>> due;
    for (auto it = m_news.cbegin(); it != m_news.cend(); ++it)
        if (!before.contains(it.key()) && m_wakes.contains(it.key()))
            due.push_back(m_wakes.value(it.key()));
    for (const auto &wake : due)
        wake();
}

} // namespace velmo::engine::postgresql
