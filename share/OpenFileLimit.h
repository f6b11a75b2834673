#pragma once

// The limit on open files, raised so that the cap on connections can be reached: each connection
// takes a descriptor, and a soft limit of 1024 is common.

#include <cstddef>
#include <cstdint>

namespace Share {

// Descriptors besides the connections: the store's files, the listening socket, Asio's own, and
// a connection accepted only to be refused.
constexpr std::uint64_t SpareDescriptors = 64;

// Raises the soft limit on open files to `wanted`, and the hard one with it where the process
// may (with CAP_SYS_RESOURCE, up to fs.nr_open); else the soft one as far as the hard one
// allows. Never lowers either. What the soft limit is afterwards, UINT64_MAX for none; less than
// `wanted` when it could not be had, which the caller tells.
std::uint64_t RaiseOpenFileLimitTo(std::uint64_t wanted);

// What `connections` need, and how many connections `openFiles` leave room for.
constexpr std::uint64_t OpenFilesFor(std::size_t connections)
{
    return connections + SpareDescriptors;
}
constexpr std::size_t ConnectionsWithin(std::uint64_t openFiles)
{
    return openFiles > SpareDescriptors ? static_cast<std::size_t>(openFiles - SpareDescriptors)
                                        : 0;
}

} // namespace Share
