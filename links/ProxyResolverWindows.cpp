// The Windows side of the proxy lookups: the user's Internet settings as WinHTTP reads them
// (automatic detection, a configuration script, or proxies set by hand with their exceptions),
// and the usual *_proxy variables when those settings name no proxy. WinHTTP runs configuration
// scripts in its own service, outside this process, so no process of ours is needed. Answers
// come in libproxy's form ("http://host:port", "socks4://host:port", "direct://"), so the rest of
// the lookup is the same as on Linux.

#include "ProxyLookup.h"

#include "Ascii.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace GetLinks {

namespace {

struct GlobalDeleter
{
    void operator()(wchar_t* text) const { GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalDeleter>;

struct InternetDeleter
{
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetDeleter>;

std::wstring Widen(std::string_view text)
{
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(std::wstring_view text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

std::string Lower(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), Ascii::ToLower<char>);
    return lowered;
}

// The pieces of `list` between any of `separators`, without empty ones.
std::vector<std::string_view> Split(std::string_view list, std::string_view separators)
{
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        if (end > start)
            pieces.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Whether `text` matches `pattern`, where * stands for any run of characters; ASCII case aside.
// The pieces between stars are found leftmost, one after the other, which is enough since a
// star takes any run: a pattern full of stars costs one pass over the text, not one per way of
// splitting it.
bool Matches(std::string_view pattern, std::string_view text)
{
    const std::string loweredPattern = Lower(pattern);
    const std::string loweredText = Lower(text);
    const std::vector<std::string_view> pieces = Split(loweredPattern, "*");
    std::string_view rest = loweredText;
    if (pieces.empty())
        return !pattern.empty() || text.empty(); // only stars, or nothing
    const bool anchoredStart = pattern.front() != '*';
    const bool anchoredEnd = pattern.back() != '*';
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const bool last = i + 1 == pieces.size();
        if (last && anchoredEnd) {
            if (rest.size() < piece.size() || !rest.ends_with(piece) ||
                (i == 0 && anchoredStart && rest.size() != piece.size()))
                return false;
            return true;
        }
        if (i == 0 && anchoredStart) {
            if (!rest.starts_with(piece))
                return false;
            rest.remove_prefix(piece.size());
            continue;
        }
        const auto found = std::search(rest.begin(), rest.end(),
                                       std::boyer_moore_searcher(piece.begin(), piece.end()));
        if (found == rest.end())
            return false;
        rest.remove_prefix(static_cast<std::size_t>(found - rest.begin()) + piece.size());
    }
    return true;
}

// A lookup address as FindProxies.cpp makes it: scheme://host:port/.
struct Address
{
    std::string scheme;
    std::string host;
    std::string port;
};

Address ReadAddressParts(std::string_view address)
{
    Address read;
    const std::size_t separator = address.find("://");
    if (separator == std::string_view::npos)
        return read;
    read.scheme = Lower(address.substr(0, separator));
    std::string_view authority = address.substr(separator + 3);
    authority = authority.substr(0, authority.find('/'));
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        read.port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    read.host = Lower(authority);
    return read;
}

// A proxy written as host:port is an HTTP proxy, as Windows and libcurl read it.
std::string AddScheme(std::string_view proxy, std::string_view scheme = "http")
{
    if (proxy.find("://") != std::string_view::npos)
        return std::string(proxy);
    return std::string(scheme) + "://" + std::string(proxy);
}

// WinHTTP's lists: entries split by semicolons or white space, each "host:port" for every
// scheme, "scheme=host:port" for one (socks= for all, SOCKS version 4 as Windows speaks it), or
// DIRECT.
void AddWinHttpList(std::string_view list, const Address& address,
                    std::vector<std::string>& entries)
{
    for (const std::string_view entry : Split(list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            entries.push_back(Ascii::EqualsNoCase(entry, "direct") ? "direct://"
                                                                   : AddScheme(entry));
            continue;
        }
        const std::string scheme = Lower(entry.substr(0, equals));
        const std::string_view proxy = entry.substr(equals + 1);
        if (scheme == "socks")
            entries.push_back(AddScheme(proxy, "socks4"));
        else if (scheme == address.scheme)
            entries.push_back(AddScheme(proxy));
    }
}

// The exceptions to proxies set by hand: host patterns with *, "<local>" for names without a
// dot; a pattern with a port or a scheme matches only those.
bool IsBypassed(std::string_view exceptions, const Address& address)
{
    for (const std::string_view pattern : Split(exceptions, "; \t\r\n")) {
        if (Ascii::EqualsNoCase(pattern, "<local>")) {
            if (address.host.find_first_of(".:") == std::string::npos)
                return true;
        } else if (Matches(pattern, address.host) ||
                   Matches(pattern, address.host + ":" + address.port) ||
                   Matches(pattern, address.scheme + "://" + address.host)) {
            return true;
        }
    }
    return false;
}

// The *_proxy variables as libproxy reads them: https_proxy for https, else http_proxy; no_proxy
// lists the hosts (and their subdomains) reached directly, or * for all.
std::vector<std::string> ReadEnvironmentProxies(const Address& address)
{
    auto variable = [](const char* lower, const char* upper) -> std::string {
        const char* value = std::getenv(lower);
        if (!value || !*value)
            value = std::getenv(upper);
        return value ? value : "";
    };
    std::string proxy;
    if (address.scheme == "https")
        proxy = variable("https_proxy", "HTTPS_PROXY");
    if (proxy.empty())
        proxy = variable("http_proxy", "HTTP_PROXY");
    if (proxy.empty())
        return {"direct://"};
    const std::string exceptions = Lower(variable("no_proxy", "NO_PROXY"));
    for (std::string_view exception : Split(exceptions, ", \t")) {
        if (exception.front() == '.')
            exception.remove_prefix(1);
        const std::string_view host = address.host;
        if (exception == "*" || host == exception ||
            (host.size() > exception.size() && host.ends_with(exception) &&
             host[host.size() - exception.size() - 1] == '.'))
            return {"direct://"};
    }
    return {AddScheme(proxy)};
}

// Asks WinHTTP what automatic detection or the configuration script says, within `milliseconds`
// for each step of fetching the script; nothing when neither answers. Credentials go to a
// script's server only when the user named that script and its server asks for them: a server
// found by auto-detection may be anyone's on this network.
std::optional<std::vector<std::string>> AskWinHttp(const std::wstring& url, bool autoDetect,
                                                   const std::wstring& scriptUrl,
                                                   const Address& address, int milliseconds)
{
    const InternetHandle session(WinHttpOpen(L"Vantrel", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session ||
        !WinHttpSetTimeouts(session.get(), milliseconds, milliseconds, milliseconds, milliseconds))
        return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!scriptUrl.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.c_str();
    }
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info{};
    bool answered = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
    if (!answered && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE && !scriptUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.dwAutoDetectFlags = 0;
        options.fAutoLogonIfChallenged = TRUE;
        answered = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
    }
    if (!answered)
        return std::nullopt;
    const GlobalText list(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    std::vector<std::string> entries;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && list)
        AddWinHttpList(Narrow(list.get()), address, entries);
    if (entries.empty())
        entries.emplace_back("direct://");
    entries.resize(std::min(entries.size(), MaxProxyEntries));
    return entries;
}

// AskWinHttp on a thread of its own, waited for until `deadline` or until it is cancelled.
// WinHTTP's discovery (DHCP, then DNS) has no time limit of its own and cannot be interrupted:
// a lookup given up is left to end by itself, its answer thrown away, so neither the fetch nor a
// closing window waits for it.
std::optional<std::vector<std::string>>
AskWinHttpInTime(const std::string& url, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings,
                 const Address& address, std::chrono::steady_clock::time_point deadline,
                 const Cancellation* cancellation)
{
    struct Lookup
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::vector<std::string>> answer;
    };
    const auto lookup = std::make_shared<Lookup>();
    const int milliseconds = static_cast<int>(std::max<long long>(
        1, std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
               .count()));
    std::wstring scriptUrl = settings.lpszAutoConfigUrl ? settings.lpszAutoConfigUrl : L"";
    try {
        std::thread([lookup, wideUrl = Widen(url), autoDetect = settings.fAutoDetect != FALSE,
                     scriptUrl = std::move(scriptUrl), address, milliseconds] {
            auto answer = AskWinHttp(wideUrl, autoDetect, scriptUrl, address, milliseconds);
            const std::lock_guard lock(lookup->mutex);
            lookup->answer = std::move(answer);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        // In short steps, so a fetch given up is not held by the discovery.
        const auto step =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        lookup->done.wait_until(lock, step);
        if (lookup->finished)
            break;
        if (std::chrono::steady_clock::now() >= deadline ||
            (cancellation && cancellation->cancelled()))
            return std::nullopt;
    }
    return std::move(lookup->answer);
}

} // namespace

std::optional<std::vector<std::string>>
LookUpProxies(const std::string& address, std::chrono::steady_clock::time_point deadline,
              const Cancellation* cancellation)
{
    if (std::chrono::steady_clock::now() >= deadline || (cancellation && cancellation->cancelled()))
        return std::nullopt;
    const Address read = ReadAddressParts(address);
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return ReadEnvironmentProxies(read);
    const GlobalText autoConfigUrl(settings.lpszAutoConfigUrl);
    const GlobalText manual(settings.lpszProxy);
    const GlobalText bypass(settings.lpszProxyBypass);
    // As Windows' own programs do, proxies set by hand serve when detection and the script give
    // no answer.
    if (settings.fAutoDetect || autoConfigUrl) {
        if (auto entries = AskWinHttpInTime(address, settings, read, deadline, cancellation))
            return entries;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    }
    if (!manual)
        return ReadEnvironmentProxies(read);
    if (bypass && IsBypassed(Narrow(bypass.get()), read))
        return std::vector<std::string>{"direct://"};
    std::vector<std::string> entries;
    AddWinHttpList(Narrow(manual.get()), read, entries);
    if (entries.empty())
        entries.emplace_back("direct://");
    entries.resize(std::min(entries.size(), MaxProxyEntries));
    return entries;
}

// WinHTTP reads the settings afresh for every lookup; nothing of ours lasts between them.
void RestartProxyLookups() {}

} // namespace GetLinks
