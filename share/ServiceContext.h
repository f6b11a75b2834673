#pragma once

// What every connection of the service shares. Owned by main, outliving every connection.

#include <chrono>
#include <cstddef>
#include <string>

namespace Share {

class ConnectionSlots;
class LinkPolicy;
class LinkStore;
class LinkWriter;
class RateLimiter;
class ServiceMetrics;
class SessionRegistry;
class TrustedProxies;

struct ServiceContext
{
    const LinkPolicy& policy;
    LinkStore& store;
    LinkWriter& writer;
    SessionRegistry& sessions;
    std::string publicBase; // short links are publicBase + "/" + code
    bool accessLog;

    ServiceMetrics& metrics;
    ConnectionSlots& connections;
    RateLimiter* createLimiter; // null: creations are not limited
    const TrustedProxies& trustedProxies;
    std::size_t maxHeaderSize;
    std::chrono::seconds headerTimeout;
    std::chrono::seconds keepAliveTimeout;
};

} // namespace Share
