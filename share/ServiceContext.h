#pragma once

// What every connection of the service shares. Owned by main, outliving every connection.

#include <chrono>
#include <cstddef>

namespace Share {

class ConnectionSlots;
class LinkWriter;
class ServiceMetrics;
class SessionRegistry;
class ShareHandler;
class TrustedProxies;

struct ServiceContext
{
    const ShareHandler& handler; // decides every answer
    LinkWriter& writer;          // keeps new links before they are answered
    SessionRegistry& sessions;
    bool accessLog;
    const TrustedProxies& trustedProxies; // for the client the access log names

    ServiceMetrics& metrics; // for what only a connection sees: refusals at accept, timeouts
    ConnectionSlots& connections;
    std::size_t maxHeaderSize;
    std::chrono::seconds headerTimeout;
    std::chrono::seconds keepAliveTimeout;
};

} // namespace Share
