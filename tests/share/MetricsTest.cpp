// /metrics: the Prometheus text format, read strictly, with counters that match the requests
// made.

#include "PrometheusText.h"
#include "RunningService.h"
#include "ShareClient.h"

#include <gtest/gtest.h>

namespace {

using Labels = PrometheusText::Labels;

// Throws instead of asserting, because GoogleTest's fatal assertions work only in functions
// returning void; the exception fails the calling test. The content type is compared whole,
// version and charset included.
std::string Scrape(httplib::Client& client)
{
    const auto answer = client.Get("/metrics");
    if (!answer || answer->status != 200)
        throw std::runtime_error("no metrics");
    if (answer->get_header_value("Content-Type") != "text/plain; version=0.0.4; charset=utf-8")
        throw std::runtime_error("metrics as " + answer->get_header_value("Content-Type"));
    return answer->body;
}

// One row of requests: `path` is asked `times` times in a row, and each answer must have `status`.
struct Asked
{
    const char* what;
    std::string path;
    int status;
    int times;
};

// Makes a known set of requests over one connection, then compares the counters with totals worked
// out from that set.
TEST(ShareMetrics, CountWhatWasAskedAndAnswered)
{
    // One token a minute: none comes back while the test runs.
    RunningService service({"--create-burst", "3", "--create-rate", "1"});
    auto client = service.Client();
    client.set_keep_alive(true); // one connection, for the gauge
    const PrometheusText before(Scrape(client));
    EXPECT_EQ(before.Value("vantrel_share_links_created_total"), 0);
    // A scrape is counted after its text is made, so the first one cannot see itself.
    EXPECT_FALSE(
        before.Has("vantrel_share_requests_total", {{"kind", "metrics"}, {"status", "200"}}));

    // Takes the first of the three tokens; the two creations that open the table take the others.
    const auto created = client.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"));
    ASSERT_TRUE(created);
    const auto shortUrl = ShortUrlOf(created->body);
    ASSERT_TRUE(shortUrl);
    const std::string code = "/" + shortUrl->substr(shortUrl->rfind('/') + 1);

    // The order matters. The first two rows empty the bucket and then go past it. The bad links
    // come after that and still get 400, not 429, so a link is judged before the rate is.
    const std::vector<Asked> asked = {
        {"more creations, up to the burst", ShortenPath("https://shop.tmall.com/"), 200, 2},
        {"creations beyond the burst", ShortenPath("https://tb.cn/x"), 429, 3},
        {"redirects", code, 302, 4},
        {"an unknown code", "/zzzzzzz", 404, 1},
        {"a link not http", ShortenPath("javascript:alert(1)"), 400, 2},
        {"a host not allowed", ShortenPath("https://example.com/"), 400, 1},
        {"no link", "/index.php?c=share", 400, 1},
        {"health", "/healthz", 200, 2},
        {"another path", "/favicon.ico", 404, 1},
    };
    for (const Asked& ask : asked) {
        for (int i = 0; i < ask.times; ++i) {
            const auto answer = client.Get(ask.path);
            ASSERT_TRUE(answer) << ask.what;
            EXPECT_EQ(answer->status, ask.status) << ask.what;
        }
    }

    const PrometheusText metrics(Scrape(client));
    // A pair of labels that never occurred has no series, so it reads as 0 here and the comparison
    // reports it.
    const auto requests = [&](const char* kind, const char* status) {
        const Labels labels{{"kind", kind}, {"status", status}};
        return metrics.Has("vantrel_share_requests_total", labels)
                   ? metrics.Value("vantrel_share_requests_total", labels)
                   : 0.0;
    };
    EXPECT_EQ(metrics.TypeOf("vantrel_share_requests_total"), "counter");
    EXPECT_EQ(requests("create", "200"), 3);
    EXPECT_EQ(requests("create", "429"), 3);
    // Two links not http, one host not allowed and one request with no link.
    EXPECT_EQ(requests("create", "400"), 4);
    EXPECT_EQ(requests("redirect", "302"), 4);
    EXPECT_EQ(requests("redirect", "404"), 1);
    EXPECT_EQ(requests("health", "200"), 2);
    EXPECT_EQ(requests("other", "404"), 1);
    EXPECT_EQ(requests("metrics", "200"), 1); // the first scrape; this one is counted once sent
    // Three statuses for create, two for redirect and one each for health, other and metrics: 3 +
    // 2 + 3 = 8. A stray kind or status would add a series.
    EXPECT_EQ(metrics.Series("vantrel_share_requests_total").size(), 8U);

    // Counts creations answered with 200, not distinct links: the shop link was asked for twice
    // and counts twice.
    EXPECT_EQ(metrics.Value("vantrel_share_links_created_total"), 3);
    // Only the 302 answers; the unknown code is not among them.
    EXPECT_EQ(metrics.Value("vantrel_share_redirects_total"), 4);
    EXPECT_EQ(metrics.Value("vantrel_share_rate_limited_total"), 3);
    EXPECT_EQ(metrics.Value("vantrel_share_store_errors_total"), 0);
    EXPECT_EQ(metrics.Value("vantrel_share_open_connections"), 1);
    EXPECT_EQ(metrics.TypeOf("vantrel_share_open_connections"), "gauge");

    // All reasons are expected, those at 0 too, so their series exist before the first refusal.
    // The counts add up to 4, the same as the create requests answered 400.
    const std::map<std::string, double> refused = {
        {"missing_url", 1}, {"repeated_url", 0}, {"not_http", 2}, {"unreadable", 0},
        {"too_long", 0},    {"credentials", 0},  {"self", 0},     {"host_not_allowed", 1},
    };
    const auto series = metrics.Series("vantrel_share_refused_links_total");
    // Catches a reason that the table above does not know.
    EXPECT_EQ(series.size(), refused.size());
    for (const auto& [reason, count] : refused)
        EXPECT_EQ(metrics.Value("vantrel_share_refused_links_total", {{"reason", reason}}), count)
            << reason;

    const std::string durations = "vantrel_share_request_duration_seconds";
    EXPECT_EQ(metrics.TypeOf(durations), "histogram");
    // Requests refused or rate limited are timed as well: 3 made, 3 over the rate and 4 bad.
    EXPECT_EQ(metrics.Value(durations + "_count", {{"kind", "create"}}), 3 + 3 + 4);
    EXPECT_EQ(metrics.Value(durations + "_count", {{"kind", "redirect"}}), 4 + 1);
    EXPECT_GT(metrics.Value(durations + "_sum", {{"kind", "create"}}), 0);
    // Buckets are cumulative, so the last one holds all 5 redirect requests, equal to the count.
    EXPECT_EQ(metrics.Value(durations + "_bucket", {{"kind", "redirect"}, {"le", "+Inf"}}), 5);
    // How many fall below a finite bound depends on the machine's speed, so only the presence of
    // these two buckets is checked.
    EXPECT_TRUE(metrics.Has(durations + "_bucket", {{"kind", "redirect"}, {"le", "0.0005"}}));
    EXPECT_TRUE(metrics.Has(durations + "_bucket", {{"kind", "redirect"}, {"le", "5"}}));
}

TEST(ShareMetrics, HeadAsksForTheSameWithoutTheBody)
{
    RunningService service;
    const std::string response = RawExchange(
        service.port(), "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(response), 200) << response;
    EXPECT_NE(response.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    // The blank line that closes the head must be the last thing sent; a body would come after it.
    EXPECT_TRUE(response.ends_with("\r\n\r\n")) << response;
}

struct BadText
{
    const char* fault;
    std::string text;
};

// The reader the tests above trust refuses what Prometheus would.
TEST(SharePrometheusText, RefusesWhatIsNotTheFormat)
{
    // Correct on their own, so that a case built on one of them has just the fault it names.
    const std::string help = "# HELP x_total X.\n# TYPE x_total counter\n";
    const std::string histogram = "# HELP h H.\n# TYPE h histogram\n";
    // For example, in the last case the buckets rise properly from 1 to 2, and only the count of 3
    // disagrees with the +Inf bucket.
    const std::vector<BadText> cases = {
        {"sample without HELP and TYPE", "x_total 1\n"},
        {"TYPE after the samples", "# HELP x_total X.\nx_total 1\n# TYPE x_total counter\n"},
        {"no value", help + "x_total\n"},
        {"value not a number", help + "x_total one\n"},
        {"unquoted label", help + "x_total{a=b} 1\n"},
        {"a timestamp", help + "x_total 1 1700000000\n"},
        {"no final line break", help + "x_total 1"},
        {"the same series twice", help + "x_total{a=\"1\"} 1\nx_total{a=\"1\"} 2\n"},
        {"unknown type", "# HELP x X.\n# TYPE x counters\nx 1\n"},
        {"families interleaved",
         help + "x_total{a=\"1\"} 1\n# HELP y Y.\n# TYPE y gauge\ny 1\nx_total{a=\"2\"} 1\n"},
        {"buckets not cumulative",
         histogram + "h_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n"},
        {"no +Inf bucket", histogram + "h_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n"},
        {"+Inf unlike _count",
         histogram + "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 3\n"},
    };
    // The constructor does the parsing, so making the object is the whole test.
    for (const BadText& bad : cases)
        EXPECT_THROW(PrometheusText{bad.text}, std::runtime_error) << bad.fault;
    // A reader that threw at everything would pass the cases above, so valid text must get
    // through: an escaped quote in a label, two families, and a histogram whose +Inf bucket and
    // count are both 2.
    EXPECT_NO_THROW(PrometheusText{help + "x_total{a=\"q\\\"\"} 1\n" + histogram +
                                   "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 0.5\n"
                                   "h_count 2\n"});
}

} // namespace
