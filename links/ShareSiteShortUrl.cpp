// The short link as the window takes it from its share service: only from that service.

#include "GetLinks.h"

#include "AddressParts.h"
#include "FetchRules.h"
#include "PageReaders.h"
#include "ReadAddress.h"
#include "Unicode.h"

#include <algorithm>

namespace GetLinks {

namespace {

// A busy service that asks for longer is not waited for: the seller may as well try again.
constexpr std::chrono::seconds LongestBusyWait{5};

// The host `address` names, as ReadAddress writes it; empty when it reads as no address.
std::string HostOf(const std::string& address)
{
    const std::string url = ReadAddress(address);
    const AddressParts parts = SplitAddress(url);
    return parts.hasUserInfo ? std::string() : std::string(parts.host);
}

// Whether `link` leads to `shareRequest`'s own host or to `shortLinkHost`, as written: a host in
// plain ASCII (a look-alike in another script is not the service's), over https unless it is this
// machine.
bool IsFromShareService(std::u16string_view link, std::u16string_view shareRequest,
                        std::u16string_view shortLinkHost)
{
    const std::size_t schemeEnd = link.find(u"://");
    if (schemeEnd == std::u16string_view::npos)
        return false;
    const std::u16string_view rest = link.substr(schemeEnd + 3);
    const std::u16string_view authority = rest.substr(0, rest.find_first_of(u"/?#\\"));
    if (!std::all_of(authority.begin(), authority.end(),
                     [](char16_t c) { return c > 0x20 && c < 0x7F && c != u'%'; }))
        return false;
    const std::string url = ReadAddress(Unicode::ToUtf8(link));
    const AddressParts parts = SplitAddress(url);
    if (url.empty() || parts.hasUserInfo || parts.host.empty())
        return false;
    if (parts.scheme != "https" && !(parts.scheme == "http" && IsLoopbackHost(parts.host)))
        return false;
    if (parts.host == HostOf(Unicode::ToUtf8(shareRequest)))
        return true;
    return !shortLinkHost.empty() &&
           parts.host == HostOf("https://" + Unicode::ToUtf8(shortLinkHost) + "/");
}

} // namespace

std::u16string GetShareSiteShortUrl(std::u16string_view address, std::u16string_view shortLinkHost,
                                    const Cancellation* cancellation, FetchReport* report)
{
    try {
        FetchRules rules;
        rules.ownHostOnly = true;
        rules.waitOutBusy = LongestBusyWait;
        std::u16string link = ReadShortUrl(FetchPageWith(address, rules, cancellation, report));
        return IsFromShareService(link, address, shortLinkHost) ? link : std::u16string();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace GetLinks
