#include "Metrics.h"

#include <algorithm>
#include <charconv>

namespace Share {

namespace {

constexpr std::string_view KindNames[] = {"create", "redirect", "health", "metrics", "other"};

// The shortest text that reads back as `value`, without an exponent: le="0.0005", as other
// exporters write it, so that the series of a bucket keeps one name.
std::string Number(double value)
{
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : "NaN";
}

void Describe(std::string& out, std::string_view name, std::string_view type, std::string_view help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void Sample(std::string& out, std::string_view name, std::string_view labels,
            std::string_view value)
{
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

void Counter(std::string& out, std::string_view name, std::string_view help,
             const std::atomic<std::uint64_t>& value)
{
    Describe(out, name, "counter", help);
    Sample(out, name, {}, std::to_string(value.load(std::memory_order_relaxed)));
}

} // namespace

void DurationHistogram::observe(std::chrono::steady_clock::duration duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    std::size_t bucket = 0;
    while (bucket < Bounds.size() && seconds > Bounds[bucket])
        ++bucket;
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    nanoseconds_.fetch_add(static_cast<std::uint64_t>(std::max<long long>(0, nanoseconds)),
                           std::memory_order_relaxed);
}

void DurationHistogram::render(std::string& out, std::string_view name,
                               std::string_view labels) const
{
    // The count is the sum of the buckets as read, so that +Inf and _count agree even while
    // requests are counted under the reading.
    std::uint64_t cumulative = 0;
    const std::string bucket = std::string(name) + "_bucket";
    for (std::size_t i = 0; i <= Bounds.size(); ++i) {
        cumulative += counts_[i].load(std::memory_order_relaxed);
        const std::string le = i < Bounds.size() ? Number(Bounds[i]) : "+Inf";
        Sample(out, bucket, std::string(labels) + ",le=\"" + le + "\"", std::to_string(cumulative));
    }
    const double sum = static_cast<double>(nanoseconds_.load(std::memory_order_relaxed)) / 1e9;
    Sample(out, std::string(name) + "_sum", labels, Number(sum));
    Sample(out, std::string(name) + "_count", labels, std::to_string(cumulative));
}

void ServiceMetrics::countRequest(RequestKind kind, unsigned status,
                                  std::chrono::steady_clock::duration took)
{
    if (status >= LowestStatus && status < LowestStatus + Statuses)
        requests_[static_cast<std::size_t>(kind)][status - LowestStatus].fetch_add(
            1, std::memory_order_relaxed);
    if (kind == RequestKind::Create)
        createDurations_.observe(took);
    else if (kind == RequestKind::Redirect)
        redirectDurations_.observe(took);
}

void ServiceMetrics::countRateLimited(CreationHold heldBy)
{
    rateLimited_.fetch_add(1, std::memory_order_relaxed);
    heldBy_[static_cast<std::size_t>(heldBy)].fetch_add(1, std::memory_order_relaxed);
}

void ServiceMetrics::countRefusedConnection(ConnectionRefusal reason)
{
    refusedConnections_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

void ServiceMetrics::countRefusal(Refusal refusal)
{
    refusals_[static_cast<std::size_t>(refusal)].fetch_add(1, std::memory_order_relaxed);
}

void ServiceMetrics::countUncountedClick(UncountedClick reason)
{
    uncountedClicks_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

std::string ServiceMetrics::render(std::size_t openConnections) const
{
    std::string out;
    out.reserve(8192);

    constexpr std::string_view Requests = "vantrel_share_requests_total";
    Describe(out, Requests, "counter", "Requests answered, by what they asked for and status.");
    for (std::size_t kind = 0; kind < Kinds; ++kind) {
        for (std::size_t status = 0; status < Statuses; ++status) {
            const std::uint64_t count = requests_[kind][status].load(std::memory_order_relaxed);
            if (count == 0)
                continue;
            Sample(out, Requests,
                   "kind=\"" + std::string(KindNames[kind]) + "\",status=\"" +
                       std::to_string(status + LowestStatus) + "\"",
                   std::to_string(count));
        }
    }

    Counter(out, "vantrel_share_links_created_total",
            "Short links answered to creation requests (new or already kept).", linksCreated_);
    Counter(out, "vantrel_share_redirects_total", "Short links redirected to where they lead.",
            redirects_);

    constexpr std::string_view Refused = "vantrel_share_refused_links_total";
    Describe(out, Refused, "counter", "Links not shortened, by reason.");
    for (const Refusal refusal : AllRefusals)
        Sample(out, Refused, "reason=\"" + std::string(RefusalName(refusal)) + "\"",
               std::to_string(
                   refusals_[static_cast<std::size_t>(refusal)].load(std::memory_order_relaxed)));

    Counter(out, "vantrel_share_rate_limited_total",
            "Creation requests refused with 429 for coming too often from one client or network, "
            "or beyond --create-ceiling.",
            rateLimited_);
    constexpr std::string_view Held = "vantrel_share_rate_limited_by_total";
    Describe(out, Held, "counter", "Creation requests refused with 429, by the limit reached.");
    constexpr std::string_view HoldNames[] = {"address", "network56", "network48", "service"};
    for (std::size_t i = 0; i < heldBy_.size(); ++i)
        Sample(out, Held, "limit=\"" + std::string(HoldNames[i]) + "\"",
               std::to_string(heldBy_[i].load(std::memory_order_relaxed)));
    Counter(out, "vantrel_share_store_errors_total",
            "Requests answered 503 because the store failed.", storeErrors_);
    Counter(out, "vantrel_share_misses_total",
            "Lookups of well-formed codes the store does not hold (from it or lately known).",
            misses_);
    Counter(out, "vantrel_share_misses_refused_total",
            "Lookups refused with 429 for a client past its budget of unknown codes.",
            missesRefused_);
    Counter(out, "vantrel_share_lookups_shed_total",
            "Lookups answered 503 at once because too many were waiting for the store.",
            lookupsShed_);
    constexpr std::string_view RefusedConnections = "vantrel_share_refused_connections_total";
    Describe(out, RefusedConnections, "counter",
             "Connections closed as soon as accepted, by reason.");
    Sample(out, RefusedConnections, "reason=\"per_client\"",
           std::to_string(refusedConnections_[0].load(std::memory_order_relaxed)));
    Sample(out, RefusedConnections, "reason=\"full\"",
           std::to_string(refusedConnections_[1].load(std::memory_order_relaxed)));
    Counter(out, "vantrel_share_evicted_connections_total",
            "Idle or waiting connections closed to make room for a new one at --max-connections.",
            evictedConnections_);
    Counter(out, "vantrel_share_header_timeouts_total",
            "Connections dropped for not sending a whole request head within --header-timeout.",
            headerTimeouts_);
    Counter(out, "vantrel_share_framing_faults_total",
            "Requests answered 400 and closed for a Transfer-Encoding or a folded header line.",
            framingFaults_);

    Counter(out, "vantrel_share_disabled_links_asked_total",
            "Creation requests refused with 403 for a link the operator disabled.",
            disabledLinksAsked_);
    Counter(out, "vantrel_share_clicks_total",
            "Redirects counted as a person's click on a short link.", clicks_);
    constexpr std::string_view Uncounted = "vantrel_share_uncounted_clicks_total";
    Describe(out, Uncounted, "counter", "Redirects not counted as clicks, by reason.");
    for (const UncountedClick reason : AllUncountedClicks)
        Sample(out, Uncounted, "reason=\"" + std::string(UncountedClickName(reason)) + "\"",
               std::to_string(uncountedClicks_[static_cast<std::size_t>(reason)].load(
                   std::memory_order_relaxed)));
    Counter(out, "vantrel_share_clicks_dropped_total",
            "Clicks lost because too many codes and days waited in memory for the store.",
            clicksDropped_);

    constexpr std::string_view Open = "vantrel_share_open_connections";
    Describe(out, Open, "gauge", "Client connections open now.");
    Sample(out, Open, {}, std::to_string(openConnections));

    constexpr std::string_view Durations = "vantrel_share_request_duration_seconds";
    Describe(out, Durations, "histogram",
             "Time from a request's head to its answer, for creations and redirects.");
    createDurations_.render(out, Durations, "kind=\"create\"");
    redirectDurations_.render(out, Durations, "kind=\"redirect\"");
    return out;
}

} // namespace Share
