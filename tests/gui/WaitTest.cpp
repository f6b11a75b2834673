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

#include <memory>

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
