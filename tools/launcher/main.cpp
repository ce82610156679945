// velmo: the menu entry's command. When the alias file defines VELMO it simply becomes VelmoProject. On a first
// start it shows one dialog in which the clerk picks a new empty stock, a folder with the tables, a shared stock on
// PostgreSQL or the demo; then VELMO is defined in the user's alias file and the program runs. Cancel defines
// nothing and ends with exit code 1.
#include "controls/PlatformTranslation.h"
#include "tools/launcher/FirstStock.h"
#include "tools/launcher/FirstStockDialog.h"
#include "tools/launcher/ProgramRun.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

using namespace velmo::launcher;

namespace {

const char kHelp[] =
    "Usage: velmo\n"
    "\n"
    "Starts Velmo's stock window, VelmoProject. When no alias VELMO is defined yet, first asks in one dialog where\n"
    "the stock is to be: a new empty stock, a folder that holds NAIM.db and NALICH.DB, a shared stock on\n"
    "PostgreSQL (a libpq service) or the demo stock; then defines VELMO in the user's alias file. Cancel defines\n"
    "nothing.\n"
    "\n"
    "Exit status: the program's; 1 when the dialog is cancelled or the program cannot be started, 2 when given\n"
    "an argument.\n";

int runOrFail(const QString &program)
{
    if (program.isEmpty()) {
        std::fputs("velmo: VelmoProject is not installed beside velmo or on the PATH\n", stderr);
        return 1;
    }
    const QString error = runProgram(program);
    std::fprintf(stderr, "velmo: %s\n", error.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("velmo " VELMO_VERSION);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "velmo: takes no arguments, not '%s'\nTry 'velmo --help'.\n", argv[1]);
        return 2;
    }
    if (programAliasDefined())
        return runOrFail(programPath());

    QString program;
    {
        QApplication application(argc, argv);
        installPlatformTranslation(application);
        // The launcher keeps no settings, but Qt's folder chooser saves its history as it closes: that goes to a
        // folder of the launcher's own, removed when it ends, never into the user's ~/.config.
        QTemporaryDir settings;
        const QString settingsPath = settings.isValid() ? settings.path() : QStringLiteral("/nonexistent");
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settingsPath);
        QGuiApplication::setDesktopFileName(QStringLiteral(VELMO_DESKTOP_ID));
        program = programPath();
        if (program.isEmpty()) {
            QMessageBox::critical(nullptr, QStringLiteral("Склад Velmo"),
                                  QStringLiteral("Программа VelmoProject не найдена рядом с velmo и в PATH."));
            return 1;
        }
        FirstStockDialog dialog;
        if (dialog.exec() != QDialog::Accepted)
            return 1;
    }
    // The application is gone before the program starts: the program makes its own display connection.
    return runOrFail(program);
}
