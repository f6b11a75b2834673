#pragma once

// The Linux side of the proxy lookups: a resolver process (vantrel-proxy-resolver, or any program
// that answers the same way) kept running between lookups and asked one address at a time.

#include "ProxyLookup.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace GetLinks {

class ProxyResolver
{
public:
    // The longest answer line read.
    static constexpr std::size_t MaxAnswerLength = 4096;

    // `command` is the program and its arguments, run without a shell.
    explicit ProxyResolver(std::vector<std::string> command);
    ~ProxyResolver();
    ProxyResolver(const ProxyResolver&) = delete;
    ProxyResolver& operator=(const ProxyResolver&) = delete;

    // The resolver's entries for `address`, at most MaxProxyEntries, or nothing when it did not
    // answer by `deadline`, answered nonsense, died, or the lookup was cancelled while it worked;
    // then it has been ended and reaped, and the next call starts another.
    std::optional<std::vector<std::string>> Ask(const std::string& address,
                                                std::chrono::steady_clock::time_point deadline,
                                                const Cancellation* cancellation = nullptr);

    // Ends the running resolver, if any; the next call to Ask starts another.
    void Stop();

    // The running resolver's process, or -1.
    pid_t Process() const { return process_; }

    // vantrel-proxy-resolver where it is installed beside the running program: in the
    // libexec folder next to its bin folder, or the same place in the build tree.
    static std::vector<std::string> FindInstalledCommand();

private:
    bool Start();

    std::vector<std::string> command_;
    pid_t process_ = -1;
    int channel_ = -1; // the resolver's standard input and output
};

} // namespace GetLinks
