// The entry points of velmo-admin-pdf.so (tools/sheet/PdfModule.h): the painting application object and the PDF
// sheet, made here so that only the module links Qt Gui.
#include "tools/sheet/PdfModule.h"
#include "tools/sheet/PdfSheet.h"

#include <QGuiApplication>

using velmo::admin::sheet::PdfHeading;
using velmo::admin::sheet::PdfSheet;
using velmo::admin::sheet::SheetWriter;

extern "C" __attribute__((visibility("default"))) QCoreApplication *velmo_pdf_application(int &argc, char **argv)
{
    // The tool never shows a window, whatever display the user's session has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
}

extern "C" __attribute__((visibility("default"))) SheetWriter *velmo_pdf_sheet(QIODevice &device, const PdfHeading &heading)
{
    return new PdfSheet(device, heading);
}
