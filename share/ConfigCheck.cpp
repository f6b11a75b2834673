/*
 * Tries the store, then the public URL, then the listen address, and returns at the first problem,
 * so a later one shows only once the earlier is mended. An SQLite store is examined piece by piece
 * in CheckSqliteStore, while any other kind is simply opened. Both functions append to `notes`
 * without clearing it, so notes already gathered stay even when a later step fails.
 */
#include "ConfigCheck.h"

#include "LinkStore.h"
#include "PublicUrlCheck.h"
#include "ShortCode.h"
#include "SqliteHandles.h"
#include "StoreAddress.h"
#include "StoreFiles.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <filesystem>

namespace Share {

namespace {

// The SQLite store as the service would open it, changing nothing: missing is well only where it
// would be made (a first start).
std::optional<std::string> CheckSqliteStore(const std::filesystem::path& file, std::string& notes)
{
    std::error_code error;
    // With an error_code this does not throw: a path that cannot be examined counts as missing.
    if (!std::filesystem::exists(file, error)) {
        if (std::filesystem::exists(LockFileOf(file), error))
            return "the store is gone: " + std::filesystem::absolute(file).string() +
                   " was made and used before (" + LockFileOf(file).string() + " is there)";
        // Made absolute first, because a bare name such as links.db has an empty parent path,
        // while its absolute form names the current folder.
        const auto folder = std::filesystem::absolute(file).parent_path();
        if (!std::filesystem::is_directory(folder, error))
            return "the store's folder " + folder.string() + " does not exist";
        notes += "the store " + std::filesystem::absolute(file).string() +
                 " is made at the first start\n";
        return std::nullopt;
    }
    try {
        // SQLITE_OPEN_CREATE is left out, so SQLite fails rather than making a file that vanished
        // after the test above. The connection is declared before its statements and so outlives
        // them.
        const SqliteConnection connection = OpenSqlite(file.string(), SQLITE_OPEN_READWRITE);
        const SqliteStatement version =
            PrepareSqlite(connection.get(), "SELECT max(version) FROM schema_version");
        // max() over an empty table still yields one row, holding NULL, which is read here as
        // version 0.
        if (!StepSqlite(connection.get(), version.get(), "reading the schema version") ||
            sqlite3_column_int(version.get(), 0) != LinkStore::SchemaVersion)
            return "the store's schema version is not " + std::to_string(LinkStore::SchemaVersion) +
                   ", the one this program knows";
        // Preparing already fails when the table or a column is missing. Whether a row comes back
        // is ignored, since a store may hold no links yet.
        const SqliteStatement links =
            PrepareSqlite(connection.get(), "SELECT code, link, created FROM links LIMIT 1");
        StepSqlite(connection.get(), links.get(), "reading the links");
    } catch (const StoreError& error) {
        return "the store " + std::filesystem::absolute(file).string() + ": " + error.what();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> CheckConfig(const ServiceOptions& options, std::string& notes)
{
    if (IsSqliteAddress(options.database)) {
        if (auto problem = CheckSqliteStore(options.database.substr(7), notes))
            return problem;
    } else {
        try {
            // The opened store is dropped at once; only a thrown StoreError counts.
            OpenLinkStore(options.database, NewShortCode);
        } catch (const StoreError& error) {
            return std::string("cannot open the store: ") + error.what();
        }
    }

    std::string problem;
    const std::string publicUrl =
        options.publicUrl.empty() ? "http://" + EndpointText(options.listenHost, options.listenPort)
                                  : options.publicUrl;
    const auto read = ReadPublicUrl(publicUrl, true, problem);
    if (!read)
        return "--public-url " + problem;

    // A socket systemd holds is the service's, not to be bound here, and its address is known
    // only to the service.
    if (std::getenv("LISTEN_FDS")) {
        notes += "the listen address and the public URL's fit to it are not tried: systemd "
                 "passes the socket\n";
        return std::nullopt;
    }
    // An unset public URL goes in as an empty host, not as the host derived from the listen
    // address above.
    if (const auto refusal = PublicUrlRefusal(options.publicUrl.empty() ? "" : read->host,
                                              boost::asio::ip::make_address(options.listenHost)))
        return *refusal;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(options.listenHost),
                                                  options.listenPort);
    acceptor.open(endpoint.protocol(), error);
    // Has to come before the bind to affect it. Each step runs only if the last succeeded, so
    // `error` keeps the first failure.
    if (!error)
        acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (error == boost::asio::error::address_in_use)
        return "cannot listen on " + EndpointText(options.listenHost, options.listenPort) +
               ": the address is in use (by the running service or its systemd socket, if this "
               "is its address)";
    if (error)
        return "cannot listen on " + EndpointText(options.listenHost, options.listenPort) + ": " +
               error.message();
    // The acceptor's destructor closes the socket on return, freeing the address.
    return std::nullopt;
}

} // namespace Share
