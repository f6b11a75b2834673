// The reader of the Prometheus text format the tests of /metrics trust.

#include "PrometheusText.h"

#include <gtest/gtest.h>

namespace {

// A text the reader must refuse, with the words that identify it when it does not.
struct BadText
{
    const char* fault;
    std::string text;
};

// It refuses what Prometheus would.
TEST(SharePrometheusText, RefusesWhatIsNotTheFormat)
{
    // Valid headers put in front of most cases, so that the sample lines carry the fault.
    // EXPECT_THROW sees only the exception's type, not its message, so a second fault in a text
    // could hide the one meant.
    const std::string help = "# HELP x_total X.\n# TYPE x_total counter\n";
    const std::string histogram = "# HELP h H.\n# TYPE h histogram\n";
    // The last three rows pass line by line and fail only in CheckHistogram, once the text has
    // been read to its end.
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
    for (const BadText& bad : cases)
        EXPECT_THROW(PrometheusText{bad.text}, std::runtime_error) << bad.fault;
    // The counterpart that must pass: an escaped quote in a label, two families one after the
    // other, and buckets 1 and 2 with _count 2.
    EXPECT_NO_THROW(PrometheusText{help + "x_total{a=\"q\\\"\"} 1\n" + histogram +
                                   "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 0.5\n"
                                   "h_count 2\n"});
}

} // namespace
