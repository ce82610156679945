// A wrong command line is exit status 2 with a one-line reason and a pointer to --help, and touches nothing.
#include "AdminRun.h"

#include <QFileInfo>

namespace {

// One bad command line. `name` becomes the test's suffix, so it must be unique and hold only
// characters allowed in a test name.
struct Usage {
    const char *name;
    // "@DIR" inside an argument stands for a folder that is made only when the test runs, after
    // these values are built.
    QStringList args;
};

// Must stay in the namespace of Usage: GoogleTest finds it by argument-dependent lookup and then
// shows the command line in a failure.
void PrintTo(const Usage &u, std::ostream *os)
{
    *os << u.args.join(QLatin1Char(' ')).toStdString();
}

class UsageError : public AdminTest, public ::testing::WithParamInterface<Usage> {};

} // namespace

TEST_P(UsageError, ExitsTwoAndChangesNothing)
{
    // A folder of the test's own for --path, so a case with @DIR fails for its wrong word or
    // option and not for its folder.
    const QString folder = makeFolder(QStringLiteral("data"));
    QStringList args = GetParam().args;
    args.replaceInStrings(QStringLiteral("@DIR"), folder);

    const AdminResult r = admin(args);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("velmo-admin: "))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("--help"))) << r;
    // The reason belongs on stderr alone; a script reading stdout gets nothing from a wrong
    // command.
    EXPECT_EQ(r.out, QString()) << r;
    // Holds for `alias set` because it checks the words and options before it begins a change to
    // the alias file.
    EXPECT_FALSE(QFileInfo::exists(aliasFile()));
}

// Each case breaks one thing. SetUnknownDriver, for example, has a good name and --path, so `alias
// set` gets as far as comparing "paradox" with the known drivers and throws there; SetWithoutPath
// passes that comparison and stops at the option the sqlite driver needs. A new subcommand or
// option rule gets its case here.
INSTANTIATE_TEST_SUITE_P(
    AdminTest, UsageError,
    ::testing::Values(Usage{"NoCommand", {}},
                      Usage{"UnknownCommand", {QStringLiteral("frobnicate")}},
                      Usage{"UnknownOption", {QStringLiteral("alias"), QStringLiteral("list"), QStringLiteral("--verbose")}},
                      Usage{"AliasWithoutSubcommand", {QStringLiteral("alias")}},
                      Usage{"SetWithoutDriver", {QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VELMO"),
                                                 QStringLiteral("--path"), QStringLiteral("@DIR")}},
                      Usage{"SetWithoutPath", {QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VELMO"),
                                               QStringLiteral("--driver"), QStringLiteral("sqlite")}},
                      Usage{"SetUnknownDriver", {QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VELMO"),
                                                 QStringLiteral("--driver"), QStringLiteral("paradox"),
                                                 QStringLiteral("--path"), QStringLiteral("@DIR")}},
                      Usage{"SetBadName", {QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VEL]MO"),
                                           QStringLiteral("--driver"), QStringLiteral("sqlite"),
                                           QStringLiteral("--path"), QStringLiteral("@DIR")}},
                      Usage{"OptionWithoutValue", {QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VELMO"),
                                                   QStringLiteral("--driver")}},
                      Usage{"CreateWithoutName", {QStringLiteral("create")}},
                      Usage{"CheckTwoNames", {QStringLiteral("check"), QStringLiteral("A"), QStringLiteral("B")}}),
    [](const ::testing::TestParamInfo<Usage> &info) { return std::string(info.param.name); });

// Asked-for help is a success printed on stdout, unlike the errors above. Each name is looked for
// as one piece of text, so "alias set" must appear with a single space.
TEST_F(AdminTest, HelpNamesEveryCommand)
{
    const AdminResult r = admin({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0) << r;
    for (const char *command : {"alias set", "alias list", "alias remove", "create", "demo", "check"})
        EXPECT_TRUE(r.out.contains(QString::fromLatin1(command))) << command;
}
