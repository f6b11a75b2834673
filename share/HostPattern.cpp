/*
 * Turns an operator's option text into a normalized host pattern or a refusal, and matches hosts
 * against such patterns. ReadHostPatternOption checks the raw text first, has
 * GetLinks::ParseAddress normalize it, then checks the result again before asking PublicSuffixes
 * about it. HostIsUnder does no normalizing of its own, so both its arguments must already be in
 * that form.
 */
#include "HostPattern.h"

#include "ReadAddress.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Share {

namespace {

bool IsAddressLiteral(std::string_view host)
{
    return host.starts_with('[') || std::all_of(host.begin(), host.end(), [](char c) {
               return c == '.' || (c >= '0' && c <= '9');
           });
}

bool HasEmptyLabel(std::string_view host)
{
    return host.empty() || host.front() == '.' || host.back() == '.' ||
           host.find("..") != std::string_view::npos;
}

// What a host name may hold once in punycode: letters, digits, '-', and the '_' some hosts use.
bool IsHostNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

} // namespace

PublicSuffixes::PublicSuffixes() : latest_(psl_latest(nullptr)), list_(latest_.get())
{
    if (!list_)
        list_ = psl_builtin();
    // Without a list every pattern would pass: better not to start.
    if (!list_)
        throw std::runtime_error("no Public Suffix List: neither libpsl's own nor "
                                 "/usr/share/publicsuffix could be read");
}

bool PublicSuffixes::isPublicSuffix(std::string_view host) const
{
    // libpsl takes a null-terminated string, which a string_view need not be.
    const std::string terminated(host);
    return psl_is_public_suffix2(list_, terminated.c_str(), PSL_TYPE_ANY) != 0;
}

HostPatternReading ReadHostPatternOption(std::string_view text, HostPatternUse use,
                                         const PublicSuffixes& suffixes)
{
    const std::string option = use == HostPatternUse::Allow ? "--allow-host " : "--deny-host ";
    const auto refuse = [&](std::string_view why) {
        return HostPatternReading{{}, option + Quoted(text) + ": " + std::string(why)};
    };
    if (text == "*") {
        if (use == HostPatternUse::Allow)
            return {"*", {}};
        return refuse("would refuse every link; name the host to deny, such as login.taobao.com");
    }
    if (text.find('*') != std::string_view::npos)
        return refuse("takes no wildcards: a host covers its subdomains already, so write "
                      "taobao.com for *.taobao.com");

    // Just one dot goes from each end, so "..taobao.com" still starts with a dot and is refused
    // below.
    std::string_view name = text;
    if (name.starts_with('.'))
        name.remove_prefix(1);
    if (name.ends_with('.'))
        name.remove_suffix(1);
    if (HasEmptyLabel(name))
        return refuse("has an empty label (two dots in a row, or nothing between the dots)");
    // Must come before the URL is built: in "taobao.com/x" the slash would end the host, and the
    // rest would be dropped unnoticed.
    if (name.find_first_of(":/?#@[]\\% \t") != std::string_view::npos ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return refuse("is no host name; give the host alone, without a scheme, port or path");

    // Read as a link's host is read, so that letter case and international names compare alike.
    std::string host = GetLinks::ParseAddress("http://" + std::string(name) + "/").host;
    if (host.ends_with('.'))
        host.pop_back();
    if (host.empty())
        return refuse("is no host name a browser would read");
    if (IsAddressLiteral(host))
        return refuse("is an address; give a domain name");
    if (HasEmptyLabel(host))
        return refuse("has an empty label (two dots in a row, or nothing between the dots)");
    if (!std::all_of(host.begin(), host.end(), IsHostNameCharacter))
        return refuse("is no host name; give the host alone, without a scheme, port or path");
    if (suffixes.isPublicSuffix(host))
        return refuse("is a public suffix: anyone may register a domain under it, so it would "
                      "cover strangers' sites too; name a domain of your own, such as "
                      "taobao.com");
    return {std::move(host), {}};
}

bool HostIsUnder(std::string_view host, std::string_view pattern)
{
    if (pattern == "*")
        return true;
    if (host.empty() || IsAddressLiteral(host))
        return false;
    // For the pattern "taobao.com" (10 characters), "m.taobao.com" (12) has '.' at index 12 - 10 -
    // 1 = 1 and matches, while "mytaobao.com" has 'y' there and does not. The size test comes
    // first so that the index cannot wrap below zero.
    return host == pattern || (host.size() > pattern.size() && host.ends_with(pattern) &&
                               host[host.size() - pattern.size() - 1] == '.');
}

} // namespace Share
