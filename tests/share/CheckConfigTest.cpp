// `vantrel-share --check-config`, run as the unit runs it before a start: a table of settings, each
// good (exit 0, the settings in force said) or wrong in one way (exit 2, one line saying how).

#include "ServiceProcess.h"
#include "StoreFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;

// A port on 127.0.0.1 held listening while the object lives.
class HeldPort
{
public:
    HeldPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot hold a port");
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct Setting
{
    const char* what;
    std::function<void(const std::filesystem::path& folder)> prepare;
    std::vector<std::string> options; // "{store}" for the store's address, "{held}" a port in use
    int status;
    std::vector<std::string> said;    // each in the output
    std::vector<std::string> notSaid; // none in the output
};

void MakeStore(const std::filesystem::path& folder)
{
    ServiceProcess service(
        {"--listen", "127.0.0.1:0", "--database", "sqlite:" + (folder / "links.db").string()});
    if (service.WaitForPort() == 0)
        throw std::runtime_error("no store made: " + service.Output());
    service.Signal(SIGTERM);
    service.WaitForExit(10s);
}

TEST(ShareCheckConfig, GoodSettingsAreSaidAndWrongOnesRefusedInOneLine)
{
    const auto none = [](const std::filesystem::path&) {};
    const std::vector<Setting> settings = {
        {"a first start: the store is made later",
         none,
         {"--database", "{store}", "--listen", "127.0.0.1:0"},
         0,
         {"--listen 127.0.0.1:0\n", "--database sqlite:", "is made at the first start",
          "--create-rate 30\n", "the settings are good"},
         {}},
        {"a store made before, and every option given",
         MakeStore,
         {"--database", "{store}", "--listen", "127.0.0.1:0", "--public-url",
          "https://s.vantrel.example", "--allow-host", "taobao.com", "--trusted-proxy", "127.0.0.1",
          "--create-rate", "12", "--access-log"},
         0,
         {"--public-url https://s.vantrel.example\n", "--allow-host taobao.com\n",
          "--trusted-proxy 127.0.0.1\n", "--create-rate 12\n", "--access-log on\n",
          "the settings are good"},
         {"made at the first start"}},
        {"the store gone from where it was made",
         [](const std::filesystem::path& folder) {
             MakeStore(folder);
             for (const char* suffix : {"", "-wal", "-shm"})
                 std::filesystem::remove(folder / ("links.db" + std::string(suffix)));
         },
         {"--database", "{store}"},
         2,
         {"the store is gone"},
         {}},
        {"no store in the file",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / "links.db") << std::string(8192, 'x');
         },
         {"--database", "{store}"},
         2,
         {"file is not a database"},
         {}},
        {"a schema from another version",
         [](const std::filesystem::path& folder) {
             MakeStore(folder);
             StoreFile(folder / "links.db").Value("UPDATE schema_version SET version = 99");
         },
         {"--database", "{store}"},
         2,
         {"schema version"},
         {}},
        {"a store folder that is not there",
         none,
         {"--database", "sqlite:/nonexistent-vantrel/links.db"},
         2,
         {"does not exist"},
         {}},
        {"a PostgreSQL store that does not answer, its password never shown",
         none,
         {"--database", "postgresql://vantrel:s3cret-word@127.0.0.1:1/links"},
         2,
         {"cannot open the store"},
         {"s3cret-word"}},
        {"a listen address in use",
         none,
         {"--database", "{store}", "--listen", "{held}"},
         2,
         {"cannot listen on 127.0.0.1:"},
         {}},
        {"plain http to the public",
         none,
         {"--database", "{store}", "--public-url", "http://s.vantrel.example"},
         2,
         {"--public-url", "plain http"},
         {"Try"}},
        {"the example public URL on an address that is not loopback",
         none,
         {"--database", "{store}", "--listen", "0.0.0.0:0", "--public-url",
          "https://s.example.com"},
         2,
         {"a host of examples"},
         {"Try"}},
        {"an unknown option",
         none,
         {"--database", "{store}", "--no-such-option"},
         2,
         {"unknown option '--no-such-option'"},
         {"Try"}},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.what);
        TempFolder folder;
        setting.prepare(folder.path());
        const HeldPort held;
        std::vector<std::string> arguments{"--check-config"};
        for (std::string option : setting.options) {
            if (option == "{store}")
                option = "sqlite:" + (folder.path() / "links.db").string();
            else if (option == "{held}")
                option = "127.0.0.1:" + std::to_string(held.port());
            arguments.push_back(option);
        }
        ServiceProcess check(arguments);
        ASSERT_EQ(check.WaitForExit(30s), setting.status) << check.Output();
        const std::string output = check.Output();
        for (const std::string& part : setting.said)
            EXPECT_NE(output.find(part), std::string::npos) << part << " not in:\n" << output;
        for (const std::string& part : setting.notSaid)
            EXPECT_EQ(output.find(part), std::string::npos) << part << " in:\n" << output;
        if (setting.status != 0) {
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
            EXPECT_TRUE(output.starts_with("vantrel-share: ")) << output;
        }
        // A check makes no store and no lock of its own.
        if (std::string_view(setting.what).starts_with("a first start")) {
            EXPECT_FALSE(std::filesystem::exists(folder.path() / "links.db"));
            EXPECT_FALSE(std::filesystem::exists(folder.path() / ".links.db.lock"));
        }
    }
}

} // namespace
