// `velmo-admin sheet NAME --pdf FILE --csv FILE`: the stock of the database NAME as a printable PDF, as CSV, or
// both from one pass: every stock line in the stock list's order, read through the window's own tables and
// fields, then the totals per warehouse and for the whole stock. The table is streamed: once the engine's page
// cache is full, a million lines take no more memory than a hundred thousand. Each file appears only when complete.
#pragma once

#include <QCoreApplication>
#include <QTextStream>
#include <memory>

namespace velmo::admin {

class CommandLine;

// Throws UsageError, CommandFailed, EngineError, or the dataset layer's Exception. Ends the process by the signal
// when interrupted (SIGINT, SIGTERM, SIGHUP), after dropping the unfinished files.
void runSheet(const CommandLine &line, QTextStream &out);

// The application object for the tool's command line: a QGuiApplication on the offscreen platform when the
// command paints (a PDF sheet: fonts come from the platform; no display is needed or touched), made by the PDF
// module (sheet/PdfModule.h), else a plain QCoreApplication, so every other command stays as light as before.
std::unique_ptr<QCoreApplication> createAdminApplication(int &argc, char **argv);

} // namespace velmo::admin
