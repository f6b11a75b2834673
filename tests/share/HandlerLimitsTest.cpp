// The limits the handler applies, on a real store: a code the service does not know costs its
// asker from a budget of misses, and one known missing costs the store nothing, while codes that
// lead somewhere are never held back; new links stop at the service's ceiling whoever asks.

#include "PrometheusText.h"
#include "ServiceInProcess.h"
#include "ShareClient.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

constexpr const char* Base = "https://s.vantrel.example";

PrometheusText Scrape(ServiceInProcess& service)
{
    return PrometheusText(BodyOf(service.Get("/metrics")));
}

TEST(ShareMissPath, UnknownCodesCostTheirAskerAndNobodyElse)
{
    TestStore store(StoreKind::Sqlite);
    InProcessSettings settings;
    settings.missBudget = true;
    ServiceInProcess service(store.address(), settings);
    const std::string code = CodeOf(
        ShortUrlOf(BodyOf(service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1")))),
        Base);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(StatusOf(service.Get("/" + code)), 302); // now kept in memory

    // A client's burst of misses is 30; each code asked once, so none is known missing yet.
    const std::string abuser = "198.51.100.7";
    for (int i = 0; i < 30; ++i) {
        char unknown[8];
        std::snprintf(unknown, sizeof unknown, "zz%05d", i % 100000);
        EXPECT_EQ(StatusOf(service.Get("/" + std::string(unknown), abuser)), 404) << i;
    }
    const std::string refused = service.Get("/zzzzzzz", abuser);
    EXPECT_EQ(StatusOf(refused), 429);
    EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos);
    // Known codes still lead where they do for it; the others' misses are their own.
    EXPECT_EQ(StatusOf(service.Get("/" + code, abuser)), 302);
    EXPECT_EQ(StatusOf(service.Get("/zzzzzzz", "203.0.113.9")), 404);
    // Asked again, the same unknown code is known missing: 404 without the store, still paid.
    EXPECT_EQ(StatusOf(service.Get("/zzzzzzz", "203.0.113.9")), 404);

    const PrometheusText metrics = Scrape(service);
    EXPECT_EQ(metrics.Value("vantrel_share_misses_total"), 32);
    EXPECT_EQ(metrics.Value("vantrel_share_misses_refused_total"), 1);
    EXPECT_EQ(
        metrics.Value("vantrel_share_requests_total", {{"kind", "redirect"}, {"status", "429"}}),
        1);
}

// The /64s of one /48 each have a budget of their own, and the /48 one four times as large.
TEST(ShareMissPath, ANetworkShareOneBudgetAtItsSlash48)
{
    TestStore store(StoreKind::Sqlite);
    InProcessSettings settings;
    settings.missBudget = true;
    ServiceInProcess service(store.address(), settings);
    int missed = 0;
    int refused = 0;
    for (int n = 0; n < 200; ++n) {
        // Each /64 in a /56 of its own.
        char from[64];
        std::snprintf(from, sizeof from, "2001:db8:7:%x00::1", n);
        char unknown[8];
        std::snprintf(unknown, sizeof unknown, "yy%05d", n);
        const int status = StatusOf(service.Get("/" + std::string(unknown), from));
        missed += status == 404;
        refused += status == 429;
    }
    EXPECT_GE(missed, 120); // the /48's burst, and a token or two refilled meanwhile
    EXPECT_LE(missed, 125);
    EXPECT_EQ(missed + refused, 200);
}

TEST(ShareCreationCeiling, NewLinksStopAtTheCeilingWhoeverAsks)
{
    TestStore store(StoreKind::Sqlite);
    InProcessSettings settings;
    settings.createCeiling = 5; // and no limit per client
    ServiceInProcess service(store.address(), settings);
    for (int i = 0; i < 5; ++i) {
        const std::string from = "198.51.100." + std::to_string(i + 1);
        EXPECT_EQ(
            StatusOf(service.Get(
                ShortenPath("https://item.taobao.com/item.htm?id=" + std::to_string(i)), from)),
            200)
            << i;
    }
    const std::string refused =
        service.Get(ShortenPath("https://item.taobao.com/item.htm?id=99"), "203.0.113.50");
    EXPECT_EQ(StatusOf(refused), 429);
    // Within the minute the first of them was made in.
    const std::regex RetryAfter("\r\nRetry-After: ([0-9]+)\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(refused, match, RetryAfter)) << refused;
    EXPECT_GE(std::stoi(match[1]), 1);
    EXPECT_LE(std::stoi(match[1]), 60);
    // A refused link is no new link: it costs nothing.
    EXPECT_EQ(StatusOf(service.Get(ShortenPath("ftp://item.taobao.com/"), "203.0.113.51")), 400);

    const PrometheusText metrics = Scrape(service);
    EXPECT_EQ(metrics.Value("vantrel_share_rate_limited_by_total", {{"limit", "service"}}), 1);
    EXPECT_EQ(metrics.Value("vantrel_share_rate_limited_by_total", {{"limit", "address"}}), 0);
    EXPECT_EQ(store.Links(), 5);
}

} // namespace
