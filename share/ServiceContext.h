#pragma once

// What every connection of the service shares. Owned by main, outliving every connection.

#include <string>

namespace Share {

class LinkPolicy;
class LinkWriter;
class SessionRegistry;
class SqliteStore;

struct ServiceContext
{
    const LinkPolicy& policy;
    SqliteStore& store;
    LinkWriter& writer;
    SessionRegistry& sessions;
    std::string publicBase; // short links are publicBase + "/" + code
    bool accessLog;
};

} // namespace Share
