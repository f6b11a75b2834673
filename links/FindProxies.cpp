#include "FindProxies.h"

#include "ProxyLookup.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace GetLinks {

namespace {

// An answer looked up ahead of its fetch.
struct ReadiedAnswer
{
    std::string address; // as MakeLookupAddress gives it
    std::vector<std::string> proxies;
    std::chrono::steady_clock::time_point readyAt;
};

// Lookups take turns; after a failed one, none is tried until the back-off period is over.
struct Lookups
{
    std::timed_mutex turn;
    std::chrono::steady_clock::time_point quietUntil{};
    std::optional<ReadiedAnswer> readied;
};

Lookups& SharedLookups()
{
    static Lookups lookups;
    return lookups;
}

// The port a proxy of `scheme` listens on when its entry names none.
const char* DefaultProxyPort(std::string_view scheme)
{
    if (scheme == "http")
        return "80";
    if (scheme == "https")
        return "443";
    return "1080"; // every kind of SOCKS
}

// `entry` with its port, the scheme's default when it names none; empty when it names no host
// (a script's garbage) or cannot be read.
std::string AddDefaultPort(const std::string& entry, std::string_view scheme)
{
    // "host:" with nothing after the colon is a script's garbage, not a proxy without a port.
    const std::size_t authority = entry.find("://") + 3;
    const std::string_view written =
        std::string_view(entry).substr(authority, entry.find('/', authority) - authority);
    if (written.ends_with(':'))
        return {};
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, entry.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    auto has = [&](CURLUPart part) {
        char* text = nullptr;
        const bool present = curl_url_get(parsed.get(), part, &text, 0) == CURLUE_OK && *text;
        curl_free(text);
        return present;
    };
    if (!has(CURLUPART_HOST))
        return {};
    if (!has(CURLUPART_PORT) &&
        curl_url_set(parsed.get(), CURLUPART_PORT, DefaultProxyPort(scheme), 0) != CURLUE_OK)
        return {};
    char* whole = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &whole, 0) != CURLUE_OK)
        return {};
    std::string withPort(whole);
    curl_free(whole);
    // libcurl writes a path; a proxy address has none.
    if (withPort.ends_with('/'))
        withPort.pop_back();
    return withPort;
}

// libproxy's entries as libcurl's proxies: empty for direct; kinds libcurl cannot speak, and
// entries without a host, are passed over. An entry without a port takes its scheme's default.
void AddProxies(std::string_view written, std::vector<std::string>& proxies)
{
    // A proxy written without a scheme is an HTTP proxy, as libcurl and browsers read it.
    const std::string entry = written.find("://") == std::string_view::npos
                                  ? "http://" + std::string(written)
                                  : std::string(written);
    const std::size_t separator = entry.find("://");
    const std::string_view scheme = std::string_view(entry).substr(0, separator);
    if (scheme == "direct") {
        proxies.emplace_back();
        return;
    }
    const std::string withPort = AddDefaultPort(entry, scheme);
    if (withPort.empty())
        return;
    const std::string rest = withPort.substr(separator);
    if (scheme == "http" || scheme == "https" || scheme == "socks4") {
        proxies.push_back(withPort);
    } else if (scheme == "socks5") {
        proxies.push_back("socks5h" + rest); // names resolved by the proxy
    } else if (scheme == "socks") {
        // Version 5 first, then 4, as libproxy asks.
        proxies.push_back("socks5h" + rest);
        proxies.push_back("socks4" + rest);
    }
}

} // namespace

void ForgetProxyLookups()
{
    Lookups& lookups = SharedLookups();
    const std::lock_guard turn(lookups.turn);
    RestartProxyLookups();
    lookups.quietUntil = {};
    lookups.readied.reset();
}

std::string MakeLookupAddress(const std::string& url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    auto part = [&](CURLUPart which, unsigned flags) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK)
            return std::string();
        std::string copy(text);
        curl_free(text);
        return copy;
    };
    const std::string scheme = part(CURLUPART_SCHEME, 0);
    const std::string host = part(CURLUPART_HOST, 0);
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty() || port.empty())
        return {};
    return scheme + "://" + host + ":" + port + "/";
}

namespace {

// The proxies for `address` (never empty), looked up once this call has its turn; `failed` is set
// when the settings could not be read. With `takeReadied`, an answer readied for the same address
// is taken instead of asking; without it, the answer is kept, readied for the next call. Either
// way an older readied answer is let go.
std::vector<std::string> LookUp(const std::string& address,
                                std::chrono::steady_clock::time_point deadline,
                                const Cancellation* cancellation, bool takeReadied, bool& failed)
{
    deadline = std::min(deadline, std::chrono::steady_clock::now() + ProxyLookupTimeout);
    const auto cancelled = [cancellation] { return cancellation && cancellation->cancelled(); };
    std::vector<std::string> proxies;
    Lookups& lookups = SharedLookups();
    // Waiting for another fetch's lookup counts toward this one's time.
    std::unique_lock turn(lookups.turn, std::defer_lock);
    failed = false;
    if (!address.empty() && turn.try_lock_until(deadline)) {
        const auto now = std::chrono::steady_clock::now();
        std::optional<ReadiedAnswer> readied = std::exchange(lookups.readied, std::nullopt);
        if (takeReadied && readied && readied->address == address &&
            now - readied->readyAt < ReadiedAnswerLifetime) {
            proxies = std::move(readied->proxies);
        } else if (now < lookups.quietUntil) {
            failed = true;
        } else if (const auto entries = LookUpProxies(address, deadline, cancellation)) {
            for (const std::string& entry : *entries)
                AddProxies(entry, proxies);
            if (!takeReadied)
                lookups.readied = ReadiedAnswer{address, proxies, std::chrono::steady_clock::now()};
        } else if (!cancelled()) {
            // A network without auto-detection, or a script that hangs, would otherwise cost
            // the whole wait on every fetch.
            lookups.quietUntil = std::chrono::steady_clock::now() + ProxyLookupBackOff;
            failed = true;
        }
    } else if (!address.empty() && !cancelled()) {
        failed = true; // another fetch's lookup held it past this one's time
    }
    if (proxies.empty())
        proxies.emplace_back();
    return proxies;
}

} // namespace

std::vector<std::string> FindProxies(const std::string& url,
                                     std::chrono::steady_clock::time_point deadline,
                                     const Cancellation* cancellation, bool* lookupFailed)
{
    bool failed = false;
    std::vector<std::string> proxies =
        LookUp(MakeLookupAddress(url), deadline, cancellation, true, failed);
    if (lookupFailed)
        *lookupFailed = failed;
    return proxies;
}

void ReadyProxies(const std::string& url, std::chrono::steady_clock::time_point deadline,
                  const Cancellation* cancellation)
{
    bool failed = false;
    LookUp(MakeLookupAddress(url), deadline, cancellation, false, failed);
}

} // namespace GetLinks
