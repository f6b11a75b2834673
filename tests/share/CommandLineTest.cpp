// The command line: what the service refuses to start with, and what it starts with.

#include "ServiceProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

struct Start
{
    const char* fault;
    std::vector<std::string> arguments;
    int status;
    const char* says;
};

TEST(ShareCommandLine, RefusesToStartWithWhatItCannotServe)
{
    TempFolder folder;
    const std::string database = "sqlite:" + (folder.path() / "links.db").string();
    const std::vector<Start> cases = {
        {"plain http public URL for another host",
         {"--public-url", "http://s.example.com"},
         2,
         "https://"},
        {"public URL not http", {"--public-url", "ftp://s.example.com"}, 2, "--public-url"},
        {"public URL with credentials",
         {"--public-url", "https://u:p@s.example.com"},
         2,
         "--public-url"},
        {"listening beyond loopback without a public URL",
         {"--listen", "0.0.0.0:0"},
         2,
         "--public-url"},
        {"listen address without a port", {"--listen", "127.0.0.1"}, 2, "--listen"},
        {"listen host that is not an address", {"--listen", "example.com:80"}, 2, "--listen"},
        {"IPv6 listen address without brackets", {"--listen", "::1:8080"}, 2, "--listen"},
        {"another kind of database", {"--database", "mysql://localhost/links"}, 2, "--database"},
        {"a PostgreSQL address libpq cannot read",
         {"--database", "postgresql://u:secret-word@localhost/links?no_such_keyword=1"},
         2,
         "--database"},
        {"allow-host with a path", {"--allow-host", "taobao.com/shop"}, 2, "--allow-host"},
        {"allow-host a public suffix", {"--allow-host", "com.cn"}, 2, "is a public suffix"},
        {"allow-host with an empty label", {"--allow-host", "taobao..com"}, 2, "empty label"},
        {"deny-host of every host", {"--deny-host", "*"}, 2, "--deny-host '*'"},
        {"no threads", {"--threads", "0"}, 2, "--threads"},
        {"link length not a number", {"--max-link-length", "lots"}, 2, "--max-link-length"},
        {"create rate not a number", {"--create-rate", "fast"}, 2, "--create-rate"},
        {"create rate below zero", {"--create-rate", "-1"}, 2, "--create-rate"},
        {"burst of none", {"--create-burst", "0"}, 2, "--create-burst"},
        {"a /56 burst of none", {"--create-burst-56", "0"}, 2, "--create-burst-56"},
        {"a /48 rate not a number", {"--create-rate-48", "lots"}, 2, "--create-rate-48"},
        {"trusted proxy by name", {"--trusted-proxy", "proxy.example"}, 2, "--trusted-proxy"},
        {"trusted network too wide", {"--trusted-proxy", "10.0.0.0/40"}, 2, "--trusted-proxy"},
        {"no connections at all", {"--max-connections", "0"}, 2, "--max-connections"},
        {"a ceiling kept in memory too large",
         {"--create-ceiling", "1000001"},
         2,
         "--create-ceiling"},
        {"a cache larger than any machine", {"--cache-size", "65537"}, 2, "--cache-size"},
        {"per-client cap below zero",
         {"--max-connections-per-client", "-1"},
         2,
         "--max-connections-per-client"},
        {"header size too small", {"--max-header-size", "100"}, 2, "--max-header-size"},
        {"header timeout of none", {"--header-timeout", "0"}, 2, "--header-timeout"},
        {"keep-alive timeout with a unit",
         {"--keepalive-timeout", "30s"},
         2,
         "--keepalive-timeout"},
        {"unknown option", {"--verbose"}, 2, "--verbose"},
        {"the check's socket option when serving",
         {"--socket-from-systemd"},
         2,
         "goes with --check-config"},
        {"option without its value", {"--listen"}, 2, "--listen"},
        {"store in a folder that does not exist",
         {"--listen", "127.0.0.1:0", "--database",
          "sqlite:" + (folder.path() / "no/links.db").string()},
         1,
         "cannot open the store"},
        {"PostgreSQL that does not answer",
         {"--listen", "127.0.0.1:0", "--database",
          "postgresql://vantrel:secret-word@127.0.0.1:1/links"},
         1,
         "cannot open the store: postgresql://vantrel@127.0.0.1:1/links: "},
        {"the version", {"--version"}, 0, "vantrel-share " VANTREL_VERSION "\n"},
        {"help", {"--help"}, 0, "--allow-host PATTERN"},
    };
    for (const Start& start : cases) {
        SCOPED_TRACE(start.fault);
        std::vector<std::string> arguments = start.arguments;
        if (start.status == 2) {
            arguments.push_back("--database");
            arguments.push_back(database);
        }
        ServiceProcess process(arguments);
        EXPECT_EQ(process.WaitForExit(std::chrono::seconds(20)), start.status);
        EXPECT_TRUE(process.WaitForOutput(start.says, std::chrono::seconds(5))) << process.Output();
        EXPECT_EQ(process.Output().find("listening on"), std::string::npos);
        // A password given in the store's address is never written out.
        EXPECT_EQ(process.Output().find("secret-word"), std::string::npos) << process.Output();
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "links.db"));
}

TEST(ShareCommandLine, StartsWhenToldPlainHttpIsMeant)
{
    TempFolder folder;
    ServiceProcess process({"--listen", "127.0.0.1:0", "--public-url", "http://s.example.com",
                            "--allow-plain-http", "--database",
                            "sqlite:" + (folder.path() / "links.db").string()});
    EXPECT_NE(process.WaitForPort(), 0) << process.Output();
    EXPECT_EQ(process.WaitForExit(std::chrono::milliseconds(0)), std::nullopt);
}

// Every option in --help, with its default where it has one.
TEST(ShareCommandLine, HelpListsEveryOptionWithItsDefault)
{
    ServiceProcess process({"--help"});
    ASSERT_EQ(process.WaitForExit(std::chrono::seconds(20)), 0);
    ASSERT_TRUE(process.WaitForOutput("--version", std::chrono::seconds(5)));
    const std::string help = process.Output();
    const std::pair<const char*, const char*> options[] = {
        {"--listen HOST:PORT", "(default 127.0.0.1:8080)"},
        {"--database STORE", "(default sqlite:vantrel-share.db)"},
        {"--max-link-length N", "(default 4096)"},
        {"--create-rate N", "(default 30)"},
        {"--create-burst N", "(default 20)"},
        {"--create-rate-56 N", "(default 60)"},
        {"--create-burst-56 N", "(default 40)"},
        {"--create-rate-48 N", "(default 120)"},
        {"--create-burst-48 N", "(default 80)"},
        {"--trusted-proxy ADDRESS", "(default none"},
        {"--create-ceiling N", "(default 600)"},
        {"--max-connections N", "(default 10000)"},
        {"--max-connections-per-client N", "(default 0: 1000)"},
        {"--cache-size MIB", "(default 32 MiB)"},
        {"--max-header-size BYTES", "(default 16384)"},
        {"--header-timeout SECONDS", "(default 10"},
        {"--keepalive-timeout SECONDS", "(default 30)"},
        {"--public-url URL", "(default http://"},
        {"--allow-host PATTERN", "(default taobao.com"},
    };
    for (const auto& [option, fallback] : options) {
        const auto at = help.find("  " + std::string(option));
        ASSERT_NE(at, std::string::npos) << option;
        // The default is told before the next option starts.
        const auto next = help.find("\n  --", at + 1);
        EXPECT_NE(help.substr(at, next - at).find(fallback), std::string::npos) << option;
    }
    EXPECT_NE(help.find("/metrics"), std::string::npos);
}

} // namespace
