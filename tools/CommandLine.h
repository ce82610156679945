// The admin tool's command line: positional words (the command, its subcommand and its arguments) and named
// options (`--driver sqlite` or `--driver=sqlite`) and flags (`--replace`). Parsing only splits; each command then
// says which words and options it takes, so an unknown option or a missing argument is a UsageError before anything
// is done.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace velmo::admin {

class CommandLine {
public:
    // `args` without the program name. Throws UsageError for an option the tool does not know or one without
    // its value.
    static CommandLine parse(const QStringList &args);

    bool helpRequested() const { return m_help; }
    bool versionRequested() const { return m_version; }
    const QStringList &words() const { return m_words; }

    // Requires exactly `count` words (command words included); `usage` is the command's synopsis for the error.
    void expectWords(qsizetype count, const QString &usage) const;
    // Refuses any option outside `allowed`.
    void allowOnly(const QStringList &allowed, const QString &usage) const;
    std::optional<QString> option(const QString &name) const;
    // Whether the flag `name` (an option without a value, such as --replace) was given.
    bool hasFlag(const QString &name) const { return m_options.count(name) > 0; }
    QString requiredOption(const QString &name, const QString &usage) const;
    // The option's value as a whole number above 0 (a code page, say), or nothing when it is not given.
    std::optional<int> positiveNumberOption(const QString &name, const QString &usage) const;

private:
    QStringList m_words;
    std::map<QString, QString> m_options;
    bool m_help = false;
    bool m_version = false;
};

// The text of `velmo-admin --help`.
QString helpText();

} // namespace velmo::admin
