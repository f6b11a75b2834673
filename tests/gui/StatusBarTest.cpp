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

#include <sys/mount.h>

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <atomic>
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

// A share service that answers every share request with `answer`.
class ShareStandIn
{
public:
    explicit ShareStandIn(std::function<void(httplib::Response&)> answer)
    {
        server_.server().Get("/index.php",
                             [this, answer](const httplib::Request&, httplib::Response& res) {
                                 ++requests;
                                 answer(res);
                             });
        server_.Start();
    }
    QString Url() const { return QString::fromStdString(server_.Url("")); }
    int Port() const { return server_.port(); }
    std::atomic<int> requests = 0;

private:
    LoopbackServer server_;
};

std::function<void(httplib::Response&)> Busy(const char* retryAfter)
{
    return [retryAfter](httplib::Response& res) {
        res.status = 429;
        res.set_header("Retry-After", retryAfter);
    };
}

std::function<void(httplib::Response&)> ShareElement(const std::string& link)
{
    return [link](httplib::Response& res) {
        res.set_content("<input name=\"shorturl\" value=\"" + link + "\"/>", "text/html");
    };
}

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
    const ShareStandIn busy(Busy("1"));
    const ShareStandIn busyForLong(Busy("30"));
    const ShareStandIn unavailable([](httplib::Response& res) { res.status = 503; });
    const ShareStandIn otherHost(ShareElement("https://evil.example/x"));
    const ShareStandIn lookAlike(ShareElement("https://s.t\xD0\xB0obao.com/x"));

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
        {"a link typed without its scheme", "item.taobao.com/item.htm?id=520144", share,
         Lines("", ShortLink), "标题为空：链接需以 http:// 或 https:// 开头"},
        {"a host alone, without its scheme", " shop123.taobao.com ", share, Lines("", ShortLink),
         "标题为空：链接需以 http:// 或 https:// 开头"},
        {"share service busy twice", servers.Url("/item"), busy.Url(), Lines("测试店铺", ""),
         "短链接为空：分享服务繁忙，请稍后再试"},
        {"share service busy for 30 s", servers.Url("/item"), busyForLong.Url(),
         Lines("测试店铺", ""), "短链接为空：分享服务繁忙，请稍后再试"},
        {"share service unavailable", servers.Url("/item"), unavailable.Url(),
         Lines("测试店铺", ""), "短链接为空：分享服务暂时不可用"},
        {"another host's link", servers.Url("/item"), otherHost.Url(), Lines("测试店铺", ""),
         "短链接为空：分享服务没有给出短链接"},
        {"a look-alike host's link", servers.Url("/item"), lookAlike.Url(), Lines("测试店铺", ""),
         "短链接为空：分享服务没有给出短链接"},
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

// The share service answers 429 with Retry-After: 1 once, then the short link: the window waits
// it out and the text is whole.
TEST(StatusBar, ABusyShareServiceIsWaitedOutOnce)
{
    PageServers servers;
    std::atomic<int> answers = 0;
    const ShareStandIn share([&answers](httplib::Response& res) {
        if (answers++ == 0)
            return Busy("1")(res);
        ShareElement(ShortLink.toStdString())(res);
    });
    MainWindow form(share.Url());
    form.show();
    Generate(form, servers.Url("/item"));
    EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("测试店铺", ShortLink));
    EXPECT_EQ(StatusText(form), QString());
    EXPECT_EQ(answers, 2);
}

namespace {

// The marketplace's login and slider pages, on their real names through the test's name server,
// and an ordinary product page on one of those names.
class LoginWallPages
{
public:
    LoginWallPages()
    {
        auto page = [](const char* title) {
            return [title](const httplib::Request&, httplib::Response& res) {
                res.set_content(std::string("<title>") + title + "</title>",
                                "text/html; charset=utf-8");
            };
        };
        walls_.server().Get("/member/login.jhtml", page("淘宝网 - 淘！我喜欢"));
        walls_.server().Get("/login.htm", page("手机淘宝网 - 登录"));
        walls_.server().Get("/_____tmd_____/punish", page("验证码拦截"));
        walls_.server().Get("/item.htm", page("真的商品"));
        walls_.Start();
        const auto redirect = [this](const std::string& to) {
            return [this, to](const httplib::Request&, httplib::Response& res) {
                res.set_redirect(Redirected(to), 302);
            };
        };
        pages_.server().Get("/to-login", redirect("login.taobao.com/member/login.jhtml"));
        pages_.server().Get("/to-m-login", redirect("login.m.taobao.com/login.htm"));
        pages_.server().Get("/to-tmall-login", redirect("login.tmall.com/member/login.jhtml"));
        pages_.server().Get("/to-slider",
                            redirect("item.taobao.com/_____tmd_____/punish?x5secdata=1"));
        pages_.server().Get("/to-item", redirect("item.taobao.com/item.htm?id=1"));
        pages_.Start();
    }

    static std::vector<std::string> Names()
    {
        return {"login.taobao.com", "login.m.taobao.com", "login.tmall.com", "item.taobao.com"};
    }
    QString Url(const std::string& path) const { return QString::fromStdString(pages_.Url(path)); }

private:
    std::string Redirected(const std::string& hostAndPath) const
    {
        const std::size_t slash = hostAndPath.find('/');
        return "http://" + hostAndPath.substr(0, slash) + ":" + std::to_string(walls_.port()) +
               hostAndPath.substr(slash);
    }

    LoopbackServer walls_;
    LoopbackServer pages_;
};

} // namespace

// Under tests/with-test-dns, whose name server gives the marketplace's login hosts this machine.
TEST(NameLookups, ALoginOrVerificationPageIsNotTheProductsTitle)
{
    NoSuchNameServer names(LoginWallPages::Names());
    ASSERT_TRUE(names.Bound()) << "run under tests/with-test-dns";
    PageServers servers;
    const LoginWallPages pages;
    const QString wall = QStringLiteral("标题为空：淘宝要求登录或验证");
    const std::pair<const char*, QString> walls[] = {
        {"/to-login", wall},
        {"/to-m-login", wall},
        {"/to-tmall-login", wall},
        {"/to-slider", wall},
    };
    for (const auto& [path, status] : walls) {
        MainWindow form(servers.Url(""));
        form.show();
        Generate(form, pages.Url(path));
        EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("", ShortLink)) << path;
        EXPECT_EQ(StatusText(form), status) << path;

        // Pasted in a share text, its title stands in.
        QApplication::clipboard()->setText("【淘宝】" + pages.Url(path) + " 「小满家 春季连衣裙」");
        LinkEdit(form)->clear();
        LinkEdit(form)->paste();
        QTest::mouseClick(GenerateButton(form), Qt::LeftButton);
        WaitForText();
        EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("小满家 春季连衣裙", ShortLink)) << path;
        EXPECT_EQ(StatusText(form), QStringLiteral("标题取自分享文字")) << path;
    }
    MainWindow form(servers.Url(""));
    form.show();
    Generate(form, pages.Url("/to-item"));
    EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("真的商品", ShortLink))
        << "an ordinary page on the marketplace's host";
    EXPECT_EQ(StatusText(form), QString());
}

// A share site on a name that is not this machine's, over plain http, answering links on its
// own host: anyone on the way could have written them, so none is taken.
TEST(NameLookups, APlainHttpShortLinkFromAnotherMachineIsRefused)
{
    NoSuchNameServer names({"share.example"});
    ASSERT_TRUE(names.Bound()) << "run under tests/with-test-dns";
    PageServers servers;
    const ShareStandIn plain(
        ShareElement("http://share.example:" + std::to_string(servers.Port()) + "/abc1234"));
    MainWindow form(QStringLiteral("http://share.example:%1").arg(plain.Port()));
    form.show();
    Generate(form, servers.Url("/item"));
    EXPECT_EQ(plain.requests, 1);
    EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("测试店铺", ""));
    EXPECT_EQ(StatusText(form), QStringLiteral("短链接为空：分享服务没有给出短链接"));
}

// Under tests/with-test-dns, whose mount namespace lets the test's certificate stand in for the
// system's store: an https share site's plain http link, or its share request redirected down to
// plain http or to another host, gives no third line; its https link does.
TEST(NameLookups, AnHttpsShareSiteGivesOnlyItsHttpsLinksAndIsNotRedirectedDown)
{
    NoSuchNameServer names({"share.example"});
    ASSERT_TRUE(names.Bound()) << "run under tests/with-test-dns";
    TlsServer share("DNS:share.example");
    LoopbackServer plain;
    std::atomic<int> answer = 0;
    const auto element = [](const std::string& link) {
        return "<input name=\"shorturl\" value=\"" + link + "\"/>";
    };
    plain.server().Get("/index.php", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            element("https://share.example:" + std::to_string(share.port()) + "/abc1234"),
            "text/html");
    });
    plain.Start();
    share.server().Get("/index.php", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string tls = "share.example:" + std::to_string(share.port());
        switch (answer.load()) {
        case 0:
            return res.set_content(element("https://" + tls + "/abc1234"), "text/html");
        case 1:
            return res.set_content(element("http://" + tls + "/abc1234"), "text/html");
        case 2:
            return res.set_redirect(
                "http://share.example:" + std::to_string(plain.port()) + req.target, 302);
        default:
            return res.set_redirect(
                "https://127.0.0.1:" + std::to_string(share.port()) + req.target, 302);
        }
    });
    share.Start();
    ASSERT_EQ(mount(share.CertificateFile().c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr,
                    MS_BIND, nullptr),
              0)
        << "the test's certificate could not stand in for the store";

    PageServers servers;
    const QString site = QStringLiteral("https://share.example:%1").arg(share.port());
    const QString tlsLink = site + "/abc1234";
    const std::pair<const char*, QString> cases[] = {
        {"its own https link", tlsLink},
        {"a plain http link from the https site", ""},
        {"redirected down to plain http", ""},
        {"redirected to another host", ""},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        answer = i;
        MainWindow form(site);
        form.show();
        Generate(form, servers.Url("/item"));
        EXPECT_EQ(OutputEdit(form)->toPlainText(), Lines("测试店铺", cases[i].second))
            << cases[i].first;
    }
    // Redirects a plain fetch would follow: the rule is the share request's own.
    answer = 2;
    const std::u16string request =
        (site + "/index.php?c=share&a=index&title=&url=x").toStdU16String();
    EXPECT_EQ(QString::fromStdU16String(GetLinks::GetShortUrl(request)), tlsLink);
    umount("/etc/ssl/certs/ca-certificates.crt");
}
