#include "ServiceOptions.h"

#include "ClientAddress.h"
#include "LinkPolicy.h"
#include "ReadAddress.h"
#include "StoreAddress.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>

namespace Share {

namespace {

constexpr std::string_view Usage = R"(Usage: vantrel-share [OPTION]...
The short-link service: turns a shop or product link into a short link, and a short link into a
redirect to where it leads.

  --listen HOST:PORT        where to listen; [::1]:8080 for IPv6; port 0 picks a free port
                            (default 127.0.0.1:8080)
  --public-url URL          the base of short links as the world sees them, such as
                            https://s.example.com (default http:// and the listen address)
  --allow-plain-http        take an http:// public URL for a host that is not loopback
  --database STORE          where links are kept: sqlite:PATH for one machine, or a
                            postgresql:// connection string for instances sharing one
                            PostgreSQL database (default sqlite:vantrel-share.db)
  --allow-host PATTERN      a host whose links may be shortened, with its subdomains; repeat
                            for more; * allows any (default taobao.com, tmall.com, tb.cn,
                            tmall.hk and 1688.com)
  --max-link-length N       the longest link taken, in bytes as serialised (default 4096)
  --access-log              one line per request on standard error
  --help                    show this help and exit
  --version                 show the version and exit

Limits against abuse:
  --create-rate N           new links a client may ask for per minute, refilled steadily;
                            beyond it 429 Too Many Requests with Retry-After; 0 for no limit
                            (default 30); redirects, /healthz and /metrics are never limited
  --create-burst N          new links a client may ask for at once before the rate applies
                            (default 20)
  --trusted-proxy ADDRESS   a reverse proxy whose X-Forwarded-For names the client, as an
                            address or a network (10.0.0.0/8); repeat for more; the right-most
                            address that is not a trusted proxy is the client (nginx's
                            real_ip_recursive); from any other peer the header is ignored
                            (default none: the client is the connection's peer)
  --max-connections N       open client connections at most; more are closed at once
                            (default 1000; the service raises its open-file limit to the hard
                            one at start)
  --max-header-size BYTES   the longest request line and header fields taken; beyond it 414 or
                            431 (default 16384)
  --header-timeout SECONDS  time for a request's whole head to arrive, from a connection's
                            start or a request's first byte; a client too slow is dropped
                            (default 10, as nginx's client_header_timeout)
  --keepalive-timeout SECONDS
                            how long an idle connection is kept open between requests
                            (default 30)

Metrics for the operator are at GET /metrics (Prometheus text format) on the same address:
keep that path from the public, as with `location = /metrics { deny all; }` in nginx.
)";

CommandLine Refuse(std::string message)
{
    return {std::nullopt, 2, "vantrel-share: " + message + "\nTry 'vantrel-share --help'."};
}

bool ReadListen(std::string_view text, ServiceOptions& options)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return false; // an IPv6 address goes in brackets
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(host), error);
    if (error || (address.is_v6() && !text.starts_with('[')))
        return false;
    unsigned value = 0;
    const auto [end, parsed] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (parsed != std::errc() || end != port.data() + port.size() || value > 65535)
        return false;
    options.listenHost = address.to_string();
    options.listenPort = static_cast<std::uint16_t>(value);
    return true;
}

// A whole number from `lowest` to `highest`, all of `text`.
std::optional<unsigned long> ReadCount(std::string_view text, unsigned long lowest,
                                       unsigned long highest)
{
    unsigned long value = 0;
    const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed != std::errc() || end != text.data() + text.size() ||
        value < lowest || value > highest)
        return std::nullopt;
    return value;
}

struct CountOption
{
    std::string_view name;
    unsigned long lowest;
    unsigned long highest;
    std::string_view unit;
};

constexpr CountOption CountOptions[] = {
    {"--max-link-length", 16, 65536, "bytes"},
    {"--create-rate", 0, 1000000, "links a minute"},
    {"--create-burst", 1, 1000000, "links"},
    {"--max-connections", 1, 1000000, "connections"},
    {"--max-header-size", 1024, 1024 * 1024, "bytes"},
    {"--header-timeout", 1, 3600, "seconds"},
    {"--keepalive-timeout", 1, 3600, "seconds"},
};

// Puts the number `value` of option `name` where it belongs.
void SetCount(std::string_view name, unsigned long value, ServiceOptions& options)
{
    if (name == "--max-link-length")
        options.maxLinkLength = value;
    else if (name == "--create-rate")
        options.createRate = static_cast<unsigned>(value);
    else if (name == "--create-burst")
        options.createBurst = static_cast<unsigned>(value);
    else if (name == "--max-connections")
        options.maxConnections = value;
    else if (name == "--max-header-size")
        options.maxHeaderSize = value;
    else if (name == "--header-timeout")
        options.headerTimeout = std::chrono::seconds(value);
    else if (name == "--keepalive-timeout")
        options.keepAliveTimeout = std::chrono::seconds(value);
}

bool IsLoopbackHost(std::string_view host)
{
    if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]")
        return true;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(host), error);
    return !error && address.is_loopback();
}

} // namespace

CommandLine ReadCommandLine(int argc, const char* const argv[], std::string_view version)
{
    ServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        std::optional<std::string_view> value;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const auto takeValue = [&]() -> std::optional<std::string_view> {
            if (value)
                return value;
            if (i + 1 < argc)
                return std::string_view(argv[++i]);
            return std::nullopt;
        };
        const bool flag = name == "--help" || name == "--version" || name == "--access-log" ||
                          name == "--allow-plain-http";
        if (flag && value)
            return Refuse("option '" + std::string(name) + "' takes no value");
        if (name == "--help")
            return {std::nullopt, 0, std::string(Usage)};
        if (name == "--version")
            return {std::nullopt, 0, "vantrel-share " + std::string(version)};
        if (name == "--access-log") {
            options.accessLog = true;
            continue;
        }
        if (name == "--allow-plain-http") {
            options.allowPlainHttp = true;
            continue;
        }
        const auto count =
            std::find_if(std::begin(CountOptions), std::end(CountOptions),
                         [&](const CountOption& option) { return option.name == name; });
        const bool isCount = count != std::end(CountOptions);
        const bool known = name == "--listen" || name == "--public-url" || name == "--database" ||
                           name == "--allow-host" || name == "--trusted-proxy" || isCount;
        if (!known)
            return Refuse("unknown option '" + std::string(name) + "'");
        const auto given = takeValue();
        if (!given)
            return Refuse("option '" + std::string(name) + "' needs a value");
        const std::string text(*given);
        if (isCount) {
            const auto number = ReadCount(text, count->lowest, count->highest);
            if (!number)
                return Refuse(std::string(name) + " takes a number of " + std::string(count->unit) +
                              " from " + std::to_string(count->lowest) + " to " +
                              std::to_string(count->highest) + ", not '" + text + "'");
            SetCount(name, *number, options);
        } else if (name == "--listen") {
            if (!ReadListen(text, options))
                return Refuse("--listen takes an IP address and a port, such as 127.0.0.1:8080 "
                              "or [::1]:8080, not '" +
                              text + "'");
        } else if (name == "--public-url") {
            options.publicUrl = text;
        } else if (name == "--database") {
            if (!IsStoreAddress(text))
                return Refuse("--database takes sqlite:PATH or a postgresql:// connection "
                              "string, not '" +
                              RedactedStoreAddress(text) + "'");
            options.database = text;
        } else if (name == "--allow-host") {
            const auto pattern = ReadHostPattern(text);
            if (!pattern)
                return Refuse("--allow-host takes a domain name or *, not '" + text + "'");
            options.allowedHosts.push_back(*pattern);
        } else if (name == "--trusted-proxy") {
            if (!TrustedProxies().add(text))
                return Refuse("--trusted-proxy takes an IP address or a network such as "
                              "10.0.0.0/8, not '" +
                              text + "'");
            options.trustedProxies.push_back(text);
        }
    }
    if (options.allowedHosts.empty())
        options.allowedHosts = MarketplaceHosts();
    std::string problem;
    if (!options.publicUrl.empty() &&
        !ReadPublicUrl(options.publicUrl, options.allowPlainHttp, problem))
        return Refuse("--public-url " + problem);
    if (options.publicUrl.empty() && !options.allowPlainHttp && !IsLoopbackHost(options.listenHost))
        return Refuse("the service listens on " + options.listenHost +
                      ", which is not loopback: give --public-url https://... (or "
                      "--allow-plain-http)");
    return {std::move(options), 0, {}};
}

std::optional<PublicUrl> ReadPublicUrl(std::string_view text, bool allowPlainHttp,
                                       std::string& problem)
{
    std::string serialised = GetLinks::ReadAddress(text);
    const bool plain = serialised.starts_with("http://");
    if (serialised.empty()) {
        problem = "takes an absolute http:// or https:// address, not '" + std::string(text) + "'";
        return std::nullopt;
    }
    if (serialised.find_first_of("?#@") != std::string::npos) {
        problem = "takes no query, fragment, user name or password: '" + std::string(text) + "'";
        return std::nullopt;
    }
    const std::string host = HostOfAddress(serialised);
    if (plain && !allowPlainHttp && !IsLoopbackHost(host)) {
        problem = "'" + std::string(text) +
                  "' is plain http to a host that is not loopback: use https:// (or "
                  "--allow-plain-http)";
        return std::nullopt;
    }
    while (serialised.ends_with('/'))
        serialised.pop_back();
    return PublicUrl{serialised, host};
}

std::string EndpointText(std::string_view host, std::uint16_t port)
{
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

} // namespace Share
