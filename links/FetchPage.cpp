// Fetching a page over HTTP with libcurl.

#include "GetLinks.h"

#include "AddressParts.h"
#include "FetchRules.h"
#include "FindProxies.h"
#include "LoginWalls.h"
#include "PageDecoding.h"
#include "ReadAddress.h"
#include "Unicode.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace GetLinks {

namespace {

constexpr char UserAgent[] = "Internet Explorer 8.0";
constexpr long ReceiveBufferSize = 65536;
constexpr std::size_t MaxBodySize = 32 * 1024 * 1024;
constexpr long MaxRedirects = 10;
constexpr long ConnectTimeoutSeconds = 15;
constexpr std::chrono::seconds StallTimeout{20};
constexpr std::chrono::seconds FetchTimeout{60};
constexpr int CancellationCheckMilliseconds = 50;

struct Transfer
{
    std::string body;
    curl_off_t received = 0;
    std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
};

// Called by libcurl with each piece of the body. A short count stops the transfer, which is how
// the size cap ends a page that is too large; what fits is kept.
std::size_t StoreBody(char* data, std::size_t size, std::size_t count, void* transfer)
{
    std::string& body = static_cast<Transfer*>(transfer)->body;
    const std::size_t length = size * count;
    const std::size_t taken = std::min(length, MaxBodySize - body.size());
    try {
        body.append(data, taken);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return taken;
}

// Called by libcurl about once a second; gives up on a transfer that has gone quiet. libcurl's
// own low-speed check averages over several seconds: it gave up 27 s after the last byte, and on
// a page still sending a byte a second.
int AbandonStalled(void* state, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(state);
    const auto now = std::chrono::steady_clock::now();
    if (received != transfer.received) {
        transfer.received = received;
        transfer.lastArrival = now;
        return 0;
    }
    return now - transfer.lastArrival > StallTimeout ? 1 : 0;
}

bool IsCancelled(const Cancellation* cancellation)
{
    return cancellation && cancellation->cancelled();
}

// Runs one transfer to its end, or until it is cancelled, and gives libcurl's result.
// curl_easy_perform would look up from a silent connection only about once a second; this looks
// every few tens of milliseconds, so a closed window need not wait for a stalled server.
CURLcode Perform(CURLM* transfers, CURL* handle, const Cancellation* cancellation)
{
    if (curl_multi_add_handle(transfers, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    int running = 1;
    while (running > 0 && !IsCancelled(cancellation)) {
        if (curl_multi_perform(transfers, &running) != CURLM_OK ||
            (running > 0 && curl_multi_poll(transfers, nullptr, 0, CancellationCheckMilliseconds,
                                            nullptr) != CURLM_OK))
            break;
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(transfers, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            result = message->data.result;
    }
    curl_multi_remove_handle(transfers, handle);
    return result;
}

// What a failed transfer says to a user.
FetchFailure ClassifyFailure(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return FetchFailure::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK: // the stall rule
        return FetchFailure::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
        return FetchFailure::TlsFailed;
    default:
        return FetchFailure::ConnectionFailed;
    }
}

struct Response
{
    std::string body;
    std::string contentType;
};

// Waits `wait` unless the fetch is given up meanwhile; false when it was.
bool WaitUnlessCancelled(std::chrono::steady_clock::duration wait, const Cancellation* cancellation)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!IsCancelled(cancellation)) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(CancellationCheckMilliseconds)));
    }
    return false;
}

// Fetches a page at an address already read by ReadAddress, following redirects and
// reading each address again as it comes. Every address goes through the proxies the
// desktop's settings give for it, tried in their order until one answers; `rules` may narrow
// the redirects and wait out a busy server once. Without a page, `report` says why.
std::optional<Response> Fetch(std::string url, const FetchRules& rules,
                              const Cancellation* cancellation, FetchReport& report)
{
    auto fail = [&](FetchFailure failure) -> std::optional<Response> {
        report.failure = IsCancelled(cancellation) ? FetchFailure::Abandoned : failure;
        return std::nullopt;
    };
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> noAcceptEncoding(
        curl_slist_append(nullptr, "Accept-Encoding:"), &curl_slist_free_all);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> request(curl_easy_init(),
                                                                &curl_easy_cleanup);
    // Declared after the request, so it goes first; it keeps the connection across redirects.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> transfers(curl_multi_init(),
                                                                    &curl_multi_cleanup);
    if (!noAcceptEncoding || !request || !transfers)
        return fail(FetchFailure::ConnectionFailed);
    CURL* const handle = request.get();
    Transfer transfer;

    bool configured = true;
    auto set = [&](CURLoption option, auto value) {
        configured = configured && curl_easy_setopt(handle, option, value) == CURLE_OK;
    };
    set(CURLOPT_USERAGENT, UserAgent);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOPROXY, "");    // the desktop's settings already said which hosts go direct
    set(CURLOPT_COOKIEFILE, ""); // cookies live in memory for this one call, across redirects
    // Decode a compressed body a server sends unasked, but ask for none: the request stays a
    // plain GET. The size cap then applies to the decoded page.
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_HTTPHEADER, noAcceptEncoding.get());
    set(CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    set(CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &AbandonStalled);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOSIGNAL, 1L);
    // Given up on, a name lookup in progress is left to finish on its own rather than waited for.
    set(CURLOPT_QUICK_EXIT, cancellation ? 1L : 0L);
    set(CURLOPT_FAILONERROR, 1L); // an error page's body is not worth reading
    set(CURLOPT_WRITEFUNCTION, &StoreBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
#ifdef _WIN32
    // Schannel fails a fetch whose certificate's revocation servers cannot be reached, and checks
    // where neither the time limit nor giving up reaches; browsers go on in that case.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    if (!configured)
        return fail(FetchFailure::ConnectionFailed);

    const auto deadline = std::chrono::steady_clock::now() + FetchTimeout;
    bool waitedOutBusy = false;
    for (int redirects = 0;; ++redirects) {
        long status = 0;
        CURLcode result = CURLE_OK;
        bool lookupFailed = false;
        const std::vector<std::string> proxies =
            FindProxies(url, deadline, cancellation, &lookupFailed);
        report.proxiesUnread = report.proxiesUnread || lookupFailed;
        for (const std::string& proxy : proxies) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || IsCancelled(cancellation))
                return fail(FetchFailure::TimedOut);
            transfer = Transfer();
            set(CURLOPT_URL, url.c_str());
            set(CURLOPT_PROXY, proxy.c_str()); // empty: direct
            set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
            if (!configured)
                return fail(FetchFailure::ConnectionFailed);
            // A transfer that fails part-way (time-out, reset, size cap) keeps what arrived;
            // only the final status decides whether the page counts.
            result = Perform(transfers.get(), handle, cancellation);
            if (IsCancelled(cancellation))
                return fail(FetchFailure::Abandoned);
            if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
                status = 0;
            // A proxy that wants a password has not reached the site. (One that refuses a
            // tunnel leaves no status at all.)
            if (!proxy.empty() && status == 407)
                status = 0;
            if (status != 0)
                break; // this way answered; a way that did not, the next one may
        }
        const char* location = nullptr;
        if (status >= 300 && status <= 399 &&
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            // A redirect that leads nowhere is the site's error, whatever its status.
            report.httpStatus = status;
            if (redirects == MaxRedirects)
                return fail(FetchFailure::HttpError);
            std::string next = ReadAddress(location);
            if (next.empty() || !RedirectAllowed(url, next, rules))
                return fail(FetchFailure::HttpError);
            url = std::move(next);
            continue;
        }
        curl_off_t retryAfter = 0;
        if (status == 429 && !waitedOutBusy && rules.waitOutBusy.count() > 0 &&
            curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
            retryAfter > 0 && retryAfter <= rules.waitOutBusy.count() &&
            std::chrono::steady_clock::now() + std::chrono::seconds(retryAfter) < deadline) {
            waitedOutBusy = true;
            if (!WaitUnlessCancelled(std::chrono::seconds(retryAfter), cancellation))
                return fail(FetchFailure::Abandoned);
            --redirects; // the same address again, not a redirect
            continue;
        }
        if (status == 0)
            return fail(ClassifyFailure(result));
        report.httpStatus = status;
        if (status < 200 || status > 299)
            return fail(FetchFailure::HttpError);
        report.loginWall = IsLoginWall(url);
        Response response{std::move(transfer.body), {}};
        const char* contentType = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
            contentType)
            response.contentType = contentType;
        return response;
    }
}

} // namespace

bool RedirectAllowed(std::string_view from, std::string_view to, const FetchRules& rules)
{
    if (!rules.ownHostOnly)
        return true;
    const AddressParts before = SplitAddress(from);
    const AddressParts after = SplitAddress(to);
    return after.host == before.host && !(before.scheme == "https" && after.scheme != "https");
}

std::u16string FetchPage(std::u16string_view address, const Cancellation* cancellation,
                         FetchReport* report)
{
    return FetchPageWith(address, FetchRules(), cancellation, report);
}

std::u16string FetchPageWith(std::u16string_view address, const FetchRules& rules,
                             const Cancellation* cancellation, FetchReport* report)
{
    FetchReport ignored;
    FetchReport& said = report ? *report : ignored;
    said = FetchReport();
    try {
        ParsedAddress parsed = ParseAddress(Unicode::ToUtf8(address));
        if (parsed.url.empty()) {
            said.failure = FetchFailure::InvalidAddress;
            return {};
        }
        // A link such as http://taobao.com@evil.example/ names its real host last; whatever
        // stands before the '@' is not sent anywhere.
        if (parsed.hasCredentials) {
            said.failure = FetchFailure::CredentialsInAddress;
            return {};
        }
        if (parsed.internationalHost)
            said.internationalHost = parsed.host;
        const auto response = Fetch(std::move(parsed.url), rules, cancellation, said);
        return response ? DecodePage(response->body, response->contentType) : std::u16string();
    } catch (const std::exception&) {
        if (said.failure == FetchFailure::None)
            said.failure = FetchFailure::ConnectionFailed;
        return {};
    }
}

} // namespace GetLinks
