#include "MainWindow.h"
#include "StyleManager.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"
#include "support/RawServer.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

TEST(MainWindow, CarriesTheProductIdentityAndCannotBeResized)
{
    MainWindow form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Vantrel" VANTREL_VERSION));

    auto* pages = PageTabs(form);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Vantrel"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("关于"));
    EXPECT_EQ(pages->currentIndex(), 0);

    EXPECT_EQ(form.minimumSize(), QSize(525, 328));
    EXPECT_EQ(form.maximumSize(), QSize(525, 328));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

TEST(MainWindow, StartsReadyForALinkAndTabReachesOnlyWhatIsShown)
{
    MainWindow form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), LinkEdit(form));

    QSet<QWidget*> visited;
    for (int step = 0; step < 20; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* const focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(focused->isVisible())
            << focused->objectName().toStdString() << " is hidden, after " << step + 1 << " tabs";
        visited << focused;
    }
    for (QWidget* control : std::initializer_list<QWidget*>{
             ExitButton(form), UpdateButton(form), SellersGroupButton(form), GenerateButton(form),
             CopyButton(form), OutputEdit(form)})
        EXPECT_TRUE(visited.contains(control))
            << control->objectName().toStdString() << " not reached by Tab";
}

TEST(MainWindow, EmptyLinkIsRefusedAndLeavesTheEarlierResult)
{
    MainWindow form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* memo = OutputEdit(form);
    memo->setPlainText(QStringLiteral("上次的结果"));
    auto* button = GenerateButton(form);
    button->setFocus();

    DialogAnswer answer;
    answer.ArmFor();
    QTest::mouseClick(button, Qt::LeftButton);

    ASSERT_TRUE(answer.seen) << "no modal dialog";
    EXPECT_EQ(answer.title, QStringLiteral("Vantrel"));
    EXPECT_EQ(answer.text, QStringLiteral("链接不可为空！"));
    EXPECT_EQ(answer.buttons, QMessageBox::Ok);
    EXPECT_EQ(answer.buttonTexts.size(), 1);
    EXPECT_EQ(answer.icon, QMessageBox::NoIcon);
    EXPECT_FALSE(answer.hasIconPixmap);
    EXPECT_LE(answer.centreOffset.manhattanLength(), 2) << "centred on the screen";
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("上次的结果"));
    EXPECT_EQ(form.focusWidget(), LinkEdit(form))
        << "after the message the link field has the focus again";
    EXPECT_EQ(LinkEdit(form)->text(), QString());
}

TEST(MainWindow, GenerateWritesTitleEmptyLineAndShortLink)
{
    PageServers servers;
    int closedPort = 0;
    {
        RawServer closed([](int, const std::atomic<bool>&) {});
        closedPort = closed.port();
    }
    const QString closedSite = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);

    struct Case
    {
        const char* name;
        QString shareSite;
        QString link;
        QString expected;
    } cases[] = {
        {"title and short link", servers.Url(""), servers.Url("/item"),
         "测试店铺\r\n\r\n" + ShortLink + "\r\n"},
        {"title fails, short link still comes", servers.Url(""), servers.Url("/missing"),
         "\r\n\r\n" + ShortLink + "\r\n"},
        {"title with its own line break, joined to one line", servers.Url(""),
         servers.Url("/multiline"), "第一行 第二行\r\n\r\n" + ShortLink + "\r\n"},
        {"both fail", closedSite, closedSite + "/item", QStringLiteral("\r\n\r\n\r\n")},
    };
    for (const Case& c : cases) {
        MainWindow form(c.shareSite);
        form.show();
        Generate(form, c.link);
        EXPECT_EQ(CopyAll(form), c.expected) << c.name;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.name << ": wait cursor left on";
    }
}

TEST(MainWindow, EnterInTheLinkFieldGenerates)
{
    PageServers servers;
    MainWindow form(servers.Url(""));
    form.show();
    QTest::keyClicks(LinkEdit(form), servers.Url("/item"));
    QTest::keyClick(LinkEdit(form), Qt::Key_Return);
    WaitForText();
    EXPECT_EQ(OutputEdit(form)->toPlainText(), "测试店铺\n\n" + ShortLink + "\n");
}

TEST(MainWindow, LinkIsSentAsTypedWithSpacesAsPlus)
{
    PageServers servers;
    MainWindow form(servers.Url(""));
    form.show();
    const QString link = "  " + servers.Url("/item?id=1") + " ";
    Generate(form, link);

    const auto requests = servers.ShareRequests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string expectedQuery =
        "/index.php?c=share&a=index&title=&url=++http%3A%2F%2F127.0.0.1%3A" +
        std::to_string(servers.Port()) + "%2Fitem%3Fid%3D1+";
    EXPECT_EQ(requests.front(), expectedQuery);
    // The page itself is requested without the spaces, as a browser would.
    EXPECT_EQ(OutputEdit(form)->toPlainText(), "测试店铺\n\n" + ShortLink + "\n");
}

TEST(MainWindow, CopyTakesWhateverTheAreaHolds)
{
    PageServers servers;
    MainWindow form(servers.Url(""));
    form.show();
    auto* status = StatusPanel(form, 0);
    EXPECT_EQ(status->text(), QString());
    EXPECT_EQ(StatusPanel(form, 1)->text(), QString());

    QApplication::clipboard()->setText(QStringLiteral("旧内容"));
    EXPECT_EQ(CopyAll(form), QString()) << "an empty area is copied too";
    EXPECT_EQ(status->text(), QStringLiteral("推广信息复制成功..."));

    Generate(form, servers.Url("/item"));
    auto* memo = OutputEdit(form);
    memo->moveCursor(QTextCursor::Start);
    Type(memo, QStringLiteral("今日特价 "));
    EXPECT_EQ(CopyAll(form), "今日特价 测试店铺\r\n\r\n" + ShortLink + "\r\n");
    EXPECT_EQ(memo->textCursor().selectedText().size(), memo->document()->characterCount() - 1)
        << "copy selects the whole area";
}

TEST(MainWindow, ExitButtonAndCloseBoxBothEndTheProgram)
{
    for (const bool useButton : {true, false}) {
        const char* how = useButton ? "退出" : "close box";
        MainWindow form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QTimer::singleShot(0, &form, [&] {
            if (useButton)
                QTest::mouseClick(ExitButton(form), Qt::LeftButton);
            else
                form.close(); // what the close box and the system menu ask for
        });
        bool gaveUp = false;
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [&] {
            gaveUp = true;
            QApplication::quit();
        });
        safety.start(10000);

        QApplication::exec(); // returns once the last window has closed
        EXPECT_FALSE(gaveUp) << how << " did not end the event loop";
        EXPECT_FALSE(form.isVisible()) << how;
    }
}

TEST(Style, ObsidianIsDarkWithWhiteFieldsAndMissingStyleChangesNothing)
{
    QString error;
    const QString before = QApplication::style()->metaObject()->className();
    EXPECT_FALSE(StyleManager::TrySetStyle(QStringLiteral(":/NoSuchStyle.qss"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QApplication::style()->metaObject()->className(), before);

    ASSERT_TRUE(StyleManager::TrySetStyle(QStringLiteral(":/Obsidian.qss"), &error))
        << error.toStdString();
    const QPalette palette = QApplication::palette();
    EXPECT_LT(palette.color(QPalette::Window).lightness(), 100);
    EXPECT_GT(palette.color(QPalette::WindowText).lightness(), 200);
    EXPECT_EQ(palette.color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(palette.color(QPalette::Text), QColor(Qt::black));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    qApp->setStyleSheet(QString()); // uncovers the style the sheet was drawn over
    EXPECT_STREQ(QApplication::style()->metaObject()->className(), "QFusionStyle");
}
