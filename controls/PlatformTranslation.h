// Qt's own texts in the clerk's language: the standard buttons of every box ("Да", "Нет", "Отмена"), the text
// controls' menus and the like come from Qt's translation for the system locale (Debian's qt6-translations-l10n),
// installed on the application when it starts. Where no translation exists for the locale (C, or the package not
// installed) Qt's English stays, and nothing fails. The program's own texts never pass through it.
#pragma once

class QCoreApplication;

// Installs the translation on `app`, which keeps it for its lifetime; true when one was found for the locale.
bool installPlatformTranslation(QCoreApplication &app);
