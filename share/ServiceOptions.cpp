#include "ServiceOptions.h"

#include "LinkPolicy.h"
#include "RequestAddress.h"

#include <boost/asio/ip/address.hpp>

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
  --database sqlite:PATH    where links are kept (default sqlite:vantrel-share.db)
  --allow-host PATTERN      a host whose links may be shortened, with its subdomains; repeat
                            for more; * allows any (default taobao.com, tmall.com, tb.cn,
                            tmall.hk and 1688.com)
  --max-link-length N       the longest link taken, in bytes as serialised (default 4096)
  --access-log              one line per request on standard error
  --help                    show this help and exit
  --version                 show the version and exit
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
        const bool known = name == "--listen" || name == "--public-url" || name == "--database" ||
                           name == "--allow-host" || name == "--max-link-length";
        if (!known)
            return Refuse("unknown option '" + std::string(name) + "'");
        const auto given = takeValue();
        if (!given)
            return Refuse("option '" + std::string(name) + "' needs a value");
        const std::string text(*given);
        if (name == "--listen") {
            if (!ReadListen(text, options))
                return Refuse("--listen takes an IP address and a port, such as 127.0.0.1:8080 "
                              "or [::1]:8080, not '" +
                              text + "'");
        } else if (name == "--public-url") {
            options.publicUrl = text;
        } else if (name == "--database") {
            if (!text.starts_with("sqlite:") || text.size() == 7)
                return Refuse("--database takes sqlite:PATH, not '" + text + "'");
            options.database = text.substr(7);
        } else if (name == "--allow-host") {
            const auto pattern = ReadHostPattern(text);
            if (!pattern)
                return Refuse("--allow-host takes a domain name or *, not '" + text + "'");
            options.allowedHosts.push_back(*pattern);
        } else if (name == "--max-link-length") {
            std::size_t length = 0;
            const auto [end, parsed] =
                std::from_chars(text.data(), text.data() + text.size(), length);
            if (parsed != std::errc() || end != text.data() + text.size() || length < 16 ||
                length > 65536)
                return Refuse("--max-link-length takes a number of bytes from 16 to 65536, not '" +
                              text + "'");
            options.maxLinkLength = length;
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
    std::string serialised = GetLinks::RequestAddress(text);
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
