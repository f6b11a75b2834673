/*
 * Turns a parsed request into an answer: a finished page, a redirect, or a Creation or Lookup,
 * which carries what is needed to go on once the store has been asked. The path picks the route,
 * and the cheap checks run first: disabled codes, recent links, limits and known misses. A
 * Creation comes back through created, a Lookup through lookUp or lookupShed, and each keeps its
 * start time so that the wait is counted too. Finished responses leave through finish, which
 * counts them under the request's kind; a redirect is counted in found instead. The methods are
 * const and keep no state of their own between calls: what changes lies in the parts they were
 * given.
 */
#include "ShareHandler.h"

#include "ClickCounter.h"
#include "ClientAddress.h"
#include "ConnectionSlots.h"
#include "CreationLimits.h"
#include "DisabledCodes.h"
#include "LinkPolicy.h"
#include "LinkStore.h"
#include "MissBudget.h"
#include "Pages.h"
#include "ProcessFigures.h"
#include "QueryString.h"
#include "ServiceLog.h"
#include "ShortCode.h"
#include "StatsPages.h"
#include "StoreHealth.h"
#include "UtcDays.h"

#include <algorithm>

namespace Share {

namespace http = boost::beast::http;

namespace {

// Asked only for a verdict that refused, so None is not expected; it shares Address's branch so
// that a value is returned for it too. There is no default case, which lets a compiler warn when a
// level is added and not mapped here.
CreationHold HoldOf(LimitLevel level)
{
    switch (level) {
    case LimitLevel::Network56:
        return CreationHold::Network56;
    case LimitLevel::Network48:
        return CreationHold::Network48;
    case LimitLevel::Service:
        return CreationHold::Service;
    case LimitLevel::None:
    case LimitLevel::Address:
        break;
    }
    return CreationHold::Address;
}

// A header's value; one sent more than once as its values joined by commas, in `joined`.
std::string_view FieldOf(const Request& request, std::string_view name, std::string& joined)
{
    // Header names are compared without regard to case.
    const auto [first, last] = request.equal_range(name);
    if (first == last)
        return {};
    // The usual single header is returned as a view into the request, without a copy, and joined
    // stays empty. So the result depends on both the request and joined, and both must outlive it.
    if (std::next(first) == last)
        return first->value();
    // Values "a" and "b" give "a,b". An empty first value adds no leading comma: "" and "b" give
    // "b".
    for (auto field = first; field != last; ++field) {
        if (!joined.empty())
            joined += ',';
        joined += field->value();
    }
    return joined;
}

// The code of a stats route: "/<code>+" (the page) or "/<code>+.json".
struct StatsRoute
{
    std::string_view code;
    bool asJson;
};

// The exact length is compared first, so the substr calls stay in range and nothing may stand
// between code and suffix. The suffixes differ in length, so a path can match one of them at most.
// The code returned is a view into path.
std::optional<StatsRoute> StatsRouteOf(std::string_view path)
{
    for (const bool asJson : {false, true}) {
        const std::string_view suffix = asJson ? "+.json" : "+";
        if (path.size() == 1 + ShortCodeLength + suffix.size() && path.ends_with(suffix) &&
            IsShortCode(path.substr(1, ShortCodeLength)))
            return StatsRoute{path.substr(1, ShortCodeLength), asJson};
    }
    return std::nullopt;
}

} // namespace

// What ending an answer needs, passed down instead of the request. handle fills it from the
// request; lookUp, lookupShed and created rebuild it from what was carried over, as the request is
// not passed to them.
struct ShareHandler::Asked
{
    RequestKind kind;
    unsigned version;
    bool keepAlive;
    bool isHeadRequest;
    std::chrono::steady_clock::time_point started;
};

ShareHandler::ShareHandler(Parts parts) : parts_(std::move(parts)) {}

Answer ShareHandler::handle(const Request& request, const Arrival& arrival) const
{
    const std::string_view target = request.target();
    // Without a '?' find gives npos and substr takes the whole target. "/index.php?url=x" gives
    // the path "/index.php" and the query "url=x".
    const std::string_view path = target.substr(0, target.find('?'));
    // The path is shorter than the target only when a '?' was found, so the one character skipped
    // is that '?'. For "/x?" the start equals the target's size, which substr allows, and the
    // query is empty.
    const std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    // The kind starts as Other and is set once the route is known; it has to be set before the
    // answer is made, because finish counts under it. Any version but 1.0 is answered as 1.1.
    Asked asked{
        .kind = RequestKind::Other,
        .version = request.version() == 10 ? 10U : 11U,
        // A body would have to be read to reach the next request; the connection ends instead.
        .keepAlive = request.keep_alive() && !arrival.bodyFollows && arrival.mayStayOpen,
        .isHeadRequest = request.method() == http::verb::head,
        .started = arrival.started,
    };

    // Checked before the body, so a POST with a body gets 405 and not 413. Built by hand because
    // page has no way to add the Allow header.
    if (request.method() != http::verb::get && !asked.isHeadRequest) {
        Response response{http::status::method_not_allowed, asked.version};
        response.set(http::field::allow, "GET, HEAD");
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.body() = StatusPage(405);
        return finish(asked, std::move(response));
    }
    if (arrival.bodyFollows)
        return page(asked, 413, StatusPage(413));
    if (path == "/healthz") {
        asked.kind = RequestKind::Health;
        // As the last check found it: asking costs no wait for the disk.
        const auto problem = parts_.health.problem();
        if (!problem)
            return page(asked, 200, StatusPage(200));
        return page(asked, 503, UnhealthyPage(*problem));
    }
    if (path == "/metrics") {
        asked.kind = RequestKind::Metrics;
        Response response{http::status::ok, asked.version};
        response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        // Rendered before finish counts this request, so the figures do not yet include the
        // request that asks for them.
        response.body() = parts_.metrics.render(parts_.connections.open());
        RenderProcessFigures(response.body(), parts_.version, parts_.store.linksKept());
        return finish(asked, std::move(response));
    }
    if (path == "/index.php") {
        asked.kind = RequestKind::Create;
        return shorten(asked, request, arrival.peer, query);
    }
    if (const auto route = StatsRouteOf(path)) {
        // Answered just as an unknown code is, so the page does not tell that statistics exist but
        // are turned off.
        if (!parts_.publicStats)
            return page(asked, 404, NotFoundPage());
        return stats(asked, route->code, route->asJson);
    }
    // Only a well-formed code reaches the store.
    if (path.size() != 1 + ShortCodeLength || !IsShortCode(path.substr(1)))
        return page(asked, 404, NotFoundPage());
    // Set only after the shape check: a malformed path is counted as Other, a well-formed code as
    // Redirect even when it is not found.
    asked.kind = RequestKind::Redirect;
    return redirect(asked, request, arrival.peer, path.substr(1));
}

// Proxies may each add a header of their own, so the fields are joined in the order they came: "a,
// b" and then "c" give "a, b,c". The list is empty when none was sent. The result is the client
// that the limits and the click count go by.
boost::asio::ip::address ShareHandler::clientOf(const Request& request,
                                                const boost::asio::ip::address& peer) const
{
    std::string forwardedFor;
    const auto [first, last] = request.equal_range("X-Forwarded-For");
    for (auto field = first; field != last; ++field) {
        if (!forwardedFor.empty())
            forwardedFor += ',';
        forwardedFor += field->value();
    }
    return ClientAddressOf(peer, forwardedFor, parts_.trustedProxies);
}

Response ShareHandler::tooMany(const Asked& asked, std::chrono::seconds retryAfter) const
{
    Response response{http::status::too_many_requests, asked.version};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    // At least one second: a wait of less than a whole second may arrive here as 0, which would
    // invite the client to retry at once. 0 gives "1", 7 gives "7".
    response.set(http::field::retry_after,
                 std::to_string(std::max<long long>(1, retryAfter.count())));
    response.body() = StatusPage(429);
    return finish(asked, std::move(response));
}

// Checks a link and spends the client's allowance, but writes nothing: a GET that passes ends as a
// Creation, to be answered by created once the code is known.
Answer ShareHandler::shorten(const Asked& asked, const Request& request,
                             const boost::asio::ip::address& peer, std::string_view query) const
{
    const std::vector<std::string> links = FormValues(query, "url");
    // None is MissingUrl, two or more are RepeatedUrl. Past this point there is exactly one, so
    // front() is valid.
    if (links.size() != 1) {
        const Refusal refusal = links.empty() ? Refusal::MissingUrl : Refusal::RepeatedUrl;
        parts_.metrics.countRefusal(refusal);
        return page(asked, 400, RefusalPage(refusal));
    }
    LinkVerdict verdict = parts_.policy.Check(links.front());
    if (verdict.refusal) {
        parts_.metrics.countRefusal(*verdict.refusal);
        return page(asked, 400, RefusalPage(*verdict.refusal));
    }
    // Only GET makes a link: a HEAD (a link checker, curl -I, a prefetch) answers what GET would
    // for a link already kept, and for another that there is no short link for it yet, without
    // keeping one or spending the client's allowance.
    if (asked.isHeadRequest) {
        std::optional<std::string> code;
        try {
            code = parts_.store.codeOf(verdict.link);
        } catch (const std::exception& error) {
            return storeFailed(asked, &error);
        }
        if (!code)
            return page(asked, 404, NotFoundPage());
        // The same answer created gives for a GET, so that HEAD and GET agree on a disabled code.
        if (parts_.disabledCodes.contains(*code)) {
            parts_.metrics.countDisabledLinkAsked();
            return page(asked, 403, DisabledLinkRefusalPage());
        }
        return page(asked, 200, ShortLinkPage(parts_.publicBase + "/" + *code, verdict.link));
    }
    // Only links that would be kept use up the client's allowance: a refusal costs no write.
    if (parts_.creationLimits) {
        const LimitVerdict limit =
            parts_.creationLimits->take(clientOf(request, peer), CreationLimits::Clock::now());
        if (!limit.allowed()) {
            parts_.metrics.countRateLimited(HoldOf(limit.heldBy));
            return tooMany(asked, limit.retryAfter);
        }
    }
    // Not counted as a request here, since created does that when the answer is known. The link
    // can be moved out because the HEAD branch, which also uses it, has already returned.
    return Creation{
        .link = std::move(verdict.link),
        .version = asked.version,
        .keepAlive = asked.keepAlive,
        .isHeadRequest = asked.isHeadRequest,
        .started = asked.started,
    };
}

Answer ShareHandler::redirect(const Asked& asked, const Request& request,
                              const boost::asio::ip::address& peer, std::string_view code) const
{
    // Known here without asking the store: a disabled code costs no miss and no lookup.
    if (parts_.disabledCodes.contains(code))
        return page(asked, 410, DisabledLinkPage());
    // Declared before click and kept as long: its views may point into these strings when a header
    // was sent more than once.
    std::string userAgent, purpose, secPurpose;
    const ClickRequest click{
        .method = request.method_string(),
        .userAgent = FieldOf(request, "User-Agent", userAgent),
        .purpose = FieldOf(request, "Purpose", purpose),
        .secPurpose = FieldOf(request, "Sec-Purpose", secPurpose),
    };
    const auto client = clientOf(request, peer);
    // A link found here is answered at once and never touches the miss budget, so popular codes
    // cost the client nothing.
    if (std::optional<std::string> link = parts_.store.findRecent(code))
        return found(asked, code, std::move(*link), click, client);
    // Unknown here: the client pays for it from its budget of misses, before the store is asked.
    if (parts_.missBudget) {
        const LimitVerdict verdict =
            parts_.missBudget->beforeLookup(client, MissBudget::Clock::now());
        if (!verdict.allowed()) {
            parts_.metrics.countMissRefused();
            return tooMany(asked, verdict.retryAfter);
        }
    }
    // Asked only after the budget, so a client repeating codes already known to be missing is held
    // back as well.
    if (parts_.store.knownMissing(code)) {
        parts_.metrics.countMiss();
        if (parts_.missBudget)
            parts_.missBudget->countMiss(client, MissBudget::Clock::now());
        return page(asked, 404, NotFoundPage());
    }
    // The texts are copied because the views point into the request or into the strings above, and
    // those strings end with this call.
    return Lookup{
        .code = std::string(code),
        .client = client,
        .version = asked.version,
        .keepAlive = asked.keepAlive,
        .isHeadRequest = asked.isHeadRequest,
        .started = asked.started,
        .method = std::string(click.method),
        .userAgent = std::string(click.userAgent),
        .purpose = std::string(click.purpose),
        .secPurpose = std::string(click.secPurpose),
    };
}

// The second half of redirect, for a code that could not be answered from memory. The disabled and
// budget checks before the lookup are already done; a miss is charged here, since only now is it
// known to be one.
Answer ShareHandler::lookUp(const Lookup& lookup) const
{
    const Asked asked{
        .kind = RequestKind::Redirect,
        .version = lookup.version,
        .keepAlive = lookup.keepAlive,
        .isHeadRequest = lookup.isHeadRequest,
        .started = lookup.started,
    };
    std::optional<std::string> link;
    try {
        link = parts_.store.find(lookup.code);
    } catch (const std::exception& error) {
        return storeFailed(asked, &error);
    }
    if (!link) {
        parts_.metrics.countMiss();
        if (parts_.missBudget)
            parts_.missBudget->countMiss(lookup.client, MissBudget::Clock::now());
        return page(asked, 404, NotFoundPage());
    }
    // Views into lookup, which outlives this call, so nothing is copied.
    const ClickRequest click{
        .method = lookup.method,
        .userAgent = lookup.userAgent,
        .purpose = lookup.purpose,
        .secPurpose = lookup.secPurpose,
    };
    return found(asked, lookup.code, std::move(*link), click, lookup.client);
}

// Ends a Lookup without asking the store. It is counted as shed, not as a miss or a store error,
// and the client's miss budget is left alone because nothing was learnt about the code.
Response ShareHandler::lookupShed(const Lookup& lookup) const
{
    const Asked asked{
        .kind = RequestKind::Redirect,
        .version = lookup.version,
        .keepAlive = lookup.keepAlive,
        .isHeadRequest = lookup.isHeadRequest,
        .started = lookup.started,
    };
    parts_.metrics.countLookupShed();
    return page(asked, 503, StatusPage(503));
}

// Where both ways to a link meet: from memory in redirect and from the store in lookUp. The link
// is taken over and moved into the redirect.
Answer ShareHandler::found(const Asked& asked, std::string_view code, std::string&& link,
                           const ClickRequest& click, const boost::asio::ip::address& client) const
{
    // Disabled while its lookup waited for the store: gone all the same.
    if (parts_.disabledCodes.contains(code))
        return page(asked, 410, DisabledLinkPage());
    // Links are checked when they are kept; one changed in the store since must not split the
    // head of the answer.
    if (!IsPrintableAscii(link)) {
        LogLine("the link of code " + std::string(code) + " is not printable ASCII",
                LogPriority::Warning);
        // No error is passed, as the line above has already said what is wrong; storeFailed then
        // only counts and answers.
        return storeFailed(asked, nullptr);
    }
    // Only after both checks, so a disabled code or a link that is refused counts no click.
    parts_.clicks.redirected(click, client.to_string(), code);
    parts_.metrics.countRedirect();
    // A Redirect is not a Response and does not pass through finish, so it is counted here, with
    // its status given by hand.
    parts_.metrics.countRequest(asked.kind, 302, std::chrono::steady_clock::now() - asked.started);
    return Redirect{std::move(link), asked.version, asked.keepAlive};
}

// Ends a Creation once the writer has answered. The connection stays open only if that was allowed
// on arrival and still is now, since things may have changed while the link was being written.
Response ShareHandler::created(const Creation& creation, const std::optional<std::string>& code,
                               bool mayStayOpen) const
{
    const Asked asked{
        .kind = RequestKind::Create,
        .version = creation.version,
        .keepAlive = creation.keepAlive && mayStayOpen,
        .isHeadRequest = creation.isHeadRequest,
        .started = creation.started,
    };
    if (!code)
        return storeFailed(asked, nullptr); // the writer said why
    // The code given for the link may be a disabled one. It is then not shown, and the link is not
    // counted as created.
    if (parts_.disabledCodes.contains(*code)) {
        parts_.metrics.countDisabledLinkAsked();
        return page(asked, 403, DisabledLinkRefusalPage());
    }
    parts_.metrics.countLinkCreated();
    return page(asked, 200, ShortLinkPage(parts_.publicBase + "/" + *code, creation.link));
}

Response ShareHandler::stats(const Asked& asked, std::string_view code, bool asJson) const
{
    // Taken once, from the click counter's clock, so that the query and the page agree on the day
    // even if midnight passes between them.
    const auto today = UtcDayOf(parts_.clicks.now());
    std::optional<LinkRecord> record;
    std::vector<ClicksOnDay> days;
    try {
        record = parts_.store.record(code);
        // The first day is StatsDays - 1 back because today is one of the days: were it 30, the
        // range would start 29 days ago. An unknown code skips this second query.
        if (record)
            days = parts_.store.dailyClicks(code, today - std::chrono::days(StatsDays - 1));
    } catch (const std::exception& error) {
        return storeFailed(asked, &error);
    }
    if (!record)
        return page(asked, 404, NotFoundPage());
    // A disabled code still has its statistics, marked as such, whether the record or the list in
    // memory says so.
    const LinkStats stats{
        .code = record->code,
        .shortUrl = parts_.publicBase + "/" + record->code,
        .link = record->link,
        .created = record->created,
        .clicks = record->clicks,
        .days = std::move(days),
        .disabled = record->disabled || parts_.disabledCodes.contains(code),
    };
    if (!asJson)
        return page(asked, 200, StatsPage(stats, today));
    // Built by hand because page always sends HTML.
    Response response{http::status::ok, asked.version};
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = StatsJson(stats, today);
    return finish(asked, std::move(response));
}

// For input that gave no usable request, so the version and method are assumed. The connection is
// closed, as where a next request would begin cannot be relied on.
Response ShareHandler::unreadable(unsigned status,
                                  std::chrono::steady_clock::time_point started) const
{
    const Asked asked{
        .kind = RequestKind::Other,
        .version = 11,
        .keepAlive = false,
        .isHeadRequest = false,
        .started = started,
    };
    return page(asked, status, StatusPage(status));
}

// Every failure of the store is answered alike: 503 at once, counted, and said in the log unless
// the store has said it already (an outage, or a link it holds that is refused, it reports once).
Response ShareHandler::storeFailed(const Asked& asked, const std::exception* error) const
{
    // dynamic_cast on a pointer gives null when the type does not match, so only other exceptions
    // are logged. A null error means the caller knows the cause has been logged already.
    if (error && !dynamic_cast<const StoreUnavailable*>(error) &&
        !dynamic_cast<const StoredLinkRefused*>(error))
        LogLine(std::string("cannot look a code up: ") + error->what(), LogPriority::Warning);
    parts_.metrics.countStoreError();
    return page(asked, 503, StatusPage(503));
}

Response ShareHandler::page(const Asked& asked, unsigned status, std::string body) const
{
    Response response{static_cast<http::status>(status), asked.version};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    // The same address may answer differently later, as when a missing code comes into use or a
    // code is disabled, so no cache should keep the page.
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    return finish(asked, std::move(response));
}

// Each Response made here passes through once, just before it is returned; a second call would
// count the request twice. The time runs from the start of the request, including any wait for the
// store.
Response ShareHandler::finish(const Asked& asked, Response&& response) const
{
    parts_.metrics.countRequest(asked.kind, response.result_int(),
                                std::chrono::steady_clock::now() - asked.started);
    FinishResponse(response, asked.keepAlive, asked.isHeadRequest);
    return std::move(response);
}

} // namespace Share
