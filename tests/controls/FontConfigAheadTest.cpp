// The font configuration read ahead on a worker thread while the program's locale changes under it, as Qt's
// application object changes it during the read. fontconfig reads a configuration's numbers by the locale's decimal
// point; a change between its look at the point and its reading of a number made it refuse the whole file. The
// configuration is read once a process, so this is the only test of its program.
#include "controls/FontConfigAhead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <thread>

TEST(FontConfigAhead, ReadsTheConfigurationWhateverTheLocaleDoesMeanwhile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fonts = dir.filePath(QStringLiteral("fonts"));
    ASSERT_TRUE(QDir().mkpath(fonts));
    QByteArray text = "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" + QFile::encodeName(fonts) + "</dir>\n";
    for (int i = 0; i < 4000; ++i)
        text += "<match target=\"pattern\"><test name=\"size\" compare=\"less\"><double>1.5</double></test>"
                "<edit name=\"size\" mode=\"assign\"><double>2.5</double></edit></match>\n";
    text += "</fontconfig>\n";
    QFile file(dir.filePath(QStringLiteral("fonts.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    ASSERT_EQ(setenv("FONTCONFIG_FILE", QFile::encodeName(file.fileName()).constData(), 1), 0);

    std::atomic<bool> read{false};
    FontConfigAhead ahead;
    std::thread locales([&] {
        while (!read) {
            std::setlocale(LC_ALL, "ru_RU.UTF-8");
            std::setlocale(LC_ALL, "C.UTF-8");
        }
    });
    ahead.wait();
    read = true;
    locales.join();

    bool found = false;
    FcStrList *dirs = FcConfigGetFontDirs(nullptr);
    while (FcChar8 *d = FcStrListNext(dirs))
        found = found || QString::fromUtf8(reinterpret_cast<const char *>(d)) == fonts;
    FcStrListDone(dirs);
    EXPECT_TRUE(found) << "the configuration was refused: its font folder is not among fontconfig's";
}
