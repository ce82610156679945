// The launcher's one dialog, "Склад Velmo": shown when VELMO is not defined, it offers a new empty stock (the
// default button), a folder that holds the tables, a shared stock on PostgreSQL, or the demo stock. A choice whose
// step fails says why in a box and leaves the dialog open for another try; one that succeeds has defined VELMO and
// accepts the dialog, as does any choice once VELMO is found defined meanwhile (by a second launcher). Cancel (or Esc, or the close box) rejects it with nothing defined.
#pragma once

#include <QDialog>
#include <functional>

namespace velmo::launcher {
struct PreparedStock;
}

namespace velmo::launcher {

class FirstStockDialog : public QDialog {
    Q_OBJECT
public:
    explicit FirstStockDialog(QWidget *parent = nullptr);

private:
    // Runs one choice's step; on success defines VELMO and accepts, on failure shows `failure` and the error.
    void carryOut(const QString &failure, const std::function<PreparedStock()> &prepare);
    void chooseFolder();
    void chooseService();
};

} // namespace velmo::launcher
