#include "tools/ImportProgress.h"

#include <cstdio>
#include <unistd.h>

namespace velmo::admin {

namespace {

constexpr int kBarWidth = 30;

} // namespace

bool stdoutIsTerminal()
{
    return isatty(fileno(stdout)) == 1;
}

ImportProgress::ImportProgress(QTextStream &out, bool terminal, QString label, qint64 total)
    : m_out(out), m_terminal(terminal), m_shown(total >= kShownFrom), m_label(std::move(label)), m_total(total)
{
}

ImportProgress::~ImportProgress()
{
    if (m_shown && m_terminal && m_last >= 0) {
        m_out << '\r' << QString(m_label.size() + kBarWidth + 40, QLatin1Char(' ')) << '\r';
        m_out.flush();
    }
}

void ImportProgress::advance(qint64 done)
{
    if (!m_shown)
        return;
    if (m_terminal) {
        const int percent = int(done * 100 / m_total);
        if (percent == m_last)
            return;
        m_last = percent;
        const int filled = percent * kBarWidth / 100;
        m_out << '\r' << m_label << " [" << QString(filled, QLatin1Char('#'))
              << QString(kBarWidth - filled, QLatin1Char('.')) << "] " << percent << "% " << done << '/' << m_total;
    } else {
        const int tenth = int(done * 10 / m_total);
        if (tenth == m_last || tenth == 0)
            return;
        m_last = tenth;
        m_out << m_label << ": " << done << " of " << m_total << " rows\n";
    }
    m_out.flush();
}

} // namespace velmo::admin
