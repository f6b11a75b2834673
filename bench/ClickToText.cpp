// Time from a click on 生成推广 to the promotion text in the window, against a product page and a
// share page on 127.0.0.1: the first click of a fresh process and a warm click, beside two bare
// libcurl transfers of the same pages. Needs a display (bench/run starts Xvfb).
//
//     ClickToText RUNS           prints medians in milliseconds: the first click, a warm click, a
//                                warm click from the moment the command has cleared the area
//                                (what Qt's own drawing of the pressed button costs is left
//                                out), and the two bare transfers
//     ClickToText --once SITE    one fresh process's first click; prints its time

#include "BareTransfer.h"
#include "GetLinks.h"
#include "MainWindow.h"
#include "Pages.h"
#include "gui/WindowControls.h"
#include "support/LoopbackServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void ServePages(LoopbackServer& server)
{
    const std::string page =
        Pages::Encode(Pages::Html(8 * 1024, Pages::TitleElement, Pages::Place::Start), "UTF-8");
    const std::string share =
        Pages::Encode(Pages::Html(8 * 1024, Pages::ShortUrlElement, Pages::Place::Middle), "UTF-8");
    server.server().Get("/item", [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.server().Get("/index.php", [share](const httplib::Request&, httplib::Response& res) {
        res.set_content(share, "text/html; charset=utf-8");
    });
    server.Start();
}

struct Times
{
    double fromClick = 0;   // milliseconds from the click to the text
    double fromCleared = 0; // from the command clearing the area to the text
};

// Clicks 生成推广 with the page's link in the field and waits for the text.
Times ClickToText(MainWindow& form, const QString& site)
{
    auto* memo = OutputEdit(form);
    LinkEdit(form)->setText(site + "/item");
    memo->setPlainText(QStringLiteral("上次的结果"));
    QElapsedTimer clock;
    qint64 cleared = -1;
    QEventLoop loop;
    QObject::connect(memo, &QPlainTextEdit::textChanged, &loop, [&] {
        if (cleared < 0 && memo->toPlainText().isEmpty())
            cleared = clock.nsecsElapsed();
        // The third line is the short link's (the window takes none from another host than
        // the share site's, such as the sample page's t.cn).
        if (memo->toPlainText().count(QLatin1Char('\n')) == 3)
            loop.quit();
    });
    clock.start();
    QTest::mouseClick(GenerateButton(form), Qt::LeftButton);
    loop.exec();
    const qint64 done = clock.nsecsElapsed();
    // The command ends just after the text; let it, so the next click is not refused.
    while (QApplication::overrideCursor())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return {static_cast<double>(done) / 1e6, static_cast<double>(done - cleared) / 1e6};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    const GetLinks::NetworkLibrary network;
    QApplication application(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--once") {
        const QString site = QString::fromLocal8Bit(argv[2]);
        MainWindow form(site);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return 1;
        std::printf("%.3f\n", ClickToText(form, site).fromClick);
        return 0;
    }
    const int runs = argc == 2 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fprintf(stderr, "usage: %s RUNS | --once SITE\n", argv[0]);
        return 2;
    }

    LoopbackServer server;
    ServePages(server);
    const QString site = QString::fromStdString(server.Url(""));

    std::vector<double> first;
    for (int run = 0; run < runs; ++run) {
        QProcess fresh;
        fresh.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--once"), site});
        if (!fresh.waitForFinished(30000) || fresh.exitCode() != 0) {
            std::fprintf(stderr, "a fresh process gave no time\n");
            return 1;
        }
        first.push_back(fresh.readAllStandardOutput().trimmed().toDouble());
    }

    MainWindow form(site);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    ClickToText(form, site); // the first click pays for what every later one reuses
    std::vector<double> warm;
    std::vector<double> warmFromCleared;
    std::vector<double> bare;
    const std::string page = server.Url("/item");
    const std::string share = server.Url("/index.php?c=share&a=index&title=&url=x");
    for (int run = 0; run < runs * 4; ++run) {
        const Times times = ClickToText(form, site);
        warm.push_back(times.fromClick);
        warmFromCleared.push_back(times.fromCleared);
        QElapsedTimer clock;
        clock.start();
        BareTransfer::Fetch(page);
        BareTransfer::Fetch(share);
        bare.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%.3f %.3f %.3f %.3f\n", Median(first), Median(warm), Median(warmFromCleared),
                Median(bare));
    return 0;
}
