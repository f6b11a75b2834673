#include "FindProxies.h"

#include "ProxyLookup.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace GetLinks {

namespace {

// Lookups take turns; after a failed one, none is tried until the back-off period is over.
struct Lookups
{
    std::timed_mutex turn;
    std::chrono::steady_clock::time_point quietUntil{};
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

std::vector<std::string> FindProxies(const std::string& url,
                                     std::chrono::steady_clock::time_point deadline,
                                     const Cancellation* cancellation, bool* lookupFailed)
{
    const auto now = std::chrono::steady_clock::now();
    deadline = std::min(deadline, now + ProxyLookupTimeout);
    const auto cancelled = [cancellation] { return cancellation && cancellation->cancelled(); };
    std::vector<std::string> proxies;
    const std::string address = MakeLookupAddress(url);
    Lookups& lookups = SharedLookups();
    // Waiting for another fetch's lookup counts toward this one's time.
    std::unique_lock turn(lookups.turn, std::defer_lock);
    bool failed = false;
    if (!address.empty() && turn.try_lock_until(deadline)) {
        if (std::chrono::steady_clock::now() < lookups.quietUntil) {
            failed = true;
        } else if (const auto entries = LookUpProxies(address, deadline, cancellation)) {
            for (const std::string& entry : *entries)
                AddProxies(entry, proxies);
        } else if (!cancelled()) {
            // A network without auto-detection, or a script that hangs, would otherwise cost
            // the whole wait on every fetch.
            lookups.quietUntil = std::chrono::steady_clock::now() + ProxyLookupBackOff;
            failed = true;
        }
    } else if (!address.empty() && !cancelled()) {
        failed = true; // another fetch's lookup held it past this one's time
    }
    if (lookupFailed)
        *lookupFailed = failed;
    if (proxies.empty())
        proxies.emplace_back();
    return proxies;
}

} // namespace GetLinks
