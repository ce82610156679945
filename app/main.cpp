// VelmoProject: the clerk's stock window. Start-up creates the one main window Form1 (which opens the product
// table, then the stock table); if that fails, the error is shown in the "Application Error" box and the program
// ends with exit code 1, without a window. Otherwise the loop runs until the window is closed: exit code 0, and a
// stock line still being added or changed is discarded without asking.
#include "controls/TApplication.h"
#include "dataset/Exceptions.h"
#include "stock/VelmoUnit.h"

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    try {
        application.CreateForm(Form1);
    } catch (const Exception &error) {
        ShowStartupError(error);
        return 1;
    } catch (const std::exception &error) {
        ShowStartupError(Exception(QString::fromUtf8(error.what())));
        return 1;
    }
    return application.Run();
}
