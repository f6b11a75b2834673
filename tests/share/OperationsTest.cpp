// The service as systemd runs it: SIGHUP survived, readiness told on NOTIFY_SOCKET only once it
// listens, a socket passed to it served and handed from one process to the next without a
// request lost, no start beyond loopback on an example public URL, and the journal's priorities.

#include "PublicUrlCheck.h"
#include "RunningService.h"
#include "ServiceLog.h"
#include "ServiceProcess.h"
#include "ShareClient.h"
#include "TempFolder.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A socket of the test's own, closed at the end.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd_(fd)
    {
        if (fd_ < 0)
            throw std::runtime_error("socket failed");
    }
    ~Descriptor() { close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A TCP socket listening on 127.0.0.1 at a port of the system's choosing, as a .socket unit
// holds it for the service.
class ListeningSocket
{
public:
    ListeningSocket() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(socket_.get(), SOMAXCONN) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    int fd() const { return socket_.get(); }
    int port() const { return port_; }

private:
    Descriptor socket_;
    int port_ = 0;
};

// A port no one listened on a moment ago.
int FreePort()
{
    return ListeningSocket().port();
}

// The datagram socket systemd reads sd_notify's messages from, as NOTIFY_SOCKET names it.
class NotifySocket
{
public:
    NotifySocket() : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        path_ = folder_.path() / "notify";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the notify socket");
    }

    std::string variable() const { return "NOTIFY_SOCKET=" + path_.string(); }

    // The next message, or nullopt when none comes within `limit`.
    std::optional<std::string> Receive(std::chrono::milliseconds limit)
    {
        pollfd ready{socket_.get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(limit.count())) != 1)
            return std::nullopt;
        char message[4096];
        const ssize_t got = recv(socket_.get(), message, sizeof message, 0);
        if (got < 0)
            return std::nullopt;
        return std::string(message, static_cast<std::size_t>(got));
    }

    // Messages until one holds `state` as a line of its own, each given to `seen` as it comes;
    // the one that held it, or nullopt after `limit`.
    template <typename Seen>
    std::optional<std::string> ReceiveUntil(const std::string& state,
                                            std::chrono::milliseconds limit, Seen seen)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const auto message = Receive(std::max(left, 1ms));
            if (!message)
                continue;
            seen(*message);
            if (HasState(*message, state))
                return message;
        }
        return std::nullopt;
    }

    static bool HasState(const std::string& message, const std::string& state)
    {
        return ("\n" + message + "\n").find("\n" + state + "\n") != std::string::npos;
    }

private:
    TempFolder folder_;
    std::filesystem::path path_;
    Descriptor socket_;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Whether a plain connection to the port is taken now.
bool Connects(int port)
{
    const Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

httplib::Client ClientOn(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(20);
    client.set_url_encode(false);
    return client;
}

// The code of a new short link for `link`, made through the service on `port`.
std::string MakeCode(int port, const std::string& link)
{
    auto client = ClientOn(port);
    const auto made = client.Get(ShortenPath(link));
    if (!made || made->status != 200)
        throw std::runtime_error("cannot make a short link");
    const auto shortUrl = ShortUrlOf(made->body);
    if (!shortUrl)
        throw std::runtime_error("no short link in the page");
    return shortUrl->substr(shortUrl->rfind('/') + 1);
}

TEST(ShareOperations, HangupIsNotedAndChangesNothing)
{
    RunningService service;
    const std::string code = MakeCode(service.port(), "https://item.taobao.com/item.htm?id=7");
    for (int i = 0; i < 3; ++i)
        service.process().Signal(SIGHUP);
    ASSERT_TRUE(service.process().WaitForOutput("SIGHUP ignored", 5s))
        << service.process().Output();
    // Once the log said so, the signal was handled; the service goes on as it was.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service.process().WaitForExit(0ms), std::nullopt) << service.process().Output();
    auto client = service.Client();
    const auto followed = client.Get("/" + code);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 302);
    EXPECT_EQ(followed->get_header_value("Location"), "https://item.taobao.com/item.htm?id=7");
    service.process().Signal(SIGTERM);
    EXPECT_EQ(service.process().WaitForExit(20s), 0) << service.process().Output();
}

TEST(ShareOperations, TellsReadyOnlyOnceItListensAndStoppingOnItsWayOut)
{
    TempFolder folder;
    NotifySocket notify;
    const int port = FreePort();
    ServiceProcess process(ServiceLaunch{
        .arguments = {"--listen", "127.0.0.1:" + std::to_string(port), "--database",
                      "sqlite:" + (folder.path() / "links.db").string()},
        .environment = {notify.variable()},
    });
    bool listeningBeforeReady = false;
    std::vector<std::string> before;
    const auto ready = notify.ReceiveUntil("READY=1", 20s, [&](const std::string& message) {
        if (!NotifySocket::HasState(message, "READY=1"))
            before.push_back(message);
        else
            listeningBeforeReady = Connects(port); // at once, before anything else
    });
    ASSERT_TRUE(ready) << process.Output();
    EXPECT_TRUE(listeningBeforeReady);
    EXPECT_NE(ready->find("STATUS=serving on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << *ready;
    // What came before told what it was doing, and was not readiness.
    for (const std::string& message : before)
        EXPECT_TRUE(message.starts_with("STATUS=")) << message;
    auto client = ClientOn(port);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    process.Signal(SIGTERM);
    const auto stopping = notify.ReceiveUntil("STOPPING=1", 20s, [](const std::string&) {});
    EXPECT_TRUE(stopping) << process.Output();
    EXPECT_EQ(process.WaitForExit(20s), 0) << process.Output();
}

struct FailedStart
{
    const char* fault;
    std::vector<std::string> arguments;
    int status;
    const char* says;
};

// Each fails before it serves: no READY=1 ever, an exit status systemd sees, and one line with
// the cause at error priority.
TEST(ShareOperations, AStartThatFailsTellsNoReadinessAndSaysWhyInOneLine)
{
    TempFolder folder;
    const ListeningSocket taken;
    const std::string store = "sqlite:" + (folder.path() / "links.db").string();
    std::filesystem::create_directory(folder.path() / "garbage");
    std::ofstream(folder.path() / "garbage/links.db") << "not a database at all";
    const std::vector<FailedStart> cases = {
        {"store in a folder that does not exist",
         {"--listen", "127.0.0.1:0", "--database",
          "sqlite:" + (folder.path() / "none/links.db").string()},
         1,
         "<3>vantrel-share: cannot open the store: sqlite:"},
        {"store that is not a database",
         {"--listen", "127.0.0.1:0", "--database",
          "sqlite:" + (folder.path() / "garbage/links.db").string()},
         1,
         "<3>vantrel-share: cannot open the store: sqlite:"},
        {"port in use",
         {"--listen", "127.0.0.1:" + std::to_string(taken.port()), "--database",
          "sqlite:" + (folder.path() / "garbage/other.db").string()},
         1,
         "<3>vantrel-share: cannot listen on 127.0.0.1:"},
        {"example public URL beyond loopback",
         {"--listen", "0.0.0.0:0", "--public-url", "https://s.example.com", "--database", store},
         2,
         "<3>vantrel-share: --public-url names s.example.com"},
    };
    for (const FailedStart& start : cases) {
        SCOPED_TRACE(start.fault);
        NotifySocket notify;
        ServiceProcess process(ServiceLaunch{
            .arguments = start.arguments,
            .environment = {notify.variable()},
            .journalStream = true,
        });
        ASSERT_EQ(process.WaitForExit(20s), start.status) << process.Output();
        while (const auto message = notify.Receive(100ms))
            EXPECT_FALSE(NotifySocket::HasState(*message, "READY=1")) << *message;
        const auto lines = Lines(process.Output());
        ASSERT_EQ(lines.size(), 1U) << process.Output();
        EXPECT_TRUE(lines[0].starts_with(start.says)) << lines[0];
        // The cause, not where in Boost or which SQL it came from.
        for (const char* noise : {".hpp", "/usr/include", "[system:", "CREATE ", "PRAGMA "})
            EXPECT_EQ(lines[0].find(noise), std::string::npos) << lines[0];
    }
    // Refused before the store was opened.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "links.db"));
}

// The journal's priorities when standard error is its stream, and plain lines when it is not
// (JOURNAL_STREAM inherited from elsewhere names another file).
TEST(ShareOperations, LinesCarryTheJournalsPriorityOnlyWhenStandardErrorIsTheJournal)
{
    TempFolder folder;
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "the journal" : "another file");
        ServiceProcess process(ServiceLaunch{
            .arguments = {"--listen", "127.0.0.1:0", "--database",
                          "sqlite:" + (folder.path() / "links.db").string(), "--public-url",
                          "https://s.vantrel.test", "--trusted-proxy", "127.0.0.1", "--create-rate",
                          "12", "--max-connections", "50"},
            .environment = journal ? std::vector<std::string>{}
                                   : std::vector<std::string>{"JOURNAL_STREAM=8:12345"},
            .journalStream = journal,
        });
        ASSERT_NE(process.WaitForPort(), 0) << process.Output();
        process.Signal(SIGHUP);
        ASSERT_TRUE(process.WaitForOutput("SIGHUP ignored", 5s)) << process.Output();
        process.Signal(SIGTERM);
        ASSERT_EQ(process.WaitForExit(20s), 0) << process.Output();
        const auto lines = Lines(process.Output());
        ASSERT_EQ(lines.size(), 3U) << process.Output();
        const std::string notice = journal ? "<5>" : "";
        EXPECT_TRUE(lines[0].starts_with(notice + "vantrel-share " VANTREL_VERSION
                                                  ": listening on 127.0.0.1:"))
            << lines[0];
        EXPECT_TRUE(lines[1].starts_with(notice + "vantrel-share: SIGHUP ignored")) << lines[1];
        EXPECT_EQ(lines[2], notice + "vantrel-share " VANTREL_VERSION ": stopped");
        if (!journal) {
            for (const std::string& line : lines)
                EXPECT_FALSE(line.starts_with("<")) << line;
        }
        // The start line names what an operator checks.
        for (const char* named : {", store sqlite:/", ", public URL https://s.vantrel.test,",
                                  ", 5 allowed hosts,", ", trusted proxies 127.0.0.1,",
                                  "12 new links a minute per client (burst 20)", "50 connections"})
            EXPECT_NE(lines[0].find(named), std::string::npos) << named << " in " << lines[0];
    }
}

TEST(ShareOperations, ALineIsOneLineWhateverItsTextHolds)
{
    EXPECT_EQ(Share::FormatLogLine("cannot open: near \"x\":\nsyntax\r\terror",
                                   Share::LogPriority::Error, true),
              "<3>cannot open: near \"x\": syntax  error\n");
    EXPECT_EQ(Share::FormatLogLine("keeps links again", Share::LogPriority::Notice, false),
              "keeps links again\n");
    EXPECT_EQ(Share::FormatLogLine("cannot keep links", Share::LogPriority::Warning, true),
              "<4>cannot keep links\n");
}

// The service on a socket handed to it, whatever --listen says, through the test's own passing
// and through systemd's tool.
TEST(ShareOperations, ServesTheSocketSystemdPasses)
{
    TempFolder folder;
    const std::string store = "sqlite:" + (folder.path() / "links.db").string();
    {
        SCOPED_TRACE("LISTEN_FDS from the test");
        const ListeningSocket socket;
        ServiceProcess process(ServiceLaunch{
            .arguments = {"--listen", "127.0.0.1:1", "--database", store},
            .passedSocket = socket.fd(),
        });
        ASSERT_TRUE(process.WaitForOutput("socket passed by systemd", 20s)) << process.Output();
        EXPECT_NE(process.Output().find("listening on 127.0.0.1:" + std::to_string(socket.port())),
                  std::string::npos)
            << process.Output();
        MakeCode(socket.port(), "https://item.taobao.com/item.htm?id=1");
        process.Signal(SIGTERM);
        ASSERT_EQ(process.WaitForExit(20s), 0) << process.Output();
        // The socket is the test's still: connections wait in its queue for the next service.
        EXPECT_TRUE(Connects(socket.port()));
    }
    {
        SCOPED_TRACE("systemd-socket-activate");
        const int port = FreePort();
        ServiceProcess process(ServiceLaunch{
            .arguments = {"--database", store},
            .wrapper = {"systemd-socket-activate", "--listen", "127.0.0.1:" + std::to_string(port)},
        });
        // It listens at once and starts the service on the first connection.
        std::this_thread::sleep_for(200ms);
        std::string code;
        for (int tries = 0; tries < 50 && code.empty(); ++tries) {
            try {
                code = MakeCode(port, "https://item.taobao.com/item.htm?id=2");
            } catch (const std::exception&) {
                std::this_thread::sleep_for(100ms);
            }
        }
        EXPECT_EQ(code.size(), 7U) << process.Output();
        EXPECT_TRUE(process.WaitForOutput("socket passed by systemd", 5s)) << process.Output();
        process.Signal(SIGTERM);
        EXPECT_EQ(process.WaitForExit(20s), 0) << process.Output();
    }
}

// Requests from several clients without pause, each on a new connection as nginx sends them to
// its upstream, while the service is stopped and started again on the same socket: every one is
// answered, those that came in between once the next service takes them from the queue.
TEST(ShareOperations, ARestartOnAPassedSocketAnswersEveryRequest)
{
    constexpr int Requests = 20000;
    constexpr int Clients = 8;
    constexpr int Restarts = 6;
    TempFolder folder;
    const ListeningSocket socket;
    const std::string store = "sqlite:" + (folder.path() / "links.db").string();
    const ServiceLaunch launch{
        .arguments = {"--database", store, "--create-rate", "0", "--create-ceiling", "0"},
        .passedSocket = socket.fd(),
    };
    auto service = std::make_unique<ServiceProcess>(launch);
    ASSERT_TRUE(service->WaitForOutput("listening on", 20s)) << service->Output();
    const std::string code = MakeCode(socket.port(), "https://item.taobao.com/item.htm?id=0");

    std::atomic<int> next{0};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<int> lastFailure{0}; // a status, or minus httplib's error
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::vector<std::jthread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&] {
            for (int i = next++; i < Requests && std::chrono::steady_clock::now() < deadline;
                 i = next++) {
                auto client = ClientOn(socket.port());
                // One in ten makes a new link, the rest follow one.
                const bool create = i % 10 == 0;
                const auto answer =
                    create ? client.Get(ShortenPath("https://item.taobao.com/item.htm?id=" +
                                                    std::to_string(i + 1)))
                           : client.Get("/" + code);
                const int wanted = create ? 200 : 302;
                if (answer && answer->status == wanted)
                    ++answered;
                else {
                    ++failed;
                    lastFailure = answer ? answer->status : -static_cast<int>(answer.error());
                }
            }
        });
    }
    int restarts = 0;
    for (; restarts < Restarts && std::chrono::steady_clock::now() < deadline; ++restarts) {
        const int at = Requests * (restarts + 1) / (Restarts + 2);
        while (answered + failed < at && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        service->Signal(SIGTERM);
        ASSERT_EQ(service->WaitForExit(30s), 0) << service->Output();
        service = std::make_unique<ServiceProcess>(launch);
        ASSERT_TRUE(service->WaitForOutput("listening on", 20s)) << service->Output();
    }
    clients.clear();
    EXPECT_EQ(restarts, Restarts);
    EXPECT_EQ(failed, 0) << "the last answered " << lastFailure;
    EXPECT_EQ(answered, Requests) << "the load did not end within its time";
}

struct PublicFacing
{
    const char* listen;
    std::vector<std::string> publicUrl; // the options that give it
    bool starts;
};

// Beyond loopback only with a public URL that names a real host; the refusals bind nothing and
// open no store. Starting on a real public host is checked below on the function itself, since a
// test listens on loopback only.
TEST(ShareOperations, RefusesToServeBeyondLoopbackWithoutARealPublicUrl)
{
    const std::vector<PublicFacing> cases = {
        {"0.0.0.0:0", {"--allow-plain-http"}, false},
        {"0.0.0.0:0", {"--public-url", "https://s.example.com"}, false},
        {"[::]:0", {"--public-url", "https://links.shop.invalid"}, false},
        {"192.0.2.1:0", {"--public-url", "https://s.test"}, false},
        {"0.0.0.0:0", {"--public-url", "https://localhost"}, false},
        {"0.0.0.0:0", {"--public-url", "https://127.0.0.1:8080"}, false},
        {"127.0.0.1:0", {"--public-url", "https://s.example.com"}, true},
        {"127.0.0.1:0", {}, true},
    };
    for (const PublicFacing& start : cases) {
        SCOPED_TRACE(std::string(start.listen) + " " +
                     (start.publicUrl.empty() ? "" : start.publicUrl.back()));
        TempFolder folder;
        std::vector<std::string> arguments{"--listen", start.listen, "--database",
                                           "sqlite:" + (folder.path() / "links.db").string()};
        arguments.insert(arguments.end(), start.publicUrl.begin(), start.publicUrl.end());
        ServiceProcess process(arguments);
        if (start.starts) {
            EXPECT_NE(process.WaitForPort(), 0) << process.Output();
            continue;
        }
        EXPECT_EQ(process.WaitForExit(20s), 2) << process.Output();
        const auto lines = Lines(process.Output());
        ASSERT_EQ(lines.size(), 1U) << process.Output();
        EXPECT_NE(lines[0].find("set --public-url"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("in /etc/default/vantrel-share"), std::string::npos) << lines[0];
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "links.db"));
    }
}

TEST(ShareOperations, APublicUrlIsRealUnlessItNamesAHostOfExamples)
{
    const auto any = boost::asio::ip::make_address("0.0.0.0");
    const std::pair<const char*, bool> hosts[] = {
        {"s.vantrel.cn", true},    {"links.example.community", true},
        {"myexample.com", true},   {"203.0.113.9", true},
        {"[2001:db8::1]", true},   {"testing.cn", true},
        {"s.example.com", false},  {"example.org", false},
        {"s.example.com.", false}, {"example", false},
        {"a.b.invalid", false},    {"s.test", false},
        {"localhost", false},      {"shop.localhost", false},
        {"127.0.0.2", false},      {"[::1]", false},
    };
    for (const auto& [host, real] : hosts) {
        SCOPED_TRACE(host);
        EXPECT_EQ(Share::IsPlaceholderHost(host), !real);
        EXPECT_EQ(Share::PublicUrlRefusal(host, any).has_value(), !real);
        EXPECT_FALSE(Share::PublicUrlRefusal(host, boost::asio::ip::make_address("::1")));
    }
    EXPECT_TRUE(Share::PublicUrlRefusal("", any));
    EXPECT_TRUE(Share::PublicUrlRefusal("s.vantrel.cn", boost::asio::ip::make_address("::")) ==
                std::nullopt);
}

} // namespace
