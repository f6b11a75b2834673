#pragma once

// Looking into a store's SQLite file from the outside, as an operator would with sqlite3.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class StoreFile
{
public:
    explicit StoreFile(const std::filesystem::path& file)
    {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        connection_.reset(raw);
        if (opened != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
        sqlite3_busy_timeout(raw, 5000);
    }

    // The first column of the first row of `sql`, as text; nullopt for no row.
    std::optional<std::string> Value(const std::string& sql, const std::string& parameter = {})
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(connection_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(connection_.get()));
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(
            raw, &sqlite3_finalize);
        if (!parameter.empty())
            sqlite3_bind_text(raw, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE)
            return std::nullopt;
        if (stepped != SQLITE_ROW)
            throw std::runtime_error(sqlite3_errmsg(connection_.get()));
        const auto* text = sqlite3_column_text(raw, 0);
        return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }

    long Links() { return std::stol(Value("SELECT count(*) FROM links").value()); }

private:
    struct Closer
    {
        void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
    };
    std::unique_ptr<sqlite3, Closer> connection_;
};
