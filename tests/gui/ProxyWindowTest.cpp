// The window with a configuration script that never returns: the click still gives its text
// within the lookup's time limit (and the share request, asked after the failure, does not wait
// again), and the window then closes as usual. Under tests/gui/with-xvfb in a real X server.

#include "FindProxies.h"
#include "MainWindow.h"
#include "WindowDriver.h"
#include "support/LoopbackServer.h"
#include "support/ProxySettings.h"
#include "support/QtPrinting.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(LoopingProxyScript, ClickGivesTheTextInTimeAndTheWindowCloses)
{
    PageServers servers;
    LoopbackServer scripts;
    scripts.server().Get("/proxy.pac", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("function FindProxyForURL(u, h) { while (true) {} }",
                        "application/x-ns-proxy-autoconfig");
    });
    scripts.Start();
    ProxySettingsForTest settings;
    settings.Set("http_proxy", "pac+" + scripts.Url("/proxy.pac"));

    MainWindow form(servers.Url(""));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const auto start = std::chrono::steady_clock::now();
    Generate(form, servers.Url("/item"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, GetLinks::ProxyLookupTimeout + 2s);
    EXPECT_EQ(OutputEdit(form)->toPlainText(), QStringLiteral("测试店铺\n\n") + ShortLink + "\n");
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}
