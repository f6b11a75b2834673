#pragma once

// A store for one test, of either kind the service keeps links in: an SQLite file in a fresh
// folder, or a fresh database on the PostgreSQL server the test program shares (or on one of the
// test's own, for a test that stops it). Tests written against it hold both stores to the same
// behaviour.

#include "PostgresServer.h"
#include "StoreFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

enum class StoreKind
{
    Sqlite,
    Postgres,
};

inline std::string StoreKindName(const testing::TestParamInfo<StoreKind>& kind)
{
    return kind.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

// The PostgreSQL server of the test program, started when a test first needs it and stopped as
// the program ends; each test takes a fresh database on it.
inline PostgresServer& SharedPostgresServer()
{
    static PostgresServer server;
    return server;
}

class TestStore
{
public:
    enum class Server
    {
        Shared, // the test program's
        Own,    // the test's own, which it may stop or freeze
    };

    explicit TestStore(StoreKind kind, Server use = Server::Shared) : kind_(kind)
    {
        if (kind == StoreKind::Postgres) {
            if (use == Server::Own)
                ownServer_ = std::make_unique<PostgresServer>();
            server_ = ownServer_ ? ownServer_.get() : &SharedPostgresServer();
            address_ = server_->NewDatabase();
            database_ = address_.substr(address_.rfind('/') + 1);
        } else {
            folder_ = std::make_unique<TempFolder>();
            address_ = "sqlite:" + file().string();
        }
    }

    StoreKind kind() const { return kind_; }

    // As --database takes it.
    const std::string& address() const { return address_; }

    std::filesystem::path file() const { return folder_->path() / "links.db"; }

    // The server, for a test that stops and starts it: null but for a server of the test's own.
    PostgresServer* server() const { return ownServer_.get(); }

    // Runs `sql` on the store from outside the service, $1 (PostgreSQL) or ?1 (SQLite) being
    // `parameter`; the first column of the first row, if any.
    std::optional<std::string> Value(const std::string& sql, const std::string& parameter = {})
    {
        if (server_)
            return server_->Execute(database_, sql,
                                    parameter.empty() ? std::nullopt
                                                      : std::optional<std::string>(parameter));
        return StoreFile(file()).Value(sql, parameter);
    }

    long Links() { return std::stol(Value("SELECT count(*) FROM links").value()); }

private:
    StoreKind kind_;
    std::unique_ptr<TempFolder> folder_;
    std::unique_ptr<PostgresServer> ownServer_;
    PostgresServer* server_ = nullptr;
    std::string address_;
    std::string database_;
};
