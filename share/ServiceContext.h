#pragma once

// What every connection of the service shares. Owned by main, outliving every connection.

#include <chrono>
#include <cstddef>

namespace Share {

class ConnectionSlots;
class LinkWriter;
class LookupPool;
class ServiceMetrics;
class SessionRegistry;
class ShareHandler;
class ThreadLoads;
class TrustedProxies;

struct ServiceContext
{
    const ShareHandler& handler; // decides every answer
    LinkWriter& writer;          // keeps new links before they are answered
    SessionRegistry& sessions;
    bool accessLog;
    // For the client the access log names; their connections are not capped per address.
    const TrustedProxies& trustedProxies;

    ServiceMetrics& metrics; // for what only a connection sees: refusals at accept, timeouts
    ConnectionSlots& connections;
    ThreadLoads& threadLoads; // which thread each new connection lives on
    std::size_t maxHeaderSize;
    std::chrono::seconds headerTimeout;
    std::chrono::seconds keepAliveTimeout;
    LookupPool& lookups; // where lookups that may wait for the store wait
};

} // namespace Share
