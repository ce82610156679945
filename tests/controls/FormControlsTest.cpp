// The window, its labels and buttons: geometry and captions as the stored description gives them, the window
// fonts mapped to fonts that show Cyrillic, and a button's click handler under the application's error handler.
#include "controls/Fonts.h"
#include "controls/TButton.h"
#include "controls/TForm.h"
#include "controls/TLabel.h"
#include "dataset/Exceptions.h"
#include "support/FakeDialogs.h"
#include "support/TextPrinter.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>
#include <QTest>
#include <gtest/gtest.h>

using velmo::test::FakeDialogs;

namespace {

TEST(FormTest, TakesPlaceSizeCaptionAndTheWindowFont)
{
    TForm form;
    form.setBounds(192, 114, 696, 480);
    form.setCaption(QStringLiteral("Form1"));
    EXPECT_EQ(form.Left(), 192);
    EXPECT_EQ(form.Top(), 114);
    EXPECT_EQ(form.Width(), 696);
    EXPECT_EQ(form.Height(), 480);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(QFontInfo(form.font()).pixelSize(), 11);
}

TEST(FormTest, OldFamiliesMapToAnInstalledFontWithCyrillic)
{
    struct Case { QString family; int height; bool bold; int pixels; };
    const Case cases[] = {{"MS Sans Serif", -11, false, 11}, {"MS Sans Serif", -16, true, 16}};
    for (const Case &c : cases) {
        const QFont font = platformFont(c.family, c.height, c.bold);
        const QFontInfo info(font);
        EXPECT_EQ(info.pixelSize(), c.pixels);
        EXPECT_EQ(info.bold(), c.bold);
        EXPECT_NE(info.family(), c.family) << "the old family is not installed here";
        const QRawFont raw = QRawFont::fromFont(font);
        EXPECT_TRUE(raw.supportsCharacter(QChar(0x0416))) << info.family().toStdString() << " lacks Cyrillic";
    }
}

TEST(FormTest, PlatformFontsDrawWithTheFacesOfTheDescriptionsOwnFonts)
{
    // The window's description sets its fonts in the old family (as "MS Sans Serif" 8 and 12 points); the fonts
    // the controls are given in code (a grid's title font) must come out as the very same faces, not as copies
    // loaded beside them.
    TForm form;
    struct Case { int points; int height; bool bold; };
    for (const Case &c : {Case{8, -11, false}, Case{8, -11, true}, Case{12, -16, true}}) {
        QFont described(QStringLiteral("MS Sans Serif"));
        described.setPointSize(c.points);
        described.setBold(c.bold);
        const QRawFont shown = QRawFont::fromFont(platformFont(QStringLiteral("MS Sans Serif"), c.height, c.bold));
        ASSERT_TRUE(shown.isValid());
        EXPECT_TRUE(QRawFont::fromFont(described) == shown) << c.points << " points, bold " << c.bold;
    }
}

TEST(FormTest, LabelCaptionFitsItsStoredWidth)
{
    // The window's headings are 191 and 140 pixels wide in their bold 16-pixel font.
    const QFontMetrics bold(platformFont(QStringLiteral("MS Sans Serif"), -16, true));
    EXPECT_LE(bold.horizontalAdvance(QStringLiteral("Наименование товара")), 191);
    EXPECT_LE(bold.horizontalAdvance(QStringLiteral("Наличие товара")), 140);
    TLabel label;
    label.setCaption(QStringLiteral("Номер & склада"));
    EXPECT_EQ(label.text(), QStringLiteral("Номер & склада"));
}

TEST(ButtonTest, CaptionMakesNoAccelerator)
{
    TButton button;
    button.setCaption(QStringLiteral("&Добавить"));
    EXPECT_EQ(button.Caption(), QStringLiteral("&Добавить"));
    EXPECT_EQ(button.text(), QStringLiteral("&&Добавить"));
    EXPECT_TRUE(button.shortcut().isEmpty());
}

TEST(ButtonTest, ClickErrorIsShownAndTheButtonStaysUsable)
{
    FakeDialogs dialogs;
    TForm form;
    auto *button = new TButton(&form);
    button->setGeometry(10, 10, 75, 25);
    form.show();
    int clicks = 0;
    button->OnClick = [&](QObject *sender) {
        EXPECT_EQ(sender, button);
        if (++clicks == 1)
            throw EDatabaseError("Table2: Field 'Модель' must have a value");
    };
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error), QStringList{"Table2: Field 'Модель' must have a value."});
}

} // namespace
