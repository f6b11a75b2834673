#pragma once

// The real vantrel-share binary as a child process: its standard output and error collected, the
// port it reports in its start line, signals, and its exit status. Killed and reaped at the end
// if still running. It may be started as systemd starts it: with a socket passed, or standard
// error named as the journal's stream.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

// How to start it beyond its arguments: what the tests play systemd with.
struct ServiceLaunch
{
    std::vector<std::string> arguments{};
    // Run through this command, the service's path and arguments after it, as
    // systemd-socket-activate runs what it starts.
    std::vector<std::string> wrapper{};
    // "NAME=value" added to the test's own environment.
    std::vector<std::string> environment{};
    // A listening socket handed over as systemd does: descriptor 3, LISTEN_FDS=1 and LISTEN_PID
    // the service's own; -1 for none.
    int passedSocket = -1;
    // JOURNAL_STREAM names the pipe standard error goes to, as systemd names the journal's.
    bool journalStream = false;
};

class ServiceProcess
{
public:
    explicit ServiceProcess(const std::vector<std::string>& arguments)
        : ServiceProcess(ServiceLaunch{.arguments = arguments})
    {}

    explicit ServiceProcess(const ServiceLaunch& launch)
    {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        int passed = -1;
        if (launch.passedSocket >= 0) {
            // From above 3, so that the dup2 to 3 always makes a copy the child keeps.
            passed = fcntl(launch.passedSocket, F_DUPFD_CLOEXEC, 10);
            posix_spawn_file_actions_adddup2(&actions, passed, 3);
        }
        std::vector<std::string> all = launch.wrapper;
        if (launch.passedSocket >= 0)
            all.insert(all.end(), {"/bin/sh", "-c", R"(LISTEN_PID=$$ exec "$0" "$@")"});
        all.push_back(VANTREL_SHARE);
        all.insert(all.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = Environment(launch, output[1]);
        std::vector<char*> envp;
        for (std::string& each : environment)
            envp.push_back(each.data());
        envp.push_back(nullptr);
        const int spawned =
            posix_spawnp(&pid_, argv.front(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        if (passed >= 0)
            close(passed);
        if (spawned != 0) {
            close(output[0]);
            throw std::runtime_error("cannot start " + std::string(argv.front()));
        }
        reader_ = std::thread([this, fd = output[0]] { ReadOutput(fd); });
    }

    ~ServiceProcess()
    {
        if (!exitStatus_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        reader_.join();
    }

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The port from the start line, waiting for it a bounded time; 0 when it never came.
    int WaitForPort(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        static const std::regex StartLine(
            R"(vantrel-share [0-9.]+: listening on 127\.0\.0\.1:([0-9]+), store (sqlite:/|postgresql://))");
        std::unique_lock lock(mutex_);
        std::smatch match;
        changed_.wait_for(lock, limit,
                          [&] { return std::regex_search(output_, match, StartLine) || ended_; });
        if (!std::regex_search(output_, match, StartLine))
            return 0;
        return std::stoi(match[1]);
    }

    // Waits until the output holds `text` or the process closed it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return output_.find(text) != std::string::npos || ended_;
        }) && output_.find(text) != std::string::npos;
    }

    std::string Output() const
    {
        const std::lock_guard lock(mutex_);
        return output_;
    }

    void Signal(int signal) const { kill(pid_, signal); }
    pid_t pid() const { return pid_; }

    // The exit status, or minus the signal that ended it, once all it wrote is read; nullopt while
    // it runs past `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exitStatus_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            else if (std::chrono::steady_clock::now() > deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // What it wrote last may still be in the pipe: Output() should hold all of it.
        if (exitStatus_) {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_; });
        }
        return exitStatus_;
    }

private:
    // The test's environment less what systemd would set for the service, and the launch's.
    static std::vector<std::string> Environment(const ServiceLaunch& launch, int errorPipe)
    {
        std::vector<std::string> environment;
        for (char** each = environ; *each; ++each) {
            const std::string_view entry(*each);
            const bool systemds = entry.starts_with("LISTEN_") ||
                                  entry.starts_with("NOTIFY_SOCKET=") ||
                                  entry.starts_with("JOURNAL_STREAM=");
            if (!systemds)
                environment.emplace_back(entry);
        }
        environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
        if (launch.passedSocket >= 0)
            environment.emplace_back("LISTEN_FDS=1");
        if (launch.journalStream) {
            struct stat pipe
            {};
            fstat(errorPipe, &pipe);
            environment.push_back("JOURNAL_STREAM=" + std::to_string(pipe.st_dev) + ":" +
                                  std::to_string(pipe.st_ino));
        }
        return environment;
    }

    void ReadOutput(int fd)
    {
        char chunk[4096];
        while (true) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            const std::lock_guard lock(mutex_);
            if (got <= 0) {
                ended_ = true;
                changed_.notify_all();
                break;
            }
            output_.append(chunk, static_cast<std::size_t>(got));
            changed_.notify_all();
        }
        close(fd);
    }

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    std::thread reader_;
};
