#include "ProxyResolver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

extern char** environ;

namespace GetLinks {

ProxyResolver::ProxyResolver(std::vector<std::string> command) : command_(std::move(command)) {}

ProxyResolver::~ProxyResolver()
{
    Stop();
}

std::vector<std::string> ProxyResolver::FindInstalledCommand()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return {(program.parent_path() / VANTREL_PROXY_RESOLVER_FROM_BINDIR).lexically_normal()};
}

bool ProxyResolver::Start()
{
    if (command_.empty())
        return false;
    // One socket for both directions: writing to a resolver that died then fails with an
    // error instead of raising SIGPIPE in the program.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The resolver gets the socket as its standard input and output, keeps standard error, and
    // nothing else the program has open; and signals as a fresh program has them.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own, so that ending it ends whatever it started (libproxy's GNOME module
    // runs a helper).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);

    std::vector<char*> arguments;
    for (std::string& argument : command_)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    pid_t process = -1;
    const int failed =
        posix_spawn(&process, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return false;
    }
    process_ = process;
    channel_ = ends[0];
    return true;
}

void ProxyResolver::Stop()
{
    if (channel_ >= 0)
        close(channel_);
    channel_ = -1;
    if (process_ > 0) {
        kill(-process_, SIGKILL);
        while (waitpid(process_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    process_ = -1;
}

std::optional<std::vector<std::string>>
ProxyResolver::Ask(const std::string& address, std::chrono::steady_clock::time_point deadline,
                   const Cancellation* cancellation)
{
    // A resolver that ended while idle (its processor time used up, or killed from outside) is
    // replaced without counting against this lookup.
    if (process_ > 0 && waitpid(process_, nullptr, WNOHANG) == process_) {
        kill(-process_, SIGKILL); // what it left running
        process_ = -1;
        Stop();
    }
    if (process_ < 0 && !Start())
        return std::nullopt;

    auto fail = [this] {
        Stop();
        return std::nullopt;
    };
    const std::string line = address + '\n';
    if (address.find('\n') != std::string::npos ||
        send(channel_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(line.size()))
        return fail();

    std::string answer;
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (cancellation && cancellation->cancelled()))
            return fail();
        // Waits in short steps, so a fetch given up (a window closed) is not held by a script.
        pollfd ready{channel_, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        if (polled < 0 && errno != EINTR)
            return fail();
        if (polled <= 0)
            continue;
        const ssize_t got = recv(channel_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return fail(); // the resolver died
        answer.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = answer.find('\n');
        if (end == std::string::npos) {
            if (answer.size() > MaxAnswerLength)
                return fail();
            continue;
        }
        // Anything after the line was not asked for: the resolver is out of step.
        if (end + 1 != answer.size() || end > MaxAnswerLength)
            return fail();
        answer.resize(end);
        break;
    }

    std::vector<std::string> entries;
    for (std::size_t at = 0; at < answer.size() && entries.size() < MaxProxyEntries;) {
        const std::size_t next = std::min(answer.find(' ', at), answer.size());
        const std::string_view entry(answer.data() + at, next - at);
        const bool plain =
            std::all_of(entry.begin(), entry.end(), [](char c) { return c > ' ' && c <= '~'; });
        if (!plain)
            return fail();
        if (!entry.empty())
            entries.emplace_back(entry);
        at = next + 1;
    }
    return entries;
}

namespace {

// One resolver for the program's life, so libproxy's caches (modules, the downloaded script)
// serve every fetch.
ProxyResolver& InstalledResolver()
{
    static ProxyResolver resolver(ProxyResolver::FindInstalledCommand());
    return resolver;
}

} // namespace

std::optional<std::vector<std::string>>
LookUpProxies(const std::string& address, std::chrono::steady_clock::time_point deadline,
              const Cancellation* cancellation)
{
    return InstalledResolver().Ask(address, deadline, cancellation);
}

void RestartProxyLookups()
{
    InstalledResolver().Stop();
}

} // namespace GetLinks
