#include "ServiceOptions.h"

#include "ClientAddress.h"
#include "DeniedHosts.h"
#include "HostPattern.h"
#include "LinkPolicy.h"
#include "ReadAddress.h"
#include "StoreAddress.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <thread>

namespace Share {

namespace {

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

bool IsLoopbackHost(std::string_view host)
{
    if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]")
        return true;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(host), error);
    return !error && address.is_loopback();
}

using Problem = std::optional<std::string>; // why a value is not taken; nullopt when it is

enum class OptionKind
{
    Help,    // ends at once with the help
    Version, // ends at once with the version
    Flag,    // takes no value
    Text,    // takes a value its own reader checks
    Count,   // takes a whole number within bounds
};

struct CountBounds
{
    unsigned long lowest = 0;
    unsigned long highest = 0;
    std::string_view unit;
    unsigned long (*get)(const ServiceOptions&) = nullptr;
    void (*set)(ServiceOptions&, unsigned long) = nullptr;
};

// One option: how it is read, where it lands, and how --help shows it.
struct Option
{
    std::string_view name;
    OptionKind kind;
    std::string_view value = {}; // the value's name in --help; empty for what takes none
    std::string_view help = {};  // its lines as --help breaks them, "{}" where its default goes
    bool isLimit = false;        // shown among the limits against abuse
    void (*setFlag)(ServiceOptions&) = nullptr;
    Problem (*setText)(std::string_view, ServiceOptions&) = nullptr;
    CountBounds count = {};
    // The default as --help shows it, for one that is not a count (a count's is its number).
    std::string (*shownDefault)() = nullptr;
};

constexpr Option Options[] = {
    {.name = "--listen",
     .kind = OptionKind::Text,
     .value = "HOST:PORT",
     .help = "where to listen; [::1]:8080 for IPv6; port 0 picks a free port\n(default {})",
     .setText = [](std::string_view text, ServiceOptions& options) -> Problem {
         if (ReadListen(text, options))
             return std::nullopt;
         return "--listen takes an IP address and a port, such as 127.0.0.1:8080 or "
                "[::1]:8080, not '" +
                std::string(text) + "'";
     },
     .shownDefault =
         [] {
             const ServiceOptions defaults;
             return EndpointText(defaults.listenHost, defaults.listenPort);
         }},
    {.name = "--threads",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "threads serving connections, each accepting on the listen port\n"
             "(default one per core)",
     .count = {1, 1024, "threads",
               [](const ServiceOptions& options) -> unsigned long { return options.threads; },
               [](ServiceOptions& options, unsigned long value) {
                   options.threads = static_cast<unsigned>(value);
               }}},
    {.name = "--public-url",
     .kind = OptionKind::Text,
     .value = "URL",
     .help = "the base of short links as the world sees them, such as\n"
             "https://s.example.com (default http:// and the listen address)",
     .setText = [](std::string_view text, ServiceOptions& options) -> Problem {
         options.publicUrl = text; // checked once every option is read
         return std::nullopt;
     }},
    {.name = "--allow-plain-http",
     .kind = OptionKind::Flag,
     .help = "take an http:// public URL for a host that is not loopback",
     .setFlag = [](ServiceOptions& options) { options.allowPlainHttp = true; }},
    {.name = "--database",
     .kind = OptionKind::Text,
     .value = "STORE",
     .help = "where links are kept: sqlite:PATH for one machine, or a\n"
             "postgresql:// connection string for instances sharing one\n"
             "PostgreSQL database (default {})",
     .setText = [](std::string_view text, ServiceOptions& options) -> Problem {
         if (!IsStoreAddress(text))
             return "--database takes sqlite:PATH or a postgresql:// connection string, not '" +
                    RedactedStoreAddress(text) + "'";
         options.database = text;
         return std::nullopt;
     },
     .shownDefault = [] { return ServiceOptions().database; }},
    {.name = "--allow-host",
     .kind = OptionKind::Text,
     .value = "PATTERN",
     .help = "a host whose links may be shortened, with its subdomains; repeat\n"
             "for more; * allows any; a public suffix (com, com.cn) is refused\n"
             "(default {})",
     .setText = [](std::string_view text, ServiceOptions& options) -> Problem {
         options.allowedHosts.emplace_back(text); // read once every option is
         return std::nullopt;
     },
     .shownDefault =
         [] {
             const std::vector<std::string> hosts = MarketplaceHosts();
             std::string shown;
             for (std::size_t i = 0; i < hosts.size(); ++i)
                 shown += (i == 0 ? "" : i + 1 == hosts.size() ? " and " : ", ") + hosts[i];
             return shown;
         }},
    {.name = "--deny-host",
     .kind = OptionKind::Text,
     .value = "PATTERN",
     .help = "a host whose links are refused, with its subdomains, even where\n"
             "--allow-host covers it; repeat for more; always denied besides:\n"
             "{}",
     .setText = [](std::string_view text, ServiceOptions& options) -> Problem {
         options.deniedHosts.emplace_back(text); // read once every option is
         return std::nullopt;
     },
     .shownDefault =
         [] {
             const std::vector<std::string> hosts = DefaultDeniedHosts();
             return "the marketplace's " + std::to_string(hosts.size()) +
                    " sign-in hosts, such as " + hosts.front();
         }},
    {.name = "--max-link-length",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "the longest link taken, in bytes as serialised (default {})",
     .count = {
         16, 65536, "bytes",
         [](const ServiceOptions& options) -> unsigned long { return options.maxLinkLength; },
         [](ServiceOptions& options, unsigned long value) { options.maxLinkLength = value; }}},
    {.name = "--access-log",
     .kind = OptionKind::Flag,
     .help = "one line per request on standard error",
     .setFlag = [](ServiceOptions& options) { options.accessLog = true; }},
    {.name = "--no-public-stats",
     .kind = OptionKind::Flag,
     .help = "answer 404 to /CODE+ and /CODE+.json, each short link's clicks\n"
             "page and its JSON (default: answered to anyone with the link)",
     .setFlag = [](ServiceOptions& options) { options.publicStats = false; }},
    {.name = "--check-config",
     .kind = OptionKind::Flag,
     .help = "read every option as serving would (the store opened and its\n"
             "schema checked, the public URL, the listen address), print the\n"
             "settings in force and exit: 0 when all is well, else 2 with what\n"
             "is wrong",
     .setFlag = [](ServiceOptions& options) { options.checkConfig = true; }},
    {.name = "--socket-from-systemd",
     .kind = OptionKind::Flag,
     .help = "with --check-config: the listening socket is systemd's, held by\n"
             "its socket unit, so the listen address is not bound to try it\n"
             "(the unit's check before each start)",
     .setFlag = [](ServiceOptions& options) { options.socketFromSystemd = true; }},
    {.name = "--help", .kind = OptionKind::Help, .help = "show this help and exit"},
    {.name = "--version", .kind = OptionKind::Version, .help = "show the version and exit"},
    {.name = "--create-rate",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "new links a client may ask for per minute, refilled steadily;\n"
             "beyond it 429 Too Many Requests with Retry-After; 0 for no limit\n"
             "(default {}); an IPv6 client counts by its /64; 0 lifts the\n"
             "limit per client at every level, /56 and /48 too",
     .isLimit = true,
     .count = {0, 1000000, "links a minute",
               [](const ServiceOptions& options) -> unsigned long { return options.createRate; },
               [](ServiceOptions& options, unsigned long value) {
                   options.createRate = static_cast<unsigned>(value);
               }}},
    {.name = "--create-burst",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "new links a client may ask for at once before the rate applies\n(default {})",
     .isLimit = true,
     .count = {1, 1000000, "links",
               [](const ServiceOptions& options) -> unsigned long { return options.createBurst; },
               [](ServiceOptions& options, unsigned long value) {
                   options.createBurst = static_cast<unsigned>(value);
               }}},
    {.name = "--create-rate-56",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "the same for all of an IPv6 client's /56 together, a household's\n"
             "network, counted beside its /64; 0 for no limit (default {})",
     .isLimit = true,
     .count = {0, 1000000, "links a minute",
               [](const ServiceOptions& options) -> unsigned long { return options.createRate56; },
               [](ServiceOptions& options, unsigned long value) {
                   options.createRate56 = static_cast<unsigned>(value);
               }}},
    {.name = "--create-burst-56",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "new links an IPv6 /56 may ask for at once (default {})",
     .isLimit = true,
     .count = {1, 1000000, "links",
               [](const ServiceOptions& options) -> unsigned long { return options.createBurst56; },
               [](ServiceOptions& options, unsigned long value) {
                   options.createBurst56 = static_cast<unsigned>(value);
               }}},
    {.name = "--create-rate-48",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "the same for all of an IPv6 client's /48 together, a site's\n"
             "network; 0 for no limit (default {})",
     .isLimit = true,
     .count = {0, 1000000, "links a minute",
               [](const ServiceOptions& options) -> unsigned long { return options.createRate48; },
               [](ServiceOptions& options, unsigned long value) {
                   options.createRate48 = static_cast<unsigned>(value);
               }}},
    {.name = "--create-burst-48",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "new links an IPv6 /48 may ask for at once (default {})",
     .isLimit = true,
     .count = {1, 1000000, "links",
               [](const ServiceOptions& options) -> unsigned long { return options.createBurst48; },
               [](ServiceOptions& options, unsigned long value) {
                   options.createBurst48 = static_cast<unsigned>(value);
               }}},
    {.name = "--trusted-proxy",
     .kind = OptionKind::Text,
     .value = "ADDRESS",
     .help = "a reverse proxy whose X-Forwarded-For names the client, as an\n"
             "address or a network (10.0.0.0/8); repeat for more; the right-most\n"
             "address that is not a trusted proxy is the client (nginx's\n"
             "real_ip_recursive); from any other peer the header is ignored\n"
             "(default none: the client is the connection's peer)",
     .isLimit = true,
     .setText = [](std::string_view text, ServiceOptions& options) -> Problem {
         if (!TrustedProxies().add(text))
             return "--trusted-proxy takes an IP address or a network such as 10.0.0.0/8, not '" +
                    std::string(text) + "'";
         options.trustedProxies.emplace_back(text);
         return std::nullopt;
     }},
    {.name = "--create-ceiling",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "new links the whole service makes per minute, whoever asks; beyond\n"
             "it 429 with Retry-After; 0 for no ceiling (default {})",
     .isLimit = true,
     .count = {
         0, 1000000, "links a minute",
         [](const ServiceOptions& options) -> unsigned long { return options.createCeiling; },
         [](ServiceOptions& options, unsigned long value) { options.createCeiling = value; }}},
    {.name = "--max-connections",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "open client connections at most (default {}); when all are\n"
             "taken, the connection idle longest between requests gives way,\n"
             "then the one waiting longest for a request's head; the service\n"
             "raises its open-file limit to fit, and says at start when it cannot",
     .isLimit = true,
     .count = {
         1, 1000000, "connections",
         [](const ServiceOptions& options) -> unsigned long { return options.maxConnections; },
         [](ServiceOptions& options, unsigned long value) { options.maxConnections = value; }}},
    {.name = "--max-connections-per-client",
     .kind = OptionKind::Count,
     .value = "N",
     .help = "open connections one address (an IPv6 /64) may hold; more are\n"
             "closed at once; 0 for a tenth of --max-connections\n"
             "(default {}: 1000); a trusted proxy's connections are not capped",
     .isLimit = true,
     .count = {0, 1000000, "connections",
               [](const ServiceOptions& options) -> unsigned long {
                   return options.maxConnectionsPerClient;
               },
               [](ServiceOptions& options, unsigned long value) {
                   options.maxConnectionsPerClient = value;
               }}},
    {.name = "--cache-size",
     .kind = OptionKind::Count,
     .value = "MIB",
     .help = "memory for the links of codes followed lately, least recently\n"
             "used out first (default {} MiB); codes asked for and not found\n"
             "take 4 MiB more",
     .isLimit = true,
     .count = {0, 65536, "MiB",
               [](const ServiceOptions& options) -> unsigned long { return options.cacheMiB; },
               [](ServiceOptions& options, unsigned long value) { options.cacheMiB = value; }}},
    {.name = "--max-header-size",
     .kind = OptionKind::Count,
     .value = "BYTES",
     .help = "the longest request line and header fields taken; beyond it 414 or\n"
             "431 (default {})",
     .isLimit = true,
     .count = {1024, 1024 * 1024, "bytes",
               [](const ServiceOptions& options) -> unsigned long { return options.maxHeaderSize; },
               [](ServiceOptions& options, unsigned long value) {
                   options.maxHeaderSize = value;
               }}},
    {.name = "--header-timeout",
     .kind = OptionKind::Count,
     .value = "SECONDS",
     .help = "time for a request's whole head to arrive, from a connection's\n"
             "start or a request's first byte; a client too slow is dropped\n"
             "(default {}, as nginx's client_header_timeout)",
     .isLimit = true,
     .count = {1, 3600, "seconds",
               [](const ServiceOptions& options) -> unsigned long {
                   return static_cast<unsigned long>(options.headerTimeout.count());
               },
               [](ServiceOptions& options, unsigned long value) {
                   options.headerTimeout = std::chrono::seconds(value);
               }}},
    {.name = "--keepalive-timeout",
     .kind = OptionKind::Count,
     .value = "SECONDS",
     .help = "how long an idle connection is kept open between requests\n(default {})",
     .isLimit = true,
     .count = {1, 3600, "seconds",
               [](const ServiceOptions& options) -> unsigned long {
                   return static_cast<unsigned long>(options.keepAliveTimeout.count());
               },
               [](ServiceOptions& options, unsigned long value) {
                   options.keepAliveTimeout = std::chrono::seconds(value);
               }}},
};

// Where an option's help starts on its line, and the continuation lines.
constexpr std::size_t HelpColumn = 28;

// One option's lines in --help.
std::string HelpOf(const Option& option)
{
    std::string label = "  " + std::string(option.name);
    if (!option.value.empty())
        label += " " + std::string(option.value);
    std::string help(option.help);
    if (const auto slot = help.find("{}"); slot != std::string::npos) {
        const std::string shown = option.kind == OptionKind::Count
                                      ? std::to_string(option.count.get(ServiceOptions()))
                                      : option.shownDefault();
        help.replace(slot, 2, shown);
    }
    std::string text = label.size() + 2 <= HelpColumn
                           ? label + std::string(HelpColumn - label.size(), ' ')
                           : label + "\n" + std::string(HelpColumn, ' ');
    for (const char c : help) {
        text += c;
        if (c == '\n')
            text += std::string(HelpColumn, ' ');
    }
    return text + "\n";
}

std::string Usage()
{
    std::string usage =
        "Usage: vantrel-share [OPTION]...\n"
        "  or:  vantrel-share links COMMAND...   (vantrel-share links --help)\n"
        "The short-link service: turns a shop or product link into a short link, and a short "
        "link into a\nredirect to where it leads.\n\n";
    for (const Option& option : Options)
        if (!option.isLimit)
            usage += HelpOf(option);
    usage += "\nLimits against abuse:\n";
    for (const Option& option : Options)
        if (option.isLimit)
            usage += HelpOf(option);
    usage += "\nUnknown codes cost the client that asks: 30 at once and 60 a minute (its /56\n"
             "and /48 twice and four times that); beyond it 429 with Retry-After.\n"
             "\nUnder the defaults the process takes at most about 345 MiB of memory: some\n"
             "12 MiB to start, 36 MiB for codes followed lately and known missing, 10 MiB\n"
             "for the store's caches, up to 22 KiB for each of 10000 connections (part way\n"
             "through a 16 KiB head; 6 KiB silent), 9 MiB for the buckets of the limits,\n"
             "3 MiB for clients remembered for repeated clicks, and up to 40 MiB for clicks\n"
             "held while the store is down (52 MiB while sent to PostgreSQL); and 10064\n"
             "open files.\n";
    return usage + "\nMetrics for the operator are at GET /metrics (Prometheus text format) on "
                   "the same address:\nkeep that path from the public, as with `location = "
                   "/metrics { deny all; }` in nginx.\n";
}

// The value in force of an option that is not a count, as the command line would give it.
std::optional<std::string> TextInForce(std::string_view name, const ServiceOptions& options)
{
    const auto list = [](const std::vector<std::string>& values) {
        std::string joined;
        for (const std::string& value : values)
            joined.append(joined.empty() ? "" : " ").append(value);
        return joined.empty() ? std::string("(none)") : joined;
    };
    const auto flag = [](bool on) { return std::string(on ? "on" : "off"); };
    if (name == "--listen")
        return EndpointText(options.listenHost, options.listenPort);
    if (name == "--public-url")
        return options.publicUrl.empty()
                   ? "http://" + EndpointText(options.listenHost, options.listenPort) +
                         " (from --listen)"
                   : options.publicUrl;
    if (name == "--allow-plain-http")
        return flag(options.allowPlainHttp);
    if (name == "--database")
        return RedactedStoreAddress(options.database);
    if (name == "--allow-host")
        return list(options.allowedHosts);
    if (name == "--deny-host")
        return list(options.deniedHosts);
    if (name == "--access-log")
        return flag(options.accessLog);
    if (name == "--trusted-proxy")
        return list(options.trustedProxies);
    return std::nullopt;
}

} // namespace

std::string SettingsInForce(const ServiceOptions& options)
{
    std::string said;
    const auto say = [&](const Option& option) {
        std::optional<std::string> value;
        if (option.kind == OptionKind::Count)
            value = std::to_string(option.count.get(options));
        else if (option.kind == OptionKind::Text || option.kind == OptionKind::Flag)
            value = TextInForce(option.name, options);
        if (value)
            said.append(option.name).append(" ").append(*value).append("\n");
    };
    for (const Option& option : Options)
        if (!option.isLimit && option.name != "--check-config" &&
            option.name != "--socket-from-systemd")
            say(option);
    for (const Option& option : Options)
        if (option.isLimit)
            say(option);
    return said;
}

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
        const auto option =
            std::find_if(std::begin(Options), std::end(Options),
                         [&](const Option& candidate) { return candidate.name == name; });
        if (option == std::end(Options))
            return Refuse("unknown option '" + std::string(name) + "'");
        if (option->value.empty() && value)
            return Refuse("option '" + std::string(name) + "' takes no value");
        switch (option->kind) {
        case OptionKind::Help:
            return {std::nullopt, 0, Usage()};
        case OptionKind::Version:
            return {std::nullopt, 0, "vantrel-share " + std::string(version)};
        case OptionKind::Flag:
            option->setFlag(options);
            continue;
        case OptionKind::Text:
        case OptionKind::Count:
            break;
        }
        if (!value && i + 1 < argc)
            value = argv[++i];
        if (!value)
            return Refuse("option '" + std::string(name) + "' needs a value");
        const std::string text(*value);
        if (option->kind == OptionKind::Text) {
            if (const Problem problem = option->setText(text, options))
                return Refuse(*problem);
            continue;
        }
        const CountBounds& count = option->count;
        const auto number = ReadCount(text, count.lowest, count.highest);
        if (!number)
            return Refuse(std::string(name) + " takes a number of " + std::string(count.unit) +
                          " from " + std::to_string(count.lowest) + " to " +
                          std::to_string(count.highest) + ", not '" + text + "'");
        count.set(options, *number);
    }
    // Serving finds a passed socket by itself; said where it means nothing, it is a mistake.
    if (options.socketFromSystemd && !options.checkConfig)
        return Refuse("--socket-from-systemd goes with --check-config");
    if (options.allowedHosts.empty())
        options.allowedHosts = MarketplaceHosts();
    if (options.threads == 0)
        options.threads = std::max(std::thread::hardware_concurrency(), 1U);
    std::vector<std::string> denied = DefaultDeniedHosts();
    denied.insert(denied.end(), options.deniedHosts.begin(), options.deniedHosts.end());
    options.deniedHosts = std::move(denied);
    try {
        const PublicSuffixes suffixes;
        for (auto [patterns, use] : {std::pair{&options.allowedHosts, HostPatternUse::Allow},
                                     std::pair{&options.deniedHosts, HostPatternUse::Deny}}) {
            for (std::string& pattern : *patterns) {
                HostPatternReading reading = ReadHostPatternOption(pattern, use, suffixes);
                if (!reading.problem.empty())
                    return Refuse(reading.problem);
                pattern = std::move(reading.pattern);
            }
        }
    } catch (const std::runtime_error& error) {
        return Refuse(error.what());
    }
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
