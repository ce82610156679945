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

TEST(FormTest, TheDescriptionsFontsDrawWithTheFacesOfThePlatformFonts)
{
    // The window's description sets its fonts in the old family, as the stored window does: its own 8 points,
    // a heading's bold 12, set before and after the controls are made. Shown, they draw with the very faces of
    // the fonts given in code (a grid's title font), keeping their sizes and weights.
    TForm form;
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPointSize(8);
    form.setFont(windowFont);
    auto *heading = new TLabel(&form);
    auto *caption = new TLabel(&form);
    QFont headingFont(QStringLiteral("MS Sans Serif"));
    headingFont.setPointSize(12);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    // A family shown through some other stand-in keeps its own name, and so its face.
    QFont::insertSubstitution(QStringLiteral("Velmo Test Serif"), QStringLiteral("DejaVu Serif"));
    auto *other = new TLabel(&form);
    other->setFont(QFont(QStringLiteral("Velmo Test Serif")));
    EXPECT_TRUE(QRawFont::fromFont(caption->font()) == QRawFont::fromFont(platformFont("MS Sans Serif", -11)))
        << "controls made after the window's font measure with it";
    form.show();
    struct Case { const QWidget *control; int height; bool bold; qreal points; };
    for (const Case &c : {Case{&form, -11, false, 8}, Case{caption, -11, false, 8}, Case{heading, -16, true, 12}}) {
        const QRawFont shown = QRawFont::fromFont(platformFont(QStringLiteral("MS Sans Serif"), c.height, c.bold));
        ASSERT_TRUE(shown.isValid());
        EXPECT_TRUE(QRawFont::fromFont(c.control->font()) == shown) << c.height << " pixels, bold " << c.bold;
        EXPECT_EQ(c.control->font().bold(), c.bold);
        EXPECT_EQ(c.control->font().pointSizeF(), c.points);
    }
    EXPECT_EQ(other->font().family(), QStringLiteral("Velmo Test Serif"));
    EXPECT_EQ(QFontInfo(other->font()).family(), QStringLiteral("DejaVu Serif"));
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
