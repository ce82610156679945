#include "tools/sheet/Progress.h"

#include <algorithm>
#include <unistd.h>

namespace velmo::admin::sheet {

namespace {

constexpr int kBarWidth = 30;
constexpr qint64 kQuietBelow = 1000;
constexpr qint64 kRedrawMs = 100;

int percent(qint64 done, qint64 total)
{
    return total <= 0 ? 100 : int(done * 100 / total);
}

} // namespace

Progress::Progress(QString what, qint64 total, std::FILE *stream)
    : m_what(std::move(what)), m_total(total), m_stream(stream), m_terminal(isatty(fileno(stream)) == 1)
{
    if (m_terminal)
        drawBar(0);
}

Progress::~Progress()
{
    finish();
}

void Progress::drawBar(qint64 done)
{
    const int filled = m_total <= 0 ? kBarWidth : int(done * kBarWidth / m_total);
    const QString bar = QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char(' '));
    std::fprintf(m_stream, "\r[%s] %3d%%  %lld / %lld", bar.toLatin1().constData(), percent(done, m_total),
                 static_cast<long long>(done), static_cast<long long>(m_total));
    std::fflush(m_stream);
    m_drawn = true;
    m_lastDone = done;
    m_sinceDraw.start();
}

void Progress::advance(qint64 done)
{
    if (m_finished)
        return;
    if (m_terminal) {
        if (done != m_lastDone && (done >= m_total || m_sinceDraw.elapsed() >= kRedrawMs))
            drawBar(done);
        return;
    }
    if (m_total < kQuietBelow)
        return;
    const int tenth = int(std::min(done, m_total) * 10 / m_total);
    if (tenth > m_lastTenth) {
        m_lastTenth = tenth;
        std::fprintf(m_stream, "%s: %d%% (%lld of %lld lines)\n", m_what.toUtf8().constData(), tenth * 10,
                     static_cast<long long>(done), static_cast<long long>(m_total));
        std::fflush(m_stream);
    }
}

void Progress::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_terminal && m_drawn)
        std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

} // namespace velmo::admin::sheet
