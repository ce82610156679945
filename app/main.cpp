// VelmoProject: the clerk's stock window. Start-up creates the one main window Form1 (which opens the product
// table, then the stock table, each taken from a worker thread that opened it while the window was being built, or
// else opened then and there); if that fails, the error is shown in the "Application Error" box (when VELMO is not
// defined at all, with one more line naming the command that defines it) and the program ends with exit code 1,
// without a window. Otherwise the loop runs until the window is closed: exit code 0, and a stock line still being
// added or changed is discarded without asking.
#include "controls/Dialogs.h"
#include "controls/FontConfigAhead.h"
#include "controls/TApplication.h"
#include "dataset/Exceptions.h"
#include "dataset/OpenAhead.h"
#include "engine/AliasFile.h"
#include "stock/StockData.h"
#include "stock/VelmoUnit.h"

namespace {

// On a fresh installation nobody has defined VELMO yet, and the engine's message alone does not tell the clerk
// what to do about it: one more line names the command. Asked of the alias file itself, not read from the
// message, so only that case gets the line.
QString aliasAdvice(const Exception &error)
{
    if (!dynamic_cast<const EDBEngineError *>(&error))
        return {};
    try {
        if (velmo::engine::AliasFile::load(velmo::engine::AliasFile::locate()).find(QStringLiteral("VELMO")))
            return {};
    } catch (const velmo::engine::EngineError &) {
        return {};  // an alias file that cannot be read is a different fault, with its own message
    }
    // The command comes first, so a box that wraps the line still shows it whole.
    return QStringLiteral(
        "velmo-admin alias set VELMO --driver sqlite --path ПАПКА задаёт VELMO (ПАПКА — папка с таблицами).");
}

void showStartupFailure(const Exception &error)
{
    const QString advice = aliasAdvice(error);
    if (advice.isEmpty())
        ShowStartupError(error);
    else
        ShowError(QStringLiteral("Application Error"), StartupErrorText(error) + QLatin1Char('\n') + advice);
}

} // namespace

int main(int argc, char *argv[])
{
    // The font configuration takes longer to read than the display takes to connect: both at once.
    FontConfigAhead fontConfiguration;
    TApplication application(argc, argv);
    fontConfiguration.wait();
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELMO_DESKTOP_ID));
    {
        // The tables open on a worker thread while this one reads the font configuration and builds the widgets;
        // Form1's tables take them from there, and an open that failed fails there with its own error, as before.
        const OpenAhead ahead(stockTablesToOpen());
        try {
            application.CreateForm(Form1);
        } catch (const Exception &error) {
            showStartupFailure(error);
            return 1;
        } catch (const std::exception &error) {
            ShowStartupError(Exception(QString::fromUtf8(error.what())));
            return 1;
        }
    }
    return application.Run();
}
