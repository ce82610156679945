#include "controls/PlatformTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTranslator>
#include <algorithm>
#include <optional>

namespace {

std::optional<QLocale::Language> g_decided;
QPointer<QTranslator> g_installed;

// "ru_RU.UTF-8@euro" → "ru_RU".
QString bareName(const QString &locale)
{
    qsizetype end = locale.size();
    for (QChar mark : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = locale.indexOf(mark);
        if (at >= 0)
            end = std::min(end, at);
    }
    return locale.left(end);
}

bool untranslated(const QString &locale)
{
    const QString name = bareName(locale);
    return name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX");
}

// The first language asked for that the boxes can speak, its translation loaded into `translator` (none for English).
QLocale::Language decide(QTranslator &translator)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString &name : MessageLanguages(QProcessEnvironment::systemEnvironment())) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::English)
            return language;
        if (language != QLocale::C && translator.load(QStringLiteral("qtbase_") + name, folder))
            return language;
    }
    return QLocale::English;
}

} // namespace

QStringList MessageLanguages(const QProcessEnvironment &environment)
{
    QString messages;
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = environment.value(QLatin1String(variable));
        if (!messages.isEmpty())
            break;
    }
    if (untranslated(messages))
        return {};
    QStringList languages;
    for (const QString &entry : environment.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!untranslated(entry))
            languages << bareName(entry);
    languages << bareName(messages);
    return languages;
}

bool installPlatformTranslation(QCoreApplication &app)
{
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed);
        delete g_installed;
    }
    auto *translator = new QTranslator(&app);
    g_decided = decide(*translator);
    if (translator->isEmpty()) {
        delete translator;
        return false;
    }
    g_installed = translator;
    return QCoreApplication::installTranslator(translator);
}

QLocale::Language BoxLanguage()
{
    if (g_decided)
        return *g_decided;
    QTranslator probe;
    return decide(probe);
}
