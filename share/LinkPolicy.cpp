#include "LinkPolicy.h"

#include "ReadAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace Share {

namespace {

using ParsedUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

bool IsLowAsciiControlOrSpace(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The lower-case scheme in front of the first ':', as the URL Standard reads one; empty when the
// text starts with none.
std::string SchemeOf(std::string_view text)
{
    std::size_t end = 0;
    while (end < text.size() &&
           (IsAsciiAlpha(text[end]) ||
            (end > 0 && ((text[end] >= '0' && text[end] <= '9') || text[end] == '+' ||
                         text[end] == '-' || text[end] == '.'))))
        ++end;
    if (end == 0 || end == text.size() || text[end] != ':')
        return {};
    std::string scheme(text.substr(0, end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return scheme;
}

ParsedUrl Parse(const std::string& serialised)
{
    ParsedUrl url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, serialised.c_str(), 0) != CURLUE_OK)
        return ParsedUrl(nullptr, &curl_url_cleanup);
    return url;
}

// Whether the part is there at all: an empty user name ("http://@host/") counts.
bool HasPart(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    const CURLUcode code = curl_url_get(url, part, &value, 0);
    curl_free(value);
    return code == CURLUE_OK;
}

bool IsIpLiteral(std::string_view host)
{
    return host.starts_with('[') || std::all_of(host.begin(), host.end(), [](char c) {
               return c == '.' || (c >= '0' && c <= '9');
           });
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
        HostOfAddress(GetLinks::ReadAddress("http://" + std::string(text) + "/"));
    if (host.empty() || IsIpLiteral(host))
        return std::nullopt;
    return host;
}

std::string HostOfAddress(const std::string& serialised)
{
    const ParsedUrl url = Parse(serialised);
    char* value = nullptr;
    if (!url || curl_url_get(url.get(), CURLUPART_HOST, &value, 0) != CURLUE_OK)
        return {};
    std::string host(value);
    curl_free(value);
    if (host.ends_with('.'))
        host.pop_back();
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return host;
}

std::string PortOfAddress(const std::string& serialised)
{
    const ParsedUrl url = Parse(serialised);
    char* value = nullptr;
    if (!url || curl_url_get(url.get(), CURLUPART_PORT, &value, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return {};
    std::string port(value);
    curl_free(value);
    return port;
}

LinkPolicy::LinkPolicy(std::vector<std::string> allowedHosts, std::vector<std::string> own,
                       std::size_t maxLength)
    : allowedHosts_(std::move(allowedHosts)), own_(std::move(own)), maxLength_(maxLength)
{}

LinkVerdict LinkPolicy::Check(std::string_view link) const
{
    // Spaces and controls around a pasted link are dropped, as a browser drops them.
    while (!link.empty() && IsLowAsciiControlOrSpace(link.front()))
        link.remove_prefix(1);
    while (!link.empty() && IsLowAsciiControlOrSpace(link.back()))
        link.remove_suffix(1);
    const std::string scheme = SchemeOf(link);
    if (scheme != "http" && scheme != "https")
        return {{}, Refusal::NotHttp};
    // A browser would drop line breaks inside a link; here a control inside one is a sign of a
    // forged request rather than a pasted link, and is not guessed at.
    if (std::any_of(link.begin(), link.end(), IsControl))
        return {{}, Refusal::Unreadable};

    std::string serialised = GetLinks::ReadAddress(link);
    if (serialised.empty())
        return {{}, Refusal::Unreadable};
    if (serialised.size() > maxLength_)
        return {{}, Refusal::TooLong};
    // The serialised form is printable ASCII with everything else percent-encoded; it goes into
    // a Location header, so anything else is refused rather than trusted.
    if (!IsPrintableAscii(serialised))
        return {{}, Refusal::Unreadable};

    const ParsedUrl url = Parse(serialised);
    if (!url)
        return {{}, Refusal::Unreadable};
    if (HasPart(url.get(), CURLUPART_USER) || HasPart(url.get(), CURLUPART_PASSWORD))
        return {{}, Refusal::Credentials};
    const std::string host = HostOfAddress(serialised);
    if (host.empty())
        return {{}, Refusal::Unreadable};
    const std::string origin = host + ":" + PortOfAddress(serialised);
    if (std::find(own_.begin(), own_.end(), host) != own_.end() ||
        std::find(own_.begin(), own_.end(), origin) != own_.end())
        return {{}, Refusal::Self};
    if (!IsAllowed(host))
        return {{}, Refusal::HostNotAllowed};
    return {std::move(serialised), std::nullopt};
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
