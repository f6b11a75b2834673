#include "LinkPolicy.h"

#include "Ascii.h"
#include "ReadAddress.h"

#include <algorithm>

namespace Share {

namespace {

bool IsIpLiteral(std::string_view host)
{
    return host.starts_with('[') || std::all_of(host.begin(), host.end(), [](char c) {
               return c == '.' || GetLinks::Ascii::IsDigit(c);
           });
}

// The host as links are compared by it: a trailing dot names the same host.
std::string ComparableHost(std::string host)
{
    if (host.ends_with('.'))
        host.pop_back();
    return host;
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

std::optional<std::string> ReadHostPattern(std::string_view text)
{
    if (text == "*")
        return std::string(text);
    // The host of an address made of the pattern, so that case and international names are
    // compared in the form links are.
    if (text.empty() || text.find_first_of(":/?#@[]\\%") != std::string_view::npos)
        return std::nullopt;
    const std::string host =
        ComparableHost(GetLinks::ParseAddress("http://" + std::string(text) + "/").host);
    if (host.empty() || IsIpLiteral(host))
        return std::nullopt;
    return host;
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

LinkPolicy::LinkPolicy(std::vector<std::string> allowedHosts, std::vector<std::string> own,
                       std::size_t maxLength)
    : allowedHosts_(std::move(allowedHosts)), own_(std::move(own)), maxLength_(maxLength)
{}

LinkVerdict LinkPolicy::Check(std::string_view link) const
{
    // Read once, as a browser reads a pasted link: the spaces and controls around it dropped.
    GetLinks::ParsedAddress parsed = GetLinks::ParseAddress(link);
    if (parsed.failure == GetLinks::AddressFailure::NoScheme ||
        parsed.failure == GetLinks::AddressFailure::OtherScheme)
        return {{}, Refusal::NotHttp};
    // A browser would drop line breaks inside a link; here a control inside one is a sign of a
    // forged request rather than a pasted link, and is not guessed at.
    if (parsed.controlsWithin || parsed.url.empty())
        return {{}, Refusal::Unreadable};
    if (parsed.url.size() > maxLength_)
        return {{}, Refusal::TooLong};
    // The serialised form is printable ASCII with everything else percent-encoded; it goes into
    // a Location header, so anything else is refused rather than trusted.
    if (!IsPrintableAscii(parsed.url))
        return {{}, Refusal::Unreadable};
    if (parsed.hasCredentials)
        return {{}, Refusal::Credentials};
    const std::string host = ComparableHost(std::move(parsed.host));
    if (host.empty())
        return {{}, Refusal::Unreadable};
    const std::string origin = host + ":" + std::to_string(parsed.port);
    if (std::find(own_.begin(), own_.end(), host) != own_.end() ||
        std::find(own_.begin(), own_.end(), origin) != own_.end())
        return {{}, Refusal::Self};
    if (!IsAllowed(host))
        return {{}, Refusal::HostNotAllowed};
    return {std::move(parsed.url), std::nullopt};
}

bool LinkPolicy::IsAllowed(std::string_view host) const
{
    for (const std::string& pattern : allowedHosts_) {
        if (pattern == "*")
            return true;
        // A domain and its subdomains, at a label boundary; never an address.
        if (IsIpLiteral(host))
            continue;
        if (host == pattern || (host.size() > pattern.size() && host.ends_with(pattern) &&
                                host[host.size() - pattern.size() - 1] == '.'))
            return true;
    }
    return false;
}

} // namespace Share
