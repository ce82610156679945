// Progress of a long import, for a person watching: a bar redrawn in place when the output is a terminal, else a
// plain line at each tenth (so a log shows the import moving without filling up). Small tables show nothing.
#pragma once

#include <QString>
#include <QTextStream>

namespace velmo::admin {

class ImportProgress {
public:
    // Tables with fewer rows than this finish before anyone would look.
    static constexpr qint64 kShownFrom = 2000;

    ImportProgress(QTextStream &out, bool terminal, QString label, qint64 total);
    ~ImportProgress();  // clears the bar
    void advance(qint64 done);

private:
    QTextStream &m_out;
    bool m_terminal;
    bool m_shown;
    QString m_label;
    qint64 m_total;
    int m_last = -1;  // percent (terminal) or tenth (plain) last shown
};

// Whether stdout is a terminal.
bool stdoutIsTerminal();

} // namespace velmo::admin
