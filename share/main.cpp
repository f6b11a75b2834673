// vantrel-share: the short-link service. Reads its options, opens the store, listens, and runs
// until SIGTERM or SIGINT; then it stops accepting, lets what is under way finish, and closes the
// store.

#include "ClientAddress.h"
#include "ConnectionSlots.h"
#include "CreationLimits.h"
#include "LinkPolicy.h"
#include "LinkStore.h"
#include "LinkWriter.h"
#include "Listener.h"
#include "LookupPool.h"
#include "Metrics.h"
#include "MissBudget.h"
#include "OpenFileLimit.h"
#include "ServiceContext.h"
#include "ServiceLog.h"
#include "ServiceOptions.h"
#include "SessionRegistry.h"
#include "ShareHandler.h"
#include "ShortCode.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <iostream>
#include <list>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
using namespace Share;

constexpr std::string_view Version = VANTREL_VERSION;

// Each connection takes a descriptor: the soft limit on open files (1024 is common) is raised to
// fit --max-connections, and the start says how many fit when it cannot be.
void RaiseOpenFileLimit(std::size_t maxConnections)
{
    const std::uint64_t wanted = OpenFilesFor(maxConnections);
    const std::uint64_t got = RaiseOpenFileLimitTo(wanted);
    if (got < wanted)
        LogLine("warning: the open-file limit is " + std::to_string(got) + ", room for " +
                std::to_string(ConnectionsWithin(got)) + " connections, not --max-connections " +
                std::to_string(maxConnections) + "; connections beyond it wait to be accepted");
}

// Requests are short and the waits for the store happen on the writer's and the lookups' threads;
// a few threads are enough for the rest.
unsigned IoThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 2U, 4U);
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
    std::unique_ptr<LinkStore> store;
    try {
        store = OpenLinkStore(options.database, NewShortCode, options.cacheMiB * 1024 * 1024);
    } catch (const std::exception& error) {
        LogLine("cannot open the store: " + std::string(error.what()));
        return 1;
    }
    LinkWriter writer(*store);
    LookupPool lookups;

    // One context per thread, each run by that thread alone: a connection lives on one thread from
    // accept to close, so its handlers need no strand and threads do not wake one another per
    // request (a futex call per redirect with one shared context; about one in fifty now). The
    // first also accepts.
    std::list<net::io_context> contexts;
    for (unsigned i = 0; i < IoThreads(); ++i)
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
    const LinkPolicy policy(options.allowedHosts, OwnHosts(*publicUrl, bound),
                            options.maxLinkLength);
    SessionRegistry sessions;
    ServiceMetrics metrics;
    ConnectionSlots connections(options.maxConnections,
                                options.maxConnectionsPerClient > 0
                                    ? std::optional(options.maxConnectionsPerClient)
                                    : std::nullopt);
    // A --create-rate of 0 leaves clients unlimited; the ceiling stays unless it is 0 too.
    CreationLimits creationLimits(NetworkRates::Scaled({static_cast<double>(options.createRate),
                                                        static_cast<double>(options.createBurst)}),
                                  options.createCeiling);
    MissBudget missBudget;
    TrustedProxies trustedProxies;
    for (const std::string& proxy : options.trustedProxies)
        trustedProxies.add(proxy); // checked with the command line
    const ShareHandler handler({
        .policy = policy,
        .store = *store,
        .publicBase = publicUrl->base,
        .metrics = metrics,
        .connections = connections,
        .creationLimits = &creationLimits,
        .trustedProxies = trustedProxies,
        .missBudget = &missBudget,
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
        .lookups = lookups,
        .trustedProxies = trustedProxies,
    };

    std::vector<net::io_context*> sessionContexts;
    // Until the stop, a context with no connection yet must not run out of work.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> idle;
    for (net::io_context& each : contexts) {
        sessionContexts.push_back(&each);
        idle.push_back(net::make_work_guard(each));
    }
    const auto listener =
        std::make_shared<Listener>(std::move(acceptor), std::move(sessionContexts), context);
    listener->start();
    net::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](boost::system::error_code error, int) {
        if (error)
            return;
        // On the acceptor's thread: no accept completes after this, so no session can reach a
        // context whose guard is gone.
        listener->stop();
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
