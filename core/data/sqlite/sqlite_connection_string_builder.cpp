#include "core/data/sqlite/sqlite_connection_string_builder.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

namespace dorvane::core::data {

namespace {

template <typename E, std::size_t N>
E ParseEnum(const ConnectionStringBuilder& b, std::string_view key, const E (&values)[N], E fallback) {
    const auto text = b.Get(key);
    if (!text) {
        return fallback;
    }
    const std::string trimmed = util::Trim(*text);
    for (const E v : values) {
        if (util::EqualsOrdinalIgnoreCase(ToText(v), trimmed)) {
            return v;
        }
    }
    throw util::ArgumentError("Invalid value for key '" + std::string(key) + "': '" + *text + "'.");
}

constexpr SqliteOpenMode kModes[] = {SqliteOpenMode::ReadWriteCreate, SqliteOpenMode::ReadWrite,
                                     SqliteOpenMode::ReadOnly, SqliteOpenMode::Memory};
constexpr SqliteCacheMode kCaches[] = {SqliteCacheMode::Default, SqliteCacheMode::Private,
                                       SqliteCacheMode::Shared};

} // namespace

std::string_view ToText(SqliteOpenMode mode) noexcept {
    switch (mode) {
    case SqliteOpenMode::ReadWriteCreate:
        return "ReadWriteCreate";
    case SqliteOpenMode::ReadWrite:
        return "ReadWrite";
    case SqliteOpenMode::ReadOnly:
        return "ReadOnly";
    case SqliteOpenMode::Memory:
        return "Memory";
    }
    return "ReadWriteCreate";
}

std::string_view ToText(SqliteCacheMode cache) noexcept {
    switch (cache) {
    case SqliteCacheMode::Default:
        return "Default";
    case SqliteCacheMode::Private:
        return "Private";
    case SqliteCacheMode::Shared:
        return "Shared";
    }
    return "Default";
}

const std::vector<ConnectionStringKeyword>& SqliteConnectionStringBuilder::KeywordTable() {
    static const std::vector<ConnectionStringKeyword> table = {
        {"Data Source", {"DataSource", "Filename"}},
        {"Mode", {}},
        {"Cache", {}},
        {"Password", {}},
        {"Foreign Keys", {}},
        {"Recursive Triggers", {}},
        {"Default Timeout", {"Command Timeout"}},
        {"Pooling", {}},
    };
    return table;
}

SqliteConnectionStringBuilder::SqliteConnectionStringBuilder() : ConnectionStringBuilder(KeywordTable()) {}

SqliteConnectionStringBuilder::SqliteConnectionStringBuilder(std::string_view text)
    : ConnectionStringBuilder(KeywordTable()) {
    Parse(text);
    // Typed keys are checked here, so a bad value fails when the connection
    // string is given rather than at some later open.
    (void)Mode();
    (void)Cache();
    (void)ForeignKeys();
    (void)RecursiveTriggers();
    (void)DefaultTimeout();
    (void)Pooling();
}

std::string SqliteConnectionStringBuilder::DataSource() const {
    return Get("Data Source").value_or("");
}

SqliteOpenMode SqliteConnectionStringBuilder::Mode() const {
    return ParseEnum(*this, "Mode", kModes, SqliteOpenMode::ReadWriteCreate);
}

void SqliteConnectionStringBuilder::SetMode(SqliteOpenMode mode) {
    Set("Mode", std::string(ToText(mode)));
}

SqliteCacheMode SqliteConnectionStringBuilder::Cache() const {
    return ParseEnum(*this, "Cache", kCaches, SqliteCacheMode::Default);
}

void SqliteConnectionStringBuilder::SetCache(SqliteCacheMode cache) {
    Set("Cache", std::string(ToText(cache)));
}

std::string SqliteConnectionStringBuilder::Password() const {
    return Get("Password").value_or("");
}

int SqliteConnectionStringBuilder::DefaultTimeout() const {
    const int seconds = GetInt("Default Timeout").value_or(30);
    if (seconds < 0) {
        throw util::ArgumentError("Invalid value for key 'Default Timeout': '" + std::to_string(seconds) +
                                  "'.");
    }
    return seconds;
}

} // namespace dorvane::core::data
