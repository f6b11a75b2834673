// Every thread of the service accepts on the listen port and serves what it accepts: each has a
// listening socket of its own, the kernel spreads connections among them, and all are answered.

#include "Listener.h"
#include "RunningService.h"
#include "ShareClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// The inodes of the sockets `pid` holds open.
std::set<std::string> SocketsOf(pid_t pid)
{
    std::set<std::string> inodes;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The port a connection goes out from.
int LocalPortOf(const RawConnection& connection)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// How many of `pid`'s sockets listen on 127.0.0.1:`port`, by the kernel's table.
int ListeningSocketsOn(pid_t pid, int port)
{
    const std::set<std::string> own = SocketsOf(pid);
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    int listening = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (address == local && state == "0A" && own.contains(inode))
            ++listening;
    }
    return listening;
}

// The time each of `pid`'s threads has run on a processor, by thread id, in nanoseconds.
std::map<std::string, long long> RunTimes(pid_t pid)
{
    std::map<std::string, long long> times;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ran = 0;
        if (schedstat >> ran)
            times[task.path().filename().string()] = ran;
    }
    return times;
}

TEST(ShareThreads, EachThreadAcceptsOnThePortAndServes)
{
    RunningService service({"--threads", "4"});
    const pid_t pid = service.process().pid();
    EXPECT_EQ(ListeningSocketsOn(pid, service.port()), 4);

    const std::string created =
        RawExchange(service.port(), "GET " + ShortenPath("https://item.taobao.com/item.htm?id=1") +
                                        " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string code = CodeOf(ShortUrlOf(BodyOf(created)), service.base());
    ASSERT_FALSE(code.empty()) << created;
    const std::map<std::string, long long> before = RunTimes(pid);

    // Connections open at once, each asking many times over: spread by the kernel's hash of
    // their ports, all four queues get some.
    constexpr int Connections = 64;
    constexpr int Requests = 300;
    std::atomic<int> redirected = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < Connections; ++i)
        clients.emplace_back([&] {
            RawConnection connection(service.port());
            for (int asked = 0; asked < Requests; ++asked) {
                connection.Send("GET /" + code + " HTTP/1.1\r\nHost: x\r\n\r\n");
                if (StatusOf(connection.ReadResponse()) != 302)
                    return;
                ++redirected;
            }
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(redirected, Connections * Requests);
    // The four I/O threads, the first of them the main one, each served a good share of them
    // (a fair one is a quarter): the threads that keep the store (its health, the clicks written
    // each moment) and the writer, with nothing to write, ran for far less.
    std::map<std::string, long long> ran;
    long long total = 0;
    for (const auto& [thread, time] : RunTimes(pid)) {
        ran[thread] = time - (before.contains(thread) ? before.at(thread) : 0);
        total += ran[thread];
    }
    int served = 0;
    for (const auto& [thread, time] : ran)
        served += time * 20 >= total;
    EXPECT_EQ(served, 4);
}

// Each thread's socket joins the first only once that is bound: a second service started on the
// same port by mistake fails to start rather than take some of the connections.
TEST(ShareThreads, ASecondServiceOnTheSamePortFailsToStart)
{
    RunningService first({"--threads", "4"});
    TempFolder folder;
    ServiceProcess second({"--listen", "127.0.0.1:" + std::to_string(first.port()), "--database",
                           "sqlite:" + (folder.path() / "links.db").string(), "--threads", "4"});
    EXPECT_EQ(second.WaitForExit(std::chrono::seconds(20)), 1) << second.Output();
    EXPECT_NE(second.Output().find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(ListeningSocketsOn(first.process().pid(), first.port()), 4);
}

// With no --threads, a thread per core.
TEST(ShareThreads, OneThreadPerCoreByDefault)
{
    RunningService service;
    EXPECT_EQ(ListeningSocketsOn(service.process().pid(), service.port()),
              static_cast<int>(std::max(std::thread::hardware_concurrency(), 1U)));
}

// A socket that lets no other join it, as systemd passes one, is shared rather than joined: each
// thread's acceptor takes connections from its one queue, which outlives any of them.
TEST(ShareThreads, ASocketThatLetsNoneJoinIsShared)
{
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::acceptor passed(io, {net::ip::make_address("127.0.0.1"), 0});
    std::optional<net::ip::tcp::acceptor> shared = Share::Listener::Beside(io, passed);
    EXPECT_NE(shared->native_handle(), passed.native_handle());
    EXPECT_EQ(shared->local_endpoint(), passed.local_endpoint());
    const int port = passed.local_endpoint().port();

    RawConnection first(port);
    ASSERT_TRUE(first.connected());
    // Without waiting: the connection is in the queue once connect() returns.
    shared->non_blocking(true);
    passed.non_blocking(true);
    net::ip::tcp::socket accepted(io);
    shared->accept(accepted);
    EXPECT_EQ(accepted.remote_endpoint().port(), LocalPortOf(first));

    // Closed on one thread, the socket still listens for the others.
    shared.reset();
    RawConnection second(port);
    ASSERT_TRUE(second.connected());
    net::ip::tcp::socket again(io);
    passed.accept(again);
    EXPECT_EQ(again.remote_endpoint().port(), LocalPortOf(second));
}

// A socket Bind makes lets the other threads' sockets join it on its port, each its own.
TEST(ShareThreads, ABoundSocketIsJoined)
{
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::acceptor first =
        Share::Listener::Bind(io, {net::ip::make_address("127.0.0.1"), 0});
    net::ip::tcp::acceptor beside = Share::Listener::Beside(io, first);
    EXPECT_EQ(beside.local_endpoint(), first.local_endpoint());
    const int port = first.local_endpoint().port();
    EXPECT_EQ(ListeningSocketsOn(getpid(), port), 2);
}

} // namespace
