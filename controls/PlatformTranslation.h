// The language of the window's boxes, decided in one place: Qt's own texts (the standard buttons of every box, "Да",
// "Нет", "Отмена", the text controls' menus and the like) come from Qt's translation (Debian's
// qt6-translations-l10n), installed on the application when it starts, and the caption Dialogs gives each type of
// box speaks the same language, so a box never mixes two.
//
// Which language, by gettext's rule, as every other program on the desktop decides it: the messages locale is the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. When it is C or POSIX (with any codeset: C.UTF-8
// too), or none is set, messages stay untranslated and LANGUAGE is ignored. Otherwise LANGUAGE's colon-separated
// list is asked first, then the messages locale itself; the first language that English is (Qt's own texts), or
// that Qt has a translation for, wins. Where none does, Qt's English stays, and nothing fails. The program's own
// texts never pass through the translation.
#pragma once

#include <QLocale>
#include <QStringList>

class QCoreApplication;
class QProcessEnvironment;

// The languages `environment` asks messages in, best first, as locale names without codeset or modifier ("ru_RU",
// "de"); empty when messages stay untranslated.
QStringList MessageLanguages(const QProcessEnvironment &environment);

// Decides the boxes' language from the process's environment and installs its translation on `app`, which keeps it
// for its lifetime, in place of one installed before; true when a translation was installed.
bool installPlatformTranslation(QCoreApplication &app);

// The language the boxes speak: the one installPlatformTranslation decided, or, before it ran, the one it would.
QLocale::Language BoxLanguage();
