// The window as a desktop user meets it: Qt's own texts in the desktop's language, the dark
// style on the fields' menus too, every control at its place with the style applied, the About
// page naming the update site, and an icon that stays sharp at any scale.

#include "BuiltInAddresses.h"
#include "MainWindow.h"
#include "QtTranslations.h"
#include "StyleManager.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabWidget>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ContextMenu
{
    QStringList texts;
    double lightness = 255; // mean lightness of the menu as drawn, 0 to 255
};

// Right-clicks `target` and reads the menu that comes up, then closes it.
ContextMenu RightClick(QWidget* target)
{
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    ContextMenu seen;
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
        ADD_FAILURE() << "no menu came up";
        return seen;
    }
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            seen.texts << action->text();
    }
    const QImage look = menu->grab().toImage();
    double sum = 0;
    for (int y = 0; y < look.height(); ++y) {
        for (int x = 0; x < look.width(); ++x)
            sum += look.pixelColor(x, y).lightness();
    }
    seen.lightness = sum / (look.width() * look.height());
    menu->close();
    return seen;
}

bool AnyContains(const QStringList& texts, const QString& part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString& text) { return text.contains(part); });
}

// The dark style for the length of a test.
auto WithObsidian()
{
    QString error;
    EXPECT_TRUE(StyleManager::TrySetStyle(QStringLiteral(":/Obsidian.qss"), &error))
        << error.toStdString();
    return qScopeGuard([] { qApp->setStyleSheet(QString()); });
}

} // namespace

TEST(Desktop, QtsOwnTextsFollowTheDesktopLanguageAndMenusAreDark)
{
    const auto style = WithObsidian();
    struct Case
    {
        const char* locale;
        QString paste;
        QString selectAll;
        QString ok;
    } cases[] = {
        {"zh_CN", "粘贴", "全选", "确定"},
        {"C", "Paste", "Select All", "OK"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<QTranslator> translator(
            InstallQtTranslations(*qApp, QLocale(QString::fromLatin1(c.locale))));
        MainWindow form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

        auto* link = LinkEdit(form);
        const ContextMenu linkMenu = RightClick(link);
        EXPECT_TRUE(AnyContains(linkMenu.texts, c.paste))
            << c.locale << linkMenu.texts.join('|').toStdString();
        EXPECT_TRUE(AnyContains(linkMenu.texts, c.selectAll))
            << c.locale << linkMenu.texts.join('|').toStdString();
        EXPECT_LT(linkMenu.lightness, 100) << c.locale << ": the link field's menu is light";

        const ContextMenu areaMenu = RightClick(OutputEdit(form)->viewport());
        EXPECT_TRUE(AnyContains(areaMenu.texts, c.paste))
            << c.locale << areaMenu.texts.join('|').toStdString();
        EXPECT_LT(areaMenu.lightness, 100) << c.locale << ": the output area's menu is light";

        DialogAnswer answer;
        answer.ArmFor();
        QTest::mouseClick(GenerateButton(form), Qt::LeftButton);
        ASSERT_TRUE(answer.seen) << c.locale;
        EXPECT_EQ(answer.buttonTexts, QStringList{c.ok}) << c.locale;
        EXPECT_EQ(answer.text, QStringLiteral("链接不可为空！")) << c.locale;
        EXPECT_EQ(GenerateButton(form)->text(), QStringLiteral("生成推广")) << c.locale;
    }
}

TEST(Desktop, EveryControlSitsAtItsPlaceWithTheStyleApplied)
{
    const auto style = WithObsidian();
    MainWindow form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Pages are shown one at a time; a page's controls are laid out once it has been shown.
    auto* pages = PageTabs(form);
    pages->setCurrentIndex(1);
    pages->setCurrentIndex(0);

    struct Place
    {
        const QWidget* control;
        QRect geometry; // relative to the parent
    } places[] = {
        {PageTabs(form), {0, 0, 525, 273}},        {LinkGroup(form), {0, 0, 517, 59}},
        {LinkCaption(form), {24, 24, 108, 13}},    {LinkEdit(form), {152, 20, 273, 21}},
        {GenerateButton(form), {431, 18, 75, 25}}, {OutputGroup(form), {0, 59, 517, 150}},
        {OutputEdit(form), {2, 15, 513, 133}},     {CopyButton(form), {3, 211, 75, 25}},
        {PicturesLink(form), {28, 286, 72, 13}},   {SellersGroupButton(form), {224, 279, 115, 25}},
        {UpdateButton(form), {352, 279, 75, 25}},  {ExitButton(form), {442, 279, 75, 25}},
        {StatusBar(form), {0, 309, 525, 19}},      {StatusPanel(form, 0), {0, 0, 300, 19}},
        {StatusPanel(form, 1), {300, 0, 50, 19}},
    };
    EXPECT_EQ(form.size(), QSize(525, 328));
    for (const Place& place : places)
        EXPECT_EQ(place.control->geometry(), place.geometry)
            << place.control->objectName().toStdString();
    // The About text wraps, so its label grows downwards from its place, like an autosized one.
    const QRect about = AboutLabel(form)->geometry();
    EXPECT_EQ(about.topLeft(), QPoint(136, 112));
    EXPECT_EQ(about.width(), 255);
    EXPECT_GE(about.height(), 13);
}

TEST(Desktop, AboutPageNamesTheHostTheUpdateButtonOpens)
{
    MainWindow form;
    // The site's scheme and host, without port or path.
    const QString host = QString::fromUtf8(BuiltInAddresses::UpdateSite)
                             .section(QStringLiteral("://"), 1)
                             .section(QRegularExpression(QStringLiteral("[:/]")), 0, 0);
    EXPECT_EQ(AboutLabel(form)->text(), "Vantrel 软件 " + host + "      我为人人 人人为我");
}

TEST(Desktop, IconIsDrawnSharpAtAnySize)
{
    const QIcon icon = StyleManager::ApplicationIcon();
#ifdef _WIN32
    // The Windows build draws from the PNG sizes (no SVG module there), up to 256 as Windows
    // icons go; larger requests get that size, not a blurred stretch.
    for (const int size : {16, 32, 48, 96, 256})
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
    EXPECT_EQ(icon.pixmap(QSize(512, 512)).size(), QSize(256, 256));
#else
    for (const int size : {16, 32, 48, 96, 512})
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
#endif
}

// Runs with QT_SCALE_FACTOR=2 (the HighDpiAtScaleTwo test); skipped at other scales.
TEST(HighDpi, WindowIsDrawnWholeAtTwiceTheSize)
{
    MainWindow form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    if (form.devicePixelRatio() != 2)
        GTEST_SKIP() << "scale " << form.devicePixelRatio();
    const QPixmap drawn = form.grab();
    EXPECT_EQ(drawn.size(), QSize(1050, 656)) << "device pixels";
    EXPECT_EQ(form.windowIcon().pixmap(QSize(32, 32)).size(), QSize(64, 64))
        << "the icon is drawn for the scale, not stretched";
}
