// The PDF sheet lives in a module of its own (velmo-admin-pdf.so), loaded only by `sheet --pdf`: painting needs Qt
// Gui and what it pulls in (fonts, X and GL libraries, D-Bus), some 5 MB of every process that merely links them,
// and every other command, the CSV sheet included, should not carry that. The module is looked for beside the
// velmo-admin executable (the build tree), then in the private folder it is installed to (libexec/velmo).
//
// Contract: the functions below load the module on first use and throw CommandFailed naming the module and why
// when it cannot be loaded. The module's own code is tools/sheet/PdfSheet.h; its entry points are C functions
// (tools/sheet/PdfModuleEntry.cpp) taking these types, which the executable and the module share.
#pragma once

#include "tools/sheet/SheetLine.h"

#include <QCoreApplication>
#include <QDate>
#include <QStringList>
#include <memory>

class QIODevice;

namespace velmo::admin::sheet {

struct PdfHeading {
    QString title;
    QString database;
    QDate date;
    QStringList columns;  // the six column titles
};

// A QGuiApplication on the offscreen platform (fonts come from the platform; no display is needed or touched).
std::unique_ptr<QCoreApplication> createPaintingApplication(int &argc, char **argv);
// The PDF sheet on `device`, its first page started (PdfSheet).
std::unique_ptr<SheetWriter> createPdfSheet(QIODevice &device, const PdfHeading &heading);

} // namespace velmo::admin::sheet
