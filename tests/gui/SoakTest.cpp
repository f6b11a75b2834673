// Many generate commands in a row, some of them closed while they wait, in this process and in
// fresh ones: every one ends as it should, and no thread is left behind. Under the sanitizer build
// a leak or a fault in any of them fails the test too.

#include "MainWindow.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

TEST(Soak, ThreeHundredGeneratesSomeClosedWhileWaitingLeaveNothingBehind)
{
    PageServers pages;
    SilentServer silent;
    const QString stalledPage = QString::fromStdString(silent.server.Url("/item"));
    const qsizetype threadsBefore = ThreadsAfterAWholeGenerate(pages);

    MainWindow form(pages.Url(""));
    form.show();
    auto* memo = OutputEdit(form);
    int closedHere = 0;
    int closedInFreshProcesses = 0;
    for (int cycle = 0; cycle < 300 && !testing::Test::HasFailure(); ++cycle) {
        if (cycle % 30 == 29) {
            QProcess program;
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program.setStandardOutputFile(QProcess::nullDevice());
            program.start(QStringLiteral(VANTREL_FOR_TESTS),
                          {pages.Url(""), stalledPage, QStringLiteral("300")});
            ASSERT_TRUE(program.waitForFinished(30000)) << "cycle " << cycle;
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "cycle " << cycle;
            EXPECT_EQ(program.exitCode(), 0) << "cycle " << cycle;
            ++closedInFreshProcesses;
        } else if (cycle % 30 == 14) {
            const int requests = silent.requests;
            auto waiting = std::make_unique<MainWindow>(pages.Url(""));
            waiting->show();
            Generate(*waiting, stalledPage, false);
            EXPECT_TRUE(WaitFor([&] { return silent.requests > requests; })) << "cycle " << cycle;
            QElapsedTimer clock;
            clock.start();
            waiting->close();
            waiting.reset();
            EXPECT_LT(clock.elapsed(), 500) << "cycle " << cycle;
            ++closedHere;
        } else {
            const QString shop = QStringLiteral("店%1").arg(cycle);
            Generate(form, pages.Url("/shop/") + shop);
            EXPECT_EQ(memo->toPlainText(), "店:" + shop + "\n\n" + ShortLink + "\n")
                << "cycle " << cycle;
        }
    }
    EXPECT_EQ(closedHere, 10);
    EXPECT_EQ(closedInFreshProcesses, 10);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A thread on its way out (a window's, finishing its work) is not one left behind: give it a
    // moment.
    WaitFor([&] { return ThreadCount() <= threadsBefore; }, 2000);
    EXPECT_LE(ThreadCount(), threadsBefore);
}
