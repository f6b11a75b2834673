// While the generate command waits on a slow server the window shows what has come so far, takes
// no input, and closing it gives up the requests at once, leaving no thread behind.

#include "MainWindow.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Closes the window as the close box does and lets it go, as the program does at its end;
// gives how long that took in milliseconds.
qint64 CloseAndDestroy(std::unique_ptr<MainWindow>& form)
{
    QElapsedTimer clock;
    clock.start();
    form->close();
    form.reset();
    return clock.elapsed();
}

} // namespace

TEST(Waiting, TitleShowsWhileTheShareServiceStallsAndInputChangesNothing)
{
    PageServers pages;
    SilentServer share;
    const qsizetype threadsBefore = ThreadsAfterAWholeGenerate(pages);
    auto form = std::make_unique<MainWindow>(QString::fromStdString(share.server.Url("")));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* url = LinkEdit(*form);
    auto* memo = OutputEdit(*form);
    auto* status = StatusPanel(*form, 0);
    memo->setPlainText(QStringLiteral("上次的结果"));
    Type(url, pages.Url("/item"));
    QTest::mouseClick(GenerateButton(*form), Qt::LeftButton);

    ASSERT_TRUE(WaitFor([&] { return share.requests == 1; })) << "no share request";
    EXPECT_TRUE(WaitFor([&] { return memo->toPlainText() == QStringLiteral("测试店铺\n\n"); }))
        << "the title shows while the share service is asked: "
        << memo->toPlainText().toStdString();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    QWidget* const focus = QApplication::focusWidget();
    QApplication::clipboard()->setText(QStringLiteral("旧内容"));
    Type(url, QStringLiteral("zz"));
    QTest::keyClick(url, Qt::Key_Return);
    Type(memo, QStringLiteral("打字"));
    QTest::mouseClick(CopyButton(*form), Qt::LeftButton);
    QTest::mouseClick(GenerateButton(*form), Qt::LeftButton);
    QTest::qWait(200);
    EXPECT_EQ(url->text(), pages.Url("/item"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("测试店铺\n\n"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("旧内容"));
    EXPECT_EQ(status->text(), QStringLiteral("正在获取短链接…")) << "the copy click went through";
    EXPECT_EQ(QApplication::focusWidget(), focus);
    EXPECT_EQ(pages.Requests().size(), 3u) << "a second command ran"; // two of them the first's
    EXPECT_EQ(share.requests, 1);

    EXPECT_LT(CloseAndDestroy(form), 500);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_LE(ThreadCount(), threadsBefore);
}

TEST(Waiting, ClosingWhileThePageStallsEndsAtOnceAndAsksTheShareServiceNothing)
{
    SilentServer page;
    PageServers share;
    const qsizetype threadsBefore = ThreadsAfterAWholeGenerate(share);
    const std::size_t shareRequestsBefore = share.ShareRequests().size();
    auto form = std::make_unique<MainWindow>(share.Url(""));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Type(LinkEdit(*form), QString::fromStdString(page.server.Url("/item")));
    QTest::mouseClick(GenerateButton(*form), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return page.requests == 1; }));
    EXPECT_EQ(OutputEdit(*form)->toPlainText(), QString()) << "the area is cleared first";
    QTest::qWait(1500); // well into the wait, past libcurl's own once-a-second look

    EXPECT_LT(CloseAndDestroy(form), 500);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_LE(ThreadCount(), threadsBefore);
    QTest::qWait(300);
    EXPECT_EQ(share.ShareRequests().size(), shareRequestsBefore)
        << "the share service was asked after the close";
}

// While each page takes its 3 s the status bar says which is awaited, with the busy cursor; both
// go when the text is there.
TEST(Waiting, TheStatusBarSaysWhatIsAwaited)
{
    LoopbackServer slow;
    const auto answerLate = [](std::string body) {
        return [body](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            res.set_content(body, "text/html; charset=utf-8");
        };
    };
    slow.server().Get("/item", answerLate("<title>慢店铺</title>"));
    slow.server().Get("/index.php", answerLate("<input name=\"shorturl\" value=\"" +
                                               ShortLink.toStdString() + "\"/>"));
    slow.Start();
    MainWindow form(QString::fromStdString(slow.Url("")));
    form.show();
    auto* memo = OutputEdit(form);
    auto* status = StatusPanel(form, 0);
    CopyAll(form); // a message from before
    Generate(form, QString::fromStdString(slow.Url("/item")), false);

    QTest::qWait(1500);
    EXPECT_EQ(status->text(), QStringLiteral("正在获取标题…"));
    EXPECT_EQ(memo->toPlainText(), QString());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    ASSERT_TRUE(WaitFor([&] { return !memo->toPlainText().isEmpty(); }, 5000));
    QTest::qWait(1000);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("慢店铺\n\n"));
    EXPECT_EQ(status->text(), QStringLiteral("正在获取短链接…"));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    WaitForText();
    EXPECT_EQ(memo->toPlainText(), "慢店铺\n\n" + ShortLink + "\n");
    EXPECT_EQ(status->text(), QString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
