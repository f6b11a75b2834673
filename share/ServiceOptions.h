#pragma once

// The service's command line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Share {

struct ServiceOptions
{
    std::string listenHost = "127.0.0.1"; // an IP address, without brackets
    std::uint16_t listenPort = 8080;
    unsigned threads = 0;  // I/O threads, each with its own acceptor; one per core unless given
    std::string publicUrl; // as given; empty for http:// and the listen address
    std::string database = "sqlite:vantrel-share.db"; // as OpenLinkStore takes it
    std::vector<std::string> allowedHosts;            // as ReadHostPatternOption gives them
    std::vector<std::string> deniedHosts; // the same; DefaultDeniedHosts() always among them
    std::size_t maxLinkLength = 4096;
    bool accessLog = false;
    bool allowPlainHttp = false;
    bool publicStats = true;        // /<code>+ and /<code>+.json
    bool checkConfig = false;       // check the settings as serving would, say them, and end
    bool socketFromSystemd = false; // with checkConfig: the socket is systemd's, not to be tried

    // Limits against abuse.
    unsigned createRate = 30;                // new links a minute per client; 0: no limit
    unsigned createBurst = 20;               // taken at once before the rate applies
    unsigned createRate56 = 60;              // the same for an IPv6 client's /56; 0: no limit
    unsigned createBurst56 = 40;             // at once
    unsigned createRate48 = 120;             // and its /48
    unsigned createBurst48 = 80;             // at once
    std::size_t createCeiling = 600;         // new links a minute in all; 0: no ceiling
    std::vector<std::string> trustedProxies; // as TrustedProxies::add takes them
    std::size_t maxConnections = 10000;
    std::size_t maxConnectionsPerClient = 0; // 0: a tenth of maxConnections
    std::size_t cacheMiB = 32;               // for the links of codes followed lately
    std::size_t maxHeaderSize = 16 * 1024;
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds keepAliveTimeout{30};
};

// What the command line asks: to run with options, or to end at once with a message (help,
// version, or what is wrong) and an exit status.
struct CommandLine
{
    std::optional<ServiceOptions> options;
    int exitStatus = 0;
    std::string message;
};

CommandLine ReadCommandLine(int argc, const char* const argv[], std::string_view version);

// The settings in force, one "--name value" line each, in the order --help gives them; the
// database's password hidden.
std::string SettingsInForce(const ServiceOptions& options);

// The base of short links: an absolute http or https address as serialised, without a trailing
// slash, and its host.
struct PublicUrl
{
    std::string base;
    std::string host;
};

// `text` as the base of short links, or what is wrong with it in `problem`. Plain http is only
// taken for a loopback host unless `allowPlainHttp`: short links sent in the clear elsewhere
// could be rewritten on their way.
std::optional<PublicUrl> ReadPublicUrl(std::string_view text, bool allowPlainHttp,
                                       std::string& problem);

// "host:port", with an IPv6 host in brackets.
std::string EndpointText(std::string_view host, std::uint16_t port);

} // namespace Share
