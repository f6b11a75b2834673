#pragma once

// Which links the service shortens: absolute http and https addresses, read as a browser reads
// them, to the hosts it is told to allow and not to those it is told to deny, without
// credentials, not to itself, not too long, and carrying no address of a host it would not take.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Share {

// Why a request to shorten a link is refused. The names RefusalName gives are stable: logs and
// counters use them.
enum class Refusal
{
    MissingUrl,
    RepeatedUrl,
    NotHttp,
    Unreadable,
    TooLong,
    Credentials,
    Self,
    HostNotAllowed,
    HostDenied,
    NestedRedirect,
};

// Every reason, for the counters that list them all.
inline constexpr std::array AllRefusals{
    Refusal::MissingUrl, Refusal::RepeatedUrl,    Refusal::NotHttp, Refusal::Unreadable,
    Refusal::TooLong,    Refusal::Credentials,    Refusal::Self,    Refusal::HostNotAllowed,
    Refusal::HostDenied, Refusal::NestedRedirect,
};

std::string_view RefusalName(Refusal refusal);

struct LinkVerdict
{
    std::string link; // as serialised, with its fragment; empty when refused
    std::optional<Refusal> refusal;
    std::string nestedHost; // for NestedRedirect, the host carried (empty when unreadable)
};

// Whether `link` is all printable ASCII without spaces, as a serialised address is: only such a
// link goes into a Location header.
bool IsPrintableAscii(std::string_view link);

// The marketplace's hosts, allowed when no --allow-host is given.
std::vector<std::string> MarketplaceHosts();

// The host of an address as ReadAddress serialises it: lower case, punycode, an IPv6 address
// in brackets, without a trailing dot; empty when there is none.
std::string HostOfAddress(const std::string& serialised);

// The port of such an address, its scheme's default when it names none; empty when unreadable.
std::string PortOfAddress(const std::string& serialised);

class LinkPolicy
{
public:
    // `allowedHosts` and `deniedHosts` as ReadHostPatternOption gives them; a denied host is
    // refused even where an allowed one covers it. `own` names the service itself, each a host as
    // HostOfAddress gives it (every port of it is the service's) or "host:port" (that port only:
    // on a shared address such as 127.0.0.1 the other ports are other servers).
    LinkPolicy(std::vector<std::string> allowedHosts, std::vector<std::string> deniedHosts,
               std::vector<std::string> own, std::size_t maxLength);

    LinkVerdict Check(std::string_view link) const;

    // A link read back from the store, as Check would take it today, or nullopt and the reason
    // in `why` (with the host a nested address names): a row kept under other settings, or
    // written by hand, is not sent on.
    std::optional<std::string> Retaken(std::string_view link, std::string& why) const;

    // Whether links to `host` (lower case, punycode, no trailing dot) are taken: allowed and not
    // denied.
    bool TakesHost(std::string_view host) const;

private:
    bool IsAllowed(std::string_view host) const;
    bool IsDenied(std::string_view host) const;

    std::vector<std::string> allowedHosts_;
    std::vector<std::string> deniedHosts_;
    std::vector<std::string> own_;
    std::size_t maxLength_;
};

} // namespace Share
