// Many clerks' windows on one PostgreSQL server: N real stock windows (VelmoProject) side by side on one large
// virtual screen, all on the same stock, while another connection saves the line at the top of every window at a
// steady rate. Reports what the server pays: its CPU (the postmaster and all its children, from /proc) for one save
// alone and per save at the steady rate, per window, and as a share of one core, beside the same figure idle; the connections the windows hold; the windows the server refused; and
// how long each window took to show each save (from the save's commit until that window's pixels changed).
//
// The server is a private cluster with a default server's 100 connection slots (--max-connections), so the count
// of windows a server takes is measured as a shop would meet it. Counts are opened in increasing order and the
// windows of the smaller counts stay open.
//   velmo_pg_bench --windows 10,50,90 [--lines 1000000] [--saves 20] [--rate 1] [--alone 3] [--idle 10]
//                  [--max-connections 100] [--statements FILE]
// (--statements FILE: the server logs every statement from the first save on, with its duration and session, and
// the log is copied to FILE; the CPU figures then include the logging.)
// (--max-connections 200 lets today's two connections per window reach 90 windows.)
#pragma once

#include <QString>
#include <vector>

struct ManyWindowsOptions {
    std::vector<int> counts{10, 50, 90};
    long long lines = 1000000;
    int saves = 20;
    double rate = 1.0;  // saves per second
    int maxConnections = 100;
    int idleSeconds = 10;
    int alone = 3;  // saves alone, 5 s apart, before the steady ones
    QString statementLog;  // when set: the server's log of every statement the saves caused, with its duration
};

// Runs the whole measurement and prints its report; returns the exit code.
int manyWindowsRun(const ManyWindowsOptions &options);
