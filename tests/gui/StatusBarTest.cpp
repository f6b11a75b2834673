// Why a line of the promotion text is empty, said in the status bar's first panel, one row per
// cause, against servers on 127.0.0.1 that fail in each way.

#include "MainWindow.h"
#include "WindowDriver.h"
#include "support/LoopbackServer.h"
#include "support/NameServer.h"
#include "support/ProxySettings.h"
#include "support/QtPrinting.h"
#include "support/RawServer.h"
#include "support/RecordingProxy.h"
#include "support/TlsServer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString StatusText(const MainWindow& form)
{
    return StatusPanel(form, 0)->text();
}

QString Lines(const QString& title, const QString& shortLink)
{
    return title + "\n\n" + shortLink + "\n";
}

// A share service that answers, but with nothing usable.
class UselessShareService
{
public:
    UselessShareService()
    {
        server_.server().Get("/index.php", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<input name=\"shorturl\" value=\"javascript:alert(1)\"/>",
                            "text/html");
        });
        server_.Start();
    }
    QString Url() const { return QString::fromStdString(server_.Url("")); }

private:
    LoopbackServer server_;
};

QString ClosedAddress()
{
    const int port = RawServer([](RawSocket, const std::atomic<bool>&) {}).port();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace

TEST(StatusBar, SaysWhyALineIsEmpty)
{
    PageServers servers;
    TlsServer otherName("DNS:other.example");
    otherName.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>别人的证书</title>", "text/html; charset=utf-8");
    });
    otherName.Start();
    LoopbackServer missing;
    missing.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<title>页面不存在</title>", "text/html; charset=utf-8");
    });
    missing.Start();
    const UselessShareService useless;
    const QString closed = ClosedAddress();
    const QString share = servers.Url("");

    struct Case
    {
        const char* name;
        QString link;
        QString shareSite;
        QString lines;
        QString status;
    } cases[] = {
        {"not a web address", "ftp://127.0.0.1/item", share, Lines("", ShortLink),
         "标题为空：链接无效"},
        {"nothing listens", closed + "/item", share, Lines("", ShortLink),
         "标题为空：无法连接服务器"},
        {"certificate for another name", QString::fromStdString(otherName.Url("/")), share,
         Lines("", ShortLink), "标题为空：网站证书无效"},
        {"404", QString::fromStdString(missing.Url("/")), share, Lines("", ShortLink),
         "标题为空：网站返回错误 404"},
        {"no title element", servers.Url("/untitled"), share, Lines("", ShortLink),
         "标题为空：页面没有标题"},
        {"a title of whitespace", servers.Url("/blank-title"), share, Lines("", ShortLink),
         "标题为空：页面没有标题"},
        {"both empty: the title's reason", closed + "/item", closed, Lines("", ""),
         "标题为空：无法连接服务器"},
        {"share service not reached", servers.Url("/item"), closed, Lines("测试店铺", ""),
         "短链接为空：无法连接分享服务"},
        {"share page without a usable link", servers.Url("/item"), useless.Url(),
         Lines("测试店铺", ""), "短链接为空：分享服务没有给出短链接"},
        {"both lines there", servers.Url("/item"), share, Lines("测试店铺", ShortLink), ""},
    };
    for (const Case& c : cases) {
        MainWindow form(c.shareSite);
        form.show();
        CopyAll(form); // a message from before, which the generate command replaces
        Generate(form, c.link);
        EXPECT_EQ(OutputEdit(form)->toPlainText(), c.lines) << c.name;
        EXPECT_EQ(StatusText(form), c.status) << c.name;
        CopyAll(form);
        EXPECT_EQ(StatusText(form), QStringLiteral("推广信息复制成功...")) << c.name;
    }
}

// A link with a user name or password reaches nobody: not the host it names, not the host the
// user name pretends to be, not the share service.
TEST(StatusBar, ALinkWithCredentialsIsRefusedBeforeAnyRequest)
{
    PageServers servers;
    MainWindow form(servers.Url(""));
    form.show();
    for (const QString& link :
         {QStringLiteral("http://127.0.0.1@127.0.0.1:%1/item").arg(servers.Port()),
          QStringLiteral("http://seller:secret@127.0.0.1:%1/item").arg(servers.Port())}) {
        Generate(form, link);
        EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("", "")) << link.toStdString();
        EXPECT_EQ(StatusText(form), QStringLiteral("标题为空：链接无效")) << link.toStdString();
    }
    EXPECT_TRUE(servers.Requests().empty());
}

TEST(StatusBar, AStalledPageIsATimeOut)
{
    PageServers servers;
    SilentServer silent;
    MainWindow form(servers.Url(""));
    form.show();
    Generate(form, QString::fromStdString(silent.server.Url("/item")));
    EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("", ShortLink));
    EXPECT_EQ(StatusText(form), QStringLiteral("标题为空：连接超时"));
}

// Both lines are there, but the seller should know how they came.
TEST(StatusBar, SaysHowAWholeTextCame)
{
    PageServers servers;
    {
        // Proxy settings that cannot be read: a configuration script that never comes.
        SilentServer scripts;
        ProxySettingsForTest settings;
        settings.Set("http_proxy", "pac+" + scripts.server.Url("/proxy.pac"));
        MainWindow form(servers.Url(""));
        form.show();
        Generate(form, servers.Url("/item"));
        EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("测试店铺", ShortLink));
        EXPECT_EQ(StatusText(form), QStringLiteral("代理设置无法读取，已直接连接"));
    }
    {
        // A look-alike host in Cyrillic, reached through a proxy (which answers for any host).
        RecordingProxy proxy;
        ProxySettingsForTest settings;
        settings.Set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
        settings.Set("no_proxy", "127.0.0.1");
        MainWindow form(servers.Url(""));
        form.show();
        Generate(form, QStringLiteral("http://t\u0430obao.com/shop"));
        EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("经代理", ShortLink));
        EXPECT_EQ(StatusText(form), QStringLiteral("已访问 xn--tobao-4ve.com"));
    }
}

// Under tests/with-test-dns, whose name server answers "no such name".
TEST(NameLookups, AHostThatDoesNotExistIsNamedAsSuch)
{
    NoSuchNameServer names;
    ASSERT_TRUE(names.Bound()) << "run under tests/with-test-dns";
    PageServers servers;
    MainWindow form(servers.Url(""));
    form.show();
    Generate(form, QStringLiteral("http://no-such-shop.example/item"));
    EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("", ShortLink));
    EXPECT_EQ(StatusText(form), QStringLiteral("标题为空：找不到服务器"));

    MainWindow noShare(QStringLiteral("http://no-such-share.example"));
    noShare.show();
    Generate(noShare, servers.Url("/item"));
    EXPECT_EQ(OutputEdit(noShare)->toPlainText(), Lines("测试店铺", ""));
    EXPECT_EQ(StatusText(noShare), QStringLiteral("短链接为空：无法连接分享服务"));
}
