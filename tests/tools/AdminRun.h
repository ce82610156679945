// Runs velmo-admin the way a user does, as its own process, against a private alias file: every test gets a fresh
// temporary folder holding the alias file (which does not exist until a command writes it) and any data folders
// the test makes, and HOME and XDG_CONFIG_HOME point inside it too, so nothing can reach the real user's aliases.
// Tests of the table commands run it on a velmo::test::TempAlias instead, passing that alias file.
#pragma once

#include "support/TextPrinter.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

struct AdminResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Prints the streams when a check fails, so a failing case shows what the tool actually said.
std::ostream &operator<<(std::ostream &os, const AdminResult &r);

class AdminTest : public ::testing::Test {
protected:
    AdminTest();

    // velmo-admin ARGS… reading and writing `aliases` (this test's own alias file unless told); waits for it to
    // end (a hang fails the test rather than blocking it).
    AdminResult admin(const QStringList &args, const QString &aliases = QString()) const;
    // The environment admin() runs the tool in, for tests that start it themselves.
    QProcessEnvironment environment(const QString &aliases = QString()) const;
    // A new empty folder under the temporary folder.
    QString makeFolder(const QString &name) const;

    QString aliasFile() const { return m_root.filePath(QStringLiteral("aliases.ini")); }
    QString root() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
};
