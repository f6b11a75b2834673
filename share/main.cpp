// vantrel-share: the short-link service. Reads its options, opens the store, listens (or takes
// the socket systemd passes), tells systemd it is ready, and runs until SIGTERM or SIGINT; then it
// stops accepting, lets what is under way finish, and closes the store. SIGHUP is only noted.

#include "ClickCounter.h"
#include "ClientAddress.h"
#include "ConfigCheck.h"
#include "ConnectionSlots.h"
#include "CreationLimits.h"
#include "DisabledCodes.h"
#include "LinkPolicy.h"
#include "LinkStore.h"
#include "LinkWriter.h"
#include "LinksCommand.h"
#include "Listener.h"
#include "LookupPool.h"
#include "Metrics.h"
#include "MissBudget.h"
#include "OpenFileLimit.h"
#include "PublicUrlCheck.h"
#include "ServiceContext.h"
#include "ServiceLog.h"
#include "ServiceOptions.h"
#include "SessionRegistry.h"
#include "ShareHandler.h"
#include "ShortCode.h"
#include "StoreCommands.h"
#include "StoreHealth.h"
#include "StoreUpkeep.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <latch>
#include <list>
#include <thread>
#include <utility>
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
        LogLine("the open-file limit is " + std::to_string(got) + ", room for " +
                    std::to_string(ConnectionsWithin(got)) +
                    " connections, not --max-connections " + std::to_string(maxConnections) +
                    "; connections beyond it wait to be accepted",
                LogPriority::Warning);
}

// One thread per core unless told: requests are short, the waits for the store happen on the
// writer's and the lookups' threads, and each thread accepts for itself.
unsigned IoThreads(const ServiceOptions& options)
{
    if (options.threads > 0)
        return options.threads;
    return std::max(std::thread::hardware_concurrency(), 1U);
}

// What went wrong, in words: Boost's system errors name the source file they came from in what().
std::string CauseOf(const std::exception& error)
{
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error))
        return system->code().message();
    return error.what();
}

void RunUntilStopped(net::io_context& io)
{
    while (true) {
        try {
            io.run();
            return;
        } catch (const std::exception& error) {
            LogLine("a request failed: " + CauseOf(error), LogPriority::Error);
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

// SIGHUP asks a daemon to read its settings again; these are the command line, so it is noted
// and nothing changes.
void NoteHangups(net::signal_set& hangups)
{
    hangups.async_wait([&hangups](boost::system::error_code error, int) {
        if (error)
            return;
        LogLine("SIGHUP ignored: the settings are the command line, and a restart changes them",
                LogPriority::Notice);
        NoteHangups(hangups);
    });
}

// Said to systemd (the unit's Type=notify) and nowhere else when no one listens.
void Notify(const std::string& state)
{
    sd_notify(0, state.c_str());
}

// The one line that says why it cannot start, in the log and in `systemctl status`; no READY=1.
int Refuse(const std::string& line, int status)
{
    LogLine(line, LogPriority::Error);
    Notify("STATUS=" + line);
    return status;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string joined;
    for (const std::string& item : items)
        joined += (joined.empty() ? "" : " ") + item;
    return joined.empty() ? "none" : joined;
}

// What it serves with: the start line names every setting an operator may want to check.
std::string StartLine(const ServiceOptions& options, const std::string& listening,
                      const LinkStore& store, const PublicUrl& publicUrl, bool passed)
{
    std::string limits = options.createRate == 0
                             ? std::string("no limit of new links")
                             : std::to_string(options.createRate) +
                                   " new links a minute per client (burst " +
                                   std::to_string(options.createBurst) + "), an IPv6 /56 " +
                                   std::to_string(options.createRate56) + " (burst " +
                                   std::to_string(options.createBurst56) + ") and /48 " +
                                   std::to_string(options.createRate48) + " (burst " +
                                   std::to_string(options.createBurst48) + ")";
    limits += ", " + std::to_string(options.maxConnections) + " connections, links of " +
              std::to_string(options.maxLinkLength) + " bytes, headers of " +
              std::to_string(options.maxHeaderSize) + " bytes in " +
              std::to_string(options.headerTimeout.count()) + " s, idle connections " +
              std::to_string(options.keepAliveTimeout.count()) + " s";
    return "vantrel-share " + std::string(Version) + ": listening on " + listening + ", store " +
           store.description() + ", public URL " + publicUrl.base + ", " +
           std::to_string(options.allowedHosts.size()) + " allowed hosts, trusted proxies " +
           Joined(options.trustedProxies) + ", limits: " + limits +
           (passed ? ", socket passed by systemd" : "");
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
    // Caught from here on: a signal that comes while the store opens waits for its handler.
    net::signal_set stops(io, SIGTERM, SIGINT);
    net::signal_set hangups(io, SIGHUP);
    NoteHangups(hangups);

    std::optional<net::ip::tcp::acceptor> passed;
    try {
        passed = Listener::Passed(io);
    } catch (const std::exception& error) {
        return Refuse(CauseOf(error), 2);
    }
    net::ip::tcp::endpoint wanted;
    if (passed) {
        wanted = passed->local_endpoint();
    } else {
        wanted = {net::ip::make_address(options.listenHost), options.listenPort};
    }

    std::string problem;
    std::optional<PublicUrl> given;
    if (!options.publicUrl.empty())
        given = ReadPublicUrl(options.publicUrl, true, problem); // checked with the command line
    if (const auto refusal = PublicUrlRefusal(given ? given->host : "", wanted.address()))
        return Refuse(*refusal, 2);

    net::ip::tcp::acceptor acceptor(io);
    if (passed) {
        acceptor = std::move(*passed);
    } else {
        try {
            acceptor = Listener::Bind(io, wanted);
        } catch (const std::exception& error) {
            return Refuse("cannot listen on " +
                              EndpointText(options.listenHost, options.listenPort) + ": " +
                              CauseOf(error),
                          1);
        }
    }
    const net::ip::tcp::endpoint bound = acceptor.local_endpoint();
    const std::string listening = EndpointText(bound.address().to_string(), bound.port());

    // The options were checked already; the default names the port just bound.
    const auto publicUrl = ReadPublicUrl(
        options.publicUrl.empty() ? "http://" + listening : options.publicUrl, true, problem);
    if (!publicUrl)
        return Refuse("--public-url " + problem, 2);
    const LinkPolicy policy(options.allowedHosts, options.deniedHosts, OwnHosts(*publicUrl, bound),
                            options.maxLinkLength);
    // Opened once the policy is known: each link it finds is checked by it before it is sent.
    Notify("STATUS=opening the store");
    std::unique_ptr<LinkStore> store;
    try {
        store = OpenLinkStore(options.database, NewShortCode, options.cacheMiB * 1024 * 1024,
                              std::bind_front(&LinkPolicy::Retaken, &policy));
    } catch (const std::exception& error) {
        return Refuse("cannot open the store: " + CauseOf(error), 1);
    }
    // Run on the acceptor's thread, which runs only once `stopServing` is set below.
    std::function<void()> stopServing;
    std::atomic<bool> storeSwapped = false;
    StoreHealth health(*store, [&] {
        storeSwapped = true;
        net::post(io, [&stopServing] { stopServing(); });
    });
    health.start();

    SessionRegistry sessions;
    ServiceMetrics metrics;
    DisabledCodes disabledCodes;
    ClickCounter clicks(metrics);
    // Destroyed after the handler and the threads: the clicks counted last are written on the way
    // out.
    std::optional<StoreUpkeep> upkeep;
    try {
        upkeep.emplace(*store, disabledCodes, clicks.counts(), metrics);
    } catch (const std::exception& error) {
        LogLine("cannot read the disabled codes: " + std::string(error.what()));
        return 1;
    }
    ConnectionSlots connections(options.maxConnections,
                                options.maxConnectionsPerClient > 0
                                    ? std::optional(options.maxConnectionsPerClient)
                                    : std::nullopt);
    // A --create-rate of 0 leaves clients unlimited at every level, as it always has; the
    // ceiling stays unless it is 0 too.
    const auto rateOf = [&](unsigned perMinute, unsigned burst) {
        return options.createRate == 0
                   ? BucketRate{}
                   : BucketRate{static_cast<double>(perMinute), static_cast<double>(burst)};
    };
    CreationLimits creationLimits({rateOf(options.createRate, options.createBurst),
                                   rateOf(options.createRate56, options.createBurst56),
                                   rateOf(options.createRate48, options.createBurst48)},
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
        .disabledCodes = disabledCodes,
        .clicks = clicks,
        .publicStats = options.publicStats,
        .health = health,
        .version = Version,
        .missBudget = &missBudget,
    });
    // Stopped before what connections use goes: their threads may still let go of a connection's
    // answer after the threads that serve them have ended.
    LinkWriter writer(*store, &health);
    LookupPool lookups;
    const ServiceContext context{
        .handler = handler,
        .writer = writer,
        .sessions = sessions,
        .accessLog = options.accessLog,
        .trustedProxies = trustedProxies,
        .metrics = metrics,
        .connections = connections,
        .maxHeaderSize = options.maxHeaderSize,
        .headerTimeout = options.headerTimeout,
        .keepAliveTimeout = options.keepAliveTimeout,
        .lookups = lookups,
    };

    // Until the stop, a context with no connection yet must not run out of work.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> idle;
    // Each thread's own acceptor, its sessions on its own context; the first has the one bound
    // (or passed), the others join it or share it (Listener::Beside).
    std::vector<std::shared_ptr<Listener>> listeners;
    for (net::io_context& each : contexts) {
        idle.push_back(net::make_work_guard(each));
        if (&each == &io)
            continue;
        try {
            listeners.push_back(std::make_shared<Listener>(Listener::Beside(each, acceptor),
                                                           std::vector{&each}, context));
        } catch (const std::exception& error) {
            return Refuse(
                "cannot listen on " + listening + " for another thread: " + CauseOf(error), 1);
        }
    }
    listeners.push_back(std::make_shared<Listener>(std::move(acceptor), std::vector{&io}, context));
    for (const auto& listener : listeners)
        listener->start();
    // On a signal, or when the store's file was swapped (from the thread that saw it).
    bool stopped = false;
    const auto stop = [&] {
        if (std::exchange(stopped, true))
            return;
        Notify("STOPPING=1\nSTATUS=stopping: finishing the requests under way");
        stops.cancel();
        hangups.cancel();
        // Each acceptor closes on its own thread, and all are closed before the open connections
        // are told to stop: once one has closed, no new connection is taken. Connections still in
        // the queue of a socket systemd holds wait there for the next service.
        std::latch closed(static_cast<std::ptrdiff_t>(listeners.size()));
        for (const auto& listener : listeners)
            listener->stop([&closed] { closed.count_down(); });
        closed.wait();
        sessions.stopAll();
        // After what is queued on this thread: a connection accepted as the stop came still finds
        // its context running.
        net::post(io, [&idle] { idle.clear(); });
    };
    stops.async_wait([&](boost::system::error_code error, int) {
        if (!error)
            stop();
    });
    stopServing = stop;
    WriteLogLine(StartLine(options, listening, *store, *publicUrl, passed.has_value()),
                 LogPriority::Notice);
    Notify("READY=1\nSTATUS=serving on " + listening + ", store " + store->description());

    std::vector<std::jthread> threads;
    for (auto each = std::next(contexts.begin()); each != contexts.end(); ++each)
        threads.emplace_back([&own = *each] { RunUntilStopped(own); });
    RunUntilStopped(io);
    threads.clear();
    return storeSwapped ? 1 : 0;
}

// --check-config: the settings in force on standard output, then 0; or 2 and one line.
int CheckConfigAndSay(const ServiceOptions& options)
{
    std::string notes;
    if (const auto problem = CheckConfig(options, notes)) {
        // At error priority: run by the unit before each start, this is the journal's one line.
        LogLine(*problem, LogPriority::Error);
        return 2;
    }
    std::cout << SettingsInForce(options) << notes << "vantrel-share: the settings are good\n";
    return 0;
}

bool AsksCheckConfig(int argc, char* argv[])
{
    return std::find(argv + 1, argv + argc, std::string_view("--check-config")) != argv + argc;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::string_view(argv[1]) == "links")
        return RunLinksCommand(argc - 1, argv + 1, std::cout, std::cerr);
    if (const auto status = RunStoreCommand(argc, argv))
        return *status;
    const CommandLine commandLine = ReadCommandLine(argc, argv, Version);
    if (!commandLine.options) {
        std::string_view message = commandLine.message;
        // A check says what is wrong in one line.
        if (commandLine.exitStatus != 0 && AsksCheckConfig(argc, argv))
            message = message.substr(0, message.find('\n'));
        (commandLine.exitStatus == 0 ? std::cout : std::cerr) << message << '\n';
        return commandLine.exitStatus;
    }
    if (commandLine.options->checkConfig)
        return CheckConfigAndSay(*commandLine.options);
    const int status = Serve(*commandLine.options);
    if (status == 0)
        WriteLogLine("vantrel-share " + std::string(Version) + ": stopped", LogPriority::Notice);
    return status;
}
