/*
 * Reads the process's descriptor limit, tries to raise it, and answers with what the kernel
 * reports afterwards, or 0 when it cannot be read.
 */
#include "OpenFileLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace Share {

namespace {

std::uint64_t SoftLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::uint64_t>::max();
    return limit.rlim_cur;
}

} // namespace

std::uint64_t RaiseOpenFileLimitTo(std::uint64_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return SoftLimit();
    const auto target = static_cast<rlim_t>(wanted);
    rlimit raised{target, limit.rlim_max == RLIM_INFINITY ? RLIM_INFINITY
                                                          : std::max(limit.rlim_max, target)};
    // With 1024 soft, 4096 hard and 10000 wanted, a refused raise of both falls back to 4096, the
    // hard limit staying as it was.
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_cur < limit.rlim_max) {
        raised = {std::min(target, limit.rlim_max), limit.rlim_max};
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    return SoftLimit();
}

} // namespace Share
