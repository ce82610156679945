// How far a long write has got, on stderr. On a terminal, one bar redrawn in place (at most ten times a second)
// and closed with a line end when done; elsewhere (a log, a pipe) a plain line at every tenth of the work, and
// none at all for work under a thousand steps, which is over before anyone could read it.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

namespace velmo::admin::sheet {

class Progress {
public:
    // `what` names the work in the plain lines ("sheet"); `total` is the number of steps.
    Progress(QString what, qint64 total, std::FILE *stream = stderr);
    ~Progress();
    void advance(qint64 done);
    // Draws the finished bar (or nothing more) and ends its line; also done on destruction.
    void finish();

private:
    void drawBar(qint64 done);

    QString m_what;
    qint64 m_total;
    std::FILE *m_stream;
    bool m_terminal;
    bool m_drawn = false, m_finished = false;
    int m_lastTenth = 0;
    qint64 m_lastDone = -1;
    QElapsedTimer m_sinceDraw;
};

} // namespace velmo::admin::sheet
