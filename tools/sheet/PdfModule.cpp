#include "tools/sheet/PdfModule.h"

#include "tools/AdminErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

namespace velmo::admin::sheet {

namespace {

using CreateApplication = QCoreApplication *(*)(int &, char **);
using CreateSheet = SheetWriter *(*)(QIODevice &, const PdfHeading &);

// The folder of the running executable, from the kernel (no QCoreApplication exists yet when the application object
// is being made).
QString executableFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

void *module()
{
    static void *handle = [] {
        const QString folder = executableFolder();
        const QStringList places = {QDir(folder).filePath(QStringLiteral(VELMO_PDF_MODULE)),
                                    QDir(folder).filePath(QStringLiteral(VELMO_PDF_MODULE_FROM_BIN "/" VELMO_PDF_MODULE))};
        QString why;
        for (const QString &place : places) {
            if (!QFileInfo::exists(place))
                continue;
            if (void *h = dlopen(QFile::encodeName(place).constData(), RTLD_NOW | RTLD_LOCAL))
                return h;
            why = QString::fromLocal8Bit(dlerror());
        }
        throw CommandFailed(QStringLiteral("Cannot load the PDF sheet's module %1 (looked in %2): %3")
                                .arg(QStringLiteral(VELMO_PDF_MODULE), places.join(QStringLiteral(", ")),
                                     why.isEmpty() ? QStringLiteral("not found") : why));
        return static_cast<void *>(nullptr);
    }();
    return handle;
}

template <typename F>
F entry(const char *name)
{
    void *f = dlsym(module(), name);
    if (!f)
        throw CommandFailed(QStringLiteral("The PDF sheet's module %1 has no %2")
                                .arg(QStringLiteral(VELMO_PDF_MODULE), QLatin1String(name)));
    return reinterpret_cast<F>(f);
}

} // namespace

std::unique_ptr<QCoreApplication> createPaintingApplication(int &argc, char **argv)
{
    return std::unique_ptr<QCoreApplication>(entry<CreateApplication>("velmo_pdf_application")(argc, argv));
}

std::unique_ptr<SheetWriter> createPdfSheet(QIODevice &device, const PdfHeading &heading)
{
    return std::unique_ptr<SheetWriter>(entry<CreateSheet>("velmo_pdf_sheet")(device, heading));
}

} // namespace velmo::admin::sheet
