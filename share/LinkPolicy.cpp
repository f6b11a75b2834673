#include "LinkPolicy.h"

#include "HostPattern.h"
#include "NestedRedirect.h"
#include "ReadAddress.h"

#include <algorithm>

namespace Share {

namespace {

// The host as links are compared by it: a trailing dot names the same host.
std::string ComparableHost(std::string host)
{
    if (host.ends_with('.'))
        host.pop_back();
    return host;
}

LinkVerdict Refused(Refusal refusal)
{
    return {{}, refusal, {}};
}

} // namespace

std::string_view RefusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::MissingUrl:
        return "missing_url";
    case Refusal::RepeatedUrl:
        return "repeated_url";
    case Refusal::NotHttp:
        return "not_http";
    case Refusal::Unreadable:
        return "unreadable";
    case Refusal::TooLong:
        return "too_long";
    case Refusal::Credentials:
        return "credentials";
    case Refusal::Self:
        return "self";
    case Refusal::HostNotAllowed:
        return "host_not_allowed";
    case Refusal::HostDenied:
        return "host_denied";
    case Refusal::NestedRedirect:
        return "nested_redirect";
    }
    return "unknown";
}

bool IsPrintableAscii(std::string_view link)
{
    return std::all_of(link.begin(), link.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    });
}

std::vector<std::string> MarketplaceHosts()
{
    return {"taobao.com", "tmall.com", "tb.cn", "tmall.hk", "1688.com"};
}

std::string HostOfAddress(const std::string& serialised)
{
    return ComparableHost(GetLinks::ParseAddress(serialised).host);
}

std::string PortOfAddress(const std::string& serialised)
{
    const GetLinks::ParsedAddress parsed = GetLinks::ParseAddress(serialised);
    return parsed.url.empty() ? std::string() : std::to_string(parsed.port);
}

LinkPolicy::LinkPolicy(std::vector<std::string> allowedHosts, std::vector<std::string> deniedHosts,
                       std::vector<std::string> own, std::size_t maxLength)
    : allowedHosts_(std::move(allowedHosts)), deniedHosts_(std::move(deniedHosts)),
      own_(std::move(own)), maxLength_(maxLength)
{}

LinkVerdict LinkPolicy::Check(std::string_view link) const
{
    // Read once, as a browser reads a pasted link: the spaces and controls around it dropped.
    GetLinks::ParsedAddress parsed = GetLinks::ParseAddress(link);
    if (parsed.failure == GetLinks::AddressFailure::NoScheme ||
        parsed.failure == GetLinks::AddressFailure::OtherScheme)
        return Refused(Refusal::NotHttp);
    // A browser would drop line breaks inside a link; here a control inside one is a sign of a
    // forged request rather than a pasted link, and is not guessed at.
    if (parsed.controlsWithin || parsed.url.empty())
        return Refused(Refusal::Unreadable);
    // Kept and sent on as the URL Standard serialises it, fragment and all: "#sku" picks what
    // the page shows.
    std::string serialised = GetLinks::WithFragment(parsed);
    if (serialised.size() > maxLength_)
        return Refused(Refusal::TooLong);
    // The serialised form is printable ASCII with everything else percent-encoded; it goes into
    // a Location header, so anything else is refused rather than trusted.
    if (!IsPrintableAscii(serialised))
        return Refused(Refusal::Unreadable);
    if (parsed.hasCredentials)
        return Refused(Refusal::Credentials);
    const std::string host = ComparableHost(std::move(parsed.host));
    if (host.empty())
        return Refused(Refusal::Unreadable);
    const std::string origin = host + ":" + std::to_string(parsed.port);
    if (std::find(own_.begin(), own_.end(), host) != own_.end() ||
        std::find(own_.begin(), own_.end(), origin) != own_.end())
        return Refused(Refusal::Self);
    if (IsDenied(host))
        return Refused(Refusal::HostDenied);
    if (!IsAllowed(host))
        return Refused(Refusal::HostNotAllowed);
    if (auto nested =
            FindNestedRedirect(parsed.query.value_or(""), parsed.fragment.value_or(""),
                               [this](std::string_view carried) { return TakesHost(carried); }))
        return {{}, Refusal::NestedRedirect, std::move(*nested)};
    return {std::move(serialised), std::nullopt, {}};
}

std::optional<std::string> LinkPolicy::Retaken(std::string_view link, std::string& why) const
{
    LinkVerdict verdict = Check(link);
    if (!verdict.refusal)
        return std::move(verdict.link);
    why = RefusalName(*verdict.refusal);
    if (*verdict.refusal == Refusal::NestedRedirect)
        why += " to " + (verdict.nestedHost.empty() ? "an unreadable host" : verdict.nestedHost);
    return std::nullopt;
}

bool LinkPolicy::TakesHost(std::string_view host) const
{
    return !IsDenied(host) && IsAllowed(host);
}

bool LinkPolicy::IsAllowed(std::string_view host) const
{
    return std::any_of(allowedHosts_.begin(), allowedHosts_.end(),
                       [host](const std::string& pattern) { return HostIsUnder(host, pattern); });
}

bool LinkPolicy::IsDenied(std::string_view host) const
{
    return std::any_of(deniedHosts_.begin(), deniedHosts_.end(),
                       [host](const std::string& pattern) { return HostIsUnder(host, pattern); });
}

} // namespace Share
