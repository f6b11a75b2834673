// One built window pointed at other services by a settings file: what is usable in it replaces
// the built-in address, the rest is passed over.

#include "Addresses.h"
#include "BuiltInAddresses.h"
#include "MainWindow.h"
#include "OpenedUrls.h"
#include "WindowDriver.h"
#include "support/QtPrinting.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

TEST(AddressesFile, UsableAddressesReplaceTheBuiltInOnes)
{
    PageServers servers;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] {
        if (savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig);
    });
    ASSERT_TRUE(QDir(home.path()).mkpath("Vantrel"));
    ASSERT_EQ(AddressesFile(), home.filePath("Vantrel/vantrel.ini"));
    QFile file(AddressesFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Addresses]\n"
               "ShareSite=" +
               servers.Url("/").toUtf8() +
               "\n"
               "UpdateSite=https://updates.example.org\n"
               "PictureSite=ftp://pic.example.org\n"
               "GroupLink=http://qun.example.org/sellers\n");
    file.close();

    OpenedUrls catcher({"http", "https", "ftp"});

    MainWindow form;
    form.show();
    // The share site from the file, with the trailing slash that would double in the request.
    Generate(form, servers.Url("/item"));
    EXPECT_EQ(OutputEdit(form)->toPlainText(), "测试店铺\n\n" + ShortLink + "\n");
    EXPECT_EQ(servers.ShareRequests().size(), 1u);
    EXPECT_TRUE(servers.ShareRequests().front().starts_with("/index.php?c=share"));

    for (QWidget* control : std::initializer_list<QWidget*>{UpdateButton(form), PicturesLink(form),
                                                            SellersGroupButton(form)})
        QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_EQ(catcher.opened,
              (QList<QUrl>{QUrl("https://updates.example.org/?qq=VANTRL" VANTREL_VERSION),
                           QUrl(QString::fromUtf8(BuiltInAddresses::PictureSite) +
                                "/?qq=VANTRL" VANTREL_VERSION),
                           QUrl(QString::fromUtf8(BuiltInAddresses::GroupLink))}));
    EXPECT_TRUE(AboutLabel(form)->text().contains("updates.example.org"));
}

TEST(AddressesFile, TakesOnlyWebAddressesAndPlainHttpOnlyOnThisMachine)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://s.example.com", true},
        {"https://s.example.com:8443/base", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:8080", true},
        {"http://[::1]:8080", true},
        {"http://s.example.com", false},
        {"http://127.0.0.1.evil.example", false},
        {"ftp://s.example.com", false},
        {"javascript:alert(1)", false},
        {"https://user:pw@s.example.com", false},
        {"s.example.com", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [address, usable] : cases)
        EXPECT_EQ(IsUsableAddress(QString::fromLatin1(address)), usable) << address;
}

// ShortLinkHost= names the host a share service writes its links on when that is not its own: its
// links are taken then, and only a host name alone is taken for it.
TEST(AddressesFile, ShortLinkHostTakesItsHost)
{
    LoopbackServer share;
    share.server().Get("/index.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<input name=\"shorturl\" value=\"https://s.taobao.com/A6xYz9Q\"/>",
                        "text/html");
    });
    share.Start();
    PageServers servers;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] {
        if (savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig);
    });
    ASSERT_TRUE(QDir(home.path()).mkpath("Vantrel"));
    const std::pair<const char*, QString> cases[] = {
        {"S.Taobao.COM", "https://s.taobao.com/A6xYz9Q"},
        {"https://s.taobao.com", ""},
        {"s.taobao.com/x", ""},
        {"evil.example", ""},
    };
    for (const auto& [host, line] : cases) {
        QFile file(AddressesFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Addresses]\nShareSite=" + QByteArray::fromStdString(share.Url("")) +
                   "\nShortLinkHost=" + host + "\n");
        file.close();
        MainWindow form;
        form.show();
        Generate(form, servers.Url("/item"));
        EXPECT_EQ(OutputEdit(form)->toPlainText(), "测试店铺\n\n" + line + "\n") << host;
    }
}

TEST(AddressesFile, TakesOnlyAHostNameAsTheShortLinkHost)
{
    const std::pair<const char*, bool> cases[] = {
        {"s.example.com", true},
        {"S.Example.COM", true},
        {"localhost", true},
        {"127.0.0.1", true},
        {"https://s.example.com", false},
        {"s.example.com:443", false},
        {"s.example.com/x", false},
        {"user@s.example.com", false},
        {"s.t\xD0\xB0obao.com", false},
        {"", false},
    };
    for (const auto& [host, usable] : cases)
        EXPECT_EQ(IsUsableHost(QString::fromUtf8(host)), usable) << host;
}
