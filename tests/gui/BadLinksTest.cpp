// Whatever a seller pastes, the generate command ends within its bound, the area holds the
// three lines, and nothing happens beyond the two requests.

#include "MainWindow.h"
#include "OpenedUrls.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

TEST(BadLinks, EachEndsInTimeWithThreeLinesAndNothingElse)
{
    PageServers servers;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile localPage(folder.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(localPage.open(QIODevice::WriteOnly));
    localPage.write("<title>本地文件</title>");
    localPage.close();

    OpenedUrls catcher({"http", "https", "file", "data", "javascript", "ftp"});

    const QString shop = servers.Url("/shop/");
    const QString hostAndPort = QStringLiteral("127.0.0.1:%1").arg(servers.Port());
    struct Case
    {
        const char* name;
        QString link;
        QString title;     // line 1 of the area
        QString shortLink; // line 3
    } cases[] = {
        {"only spaces", "   ", "", ShortLink},
        {"Chinese characters", shop + "旗舰店", "店:旗舰店", ShortLink},
        {"control characters and NUL around the link",
         QString::fromUtf16(u"\u0001", 1) + servers.Url("/item") +
             QString::fromUtf16(u"\u0000\u001F", 2),
         "测试店铺", ShortLink},
        {"javascript", "javascript:alert(document.cookie)", "", ShortLink},
        {"local file", QUrl::fromLocalFile(localPage.fileName()).toString(), "", ShortLink},
        {"data", "data:text/html,<title>数据</title>", "", ShortLink},
        {"bare host and port", hostAndPort + "/shop/bare", "", ShortLink},
        {"bare host name", "item.taobao.example", "", ShortLink},
        {"ftp", "ftp://" + hostAndPort + "/shop/ftp", "", ShortLink},
    };
    for (const Case& c : cases) {
        MainWindow form(servers.Url(""));
        form.show();
        QElapsedTimer clock;
        clock.start();
        Generate(form, c.link);
        EXPECT_LT(clock.elapsed(), 10000) << c.name;
        const QString held = LinkEdit(form)->text();
        EXPECT_TRUE(held == c.link.left(8192))
            << c.name
            << ": the field must hold the link as typed, up to 8,192 characters; it holds "
            << held.size() << " characters";

        const QString lines = c.title + "\n\n" + c.shortLink + "\n";
        EXPECT_TRUE(OutputEdit(form)->toPlainText() == lines) << c.name;
        QString crlf = lines;
        EXPECT_TRUE(CopyAll(form) == crlf.replace('\n', "\r\n"))
            << c.name << ": window no longer answers";

        EXPECT_TRUE(catcher.opened.isEmpty()) << c.name << " opened " << catcher.opened.size();
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_TRUE(window == &form || !window->isVisible()) << c.name << " showed a window";
    }

    // The links without http or https never reached the page server; only their share requests did.
    for (const std::string& target : servers.Requests()) {
        if (target.starts_with("/index.php"))
            continue;
        EXPECT_EQ(target.find("bare"), std::string::npos) << target;
        EXPECT_EQ(target.find("/shop/ftp"), std::string::npos) << target;
    }
}

// A paste far longer than any link is cut to what the field takes, and the command still ends
// with its three lines, whatever the servers make of so long a request.
TEST(BadLinks, A64KiBPasteIsCutTo8192Characters)
{
    PageServers servers;
    MainWindow form(servers.Url(""));
    form.show();
    const QString pasted = servers.Url("/shop/") + QString(64 * 1024, 'a');
    Generate(form, pasted);
    const QString held = LinkEdit(form)->text();
    EXPECT_EQ(held.size(), 8192);
    EXPECT_TRUE(held == pasted.left(8192));
    EXPECT_EQ(OutputEdit(form)->toPlainText().count('\n'), 3);
}
