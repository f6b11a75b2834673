// vantrel-proxy-resolver: runs the proxy lookups for Vantrel in a process of their own. It reads
// one address a line on its standard input and writes the proxies libproxy gives for it on one
// line, separated by spaces. Configuration scripts run in here, so a script that loops,
// allocates or crashes costs this process, which the program ends and replaces, and never the
// program's own memory or time.

#include <proxy.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Addresses are scheme, host and port: a host name is at most 253 characters.
constexpr std::size_t MaxAddressLength = 1024;
// A browser tries a handful of proxies before giving up; more only lengthens a failing fetch.
constexpr int MaxEntries = 8;
// Memory. JavaScriptCore reserves about 5.5 GiB of writable address space when it starts (a
// 4 GiB heap for object shapes, 1 GiB for compiled code), which counts against a limit on data
// or address space though it is never touched, and its size differs between versions. So the
// limit starts wide enough for that, and once a lookup has started the engine (the data size
// jumps past a GiB), drops to what the process then holds plus what a script may still take:
// ten times what a large real-world script needs.
constexpr rlim_t StartingDataLimit = rlim_t{16} << 30;
constexpr rlim_t EngineStarted = rlim_t{1} << 30;
constexpr rlim_t ScriptDataAllowance = rlim_t{512} << 20;
// libproxy 0.5 (its header names a GType) runs scripts with Duktape, which reserves nothing:
// there the limit drops after the first lookup, whatever that lookup ran.
#ifdef PX_TYPE_PROXY_FACTORY
constexpr bool EngineReservesAhead = false;
#else
constexpr bool EngineReservesAhead = true;
#endif
// Processor time for one lookup. The program ends a lookup long before this; the limit is for
// a resolver whose program died while a script was looping. It is set afresh for each lookup,
// so a resolver that has served many stays usable.
constexpr rlim_t LookupCpuSeconds = 30;

// What a lookup may add to the memory this process holds, on the first lookup (which starts the
// script engine, before the data limit can be tightened) as on later ones; checked this often
// while a lookup runs, which at the rate a script allocates leaves a few MiB of slack under it.
constexpr long long LookupResidentAllowance = (256LL - 16) << 20;
constexpr std::chrono::milliseconds ResidentCheckInterval{2};

// The resident size of this process in bytes, from /proc/self/statm; 0 when unknown. Read without
// allocating, while a script may be taking all there is.
long long ResidentSize()
{
    const int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[128];
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return static_cast<long long>(resident) * sysconf(_SC_PAGESIZE);
}

// Ends the process when a lookup has made it hold more than LookupResidentAllowance beyond what
// it held as the lookup began. Idle between lookups.
class ResidentWatch
{
public:
    ResidentWatch() : thread_([this] { Watch(); }) {}
    ResidentWatch(const ResidentWatch&) = delete;
    ResidentWatch& operator=(const ResidentWatch&) = delete;
    ~ResidentWatch()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            limit_ = 0;
            changed_.notify_one();
        }
        thread_.join();
    }

    void LookupStarts()
    {
        const long long now = ResidentSize();
        std::lock_guard lock(mutex_);
        limit_ = now > 0 ? now + LookupResidentAllowance : 0;
        changed_.notify_one();
    }

    void LookupEnded()
    {
        std::lock_guard lock(mutex_);
        limit_ = 0;
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            changed_.wait(lock, [this] { return limit_ > 0 || stopping_; });
            while (limit_ > 0) {
                const long long limit = limit_;
                lock.unlock();
                if (ResidentSize() > limit)
                    std::_Exit(3); // the program sees the end and fetches direct
                std::this_thread::sleep_for(ResidentCheckInterval);
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    long long limit_ = 0; // bytes; 0 while no lookup runs
    bool stopping_ = false;
    std::thread thread_;
};

bool Limit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
}

// Allows the next lookup LookupCpuSeconds beyond what this process has used so far. Only the
// soft limit moves: the hard one stays where it was, out of reach of a script.
bool LimitNextLookup()
{
    rusage used{};
    if (getrusage(RUSAGE_SELF, &used) != 0)
        return false;
    const rlim_t spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0)
        return false;
    limit.rlim_cur = std::min(spent + LookupCpuSeconds, limit.rlim_max);
    return setrlimit(RLIMIT_CPU, &limit) == 0;
}

// The data size of this process, from /proc/self/status, in bytes; 0 when unknown.
rlim_t MeasureDataSize()
{
    std::FILE* const status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 0;
    unsigned long long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) && std::sscanf(line, "VmData: %llu", &kib) != 1) {
    }
    std::fclose(status);
    return rlim_t{kib} * 1024;
}

// One line of standard input without its newline; false at the end of input. An overlong
// line is read to its end and comes back longer than MaxAddressLength.
bool ReadLine(std::string& line)
{
    line.clear();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n')
            return true;
        if (line.size() <= MaxAddressLength)
            line += static_cast<char>(c);
    }
    return false;
}

// Only what the program can read back: printable, no spaces (they separate entries).
bool IsPlain(const char* entry)
{
    if (!*entry)
        return false;
    for (; *entry; ++entry) {
        if (*entry <= ' ' || *entry > '~')
            return false;
    }
    return true;
}

} // namespace

int main()
{
    if (!Limit(RLIMIT_DATA, StartingDataLimit) || !LimitNextLookup())
        return 1;
    // Kept to the end and never freed: freeing unloads JavaScriptCore under the threads a
    // script left running.
    pxProxyFactory* const factory = px_proxy_factory_new();
    if (!factory)
        return 1;
    ResidentWatch watch;
    std::string address;
    bool engineStarted = false;
    while (ReadLine(address)) {
        std::string answer;
        if (!LimitNextLookup())
            return 1;
        if (address.size() <= MaxAddressLength) {
            watch.LookupStarts();
            char** const proxies = px_proxy_factory_get_proxies(factory, address.c_str());
            watch.LookupEnded();
            int taken = 0;
            for (char** entry = proxies; entry && *entry && taken < MaxEntries; ++entry) {
                if (!IsPlain(*entry))
                    continue;
                if (taken++)
                    answer += ' ';
                answer += *entry;
            }
            px_proxy_factory_free_proxies(proxies);
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
        if (!engineStarted) {
            const rlim_t size = MeasureDataSize();
            engineStarted = !EngineReservesAhead || size > EngineStarted;
            if (engineStarted && !Limit(RLIMIT_DATA, size + ScriptDataAllowance))
                return 1;
        }
    }
    // Straight out: running the exit handlers would tear JavaScriptCore down under its threads.
    std::fflush(stdout);
    std::_Exit(0);
}
