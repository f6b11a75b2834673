#include "Proxies.h"

#include <proxy.h>

#include <memory>
#include <string_view>

namespace GetLinks {

namespace {

// libproxy wants one factory kept for the program's life: making one loads its modules (about
// 20 ms, which would triple a page's fetch), and it caches configuration scripts between calls.
// It is never freed: freeing unloads JavaScriptCore under the threads a configuration script
// left running, which crashes the program as it exits.
pxProxyFactory* Factory()
{
    static pxProxyFactory* const factory = px_proxy_factory_new();
    return factory;
}

} // namespace

std::vector<std::string> ProxiesFor(const std::string& url)
{
    std::vector<std::string> proxies;
    if (pxProxyFactory* factory = Factory()) {
        const std::unique_ptr<char*, decltype(&px_proxy_factory_free_proxies)> answer(
            px_proxy_factory_get_proxies(factory, url.c_str()), &px_proxy_factory_free_proxies);
        for (char** entry = answer.get(); entry && *entry; ++entry) {
            const std::string_view proxy(*entry);
            const std::string_view scheme = proxy.substr(0, proxy.find("://"));
            const std::string_view rest = proxy.substr(scheme.size());
            if (scheme == "direct") {
                proxies.emplace_back();
            } else if (scheme == "http" || scheme == "https") {
                proxies.emplace_back(proxy);
            } else if (scheme == "socks5") {
                proxies.push_back("socks5h" + std::string(rest)); // names resolved by the proxy
            } else if (scheme == "socks4") {
                proxies.emplace_back(proxy);
            } else if (scheme == "socks") {
                // Version 5 first, then 4, as libproxy asks.
                proxies.push_back("socks5h" + std::string(rest));
                proxies.push_back("socks4" + std::string(rest));
            }
            // Kinds of proxy libcurl cannot speak are passed over.
        }
    }
    if (proxies.empty())
        proxies.emplace_back();
    return proxies;
}

} // namespace GetLinks
