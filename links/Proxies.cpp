#include "Proxies.h"

#include "ProxyResolver.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace GetLinks {

namespace {

// One resolver for the program's life, so libproxy's caches (modules, the downloaded script)
// serve every fetch; lookups take turns at it.
struct Lookups
{
    std::timed_mutex turn;
    ProxyResolver resolver{ProxyResolver::InstalledCommand()};
    std::chrono::steady_clock::time_point quietUntil{};
};

Lookups& SharedLookups()
{
    static Lookups lookups;
    return lookups;
}

// Whether a proxy entry names a host and a port; a script's garbage may give neither.
bool NamesHostAndPort(const std::string& entry)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, entry.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    bool named = true;
    for (const CURLUPart part : {CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        named = named && curl_url_get(parsed.get(), part, &text, 0) == CURLUE_OK && *text;
        curl_free(text);
    }
    return named;
}

// libproxy's entries as libcurl's proxies: empty for direct; kinds libcurl cannot speak, and
// entries without a host and port, are passed over.
void AddProxies(std::string_view entry, std::vector<std::string>& proxies)
{
    const std::size_t separator = entry.find("://");
    if (separator == std::string_view::npos)
        return;
    const std::string_view scheme = entry.substr(0, separator);
    const std::string rest(entry.substr(separator));
    if (scheme == "direct") {
        proxies.emplace_back();
    } else if (!NamesHostAndPort(std::string(entry))) {
        return;
    } else if (scheme == "http" || scheme == "https" || scheme == "socks4") {
        proxies.emplace_back(entry);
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
    lookups.resolver.Stop();
    lookups.quietUntil = {};
}

std::string LookupAddress(const std::string& url)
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

std::vector<std::string> ProxiesFor(const std::string& url,
                                    std::chrono::steady_clock::time_point deadline,
                                    const std::atomic<bool>* abandon)
{
    const auto now = std::chrono::steady_clock::now();
    deadline = std::min(deadline, now + ProxyLookupTimeout);
    std::vector<std::string> proxies;
    const std::string address = LookupAddress(url);
    Lookups& lookups = SharedLookups();
    // Waiting for another fetch's lookup counts toward this one's time.
    std::unique_lock turn(lookups.turn, std::defer_lock);
    if (!address.empty() && turn.try_lock_until(deadline) &&
        std::chrono::steady_clock::now() >= lookups.quietUntil) {
        if (const auto entries = lookups.resolver.Ask(address, deadline, abandon)) {
            for (const std::string& entry : *entries)
                AddProxies(entry, proxies);
        } else if (!abandon || !abandon->load()) {
            // A network without auto-detection, or a script that hangs, would otherwise cost
            // the whole wait on every fetch.
            lookups.quietUntil = std::chrono::steady_clock::now() + ProxyLookupRetry;
        }
    }
    if (proxies.empty())
        proxies.emplace_back();
    return proxies;
}

} // namespace GetLinks
