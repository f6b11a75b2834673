#pragma once

// The marketplace's login and passport hosts, denied by default: each takes a redirect_url and
// sends whoever signs in on to it, so a short link to one is a door to anywhere, and a page that
// asks for a password behind a short link is what phishing looks like. Taobao's own link
// generator is reported to refuse them too.

#include <string>
#include <vector>

namespace Share {

// Host patterns as --deny-host takes them (each covers its subdomains), always denied: the hosts
// --deny-host names are denied besides.
std::vector<std::string> DefaultDeniedHosts();

} // namespace Share
