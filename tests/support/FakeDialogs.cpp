#include "support/FakeDialogs.h"

namespace velmo::test {

FakeDialogs::FakeDialogs() : m_previous(setDialogs(this)) {}

FakeDialogs::~FakeDialogs()
{
    setDialogs(m_previous);
}

void FakeDialogs::showMessage(const QString &caption, const QString &text)
{
    calls.push_back({Message, caption, text, mtCustom, mbOK, mbOK, mbOK});
}

TModalResult FakeDialogs::messageDlg(const TMessageDlgRequest &request)
{
    calls.push_back({Question, request.caption, request.text, request.type, request.buttons, request.defaultButton,
                     request.escapeButton});
    if (!answers.empty()) {
        const TModalResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return defaultAnswer ? *defaultAnswer : ModalResultOf(request.escapeButton);
}

void FakeDialogs::showError(const QString &caption, const QString &text)
{
    calls.push_back({Error, caption, text, mtError, mbOK, mbOK, mbOK});
}

QStringList FakeDialogs::texts(Kind kind) const
{
    QStringList out;
    for (const Call &call : calls)
        if (call.kind == kind)
            out << call.text;
    return out;
}

void FakeDialogs::clear()
{
    calls.clear();
    answers.clear();
    beeps = 0;
}

} // namespace velmo::test
