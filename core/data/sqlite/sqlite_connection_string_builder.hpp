#pragma once

#include "core/data/connection_string_builder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::data {

// How the SQLite file is opened ("Mode").
enum class SqliteOpenMode : std::uint8_t { ReadWriteCreate = 0, ReadWrite, ReadOnly, Memory };
// "Cache": the engine's default, a private or a shared page cache.
enum class SqliteCacheMode : std::uint8_t { Default = 0, Private, Shared };

// The SQLite client's keys: "Data Source" (also "DataSource", "Filename"),
// "Mode", "Cache", "Password", "Foreign Keys", "Recursive Triggers",
// "Default Timeout" (also "Command Timeout") and "Pooling".
class SqliteConnectionStringBuilder : public ConnectionStringBuilder {
public:
    SqliteConnectionStringBuilder();
    // Parses text; unknown keys raise "Keyword not supported: 'x'.".
    explicit SqliteConnectionStringBuilder(std::string_view text);

    static const std::vector<ConnectionStringKeyword>& KeywordTable();

    std::string DataSource() const;
    void SetDataSource(std::string path) { Set("Data Source", std::move(path)); }
    // ReadWriteCreate when unset.
    SqliteOpenMode Mode() const;
    void SetMode(SqliteOpenMode mode);
    SqliteCacheMode Cache() const;
    void SetCache(SqliteCacheMode cache);
    std::string Password() const;
    void SetPassword(std::string password) { Set("Password", std::move(password)); }
    // nullopt leaves the engine's setting alone.
    std::optional<bool> ForeignKeys() const { return GetBool("Foreign Keys"); }
    void SetForeignKeys(bool on) { SetBool("Foreign Keys", on); }
    bool RecursiveTriggers() const { return GetBool("Recursive Triggers").value_or(false); }
    void SetRecursiveTriggers(bool on) { SetBool("Recursive Triggers", on); }
    // The time-out of new commands in seconds (30 when unset; 0 = no limit).
    int DefaultTimeout() const;
    void SetDefaultTimeout(int seconds) { SetInt("Default Timeout", seconds); }
    // Accepted for compatibility; this client keeps no pool, so every
    // connection has its own handle and nothing stays open after Close.
    bool Pooling() const { return GetBool("Pooling").value_or(true); }
    void SetPooling(bool on) { SetBool("Pooling", on); }
};

std::string_view ToText(SqliteOpenMode mode) noexcept;
std::string_view ToText(SqliteCacheMode cache) noexcept;

} // namespace dorvane::core::data
