// Links pasted as sellers paste them, from a chat window or a shop page: with spaces around
// them, a second line, Chinese characters. Under tests/gui/with-xvfb the clipboard belongs to
// another program (xclip), as it does when a seller pastes; off screen it is Qt's own.

#include "MainWindow.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

void PutOnClipboard(const QString& text)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QApplication::clipboard()->setText(text);
        return;
    }
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
    QProcess xclip;
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    // xclip reads the text, then serves the clipboard from the background until replaced.
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(xclip.waitForStarted());
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    ASSERT_TRUE(xclip.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), text, 5000);
}

} // namespace

TEST(PastedLinks, FieldKeepsTheFirstLineAndThePageIsRequestedAsABrowserWould)
{
    PageServers servers;
    const QString item = servers.Url("/item");
    const QString shop = servers.Url("/shop/旗舰店?q=连衣裙 新款");
    struct Case
    {
        const char* name;
        QString pasted;
        QString field;               // what the link field keeps
        QString title;               // line 1 of the result
        std::string requestedTarget; // what the page server is asked for
    } cases[] = {
        {"spaces around the link and a second line", "  " + item + " \r\n第二行\r\n",
         "  " + item + " ", "测试店铺", "/item"},
        {"Chinese characters and a space in the path and query", shop, shop, "店:旗舰店",
         "/shop/%E6%97%97%E8%88%B0%E5%BA%97?q=%E8%BF%9E%E8%A1%A3%E8%A3%99%20%E6%96%B0%E6%AC%BE"},
    };
    for (const Case& c : cases) {
        MainWindow form(servers.Url(""));
        form.show();
        auto* url = LinkEdit(form);
        PutOnClipboard(c.pasted);
        url->setFocus();
        QTest::keyClick(url, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(url->text(), c.field) << c.name;

        const auto before = servers.Requests().size();
        QTest::mouseClick(GenerateButton(form), Qt::LeftButton);
        WaitForText();
        EXPECT_EQ(OutputEdit(form)->toPlainText(), c.title + "\n\n" + ShortLink + "\n") << c.name;
        const auto requests = servers.Requests();
        ASSERT_EQ(requests.size(), before + 2) << c.name;
        EXPECT_EQ(requests[before], c.requestedTarget) << c.name;
        EXPECT_EQ(QString::fromStdString(servers.SharedLinks().back()), c.field)
            << c.name << ": the share request must carry the field's text as it stands";
    }
    EXPECT_EQ(servers.ShareRequests().front(),
              "/index.php?c=share&a=index&title=&url=++http%3A%2F%2F127.0.0.1%3A" +
                  std::to_string(servers.Port()) + "%2Fitem+")
        << "spaces reach the share request as +";
}

TEST(PastedLinks, PastingInsideTheLinkKeepsWhatFollowsTheCursor)
{
    MainWindow form;
    form.show();
    auto* url = LinkEdit(form);
    url->setText(QStringLiteral("http://shop.example/item?id=1"));
    url->setCursorPosition(static_cast<int>(QStringLiteral("http://shop.example/").size()));
    PutOnClipboard(QStringLiteral("promo/\n下一行"));
    QTest::keyClick(url, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(url->text(), QStringLiteral("http://shop.example/promo/item?id=1"));
    EXPECT_EQ(url->cursorPosition(), QStringLiteral("http://shop.example/promo/").size());
}
