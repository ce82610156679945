// A dialog service for tests: installs itself for its lifetime, records every box it is asked to show and answers
// questions from a queue (then with `defaultAnswer`, or, when that is unset, as Escape would), so no modal loop
// ever runs in a test.
#pragma once

#include "controls/Dialogs.h"

#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

namespace velmo::test {

class FakeDialogs : public Dialogs {
public:
    enum Kind { Message, Question, Error };
    struct Call {
        Kind kind;
        QString caption;
        QString text;
        TMsgDlgType type = mtCustom;   // questions only
        TMsgDlgButtons buttons;        // questions only (mbOK for the others)
        TMsgDlgBtn defaultButton = mbNone;
        TMsgDlgBtn escapeButton = mbNone;
    };

    FakeDialogs();
    ~FakeDialogs() override;
    FakeDialogs(const FakeDialogs &) = delete;
    FakeDialogs &operator=(const FakeDialogs &) = delete;

    void showMessage(const QString &caption, const QString &text) override;
    TModalResult messageDlg(const TMessageDlgRequest &request) override;
    void showError(const QString &caption, const QString &text) override;
    void beep() override { ++beeps; }

    // The texts of the calls of one kind, in order.
    QStringList texts(Kind kind) const;
    void clear();

    std::vector<Call> calls;
    std::deque<TModalResult> answers;
    std::optional<TModalResult> defaultAnswer;
    int beeps = 0;

private:
    Dialogs *m_previous;
};

} // namespace velmo::test
