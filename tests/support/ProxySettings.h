#pragma once

// Proxy settings in the environment for one test, with the resolver started afresh so it reads
// them, and everything as it was afterwards. Proxies named here are all on 127.0.0.1.

#include "Environment.h"
#include "FindProxies.h"

#include <string>

class ProxySettingsForTest
{
public:
    ProxySettingsForTest()
    {
        // Addresses on 127.0.0.1 are looked up too, so the test's own settings reach them.
        for (const char* name : Names)
            UnsetEnvironment(name);
        GetLinks::ForgetProxyLookups();
    }

    ~ProxySettingsForTest()
    {
        for (const char* name : Names)
            UnsetEnvironment(name);
        SetEnvironment("no_proxy", "127.0.0.1,localhost");
        SetEnvironment("NO_PROXY", "127.0.0.1,localhost");
        GetLinks::ForgetProxyLookups();
    }

    ProxySettingsForTest(const ProxySettingsForTest&) = delete;
    ProxySettingsForTest& operator=(const ProxySettingsForTest&) = delete;

    void Set(const char* name, const std::string& value)
    {
        SetEnvironment(name, value);
        GetLinks::ForgetProxyLookups();
    }

private:
    static constexpr const char* Names[] = {"http_proxy",  "https_proxy", "all_proxy", "HTTP_PROXY",
                                            "HTTPS_PROXY", "ALL_PROXY",   "no_proxy",  "NO_PROXY"};
};
