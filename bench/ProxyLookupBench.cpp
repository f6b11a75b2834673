// What a proxy lookup adds to a fetch when a configuration script is set: the lookup in the
// resolver process as the fetch makes it, beside libproxy called in the program's own process
// (as the program did before lookups moved out; kept here only as the yardstick), and beside a
// whole fetch of a small page without proxies. The script answers DIRECT, so every fetch stays
// on 127.0.0.1.

#include "FindProxies.h"
#include "GetLinks.h"
#include "support/LoopbackServer.h"

#include <benchmark/benchmark.h>
#include <proxy.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

void WithoutProxySettings()
{
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        unsetenv(name);
}

} // namespace

int main(int argc, char** argv)
{
    LoopbackServer server;
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>页</title>" + std::string(1024, ' '), "text/html; charset=utf-8");
    });
    server.server().Get("/proxy.pac", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("function FindProxyForURL(url, host) {\n"
                        "  if (dnsDomainIs(host, '.example') || shExpMatch(url, '*/private/*'))\n"
                        "    return 'PROXY 127.0.0.1:9';\n"
                        "  return 'DIRECT';\n"
                        "}\n",
                        "application/x-ns-proxy-autoconfig");
    });
    server.Start();
    const std::string url = server.Url("/page");
    const std::u16string address(url.begin(), url.end());
    const std::string script = "pac+" + server.Url("/proxy.pac");

    benchmark::RegisterBenchmark("Fetch/1KiB, no proxy settings", [&](benchmark::State& state) {
        WithoutProxySettings();
        GetLinks::ForgetProxyLookups();
        for (auto _ : state)
            benchmark::DoNotOptimize(GetLinks::FetchPage(address));
    })->UseRealTime();
    benchmark::RegisterBenchmark("Fetch/1KiB, script set", [&](benchmark::State& state) {
        WithoutProxySettings();
        setenv("http_proxy", script.c_str(), 1);
        GetLinks::ForgetProxyLookups();
        for (auto _ : state)
            benchmark::DoNotOptimize(GetLinks::FetchPage(address));
    })->UseRealTime();
    benchmark::RegisterBenchmark("Lookup/resolver process", [&](benchmark::State& state) {
        WithoutProxySettings();
        setenv("http_proxy", script.c_str(), 1);
        GetLinks::ForgetProxyLookups();
        for (auto _ : state) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            benchmark::DoNotOptimize(GetLinks::FindProxies(url, deadline));
        }
    })->UseRealTime();
    benchmark::RegisterBenchmark("Lookup/libproxy in this process", [&](benchmark::State& state) {
        WithoutProxySettings();
        setenv("http_proxy", script.c_str(), 1);
        // Never freed, as a program that kept it would: freeing unloads the script engine
        // under its threads.
        static pxProxyFactory* const factory = px_proxy_factory_new();
        for (auto _ : state)
            px_proxy_factory_free_proxies(px_proxy_factory_get_proxies(factory, url.c_str()));
    })->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WithoutProxySettings();
    GetLinks::ForgetProxyLookups();
    return 0;
}
