/*
 * Turns the raw arguments into words, options and flags, and gives the commands checked access to
 * them. parse() runs first and knows only which options exist at all; a command then calls
 * expectWords() and allowOnly() to narrow that to its own synopsis, and reads values through
 * option() or the stricter readers built on it. Every refusal is a UsageError, and those about one
 * command's needs mostly carry its usage text. The help text is kept here by hand, apart from the
 * option lists.
 */
#include "tools/CommandLine.h"

#include "tools/AdminErrors.h"

namespace velmo::admin {

namespace {

// The names parse() accepts with a value, for all commands together. A new option must be added
// here, and also to the allowOnly() list of the command that takes it.
const QStringList kValueOptions = {QStringLiteral("driver"), QStringLiteral("path"), QStringLiteral("service"),
                                   QStringLiteral("pdf"), QStringLiteral("csv"), QStringLiteral("codepage"),
                                   QStringLiteral("since"), QStringLiteral("until"), QStringLiteral("product"),
                                   QStringLiteral("table"), QStringLiteral("prune-before")};
// parse() looks here first, so a name must not stand in both lists: it would be treated as a flag
// and refuse its value.
const QStringList kFlagOptions = {QStringLiteral("replace"), QStringLiteral("keep-going"), QStringLiteral("enable")};

} // namespace

// Works from left to right, with words and options in any order: `alias set stock --driver=sqlite
// --path /srv` gives the words alias, set, stock and the options driver = sqlite, path = /srv.
CommandLine CommandLine::parse(const QStringList &args)
{
    CommandLine line;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // A lone "-" and an empty argument count as words; after "--" everything does, even a
        // second "--".
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            line.m_words << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Parsing goes on after this, so a wrong option elsewhere on the line still throws
        // although help was asked for.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            line.m_help = true;
            continue;
        }
        if (arg == QLatin1String("--version")) {
            line.m_version = true;
            continue;
        }
        // There are no short options besides -h, so a word that begins with a dash, such as -5,
        // has to follow "--".
        if (!arg.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("unknown option '%1'").arg(arg));

        QString name = arg.mid(2);
        std::optional<QString> value;
        // Split at the first '=' only: `--path=/a=b` gives path and "/a=b". `--path=` gives an
        // empty value, which is not the same as none, so the next argument is not taken for it.
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (kFlagOptions.contains(name)) {
            if (value)
                throw UsageError(QStringLiteral("option '--%1' takes no value").arg(name));
            // Only the key matters to hasFlag(); repeating a flag therefore does no harm.
            line.m_options[name] = QString();
            continue;
        }
        if (!kValueOptions.contains(name))
            throw UsageError(QStringLiteral("unknown option '--%1'").arg(name));
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("option '--%1' needs a value").arg(name));
            // The next argument is taken whatever it looks like: in `--csv --help` the file is
            // named "--help" and no help is requested. The extra step of i keeps it from being
            // read again.
            value = args[++i];
        }
        // A repeated option is refused even with the same value, so neither one silently wins.
        if (line.m_options.count(name))
            throw UsageError(QStringLiteral("option '--%1' given twice").arg(name));
        line.m_options[name] = *value;
    }
    return line;
}

void CommandLine::expectWords(qsizetype count, const QString &usage) const
{
    if (m_words.size() < count)
        throw UsageError(QStringLiteral("missing argument; usage: velmo-admin %1").arg(usage));
    // Index `count` is the first word too many: `copy A B C` with count 3 names C. Both texts go
    // into one arg() call, so a "%2" typed in the word is not replaced by the usage.
    if (m_words.size() > count)
        throw UsageError(QStringLiteral("unexpected argument '%1'; usage: velmo-admin %2").arg(m_words[count], usage));
}

// Flags are stored as options too, so they must be listed as well; --help and --version are not
// and pass. The map is sorted, so of several wrong options the first by name is reported, not the
// first typed.
void CommandLine::allowOnly(const QStringList &allowed, const QString &usage) const
{
    for (const auto &[name, value] : m_options) {
        if (!allowed.contains(name))
            throw UsageError(QStringLiteral("option '--%1' does not apply here; usage: velmo-admin %2").arg(name, usage));
    }
}

// Nothing means not given; an empty string means given as `--csv=` or as an empty argument.
// Callers that need a real value must refuse the empty one themselves or use requiredOption().
std::optional<QString> CommandLine::option(const QString &name) const
{
    const auto it = m_options.find(name);
    if (it == m_options.end())
        return std::nullopt;
    return it->second;
}

QString CommandLine::requiredOption(const QString &name, const QString &usage) const
{
    const auto value = option(name);
    if (!value)
        throw UsageError(QStringLiteral("option '--%1' is required; usage: velmo-admin %2").arg(name, usage));
    if (value->isEmpty())
        throw UsageError(QStringLiteral("option '--%1' needs a non-empty value").arg(name));
    return *value;
}

// An absent option is no error, but a present one must be valid: "866" gives 866, while "", "12x",
// "0", "-5" and "3000000000", which overflows int, are refused.
std::optional<int> CommandLine::positiveNumberOption(const QString &name, const QString &usage) const
{
    const auto value = option(name);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const int number = value->toInt(&ok);
    if (!ok || number <= 0)
        throw UsageError(QStringLiteral("option '--%1' needs a whole number above 0, not '%2'; usage: velmo-admin %3")
                             .arg(name, *value, usage));
    return number;
}

QString helpText()
{
    // Returned as it stands, with no arg() placeholders. The options, defaults and exit statuses
    // named here are plain text, so a change to the commands or to the lists above must be
    // repeated here.
    return QStringLiteral(
        "Usage: velmo-admin COMMAND [ARGUMENTS]\n"
        "\n"
        "Defines the named databases (aliases) Velmo opens, and creates, fills and checks the stock tables.\n"
        "\n"
        "Aliases:\n"
        "  alias set NAME --driver sqlite --path DIR        NAME names the folder DIR (which must exist)\n"
        "  alias set NAME --driver postgresql --service SVC NAME names the libpq service SVC\n"
        "  alias list                                       one line per alias: name, driver, folder or service\n"
        "  alias remove NAME                                forgets NAME (the folder and its files stay)\n"
        "  alias file                                       prints the alias file in use\n"
        "\n"
        "Stock tables (any alias):\n"
        "  create NAME    creates empty NAIM.db and NALICH.DB in the alias's folder or database; never overwrites\n"
        "  demo NAME      adds a few demo products and stock lines\n"
        "  check NAME     opens both tables exactly as Velmo does; prints \"OK\" and whether each keeps a journal,\n"
        "                 or the first problem\n"
        "  reorder NAME   makes the index Naim of a stock made before sort in Russian alphabetical order (and\n"
        "                 rebuilds it after the server's ICU changed), each table in one transaction\n"
        "  copy FROM TO   copies both tables of FROM into TO's (made when missing, refused when they hold rows),\n"
        "                 all rows or none, every value whole: SQLite to PostgreSQL and back\n"
        "  import NAME FOLDER [--replace] [--keep-going] [--codepage N]\n"
        "                 copies the Paradox tables NAIM.db and NALICH.DB in FOLDER into NAME's tables, all rows or\n"
        "                 none; refuses tables that hold rows unless --replace; a row that does not fit stops it\n"
        "                 (every such row is listed) unless --keep-going, which imports the others without them. Text\n"
        "                 is read in the code page the files name, or in code page N when --codepage N is given\n"
        "\n"
        "Stock sheet (any alias):\n"
        "  sheet NAME --pdf FILE   every stock line in the stock list's order, with totals per warehouse, as a\n"
        "                          printable A4 PDF\n"
        "  sheet NAME --csv FILE   the same as CSV (UTF-8, RFC 4180, numbers with a decimal point); both options\n"
        "                          may be given at once. FILE appears only when complete; it is never a\n"
        "                          table file, a link, a FIFO or a device.\n"
        "\n"
        "Stock history (any alias; every change to either table, by any program, is kept in its journal):\n"
        "  history NAME [--since DATE] [--until DATE] [--product NAME] [--table TABLE] [--csv FILE]\n"
        "                 the changes newest first: number, time, user, table, kind, and what was before and after;\n"
        "                 DATE is YYYY-MM-DD (both days included); --csv writes one row per change instead\n"
        "  history NAME --prune-before DATE\n"
        "                 removes the journal entries made before DATE\n"
        "  restore NAME N undoes change N (refused when the line has changed since); the undo is a change too\n"
        "  journal NAME --enable\n"
        "                 gives tables made without a journal theirs (never a table check refuses, nor a\n"
        "                 read-only one)\n"
        "\n"
        "The alias file is $VELMO_ALIASES when set, else ${XDG_CONFIG_HOME:-~/.config}/velmo/aliases.ini when it\n"
        "exists, else /etc/velmo/aliases.ini. Changes are written to $VELMO_ALIASES or to the user's file; the\n"
        "first change copies the system file's aliases into the user's file, so none of them is lost.\n"
        "\n"
        "velmo-admin --version prints the version of Velmo it belongs to.\n"
        "\n"
        "Exit status: 0 done, 1 the operation failed (reason on stderr), 2 the command line is wrong.\n");
}

} // namespace velmo::admin
