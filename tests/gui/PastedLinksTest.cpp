// Links pasted as sellers paste them, from a chat window or a shop page: with spaces around
// them, a second line, Chinese characters. Under tests/gui/with-xvfb the clipboard belongs to
// another program (xclip), as it does when a seller pastes; off screen it is Qt's own.

#include "MainWindow.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"

#include <QGuiApplication>
#include <QLabel>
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

// Share texts as the marketplace's apps copy them, with this machine standing in for m.tb.cn:
// the field takes the link alone and shows it from its start, the page and the share service
// see only that link, and the share text's title stands in for a page without one.
TEST(PastedLinks, AShareTextGivesItsLinkAndItsTitle)
{
    PageServers servers;
    const QString base = servers.Url("");
    struct Case
    {
        const char* name;
        QString pasted;
        QString field;
        QString title;
        QString status;
        bool asked = true; // the page and the share service
    } cases[] = {
        {"Taobao's share text and its second line",
         "【淘宝】" + base +
             "/shop/h.UvpmkC1?tk=sGbodnsOSIy CZ3457 「免插卡 随身wifi 便携式」\n"
             "点击链接直接打开 或者 淘宝搜索直接打开",
         base + "/shop/h.UvpmkC1?tk=sGbodnsOSIy", "店:h.UvpmkC1", ""},
        {"words before the link, a page without a title",
         "【淘宝】7天无理由退货 " + base + "/untitled?tk=xxx CZ007 「小满家 春季新款棉麻连衣裙」",
         base + "/untitled?tk=xxx", "小满家 春季新款棉麻连衣裙", "标题取自分享文字"},
        {"the older form, with emoji",
         "【2018夏季新款女装薄款白色打底背心】" + base +
             "/untitled 点击链接，再选择浏览器咑閞；或復·制这段描述€g1IVbaMXxxK€后到👉淘♂寳♀👈",
         base + "/untitled", "2018夏季新款女装薄款白色打底背心", "标题取自分享文字"},
        {"Xianyu", "【闲鱼】" + base + "/shop/h.abc123?tk=xyz HU006 「九成新 单反相机」",
         base + "/shop/h.abc123?tk=xyz", "店:h.abc123", ""},
        {"the title on one line, the link on the next",
         "【小满家 春季新款连衣裙】\r\n" + base + "/untitled\r\n", base + "/untitled",
         "小满家 春季新款连衣裙", "标题取自分享文字"},
        {"a shop's share", "89¥ CZ028 Z9YdVgTDJ2C¥ " + base + "/shop/h.6o7DjAm AM女装基地",
         base + "/shop/h.6o7DjAm", "店:h.6o7DjAm", ""},
        {"two links", "看看 " + base + "/shop/first 还有 " + base + "/shop/second",
         base + "/shop/first", "店:first", ""},
        {"a link inside 【】", "【" + base + "/shop/inside】", base + "/shop/inside", "店:inside",
         ""},
        {"full-width spaces", "【淘宝】　" + base + "/shop/wide　「全角 空格」",
         base + "/shop/wide", "店:wide", ""},
        {"an address ending at 」", "打开「" + base + "/untitled」查看 【小满家连衣裙】",
         base + "/untitled", "小满家连衣裙", "标题取自分享文字"},
        {"a link with a user name: refused whole, the share text's title too",
         "【淘宝】http://taobao.com@127.0.0.1:" + QString::number(servers.Port()) +
             "/untitled 「小满家 连衣裙」",
         "http://taobao.com@127.0.0.1:" + QString::number(servers.Port()) + "/untitled", "",
         "标题为空：链接无效", false},
        {"no link: the first line, as before", "「九成新 单反相机」 店里见\n第二行",
         "「九成新 单反相机」 店里见", "", "标题为空：链接无效"},
    };
    for (const Case& c : cases) {
        MainWindow form(servers.Url(""));
        form.show();
        auto* url = LinkEdit(form);
        PutOnClipboard(c.pasted);
        url->setFocus();
        QTest::keyClick(url, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(url->text(), c.field) << c.name;
        if (c.field.startsWith(QLatin1String("http"))) {
            EXPECT_EQ(url->cursorPosition(), 0) << c.name << ": shown from its start";
        }

        const auto before = servers.Requests().size();
        QTest::mouseClick(GenerateButton(form), Qt::LeftButton);
        WaitForText();
        EXPECT_EQ(OutputEdit(form)->toPlainText(),
                  c.title + "\n\n" + (c.asked ? ShortLink : QString()) + "\n")
            << c.name;
        EXPECT_EQ(StatusPanel(form, 0)->text(), c.status) << c.name;
        if (!c.asked) {
            EXPECT_EQ(servers.Requests().size(), before) << c.name;
            continue;
        }
        EXPECT_EQ(QString::fromStdString(servers.SharedLinks().back()), c.field) << c.name;
        if (c.field.startsWith(QLatin1String("http"))) {
            EXPECT_EQ(servers.Requests().size(), before + 2) << c.name;
        }
    }
}

// The share text counts for the link it gave only until the field changes.
TEST(PastedLinks, AShareTextsTitleGoesWhenTheFieldChanges)
{
    PageServers servers;
    MainWindow form(servers.Url(""));
    form.show();
    auto* url = LinkEdit(form);
    PutOnClipboard("【淘宝】" + servers.Url("/untitled") + " 「小满家 连衣裙」");
    url->setFocus();
    QTest::keyClick(url, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(url, Qt::Key_End);
    QTest::keyClicks(url, QStringLiteral("x"));
    QTest::keyClick(url, Qt::Key_Backspace);
    EXPECT_EQ(url->text(), servers.Url("/untitled"));
    QTest::mouseClick(GenerateButton(form), Qt::LeftButton);
    WaitForText();
    EXPECT_EQ(OutputEdit(form)->toPlainText(), "\n\n" + ShortLink + "\n");
    EXPECT_EQ(StatusPanel(form, 0)->text(), QStringLiteral("标题为空：页面没有标题"));
}
