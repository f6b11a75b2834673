// vantrel-share: the short-link service. Reads its options, opens the store, listens, and runs
// until SIGTERM or SIGINT; then it stops accepting, lets what is under way finish, and closes the
// store.

#include "ClientAddress.h"
#include "ConnectionSlots.h"
#include "LinkPolicy.h"
#include "LinkStore.h"
#include "LinkWriter.h"
#include "Listener.h"
#include "Metrics.h"
#include "RateLimiter.h"
#include "ServiceContext.h"
#include "ServiceLog.h"
#include "ServiceOptions.h"
#include "SessionRegistry.h"
#include "ShareHandler.h"
#include "ShortCode.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <latch>
#include <list>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
using namespace Share;

constexpr std::string_view Version = VANTREL_VERSION;

// Buckets of clients asking for links, at most: some megabytes, however many addresses ask.
constexpr std::size_t MostLimitedClients = 100000;
// Descriptors besides the connections: the store's files, the listening socket, Asio's own.
constexpr rlim_t SpareDescriptors = 64;

// The soft limit on open files raised to the hard one, so that --max-connections can be reached
// (the soft default, 1024, is low for a server); a warning when it still cannot.
void RaiseOpenFileLimit(std::size_t maxConnections)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur != RLIM_INFINITY && maxConnections + SpareDescriptors > limit.rlim_cur)
        LogLine("warning: --max-connections " + std::to_string(maxConnections) +
                " is more than the open-file limit allows (" + std::to_string(limit.rlim_cur) +
                "); connections beyond it wait to be accepted");
}

// One thread per core unless told: requests are short, the waits for the disk happen on the
// writer's thread, and each thread accepts for itself.
unsigned IoThreads(const ServiceOptions& options)
{
    if (options.threads > 0)
        return options.threads;
    return std::max(std::thread::hardware_concurrency(), 1U);
}

void RunUntilStopped(net::io_context& io)
{
    while (true) {
        try {
            io.run();
            return;
        } catch (const std::exception& error) {
            LogLine(std::string("a request failed: ") + error.what());
        }
    }
}

// What names the service itself, whose links would only lead back to it: a public host name
// whole, and the address it listens on with its port (other ports of an address such as
// 127.0.0.1 are other servers; so are those of a public address written as a number).
std::vector<std::string> OwnHosts(const PublicUrl& publicUrl, const net::ip::tcp::endpoint& bound)
{
    const std::string port = std::to_string(bound.port());
    std::string publicHost = publicUrl.host;
    boost::system::error_code notNumeric;
    net::ip::make_address(publicHost, notNumeric);
    if (publicHost.starts_with('[') || publicHost == "localhost" || !notNumeric)
        publicHost = HostOfAddress(publicUrl.base) + ":" + PortOfAddress(publicUrl.base);
    std::vector<std::string> own{publicHost};
    own.push_back(
        HostOfAddress("http://" + EndpointText(bound.address().to_string(), bound.port()) + "/") +
        ":" + port);
    if (bound.address().is_loopback())
        own.push_back("localhost:" + port);
    return own;
}

int Serve(const ServiceOptions& options)
{
    RaiseOpenFileLimit(options.maxConnections);

    // One context per thread, each run by that thread alone and accepting for itself: a
    // connection lives on one thread from accept to close, so its handlers need no strand and
    // threads do not wake one another per request.
    std::list<net::io_context> contexts;
    for (unsigned i = 0; i < IoThreads(options); ++i)
        contexts.emplace_back(1);
    net::io_context& io = contexts.front();
    net::ip::tcp::acceptor acceptor(io);
    try {
        acceptor =
            Listener::Bind(io, {net::ip::make_address(options.listenHost), options.listenPort});
    } catch (const std::exception& error) {
        LogLine("cannot listen on " + EndpointText(options.listenHost, options.listenPort) + ": " +
                error.what());
        return 1;
    }
    const net::ip::tcp::endpoint bound = acceptor.local_endpoint();
    const std::string listening = EndpointText(bound.address().to_string(), bound.port());

    // The options were checked already; the default names the port just bound.
    std::string problem;
    const auto publicUrl = ReadPublicUrl(
        options.publicUrl.empty() ? "http://" + listening : options.publicUrl, true, problem);
    if (!publicUrl) {
        LogLine("--public-url " + problem);
        return 2;
    }
    const LinkPolicy policy(options.allowedHosts, options.deniedHosts, OwnHosts(*publicUrl, bound),
                            options.maxLinkLength);
    // Opened once the policy is known: each link it finds is checked by it before it is sent.
    std::unique_ptr<LinkStore> store;
    try {
        store = OpenLinkStore(options.database, NewShortCode,
                              std::bind_front(&LinkPolicy::Retaken, &policy));
    } catch (const std::exception& error) {
        LogLine("cannot open the store: " + std::string(error.what()));
        return 1;
    }
    LinkWriter writer(*store);
    SessionRegistry sessions;
    ServiceMetrics metrics;
    ConnectionSlots connections(options.maxConnections);
    std::optional<RateLimiter> createLimiter;
    if (options.createRate > 0)
        createLimiter.emplace(options.createRate, options.createBurst, MostLimitedClients);
    TrustedProxies trustedProxies;
    for (const std::string& proxy : options.trustedProxies)
        trustedProxies.add(proxy); // checked with the command line
    const ShareHandler handler({
        .policy = policy,
        .store = *store,
        .publicBase = publicUrl->base,
        .metrics = metrics,
        .connections = connections,
        .createLimiter = createLimiter ? &*createLimiter : nullptr,
        .trustedProxies = trustedProxies,
    });
    const ServiceContext context{
        .handler = handler,
        .writer = writer,
        .sessions = sessions,
        .accessLog = options.accessLog,
        .metrics = metrics,
        .connections = connections,
        .maxHeaderSize = options.maxHeaderSize,
        .headerTimeout = options.headerTimeout,
        .keepAliveTimeout = options.keepAliveTimeout,
    };

    // Until the stop, a context with no connection yet must not run out of work.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> idle;
    // Each thread's own acceptor, its sessions on its own context; the first has the one bound.
    std::vector<std::shared_ptr<Listener>> listeners;
    for (net::io_context& each : contexts) {
        idle.push_back(net::make_work_guard(each));
        if (&each == &io)
            continue;
        try {
            listeners.push_back(std::make_shared<Listener>(Listener::Beside(each, acceptor),
                                                           std::vector{&each}, context));
        } catch (const std::exception& error) {
            LogLine("cannot listen on " + listening + " for another thread: " + error.what());
            return 1;
        }
    }
    listeners.push_back(std::make_shared<Listener>(std::move(acceptor), std::vector{&io}, context));
    for (const auto& listener : listeners)
        listener->start();
    net::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](boost::system::error_code error, int) {
        if (error)
            return;
        // Each acceptor closes on its own thread, and all are closed before the open
        // connections are told to stop: once one has closed, no new connection is taken. A
        // session accepted before is on a context that runs until its sessions end.
        std::latch closed(static_cast<std::ptrdiff_t>(listeners.size()));
        for (const auto& listener : listeners)
            listener->stop([&closed] { closed.count_down(); });
        closed.wait();
        sessions.stopAll();
        idle.clear();
    });
    WriteLogLine("vantrel-share " + std::string(Version) + ": listening on " + listening +
                 ", store " + store->description());

    std::vector<std::jthread> threads;
    for (auto each = std::next(contexts.begin()); each != contexts.end(); ++each)
        threads.emplace_back([&own = *each] { RunUntilStopped(own); });
    RunUntilStopped(io);
    threads.clear();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const CommandLine commandLine = ReadCommandLine(argc, argv, Version);
    if (!commandLine.options) {
        (commandLine.exitStatus == 0 ? std::cout : std::cerr) << commandLine.message << '\n';
        return commandLine.exitStatus;
    }
    const int status = Serve(*commandLine.options);
    if (status == 0)
        WriteLogLine("vantrel-share " + std::string(Version) + ": stopped");
    return status;
}
