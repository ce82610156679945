/*
 * Builds the first-start dialog and runs the choice clicked in it. Each choice ends in carryOut()
 * with a Russian sentence for the failure box and a closure that prepares the stock; the closure
 * does its work only when carryOutChoice() calls it. The folder and service choices ask a question
 * first, and cancelling that leads back to this dialog with nothing done. The work runs on the
 * window's own thread, so the dialog does not respond until it ends.
 */
#include "tools/launcher/FirstStockDialog.h"

#include "tools/launcher/FirstStock.h"

#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmo::launcher {

namespace {

const QString kTitle = QStringLiteral("Склад Velmo");

// The folder as a clerk reads it: ~ for the home folder, in one piece.
QString shown(const QString &folder)
{
    // For display only: with the home folder /home/clerk, /home/clerk/stock becomes ~/stock with
    // an invisible word joiner after the slash, so the result must not be used to open anything.
    return unbrokenPath(folder);
}

} // namespace

FirstStockDialog::FirstStockDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(kTitle);
    setMinimumWidth(520);
    // The layout and the widgets get this dialog as parent, which deletes them with itself; none
    // needs a delete.
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("Склад ещё не выбран. Программе нужны таблицы наименований и наличия "
                                            "(NAIM.db и NALICH.DB). Где они будут?"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *create = new QCommandLinkButton(QStringLiteral("Новый пустой склад"),
                                          QStringLiteral("Пустые таблицы будут созданы в папке %1.")
                                              .arg(shown(newStockFolder())), this);
    auto *folder = new QCommandLinkButton(QStringLiteral("Открыть папку с таблицами…"),
                                          QStringLiteral("Папка, в которой уже есть NAIM.db и NALICH.DB."), this);
    auto *shared = new QCommandLinkButton(QStringLiteral("Общий склад на PostgreSQL…"),
                                          QStringLiteral("Служба libpq из файла %1; пароль хранится в %2.")
                                              .arg(unbrokenPath(serviceFileShown()), unbrokenPath(passwordFileShown())),
                                          this);
    auto *demo = new QCommandLinkButton(QStringLiteral("Попробовать демонстрационный склад"),
                                        QStringLiteral("Несколько наименований и товаров для пробы, в папке %1.")
                                            .arg(shown(demoStockFolder())), this);
    for (QCommandLinkButton *button : {create, folder, shared, demo})
        layout->addWidget(button);
    create->setDefault(true);
    create->setFocus();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // Push buttons in a QDialog are auto-default, so a focused Cancel would take over Enter;
    // switched off, it never becomes the default button.
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, [this] {
        const QString folder = newStockFolder();
        // The way to an existing stock is named only when that is what stands in the way.
        QString failure = QStringLiteral("Не удалось создать склад в папке %1.").arg(shown(folder));
        // Looked up before the attempt, because the sentence is handed over together with the
        // closure. It only adds to the wording: prepareNewStock() still runs and the refusal comes
        // from there.
        if (stockTablesIn(folder))
            failure += QStringLiteral(" Там уже есть склад: его откройте выбором «Открыть папку с таблицами…».");
        carryOut(failure, [folder] { return prepareNewStock(folder); });
    });
    connect(folder, &QPushButton::clicked, this, &FirstStockDialog::chooseFolder);
    connect(shared, &QPushButton::clicked, this, &FirstStockDialog::chooseService);
    connect(demo, &QPushButton::clicked, this, [this] {
        const QString folder = demoStockFolder();
        // Tables already in the demo folder are no obstacle here, unlike for a new stock:
        // prepareDemoStock() opens them again, so the failure text needs no hint about them.
        carryOut(QStringLiteral("Не удалось открыть демонстрационный склад в папке %1.").arg(shown(folder)),
                 [folder] { return prepareDemoStock(folder); });
    });
}

// The error is kept as text and shown after the try block, so that the cursor is restored on
// success and failure alike before a box opens. An empty text stands for success.
void FirstStockDialog::carryOut(const QString &failure, const std::function<PreparedStock()> &prepare)
{
    QString error;
    QStringList warnings;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The outcome is not needed, as both values lead to accept(). When VELMO was defined
        // meanwhile, the warnings stay empty and no note is shown.
        carryOutChoice(prepare, &warnings);  // VELMO defined by this choice or meanwhile: the program runs on it
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    QGuiApplication::restoreOverrideCursor();
    if (error.isEmpty()) {
        if (!warnings.isEmpty()) {
            // The program works on such a stock; the clerk should know what it will not do there.
            QMessageBox note(QMessageBox::Information, kTitle,
                             QStringLiteral("Склад выбран, но программа заметила:\n\n") + warnings.join(QLatin1Char('\n')),
                             QMessageBox::Ok, this);
            note.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            note.exec();
        }
        // Comes after the note is closed: accepting ends dialog.exec() in main(), which then
        // starts the program.
        accept();
        return;
    }
    // Neither accept() nor reject() follows, so closing the box returns the clerk to the four
    // choices.
    QMessageBox box(QMessageBox::Warning, kTitle, failure + QStringLiteral("\n\n") + error, QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

void FirstStockDialog::chooseFolder()
{
    // Qt's own chooser, the same on every desktop, with its labels in Russian like the rest of the dialog.
    QFileDialog chooser(this, QStringLiteral("Папка с таблицами NAIM.db и NALICH.DB"), QDir::homePath());
    chooser.setFileMode(QFileDialog::Directory);
    // Only folders are listed, so the clerk does not see the tables themselves; whether they are
    // there is found out by prepareFolderStock().
    chooser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    chooser.setLabelText(QFileDialog::LookIn, QStringLiteral("Где:"));
    chooser.setLabelText(QFileDialog::FileName, QStringLiteral("Папка:"));
    chooser.setLabelText(QFileDialog::FileType, QStringLiteral("Показывать:"));
    chooser.setLabelText(QFileDialog::Accept, QStringLiteral("Выбрать"));
    chooser.setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    const QString folder = chooser.selectedFiles().constFirst();
    carryOut(QStringLiteral("Склад в папке %1 не открывается.").arg(shown(folder)),
             [folder] { return prepareFolderStock(folder); });
}

void FirstStockDialog::chooseService()
{
    QInputDialog ask(this);
    ask.setWindowTitle(QStringLiteral("Общий склад на PostgreSQL"));
    ask.setLabelText(QStringLiteral("Имя службы PostgreSQL (раздел файла %1):").arg(unbrokenPath(serviceFileShown())));
    ask.setOkButtonText(QStringLiteral("OK"));
    ask.setCancelButtonText(QStringLiteral("Отмена"));
    if (ask.exec() != QDialog::Accepted)
        return;
    // Passed on as typed, since prepareSharedStock() trims it and refuses an empty name. " shop "
    // is looked up as "shop", and the failure text trims it the same way.
    const QString service = ask.textValue();
    carryOut(QStringLiteral("Общий склад службы «%1» не открывается.").arg(service.trimmed()),
             [service] { return prepareSharedStock(service); });
}

} // namespace velmo::launcher
